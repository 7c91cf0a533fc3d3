// Opening entries and reading their content: the outcome for each way the
// content can disagree with what the central directory declares.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/zip_test_util.hpp"

using namespace velkor::tests::support::zip;
using velkor::platform::zip::Reader;

namespace {

// Twenty thousand numbered lines, about 200 KB, so its deflated form is long enough that half of
// it still decodes to some output while leaving the stream unfinished.
std::string long_text() {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// A non-final stored block holding data, then a block of type 3: the data
// and the damage are met in the same decoding call.
std::string damaged_after(std::string_view data) {
    // The leading zero byte is a block header with the final bit clear and type 0 (stored), after
    // which LEN and then NLEN follow little-endian; for "0123456789" these are 0A 00 and F5 FF.
    // The trailing 0x07 sets the final bit and block type 3, which no decoder accepts. Data over
    // 65535 bytes would not fit LEN.
    std::string out(1, '\0');
    const auto n = static_cast<std::uint16_t>(data.size());
    for (const std::uint16_t v : {n, static_cast<std::uint16_t>(~n)}) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }
    out.append(data);
    out.push_back('\x07');
    return out;
}

// Each item becomes a one-entry archive read to its end. The rows fix the order of checks: a size
// overrun is reported before a wrong CRC, content shorter than declared passes when its CRC
// matches, bytes after the final deflate block are ignored, and an unknown method fails only on
// reading. With compressed 3 only "hel" is read against the CRC of "hello". The two damaged_after
// rows differ in the declared size: at 9 the tenth byte passes it first; at 10 all ten bytes come
// out before the bad block is reported.
TEST(ZipContent, OutcomesAgainstTheDeclaredSize) {
    const std::string text = long_text();
    const std::string packed = deflate_raw(text);
    struct Case {
        const char* what;
        Item item;
        const char* error;         // expected display text, "" for success
        std::size_t content_size;  // bytes delivered before the end or the failure
    };
    const std::vector<Case> cases = {
        {"stored, declared size matches", {.name = "a", .data = "hello"}, "", 5},
        {"deflate, declared size matches", {.name = "a", .data = text, .method = 8}, "", text.size()},
        {"empty stored entry", {.name = "a"}, "", 0},
        {"empty deflate entry", {.name = "a", .method = 8}, "", 0},
        {"stored, longer than declared", {.name = "a", .data = "hello", .size = 4},
         "File is larger than its declared uncompressed size", 0},
        {"deflate, longer than declared", {.name = "a", .data = text, .method = 8, .size = text.size() - 1},
         "File is larger than its declared uncompressed size", 0},
        {"longer than declared and a wrong CRC: size first",
         {.name = "a", .data = "hello", .crc = 7, .size = 4}, "File is larger than its declared uncompressed size", 0},
        {"equal size, wrong CRC", {.name = "a", .data = "hello", .crc = 7}, "Invalid checksum", 5},
        {"stored, compressed size below the size, CRC of the whole",
         {.name = "a", .data = "hello", .compressed = 3}, "Invalid checksum", 3},
        {"shorter, CRC matches: the reader succeeds", {.name = "a", .data = "hello", .size = 10}, "", 5},
        {"deflate block type 3", {.name = "a", .data = "x", .method = 8, .payload = std::string("\x07\x00", 2)},
         "corrupt deflate stream", 0},
        {"deflate stored block with LEN not matching NLEN",
         {.name = "a", .data = "xy", .method = 8, .payload = std::string("\x01\x02\x00\x00\x00xy", 7)},
         "corrupt deflate stream", 0},
        {"deflate cut inside the compressed size",
         {.name = "a", .data = text, .method = 8, .payload = packed.substr(0, packed.size() / 2)},
         "incomplete deflate stream", 0},
        {"deflate with bytes after the final block", {.name = "a", .data = "abc", .method = 8,
                                                      .payload = deflate_raw("abc") + "trailing junk"},
         "", 3},
        {"deflate output passing the declared size just before a damaged block",
         {.name = "a", .data = "0123456789", .method = 8, .payload = damaged_after("0123456789"), .size = 9},
         "File is larger than its declared uncompressed size", 0},
        {"deflate output reaching the declared size, then a damaged block",
         {.name = "a", .data = "0123456789", .method = 8, .payload = damaged_after("0123456789")},
         "corrupt deflate stream", 10},
        {"method 12", {.name = "a", .data = "hello", .method = 12}, "compression method not supported: 12", 0},
        {"method 9", {.name = "a", .data = "hello", .method = 9}, "compression method not supported: 9", 0},
        {"method 99", {.name = "a", .data = "hello", .method = 99}, "compression method not supported: 99", 0},
    };
    for (const auto& c : cases) {
        const ReadResult got = read_first(build({c.item}).bytes);
        EXPECT_EQ(got.error, c.error) << c.what;
        // A failing row with 0 leaves the delivered count unchecked, since how much comes out
        // before such a failure depends on where decoding stops.
        if (c.content_size != 0 || std::string(c.error).empty()) {
            EXPECT_EQ(got.content.size(), c.content_size) << c.what;
        }
    }
}

// The reader hands out everything the half stream decodes to before reporting it incomplete, and
// that output must be a prefix of the text.
TEST(ZipContent, CutDeflateDeliversWhatItCanBeforeReporting) {
    const std::string text = long_text();
    const std::string packed = deflate_raw(text);
    const ReadResult got =
        read_first(build({{.name = "a", .data = text, .method = 8, .payload = packed.substr(0, packed.size() / 2)}}).bytes);
    EXPECT_EQ(got.error, "incomplete deflate stream");
    EXPECT_GT(got.content.size(), 0U);
    EXPECT_EQ(got.content, text.substr(0, got.content.size()));
}

TEST(ZipContent, LargerIsReportedAsSoonAsTheDeclaredSizeIsPassed) {
    // With a 4-byte buffer two reads deliver 4 bytes each; the third would bring the total to 12,
    // past the declared 10, so it fails and the two bytes still within the limit are not delivered
    // either.
    const ReadResult got = read_first(build({{.name = "a", .data = std::string(20, 'z'), .size = 10}}).bytes, 4);
    EXPECT_EQ(got.error, "File is larger than its declared uncompressed size");
    EXPECT_EQ(got.content.size(), 8U);  // 4 + 4, then a read that would pass 10
}

// Buffers from 1 byte to 1 MiB split the same stored and deflated content at different points; the
// delivered bytes must not depend on the split.
TEST(ZipContent, BufferSizeDoesNotChangeTheContent) {
    const std::string text = long_text();
    for (std::uint16_t method : {0, 8}) {
        const Bytes b = build({{.name = "a", .data = text, .method = method}}).bytes;
        for (std::size_t buffer : {1U, 7U, 8192U, 1U << 20}) {
            const ReadResult got = read_first(b, buffer);
            EXPECT_EQ(got.error, "") << method << " " << buffer;
            EXPECT_TRUE(got.content == text) << method << " " << buffer;
        }
    }
}

// The CRC is judged only once the content is used up: the zero-length read returns 0 without
// judging, the 16-byte read delivers all 5 bytes, and the next read and every one after it report
// the bad checksum.
TEST(ZipContent, FailuresAreStickyAndEmptyReadsCheckNothing) {
    const Bytes b = build({{.name = "a", .data = "hello", .crc = 7}}).bytes;
    auto r = Reader::open(view(b));
    ASSERT_TRUE(r.has_value());
    auto er = r->open_entry(0);
    ASSERT_TRUE(er.has_value());
    std::array<std::uint8_t, 16> buf{};
    EXPECT_EQ(er->read(std::span(buf.data(), 0)).value(), 0U);
    EXPECT_EQ(er->read(buf).value(), 5U);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(er->read(buf).error().display(), "Invalid checksum");
}

// Each change edits the built bytes at offsets the Archive recorded, and Reader::open must still
// succeed, so only open_entry meets the damage. Offset 42 of a central record is its local header
// offset, aimed past or near the end of the file in two rows. A damaged local header is reported
// before encryption is judged.
TEST(ZipContent, OpeningAnEntry) {
    struct Case {
        const char* what;
        Item item;
        std::function<void(Archive&)> change;
        const char* expected;  // display text of open_entry, "ok" when it opens
    };
    const std::vector<Case> cases = {
        {"plain entry", {.name = "a", .data = "x"}, nullptr, "ok"},
        {"local header signature damaged", {.name = "a", .data = "x"},
         [](Archive& a) { a.bytes[a.local[0] + 3] = 9; }, "invalid Zip archive: Invalid local file header"},
        {"local header offset past the end", {.name = "a", .data = "x"},
         [](Archive& a) { put32(a.bytes, a.central[0] + 42, 0x00FFFFFF); }, "i/o error: failed to fill whole buffer"},
        {"local header cut by the end", {.name = "a", .data = "x"},
         [](Archive& a) { put32(a.bytes, a.central[0] + 42, static_cast<std::uint32_t>(a.bytes.size() - 10)); },
         "i/o error: failed to fill whole buffer"},
        {"encrypted", {.name = "a", .data = "x", .flags = 1}, nullptr,
         "unsupported Zip archive: Password required to decrypt file"},
        {"encrypted with a damaged local header: the header first", {.name = "a", .data = "x", .flags = 1},
         [](Archive& a) { a.bytes[a.local[0]] = 0; }, "invalid Zip archive: Invalid local file header"},
        {"unknown method is not judged on open", {.name = "d/", .method = 99}, nullptr, "ok"},
    };
    for (const auto& c : cases) {
        Archive a = build({c.item});
        if (c.change) c.change(a);
        auto r = Reader::open(view(a.bytes));
        ASSERT_TRUE(r.has_value()) << c.what;
        auto er = r->open_entry(0);
        EXPECT_EQ(er ? std::string("ok") : er.error().display(), c.expected) << c.what;
    }
}

// The central record's fixed part is 46 bytes and the name one more, so the ZIP64 extra starts at
// +47; past its 4-byte header and the two 8-byte sizes lies the header offset. UINT64_MAX - 2 plus
// the 6-byte prefix would wrap a 64-bit sum, yet the reading must fail as past the end while the
// entry keeps the recorded value.
TEST(ZipContent, Zip64OffsetThatOverflowsWithThePrefixIsPastTheEnd) {
    Archive a = build({{.name = "a", .data = "x", .zip64 = true}}, {.prefix = "prefix"});
    // The extra's header offset sits after its size and compressed size.
    const std::size_t extra_at = a.central[0] + 46 + 1;
    put64(a.bytes, extra_at + 4 + 16, UINT64_MAX - 2);
    auto r = Reader::open(view(a.bytes));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->entry(0).header_offset, UINT64_MAX - 2);
    EXPECT_EQ(r->open_entry(0).error().display(), "i/o error: failed to fill whole buffer");
}

