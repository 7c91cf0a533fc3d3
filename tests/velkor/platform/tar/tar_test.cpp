// The tar reader over archives built byte by byte: framing and truncation,
// header checks in their order, numeric fields, paths and link targets,
// extension records with their bounds, and GNU sparse maps.
#include <gtest/gtest.h>

#include "velkor/platform/tar/tar.hpp"
#include "tests/support/tar_builder.hpp"
#include "tests/velkor/platform/tar/transcript.hpp"

namespace {

using namespace velkor::tests::support::tar;
using velkor::platform::tar::GzipTarReader;

// The parts, then the end-of-archive blocks, gzip-compressed.
Bytes targz(std::initializer_list<Bytes> parts) { return gzip(cat({cat(parts), zero_blocks()})); }
// The parts alone: the input ends where they end.
Bytes bare(std::initializer_list<Bytes> parts) { return gzip(cat(parts)); }

// One row of a table test: the name is printed with any failed expectation, the archive is the
// complete input bytes, and the expected text is the transcript line for each yielded entry
// followed by "END" or by "ERR " and the message.
struct Case {
    const char* name;
    Bytes archive;
    std::string expected;
};

// Each row is checked with EXPECT_EQ rather than ASSERT, so a failing row is reported by name and
// the remaining rows still run.
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(transcript(c.archive), c.expected) << c.name;
}

// A header of size 0 whose kind is set only by the type byte, named "a" unless a name is given, so
// one table can probe each type flag against the same name.
Header with_type(char type, std::string_view name = "a") { return Header(name, type, 0); }

// Keeps the first n bytes of an encoded archive to produce input that ends mid-record; n must not
// exceed whole.size(), or the end iterator passes the end of the vector.
Bytes first_bytes(const Bytes& whole, std::size_t n) { return Bytes(whole.begin(), whole.begin() + n); }

// A file "a" holding "hello" whose size field is base-256 with the given
// first four bytes and the value 5 in the last eight.
Bytes base256_raw(std::string_view high) {
    // The size field is written raw as the given high text followed by eight bytes whose last is
    // 5, so only the high bytes decide whether the value stays 5 or exceeds what the reader
    // accepts.
    return targz({entry(Header("a", '0', 0).size_raw(std::string(high) + std::string("\0\0\0\0\0\0\0\x05", 8)),
                        "hello")});
}

// Transcript lines start with a kind letter: '0' and NUL give f, '5' gives d, '2' gives l, and
// every other flag, including '1', a global pax header and an unknown 'Z', gives o. A path ending
// in a slash does not turn a file into a directory; it is refused even under the NUL type.
TEST(TarReader, KindsComeFromTheTypeFlagAlone) {
    run_table({
        {"basic tree", targz({dir("d/"), file("d/a", "hello"), symlink_entry("d/l", "a")}),
         "d d/ 0 []\nf d/a 5 [hello]\nl d/l 0 -> a []\nEND"},
        {"NUL type is a file", targz({entry(with_type('\0'))}), "f a 0 []\nEND"},
        {"file named like a directory", targz({entry(with_type('0', "x/"))}), "ERR file entry path ends with a slash"},
        {"NUL-type file named like a directory", targz({entry(with_type('\0', "x/"))}),
         "ERR file entry path ends with a slash"},
        {"others", targz({entry(with_type('1').link("t")), entry(with_type('3')), entry(with_type('6')),
                          entry(with_type('7')), pax(pax_record("comment", "hi"), {}, 'g'), entry(with_type('Z'))}),
         "o a 0 -> t []\no a 0 []\no a 0 []\no a 0 []\no PaxHeader 14 [14 comment=hi\\x0a]\no a 0 []\nEND"},
        {"empty archive", targz({}), "END"},
    });
}

// A single zero block ends the archive, anything non-zero after it is refused, and each way of
// cutting the input short gets its own message, reported after the entries already yielded.
TEST(TarReader, FramingAndTruncation) {
    const Bytes hello = file("a", "hello");
    // file("a", "hello") is a 512-byte header plus one data block of 5 bytes and 507 padding
    // bytes; keeping 512 + 5 + 100 bytes ends the input inside that padding, so the skip to the
    // next block boundary hits EOF.
    Bytes hello_without_padding(hello.begin(), hello.begin() + 512 + 5 + 100);
    run_table({
        {"one zero block ends the archive", gzip(cat({hello, zero_blocks(1)})), "f a 5 [hello]\nEND"},
        {"bytes after the zero block", gzip(cat({hello, zero_blocks(1), bytes("anything at all")})),
         "f a 5 [hello]\nERR data after the end of the archive"},
        {"input ends on a block boundary", bare({hello}), "f a 5 [hello]\nERR archive has no end-of-archive block"},
        {"input ends inside a header", bare({hello, Bytes(100, 'x')}), "f a 5 [hello]\nERR failed to read entire block"},
        {"input ends inside data", bare({Header("a", '0', 1000).seal(), bytes("0123456789")}),
         "f a 1000 [0123456789]\nERR unexpected EOF during skip"},
        {"input ends inside padding", bare({hello_without_padding}), "f a 5 [hello]\nERR unexpected EOF during skip"},
        // Its padding then runs into the next header's fields.
        {"lying size swallows the next header", targz({entry(Header("a", '0', 600), "x"), file("b", "y")}),
         "f a 600 [600 bytes]\nERR tar padding is not zero"},
    });
}

