// Finding the end record and reading the central directory: the one end
// record, where its directory lies, ZIP64, data in front of the archive, and
// inputs full of signatures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/support/zip_test_util.hpp"

using namespace velkor::tests::support::zip;
using velkor::platform::zip::Reader;

namespace {

// An end record is 22 bytes, so the 3 bytes after this signature leave it 15 bytes short of the 18
// that should follow.
const std::string short_sig("PK\x05\x06" "abc", 7);  // an end-record signature with 3 bytes after it

// Two stored records. Options are passed through so each test can add a prefix, a trailer, a
// comment length, a different count or ZIP64 end records.
Archive two_files(const Options& o = {}) {
    return build({{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "beta"}}, o);
}

// An end record for the same directory as a.eocd, with changes.
Bytes end_record_copy(const Archive& a, const std::function<void(Bytes&)>& change) {
    // Copies the fixed 22 bytes of the end record. The comment after it is not copied.
    Bytes rec(a.bytes.begin() + static_cast<std::ptrdiff_t>(a.eocd),
              a.bytes.begin() + static_cast<std::ptrdiff_t>(a.eocd) + 22);
    change(rec);
    return rec;
}

// A bare 22-byte end record: disks 0, both counts set to total, directory size 0, the given
// directory offset and an empty comment.
Bytes eocd_record(std::uint16_t total, std::uint32_t cd_offset) {
    Bytes r;
    add32(r, 0x06054b50);
    add16(r, 0);
    add16(r, 0);
    add16(r, total);
    add16(r, total);
    add32(r, 0);
    add32(r, cd_offset);
    add16(r, 0);
    return r;
}

// make builds the input only when the row runs. expected is open_text's result, which is "ok" or
// the display text of the error.
struct Case {
    const char* what;
    std::function<Bytes()> make;
    const char* expected;
};

void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The row's label is streamed into the failure message so a failing row can be told apart.
        EXPECT_EQ(open_text(c.make()), c.expected) << c.what;
    }
}

TEST(ZipOpen, OneEndRecordOnly) {
    run_table({
        {"only a signature followed by fewer than 18 bytes",
         [] { return bytes_of(short_sig); }, "i/o error: failed to fill whole buffer"},
        {"archive cut inside its end record",
         [] {
             // Dropping 5 bytes leaves the signature followed by 17 bytes, one short of the 18
             // that must follow it.
             Bytes b = two_files().bytes;
             b.resize(b.size() - 5);
             return b;
         },
         "i/o error: failed to fill whole buffer"},
        {"complete archive followed by a short end-record signature",
         [] { return two_files({.trailer = short_sig}).bytes; }, "ok"},
        {"comment past the end, then a short signature: first boundary failure kept",
         [] { return two_files({.comment_len = 100, .trailer = short_sig}).bytes; },
         "i/o error: failed to fill whole buffer"},
        {"a copy of the end record after it: the copy is the end record, the real one is not tried",
         [] {
             // The appended copy names the real directory but ends 22 bytes after the real record
             // does. Those 22 bytes are read as data in front of the archive, so the first central
             // header is sought 22 bytes late.
             Archive a = two_files();
             Bytes copy = end_record_copy(a, [](Bytes&) {});
             a.bytes.insert(a.bytes.end(), copy.begin(), copy.end());
             return a.bytes;
         },
         "invalid Zip archive: Invalid Central Directory header"},
        {"a record counting 3 after a good one: no earlier end record is tried",
         [] {
             Archive a = two_files();
             // Offsets 8 and 10 are the two entry counts, and 12 is the directory size. Three
             // records cannot fit in 0 bytes, so this last record fails on size and offset instead
             // of falling back to the good one before it.
             Bytes more = end_record_copy(a, [](Bytes& r) {
                 put16(r, 8, 3);
                 put16(r, 10, 3);
                 put32(r, 12, 0);
             });
             a.bytes.insert(a.bytes.end(), more.begin(), more.end());
             return a.bytes;
         },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"a record for another disk after a good directory: disks are judged before records",
         [] {
             Archive a = two_files();
             // Offset 4 is this record's disk number. The directory is intact, yet the multi-disk
             // refusal comes first.
             put16(a.bytes, a.eocd + 4, 1);
             return a.bytes;
         },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"two EOCD64 records before a locator: the later, inside the named one's data, fails last",
         [] {
             Archive a = two_files({.zip64_end = true});
             // A 16-byte inner record: the ZIP64 end signature, a declared size of 0, and a zero
             // disk field.
             Bytes inner;
             add32(inner, 0x06064b50);
             add64(inner, 0);
             add32(inner, 0);
             a.bytes.insert(a.bytes.begin() + static_cast<std::ptrdiff_t>(a.locator), inner.begin(), inner.end());
             // The record size counts what follows its 12-byte head. 44 is the fixed body, so
             // adding the inner record's 16 bytes makes the named record end exactly at the
             // locator again.
             put64(a.bytes, a.eocd64 + 4, 44 + inner.size());
             // Offset 20 is the named record's directory disk. Setting it to 1 gives that record a
             // fault too, but the expected error is the inner record's size of 0.
             put32(a.bytes, a.eocd64 + 20, 1);
             return a.bytes;
         },
         "invalid Zip archive: Low EOCD64 record size"},
    });
}

