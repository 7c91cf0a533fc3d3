#pragma once
// velkor::bootstrap::package: safe package paths, extraction of the
// update archive, the package inventory and package verification.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velkor/bootstrap/bootstrap.hpp"

namespace velkor::bootstrap::package {

inline constexpr std::string_view UNSAFE_PACKAGE_PATH = "Unsafe package path";

// The one rule for a path naming something inside a package.
[[nodiscard]] std::expected<void, std::string> safe_relative(std::string_view path);

// Package-relative path -> 64 lower-case hex digits (file) or "link:" + target.
using Inventory = std::map<std::string, std::string>;

[[nodiscard]] std::expected<Inventory, Message> inventory(const std::filesystem::path& root);
// The same walk with every check, but a regular file whose key `digests`
// already holds, and that its owner (this process) may read, takes that
// digest instead of being read: for a tree written or inventoried moments ago
// that nobody else can change. The entries taken move out of `digests`.
[[nodiscard]] std::expected<Inventory, Message> inventory(const std::filesystem::path& root,
                                                          Inventory digests);
[[nodiscard]] std::string sha256(std::span<const std::uint8_t> bytes);

inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 1073741824;
inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 32768;
inline constexpr std::uint64_t MAX_EXTRACTED_BYTES = 2147483648;

[[nodiscard]] std::expected<void, Failure> extract(std::span<const std::uint8_t> archive,
                                                   const std::filesystem::path& directory);
[[nodiscard]] std::expected<void, Message> extract_archive(std::span<const std::uint8_t> archive,
                                                               const std::filesystem::path& directory);
// As extract_archive, handing over the final inventory of the extracted
// tree, so that package verification need not hash every file again. With
// keep_going (never the gate's) extraction goes on past a refused name,
// kind or link text: each is kept there, nothing more is written, and the
// links and every later entry are still judged, so that one run names them
// all; the result is then the first, as without.
[[nodiscard]] std::expected<void, Message> extract_archive(std::span<const std::uint8_t> archive,
                                                               const std::filesystem::path& directory,
                                                               Inventory& tree, Failures* keep_going = nullptr);

// The decoded "package.json".
struct Manifest {
    std::uint32_t protocol = 0;
    std::string version;
    std::string target;
    std::string application;
    std::map<std::string, std::string> files;
};

// Reads "package.json" bytes; a failure is the JSON reader's message with its
// position (" at line L column C").
[[nodiscard]] std::expected<Manifest, std::string> decode_manifest(std::string_view bytes);
// The same reading, its failure about "package.json": a value of the wrong
// type names its field by JSON path ("$.files"), any other the file.
[[nodiscard]] std::expected<Manifest, Message> read_manifest(std::string_view bytes);

// A pinned selection of a package; release-gate never supplies one. extra
// holds JSON values as their text; nothing here reads it.
struct Selection {
    std::string label;
    std::string manifest_digest;
    std::map<std::string, std::string> extra;
};

// The application a package for target holds at its root ("Vel Kor.app",
// "velkor-desktop.exe"); none for a target the App is not built for.
[[nodiscard]] std::optional<std::string_view> application_for(std::string_view target);

struct Package {
    std::filesystem::path root;
    Manifest manifest;
    std::optional<Selection> selection;

    [[nodiscard]] std::filesystem::path executable() const;
};

[[nodiscard]] std::expected<Package, Message> verify_package(const std::filesystem::path& root,
                                                                 const Selection* pinned,
                                                                 std::string_view target);
// As verify_package, with the digests of a fresh extraction's inventory of
// the same private tree (see inventory above).
[[nodiscard]] std::expected<Package, Message> verify_package(const std::filesystem::path& root,
                                                                 const Selection* pinned,
                                                                 std::string_view target,
                                                             Inventory digests);

}  // namespace velkor::bootstrap::package
