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

struct Case {
    const char* name;
    Bytes archive;
    std::string expected;
};

void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(transcript(c.archive), c.expected) << c.name;
}

Header with_type(char type, std::string_view name = "a") { return Header(name, type, 0); }

Bytes first_bytes(const Bytes& whole, std::size_t n) { return Bytes(whole.begin(), whole.begin() + n); }

// A file "a" holding "hello" whose size field is base-256 with the given
// first four bytes and the value 5 in the last eight.
Bytes base256_raw(std::string_view high) {
    return targz({entry(Header("a", '0', 0).size_raw(std::string(high) + std::string("\0\0\0\0\0\0\0\x05", 8)),
                        "hello")});
}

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

TEST(TarReader, FramingAndTruncation) {
    const Bytes hello = file("a", "hello");
    Bytes hello_without_padding(hello.begin(), hello.begin() + 512 + 5 + 100);
    run_table({
        {"one zero block ends the archive", gzip(cat({hello, zero_blocks(1), bytes("anything at all")})),
         "f a 5 [hello]\nEND"},
        {"input ends on a block boundary", bare({hello}), "f a 5 [hello]\nERR archive has no end-of-archive block"},
        {"input ends inside a header", bare({hello, Bytes(100, 'x')}), "f a 5 [hello]\nERR failed to read entire block"},
        {"input ends inside data", bare({Header("a", '0', 1000).seal(), bytes("0123456789")}),
         "f a 1000 [0123456789]\nERR unexpected EOF during skip"},
        {"input ends inside padding", bare({hello_without_padding}), "f a 5 [hello]\nERR unexpected EOF during skip"},
        {"lying size swallows the next header", targz({entry(Header("a", '0', 600), "x"), file("b", "y")}),
         "f a 600 [600 bytes]\nERR numeric field was not a number:  when getting cksum for y"},
    });
}

