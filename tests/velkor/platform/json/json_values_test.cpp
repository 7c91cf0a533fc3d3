// What the vectors cannot show: the values that reading produces (defaults,
// enumerations, background alternatives, array forms, "files" last-wins) and
// nesting far beyond any stack.
#include <string>

#include <gtest/gtest.h>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/manifest.hpp"
#include "velkor/platform/json/json.hpp"

namespace {

namespace ext = velkor::extensions;
namespace pkg = velkor::bootstrap::package;

// kHead opens an extension manifest object with its required members and ends on a comma. Each
// test appends its own members and the closing brace. Tests never change the required values, only
// what they append.
const std::string kHead = R"({"id":"a","version":"1.0.0","protocol":1,"minAppVersion":"2.0.0","dataVersion":7,)";

// A parse failure is recorded as a non-fatal failure that shows the parser's message. A default
// Manifest is then returned, so the test goes on and its later checks fail on default values
// instead of dereferencing an empty result.
ext::Manifest parse_ok(const std::string& text) {
    auto m = ext::parse_manifest(text);
    EXPECT_TRUE(m.has_value()) << m.error();
    return m ? *m : ext::Manifest{};
}

// Every member is set, including every optional field of a native background, two workspace tabs
// and one content script, and each must come back as written. The dataVersion 4294967295 is the
// largest 32-bit unsigned value, so it must survive without wrapping.
TEST(ParseManifest, ReadsEveryMember) {
    const auto m = parse_ok(R"({
      "id": "com.example.notes", "name": "Notes", "version": "1.2.3", "protocol": 1,
      "minAppVersion": "2.0.0", "credential": "basic", "web": "web/index.html",
      "background": {"pageCommands": ["open", "close"], "kind": "native", "entry": "bin/notes",
                     "target": "darwin-aarch64", "elevation": "required", "session": "start"},
      "workspace": {"icon": "i.png", "page": "p.html",
                    "tabs": [{"id": "main", "title": "Main", "titleEn": "Main EN"}, {"id": "x", "title": "X"}]},
      "content": [{"matches": ["https://e/*"], "script": "c.js", "runAt": "documentReady",
                   "allFrames": true, "world": "main", "siteResponses": ["r"]}],
      "nativeFiles": ["bin/notes"], "dataVersion": 4294967295, "reportsWork": true})");
    EXPECT_EQ(m.id, "com.example.notes");
    EXPECT_EQ(m.name, "Notes");
    EXPECT_EQ(m.version, "1.2.3");
    EXPECT_EQ(m.protocol, 1u);
    EXPECT_EQ(m.minAppVersion, "2.0.0");
    EXPECT_EQ(m.credential, "basic");
    EXPECT_EQ(m.web, "web/index.html");
    // The background is a variant whose alternative is chosen by "kind". The ASSERT stops the test
    // before std::get could throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<ext::Native>(m.background));
    const auto& native = std::get<ext::Native>(m.background);
    EXPECT_EQ(native.entry, "bin/notes");
    EXPECT_EQ(native.target, "darwin-aarch64");
    EXPECT_EQ(native.elevation, ext::Elevation::required);
    EXPECT_EQ(native.session, "start");
    EXPECT_EQ(native.pageCommands, (std::vector<std::string>{"open", "close"}));
    ASSERT_TRUE(m.workspace.has_value());
    EXPECT_EQ(m.workspace->icon, "i.png");
    EXPECT_EQ(m.workspace->page, "p.html");
    ASSERT_EQ(m.workspace->tabs.size(), 2u);
    EXPECT_EQ(m.workspace->tabs[0].titleEn, "Main EN");
    EXPECT_EQ(m.workspace->tabs[1].title, "X");
    // The second tab gives no titleEn, so it stays an empty optional rather than an empty string.
    EXPECT_FALSE(m.workspace->tabs[1].titleEn.has_value());
    ASSERT_EQ(m.content.size(), 1u);
    EXPECT_EQ(m.content[0].matches, std::vector<std::string>{"https://e/*"});
    EXPECT_EQ(m.content[0].script, "c.js");
    EXPECT_EQ(m.content[0].runAt, ext::RunAt::documentReady);
    EXPECT_TRUE(m.content[0].allFrames);
    EXPECT_EQ(m.content[0].world, ext::World::main);
    EXPECT_EQ(m.content[0].siteResponses, std::vector<std::string>{"r"});
    EXPECT_EQ(m.nativeFiles, std::vector<std::string>{"bin/notes"});
    EXPECT_EQ(m.dataVersion, 4294967295u);
    EXPECT_TRUE(m.reportsWork);
}

