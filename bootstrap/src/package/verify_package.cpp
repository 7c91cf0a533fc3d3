/*
 * Checks an unpacked package against its own manifest. The root and package.json must be free of
 * links; the manifest is read under a size cap, matched against a pinned digest when one is given,
 * decoded, and checked for protocol, target, file count, version and application name. Only then
 * is the tree inventoried, and the inventory must equal the manifest's file map exactly. The two
 * verify_package overloads share verify and differ only in whether a digest map is passed on to
 * inventory; the first failing check supplies the message.
 */
#include <string>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/platform/io/io.hpp"

namespace velkor_desktop_bootstrap::package {

namespace {

// 4 MiB (4 × 1024 × 1024) cap on the manifest's size.
constexpr std::size_t MAX_MANIFEST_BYTES = 4194304;
// Upper bound on the manifest's file count, checked as part of compatible.
constexpr std::size_t MAX_FILES = 32768;

constexpr std::string_view MANIFEST_NAME = "package.json";
// Appended to the application path only for the darwin-aarch64 target.
constexpr std::string_view DARWIN_EXECUTABLE = "Contents/MacOS/velkor-desktop";

struct TargetApplication {
    std::string_view target;
    std::string_view application;
};

// Both Windows targets share one executable name.
constexpr TargetApplication APPLICATIONS[] = {
    {"darwin-aarch64", "Vel Kor.app"},
    {"windows-x86_64", "velkor-desktop.exe"},
    {"windows-aarch64", "velkor-desktop.exe"},
};

}  // namespace

// Linear scan; a target not in the table gives nullopt.
std::optional<std::string_view> application_for(std::string_view target) {
    for (const auto& known : APPLICATIONS) {
        if (known.target == target) return known.application;
    }
    return std::nullopt;
}

// On darwin-aarch64 this gives root/"Vel Kor.app"/Contents/MacOS/velkor-desktop; on Windows,
// root/velkor-desktop.exe.
std::filesystem::path Package::executable() const {
    std::filesystem::path path = root / manifest.application;
    if (manifest.target == "darwin-aarch64") path /= DARWIN_EXECUTABLE;
    return path;
}

namespace {

std::expected<Package, std::string> verify(const std::filesystem::path& root, const Selection* pinned,
                                           std::string_view target, Inventory* digests) {
    if (auto guard = reject_links(root); !guard) return std::unexpected(guard.error());
    const std::filesystem::path manifest_path = root / MANIFEST_NAME;
    if (auto guard = reject_links(manifest_path); !guard) return std::unexpected(guard.error());

    // Held whole, but never more than one byte past the limit: a larger file
    // is refused by its size without being read to its end.
    auto bytes = velkor::platform::io::read_file_at_most(manifest_path.string(), MAX_MANIFEST_BYTES);
    if (!bytes) {
        // A file over the cap gets its own message, not the I/O error text.
        if (bytes.error().is_too_large()) return std::unexpected(std::string(messages::MANIFEST_TOO_LARGE));
        return std::unexpected(bytes.error().display());
    }
    // The digest covers the raw bytes before decoding, so any byte change, whitespace included,
    // fails the pin.
    if (pinned != nullptr && sha256(*bytes) != pinned->manifest_digest) {
        return std::unexpected(std::string(messages::PINNED_MANIFEST_CHANGED));
    }

    auto manifest = decode_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!manifest) return std::unexpected(manifest.error());
    // The decoded manifest is all that is needed from here on.
    std::vector<std::uint8_t>().swap(*bytes);
    if (auto safe = safe_relative(manifest->application); !safe) return std::unexpected(safe.error());
    // Every condition must hold, for example, a version "1.02.3" fails for its leading zero.
    const bool compatible = manifest->protocol == 1 && manifest->target == target && !manifest->files.empty() &&
                            manifest->files.size() <= MAX_FILES && valid_version(manifest->version);
    if (!compatible) return std::unexpected(std::string(messages::INCOMPATIBLE_PACKAGE));
    const auto application = application_for(target);
    if (!application) return std::unexpected(std::string(messages::UNSUPPORTED_TARGET));
    // A wrong application name is a changed package; the tree is not walked.
    if (manifest->application != *application) return std::unexpected(std::string(messages::INVENTORY_CHANGED));

    // With digests given, the caller's map is moved into the two-argument inventory.
    auto tree = digests != nullptr ? inventory(root, std::move(*digests)) : inventory(root);
    if (!tree) return std::unexpected(tree.error());
    // An extra file, a missing file, a changed digest or a changed link text each make the maps
    // differ; the manifest need not list itself because inventory skips it.
    if (*tree != manifest->files) return std::unexpected(std::string(messages::INVENTORY_CHANGED));

    // selection stays empty unless a pinned selection was given.
    Package package{root, std::move(*manifest), std::nullopt};
    if (pinned != nullptr) package.selection = *pinned;
    return package;
}

}  // namespace

std::expected<Package, std::string> verify_package(const std::filesystem::path& root, const Selection* pinned,
                                                   std::string_view target) {
    return verify(root, pinned, target, nullptr);
}

std::expected<Package, std::string> verify_package(const std::filesystem::path& root, const Selection* pinned,
                                                   std::string_view target, Inventory digests) {
    // The by-value map lives for the whole call, so its address stays valid inside verify.
    return verify(root, pinned, target, &digests);
}

}  // namespace velkor_desktop_bootstrap::package
