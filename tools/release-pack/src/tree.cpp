#include "tools/release-pack/src/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "tools/release-pack/src/messages.hpp"

namespace velkor::tools::release_pack {
namespace {

using velkor::platform::io::Descriptor;
using velkor::platform::io::Error;
using velkor::platform::io::retry_interrupted;
using velkor::platform::render::Fault;
using Chain = std::vector<std::pair<std::string, Descriptor>>;

constexpr std::uint32_t EXECUTABLE_MODE = 0755;
constexpr std::uint32_t PLAIN_MODE = 0644;
constexpr std::uint32_t LINK_MODE = 0777;
constexpr std::size_t READ_CHUNK = 1 << 20;

[[nodiscard]] Fault changed() { return Fault::message(std::string(messages::TREE_CHANGED)); }
[[nodiscard]] Fault os_fault(int code) { return Fault::diagnostic(Error::os(code).diagnostic()); }

// What an open of something the walk saw tells when it fails: gone, or a link
// or a non-directory where the walk saw a file or directory, is a changed
// tree; anything else is the system's own error.
[[nodiscard]] Fault open_failure(int code) {
    return code == ENOENT || code == ELOOP || code == ENOTDIR ? changed() : os_fault(code);
}

[[nodiscard]] Problem fault_problem(Fault fault) { return {std::move(fault), {}, {}, {}}; }

[[nodiscard]] Identity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

[[nodiscard]] std::uint32_t archive_mode(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return EXECUTABLE_MODE;
    if (S_ISLNK(status.st_mode)) return LINK_MODE;
    return (status.st_mode & 0111) != 0 ? EXECUTABLE_MODE : PLAIN_MODE;
}

// Whether directory is relative itself or one of its ancestors.
[[nodiscard]] bool leads_to(const std::string& directory, const std::string& relative) {
    return relative.starts_with(directory) &&
           (relative.size() == directory.size() || relative[directory.size()] == '/');
}

// The descriptor of the directory at relative ("" is the root), each
// directory on the way opened relative to its parent without following a
// link and checked to be the one the walk listed. The chain keeps the
// directories of the last call open: in the tree's order most calls open
// nothing, or one directory.
[[nodiscard]] std::expected<int, Fault> open_directory(const Tree& tree, Chain& chain, const std::string& relative) {
    std::size_t keep = 0;
    while (keep < chain.size() && !relative.empty() && leads_to(chain[keep].first, relative)) ++keep;
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(keep), chain.end());
    int parent = chain.empty() ? tree.root.get() : chain.back().second.get();
    std::size_t start = chain.empty() ? 0 : chain.back().first.size() + 1;
    while (start < relative.size()) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string name = relative.substr(start, slash - start);
        const int fd = retry_interrupted(
            [&] { return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (fd < 0) return std::unexpected(open_failure(errno));
        Descriptor owned(fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0) return std::unexpected(os_fault(errno));
        std::string prefix = relative.substr(0, slash);
        const auto seen = tree.directories.find(prefix);
        if (seen == tree.directories.end() || seen->second != identity_of(status)) return std::unexpected(changed());
        chain.emplace_back(std::move(prefix), std::move(owned));
        parent = fd;
        start = slash + 1;
    }
    return parent;
}

// A link's own text, read relative to its directory.
[[nodiscard]] std::expected<std::string, Error> read_link_at(int directory, const char* name) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t got = ::readlinkat(directory, name, text.data(), text.size());
        if (got < 0) return std::unexpected(Error::os(errno));
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

std::string join(const std::string& root, const std::string& relative) {
    if (relative.empty()) return root;
    if (!root.empty() && root.back() == '/') return root + relative;
    return root + "/" + relative;
}

std::expected<Tree, Problem> walk_tree(const std::string& root, std::size_t max_entries, std::string_view operand,
                                       std::string_view given) {
    Tree tree;
    // The root itself is the operand: a link naming it is followed.
    tree.root = Descriptor(retry_interrupted([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!tree.root) return std::unexpected(cannot_read(operand, given, Error::os(errno)));

    Chain chain;
    std::vector<std::string> pending{std::string()};  // directories still to list, relative
    while (!pending.empty()) {
        const std::string relative_dir = std::move(pending.back());
        pending.pop_back();
        auto directory = open_directory(tree, chain, relative_dir);
        if (!directory) return std::unexpected(fault_problem(directory.error()));
        // A listing of its own, so the directory's descriptor stays free for
        // the calls made relative to it.
        const int listing_fd =
            retry_interrupted([&] { return ::openat(*directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (listing_fd < 0) return std::unexpected(fault_problem(os_fault(errno)));
        const velkor::platform::io::Listing listing(::fdopendir(listing_fd));
        if (!listing) {
            const int code = errno;
            ::close(listing_fd);
            return std::unexpected(fault_problem(os_fault(code)));
        }
        while (true) {
            errno = 0;
            const dirent* item = ::readdir(listing.get());
            if (item == nullptr) {
                if (errno != 0) return std::unexpected(fault_problem(os_fault(errno)));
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
            struct stat status {};
            // Listed a moment ago: gone now is a changed tree.
            if (::fstatat(*directory, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(fault_problem(errno == ENOENT ? changed() : os_fault(errno)));
            }
            entry.mode = archive_mode(status);
            entry.identity = identity_of(status);
            if (S_ISDIR(status.st_mode)) {
                entry.kind = TreeEntry::Kind::directory;
                tree.directories.emplace(entry.path, entry.identity);
                pending.push_back(entry.path);
            } else if (S_ISREG(status.st_mode)) {
                entry.kind = TreeEntry::Kind::file;
                entry.size = static_cast<std::uint64_t>(status.st_size);
            } else if (S_ISLNK(status.st_mode)) {
                entry.kind = TreeEntry::Kind::link;
                auto target = read_link_at(*directory, item->d_name);
                if (!target) {
                    // No longer a link (EINVAL), or gone.
                    const int code = target.error().code;
                    return std::unexpected(fault_problem(code == EINVAL || code == ENOENT ? changed() : os_fault(code)));
                }
                entry.link_target = std::move(*target);
            }
            tree.entries.push_back(std::move(entry));
        }
    }
    std::sort(tree.entries.begin(), tree.entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    return tree;
}

TreeReader::TreeReader(const Tree& tree) : tree_(tree) {}

std::expected<void, Fault> TreeReader::stream(const TreeEntry& file,
                                              const std::function<void(std::span<const std::uint8_t>)>& on_chunk) {
    const std::size_t slash = file.path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : file.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    auto directory = open_directory(tree_, open_, parent);
    if (!directory) return std::unexpected(directory.error());

    // O_NONBLOCK: a FIFO or device put in the file's place must not hold the
    // open; it is refused just below, before a byte is read.
    const int fd = retry_interrupted([&] {
        return ::openat(*directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) return std::unexpected(open_failure(errno));
    const Descriptor owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(os_fault(errno));
    if (!S_ISREG(status.st_mode) || identity_of(status) != file.identity ||
        static_cast<std::uint64_t>(status.st_size) != file.size) {
        return std::unexpected(changed());
    }

    if (buffer_.empty()) buffer_.resize(READ_CHUNK);
    std::uint64_t copied = 0;
    while (true) {
        // One byte past the size is enough to know the file grew.
        const std::uint64_t room = file.size - copied + 1;
        const std::size_t want = room < buffer_.size() ? static_cast<std::size_t>(room) : buffer_.size();
        const ssize_t got = retry_interrupted([&] { return ::read(fd, buffer_.data(), want); });
        if (got < 0) return std::unexpected(os_fault(errno));
        if (got == 0) break;
        if (static_cast<std::uint64_t>(got) > file.size - copied) return std::unexpected(changed());
        on_chunk(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(got)));
        copied += static_cast<std::uint64_t>(got);
    }
    if (copied != file.size) return std::unexpected(changed());
    return {};
}

}  // namespace velkor::tools::release_pack