TEST(ParseManifest, LeftOutMembersTakeTheirDefaults) {
    // name is written as an explicit null, while credential, web and workspace are left out. The
    // check below treats all four alike.
    const auto m = parse_ok(kHead + R"("name":null,"background":{"kind":"javaScript","entry":"b.js"},
        "content":[{"matches":[],"script":"s","runAt":"documentStart","world":"isolated"}]})");
    EXPECT_FALSE(m.name || m.credential || m.web || m.workspace);
    EXPECT_TRUE(m.nativeFiles.empty());
    EXPECT_FALSE(m.reportsWork);
    ASSERT_TRUE(std::holds_alternative<ext::JavaScript>(m.background));
    EXPECT_EQ(std::get<ext::JavaScript>(m.background).entry, "b.js");
    ASSERT_EQ(m.content.size(), 1u);
    // The content entry leaves out allFrames and siteResponses, so they read as false and empty.
    EXPECT_FALSE(m.content[0].allFrames);
    EXPECT_TRUE(m.content[0].siteResponses.empty());

    // A native background with only entry and target shows the native defaults: elevation never,
    // no session and no page commands.
    const auto n = parse_ok(kHead + R"("background":{"kind":"native","entry":"e","target":"t"}})");
    const auto& native = std::get<ext::Native>(n.background);
    EXPECT_EQ(native.elevation, ext::Elevation::never);
    EXPECT_FALSE(native.session.has_value());
    EXPECT_TRUE(native.pageCommands.empty());
}

TEST(ParseManifest, ArrayAndObjectFormsGiveTheSameValues) {
    // The array form lists members by position: id, name, version, protocol, minAppVersion,
    // background, credential, web, workspace, content, nativeFiles, dataVersion. Nested records
    // are arrays too; the background reads kind, entry, target, elevation, session, pageCommands.
    // Enumeration values are one-member objects keyed by the variant name, such as
    // {"required":null}.
    const auto m = parse_ok(R"(["a","N","1.0.0",1,"2.0.0",["native","e","t",{"required":null},"s",["p"]],
        "c","w",["i","p",[["t","T"]]],[[["m"],"s",{"documentReady":null},true,{"main":null}]],["f"],9])");
    EXPECT_EQ(m.name, "N");
    EXPECT_EQ(m.credential, "c");
    EXPECT_EQ(m.web, "w");
    EXPECT_EQ(m.dataVersion, 9u);
    const auto& native = std::get<ext::Native>(m.background);
    EXPECT_EQ(native.elevation, ext::Elevation::required);
    EXPECT_EQ(native.session, "s");
    EXPECT_EQ(native.pageCommands, std::vector<std::string>{"p"});
    ASSERT_TRUE(m.workspace && m.workspace->tabs.size() == 1);
    EXPECT_EQ(m.workspace->tabs[0].id, "t");
    ASSERT_EQ(m.content.size(), 1u);
    EXPECT_EQ(m.content[0].runAt, ext::RunAt::documentReady);
    EXPECT_EQ(m.content[0].world, ext::World::main);
    EXPECT_TRUE(m.content[0].allFrames);
    EXPECT_EQ(m.nativeFiles, std::vector<std::string>{"f"});

    // An enumeration object may also carry an empty object as its value: {"never":{}} reads as
    // Elevation::never.
    const auto e = parse_ok(kHead + R"("background":{"kind":"native","entry":"e","target":"t","elevation":{"never":{}}}})");
    EXPECT_EQ(std::get<ext::Native>(e.background).elevation, ext::Elevation::never);
}

