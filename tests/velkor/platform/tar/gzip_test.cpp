// The gzip member decoder: header rules in byte order, DEFLATE faults, and a
// trailer that is looked at only when data is asked for after the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "velkor/platform/tar/tar.hpp"
#include "tests/support/tar_builder.hpp"
#include "tests/velkor/platform/tar/transcript.hpp"

namespace {

using namespace velkor::tests::support::tar;
using velkor::platform::tar::GzipDecoder;

// "ok <n>" with the output length, or the error text.
std::string decode_all(const Bytes& input) {
    // Output is read in 4096-byte chunks until read returns 0 for the end of the member or an
    // error. Only the running length is kept; the content is not compared here.
    GzipDecoder gz(input);
    std::uint8_t buf[4096];
    std::size_t total = 0;
    while (true) {
        auto n = gz.read(buf);
        if (!n) return n.error().display();
        if (*n == 0) return "ok " + std::to_string(total);
        total += *n;
    }
}

const Bytes& payload() {
    // Built once and cached in a function-local static. 300000 bytes from a fixed formula, so
    // decoding it takes many 4096-byte reads.
    static const Bytes data = [] {
        Bytes d;
        for (int i = 0; i < 300000; ++i) d.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 5)));
        return d;
    }();
    return data;
}

// A complete member: the given header, the payload as raw deflate, then the support library's
// trailer for the payload.
Bytes with_header(const Bytes& header) { return cat({header, deflate_raw(payload()), trailer_of(payload())}); }

Bytes header_with(std::uint8_t flags, const Bytes& fields) {
    // Ten fixed bytes: the magic 1F 8B, method 8 for deflate, the flag byte, four zero
    // modification-time bytes, a zero extra-flags byte and the final byte. The optional fields
    // follow.
    return cat({Bytes{0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3}, fields});
}

Bytes text_field(std::size_t length, bool terminated) {
    // The given length counts only the 'n' bytes; the terminating zero is added on top.
    Bytes f(length, 'n');
    if (terminated) f.push_back(0);
    return f;
}

Bytes with_crc16(Bytes header, bool correct) {
    // The header check value is the low 16 bits of a CRC-32 over every header byte before it,
    // stored little-endian. Flipping bit 0 makes it wrong.
    auto crc = crc32(0, header.data(), static_cast<uInt>(header.size())) & 0xFFFF;
    if (!correct) crc ^= 1;
    header.push_back(static_cast<std::uint8_t>(crc));
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    return header;
}

struct Case {
    const char* name;
    Bytes input;
    std::string expected;
};

