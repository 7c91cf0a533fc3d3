#include "tools/release-pack/src/output.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "velkor/platform/fs/fs.hpp"
#include "tools/release-pack/src/messages.hpp"

namespace velkor::tools::release_pack {
namespace {

using velkor::platform::io::Descriptor;
using velkor::platform::io::Error;
using velkor::platform::io::retry_interrupted;
using velkor::platform::render::Fault;

struct Place {
    std::string directory;  // "." when the path has no "/"
    std::string name;
};

[[nodiscard]] Place place_of(const std::string& path) {
    const std::string_view parent = velkor::platform::io::parent_of(path);
    const auto slash = path.rfind('/');
    return {parent.empty() ? std::string(".") : std::string(parent),
            slash == std::string::npos ? path : path.substr(slash + 1)};
}

[[nodiscard]] bool replaceable(const struct stat& status) { return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode); }

[[nodiscard]] bool same_object(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Owns the temporary file from its creation until it has been renamed into
// place: removed when the object ends, and by any terminating signal before.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() {
        fd_ = Descriptor();
        if (!path_.empty() && !published_) ::unlink(path_.c_str());
        cleanup_.reset();
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // "<directory>/.<name>.XXXXXX", O_EXCL, mode 0600.
    [[nodiscard]] std::expected<void, Error> create(const Place& place) {
        std::string path = place.directory + "/." + place.name + ".XXXXXX";
        // Signals wait until the removal is armed, so none falls between the
        // file's creation and the moment the handler knows its name.
        velkor::platform::fs::HandledSignalsBlocked blocked;
        fd_ = Descriptor(::mkostemp(path.data(), O_CLOEXEC));
        if (!fd_) return std::unexpected(Error::os(errno));
        path_ = std::move(path);
        auto armed = velkor::platform::fs::RemovedOnSignal::arm(path_);
        if (!armed) return std::unexpected(std::move(armed).error());  // removed when this ends
        cleanup_ = std::move(*armed);
        return {};
    }
    [[nodiscard]] int fd() const { return fd_.get(); }
    // Its name in its directory.
    [[nodiscard]] std::string name() const { return path_.substr(path_.rfind('/') + 1); }
    void published() { published_ = true; }

private:
    std::string path_;
    Descriptor fd_;
    std::unique_ptr<velkor::platform::fs::RemovedOnSignal> cleanup_;
    bool published_ = false;
};

// The permission bits a plain new file gets here: 0666 less the umask.
mode_t default_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// What makes a rename in the directory last: the directory's own descriptor
// when it can be opened for reading, else (a directory the user may write
// but not list, mode 0733) the file system holding it, through the new
// file's descriptor. Opened before anything is published, so that a run
// never publishes what it then cannot make last.
class DirectorySync {
public:
    [[nodiscard]] std::expected<void, Error> open(const std::string& directory) {
        // Through a link too: OUTPUT may name its folder by one.
        directory_ = Descriptor(retry_interrupted(
            [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (directory_) return {};
        if (errno != EACCES) return std::unexpected(Error::os(errno));
        directory_ = Descriptor(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory_) return std::unexpected(Error::os(errno));
        whole_file_system_ = true;
        return {};
    }
    [[nodiscard]] int fd() const { return directory_.get(); }
    [[nodiscard]] std::expected<void, Error> sync(int file_on_it) const {
        const int done = whole_file_system_ ? ::syncfs(file_on_it) : ::fsync(directory_.get());
        if (done != 0) return std::unexpected(Error::os(errno));
        return {};
    }

private:
    Descriptor directory_;
    bool whole_file_system_ = false;
};

}  // namespace

std::expected<void, Fault> check_output(const std::string& output, const std::string& tree) {
    struct stat status {};
    if (::lstat(output.c_str(), &status) == 0 && !replaceable(status)) {
        return std::unexpected(Fault::message(std::string(messages::OUTPUT_NOT_REGULAR_FILE)));
    }
    struct stat root {};
    if (::stat(tree.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return {};
    // Up from OUTPUT's directory by "..", the way the kernel itself climbs
    // (across mount points, never by the text of a path), to the top.
    Descriptor current(::open(place_of(output).directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current || ::fstat(current.get(), &status) != 0) return {};
    while (!same_object(status, root)) {
        Descriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!parent || ::fstat(parent.get(), &above) != 0 || same_object(above, status)) return {};
        current = std::move(parent);
        status = above;
    }
    return std::unexpected(Fault::message(std::string(messages::OUTPUT_INSIDE_TREE)));
}

std::expected<void, Error> publish(const std::string& path, std::span<const std::uint8_t> bytes,
                                   const std::function<std::expected<void, Error>()>& announce) {
    const Place place = place_of(path);
    DirectorySync directory;
    if (auto opened = directory.open(place.directory); !opened) return opened;
    PendingFile pending;
    if (auto made = pending.create(place); !made) return made;

    if (::fchmod(pending.fd(), default_file_mode()) != 0) return std::unexpected(Error::os(errno));
    if (auto written = velkor::platform::io::write_all(pending.fd(), bytes); !written) return written;
    if (::fsync(pending.fd()) != 0) return std::unexpected(Error::os(errno));

    // What stands at the path decides how it is replaced. Nothing: the
    // rename must not replace what may appear meanwhile. A file or link: the
    // two are exchanged, so that the former one can be put back should the
    // sync or the announcement fail. Where the file system has neither kind
    // of rename, a plain one (the former file is then gone whatever happens).
    const int dir = directory.fd();
    const std::string temporary = pending.name();
    const char* from = temporary.c_str();
    const char* to = place.name.c_str();
    struct stat status {};
    bool exchanged = false;
    int renamed = -1;
    if (::fstatat(dir, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!replaceable(status)) return std::unexpected(Error::os(EEXIST));
        renamed = ::renameat2(dir, from, dir, to, RENAME_EXCHANGE);
        exchanged = renamed == 0;
    } else if (errno == ENOENT) {
        renamed = ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
    } else {
        return std::unexpected(Error::os(errno));
    }
    if (renamed != 0 && errno == EINVAL) renamed = ::renameat(dir, from, dir, to);
    if (renamed != 0) return std::unexpected(Error::os(errno));
    if (!exchanged) pending.published();  // the temporary name is free again

    // Not lasting, or not told: not published. The former file goes back in
    // its place where it was kept aside, the new one is removed in any case,
    // and a run never ends in a failure with the archive at the path.
    const auto undo = [&] {
        if (!exchanged || ::renameat2(dir, from, dir, to, RENAME_EXCHANGE) != 0) ::unlinkat(dir, to, 0);
    };
    if (auto synced = directory.sync(pending.fd()); !synced) {
        undo();
        return synced;
    }
    if (auto told = announce(); !told) {
        undo();
        static_cast<void>(directory.sync(pending.fd()));
        return told;
    }
    if (exchanged) {
        // The former file, now under the temporary name; its removal is made
        // to last as well where it can be, but the archive already does.
        ::unlinkat(dir, from, 0);
        pending.published();
        static_cast<void>(directory.sync(pending.fd()));
    }
    return {};
}

}  // namespace velkor::tools::release_pack
