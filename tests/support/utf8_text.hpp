#pragma once
// Test texts written as code points: U"..." literals turned into UTF-8.
#include <string>
#include <string_view>

#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::tests::support {

inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) velkor::platform::unicode::append_utf8(out, c);
    return out;
}

}  // namespace velkor::tests::support
