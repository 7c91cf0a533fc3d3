#pragma once
// The one place that decides how a failure line looks. A failure is either
// message text (printed quoted) or a diagnostic (printed bare).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::render {

// "text" with \" \\ \t \r \n \0 and \u{hex} escapes. Bytes that are not
// UTF-8 are shown as U+FFFD.
[[nodiscard]] std::string quoted(std::string_view text);

// 'c' as the version reader quotes one character.
[[nodiscard]] std::string char_literal(char32_t c);

// FromUtf8Error { bytes: [...], error: Utf8Error { valid_up_to: N, error_len: Some(k) } }
[[nodiscard]] std::string utf8_diagnostic(std::span<const std::uint8_t> bytes,
                                          const unicode::Utf8Error& error);

// Two lower-case hexadecimal digits per byte, in order: how digests and
// random names are written.
[[nodiscard]] std::string lower_hex(std::span<const std::uint8_t> bytes);

struct Fault {
    enum class Form { message, diagnostic };
    Form form = Form::message;
    std::string text;

    static Fault message(std::string text) { return {Form::message, std::move(text)}; }
    static Fault diagnostic(std::string text) { return {Form::diagnostic, std::move(text)}; }
};

// "Error: " + the fault's rendering + "\n".
[[nodiscard]] std::string error_line(const Fault& fault);

}  // namespace velkor::platform::render
