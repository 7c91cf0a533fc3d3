// release-pack extension: the directory is judged entry by entry with the
// rules addon-gate applies to an archive's entries, before any content is
// read; every entry that breaks one is named, and then manifest.json is read
// from the directory and judged as the gate would judge it, every field that
// fails on its own named too, and nothing more is done. Otherwise the ZIP is
// built in memory and addon-gate's own walk (entries, manifest.json, the
// manifest rules against the archive's files) runs on those bytes. Only
// bytes that pass it are returned.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"
#include "velkor/platform/zip/src/messages.hpp"
#include "tools/release-pack/src/messages.hpp"
#include "tools/release-pack/src/pack.hpp"
#include "tools/release-pack/src/refusal.hpp"
#include "tools/release-pack/src/tree.hpp"
#include "tools/release-pack/src/zip_writer.hpp"

namespace velkor::tools::release_pack {
namespace {

namespace ext = velkor::extensions;
using velkor::bootstrap::Failures;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using velkor::platform::io::Error;
using velkor::platform::render::Fault;

[[nodiscard]] Problem refuse(std::string_view text, const Subject& subject = {}) {
    return {Fault::message(std::string(text)), subject, {}, {}};
}

// The per-entry rules that names, kinds and sizes decide, in the order the
// gate applies them; every entry that breaks one is added and the walk goes
// on with the next. False when the entry count alone refuses the tree.
[[nodiscard]] bool judge_entries(const Tree& tree, Problems& problems) {
    if (tree.over_cap || tree.entries.size() > ext::MAX_EXTENSION_ENTRIES) {
        problems.add(refuse(ext::messages::TOO_MANY_ENTRIES));
        return false;
    }
    velkor::platform::unicode::SeenPaths seen;
    std::uint64_t total = 0;
    bool sizes_judged = false;  // past the content limit, later sizes say nothing more
    for (const TreeEntry& entry : tree.entries) {
        const auto at = Subject::entry(entry.path);
        if (!velkor::platform::unicode::is_utf8(entry.path)) {
            problems.add(refuse(messages::NON_UTF8_EXTENSION_PATH, at));
            continue;
        }
        if (auto safe = velkor::bootstrap::package::safe_relative(entry.path); !safe) {
            problems.add(refuse(safe.error(), at));
            continue;
        }
        // Written from Unix with UTF-8 names: what is left to judge is a
        // version suffix (";" and digits or nothing) and a name not in NFC.
        const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(entry.path.data()),
                                                entry.path.size());
        if (!ext::written_alike(raw, 3, entry.path)) {
            problems.add(refuse(velkor::bootstrap::package::UNSAFE_PACKAGE_PATH, at));
            continue;
        }
        if (!seen.insert(entry.path)) {
            problems.add(refuse(ext::messages::DUPLICATE_PATH, Subject::entries(seen.clash(), entry.path)));
            continue;
        }
        if (entry.kind == TreeEntry::Kind::link || entry.kind == TreeEntry::Kind::other) {
            problems.add(refuse(ext::messages::SPECIAL_FILE, at));
            continue;
        }
        if (entry.size > ext::MAX_EXTENSION_FILE_BYTES) {
            problems.add(refuse(ext::messages::FILE_TOO_LARGE, at));
            continue;
        }
        if (sizes_judged) continue;
        total += entry.size;  // each at most 128 MiB, at most 32768 of them: no wrap
        if (total > ext::MAX_EXTENSION_CONTENT_BYTES) {
            problems.add(refuse(ext::messages::CONTENTS_TOO_LARGE, at));
            sizes_judged = true;
        }
    }
    return true;
}

[[nodiscard]] std::vector<std::string> paths_of(const Tree& tree) {
    std::vector<std::string> paths;
    paths.reserve(tree.entries.size());
    for (const TreeEntry& entry : tree.entries) paths.push_back(entry.path);
    return paths;
}

// The walk's failures as problems; a manifest.json missing at the top of a
// directory that is one folder holding it gets the hint that says so.
void add_failures(Problems& problems, const Failures& failures, const Tree& tree) {
    for (const Message& failure : failures) {
        Problem problem = refuse(failure, failure.subject);
        if (failure.subject.kind == Subject::Kind::entry && failure.subject.first == ext::MANIFEST_ENTRY &&
            failure == velkor::platform::zip::text::FILE_NOT_FOUND) {
            problem.hint = one_folder_down(ext::MANIFEST_ENTRY, paths_of(tree));
        }
        problems.add(std::move(problem));
    }
}

// manifest.json, read from the directory and judged as the gate judges the
// archive's: against the files the archive would hold, every field that
// fails on its own named. For a directory whose entries were refused, so
// that one run names those and the manifest's faults alike.
void judge_manifest(const Tree& tree, Problems& problems) {
    ext::ArchiveFiles files;
    const TreeEntry* manifest = nullptr;
    for (const TreeEntry& entry : tree.entries) {
        if (entry.kind == TreeEntry::Kind::file) files.insert(entry.path);
        if (entry.path == ext::MANIFEST_ENTRY) manifest = &entry;
    }
    Failures failures;
    if (manifest == nullptr || manifest->kind == TreeEntry::Kind::directory) {
        failures.push_back(Message(std::string(velkor::platform::zip::text::FILE_NOT_FOUND),
                                   Subject::entry(ext::MANIFEST_ENTRY)));
        add_failures(problems, failures, tree);
        return;
    }
    if (manifest->kind != TreeEntry::Kind::file) return;  // named already, as a special file
    // As much of it as the gate reads.
    std::string text;
    TreeReader reader(tree);
    auto read = reader.stream(*manifest, [&](std::span<const std::uint8_t> chunk) {
        const std::size_t room = ext::MAX_MANIFEST_BYTES - text.size();
        text.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
    });
    if (!read) {
        problems.add(about(std::move(read.error()), Subject::entry(manifest->path)));
        return;
    }
    static_cast<void>(ext::judge_manifest(std::move(text), files, &failures));
    add_failures(problems, failures, tree);
}

}  // namespace

