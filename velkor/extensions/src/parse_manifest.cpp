// "manifest.json" as declarations: each record once, in declaration order,
// read by the JSON reader's one machinery.
#include <array>

#include "velkor/extensions/manifest.hpp"
#include "velkor/platform/json/json.hpp"

namespace velkor::platform::json {

using velkor::extensions::Content;
using velkor::extensions::Elevation;
using velkor::extensions::JavaScript;
using velkor::extensions::Native;
using velkor::extensions::RunAt;
using velkor::extensions::Workspace;
using velkor::extensions::WorkspaceTab;
using velkor::extensions::World;

// The two spellings a RunAt may take in the manifest; any other string is not among the names
// given here.
template <>
struct Describe<RunAt> {
    static constexpr std::array<std::string_view, 2> names = {"documentStart", "documentReady"};
};

template <>
struct Describe<World> {
    static constexpr std::array<std::string_view, 2> names = {"isolated", "main"};
};

template <>
struct Describe<Elevation> {
    static constexpr std::array<std::string_view, 2> names = {"never", "required"};
};

// Of the three fields, only titleEn is marked Presence::defaulted; id and title carry no presence
// argument.
template <>
struct Describe<WorkspaceTab> {
    static constexpr std::string_view name = "struct WorkspaceTab";
    static constexpr std::array fields = {
        field<&WorkspaceTab::id>("id"),
        field<&WorkspaceTab::title>("title"),
        field<&WorkspaceTab::titleEn>("titleEn", Presence::defaulted),
    };
};

template <>
struct Describe<Workspace> {
    static constexpr std::string_view name = "struct Workspace";
    static constexpr std::array fields = {
        field<&Workspace::icon>("icon"),
        field<&Workspace::page>("page"),
        field<&Workspace::tabs>("tabs"),
    };
};

template <>
struct Describe<Content> {
    static constexpr std::string_view name = "struct Content";
    // allFrames and siteResponses are marked defaulted, while matches, script, runAt and world
    // carry no presence argument.
    static constexpr std::array fields = {
        field<&Content::matches>("matches"),
        field<&Content::script>("script"),
        field<&Content::runAt>("runAt"),
        field<&Content::allFrames>("allFrames", Presence::defaulted),
        field<&Content::world>("world"),
        field<&Content::siteResponses>("siteResponses", Presence::defaulted),
    };
};

template <>
struct Describe<JavaScript> {
    static constexpr std::string_view name = "struct variant Background::JavaScript";
    static constexpr std::array fields = {
        field<&JavaScript::entry>("entry"),
    };
};

template <>
struct Describe<Native> {
    static constexpr std::string_view name = "struct variant Background::Native";
    // entry and target carry no presence argument; elevation, session and pageCommands are marked
    // defaulted.
    static constexpr std::array fields = {
        field<&Native::entry>("entry"),
        field<&Native::target>("target"),
        field<&Native::elevation>("elevation", Presence::defaulted),
        field<&Native::session>("session", Presence::defaulted),
        field<&Native::pageCommands>("pageCommands", Presence::defaulted),
    };
};

// Alternatives in the order of the names.
template <>
struct Describe<velkor::extensions::Background> {
    static constexpr std::string_view name = "internally tagged enum Background";
    // The key that names the alternative sits inside the background object itself, beside the
    // alternative's own fields, rather than wrapping it.
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 2> names = {"javaScript", "native"};
};

template <>
struct Describe<velkor::extensions::Manifest> {
    using Manifest = velkor::extensions::Manifest;
    static constexpr std::string_view name = "struct Manifest";
    // Thirteen fields: six with no presence argument (id, version, protocol, minAppVersion,
    // background, dataVersion), six defaulted, and web alone optional.
    static constexpr std::array fields = {
        field<&Manifest::id>("id"),
        field<&Manifest::name>("name", Presence::defaulted),
        field<&Manifest::version>("version"),
        field<&Manifest::protocol>("protocol"),
        field<&Manifest::minAppVersion>("minAppVersion"),
        field<&Manifest::background>("background"),
        field<&Manifest::credential>("credential", Presence::defaulted),
        // Absent when left out of the object form, but the array form must reach it.
        field<&Manifest::web>("web", Presence::optional),
        field<&Manifest::workspace>("workspace", Presence::defaulted),
        field<&Manifest::content>("content", Presence::defaulted),
        field<&Manifest::nativeFiles>("nativeFiles", Presence::defaulted),
        field<&Manifest::dataVersion>("dataVersion"),
        field<&Manifest::reportsWork>("reportsWork", Presence::defaulted),
    };
};

}  // namespace velkor::platform::json

namespace velkor::extensions {

// Reads the text through the same Describe specializations as read_manifest, but returns the error
// as plain text only.
std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    auto manifest = velkor::platform::json::read_document<Manifest>(text);
    // Only the display text survives, and the error's path is dropped, unlike in read_manifest.
    if (!manifest) return std::unexpected(manifest.error().display());
    // Moving out of the expected avoids copying the whole manifest into the return value.
    return std::move(*manifest);
}

// Turns a read failure into a bootstrap Message whose subject is as precise as the error allows.
std::expected<Manifest, velkor::bootstrap::Message> read_manifest(std::string_view text) {
    using velkor::bootstrap::Subject;
    constexpr std::string_view file = "manifest.json";
    auto manifest = velkor::platform::json::read_document<Manifest>(text);
    if (!manifest) {
        const auto& error = manifest.error();
        return std::unexpected(velkor::bootstrap::Message(
            error.display(), error.path.empty() ? Subject::entry(file) : Subject::field(file, error.path)));
    }
    return std::move(*manifest);
}

}  // namespace velkor::extensions
