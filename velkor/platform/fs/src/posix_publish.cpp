// Publishing a file under its final name, portable layer. Without a rename
// that refuses to replace, the file gets its final name by linkat (which
// fails with EEXIST for anything there) and loses the temporary one; without
// an exchange, the former file keeps a second name while the new one is
// renamed over it, and takes the temporary name after: the state an exchange
// leaves. A folder that cannot be opened for reading (mode 0333) is named by
// path and made to last with sync().
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velkor/platform/fs/fs.hpp"

namespace velkor::platform::fs {

namespace {

[[nodiscard]] bool same_object(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file system without hard links (or a link count at its limit) cannot
// take the linkat; the caller then renames plainly, as the Linux layer does
// where renameat2 is refused with EINVAL.
[[nodiscard]] int without_links(int code) {
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK || code == ENOSYS ? EINVAL : code;
}

}  // namespace

std::expected<PublishingFolder, io::Error> PublishingFolder::open(const std::string& path) {
    PublishingFolder folder;
    // Through a link too: OUTPUT may name its folder by one.
    folder.fd_ = io::Descriptor(
        io::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.fd_) return folder;
    if (errno != EACCES) return std::unexpected(io::Error::os(errno));
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(io::Error::os(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(io::Error::os(ENOTDIR));
    folder.path_ = path;
    folder.whole_file_system_ = true;
    return folder;
}

std::string PublishingFolder::entry(const std::string& name) const {
    return fd_ ? name : path_ + "/" + name;
}

std::expected<void, io::Error> PublishingFolder::sync(int) const {
    if (whole_file_system_) {
        ::sync();
        return {};
    }
    if (::fsync(fd_.get()) != 0) return std::unexpected(io::Error::os(errno));
    return {};
}

int PublishingFolder::rename_no_replace(const std::string& from, const std::string& to) const {
    const int at = this->at();
    const std::string source = entry(from);
    const std::string target = entry(to);
    if (::linkat(at, source.c_str(), at, target.c_str(), 0) != 0) return without_links(errno);
    if (::unlinkat(at, source.c_str(), 0) != 0) {
        const int code = errno;
        ::unlinkat(at, target.c_str(), 0);
        return code;
    }
    return 0;
}

int PublishingFolder::exchange(const std::string& from, const std::string& to) const {
    const int at = this->at();
    const std::string source = entry(from);
    const std::string target = entry(to);
    const std::string aside = entry(from + "~");
    // No signal falls between the steps: the second name is never left
    // behind by one (the handler knows only the temporary name).
    HandledSignalsBlocked blocked;
    if (::linkat(at, target.c_str(), at, aside.c_str(), 0) != 0) return without_links(errno);
    if (::renameat(at, source.c_str(), at, target.c_str()) != 0) {
        const int code = errno;
        ::unlinkat(at, aside.c_str(), 0);
        return code;
    }
    if (::renameat(at, aside.c_str(), at, source.c_str()) != 0) {
        const int code = errno;
        ::renameat(at, aside.c_str(), at, target.c_str());
        return code;
    }
    return 0;
}

bool is_within(const std::string& directory, const struct stat& root) {
    // By path: without O_PATH a descriptor would need read permission. The
    // kernel resolves each ".." itself, so the climb is the same; it ends
    // where the path grows too long.
    std::string path = directory;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    while (!same_object(status, root)) {
        path += "/..";
        struct stat above {};
        if (::stat(path.c_str(), &above) != 0 || same_object(above, status)) return false;
        status = above;
    }
    return true;
}

}  // namespace velkor::platform::fs
