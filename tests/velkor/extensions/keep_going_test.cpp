// The walk and the manifest rules for a caller that collects failures (the
// producer): every refused entry and every failing field in the order met,
// the first exactly what the gate gets without a collector; and a value of
// the wrong JSON type named by its path.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "velkor/extensions/manifest.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "tests/support/zip_builder.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velkor::bootstrap::Failures;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using namespace velkor::extensions;

// Checks the caller that collects failures instead of stopping at the first one.
// `walk_verified_archive` and `validate_manifest` are each given a `Failures` pointer. Each test
// then checks the kept list entry by entry, and checks that the returned error and a second call
// with no collector both equal the first kept failure. `read_manifest` is then fed JSON with
// values of the wrong type, and the `Subject` it returns must name the JSON path. Its text must
// still equal `parse_manifest`'s error. `Want` and `expect_same` compare a failure's text and all
// three parts of its subject.
struct Want {
    std::string text;
    Subject subject;
};

// Casting the `Message` to `std::string` compares only its text; the subject's kind, first and
// second are checked one by one. `name` labels which case and index failed.
void expect_same(const Message& got, const Want& want, const std::string& name) {
    EXPECT_EQ(static_cast<const std::string&>(got), want.text) << name;
    EXPECT_EQ(got.subject.kind, want.subject.kind) << name;
    EXPECT_EQ(got.subject.first, want.subject.first) << name;
    EXPECT_EQ(got.subject.second, want.subject.second) << name;
}

// The Unix mode goes in the high 16 bits of each item's external attributes. A name ending in '/'
// becomes a directory (040755), and any other name a regular file (0100644). For example, "a./"
// gets 040755 << 16.
std::vector<std::uint8_t> zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<velkor::tests::support::zip::Item> items;
    for (const auto& [name, data] : entries) {
        items.push_back(velkor::tests::support::zip::Item{
            .name = name, .data = data, .external = (name.ends_with('/') ? 040755U : 0100644U) << 16});
    }
    return velkor::tests::support::zip::build(items).bytes;
}

// Builds a field subject: the first part is always manifest.json, and the second part is the JSON
// path.
Subject field(std::string_view path) { return Subject::field("manifest.json", path); }

// This manifest has two faults: an id with uppercase and a low line, and a web page that is absent
// from the archive. The archive also has faulty names, so entry failures and field failures are
// reported together.
TEST(KeepGoing, TheWalkNamesEveryEntryAndField) {
    const std::string manifest =
        R"({"id":"Bad_Id","version":"1.0.0","protocol":1,"minAppVersion":"1.2.0",)"
        R"("background":{"kind":"javaScript","entry":"bg.js"},"web":"missing.html","dataVersion":1})";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<Want> want;
    };
    // In the first case, all entry failures come before any field failure. The case-only duplicate
    // names both entries, the earlier one first. In the second case, a manifest that fails to
    // parse adds one failure and then stops; no field is judged. In the third case, a manifest
    // inside a folder is not found, and the failure names the root path manifest.json.
    const std::vector<Case> cases = {
        {"entries, then fields",
         {{"manifest.json", manifest}, {"Bg.js", ""}, {"bg.js", ""}, {"CON.txt", ""}, {"a./", ""}},
         {{"Duplicate extension archive path", Subject::entries("Bg.js", "bg.js")},
          {"Unsafe package path", Subject::entry("CON.txt")},
          {"Unsafe package path", Subject::entry("a./")},
          {"Invalid extension id", field("$.id")},
          // bg.js was refused as a name, yet the archive holds it: not missing.
          {"Missing declared extension entry: missing.html", field("$.web")}}},
        {"a manifest that is not JSON ends it",
         {{"CON.txt", ""}, {"manifest.json", "{\"id\": }"}},
         {{"Unsafe package path", Subject::entry("CON.txt")},
          {"expected value at line 1 column 8", Subject::entry("manifest.json")}}},
        {"no manifest",
         {{"ext/manifest.json", manifest}, {"aux.js", ""}},
         {{"Unsafe package path", Subject::entry("aux.js")},
          {"specified file not found in archive", Subject::entry("manifest.json")}}},
    };
    for (const auto& c : cases) {
        const auto bytes = zip(c.entries);
        Failures kept;
        // With a collector, the walk keeps going past the first failure but still returns an
        // error.
        auto result = walk_verified_archive(bytes, &kept);
        ASSERT_FALSE(result.has_value()) << c.name;
        // `ASSERT_EQ` stops here on a count mismatch, so the indexed loop below never reads past
        // either vector.
        ASSERT_EQ(kept.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < kept.size(); ++i) expect_same(kept[i], c.want[i], c.name + " #" + std::to_string(i));
        expect_same(result.error(), c.want.front(), c.name + ": the result is the first");
        // Without a collector, the walk must stop at the same first failure and report it
        // unchanged.
        auto alone = walk_verified_archive(bytes);
        ASSERT_FALSE(alone.has_value()) << c.name;
        expect_same(alone.error(), c.want.front(), c.name + ": without a collector");
    }
}

