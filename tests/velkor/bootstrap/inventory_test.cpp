// The package inventory walks a tree on disk; each test lays out a small tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "velkor/bootstrap/package.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::bootstrap::package::Inventory;
using velkor::bootstrap::package::inventory;
using velkor::bootstrap::package::sha256;

// Reference digests: the KnownDigests test pins sha256 of empty input and of "abc" to exactly
// these, so later tests use them as the expected values for an empty file and for a file holding
// "abc".
constexpr const char* EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* ABC_DIGEST = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Hashes the string's bytes through the span-taking sha256, giving expected digests for content a
// test writes itself.
std::string digest_of(const std::string& text) {
    return sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Runs inventory on root and requires an error whose text equals message exactly; if a value comes
// back, the ASSERT leaves only this helper, and the streamed text names the failure that was
// expected.
void expect_failure(const fs::path& root, const std::string& message) {
    auto result = inventory(root);
    ASSERT_FALSE(result.has_value()) << "expected " << message;
    EXPECT_EQ(result.error(), message);
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256({}), EMPTY_DIGEST);
    EXPECT_EQ(digest_of("abc"), ABC_DIGEST);
}

// A directory with nothing in it and one holding only the top-level package.json both give an
// empty map, so the manifest is left out of its own inventory.
TEST(Inventory, EmptyTreesGiveAnEmptyMap) {
    fixture::ScratchDir scratch;
    fs::create_directories(scratch / "empty");
    EXPECT_EQ(inventory(scratch / "empty"), Inventory{});
    fixture::write_file(scratch / "only/package.json", "{}");
    EXPECT_EQ(inventory(scratch / "only"), Inventory{});
}

TEST(Inventory, FilesLinksAndDirectories) {
    fixture::ScratchDir scratch;
    const fs::path root = scratch / "pkg";
    fixture::write_file(root / "package.json", "ignored");
    fixture::write_file(root / "bin/tool", "abc");
    fixture::write_file(root / "lib/a.so", "");
    fixture::write_file(root / "docs/package.json", "abc");
    fixture::write_file(root / "Package.json", "");
    fs::create_directories(root / "empty/deeper");
    fs::create_symlink("lib", root / "current");
    fs::create_symlink("current/a.so", root / "chained");   // a chain ending inside
    fs::create_symlink("../lib/./a.so", root / "bin/up");
    // Keys are root-relative with '/' separators; files map to their digest and links to "link:"
    // plus their target text exactly as written, not normalised; directories, even nested empty
    // ones, get no key. package.json is skipped only at the top: docs/package.json is listed, and
    // so is Package.json, which differs in case.
    const Inventory expected = {
        {"Package.json", EMPTY_DIGEST},
        {"bin/tool", ABC_DIGEST},
        {"bin/up", "link:../lib/./a.so"},
        {"chained", "link:current/a.so"},
        {"current", "link:lib"},
        {"docs/package.json", ABC_DIGEST},
        {"lib/a.so", EMPTY_DIGEST},
    };
    EXPECT_EQ(inventory(root), expected);
    // A trailing separator on the root changes nothing.
    EXPECT_EQ(inventory(root.string() + "/"), expected);
}

TEST(Inventory, KnownDigestsAreTakenInsteadOfReadingTheFileAgain) {
    fixture::ScratchDir scratch;
    const fs::path root = scratch / "pkg";
    fixture::write_file(root / "bin/tool", "abc");
    fixture::write_file(root / "lib/a.so", "");
    fs::create_symlink("lib", root / "current");
    const auto first = inventory(root);
    ASSERT_TRUE(first.has_value());
    // Feeding a result back as the known map returns the same map.
    EXPECT_EQ(inventory(root, *first), first);

    // A digest on record wins over the file's content; a file with none,
    // or a link's record, does not stand in for a file.
    Inventory planted = {{"bin/tool", std::string(64, '0')}, {"lib/a.so", "link:x"}};
    const auto reused = inventory(root, planted);
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(reused->at("bin/tool"), std::string(64, '0'));
    EXPECT_EQ(reused->at("lib/a.so"), EMPTY_DIGEST);
    EXPECT_EQ(reused->at("current"), "link:lib");

    // Every check still runs: a FIFO is refused whatever is on record.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    // The FIFO is given a digest on record, so the refusal shows that the type check does not
    // depend on a record being absent.
    planted.emplace("pipe", std::string(64, '0'));
    const auto refused = inventory(root, planted);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Unsupported package entry");
}

TEST(Inventory, LargeFileIsStreamed) {
    fixture::ScratchDir scratch;
    // 3 * 65536 + 17 = 196625 bytes, three 64 KiB multiples plus a 17-byte remainder, so a digest
    // that dropped a short final read would not match digest_of(data).
    std::string data(3 * 65536 + 17, 'v');
    fixture::write_file(scratch / "pkg/big", data);
    EXPECT_EQ(inventory(scratch / "pkg"), (Inventory{{"big", digest_of(data)}}));
}

TEST(Inventory, TopLevelManifestIsSkippedBeforeItsTypeIsLookedAt) {
    fixture::ScratchDir scratch;
    const fs::path root = scratch / "pkg";
    // package.json is a directory holding a FIFO here; because the inventory still succeeds, the
    // top-level name must be dropped before its type is checked or it is descended into, where the
    // FIFO would give "Unsupported package entry".
    fs::create_directories(root / "package.json");
    ASSERT_EQ(::mkfifo((root / "package.json/pipe").c_str(), 0600), 0);
    fixture::write_file(root / "a", "abc");
    EXPECT_EQ(inventory(root), (Inventory{{"a", ABC_DIGEST}}));
}

