/*
 * Builds tar archives and gzip members byte by byte for tests. Header holds one 512-byte block
 * whose fields callers overwrite freely, and seal() turns it into bytes with a computed or forced
 * checksum. entry() and its wrappers append the data and zero padding up to the next 512-byte
 * boundary, and cat() joins the pieces. gzip() wraps any bytes in a header, a raw DEFLATE stream
 * from zlib and a CRC-32 and size trailer.
 */
#pragma once
// Test-only writer of tar and gzip bytes, for the hostile shapes no real tool
// makes: every header field can be set to raw bytes, checksums and sizes can
// lie, and gzip headers can carry any flag.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::tests::support::tar {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view USTAR{"ustar\0" "00", 8};
inline constexpr std::string_view GNU{"ustar  \0", 8};
inline constexpr std::string_view OLD{"\0\0\0\0\0\0\0\0", 8};

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes width minus one zero-padded octal digits and a NUL. For example, octal(0644, 8) gives
// "0000644\0". A value needing more digits produces a longer string, which set() then refuses as
// too long.
inline std::string octal(std::uint64_t value, std::size_t width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    return std::string(buf) + std::string(1, '\0');
}

// One header block. Fields are written raw; seal() fills in the checksum
// unless one was forced.
class Header {
public:
    // Lays out the standard ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime
    // 136, type 156, magic and version 257. The checksum at 148 is left for seal().
    Header(std::string_view name, char type, std::uint64_t size, std::string_view magic = USTAR) {
        set(0, 100, name);
        set(100, 8, octal(0644, 8));
        set(108, 8, octal(0, 8));
        set(116, 8, octal(0, 8));
        size_octal(size);
        set(136, 12, octal(0, 12));
        block_[156] = static_cast<std::uint8_t>(type);
        set(257, 8, magic);
    }
    Header& set(std::size_t offset, std::size_t length, std::string_view raw) {
        if (raw.size() > length) throw std::invalid_argument("field too long");
        // Zero-fills the rest of the field, so a shorter value fully replaces a longer one written
        // earlier.
        for (std::size_t i = 0; i < length; ++i) block_[offset + i] = i < raw.size() ? raw[i] : 0;
        return *this;
    }
    Header& name(std::string_view v) { return set(0, 100, v); }
    Header& mode(std::string_view raw) { return set(100, 8, raw); }
    Header& size_raw(std::string_view raw) { return set(124, 12, raw); }
    Header& size_octal(std::uint64_t v) { return set(124, 12, octal(v, 12)); }
    // A first byte of 0x80 marks a binary size, held big-endian in the last eight bytes. For
    // example, v = 1 sets only raw[11].
    Header& size_base256(std::uint64_t v) {
        std::string raw(12, '\0');
        raw[0] = static_cast<char>(0x80);
        for (int i = 0; i < 8; ++i) raw[4 + i] = static_cast<char>(v >> (56 - 8 * i));
        return size_raw(raw);
    }
    Header& link(std::string_view v) { return set(157, 100, v); }
    Header& prefix(std::string_view v) { return set(345, 155, v); }
    // Only the first eight bytes of a forced checksum reach the block; a shorter one is padded
    // with NULs.
    Header& checksum_raw(std::string_view raw) {
        forced_ = std::string(raw);
        return *this;
    }
    // The checksum as a reader that sums signed bytes would compute it.
    Header& signed_checksum() {
        signed_ = true;
        return *this;
    }
    // Gives direct access to bytes that no setter reaches; seal() works on a copy taken at call
    // time.
    std::array<std::uint8_t, 512>& block() { return block_; }

    [[nodiscard]] Bytes seal() const {
        auto b = block_;
        // The checksum field counts as eight spaces while the sum is taken, as the tar format
        // requires.
        for (int i = 148; i < 156; ++i) b[i] = ' ';
        if (forced_) {
            for (int i = 0; i < 8; ++i) b[148 + i] = i < static_cast<int>(forced_->size()) ? (*forced_)[i] : 0;
        } else {
            std::int64_t sum = 0;
            for (auto c : b) sum += signed_ ? static_cast<std::int8_t>(c) : c;
            char buf[16];
            // Keeps six octal digits, then a NUL and a space. An otherwise all-zero block sums to
            // the eight spaces, 256, giving "000400".
            std::snprintf(buf, sizeof buf, "%06llo", static_cast<unsigned long long>(sum) & 0777777);
            for (int i = 0; i < 6; ++i) b[148 + i] = buf[i];
            b[154] = 0;
            b[155] = ' ';
        }
        return Bytes(b.begin(), b.end());
    }

private:
    std::array<std::uint8_t, 512> block_{};
    std::optional<std::string> forced_;
    bool signed_ = false;
};

// Zero bytes up to the next 512 boundary: n = 0 gives 0, n = 1 gives 511, n = 512 gives 0.
inline Bytes padding(std::size_t n) { return Bytes((512 - n % 512) % 512, 0); }

// Header, data and padding after the data actually present.
inline Bytes entry(const Header& h, std::string_view data = {}) {
    // Padding follows the data actually passed, not the size in the header, so a declared size can
    // differ from the bytes written.
    return cat({h.seal(), bytes(data), padding(data.size())});
}
inline Bytes file(std::string_view name, std::string_view data, std::string_view magic = USTAR) {
    return entry(Header(name, '0', data.size(), magic), data);
}
inline Bytes dir(std::string_view name) { return entry(Header(name, '5', 0)); }
inline Bytes symlink_entry(std::string_view name, std::string_view target) {
    return entry(Header(name, '2', 0).link(target));
}
// A GNU long-name (L) or long-link (K) record; data is written as given.
inline Bytes long_record(char type, std::string_view data, std::optional<std::uint64_t> declared = {},
                         std::string_view magic = GNU) {
    return entry(Header("././@LongLink", type, declared.value_or(data.size()), magic), data);
}
inline std::string pax_record(std::string_view key, std::string_view value) {
    const std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}
inline Bytes pax(std::string_view data, std::optional<std::uint64_t> declared = {}, char type = 'x',
                 std::string_view magic = USTAR) {
    return entry(Header("PaxHeader", type, declared.value_or(data.size()), magic), data);
}
inline Bytes zero_blocks(std::size_t n = 2) { return Bytes(512 * n, 0); }

// Raw DEFLATE of data (no header, no trailer).
inline Bytes deflate_raw(const Bytes& data, int level = 6) {
    z_stream zs{};
    // Negative window bits select raw DEFLATE with no zlib header or trailer.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // The slack above deflateBound lets one Z_FINISH call finish the stream; otherwise the check
    // below throws.
    Bytes out(deflateBound(&zs, data.size()) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The eight trailer bytes that belong to data.
inline Bytes trailer_of(const Bytes& data) {
    Bytes t;
    // The gzip trailer is the CRC-32, then the input size modulo 2^32, each stored little-endian.
    put_le32(t, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    put_le32(t, static_cast<std::uint32_t>(data.size()));
    return t;
}

inline const Bytes& plain_gzip_header() {
    // Magic 1F 8B, method 8 (deflate), no flags, zero mtime, no extra flags, OS 3.
    static const Bytes h{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    return h;
}

// One gzip member: header, raw DEFLATE of data, trailer.
inline Bytes gzip(const Bytes& data, const Bytes& header = plain_gzip_header(), int level = 6) {
    // Any header bytes are accepted as they are, so flags set in them get no matching fields
    // appended.
    return cat({header, deflate_raw(data, level), trailer_of(data)});
}

}  // namespace velkor::tests::support::tar
