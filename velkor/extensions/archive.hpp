#pragma once
// A verified extension package: the signed ZIP archive, its manifest and the
// paths of its files. An Archive exists only when every check has passed;
// failures are one line of text, with the entry, manifest field or operand
// they concern beside it (never part of the text).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velkor/envelope/envelope.hpp"
#include "velkor/extensions/manifest.hpp"
#include "velkor/extensions/messages.hpp"
#include "velkor/platform/io/io.hpp"

namespace velkor::extensions {

// Limits. The first four are inclusive (the value itself passes); the last
// caps how much of "manifest.json" is read at all.
inline constexpr std::uint64_t MAX_EXTENSION_ARCHIVE_BYTES = 536870912;   // 512 MiB
inline constexpr std::uint64_t MAX_EXTENSION_ENTRIES = 32768;
inline constexpr std::uint64_t MAX_EXTENSION_FILE_BYTES = 134217728;      // 128 MiB
inline constexpr std::uint64_t MAX_EXTENSION_CONTENT_BYTES = 1073741824;  // 1 GiB
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1048576;              // 1 MiB

// The only manifest protocol this App speaks.
inline constexpr std::uint32_t SUPPORTED_PROTOCOL = 1;


inline constexpr std::string_view MANIFEST_ENTRY = "manifest.json";

// The shared, immutable bytes of a verified archive.
using ArchiveBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Why the archive file could not be taken in. Not a display type: the tool
// words it (the OS error in its diagnostic form, or ARCHIVE_TOO_LARGE).
struct ArchiveTooLarge {};
using ArchiveReadError = std::variant<velkor::platform::io::Error, ArchiveTooLarge>;

// The archive bytes, read from a file or handed over, with their BLAKE2b-512
// digest when it was taken while the bytes arrived, so that a prehashed
// signature costs no second pass over them. The digest can only come from
// the same read as the bytes.
class ArchiveSource {
public:
    // Bytes handed over by the caller; the digest is taken when needed.
    explicit ArchiveSource(std::vector<std::uint8_t>&& bytes) : bytes_(std::move(bytes)) {}

    // Reads the file whole into private memory (never mapped). A regular file
    // longer than MAX_EXTENSION_ARCHIVE_BYTES is refused before it is read;
    // anything else once one byte past the limit has arrived.
    [[nodiscard]] static std::expected<ArchiveSource, ArchiveReadError> read(const std::string& path);

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    ArchiveSource(std::vector<std::uint8_t>&& bytes, const velkor::envelope::Digest& digest)
        : bytes_(std::move(bytes)), digest_(digest) {}

    std::vector<std::uint8_t> bytes_;
    std::optional<velkor::envelope::Digest> digest_;
    friend class Archive;
};

// Only verify_package makes one, and only when every check has passed; what
// it holds is read-only from then on. Moving an Archive moves its parts;
// copies share the archive bytes.
class Archive {
public:
    [[nodiscard]] const Manifest& manifest() const { return manifest_; }
    [[nodiscard]] const ArchiveBytes& archive_bytes() const { return archive_bytes_; }
    // File entries only, trailing "/" removed, byte order.
    [[nodiscard]] const ArchiveFiles& archive_files() const { return archive_files_; }

    // Size limit, signature (prehashed only) over the whole archive, the walk
    // over every entry, then "manifest.json" read, parsed and validated. The
    // bytes are handed over: a verified Archive keeps them without a copy.
    [[nodiscard]] static std::expected<Archive, velkor::bootstrap::Message> verify_package(ArchiveSource&& source,
                                                                            std::string_view signature_text,
                                                                            std::string_view public_key_text);
    [[nodiscard]] static std::expected<Archive, velkor::bootstrap::Message> verify_package(std::vector<std::uint8_t>&& archive_bytes,
                                                                            std::string_view signature_text,
                                                                            std::string_view public_key_text) {
        return verify_package(ArchiveSource(std::move(archive_bytes)), signature_text, public_key_text);
    }

    // verify_package, then the assigned identity ("id" and "version" byte for
    // byte), then check_compatibility.
    [[nodiscard]] static std::expected<Archive, velkor::bootstrap::Message> verify(ArchiveSource&& source,
                                                                    std::string_view signature_text,
                                                                    std::string_view public_key_text,
                                                                    std::string_view extension_id,
                                                                    std::string_view version,
                                                                    std::string_view app_version,
                                                                    std::string_view target);
    [[nodiscard]] static std::expected<Archive, velkor::bootstrap::Message> verify(std::vector<std::uint8_t>&& archive_bytes,
                                                                    std::string_view signature_text,
                                                                    std::string_view public_key_text,
                                                                    std::string_view extension_id,
                                                                    std::string_view version,
                                                                    std::string_view app_version,
                                                                    std::string_view target) {
        return verify(ArchiveSource(std::move(archive_bytes)), signature_text, public_key_text, extension_id, version,
                      app_version, target);
    }

    // Protocol, App version against "minAppVersion", native target.
    [[nodiscard]] static std::expected<void, velkor::bootstrap::Message> check_compatibility(const Archive& archive,
                                                                              std::string_view app_version,
                                                                              std::string_view target);

private:
    // Parameter names differ from the members so that -Wshadow stays quiet in consumers.
    Archive(Manifest parsed, ArchiveBytes bytes, ArchiveFiles files)
        : manifest_(std::move(parsed)), archive_bytes_(std::move(bytes)), archive_files_(std::move(files)) {
        // Most paths are views into these bytes.
        archive_files_.keep_alive(archive_bytes_);
    }

    Manifest manifest_;
    ArchiveBytes archive_bytes_;
    ArchiveFiles archive_files_;
};

}  // namespace velkor::extensions
