// The walk over a signed extension archive. Every entry is judged by its
// declared values before any of its content is read, and every file is
// decompressed once, through a fixed buffer, to prove that its size and
// checksum are what the archive declares. Nothing is written anywhere.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/src/errors.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"
#include "velkor/platform/zip/zip.hpp"

namespace velkor::extensions {
namespace {

constexpr std::size_t CONTENT_BUFFER_BYTES = 8192;

// Only plain files and directories may come out of an extension package; a
// link, pipe, device or socket could reach outside the extraction directory
// or block the installer.
[[nodiscard]] bool is_special_type(std::uint32_t type) {
    return type != 0x0000U && type != 0x4000U && type != 0x8000U;
}

// The file type of the upper 16 attribute bits counts whatever system made
// the entry: 7-Zip makes a symbolic link of an MS-DOS entry whose upper bits
// say link, though its mode is derived from the DOS attributes.
[[nodiscard]] bool is_special(const velkor::platform::zip::Entry& entry) {
    if (is_special_type((entry.external_attributes >> 16) & 0xF000U)) {
        return true;
    }
    // No special modes, whatever the host and the file type: bsdtar installs
    // a set-user-ID file as such.
    constexpr std::uint32_t SET_ID_AND_STICKY = 07000U;
    if (((entry.external_attributes >> 16) & SET_ID_AND_STICKY) != 0) {
        return true;
    }
    const auto mode = entry.unix_mode();
    if (mode && is_special_type(*mode & 0xF000U)) {
        return true;
    }
    // A file whose attributes say directory (the type of its mode, or the
    // DOS directory attribute from any host) is made a directory by 7-Zip
    // and bsdtar, its content dropped, while we read it as a file.
    constexpr std::uint32_t DOS_DIRECTORY = 0x10U;
    return !entry.is_dir() && (((entry.external_attributes >> 16) & 0xF000U) == 0x4000U ||
                               (mode && (*mode & 0xF000U) == 0x4000U) ||
                               (entry.external_attributes & DOS_DIRECTORY) != 0);
}

[[nodiscard]] std::string_view without_trailing_slashes(std::string_view name) {
    while (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    return name;
}

// Reads the content to its end, at most one byte more than declared, and
// discards it; the reader itself checks the upper bound and the CRC-32.
[[nodiscard]] std::expected<void, std::string> read_through(velkor::platform::zip::EntryReader& reader,
                                                            std::uint64_t declared) {
    std::array<std::uint8_t, CONTENT_BUFFER_BYTES> buffer{};
    const std::uint64_t allowance = declared + 1;  // declared <= MAX_EXTENSION_FILE_BYTES: no overflow
    std::uint64_t total = 0;
    while (total < allowance) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowance - total));
        auto got = reader.read(std::span<std::uint8_t>(buffer.data(), want));
        if (!got) {
            return std::unexpected(err(got.error()));
        }
        if (*got == 0) {
            break;
        }
        total += *got;
    }
    if (total != declared) {
        return std::unexpected(std::string(messages::ENTRY_SIZE_MISMATCH));
    }
    return {};
}

// At most MAX_MANIFEST_BYTES of the manifest's content; the rest is never read.
[[nodiscard]] std::expected<std::string, std::string> read_manifest_text(velkor::platform::zip::Reader& zip) {
    auto reader = zip.open_entry(MANIFEST_ENTRY);
    if (!reader) {
        return std::unexpected(err(reader.error()));
    }
    std::string text;
    std::array<std::uint8_t, CONTENT_BUFFER_BYTES> buffer{};
    while (text.size() < MAX_MANIFEST_BYTES) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), MAX_MANIFEST_BYTES - text.size());
        auto got = reader->read(std::span<std::uint8_t>(buffer.data(), want));
        if (!got) {
            return std::unexpected(err(got.error()));
        }
        if (*got == 0) {
            break;
        }
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return text;
}

}  // namespace

