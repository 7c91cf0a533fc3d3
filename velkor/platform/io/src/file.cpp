// Whole-file reads into private memory, streamed reads through one buffer,
// and complete writes. Every file the tools read is opened and read here.
// Files are never mapped: a mapping would let another process change bytes
// after they were verified.
#include <fcntl.h>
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
#include "velkor/platform/io/src/layer.hpp"

namespace velkor::platform::io {
namespace {

// Large enough to keep the system-call count low, small enough that the
// observer (usually a digest) works on cache-warm data.
constexpr std::size_t chunk_size = std::size_t{1} << 20;
// First buffer for files whose size is not known in advance (pipes, devices,
// kernel files that report size 0).
constexpr std::size_t unknown_size_start = std::size_t{64} << 10;
constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

// read(2) retried on EINTR; -1 with errno set on failure.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t size) {
    return retry_interrupted([&] { return ::read(fd, into, size); });
}

// Asks for transparent huge pages over the buffer's whole 2 MiB blocks before
// the first byte lands: faulting in a gigabyte page by page costs more than
// reading and hashing it. Only advice; nothing depends on it being taken.
void advise_huge_pages(const std::vector<std::uint8_t>& buffer) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(huge_page - 1);
    if (last > first) {
        detail::advise_huge_pages(reinterpret_cast<void*>(first), last - first);
    }
}

// What happens to the bytes past max_size: the file is refused, or they are
// shown to the observer and dropped.
enum class Overflow { refuse, drop };

std::expected<void, Error> stream_all(int fd, const ChunkObserver& on_chunk, std::span<std::uint8_t> buffer);

std::expected<std::vector<std::uint8_t>, Error> read_all(int fd, std::size_t max_size, Overflow overflow,
                                                         const ChunkObserver& on_chunk) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::os(errno));
    // Files in /proc and the like report size 0 and still have content, so
    // only a positive size of a regular file is taken as a hint.
    const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
    if (overflow == Overflow::refuse && sized && static_cast<std::uintmax_t>(st.st_size) > max_size) {
        return std::unexpected(Error::too_large());
    }
    // Never hold more than one byte past the limit when refusing, nor more
    // than the limit when dropping, whatever the file turns out to be (a
    // pipe, a device, a file still growing).
    const bool unlimited = max_size == std::numeric_limits<std::size_t>::max();
    const std::size_t read_cap = unlimited || overflow == Overflow::drop ? max_size : max_size + 1;
    std::vector<std::uint8_t> data;
    // One allocation at the declared size plus the byte that finds the end,
    // so a file that kept its size is held once, never in a growing copy.
    // A size beyond what can be allocated throws, and becomes ENOMEM.
    data.reserve(sized ? static_cast<std::size_t>(std::min<std::uintmax_t>(st.st_size + std::uintmax_t{1}, read_cap))
                       : std::min(unknown_size_start, read_cap));
    advise_huge_pages(data);
    while (data.size() < read_cap) {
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
        if (on_chunk && (overflow == Overflow::drop || data.size() <= max_size)) on_chunk({data.data() + filled, got});
        if (overflow == Overflow::refuse && data.size() > max_size) return std::unexpected(Error::too_large());
    }
    if (overflow == Overflow::drop && data.size() == read_cap) {
        // The rest is seen and dropped; the bytes kept stay as they are.
        const std::unique_ptr<std::uint8_t[]> spill(new std::uint8_t[chunk_size]);
        if (auto rest = stream_all(fd, on_chunk, {spill.get(), chunk_size}); !rest) {
            return std::unexpected(rest.error());
        }
    }
    return data;
}

std::expected<void, Error> stream_all(int fd, const ChunkObserver& on_chunk, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = read_some(fd, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(Error::os(errno));
        if (n == 0) return {};
        if (on_chunk) on_chunk({buffer.data(), static_cast<std::size_t>(n)});
    }
}

std::expected<std::vector<std::uint8_t>, Error> read_path(const std::string& path, std::size_t max_size,
                                                          Overflow overflow, const ChunkObserver& on_chunk) {
    auto fd = open_read(path);
    if (!fd) return std::unexpected(fd.error());
    try {
        return read_all(fd->get(), max_size, overflow, on_chunk);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::os(ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(Error::os(ENOMEM));
    }
}

}  // namespace

std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::expected<Descriptor, Error> open_read(const std::string& path, Follow follow, int directory) {
    // Where no link may be followed the tree may not be ours to trust: a FIFO
    // put in place of a file must not hold the open (a read then finds it
    // empty, or fails). A regular file reads the same either way.
    const int flags = O_RDONLY | O_CLOEXEC | (follow == Follow::never ? O_NOFOLLOW | O_NONBLOCK : 0);
    const int fd = retry_interrupted([&] { return ::openat(directory, path.c_str(), flags); });
    if (fd < 0) return std::unexpected(Error::os(errno));
    return Descriptor(fd);
}

std::expected<Descriptor, Error> open_directory(const std::string& path, int directory) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = retry_interrupted([&] { return ::openat(directory, path.c_str(), flags); });
    if (fd < 0) return std::unexpected(Error::os(errno));
    return Descriptor(fd);
}

std::expected<Descriptor, Error> create_new(const std::string& path, int directory) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    const int fd = retry_interrupted([&] { return ::openat(directory, path.c_str(), flags, 0666); });
    if (fd < 0) return std::unexpected(Error::os(errno));
    return Descriptor(fd);
}

std::expected<std::vector<std::uint8_t>, Error> read_file(const std::string& path,
                                                          const ChunkObserver& on_chunk) {
    return read_path(path, std::numeric_limits<std::size_t>::max(), Overflow::refuse, on_chunk);
}

std::expected<std::vector<std::uint8_t>, Error> read_file_at_most(const std::string& path,
                                                                  std::size_t max_size,
                                                                  const ChunkObserver& on_chunk) {
    return read_path(path, max_size, Overflow::refuse, on_chunk);
}

std::expected<std::vector<std::uint8_t>, Error> read_file_keeping(const std::string& path, std::size_t keep,
                                                                  const ChunkObserver& on_chunk) {
    return read_path(path, keep, Overflow::drop, on_chunk);
}

std::expected<void, Error> stream_file(const std::string& path, const ChunkObserver& on_chunk, Follow follow,
                                       std::span<std::uint8_t> buffer, int directory) {
    auto fd = open_read(path, follow, directory);
    if (!fd) return std::unexpected(fd.error());
    try {
        if (!buffer.empty()) return stream_all(fd->get(), on_chunk, buffer);
        const std::unique_ptr<std::uint8_t[]> own(new std::uint8_t[chunk_size]);
        return stream_all(fd->get(), on_chunk, {own.get(), chunk_size});
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::os(ENOMEM));
    }
}

std::expected<void, Error> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return std::unexpected(Error::os(errno));
        if (n == 0) return std::unexpected(Error::write_zero());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, Error> write_all(int fd, std::string_view text) {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<std::string, Error> read_link(const std::string& path) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t got = ::readlink(path.c_str(), text.data(), text.size());
        if (got < 0) return std::unexpected(Error::os(errno));
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace velkor::platform::io
