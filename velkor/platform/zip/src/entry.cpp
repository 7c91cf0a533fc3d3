// Entry metadata: the central record parser, the name as text and the mode.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "velkor/platform/zip/src/format.hpp"
#include "velkor/platform/zip/src/messages.hpp"
#include "velkor/platform/zip/zip.hpp"

namespace velkor::platform::zip {
namespace {

// IBM code page 437, bytes 0x80 to 0xFF. Bytes below 0x80 stay ASCII: names
// are paths, not screen glyphs.
constexpr std::array<char16_t, 128> cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

void append_utf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string cp437(std::span<const std::uint8_t> raw) {
    std::string out;
    out.reserve(raw.size() * 3);
    for (const std::uint8_t b : raw) {
        append_utf8(out, b < 0x80 ? static_cast<char16_t>(b) : cp437_high[b - 0x80]);
    }
    return out;
}

}  // namespace

std::string Error::display() const {
    switch (kind) {
        case ErrorKind::invalid_archive: return std::string(text::INVALID_PREFIX) + detail;
        case ErrorKind::unsupported_archive: return std::string(text::UNSUPPORTED_PREFIX) + detail;
        case ErrorKind::io: return std::string(text::IO_PREFIX) + detail;
        case ErrorKind::file_not_found: return std::string(text::FILE_NOT_FOUND);
        case ErrorKind::unsupported_method: return std::string(text::METHOD_PREFIX) + detail;
        case ErrorKind::content: return detail;
    }
    return detail;
}

std::string Entry::name() const {
    if (valid_utf8(raw_name)) return std::string(raw_name.begin(), raw_name.end());
    return cp437(raw_name);
}

std::optional<std::uint32_t> Entry::unix_mode() const {
    if (external_attributes == 0) return std::nullopt;
    const std::uint32_t upper = external_attributes >> 16;
    if (host_system == HOST_UNIX) return upper;
    if (host_system == HOST_MS_DOS) {
        std::uint32_t mode = (external_attributes & 0x10U) != 0 ? 0040775U : 0100664U;
        if ((external_attributes & 0x01U) != 0) mode &= ~0222U;
        return mode;
    }
    if (upper != 0) return upper;
    return std::nullopt;
}

std::optional<std::string> Entry::second_reading() const {
    if ((flags & format::FLAG_UTF8) != 0) return std::nullopt;
    if (std::all_of(raw_name.begin(), raw_name.end(), [](std::uint8_t b) { return b < 0x80; })) return std::nullopt;
    if (!valid_utf8(raw_name)) return std::nullopt;  // already read through code page 437
    return cp437(raw_name);
}

bool Entry::is_dir() const { return !raw_name.empty() && raw_name.back() == '/'; }

namespace format {

bool unicode_path_names(std::span<const std::uint8_t> data, std::string_view name) {
    if (data.size() < 5) return true;
    const auto written = data.subspan(5);
    return written.size() == name.size() &&
           std::equal(written.begin(), written.end(), name.begin(),
                      [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); });
}

std::optional<std::uint64_t> find_signature(std::span<const std::uint8_t> archive, std::uint64_t from,
                                            std::uint64_t to, std::uint32_t sig) {
    to = std::min<std::uint64_t>(to, archive.size());
    const std::uint8_t* base = archive.data();
    std::uint64_t i = from;
    while (to >= 4 && i <= to - 4) {
        const void* hit = std::memchr(base + i, static_cast<int>(sig & 0xFFU), to - 3 - i);
        if (hit == nullptr) return std::nullopt;
        i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (u32(archive, i) == sig) return i;
        ++i;
    }
    return std::nullopt;
}

std::expected<CentralRecord, Error> parse_central(std::span<const std::uint8_t> archive, std::uint64_t pos,
                                                  std::uint64_t end) {
    // The directory lies inside the archive, so nothing here reads past it.
    if (pos > end || end - pos < CENTRAL_HEADER_LEN) return std::unexpected(invalid(text::BAD_CD_SIZE_OR_OFFSET));
    if (u32(archive, pos) != CENTRAL_HEADER_SIG) return std::unexpected(invalid(text::BAD_CENTRAL_HEADER));

    CentralRecord rec;
    Entry& e = rec.entry;
    e.host_system = archive[pos + 5];
    e.flags = u16(archive, pos + 8);
    e.method = u16(archive, pos + 10);
    e.crc32 = u32(archive, pos + 16);
    e.compressed_size = u32(archive, pos + 20);
    e.size = u32(archive, pos + 24);
    const std::uint64_t name_len = u16(archive, pos + 28);
    const std::uint64_t extra_len = u16(archive, pos + 30);
    const std::uint64_t comment_len = u16(archive, pos + 32);
    e.external_attributes = u32(archive, pos + 38);
    e.header_offset = u32(archive, pos + 42);

    const std::uint64_t name_at = pos + CENTRAL_HEADER_LEN;
    if (!fits(end, name_at, name_len + extra_len + comment_len)) {
        return std::unexpected(invalid(text::BAD_CD_SIZE_OR_OFFSET));
    }
    e.raw_name = archive.subspan(name_at, name_len);
    rec.next = name_at + name_len + extra_len + comment_len;

    // Only the first ZIP64 field counts; after it the walk goes on only to
    // meet Unicode Path fields. Other fields, and a malformed tail of foreign
    // fields, are not ours to judge.
    const std::uint64_t extra_at = name_at + name_len;
    std::uint64_t p = 0;
    bool zip64_seen = false;
    std::optional<std::string> name;  // as text, made once a Unicode Path field needs it
    while (extra_len - p >= 2) {
        const std::uint16_t id = u16(archive, extra_at + p);
        if (extra_len - p < 4) {
            // The area ends inside a field's head: only a first ZIP64 id there is a fault.
            if (id == ZIP64_EXTRA_ID && !zip64_seen) return std::unexpected(invalid(text::ZIP64_EXTRA_TRUNCATED));
            break;
        }
        const std::uint64_t len = u16(archive, extra_at + p + 2);
        p += 4;
        if (id == ZIP64_EXTRA_ID && !zip64_seen) {
            zip64_seen = true;
            if (len > extra_len - p) return std::unexpected(invalid(text::ZIP64_EXTRA_LENGTH));
            // A value is taken only for a saturated 32-bit field, in turn, as
            // every common reader does: a wide field must not give us other
            // sizes or another local header than the ones they see.
            std::uint64_t q = 0;
            auto take = [&](std::uint64_t& field) -> bool {
                if (field != 0xFFFFFFFFU) return true;
                if (len - q < 8) return false;
                field = u64(archive, extra_at + p + q);
                q += 8;
                return true;
            };
            if (!take(e.size) || !take(e.compressed_size) || !take(e.header_offset)) {
                return std::unexpected(invalid(text::ZIP64_EXTRA_TRUNCATED));
            }
            p += len;
            continue;
        }
        if (len > extra_len - p) break;
        if (id == UNICODE_PATH_EXTRA_ID) {
            // Info-ZIP's unzip, bsdtar and 7-Zip extract under this field's
            // name instead of the recorded one: it must name the same file.
            if (!name) name = e.name();
            if (!unicode_path_names(archive.subspan(extra_at + p, len), *name)) {
                return std::unexpected(invalid(text::UNICODE_PATH_MISMATCH));
            }
        }
        p += len;
    }
    return rec;
}

}  // namespace format
}  // namespace velkor::platform::zip
