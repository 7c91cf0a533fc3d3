#pragma once
// The extension manifest "manifest.json" as records. The records carry no
// behaviour: reading is parse_manifest, the rules are validate_manifest.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velkor/bootstrap/bootstrap.hpp"

namespace velkor::extensions {

enum class RunAt : std::uint8_t { documentStart = 0, documentReady = 1 };
enum class World : std::uint8_t { isolated = 0, main = 1 };
enum class Elevation : std::uint8_t { never = 0, required = 1 };

struct WorkspaceTab {
    std::string id;
    std::string title;
    std::optional<std::string> titleEn;
};

struct Workspace {
    std::string icon;
    std::string page;
    std::vector<WorkspaceTab> tabs;
};

struct Content {
    std::vector<std::string> matches;
    std::string script;
    RunAt runAt = RunAt::documentStart;
    bool allFrames = false;
    World world = World::isolated;
    std::vector<std::string> siteResponses;
};

struct JavaScript {
    std::string entry;
};

struct Native {
    std::string entry;
    std::string target;
    Elevation elevation = Elevation::never;
    std::optional<std::string> session;
    std::vector<std::string> pageCommands;
};

// Tagged by "kind": "javaScript" or "native".
using Background = std::variant<JavaScript, Native>;

struct Manifest {
    std::string id;
    std::optional<std::string> name;
    std::string version;
    std::uint32_t protocol = 0;
    std::string minAppVersion;
    Background background;
    std::optional<std::string> credential;
    std::optional<std::string> web;
    std::optional<Workspace> workspace;
    std::vector<Content> content;
    std::vector<std::string> nativeFiles;
    std::uint32_t dataVersion = 0;
    bool reportsWork = false;
};

// The whole "manifest.json" text -> Manifest, or the JSON reader's message
// followed by " at line L column C".
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view text);
// The same reading, its failure about "manifest.json": a value of the wrong
// type, an unknown variant or a missing field names its field by JSON path.
[[nodiscard]] std::expected<Manifest, velkor::bootstrap::Message> read_manifest(std::string_view text);

// Paths of the archive's file entries, letter case kept, in byte order. A
// path is held as a view: into the archive's own bytes when an entry's name
// is its path (most are), otherwise into a text held here. Copies share the
// texts and whatever keeps the viewed bytes alive, so a copy may outlive the
// Archive it came from; a path is never held twice.
class ArchiveFiles {
    using Set = std::set<std::string_view>;

public:
    using value_type = std::string_view;
    using const_iterator = Set::const_iterator;
    using iterator = const_iterator;

    ArchiveFiles() = default;
    ArchiveFiles(std::initializer_list<std::string_view> paths) {
        for (const std::string_view path : paths) insert(path);
    }

    // Adds a copy of path; false when it is there already.
    bool insert(std::string_view path);
    // Adds path itself, a view into bytes that the caller keeps alive (then
    // keep_alive hands them over); false when it is there already.
    bool insert_view(std::string_view path) { return paths_.insert(path).second; }
    // Whatever owns the bytes that views point into.
    void keep_alive(std::shared_ptr<const void> owner) { owner_ = std::move(owner); }
    std::size_t erase(std::string_view path) { return paths_.erase(path); }

    [[nodiscard]] bool contains(std::string_view path) const { return paths_.contains(path); }
    [[nodiscard]] std::size_t size() const { return paths_.size(); }
    [[nodiscard]] bool empty() const { return paths_.empty(); }
    [[nodiscard]] const_iterator begin() const { return paths_.begin(); }
    [[nodiscard]] const_iterator end() const { return paths_.end(); }

    friend bool operator==(const ArchiveFiles& a, const ArchiveFiles& b) { return a.paths_ == b.paths_; }

private:
    Set paths_;
    std::shared_ptr<std::deque<std::string>> texts_;  // never moves what it holds
    std::shared_ptr<const void> owner_;
};

// A failure names the manifest field it concerns by its JSON path. With
// keep_going (never the gate's) every field is judged and each field's first
// failing rule kept there, in order; the result is the first, as without.
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> validate_manifest(
    const Manifest& manifest, const ArchiveFiles& archive_files,
    velkor::bootstrap::Failures* keep_going = nullptr);
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> validate_workspace(
    const Workspace& workspace, const ArchiveFiles& archive_files,
    velkor::bootstrap::Failures* keep_going = nullptr);
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> check_declared_entry(std::string_view path,
                                                                    const ArchiveFiles& archive_files);

}  // namespace velkor::extensions