TEST(ZipOpen, ArchiveFollowedByAnotherIsReadAsTheLater) {
    // What every common reader lists: B, with A as data in front of it.
    Archive a = build({{.name = "identity.txt", .data = "from A"}});
    // B carries all of A's bytes as its prefix, so A's complete end record sits in front of B.
    Archive b = build({{.name = "../escape.txt", .data = "from B"}, {.name = "two", .data = "2"}},
                      {.prefix = std::string(a.bytes.begin(), a.bytes.end())});
    auto r = Reader::open(view(b.bytes));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Offsets stored in B are relative to B's own start, so the reader reports where B begins,
    // which is A's full length.
    EXPECT_EQ(r->archive_offset(), a.bytes.size());
    ASSERT_EQ(r->size(), 2U);
    // The name is returned as stored, "../" included.
    EXPECT_EQ(r->entry(0).name(), "../escape.txt");
    EXPECT_EQ(read_entry(*r, 0).content, "from B");
}

TEST(ZipOpen, CommonMalformations) {
    run_table({
        {"empty file", [] { return Bytes{}; }, "invalid Zip archive: Could not find EOCD"},
        {"not a ZIP", [] { return bytes_of("hello, world, this is text"); },
         "invalid Zip archive: Could not find EOCD"},
        {"truncated before the end record",
         [] {
             Archive a = two_files();
             // Cutting 2 bytes into the signature leaves no full signature anywhere, so the search
             // finds nothing at all. This is not a short-read failure.
             a.bytes.resize(a.eocd + 2);
             return a.bytes;
         },
         "invalid Zip archive: Could not find EOCD"},
        {"comment length past the end", [] { return two_files({.comment_len = 1}).bytes; },
         "invalid Zip archive: EOCD comment exceeds file boundary"},
        {"directory offset past the end record",
         [] {
             Archive a = two_files();
             // Offset 16 is the directory offset. The directory cannot start past the end record.
             put32(a.bytes, a.eocd + 16, static_cast<std::uint32_t>(a.eocd + 1));
             return a.bytes;
         },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"directory offset one byte after where the directory starts",
         [] {
             Archive a = two_files();
             // The directory must end no later than the end record. Here offset plus size
             // overshoots the end record by 1.
             put32(a.bytes, a.eocd + 16, static_cast<std::uint32_t>(a.cd + 1));
             return a.bytes;
         },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"directory size larger than the end record's position",
         [] {
             Archive a = two_files();
             // Offset 12 is the directory size. A size larger than the end record's position
             // cannot fit in front of it.
             put32(a.bytes, a.eocd + 12, static_cast<std::uint32_t>(a.eocd + 1));
             return a.bytes;
         },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"no central header where the directory starts",
         [] {
             Archive a = two_files();
             // Changes byte 3 of the first central header's signature.
             a.bytes[a.central[0] + 3] = 0x09;
             return a.bytes;
         },
         "invalid Zip archive: Invalid Central Directory header"},
        {"size one too large, offset one too small: the start is one byte early",
         [] {
             Archive a = two_files();
             // Offset plus size still equals the end record's position, so the size check passes.
             // The walk then starts one byte before the first central header and finds no
             // signature there.
             put32(a.bytes, a.eocd + 12, static_cast<std::uint32_t>(a.eocd - a.cd + 1));
             put32(a.bytes, a.eocd + 16, static_cast<std::uint32_t>(a.cd - 1));
             return a.bytes;
         },
         "invalid Zip archive: Invalid Central Directory header"},
        {"count one larger than the records present", [] { return two_files({.count = 3}).bytes; },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"count one smaller than the records present", [] { return two_files({.count = 1}).bytes; },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"size 0 with a count of 3",
         [] {
             Archive a = two_files({.count = 3});
             put32(a.bytes, a.eocd + 12, 0);
             return a.bytes;
         },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"second central header damaged",
         [] {
             Archive a = two_files();
             a.bytes[a.central[1]] = 'X';
             return a.bytes;
         },
         "invalid Zip archive: Invalid Central Directory header"},
        {"a record's name runs past the end of the directory",
         [] {
             Archive a = two_files();
             // Offset 28 in a central header is the name length. A length of 0xFFFF carries the
             // name past the directory's end.
             put16(a.bytes, a.central[1] + 28, 0xFFFF);
             return a.bytes;
         },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"disk numbers differ", [] {
             Archive a = two_files();
             // Offset 6 is the disk where the directory starts. It differs from this record's disk
             // 0.
             put16(a.bytes, a.eocd + 6, 2);
             return a.bytes;
         },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"0xFFFF count without a locator stays on the 32-bit route",
         [] {
             Archive a = two_files();
             // Offset 10 is the total count. Saturating it alone, with no locator in front, does
             // not switch to ZIP64.
             put16(a.bytes, a.eocd + 10, 0xFFFF);
             return a.bytes;
         },
         "ok"},
    });
}

