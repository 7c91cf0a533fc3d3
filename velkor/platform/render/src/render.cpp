// The two quoting forms and the UTF-8 diagnostic. The escape table is ours
// because the printed lines are part of the tools' fixed interface.
#include "velkor/platform/render/render.hpp"

#include <cstdio>

#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::render {
namespace {

constexpr std::string_view ERROR_PREFIX = "Error: ";

void append_hex_escape(std::string& out, char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
    out += "\\u{";
    out += hex;
    out += '}';
}

// The escapes both forms share; the quote characters are handled by the caller.
void append_escaped(std::string& out, char32_t c) {
    // The named escapes take priority; unicode::needs_escape then chooses between a hex escape and
    // the raw UTF-8 encoding.
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\\': out += "\\\\"; return;
        default: break;
    }
    if (unicode::needs_escape(c)) {
        append_hex_escape(out, c);
    } else {
        unicode::append_utf8(out, c);
    }
}

}  // namespace

// Printable ASCII other than the quote and the backslash is copied byte by byte. Everything else
// is decoded as one code point, and the decoded length decides how far to advance. The reserved
// two bytes are for the surrounding quotes.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t b = data[i];
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_at(text, i);
        i += d.length;
        if (!d.valid) {
            out += "\uFFFD";
        } else if (d.code_point == U'"') {
            out += "\\\"";
        } else {
            append_escaped(out, d.code_point);
        }
    }
    out.push_back('"');
    return out;
}

std::string char_literal(char32_t c) {
    std::string out = "'";
    // Only the single quote gets a backslash here; every other character, including the double
    // quote, goes through append_escaped.
    if (c == U'\'') {
        out += "\\'";
    } else {
        append_escaped(out, c);
    }
    out += '\'';
    return out;
}

std::string utf8_diagnostic(std::span<const std::uint8_t> bytes, const unicode::Utf8Error& error) {
    std::string out = "FromUtf8Error { bytes: [";
    // Five bytes per input byte cover the widest entry, as in "255, ".
    out.reserve(out.size() + bytes.size() * 5 + 80);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k != 0) out += ", ";
        out += std::to_string(bytes[k]);
    }
    out += "], error: Utf8Error { valid_up_to: ";
    out += std::to_string(error.valid_up_to);
    out += ", error_len: ";
    // An absent error length prints None, and a present one prints Some with its number.
    if (error.error_len) {
        out += "Some(";
        out += std::to_string(*error.error_len);
        out += ')';
    } else {
        out += "None";
    }
    out += " } }";
    return out;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        // The high nibble comes first, so 0xAB is written as "ab".
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0f]);
    }
    return text;
}

std::string error_line(const Fault& fault) {
    std::string line(ERROR_PREFIX);
    // Message text is quoted and escaped, while diagnostic text is written as it is.
    line += fault.form == Fault::Form::message ? quoted(fault.text) : fault.text;
    line += '\n';
    return line;
}

}  // namespace velkor::platform::render
