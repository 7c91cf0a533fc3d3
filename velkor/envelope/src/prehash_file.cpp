// Hashing a file without holding it: the file streams through the I/O
// layer's fixed buffer, so its errors are those of a whole-file read.
#include "velkor/envelope/envelope.hpp"

namespace velkor::envelope {

std::expected<Digest, velkor::platform::io::Error> prehash_file(const std::string& path) {
    Prehasher hasher;
    const auto streamed =
        velkor::platform::io::stream_file(path, [&hasher](std::span<const std::uint8_t> chunk) { hasher.update(chunk); });
    if (!streamed) {
        return std::unexpected(streamed.error());
    }
    return hasher.finish();
}

}  // namespace velkor::envelope