TEST(GzipDecoder, HeaderFaultsInByteOrder) {
    const std::string ok = "ok " + std::to_string(payload().size());
    const Bytes fixed{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    // Cases follow the order in which header bytes are read. A fault shows as soon as its byte
    // arrives, so a single 1E is already invalid, while a cut before any fault ends in end of
    // file. Name and comment may hold 65535 bytes before the zero. A 65536th byte fails as too
    // long even with no zero yet, and each field is counted separately. Flag 0x01 is ignored, and
    // 0x0A asks for a name and a header check value.
    const Case cases[] = {
        {"empty", {}, "unexpected end of file"},
        {"one byte", {0x1F}, "unexpected end of file"},
        {"magic only", {0x1F, 0x8B}, "unexpected end of file"},
        {"nine fixed bytes", Bytes(fixed.begin(), fixed.begin() + 9), "unexpected end of file"},
        {"fixed bytes only", fixed, "incomplete deflate stream"},
        {"bad first byte", {0x1E}, "invalid gzip header"},
        {"bad second byte", {0x1F, 0x8C}, "invalid gzip header"},
        {"method 7", {0x1F, 0x8B, 7}, "invalid gzip header"},
        {"reserved bit 5", {0x1F, 0x8B, 8, 0x20}, "invalid gzip header"},
        {"reserved bit 6", with_header(header_with(0x40, {})), "invalid gzip header"},
        {"reserved bit 7", with_header(header_with(0x80, {})), "invalid gzip header"},
        {"text bit ignored", with_header(header_with(0x01, {})), ok},
        {"extra field", with_header(header_with(0x04, {3, 0, 'a', 'b', 'c'})), ok},
        {"extra field cut", header_with(0x04, {3, 0, 'a', 'b'}), "unexpected end of file"},
        {"extra length cut", header_with(0x04, {3}), "unexpected end of file"},
        {"name of 65535", with_header(header_with(0x08, text_field(65535, true))), ok},
        {"name of 65536", with_header(header_with(0x08, text_field(65536, true))), "gzip header field too long"},
        {"name unterminated at 65535", header_with(0x08, text_field(65535, false)), "unexpected end of file"},
        {"name unterminated at 65536", header_with(0x08, text_field(65536, false)), "gzip header field too long"},
        {"comment of 65536", with_header(header_with(0x10, text_field(65536, true))), "gzip header field too long"},
        {"name and comment count apart",
         with_header(header_with(0x18, cat({text_field(65535, true), text_field(65535, true)}))), ok},
        {"header crc right", with_header(with_crc16(header_with(0x0A, text_field(5, true)), true)), ok},
        {"header crc wrong", with_header(with_crc16(header_with(0x0A, text_field(5, true)), false)),
         "corrupt gzip stream does not have a matching checksum"},
        {"header crc cut", cat({header_with(0x02, {}), Bytes{0x12}}), "unexpected end of file"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.input), c.expected) << c.name;
}

TEST(GzipDecoder, BodyFaults) {
    const Bytes& fixed = plain_gzip_header();
    const Bytes body = deflate_raw(payload());
    // Each body is a hand-built deflate stream after a plain header. These cases cover a reserved
    // block type, a stored block whose NLEN is not LEN's complement, bad codes, and streams that
    // stop early.
    const Case cases[] = {
        {"block type 3", cat({fixed, Bytes{0x07, 0, 0, 0, 0}}), "corrupt deflate stream"},
        {"stored length not complement", cat({fixed, Bytes{0x01, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}}),
         "corrupt deflate stream"},
        // Dynamic block whose code-length code has three codes of length 1.
        {"over-subscribed code set", cat({fixed, Bytes{0x05, 0x00, 0x92, 0x00, 0x00}}), "corrupt deflate stream"},
        // Fixed block opening with a match of distance 1.
        {"distance before the output", cat({fixed, Bytes{0x03, 0x02, 0x00, 0x00}}), "corrupt deflate stream"},
        {"cut in the body", cat({fixed, Bytes(body.begin(), body.begin() + body.size() / 2)}),
         "incomplete deflate stream"},
        {"no body", fixed, "incomplete deflate stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.input), c.expected) << c.name;
}

TEST(GzipDecoder, OutputBeforeIncompleteStreamIsDelivered) {
    const Bytes body = deflate_raw(payload());
    // Half of the compressed body is given, and the output is compared chunk by chunk against the
    // payload while reads succeed.
    const Bytes input = cat({plain_gzip_header(), Bytes(body.begin(), body.begin() + body.size() / 2)});
    GzipDecoder gz(input);
    std::uint8_t buf[1000];
    std::size_t total = 0;
    std::expected<std::size_t, velkor::platform::tar::Error> n;
    while ((n = gz.read(buf)) && *n > 0) {
        ASSERT_EQ(0, std::memcmp(buf, payload().data() + total, *n));
        total += *n;
    }
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), "incomplete deflate stream");
    // Everything the cut stream can give is delivered before the fault.
    z_stream zs{};
    // A negative window size tells zlib to inflate raw deflate with no wrapper. This gives an
    // independent count of how much a stream cut in half can yield.
    ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
    Bytes all(payload().size());
    zs.next_in = const_cast<Bytef*>(body.data());
    zs.avail_in = static_cast<uInt>(body.size() / 2);
    zs.next_out = all.data();
    zs.avail_out = static_cast<uInt>(all.size());
    // Z_SYNC_FLUSH makes inflate emit all output it can. Its return value is ignored because the
    // cut input stops it early anyway.
    inflate(&zs, Z_SYNC_FLUSH);
    EXPECT_EQ(total, zs.total_out);
    EXPECT_GT(total, 0u);
    inflateEnd(&zs);
    // The fault is sticky.
    EXPECT_EQ(gz.read(buf).error().display(), "incomplete deflate stream");
}

TEST(GzipDecoder, TrailerRules) {
    const std::string ok = "ok " + std::to_string(payload().size());
    const Bytes head_body = cat({plain_gzip_header(), deflate_raw(payload())});
    // The trailer is the CRC-32 and then the length, four little-endian bytes each. Flipping byte
    // 0 spoils the CRC and byte 4 the length, and both give the same checksum message.
    Bytes bad_crc = trailer_of(payload()), bad_size = trailer_of(payload());
    bad_crc[0] ^= 1;
    bad_size[4] ^= 1;
    const Bytes trailer = trailer_of(payload());
    const Bytes short_trailer(trailer.begin(), trailer.begin() + 7);
    // Seven trailer bytes are one short, so the result is end of file. Anything after a good
    // trailer, even a whole second member, is left unread.
    const Case cases[] = {
        {"good", cat({head_body, trailer_of(payload())}), ok},
        {"crc differs", cat({head_body, bad_crc}), "corrupt gzip stream does not have a matching checksum"},
        {"length differs", cat({head_body, bad_size}), "corrupt gzip stream does not have a matching checksum"},
        {"seven trailer bytes", cat({head_body, short_trailer}), "unexpected end of file"},
        {"no trailer", head_body, "unexpected end of file"},
        {"bytes after the trailer ignored", cat({head_body, trailer_of(payload()), bytes("junk")}), ok},
        {"second member never decoded", cat({head_body, trailer_of(payload()), gzip(payload())}), ok},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.input), c.expected) << c.name;
}

