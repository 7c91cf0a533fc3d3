#pragma once
// The archive walk on its own, for the library itself, the producer's final
// check and the tests. Not installed: a walk is no verification, so only
// Archive::verify and Archive::verify_package are public.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velkor/extensions/archive.hpp"

namespace velkor::extensions {

// What the walk over an archive yields before the Archive is assembled.
struct ArchiveContents {
    Manifest manifest;
    ArchiveFiles archive_files;
};

// The walk over an archive whose signature has ALREADY been verified: open,
// entry limits, path, duplicate and special-file rules, a full read of every
// file, then "manifest.json" parsed and validated. Not a verification by
// itself; exposed for the fuzzing harness and the library's tests.
// A failure names the entry, or the manifest field, it concerns. With
// keep_going (never the gate's) the walk goes on past an entry it refuses
// (its content unread, its path still among the archive's files), past a
// content that does not check out and past unreferenced data, and judges
// every manifest field: each failure is kept there, in order, and the result
// is the first, as without. An archive that cannot be opened, too many
// entries, a manifest that cannot be read or is not JSON end it there.
[[nodiscard]] std::expected<ArchiveContents, velkor::bootstrap::Message> walk_verified_archive(
    std::span<const std::uint8_t> bytes, velkor::bootstrap::Failures* keep_going = nullptr);

// What the walk does with "manifest.json"'s text (at most MAX_MANIFEST_BYTES
// of it): UTF-8, read, then the rules against the archive's files, with
// keep_going as above. The producer judges a folder's manifest with it.
[[nodiscard]] std::expected<Manifest, velkor::bootstrap::Message> judge_manifest(
    std::string text, const ArchiveFiles& archive_files, velkor::bootstrap::Failures* keep_going = nullptr);

// A name that every common ZIP reader writes under the bytes verified: no
// byte 0xFF, no ";" followed by digits or nothing at the end of its last
// component, a byte above 0x7F only from Unix (3) or macOS (19), whatever the
// UTF-8 flag says, and its text in Unicode Normalization Form C. raw is the recorded name, text the name
// as text. release-pack asks the same of every path it packs.
[[nodiscard]] bool written_alike(std::span<const std::uint8_t> raw, std::uint8_t host, std::string_view text);

// What Archive::verify checks after the walk, on the manifest alone: the
// assigned identity, then check_compatibility.
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> check_release(const Manifest& manifest,
                                                                           std::string_view extension_id,
                                                                           std::string_view version,
                                                                           std::string_view app_version,
                                                                           std::string_view target);
[[nodiscard]] std::expected<void, velkor::bootstrap::Message> check_compatibility(const Manifest& manifest,
                                                                                 std::string_view app_version,
                                                                                 std::string_view target);

}  // namespace velkor::extensions
