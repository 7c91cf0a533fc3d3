// Entry metadata: the name as text and the Unix mode.
#include <gtest/gtest.h>

#include "tests/support/zip_test_util.hpp"

using namespace velkor::tests::support::zip;
using velkor::platform::zip::Entry;
using velkor::platform::zip::Reader;

namespace {

// Builds a one-record archive from item, opens it and returns record 0. Each archive's bytes are
// appended to a static vector that is never cleared, so every Entry returned by an earlier call
// still has bytes to view after later calls.
Entry only_entry(const Item& item) {
    static std::vector<Bytes> keep;  // the entry views the archive bytes
    keep.push_back(build({item}).bytes);
    auto r = Reader::open(view(keep.back()));
    EXPECT_TRUE(r.has_value());
    return r->entry(0);
}

TEST(ZipEntry, NameAsText) {
    // One row per stored name: raw is the byte string written into the record, flags is the
    // general-purpose flag word, and text is what name() must return for it.
    struct Case {
        const char* what;
        std::string raw;
        std::uint16_t flags;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"ASCII", "dir/file.txt", 0, "dir/file.txt"},
        {"UTF-8 with the flag", "\xC3\xA9", 0x0800, "\xC3\xA9"},
        {"UTF-8 without the flag", "\xC3\xA9", 0, "\xC3\xA9"},
        {"CP437 0x82 is e acute", "\x82.txt", 0, "\xC3\xA9.txt"},
        {"CP437 even when the UTF-8 flag is set", "\x82.txt", 0x0800, "\xC3\xA9.txt"},
        {"CP437 box drawing and the last byte", "\xB0\xFF", 0, "\xE2\x96\x91\xC2\xA0"},
        {"CP437 peseta and florin", "\x9E\x9F", 0, "\xE2\x82\xA7\xC6\x92"},
        {"control bytes stay themselves", std::string("\x01\x7F\x82", 3), 0, "\x01\x7F\xC3\xA9"},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", 0, "\xE2\x94\x94\xC2\xBB"},
        {"encoded surrogate is not UTF-8", "\xED\xA0\x80", 0, "\xCF\x86\xC3\xA1\xC3\x87"},
        {"above U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", 0, "\xE2\x8C\xA0\xC3\x89\xC3\x87\xC3\x87"},
        {"cut sequence is not UTF-8", "a\xE2\x82", 0, "a\xCE\x93\xC3\xA9"},
        {"four-byte UTF-8 kept", "\xF0\x9F\x98\x80", 0, "\xF0\x9F\x98\x80"},
    };
    // Each row gets its own archive, so the rows do not affect one another's results.
    for (const auto& c : cases) {
        // The 0x0800 bit is the flag word's UTF-8 marker. The rows show that it does not decide
        // the reading: a name that is valid UTF-8 passes through with or without it, and a name
        // that is not valid UTF-8 is decoded through code page 437 even when it is set.
        const Entry e = only_entry({.name = c.raw, .flags = c.flags});
        EXPECT_EQ(e.name(), c.text) << c.what;
        // Decoding never touches raw_name: it must hold exactly the stored bytes, including the
        // bytes that name() rewrote.
        EXPECT_EQ(std::string(e.raw_name.begin(), e.raw_name.end()), c.raw) << c.what;
    }
}

// A valid UTF-8 name without the flag is also shown through code page 437
// by readers that trust the flag; every other name has one reading.
TEST(ZipEntry, SecondReading) {
    // The two bytes of the UTF-8 name, read one by one through code page 437, become two symbols.
    // The ASCII extension reads the same either way.
    EXPECT_EQ(only_entry({.name = "\xC3\xA9.js"}).second_reading(), "\xE2\x94\x9C\xE2\x8C\x90.js");
    EXPECT_EQ(only_entry({.name = "\xC3\xA9.js", .flags = 0x0800}).second_reading(), std::nullopt);
    // A name that is not valid UTF-8 already takes the code page 437 route in name(), so no second
    // reading differs from it.
    EXPECT_EQ(only_entry({.name = "\x82.js"}).second_reading(), std::nullopt);
    // Pure ASCII is valid UTF-8 without the flag, but both readings give the same text, so no
    // second reading is reported.
    EXPECT_EQ(only_entry({.name = "plain/ascii.js"}).second_reading(), std::nullopt);
}