// Reading only part of an entry must not misalign the stream: next() has to skip the 4990 unread
// bytes of a and its padding to land exactly on b's header.
TEST(TarReader, UnreadDataIsSkipped) {
    const Bytes archive = targz({file("a", std::string(5000, 'a')), file("b", "hello")});
    // next() returns a result that is false on error and otherwise holds a possibly empty entry;
    // an empty entry means the end of the archive.
    GzipTarReader reader(archive);
    auto a = reader.next();
    ASSERT_TRUE(a && *a);
    std::uint8_t buf[10];
    // Only 10 of the 5000 bytes are taken, so the skip in the following next() has real work to
    // do.
    ASSERT_EQ(reader.read(buf).value(), 10u);
    auto b = reader.next();
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->path_bytes(), "b");
    // A read into a 10-byte buffer returns just the 5 bytes that remain in the entry.
    ASSERT_EQ(reader.read(buf).value(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    // A read at the end of the entry's data returns 0, not an error.
    EXPECT_EQ(reader.read(buf).value(), 0u);
    auto end = reader.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    // Once the end is reached, further calls keep reporting the end rather than failing.
    EXPECT_FALSE(*reader.next());
}

// After a failure, later calls do not try to resync: each next() repeats the first error and
// read() yields nothing.
TEST(TarReader, ErrorsAreSticky) {
    // Ten bytes of 0x01 after the entry form a partial header block, which triggers the first
    // error.
    const Bytes archive = bare({file("a", "x"), Bytes(10, 1)});
    GzipTarReader reader(archive);
    // The entry before the bad bytes is still yielded.
    ASSERT_TRUE(reader.next().value());
    EXPECT_EQ(reader.next().error().display(), "failed to read entire block");
    EXPECT_EQ(reader.next().error().display(), "failed to read entire block");
    std::uint8_t buf[4];
    // A read after the error returns 0 bytes instead of an error.
    EXPECT_EQ(reader.read(buf).value(), 0u);
}

// Each header is checked in a fixed order (checksum, then each numeric field as it is needed, then
// overflow of the data span), and a row that breaks two checks shows which one wins.
TEST(TarReader, HeaderChecksInOrder) {
    // The name byte 0xE9 counts as 233 in an unsigned sum but as -23 in a signed one, so a
    // checksum stored from the signed sum differs by 256 from what the reader computes.
    Header high_bytes("caf\xE9", '0', 0);
    high_bytes.signed_checksum();
    run_table({
        {"checksum differs", targz({entry(Header("a", '0', 0).checksum_raw(std::string("0000000\0", 8)))}),
         "ERR archive header checksum mismatch"},
        {"signed-byte sum refused", targz({entry(high_bytes)}), "ERR archive header checksum mismatch"},
        {"checksum before size", targz({entry(Header("a", '0', 0).size_raw("12x4").checksum_raw("1"))}),
         "ERR archive header checksum mismatch"},
        {"checksum not a number", targz({entry(Header("a", '0', 0).checksum_raw("12x4"))}),
         "ERR numeric field was not a number: 12x4 when getting cksum for a"},
        {"size not a number", targz({entry(Header("tool", '0', 0).prefix("bin").size_raw("12x4"))}),
         "ERR numeric field was not a number: 12x4 when getting size for bin/tool"},
        {"size not UTF-8", targz({entry(Header("a", '0', 0).size_raw("1\xFF" "2"))}),
         "ERR numeric field did not have utf-8 text: 1\xEF\xBF\xBD" "2 when getting size for a"},
        {"size empty", targz({entry(Header("a", '0', 0).size_raw(""))}),
         "ERR numeric field was not a number:  when getting size for a"},
        {"size only a sign", targz({entry(Header("a", '0', 0).size_raw("+"))}),
         "ERR numeric field was not a number: + when getting size for a"},
        {"size text untrimmed in the message", targz({entry(Header("a", '0', 0).size_raw(" 9 9 "))}),
         "ERR numeric field was not a number:  9 9  when getting size for a"},
        {"path in the message is the header's own", targz({long_record('L', "long/name"),
                                                           entry(Header("short\xFF", '0', 0).size_raw("z"))}),
         "ERR numeric field was not a number: z when getting size for short\xEF\xBF\xBD"},
        {"a record header names itself", targz({entry(Header("././@LongLink", 'L', 0, GNU).size_raw("z"))}),
         "ERR numeric field was not a number: z when getting size for ././@LongLink"},
        {"size + 511 overflows", targz({entry(Header("a", '0', 0).size_base256(UINT64_MAX))}),
         "ERR size overflow"},
        {"next offset overflows", targz({entry(Header("a", '0', 0).size_base256(UINT64_MAX - 511))}),
         "ERR size overflow"},
    });
}

// The size field is accepted only as octal digits, optionally preceded by spaces, then NULs or
// spaces to the end of the field, or in base-256; every other form is refused and quoted in full
// in the message.
TEST(TarReader, SizeFieldForms) {
    run_table({
        // The producers' forms: digits, optionally after spaces, then NULs
        // or spaces to the end of the field.
        {"leading spaces, a space after", targz({entry(Header("a", '0', 0).size_raw(" 5 "), "hello")}),
         "f a 5 [hello]\nEND"},
        {"digits then a space and a NUL", targz({entry(Header("a", '0', 0).size_raw(std::string("0000000005 \0", 12)), "hello")}),
         "f a 5 [hello]\nEND"},
        {"short digits then NULs", targz({entry(Header("a", '0', 0).size_raw("5"), "hello")}), "f a 5 [hello]\nEND"},
        // Forms some reader reads another way, or not at all.
        {"tabs and a plus", targz({entry(Header("a", '0', 0).size_raw("\t+5\n"), "hello")}),
         "ERR numeric field was not a number: \t+5\n when getting size for a"},
        {"vertical tab first", targz({entry(Header("a", '0', 0).size_raw("\v0000000005"), "hello")}),
         "ERR numeric field was not a number: \v0000000005 when getting size for a"},
        {"a plus first", targz({entry(Header("a", '0', 0).size_raw("+0"))}),
         "ERR numeric field was not a number: +0 when getting size for a"},
        {"encoded Unicode space", targz({entry(Header("a", '0', 0).size_raw("\t5\xC2\x85\xE3\x80\x80"), "hello")}),
         "ERR numeric field was not a number: \t5\xC2\x85\xE3\x80\x80 when getting size for a"},
        {"a digit after the NUL", targz({entry(Header("a", '0', 0).size_raw(std::string("5\0zz", 4)), "hello")}),
         "ERR numeric field was not a number: " + std::string("5\0zz", 4) + " when getting size for a"},
        {"twelve digits without a terminator", targz({entry(Header("a", '0', 0).size_raw("000000000005"), "hello")}),
         "ERR numeric field was not a number: 000000000005 when getting size for a"},
        {"a leading NUL", targz({entry(Header("a", '0', 0).size_raw(std::string("\0" "0000000005", 11)), "hello")}),
         "ERR numeric field was not a number:  when getting size for a"},
        {"base-256", targz({entry(Header("a", '0', 0).size_base256(5), "hello")}), "f a 5 [hello]\nEND"},
        {"base-256 with high bytes", base256_raw("\xFF\x12\x34\x56"), "ERR size overflow"},
        {"base-256 negative", base256_raw("\xFF\0\0\0"), "ERR size overflow"},
        {"base-256 low bits of the first byte", base256_raw("\x81\0\0\0"), "ERR size overflow"},
        {"base-256 byte 3", base256_raw(std::string("\x80\0\0\x01", 4)), "ERR size overflow"},
        {"base-256 overflow before the pax size",
         targz({pax(pax_record("size", "5")), entry(Header("a", '0', 0).size_raw(std::string("\x80\x01\0\0\0\0\0\0\0\0\0\x05", 12)), "hello")}),
         "ERR size overflow"},
        {"base-256 beyond 8 GiB, cut short", bare({entry(Header("a", '0', 0).size_base256(1ull << 33), "hello")}),
         "f a 8589934592 [512 bytes]\nERR unexpected EOF during skip"},
    });
}

// mode() is parsed only when an entry's mode is asked for, so a bad mode field fails that call and
// does not stop the reader from going on to the next entry.
TEST(TarReader, ModeIsReadOnDemand) {
    // One row: the raw mode field bytes and either the decimal value expected or the expected
    // error text.
    struct ModeCase {
        std::string field;
        std::string expected;
    };
    // Octal 0755 is 493, 04755 is 2048 + 493 = 2541, 0600 is 384, and 0100644 is 32768 + 420 =
    // 33188.
    const ModeCase cases[] = {
        {"0000755", "493"},
        {"0004755", "2541"},
        {" 600 ", "384"},
        {"600", "384"},
        {"0100644", "33188"},  // type bits above 0o7777 are read; extraction drops them
        {"", "ERR numeric field was not a number:  when getting mode for p/a"},
        {"\xC2\x85" "600", "ERR numeric field was not a number: \xC2\x85" "600 when getting mode for p/a"},
        {std::string("00644\0 7", 8), "ERR numeric field was not a number: " + std::string("00644\0 7", 8) + " when getting mode for p/a"},
        {"7558", "ERR numeric field was not a number: 7558 when getting mode for p/a"},
        {"\x80\x01", "ERR numeric field did not have utf-8 text: \xEF\xBF\xBD\x01 when getting mode for p/a"},
    };
    // Each row builds its own archive: the header under test, under prefix "p", followed by an
    // empty file "b".
    for (const auto& c : cases) {
        // The prefix makes the error message name the joined path p/a, and the file "b" gives the
        // second next() an entry to yield.
        const Bytes archive = targz({entry(Header("a", '0', 0).prefix("p").mode(c.field)), file("b", "")});
        GzipTarReader reader(archive);
        auto item = reader.next();
        ASSERT_TRUE(item && *item) << c.field;
        auto mode = (*item)->mode();
        // A value is printed in decimal; an error is printed with the same "ERR " lead as the
        // transcript, so one string column covers both outcomes.
        EXPECT_EQ(mode ? std::to_string(*mode) : "ERR " + mode.error().display(), c.expected) << c.field;
        // A bad mode fails only the entry whose mode is wanted.
        EXPECT_TRUE(reader.next().value()) << c.field;
    }

    // A directory's mode of all NULs reads as 0, as tarfile read it; other
    // forms have the text of the grammar.
    const Bytes dirs = targz({entry(Header("d/", '5', 0).mode("")), entry(Header("e/", '5', 0).mode("0o755"))});
    // A directory with an empty mode field (all NULs) reads as 0, while the Python-style "0o755"
    // form is refused.
    GzipTarReader reader(dirs);
    auto d = reader.next();
    ASSERT_TRUE(d && *d);
    EXPECT_EQ((*d)->mode().value(), 0u);
    auto e = reader.next();
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->mode().error().display(), "numeric field was not a number: 0o755 when getting mode for e/");
}

