// Whole-file reads into private memory, streamed reads through one buffer,
// and complete writes. Every file the tools read is opened and read here.
// Files are never mapped: a mapping would let another process change bytes
// after they were verified.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "velkor/platform/io/io.hpp"

namespace velkor::platform::io {
namespace {

// Large enough to keep the system-call count low, small enough that the
// observer (usually a digest) works on cache-warm data.
constexpr std::size_t chunk_size = std::size_t{1} << 20;
// First buffer for files whose size is not known in advance (pipes, devices,
// kernel files that report size 0).
constexpr std::size_t unknown_size_start = std::size_t{64} << 10;
constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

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

std::expected<int, Error> open_read_only(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(Error::os(errno));
    }
}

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

// Asks for transparent huge pages over the buffer's whole 2 MiB blocks before
// the first byte lands: faulting in a gigabyte page by page costs more than
// reading and hashing it. Only advice; nothing depends on it being taken.
void advise_huge_pages(const std::vector<std::uint8_t>& buffer) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(huge_page - 1);
    if (last > first) {
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
    }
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
    // Never read more than one byte past the limit, whatever the file turns
    // out to be (a pipe, a device, a file still growing).
    const std::size_t read_cap =
        max_size == std::numeric_limits<std::size_t>::max() ? max_size : max_size + 1;
    std::vector<std::uint8_t> data;
    // One allocation at the declared size plus the byte that finds the end,
    // so a file that kept its size is held once, never in a growing copy.
    // A size beyond what can be allocated throws, and becomes ENOMEM.
    data.reserve(sized ? static_cast<std::size_t>(st.st_size) + 1 : std::min(unknown_size_start, read_cap));
    advise_huge_pages(data);
    for (;;) {
        if (data.size() == data.capacity()) {
            // No declared size, or the file grew after fstat.
            if (data.capacity() > read_cap / 2) {
                data.reserve(read_cap);
            } else {
                data.reserve(std::max(data.capacity() * 2, unknown_size_start));
            }
            advise_huge_pages(data);
        }
        const std::size_t filled = data.size();
        const std::size_t want = std::min({chunk_size, data.capacity() - filled, read_cap - filled});
        // The chunk is zeroed and then overwritten while it is cache-warm; the
        // page faults, not this, are what a large read costs.
        data.resize(filled + want);
        const ssize_t n = read_some(fd, data.data() + filled, want);
        if (n < 0) return std::unexpected(Error::os(errno));
        const auto got = static_cast<std::size_t>(n);
        data.resize(filled + got);
        if (got == 0) break;
        if (data.size() > max_size) return std::unexpected(too_large());
        if (on_chunk) on_chunk({data.data() + filled, got});
    }
    return data;
}

std::expected<void, Error> stream_all(int fd, const ChunkObserver& on_chunk) {
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk_size]);
    for (;;) {
        const ssize_t n = read_some(fd, buffer.get(), chunk_size);
        if (n < 0) return std::unexpected(Error::os(errno));
        if (n == 0) return {};
        if (on_chunk) on_chunk({buffer.get(), static_cast<std::size_t>(n)});
    }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> read_file(const std::string& path,
                                                          const ChunkObserver& on_chunk) {
    return read_file_at_most(path, std::numeric_limits<std::size_t>::max(), on_chunk);
}

std::expected<std::vector<std::uint8_t>, Error> read_file_at_most(const std::string& path,
                                                                  std::size_t max_size,
                                                                  const ChunkObserver& on_chunk) {
    const auto opened = open_read_only(path);
    if (!opened) return std::unexpected(opened.error());
    const Descriptor fd(*opened);
    try {
        return read_all(fd.get(), max_size, on_chunk);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::os(ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(Error::os(ENOMEM));
    }
}

std::expected<void, Error> stream_file(const std::string& path, const ChunkObserver& on_chunk) {
    const auto opened = open_read_only(path);
    if (!opened) return std::unexpected(opened.error());
    const Descriptor fd(*opened);
    try {
        return stream_all(fd.get(), on_chunk);
    } catch (const std::bad_alloc&) {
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

}  // namespace velkor::platform::io
