// The library root: release version syntax and the link guard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "velkor/bootstrap/bootstrap.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"

namespace {

using velkor::bootstrap::reject_links;
using velkor::bootstrap::valid_version;

// Each row pairs a string with whether valid_version accepts it. Together the rows show the rule:
// exactly three dot-separated decimal parts, each within 32 bits (4294967295 passes, 4294967296
// fails). A part has no leading zero unless it is a lone "0". There is no sign, suffix,
// surrounding whitespace, non-ASCII digit or embedded NUL.
TEST(ValidVersion, Table) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"0.0.0", true},
        {"1.4.0", true},
        {"10.20.30", true},
        {"4294967295.0.1", true},
        {"1.2.0", true},
        {"0.4294967295.4294967295", true},
        {"4294967296.0.0", false},
        {"1.4294967296.0", false},
        {std::string(20, '9') + ".1.1", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1..3", false},
        {".1.2", false},
        {"1.2.3.", false},
        {"..", false},
        {"01.2.3", false},
        {"1.02.3", false},
        {"1.2.03", false},
        {"00.0.0", false},
        {"1.2.3-beta", false},
        {"1.2.3+build", false},
        {"+1.2.3", false},
        {"-1.2.3", false},
        {"1.+2.3", false},
        {"", false},
        {"1.2.3\n", false},
        {" 1.2.3", false},
        {"v1.2.3", false},
        {"\xd9\xa1.2.3", false},          // ARABIC-INDIC DIGIT ONE
        {"1.2.\xef\xbc\x93", false},      // FULLWIDTH DIGIT THREE
        {std::string("1.2\0.3", 6), false},
    };
    // The text is quoted in the failure message, so a stray leading or trailing whitespace
    // character in a case shows up.
    for (const auto& c : cases) EXPECT_EQ(valid_version(c.text), c.valid) << '"' << c.text << '"';
}

// A plain directory, a plain file below it and the filesystem root all yield a value, so an
// ordinary ancestor chain up to "/" is never mistaken for a link.
TEST(RejectLinks, RealDirectoriesAndTheRootPass) {
    fixture::ScratchDir scratch;
    std::filesystem::create_directories(scratch / "a/b");
    fixture::write_file(scratch / "a/b/file", "x");
    EXPECT_TRUE(reject_links(scratch / "a/b").has_value());
    EXPECT_TRUE(reject_links(scratch / "a/b/file").has_value());
    EXPECT_TRUE(reject_links("/").has_value());
}

// A missing path fails with the system's ENOENT text rather than a link message, even when the
// first missing component is two levels above the last.
TEST(RejectLinks, MissingPathFailsWithTheSystemText) {
    fixture::ScratchDir scratch;
    auto result = reject_links(scratch / "absent/deeper");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

// A directory link, a path that goes through such a link and a dangling link all give the same
// text. The dangling case shows that the link itself is detected without following it to its
// absent target.
TEST(RejectLinks, LinkAsPathOrAncestorFails) {
    fixture::ScratchDir scratch;
    std::filesystem::create_directories(scratch / "real/inner");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "via");
    std::filesystem::create_symlink(scratch / "absent", scratch / "dangling");
    for (const auto& path : {scratch / "via", scratch / "via/inner", scratch / "dangling"}) {
        auto result = reject_links(path);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error(), "Symlink in package container") << path;
    }
    // The same directory by its canonical name passes.
    EXPECT_TRUE(reject_links(scratch / "real/inner").has_value());
}

// Fixes the order of checks: for via/absent the missing-name error is returned rather than the
// symlink error that the ancestor via would give.
TEST(RejectLinks, NearestFaultWins) {
    fixture::ScratchDir scratch;
    std::filesystem::create_directories(scratch / "real");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "via");
    // A missing name below a link: the missing status is met first.
    auto result = reject_links(scratch / "via/absent");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

}  // namespace
