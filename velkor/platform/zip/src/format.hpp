#pragma once
// Wire layout of the ZIP records this reader looks at, and the little-endian
// field reads. Callers check that a field lies inside the archive first.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velkor/platform/zip/zip.hpp"
#include "velkor/platform/zip/src/messages.hpp"

namespace velkor::platform::zip::format {

inline constexpr std::uint32_t LOCAL_HEADER_SIG = 0x04034b50;  // 50 4B 03 04
inline constexpr std::uint32_t CENTRAL_HEADER_SIG = 0x02014b50;  // 50 4B 01 02
inline constexpr std::uint32_t EOCD_SIG = 0x06054b50;  // 50 4B 05 06
inline constexpr std::uint32_t EOCD64_SIG = 0x06064b50;  // 50 4B 06 06
inline constexpr std::uint32_t LOCATOR_SIG = 0x07064b50;  // 50 4B 06 07
inline constexpr std::uint32_t DESCRIPTOR_SIG = 0x08074b50;  // 50 4B 07 08

inline constexpr std::uint64_t LOCAL_HEADER_LEN = 30;
inline constexpr std::uint64_t CENTRAL_HEADER_LEN = 46;
inline constexpr std::uint64_t EOCD_LEN = 22;
inline constexpr std::uint64_t LOCATOR_LEN = 20;
inline constexpr std::uint64_t EOCD64_MIN_SIZE = 44;  // record size field, excluding its first 12 bytes
inline constexpr std::uint64_t EOCD64_LEAD = 12;       // signature + record size field

inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
inline constexpr std::uint16_t UNICODE_PATH_EXTRA_ID = 0x7075;  // Info-ZIP Unicode Path

// General-purpose flag bits.
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
inline constexpr std::uint16_t FLAG_UTF8 = 0x0800;
// The bits that change how a reader finds or decodes an entry's bytes, or
// its name: the local header must repeat them.
inline constexpr std::uint16_t FLAGS_THAT_MUST_AGREE = FLAG_ENCRYPTED | FLAG_DESCRIPTOR | FLAG_STRONG_ENCRYPTION | FLAG_UTF8;

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;

[[nodiscard]] inline std::uint16_t u16(std::span<const std::uint8_t> b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
[[nodiscard]] inline std::uint32_t u32(std::span<const std::uint8_t> b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
[[nodiscard]] inline std::uint64_t u64(std::span<const std::uint8_t> b, std::uint64_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// True when [at, at + len) lies inside an archive of size bytes, without overflow.
[[nodiscard]] inline bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t len) {
    return at <= size && len <= size - at;
}

[[nodiscard]] inline Error invalid(std::string_view detail) {
    return Error{ErrorKind::invalid_archive, std::string(detail)};
}
[[nodiscard]] inline Error unsupported(std::string_view detail) {
    return Error{ErrorKind::unsupported_archive, std::string(detail)};
}
[[nodiscard]] inline Error io(std::string_view detail) { return Error{ErrorKind::io, std::string(detail)}; }
[[nodiscard]] inline Error content(std::string_view detail) {
    return Error{ErrorKind::content, std::string(detail)};
}

// Parses the central record at pos (absolute), which must lie wholly before
// end, the end of the central directory.
struct CentralRecord {
    Entry entry;
    std::uint64_t next = 0;  // position just after the record
};
[[nodiscard]] std::expected<CentralRecord, Error> parse_central(std::span<const std::uint8_t> archive,
                                                                std::uint64_t pos, std::uint64_t end);

// A Unicode Path field's data (version byte, CRC-32, UTF-8 name) names the
// entry as name, the entry's name as text: fields of fewer than 5 bytes say
// nothing and pass.
[[nodiscard]] bool unicode_path_names(std::span<const std::uint8_t> data, std::string_view name);

// Position of the first 4-byte signature sig wholly inside [from, to), if any.
[[nodiscard]] std::optional<std::uint64_t> find_signature(std::span<const std::uint8_t> archive, std::uint64_t from,
                                                          std::uint64_t to, std::uint32_t sig);

}  // namespace velkor::platform::zip::format