// A single byte from 0x80 to 0xFF is never valid UTF-8 on its own, so each of these one-byte names
// goes through the code page 437 table.
TEST(ZipEntry, EveryHighCodePage437ByteDecodes) {
    // Each byte alone gives one scalar of two or three UTF-8 bytes, never U+FFFD.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string name = only_entry({.name = std::string(1, static_cast<char>(b))}).name();
        EXPECT_TRUE(name.size() == 2 || name.size() == 3) << b;
        EXPECT_NE(name, "\xEF\xBF\xBD") << b;
    }
}

// host is the made-by host byte and external is the 32-bit external attribute word. A Unix mode
// sits in its upper 16 bits, and MS-DOS attribute bits sit in its low byte.
TEST(ZipEntry, UnixMode) {
    struct Case {
        const char* what;
        std::uint8_t host;
        std::uint32_t external;
        std::optional<std::uint32_t> mode;
    };
    // Per the rows, a Unix host returns the upper half as it stands, even 0 when only DOS bits are
    // set. An MS-DOS host builds a mode from its DOS bits and ignores the upper half: 0x10 gives a
    // directory with 0775, and any other value gives a file with 0664. The 0x01 read-only bit then
    // clears the write bits, so 0x21 gives 0100644 minus the write bits, that is 0100444. An
    // all-zero word gives nullopt on every host shown.
    const std::vector<Case> cases = {
        {"Unix file", 3, 0100644U << 16, 0100644U},
        {"Unix symbolic link", 3, 0120777U << 16, 0120777U},
        {"Unix FIFO", 3, 0010644U << 16, 0010644U},
        {"Unix socket", 3, 0140755U << 16, 0140755U},
        {"Unix with only DOS bits", 3, 0x10, 0U},
        {"zero attributes on Unix", 3, 0, std::nullopt},
        {"MS-DOS directory", 0, 0x10, 0040775U},
        {"MS-DOS file", 0, 0x20, 0100664U},
        {"MS-DOS read-only file", 0, 0x21, 0100444U},
        {"MS-DOS read-only directory", 0, 0x11, 0040555U},
        {"MS-DOS ignores a link mode in the upper bits", 0, (0120777U << 16) | 0x20, 0100664U},
        {"zero attributes on MS-DOS", 0, 0, std::nullopt},
        {"NTFS host with upper bits", 10, 0120777U << 16, 0120777U},
        {"macOS host with only DOS bits", 19, 0x20, std::nullopt},
        {"zero attributes elsewhere", 7, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const Entry e = only_entry({.name = "x", .external = c.external, .host = c.host});
        EXPECT_EQ(e.unix_mode(), c.mode) << c.what;
    }
}

TEST(ZipEntry, DirectoryAndEncryptionFlags) {
    // Directory status comes from a trailing '/' in the name alone, so an empty name is not a
    // directory.
    EXPECT_TRUE(only_entry({.name = "a/b/"}).is_dir());
    EXPECT_FALSE(only_entry({.name = "a/b"}).is_dir());
    EXPECT_FALSE(only_entry({.name = ""}).is_dir());
    // Bit 0 of the flag word marks encryption. 0x0808 sets the UTF-8 bit and bit 3, but not bit 0.
    EXPECT_TRUE(only_entry({.name = "a", .flags = 1}).encrypted());
    EXPECT_FALSE(only_entry({.name = "a", .flags = 0x0808}).encrypted());
}

TEST(ZipEntry, ErrorDisplayForms) {
    using velkor::platform::zip::Error;
    using velkor::platform::zip::ErrorKind;
    // Each kind adds its own prefix to the message. file_not_found drops the message and uses
    // fixed text, and content shows the message unchanged.
    EXPECT_EQ((Error{ErrorKind::invalid_archive, "x"}).display(), "invalid Zip archive: x");
    EXPECT_EQ((Error{ErrorKind::unsupported_archive, "x"}).display(), "unsupported Zip archive: x");
    EXPECT_EQ((Error{ErrorKind::io, "x"}).display(), "i/o error: x");
    EXPECT_EQ((Error{ErrorKind::file_not_found, ""}).display(), "specified file not found in archive");
    EXPECT_EQ((Error{ErrorKind::unsupported_method, "12"}).display(), "compression method not supported: 12");
    EXPECT_EQ((Error{ErrorKind::content, "Invalid checksum"}).display(), "Invalid checksum");
}

}  // namespace
