#pragma once
// Reading of the update artifact: one gzip member decoded from bytes held in
// memory, and the tar entries of its output in archive order. The decoded
// stream is never held whole; it passes through one fixed buffer. Errors are
// values that carry the exact text the user sees.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform::tar {

// Every fixed text this layer can produce, beside the DEFLATE texts of
// platform/inflate.
inline constexpr std::string_view INVALID_GZIP_HEADER = "invalid gzip header";
inline constexpr std::string_view GZIP_FIELD_TOO_LONG = "gzip header field too long";
inline constexpr std::string_view GZIP_CHECKSUM_MISMATCH =
    "corrupt gzip stream does not have a matching checksum";
inline constexpr std::string_view UNEXPECTED_END_OF_FILE = "unexpected end of file";
inline constexpr std::string_view OUT_OF_MEMORY = "out of memory";

inline constexpr std::string_view PARTIAL_BLOCK = "failed to read entire block";
inline constexpr std::string_view EOF_DURING_SKIP = "unexpected EOF during skip";
inline constexpr std::string_view HEADER_CHECKSUM_MISMATCH = "archive header checksum mismatch";
inline constexpr std::string_view SIZE_OVERFLOW = "size overflow";
inline constexpr std::string_view ORPHAN_RECORDS =
    "members found describing a future member but no future member found";
inline constexpr std::string_view TWO_LONG_NAMES = "two long name entries describing the same member";
inline constexpr std::string_view TWO_PAX_RECORDS =
    "two pax extensions entries describing the same member";
inline constexpr std::string_view RECORD_TOO_LARGE = "Archive extension record too large";

// Shapes that GNU tar, bsdtar or Python's tarfile would read as other files
// than this reader does: refused, so that a verified archive means the same
// files to every common reader.
inline constexpr std::string_view NO_END_OF_ARCHIVE = "archive has no end-of-archive block";
inline constexpr std::string_view UNKNOWN_FORMAT = "unknown tar header format";
inline constexpr std::string_view MALFORMED_PAX = "malformed pax extension";
inline constexpr std::string_view PAX_REPEATED_KEY = "pax extensions repeat a key";
inline constexpr std::string_view PAX_UNSUPPORTED = "unsupported pax extension";
inline constexpr std::string_view NAME_SOURCES = "long name and pax path describe the same member";
inline constexpr std::string_view FILE_ENDS_WITH_SLASH = "file entry path ends with a slash";
inline constexpr std::string_view DECLARES_DATA = "directory or link entry declares data";

// Forms no producer writes, refused so that an archive is read one way: a
// byte of a header or padding no field uses, a PAX record before a long-name
// or long-link record of its member, anything after the end-of-archive block
// but a bounded run of zeros (in the member and after it).
inline constexpr std::string_view PADDING_NOT_ZERO = "tar padding is not zero";
inline constexpr std::string_view PAX_NOT_LAST = "pax extensions must directly precede their member";
inline constexpr std::string_view DATA_AFTER_END = "data after the end of the archive";
// Zeros after the first zero block, and after the gzip member: a generous
// record size (GNU tar and bsdtar write 10240 bytes), and bounded work.
inline constexpr std::uint64_t MAX_BYTES_AFTER_END = 1048576;

// Numeric field failures: prefix + field text + " when getting <what> for " + header path.
inline constexpr std::string_view NOT_A_NUMBER = "numeric field was not a number: ";
inline constexpr std::string_view NOT_UTF8_NUMBER = "numeric field did not have utf-8 text: ";

inline constexpr std::string_view SPARSE_NOT_GNU = "sparse entry type listed but not GNU header";
inline constexpr std::string_view SPARSE_UNALIGNED =
    "previous block in sparse file was not aligned to 512-byte boundary";
inline constexpr std::string_view SPARSE_OVERLAP = "out of order or overlapping sparse blocks";
inline constexpr std::string_view SPARSE_OFFSET_OVERFLOW =
    "more bytes listed in sparse file than u64 can hold";
inline constexpr std::string_view SPARSE_TOO_MUCH_DATA =
    "sparse file consumed more data than the header listed";
inline constexpr std::string_view SPARSE_EXTENSION_MISSING = "failed to read extension";
inline constexpr std::string_view SPARSE_REAL_SIZE_MISMATCH =
    "mismatch in sparse file chunks and size in header";
inline constexpr std::string_view SPARSE_ENTRY_SIZE_MISMATCH =
    "mismatch in sparse file chunks and entry size in header";

// Long-name, long-link and PAX records are held in memory, so their declared
// sizes are bounded one by one and summed over the whole archive.
inline constexpr std::uint64_t MAX_RECORD_BYTES = 1048576;
inline constexpr std::uint64_t MAX_RECORD_TOTAL_BYTES = 67108864;

