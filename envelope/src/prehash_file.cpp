// Hashing a file without holding it: the same open and read calls as a
// whole-file read, so the same errors, but through one fixed buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "envelope/envelope.hpp"

namespace velkor_envelope {
namespace {

// One MiB: the file is read in chunks of at most this size, so memory stays fixed whatever the
// file's length.
constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 20;

// Owns the descriptor and closes it on every return path; copying is deleted so it is never closed
// twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::expected<Digest, platform::io::Error> prehash_file(const std::string& path) {
    int raw = -1;
    // Retries only when a signal interrupts the open; any other failure becomes an OS error from
    // errno.
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        return std::unexpected(platform::io::Error::os(errno));
    }
    const Descriptor fd(raw);
    // The nothrow allocation turns a failed allocation into an ENOMEM error instead of an
    // exception.
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[BUFFER_BYTES]);
    if (!buffer) {
        return std::unexpected(platform::io::Error::os(ENOMEM));
    }
    Prehasher hasher;
    // Interrupted reads retry, short reads are hashed as they come, and zero ends the loop; an
    // empty file hashes nothing.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), BUFFER_BYTES);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(platform::io::Error::os(errno));
        }
        if (n == 0) {
            break;
        }
        hasher.update({buffer.get(), static_cast<std::size_t>(n)});
    }
    return hasher.finish();
}

}  // namespace velkor_envelope