// Info-ZIP's unzip drops byte 0xFF from a name on any host, strips a
// version suffix (";" and digits, none at all included: "a.js;" lands as
// "a.js"), and reads the bytes 0x80-0xFF of a name made on a system other
// than Unix or macOS through an OEM code page (0x98 dropped, 0xD5 to "i",
// box drawing to "+" and "-"), with or without the UTF-8 flag: a jar's
// flagged "Caf\u00e9.html" from MS-DOS lands as "Caf+\u00ae.html". Info-ZIP's
// zip writes UTF-8 bytes unflagged only on those two. bsdtar writes a
// decomposed name under its composed bytes. Any of these would land under
// other bytes than the name verified here.
bool written_alike(std::span<const std::uint8_t> raw, std::uint8_t host, std::string_view text) {
    if (std::find(raw.begin(), raw.end(), std::uint8_t{0xFF}) != raw.end()) {
        return false;
    }
    std::string_view last(reinterpret_cast<const char*>(raw.data()), raw.size());
    last = without_trailing_slashes(last);
    last = last.substr(last.rfind('/') == std::string_view::npos ? 0 : last.rfind('/') + 1);
    const std::size_t digits = last.size() - std::min(last.size(), last.find_last_not_of("0123456789") + 1);
    if (digits < last.size() && last[last.size() - digits - 1] == ';') {
        return false;
    }
    // The UTF-8 flag does not keep unzip from translating (see above): the
    // host decides.
    constexpr std::uint8_t HOST_MACOS = 19;
    if (host != velkor::platform::zip::HOST_UNIX && host != HOST_MACOS &&
        std::any_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b > 0x7F; })) {
        return false;
    }
    return velkor::platform::unicode::is_nfc(text);
}

namespace {

using velkor::bootstrap::Failures;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using velkor::bootstrap::Verdict;

// One entry's name, as text and as the walk holds it.
struct Name {
    std::string_view name;  // as recorded, or decoded when the bytes are not text
    std::string_view path;  // without its trailing slashes
    bool ascii = false;
    bool raw_is_text = false;
};

// The rules one entry breaks first, by its name and declared values, in the
// order the walk applies them; none when it passes them. The content total
// grows only by entries that pass.
[[nodiscard]] std::optional<Message> judge_entry(const velkor::platform::zip::Entry& entry, const Name& n,
                                                 velkor::platform::unicode::SeenPaths& seen_paths, std::uint64_t& total,
                                                 bool& totals_judged) {
    if (auto safe = velkor::bootstrap::package::safe_relative(n.path); !safe) {
        return Message(std::move(safe.error()), Subject::entry(n.name));
    }
    if (!written_alike(entry.raw_name, entry.host_system, n.name)) {
        return Message(std::string(velkor::bootstrap::package::UNSAFE_PACKAGE_PATH), Subject::entry(n.name));
    }
    // A valid UTF-8 name without the UTF-8 flag is also shown through
    // code page 437 by readers that trust the flag; that reading must not
    // merge with another name either.
    const auto second = n.ascii ? std::nullopt : entry.second_reading();
    bool distinct = false;
    if (second) {
        const std::string_view second_path = without_trailing_slashes(std::string_view(*second));
        distinct = n.raw_is_text ? seen_paths.insert_kept(n.path, second_path) : seen_paths.insert(n.path, second_path);
    } else {
        distinct = n.raw_is_text ? seen_paths.insert_kept(n.path) : seen_paths.insert(n.path);
    }
    if (!distinct) {
        return Message(std::string(messages::DUPLICATE_PATH), Subject::entries(seen_paths.clash(), n.path));
    }
    if (is_special(entry)) {
        return Message(std::string(messages::SPECIAL_FILE), Subject::entry(n.name));
    }
    const std::uint64_t size = entry.size;
    if (size > MAX_EXTENSION_FILE_BYTES) {
        return Message(std::string(messages::FILE_TOO_LARGE), Subject::entry(n.name));
    }
    // Once the total was refused, later sizes say nothing more about it.
    if (totals_judged) return std::nullopt;
    // Directories count towards the total too: it bounds what the
    // archive may claim, not only what is read.
    std::uint64_t new_total = 0;
    if (__builtin_add_overflow(total, size, &new_total)) {
        totals_judged = true;
        return Message(std::string(messages::SIZE_OVERFLOW), Subject::entry(n.name));
    }
    if (new_total > MAX_EXTENSION_CONTENT_BYTES) {
        totals_judged = true;
        return Message(std::string(messages::CONTENTS_TOO_LARGE), Subject::entry(n.name));
    }
    total = new_total;
    return std::nullopt;
}

}  // namespace