// Each opened entry claims the bytes from its local header to the end of its compressed data, and
// an entry whose range meets a claimed one is refused; ranges that only touch do not meet. Entries
// are opened in index order, so the lower index is the one kept.
TEST(ZipContent, NoEntrySharesBytesWithAnother) {
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::function<void(Archive&)> change;
        std::vector<const char*> expected;  // outcome of opening each entry in order
    };
    const char* overlap = "invalid Zip archive: Overlapping entries";
    const std::vector<Case> cases = {
        {"ranges that only touch", {{.name = "a", .data = "one"}, {.name = "b", .data = "two"}}, nullptr, {"ok", "ok"}},
        {"two records with one local header",
         {{.name = "a", .data = "one"}, {.name = "a", .data = "one", .same_local_as = std::size_t{0}}}, nullptr,
         {"ok", overlap}},
        {"compressed data reaching into the next entry's local header",
         {{.name = "a", .data = "one", .compressed = 4}, {.name = "b", .data = "two"}}, nullptr, {"ok", overlap}},
        {"compressed data reaching one byte into the central directory",
         {{.name = "a", .data = "one"}},
         [](Archive& a) {
             // A local header's fixed part is 30 bytes and the name one more, so data starts at
             // local + 31 and a compressed size of cd - local - 30 ends one byte inside the
             // central directory. The local copy gets the same value so that the overlap, not a
             // header mismatch, is what fails.
             put32(a.bytes, a.central[0] + 20, static_cast<std::uint32_t>(a.cd - a.local[0] - 30));
             put32(a.bytes, a.local[0] + 18, static_cast<std::uint32_t>(a.cd - a.local[0] - 30));
         },
         {overlap}},
        {"local extra length pushing the data into the central directory", {{.name = "a", .data = "one"}},
         [](Archive& a) { put16(a.bytes, a.local[0] + 28, 4); }, {overlap}},
        {"a record pointing into the middle of another entry's data",
         {{.name = "a", .data = std::string(100, 'a')}, {.name = "b", .data = "x"}},
         [](Archive& a) {
             // A copy of b's local header inside a's data.
             std::copy_n(a.bytes.begin() + static_cast<std::ptrdiff_t>(a.local[1]), 32,
                         a.bytes.begin() + static_cast<std::ptrdiff_t>(a.local[0] + 40));
             // b's record now names the copy at local[0] + 40, inside the 100 bytes of a's data
             // that entry 0 claims when opened first.
             put32(a.bytes, a.central[1] + 42, static_cast<std::uint32_t>(a.local[0] + 40));
         },
         {"ok", overlap}},
        {"the later entry opened first is the one kept",
         {{.name = "a", .data = "one", .compressed = 4}, {.name = "a", .data = "one"}},
         [](Archive& a) {
             // The first record now names the second local header and the
             // second record the first, whose data runs one byte too far.
             put32(a.bytes, a.central[0] + 42, static_cast<std::uint32_t>(a.local[1]));
             // Offsets and compressed sizes are swapped: record 0 reads three bytes after the
             // second local header, record 1 four bytes after the first, one byte into the second
             // header. Record 0 opens first and claims its range, so record 1 is refused.
             put32(a.bytes, a.central[1] + 42, static_cast<std::uint32_t>(a.local[0]));
             put32(a.bytes, a.central[1] + 20, 4);
             put32(a.bytes, a.central[0] + 20, 3);
         },
         {"ok", overlap}},
    };
    for (const auto& c : cases) {
        Archive a = build(c.items);
        if (c.change) c.change(a);
        auto r = Reader::open(view(a.bytes));
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            auto er = r->open_entry(i);
            EXPECT_EQ(er ? std::string("ok") : er.error().display(), c.expected[i]) << c.what << ", entry " << i;
        }
    }
}

