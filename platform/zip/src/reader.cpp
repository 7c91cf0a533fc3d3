// Opening an archive: the end-record search and the central directory.
//
// The search tries every end-record signature from the last to the first and
// keeps one failure by a fixed rule; a directory that cannot be read sends the
// search on to the candidates before it. Done literally this is quadratic on
// an archive full of fake signatures, so one pass indexes every signature
// position and each question is answered by a binary search, each end record
// is judged once, and each central-record position is parsed once with the
// length of the good run that starts there remembered.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "format.hpp"
#include "messages.hpp"
#include "platform/zip/zip.hpp"

namespace platform::zip {
namespace {

using namespace format;

// Sorted signature positions, kept in 32 bits whenever the archive allows:
// an archive made only of signatures must not cost eight times its size.
class Positions {
public:
    explicit Positions(bool narrow) : narrow_(narrow) {}
    void push(std::uint64_t p) {
        if (narrow_) {
            small_.push_back(static_cast<std::uint32_t>(p));
        } else {
            large_.push_back(p);
        }
    }
    [[nodiscard]] std::size_t size() const { return narrow_ ? small_.size() : large_.size(); }
    [[nodiscard]] std::uint64_t at(std::size_t i) const { return narrow_ ? small_[i] : large_[i]; }
    // Index of the first position >= p.
    [[nodiscard]] std::size_t lower_bound(std::uint64_t p) const {
        if (narrow_) {
            if (p > 0xFFFFFFFFU) return small_.size();
            return static_cast<std::size_t>(
                std::lower_bound(small_.begin(), small_.end(), static_cast<std::uint32_t>(p)) - small_.begin());
        }
        return static_cast<std::size_t>(std::lower_bound(large_.begin(), large_.end(), p) - large_.begin());
    }

private:
    bool narrow_;
    std::vector<std::uint32_t> small_;
    std::vector<std::uint64_t> large_;
};

// (end, start) of each EOCD64 signature whose declared record ends inside
// the archive: only a record ending exactly at a locator can be accepted.
// Packed into one 64-bit key when the archive allows, like Positions.
class EndIndex {
public:
    explicit EndIndex(bool narrow) : narrow_(narrow) {}
    void push(std::uint64_t end, std::uint64_t start) {
        if (narrow_) {
            small_.push_back((end << 32) | start);
        } else {
            large_.emplace_back(end, start);
        }
    }
    void sort() {
        std::sort(small_.begin(), small_.end());
        std::sort(large_.begin(), large_.end());
    }
    // Starts, in order, of the records ending at end that start at or after from.
    [[nodiscard]] std::vector<std::uint64_t> ending_at(std::uint64_t end, std::uint64_t from) const {
        std::vector<std::uint64_t> out;
        if (narrow_) {
            if (end > 0xFFFFFFFFU) return out;
            const std::uint64_t key = (end << 32) | std::min<std::uint64_t>(from, 0xFFFFFFFFU);
            for (auto it = std::lower_bound(small_.begin(), small_.end(), key);
                 it != small_.end() && (*it >> 32) == end; ++it) {
                if ((*it & 0xFFFFFFFFU) >= from) out.push_back(*it & 0xFFFFFFFFU);
            }
        } else {
            for (auto it = std::lower_bound(large_.begin(), large_.end(), std::pair{end, from});
                 it != large_.end() && it->first == end; ++it) {
                out.push_back(it->second);
            }
        }
        return out;
    }

private:
    bool narrow_;
    std::vector<std::uint64_t> small_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> large_;
};

struct Index {
    Positions eocd;
    Positions central;
    Positions eocd64;
    EndIndex eocd64_by_end;
};

Index build_index(std::span<const std::uint8_t> a) {
    const bool narrow = a.size() <= 0xFFFFFFFFU;
    Index ix{Positions(narrow), Positions(narrow), Positions(narrow), EndIndex(narrow)};
    const std::uint8_t* base = a.data();
    const std::size_t n = a.size();
    std::size_t i = 0;
    while (n >= 4 && i + 4 <= n) {
        const void* hit = std::memchr(base + i, 0x50, n - 3 - i);
        if (hit == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (base[i + 1] == 0x4B) {
            const std::uint8_t c = base[i + 2];
            const std::uint8_t d = base[i + 3];
            if (c == 0x05 && d == 0x06) {
                ix.eocd.push(i);
            } else if (c == 0x01 && d == 0x02) {
                ix.central.push(i);
            } else if (c == 0x06 && d == 0x06) {
                ix.eocd64.push(i);
                if (fits(n, i, eocd64_lead)) {
                    const std::uint64_t rec = u64(a, i + 4);
                    const std::uint64_t avail = n - i - eocd64_lead;
                    if (rec <= avail) ix.eocd64_by_end.push(i + eocd64_lead + rec, i);
                }
            }
        }
        ++i;
    }
    ix.eocd64_by_end.sort();
    return ix;
}

// What an end record that passed the search says about its directory.
struct Footer {
    bool zip64 = false;
    bool empty = false;  // ZIP32 total of zero: nothing more to read
    std::uint64_t archive_offset = 0;
    std::uint64_t disk = 0;
    std::uint64_t cd_disk = 0;
    std::uint64_t entries_on_disk = 0;
    std::uint64_t total_entries = 0;
    std::uint64_t cd_offset = 0;
};

struct CandidateFailure {
    Error error;
    bool boundary = false;  // kept only when nothing else is kept
};

class Opener {
public:
    explicit Opener(std::span<const std::uint8_t> a) : a_(a), ix_(build_index(a)) {}

    struct Opened {
        std::uint64_t archive_offset = 0;
        std::vector<std::uint64_t> records;
    };
    std::expected<Opened, Error> run();

private:
    std::expected<Footer, CandidateFailure> judge(std::uint64_t e) const;
    std::expected<Footer, CandidateFailure> judge_zip64(std::uint64_t e) const;
    std::optional<Error> judge_eocd64(std::uint64_t f, std::uint64_t locator, std::uint32_t locator_cd_disk) const;
    std::expected<std::vector<std::uint64_t>, Error> read_directory(const Footer& f);
    std::expected<std::vector<std::uint64_t>, Error> walk(std::uint64_t start, std::uint64_t count) const;
    std::pair<std::uint64_t, const Error*> run_from(std::uint64_t pos);

    std::span<const std::uint8_t> a_;
    Index ix_;
    bool first_directory_ = true;
    struct Run {
        std::uint64_t length;
        std::size_t failure;
    };
    std::unordered_map<std::uint64_t, Run> runs_;
    std::vector<Error> run_failures_;
};

std::expected<Footer, CandidateFailure> Opener::judge(std::uint64_t e) const {
    const std::uint64_t n = a_.size();
    if (!fits(n, e, eocd_len)) return std::unexpected(CandidateFailure{io(text::unexpected_eof), true});
    const std::uint64_t comment_len = u16(a_, e + 20);
    if (comment_len > n - e - eocd_len) {
        return std::unexpected(CandidateFailure{invalid(text::comment_past_end), true});
    }
    const std::uint16_t total = u16(a_, e + 10);
    const std::uint32_t cd_size = u32(a_, e + 12);
    const std::uint32_t cd_offset = u32(a_, e + 16);
    const bool claims_zip64 = total == 0xFFFF || cd_size == 0xFFFFFFFFU || cd_offset == 0xFFFFFFFFU;
    if (claims_zip64 && e >= locator_len && u32(a_, e - locator_len) == locator_sig) return judge_zip64(e);

    Footer f;
    f.disk = u16(a_, e + 4);
    f.cd_disk = u16(a_, e + 6);
    f.entries_on_disk = u16(a_, e + 8);
    f.total_entries = total;
    f.cd_offset = cd_offset;
    if (total == 0) {
        f.empty = true;
        return f;
    }
    if (cd_offset >= e) return std::unexpected(CandidateFailure{invalid(text::bad_cd_offset)});
    // First central header at or after the recorded offset that ends before
    // this end record; whatever lies in front of it is data before the archive.
    const std::size_t k = ix_.central.lower_bound(cd_offset);
    if (k == ix_.central.size() || ix_.central.at(k) + 4 > e) {
        return std::unexpected(CandidateFailure{invalid(text::no_cdfh)});
    }
    f.archive_offset = ix_.central.at(k) - cd_offset;
    return f;
}

std::optional<Error> Opener::judge_eocd64(std::uint64_t f, std::uint64_t locator,
                                          std::uint32_t locator_cd_disk) const {
    const std::uint64_t rec = u64(a_, f + 4);
    const std::uint64_t distance = locator - f;
    if (rec < eocd64_min_size) return invalid(text::low_eocd64_size);
    if (distance < eocd64_lead || rec > distance - eocd64_lead) return invalid(text::eocd64_past_locator);
    if (u32(a_, f + 20) != locator_cd_disk) return invalid(text::eocd64_locator_mismatch);
    if (rec + eocd64_lead != distance) return invalid(text::eocd64_length);
    return std::nullopt;
}

std::expected<Footer, CandidateFailure> Opener::judge_zip64(std::uint64_t e) const {
    const std::uint64_t locator = e - locator_len;
    const std::uint32_t locator_cd_disk = u32(a_, locator + 4);
    const std::uint64_t given = u64(a_, locator + 8);
    const std::uint32_t disks = u32(a_, locator + 16);
    if (given >= locator) return std::unexpected(CandidateFailure{invalid(text::bad_locator_offset)});
    if (disks > 1) return std::unexpected(CandidateFailure{invalid(text::multi_disk_zip64)});

    // Records are tried from the given offset towards the locator. Only one
    // that ends exactly at the locator can pass the length check, so those
    // are the only ones worth trying; if none passes, the failure is that of
    // the last record before the locator.
    for (const std::uint64_t at : ix_.eocd64_by_end.ending_at(locator, given)) {
        if (judge_eocd64(at, locator, locator_cd_disk).has_value()) continue;
        const std::uint64_t total = u64(a_, at + 32);
        const std::uint64_t cd_offset = u64(a_, at + 48);
        const unsigned __int128 needed =
            static_cast<unsigned __int128>(cd_offset) + static_cast<unsigned __int128>(total) * central_header_len;
        if (static_cast<unsigned __int128>(given) < needed) {
            // Passed over like the other faults; it can only be the last one
            // tried if nothing after it ends at the locator either.
            continue;
        }
        Footer f;
        f.zip64 = true;
        f.archive_offset = at - given;
        f.disk = u32(a_, at + 16);
        f.cd_disk = u32(a_, at + 20);
        f.entries_on_disk = u64(a_, at + 24);
        f.total_entries = total;
        f.cd_offset = cd_offset;
        return f;
    }
    const std::size_t end = ix_.eocd64.lower_bound(locator);
    if (end == 0 || ix_.eocd64.at(end - 1) < given) {
        return std::unexpected(CandidateFailure{invalid(text::no_eocd64)});
    }
    const std::uint64_t last = ix_.eocd64.at(end - 1);
    if (auto err = judge_eocd64(last, locator, locator_cd_disk)) return std::unexpected(CandidateFailure{*err});
    return std::unexpected(CandidateFailure{invalid(text::eocd64_file_count)});
}

std::expected<std::vector<std::uint64_t>, Error> Opener::walk(std::uint64_t start, std::uint64_t count) const {
    // Grown as records are read: a declared count proves nothing.
    std::vector<std::uint64_t> records;
    std::uint64_t pos = start;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto rec = parse_central(a_, pos);
        if (!rec) return std::unexpected(std::move(rec.error()));
        records.push_back(pos);
        pos = rec->next;
    }
    return records;
}

// Number of good records in a row from pos, and the failure that ends them.
std::pair<std::uint64_t, const Error*> Opener::run_from(std::uint64_t pos) {
    std::vector<std::uint64_t> path;
    std::uint64_t cur = pos;
    Run tail{0, 0};
    for (;;) {
        if (auto it = runs_.find(cur); it != runs_.end()) {
            tail = it->second;
            break;
        }
        auto rec = parse_central(a_, cur);
        if (!rec) {
            run_failures_.push_back(std::move(rec.error()));
            tail = Run{0, run_failures_.size() - 1};
            runs_.emplace(cur, tail);
            break;
        }
        path.push_back(cur);
        cur = rec->next;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        ++tail.length;
        runs_.emplace(*it, tail);
    }
    return {tail.length, &run_failures_[tail.failure]};
}

std::expected<std::vector<std::uint64_t>, Error> Opener::read_directory(const Footer& f) {
    if (f.empty) return std::vector<std::uint64_t>{};
    if (f.zip64 && f.entries_on_disk > f.total_entries) return std::unexpected(invalid(text::disk_count_mismatch));
    if (f.cd_offset > UINT64_MAX - f.archive_offset) return std::unexpected(invalid(text::bad_cd_size_or_offset));
    if (f.disk != f.cd_disk) return std::unexpected(unsupported(text::multi_disk));
    const std::uint64_t start = f.cd_offset + f.archive_offset;
    const std::uint64_t count = f.zip64 ? f.total_entries : f.entries_on_disk;
    if (first_directory_) {
        // The usual case: the first directory is good and is walked once.
        first_directory_ = false;
        return walk(start, count);
    }
    auto [length, failure] = run_from(start);
    if (length < count) return std::unexpected(*failure);
    return walk(start, count);
}

std::expected<Opener::Opened, Error> Opener::run() {
    std::optional<Error> directory_failure;
    std::size_t limit = ix_.eocd.size();  // candidates below this index are still untried
    for (;;) {
        std::optional<CandidateFailure> kept;
        std::optional<std::pair<std::uint64_t, Footer>> found;
        while (limit > 0) {
            --limit;
            const std::uint64_t e = ix_.eocd.at(limit);
            auto judged = judge(e);
            if (judged) {
                found.emplace(e, *judged);
                break;
            }
            if (!judged.error().boundary || !kept) kept = std::move(judged.error());
        }
        if (!found) {
            if (directory_failure) return std::unexpected(std::move(*directory_failure));
            if (kept) return std::unexpected(std::move(kept->error));
            return std::unexpected(invalid(text::no_eocd));
        }
        auto records = read_directory(found->second);
        if (records) return Opened{found->second.archive_offset, std::move(*records)};
        directory_failure = std::move(records.error());
    }
}

}  // namespace

std::expected<Reader, Error> Reader::open(std::span<const std::uint8_t> archive) {
    try {
        Opener opener(archive);
        auto opened = opener.run();
        if (!opened) return std::unexpected(std::move(opened.error()));
        return Reader(archive, opened->archive_offset, std::move(opened->records));
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::out_of_memory));
    }
}

Entry Reader::entry(std::size_t index) const {
    // Every listed position parsed cleanly when the archive was opened.
    return parse_central(archive_, records_.at(index))->entry;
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

std::expected<EntryReader, Error> Reader::open_entry(std::string_view name) const {
    auto index = find(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return open_entry(*index);
}

}  // namespace platform::zip
