#pragma once
// The two things release-pack makes. Each refuses, with the message the
// matching gate would print, anything the gate would refuse, and returns the
// archive's bytes only once they have passed the gate's own checks.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "velkor/platform/render/render.hpp"

namespace velkor::tools::release_pack {

using Bytes = std::vector<std::uint8_t>;

// TREE, a package.json made for it and the TARGET and VERSION, as a
// gzip-compressed tar.
[[nodiscard]] std::expected<Bytes, velkor::platform::render::Fault> pack_bundle(const std::string& tree,
                                                                        const std::string& target,
                                                                        const std::string& version);

// DIR, holding manifest.json, as a ZIP.
[[nodiscard]] std::expected<Bytes, velkor::platform::render::Fault> pack_extension(const std::string& directory);

// The JSON text of package.json.
[[nodiscard]] std::string package_manifest(const std::string& version, const std::string& target,
                                           const std::string& application,
                                           const std::map<std::string, std::string>& files);

}  // namespace velkor::tools::release_pack
