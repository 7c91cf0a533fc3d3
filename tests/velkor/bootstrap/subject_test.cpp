// What an update package failure is about, beside its text: the archive
// entry or the two entries that are one name, the package.json field, the
// path where the inventory differs, or the target operand. The text itself
// is the gate's, unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace package = velkor::bootstrap::package;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;

// Checks that a result failed with exactly the given text and with all three Subject fields, kind,
// first and second. name tags every assertion so that a failing table row can be identified; the
// cast reads the Message as its string.
template <class T>
void expect_about(const std::expected<T, Message>& result, const std::string& text, const Subject& want,
                  const std::string& name) {
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(static_cast<const std::string&>(result.error()), text) << name;
    EXPECT_EQ(result.error().subject.kind, want.kind) << name;
    EXPECT_EQ(result.error().subject.first, want.first) << name;
    EXPECT_EQ(result.error().subject.second, want.second) << name;
}

// Every extraction case starts with this entry, so the archives differ only in the entries after
// it.
const fixture::TarEntry EXE = fixture::file("velkor-desktop.exe", "MZ");

TEST(PackageSubjects, ExtractionNamesTheEntry) {
    struct Case {
        std::string name;
        std::vector<fixture::TarEntry> entries;
        std::string text;
        Subject subject;
    };
    // The duplicate rows show that the subject names the earlier entry first and the later one
    // second, and that a directory entry's trailing slash is dropped ("Lib/" is reported as
    // "Lib"). The link rows separate an absolute target, a relative target climbing above the
    // package and an entry beneath a link. The dangling link passes extraction and is caught only
    // by the final inventory, with the ENOENT text and the entry's name.
    const std::vector<Case> cases = {
        {"reserved name", {EXE, fixture::file("res/CON.txt", "x")}, "Unsafe package path", Subject::entry("res/CON.txt")},
        {"name with a line feed", {EXE, fixture::file("a\nb", "x")}, "Unsafe package path", Subject::entry("a\nb")},
        {"not UTF-8", {EXE, fixture::file("bad\xff", "x")}, "Non-UTF8 archive path", Subject::entry("bad\xff")},
        {"case duplicate, earlier first", {EXE, fixture::file("A.txt", "1"), fixture::file("a.txt", "2")},
         "Duplicate archive path", Subject::entries("A.txt", "a.txt")},
        {"duplicate of a directory", {EXE, fixture::dir("Lib/"), fixture::file("lib", "2")}, "Duplicate archive path",
         Subject::entries("Lib", "lib")},
        {"fifo", {EXE, fixture::other("pipe", '6')}, "Unsupported archive entry", Subject::entry("pipe")},
        {"absolute link", {EXE, fixture::symlink("abs", "/etc")}, "Absolute archive symlink", Subject::entry("abs")},
        {"link climbing out", {EXE, fixture::dir("d/"), fixture::symlink("d/up", "../..")}, "Symlink escapes package",
         Subject::entry("d/up")},
        {"link below a link", {EXE, fixture::symlink("d", "."), fixture::symlink("d/x", "y")},
         "Archive entry has a symlink parent", Subject::entry("d/x")},
        {"file below a file", {EXE, fixture::file("f", "1"), fixture::file("f/g", "2")},
         "File exists (os error 17)", Subject::entry("f/g")},
        {"dangling link, met by the final inventory", {EXE, fixture::symlink("gone", "missing")},
         "No such file or directory (os error 2)", Subject::entry("gone")},
    };
    for (const auto& c : cases) {
        fixture::ScratchDir scratch;
        expect_about(package::extract_archive(fixture::targz(c.entries), scratch / "package"), c.text, c.subject,
                     c.name);
        // A failed extraction must leave no package directory behind, whichever check refused the
        // archive.
        EXPECT_FALSE(fs::exists(scratch / "package")) << c.name;
    }
}

// Hashes the bytes of text with package::sha256, giving the digest string a manifest lists for a
// file with that content.
std::string digest(const std::string& text) {
    return package::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A Windows package with two files; the manifest's members are given whole.
struct Tree {
    // scratch is declared before root, so it is constructed first and root can be built from it.
    fixture::ScratchDir scratch;
    fs::path root = scratch / "package";
    Tree() {
        fixture::write_file(root / "velkor-desktop.exe", "MZ");
        fixture::write_file(root / "lib/a.dll", "a");
    }
    // The arguments are spliced in raw. protocol and files go in unquoted, so they land as a JSON
    // number and an object, while version, target and application are wrapped in quotes without
    // escaping.
    void manifest(const std::string& protocol, const std::string& version, const std::string& target,
                  const std::string& application, const std::string& files) {
        fixture::write_file(root / "package.json",
                            "{\"protocol\": " + protocol + ", \"version\": \"" + version + "\", \"target\": \"" +
                                target + "\", \"application\": \"" + application + "\", \"files\": " + files + "}");
    }
};

const std::string EXE_DIGEST = digest("MZ");
// Correct digests for both of Tree's files, with the keys in sorted order.
const std::string FILES = R"({"lib/a.dll": ")" + digest("a") + R"(", "velkor-desktop.exe": ")" + EXE_DIGEST + "\"}";

