#pragma once
// Puts bytes at a path all at once: they are written to a new file beside
// it (created exclusively), synced, and renamed over the path. Until the
// rename the path is untouched; after a failure the new file is gone.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "velkor/platform/io/io.hpp"

namespace release_pack {

[[nodiscard]] std::expected<void, velkor::platform::io::Error> publish(const std::string& path,
                                                               std::span<const std::uint8_t> bytes);

}  // namespace release_pack