std::optional<Bytes> pack_extension(const std::string& root, Problems& problems) {
    const std::size_t before = problems.size();
    const auto stop = [&](Problem problem) -> std::optional<Bytes> {
        problems.add(std::move(problem));
        return std::nullopt;
    };
    auto tree = walk_tree(root, ext::MAX_EXTENSION_ENTRIES, "DIR", root);
    if (!tree) return stop(std::move(tree.error()));
    if (!judge_entries(*tree, problems)) return std::nullopt;
    if (problems.size() != before) {
        judge_manifest(*tree, problems);
        return std::nullopt;
    }

    TreeReader reader(*tree);
    zip::Writer writer;
    for (const TreeEntry& entry : tree->entries) {
        if (entry.kind == TreeEntry::Kind::directory) {
            writer.directory(entry.path, entry.mode);
            continue;
        }
        writer.begin_file(entry.path, entry.mode);
        auto streamed = reader.stream(entry, [&](std::span<const std::uint8_t> chunk) { writer.file_data(chunk); });
        if (!streamed) return stop(about(std::move(streamed.error()), Subject::entry(entry.path)));
        writer.end_file();
    }
    Bytes archive = writer.finish();
    if (archive.size() > ext::MAX_EXTENSION_ARCHIVE_BYTES) return stop(refuse(ext::messages::ARCHIVE_TOO_LARGE));
    Failures failures;
    if (auto walked = ext::walk_verified_archive(archive, &failures); !walked) {
        if (failures.empty()) failures.push_back(walked.error());
        add_failures(problems, failures, *tree);
        return std::nullopt;
    }
    return archive;
}

}  // namespace velkor::tools::release_pack