TEST(ZipOpen, EmptyArchiveAndCountFields) {
    Archive empty = build({});
    auto r = Reader::open(view(empty.bytes));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 0U);
    EXPECT_EQ(r->find("manifest.json").error().display(), "specified file not found in archive");

    // An empty directory still has a place: an offset after it is refused.
    Archive far = build({});
    // With size 0 the directory still has a position, and 0xFFFFFFF0 lies past the end record.
    put32(far.bytes, far.eocd + 16, 0xFFFFFFF0U);
    EXPECT_EQ(open_text(far.bytes), "invalid Zip archive: Invalid central directory size or offset");

    // The count read is "entries on this disk"; the total is not looked at.
    Archive b = two_files();
    // Setting the total to 0 changes nothing, because the count at offset 8 is the one used for
    // the walk.
    put16(b.bytes, b.eocd + 10, 0);
    r = Reader::open(view(b.bytes));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 2U);
}

TEST(ZipOpen, DataInFrontOfTheArchive) {
    // The same 1004-byte prefix is tried under both the 32-bit and the ZIP64 end records. Record 1
    // is deflated (method 8), so reading it uses the shifted local header offset.
    for (bool zip64 : {false, true}) {
        Archive a = build({{.name = "x/", .external = 0x41ED0010}, {.name = "x/y.txt", .data = "why", .method = 8}},
                          {.prefix = std::string(1004, 'p'), .zip64_end = zip64});
        auto r = Reader::open(view(a.bytes));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(r->archive_offset(), 1004U);
        ASSERT_EQ(r->size(), 2U);
        EXPECT_EQ(read_entry(*r, 1).content, "why");
    }
}