// One grammar for every numeric field of every header. The reader still
// yields an entry with a field outside it and says which field that is, for
// extraction to refuse once everything else about the entry has passed.
TEST(TarReader, NumericFieldsFollowOneGrammar) {
    // One row: where the field sits in the header, its width, the raw bytes written there, and
    // "OK" or the first error numeric_fields() reports.
    struct FieldCase {
        std::size_t offset;
        std::size_t length;
        std::string raw;
        std::string expected;
    };
    // numeric_fields() checks every numeric field at once; a success is rendered as this marker.
    const std::string ok = "OK";
    // The offsets are mode 100, uid 108, gid 116, mtime 136, devmajor 329 and devminor 337,
    // matching the field names in the expected messages.
    const FieldCase cases[] = {
        {100, 8, "", ok},                      // all NULs is 0, unlike the mode a file's extraction reads
        {100, 8, "  644 ", ok},                // leading spaces, a space after
        {108, 8, std::string("\x80\xFF\x12\0\0\0\0\x01", 8), ok},  // base-256, any width
        {116, 8, "\xFFzzzzzzz", ok},
        {136, 12, "17 ", ok},
        {329, 8, "", ok},                      // GNU tar leaves the device fields empty
        {337, 8, "0000000 ", ok},
        // Read by tarfile, not by this grammar: shown whole but for the
        // trailing NULs.
        {100, 8, " \t\x1c\x1f ", "numeric field was not a number:  \t\x1c\x1f  when getting mode for p/a"},
        {100, 8, "-0o_7_5", "numeric field was not a number: -0o_7_5 when getting mode for p/a"},
        {136, 12, std::string("7\0zz", 4), "numeric field was not a number: " + std::string("7\0zz", 4) + " when getting mtime for p/a"},
        {329, 8, "0O7", "numeric field was not a number: 0O7 when getting devmajor for p/a"},
        {116, 8, "00000000", "numeric field was not a number: 00000000 when getting gid for p/a"},
        {108, 8, "+0", "numeric field was not a number: +0 when getting uid for p/a"},
        {329, 8, std::string("\x80\0\0\0\0\0\0\x01", 8),
         "numeric field did not have utf-8 text: \xEF\xBF\xBD" + std::string(6, '\0') + "\x01 when getting devmajor for p/a"},
        // Refused by tarfile too: its bytes up to the first NUL, as before.
        {100, 8, "7558", "numeric field was not a number: 7558 when getting mode for p/a"},
        {100, 8, "\xC2\x85" "600", "numeric field was not a number: \xC2\x85" "600 when getting mode for p/a"},
        {108, 8, "12x4", "numeric field was not a number: 12x4 when getting uid for p/a"},
        {116, 8, "7__7", "numeric field was not a number: 7__7 when getting gid for p/a"},
        {136, 12, "\x81" "1", "numeric field did not have utf-8 text: \xEF\xBF\xBD" "1 when getting mtime for p/a"},
        {329, 8, "+", "numeric field was not a number: + when getting devmajor for p/a"},
        {337, 8, " 7_ ", "numeric field was not a number:  7_  when getting devminor for p/a"},
        {108, 8, "\x81" "7", "numeric field did not have utf-8 text: \xEF\xBF\xBD" "7 when getting uid for p/a"},
    };
    // Each field gets a fresh archive with a following file, so the check also shows that a bad
    // numeric field fails only numeric_fields() and not the reader.
    for (const auto& c : cases) {
        // set() overwrites the field at the given offset and width with the raw bytes; the prefix
        // "p" makes the message say p/a.
        const Bytes archive = targz({entry(Header("a", '0', 0).prefix("p").set(c.offset, c.length, c.raw)),
                                     file("b", "")});
        GzipTarReader reader(archive);
        auto item = reader.next();
        ASSERT_TRUE(item && *item) << c.raw;
        auto read = (*item)->numeric_fields();
        // Either outcome becomes one comparable string, with the raw bytes streamed into any
        // failure message to identify the row.
        EXPECT_EQ(read ? ok : read.error().display(), c.expected) << c.raw;
        EXPECT_TRUE(reader.next().value()) << c.raw;
    }

    // A record's header names itself, and the first header in stream order wins.
    const Bytes records = targz({entry(Header("././@LongLink", 'L', 5, GNU).set(108, 8, "u"), "long"),
                                 pax(pax_record("comment", "x")),
                                 entry(Header("short", '0', 0).set(116, 8, "g"))});
    // The long-name record header's bad uid is met before the member's bad gid, so the error names
    // ././@LongLink and not the member that the record describes.
    GzipTarReader reader(records);
    auto item = reader.next();
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->numeric_fields().error().display(),
              "numeric field was not a number: u when getting uid for ././@LongLink");
    // With only a pax record in front, whose own fields are valid, the first bad field belongs to
    // the member, and its own name "short" is used.
    const Bytes own = targz({pax(pax_record("comment", "x")), entry(Header("short", '0', 0).set(116, 8, "g"))});
    GzipTarReader own_reader(own);
    auto own_item = own_reader.next();
    ASSERT_TRUE(own_item && *own_item);
    EXPECT_EQ((*own_item)->numeric_fields().error().display(),
              "numeric field was not a number: g when getting gid for short");
}

