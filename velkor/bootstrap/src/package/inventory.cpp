#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/bootstrap/src/package/sha256.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::bootstrap::package {

namespace {

constexpr std::size_t HASH_CHUNK = 65536;

std::string os_display(int code) { return velkor::platform::io::Error::os(code).display(); }

// SHA-256 of a file, streamed through one fixed buffer that the caller owns.
// The file is opened without following a link in its last component.
std::expected<std::string, std::string> digest_file(int directory, const std::string& name,
                                                    std::vector<std::uint8_t>& buffer) {
    detail::Sha256 digest;
    if (!digest.ready()) return std::unexpected(os_display(ENOMEM));
    auto streamed = velkor::platform::io::stream_file(
        name, [&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); },
        velkor::platform::io::Follow::never, buffer, directory);
    if (!streamed) return std::unexpected(streamed.error().display());
    return digest.hex();
}

// True when path lies at or below root, compared component by component, so
// "/pkg2" is not below "/pkg".
bool within(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

// Canonical form of a path, every link followed; errors keep their number.
std::expected<std::string, std::string> resolve(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(os_display(errno));
    return std::string(resolved.get());
}

// A directory still to be listed: its path, its key (the relative path with
// every backslash read as "/") and its node among the names seen. Each item's
// checks then look at its own name only: the directory's part of its path
// passed them already, and a "/" between the two changes none of them.
// The directory is kept open from its parent's listing when few are open,
// so that listing it, and every status and open inside it, is one step for
// the kernel instead of a walk of the whole path.
struct Pending {
    std::string path;
    std::string key;
    velkor::platform::unicode::NameNode node;
    velkor::platform::io::Descriptor fd;
};

constexpr std::size_t MAX_OPEN_PENDING = 64;

struct Walk {
    std::string root;
    std::optional<std::string> resolved_root;
    Inventory map;
    velkor::platform::unicode::SeenTree seen;
    std::vector<Pending> stack;
    std::size_t open_pending = 0;
    Inventory* digests = nullptr;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(HASH_CHUNK);

    std::expected<void, std::string> link(const std::string& path, std::string key) {
        auto text = velkor::platform::io::read_link(path);
        if (!text) return std::unexpected(text.error().display());
        if (!text->empty() && text->front() == '/') return std::unexpected(std::string(messages::SYMLINK_ESCAPES));
        auto target = resolve(path);
        if (!target) return std::unexpected(target.error());
        if (!resolved_root) {
            auto base = resolve(root);
            if (!base) return std::unexpected(base.error());
            resolved_root = std::move(*base);
        }
        if (!within(*target, *resolved_root)) return std::unexpected(std::string(messages::SYMLINK_ESCAPES));
        if (!velkor::platform::unicode::is_utf8(*text)) return std::unexpected(std::string(messages::NON_UTF8_SYMLINK));
        map.emplace(std::move(key), "link:" + *text);
        return {};
    }

    std::expected<void, std::string> item(const Pending& directory, int listing_fd, const char* name) {
        std::string key_name = name;
        if (!velkor::platform::unicode::is_utf8(key_name)) return std::unexpected(std::string(messages::NON_UTF8_PACKAGE_PATH));
        for (char& c : key_name) {
            if (c == '\\') c = '/';
        }
        if (directory.key.empty() && key_name == "package.json") return {};
        if (auto safe = safe_relative(key_name); !safe) return std::unexpected(std::string(UNSAFE_PACKAGE_PATH));
        const auto node = seen.insert(key_name, directory.node);
        if (!node) return std::unexpected(std::string(messages::CASE_COLLIDING_PATHS));
        std::string path = directory.path + "/" + name;
        std::string key = directory.key.empty() ? std::move(key_name) : directory.key + "/" + key_name;
        // Named relative to the listing, the item must still have a path the
        // system would take whole.
        if (path.size() >= PATH_MAX) return std::unexpected(os_display(ENAMETOOLONG));
        struct stat status {};
        if (::fstatat(listing_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_display(errno));
        if (S_ISDIR(status.st_mode)) {
            velkor::platform::io::Descriptor fd;
            if (open_pending < MAX_OPEN_PENDING) {
                // A failure here is met again, in its place, when the
                // directory is listed by its path.
                if (auto opened = velkor::platform::io::open_directory(name, listing_fd)) {
                    fd = std::move(*opened);
                    ++open_pending;
                }
            }
            stack.push_back({std::move(path), std::move(key), *node, std::move(fd)});
        } else if (S_ISREG(status.st_mode)) {
            // A digest known already is taken only where reading the file
            // could not fail for want of permission: its owner is this
            // process and may read it (otherwise it is read, and fails, as
            // ever).
            if (digests != nullptr && (status.st_mode & S_IRUSR) != 0 && status.st_uid == ::geteuid()) {
                // The entry moves over whole: the two maps together never
                // hold more than one tree's worth.
                if (const auto known = digests->find(key); known != digests->end() && !known->second.starts_with("link:")) {
                    map.insert(digests->extract(known));
                    return {};
                }
            }
            auto digest = digest_file(listing_fd, name, buffer);
            if (!digest) return std::unexpected(digest.error());
            map.emplace(std::move(key), std::move(*digest));
        } else if (S_ISLNK(status.st_mode)) {
            return link(path, std::move(key));
        } else {
            return std::unexpected(std::string(messages::UNSUPPORTED_PACKAGE_ENTRY));
        }
        return {};
    }

    // A failure names the item it met, or the directory it could not list.
    std::expected<void, Message> list(Pending& directory) {
        DIR* opened = nullptr;
        if (directory.fd) {
            --open_pending;
            opened = ::fdopendir(directory.fd.get());
            if (opened != nullptr) static_cast<void>(directory.fd.release());
        } else {
            opened = ::opendir(directory.path.c_str());
        }
        velkor::platform::io::Listing listing(opened);
        const auto here = directory.key.empty() ? Subject() : Subject::entry(directory.key);
        if (!listing) return std::unexpected(Message(os_display(errno), here));
        const int fd = ::dirfd(listing.get());
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(Message(os_display(errno), here));
                return {};
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (auto done = item(directory, fd, entry->d_name); !done) {
                const std::string path = directory.key.empty() ? std::string(name) : directory.key + "/" + std::string(name);
                return std::unexpected(Message(std::move(done.error()), Subject::entry(path)));
            }
        }
    }
};

}  // namespace

namespace {

std::expected<Inventory, Message> walk_tree(const std::filesystem::path& root, Inventory* digests) {
    if (auto guard = reject_links(root); !guard) return std::unexpected(guard.error());
    Walk walk;
    walk.digests = digests;
    walk.root = root.string();
    // A root written with a trailing "/" would otherwise give "root//name".
    while (walk.root.size() > 1 && walk.root.back() == '/') walk.root.pop_back();
    walk.stack.push_back({walk.root, std::string(), {}, {}});
    while (!walk.stack.empty()) {
        Pending directory = std::move(walk.stack.back());
        walk.stack.pop_back();
        if (auto listed = walk.list(directory); !listed) return std::unexpected(listed.error());
    }
    return std::move(walk.map);
}

}  // namespace

std::expected<Inventory, Message> inventory(const std::filesystem::path& root) { return walk_tree(root, nullptr); }

std::expected<Inventory, Message> inventory(const std::filesystem::path& root, Inventory digests) {
    return walk_tree(root, &digests);
}

std::string sha256(std::span<const std::uint8_t> bytes) {
    detail::Sha256 digest;
    if (!digest.ready()) return {};
    digest.update(bytes);
    return digest.hex();
}

}  // namespace velkor::bootstrap::package
