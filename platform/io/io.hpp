#pragma once
// Operating-system calls the tools make, with their errors kept as values
// that know both of their printed forms.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform::io {

// Fixed texts of the message-only errors this layer and its callers produce.
inline constexpr std::string_view invalid_data_kind = "InvalidData";
inline constexpr std::string_view invalid_utf8_message = "stream did not contain valid UTF-8";
inline constexpr std::string_view write_zero_kind = "WriteZero";
inline constexpr std::string_view write_zero_message = "failed to write whole buffer";
inline constexpr std::string_view too_large_kind = "FileTooLarge";
inline constexpr std::string_view too_large_message = "file is larger than the allowed size";

struct Error {
    int code = 0;          // errno; 0 for an error that carries only a class and a message
    std::string kind;      // class of a message-only error, e.g. "InvalidData"
    std::string message;   // message of a message-only error

    static Error os(int code);
    static Error custom(std::string kind, std::string message);

    // "No such file or directory (os error 2)", or the message alone.
    [[nodiscard]] std::string display() const;
    // Os { code: 2, kind: NotFound, message: "No such file or directory" }
    // or Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
    [[nodiscard]] std::string diagnostic() const;
};

// Class name of an error number ("NotFound", ..., "Uncategorized").
[[nodiscard]] std::string_view kind_name(int code);
// strerror text in the C locale, bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string os_text(int code);

// Reads a whole file into private memory (open + read, never mapped). The
// buffer is reserved once from the size fstat reports, one byte over so that
// finding the end costs no reallocation, and advised onto transparent huge
// pages; it grows only for a file without a usable size or one that grows
// while being read. When on_chunk is given it sees every chunk (at most
// 1 MiB) as it arrives, so a digest can be computed during the read instead
// of in a second pass. Memory that cannot be had is ENOMEM.
using ChunkObserver = std::function<void(std::span<const std::uint8_t>)>;
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error>
read_file(const std::string& path, const ChunkObserver& on_chunk = {});

// As read_file, but refuses a file longer than max_size bytes with a
// message-only error of kind too_large_kind: before reading it when its size
// is known, otherwise as soon as max_size + 1 bytes have arrived (no read
// ever goes further). Callers that own a size limit turn that into their own
// message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error>
read_file_at_most(const std::string& path, std::size_t max_size, const ChunkObserver& on_chunk = {});

// Shows a whole file to on_chunk through one fixed 1 MiB buffer, holding
// nothing: for a caller that needs only something computed from the bytes.
// The same open and read calls as read_file, so the same errors (a directory
// fails at the first read with EISDIR).
[[nodiscard]] std::expected<void, Error> stream_file(const std::string& path, const ChunkObserver& on_chunk);

// Writes all of text to fd, retrying on EINTR; a zero-byte write is WriteZero.
[[nodiscard]] std::expected<void, Error> write_all(int fd, std::string_view text);

}  // namespace velkor::platform::io