// A ustar prefix is joined to the name with a slash; GNU and old headers have no prefix, so bytes
// there refuse the header; long name and long link records and pax path and linkpath supply the
// name and target.
TEST(TarReader, PathsAndLinkTargets) {
    // Both fields at their full widths, 100 and 155 bytes, leave no room for a NUL, so the joined
    // path is 155 + 1 + 100 = 256 characters.
    const std::string name100(100, 'n');
    const std::string prefix155(155, 'p');
    run_table({
        {"ustar prefix joined", targz({entry(Header("n", '0', 0).prefix("pre/fix"))}), "f pre/fix/n 0 []\nEND"},
        {"GNU prefix area byte 345 must be NUL", targz({entry(Header("n", '0', 0, GNU).prefix("pre"))}),
         "ERR unknown tar header format"},
        {"old format prefix area byte 345 must be NUL", targz({entry(Header("n", '0', 0, OLD).prefix("pre"))}),
         "ERR unknown tar header format"},
        {"GNU prefix area past byte 345 is unused too",
         targz({entry(Header("n", '0', 0, GNU).set(346, 4, "time"))}), "ERR tar padding is not zero"},
        {"full-width fields", targz({entry(Header(name100, '0', 0).prefix(prefix155))}),
         "f " + prefix155 + "/" + name100 + " 0 []\nEND"},
        {"link name ends at its NUL", targz({entry(with_type('2').link("t"))}), "l a 0 -> t []\nEND"},
        {"bytes after the link name's NUL", targz({entry(with_type('2').link(std::string("t\0u", 3)))}),
         "ERR tar padding is not zero"},
        {"empty link name is absent", targz({entry(with_type('2'))}), "l a 0 []\nEND"},
        {"long name", targz({long_record('L', std::string("long\0", 5)), file("short", "")}), "f long 0 []\nEND"},
        {"long name loses one NUL only", targz({long_record('L', std::string("a\0\0", 3)), file("short", "")}),
         "f a\\x00 0 []\nEND"},
        {"long name without NUL", targz({long_record('L', "whole"), file("short", "")}), "f whole 0 []\nEND"},
        {"long link", targz({long_record('K', std::string("target\0", 7)), entry(with_type('2').link("x"))}),
         "l a 0 -> target []\nEND"},
        {"empty long link is absent", targz({long_record('K', std::string("\0", 1)), entry(with_type('2').link("x"))}),
         "l a 0 []\nEND"},
        {"pax path and linkpath", targz({pax(pax_record("path", "p/x") + pax_record("linkpath", "q")),
                                         entry(with_type('2').link("x"))}),
         "l p/x 0 -> q []\nEND"},
        {"long name with a pax linkpath", targz({long_record('L', "L"), pax(pax_record("linkpath", "q")),
                                                 entry(with_type('2'))}),
         "l L 0 -> q []\nEND"},
        {"long link with a pax path", targz({long_record('K', "K"), pax(pax_record("path", "p")),
                                             entry(with_type('2'))}),
         "l p 0 -> K []\nEND"},
        {"records in an old-format header are entries",
         targz({long_record('L', "name", {}, OLD), pax(pax_record("path", "p"), {}, 'x', OLD), file("b", "")}),
         "o ././@LongLink 4 [name]\no PaxHeader 9 [9 path=p\\x0a]\nf b 0 []\nEND"},
        {"records in a ustar header", targz({long_record('L', "viaustar", {}, USTAR), file("b", "")}),
         "f viaustar 0 []\nEND"},
    });
}

// Long name and long link records and one pax record may precede one member only, each at most
// once, long records before the pax record, and a conflict between a long name and a pax path is
// refused.
TEST(TarReader, RecordsBeforeOneEntry) {
    run_table({
        {"two long names", targz({long_record('L', "a"), long_record('L', "b"), file("c", "")}),
         "ERR two long name entries describing the same member"},
        {"two long links", targz({long_record('K', "a"), long_record('K', "b"), file("c", "")}),
         "ERR two long name entries describing the same member"},
        {"two pax records", targz({pax(pax_record("path", "a")), pax(pax_record("path", "b")), file("c", "")}),
         "ERR two pax extensions entries describing the same member"},
        {"records apply to one entry only", targz({long_record('L', "a"), file("c", ""), file("d", "")}),
         "f a 0 []\nf d 0 []\nEND"},
        {"records then a zero block", targz({long_record('L', "a")}),
         "ERR members found describing a future member but no future member found"},
        {"records then the end of input", bare({pax(pax_record("path", "a"))}),
         "ERR archive has no end-of-archive block"},
        {"long name then pax path", targz({long_record('L', "a"), pax(pax_record("path", "b")), file("c", "")}),
         "ERR long name and pax path describe the same member"},
        {"pax path then long name", targz({pax(pax_record("path", "b")), long_record('L', "a"), file("c", "")}),
         "ERR pax extensions must directly precede their member"},
        {"long link then pax linkpath",
         targz({long_record('K', "a"), pax(pax_record("linkpath", "b")), entry(with_type('2'))}),
         "ERR long name and pax path describe the same member"},
        {"pax linkpath then long link",
         targz({pax(pax_record("linkpath", "b")), long_record('K', "a"), entry(with_type('2'))}),
         "ERR pax extensions must directly precede their member"},
        // Producers write the long name and link first, the PAX record last.
        {"long name, long link, pax", targz({long_record('L', "n"), long_record('K', "t"), pax(pax_record("mtime", "1")),
                                             entry(with_type('2'))}),
         "l n 0 -> t []\nEND"},
        {"long link, long name, pax", targz({long_record('K', "t"), long_record('L', "n"), pax(pax_record("mtime", "1")),
                                             entry(with_type('2'))}),
         "l n 0 -> t []\nEND"},
        {"any pax record before a long link", targz({pax(pax_record("mtime", "1")), long_record('K', "t"),
                                                     entry(with_type('2'))}),
         "ERR pax extensions must directly precede their member"},
        {"the order before a second long name",
         targz({long_record('L', "a"), pax(pax_record("mtime", "1")), long_record('L', "b"), file("c", "")}),
         "ERR pax extensions must directly precede their member"},
        {"its own size before the order",
         targz({pax(pax_record("mtime", "1")), entry(Header("././@LongLink", 'L', 0, GNU).size_raw("zz")), file("c", "")}),
         "ERR numeric field was not a number: zz when getting size for ././@LongLink"},
        {"pax record faults come before the name sources",
         targz({long_record('L', "a"), pax(pax_record("path", "b") + "bad\n"), file("c", "")}),
         "ERR malformed pax extension"},
        {"record limit comes before the name sources",
         targz({long_record('L', "a"), pax(pax_record("path", "b"), 1048577), file("c", "")}),
         "ERR Archive extension record too large"},
        {"the order comes before the record limit",
         targz({pax(pax_record("path", "b")), long_record('L', "a", 1048577), file("c", "")}),
         "ERR pax extensions must directly precede their member"},
        {"record data cut short", bare({first_bytes(long_record('L', std::string(700, 'a')), 1024)}),
         "ERR unexpected EOF during skip"},
    });
}

