#include "velkor/bootstrap/src/package/posix.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace velkor_desktop_bootstrap::package::posix {

std::expected<std::string, std::string> read_link(const std::string& path) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t got = ::readlink(path.c_str(), text.data(), text.size());
        if (got < 0) return std::unexpected(os_display(errno));
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

namespace {

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// A missing ancestor is made first and the path retried; any other failure
// is forgiven only when a directory already stands there, so a file at the
// path gives EEXIST and a file at an ancestor ENOTDIR.
std::expected<void, velkor::platform::io::Error> create_dirs(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    const int first = errno;
    if (first == ENOENT) {
        const std::string parent = parent_of(path);
        if (parent.empty() || parent == path) return std::unexpected(velkor::platform::io::Error::os(first));
        if (auto made = create_dirs(parent); !made) return made;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        const int second = errno;
        if (is_directory(path)) return {};
        return std::unexpected(velkor::platform::io::Error::os(second));
    }
    if (is_directory(path)) return {};
    return std::unexpected(velkor::platform::io::Error::os(first));
}

}  // namespace velkor_desktop_bootstrap::package::posix