TEST(ZipContent, OnlyEntriesThatPassedTheOverlapTestAreKept) {
    // b shares a's local header and is refused; c lies where b's data would
    // have ended, and a opens again as often as asked.
    Archive a = build({{.name = "a", .data = "one"},
                       {.name = "a", .data = "one", .same_local_as = std::size_t{0}},
                       {.name = "c", .data = "three"}});
    auto r = Reader::open(view(a.bytes));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(read_entry(*r, 0).content, "one");
    // The refused entry 1 claims nothing, so c still opens.
    EXPECT_EQ(r->open_entry(1).error().display(), "invalid Zip archive: Overlapping entries");
    EXPECT_EQ(read_entry(*r, 2).content, "three");
    // Opening entry 0 again meets only its own earlier claim and succeeds.
    EXPECT_EQ(read_entry(*r, 0).content, "one");
    // Both records are named "a" and both declare size 3.
    EXPECT_EQ(r->open_entry("a").value().entry().size, 3U);
    EXPECT_EQ(r->open_entry("d").error().display(), "specified file not found in archive");
    // An entry refused for its local header claims nothing.
    Archive bad = build({{.name = "a", .data = "one"}, {.name = "b", .data = "two"}});
    // Clearing the first signature byte makes entry 0 fail at its local header.
    bad.bytes[bad.local[0]] = 0;
    r = Reader::open(view(bad.bytes));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->open_entry(0).error().display(), "invalid Zip archive: Invalid local file header");
    // Entry 1 still opens, so the refused entry 0 holds no range.
    EXPECT_EQ(read_entry(*r, 1).content, "two");
}