// A pax record is "length key=value\n", where the length counts the whole record including its own
// digits and the LF; keys are matched exactly, repeats are refused, and unlisted keys get the
// unsupported error.
TEST(TarReader, PaxRecordParsing) {
    // Holds data of 5 bytes under a size-5 header, for rows whose pax records leave the size
    // alone.
    const Bytes five = entry(Header("h", '0', 5), "hello");
    // Declares size 0 yet carries "hello", so only a pax size of 5 makes the transcript show the
    // data.
    const Bytes zero_size_hello = entry(Header("h", '0', 0), "hello");
    // Places the given pax data in a pax record ahead of the given entry, inside a complete
    // archive.
    const auto with = [&](const std::string& data, const Bytes& e) { return targz({pax(data), e}); };
    const std::string malformed = "ERR malformed pax extension";
    const std::string repeated = "ERR pax extensions repeat a key";
    // Despite the name, this message is expected for every key the reader does not accept, not
    // only GNU.sparse keys.
    const std::string sparse = "ERR unsupported pax extension";
    run_table({
        // Parsed by their lengths, as every common reader parses them.
        {"length with leading zeros", with("0020 path=zeros.txt\n", five), "f zeros.txt 5 [hello]\nEND"},
        {"value keeps equals signs", with(pax_record("path", "a=b"), five), "f a=b 5 [hello]\nEND"},
        {"key with a space", with("11 a b=c d\n", five), sparse},
        {"the length runs across an LF", with("20 path=a\n10 path=b\n", five), "f a\\x0a10 path=b 5 [hello]\nEND"},
        {"a comment covering a path record", with("26 comment=x\n14 path=evil\n", five), "f h 5 [hello]\nEND"},
        {"no records", with("", five), "f h 5 [hello]\nEND"},
        {"hdrcharset is an ordinary key", with(pax_record("hdrcharset", "BINARY") + pax_record("path", "p"), five),
         "f p 5 [hello]\nEND"},
        {"GNU.sparse without the dot", with(pax_record("GNU.sparse", "1"), five), sparse},
        {"sparse key in other case", with(pax_record("gnu.sparse.name", "x"), five), sparse},
        {"keys differ by case", with(pax_record("path", "p") + pax_record("PATH", "q"), five), sparse},

        {"a plus before the length", with("+18 path=plus.txt\n", five), malformed},
        {"a minus before the length", with("-9 path=a\n", five), malformed},
        {"a leading space", with(" 10 path=a\n", five), malformed},
        {"garbage before a good path", with("garbage\n" + pax_record("path", "p"), five), malformed},
        {"no equals sign before a good path", with("10 pathxab\n" + pax_record("path", "p"), five), malformed},
        {"empty key", with("6 =abc\n", five), malformed},
        {"length not ending at an LF", with("8 path=ab\n", five), malformed},
        {"length past the data", with("99 path=a\n", five), malformed},
        {"length of many digits", with("99999999999999999999999 path=a\n", five), malformed},
        {"last record without LF", with("9 path=a", five), malformed},
        {"a blank line after the records", with(pax_record("path", "p") + "\n", five), malformed},
        {"NUL padding after the records", with(pax_record("path", "p") + std::string(3, '\0'), five), malformed},
        {"length shorter than its own text", with("1 path=a\n", five), malformed},
        {"zero length", with("0 path=a\n", five), malformed},

        {"path twice", with(pax_record("path", "p") + pax_record("path", "q"), five), repeated},
        {"size twice", with(pax_record("size", "5") + pax_record("size", "5"), zero_size_hello), repeated},
        {"an ignored key twice", with(pax_record("mtime", "1") + pax_record("mtime", "2"), five), repeated},
        {"sparse name", with(pax_record("GNU.sparse.name", "evil.exe"), five), sparse},
        {"sparse size", with(pax_record("GNU.sparse.realsize", "1"), five), sparse},
        {"sparse key after a path", with(pax_record("path", "p") + pax_record("GNU.sparse.major", "1"), five), sparse},
        {"malformed before a sparse key", with("bad\n" + pax_record("GNU.sparse.name", "x"), five), malformed},
        {"repeat before the bad size", with(pax_record("size", "1") + pax_record("size", "x"), five), repeated},
        {"bad size before the repeat", with(pax_record("size", "x") + pax_record("size", "1"), five), malformed},

        {"size replaces zero", with(pax_record("size", "5"), zero_size_hello), "f h 5 [hello]\nEND"},
        {"size replaces non-zero", with(pax_record("size", "5"), entry(Header("h", '0', 900), "hello")),
         "f h 5 [hello]\nEND"},
        {"size with leading zeros", with(pax_record("size", "005"), zero_size_hello), "f h 5 [hello]\nEND"},
        {"size with a plus", with(pax_record("size", "+5"), zero_size_hello), malformed},
        {"size with a space", with(pax_record("size", "3 "), five), malformed},
        {"size with a leading space", with(pax_record("size", " 3"), five), malformed},
        {"negative size", with(pax_record("size", "-3"), five), malformed},
        {"empty size", with(pax_record("size", ""), five), malformed},
        {"hexadecimal size", with(pax_record("size", "0x10"), five), malformed},
        {"size beyond 64 bits", with(pax_record("size", "18446744073709551616"), five), malformed},
        // Keys by name: what GNU tar and bsdtar write for ordinary files.
        {"every accepted key",
         with(pax_record("path", "p") + pax_record("mtime", "1700000000.123456789") + pax_record("atime", "1") +
                  pax_record("ctime", "2") + pax_record("uid", "0") + pax_record("gid", "00") +
                  pax_record("uname", "root") + pax_record("gname", "") + pax_record("hdrcharset", "BINARY") +
                  pax_record("comment", "c") + pax_record("SCHILY.dev", "x") + pax_record("SCHILY.ino", "-1") +
                  pax_record("SCHILY.nlink", "") + pax_record("LIBARCHIVE.creationtime", "1700000000") +
                  pax_record("SCHILY.xattr.user.note", "hi") + pax_record("LIBARCHIVE.xattr.user.note", "aGk") +
                  pax_record("SCHILY.xattr.com.apple.quarantine", "q") +
                  pax_record("LIBARCHIVE.xattr.com.apple.FinderInfo", "AA"),
              five),
         "f p 5 [hello]\nEND"},
        {"real size", with(pax_record("SCHILY.realsize", "2048"), five), sparse},
        {"a capability", with(pax_record("SCHILY.xattr.security.capability", "AQAAAg"), five), sparse},
        {"a capability, base64", with(pax_record("LIBARCHIVE.xattr.security.capability", "AQAAAg"), five), sparse},
        {"an SELinux label", with(pax_record("SCHILY.xattr.security.selinux", "system_u"), five), sparse},
        {"a trusted attribute", with(pax_record("SCHILY.xattr.trusted.x", "1"), five), sparse},
        {"an access list", with(pax_record("SCHILY.acl.access", "user::rwx"), five), sparse},
        {"file flags", with(pax_record("SCHILY.fflags", "schg"), five), sparse},
        {"a device number", with(pax_record("SCHILY.devmajor", "1"), five), sparse},
        {"an attribute outside the namespaces", with(pax_record("SCHILY.xattr.users.x", "1"), five), sparse},
        {"a time with a fraction", with(pax_record("mtime", "1.5"), five), "f h 5 [hello]\nEND"},
        {"a time in exponent form", with(pax_record("mtime", "17e8"), five), malformed},
        {"a negative time", with(pax_record("atime", "-1"), five), malformed},
        {"a time ending in a dot", with(pax_record("ctime", "1."), five), malformed},
        {"a time starting with a dot", with(pax_record("LIBARCHIVE.creationtime", ".5"), five), malformed},
        {"a time with two dots", with(pax_record("mtime", "1.2.3"), five), malformed},
        {"a uid with a plus", with(pax_record("uid", "+0"), five), malformed},
        {"an empty gid", with(pax_record("gid", ""), five), malformed},
        // Per record: repeated, then not accepted, then the value.
        {"repeat before the key test", with(pax_record("mtime", "1") + pax_record("mtime", "x"), five), repeated},
        {"key test before a later bad value", with(pax_record("SCHILY.fflags", "x") + pax_record("uid", "x"), five),
         sparse},
        {"bad value before a later key", with(pax_record("uid", "x") + pax_record("SCHILY.fflags", "x"), five),
         malformed},
        {"size parse does not excuse a bad size field",
         with(pax_record("size", "5"), entry(Header("h", '0', 0).size_raw("zz"), "hello")),
         "ERR numeric field was not a number: zz when getting size for h"},
    });
}

