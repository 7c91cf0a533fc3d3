// What an extension failure is about, beside its text: the entry, the
// manifest field by its JSON path, or the operand. The text itself is the
// gate's, unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkor/extensions/manifest.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "tests/support/zip_builder.hpp"

// The archives below name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using namespace velkor::extensions;

// Keeps the subject parts flat, so a case can list kind, first and second without building a
// `Subject`.
struct Expected {
    std::string text;
    Subject::Kind kind;
    std::string first;
    std::string second;
};

// `ASSERT_FALSE` returns only from this helper, so a case that succeeds is reported and the
// calling loop moves on to the next case.
void expect_failure(const std::expected<void, Message>& result, const Expected& want, const std::string& name) {
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(static_cast<const std::string&>(result.error()), want.text) << name;
    EXPECT_EQ(result.error().subject.kind, want.kind) << name;
    EXPECT_EQ(result.error().subject.first, want.first) << name;
    EXPECT_EQ(result.error().subject.second, want.second) << name;
}

// A minimal manifest that declares bg.js as its JavaScript background. Every archive that should
// pass the entry checks must also hold bg.js; otherwise the declared-entry failure appears.
constexpr std::string_view MANIFEST = R"({"id":"sample","version":"1.0.0","protocol":1,"minAppVersion":"1.2.0",
 "background":{"kind":"javaScript","entry":"bg.js"},"dataVersion":1})";

// Directories (names ending in '/') get mode 040755 and files get 0100644, both in the high 16
// bits of the external attributes.
std::vector<std::uint8_t> zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<velkor::tests::support::zip::Item> items;
    for (const auto& [name, data] : entries) {
        items.push_back(velkor::tests::support::zip::Item{.name = name, .data = data, .external = (name.ends_with('/') ? 040755U : 0100644U) << 16});
    }
    return velkor::tests::support::zip::build(items).bytes;
}

// Drops the walk's success value and keeps only the `Message`, so the result fits
// `expect_failure`.
std::expected<void, Message> walk(const std::vector<std::uint8_t>& bytes) {
    auto result = walk_verified_archive(bytes);
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
}

TEST(ExtensionSubjects, TheWalkNamesTheEntry) {
    const std::string manifest(MANIFEST);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        Expected want;
    };
    // In the directory and file case, "d/" and "D" clash by letter case, and the directory is
    // named without its slash. The manifest placed under ext/ is not found, and the failure names
    // the root path. A declared background entry that is absent is a field failure at
    // `$.background.entry`, not an entry failure.
    const std::vector<Case> cases = {
        {"unsafe name", {{"manifest.json", manifest}, {"bg.js", ""}, {"CON.txt", ""}},
         {"Unsafe package path", Subject::Kind::entry, "CON.txt", ""}},
        {"a directory named with its slash", {{"manifest.json", manifest}, {"bg.js", ""}, {"a./", ""}},
         {"Unsafe package path", Subject::Kind::entry, "a./", ""}},
        {"case duplicate, earlier first", {{"manifest.json", manifest}, {"Bg.js", ""}, {"bg.js", ""}},
         {"Duplicate extension archive path", Subject::Kind::entries, "Bg.js", "bg.js"}},
        {"directory and file", {{"manifest.json", manifest}, {"bg.js", ""}, {"d/", ""}, {"D", ""}},
         {"Duplicate extension archive path", Subject::Kind::entries, "d", "D"}},
        {"one folder too high", {{"ext/manifest.json", manifest}, {"ext/bg.js", ""}},
         {"specified file not found in archive", Subject::Kind::entry, "manifest.json", ""}},
        {"manifest not JSON", {{"manifest.json", "{\"id\": }"}},
         {"expected value at line 1 column 8", Subject::Kind::entry, "manifest.json", ""}},
        {"declared entry missing", {{"manifest.json", manifest}},
         {"Missing declared extension entry: bg.js", Subject::Kind::field, "manifest.json", "$.background.entry"}},
    };
    for (const auto& c : cases) expect_failure(walk(zip(c.entries)), c.want, c.name);
    // Mode 0120777 is a Unix symbolic link, which the walk refuses as a special file, naming the
    // link's own entry.
    std::vector<velkor::tests::support::zip::Item> items{{.name = "manifest.json", .data = manifest, .external = 0100644U << 16},
                                     {.name = "bin/link", .data = "bg.js", .external = 0120777U << 16}};
    expect_failure(walk(velkor::tests::support::zip::build(items).bytes),
                   {"Extension archive contains a special file", Subject::Kind::entry, "bin/link", ""}, "special file");
}

// Passes every rule, as the first assertion below checks. The first content script runs in the
// main world with a site response, and the second runs in the isolated world with none, so either
// can be broken on its own.
Manifest base() {
    Manifest m;
    m.id = "acme-notes";
    m.version = "1.4.0";
    m.protocol = 1;
    m.minAppVersion = "2.0.0";
    m.background = Native{"bin/helper", "darwin-aarch64", Elevation::never, "acme.session", {"open", "sync"}};
    m.workspace = Workspace{"ws/icon.png", "ws/page.html", {{"notes", "Notes", {}}, {"todo", "Todo", {}}}};
    m.content = {Content{{"https://acme.example/*"}, "content/a.js", RunAt::documentStart, false, World::main, {"x"}},
                 Content{{"https://acme.example/*"}, "content/b.js", RunAt::documentStart, false, World::isolated,
                         {}}};
    m.nativeFiles = {"bin/helper", "lib/native.so"};
    return m;
}

