// The portable layer's single calls: POSIX.1-2008 and getentropy, with the
// macOS drive-cache flush where there is one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/layer.hpp"

namespace velkor::platform::fs {

namespace {

// At most this many bytes per getentropy call.
constexpr std::size_t ENTROPY_CALL_BYTES = 256;

// fsync, and on macOS first the flush of the drive's own cache, which its
// fsync does not ask for; a file system without it gets the plain fsync.
int full_sync(int fd) {
#ifdef __APPLE__
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
    if (errno != ENOTTY && errno != EINVAL && errno != ENOTSUP) return errno;
#endif
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

int detail::data_sync(int fd) { return full_sync(fd); }

void detail::start_writeback(int) {}

std::expected<void, io::Error> random_bytes(std::span<std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += ENTROPY_CALL_BYTES) {
        const std::size_t count = std::min(ENTROPY_CALL_BYTES, bytes.size() - at);
        if (::getentropy(bytes.data() + at, count) != 0) return std::unexpected(io::Error::os(errno));
    }
    return {};
}

std::expected<void, io::Error> sync_file(int fd) {
    if (const int code = full_sync(fd); code != 0) return std::unexpected(io::Error::os(code));
    return {};
}

}  // namespace velkor::platform::fs
