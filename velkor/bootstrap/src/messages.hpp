#pragma once
// Every fixed text that the extraction, the inventory, the link guard and
// package verification can fail with, in one place so that a reader sees the
// whole set a user may meet.
#include <string_view>

namespace velkor::bootstrap::messages {

// Link guard.
inline constexpr std::string_view SYMLINK_IN_CONTAINER = "Symlink in package container";

// Extraction of the update archive.
inline constexpr std::string_view ARCHIVE_TOO_LARGE = "Application archive too large";
inline constexpr std::string_view TOO_MANY_ENTRIES = "Too many archive entries";
inline constexpr std::string_view NON_UTF8_ARCHIVE_PATH = "Non-UTF8 archive path";
inline constexpr std::string_view DUPLICATE_ARCHIVE_PATH = "Duplicate archive path";
inline constexpr std::string_view ARCHIVE_SIZE_OVERFLOW = "Archive size overflow";
inline constexpr std::string_view EXTRACTED_TOO_LARGE = "Extracted application too large";
inline constexpr std::string_view MISSING_PARENT = "Missing parent";
inline constexpr std::string_view MISSING_SYMLINK_TARGET = "Missing symlink target";
inline constexpr std::string_view ABSOLUTE_ARCHIVE_SYMLINK = "Absolute archive symlink";
inline constexpr std::string_view UNSUPPORTED_ARCHIVE_ENTRY = "Unsupported archive entry";
inline constexpr std::string_view SYMLINK_PARENT = "Archive entry has a symlink parent";
inline constexpr std::string_view MISSING_LINK_PARENT = "Missing link parent";
// Other readers install these bits, which extraction would drop.
inline constexpr std::string_view SET_ID_MODE = "archive entry has a set-id or sticky mode";
// The system cannot make a link whose target holds a NUL byte (an I/O failure).
inline constexpr std::string_view LINK_TARGET_NUL = "link target contains a NUL byte";

// Inventory.
inline constexpr std::string_view NON_UTF8_PACKAGE_PATH = "Non-UTF8 package path";
inline constexpr std::string_view CASE_COLLIDING_PATHS = "Case-colliding package paths";
inline constexpr std::string_view SYMLINK_ESCAPES = "Symlink escapes package";
inline constexpr std::string_view NON_UTF8_SYMLINK = "Non-UTF8 symlink";
inline constexpr std::string_view UNSUPPORTED_PACKAGE_ENTRY = "Unsupported package entry";

// Package verification.
inline constexpr std::string_view MANIFEST_TOO_LARGE = "Package manifest too large";
inline constexpr std::string_view PINNED_MANIFEST_CHANGED = "Pinned package manifest changed";
inline constexpr std::string_view INCOMPATIBLE_PACKAGE = "Incompatible package";
inline constexpr std::string_view UNSUPPORTED_TARGET = "Unsupported target";
inline constexpr std::string_view INVENTORY_CHANGED = "Package inventory changed";

}  // namespace velkor::bootstrap::messages
