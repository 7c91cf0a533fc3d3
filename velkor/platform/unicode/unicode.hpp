#pragma once
// Unicode character data as this system uses it: UTF-8 checking and decoding,
// White_Space, lower-case folding for duplicate detection, and the rendering
// rule's "needs an escape" test. Results follow Unicode 17.0 on any ICU: ICU
// supplies the data and our override tables close the gap to 17.0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor::platform::unicode {

// Where a byte sequence stops being UTF-8. error_len is 1 to 3 for a bad
// sequence, empty when the text ends inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
};

[[nodiscard]] std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);
[[nodiscard]] bool is_utf8(std::string_view bytes);

// Decoding of text already known to be valid UTF-8.
[[nodiscard]] std::u32string decode(std::string_view utf8);
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::size_t count_scalars(std::string_view utf8);

// One decoding step at byte offset at (< text.size()). A valid sequence gives
// its scalar value and length. A bad one gives valid = false and the length to
// skip for one U+FFFD: the bad sequence, or the rest of the text when the text
// ends inside a sequence.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};
[[nodiscard]] Decoded decode_at(std::string_view text, std::size_t at);

[[nodiscard]] bool is_white_space(char32_t c);
// Leading and trailing White_Space removed; interior kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

// Full default lower-case mapping (root locale, final sigma), Unicode 17.0.
[[nodiscard]] std::string to_lower(std::string_view utf8);

// The control characters: C0 (U+0000 to U+001F), DEL and C1 (U+007F to
// U+009F). No path, identifier or display text may hold one.
[[nodiscard]] constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// True when the quoted rendering writes c as \u{hex}: not printable
// (Cc Cf Cs Co Cn Zl Zp, Zs other than U+0020) or Grapheme_Extend.
[[nodiscard]] bool needs_escape(char32_t c);

}  // namespace velkor::platform::unicode
