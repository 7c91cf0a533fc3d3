#pragma once
// One step of UTF-8 decoding, shared by the checker, the decoder and the
// property functions that walk text.
#include <cstddef>
#include <cstdint>

namespace velkor::platform::unicode::detail {

// valid: code_point spans length bytes. Not valid: length is the length of
// the bad sequence (1 to 3), or 0 when the text ends inside a sequence.
struct Step {
    bool valid = false;
    std::size_t length = 0;
    char32_t code_point = 0;
};

[[nodiscard]] inline Step step(const std::uint8_t* data, std::size_t size, std::size_t at) {
    const std::uint8_t b0 = data[at];
    if (b0 < 0x80) return {true, 1, b0};
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {false, 1, 0};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= size) return {false, 0, 0};
        const std::uint8_t b = data[at + k];
        const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!in_range) return {false, k, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {true, need + 1, cp};
}

}  // namespace velkor::platform::unicode::detail
