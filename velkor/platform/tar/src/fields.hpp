#pragma once
// Header fields and record texts of the tar format, decoded from bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor::platform::tar::fields {

// Offsets within a 512-byte header block.
inline constexpr std::size_t BLOCK = 512;
inline constexpr std::size_t NAME = 0, NAME_LEN = 100;
inline constexpr std::size_t MODE = 100, MODE_LEN = 8;
inline constexpr std::size_t UID = 108, GID = 116, ID_LEN = 8;
inline constexpr std::size_t SIZE = 124, SIZE_LEN = 12;
inline constexpr std::size_t MTIME = 136, MTIME_LEN = 12;
inline constexpr std::size_t CHKSUM = 148, CHKSUM_LEN = 8;
inline constexpr std::size_t TYPEFLAG = 156;
inline constexpr std::size_t LINKNAME = 157, LINKNAME_LEN = 100;
inline constexpr std::size_t MAGIC = 257, MAGIC_LEN = 8;
inline constexpr std::size_t UNAME = 265, GNAME = 297, OWNER_NAME_LEN = 32;
inline constexpr std::size_t DEVMAJOR = 329, DEVMINOR = 337, DEV_LEN = 8;
inline constexpr std::size_t PREFIX = 345, PREFIX_LEN = 155;
// GNU sparse map: four (offset, length) slots in the header, then a flag
// telling whether extension blocks of 21 slots follow, then the real size.
inline constexpr std::size_t GNU_SPARSE = 386, GNU_SPARSE_SLOTS = 4;
inline constexpr std::size_t GNU_IS_EXTENDED = 482;
inline constexpr std::size_t GNU_REAL_SIZE = 483, GNU_REAL_SIZE_LEN = 12;
inline constexpr std::size_t EXT_SPARSE_SLOTS = 21, EXT_IS_EXTENDED = 504;
inline constexpr std::size_t SPARSE_SLOT = 24, SPARSE_FIELD_LEN = 12;

// refused: a magic that begins "ustar" but is neither of the two known
// ones (readers disagree on whether its prefix field applies).
enum class Format { old, ustar, gnu, refused };

using Block = std::span<const std::uint8_t, BLOCK>;

[[nodiscard]] Format format_of(Block block);

// Bytes of a fixed-width field up to its first NUL.
[[nodiscard]] std::string_view cut(Block block, std::size_t offset, std::size_t length);

// The path the header itself holds (ustar: prefix "/" name; otherwise name).
[[nodiscard]] std::string header_path(Block block);

// Bytes with each ill-formed UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Whether the header's format is one this reader reads as every common
// reader does: a known magic and, in a GNU (other than a sparse entry) or
// old-format header, an empty prefix area.
[[nodiscard]] bool readers_agree_on_format(Block block);

// Octal text (trimmed of White_Space, optional "+"); the error is the
// "numeric field ..." text without what was being read.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_octal(std::string_view field);
// The size field in the base-256 binary form (first byte with bit 0x80):
// its value when it fits the last eight bytes and is not negative.
[[nodiscard]] bool is_base256(std::string_view field);
[[nodiscard]] std::optional<std::uint64_t> parse_base256(std::string_view field);

// Whether Python's tarfile reads the field as a number (it silently ends
// the archive at a header with one it cannot read): the first byte 0x80 or
// 0xFF (base-256), or ASCII text up to the first NUL that, trimmed of its
// whitespace, is empty or an integer literal in base 8 (a sign, a "0o"
// prefix and single underscores between digits allowed). The error is the
// "numeric field ..." text without what was being read.
[[nodiscard]] std::expected<void, std::string> tarfile_reads_number(std::string_view field);

// The one grammar of numeric fields, as the producers write them: octal
// digits, optionally after spaces, then at least one NUL or space and only
// NULs and spaces to the end of the field. All NULs is its own form (what it
// reads as is the caller's rule). base256 admits the binary form of uid,
// gid and mtime (a first byte 0x80 or 0xFF); the size's own binary form is
// read by parse_base256. nullopt: outside the grammar.
struct Numeric {
    bool all_nul = false;
    bool binary = false;
    std::uint64_t value = 0;
};
[[nodiscard]] std::optional<Numeric> read_numeric(std::string_view field, bool base256);

// The "numeric field ..." text, without what was being read, of a field
// outside the grammar. A field the readings before this grammar refused
// already (tarfile's; with octal_text also the octal-text rule) keeps the
// text it had, its bytes up to the first NUL; any other is shown whole but
// for its trailing NULs, so that bytes after a NUL are seen.
[[nodiscard]] std::string numeric_fault(std::string_view field, bool octal_text);

// Whether every byte the header's format leaves unused is zero: after the
// first NUL of its text fields, and the areas no field of its format holds.
[[nodiscard]] bool unused_bytes_zero(Block block);

// One or more ASCII decimal digits, nothing else, fitting 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text);

// What a PAX per-entry record contributes; the views point into its data.
struct PaxFacts {
    std::optional<std::string_view> path;
    std::optional<std::string_view> linkpath;
    std::optional<std::uint64_t> size;
};
// The records parsed by their lengths, as every common reader parses them;
// the error is the text of the first fault in data order.
[[nodiscard]] std::expected<PaxFacts, std::string_view> parse_pax(std::string_view data);

}  // namespace velkor::platform::tar::fields
