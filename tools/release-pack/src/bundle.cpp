// release-pack bundle: the tree is judged entry by entry in the order the
// archive will hold it, with the rules release-gate applies while unpacking,
// before a byte of file content is read; every entry that breaks one is
// named, and so is a missing executable, and nothing more is done. Then the
// inventory gives the manifest, the archive is built in memory, and
// release-gate's own extraction and package verification run on those bytes
// in a private temporary directory. Only bytes that pass all of it are
// returned.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"
#include "tools/release-pack/src/deflate.hpp"
#include "tools/release-pack/src/messages.hpp"
#include "tools/release-pack/src/pack.hpp"
#include "tools/release-pack/src/refusal.hpp"
#include "tools/release-pack/src/tar_writer.hpp"
#include "tools/release-pack/src/tree.hpp"

namespace velkor::tools::release_pack {
namespace {

namespace package = velkor::bootstrap::package;
namespace gate = velkor::bootstrap::messages;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using velkor::platform::io::Error;
using velkor::platform::render::Fault;

constexpr std::string_view MANIFEST_NAME = "package.json";
constexpr std::uint32_t MANIFEST_MODE = 0644;
constexpr std::string_view CHECK_DIRECTORY_PREFIX = "release-pack-";

[[nodiscard]] Problem refuse(std::string_view text, const Subject& subject = {}) {
    return {Fault::message(std::string(text)), subject, {}, {}};
}
[[nodiscard]] Problem refuse(const Message& message) { return refuse(message, message.subject); }
[[nodiscard]] Problem os_fault(const Error& error) { return {Fault::diagnostic(error.diagnostic()), {}, {}, {}}; }

// Whether a link's text, read from the link's own directory and without
// looking at the disk, climbs above the package root.
[[nodiscard]] bool climbs_out(std::string_view link_path, std::string_view text) {
    std::size_t depth = 0;
    for (char c : link_path) depth += c == '/' ? 1 : 0;  // components of the link's parent
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        const std::string_view component = text.substr(start, slash - start);
        if (component == "..") {
            if (depth == 0) return true;
            --depth;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return false;
}

// The unpacking rules, per entry and in archive order, that can be judged
// from names, kinds, sizes and link texts alone. Every entry that breaks one
// is added and the walk goes on with the next; a link that climbs out is
// named once every entry has been judged, as the unpacking checks links
// only after the last entry. Too many entries ends it at once: false.
[[nodiscard]] bool judge_entries(const Tree& tree, Problems& problems) {
    if (tree.over_cap || tree.entries.size() + 1 > package::MAX_ARCHIVE_ENTRIES) {
        problems.add(refuse(gate::TOO_MANY_ENTRIES));
        return false;
    }
    // The gate's own duplicate rule: letter case and Unicode normalisation ignored.
    velkor::platform::unicode::SeenPaths seen;
    static_cast<void>(seen.insert(MANIFEST_NAME));
    std::uint64_t total = 0;
    bool sizes_judged = false;  // past the size limit, later sizes say nothing more
    std::vector<const TreeEntry*> climbing;
    for (const TreeEntry& entry : tree.entries) {
        const auto at = Subject::entry(entry.path);
        if (entry.path == MANIFEST_NAME) {
            problems.add(refuse(messages::TREE_HOLDS_MANIFEST, at));
            continue;
        }
        if (!velkor::platform::unicode::is_utf8(entry.path)) {
            problems.add(refuse(gate::NON_UTF8_ARCHIVE_PATH, at));
            continue;
        }
        if (auto safe = package::safe_relative(entry.path); !safe) {
            problems.add(refuse(safe.error(), at));
            continue;
        }
        // The gate takes only names in Normalization Form C: readers and file
        // systems that compose a name would make another one of it.
        if (!velkor::platform::unicode::is_nfc(entry.path)) {
            problems.add(refuse(package::UNSAFE_PACKAGE_PATH, at));
            continue;
        }
        if (!seen.insert(entry.path)) {
            problems.add(refuse(gate::DUPLICATE_ARCHIVE_PATH, Subject::entries(seen.clash(), entry.path)));
            continue;
        }
        switch (entry.kind) {
            case TreeEntry::Kind::file:
                if (sizes_judged) break;
                if (__builtin_add_overflow(total, entry.size, &total)) {
                    problems.add(refuse(gate::ARCHIVE_SIZE_OVERFLOW, at));
                    sizes_judged = true;
                } else if (total > package::MAX_EXTRACTED_BYTES) {
                    problems.add(refuse(gate::EXTRACTED_TOO_LARGE, at));
                    sizes_judged = true;
                }
                break;
            case TreeEntry::Kind::link:
                if (entry.link_target.empty()) {
                    problems.add(refuse(gate::MISSING_SYMLINK_TARGET, at));
                } else if (entry.link_target.front() == '/') {
                    problems.add(refuse(gate::ABSOLUTE_ARCHIVE_SYMLINK, at));
                } else if (climbs_out(entry.path, entry.link_target)) {
                    // Links that get out by way of other links are left to
                    // the inventory, which resolves them.
                    climbing.push_back(&entry);
                }
                break;
            case TreeEntry::Kind::directory:
                break;
            case TreeEntry::Kind::other:
                problems.add(refuse(gate::UNSUPPORTED_ARCHIVE_ENTRY, at));
                break;
        }
    }
    for (const TreeEntry* link : climbing) problems.add(refuse(gate::SYMLINK_ESCAPES, Subject::entry(link->path)));
    return true;
}

[[nodiscard]] bool names_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The executable's path inside the package.
[[nodiscard]] Subject executable_subject(const package::Package& laid_out) {
    return Subject::entry(laid_out.executable().lexically_relative(laid_out.root).generic_string());
}

// The archive: every entry in byte order of its path, package.json among
// them; file content streamed from the tree through the compressor.
[[nodiscard]] std::expected<Bytes, Problem> build_archive(const Tree& tree, const std::string& manifest) {
    TreeReader reader(tree);
    GzipWriter gzip;
    if (!gzip.ready()) return std::unexpected(os_fault(Error::os(ENOMEM)));
    auto put = [&gzip](const std::vector<std::uint8_t>& block) { gzip.write(std::span<const std::uint8_t>(block)); };
    auto put_manifest = [&]() {
        put(tar::header(MANIFEST_NAME, tar::Type::file, MANIFEST_MODE, manifest.size()));
        gzip.write(manifest);
        put(std::vector<std::uint8_t>(tar::padding(manifest.size()), 0));
    };
    bool manifest_written = false;
    for (const TreeEntry& entry : tree.entries) {
        if (!manifest_written && entry.path > MANIFEST_NAME) {
            put_manifest();
            manifest_written = true;
        }
        switch (entry.kind) {
            case TreeEntry::Kind::directory:
                put(tar::header(entry.path, tar::Type::directory, entry.mode, 0));
                break;
            case TreeEntry::Kind::link:
                put(tar::header(entry.path, tar::Type::link, 0777, 0, entry.link_target));
                break;
            case TreeEntry::Kind::file: {
                put(tar::header(entry.path, tar::Type::file, entry.mode, entry.size));
                auto streamed = reader.stream(entry, [&](std::span<const std::uint8_t> chunk) { gzip.write(chunk); });
                if (!streamed) return std::unexpected(about(streamed.error(), Subject::entry(entry.path)));
                put(std::vector<std::uint8_t>(tar::padding(entry.size), 0));
                break;
            }
            case TreeEntry::Kind::other:
                return std::unexpected(refuse(gate::UNSUPPORTED_ARCHIVE_ENTRY, Subject::entry(entry.path)));
        }
    }
    if (!manifest_written) put_manifest();
    put(tar::end());
    return gzip.finish();
}

// release-gate's unpacking, then (when a target is given) its package
// verification, on the archive's bytes.
[[nodiscard]] std::expected<void, Problem> check_as_gate(const Bytes& archive, const std::string* target) {
    if (archive.size() > package::MAX_ARCHIVE_BYTES) return std::unexpected(refuse(gate::ARCHIVE_TOO_LARGE));
    // The gate's own private directory: removed on every way out, signals included.
    auto directory = velkor::platform::fs::PrivateDirectory::create(CHECK_DIRECTORY_PREFIX);
    if (!directory) return std::unexpected(os_fault(directory.error()));
    const std::string unpacked = join((*directory)->path(), "package");
    if (auto extracted = package::extract_archive(archive, unpacked); !extracted) {
        return std::unexpected(refuse(extracted.error()));
    }
    if (target == nullptr) return {};
    auto verified = package::verify_package(unpacked, nullptr, *target);
    if (!verified) return std::unexpected(refuse(verified.error()));
    if (!names_regular_file(verified->executable().string())) {
        return std::unexpected(refuse(messages::EXECUTABLE_MISSING, executable_subject(*verified)));
    }
    return {};
}

// A tree the inventory refuses is one the gate refuses while unpacking it:
// the gate's words for it, in the archive's order, are those of its
// unpacking of the same entries. Only if that unpacking passed would the
// inventory's own text be shown.
[[nodiscard]] Problem unpacking_refusal(const Tree& tree, const std::string& manifest,
                                        const Message& inventory_failure) {
    auto archive = build_archive(tree, manifest);
    if (!archive) return archive.error();
    if (auto unpacked = check_as_gate(*archive, nullptr); !unpacked) return unpacked.error();
    return refuse(inventory_failure);
}

}  // namespace

std::optional<Bytes> pack_bundle(const std::string& tree_operand, const std::string& target,
                                 const std::string& version, Problems& problems) {
    const std::size_t before = problems.size();
    const auto refused = [&] { return problems.size() != before; };
    const auto stop = [&](Problem problem) -> std::optional<Bytes> {
        problems.add(std::move(problem));
        return std::nullopt;
    };
    // What the manifest will declare comes first: a package with a version of
    // the wrong form is incompatible whatever its target. Both are named by
    // the rule they break, which the gate's texts do not say.
    if (auto broken = broken_version_rule(version)) {
        problems.add({invalid_version(version, *broken), {}, {}, Subject::operand("VERSION", version)});
    }
    const auto application = package::application_for(target);
    if (!application) problems.add({unknown_target(target), {}, {}, Subject::operand("TARGET", target)});
    if (refused()) return std::nullopt;

    // Where the tree sits does not matter to the archive: it is walked by its
    // canonical path, so a link above it is no fault of the package.
    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(tree_operand.c_str(), nullptr), &std::free);
    if (!canonical) return stop(cannot_read("TREE", tree_operand, Error::os(errno)));
    const std::string root = canonical.get();

