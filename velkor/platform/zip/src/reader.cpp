// Opening an archive: the end record and the central directory.
//
// There is exactly one end record and one central directory, so this reader
// lists the entries every other common reader lists. End-record signatures
// are tried from the last to the first, but only a record or comment that
// runs past the end of the archive passes a candidate over; the first one
// that fits is the end record and every later failure is final. The
// directory ends exactly where that record (or its ZIP64 end record) begins
// and starts its recorded size before that; what lies between the recorded
// offset and that start is data in front of the archive. No forward search
// for a header and no second end record: each costs one pass at most.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "velkor/platform/io/memory.hpp"
#include "velkor/platform/zip/src/format.hpp"
#include "velkor/platform/zip/src/messages.hpp"
#include "velkor/platform/zip/zip.hpp"

namespace velkor::platform::zip {
namespace {

using namespace format;

// What the end record says about its directory.
struct Footer {
    bool zip64 = false;
    std::uint64_t end = 0;  // where the directory ends: the (ZIP64) end record
    std::uint64_t eocd = 0;  // the end record itself
    std::uint64_t locator_given = 0;  // ZIP64: the offset the locator gives
    std::uint64_t eocd64_size = 0;    // ZIP64: the end record's record size
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t disk = 0;
    std::uint64_t cd_disk = 0;
    std::uint64_t entries_on_disk = 0;
    std::uint64_t total_entries = 0;
};

// Position of the last signature sig that starts before limit, if any.
std::optional<std::uint64_t> last_signature(std::span<const std::uint8_t> a, std::uint64_t limit,
                                            std::uint32_t sig) {
    std::uint64_t end = std::min<std::uint64_t>(limit, a.size() >= 4 ? a.size() - 3 : 0);
    while (end > 0) {
        const std::uint8_t* hit = velkor::platform::io::find_last(a.data(), end, 0x50);
        if (hit == nullptr) return std::nullopt;
        const auto i = static_cast<std::uint64_t>(hit - a.data());
        if (u32(a, i) == sig) return i;
        end = i;
    }
    return std::nullopt;
}

std::optional<Error> judge_eocd64(std::span<const std::uint8_t> a, std::uint64_t at, std::uint64_t locator,
                                  std::uint32_t locator_cd_disk) {
    const std::uint64_t rec = u64(a, at + 4);
    const std::uint64_t distance = locator - at;
    if (rec < EOCD64_MIN_SIZE) return invalid(text::LOW_EOCD64_SIZE);
    if (distance < EOCD64_LEAD || rec > distance - EOCD64_LEAD) return invalid(text::EOCD64_PAST_LOCATOR);
    if (u32(a, at + 20) != locator_cd_disk) return invalid(text::EOCD64_LOCATOR_MISMATCH);
    if (rec + EOCD64_LEAD != distance) return invalid(text::EOCD64_LENGTH);
    return std::nullopt;
}

// The ZIP64 end record named by the locator in front of the end record at e.
std::expected<Footer, Error> zip64_footer(std::span<const std::uint8_t> a, std::uint64_t e) {
    const std::uint64_t locator = e - LOCATOR_LEN;
    const std::uint32_t locator_cd_disk = u32(a, locator + 4);
    const std::uint64_t given = u64(a, locator + 8);
    const std::uint32_t disks = u32(a, locator + 16);
    if (given >= locator) return std::unexpected(invalid(text::BAD_LOCATOR_OFFSET));
    if (disks > 1) return std::unexpected(invalid(text::MULTI_DISK_ZIP64));

    // Records are tried from the given offset towards the locator, in one
    // pass; when none passes, the last failure (nearest the locator) stands.
    std::optional<Error> last;
    const std::uint8_t* base = a.data();
    std::uint64_t i = given;
    while (i + 4 <= locator) {
        const void* hit = std::memchr(base + i, 0x50, locator - 3 - i);
        if (hit == nullptr) break;
        i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (u32(a, i) != EOCD64_SIG) {
            ++i;
            continue;
        }
        last = judge_eocd64(a, i, locator, locator_cd_disk);
        if (!last) {
            const std::uint64_t total = u64(a, i + 32);
            const std::uint64_t cd_offset = u64(a, i + 48);
            const unsigned __int128 needed = static_cast<unsigned __int128>(cd_offset) +
                                             static_cast<unsigned __int128>(total) * CENTRAL_HEADER_LEN;
            if (static_cast<unsigned __int128>(given) >= needed) {
                Footer f;
                f.zip64 = true;
                f.end = i;
                f.locator_given = given;
                f.eocd64_size = u64(a, i + 4);
                f.disk = u32(a, i + 16);
                f.cd_disk = u32(a, i + 20);
                f.entries_on_disk = u64(a, i + 24);
                f.total_entries = total;
                f.size = u64(a, i + 40);
                f.offset = cd_offset;
                return f;
            }
            last = invalid(text::EOCD64_FILE_COUNT);
        }
        ++i;
    }
    return std::unexpected(last ? std::move(*last) : invalid(text::NO_EOCD64));
}

// The end record: the last candidate whose record and comment fit.
std::expected<Footer, Error> find_footer(std::span<const std::uint8_t> a) {
    const std::uint64_t n = a.size();
    std::optional<Error> passed_over;  // the first boundary failure met
    std::uint64_t limit = n;
    while (auto e = last_signature(a, limit, EOCD_SIG)) {
        limit = *e;
        if (!fits(n, *e, EOCD_LEN)) {
            if (!passed_over) passed_over = io(text::UNEXPECTED_EOF);
            continue;
        }
        if (u16(a, *e + 20) > n - *e - EOCD_LEN) {
            if (!passed_over) passed_over = invalid(text::COMMENT_PAST_END);
            continue;
        }
        const std::uint16_t total = u16(a, *e + 10);
        const std::uint32_t cd_size = u32(a, *e + 12);
        const std::uint32_t cd_offset = u32(a, *e + 16);
        const bool claims_zip64 = total == 0xFFFF || cd_size == 0xFFFFFFFFU || cd_offset == 0xFFFFFFFFU;
        const bool locator = *e >= LOCATOR_LEN && u32(a, *e - LOCATOR_LEN) == LOCATOR_SIG;
        if (claims_zip64 && locator) {
            auto f = zip64_footer(a, *e);
            if (f) f->eocd = *e;
            return f;
        }
        // bsdtar, 7-Zip and Python's zipfile follow such a locator to the
        // directory its ZIP64 end record names, which may be another one
        // than this record's (both hidden in the last central record's
        // comment); Info-ZIP's unzip does not.
        if (locator) return std::unexpected(invalid(text::HIDDEN_LOCATOR));
        Footer f;
        f.end = *e;
        f.eocd = *e;
        f.disk = u16(a, *e + 4);
        f.cd_disk = u16(a, *e + 6);
        f.entries_on_disk = u16(a, *e + 8);
        f.total_entries = total;
        f.size = cd_size;
        f.offset = cd_offset;
        return f;
    }
    return std::unexpected(passed_over ? std::move(*passed_over) : invalid(text::NO_EOCD));
}

struct Directory {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t archive_offset = 0;
    std::vector<std::uint64_t> records;
};

std::expected<Directory, Error> read_directory(std::span<const std::uint8_t> a, const Footer& f) {
    if (f.zip64 && f.entries_on_disk > f.total_entries) return std::unexpected(invalid(text::DISK_COUNT_MISMATCH));
    if (f.size > f.end || f.offset > f.end - f.size) return std::unexpected(invalid(text::BAD_CD_SIZE_OR_OFFSET));
    if (f.disk != f.cd_disk) return std::unexpected(unsupported(text::MULTI_DISK));
    Directory d;
    d.end = f.end;
    d.start = f.end - f.size;
    d.archive_offset = d.start - f.offset;
    const std::uint64_t count = f.zip64 ? f.total_entries : f.entries_on_disk;
    // Grown as records are read: a declared count proves nothing.
    std::uint64_t pos = d.start;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto rec = parse_central(a, pos, d.end);
        if (!rec) return std::unexpected(std::move(rec.error()));
        d.records.push_back(pos);
        pos = rec->next;
    }
    if (pos != d.end) return std::unexpected(invalid(text::BAD_CD_SIZE_OR_OFFSET));
    return d;
}

}  // namespace

