/*
 * Checks that an unpacked package directory matches its manifest and the given target before
 * returning it as a Package. verify refuses links on the root and on package.json, then reads the
 * manifest under a size cap. It compares the manifest's digest with a pinned selection when one is
 * given, decodes it, and checks its application path, its compatibility fields and the application
 * name for the target. Only after all of that is the directory tree inventoried and compared whole
 * with the declared file list, and the first differing path names the fault. The two
 * verify_package overloads differ only in whether an Inventory is handed on to the walk.
 */
#include <string>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/platform/io/io.hpp"

namespace velkor::bootstrap::package {

namespace {

// The cap on the manifest read; a larger file fails with its own fixed message.
constexpr std::size_t MAX_MANIFEST_BYTES = 4194304;
// A files list that is empty or longer than this fails at $.files.
constexpr std::size_t MAX_FILES = 32768;

constexpr std::string_view MANIFEST_NAME = "package.json";
// Appended only for darwin-aarch64, where the application names a bundle directory rather than the
// executable.
constexpr std::string_view DARWIN_EXECUTABLE = "Contents/MacOS/velkor-desktop";

struct TargetApplication {
    std::string_view target;
    std::string_view application;
};

// The supported targets. A target not listed here is refused as unsupported, but only after the
// manifest's own fields pass.
constexpr TargetApplication APPLICATIONS[] = {
    {"darwin-aarch64", "Vel Kor.app"},
    {"windows-x86_64", "velkor-desktop.exe"},
    {"windows-aarch64", "velkor-desktop.exe"},
};

}  // namespace

// A linear search in which the first exact target match wins. For example, "windows-x86_64" gives
// "velkor-desktop.exe", and an unknown target gives nullopt.
std::optional<std::string_view> application_for(std::string_view target) {
    for (const auto& known : APPLICATIONS) {
        if (known.target == target) return known.application;
    }
    return std::nullopt;
}

// For darwin-aarch64 this yields root/"Vel Kor.app"/Contents/MacOS/velkor-desktop; for a Windows
// target it yields root/velkor-desktop.exe.
std::filesystem::path Package::executable() const {
    std::filesystem::path path = root / manifest.application;
    if (manifest.target == "darwin-aarch64") path /= DARWIN_EXECUTABLE;
    return path;
}

namespace {

// Every manifest subject pairs package.json with a JSON path such as "$.target".
[[nodiscard]] Subject field(std::string_view json_path) { return Subject::field(MANIFEST_NAME, json_path); }

// The manifest field that makes a package incompatible, first in the order
// the fields are declared; none when it is compatible.
[[nodiscard]] std::optional<Subject> incompatible_field(const Manifest& manifest, std::string_view target) {
    // Only the first failing check is reported. For example, protocol 2 together with a wrong
    // target names $.protocol, not $.target.
    if (manifest.protocol != 1) return field("$.protocol");
    if (!valid_version(manifest.version)) return field("$.version");
    if (manifest.target != target) return field("$.target");
    if (manifest.files.empty() || manifest.files.size() > MAX_FILES) return field("$.files");
    return std::nullopt;
}

// The first path, in byte order, that one side lists and the other lists
// otherwise or not at all.
[[nodiscard]] Subject first_difference(const Inventory& tree, const Inventory& declared) {
    auto a = tree.begin();
    auto b = declared.begin();
    while (a != tree.end() && b != declared.end() && *a == *b) {
        ++a;
        ++b;
    }
    // When the tree is exhausted, either both sides ended (equal inventories, giving an empty
    // Subject) or the declared side lists an extra path.
    if (a == tree.end()) return b == declared.end() ? Subject() : Subject::entry(b->first);
    // The tree's path is reported when the keys are equal but the entries differ, or when the
    // tree's key sorts first. For example, tree {a, c} against declared {b}: a <= b, so a is
    // reported.
    if (b == declared.end() || a->first <= b->first) return Subject::entry(a->first);
    // Otherwise the declared path sorts first, so the tree lacks it.
    return Subject::entry(b->first);
}

std::expected<Package, Message> verify(const std::filesystem::path& root, const Selection* pinned,
                                           std::string_view target, Inventory* digests) {
    // Links are refused on the root first, then on the manifest path, whose failure is tied to
    // package.json.
    if (auto guard = reject_links(root); !guard) return std::unexpected(guard.error());
    const std::filesystem::path manifest_path = root / MANIFEST_NAME;
    if (auto guard = reject_links(manifest_path); !guard) {
        return std::unexpected(Message(std::move(guard.error()), Subject::entry(MANIFEST_NAME)));
    }

    // Held whole, but never more than one byte past the limit: a larger file
    // is refused by its size without being read to its end.
    auto bytes = velkor::platform::io::read_file_at_most(manifest_path.string(), MAX_MANIFEST_BYTES);
    if (!bytes) {
        const auto at = Subject::entry(MANIFEST_NAME);
        // A too-large manifest gets a fixed message; any other read error prints the I/O layer's
        // display text. Both are reported against package.json.
        if (bytes.error().is_too_large()) return std::unexpected(Message(std::string(messages::MANIFEST_TOO_LARGE), at));
        return std::unexpected(Message(bytes.error().display(), at));
    }
    // The pin covers the raw bytes before decoding, so any byte change counts as a changed
    // manifest. With no pin, this check is skipped.
    if (pinned != nullptr && sha256(*bytes) != pinned->manifest_digest) {
        return std::unexpected(std::string(messages::PINNED_MANIFEST_CHANGED));
    }

    // The bytes are viewed as text here without copying; read_manifest alone decides whether they
    // form a valid manifest.
    auto manifest = read_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The decoded manifest is all that is needed from here on.
    std::vector<std::uint8_t>().swap(*bytes);
    // The application path is checked first, so an unsafe value is reported as such rather than as
    // a name mismatch.
    if (auto safe = safe_relative(manifest->application); !safe) {
        return std::unexpected(Message(std::move(safe.error()), field("$.application")));
    }
    if (auto incompatible = incompatible_field(*manifest, target)) {
        return std::unexpected(Message(std::string(messages::INCOMPATIBLE_PACKAGE), std::move(*incompatible)));
    }
    // This runs after the compatibility check, so manifest.target already equals target here.
    const auto application = application_for(target);
    if (!application) {
        return std::unexpected(Message(std::string(messages::UNSUPPORTED_TARGET), Subject::operand("TARGET", target)));
    }
    // A wrong application name is a changed package; the tree is not walked.
    if (manifest->application != *application) {
        return std::unexpected(Message(std::string(messages::INVENTORY_CHANGED), field("$.application")));
    }

    // The costly tree walk runs only after every manifest check passes; any given digests are
    // moved into it.
    auto tree = digests != nullptr ? inventory(root, std::move(*digests)) : inventory(root);
    if (!tree) return std::unexpected(std::move(tree.error()));
    // The whole inventory must equal the declared list; first_difference only picks one path to
    // name.
    if (*tree != manifest->files) {
        return std::unexpected(Message(std::string(messages::INVENTORY_CHANGED), first_difference(*tree, manifest->files)));
    }

    // selection stays empty unless a pin was given, in which case the pin is copied in.
    Package package{root, std::move(*manifest), std::nullopt};
    if (pinned != nullptr) package.selection = *pinned;
    return package;
}

}  // namespace

std::expected<Package, Message> verify_package(const std::filesystem::path& root, const Selection* pinned,
                                                   std::string_view target) {
    // A null pointer makes verify call the single-argument inventory.
    return verify(root, pinned, target, nullptr);
}

std::expected<Package, Message> verify_package(const std::filesystem::path& root, const Selection* pinned,
                                                   std::string_view target, Inventory digests) {
    // The digests are taken by value and lent to verify by address, and verify moves them into the
    // inventory.
    return verify(root, pinned, target, &digests);
}

}  // namespace velkor::bootstrap::package