// The magic and version at byte 257 pick ustar, GNU or old; bytes that start with "ustar" but
// match neither known form are an unknown format, while any other bytes make the header old, where
// those bytes then count as unused.
TEST(TarReader, HeaderFormats) {
    // Builds a one-entry archive whose header carries the given 8 bytes of magic and version.
    const auto with_magic = [](std::string_view magic) { return targz({entry(Header("n", '0', 0, magic))}); };
    const std::string unknown = "ERR unknown tar header format";
    run_table({
        {"ustar", with_magic(USTAR), "f n 0 []\nEND"},
        {"GNU", with_magic(GNU), "f n 0 []\nEND"},
        {"old", with_magic(OLD), "f n 0 []\nEND"},
        // An old header leaves its magic unused: other bytes there are not zero.
        {"upper-case magic is old", with_magic("USTAR\0" "00"), "ERR tar padding is not zero"},
        {"ustar version NUL NUL", with_magic(std::string_view("ustar\0\0\0", 8)), unknown},
        {"ustar version space NUL", with_magic(std::string_view("ustar\0 \0", 8)), unknown},
        {"ustar version 01", with_magic(std::string_view("ustar\0" "01", 8)), unknown},
        {"GNU magic with version 00", with_magic(std::string_view("ustar " "00", 8)), unknown},
        {"ustar then another sixth byte", with_magic(std::string_view("ustarX00", 8)), unknown},
        {"checksum before the format",
         targz({entry(Header("n", '0', 0, std::string_view("ustar\0\0\0", 8)).checksum_raw("1"))}),
         "ERR archive header checksum mismatch"},
        {"format before the size",
         targz({entry(Header("n", '0', 0, std::string_view("ustar\0\0\0", 8)).size_raw("zz"))}), unknown},
        {"record headers too", targz({entry(Header("././@LongLink", 'L', 2, GNU).prefix("p"), "ab"), file("b", "")}),
         unknown},
        // Its times and sparse map sit where the prefix would be.
        {"GNU sparse header keeps its prefix area",
         targz({entry(Header("s", 'S', 0, GNU).set(345, 12, octal(1, 12)).set(483, 12, octal(0, 12)))}),
         "o s 0 []\nEND"},
        {"ustar prefix used", targz({entry(Header("n", '0', 0).prefix("p"))}), "f p/n 0 []\nEND"},
    });
}

// A directory or symlink must declare size 0, whether in its header or through a pax size; a hard
// link with data is still yielded as an other entry.
TEST(TarReader, EntriesWithoutDataDeclareNone) {
    const std::string declares = "ERR directory or link entry declares data";
    run_table({
        {"directory with data", targz({entry(Header("d/", '5', 512), std::string(512, '\0'))}), declares},
        {"link with data", targz({entry(Header("l", '2', 1).link("t"), "x")}), declares},
        {"directory sized by pax", targz({pax(pax_record("size", "1")), entry(Header("d", '5', 0), "x")}), declares},
        {"pax size zero excuses the header",
         targz({pax(pax_record("size", "0")), entry(Header("d", '5', 7))}), "d d 0 []\nEND"},
        {"unsafe directory with data", targz({entry(Header("../d/", '5', 1), "x")}), declares},
        {"hard link with data is yielded", targz({entry(Header("h", '1', 1).link("t"), "x")}), "o h 1 -> t [x]\nEND"},
        {"file named like a directory with data", targz({entry(Header("f/", '0', 1), "x")}),
         "ERR file entry path ends with a slash"},
        {"long name ending in a slash", targz({long_record('L', "f/"), file("f", "")}),
         "ERR file entry path ends with a slash"},
        {"pax path ending in a slash", targz({pax(pax_record("path", "f/")), file("f", "")}),
         "ERR file entry path ends with a slash"},
        {"directory, sized link and file before", targz({file("a", "x"), entry(Header("l", '2', 1).link("t"), "x")}),
         "f a 1 [x]\n" + declares},
    });
}

// A PAX record's values apply to its member alone; every record is read
// with its own header's size.
TEST(TarReader, PaxSizeAppliesToItsMemberOnly) {
    // Twenty characters, so name20 plus its NUL is a 21-byte long name whose length differs from
    // both the pax size and the member's header size.
    const std::string name20 = "twenty-byte-name-abc";
    run_table({
        {"L read with its own size, then the pax size for the member",
         targz({long_record('L', name20 + std::string(1, '\0')), pax(pax_record("size", "5")),
                entry(Header("e", '0', 900), "hello")}),
         "f " + name20 + " 5 [hello]\nEND"},
        {"an L after the pax size is refused at its header",
         targz({pax(pax_record("size", "20")), long_record('L', name20, 5000000), entry(Header("e", '0', 0), name20)}),
         "ERR pax extensions must directly precede their member"},
        {"its own size over the record limit",
         targz({pax(pax_record("size", "20")), long_record('L', name20, 2000000), file("e", "")}),
         "ERR pax extensions must directly precede their member"},
        {"second pax header read with the first one's size",
         targz({pax(pax_record("size", "9")), pax(pax_record("path", "b"), 3), file("c", "")}),
         "ERR two pax extensions entries describing the same member"},
    });
}

// A long name, long link or pax record may hold up to 1048576 bytes; one byte more is refused at
// its header, after the checksum, overflow and duplicate checks, and global pax headers are not
// bounded.
TEST(TarReader, RecordSizeLimit) {
    // Exactly 1 MiB, the largest record the reader still accepts.
    const std::string mib(1048576, 'm');
    run_table({
        {"exactly 1 MiB accepted", targz({long_record('L', mib), file("x", "")}),
         "f " + std::string(1048576, 'm') + " 0 []\nEND"},
        {"long name one byte over", bare({Header("././@LongLink", 'L', 1048577, GNU).seal()}),
         "ERR Archive extension record too large"},
        {"long link one byte over", bare({Header("././@LongLink", 'K', 1048577, GNU).seal()}),
         "ERR Archive extension record too large"},
        {"pax one byte over", bare({Header("PaxHeader", 'x', 1048577).seal()}), "ERR Archive extension record too large"},
        {"base-256 size", bare({Header("././@LongLink", 'L', 0, GNU).size_base256(1ull << 40).seal()}),
         "ERR Archive extension record too large"},
        {"checksum comes first", bare({Header("././@LongLink", 'L', 1048577, GNU).checksum_raw("1").seal()}),
         "ERR archive header checksum mismatch"},
        {"overflow comes first", bare({Header("././@LongLink", 'L', 0, GNU).size_base256(UINT64_MAX).seal()}),
         "ERR size overflow"},
        {"duplicate comes first", bare({long_record('L', "a"), Header("././@LongLink", 'L', 1048577, GNU).seal()}),
         "ERR two long name entries describing the same member"},
        {"global header is not bounded",
         targz({pax(pax_record("comment", "x"), 1048577, 'g')}), "o PaxHeader 1048577 [1536 bytes]\nERR unexpected EOF during skip"},
    });
}