TEST(ParseManifest, EscapesAreDecoded) {
    const auto m = parse_ok(kHead + R"("\u006eame":"\u00e9\ud83d\ude00\n\/","background":["javaScript","b"]})");
    EXPECT_EQ(m.name, "\xC3\xA9\xF0\x9F\x98\x80\n/");
}

TEST(DecodeManifest, ReadsValuesAndTheLastOfARepeatedFile) {
    // The unknown member "x" holds a lone surrogate escape and still does not stop decoding.
    // "files" repeats the key a.exe; the later value "22" replaces "00", and the map keeps one
    // entry per key.
    const auto m = pkg::decode_manifest(
        R"({"x":"\ud800","protocol":1,"version":"1.0.0","target":"windows-x86_64","application":"a.exe",
            "files":{"a.exe":"00","b":"11","a.exe":"22"}})");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->protocol, 1u);
    EXPECT_EQ(m->version, "1.0.0");
    EXPECT_EQ(m->target, "windows-x86_64");
    EXPECT_EQ(m->application, "a.exe");
    EXPECT_EQ(m->files, (std::map<std::string, std::string>{{"a.exe", "22"}, {"b", "11"}}));

    // The package manifest's array form takes protocol, version, target, application and files in
    // that order. protocol accepts 4294967295, the largest 32-bit unsigned value.
    const auto a = pkg::decode_manifest(R"([4294967295,"v","t","app",{"k":"v"}])");
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->protocol, 4294967295u);
    EXPECT_EQ(a->files.at("k"), "v");
}

// A member nobody reads may nest as deep as the text allows; it is skipped
// without recursion. Unclosed, it still ends in a message.
TEST(Nesting, AMillionLevelsInAnUnknownMemberAreSkipped) {
    const std::size_t depth = 1000000;
    std::string deep;
    deep.reserve(depth * 6);
    // Levels alternate: even k opens an array, odd k opens an object with key "k". At most five
    // bytes per level keeps the depth * 6 reservation large enough.
    for (std::size_t k = 0; k < depth; ++k) deep += k % 2 ? "{\"k\":" : "[";
    std::string closing = "1";
    // Counting k back down closes each level with the bracket matching its opener, innermost
    // first, around the single value 1.
    for (std::size_t k = depth; k-- > 0;) closing += k % 2 ? "}" : "]";

    const std::string ext_text = kHead + R"("background":["javaScript","b"],"x":)" + deep + closing + "}";
    EXPECT_TRUE(ext::parse_manifest(ext_text).has_value());
    const std::string pkg_text = R"({"protocol":1,"version":"v","target":"t","application":"a","files":{},"x":)" +
                                 deep + closing + "}";
    EXPECT_TRUE(pkg::decode_manifest(pkg_text).has_value());

    // Without closers, the parser reaches the end inside the innermost level. That level is k =
    // 999999, which is odd, so it is an object. The error is placed at the last character, whose
    // 1-based column on this one-line text equals the text's length.
    const std::string unclosed = kHead + R"("x":)" + deep + "1";
    EXPECT_EQ(ext::parse_manifest(unclosed).error(),
              "EOF while parsing an object at line 1 column " + std::to_string(unclosed.size()));
}

// Everything inside the background is collected and counts: the manifest is
// level 1, the background level 2, so 125 arrays inside fit and 126 do not.
TEST(Nesting, TheBackgroundIsLimitedTo127Levels) {
    const auto with = [](std::size_t arrays) {
        return kHead + R"("background":{"kind":"javaScript","entry":"b","x":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}}";
    };
    EXPECT_TRUE(ext::parse_manifest(with(125)).has_value());
    const std::string text = with(126);
    // The manifest is level 1 and the background level 2, so the n-th array is level n + 2. The
    // 126th array would be level 128, one past the limit, and the error points at that bracket.
    const std::size_t column = text.find('[') + 126;  // the 126th bracket, 1-based
    EXPECT_EQ(ext::parse_manifest(text).error(), "recursion limit exceeded at line 1 column " + std::to_string(column));
}

TEST(Error, DisplaysItsPositionForErr) {
    const velkor::platform::json::Error error{"missing field `files`", 6, 1, {}};
    EXPECT_EQ(velkor::bootstrap::err(error), "missing field `files` at line 6 column 1");
}

}  // namespace
