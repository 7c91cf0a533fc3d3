/*
 * Holds string_view constants that live for the whole program, so an Error can take a detail from
 * them. The prefixes head the display forms noted beside ErrorKind. The other constants are
 * details passed to invalid, io or unsupported, as reader.cpp does with NO_EOCD when it finds no
 * end-record signature at all.
 */
#pragma once
// Every text the ZIP reader produces itself, in one place. The DEFLATE
// texts of entry content are the shared inflater's (platform/inflate).
#include <string_view>

namespace velkor::platform::zip::text {

// Prefixes of the display forms.
inline constexpr std::string_view INVALID_PREFIX = "invalid Zip archive: ";
inline constexpr std::string_view UNSUPPORTED_PREFIX = "unsupported Zip archive: ";
inline constexpr std::string_view IO_PREFIX = "i/o error: ";
inline constexpr std::string_view METHOD_PREFIX = "compression method not supported: ";
// A whole message, not a prefix: find returns the file_not_found kind with an empty detail, so
// this text stands alone.
inline constexpr std::string_view FILE_NOT_FOUND = "specified file not found in archive";

// I/O details.
inline constexpr std::string_view UNEXPECTED_EOF = "failed to fill whole buffer";
// Reader::open reports this as an i/o error when std::bad_alloc escapes footer or directory
// reading.
inline constexpr std::string_view OUT_OF_MEMORY = "out of memory";

// End of central directory.
inline constexpr std::string_view NO_EOCD = "Could not find EOCD";
// Only the first candidate passed over records its failure; if no earlier candidate fits, that
// failure is the result.
inline constexpr std::string_view COMMENT_PAST_END = "EOCD comment exceeds file boundary";
inline constexpr std::string_view BAD_LOCATOR_OFFSET = "Invalid EOCD64 Locator CD offset";
inline constexpr std::string_view MULTI_DISK_ZIP64 = "Multi-disk ZIP files are not supported";
inline constexpr std::string_view LOW_EOCD64_SIZE = "Low EOCD64 record size";
inline constexpr std::string_view EOCD64_PAST_LOCATOR = "EOCD64 extends beyond EOCD64 locator";
// Given when the ZIP64 end record's central-directory disk differs from the locator's.
inline constexpr std::string_view EOCD64_LOCATOR_MISMATCH = "Invalid EOCD64: inconsistency with Locator data";
inline constexpr std::string_view EOCD64_LENGTH = "Invalid EOCD64: inconsistent length";
// Given when the locator's offset is below the directory offset plus total entries times the
// central header length. The sum is computed in 128 bits, so a huge total cannot wrap.
inline constexpr std::string_view EOCD64_FILE_COUNT = "Invalid EOCD64: inconsistent number of files";
inline constexpr std::string_view NO_EOCD64 = "Could not find EOCD64";

// Central directory.
inline constexpr std::string_view DISK_COUNT_MISMATCH =
    "ZIP64 footer indicates more files on this disk than in the whole archive";
// Also given when the records read do not end exactly at the directory's end.
inline constexpr std::string_view BAD_CD_SIZE_OR_OFFSET = "Invalid central directory size or offset";
inline constexpr std::string_view MULTI_DISK = "Support for multi-disk files is not implemented";
inline constexpr std::string_view BAD_CENTRAL_HEADER = "Invalid Central Directory header";
inline constexpr std::string_view ZIP64_EXTRA_TRUNCATED = "ZIP64 extra field truncated";
inline constexpr std::string_view ZIP64_EXTRA_LENGTH = "ZIP64 extra-data field is the wrong length";
// Raised when a locator signature sits before an end record that claims no ZIP64 field.
inline constexpr std::string_view HIDDEN_LOCATOR = "ZIP64 locator before a ZIP32 end record";
inline constexpr std::string_view UNICODE_PATH_MISMATCH = "Unicode path extra field does not match file name";

// Entries.
inline constexpr std::string_view BAD_LOCAL_HEADER = "Invalid local file header";
inline constexpr std::string_view LOCAL_MISMATCH = "Local file header does not match central directory";
inline constexpr std::string_view UNREFERENCED_DATA = "Unreferenced data between entries";
inline constexpr std::string_view OVERLAPPING_ENTRIES = "Overlapping entries";
inline constexpr std::string_view PASSWORD_REQUIRED = "Password required to decrypt file";

// Content.
inline constexpr std::string_view LARGER_THAN_DECLARED = "File is larger than its declared uncompressed size";
inline constexpr std::string_view BAD_CHECKSUM = "Invalid checksum";

}  // namespace velkor::platform::zip::text