TEST(ZipOpen, Zip64EndRecords) {
    // Record a carries ZIP64 sizes in its extra field, and the archive ends with a ZIP64 end
    // record and a locator. Each fault below starts from a fresh copy.
    auto base = [] {
        return build({{.name = "a.txt", .data = "alpha", .zip64 = true}, {.name = "b.txt", .data = "beta"}},
                     {.zip64_end = true});
    };
    {
        Archive a = base();
        auto r = Reader::open(view(a.bytes));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        ASSERT_EQ(r->size(), 2U);
        EXPECT_EQ(r->entry(0).size, 5U);
        EXPECT_EQ(read_entry(*r, 0).content, "alpha");
        EXPECT_EQ(read_entry(*r, 1).content, "beta");
    }
    struct Fault {
        const char* what;
        std::function<void(Archive&)> change;
        const char* expected;
    };
    const std::vector<Fault> faults = {
        {"locator offset at the locator", [](Archive& a) { put64(a.bytes, a.locator + 8, a.locator); },
         "invalid Zip archive: Invalid EOCD64 Locator CD offset"},
        {"two disks", [](Archive& a) { put32(a.bytes, a.locator + 16, 2); },
         "invalid Zip archive: Multi-disk ZIP files are not supported"},
        {"record size 43", [](Archive& a) { put64(a.bytes, a.eocd64 + 4, 43); },
         "invalid Zip archive: Low EOCD64 record size"},
        {"record size past the locator", [](Archive& a) { put64(a.bytes, a.eocd64 + 4, 45); },
         "invalid Zip archive: EOCD64 extends beyond EOCD64 locator"},
        {"directory disk differs from the locator's", [](Archive& a) { put32(a.bytes, a.eocd64 + 20, 1); },
         "invalid Zip archive: Invalid EOCD64: inconsistency with Locator data"},
        {"gap between record and locator",
         [](Archive& a) {
             // The locator still names the record, but the record plus its declared size now ends
             // 4 bytes before the locator.
             a.bytes.insert(a.bytes.begin() + static_cast<std::ptrdiff_t>(a.locator), 4, 0);
         },
         "invalid Zip archive: Invalid EOCD64: inconsistent length"},
        {"more files than fit before the record", [](Archive& a) { put64(a.bytes, a.eocd64 + 32, 1000); },
         "invalid Zip archive: Invalid EOCD64: inconsistent number of files"},
        {"file count times 46 overflows", [](Archive& a) { put64(a.bytes, a.eocd64 + 32, UINT64_MAX / 3); },
         "invalid Zip archive: Invalid EOCD64: inconsistent number of files"},
        {"no record signature", [](Archive& a) { a.bytes[a.eocd64 + 2] = 0; },
         "invalid Zip archive: Could not find EOCD64"},
        {"more on this disk than in total", [](Archive& a) { put64(a.bytes, a.eocd64 + 24, 3); },
         "invalid Zip archive: ZIP64 footer indicates more files on this disk than in the whole archive"},
        {"record on another disk", [](Archive& a) { put32(a.bytes, a.eocd64 + 16, 1); },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"locator signature damaged: 32-bit route with saturated fields",
         [](Archive& a) { a.bytes[a.locator] = 0; },
         "invalid Zip archive: Invalid central directory size or offset"},
    };
    for (const auto& f : faults) {
        Archive a = base();
        f.change(a);
        EXPECT_EQ(open_text(a.bytes), f.expected) << f.what;
    }
}

