#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "velkor/bootstrap/bootstrap.hpp"
#include "velkor/bootstrap/src/messages.hpp"

namespace velkor::bootstrap {

// Walks upward only, on the path as written: a link in any component of the
// text is found, and nothing below the path is looked at.
std::expected<void, std::string> reject_links(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    while (true) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            return std::unexpected(velkor::platform::io::Error::os(errno).display());
        }
        if (S_ISLNK(status.st_mode)) return std::unexpected(std::string(messages::SYMLINK_IN_CONTAINER));
        std::filesystem::path parent = current.parent_path();
        if (parent.empty() || parent == current) return {};
        current = std::move(parent);
    }
}

}  // namespace velkor::bootstrap
