/*
 * Checks that `validate_manifest` returns only the first failing rule's message. A fully valid
 * base manifest and archive file set are mutated by one table case at a time. A case with two
 * faults shows which rule is judged first. The cases follow rule order: id, name, version,
 * minAppVersion, credential, session, page commands, session-for-credential, background entry,
 * web, workspace, content scripts and native files. A final test checks `check_declared_entry`:
 * the path is judged for safety before it is looked up, and the lookup is exact.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velkor/extensions/manifest.hpp"

namespace {

using namespace velkor::extensions;

// A manifest that passes every rule and touches every rule's input: a native
// background with session and page commands, a credential, a web page, a
// workspace with two tabs, a content script with site responses.
Manifest base_manifest() {
    // Each mutation runs on a fresh copy of this manifest.
    Manifest m;
    m.id = "acme-notes";
    m.name = "Acme Notes";
    // Pre-release and build parts are included to show that a full semver string passes.
    m.version = "1.4.0-rc.1+build.7";
    m.protocol = 1;
    m.minAppVersion = "2.0.0";
    m.background = Native{"bin/helper", "darwin-aarch64", Elevation::never, "acme.session",
                          {"open_note", "sync"}};
    m.credential = "acme.token";
    m.web = "web/index.html";
    // The first tab has a titleEn and the second has none, so the titleEn rule can be broken on
    // tab 0 alone.
    m.workspace = Workspace{"ws/icon.png", "ws/page.html", {{"notes", "Notes", "Notes"}, {"todo", "Todo", {}}}};
    // Main world, documentStart and not all frames: the base passes with a site response only
    // under these three settings.
    m.content = {Content{{"https://acme.example/*"}, "content/a.js", RunAt::documentStart, false,
                         World::main, {"x-acme: 1"}}};
    // The native entry bin/helper is listed second, so the entry need not be first in
    // `nativeFiles`.
    m.nativeFiles = {"lib/native.so", "bin/helper"};
    return m;
}

// content/b.js is never declared by the base. It is there for the cases that switch to a
// JavaScript background, which shows that extra archive files are allowed.
ArchiveFiles base_files() {
    return {"bin/helper", "content/a.js", "content/b.js", "lib/native.so", "web/index.html",
            "ws/icon.png", "ws/page.html"};
}

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(unit);
    return out;
}

// `std::get` throws `std::bad_variant_access` if the background is not Native. Cases therefore
// call this only while the base's Native background is in place.
Native& native(Manifest& m) { return std::get<Native>(m.background); }
// Dereferences without a check; the base always sets a workspace.
Workspace& ws(Manifest& m) { return *m.workspace; }
WorkspaceTab tab(std::string id, std::string title) { return {std::move(id), std::move(title), {}}; }

struct Case {
    std::string name;
    // May change the manifest, the archive file set, or both, for example to remove a declared
    // file.
    std::function<void(Manifest&, ArchiveFiles&)> mutate;
    std::string expected;  // "" when the manifest passes
};

// An empty string marks a case that must pass.
constexpr const char* OK = "";
// The id is at most 64 bytes and nonempty. Uppercase letters, low lines and full stops fail.
constexpr const char* ID = "Invalid extension id";
// The name is counted in characters, not bytes. At most 64 characters are allowed, blanks
// included. Empty names, names made only of White_Space, names with controls such as tab, NEL or
// DEL, and names that are not valid UTF-8 fail.
constexpr const char* NAME = "Invalid extension name";
// The credential kind is at most 64 bytes and nonempty. Full stops and hyphens pass, but uppercase
// and low lines fail.
constexpr const char* CREDENTIAL = "Invalid extension credential kind";
// The session action fails when empty, when it has uppercase, or past 64 bytes.
constexpr const char* SESSION = "Invalid native session action";
// Page commands fail on repeats, uppercase, hyphens, emptiness, or more than 64 bytes.
constexpr const char* COMMAND = "Invalid or duplicate page command";
// Applies only to a Native background with a credential. A JavaScript background with a credential
// passes.
constexpr const char* NEEDS_SESSION = "A native extension with a credential needs a business session";
// Reported whenever a declared path is unsafe, even if the archive lists it.
constexpr const char* UNSAFE = "Unsafe package path";
constexpr const char* ALLOWLIST = "Content script needs a site allowlist";
// Site responses need the main world, documentStart and allFrames false. Each one must be 1 to 512
// bytes.
constexpr const char* SITE_RESPONSE = "Invalid site response declaration";
constexpr const char* DUPLICATE_NATIVE = "Duplicate native extraction entry";
// Reported only when every declared native file is present. A missing file is reported first.
constexpr const char* JS_NATIVE = "JavaScript extension cannot declare native files";
constexpr const char* ENTRY_NOT_LISTED = "Native entry must be included in nativeFiles";
// The suffix check is case-sensitive and runs before the safety check. An icon that is just ".png"
// passes.
constexpr const char* FILE_TYPES = "Workspace icon must be a PNG and its page HTML";
// Allows 1 to 6 tabs; both 0 and 7 fail.
constexpr const char* TAB_COUNT = "Workspace needs one to six tabs";
// A tab id is 1 to 32 bytes, lowercase, and unique within the workspace.
constexpr const char* TAB_ID = "Invalid or duplicate workspace tab id";
// A title is at most 24 characters and must not be blank or hold control characters; titleEn
// follows the same rules.
constexpr const char* TAB_TITLE = "Invalid workspace tab title";

// The path is appended exactly as written, so any case can predict the message.
std::string missing(std::string_view path) { return "Missing declared extension entry: " + std::string(path); }

// Cases follow the rule order; a case with two faults shows which rule wins.
const std::vector<Case>& cases() {
    // Built once on first use. Commas inside the lambdas apply two faults in one expression. In
    // the id rows, 64 bytes passes and 65 fails. In the name rows, one space plus 62 letters plus
    // one space is 64 characters and passes, and with 63 letters it is 65 and fails. The
    // credential row of "a.b-c" plus 59 nines is exactly 64 and passes.
    static const std::vector<Case> table = {
        {"base passes", [](Manifest&, ArchiveFiles&) {}, OK},
        {"bare javaScript manifest passes",
         [](Manifest& m, ArchiveFiles&) {
             // Every optional field is dropped, and the background becomes JavaScript with an
             // entry present in the archive. The manifest still passes.
             m.name.reset(), m.credential.reset(), m.web.reset(), m.workspace.reset();
             m.content.clear(), m.nativeFiles.clear();
             m.background = JavaScript{"content/b.js"};
         },
         OK},

        // id
        {"id of 64 bytes", [](Manifest& m, ArchiveFiles&) { m.id = std::string(64, 'a'); }, OK},
        {"id of 65 bytes", [](Manifest& m, ArchiveFiles&) { m.id = std::string(65, 'a'); }, ID},
        {"empty id", [](Manifest& m, ArchiveFiles&) { m.id = ""; }, ID},
        {"id with uppercase", [](Manifest& m, ArchiveFiles&) { m.id = "Acme"; }, ID},
        {"id with low line", [](Manifest& m, ArchiveFiles&) { m.id = "acme_notes"; }, ID},
        {"id with full stop", [](Manifest& m, ArchiveFiles&) { m.id = "acme.notes"; }, ID},
        {"bad id before bad version", [](Manifest& m, ArchiveFiles&) { m.id = "A", m.version = "x"; }, ID},

        // name: characters, not bytes; blanks count but do not suffice
        {"name of 64 three-byte characters",
         [](Manifest& m, ArchiveFiles&) { m.name = repeat("\u20ac", 64); }, OK},
        {"name of 65 characters", [](Manifest& m, ArchiveFiles&) { m.name = repeat("\u20ac", 65); }, NAME},
        {"name of blanks", [](Manifest& m, ArchiveFiles&) { m.name = "   "; }, NAME},
        {"name of other White_Space only",
         [](Manifest& m, ArchiveFiles&) { m.name = "\u3000\u00a0"; }, NAME},
        {"empty name", [](Manifest& m, ArchiveFiles&) { m.name = ""; }, NAME},
        {"blanks around count toward 64",
         [](Manifest& m, ArchiveFiles&) { m.name = " " + std::string(62, 'n') + " "; }, OK},
        {"blanks around push past 64",
         [](Manifest& m, ArchiveFiles&) { m.name = " " + std::string(63, 'n') + " "; }, NAME},
        {"name with tab", [](Manifest& m, ArchiveFiles&) { m.name = "a\tb"; }, NAME},
        {"name with NEL", [](Manifest& m, ArchiveFiles&) { m.name = "a\u0085b"; }, NAME},
        {"name with DEL", [](Manifest& m, ArchiveFiles&) { m.name = "a\x7f" "b"; }, NAME},
        {"name not UTF-8", [](Manifest& m, ArchiveFiles&) { m.name = "a\xff"; }, NAME},
        {"bad name before bad version", [](Manifest& m, ArchiveFiles&) { m.name = "\t", m.version = ""; }, NAME},

        // version, then minAppVersion: the reader's message
        {"version without patch", [](Manifest& m, ArchiveFiles&) { m.version = "1.2"; },
         "unexpected end of input while parsing minor version number"},
        {"version with v", [](Manifest& m, ArchiveFiles&) { m.version = "v1.2.3"; },
         "unexpected character 'v' while parsing major version number"},
        {"version with leading zero", [](Manifest& m, ArchiveFiles&) { m.version = "01.2.3"; },
         "invalid leading zero in major version number"},
        {"bad version before bad minAppVersion",
         [](Manifest& m, ArchiveFiles&) { m.version = "1.2.3 ", m.minAppVersion = ""; },
         "unexpected character ' ' after patch version number"},
        {"empty minAppVersion", [](Manifest& m, ArchiveFiles&) { m.minAppVersion = ""; },
         "empty string, expected a semver version"},
        {"bad minAppVersion before bad credential",
         [](Manifest& m, ArchiveFiles&) { m.minAppVersion = "1.2.3-", m.credential = ""; },
         "empty identifier segment in pre-release identifier"},

        // credential kind
        {"credential of 64 kind characters",
         [](Manifest& m, ArchiveFiles&) { m.credential = "a.b-c" + std::string(59, '9'); }, OK},
        {"credential of 65 bytes", [](Manifest& m, ArchiveFiles&) { m.credential = std::string(65, 'a'); }, CREDENTIAL},
        {"empty credential", [](Manifest& m, ArchiveFiles&) { m.credential = ""; }, CREDENTIAL},
        {"credential with uppercase", [](Manifest& m, ArchiveFiles&) { m.credential = "Token"; }, CREDENTIAL},
        {"credential with low line", [](Manifest& m, ArchiveFiles&) { m.credential = "a_b"; }, CREDENTIAL},
        {"bad credential before bad session",
         [](Manifest& m, ArchiveFiles&) { m.credential = "A", native(m).session = ""; }, CREDENTIAL},

        // session action
        {"empty session", [](Manifest& m, ArchiveFiles&) { native(m).session = ""; }, SESSION},
        {"session with uppercase", [](Manifest& m, ArchiveFiles&) { native(m).session = "Open"; }, SESSION},
        {"session of 65 bytes", [](Manifest& m, ArchiveFiles&) { native(m).session = std::string(65, 's'); }, SESSION},
        {"bad session before bad page command",
         [](Manifest& m, ArchiveFiles&) { native(m).session = "S", native(m).pageCommands = {"X"}; }, SESSION},

        // page commands
        {"duplicate page command",
         [](Manifest& m, ArchiveFiles&) { native(m).pageCommands = {"open", "sync", "open"}; }, COMMAND},
        {"page command with uppercase", [](Manifest& m, ArchiveFiles&) { native(m).pageCommands = {"Open"}; }, COMMAND},
        {"page command with hyphen", [](Manifest& m, ArchiveFiles&) { native(m).pageCommands = {"open-note"}; }, COMMAND},
        {"empty page command", [](Manifest& m, ArchiveFiles&) { native(m).pageCommands = {""}; }, COMMAND},
        {"page command of 65 bytes",
         [](Manifest& m, ArchiveFiles&) { native(m).pageCommands = {std::string(65, 'c')}; }, COMMAND},
        {"bad page command before missing session",
         [](Manifest& m, ArchiveFiles&) { native(m).session.reset(), native(m).pageCommands = {"A"}; }, COMMAND},

        // credential needs a session on a native background
        {"native credential without session", [](Manifest& m, ArchiveFiles&) { native(m).session.reset(); }, NEEDS_SESSION},
        {"native without credential or session",
         [](Manifest& m, ArchiveFiles&) { native(m).session.reset(), m.credential.reset(); }, OK},
        {"javaScript with credential",
         [](Manifest& m, ArchiveFiles&) { m.background = JavaScript{"content/b.js"}, m.nativeFiles.clear(); }, OK},
        {"missing session before missing entry",
         [](Manifest& m, ArchiveFiles& f) { native(m).session.reset(), f.erase("bin/helper"); }, NEEDS_SESSION},

        // background entry
        {"native entry missing", [](Manifest& m, ArchiveFiles&) { native(m).entry = "bin/nope"; }, missing("bin/nope")},
        {"native entry unsafe even when listed",
         [](Manifest& m, ArchiveFiles& f) { native(m).entry = "../helper", f.insert("../helper"); }, UNSAFE},
        {"javaScript entry missing",
         [](Manifest& m, ArchiveFiles&) { m.background = JavaScript{"bg.js"}, m.nativeFiles.clear(); }, missing("bg.js")},
        {"missing entry before bad web",
         [](Manifest& m, ArchiveFiles& f) { f.erase("bin/helper"), m.web = "/web"; }, missing("bin/helper")},

        // web
        {"web under other letter case", [](Manifest& m, ArchiveFiles&) { m.web = "Web/Index.html"; }, missing("Web/Index.html")},
        {"web with parent segment", [](Manifest& m, ArchiveFiles&) { m.web = "web/../index.html"; }, UNSAFE},
        {"web with leading slash", [](Manifest& m, ArchiveFiles&) { m.web = "/web/index.html"; }, UNSAFE},
        {"web with backslash", [](Manifest& m, ArchiveFiles&) { m.web = "web\\index.html"; }, UNSAFE},
        {"missing web before bad workspace",
         [](Manifest& m, ArchiveFiles&) { m.web = "w.html", ws(m).tabs.clear(); }, missing("w.html")},

        // workspace
        {"icon suffix in capitals", [](Manifest& m, ArchiveFiles&) { ws(m).icon = "ws/icon.PNG"; }, FILE_TYPES},
        {"page ending in .htm", [](Manifest& m, ArchiveFiles&) { ws(m).page = "ws/page.htm"; }, FILE_TYPES},
        {"suffix rule before unsafe icon", [](Manifest& m, ArchiveFiles&) { ws(m).icon = "/x.gif"; }, FILE_TYPES},
        {"icon that is just the suffix",
         [](Manifest& m, ArchiveFiles& f) { ws(m).icon = ".png", f.insert(".png"); }, OK},
        {"icon missing", [](Manifest&, ArchiveFiles& f) { f.erase("ws/icon.png"); }, missing("ws/icon.png")},
        {"page unsafe", [](Manifest& m, ArchiveFiles&) { ws(m).page = "ws/../page.html"; }, UNSAFE},
        {"missing icon before missing page",
         [](Manifest&, ArchiveFiles& f) { f.erase("ws/icon.png"), f.erase("ws/page.html"); }, missing("ws/icon.png")},
        {"no tabs", [](Manifest& m, ArchiveFiles&) { ws(m).tabs.clear(); }, TAB_COUNT},
        {"seven tabs",
         [](Manifest& m, ArchiveFiles&) {
             // Seven one-letter tab ids, a to g: one more than the limit.
             ws(m).tabs.clear();
             for (char c = 'a'; c <= 'g'; ++c) ws(m).tabs.push_back(tab(std::string(1, c), "T"));
         },
         TAB_COUNT},
        {"six tabs",
         [](Manifest& m, ArchiveFiles&) {
             // Six tabs, a to f: exactly the limit, so the manifest passes.
             ws(m).tabs.clear();
             for (char c = 'a'; c <= 'f'; ++c) ws(m).tabs.push_back(tab(std::string(1, c), "T"));
         },
         OK},
        {"missing page before no tabs",
         [](Manifest& m, ArchiveFiles& f) { f.erase("ws/page.html"), ws(m).tabs.clear(); }, missing("ws/page.html")},
        {"tab id of 32 bytes", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[1].id = std::string(32, 't'); }, OK},
        {"tab id of 33 bytes", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[1].id = std::string(33, 't'); }, TAB_ID},
        {"empty tab id", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].id = ""; }, TAB_ID},
        {"tab id with uppercase", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].id = "Notes"; }, TAB_ID},
        {"duplicate tab id", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[1].id = "notes"; }, TAB_ID},
        {"tab title of 24 characters",
         [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].title = repeat("\u00e9", 24); }, OK},
        {"tab title of 25 characters",
         [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].title = std::string(25, 'x'); }, TAB_TITLE},
        {"tab titleEn of blanks", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].titleEn = "  "; }, TAB_TITLE},
        {"tab titleEn with control", [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].titleEn = "a\u009fb"; }, TAB_TITLE},
        {"tab 1 bad title before tab 2 bad id",
         [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].title = "", ws(m).tabs[1].id = "BAD"; }, TAB_TITLE},
        {"tab 1 bad titleEn before tab 2 bad id",
         [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].titleEn = "\n", ws(m).tabs[1].id = "notes"; }, TAB_TITLE},
        {"bad workspace before bad content",
         [](Manifest& m, ArchiveFiles&) { ws(m).tabs[0].id = "", m.content[0].matches.clear(); }, TAB_ID},

        // content scripts
        {"content script missing", [](Manifest& m, ArchiveFiles&) { m.content[0].script = "content/z.js"; }, missing("content/z.js")},
        {"empty matches", [](Manifest& m, ArchiveFiles&) { m.content[0].matches.clear(); }, ALLOWLIST},
        {"missing script before empty matches",
         [](Manifest& m, ArchiveFiles&) { m.content[0].script = "z.js", m.content[0].matches.clear(); }, missing("z.js")},
        {"site responses in isolated world", [](Manifest& m, ArchiveFiles&) { m.content[0].world = World::isolated; }, SITE_RESPONSE},
        {"site responses at documentReady",
         [](Manifest& m, ArchiveFiles&) { m.content[0].runAt = RunAt::documentReady; }, SITE_RESPONSE},
        {"site responses in all frames", [](Manifest& m, ArchiveFiles&) { m.content[0].allFrames = true; }, SITE_RESPONSE},
        {"site response of 512 bytes",
         [](Manifest& m, ArchiveFiles&) { m.content[0].siteResponses = {"a", std::string(512, 'r')}; }, OK},
        {"site response of 513 bytes",
         [](Manifest& m, ArchiveFiles&) { m.content[0].siteResponses = {"a", std::string(513, 'r')}; }, SITE_RESPONSE},
        {"empty site response", [](Manifest& m, ArchiveFiles&) { m.content[0].siteResponses = {""}; }, SITE_RESPONSE},
        {"no site responses, any world and timing",
         [](Manifest& m, ArchiveFiles&) {
             // With no site responses, the world, timing and frame rules no longer apply.
             auto& c = m.content[0];
             c.siteResponses.clear(), c.world = World::isolated, c.runAt = RunAt::documentReady, c.allFrames = true;
         },
         OK},
        {"first script's bad site response before second script missing",
         [](Manifest& m, ArchiveFiles&) {
             // The first script breaks a site-response rule while a second script is missing. The
             // first script wins, so content scripts are judged one at a time, in order.
             m.content[0].allFrames = true;
             m.content.push_back(Content{{"*"}, "content/z.js", RunAt::documentStart, false, World::isolated, {}});
         },
         SITE_RESPONSE},
        {"bad content before bad native files",
         [](Manifest& m, ArchiveFiles&) { m.content[0].matches.clear(), m.nativeFiles.push_back("bin/helper"); }, ALLOWLIST},

        // native files
        {"duplicate native file",
         [](Manifest& m, ArchiveFiles&) { m.nativeFiles.push_back("lib/native.so"); }, DUPLICATE_NATIVE},
        {"native file missing", [](Manifest& m, ArchiveFiles&) { m.nativeFiles.insert(m.nativeFiles.begin(), "lib/x.so"); },
         missing("lib/x.so")},
        {"native file unsafe", [](Manifest& m, ArchiveFiles&) { m.nativeFiles.push_back("lib/con.dll"); }, UNSAFE},
        {"javaScript declaring present native files",
         [](Manifest& m, ArchiveFiles&) { m.background = JavaScript{"content/b.js"}; }, JS_NATIVE},
        {"javaScript declaring a missing native file",
         [](Manifest& m, ArchiveFiles&) { m.background = JavaScript{"content/b.js"}, m.nativeFiles.push_back("lib/y.so"); },
         missing("lib/y.so")},
        {"native entry not in native files",
         [](Manifest& m, ArchiveFiles&) { m.nativeFiles = {"lib/native.so"}; }, ENTRY_NOT_LISTED},
        {"native entry with empty native files", [](Manifest& m, ArchiveFiles&) { m.nativeFiles.clear(); }, ENTRY_NOT_LISTED},
    };
    return table;
}

// Each case gets its own fresh manifest and file set, so one case's mutation never reaches the
// next. `SCOPED_TRACE` adds the case name to any failure.
TEST(ValidateManifest, FirstFailingRuleDecides) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Manifest manifest = base_manifest();
        ArchiveFiles files = base_files();
        c.mutate(manifest, files);
        const auto result = validate_manifest(manifest, files);
        if (c.expected.empty()) {
            // The streamed message is evaluated only if the assertion fails, so `error()` is read
            // only when the result holds an error.
            EXPECT_TRUE(result.has_value()) << result.error();
        } else if (result.has_value()) {
            ADD_FAILURE() << "accepted, expected: " << c.expected;
        } else {
            EXPECT_EQ(result.error(), c.expected);
        }
    }
}

// Every unsafe path below is also in `files`, which shows that safety is judged before membership.
// A pipe, a backslash, a leading slash, a parent segment, the empty path, and com followed by a
// superscript digit are all refused.
TEST(CheckDeclaredEntry, SafetyBeforeLookupAndExactMembership) {
    const ArchiveFiles files = {"../x", "a/B.txt", "a\\b", "/abs", "a|b", "lib/com\u00b2.dll"};
    EXPECT_EQ(check_declared_entry("../x", files).error(), UNSAFE);
    EXPECT_EQ(check_declared_entry("a|b", files).error(), UNSAFE);
    EXPECT_EQ(check_declared_entry("lib/com\u00b2.dll", files).error(), UNSAFE);
    EXPECT_EQ(check_declared_entry("a\\b", files).error(), UNSAFE);
    EXPECT_EQ(check_declared_entry("/abs", files).error(), UNSAFE);
    EXPECT_EQ(check_declared_entry("", files).error(), UNSAFE);
    // Membership is exact: a/B.txt is found, while a/b.txt, differing only in letter case, is
    // reported missing.
    EXPECT_TRUE(check_declared_entry("a/B.txt", files).has_value());
    EXPECT_EQ(check_declared_entry("a/b.txt", files).error(), missing("a/b.txt"));
    // The path is printed as written, not re-encoded.
    EXPECT_EQ(check_declared_entry("\u00e9 x/\u200b", files).error(), missing("\u00e9 x/\u200b"));
}

}  // namespace
