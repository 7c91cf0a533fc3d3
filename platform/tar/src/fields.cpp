/*
 * Reads the fixed fields of a tar header block and the records of a pax extended header. The magic
 * bytes pick the format, and the format decides whether the ustar prefix is joined onto the name.
 * Numeric fields are octal text cut at the first NUL, or a big-endian binary size when the first
 * byte has its top bit set. Errors come back as strings built from fixed prefixes, with bytes that
 * are not UTF-8 shown as U+FFFD.
 */
#include "fields.hpp"

#include <algorithm>

#include "velkor/platform/tar/tar.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::tar::fields {
namespace {

// Both magics are compared over all eight bytes, version included, so any other version falls to
// Format::old.
constexpr std::string_view USTAR_MAGIC{"ustar\0" "00", 8};
constexpr std::string_view GNU_MAGIC{"ustar  \0", 8};

std::string_view bytes_of(Block block, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + offset, length};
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
    // A field that fills its whole length has no NUL; find then returns npos and the whole field
    // is kept.
    return field.substr(0, field.find('\0'));
}

std::string header_path(Block block) {
    const auto name = cut(block, NAME, NAME_LEN);
    // Only the ustar magic joins a non-empty prefix as prefix/name; GNU and old headers give the
    // name alone.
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
    for (std::size_t at = 0; at < bytes.size();) {
        const auto step = unicode::decode_at(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            // Each invalid step becomes one U+FFFD, however many bytes decode_at counted in it.
            out += "\xEF\xBF\xBD";
        }
        at += step.length;
    }
    return out;
}

std::expected<std::uint64_t, std::string> parse_octal(std::string_view field) {
    const auto rest = field.substr(0, field.find('\0'));
    // The error text must itself be valid UTF-8, so the rejected bytes are shown through
    // lossy_utf8.
    if (!unicode::is_utf8(rest)) {
        std::string text(NOT_UTF8_NUMBER);
        text += lossy_utf8(rest);
        return std::unexpected(std::move(text));
    }
    // Surrounding white space and one leading '+' are allowed, but the message quotes the field as
    // cut, not as trimmed.
    auto digits = unicode::trim_white_space(rest);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(not_a_number(rest));
    std::uint64_t value = 0;
    for (const char ch : digits) {
        if (ch < '0' || ch > '7') return std::unexpected(not_a_number(rest));
        // Checked before the shift, which would otherwise lose top bits; for example "644" gives
        // 6*64 + 4*8 + 4 = 420.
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
        // In a field longer than eight bytes, the marker bit lies outside the last eight and is
        // not read. For example, last bytes 00 00 00 02 00 00 00 00 give 2^33, which is 8 GiB.
        for (const char ch : field.substr(field.size() - 8)) {
            value = (value << 8) | static_cast<unsigned char>(ch);
        }
        return value;
    }
    return parse_octal(field);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    // Unlike parse_octal, no white space is accepted.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Rejects when value*10 + digit would pass UINT64_MAX, e.g. "18446744073709551616".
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
        // An empty line ends the scan even when records follow it.
        if (piece.empty()) break;
        data = lf == std::string_view::npos ? std::string_view{} : data.substr(lf + 1);

        const auto space = piece.find(' ');
        const auto length = space == std::string_view::npos
                                ? std::nullopt
                                : parse_decimal(piece.substr(0, space));
        const auto pair = space == std::string_view::npos ? std::string_view{} : piece.substr(space + 1);
        const auto eq = pair.find('=');
        // The length counts the whole record with its newline: "12 path=a/b\n" has 11 bytes before
        // the newline, so it needs 12.
        if (!length || *length != piece.size() + 1 || eq == std::string_view::npos) {
            size_scan = false;
            continue;
        }
        const auto key = pair.substr(0, eq);
        const auto value = pair.substr(eq + 1);
        // The first path and linkpath win. A value keeps everything after the first '=', so it may
        // itself contain '='.
        if (key == "path" && !facts.path) {
            facts.path = std::string(value);
        } else if (key == "linkpath" && !facts.linkpath) {
            facts.linkpath = std::string(value);
        } else if (key == "size" && size_scan) {
            size_scan = false;
            // A size that fails to parse leaves facts.size empty and still ends the scan, so later
            // size records are ignored.
            facts.size = parse_decimal(value);
        }
        if (lf == std::string_view::npos) break;
    }
    return facts;
}

}  // namespace velkor::platform::tar::fields
