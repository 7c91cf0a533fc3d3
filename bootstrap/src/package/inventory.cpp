/*
 * Builds a map from each path below a package root to the lower-case hex SHA-256 of a regular file
 * or to "link:" plus a link's own target text, leaving out the top-level package.json. Walk keeps
 * an explicit stack of directories: inventory pops one, list reads its entries, and item
 * classifies each entry by lstat, pushing directories, hashing regular files through the one
 * shared buffer and handing links to link. Case-folded keys in folded reject names that differ
 * only in case. The first error ends the walk with its message text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/bootstrap/src/package/posix.hpp"
#include "velkor/platform/render/render.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor_desktop_bootstrap::package {

namespace {

// 64 KiB read size; the buffer is allocated once per walk and reused for every file hashed.
constexpr std::size_t HASH_CHUNK = 65536;

struct DigestContext {
    // Holds a null pointer when allocation fails, which digest_file checks before use.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// SHA-256 of a file, streamed through one fixed buffer that the caller owns.
std::expected<std::string, std::string> digest_file(const std::string& path, std::vector<std::uint8_t>& buffer) {
    // O_NOFOLLOW makes the open fail when the last component is a link, so a path that became a
    // link after the lstat is not hashed through it.
    posix::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(posix::os_display(errno));
    DigestContext digest;
    if (!digest.ctx || EVP_DigestInit_ex(digest.ctx.get(), EVP_sha256(), nullptr) != 1) {
        // A failed context allocation or init is reported with the ENOMEM text.
        return std::unexpected(posix::os_display(ENOMEM));
    }
    while (true) {
        // An interrupted read is retried; a zero-byte read is the end of the file.
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(posix::os_display(errno));
        }
        if (got == 0) break;
        EVP_DigestUpdate(digest.ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.ctx.get(), out.data(), &length);
    // For SHA-256 the length is 32, so the text is 64 hex digits.
    return velkor::platform::render::lower_hex(std::span<const std::uint8_t>(out.data(), length));
}

// True when path lies at or below root, compared component by component, so
// "/pkg2" is not below "/pkg".
bool within(const std::string& path, const std::string& root) {
    // Everything lies below "/", and the prefix test below would wrongly demand a '/' after it.
    if (root == "/") return true;
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    // With root "/pkg": "/pkg" and "/pkg/a" are within, while "/pkg2/a" shares the prefix but has
    // '2' at index 4 and is not.
    return path.size() == root.size() || path[root.size()] == '/';
}

// Canonical form of a path, every link followed; errors keep their number.
std::expected<std::string, std::string> resolve(const std::string& path) {
    // realpath with a null buffer allocates the result, freed here by std::free; a dangling link
    // fails with its errno text.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(posix::os_display(errno));
    return std::string(resolved.get());
}

struct Walk {
    std::string root;
    // Empty until the first link needs it, then resolved once and reused.
    std::optional<std::string> resolved_root;
    Inventory map;
    // Lower-cased keys seen so far, for the case-collision check.
    std::set<std::string> folded;
    // Taken from the back, so the walk goes depth first; the order does not change the map.
    std::vector<std::pair<std::string, std::string>> stack;  // (absolute path, relative path)
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(HASH_CHUNK);

    // An absolute target is refused before anything is resolved; a relative one is resolved fully,
    // and the result must lie within the resolved root. The map keeps the raw target text, not the
    // resolved path.
    std::expected<void, std::string> link(const std::string& path, const std::string& key) {
        auto text = posix::read_link(path);
        if (!text) return std::unexpected(text.error());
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
        map.emplace(key, "link:" + *text);
        return {};
    }

    std::expected<void, std::string> item(const std::string& directory, const std::string& relative_dir,
                                          const char* name) {
        // path is for system calls; relative omits the separator at the root, so a top-level entry
        // is just its name.
        const std::string path = directory + "/" + name;
        const std::string relative = relative_dir.empty() ? std::string(name) : relative_dir + "/" + name;
        if (!velkor::platform::unicode::is_utf8(relative)) return std::unexpected(std::string(messages::NON_UTF8_PACKAGE_PATH));
        std::string key = relative;
        // Only the key has backslashes turned into '/', so a name "a\b" keys as "a/b" and collides
        // through folded with a file b in a directory a.
        for (char& c : key) {
            if (c == '\\') c = '/';
        }
        // Only the top-level manifest is skipped, before the case check and the lstat, so it is
        // neither typed nor recorded.
        if (key == "package.json") return {};
        if (auto safe = safe_relative(key); !safe) return std::unexpected(std::string(UNSAFE_PACKAGE_PATH));
        // "A.txt" and "a.txt" give the same folded key, and the second is refused.
        if (!folded.insert(velkor::platform::unicode::to_lower(key)).second) {
            return std::unexpected(std::string(messages::CASE_COLLIDING_PATHS));
        }
        struct stat status {};
        // lstat does not follow links, so a link reaches the link branch rather than its target's.
        if (::lstat(path.c_str(), &status) != 0) return std::unexpected(posix::os_display(errno));
        if (S_ISDIR(status.st_mode)) {
            // A directory gets no map entry of its own; an empty directory leaves no trace in the
            // inventory.
            stack.emplace_back(path, relative);
        } else if (S_ISREG(status.st_mode)) {
            auto digest = digest_file(path, buffer);
            if (!digest) return std::unexpected(digest.error());
            map.emplace(std::move(key), std::move(*digest));
        } else if (S_ISLNK(status.st_mode)) {
            return link(path, key);
        } else {
            // FIFOs, devices, sockets and any other type are refused.
            return std::unexpected(std::string(messages::UNSUPPORTED_PACKAGE_ENTRY));
        }
        return {};
    }

    std::expected<void, std::string> list(const std::string& directory, const std::string& relative_dir) {
        posix::Directory listing(::opendir(directory.c_str()));
        if (!listing) return std::unexpected(posix::os_display(errno));
        while (true) {
            // readdir returns null both at the end and on error; only a changed errno tells them
            // apart.
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(posix::os_display(errno));
                return {};
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (auto done = item(directory, relative_dir, entry->d_name); !done) return done;
        }
    }
};

}  // namespace

std::expected<Inventory, std::string> inventory(const std::filesystem::path& root) {
    if (auto guard = reject_links(root); !guard) return std::unexpected(guard.error());
    Walk walk;
    walk.root = root.string();
    // A root written with a trailing "/" would otherwise give "root//name".
    while (walk.root.size() > 1 && walk.root.back() == '/') walk.root.pop_back();
    walk.stack.emplace_back(walk.root, std::string());
    while (!walk.stack.empty()) {
        // Moved out before pop_back, which would destroy the element the binding refers to.
        auto [directory, relative] = std::move(walk.stack.back());
        walk.stack.pop_back();
        if (auto listed = walk.list(directory, relative); !listed) return std::unexpected(listed.error());
    }
    return std::move(walk.map);
}

// One-shot digest of bytes in memory, in the same hex form as digest_file, so the two compare
// directly.
std::string sha256(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return velkor::platform::render::lower_hex(std::span<const std::uint8_t>(out.data(), length));
}

}  // namespace velkor_desktop_bootstrap::package