// Holds exactly the paths that the base manifest declares.
const ArchiveFiles FILES = {"bin/helper", "content/a.js", "content/b.js", "lib/native.so", "ws/icon.png",
                            "ws/page.html"};

// Each case starts from a fresh copy of the base and breaks one field. The subject must always be
// a manifest.json field with the given JSON path. Site responses on an isolated-world script are
// named at the array. An empty element is named at its own index.
TEST(ExtensionSubjects, ManifestRulesNameTheField) {
    ASSERT_TRUE(validate_manifest(base(), FILES).has_value());
    struct Case {
        std::string name;
        // A plain function pointer is enough because none of the lambdas capture anything.
        void (*change)(Manifest&);
        std::string text;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"id", [](Manifest& m) { m.id = "Acme"; }, "Invalid extension id", "$.id"},
        {"name", [](Manifest& m) { m.name = " "; }, "Invalid extension name", "$.name"},
        {"version", [](Manifest& m) { m.version = "1.4"; },
         "unexpected end of input while parsing minor version number", "$.version"},
        {"minimum", [](Manifest& m) { m.minAppVersion = "v2"; },
         "unexpected character 'v' while parsing major version number", "$.minAppVersion"},
        {"second page command", [](Manifest& m) { std::get<Native>(m.background).pageCommands[1] = "open"; },
         "Invalid or duplicate page command", "$.background.pageCommands[1]"},
        {"page of the workspace", [](Manifest& m) { m.workspace->page = "ws/page.htm"; },
         "Workspace icon must be a PNG and its page HTML", "$.workspace.page"},
        {"second tab title", [](Manifest& m) { m.workspace->tabs[1].title = "\t"; }, "Invalid workspace tab title",
         "$.workspace.tabs[1].title"},
        {"second content script", [](Manifest& m) { m.content[1].script = "content/c.js"; },
         "Missing declared extension entry: content/c.js", "$.content[1].script"},
        {"unsafe content script", [](Manifest& m) { m.content[1].script = "../c.js"; }, "Unsafe package path",
         "$.content[1].script"},
        {"second site responses", [](Manifest& m) { m.content[1].siteResponses = {"x"}; },
         "Invalid site response declaration", "$.content[1].siteResponses"},
        {"empty site response", [](Manifest& m) { m.content[0].siteResponses = {"x", ""}; },
         "Invalid site response declaration", "$.content[0].siteResponses[1]"},
        {"second native file repeated", [](Manifest& m) { m.nativeFiles[1] = "bin/helper"; },
         "Duplicate native extraction entry", "$.nativeFiles[1]"},
        {"entry left out of the native files", [](Manifest& m) { m.nativeFiles = {"lib/native.so"}; },
         "Native entry must be included in nativeFiles", "$.background.entry"},
    };
    for (const auto& c : cases) {
        Manifest m = base();
        c.change(m);
        expect_failure(validate_manifest(m, FILES), {c.text, Subject::Kind::field, "manifest.json", c.path}, c.name);
    }
}

// Passes the expected id, version, App version and native target in that order. A mismatch names
// the operand by its uppercase label and gives the value passed in.
TEST(ExtensionSubjects, ReleaseChecksNameTheOperand) {
    const Manifest m = base();
    ASSERT_TRUE(check_release(m, "acme-notes", "1.4.0", "2.0.0", "darwin-aarch64").has_value());
    expect_failure(check_release(m, "acme", "1.4.0", "2.0.0", "darwin-aarch64"),
                   {"Extension identity does not match assigned release", Subject::Kind::operand, "EXTENSION-ID", "acme"},
                   "id");
    expect_failure(check_release(m, "acme-notes", "1.4.1", "2.0.0", "darwin-aarch64"),
                   {"Extension identity does not match assigned release", Subject::Kind::operand, "VERSION", "1.4.1"},
                   "version");
    // An App at 1.9.0 is older than the manifest's minAppVersion of 2.0.0. An App version of "2"
    // does not parse and gets the version reader's message.
    expect_failure(check_release(m, "acme-notes", "1.4.0", "1.9.0", "darwin-aarch64"),
                   {"Extension requires a newer App or another protocol", Subject::Kind::operand, "APP-VERSION", "1.9.0"},
                   "older App");
    expect_failure(check_release(m, "acme-notes", "1.4.0", "2", "darwin-aarch64"),
                   {"unexpected end of input while parsing major version number", Subject::Kind::operand,
                    "APP-VERSION", "2"},
                   "App version that does not parse");
    expect_failure(check_release(m, "acme-notes", "1.4.0", "2.0.0", "windows-x86_64"),
                   {"Extension native target does not match this App", Subject::Kind::operand, "TARGET",
                    "windows-x86_64"},
                   "target");
    // A protocol mismatch shares the older-App text, but it is blamed on the manifest's
    // `$.protocol` field, not on an operand.
    Manifest other = base();
    other.protocol = 2;
    expect_failure(check_release(other, "acme-notes", "1.4.0", "2.0.0", "darwin-aarch64"),
                   {"Extension requires a newer App or another protocol", Subject::Kind::field, "manifest.json",
                    "$.protocol"},
                   "protocol");
}

}  // namespace