// The reader also bounds the sum of record data over the whole archive at 64 MiB, so a small
// record is refused once 64 records of 1 MiB have been read.
TEST(TarReader, RecordSumLimitOverTheArchive) {
    // 64 records of 1 MiB fill the budget exactly; one more byte is refused.
    const Bytes record_l = long_record('L', std::string(1048576, '\0'));
    // Alternating long names and long links keeps any two records from describing the same member,
    // so only the sum limit can trip.
    const Bytes record_k = long_record('K', std::string(1048576, '\0'));
    // Each record is followed by this empty file, giving the 64 entries every archive must yield
    // before its outcome.
    const Bytes e = file("f", "");
    Bytes tar;
    // Reserving room ahead of time avoids reallocating while some 64 MiB are appended.
    tar.reserve(66 * (record_l.size() + e.size()));
    for (int i = 0; i < 64; ++i) {
        const Bytes& record = i % 2 ? record_k : record_l;
        tar.insert(tar.end(), record.begin(), record.end());
        tar.insert(tar.end(), e.begin(), e.end());
    }
    // Appends a tail to the shared 64 pairs, compresses the result, and truncates tar back, so
    // every archive starts with the same records.
    const auto with_tail = [&](const Bytes& tail) {
        const std::size_t keep = tar.size();
        tar.insert(tar.end(), tail.begin(), tail.end());
        Bytes archive = gzip(tar, plain_gzip_header(), 1);
        tar.resize(keep);
        return archive;
    };
    // The budget is filled exactly, so only the end blocks follow and the reader must reach END.
    const Bytes accepted = with_tail(zero_blocks());
    // A pax header declaring one byte puts the sum at 64 MiB + 1.
    const Bytes refused = with_tail(cat({pax(pax_record("p", ""), 1), file("g", ""), zero_blocks()}));
    // A long name of one byte also crosses the sum, showing the limit is on the total rather than
    // on any one record.
    const Bytes small_refused = with_tail(cat({long_record('L', "a"), file("g", ""), zero_blocks()}));
    // Archives are taken by pointer so the large byte vectors are not copied into the list of
    // pairs.
    for (const auto& [archive, last] : {std::pair{&accepted, std::string("END")},
                                        std::pair{&refused, std::string("ERR Archive extension record too large")},
                                        std::pair{&small_refused, std::string("ERR Archive extension record too large")}}) {
        GzipTarReader reader(*archive);
        int entries = 0;
        std::string outcome;
        // Every entry is counted until the reader reports the end or an error; the message is then
        // kept in the same form the transcript uses.
        while (true) {
            auto item = reader.next();
            if (!item) {
                outcome = "ERR " + item.error().display();
                break;
            }
            if (!*item) {
                outcome = "END";
                break;
            }
            ++entries;
        }
        // In every archive the 64 files are yielded first, and in the refused ones the error comes
        // only at the 65th record.
        EXPECT_EQ(entries, 64);
        EXPECT_EQ(outcome, last);
    }
}

// A GNU sparse header: slots of (offset, length), a real size, and the flag
// announcing extension blocks.
Header sparse(std::uint64_t size, std::initializer_list<std::pair<std::string, std::string>> slots,
              std::string_view real_size, bool extended = false, std::string_view magic = GNU) {
    // Slot pairs start at byte 386, 24 bytes each (12 for the offset, 12 for the length), so four
    // slots fill bytes 386 to 481 before the extension flag at 482 and the real size at 483.
    Header h("sparse", 'S', size, magic);
    std::size_t at = 386;
    for (const auto& [offset, length] : slots) {
        h.set(at, 12, offset);
        h.set(at + 12, 12, length);
        at += 24;
    }
    h.set(483, 12, real_size);
    // A non-zero byte at 482 tells the reader that a 512-byte block of further slots follows the
    // header.
    h.block()[482] = extended ? 1 : 0;
    return h;
}

// Writes a value as the 12-byte octal text the sparse slots and real-size field hold.
std::string o(std::uint64_t v) { return octal(v, 12); }

// The sparse map is checked against its chunks, the real size and the entry size; a valid map is
// yielded as an other entry whose data is only the stored chunks.
TEST(TarReader, GnuSparseMaps) {
    const std::string data(1024, 's');
    // The extension block holds one more slot, offset 2048 and length 512, followed by zeros.
    Bytes ext(512, 0);
    const std::string ext_slot = o(2048) + o(512);
    std::copy(ext_slot.begin(), ext_slot.end(), ext.begin());
    run_table({
        {"well-formed map", targz({entry(sparse(1024, {{o(0), o(512)}, {o(1024), o(512)}}, o(1536)), data)}),
         "o sparse 1024 [1024 bytes]\nEND"},
        {"with an extension block",
         targz({cat({sparse(1536, {{o(0), o(512)}, {o(1024), o(512)}}, o(2560), true).seal(), ext,
                     bytes(std::string(1536, 's'))}),
                file("next", "n")}),
         "o sparse 1536 [1536 bytes]\nf next 1 [n]\nEND"},
        {"not a GNU header", targz({entry(Header("sparse", 'S', 0))}), "ERR sparse entry type listed but not GNU header"},
        {"a sparse map in a ustar header", targz({entry(sparse(0, {}, o(0), false, USTAR))}),
         "ERR tar padding is not zero"},
        {"unaligned", targz({entry(sparse(110, {{o(0), o(100)}, {o(1024), o(10)}}, o(1034)), data.substr(0, 110))}),
         "ERR previous block in sparse file was not aligned to 512-byte boundary"},
        {"overlapping", targz({entry(sparse(1024, {{o(512), o(512)}, {o(0), o(512)}}, o(1024)), data)}),
         "ERR out of order or overlapping sparse blocks"},
        {"more data than the size", targz({entry(sparse(512, {{o(0), o(1024)}}, o(1024)), data.substr(0, 512))}),
         "ERR sparse file consumed more data than the header listed"},
        {"real size differs", targz({entry(sparse(512, {{o(0), o(512)}}, o(999)), data.substr(0, 512))}),
         "ERR mismatch in sparse file chunks and size in header"},
        {"entry size differs", targz({entry(sparse(1024, {{o(0), o(512)}}, o(512)), data)}),
         "ERR mismatch in sparse file chunks and entry size in header"},
        {"extension missing", bare({sparse(0, {}, o(0), true).seal()}), "ERR failed to read extension"},
        {"extension cut", bare({sparse(0, {}, o(0), true).seal(), Bytes(100, 0)}), "ERR failed to read entire block"},
        {"bad offset", targz({entry(sparse(0, {{"zz", o(0)}}, o(0)))}),
         "ERR numeric field was not a number: zz when getting offset from sparse header"},
        {"bad length", targz({entry(sparse(0, {{o(0), "zz"}}, o(0)))}),
         "ERR numeric field was not a number: zz when getting length from sparse header"},
        {"bad real size", targz({entry(sparse(0, {}, "zz"))}),
         "ERR numeric field was not a number: zz when getting real_size for sparse"},
    });
}

// A PAX record at fault is named by its own header (producers name it after
// its member); other errors name nothing.
TEST(TarReader, PaxFaultsNameTheirRecord) {
    // The fflags key is refused, and the error carries the name of the pax header it came from,
    // not the member it would apply to.
    const std::string flags = pax_record("SCHILY.fflags", "schg");
    // The pax header's size is the exact length of its one record, so the only fault lies in the
    // key.
    const Bytes archive = targz({entry(Header("PaxHeader/tool", 'x', flags.size()), flags), file("tool", "")});
    GzipTarReader reader(archive);
    const auto item = reader.next();
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().display(), "unsupported pax extension");
    EXPECT_EQ(item.error().record(), std::optional<std::string>("PaxHeader/tool"));
    // An archive missing its end blocks fails for a reason tied to no record, so record() is
    // empty.
    const Bytes unended = bare({file("a", "")});
    GzipTarReader other(unended);
    ASSERT_TRUE(other.next());
    EXPECT_EQ(other.next().error().record(), std::nullopt);
}