std::expected<Reader, Error> Reader::open(std::span<const std::uint8_t> archive) {
    try {
        auto footer = find_footer(archive);
        if (!footer) return std::unexpected(std::move(footer.error()));
        auto directory = read_directory(archive, *footer);
        if (!directory) return std::unexpected(std::move(directory.error()));
        Reader reader(archive, directory->archive_offset, std::move(directory->records));
        reader.cd_start_ = directory->start;
        reader.cd_end_ = directory->end;
        reader.eocd_ = footer->eocd;
        reader.zip64_ = footer->zip64;
        reader.locator_given_ = footer->locator_given;
        reader.eocd64_size_ = footer->eocd64_size;
        reader.streams_ = std::make_shared<std::vector<StreamEnd>>(reader.records_.size(), StreamEnd::unknown);
        reader.opened_.assign(reader.records_.size(), false);
        return reader;
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::OUT_OF_MEMORY));
    }
}

Entry Reader::entry(std::size_t index) const {
    // Every listed position parsed cleanly when the archive was opened.
    return parse_central(archive_, records_.at(index), cd_end_)->entry;
}

std::expected<std::size_t, Error> Reader::find(std::string_view name) const {
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const Entry e = entry(i);
        if (e.raw_name.size() == name.size() &&
            std::equal(e.raw_name.begin(), e.raw_name.end(), name.begin(),
                       [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); })) {
            return i;
        }
    }
    return std::unexpected(Error{ErrorKind::file_not_found, {}});
}

std::expected<EntryReader, Error> Reader::open_entry(std::string_view name) {
    auto index = find(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return open_entry(*index);
}

}  // namespace velkor::platform::zip
