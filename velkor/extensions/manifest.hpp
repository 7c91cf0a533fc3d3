#pragma once
// The extension manifest "manifest.json" as records. The records carry no
// behaviour: reading is parse_manifest, the rules are validate_manifest.
#include <cstdint>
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

// Paths of the archive's file entries, letter case kept, in byte order.
using ArchiveFiles = std::set<std::string>;

// A failure names the manifest field it concerns by its JSON path.
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> validate_manifest(const Manifest& manifest,
                                                                 const ArchiveFiles& archive_files);
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> validate_workspace(const Workspace& workspace,
                                                                  const ArchiveFiles& archive_files);
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> check_declared_entry(std::string_view path,
                                                                    const ArchiveFiles& archive_files);

}  // namespace velkor::extensions
