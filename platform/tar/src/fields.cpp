#include "fields.hpp"

#include <algorithm>

#include "platform/tar/tar.hpp"

namespace platform::tar::fields {
namespace {

constexpr std::string_view USTAR_MAGIC{"ustar\0" "00", 8};
constexpr std::string_view GNU_MAGIC{"ustar  \0", 8};

std::string_view bytes_of(Block block, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + offset, length};
}

// Length of the well-formed UTF-8 sequence at the start of s, or of its
// maximal ill-formed prefix (at least 1) with ok set to false.
std::size_t sequence_at(std::string_view s, bool& ok, char32_t& value) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    ok = false;
    if (b0 < 0x80) {
        ok = true;
        value = b0;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    char32_t c = b0 & (0x3F >> need);
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return i;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) return i;
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    ok = true;
    value = c;
    return need + 1;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// s is valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        bool ok = false;
        char32_t c = 0;
        const std::size_t n = sequence_at(s, ok, c);
        if (!is_white_space(c)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        bool ok = false;
        char32_t c = 0;
        sequence_at(s.substr(start), ok, c);
        if (!is_white_space(c)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string not_a_number(std::string_view rest) {
    std::string text(NOT_A_NUMBER);
    text += rest;
    return text;
}

}  // namespace

Format format_of(Block block) {
    const auto magic = bytes_of(block, MAGIC, MAGIC_LEN);
    if (magic == USTAR_MAGIC) return Format::ustar;
    if (magic == GNU_MAGIC) return Format::gnu;
    return Format::old;
}

std::string_view cut(Block block, std::size_t offset, std::size_t length) {
    const auto field = bytes_of(block, offset, length);
    return field.substr(0, field.find('\0'));
}

std::string header_path(Block block) {
    const auto name = cut(block, NAME, NAME_LEN);
    if (format_of(block) == Format::ustar) {
        const auto prefix = cut(block, PREFIX, PREFIX_LEN);
        if (!prefix.empty()) {
            std::string path(prefix);
            path += '/';
            path += name;
            return path;
        }
    }
    return std::string(name);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        bool ok = false;
        char32_t c = 0;
        const std::size_t n = sequence_at(bytes, ok, c);
        if (ok) {
            out.append(bytes.substr(0, n));
        } else {
            out += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(n);
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        bool ok = false;
        char32_t c = 0;
        const std::size_t n = sequence_at(bytes, ok, c);
        if (!ok) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::expected<std::uint64_t, std::string> parse_octal(std::string_view field) {
    const auto rest = field.substr(0, field.find('\0'));
    if (!is_utf8(rest)) {
        std::string text(NOT_UTF8_NUMBER);
        text += lossy_utf8(rest);
        return std::unexpected(std::move(text));
    }
    auto digits = trim_white_space(rest);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(not_a_number(rest));
    std::uint64_t value = 0;
    for (const char ch : digits) {
        if (ch < '0' || ch > '7') return std::unexpected(not_a_number(rest));
        if (value > (UINT64_MAX >> 3)) return std::unexpected(not_a_number(rest));
        value = (value << 3) | static_cast<std::uint64_t>(ch - '0');
    }
    return value;
}

std::expected<std::uint64_t, std::string> parse_size(std::string_view field) {
    // Base-256: GNU tar's form for sizes of 8 GiB and more. Only the last
    // eight bytes can matter for a 64-bit size.
    if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
        std::uint64_t value = 0;
        for (const char ch : field.substr(field.size() - 8)) {
            value = (value << 8) | static_cast<unsigned char>(ch);
        }
        return value;
    }
    return parse_octal(field);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

PaxFacts parse_pax(std::string_view data) {
    PaxFacts facts;
    bool size_scan = true;  // ends at the first size record or malformed record
    while (true) {
        const auto lf = data.find('\n');
        const auto piece = data.substr(0, lf);
        if (piece.empty()) break;
        data = lf == std::string_view::npos ? std::string_view{} : data.substr(lf + 1);

        const auto space = piece.find(' ');
        const auto length = space == std::string_view::npos
                                ? std::nullopt
                                : parse_decimal(piece.substr(0, space));
        const auto pair = space == std::string_view::npos ? std::string_view{} : piece.substr(space + 1);
        const auto eq = pair.find('=');
        if (!length || *length != piece.size() + 1 || eq == std::string_view::npos) {
            size_scan = false;
            continue;
        }
        const auto key = pair.substr(0, eq);
        const auto value = pair.substr(eq + 1);
        if (key == "path" && !facts.path) {
            facts.path = std::string(value);
        } else if (key == "linkpath" && !facts.linkpath) {
            facts.linkpath = std::string(value);
        } else if (key == "size" && size_scan) {
            size_scan = false;
            facts.size = parse_decimal(value);
        }
        if (lf == std::string_view::npos) break;
    }
    return facts;
}

}  // namespace platform::tar::fields
