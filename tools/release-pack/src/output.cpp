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

}  // namespace

void check_output(const std::string& output, const std::string& tree, Problems& problems) {
    const auto about = velkor::bootstrap::Subject::operand("OUTPUT", output);
    struct stat status {};
    if (::lstat(output.c_str(), &status) == 0 && !replaceable(status)) {
        problems.add({Fault::message(std::string(messages::OUTPUT_NOT_REGULAR_FILE)), {}, {}, about});
        return;
    }
    const std::string directory = place_of(output).directory;
    struct stat folder {};
    if (::stat(directory.c_str(), &folder) != 0) {
        problems.add(cannot_write("OUTPUT", output, Error::os(errno)));
        return;
    }
    if (!S_ISDIR(folder.st_mode)) {
        problems.add(cannot_write("OUTPUT", output, Error::os(ENOTDIR)));
        return;
    }
    struct stat root {};
    if (::stat(tree.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return;
    // Up from OUTPUT's directory by "..", the way the kernel itself climbs
    // (across mount points, never by the text of a path), to the top.
    if (!velkor::platform::fs::is_within(directory, root)) return;
    problems.add({Fault::message(std::string(messages::OUTPUT_INSIDE_TREE)), {}, {}, about});
}

std::expected<void, Error> publish(const std::string& path, std::span<const std::uint8_t> bytes,
                                   const std::function<std::expected<void, Error>()>& announce) {
    const Place place = place_of(path);
    // What makes a rename in the directory last is opened before anything
    // is published, so that a run never publishes what it then cannot make
    // last.
    auto opened = velkor::platform::fs::PublishingFolder::open(place.directory);
    if (!opened) return std::unexpected(std::move(opened).error());
    const velkor::platform::fs::PublishingFolder& directory = *opened;
    PendingFile pending;
    if (auto made = pending.create(place); !made) return made;

    if (::fchmod(pending.fd(), default_file_mode()) != 0) return std::unexpected(Error::os(errno));
    if (auto written = velkor::platform::io::write_all(pending.fd(), bytes); !written) return written;
    if (auto synced = velkor::platform::fs::sync_file(pending.fd()); !synced) return synced;

    // What stands at the path decides how it is replaced. Nothing: the
    // rename must not replace what may appear meanwhile. A file or link: the
    // two are exchanged, so that the former one can be put back should the
    // sync or the announcement fail. Where the file system has neither kind
    // of rename, a plain one (the former file is then gone whatever happens).
    const int dir = directory.at();
    const std::string temporary = pending.name();
    const std::string from_entry = directory.entry(temporary);
    const std::string to_entry = directory.entry(place.name);
    const char* from = from_entry.c_str();
    const char* to = to_entry.c_str();
    struct stat status {};
    bool exchanged = false;
    int renamed = 0;
    if (::fstatat(dir, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!replaceable(status)) return std::unexpected(Error::os(EEXIST));
        renamed = directory.exchange(temporary, place.name);
        exchanged = renamed == 0;
    } else if (errno == ENOENT) {
        renamed = directory.rename_no_replace(temporary, place.name);
    } else {
        return std::unexpected(Error::os(errno));
    }
    if (renamed == EINVAL) renamed = ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
    if (renamed != 0) return std::unexpected(Error::os(renamed));
    if (!exchanged) pending.published();  // the temporary name is free again

    // Not lasting, or not told: not published. The former file goes back in
    // its place where it was kept aside, the new one is removed in any case,
    // and a run never ends in a failure with the archive at the path.
    const auto undo = [&] {
        if (!exchanged || directory.exchange(temporary, place.name) != 0) ::unlinkat(dir, to, 0);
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
