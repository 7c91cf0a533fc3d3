// Whole-file read of the artifact. It differs from the general whole-file
// read in two ways that matter for a gigabyte: the buffer is not zero-filled
// before the data overwrites it, and it is advised onto transparent huge
// pages before the first byte lands, because faulting in a gigabyte page by
// page costs more than reading and hashing it.
#include "tools/release-gate/artifact.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 20;
constexpr std::size_t UNSIZED_START = std::size_t{64} << 10;
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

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

// Only advice: nothing depends on it being taken.
void advise_huge_pages(const std::uint8_t* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + size) & ~(HUGE_PAGE - 1);
    if (last > first) {
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
    }
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    // Default-initialised: the read overwrites every byte that is kept.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
    if (data) {
        advise_huge_pages(data.get(), size);
    }
    return data;
}

ssize_t read_some(int fd, std::uint8_t* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

}  // namespace

std::expected<ArtifactBytes, platform::io::Error> read_artifact_bytes(const std::string& path,
                                                                      const platform::io::ChunkObserver& on_chunk) {
    using platform::io::Error;
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        return std::unexpected(Error::os(errno));
    }
    const Descriptor fd(raw);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(Error::os(errno));
    }
    // Only a positive size of a regular file is a hint; /proc files report 0.
    const bool sized = S_ISREG(status.st_mode) && status.st_size > 0;
    if (sized && static_cast<std::uintmax_t>(status.st_size) > SIZE_MAX / 2) {
        return std::unexpected(Error::os(ENOMEM));
    }
    std::size_t capacity = sized ? static_cast<std::size_t>(status.st_size) : UNSIZED_START;
    ArtifactBytes artifact{allocate(capacity), 0};
    if (!artifact.data) {
        return std::unexpected(Error::os(ENOMEM));
    }
    for (;;) {
        if (artifact.size == capacity) {
            // Full: probe for more before growing, so a file that kept its
            // declared size costs no second buffer.
            std::uint8_t probe[4096];
            const ssize_t n = read_some(fd.get(), probe, sizeof probe);
            if (n < 0) {
                return std::unexpected(Error::os(errno));
            }
            if (n == 0) {
                break;
            }
            if (capacity > SIZE_MAX / 2) {
                return std::unexpected(Error::os(ENOMEM));
            }
            capacity = std::max(capacity * 2, UNSIZED_START);
            auto grown = allocate(capacity);
            if (!grown) {
                return std::unexpected(Error::os(ENOMEM));
            }
            std::memcpy(grown.get(), artifact.data.get(), artifact.size);
            artifact.data = std::move(grown);
            const auto got = static_cast<std::size_t>(n);
            std::memcpy(artifact.data.get() + artifact.size, probe, got);
            if (on_chunk) {
                on_chunk({artifact.data.get() + artifact.size, got});
            }
            artifact.size += got;
            continue;
        }
        const std::size_t want = std::min(CHUNK, capacity - artifact.size);
        const ssize_t n = read_some(fd.get(), artifact.data.get() + artifact.size, want);
        if (n < 0) {
            return std::unexpected(Error::os(errno));
        }
        if (n == 0) {
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        if (on_chunk) {
            on_chunk({artifact.data.get() + artifact.size, got});
        }
        artifact.size += got;
    }
    return artifact;
}
