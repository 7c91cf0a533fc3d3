// libFuzzer harness for the gzip and tar reading layer. The first input byte
// picks the mode: odd, the rest is the compressed artifact as given; even,
// the rest is a tar stream that the harness compresses first, so that the
// fuzzer spends its effort on tar structure rather than on DEFLATE.
// Iterates every entry as extraction would: path, kind, size, mode, link
// target, and the data read through a small buffer.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "velkor/platform/tar/tar.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> tar) {
    std::vector<std::uint8_t> out{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    z_stream zs{};
    check(deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    const std::size_t head = out.size();
    out.resize(head + deflateBound(&zs, tar.size()));
    zs.next_in = const_cast<Bytef*>(tar.data());
    zs.avail_in = static_cast<uInt>(tar.size());
    zs.next_out = out.data() + head;
    zs.avail_out = static_cast<uInt>(out.size() - head);
    check(deflate(&zs, Z_FINISH) == Z_STREAM_END);
    out.resize(head + zs.total_out);
    deflateEnd(&zs);
    const auto crc = crc32(0, tar.data(), static_cast<uInt>(tar.size()));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tar.size() >> (8 * i)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<std::uint8_t> compressed;
    std::span<const std::uint8_t> archive = rest;
    if ((data[0] & 1) == 0) {
        compressed = compress(rest);
        archive = compressed;
    }

    velkor::platform::tar::GzipTarReader reader(archive);
    std::uint8_t buf[333];
    for (int entries = 0;; ++entries) {
        check(entries < 1000000);
        auto item = reader.next();
        if (!item) {
            const std::string text = item.error().display();
            // Texts quote header bytes (any byte, LF included) but are always UTF-8.
            check(!text.empty() && velkor::platform::unicode::is_utf8(text));
            // Errors are sticky, and no data is served after one.
            check(reader.next().error() == item.error());
            auto after = reader.read(buf);
            check(!after || *after == 0);
            break;
        }
        if (!*item) {
            check(!reader.next().value().has_value());
            break;
        }
        const auto& entry = **item;
        // Records held in memory are bounded.
        check(entry.path_bytes().size() <= velkor::platform::tar::MAX_RECORD_BYTES);
        if (entry.link_target()) {
            check(!entry.link_target()->empty());
            check(entry.link_target()->size() <= velkor::platform::tar::MAX_RECORD_BYTES);
        }
        (void)entry.kind();
        if (auto mode = entry.mode(); !mode) check(velkor::platform::unicode::is_utf8(mode.error().display()));
        if (auto read = entry.numeric_fields(); !read) {
            check(velkor::platform::unicode::is_utf8(read.error().display()));
        }
        std::uint64_t total = 0;
        while (true) {
            auto n = reader.read(buf);
            if (!n) break;
            check(*n <= sizeof buf);
            if (*n == 0) break;
            total += *n;
            check(total <= entry.size());
        }
    }
    return 0;
}