TEST(ZipOpen, Zip64ExtraField) {
    // One field: id 1 (ZIP64), length 8 and a single 8-byte value of 5.
    Bytes full;  // size, compressed size, offset
    add16(full, 1);
    add16(full, 8);
    add64(full, 5);
    struct Case {
        const char* what;
        Item item;
        std::function<void(Archive&)> change;
        const char* expected;
    };
    // Builds a field head that declares len bytes but is followed by only present zero bytes.
    auto extra = [](std::uint16_t id, std::uint16_t len, std::size_t present) {
        Bytes x;
        add16(x, id);
        add16(x, len);
        x.resize(x.size() + present, 0);
        return std::string(x.begin(), x.end());
    };
    const std::vector<Case> cases = {
        {"only the saturated size is read", {.name = "a", .data = "hello", .extra = std::string(full.begin(), full.end())},
         [](Archive& a) { put32(a.bytes, a.central[0] + 24, 0xFFFFFFFFU); }, "ok"},
        {"saturated compressed size missing from the field",
         {.name = "a", .data = "hello", .extra = std::string(full.begin(), full.end())},
         [](Archive& a) {
             put32(a.bytes, a.central[0] + 24, 0xFFFFFFFFU);
             put32(a.bytes, a.central[0] + 20, 0xFFFFFFFFU);
         },
         "invalid Zip archive: ZIP64 extra field truncated"},
        {"field longer than the extra area", {.name = "a", .data = "hello", .extra = extra(1, 24, 8)}, nullptr,
         "invalid Zip archive: ZIP64 extra-data field is the wrong length"},
        {"foreign field with a bad length is ignored", {.name = "a", .data = "hello", .extra = extra(0x5455, 99, 3)},
         nullptr, "ok"},
        {"area ends after the ZIP64 id", {.name = "a", .data = "hello", .extra = std::string("\x01\x00", 2)},
         nullptr, "invalid Zip archive: ZIP64 extra field truncated"},
        {"area ends inside the ZIP64 length", {.name = "a", .data = "hello", .extra = std::string("\x01\x00\x08", 3)},
         nullptr, "invalid Zip archive: ZIP64 extra field truncated"},
        {"ZIP64 id cut after another field", {.name = "a", .data = "hello", .extra = extra(0x5455, 0, 0) + std::string("\x01\x00", 2)},
         nullptr, "invalid Zip archive: ZIP64 extra field truncated"},
        {"a foreign id cut in its head is not judged", {.name = "a", .data = "hello", .extra = std::string("\x55\x54\x01", 3)},
         nullptr, "ok"},
        {"one byte left", {.name = "a", .data = "hello", .extra = std::string("\x01", 1)}, nullptr, "ok"},
    };
    for (const auto& c : cases) {
        Archive a = build({c.item});
        // Rows with no change keep the archive exactly as built.
        if (c.change) c.change(a);
        EXPECT_EQ(open_text(a.bytes), c.expected) << c.what;
    }
}

