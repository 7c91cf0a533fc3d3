/*
 * String constants for every message the ZIP reader can report. The reader code names a constant
 * instead of spelling out its text. The prefix group ends in ": " so that a detail can follow. The
 * remaining groups hold detail texts, ordered by the stage of opening or reading that reports
 * them.
 */
#pragma once
// Every text the ZIP reader can produce, in one place.
#include <string_view>

namespace platform::zip::text {

// Prefixes of the display forms.
inline constexpr std::string_view invalid_prefix = "invalid Zip archive: ";
inline constexpr std::string_view unsupported_prefix = "unsupported Zip archive: ";
inline constexpr std::string_view io_prefix = "i/o error: ";
inline constexpr std::string_view method_prefix = "compression method not supported: ";
// Unlike the three prefixes above it, this text has no trailing ": ", so it reads as a complete
// message by itself.
inline constexpr std::string_view file_not_found = "specified file not found in archive";

// I/O details.
inline constexpr std::string_view unexpected_eof = "failed to fill whole buffer";
// Reported through io() when an allocation throws std::bad_alloc while an archive is being opened.
inline constexpr std::string_view out_of_memory = "out of memory";

// End of central directory.
inline constexpr std::string_view no_eocd = "Could not find EOCD";
// Like unexpected_eof, this is a boundary failure of an end-record candidate. It is kept only if
// no failure has been kept yet, and any later non-boundary failure replaces it.
inline constexpr std::string_view comment_past_end = "EOCD comment exceeds file boundary";
// Raised when a ZIP32 end record's directory offset is not below the end record's own position.
inline constexpr std::string_view bad_cd_offset = "Invalid CDFH offset in EOCD";
inline constexpr std::string_view no_cdfh = "No CDFH found";
// Raised when the locator's EOCD64 offset is not below the locator itself.
inline constexpr std::string_view bad_locator_offset = "Invalid EOCD64 Locator CD offset";
inline constexpr std::string_view multi_disk_zip64 = "Multi-disk ZIP files are not supported";
// This and the next three are checked in this order, so a record that is both too short and
// misplaced reports its low size.
inline constexpr std::string_view low_eocd64_size = "Low EOCD64 record size";
inline constexpr std::string_view eocd64_past_locator = "EOCD64 extends beyond EOCD64 locator";
inline constexpr std::string_view eocd64_locator_mismatch = "Invalid EOCD64: inconsistency with Locator data";
inline constexpr std::string_view eocd64_length = "Invalid EOCD64: inconsistent length";
// Reported when the last EOCD64 record before the locator passes the four checks above, but its
// directory offset plus entry count times the central header length exceeds the locator's offset.
inline constexpr std::string_view eocd64_file_count = "Invalid EOCD64: inconsistent number of files";
inline constexpr std::string_view no_eocd64 = "Could not find EOCD64";

// Central directory.
inline constexpr std::string_view disk_count_mismatch =
    "ZIP64 footer indicates more files on this disk than in the whole archive";
// Raised when the directory offset plus the bytes in front of the archive would overflow 64 bits.
inline constexpr std::string_view bad_cd_size_or_offset = "Invalid central directory size or offset";
// Reported as unsupported, not invalid, whenever the end record's disk differs from the
// directory's disk.
inline constexpr std::string_view multi_disk = "Support for multi-disk files is not implemented";
inline constexpr std::string_view bad_central_header = "Invalid Central Directory header";
inline constexpr std::string_view zip64_extra_truncated = "ZIP64 extra field truncated";
inline constexpr std::string_view zip64_extra_length = "ZIP64 extra-data field is the wrong length";

// Entries.
inline constexpr std::string_view bad_local_header = "Invalid local file header";
inline constexpr std::string_view password_required = "Password required to decrypt file";

// Content.
inline constexpr std::string_view larger_than_declared = "File is larger than its declared uncompressed size";
inline constexpr std::string_view bad_checksum = "Invalid checksum";
inline constexpr std::string_view corrupt_deflate = "corrupt deflate stream";
inline constexpr std::string_view incomplete_deflate = "incomplete deflate stream";

}  // namespace platform::zip::text
