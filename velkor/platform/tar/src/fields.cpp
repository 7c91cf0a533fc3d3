/*
 * Decodes the fields of a 512-byte tar header block and the records of a PAX extended header,
 * judging each against the forms common tar readers accept alike. format_of reads the magic, and
 * header_path, readers_agree_on_format and unused_bytes_zero branch on its result. Numeric fields
 * are read by read_numeric, while tarfile_reads_number and parse_octal stand for earlier readings
 * that numeric_fault consults to choose which bytes its message shows. parse_pax walks records by
 * their stated lengths and returns views into its input, as cut does into the block, so those must
 * outlive the results.
 */
#include "velkor/platform/tar/src/fields.hpp"

#include <algorithm>
#include <unordered_set>

#include "velkor/platform/tar/tar.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::tar::fields {
namespace {

// The two literals keep the NUL apart from the version digits "00" (a single "\000" would be one
// octal escape), and the explicit length 8 keeps the NUL inside the view.
constexpr std::string_view USTAR_MAGIC{"ustar\0" "00", 8};
constexpr std::string_view GNU_MAGIC{"ustar  \0", 8};

// Callers keep offset + length within the 512-byte block.
std::string_view bytes_of(Block block, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + offset, length};
}

std::string not_a_number(std::string_view rest) {
    std::string text(NOT_A_NUMBER);
    text += rest;
    return text;
}

}  // namespace

// Only an exact eight-byte match counts as ustar or GNU; any other magic starting "ustar" is
// refused, and everything else, an all-zero magic included, is old.
Format format_of(Block block) {
    const auto magic = bytes_of(block, MAGIC, MAGIC_LEN);
    if (magic == USTAR_MAGIC) return Format::ustar;
    if (magic == GNU_MAGIC) return Format::gnu;
    if (magic.starts_with("ustar")) return Format::refused;
    return Format::old;
}

// ustar always agrees; old and GNU headers agree only when the first prefix byte is zero, bar the
// sparse case below.
bool readers_agree_on_format(Block block) {
    const Format format = format_of(block);
    if (format == Format::refused) return false;
    if (format == Format::ustar || block[PREFIX] == 0) return true;
    // A GNU sparse header keeps its times and map where the prefix would be.
    return format == Format::gnu && block[TYPEFLAG] == 'S';
}

std::string_view cut(Block block, std::size_t offset, std::size_t length) {
    const auto field = bytes_of(block, offset, length);
    return field.substr(0, field.find('\0'));
}

// Only ustar joins the prefix: prefix "usr/share" and name "doc" give "usr/share/doc"; a GNU or
// old header's prefix bytes are ignored.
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

// Each step that decode_at marks ill-formed adds one U+FFFD, written as its three UTF-8 bytes,
// however many input bytes that step covers.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto step = unicode::decode_at(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        at += step.length;
    }
    return out;
}

// The UTF-8 test comes first so such bytes get their own message, and every error shows rest
// untrimmed. The overflow test refuses a digit only when shifting by three would push out a set
// high bit, so leading zeros never fail and every value up to UINT64_MAX is read.
std::expected<std::uint64_t, std::string> parse_octal(std::string_view field) {
    const auto rest = field.substr(0, field.find('\0'));
    if (!unicode::is_utf8(rest)) {
        std::string text(NOT_UTF8_NUMBER);
        text += lossy_utf8(rest);
        return std::unexpected(std::move(text));
    }
    auto digits = unicode::trim_white_space(rest);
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

// The base-256 test looks at the raw first byte, before the cut at the first NUL. After it,
// "0o_17" and "-5" pass, while "1__7", "17_" and a bare "0o" are refused.
std::expected<void, std::string> tarfile_reads_number(std::string_view field) {
    if (!field.empty() && (field[0] == '\x80' || field[0] == '\xFF')) return {};
    const auto rest = field.substr(0, field.find('\0'));
    if (!unicode::is_utf8(rest)) {
        std::string text(NOT_UTF8_NUMBER);
        text += lossy_utf8(rest);
        return std::unexpected(std::move(text));
    }
    const auto refused = std::unexpected(not_a_number(rest));
    if (std::any_of(rest.begin(), rest.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) {
        return refused;
    }
    // Python's whitespace among ASCII: the C space class and the four
    // separators 0x1C to 0x1F.
    const auto space = [](char ch) {
        return ch == ' ' || (ch >= '\t' && ch <= '\r') || (ch >= '\x1C' && ch <= '\x1F');
    };
    auto text = rest;
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.empty()) return {};
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
        text.remove_prefix(2);
        if (!text.empty() && text.front() == '_') text.remove_prefix(1);
    }
    const auto octal = [](char ch) { return ch >= '0' && ch <= '7'; };
    // Digits, each pair at most one underscore apart.
    if (text.empty() || !octal(text.front())) return refused;
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (octal(text[at])) continue;
        if (text[at] != '_' || at + 1 == text.size() || !octal(text[at + 1])) return refused;
    }
    return {};
}

