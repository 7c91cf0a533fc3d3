#include "tools/release-pack/src/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace release_pack {
namespace {

using velkor::platform::io::Error;

// Owns the temporary file until it has been renamed into place.
class PendingFile {
public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {}
    ~PendingFile() {
        fd_ = velkor::platform::io::Descriptor();
        if (!published_) ::unlink(path_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    [[nodiscard]] std::expected<void, Error> create() {
        fd_ = velkor::platform::io::Descriptor(::mkostemp(path_.data(), O_CLOEXEC));  // O_EXCL, mode 0600
        if (!fd_) {
            published_ = true;  // nothing was made, nothing to remove
            return std::unexpected(Error::os(errno));
        }
        return {};
    }
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::expected<void, Error> close() {
        if (fd_.close() != 0 && errno != EINTR) return std::unexpected(Error::os(errno));
        return {};
    }
    void published() { published_ = true; }

private:
    std::string path_;
    velkor::platform::io::Descriptor fd_;
    bool published_ = false;
};

// The permission bits a plain new file gets here: 0666 less the umask.
mode_t default_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::expected<void, Error> publish(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::string_view parent = velkor::platform::io::parent_of(path);
    const std::string directory = parent.empty() ? std::string(".") : std::string(parent);
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    PendingFile pending(directory + "/." + name + ".XXXXXX");
    if (auto made = pending.create(); !made) return made;

    if (::fchmod(pending.fd(), default_file_mode()) != 0) return std::unexpected(Error::os(errno));
    if (auto written = velkor::platform::io::write_all(pending.fd(), bytes); !written) return written;
    if (::fsync(pending.fd()) != 0) return std::unexpected(Error::os(errno));
    if (auto closed = pending.close(); !closed) return closed;
    if (::rename(pending.path().c_str(), path.c_str()) != 0) return std::unexpected(Error::os(errno));
    pending.published();

    // The rename itself lasts once the directory is synced.
    // Through a link too: OUTPUT may name its folder by one.
    auto dir = velkor::platform::io::open_read(directory);
    if (!dir) return std::unexpected(dir.error());
    if (::fsync(dir->get()) != 0) return std::unexpected(Error::os(errno));
    return {};
}

}  // namespace release_pack
