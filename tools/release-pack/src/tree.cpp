#include "tools/release-pack/src/tree.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace release_pack {
namespace {

using velkor::platform::io::Error;

}  // namespace

std::string join(const std::string& root, const std::string& relative) {
    if (relative.empty()) return root;
    if (!root.empty() && root.back() == '/') return root + relative;
    return root + "/" + relative;
}

std::expected<Tree, Error> walk_tree(const std::string& root, std::size_t max_entries) {
    Tree tree;
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) return std::unexpected(Error::os(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(Error::os(ENOTDIR));

    std::vector<std::string> pending{std::string()};  // directories still to list, relative
    while (!pending.empty()) {
        const std::string relative_dir = std::move(pending.back());
        pending.pop_back();
        const std::string directory = join(root, relative_dir);
        const velkor::platform::io::Listing listing(::opendir(directory.c_str()));
        if (!listing) return std::unexpected(Error::os(errno));
        while (true) {
            errno = 0;
            const dirent* item = ::readdir(listing.get());
            if (item == nullptr) {
                if (errno != 0) return std::unexpected(Error::os(errno));
                break;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            if (tree.entries.size() >= max_entries) {
                tree.over_cap = true;
                return tree;
            }
            TreeEntry entry;
            entry.path = relative_dir.empty() ? std::string(name) : relative_dir + "/" + std::string(name);
            const std::string path = join(root, entry.path);
            if (::lstat(path.c_str(), &status) != 0) return std::unexpected(Error::os(errno));
            entry.mode = static_cast<std::uint32_t>(status.st_mode) & 0777U;
            if (S_ISDIR(status.st_mode)) {
                entry.kind = TreeEntry::Kind::directory;
                pending.push_back(entry.path);
            } else if (S_ISREG(status.st_mode)) {
                entry.kind = TreeEntry::Kind::file;
                entry.size = static_cast<std::uint64_t>(status.st_size);
            } else if (S_ISLNK(status.st_mode)) {
                entry.kind = TreeEntry::Kind::link;
                auto target = velkor::platform::io::read_link(path);
                if (!target) return std::unexpected(target.error());
                entry.link_target = std::move(*target);
            }
            tree.entries.push_back(std::move(entry));
        }
    }
    std::sort(tree.entries.begin(), tree.entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    return tree;
}

}  // namespace release_pack
