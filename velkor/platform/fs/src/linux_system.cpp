// The Linux layer's single calls: the data sync without the metadata that
// does not matter, writeback started early, the kernel's random source.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/layer.hpp"

namespace velkor::platform::fs {

int detail::data_sync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

void detail::start_writeback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

std::expected<void, io::Error> random_bytes(std::span<std::uint8_t> bytes) {
    ssize_t got = 0;
    do {
        got = ::getrandom(bytes.data(), bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(io::Error::os(errno));
    if (static_cast<std::size_t>(got) != bytes.size()) {
        return std::unexpected(io::Error::custom("UnexpectedEof", "failed to fill whole buffer"));
    }
    return {};
}

std::expected<void, io::Error> sync_file(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(io::Error::os(errno));
    return {};
}

}  // namespace velkor::platform::fs
