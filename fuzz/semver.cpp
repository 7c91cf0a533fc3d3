// Fuzzes the version reader and the order. Input: up to three candidate
// versions separated by line feeds (a line feed never occurs inside a valid
// version, so each piece is judged on its own).
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/platform/semver/semver.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace {

using velkor::platform::semver::Version;

void check(bool condition) {
    if (!condition) std::abort();
}

// A version is accepted only when it is exactly its own parts written out.
std::string text_of(const Version& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                      std::to_string(v.patch);
    if (!v.pre_release.empty()) out += "-" + v.pre_release;
    if (!v.build.empty()) out += "+" + v.build;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<Version> versions;
    std::size_t start = 0;
    for (int piece = 0; piece < 3 && start <= input.size(); ++piece) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view text = input.substr(start, end - start);
        start = end + 1;
        const auto parsed = velkor::platform::semver::parse(text);
        if (!parsed) {
            // One line of valid UTF-8, whatever bytes came in.
            check(!parsed.error().empty());
            check(parsed.error().find('\n') == std::string::npos);
            check(velkor::platform::unicode::is_utf8(parsed.error()));
            continue;
        }
        check(text_of(*parsed) == text);
        check(velkor::platform::semver::compare(*parsed, *parsed) == 0);
        versions.push_back(*parsed);
    }
    for (const Version& a : versions) {
        for (const Version& b : versions) {
            const auto ab = velkor::platform::semver::compare(a, b);
            check(velkor::platform::semver::compare(b, a) == (0 <=> ab));
            check((ab == 0) == (a == b));
            for (const Version& c : versions) {
                if (ab <= 0 && velkor::platform::semver::compare(b, c) <= 0) {
                    check(velkor::platform::semver::compare(a, c) <= 0);
                }
            }
        }
    }
    return 0;
}