    auto tree = walk_tree(root, package::MAX_ARCHIVE_ENTRIES, "TREE", tree_operand);
    if (!tree) return stop(std::move(tree.error()));
    package::Package laid_out;
    laid_out.root = root;
    laid_out.manifest.target = target;
    laid_out.manifest.application = std::string(*application);
    const bool counted = judge_entries(*tree, problems);
    if (refused()) {
        // Nothing more is unpacked or verified; a missing executable is the
        // tree's own fault whatever its names, so it is named too.
        if (counted && !names_regular_file(laid_out.executable().string())) {
            problems.add(refuse(messages::EXECUTABLE_MISSING, executable_subject(laid_out)));
        }
        return std::nullopt;
    }

    auto files = package::inventory(root);
    if (!files) {
        const std::string placeholder = package_manifest(version, target, std::string(*application), {});
        return stop(unpacking_refusal(*tree, placeholder, files.error()));
    }
    if (files->empty()) return stop(refuse(gate::INCOMPATIBLE_PACKAGE, Subject::field(MANIFEST_NAME, "$.files")));
    if (!names_regular_file(laid_out.executable().string())) {
        return stop(refuse(messages::EXECUTABLE_MISSING, executable_subject(laid_out)));
    }

    const std::string manifest = package_manifest(version, target, std::string(*application), *files);
    auto archive = build_archive(*tree, manifest);
    if (!archive) return stop(std::move(archive.error()));
    if (auto checked = check_as_gate(*archive, &target); !checked) return stop(std::move(checked.error()));
    return std::move(*archive);
}

}  // namespace velkor::tools::release_pack