TEST(GzipDecoder, BytesAfterTheMemberAreHandedOverOnceItEnded) {
    const Bytes input = cat({gzip(bytes("hello")), bytes("junk")});
    GzipDecoder gz(input);
    // after_member stays empty until read has returned 0, which happens only after the member's
    // trailer passed. Then it returns the untouched remaining bytes.
    EXPECT_TRUE(gz.after_member().empty());
    std::uint8_t buf[16];
    ASSERT_EQ(gz.read(buf).value(), 5u);
    EXPECT_TRUE(gz.after_member().empty());
    ASSERT_EQ(gz.read(buf).value(), 0u);
    const auto rest = gz.after_member();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "junk");
}

TEST(GzipDecoder, TrailerCheckedOnlyWhenDataIsAskedForAfterTheStream) {
    Bytes input = gzip(bytes("hello"));
    // The trailer starts 8 bytes from the end; this flips the low bit of its first CRC byte.
    input[input.size() - 8] ^= 1;
    GzipDecoder gz(input);
    std::uint8_t buf[5];
    // The 5-byte buffer takes all of "hello" in one read, so the damaged trailer shows up only on
    // the next call.
    auto n = gz.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(gz.read(buf).error().display(), "corrupt gzip stream does not have a matching checksum");
}

TEST(GzipTarReader, GzipFaultsReachTheReader) {
    const Bytes tar_with_end = cat({file("a", "hello"), zero_blocks()});
    const Bytes tar_without_end = file("a", "hello");
    auto wrong_trailer = [](Bytes gz) {
        gz[gz.size() - 8] ^= 1;
        return gz;
    };
    auto cut_trailer = [](Bytes gz) {
        // Dropping three bytes leaves five of the eight trailer bytes.
        gz.resize(gz.size() - 3);
        return gz;
    };
    // transcript lists each tar entry as "f name size [data]" and ends with "ERR" and the first
    // fault. A bad or cut trailer still surfaces after the end-of-archive blocks, because the
    // member is read to its end. Bytes after the first member are never decoded, only reported as
    // data after the end.
    const Case cases[] = {
        {"header fault is the first item", {0x1E}, "ERR invalid gzip header"},
        {"empty artifact", {}, "ERR unexpected end of file"},
        {"wrong trailer fails after a zero block too", wrong_trailer(gzip(tar_with_end)),
         "f a 5 [hello]\nERR corrupt gzip stream does not have a matching checksum"},
        {"cut trailer fails after a zero block too", cut_trailer(gzip(tar_with_end)),
         "f a 5 [hello]\nERR unexpected end of file"},
        {"wrong trailer fails without a zero block", wrong_trailer(gzip(tar_without_end)),
         "f a 5 [hello]\nERR corrupt gzip stream does not have a matching checksum"},
        {"cut trailer fails without a zero block", cut_trailer(gzip(tar_without_end)),
         "f a 5 [hello]\nERR unexpected end of file"},
        {"good trailer without a zero block", gzip(tar_without_end),
         "f a 5 [hello]\nERR archive has no end-of-archive block"},
        // Readers that go on into the second member would see "b".
        {"zero block only in a second member", cat({gzip(tar_without_end), gzip(cat({file("b", "x"), zero_blocks()}))}),
         "f a 5 [hello]\nERR archive has no end-of-archive block"},
        {"a second member after the zero block is never decoded", cat({gzip(tar_with_end), Bytes{0x1F, 0x8B, 0x07}}),
         "f a 5 [hello]\nERR data after the end of the archive"},
        {"empty tar stream", gzip({}), "ERR archive has no end-of-archive block"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript(c.input), c.expected) << c.name;
}

TEST(GzipTarReader, StreamCutInsideDataDeliversWhatWasDecodedFirst) {
    // A 600000-byte entry is cut halfway. Its line shows how much data arrived, then "!" with the
    // fault, before the closing ERR line.
    const Bytes body = deflate_raw(cat({file("a", std::string(600000, 'x')), file("b", "")}), 1);
    const auto t = transcript(cat({plain_gzip_header(), Bytes(body.begin(), body.begin() + body.size() / 2)}), 65536);
    EXPECT_TRUE(t.starts_with("f a 600000 [")) << t;
    EXPECT_TRUE(t.ends_with(" !incomplete deflate stream\nERR incomplete deflate stream")) << t;
}

// Non-final stored blocks holding data, then a block of type 3: every byte
// of data decodes in the same inflate call that meets the damage.
Bytes stored_then_damage(const Bytes& data) {
    // Data goes into stored blocks of at most 65535 bytes, the largest stored length. Each block
    // opens with the byte 0x00 (not final, stored type, padding bits), then LEN and its complement
    // NLEN, both little-endian.
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out.push_back(0x00);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        // ~n is computed on the full size_t; the cast keeps the low byte, which is the low byte of
        // the 16-bit complement.
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // A final block of reserved type 3 follows the data, so the fault comes after every stored
    // byte.
    out.push_back(0x07);
    return cat({plain_gzip_header(), out});
}

TEST(GzipTarReader, DeflateFaultsAreReportedOnlyWhereTheReaderNeedsBytes) {
    const Case cases[] = {
        // The reader reads on to the end of the member after the zero block.
        {"damage after the end-of-archive blocks", stored_then_damage(cat({file("a", "hello"), zero_blocks()})),
         "f a 5 [hello]\nERR corrupt deflate stream"},
        {"damage after one end block", stored_then_damage(cat({file("a", "hello"), zero_blocks(1)})),
         "f a 5 [hello]\nERR corrupt deflate stream"},
        {"damage where the next header should be", stored_then_damage(file("a", "hello")),
         "f a 5 [hello]\nERR corrupt deflate stream"},
        {"damage inside an entry's data: its header comes first",
         stored_then_damage([] {
             Bytes t = file("a", std::string(2000, 'x'));
             // The 512-byte tar header plus 488 data bytes make 1000, which is why the entry line
             // reads "[488 bytes]" before the fault.
             t.resize(1000);
             return t;
         }()),
         "f a 2000 [488 bytes] !corrupt deflate stream\nERR corrupt deflate stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript(c.input, 64), c.expected) << c.name;
}

TEST(GzipDecoder, OutputBeforeDamageInTheSameCallIsDeliveredFirst) {
    const Bytes input = stored_then_damage(payload());
    GzipDecoder gz(input);
    // The buffer is one byte larger than the payload, and each read fills what is still free.
    // Every payload byte must arrive, in order, before the deflate fault.
    Bytes got(payload().size() + 1);
    std::size_t total = 0;
    std::expected<std::size_t, velkor::platform::tar::Error> n;
    while ((n = gz.read(std::span(got.data() + total, got.size() - total))) && *n > 0) total += *n;
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), "corrupt deflate stream");
    EXPECT_EQ(total, payload().size());
    EXPECT_EQ(0, std::memcmp(got.data(), payload().data(), total));
}

}  // namespace