std::expected<Manifest, Message> judge_manifest(std::string text, const ArchiveFiles& archive_files,
                                                Failures* keep_going) {
    Verdict verdict(keep_going);
    if (!velkor::platform::unicode::is_utf8(text)) {
        return std::unexpected(
            verdict.end(Message(std::string(messages::MANIFEST_NOT_UTF8), Subject::entry(MANIFEST_ENTRY))));
    }
    auto manifest = read_manifest(text);
    if (!manifest) return std::unexpected(verdict.end(std::move(manifest.error())));
    if (auto valid = validate_manifest(*manifest, archive_files, keep_going); !valid) {
        return std::unexpected(verdict.after(std::move(valid.error())));
    }
    return std::move(*manifest);
}

std::expected<ArchiveContents, Message> walk_verified_archive(std::span<const std::uint8_t> bytes,
                                                              Failures* keep_going) {
    Verdict verdict(keep_going);
    auto zip = velkor::platform::zip::Reader::open(bytes);
    if (!zip) {
        return std::unexpected(verdict.end(err(zip.error())));
    }
    if (zip->size() > MAX_EXTENSION_ENTRIES) {
        return std::unexpected(verdict.end(std::string(messages::TOO_MANY_ENTRIES)));
    }

    ArchiveFiles archive_files;
    // Every path seen, under both keys of names that the App's case- and
    // normalisation-insensitive file systems merge: two such names are
    // refused, and so is a second record with a byte-identical name.
    // Keys of 256 bytes or more are held as their digest and a path that is
    // the archive's own bytes is held as a view, so a name costs its bytes
    // once, in the archive, however long it is.
    constexpr std::size_t WHOLE_KEY_LIMIT = 256;
    velkor::platform::unicode::SeenPaths seen_paths(WHOLE_KEY_LIMIT);
    std::uint64_t total = 0;
    bool totals_judged = false;

    for (std::size_t index = 0; index < zip->size(); ++index) {
        auto reader = zip->open_entry(index);
        if (!reader) {
            return std::unexpected(verdict.end(err(reader.error())));
        }
        const velkor::platform::zip::Entry& entry = reader->entry();
        // The name as text is the recorded bytes themselves when they are
        // UTF-8 (nearly always): it is then held once, as a view into the
        // archive, by the path set and the duplicate test alike.
        const std::string_view raw(reinterpret_cast<const char*>(entry.raw_name.data()), entry.raw_name.size());
        std::string decoded;
        Name n;
        n.ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        n.raw_is_text = n.ascii || velkor::platform::unicode::is_utf8(raw);
        if (!n.raw_is_text) {
            decoded = entry.name();
        }
        n.name = n.raw_is_text ? raw : std::string_view(decoded);
        n.path = without_trailing_slashes(n.name);
        const bool directory = n.name.ends_with('/');
        const auto hold = [&] {
            if (n.raw_is_text) {
                archive_files.insert_view(n.path);
            } else {
                archive_files.insert(n.path);
            }
        };

        if (auto refused = judge_entry(entry, n, seen_paths, total, totals_judged)) {
            if (!verdict.go_on(std::move(*refused))) return std::unexpected(verdict.first());
            // The archive holds the file all the same: the manifest is
            // judged against it. Its content is not read.
            if (!directory) hold();
            continue;
        }
        if (directory) {
            continue;
        }
        hold();
        if (auto read = read_through(*reader, entry.size); !read) {
            if (!verdict.go_on(Message(std::move(read.error()), Subject::entry(n.name)))) {
                return std::unexpected(verdict.first());
            }
        }
    }

    // Readers that walk the local headers (bsdtar from a pipe, many server
    // and mobile libraries) must meet exactly the entries walked above.
    if (auto covered = zip->check_unreferenced_data(); !covered) {
        if (!verdict.go_on(err(covered.error()))) return std::unexpected(verdict.first());
    }
    auto text = read_manifest_text(*zip);
    if (!text) {
        return std::unexpected(verdict.end(Message(std::move(text.error()), Subject::entry(MANIFEST_ENTRY))));
    }
    auto manifest = judge_manifest(std::move(*text), archive_files, keep_going);
    if (!manifest) return std::unexpected(verdict.after(std::move(manifest.error())));
    if (verdict.failed()) return std::unexpected(verdict.first());
    return ArchiveContents{std::move(*manifest), std::move(archive_files)};
}

}  // namespace velkor::extensions
