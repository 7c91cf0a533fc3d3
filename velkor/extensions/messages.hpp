/*
 * Holds the fixed English texts the extension library returns as failure messages, each a
 * string_view constant; the code pairs a text with a Subject naming the entry, field or operand,
 * so the texts themselves carry no names.
 */
#pragma once
// Every message the extension library produces itself, in one place. Other
// failures carry the text of the layer that failed (ZIP reader, JSON reader,
// version parser, signature).
#include <string_view>

namespace velkor::extensions::messages {

// Archive verification, identity and compatibility.
inline constexpr std::string_view ARCHIVE_TOO_LARGE = "Extension archive exceeds size limit";
inline constexpr std::string_view TOO_MANY_ENTRIES = "Too many extension archive entries";
// Given when the seen-path set refuses a name: a byte-identical name, two names that a case- or
// normalisation-insensitive file system would merge, or a second code-page reading that clashes
// with another path.
inline constexpr std::string_view DUPLICATE_PATH = "Duplicate extension archive path";
inline constexpr std::string_view SPECIAL_FILE = "Extension archive contains a special file";
inline constexpr std::string_view FILE_TOO_LARGE = "Extension file exceeds size limit";
// Given when adding an entry's declared size to the running total wraps 64 bits; after this or
// CONTENTS_TOO_LARGE, the total is no longer judged.
inline constexpr std::string_view SIZE_OVERFLOW = "Extension size overflow";
inline constexpr std::string_view CONTENTS_TOO_LARGE = "Extension contents exceed size limit";
// Given when a file's decompressed byte count, read up to one byte past its declared size, differs
// from that size.
inline constexpr std::string_view ENTRY_SIZE_MISMATCH = "Extension entry size mismatch";
inline constexpr std::string_view MANIFEST_NOT_UTF8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view IDENTITY_MISMATCH = "Extension identity does not match assigned release";
// Used twice: for a protocol other than SUPPORTED_PROTOCOL, and for an App version that orders
// below "minAppVersion".
inline constexpr std::string_view INCOMPATIBLE = "Extension requires a newer App or another protocol";
inline constexpr std::string_view TARGET_MISMATCH = "Extension native target does not match this App";

// Manifest rules.
inline constexpr std::string_view INVALID_ID = "Invalid extension id";
inline constexpr std::string_view INVALID_NAME = "Invalid extension name";
inline constexpr std::string_view INVALID_CREDENTIAL = "Invalid extension credential kind";
inline constexpr std::string_view INVALID_SESSION = "Invalid native session action";
inline constexpr std::string_view INVALID_PAGE_COMMAND = "Invalid or duplicate page command";
inline constexpr std::string_view CREDENTIAL_NEEDS_SESSION =
    "A native extension with a credential needs a business session";
// The only text here that ends in ": ", so it reads as a prefix.
inline constexpr std::string_view MISSING_ENTRY = "Missing declared extension entry: ";
inline constexpr std::string_view NEEDS_ALLOWLIST = "Content script needs a site allowlist";
inline constexpr std::string_view INVALID_SITE_RESPONSE = "Invalid site response declaration";
inline constexpr std::string_view DUPLICATE_NATIVE_FILE = "Duplicate native extraction entry";
inline constexpr std::string_view JAVASCRIPT_NATIVE_FILES =
    "JavaScript extension cannot declare native files";
inline constexpr std::string_view NATIVE_ENTRY_NOT_LISTED = "Native entry must be included in nativeFiles";
inline constexpr std::string_view WORKSPACE_FILE_TYPES = "Workspace icon must be a PNG and its page HTML";
inline constexpr std::string_view WORKSPACE_TAB_COUNT = "Workspace needs one to six tabs";
inline constexpr std::string_view INVALID_TAB_ID = "Invalid or duplicate workspace tab id";
inline constexpr std::string_view INVALID_TAB_TITLE = "Invalid workspace tab title";

}  // namespace velkor::extensions::messages