TEST(TarReader, UnreadDataIsSkipped) {
    const Bytes archive = targz({file("a", std::string(5000, 'a')), file("b", "hello")});
    GzipTarReader reader(archive);
    auto a = reader.next();
    ASSERT_TRUE(a && *a);
    std::uint8_t buf[10];
    ASSERT_EQ(reader.read(buf).value(), 10u);
    auto b = reader.next();
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->path_bytes(), "b");
    ASSERT_EQ(reader.read(buf).value(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    EXPECT_EQ(reader.read(buf).value(), 0u);
    auto end = reader.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_FALSE(*reader.next());
}

TEST(TarReader, ErrorsAreSticky) {
    const Bytes archive = bare({file("a", "x"), Bytes(10, 1)});
    GzipTarReader reader(archive);
    ASSERT_TRUE(reader.next().value());
    EXPECT_EQ(reader.next().error().display(), "failed to read entire block");
    EXPECT_EQ(reader.next().error().display(), "failed to read entire block");
    std::uint8_t buf[4];
    EXPECT_EQ(reader.read(buf).value(), 0u);
}

TEST(TarReader, HeaderChecksInOrder) {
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

TEST(TarReader, SizeFieldForms) {
    run_table({
        {"spaces trimmed", targz({entry(Header("a", '0', 0).size_raw(" 5 "), "hello")}), "f a 5 [hello]\nEND"},
        {"tabs and a plus", targz({entry(Header("a", '0', 0).size_raw("\t+5\n"), "hello")}), "f a 5 [hello]\nEND"},
        {"encoded Unicode space trimmed", targz({entry(Header("a", '0', 0).size_raw("\t5\xC2\x85\xE3\x80\x80"), "hello")}),
         "f a 5 [hello]\nEND"},
        {"text ends at NUL", targz({entry(Header("a", '0', 0).size_raw(std::string("5\0zz", 4)), "hello")}),
         "f a 5 [hello]\nEND"},
        {"twelve digits without NUL", targz({entry(Header("a", '0', 0).size_raw("000000000005"), "hello")}),
         "f a 5 [hello]\nEND"},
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

TEST(TarReader, ModeIsReadOnDemand) {
    struct ModeCase {
        std::string field;
        std::string expected;
    };
    const ModeCase cases[] = {
        {"0000755", "493"},
        {"0004755", "2541"},
        {" 600 ", "384"},
        {"\xC2\x85" "600", "384"},
        {"7558", "ERR numeric field was not a number: 7558 when getting mode for p/a"},
        {"\x80\x01", "ERR numeric field did not have utf-8 text: \xEF\xBF\xBD\x01 when getting mode for p/a"},
    };
    for (const auto& c : cases) {
        const Bytes archive = targz({entry(Header("a", '0', 0).prefix("p").mode(c.field)), file("b", "")});
        GzipTarReader reader(archive);
        auto item = reader.next();
        ASSERT_TRUE(item && *item) << c.field;
        auto mode = (*item)->mode();
        EXPECT_EQ(mode ? std::to_string(*mode) : "ERR " + mode.error().display(), c.expected) << c.field;
        // A bad mode fails only the entry whose mode is wanted.
        EXPECT_TRUE(reader.next().value()) << c.field;
    }
}

// Python's tarfile silently ends the archive at a header with a numeric
// field it cannot read; the reader still yields the entry (GNU tar and bsdtar
// read it) and says which field that is, for extraction to refuse.
TEST(TarReader, NumericFieldsPythonsTarfileReads) {
    struct FieldCase {
        std::size_t offset;
        std::size_t length;
        std::string raw;
        std::string expected;
    };
    const std::string ok = "OK";
    const FieldCase cases[] = {
        {100, 8, "", ok},                      // empty is 0, unlike the mode a file's extraction reads
        {100, 8, " \t\x1c\x1f ", ok},          // Python's whitespace includes 0x1C to 0x1F
        {100, 8, "-0o_7_5", ok},               // a sign, a prefix, single underscores
        {108, 8, std::string("\x80\xFF\x12\0\0\0\0\x01", 8), ok},  // base-256, any width
        {116, 8, "\xFFzzzzzzz", ok},
        {136, 12, std::string("7\0zz", 4), ok},
        {329, 8, "0O7", ok},
        {100, 8, "7558", "numeric field was not a number: 7558 when getting mode for p/a"},
        {100, 8, "\xC2\x85" "600", "numeric field was not a number: \xC2\x85" "600 when getting mode for p/a"},
        {108, 8, "12x4", "numeric field was not a number: 12x4 when getting uid for p/a"},
        {116, 8, "7__7", "numeric field was not a number: 7__7 when getting gid for p/a"},
        {136, 12, "\x81" "1", "numeric field did not have utf-8 text: \xEF\xBF\xBD" "1 when getting mtime for p/a"},
        {329, 8, "+", "numeric field was not a number: + when getting devmajor for p/a"},
        {337, 8, " 7_ ", "numeric field was not a number:  7_  when getting devminor for p/a"},
        {124, 12, "\t5\xC2\x85", "numeric field was not a number: \t5\xC2\x85 when getting size for p/a"},
    };
    for (const auto& c : cases) {
        const Bytes archive = targz({entry(Header("a", '0', 0).prefix("p").set(c.offset, c.length, c.raw),
                                           c.offset == 124 ? "hello" : ""),
                                     file("b", "")});
        GzipTarReader reader(archive);
        auto item = reader.next();
        ASSERT_TRUE(item && *item) << c.raw;
        auto read = (*item)->numeric_fields();
        EXPECT_EQ(read ? ok : read.error().display(), c.expected) << c.raw;
        EXPECT_TRUE(reader.next().value()) << c.raw;
    }

    // A record's header names itself, and the first header in stream order wins.
    const Bytes records = targz({entry(Header("././@LongLink", 'L', 5, GNU).set(108, 8, "u"), "long"),
                                 pax(pax_record("comment", "x")),
                                 entry(Header("short", '0', 0).set(116, 8, "g"))});
    GzipTarReader reader(records);
    auto item = reader.next();
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->numeric_fields().error().display(),
              "numeric field was not a number: u when getting uid for ././@LongLink");
    const Bytes own = targz({pax(pax_record("comment", "x")), entry(Header("short", '0', 0).set(116, 8, "g"))});
    GzipTarReader own_reader(own);
    auto own_item = own_reader.next();
    ASSERT_TRUE(own_item && *own_item);
    EXPECT_EQ((*own_item)->numeric_fields().error().display(),
              "numeric field was not a number: g when getting gid for short");
}

TEST(TarReader, PathsAndLinkTargets) {
    const std::string name100(100, 'n');
    const std::string prefix155(155, 'p');
    run_table({
        {"ustar prefix joined", targz({entry(Header("n", '0', 0).prefix("pre/fix"))}), "f pre/fix/n 0 []\nEND"},
        {"GNU prefix area byte 345 must be NUL", targz({entry(Header("n", '0', 0, GNU).prefix("pre"))}),
         "ERR unknown tar header format"},
        {"old format prefix area byte 345 must be NUL", targz({entry(Header("n", '0', 0, OLD).prefix("pre"))}),
         "ERR unknown tar header format"},
        {"GNU prefix area past byte 345 is not looked at",
         targz({entry(Header("n", '0', 0, GNU).set(346, 4, "time"))}), "f n 0 []\nEND"},
        {"full-width fields", targz({entry(Header(name100, '0', 0).prefix(prefix155))}),
         "f " + prefix155 + "/" + name100 + " 0 []\nEND"},
        {"link name cut at NUL", targz({entry(with_type('2').link(std::string("t\0u", 3)))}), "l a 0 -> t []\nEND"},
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
        {"long name with a pax linkpath", targz({pax(pax_record("linkpath", "q")), long_record('L', "L"),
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
         "ERR long name and pax path describe the same member"},
        {"long link then pax linkpath",
         targz({long_record('K', "a"), pax(pax_record("linkpath", "b")), entry(with_type('2'))}),
         "ERR long name and pax path describe the same member"},
        {"pax linkpath then long link",
         targz({pax(pax_record("linkpath", "b")), long_record('K', "a"), entry(with_type('2'))}),
         "ERR long name and pax path describe the same member"},
        {"pax record faults come before the name sources",
         targz({long_record('L', "a"), pax(pax_record("path", "b") + "bad\n"), file("c", "")}),
         "ERR malformed pax extension"},
        {"record limit comes before the name sources",
         targz({pax(pax_record("path", "b")), long_record('L', "a", 1048577), file("c", "")}),
         "ERR Archive extension record too large"},
        {"record data cut short", bare({first_bytes(long_record('L', std::string(700, 'a')), 1024)}),
         "ERR unexpected EOF during skip"},
    });
}

TEST(TarReader, PaxRecordParsing) {
    const Bytes five = entry(Header("h", '0', 5), "hello");
    const Bytes zero_size_hello = entry(Header("h", '0', 0), "hello");
    const auto with = [&](const std::string& data, const Bytes& e) { return targz({pax(data), e}); };
    const std::string malformed = "ERR malformed pax extension";
    const std::string repeated = "ERR pax extensions repeat a key";
    const std::string sparse = "ERR unsupported pax extension";
    run_table({
        // Parsed by their lengths, as every common reader parses them.
        {"length with leading zeros", with("0020 path=zeros.txt\n", five), "f zeros.txt 5 [hello]\nEND"},
        {"value keeps equals signs", with(pax_record("path", "a=b"), five), "f a=b 5 [hello]\nEND"},
        {"key with a space", with("11 a b=c d\n", five), "f h 5 [hello]\nEND"},
        {"the length runs across an LF", with("20 path=a\n10 path=b\n", five), "f a\\x0a10 path=b 5 [hello]\nEND"},
        {"a comment covering a path record", with("26 comment=x\n14 path=evil\n", five), "f h 5 [hello]\nEND"},
        {"no records", with("", five), "f h 5 [hello]\nEND"},
        {"hdrcharset is an ordinary key", with(pax_record("hdrcharset", "BINARY") + pax_record("path", "p"), five),
         "f p 5 [hello]\nEND"},
        {"GNU.sparse without the dot", with(pax_record("GNU.sparse", "1"), five), "f h 5 [hello]\nEND"},
        {"sparse key in other case", with(pax_record("gnu.sparse.name", "x"), five), "f h 5 [hello]\nEND"},
        {"keys differ by case", with(pax_record("path", "p") + pax_record("PATH", "q"), five), "f p 5 [hello]\nEND"},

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
        {"size parse does not excuse a bad size field",
         with(pax_record("size", "5"), entry(Header("h", '0', 0).size_raw("zz"), "hello")),
         "ERR numeric field was not a number: zz when getting size for h"},
    });
}

TEST(TarReader, HeaderFormats) {
    const auto with_magic = [](std::string_view magic) { return targz({entry(Header("n", '0', 0, magic))}); };
    const std::string unknown = "ERR unknown tar header format";
    run_table({
        {"ustar", with_magic(USTAR), "f n 0 []\nEND"},
        {"GNU", with_magic(GNU), "f n 0 []\nEND"},
        {"old", with_magic(OLD), "f n 0 []\nEND"},
        {"upper-case magic is old", with_magic("USTAR\0" "00"), "f n 0 []\nEND"},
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

TEST(TarReader, PaxSizeAppliesToFollowingRecords) {
    const std::string name20 = "twenty-byte-name-abc";
    run_table({
        {"L read with the pax size",
         targz({pax(pax_record("size", "20")), long_record('L', name20, 5000000), entry(Header("e", '0', 0), name20)}),
         "f " + name20 + " 20 [" + name20 + "]\nEND"},
        {"pax size over the record limit",
         targz({pax(pax_record("size", "2000000")), long_record('L', name20, 20), file("e", "")}),
         "ERR Archive extension record too large"},
        {"second pax header read with the first one's size",
         targz({pax(pax_record("size", "9")), pax(pax_record("path", "b"), 3), file("c", "")}),
         "ERR two pax extensions entries describing the same member"},
    });
}

TEST(TarReader, RecordSizeLimit) {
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

TEST(TarReader, RecordSumLimitOverTheArchive) {
    // 64 records of 1 MiB fill the budget exactly; one more byte is refused.
    const Bytes record_l = long_record('L', std::string(1048576, '\0'));
    const Bytes record_k = long_record('K', std::string(1048576, '\0'));
    const Bytes e = file("f", "");
    Bytes tar;
    tar.reserve(66 * (record_l.size() + e.size()));
    for (int i = 0; i < 64; ++i) {
        const Bytes& record = i % 2 ? record_k : record_l;
        tar.insert(tar.end(), record.begin(), record.end());
        tar.insert(tar.end(), e.begin(), e.end());
    }
    const auto with_tail = [&](const Bytes& tail) {
        const std::size_t keep = tar.size();
        tar.insert(tar.end(), tail.begin(), tail.end());
        Bytes archive = gzip(tar, plain_gzip_header(), 1);
        tar.resize(keep);
        return archive;
    };
    const Bytes accepted = with_tail(zero_blocks());
    const Bytes refused = with_tail(cat({pax(pax_record("p", ""), 1), file("g", ""), zero_blocks()}));
    const Bytes small_refused = with_tail(cat({long_record('L', "a"), file("g", ""), zero_blocks()}));
    for (const auto& [archive, last] : {std::pair{&accepted, std::string("END")},
                                        std::pair{&refused, std::string("ERR Archive extension record too large")},
                                        std::pair{&small_refused, std::string("ERR Archive extension record too large")}}) {
        GzipTarReader reader(*archive);
        int entries = 0;
        std::string outcome;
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
        EXPECT_EQ(entries, 64);
        EXPECT_EQ(outcome, last);
    }
}

// A GNU sparse header: slots of (offset, length), a real size, and the flag
// announcing extension blocks.
Header sparse(std::uint64_t size, std::initializer_list<std::pair<std::string, std::string>> slots,
              std::string_view real_size, bool extended = false, std::string_view magic = GNU) {
    Header h("sparse", 'S', size, magic);
    std::size_t at = 386;
    for (const auto& [offset, length] : slots) {
        h.set(at, 12, offset);
        h.set(at + 12, 12, length);
        at += 24;
    }
    h.set(483, 12, real_size);
    h.block()[482] = extended ? 1 : 0;
    return h;
}

std::string o(std::uint64_t v) { return octal(v, 12); }

TEST(TarReader, GnuSparseMaps) {
    const std::string data(1024, 's');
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
        {"not a GNU header", targz({entry(sparse(0, {}, o(0), false, USTAR))}),
         "ERR sparse entry type listed but not GNU header"},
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

}  // namespace