// An error of the reading layer: its text, and for a fault of a PAX record
// the path its own header names (producers name it after its member), so
// that a producer's user can find the file.
class Error {
public:
    explicit Error(std::string_view text) : text_(text) {}
    Error(std::string_view text, std::string record) : text_(text), record_(std::move(record)) {}

    [[nodiscard]] const std::string& display() const { return text_; }
    [[nodiscard]] const std::optional<std::string>& record() const { return record_; }
    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string text_;
    std::optional<std::string> record_;
};

enum class Kind { regular, directory, symlink, other };

// One entry as the archive describes it. Byte strings are kept as stored:
// they need not be UTF-8.
class Entry {
public:
    // Long-name record, else PAX "path", else the header (ustar prefix + "/" + name).
    [[nodiscard]] const std::string& path_bytes() const { return path_; }
    // The same bytes, moved out (a path may be a megabyte long).
    [[nodiscard]] std::string take_path_bytes() { return std::move(path_); }
    [[nodiscard]] Kind kind() const;
    [[nodiscard]] std::uint8_t type_flag() const { return header_[156]; }
    // Declared data size: the header's size field unless a PAX "size" replaces it.
    [[nodiscard]] std::uint64_t size() const { return size_; }
    // The header's mode field, read only when asked for (a malformed field
    // fails only the entries whose mode is wanted). All NULs read as 0
    // except for a regular file.
    [[nodiscard]] std::expected<std::uint32_t, Error> mode() const;
    // Whether every numeric field of the entry's header and of the records
    // before it has the one form the producers write (readers part ways on
    // others: Python's tarfile silently ends the archive at a field it
    // cannot read, bsdtar reads 0 for some). The error names the first
    // such field in stream order.
    [[nodiscard]] std::expected<void, Error> numeric_fields() const;
    // Long-link record, else PAX "linkpath", else the header's link name;
    // absent when the chosen one is empty.
    [[nodiscard]] const std::optional<std::string>& link_target() const { return link_; }

private:
    friend class GzipTarReader;
    std::array<std::uint8_t, 512> header_{};
    std::string path_;
    std::optional<std::string> link_;
    std::uint64_t size_ = 0;
    std::optional<Error> numeric_fault_;
};

// One gzip member over bytes held in memory. Output is produced on demand;
// the trailer is looked at only when data is asked for after the end of the
// DEFLATE stream. Any error is sticky: later calls return it again.
class GzipDecoder {
public:
    explicit GzipDecoder(std::span<const std::uint8_t> input);
    // The bytes are borrowed: a temporary would dangle.
    explicit GzipDecoder(std::vector<std::uint8_t>&&) = delete;
    ~GzipDecoder();
    GzipDecoder(GzipDecoder&&) noexcept;
    GzipDecoder& operator=(GzipDecoder&&) noexcept;

    // The input after the member's trailer, once the end of the member has
    // been read (the trailer passed); empty before.
    [[nodiscard]] std::span<const std::uint8_t> after_member() const;

    // Up to buf.size() bytes of output; 0 only at the end of the member.
    [[nodiscard]] std::expected<std::size_t, Error> read(std::span<std::uint8_t> buf);

    // Zero-copy form of read: the decoded bytes not yet consumed, refilled
    // when empty; an empty view means the end of the member.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> peek();
    void consume(std::size_t n);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The tar entries of a gzip-compressed archive, in archive order.
//
//   GzipTarReader reader(bytes);
//   while (auto item = reader.next(); ...) { ... reader.read(buf) ... }
//
// next() returns std::nullopt at the all-zero block that ends the archive
// (the tar data must reach one before the gzip member ends), and an error
// for any fault; an error is sticky. read() delivers the data of the entry last
// returned by next(): at most buf.size() bytes, 0 at the end of that entry.
// A truncated entry's data just ends early; the fault is reported by the
// following next() ("unexpected EOF during skip").
class GzipTarReader {
public:
    explicit GzipTarReader(std::span<const std::uint8_t> archive);
    // The bytes are borrowed: a temporary would dangle.
    explicit GzipTarReader(std::vector<std::uint8_t>&&) = delete;
    ~GzipTarReader();
    GzipTarReader(GzipTarReader&&) noexcept;
    GzipTarReader& operator=(GzipTarReader&&) noexcept;

    [[nodiscard]] std::expected<std::optional<Entry>, Error> next();
    [[nodiscard]] std::expected<std::size_t, Error> read(std::span<std::uint8_t> buf);
    // Consumes what is left of the current entry's data and its padding, as
    // the next call of next() would first, with the same error.
    [[nodiscard]] std::expected<void, Error> finish_entry();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velkor::platform::tar
