// release-pack extension: the directory is judged entry by entry with the
// rules addon-gate applies to an archive's entries, before any content is
// read; then the ZIP is built in memory and addon-gate's own walk (entries,
// manifest.json, the manifest rules against the archive's files) runs on
// those bytes. Only bytes that pass it are returned.
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"
#include "tools/release-pack/src/messages.hpp"
#include "tools/release-pack/src/pack.hpp"
#include "tools/release-pack/src/refusal.hpp"
#include "tools/release-pack/src/tree.hpp"
#include "tools/release-pack/src/zip_writer.hpp"

namespace velkor::tools::release_pack {
namespace {

namespace ext = velkor::extensions;
using velkor::platform::io::Error;
using velkor::platform::render::Fault;

using velkor::bootstrap::Subject;

[[nodiscard]] Fault refuse(std::string_view text, const Subject& subject = {}) { return refusal(text, subject); }

// The per-entry rules that names, kinds and sizes decide, in the order the
// gate applies them.
[[nodiscard]] std::expected<void, Fault> judge_entries(const Tree& tree) {
    if (tree.over_cap || tree.entries.size() > ext::MAX_EXTENSION_ENTRIES) {
        return std::unexpected(refuse(ext::messages::TOO_MANY_ENTRIES));
    }
    velkor::platform::unicode::SeenPaths seen;
    std::uint64_t total = 0;
    for (const TreeEntry& entry : tree.entries) {
        const auto at = Subject::entry(entry.path);
        if (!velkor::platform::unicode::is_utf8(entry.path)) return std::unexpected(refuse(messages::NON_UTF8_EXTENSION_PATH, at));
        if (auto safe = velkor::bootstrap::package::safe_relative(entry.path); !safe) {
            return std::unexpected(refuse(safe.error(), at));
        }
        // Written from Unix with UTF-8 names: what is left to judge is a
        // version suffix (";" and digits or nothing) and a name not in NFC.
        const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(entry.path.data()),
                                                entry.path.size());
        if (!ext::written_alike(raw, 3, entry.path)) {
            return std::unexpected(refuse(velkor::bootstrap::package::UNSAFE_PACKAGE_PATH, at));
        }
        if (!seen.insert(entry.path)) {
            return std::unexpected(refuse(ext::messages::DUPLICATE_PATH, Subject::entries(seen.clash(), entry.path)));
        }
        if (entry.kind == TreeEntry::Kind::link || entry.kind == TreeEntry::Kind::other) {
            return std::unexpected(refuse(ext::messages::SPECIAL_FILE, at));
        }
        if (entry.size > ext::MAX_EXTENSION_FILE_BYTES) return std::unexpected(refuse(ext::messages::FILE_TOO_LARGE, at));
        total += entry.size;  // each at most 128 MiB, at most 32768 of them: no wrap
        if (total > ext::MAX_EXTENSION_CONTENT_BYTES) {
            return std::unexpected(refuse(ext::messages::CONTENTS_TOO_LARGE, at));
        }
    }
    return {};
}

}  // namespace

std::expected<Bytes, Fault> pack_extension(const std::string& root) {
    auto tree = walk_tree(root, ext::MAX_EXTENSION_ENTRIES);
    if (!tree) return std::unexpected(tree.error());
    if (auto judged = judge_entries(*tree); !judged) return std::unexpected(judged.error());

    TreeReader reader(*tree);
    zip::Writer writer;
    for (const TreeEntry& entry : tree->entries) {
        if (entry.kind == TreeEntry::Kind::directory) {
            writer.directory(entry.path, entry.mode);
            continue;
        }
        writer.begin_file(entry.path, entry.mode);
        auto streamed = reader.stream(entry, [&](std::span<const std::uint8_t> chunk) { writer.file_data(chunk); });
        if (!streamed) return std::unexpected(about(streamed.error(), Subject::entry(entry.path)));
        writer.end_file();
    }
    Bytes archive = writer.finish();
    if (archive.size() > ext::MAX_EXTENSION_ARCHIVE_BYTES) {
        return std::unexpected(refuse(ext::messages::ARCHIVE_TOO_LARGE));
    }
    if (auto walked = ext::walk_verified_archive(archive); !walked) return std::unexpected(refusal(walked.error()));
    return archive;
}

}  // namespace velkor::tools::release_pack
