// Reading an archive file whole, hashing each chunk while it is still in the
// cache. The buffer is sized from the file's status once, so a 500 MiB
// archive costs 500 MiB of memory, not the double that growth by copying
// would cost; and no read ever goes more than one byte past the size limit,
// whatever the file turns out to be (a pipe, a device, a file still growing).
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extensions/archive.hpp"

namespace velkor_extensions {
namespace {

using platform::render::Fault;

constexpr std::size_t READ_CHUNK = 1 << 20;
constexpr std::size_t READ_CAP = MAX_EXTENSION_ARCHIVE_BYTES + 1;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// Asks for transparent huge pages over the buffer's whole 2 MiB blocks:
// filling half a gigabyte page by page costs more in faults than the read
// itself. Only advice; nothing depends on it being taken.
void advise_huge_pages(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + bytes.capacity()) & ~(huge - 1);
    if (last > first) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

[[nodiscard]] Fault os_fault(int code) {
    return Fault::diagnostic(platform::io::Error::os(code).diagnostic());
}

}  // namespace

std::expected<ArchiveSource, Fault> ArchiveSource::read(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(os_fault(errno));
    }
    const Descriptor descriptor(fd);

    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(os_fault(errno));
    }
    const bool regular = S_ISREG(status.st_mode);
    if (regular && static_cast<std::uint64_t>(status.st_size) > MAX_EXTENSION_ARCHIVE_BYTES) {
        return std::unexpected(Fault::message(std::string(messages::ARCHIVE_TOO_LARGE)));
    }

    try {
        std::vector<std::uint8_t> bytes;
        // One byte beyond the recorded size, so that reaching the end costs
        // no reallocation; a file that has grown is still noticed.
        bytes.reserve(regular ? static_cast<std::size_t>(status.st_size) + 1 : READ_CHUNK);
        advise_huge_pages(bytes);
        velkor_envelope::Prehasher hasher;
        while (bytes.size() < READ_CAP) {
            if (bytes.size() == bytes.capacity()) {
                bytes.reserve(std::min(READ_CAP, std::max(bytes.capacity() * 2, READ_CHUNK)));
                advise_huge_pages(bytes);
            }
            const std::size_t offset = bytes.size();
            const std::size_t want = std::min({READ_CHUNK, bytes.capacity() - offset, READ_CAP - offset});
            bytes.resize(offset + want);
            ssize_t got = 0;
            do {
                got = ::read(fd, bytes.data() + offset, want);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                return std::unexpected(os_fault(errno));
            }
            bytes.resize(offset + static_cast<std::size_t>(got));
            if (got == 0) {
                break;
            }
            hasher.update(std::span<const std::uint8_t>(bytes.data() + offset, static_cast<std::size_t>(got)));
        }
        return ArchiveSource(std::move(bytes), hasher.finish());
    } catch (const std::bad_alloc&) {
        return std::unexpected(os_fault(ENOMEM));
    }
}

}  // namespace velkor_extensions
