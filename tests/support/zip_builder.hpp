#pragma once
// Test-only ZIP writer. By default it writes a well-formed archive; every
// field a hostile archive plays with can be overridden, and the positions of
// the records are returned so that a test can change one byte where the
// fault is.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::tests::support::zip {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void add(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void add16(Bytes& b, std::uint16_t v) { b.resize(b.size() + 2); put16(b, b.size() - 2, v); }
inline void add32(Bytes& b, std::uint32_t v) { b.resize(b.size() + 4); put32(b, b.size() - 4, v); }
inline void add64(Bytes& b, std::uint64_t v) { b.resize(b.size() + 8); put64(b, b.size() - 8, v); }

inline std::uint32_t crc_of(std::string_view s) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline std::string deflate_raw(std::string_view s) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, s.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Item {
    std::string name;
    std::string data;                         // uncompressed content
    std::uint16_t method = 0;                 // 8 compresses data; any other value stores it as is
    std::optional<std::string> payload;       // bytes after the local header instead of the encoded data
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;         // central CRC-32
    std::optional<std::uint64_t> size;        // central uncompressed size
    std::optional<std::uint64_t> compressed;  // central compressed size
    std::uint32_t external = 0;
    std::uint8_t host = 3;
    bool zip64 = false;                       // sizes and offset in a ZIP64 extra, fixed fields 0xFFFFFFFF
    std::optional<std::string> extra;         // central extra field, replacing the generated one
    std::optional<std::size_t> same_local_as;  // reuse the local header of an earlier item
    // The local header repeats the central values unless told otherwise
    // (with flag bit 3: CRC-32 and sizes 0, and a descriptor after the data).
    std::optional<std::string> local_name;
    std::optional<std::uint16_t> local_method;
    std::optional<std::uint16_t> local_flags;
    std::optional<std::uint32_t> local_crc;
    std::optional<std::uint32_t> local_compressed;  // the 32-bit fields as written
    std::optional<std::uint32_t> local_size;
    std::optional<std::string> local_extra;  // default: a ZIP64 field of both sizes for zip64
    std::optional<std::string> descriptor;   // bytes after the data; default for bit 3: signed, central values
    std::string before;                      // bytes written in front of the local header
    bool unlisted = false;                   // a local entry that no central record names
};

struct Options {
    std::string prefix;                   // bytes in front of the archive
    bool zip64_end = false;               // EOCD64 record and locator, EOCD fields saturated
    std::optional<std::uint64_t> count;   // entry count in the end records
    std::string comment;
    std::optional<std::uint16_t> comment_len;
    std::string trailer;                  // bytes after the end record
    bool offsets_adjusted = false;        // recorded offsets count the prefix (zip -A)
    std::string eocd64_extensible;        // data after the ZIP64 end record's fixed fields
    std::optional<std::uint64_t> locator_offset;  // the ZIP64 end record's offset the locator gives
};

struct Archive {
    Bytes bytes;
    std::vector<std::size_t> local;    // absolute positions
    std::vector<std::size_t> central;
    std::size_t cd = 0;
    std::size_t eocd = 0;
    std::size_t eocd64 = 0;
    std::size_t locator = 0;
};

