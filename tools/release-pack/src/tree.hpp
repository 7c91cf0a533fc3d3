#pragma once
// The entries of a directory tree as an archive will hold them: every
// directory, file and link below the root, by path relative to the root, in
// byte order of those paths (so a directory always comes before what it
// holds). Nothing is followed: a link is an entry of its own, never entered.
//
// The tree may belong to someone else, who may change it while it is packed
// (swap a file for a link to a file only the packer may read, or for a FIFO).
// So every step is taken relative to the descriptor of the directory the walk
// opened, never by a path the kernel would resolve again, and a file is read
// only while it is still the one the walk saw.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/release-pack/src/problems.hpp"

namespace velkor::tools::release_pack {

// Which file system object an entry was when the walk saw it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct TreeEntry {
    enum class Kind { directory, file, link, other };
    std::string path;         // "/"-separated, no leading "./", raw bytes of the names
    Kind kind = Kind::other;
    // The bits the archive gives it: a directory, and a file with any
    // execute bit, 0755; any other file 0644. Only the kind and the execute
    // bit are the tree's own; the rest would be the packer's umask.
    std::uint32_t mode = 0;
    std::uint64_t size = 0;   // regular files only
    std::string link_target;  // links only, exactly as stored
    Identity identity;
};

struct Tree {
    std::vector<TreeEntry> entries;
    // The walk stopped once it had seen more than the entry cap; entries is
    // then incomplete and must not be packed.
    bool over_cap = false;
    // The root as it was opened for the walk, and every directory below it.
    velkor::platform::io::Descriptor root;
    std::map<std::string, Identity> directories;
};

// Lists root below it. Stops counting past max_entries, so a huge tree costs
// no more memory than the cap allows. A directory that is no longer the one
// its parent's listing showed is "Tree changed while it was packed". A root
// that cannot be opened is "cannot read" the operand (its name and the
// value it was given).
[[nodiscard]] std::expected<Tree, Problem> walk_tree(const std::string& root, std::size_t max_entries,
                                                     std::string_view operand, std::string_view given);

// Reads the regular files of a walked tree. Each is opened relative to its
// directory's descriptor (the directories on the way opened the same way,
// each checked against the walk), without following a link and without
// waiting for a FIFO's writer, and read only when it is still the regular
// file the walk saw: same device, inode and size; otherwise "Tree changed
// while it was packed". Entries are best taken in the tree's order, which
// keeps the directories on the way open from one file to the next.
class TreeReader {
public:
    explicit TreeReader(const Tree& tree);

    [[nodiscard]] std::expected<void, velkor::platform::render::Fault>
    stream(const TreeEntry& file, const std::function<void(std::span<const std::uint8_t>)>& on_chunk);

private:
    const Tree& tree_;
    std::vector<std::pair<std::string, velkor::platform::io::Descriptor>> open_;  // the chain below the root
    std::vector<std::uint8_t> buffer_;
};

// root + "/" + relative, without doubling a trailing "/" of root.
[[nodiscard]] std::string join(const std::string& root, const std::string& relative);

}  // namespace velkor::tools::release_pack