// A ZIP64 field gives a value only for a 32-bit field holding 0xFFFFFFFF,
// taking its values in turn, whatever length it declares: that is how common
// readers list the record, so a wide field must not show us other sizes or
// another local header. Each archive is also listed by Python's zipfile.
TEST(ZipOpen, Zip64ExtraGivesOnlySaturatedValues) {
    struct Case {
        const char* what;
        bool size, compressed, offset;         // 32-bit fields set to 0xFFFFFFFF
        std::uint16_t len;                     // declared field length (24, or 28 with a disk number)
        std::array<std::uint64_t, 3> values;   // the field's 8-byte values, in order
    };
    // Record "a" holds "hello" stored (5 bytes each way) after a record of "alpha".
    constexpr std::uint64_t at = 30 + 5 + 5;
    const std::vector<Case> cases = {
        {"24 bytes, nothing saturated: the 32-bit values", false, false, false, 24, {1ULL << 40, 1ULL << 33, 7}},
        {"24 bytes, only the offset saturated: the first value", false, false, true, 24, {at, 1ULL << 40, 9}},
        {"24 bytes, compressed size and offset saturated: the first two values", false, true, true, 24,
         {5, at, 1ULL << 40}},
        {"28 bytes, all saturated: three values, the disk number ignored", true, true, true, 28, {5, 5, at}},
    };
    const std::string dir = ::testing::TempDir();
    std::string files;
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        Bytes x;
        add16(x, 1);
        add16(x, c.len);
        for (auto v : c.values) add64(x, v);
        // For length 28 this adds 4 zero bytes after the three values, in the place a disk number
        // takes. For 24 it adds nothing.
        x.resize(4 + c.len, 0);
        Archive a = build({{.name = "first", .data = "alpha"},
                           {.name = "a", .data = "hello", .extra = std::string(x.begin(), x.end())}});
        // The first local header has 30 fixed bytes, the 5-byte name "first" and 5 bytes of stored
        // data, so record a begins at 30 + 5 + 5 = 40.
        ASSERT_EQ(a.local[1], at);
        const std::size_t rec = a.central[1];
        // Central header offsets: 24 is the uncompressed size, 20 the compressed size and 42 the
        // local header offset. In the second row only 42 is saturated, so the field's first value,
        // 40, becomes the offset, and the 2^40 after it is never read.
        if (c.size) put32(a.bytes, rec + 24, 0xFFFFFFFFU);
        if (c.compressed) put32(a.bytes, rec + 20, 0xFFFFFFFFU);
        if (c.offset) put32(a.bytes, rec + 42, 0xFFFFFFFFU);

        auto r = Reader::open(view(a.bytes));
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        const auto e = r->entry(1);
        EXPECT_EQ(e.size, 5U) << c.what;
        EXPECT_EQ(e.compressed_size, 5U) << c.what;
        EXPECT_EQ(e.header_offset, at) << c.what;
        EXPECT_EQ(read_entry(*r, 1).content, "hello") << c.what;

        // Each archive is also written to a temp file so that zipfile can list it.
        paths.push_back(dir + "/zip64-field-" + std::to_string(paths.size()) + ".zip");
        FILE* f = std::fopen(paths.back().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(a.bytes.data(), 1, a.bytes.size(), f), a.bytes.size());
        std::fclose(f);
        files += " '" + paths.back() + "'";
    }
    const std::string script =
        "import sys, zipfile\n"
        "for p in sys.argv[1:]:\n"
        "    i = zipfile.ZipFile(p).infolist()[1]\n"
        "    print(i.file_size, i.compress_size, i.header_offset)\n";
    // The script goes through an environment variable, so the shell expands it inside one pair of
    // double quotes and its own quotes and newlines need no escaping. Each path is added inside
    // single quotes.
    ASSERT_EQ(setenv("ZIPTEST_SCRIPT", script.c_str(), 1), 0);
    FILE* p = popen((std::string(VELKOR_PYTHON) + " -c \"$ZIPTEST_SCRIPT\"" + files).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string listed;
    for (int ch; (ch = std::fgetc(p)) != EOF;) listed.push_back(static_cast<char>(ch));
    // A zero status means the script ran without an exception for every file.
    EXPECT_EQ(pclose(p), 0);
    for (const auto& path : paths) std::remove(path.c_str());
    std::string expected;
    // zipfile must print the same size, compressed size and offset as the reader, "5 5 40", for
    // each archive.
    for (std::size_t i = 0; i < cases.size(); ++i) expected += "5 5 " + std::to_string(at) + "\n";
    EXPECT_EQ(listed, expected);
}

TEST(ZipOpen, EveryRecordIsAnEntryInOrder) {
    // Two names appear twice, and one "img/" record also carries data and a file mode.
    Archive a = build({{.name = "a.js", .data = "first"},
                       {.name = "img/", .external = 0x41ED0000},
                       {.name = "a.js", .data = "second!"},
                       {.name = "img/", .data = "payload", .external = 0x81A40000}});
    auto r = Reader::open(view(a.bytes));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 4U);
    EXPECT_EQ(r->entry(0).name(), "a.js");
    EXPECT_EQ(r->entry(2).name(), "a.js");
    EXPECT_EQ(read_entry(*r, 0).content, "first");
    EXPECT_EQ(read_entry(*r, 2).content, "second!");
    // A name ending in '/' does not stop the record from being read as data.
    EXPECT_EQ(r->entry(3).size, 7U);
    EXPECT_EQ(read_entry(*r, 3).content, "payload");
    // Lookup by name takes the first record with those exact bytes.
    EXPECT_EQ(r->find("a.js").value(), 0U);
    EXPECT_EQ(r->find("A.js").error().display(), "specified file not found in archive");
    EXPECT_EQ(r->find("img").error().display(), "specified file not found in archive");
}

