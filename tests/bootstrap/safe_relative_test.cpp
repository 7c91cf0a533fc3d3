/*
 * Checks package::safe_relative against paths it must accept and paths it must reject, then checks
 * the kinds and texts of Failure and err. The accepted list holds near misses of the rejected one:
 * dots and spaces at the front of or inside a segment, device names with extra letters or digits
 * outside 1 to 9, non-ASCII letters, and a path of 400 segments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/bootstrap/package.hpp"

namespace {

using velkor_desktop_bootstrap::Failure;
using velkor_desktop_bootstrap::package::safe_relative;

TEST(SafeRelative, Accepted) {
    // Joins segment0 through segment399 with slashes into 4289 characters (3890 of segment text
    // plus 399 slashes), so any length limit would have to reject it.
    std::string long_path;
    for (int i = 0; i < 400; ++i) {
        // The first segment gets no leading slash, since "/a" is in the rejected list.
        long_path += (i ? "/" : "") + std::string("segment") + std::to_string(i);
    }
    const std::vector<std::string> accepted = {
        "a", "a/b/c.txt", "docs/readme.md", ".hidden", "a..b", "..a", " a",
        "\xc3\xa9/\xc3\xbc",       // é/ü
        "a\xe2\x80\x8b" "b",        // U+200B inside a segment
        "\xee\x80\x80",             // private use U+E000
        "com0", "COM10", "CONIN$", "console", "com", "lpt", "LPT0", "\xc3\xb1ul", "nul-x", "auxiliary.txt",
        "does/not/exist/anywhere",
        long_path,
    };
    for (const auto& path : accepted) {
        EXPECT_TRUE(safe_relative(path)) << path;
    }
}

TEST(SafeRelative, Rejected) {
    // Paths holding NUL bytes are built with explicit lengths, because a plain literal would end
    // at the first NUL.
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
    for (const auto& path : rejected) {
        const auto result = safe_relative(path);
        // ASSERT stops this case before result.error() is read from a result that unexpectedly
        // succeeded.
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "Unsafe package path");
    }
}

TEST(Failure, KindsAndMessages) {
    const Failure rejection("Missing parent");
    EXPECT_EQ(rejection.kind(), Failure::Kind::rejection);
    EXPECT_EQ(rejection.message(), "Missing parent");

    const Failure io = Failure::io(velkor::platform::io::Error::os(2));
    EXPECT_EQ(io.kind(), Failure::Kind::io);
    EXPECT_EQ(io.message(), "No such file or directory (os error 2)");

    // For a custom error the message is only its own text; the kind name given first does not
    // appear in it.
    const Failure custom = Failure::io(velkor::platform::io::Error::custom("WriteZero", "failed to write whole buffer"));
    EXPECT_EQ(custom.message(), "failed to write whole buffer");
    EXPECT_EQ(velkor_desktop_bootstrap::err(velkor::platform::io::Error::os(13)), "Permission denied (os error 13)");
    EXPECT_EQ(velkor_desktop_bootstrap::err(velkor_desktop_bootstrap::PrefixError{}), "prefix not found");
}

}  // namespace
