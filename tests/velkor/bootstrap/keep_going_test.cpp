// Extraction for a caller that collects its failures (the producer): every
// refused name, kind and link text in the order met, the first exactly what
// the gate gets without a collector, and nothing left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "tests/velkor/bootstrap/fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace package = velkor::bootstrap::package;
using velkor::bootstrap::Failures;
using velkor::bootstrap::Subject;

// Each archive here opens with this plain file, which is never among the refusals expected.
const fixture::TarEntry EXE = fixture::file("velkor-desktop.exe", "MZ");

struct Want {
    std::string text;
    Subject subject;
};

// Compares a Message both ways it is used: its text through the std::string view, and its
// subject's kind and its one or two names; name labels the case in failure output.
void expect_same(const velkor::bootstrap::Message& got, const Want& want, const std::string& name) {
    EXPECT_EQ(static_cast<const std::string&>(got), want.text) << name;
    EXPECT_EQ(got.subject.kind, want.subject.kind) << name;
    EXPECT_EQ(got.subject.first, want.subject.first) << name;
    EXPECT_EQ(got.subject.second, want.subject.second) << name;
}

TEST(KeepGoing, ExtractionNamesEveryRefusal) {
    struct Case {
        std::string name;
        std::vector<fixture::TarEntry> entries;
        std::vector<Want> want;
    };
    // Refusals are expected in entry order, except that links are judged after the last entry: abs
    // is refused for its absolute text while being read, but d/up, whose ../.. climbs out from d,
    // comes last. The colliding pair is reported once, naming both entries, and the second case
    // shows d linking to "." making d/x an entry with a link parent.
    const std::vector<Case> cases = {
        {"names, kinds and links",
         {EXE, fixture::file("res/CON.txt", "x"), fixture::file("bad\xff", "x"), fixture::file("A.txt", "1"),
          fixture::file("a.txt", "2"), fixture::other("pipe", '6'), fixture::symlink("abs", "/etc"),
          fixture::dir("d/"), fixture::symlink("d/up", "../.."), fixture::file("z:z", "x")},
         {{"Unsafe package path", Subject::entry("res/CON.txt")},
          {"Non-UTF8 archive path", Subject::entry("bad\xff")},
          {"Duplicate archive path", Subject::entries("A.txt", "a.txt")},
          {"Unsupported archive entry", Subject::entry("pipe")},
          {"Absolute archive symlink", Subject::entry("abs")},
          {"Unsafe package path", Subject::entry("z:z")},
          // Links are judged once the last entry is read, as ever.
          {"Symlink escapes package", Subject::entry("d/up")}}},
        {"links only",
         {EXE, fixture::symlink("d", "."), fixture::symlink("d/x", "y"), fixture::symlink("up", "..")},
         {{"Archive entry has a symlink parent", Subject::entry("d/x")},
          {"Symlink escapes package", Subject::entry("up")}}},
        {"one refusal", {EXE, fixture::file("aux", "x")}, {{"Unsafe package path", Subject::entry("aux")}}},
    };
    for (const auto& c : cases) {
        const auto archive = fixture::targz(c.entries);
        fixture::ScratchDir scratch;
        Failures kept;
        package::Inventory tree;
        // With a collector, extraction goes on past the first refusal and records each one in
        // kept, yet must still return the first as its error and leave no destination behind.
        auto result = package::extract_archive(archive, scratch / "package", tree, &kept);
        ASSERT_FALSE(result.has_value()) << c.name;
        ASSERT_EQ(kept.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < kept.size(); ++i) expect_same(kept[i], c.want[i], c.name + " #" + std::to_string(i));
        expect_same(result.error(), c.want.front(), c.name + ": the result is the first");
        EXPECT_FALSE(fs::exists(scratch / "package")) << c.name;

        // Without a collector: the same first refusal, as the gate sees it.
        fixture::ScratchDir gate;
        // A separate scratch directory keeps this run apart from the first; without a collector
        // only the first refusal is returned.
        auto alone = package::extract_archive(archive, gate / "package");
        ASSERT_FALSE(alone.has_value()) << c.name;
        expect_same(alone.error(), c.want.front(), c.name + ": without a collector");
    }
}

TEST(KeepGoing, AnArchiveWithoutRefusalsIsExtracted) {
    fixture::ScratchDir scratch;
    Failures kept;
    package::Inventory tree;
    ASSERT_TRUE(package::extract_archive(fixture::targz({EXE, fixture::file("lib/a.dll", "a")}), scratch / "package",
                                         tree, &kept)
                    .has_value());
    EXPECT_TRUE(kept.empty());
    // tree holds one key per extracted file: the exe and lib/a.dll.
    EXPECT_EQ(tree.size(), 2U);
    EXPECT_EQ(fixture::read_file(scratch / "package" / "lib/a.dll"), "a");
}

TEST(KeepGoing, AMissingManifestIsNamed) {
    fixture::ScratchDir scratch;
    fixture::write_file(scratch / "package" / "velkor-desktop.exe", "MZ");
    // With no package.json in the tree, the OS error text is returned and its subject names the
    // manifest as an entry.
    auto result = package::verify_package(scratch / "package", nullptr, "windows-x86_64");
    ASSERT_FALSE(result.has_value());
    expect_same(result.error(), {"No such file or directory (os error 2)", Subject::entry("package.json")},
                "missing package.json");
}

TEST(KeepGoing, AValueOfTheWrongTypeNamesItsPath) {
    struct Case {
        std::string name;
        std::string json;
        Subject subject;
    };
    // Type errors inside parsed JSON carry a field subject with a JSON path such as $.protocol or
    // $.files["lib/a.dll"]; a missing member, or text that is not JSON, names only package.json as
    // an entry.
    const std::vector<Case> cases = {
        {"protocol a string", R"({"protocol": "1"})", Subject::field("package.json", "$.protocol")},
        {"a digest a number", R"({"protocol": 1, "version": "1.4.0", "target": "t", "application": "a",)"
                              R"( "files": {"lib/a.dll": 5}})",
         Subject::field("package.json", "$.files[\"lib/a.dll\"]")},
        {"a member missing", R"({"protocol": 1})", Subject::entry("package.json")},
        {"not JSON", "[", Subject::entry("package.json")},
    };
    for (const auto& c : cases) {
        auto read = package::read_manifest(c.json);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().subject.kind, c.subject.kind) << c.name;
        EXPECT_EQ(read.error().subject.first, c.subject.first) << c.name;
        EXPECT_EQ(read.error().subject.second, c.subject.second) << c.name;
        // read_manifest's message text must equal decode_manifest's error for the same input, so
        // both readers report alike.
        EXPECT_EQ(static_cast<const std::string&>(read.error()), package::decode_manifest(c.json).error()) << c.name;
    }
}

}  // namespace
