/*
 * Tests safe_relative, the gate for relative paths inside a package, with a list of accepted
 * paths, a list of rejected paths and a table of names that only Windows forbids. Every rejection
 * carries the single text "Unsafe package path", so the tests check that text as well as the
 * outcome. The last test checks Failure: one built from a plain message is a rejection, while one
 * built from a platform I/O error takes that error's rendered text as its message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/bootstrap/package.hpp"

namespace {

using velkor::bootstrap::Failure;
using velkor::bootstrap::package::safe_relative;

TEST(SafeRelative, Accepted) {
    std::string long_path;
    // long_path joins 400 segments, segment0 to segment399, with slashes, so its acceptance shows
    // that no overall length or depth limit applies at that size.
    for (int i = 0; i < 400; ++i) {
        long_path += (i ? "/" : "") + std::string("segment") + std::to_string(i);
    }
    // Reserved device names are matched as whole segments. COM and LPT count only with a single
    // digit from 1 to 9, so com, COM10, LPT0 and lpt pass, and longer names that begin with a
    // reserved word, such as console or auxiliary.txt, pass too. Leading dots and spaces, inner
    // dot pairs and non-ASCII characters are allowed.
    const std::vector<std::string> accepted = {
        "a", "a/b/c.txt", "docs/readme.md", ".hidden", "a..b", "..a", " a",
        "\xc3\xa9/\xc3\xbc",       // é/ü
        "a\xe2\x80\x8b" "b",        // U+200B inside a segment
        "\xee\x80\x80",             // private use U+E000
        "com0", "COM10", "console", "com", "lpt", "LPT0", "\xc3\xb1ul", "nul-x", "auxiliary.txt",
        "does/not/exist/anywhere",
        long_path,
    };
    for (const auto& path : accepted) {
        EXPECT_TRUE(safe_relative(path)) << path;
    }
}

TEST(SafeRelative, Rejected) {
    // Rejected forms: the empty path, absolute paths, trailing or doubled slashes, "." and ".."
    // segments, backslashes, colons, NUL bytes, segments ending in a dot or space, control
    // characters, and reserved device names in any case, with any extension and at any depth.
    // Bytes that are not UTF-8 are rejected too.
    const std::vector<std::string> rejected = {
        "",
        "/a", "a/", "a//b", "/",
        "./a", "a/./b", "a/../b", "..", ".", "a/..",
        "a\\b", "C:/x", "a:b", std::string("a\0b", 3), std::string("\0", 1),
        "a.", "...", "a/b.", "a ", "a /b",
        "a\tb", "a\x7f" "b", "a\xc2\x85" "b", "x/\x1b", "\xc2\x9f",
        "con", "Con.txt", "con.tar.gz", "x/aux/y", "nul.json", "COM1", "lpt9.log", "PRN", "cOm5", "LpT1.x",
        "\xff", "a\xc3",  // not UTF-8 at all
    };
    // ASSERT_FALSE stops this path's checks before result.error() is read when a path is wrongly
    // accepted.
    for (const auto& path : rejected) {
        const auto result = safe_relative(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "Unsafe package path");
    }
}

// Names Windows cannot hold beyond the ones above: its wildcard, redirection
// and quotation characters, the ports numbered with superscript digits and
// the console's own two names.
TEST(SafeRelative, WindowsOnlyNames) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Only an exact device name is refused: a superscript port followed by another character, a
    // console name with an extra character or missing its dollar sign, and COM0 or COM10 all pass.
    // Other punctuation such as quotes, dollar, percent and brackets stays allowed.
    const std::vector<Case> cases = {
        {"a<b", false}, {"a>b", false}, {"say \"hi\"", false}, {"a|b", false}, {"what?", false}, {"*.txt", false},
        {"dir/a?b/c", false}, {"x/y*", false}, {"<", false},
        // The full-width forms are ordinary characters.
        {"a\xef\xbc\x9c" "b", true}, {"a\xef\xbc\x9e" "b", true}, {"a\xef\xbc\x82" "b", true},
        {"a\xef\xbd\x9c" "b", true}, {"a\xef\xbc\x9f" "b", true}, {"a\xef\xbc\x8a" "b", true},
        {"COM\xc2\xb9", false}, {"com\xc2\xb2", false}, {"COM\xc2\xb3.txt", false},
        {"LPT\xc2\xb9", false}, {"Lpt\xc2\xb3.log", false}, {"x/lpt\xc2\xb2/y", false},
        {"CONIN$", false}, {"conin$.txt", false}, {"ConOut$", false}, {"x/CONOUT$/y", false}, {"CONOUT$.a.b", false},
        {"COM\xe2\x81\xb4", true},  // COM⁴: U+2074 is no port
        {"COM\xc2\xb9" "0", true}, {"CO\xc2\xb9", true}, {"LPT\xc2\xb9x", true}, {"COMx\xc2\xb9", true},
        {"CONIN", true}, {"CONOUT.txt", true}, {"CONIN$x", true}, {"xCONIN$", true}, {"CONIN$$", true},
        {"COM0", true}, {"COM10", true}, {"'", true}, {"$", true}, {"%", true}, {"[", true}, {"]", true},
    };
    // Comparing has_value with c.safe, and checking the text only on failure, lets one table hold
    // both outcomes.
    for (const auto& c : cases) {
        const auto result = safe_relative(c.path);
        EXPECT_EQ(result.has_value(), c.safe) << c.path;
        if (!result) {
            EXPECT_EQ(result.error(), "Unsafe package path") << c.path;
        }
    }
}

TEST(Failure, KindsAndMessages) {
    const Failure rejection("Missing parent");
    EXPECT_EQ(rejection.kind(), Failure::Kind::rejection);
    EXPECT_EQ(rejection.message(), "Missing parent");

    // An OS error renders as the system text followed by "(os error N)"; 2 here is ENOENT.
    const Failure io = Failure::io(velkor::platform::io::Error::os(2));
    EXPECT_EQ(io.kind(), Failure::Kind::io);
    EXPECT_EQ(io.message(), "No such file or directory (os error 2)");

    // A custom error's message is its own text alone; the kind name WriteZero does not appear.
    const Failure custom = Failure::io(velkor::platform::io::Error::custom("WriteZero", "failed to write whole buffer"));
    EXPECT_EQ(custom.message(), "failed to write whole buffer");
    // err renders a platform error, or a PrefixError, to the same plain string form.
    EXPECT_EQ(velkor::bootstrap::err(velkor::platform::io::Error::os(13)), "Permission denied (os error 13)");
    EXPECT_EQ(velkor::bootstrap::err(velkor::bootstrap::PrefixError{}), "prefix not found");
}

}  // namespace
