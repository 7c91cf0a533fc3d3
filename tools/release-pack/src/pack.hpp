#pragma once
// The two things release-pack makes. Each refuses, with the message the
// matching gate would print, anything the gate would refuse, and returns the
// archive's bytes only once they have passed the gate's own checks. Every
// problem found is added to problems, in the order the gate would meet it,
// as long as what follows still means something: every entry the rules
// refuse, every link that climbs out, every manifest field that fails on
// its own.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/release-pack/src/problems.hpp"

namespace velkor::tools::release_pack {

using Bytes = std::vector<std::uint8_t>;

// TREE, a package.json made for it and the TARGET and VERSION, as a
// gzip-compressed tar.
[[nodiscard]] std::optional<Bytes> pack_bundle(const std::string& tree, const std::string& target,
                                              const std::string& version, Problems& problems);

// DIR, holding manifest.json, as a ZIP.
[[nodiscard]] std::optional<Bytes> pack_extension(const std::string& directory, Problems& problems);

// The JSON text of package.json.
[[nodiscard]] std::string package_manifest(const std::string& version, const std::string& target,
                                           const std::string& application,
                                           const std::map<std::string, std::string>& files);

}  // namespace velkor::tools::release_pack
