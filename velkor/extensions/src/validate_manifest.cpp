// The rules a well-read extension manifest must also obey, and the presence of
// every package file it names. Rules run in a fixed order and the first one
// that fails decides the message, so the order of the steps below matters.
// A caller that collects failures (the producer) gets each field's first
// failing rule, every field judged; the gates get the first failure alone.
#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/manifest.hpp"
#include "velkor/extensions/messages.hpp"
#include "velkor/platform/semver/semver.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::extensions {
namespace {

using namespace messages;

constexpr std::size_t MAX_ID_BYTES = 64;
constexpr std::size_t MAX_NAME_CHARS = 64;
constexpr std::size_t MAX_KIND_BYTES = 64;
constexpr std::size_t MAX_COMMAND_BYTES = 64;
constexpr std::size_t MAX_SITE_RESPONSE_BYTES = 512;
constexpr std::size_t MAX_TAB_ID_BYTES = 32;
constexpr std::size_t MAX_TAB_TITLE_CHARS = 24;
constexpr std::size_t MAX_TABS = 6;
constexpr std::string_view MANIFEST_FILE = "manifest.json";

using velkor::bootstrap::Failures;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using velkor::bootstrap::Verdict;
using Result = std::expected<void, Message>;

// A manifest field by its JSON path ("$.content[0].script").
[[nodiscard]] Subject field(std::string_view json_path) { return Subject::field(MANIFEST_FILE, json_path); }
[[nodiscard]] Subject field(std::string_view array, std::size_t index, std::string_view member = {}) {
    std::string path(array);
    path += '[' + std::to_string(index) + ']';
    if (!member.empty()) (path += '.') += member;
    return field(path);
}

// The result, with the field named unless a nearer subject is already there.
Result about(Result result, Subject at) {
    if (!result) return std::unexpected(std::move(result.error()).at(std::move(at)));
    return result;
}

// The rules' verdict: for the gates the first failure ends it; with a
// collector each field's first failing rule is kept and the rules of the
// other fields still run. check and fail say whether to go on.
class Rules {
public:
    explicit Rules(Failures* keep_going) : verdict_(keep_going) {}
    [[nodiscard]] bool check(Result result) {
        if (result) return true;
        return verdict_.go_on(std::move(result.error()));
    }
    [[nodiscard]] bool fail(std::string_view message, Subject about) {
        return verdict_.go_on(Message(std::string(message), std::move(about)));
    }
    [[nodiscard]] Result result() const {
        if (verdict_.failed()) return std::unexpected(verdict_.first());
        return {};
    }

private:
    Verdict verdict_;
};

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool identifier_char(char c) { return lower_or_digit(c) || c == '-'; }
bool kind_char(char c) { return lower_or_digit(c) || c == '-' || c == '.'; }
bool command_char(char c) { return lower_or_digit(c) || c == '_'; }

// 1 to max_bytes bytes, every byte from the class. Any byte outside ASCII
// fails, so no decoding is needed.
template <typename CharClass>
bool token(std::string_view text, std::size_t max_bytes, CharClass allowed) {
    return !text.empty() && text.size() <= max_bytes && std::all_of(text.begin(), text.end(), allowed);
}

// Something visible after trimming, at most max_chars scalar values in all,
// no control character. Text that is not UTF-8 cannot be judged and fails.
bool display_text(std::string_view text, std::size_t max_chars) {
    namespace unicode = velkor::platform::unicode;
    if (!unicode::is_utf8(text)) return false;
    if (unicode::trim_white_space(text).empty()) return false;
    if (unicode::count_scalars(text) > max_chars) return false;
    const std::u32string chars = unicode::decode(text);
    return std::none_of(chars.begin(), chars.end(), unicode::is_control);
}

Result version(std::string_view text, std::string_view json_path) {
    if (auto parsed = velkor::platform::semver::parse(text); !parsed) {
        return std::unexpected(Message(std::move(parsed.error()), field(json_path)));
    }
    return {};
}

// Rules 6 to 8 look only at a native background. False: stop.
bool native_rules(const Native& native, const Manifest& manifest, Rules& r) {
    if (native.session && !token(*native.session, MAX_KIND_BYTES, kind_char) &&
        !r.fail(INVALID_SESSION, field("$.background.session"))) {
        return false;
    }
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < native.pageCommands.size(); ++i) {
        const std::string& command = native.pageCommands[i];
        if ((!token(command, MAX_COMMAND_BYTES, command_char) || !seen.insert(command).second) &&
            !r.fail(INVALID_PAGE_COMMAND, field("$.background.pageCommands", i))) {
            return false;
        }
    }
    if (!native.session && manifest.credential && !r.fail(CREDENTIAL_NEEDS_SESSION, field("$.credential"))) return false;
    return true;
}

bool content_rules(const Content& content, std::size_t index, const ArchiveFiles& archive_files, Rules& r) {
    if (!r.check(about(check_declared_entry(content.script, archive_files), field("$.content", index, "script")))) {
        return false;
    }
    if (content.matches.empty() && !r.fail(NEEDS_ALLOWLIST, field("$.content", index, "matches"))) return false;
    if (content.siteResponses.empty()) return true;
    // Responses of a script that may not declare any are not judged one by one.
    if (content.world != World::main || content.allFrames || content.runAt != RunAt::documentStart) {
        return r.fail(INVALID_SITE_RESPONSE, field("$.content", index, "siteResponses"));
    }
    for (std::size_t i = 0; i < content.siteResponses.size(); ++i) {
        const std::string& response = content.siteResponses[i];
        if ((response.empty() || response.size() > MAX_SITE_RESPONSE_BYTES) &&
            !r.fail(INVALID_SITE_RESPONSE, field("$.content", index, "siteResponses[" + std::to_string(i) + "]"))) {
            return false;
        }
    }
    return true;
}

