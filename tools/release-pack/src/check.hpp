#pragma once
// release-pack check: what a gate would do with an artifact made elsewhere,
// once it is signed. The steps after the signature run exactly as the gate
// runs them (the same library calls, the same private directory, the same
// single read of the file), so the verdict is the gate's; a refusal also
// names the entry, manifest field or operand it concerns. Where the gate
// stops at its first refusal, the check goes on as long as what follows
// still means something, and lists every refusal in the order met: the
// first is the gate's verdict.
#include <expected>
#include <optional>
#include <string>

#include "tools/release-pack/src/problems.hpp"

namespace velkor::tools::release_pack {

// What release-gate runs after the signature with a bundle target. Success:
// the line naming what a signed copy would be accepted as.
[[nodiscard]] std::expected<std::string, Problems> check_bundle(const std::string& artifact, const std::string& target,
                                                              const std::string& version);

// The assigned release and the App that is to run it.
struct Release {
    std::string extension_id;
    std::string version;
    std::string app_version;
    std::string target;
};

// What addon-gate runs after the signature: the walk, the manifest and its
// rules, and with a release also identity and compatibility.
[[nodiscard]] std::expected<std::string, Problems> check_extension(const std::string& zip,
                                                                 const std::optional<Release>& release);

}  // namespace velkor::tools::release_pack