TEST(Inventory, BackslashReadsAsSlash) {
    fixture::ScratchDir scratch;
    // A backslash is an ordinary name byte on this platform, so this writes one file named a\b at
    // the top, yet its inventory key comes out as a/b.
    fixture::write_file(scratch / "pkg/a\\b", "abc");
    EXPECT_EQ(inventory(scratch / "pkg"), (Inventory{{"a/b", ABC_DIGEST}}));
}

TEST(Inventory, LinkFailures) {
    struct Case {
        const char* name;
        std::string target;
        std::string message;
    };
    // Each case gets a fresh tree with f inside, plus an outside file, a sibling pkg2/f and a
    // directory with a non-UTF-8 name, so every target except dangling points at something real;
    // escapes are refused even though they resolve, and an absolute target is refused even when it
    // points back inside.
    const Case cases[] = {
        {"absolute", "/opt/x", "Symlink escapes package"},
        {"absolute-inside", "", "Symlink escapes package"},  // filled with the root's own absolute path
        {"climbs", "../outside", "Symlink escapes package"},
        {"sibling", "../pkg2/f", "Symlink escapes package"},
        {"dangling", "absent", "No such file or directory (os error 2)"},
        {"non-utf8", "../\xff/../pkg/f", "Non-UTF8 symlink"},
    };
    for (const auto& c : cases) {
        fixture::ScratchDir scratch;
        const fs::path root = scratch / "pkg";
        fixture::write_file(root / "f", "abc");
        fixture::write_file(scratch / "outside", "abc");
        fixture::write_file(scratch / "pkg2/f", "abc");
        fs::create_directories(scratch / "\xff");
        const std::string target = c.target.empty() ? (root / "f").string() : c.target;
        fs::create_symlink(target, root / "link");
        SCOPED_TRACE(c.name);
        expect_failure(root, c.message);
    }
}

TEST(Inventory, LinkThroughAnotherLinkThatLeaves) {
    fixture::ScratchDir scratch;
    const fs::path root = scratch / "pkg";
    fs::create_directories(root / "sub");
    fixture::write_file(scratch / "secret", "abc");
    // "sub/hop" is textually inside, but resolves through "up" to the parent.
    fs::create_symlink("..", root / "up");
    // Resolving hop gives sub/../up/secret, and up is .., so it lands on scratch/secret; catching
    // this needs the links along the path followed, not just the target text.
    fs::create_symlink("../up/secret", root / "sub/hop");
    expect_failure(root, "Symlink escapes package");
}

// Each pair is written as two files, and both spellings must be refused as one path under case
// folding or Unicode normalisation.
TEST(Inventory, CaseCollisions) {
    const std::pair<const char*, const char*> pairs[] = {
        {"A.txt", "a.txt"},
        {"\xc3\x84", "\xc3\xa4"},            // Ä and ä
        {"\xce\xa3x", "\xcf\x83x"},          // Σx and σx
        {"d/\xe1\xba\x9e", "d/\xc3\x9f"},    // ẞ and ß
        // One file on a case- and normalisation-insensitive file system.
        {"\xcf\x82.txt", "\xcf\x83.txt"},    // ς and σ
        {"\xc5\xbf", "s"},                   // ſ and s
        {"\xc3\x9f", "ss"},                  // ß and ss
        {"caf\xc3\xa9", "cafe\xcc\x81"},     // café composed and decomposed
    };
    for (const auto& [first, second] : pairs) {
        fixture::ScratchDir scratch;
        fixture::write_file(scratch / "pkg" / first, "1");
        fixture::write_file(scratch / "pkg" / second, "2");
        SCOPED_TRACE(first);
        expect_failure(scratch / "pkg", "Case-colliding package paths");
    }
    // Collisions cross kinds too: a directory Lib and a file lib clash.
    fixture::ScratchDir scratch;
    fs::create_directories(scratch / "pkg/Lib");
    fixture::write_file(scratch / "pkg/lib", "x");
    expect_failure(scratch / "pkg", "Case-colliding package paths");
}

// Each refusal gets its own subtree of one scratch directory: a FIFO three levels down, a name
// byte that is not valid UTF-8, a reserved device name with an extension, and a colon in a name.
TEST(Inventory, RefusedItems) {
    fixture::ScratchDir scratch;
    fs::create_directories(scratch / "fifo/deep/er");
    ASSERT_EQ(::mkfifo((scratch / "fifo/deep/er/pipe").c_str(), 0600), 0);
    expect_failure(scratch / "fifo", "Unsupported package entry");

    fixture::write_file(scratch / "bytes/ok/\xfe", "x");
    expect_failure(scratch / "bytes", "Non-UTF8 package path");

    fixture::write_file(scratch / "unsafe/con.txt", "x");
    expect_failure(scratch / "unsafe", "Unsafe package path");

    fixture::write_file(scratch / "unsafe2/a:b", "x");
    expect_failure(scratch / "unsafe2", "Unsafe package path");
}

TEST(Inventory, RootGuard) {
    fixture::ScratchDir scratch;
    fixture::write_file(scratch / "pkg/f", "abc");
    // A root that is itself a link is refused, and a missing root reports the OS error text in the
    // form "message (os error N)".
    fs::create_directory_symlink(scratch / "pkg", scratch / "alias");
    expect_failure(scratch / "alias", "Symlink in package container");
    expect_failure(scratch / "missing", "No such file or directory (os error 2)");
}

}  // namespace