inline Archive build(const std::vector<Item>& items, const Options& o = {}) {
    Archive a;
    Bytes& b = a.bytes;
    add(b, o.prefix);
    const std::size_t base = o.offsets_adjusted ? 0 : b.size();
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        payloads.push_back(it.payload ? *it.payload : it.method == 8 ? deflate_raw(it.data) : it.data);
        if (it.same_local_as) {
            a.local.push_back(a.local[*it.same_local_as]);
            continue;
        }
        add(b, it.before);
        a.local.push_back(b.size());
        const std::uint64_t size = it.size.value_or(it.data.size());
        const std::uint64_t csize = it.compressed.value_or(payloads[i].size());
        const std::uint32_t crc = it.crc.value_or(crc_of(it.data));
        const bool streamed = (it.flags & 0x0008) != 0;
        std::string extra;
        if (it.local_extra) {
            extra = *it.local_extra;
        } else if (it.zip64) {
            Bytes x;
            add16(x, 0x0001);
            add16(x, 16);
            add64(x, streamed ? 0 : size);
            add64(x, streamed ? 0 : csize);
            extra.assign(x.begin(), x.end());
        }
        const auto field32 = [&](std::uint64_t v) -> std::uint32_t {
            if (streamed) return it.zip64 ? 0xFFFFFFFFU : 0;
            return it.zip64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(v);
        };
        add32(b, 0x04034b50);
        add16(b, 20);
        add16(b, it.local_flags.value_or(it.flags));
        add16(b, it.local_method.value_or(it.method));
        add32(b, 0);  // time, date
        add32(b, it.local_crc.value_or(streamed ? 0 : crc));
        add32(b, it.local_compressed.value_or(field32(csize)));
        add32(b, it.local_size.value_or(field32(size)));
        const std::string& local_name = it.local_name ? *it.local_name : it.name;
        add16(b, static_cast<std::uint16_t>(local_name.size()));
        add16(b, static_cast<std::uint16_t>(extra.size()));
        add(b, local_name);
        add(b, extra);
        add(b, payloads[i]);
        if (it.descriptor) {
            add(b, *it.descriptor);
        } else if (streamed) {
            add32(b, 0x08074b50);
            add32(b, crc);
            if (extra.find(std::string("\x01\x00", 2)) == 0 || it.zip64) {
                add64(b, csize);
                add64(b, size);
            } else {
                add32(b, static_cast<std::uint32_t>(csize));
                add32(b, static_cast<std::uint32_t>(size));
            }
        }
    }
    a.cd = b.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.unlisted) continue;
        const std::uint64_t size = it.size.value_or(it.data.size());
        const std::uint64_t csize = it.compressed.value_or(payloads[i].size());
        const std::uint64_t offset = a.local[i] - base;
        std::string extra;
        if (it.extra) {
            extra = *it.extra;
        } else if (it.zip64) {
            Bytes x;
            add16(x, 0x0001);
            add16(x, 24);
            add64(x, size);
            add64(x, csize);
            add64(x, offset);
            extra.assign(x.begin(), x.end());
        }
        auto field = [&](std::uint64_t v) {
            return it.zip64 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(v);
        };
        a.central.push_back(b.size());
        add32(b, 0x02014b50);
        b.push_back(20);
        b.push_back(it.host);
        add16(b, 20);
        add16(b, it.flags);
        add16(b, it.method);
        add32(b, 0);
        add32(b, it.crc.value_or(crc_of(it.data)));
        add32(b, field(csize));
        add32(b, field(size));
        add16(b, static_cast<std::uint16_t>(it.name.size()));
        add16(b, static_cast<std::uint16_t>(extra.size()));
        add16(b, 0);  // comment
        add16(b, 0);  // disk
        add16(b, 0);  // internal attributes
        add32(b, it.external);
        add32(b, field(offset));
        add(b, it.name);
        add(b, extra);
    }
    const std::uint64_t count = o.count.value_or(a.central.size());
    const std::uint64_t cd_size = b.size() - a.cd;
    const std::uint64_t cd_offset = a.cd - base;
    if (o.zip64_end) {
        a.eocd64 = b.size();
        add32(b, 0x06064b50);
        add64(b, 44 + o.eocd64_extensible.size());
        add16(b, 45);
        add16(b, 45);
        add32(b, 0);  // this disk
        add32(b, 0);  // disk with the directory
        add64(b, count);
        add64(b, count);
        add64(b, cd_size);
        add64(b, cd_offset);
        add(b, o.eocd64_extensible);
        a.locator = b.size();
        add32(b, 0x07064b50);
        add32(b, 0);
        add64(b, o.locator_offset.value_or(a.eocd64 - base));
        add32(b, 1);
    }
    a.eocd = b.size();
    add32(b, 0x06054b50);
    add16(b, 0);
    add16(b, 0);
    add16(b, o.zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
    add16(b, o.zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
    add32(b, o.zip64_end ? 0xFFFFFFFFU : static_cast<std::uint32_t>(cd_size));
    add32(b, o.zip64_end ? 0xFFFFFFFFU : static_cast<std::uint32_t>(cd_offset));
    add16(b, o.comment_len.value_or(static_cast<std::uint16_t>(o.comment.size())));
    add(b, o.comment);
    add(b, o.trailer);
    return a;
}

}  // namespace velkor::tests::support::zip
