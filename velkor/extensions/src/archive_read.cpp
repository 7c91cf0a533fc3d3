// Reading an archive file whole through the I/O layer, hashing each chunk
// while it is still in the cache. The buffer is sized from the file's status
// once, so a 500 MiB archive costs 500 MiB of memory, not the double that
// growth by copying would cost; and no read ever goes more than one byte past
// the size limit, whatever the file turns out to be (a pipe, a device, a file
// still growing).
#include "velkor/extensions/archive.hpp"

namespace velkor::extensions {

std::expected<ArchiveSource, ArchiveReadError> ArchiveSource::read(const std::string& path) {
    velkor::envelope::Prehasher hasher;
    auto bytes = velkor::platform::io::read_file_at_most(
        path, MAX_EXTENSION_ARCHIVE_BYTES, [&hasher](std::span<const std::uint8_t> chunk) { hasher.update(chunk); });
    if (!bytes) {
        const velkor::platform::io::Error& error = bytes.error();
        if (error.is_too_large()) {
            return std::unexpected(ArchiveTooLarge{});
        }
        return std::unexpected(error);
    }
    return ArchiveSource(std::move(*bytes), hasher.finish());
}

}  // namespace velkor::extensions
