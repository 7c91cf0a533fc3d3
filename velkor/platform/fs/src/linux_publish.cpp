// Publishing a file under its final name, Linux layer: renameat2's
// no-replace and exchange, a folder that cannot be listed held by an O_PATH
// descriptor and made to last with syncfs, the climb by ".." through O_PATH
// descriptors.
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

}  // namespace

std::expected<PublishingFolder, io::Error> PublishingFolder::open(const std::string& path) {
    PublishingFolder folder;
    // Through a link too: OUTPUT may name its folder by one.
    folder.fd_ = io::Descriptor(
        io::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.fd_) return folder;
    if (errno != EACCES) return std::unexpected(io::Error::os(errno));
    folder.fd_ = io::Descriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.fd_) return std::unexpected(io::Error::os(errno));
    folder.whole_file_system_ = true;
    return folder;
}

std::string PublishingFolder::entry(const std::string& name) const { return name; }

std::expected<void, io::Error> PublishingFolder::sync(int file_on_it) const {
    const int done = whole_file_system_ ? ::syncfs(file_on_it) : ::fsync(fd_.get());
    if (done != 0) return std::unexpected(io::Error::os(errno));
    return {};
}

int PublishingFolder::rename_no_replace(const std::string& from, const std::string& to) const {
    return ::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int PublishingFolder::exchange(const std::string& from, const std::string& to) const {
    return ::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool is_within(const std::string& directory, const struct stat& root) {
    io::Descriptor current(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!current || ::fstat(current.get(), &status) != 0) return false;
    while (!same_object(status, root)) {
        io::Descriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!parent || ::fstat(parent.get(), &above) != 0 || same_object(above, status)) return false;
        current = std::move(parent);
        status = above;
    }
    return true;
}

}  // namespace velkor::platform::fs