// Each faulty field yields its own failure, in rule order. The icon ending in .gif gives only the
// file-type failure, with no missing-entry failure. The repeated native file is reported as
// missing at both indices rather than as a duplicate. The native entry that is left out of
// `nativeFiles` is judged last.
TEST(KeepGoing, EveryFieldIsJudged) {
    Manifest m;
    m.id = "Acme";
    m.name = " ";
    m.version = "1.4";
    m.protocol = 1;
    m.minAppVersion = "2.0.0";
    // The session is empty (`std::nullopt`) while a credential is set, which is the rule at
    // `$.credential`. The second "open" is a duplicate at index 1.
    m.background = Native{"bin/helper", "darwin-aarch64", Elevation::never, std::nullopt, {"open", "open"}};
    m.credential = "acme.kind";
    m.workspace = Workspace{"ws/icon.gif", "ws/page.html", {}};
    m.content = {Content{{}, "content/missing.js", RunAt::documentStart, false, World::isolated, {}}};
    m.nativeFiles = {"lib/missing.so", "lib/missing.so"};
    // Only the helper and the page exist, so the content script and both native files are missing.
    const ArchiveFiles files = {"bin/helper", "ws/page.html"};
    const std::vector<Want> want = {
        {"Invalid extension id", field("$.id")},
        {"Invalid extension name", field("$.name")},
        {"unexpected end of input while parsing minor version number", field("$.version")},
        {"Invalid or duplicate page command", field("$.background.pageCommands[1]")},
        {"A native extension with a credential needs a business session", field("$.credential")},
        {"Workspace icon must be a PNG and its page HTML", field("$.workspace.icon")},
        {"Workspace needs one to six tabs", field("$.workspace.tabs")},
        {"Missing declared extension entry: content/missing.js", field("$.content[0].script")},
        {"Content script needs a site allowlist", field("$.content[0].matches")},
        {"Missing declared extension entry: lib/missing.so", field("$.nativeFiles[0]")},
        {"Missing declared extension entry: lib/missing.so", field("$.nativeFiles[1]")},
        {"Native entry must be included in nativeFiles", field("$.background.entry")},
    };
    Failures kept;
    auto result = validate_manifest(m, files, &kept);
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(kept.size(), want.size());
    for (std::size_t i = 0; i < kept.size(); ++i) expect_same(kept[i], want[i], "#" + std::to_string(i));
    auto alone = validate_manifest(m, files);
    ASSERT_FALSE(alone.has_value());
    expect_same(alone.error(), want.front(), "without a collector");
}

// A value of the wrong JSON type names its own path, down to array indices. A missing top-level
// field or text that is not JSON names the manifest.json entry instead. In the negative-protocol
// case, later required fields are absent, yet the protocol is still the one named.
TEST(KeepGoing, AValueOfTheWrongTypeNamesItsPath) {
    // `rest` is spliced in after the background and before dataVersion, so extra fields such as
    // content or workspace can be added.
    const auto text = [](const std::string& background, const std::string& rest = {}) {
        return R"({"id":"acme","version":"1.0.0","protocol":1,"minAppVersion":"1.2.0","background":)" + background +
               rest + R"(,"dataVersion":1})";
    };
    const std::string js = R"({"kind":"javaScript","entry":"bg.js"})";
    struct Case {
        std::string name;
        std::string json;
        Subject subject;
    };
    const std::vector<Case> cases = {
        {"background a string", text("\"js/bg.js\""), field("$.background")},
        {"unknown kind", text(R"({"kind":"wasm","entry":"x"})"), field("$.background")},
        {"entry missing from the background", text(R"({"kind":"javaScript"})"), field("$.background")},
        {"commands a string", text(R"({"kind":"native","entry":"x","target":"t","pageCommands":"open"})"),
         field("$.background.pageCommands")},
        {"second command a number", text(R"({"kind":"native","entry":"x","target":"t","pageCommands":["a",2]})"),
         field("$.background.pageCommands[1]")},
        {"unknown run time",
         text(js, R"(,"content":[{"matches":["x"],"script":"c.js","runAt":"late","world":"main"}])"),
         field("$.content[0].runAt")},
        {"tab title a number",
         text(js, R"(,"workspace":{"icon":"i.png","page":"p.html","tabs":[{"id":"a","title":"A"},{"id":"b","title":5}]})"),
         field("$.workspace.tabs[1].title")},
        {"negative protocol", R"({"id":"acme","version":"1.0.0","protocol":-1})", field("$.protocol")},
        {"a field missing at the top", R"({"version":"1.0.0"})", Subject::entry("manifest.json")},
        {"not JSON", R"({"id": })", Subject::entry("manifest.json")},
    };
    // Each case must fail both readers. The subject comes from `read_manifest` and is checked part
    // by part.
    for (const auto& c : cases) {
        auto read = read_manifest(c.json);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().subject.kind, c.subject.kind) << c.name;
        EXPECT_EQ(read.error().subject.first, c.subject.first) << c.name;
        EXPECT_EQ(read.error().subject.second, c.subject.second) << c.name;
        // The text is the gate's, the path never part of it.
        auto parsed = parse_manifest(c.json);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        // `parse_manifest`'s error converts to a string here, so the two texts must match byte for
        // byte.
        EXPECT_EQ(static_cast<const std::string&>(read.error()), parsed.error()) << c.name;
    }
}

}  // namespace
