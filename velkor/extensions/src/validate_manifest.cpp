// The rules a well-read extension manifest must also obey, and the presence of
// every package file it names. Rules run in a fixed order and the first one
// that fails decides the message, so the order of the steps below matters.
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

using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using Result = std::expected<void, Message>;

// A manifest field by its JSON path ("$.content[0].script").
[[nodiscard]] Subject field(std::string_view json_path) { return Subject::field(MANIFEST_FILE, json_path); }
[[nodiscard]] Subject field(std::string_view array, std::size_t index, std::string_view member = {}) {
    std::string path(array);
    path += '[' + std::to_string(index) + ']';
    if (!member.empty()) (path += '.') += member;
    return field(path);
}

Result fail(std::string_view message, Subject about) { return std::unexpected(Message(std::string(message), std::move(about))); }

// The result, with the field named unless a nearer subject is already there.
Result about(Result result, Subject at) {
    if (!result) return std::unexpected(std::move(result.error()).at(std::move(at)));
    return result;
}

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

// Rules 6 to 8 look only at a native background.
Result native_rules(const Native& native, const Manifest& manifest) {
    if (native.session && !token(*native.session, MAX_KIND_BYTES, kind_char)) {
        return fail(INVALID_SESSION, field("$.background.session"));
    }
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < native.pageCommands.size(); ++i) {
        const std::string& command = native.pageCommands[i];
        if (!token(command, MAX_COMMAND_BYTES, command_char) || !seen.insert(command).second) {
            return fail(INVALID_PAGE_COMMAND, field("$.background.pageCommands", i));
        }
    }
    if (!native.session && manifest.credential) return fail(CREDENTIAL_NEEDS_SESSION, field("$.credential"));
    return {};
}

Result content_rules(const Content& content, std::size_t index, const ArchiveFiles& archive_files) {
    if (auto r = check_declared_entry(content.script, archive_files); !r) {
        return about(std::move(r), field("$.content", index, "script"));
    }
    if (content.matches.empty()) return fail(NEEDS_ALLOWLIST, field("$.content", index, "matches"));
    if (content.siteResponses.empty()) return {};
    if (content.world != World::main || content.allFrames || content.runAt != RunAt::documentStart) {
        return fail(INVALID_SITE_RESPONSE, field("$.content", index, "siteResponses"));
    }
    for (std::size_t i = 0; i < content.siteResponses.size(); ++i) {
        const std::string& response = content.siteResponses[i];
        if (response.empty() || response.size() > MAX_SITE_RESPONSE_BYTES) {
            return fail(INVALID_SITE_RESPONSE, field("$.content", index, "siteResponses[" + std::to_string(i) + "]"));
        }
    }
    return {};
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

Result validate_workspace(const Workspace& workspace, const ArchiveFiles& archive_files) {
    if (!workspace.icon.ends_with(".png")) return fail(WORKSPACE_FILE_TYPES, field("$.workspace.icon"));
    if (!workspace.page.ends_with(".html")) return fail(WORKSPACE_FILE_TYPES, field("$.workspace.page"));
    if (auto r = check_declared_entry(workspace.icon, archive_files); !r) {
        return about(std::move(r), field("$.workspace.icon"));
    }
    if (auto r = check_declared_entry(workspace.page, archive_files); !r) {
        return about(std::move(r), field("$.workspace.page"));
    }
    if (workspace.tabs.empty() || workspace.tabs.size() > MAX_TABS) {
        return fail(WORKSPACE_TAB_COUNT, field("$.workspace.tabs"));
    }

    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
        const WorkspaceTab& tab = workspace.tabs[i];
        if (!token(tab.id, MAX_TAB_ID_BYTES, identifier_char) || !ids.insert(tab.id).second) {
            return fail(INVALID_TAB_ID, field("$.workspace.tabs", i, "id"));
        }
        if (!display_text(tab.title, MAX_TAB_TITLE_CHARS)) return fail(INVALID_TAB_TITLE, field("$.workspace.tabs", i, "title"));
        if (tab.titleEn && !display_text(*tab.titleEn, MAX_TAB_TITLE_CHARS)) {
            return fail(INVALID_TAB_TITLE, field("$.workspace.tabs", i, "titleEn"));
        }
    }
    return {};
}

Result validate_manifest(const Manifest& manifest, const ArchiveFiles& archive_files) {
    if (!token(manifest.id, MAX_ID_BYTES, identifier_char)) return fail(INVALID_ID, field("$.id"));
    if (manifest.name && !display_text(*manifest.name, MAX_NAME_CHARS)) return fail(INVALID_NAME, field("$.name"));
    if (auto r = version(manifest.version, "$.version"); !r) return r;
    if (auto r = version(manifest.minAppVersion, "$.minAppVersion"); !r) return r;
    if (manifest.credential && !token(*manifest.credential, MAX_KIND_BYTES, kind_char)) {
        return fail(INVALID_CREDENTIAL, field("$.credential"));
    }

    const auto* native = std::get_if<Native>(&manifest.background);
    if (native) {
        if (auto r = native_rules(*native, manifest); !r) return r;
    }
    const std::string& entry =
        native ? native->entry : std::get<JavaScript>(manifest.background).entry;
    if (auto r = check_declared_entry(entry, archive_files); !r) return about(std::move(r), field("$.background.entry"));

    if (manifest.web) {
        if (auto r = check_declared_entry(*manifest.web, archive_files); !r) return about(std::move(r), field("$.web"));
    }
    if (manifest.workspace) {
        if (auto r = validate_workspace(*manifest.workspace, archive_files); !r) return r;
    }
    for (std::size_t i = 0; i < manifest.content.size(); ++i) {
        if (auto r = content_rules(manifest.content[i], i, archive_files); !r) return r;
    }

    std::set<std::string_view> native_files;
    for (std::size_t i = 0; i < manifest.nativeFiles.size(); ++i) {
        const std::string& file = manifest.nativeFiles[i];
        if (auto r = check_declared_entry(file, archive_files); !r) return about(std::move(r), field("$.nativeFiles", i));
        if (!native_files.insert(file).second) return fail(DUPLICATE_NATIVE_FILE, field("$.nativeFiles", i));
    }
    if (!native) {
        if (!manifest.nativeFiles.empty()) return fail(JAVASCRIPT_NATIVE_FILES, field("$.nativeFiles"));
    } else if (!native_files.contains(native->entry)) {
        return fail(NATIVE_ENTRY_NOT_LISTED, field("$.background.entry"));
    }
    return {};
}

}  // namespace velkor::extensions