// Every byte no field of the header's format uses, and the padding of every
// data area, is zero: GNU tar, bsdtar and tarfile write it so.
TEST(TarReader, UnusedBytesAreZero) {
    // Expected whenever a byte outside every field of the header's format, or inside a data area's
    // padding, is not zero.
    const std::string padding = "ERR tar padding is not zero";
    // Builds a one-entry archive whose header has one byte 'x' written at the given offset, in the
    // given format and type.
    const auto one = [](std::size_t at, std::string_view magic = USTAR, char type = '0') {
        return targz({entry(Header("n", type, 0, magic).set(at, 1, "x"))});
    };
    // Byte 617 lies in the padding after "hello", so the data read fine and the error comes when
    // the reader skips to the next header.
    Bytes dirty_pad = file("a", "hello");
    dirty_pad[512 + 5 + 100] = 1;
    // Byte 1023 is the last padding byte before the next header.
    Bytes dirty_last = file("a", "hello");
    dirty_last[1023] = 1;
    // The long name takes 5 of its 512 data bytes, so byte 300 of that block is padding.
    Bytes dirty_record = long_record('L', std::string("long\0", 5));
    dirty_record[512 + 300] = 1;
    Bytes dirty_pax = pax(pax_record("path", "p"));
    // The last byte of the pax record's data block, after its one record.
    dirty_pax[1023] = 1;
    run_table({
        {"after the name's NUL", one(50), padding},
        {"after the link name's NUL", one(200), padding},
        {"ustar: after the user name's NUL", one(280), padding},
        {"ustar: after the group name's NUL", one(310), padding},
        {"ustar: after the prefix's NUL", one(400), padding},
        {"ustar: byte 500", one(500), padding},
        {"ustar: byte 511", one(511), padding},
        {"GNU: after the user name's NUL", one(280, GNU), padding},
        {"GNU: byte 400", one(400, GNU), padding},
        {"GNU: byte 511", one(511, GNU), padding},
        {"old: byte 257 (an unknown magic)", one(257, OLD), padding},
        {"old: byte 300", one(300, OLD), padding},
        {"old: byte 346", one(346, OLD), padding},
        {"old: byte 511", one(511, OLD), padding},
        {"old: the device fields are numeric ones", one(329, OLD), "f n 0 []\nEND"},
        {"a full-width name has no NUL", targz({entry(Header(std::string(100, 'n'), '0', 0))}),
         "f " + std::string(100, 'n') + " 0 []\nEND"},
        {"user and group names", targz({entry(Header("n", '0', 0).set(265, 32, "root").set(297, 32, "wheel"))}),
         "f n 0 []\nEND"},
        {"a record header too", targz({entry(Header("././@LongLink", 'L', 2, GNU).set(511, 1, "x"), "ab"), file("b", "")}),
         padding},
        // Format first, then the unused bytes, then the size.
        {"format before unused bytes", targz({entry(Header("n", '0', 0, GNU).set(345, 1, "x").set(400, 1, "y"))}),
         "ERR unknown tar header format"},
        {"unused bytes before the size", targz({entry(Header("n", '0', 0).set(500, 1, "x").size_raw("zz"))}), padding},
        {"checksum before unused bytes", targz({entry(Header("n", '0', 0).set(500, 1, "x").checksum_raw("1"))}),
         "ERR archive header checksum mismatch"},
        // Padding, in stream order.
        {"a file's padding", gzip(cat({dirty_pad, zero_blocks()})), "f a 5 [hello]\n" + padding},
        {"the last byte of a file's padding", gzip(cat({dirty_last, zero_blocks()})), "f a 5 [hello]\n" + padding},
        {"a long name's padding", gzip(cat({dirty_record, file("b", ""), zero_blocks()})), padding},
        {"a pax record's padding", gzip(cat({dirty_pax, file("b", ""), zero_blocks()})), padding},
        {"a pax record's faults before its padding", gzip(cat({[&] {
             // The data "bad\n" is malformed and its padding is dirty; the parse error must be
             // reported first.
             Bytes p = pax("bad\n");
             p[1023] = 1;
             return p;
         }(), file("b", ""), zero_blocks()})),
         "ERR malformed pax extension"},
        {"padding cut short", gzip(Bytes(dirty_pad.begin(), dirty_pad.begin() + 512 + 100)),
         "f a 5 [hello]\nERR unexpected EOF during skip"},
        {"a non-zero byte before the cut", gzip(Bytes(dirty_pad.begin(), dirty_pad.begin() + 900)),
         "f a 5 [hello]\n" + padding},
    });
}

// After the first zero block only zeros, at most 1 MiB of them, to the end
// of the gzip member, whose trailer must hold; after the member at most
// 1 MiB of zeros. Readers that go on past a zero block (tar -i, bsdtar
// --ignore-zeros, tarfile's ignore_zeros) or into a next member would find
// whatever else is there.
TEST(TarReader, NothingAfterTheEnd) {
    // The only entry; each row changes what follows its single zero block.
    const Bytes hello = file("a", "hello");
    const std::string ok = "f a 5 [hello]\nEND";
    const std::string after = "f a 5 [hello]\nERR data after the end of the archive";
    // Adds a tar tail after one zero block and compresses it, then appends raw bytes after the
    // gzip member.
    const auto with_tail = [&](const Bytes& tar_tail, const Bytes& after_member = {}) {
        return cat({gzip(cat({hello, zero_blocks(1), tar_tail})), after_member});
    };
    // A gzip trailer is the CRC-32 and then the input length in its last 8 bytes, so size - 8
    // flips the first CRC byte.
    Bytes wrong_crc = gzip(cat({hello, zero_blocks()}));
    wrong_crc[wrong_crc.size() - 8] ^= 1;
    // Flipping the last byte changes the high byte of the stored input length, so the length no
    // longer matches.
    Bytes wrong_length = gzip(cat({hello, zero_blocks()}));
    wrong_length[wrong_length.size() - 1] ^= 1;
    // Trimming three bytes from this intact archive leaves the trailer incomplete.
    const Bytes whole = gzip(cat({hello, zero_blocks()}));
    run_table({
        {"a record of zeros", with_tail(Bytes(9216, 0)), ok},
        {"1 MiB of zeros after the zero block", with_tail(Bytes(1048576, 0)), ok},
        {"one zero more", with_tail(Bytes(1048577, 0)), after},
        {"an entry after one zero block", with_tail(file("b", "evil")), after},
        {"an entry after two zero blocks", with_tail(cat({zero_blocks(1), file("b", "evil")})), after},
        {"one byte", with_tail(Bytes{0, 0, 7}), after},
        {"a wrong trailer CRC", wrong_crc, "f a 5 [hello]\nERR corrupt gzip stream does not have a matching checksum"},
        {"a wrong trailer length", wrong_length,
         "f a 5 [hello]\nERR corrupt gzip stream does not have a matching checksum"},
        {"a cut trailer", Bytes(whole.begin(), whole.end() - 3), "f a 5 [hello]\nERR unexpected end of file"},
        {"zeros after the member", with_tail({}, Bytes(10240 - 100, 0)), ok},
        {"1 MiB of zeros after the member", with_tail({}, Bytes(1048576, 0)), ok},
        {"one zero more after the member", with_tail({}, Bytes(1048577, 0)), after},
        {"a second member", with_tail({}, gzip(cat({file("b", "evil"), zero_blocks()}))), after},
        {"a second member of zeros", with_tail({}, gzip(zero_blocks())), after},
        {"garbage after the member", with_tail({}, bytes("junk")), after},
        {"records then the zero block", targz({long_record('L', "a")}),
         "ERR members found describing a future member but no future member found"},
    });
}

}  // namespace