TEST(ZipOpen, ArchivesMadeByPythonZipfile) {
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/python-made.zip";
    // Builds a real archive: a directory, a deflated record with a non-ASCII name, a stored record
    // holding bytes 0 to 255, and a streamed record forced into ZIP64.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('docs/', '')\n"
        "    z.writestr(zipfile.ZipInfo('docs/r\\u00e9sum\\u00e9.txt'), 'caf\\u00e9 ' * 500, zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('stored.bin', bytes(range(256)), zipfile.ZIP_STORED)\n"
        "    with z.open('big.txt', 'w', force_zip64=True) as f:\n"
        "        f.write(b'0123456789' * 10000)\n";
    const std::string cmd = std::string(VELKOR_PYTHON) + " -c \"$ZIPTEST_SCRIPT\" '" + path + "'";
    ASSERT_EQ(setenv("ZIPTEST_SCRIPT", script.c_str(), 1), 0);
    // A nonzero status means Python failed or the archive was not written, so nothing after this
    // would be meaningful.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes b;
    // Reads the whole file one byte at a time into memory, because the reader works on a byte
    // view.
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    std::remove(path.c_str());

    auto r = Reader::open(view(b));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->size(), 4U);
    EXPECT_TRUE(r->entry(0).is_dir());
    EXPECT_EQ(r->entry(1).name(), "docs/r\xC3\xA9sum\xC3\xA9.txt");
    std::string cafe;
    for (int i = 0; i < 500; ++i) cafe += "caf\xC3\xA9 ";
    // "café " repeated 500 times, in UTF-8, as zipfile encoded it.
    EXPECT_EQ(read_entry(*r, 1).content, cafe);
    EXPECT_EQ(read_entry(*r, 2).content.size(), 256U);
    const auto big = read_entry(*r, 3);
    // The streamed ZIP64 record is read in full, 100000 bytes, with no error text.
    EXPECT_EQ(big.error, "");
    EXPECT_EQ(big.content.size(), 100000U);
}

// Inputs full of signatures: one pass each, with the result the rule gives.
TEST(ZipOpen, FakeSignaturesStayLinear) {
    // Many EOCD64 signatures, and many locators that all point before them:
    // only the last end record is tried, its locator's records in one pass.
    Bytes b;
    // Each fake record is 56 bytes: a 4-byte signature, an 8-byte size and 44 zero bytes.
    for (int i = 0; i < 40000; ++i) {
        add32(b, 0x06064b50);
        add64(b, 45);  // one byte longer than what follows
        b.resize(b.size() + 44, 0);
    }
    for (int i = 0; i < 40000; ++i) {
        // A locator: the locator signature, disk 0, an end record offset of 0 and 1 disk in total,
        // followed directly by an end record.
        add32(b, 0x07064b50);
        add32(b, 0);
        add64(b, 0);
        add32(b, 1);
        // The saturated count makes each end record one that follows the locator in front of it.
        // Offset 0 names the first fake record.
        Bytes e = eocd_record(0xFFFF, 0);
        b.insert(b.end(), e.begin(), e.end());
    }
    // The record nearest the locator fails last: it does not end at it.
    EXPECT_EQ(open_text(b), "invalid Zip archive: Invalid EOCD64: inconsistent length");
}