// An empty field also counts as all NULs. "0000644\0" and "0000644 " both read 420; "00000644" has
// no terminator and a field of spaces alone has no digits, so both give nullopt. A binary result
// carries value 0.
std::optional<Numeric> read_numeric(std::string_view field, bool base256) {
    if (field.find_first_not_of('\0') == std::string_view::npos) return Numeric{true, false, 0};
    const auto first = static_cast<unsigned char>(field.front());
    if (base256 && (first == 0x80 || first == 0xFF)) return Numeric{false, true, 0};
    std::size_t at = field.find_first_not_of(' ');
    if (at == std::string_view::npos) return std::nullopt;
    Numeric read;
    const std::size_t digits = at;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
        read.value = (read.value << 3) | static_cast<std::uint64_t>(field[at] - '0');
    }
    // At least one digit, at least one terminator, then terminators only.
    if (at == digits || at == field.size()) return std::nullopt;
    if (field.substr(at).find_first_not_of(std::string_view("\0 ", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    return read;
}

// For "644\0 7" padded with NULs, both earlier readings accept the text up to the NUL, so the
// message shows "644\0 7" with the stray 7 visible; "12x", already refused by tarfile, shows only
// "12x".
std::string numeric_fault(std::string_view field, bool octal_text) {
    const bool refused_before = !tarfile_reads_number(field) || (octal_text && !parse_octal(field));
    std::string_view shown = field;
    if (refused_before) {
        shown = field.substr(0, field.find('\0'));
    } else {
        const auto last = field.find_last_not_of('\0');
        shown = field.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    if (!unicode::is_utf8(shown)) {
        std::string text(NOT_UTF8_NUMBER);
        text += lossy_utf8(shown);
        return text;
    }
    return not_a_number(shown);
}

namespace {

bool zero(Block block, std::size_t from, std::size_t to) {
    const auto bytes = block.subspan(from, to - from);
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool zero_after_nul(Block block, std::size_t offset, std::size_t length) {
    const auto field = bytes_of(block, offset, length);
    const auto nul = field.find('\0');
    return nul == std::string_view::npos || field.find_first_not_of('\0', nul) == std::string_view::npos;
}

}  // namespace

// Name and linkname are checked for every format. Old: bytes 257 to 328, where the magic and owner
// names would be, and 345 to the end; the device fields between are left to the numeric checks. A
// refused format gets no further checks here.
bool unused_bytes_zero(Block block) {
    if (!zero_after_nul(block, NAME, NAME_LEN) || !zero_after_nul(block, LINKNAME, LINKNAME_LEN)) return false;
    switch (format_of(block)) {
        // Only bytes 500 to 511 lie outside every ustar field.
        case Format::ustar:
            return zero_after_nul(block, UNAME, OWNER_NAME_LEN) && zero_after_nul(block, GNAME, OWNER_NAME_LEN) &&
                   zero_after_nul(block, PREFIX, PREFIX_LEN) && zero(block, PREFIX + PREFIX_LEN, BLOCK);
        case Format::gnu:
            // A sparse header keeps its times, map and real size up to 495.
            return zero_after_nul(block, UNAME, OWNER_NAME_LEN) && zero_after_nul(block, GNAME, OWNER_NAME_LEN) &&
                   zero(block, block[TYPEFLAG] == 'S' ? GNU_REAL_SIZE + GNU_REAL_SIZE_LEN : PREFIX, BLOCK);
        case Format::old:
            // Its device fields are numeric ones, judged as such.
            return zero(block, MAGIC, DEVMAJOR) && zero(block, PREFIX, BLOCK);
        case Format::refused:
            break;
    }
    return true;
}

// Any first byte with 0x80 set, wider than read_numeric's test for exactly 0x80 or 0xFF.
bool is_base256(std::string_view field) {
    return !field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0;
}

// For the 12-byte size field: the first byte's low seven bits and the next three bytes must be
// zero, and the last eight are read big-endian, so 80 00 00 00 followed by 00 00 00 02 00 00 00 00
// gives 2^33, 8 GiB.
std::optional<std::uint64_t> parse_base256(std::string_view field) {
    // GNU tar's form for sizes of 8 GiB and more. The readers take all
    // twelve bytes, so a value beyond the last eight (or a negative one)
    // would be another size to them.
    if (field.size() < 8) return std::nullopt;
    const auto high = field.substr(0, field.size() - 8);
    if ((static_cast<unsigned char>(high[0]) & 0x7F) != 0) return std::nullopt;
    if (high.substr(1).find_first_not_of('\0') != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : field.substr(field.size() - 8)) value = (value << 8) | static_cast<unsigned char>(ch);
    return value;
}

// The same rearranged overflow test as value * 10 + digit > UINT64_MAX; a sign, spaces or empty
// text give nullopt.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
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

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// What GNU tar and bsdtar write for ordinary files. Every other key makes
// some reader do something with the entry that extraction would not: size it
// otherwise (sparse maps, real sizes), give it rights (ACLs, file flags,
// security and trusted attributes), or name it otherwise.
bool accepted_key(std::string_view key) {
    // Exact names first, then prefixes for extended attributes: "SCHILY.xattr.user.tag" is
    // accepted, "SCHILY.xattr.security.selinux" is not.
    static constexpr std::string_view NAMES[] = {
        "path", "linkpath", "size", "mtime", "atime", "ctime", "uid", "gid", "uname", "gname", "hdrcharset",
        "comment", "SCHILY.dev", "SCHILY.ino", "SCHILY.nlink", "LIBARCHIVE.creationtime"};
    static constexpr std::string_view ATTRIBUTES[] = {"SCHILY.xattr.user.", "SCHILY.xattr.com.apple.",
                                                      "LIBARCHIVE.xattr.user.", "LIBARCHIVE.xattr.com.apple."};
    return std::find(std::begin(NAMES), std::end(NAMES), key) != std::end(NAMES) ||
           std::any_of(std::begin(ATTRIBUTES), std::end(ATTRIBUTES),
                       [key](std::string_view prefix) { return key.starts_with(prefix); });
}

}  // namespace

std::expected<PaxFacts, std::string_view> parse_pax(std::string_view data) {
    PaxFacts facts;
    // Keys are views into data; one extended header holds at most 1 MiB.
    std::unordered_set<std::string_view> keys;
    const auto malformed = std::unexpected(MALFORMED_PAX);
    while (!data.empty()) {
        // "<length> <key>=<value>\n", the length counting the whole record:
        // the length, not an LF inside the value, says where it ends.
        const auto space = data.find(' ');
        if (space == std::string_view::npos) return malformed;
        // For "11 path=ab\n", the length 11 covers "11", the space, "path=ab" and the LF; space is
        // 2, so pair is the 7 bytes from offset 3.
        const auto length = parse_decimal(data.substr(0, space));
        // A length past the end of data, or too small to hold the space and the final LF, is
        // malformed.
        if (!length || *length > data.size() || *length < space + 2) return malformed;
        const auto record = data.substr(0, static_cast<std::size_t>(*length));
        if (record.back() != '\n') return malformed;
        const auto pair = record.substr(space + 1, record.size() - space - 2);
        const auto eq = pair.find('=');
        // A missing '=' or an empty key is malformed; an empty value is allowed.
        if (eq == std::string_view::npos || eq == 0) return malformed;
        const auto key = pair.substr(0, eq);
        const auto value = pair.substr(eq + 1);
        // A repeat is reported before the key is judged, so a repeated unsupported key gives the
        // repeated-key error.
        if (!keys.insert(key).second) return std::unexpected(PAX_REPEATED_KEY);
        if (!accepted_key(key)) return std::unexpected(PAX_UNSUPPORTED);
        if (key == "path") {
            facts.path = value;
        } else if (key == "linkpath") {
            facts.linkpath = value;
        } else if (key == "size") {
            facts.size = parse_decimal(value);
            if (!facts.size) return malformed;
        } else if (key == "uid" || key == "gid") {
            if (!all_digits(value)) return malformed;
        } else if (key == "mtime" || key == "atime" || key == "ctime" || key == "LIBARCHIVE.creationtime") {
            // Whole seconds with an optional all-digit fraction: "1.5" passes, while ".5" and "1."
            // are malformed.
            const auto dot = value.find('.');
            if (!all_digits(value.substr(0, dot))) return malformed;
            if (dot != std::string_view::npos && !all_digits(value.substr(dot + 1))) return malformed;
        }
        data.remove_prefix(record.size());
    }
    return facts;
}

}  // namespace velkor::platform::tar::fields