// Each row starts from a valid package, changes one manifest member or the target operand, and
// names the expected text and subject. Field subjects point into package.json as "$.name". A
// content mismatch names the file: the one left out of the manifest, the one listed but absent, or
// the one whose digest differs. The unsafe application row expects a path refusal rather than an
// inventory change.
TEST(PackageSubjects, VerificationNamesTheFieldOrPath) {
    const Subject none;
    struct Case {
        std::string name;
        std::string protocol, version, target, application, files;
        std::string operand;
        std::string text;
        Subject subject;
    };
    const std::string win = "windows-x86_64";
    const std::string exe = "velkor-desktop.exe";
    const std::vector<Case> cases = {
        {"unsafe application", "1", "1.4.0", win, "../x", FILES, win, "Unsafe package path",
         Subject::field("package.json", "$.application")},
        {"protocol", "2", "1.4.0", win, exe, FILES, win, "Incompatible package", Subject::field("package.json", "$.protocol")},
        {"version", "1", "v1.4.0", win, exe, FILES, win, "Incompatible package", Subject::field("package.json", "$.version")},
        {"target", "1", "1.4.0", "darwin-aarch64", exe, FILES, win, "Incompatible package",
         Subject::field("package.json", "$.target")},
        {"no files", "1", "1.4.0", win, exe, "{}", win, "Incompatible package", Subject::field("package.json", "$.files")},
        {"target operand the App is not built for", "1", "1.4.0", "linux-x86_64", exe, FILES, "linux-x86_64",
         "Unsupported target", Subject::operand("TARGET", "linux-x86_64")},
        {"application", "1", "1.4.0", win, "velkor.exe", FILES, win, "Package inventory changed",
         Subject::field("package.json", "$.application")},
        {"file left out", "1", "1.4.0", win, exe, R"({"velkor-desktop.exe": ")" + EXE_DIGEST + "\"}", win,
         "Package inventory changed", Subject::entry("lib/a.dll")},
        {"file that is not there", "1", "1.4.0", win, exe,
         R"({"lib/a.dll": ")" + digest("a") + R"(", "lib/b.dll": "00", "velkor-desktop.exe": ")" + EXE_DIGEST + "\"}",
         win, "Package inventory changed", Subject::entry("lib/b.dll")},
        {"digest differs", "1", "1.4.0", win, exe,
         R"({"lib/a.dll": ")" + digest("b") + R"(", "velkor-desktop.exe": ")" + EXE_DIGEST + "\"}", win,
         "Package inventory changed", Subject::entry("lib/a.dll")},
        {"not JSON", "1", "1.4.0", win, exe, R"({"a": })", win, "expected value at line 1 column 116",
         Subject::entry("package.json")},
    };
    for (const auto& c : cases) {
        Tree tree;
        tree.manifest(c.protocol, c.version, c.target, c.application, c.files);
        // nullptr pins no selection, so only the manifest, the operand and the tree on disk are
        // checked.
        auto result = package::verify_package(tree.root, nullptr, c.operand);
        if (c.name == "not JSON") {
            // The position depends on the text before it; only the subject matters here.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().subject.kind, Subject::Kind::entry);
            EXPECT_EQ(result.error().subject.first, "package.json");
            continue;
        }
        // Every other row compares the full text and the whole subject.
        expect_about(result, c.text, c.subject, c.name);
    }
}

// inventory refuses a file name containing a colon and reports it relative to the walked root, as
// "docs/a:b", not as the full path.
TEST(PackageSubjects, InventoryNamesThePath) {
    fixture::ScratchDir scratch;
    fixture::write_file(scratch / "p/docs/ok.txt", "x");
    fixture::write_file(scratch / "p/docs/a:b", "x");
    expect_about(package::inventory(scratch / "p"), "Unsafe package path", Subject::entry("docs/a:b"), "unsafe");
}

// insert returns false when a name folds to the same case as an earlier one, as "Straße" and
// "STRASSE" do. clash then returns the earlier name as it was first inserted and follows the
// latest collision, from the Straße pair to the "other" pair.
TEST(PackageSubjects, SeenPathsKnowsTheEarlierName) {
    velkor::platform::unicode::SeenPaths seen;
    ASSERT_TRUE(seen.insert("Stra\xC3\x9F" "e"));
    ASSERT_TRUE(seen.insert("other"));
    EXPECT_FALSE(seen.insert("STRASSE"));
    EXPECT_EQ(seen.clash(), "Stra\xC3\x9F" "e");
    EXPECT_FALSE(seen.insert("OTHER"));
    EXPECT_EQ(seen.clash(), "other");
}

}  // namespace