TEST(ZipContent, Zip64CompressedSizeNearTheTopReachesTheDirectory) {
    Archive a = build({{.name = "a", .data = "x", .zip64 = true}});
    // The compressed size follows the 8-byte uncompressed size in the central ZIP64 extra; the
    // local extra starts after the 30-byte header and the one-byte name. An end that far off is
    // reported as an overlap, not a read past the end.
    const std::size_t extra_at = a.central[0] + 46 + 1;
    put64(a.bytes, extra_at + 4 + 8, UINT64_MAX - 3);
    put64(a.bytes, a.local[0] + 30 + 1 + 4 + 8, UINT64_MAX - 3);  // the local ZIP64 field agrees
    auto r = Reader::open(view(a.bytes));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->open_entry(0).error().display(), "invalid Zip archive: Overlapping entries");
}

// The local header must repeat what readers that trust it would take: the
// test runs each case on a well-formed archive with one local field changed.
TEST(ZipContent, LocalHeaderAgreesWithTheCentralRecord) {
    const char* mismatch = "invalid Zip archive: Local file header does not match central directory";
    Bytes z;
    // A ZIP64 extra field: ID 0x0001, 16 data bytes, then the uncompressed and compressed sizes,
    // both 3.
    add16(z, 0x0001);
    add16(z, 16);
    add64(z, 3);
    add64(z, 3);
    const std::string z64_both(z.begin(), z.end());
    Bytes d;
    // A data descriptor with its signature, the CRC of "one" and both sizes 3; bare_descriptor
    // drops the 4-byte signature.
    add32(d, 0x08074b50);
    add32(d, crc_of("one"));
    add32(d, 3);
    add32(d, 3);
    const std::string signed_descriptor(d.begin(), d.end());
    const std::string bare_descriptor = signed_descriptor.substr(4);
    // Local flag bits 1 and 2 may differ from the central record, bits 6 and 11 may not. Local
    // sizes of 0xFFFFFFFF pass only with a local ZIP64 field holding the real sizes. A streamed
    // entry needs a descriptor with its signature, and a local ZIP64 field does not agree with a
    // descriptor of 4-byte sizes. An unknown local field is not parsed.
    const struct {
        const char* what;
        Item item;
        const char* expected;
    } cases[] = {
        {"as written", {.name = "a.js", .data = "one"}, "ok"},
        {"another local name", {.name = "a.js", .data = "one", .local_name = "b.js"}, mismatch},
        {"a local name of another length", {.name = "a.js", .data = "one", .local_name = "a.jsx"}, mismatch},
        {"another local method", {.name = "a.js", .data = "one", .local_method = 8}, mismatch},
        {"local flag bit 11 only", {.name = "a.js", .data = "one", .local_flags = 0x0800}, mismatch},
        {"local flag bit 6 only", {.name = "a.js", .data = "one", .local_flags = 0x0040}, mismatch},
        {"local flag bits 1 and 2 only", {.name = "a.js", .data = "one", .local_flags = 0x0006}, "ok"},
        {"local CRC-32", {.name = "a.js", .data = "one", .local_crc = 0}, mismatch},
        {"local compressed size", {.name = "a.js", .data = "one", .local_compressed = 4}, mismatch},
        {"local sizes from a local ZIP64 field",
         {.name = "a.js", .data = "one", .local_compressed = 0xFFFFFFFF, .local_size = 0xFFFFFFFF,
          .local_extra = z64_both}, "ok"},
        {"local sizes 0xFFFFFFFF without a ZIP64 field",
         {.name = "a.js", .data = "one", .local_compressed = 0xFFFFFFFF, .local_size = 0xFFFFFFFF}, mismatch},
        {"streamed, local values 0, descriptor with its signature", {.name = "a.js", .data = "one", .flags = 8}, "ok"},
        {"streamed, descriptor without its signature",
         {.name = "a.js", .data = "one", .flags = 8,
          .descriptor = bare_descriptor}, mismatch},
        {"streamed, no descriptor", {.name = "a.js", .data = "one", .flags = 8, .descriptor = ""}, mismatch},
        {"streamed, local size of another value", {.name = "a.js", .data = "one", .flags = 8, .local_size = 2},
         mismatch},
        {"streamed, local ZIP64 field and 4-byte descriptor sizes",
         {.name = "a.js", .data = "one", .flags = 8, .local_extra = z64_both,
          .descriptor = signed_descriptor}, mismatch},
        {"a foreign local field cut short is not judged", {.name = "a.js", .data = "one", .local_extra = std::string(40, 'x')},
         "ok"},
    };
    for (const auto& c : cases) {
        Archive a = build({c.item});
        auto r = Reader::open(view(a.bytes));
        ASSERT_TRUE(r.has_value()) << c.what;
        auto er = r->open_entry(0);
        EXPECT_EQ(er ? std::string("ok") : er.error().display(), c.expected) << c.what;
    }
    // An extra length that runs past the end of the archive.
    Archive a = build({{.name = "a.js", .data = "one"}});
    // An extra length of 0xFFFF runs the local header past the end of the file, which counts as a
    // mismatch rather than an i/o error.
    put16(a.bytes, a.local[0] + 28, 0xFFFF);
    EXPECT_EQ(Reader::open(view(a.bytes))->open_entry(0).error().display(), mismatch);
}

