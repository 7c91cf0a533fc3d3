// UTF-8 checking and decoding. The checker reports the first bad sequence
// with the offset and length that the UTF-8 diagnostic prints, so the rules
// for each lead byte are spelled out here rather than taken from a library.
#include "velkor/platform/unicode/unicode.hpp"
#include "velkor/platform/unicode/src/utf8_step.hpp"

namespace velkor::platform::unicode {

std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const detail::Step step = detail::step(bytes.data(), n, i);
        if (!step.valid) {
            Utf8Error error;
            error.valid_up_to = i;
            if (step.length != 0) error.error_len = static_cast<std::uint8_t>(step.length);
            return error;
        }
        i += step.length;
    }
    return std::nullopt;
}

bool is_utf8(std::string_view bytes) {
    return !check_utf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Decoded decode_at(std::string_view text, std::size_t at) {
    const detail::Step s =
        detail::step(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), at);
    if (s.valid) return {s.code_point, s.length, true};
    return {U'\uFFFD', s.length == 0 ? text.size() - at : s.length, false};
}

std::u32string decode(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const detail::Step step = detail::step(data, utf8.size(), i);
        if (step.valid) {
            out.push_back(step.code_point);
            i += step.length;
        } else {
            // Not expected for text already checked; keep going with the
            // replacement character so the caller never sees a torn result.
            out.push_back(U'\uFFFD');
            i += step.length == 0 ? utf8.size() - i : step.length;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t count_scalars(std::string_view utf8) {
    std::size_t count = 0;
    for (const char ch : utf8) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace velkor::platform::unicode
