#pragma once
// Semantic Versioning 2.0.0: the reader with its fixed one-line messages, and
// the order used to test an App version against a minimum. The order is the
// standard precedence with build metadata as the final tie-breaker, so it is
// total: two versions compare equal only when their texts are equal.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velkor::platform::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Identifiers joined by "." exactly as written; empty when absent.
    std::string pre_release;
    std::string build;

    friend bool operator==(const Version&, const Version&) = default;
};

// The whole text must be one version: nothing is trimmed. On failure the
// error is the reader's message, e.g. "invalid leading zero in major version number".
[[nodiscard]] std::expected<Version, std::string> parse(std::string_view text);

// Major, minor, patch; then pre-release (a release ranks above its
// pre-releases); then build metadata (absent ranks lowest).
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);

[[nodiscard]] inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
    return compare(a, b);
}

}  // namespace velkor::platform::semver