bool workspace_rules(const Workspace& workspace, const ArchiveFiles& archive_files, Rules& r) {
    const bool icon_png = workspace.icon.ends_with(".png");
    const bool page_html = workspace.page.ends_with(".html");
    if (!icon_png && !r.fail(WORKSPACE_FILE_TYPES, field("$.workspace.icon"))) return false;
    if (!page_html && !r.fail(WORKSPACE_FILE_TYPES, field("$.workspace.page"))) return false;
    if (icon_png && !r.check(about(check_declared_entry(workspace.icon, archive_files), field("$.workspace.icon")))) {
        return false;
    }
    if (page_html && !r.check(about(check_declared_entry(workspace.page, archive_files), field("$.workspace.page")))) {
        return false;
    }
    if ((workspace.tabs.empty() || workspace.tabs.size() > MAX_TABS) &&
        !r.fail(WORKSPACE_TAB_COUNT, field("$.workspace.tabs"))) {
        return false;
    }

    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
        const WorkspaceTab& tab = workspace.tabs[i];
        if ((!token(tab.id, MAX_TAB_ID_BYTES, identifier_char) || !ids.insert(tab.id).second) &&
            !r.fail(INVALID_TAB_ID, field("$.workspace.tabs", i, "id"))) {
            return false;
        }
        if (!display_text(tab.title, MAX_TAB_TITLE_CHARS) && !r.fail(INVALID_TAB_TITLE, field("$.workspace.tabs", i, "title"))) {
            return false;
        }
        if (tab.titleEn && !display_text(*tab.titleEn, MAX_TAB_TITLE_CHARS) &&
            !r.fail(INVALID_TAB_TITLE, field("$.workspace.tabs", i, "titleEn"))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ArchiveFiles::insert(std::string_view path) {
    if (paths_.contains(path)) return false;
    if (!texts_) texts_ = std::make_shared<std::deque<std::string>>();
    return paths_.insert(texts_->emplace_back(path)).second;
}

Result check_declared_entry(std::string_view path, const ArchiveFiles& archive_files) {
    if (auto safe = velkor::bootstrap::package::safe_relative(path); !safe) {
        return std::unexpected(std::move(safe.error()));
    }
    // Exact bytes as written: a file present under other letter case is missing.
    if (!archive_files.contains(path)) {
        std::string message(MISSING_ENTRY);
        message.append(path);
        return std::unexpected(std::move(message));
    }
    return {};
}

Result validate_workspace(const Workspace& workspace, const ArchiveFiles& archive_files, Failures* keep_going) {
    Rules r(keep_going);
    static_cast<void>(workspace_rules(workspace, archive_files, r));
    return r.result();
}

Result validate_manifest(const Manifest& manifest, const ArchiveFiles& archive_files, Failures* keep_going) {
    Rules r(keep_going);
    if (!token(manifest.id, MAX_ID_BYTES, identifier_char) && !r.fail(INVALID_ID, field("$.id"))) return r.result();
    if (manifest.name && !display_text(*manifest.name, MAX_NAME_CHARS) && !r.fail(INVALID_NAME, field("$.name"))) {
        return r.result();
    }
    if (!r.check(version(manifest.version, "$.version"))) return r.result();
    if (!r.check(version(manifest.minAppVersion, "$.minAppVersion"))) return r.result();
    if (manifest.credential && !token(*manifest.credential, MAX_KIND_BYTES, kind_char) &&
        !r.fail(INVALID_CREDENTIAL, field("$.credential"))) {
        return r.result();
    }

    const auto* native = std::get_if<Native>(&manifest.background);
    if (native && !native_rules(*native, manifest, r)) return r.result();
    const std::string& entry =
        native ? native->entry : std::get<JavaScript>(manifest.background).entry;
    if (!r.check(about(check_declared_entry(entry, archive_files), field("$.background.entry")))) return r.result();

    if (manifest.web && !r.check(about(check_declared_entry(*manifest.web, archive_files), field("$.web")))) {
        return r.result();
    }
    if (manifest.workspace && !workspace_rules(*manifest.workspace, archive_files, r)) return r.result();
    for (std::size_t i = 0; i < manifest.content.size(); ++i) {
        if (!content_rules(manifest.content[i], i, archive_files, r)) return r.result();
    }

    std::set<std::string_view> native_files;
    for (std::size_t i = 0; i < manifest.nativeFiles.size(); ++i) {
        const std::string& file = manifest.nativeFiles[i];
        if (auto declared = check_declared_entry(file, archive_files); !declared) {
            if (!r.check(about(std::move(declared), field("$.nativeFiles", i)))) return r.result();
            // Listed all the same, for the rule on the native entry below.
            native_files.insert(file);
            continue;
        }
        if (!native_files.insert(file).second && !r.fail(DUPLICATE_NATIVE_FILE, field("$.nativeFiles", i))) {
            return r.result();
        }
    }
    if (!native) {
        if (!manifest.nativeFiles.empty() && !r.fail(JAVASCRIPT_NATIVE_FILES, field("$.nativeFiles"))) return r.result();
    } else if (!native_files.contains(native->entry) && !r.fail(NATIVE_ENTRY_NOT_LISTED, field("$.background.entry"))) {
        return r.result();
    }
    return r.result();
}

}  // namespace velkor::extensions
