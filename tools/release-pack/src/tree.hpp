#pragma once
// The entries of a directory tree as an archive will hold them: every
// directory, file and link below the root, by path relative to the root, in
// byte order of those paths (so a directory always comes before what it
// holds). Nothing is followed: a link is an entry of its own, never entered.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velkor/platform/io/io.hpp"

namespace release_pack {

struct TreeEntry {
    enum class Kind { directory, file, link, other };
    std::string path;         // "/"-separated, no leading "./", raw bytes of the names
    Kind kind = Kind::other;
    std::uint32_t mode = 0;   // permission bits, masked to 0777
    std::uint64_t size = 0;   // regular files only
    std::string link_target;  // links only, exactly as stored
};

struct Tree {
    std::vector<TreeEntry> entries;
    // The walk stopped once it had seen more than the entry cap; entries is
    // then incomplete and must not be packed.
    bool over_cap = false;
};

// Lists root below it. Stops counting past max_entries, so a huge tree costs
// no more memory than the cap allows.
[[nodiscard]] std::expected<Tree, velkor::platform::io::Error> walk_tree(const std::string& root, std::size_t max_entries);

// root + "/" + relative, without doubling a trailing "/" of root.
[[nodiscard]] std::string join(const std::string& root, const std::string& relative);

}  // namespace release_pack