// Every byte in front of the directory belongs to an entry's local record.
TEST(ZipContent, UnreferencedData) {
    const char* unreferenced = "invalid Zip archive: Unreferenced data between entries";
    // Gives the display text of the first failure, from opening the archive or from the scan, or
    // "ok".
    const auto check = [](const Archive& a) {
        auto r = Reader::open(view(a.bytes));
        if (!r) return r.error().display();
        auto done = r->check_unreferenced_data();  // opens entries not opened yet
        return done ? std::string("ok") : done.error().display();
    };
    const std::string packed = deflate_raw("content");
    const std::string empty_stream = deflate_raw("");
    // Every byte from offset 0 to the directory must belong to an entry, even under a stub whose
    // offsets were adjusted. After the end record up to 10239 zero bytes pass and 10240 do not. A
    // comment may hold a local header or ZIP64 end record signature, not an end record, locator or
    // central header one. Streamed deflate data must end at its final block, and a streamed
    // directory of compressed size 0 passes only when stored.
    const struct {
        const char* what;
        std::vector<Item> items;
        Options options;
        const char* expected;
    } cases[] = {
        {"local records back to back from offset 0", {{.name = "a", .data = "1"}, {.name = "b", .data = "2", .flags = 8}},
         {}, "ok"},
        // Nothing in front: an extension is never self-extracting.
        {"a stub in front, offsets as recorded", {{.name = "a", .data = "1"}}, {.prefix = "stub"}, unreferenced},
        {"a stub in front, offsets adjusted", {{.name = "a", .data = "1"}},
         {.prefix = "stub", .offsets_adjusted = true}, unreferenced},
        {"one byte in front", {{.name = "a", .data = "1"}}, {.prefix = std::string(1, '\0')}, unreferenced},
        {"a local header signature in front", {{.name = "a", .data = "1"}},
         {.prefix = std::string("st\x50\x4b\x03\x04ub", 8)}, unreferenced},
        {"no entries, bytes in front of the directory", {}, {.prefix = "stub"}, unreferenced},
        {"no entries", {}, {}, "ok"},
        {"a gap between entries", {{.name = "a", .data = "1"}, {.name = "b", .data = "2", .before = "gap"}}, {},
         unreferenced},
        {"a local entry no record names", {{.name = "a", .data = "1"}, {.name = "b", .data = "2", .unlisted = true}},
         {}, unreferenced},
        {"no records, one local entry", {{.name = "a", .data = "1", .unlisted = true}}, {}, unreferenced},
        // The end structures producers write, each right after the one before.
        {"ZIP64 end record and locator", {{.name = "a", .data = "1"}}, {.zip64_end = true}, "ok"},
        {"ZIP64 end record with extensible data", {{.name = "a", .data = "1"}},
         {.zip64_end = true, .eocd64_extensible = std::string(16, 'x')}, unreferenced},
        {"a locator giving another offset than the record's", {{.name = "a", .data = "1"}},
         {.zip64_end = true, .locator_offset = 78}, unreferenced},
        {"4096 zero bytes after the end record", {{.name = "a", .data = "1"}},
         {.trailer = std::string(4096, '\0')}, "ok"},
        {"10239 zero bytes after the end record", {{.name = "a", .data = "1"}},
         {.trailer = std::string(10239, '\0')}, "ok"},
        {"10240 zero bytes after the end record", {{.name = "a", .data = "1"}},
         {.trailer = std::string(10240, '\0')}, unreferenced},
        {"zero bytes, then one that is not", {{.name = "a", .data = "1"}},
         {.trailer = std::string(100, '\0') + "x"}, unreferenced},
        {"a comment length short of the end", {{.name = "a", .data = "1"}},
         {.comment = "note", .comment_len = 2}, unreferenced},
        {"a local entry after the end record", {{.name = "a", .data = "1"}},
         {.trailer = std::string("PK\x03\x04", 4)}, unreferenced},
        {"a short end record after the end record", {{.name = "a", .data = "1"}},
         {.trailer = std::string("PK\x05\x06\0\0\0", 7)}, unreferenced},
        {"an end record signature in the comment", {{.name = "a", .data = "1"}},
         {.comment = std::string("xPK\x05\x06y", 6)}, unreferenced},
        {"a locator signature in the comment", {{.name = "a", .data = "1"}},
         {.comment = std::string("xPK\x06\x07y", 6)}, unreferenced},
        {"a central header signature in the comment", {{.name = "a", .data = "1"}},
         {.comment = std::string("xPK\x01\x02y", 6)}, unreferenced},
        {"a local header signature in the comment", {{.name = "a", .data = "1"}},
         {.comment = std::string("xPK\x03\x04y", 6)}, "ok"},
        {"a ZIP64 end record signature in the comment", {{.name = "a", .data = "1"}},
         {.comment = std::string("xPK\x06\x06y", 6)}, "ok"},
        {"a comment ending with the first three bytes of a signature", {{.name = "a", .data = "1"}},
         {.comment = std::string("xPK\x05", 4)}, "ok"},
        // A streamed entry's data ends where a streaming reader finds its end.
        {"streamed DEFLATE ending at the compressed size",
         {{.name = "a", .data = "content", .method = 8, .payload = packed, .flags = 8}}, {}, "ok"},
        {"streamed DEFLATE, bytes after the final block",
         {{.name = "a", .data = "content", .method = 8, .payload = packed + "tail", .flags = 8}}, {}, unreferenced},
        {"DEFLATE not streamed, bytes after the final block",
         {{.name = "a", .data = "content", .method = 8, .payload = packed + "tail"}}, {}, "ok"},
        {"streamed stored, a descriptor signature in the data",
         {{.name = "a", .data = std::string("xPK\x07\x08y", 6), .flags = 8}}, {}, unreferenced},
        // No size exception.
        {"streamed DEFLATE directory of compressed size 0",
         {{.name = "d/", .method = 8, .payload = "", .flags = 8}}, {}, unreferenced},
        {"streamed method-12 directory of compressed size 0",
         {{.name = "d/", .method = 12, .payload = "", .flags = 8}}, {}, unreferenced},
        {"streamed DEFLATE directory, the empty stream", {{.name = "d/", .method = 8, .payload = empty_stream, .flags = 8}},
         {}, "ok"},
        {"streamed stored directory of compressed size 0", {{.name = "d/", .flags = 8}}, {}, "ok"},
        {"streamed stored file of compressed size 0", {{.name = "e", .flags = 8}}, {}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(build(c.items, c.options)), c.expected) << c.what;
    }
}

}  // namespace