// A ZIP64 locator is followed only for an end record with a saturated
// field; one in front of any other end record is refused, wherever it came
// from (here the end of the last record's extra area), since bsdtar, 7-Zip
// and zipfile follow it to the directory it names.
TEST(ZipOpen, HiddenLocator) {
    const auto with_tail = [](std::string tail) {
        // An unknown field with id 0xCAFE carries tail as its data. The tail's bytes are the last
        // thing before the end record.
        Bytes field;
        add16(field, 0xCAFE);
        add16(field, static_cast<std::uint16_t>(tail.size()));
        std::string extra(field.begin(), field.end());
        return build({{.name = "a", .data = "x", .extra = extra + tail}}).bytes;
    };
    std::string locator("PK\x06\x07", 4);
    // A locator is 20 bytes: its 4-byte signature and a 16-byte body, here all zeros.
    locator += std::string(16, '\0');
    EXPECT_EQ(open_text(with_tail(locator)), "invalid Zip archive: ZIP64 locator before a ZIP32 end record");
    EXPECT_EQ(open_text(with_tail(locator + "z")), "ok");  // the signature at E - 21 is no locator
    std::string bad_body("PK\x06\x07", 4);
    // A body of 0xFF bytes is refused just the same, so the refusal comes from where the signature
    // sits, not from what the body holds.
    bad_body += std::string(16, '\xFF');
    EXPECT_EQ(open_text(with_tail(bad_body)), "invalid Zip archive: ZIP64 locator before a ZIP32 end record");
}

// Unicode Path fields are judged field by field in the order of the walk,
// beside the first ZIP64 field.
TEST(ZipOpen, UnicodePathFields) {
    const auto unicode = [](std::string name, std::size_t head = 5) {
        // Field 0x7075 holds a head of head bytes, here all 0x01, followed by the name. Because a
        // same-name row passes, the head bytes are not compared with the name.
        Bytes f;
        add16(f, 0x7075);
        add16(f, static_cast<std::uint16_t>(head + name.size()));
        std::string out(f.begin(), f.end());
        out += std::string(head, '\1') + name;
        return out;
    };
    // A ZIP64 id whose declared length of 0xFF is longer than the area that holds it.
    const std::string zip64_cut("\x01\x00\xFF\x00", 4);  // declares more than the area holds
    const std::string other_field("\x55\x54\x04\x00" "abcd", 8);
    // A foreign field declaring 64 bytes with nothing after it. The walk stops there, so any field
    // after it is never reached.
    const std::string runs_past("\x55\x54\x40\x00", 4);
    const char* mismatch = "invalid Zip archive: Unicode path extra field does not match file name";
    const struct {
        const char* what;
        std::string name;
        std::string extra;
        const char* expected;
    } cases[] = {
        {"same name", "lib/a.js", unicode("lib/a.js"), "ok"},
        {"another name", "lib/a.js", unicode("background.js"), mismatch},
        {"4 data bytes: ignored", "lib/a.js", unicode("", 4), "ok"},
        {"5 data bytes: an empty name", "lib/a.js", unicode(""), mismatch},
        {"a second field naming another file", "lib/a.js", unicode("lib/a.js") + unicode("evil.js"), mismatch},
        {"after a foreign field", "lib/a.js", other_field + unicode("evil.js"), mismatch},
        {"after a field running past the area: not reached", "lib/a.js", runs_past + unicode("evil.js"), "ok"},
        {"decomposed against composed", "lib/\xC3\xA9.js", unicode("lib/e\xCC\x81.js"), mismatch},
        {"code page 437 name as text", "caf\x82.js", unicode("caf\xC3\xA9.js"), "ok"},
        {"trailing slash counts", "lib/", unicode("lib"), mismatch},
        {"a ZIP64 fault before it comes first", "a", zip64_cut + unicode("b"),
         "invalid Zip archive: ZIP64 extra-data field is the wrong length"},
        {"it comes before a ZIP64 fault after it", "a", unicode("b") + zip64_cut, mismatch},
    };
    for (const auto& c : cases) {
        // Each row stores an empty file under the row's name, with the row's extra area in its
        // record.
        EXPECT_EQ(open_text(build({{.name = c.name, .data = "", .extra = c.extra}}).bytes), c.expected) << c.what;
    }
}

}  // namespace
