// Whole-file reads into private memory and complete writes. Files are never
// mapped: a mapping would let another process change bytes after they were
// verified.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/io/io.hpp"

namespace platform::io {
namespace {

// Large enough to keep the system-call count low, small enough that the
// observer (usually a digest) works on cache-warm data.
constexpr std::size_t chunk_size = std::size_t{1} << 20;
// First buffer for files whose size is not known in advance (pipes, devices).
constexpr std::size_t unknown_size_start = std::size_t{64} << 10;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// read(2) retried on EINTR; -1 with errno set on failure.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

Error too_large() {
    return Error::custom(std::string(too_large_kind), std::string(too_large_message));
}

std::expected<std::vector<std::uint8_t>, Error> read_all(int fd, std::size_t max_size,
                                                         const ChunkObserver& on_chunk) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::os(errno));
    // Files in /proc and the like report size 0 and still have content, so
    // only a positive size of a regular file is taken as a hint.
    const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
    if (sized && static_cast<std::uintmax_t>(st.st_size) > max_size) {
        return std::unexpected(too_large());
    }
    std::vector<std::uint8_t> data;
    // One allocation of the declared size: the file is held once, never in a
    // second growing copy.
    if (sized) data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // The buffer is full. Probe for more before growing it, so a file
            // that kept its size costs no reallocation.
            std::uint8_t probe[4096];
            const ssize_t n = read_some(fd, probe, sizeof probe);
            if (n < 0) return std::unexpected(Error::os(errno));
            if (n == 0) break;
            const auto got = static_cast<std::size_t>(n);
            if (filled + got > max_size) return std::unexpected(too_large());
            const std::size_t grown = std::min(std::max(filled * 2, unknown_size_start), max_size);
            data.resize(std::max(filled + got, grown));
            std::copy(probe, probe + got, data.begin() + static_cast<std::ptrdiff_t>(filled));
            if (on_chunk) on_chunk({data.data() + filled, got});
            filled += got;
            continue;
        }
        const std::size_t want = std::min(chunk_size, data.size() - filled);
        const ssize_t n = read_some(fd, data.data() + filled, want);
        if (n < 0) return std::unexpected(Error::os(errno));
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (filled + got > max_size) return std::unexpected(too_large());
        if (on_chunk) on_chunk({data.data() + filled, got});
        filled += got;
    }
    data.resize(filled);
    return data;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> read_file(const std::string& path,
                                                          const ChunkObserver& on_chunk) {
    return read_file_at_most(path, std::numeric_limits<std::size_t>::max(), on_chunk);
}

std::expected<std::vector<std::uint8_t>, Error> read_file_at_most(const std::string& path,
                                                                  std::size_t max_size,
                                                                  const ChunkObserver& on_chunk) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(Error::os(errno));
    const Descriptor fd(raw);
    try {
        return read_all(fd.get(), max_size, on_chunk);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::os(ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(Error::os(ENOMEM));
    }
}

std::expected<void, Error> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::os(errno));
        }
        if (n == 0) {
            return std::unexpected(
                Error::custom(std::string(write_zero_kind), std::string(write_zero_message)));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace platform::io
