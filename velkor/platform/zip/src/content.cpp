// Opening an entry and streaming its content: stored or raw DEFLATE, with the
// declared size and the CRC-32 enforced while reading, and no byte shared
// between two opened entries.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "velkor/platform/zip/src/format.hpp"
#include "velkor/platform/zip/src/messages.hpp"
#include "velkor/platform/inflate/inflate.hpp"
#include "velkor/platform/zip/zip.hpp"

namespace velkor::platform::zip {

using namespace format;

namespace {

// zlib's CRC-32 counts in 32 bits; larger spans are handed over in slices.
constexpr std::uint64_t MAX_SLICE = std::uint64_t{1} << 30;

}  // namespace

struct EntryReader::State {
    Entry entry;
    std::span<const std::uint8_t> data;  // the compressed bytes that the archive really holds
    std::uint64_t consumed = 0;          // stored bytes handed out
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    bool started = false;
    bool finished = false;  // end reported with a good checksum
    std::optional<Error> failure;
    std::optional<inflate::RawInflater> inflater;
    // Set for an entry with a descriptor: where its stream ended is noted
    // there for Reader::check_unreferenced_data.
    std::shared_ptr<std::vector<StreamEnd>> streams;
    std::size_t index = 0;

    std::expected<std::size_t, Error> fail(Error e) {
        failure = std::move(e);
        return std::unexpected(*failure);
    }
    std::expected<std::size_t, Error> start();
    std::expected<std::size_t, Error> read(std::span<std::uint8_t> out);
};

std::expected<std::size_t, Error> EntryReader::State::start() {
    started = true;
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) {
        return fail(Error{ErrorKind::unsupported_method, std::to_string(entry.method)});
    }
    if (entry.method == METHOD_DEFLATE) inflater.emplace(data);
    return 0;
}

std::expected<std::size_t, Error> EntryReader::State::read(std::span<std::uint8_t> out) {
    if (failure) return std::unexpected(*failure);
    if (out.empty() || finished) return 0;
    if (!started) {
        if (auto s = start(); !s) return s;
    }
    std::size_t n = 0;
    if (entry.method == METHOD_STORED) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data.size() - consumed));
        std::memcpy(out.data(), data.data() + consumed, n);
        consumed += n;
    } else {
        // Output made before a fault in the same decoding call comes first,
        // so the size guard below sees it before the fault is reported.
        auto got = inflater->read(out);
        if (!got) {
            const inflate::Fault fault = got.error();
            return fail(fault == inflate::Fault::out_of_memory ? io(text::OUT_OF_MEMORY)
                                                                : content(inflate::text(fault)));
        }
        n = *got;
        if (n == 0 && streams) {
            (*streams)[index] = inflater->consumed() == data.size() && data.size() == entry.compressed_size
                                    ? StreamEnd::at_compressed_size
                                    : StreamEnd::elsewhere;
        }
    }
    if (n > 0) {
        if (n > entry.size - produced) {  // produced never exceeds entry.size
            return fail(content(text::LARGER_THAN_DECLARED));
        }
        produced += n;
        std::size_t done = 0;
        while (done < n) {
            const auto slice = static_cast<uInt>(std::min<std::uint64_t>(n - done, MAX_SLICE));
            crc = static_cast<std::uint32_t>(::crc32(crc, out.data() + done, slice));
            done += slice;
        }
        return n;
    }
    if (crc != entry.crc32) return fail(content(text::BAD_CHECKSUM));
    finished = true;
    return 0;
}

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

const Entry& EntryReader::entry() const { return state_->entry; }

std::expected<std::size_t, Error> EntryReader::read(std::span<std::uint8_t> out) { return state_->read(out); }

namespace {

// The first ZIP64 field of a local extra area and its Unicode Path fields, as
// a walk that judges nothing finds them: it stops when fewer than 4 bytes
// remain or at a field whose length runs past the area.
struct LocalExtra {
    std::span<const std::uint8_t> area;
    std::optional<std::span<const std::uint8_t>> zip64;

    explicit LocalExtra(std::span<const std::uint8_t> extra) : area(extra) {
        walk([&](std::uint16_t id, std::span<const std::uint8_t> data) {
            if (id == ZIP64_EXTRA_ID && !zip64) zip64 = data;
            return true;
        });
    }

    template <class Visit>
    bool walk(Visit&& visit) const {
        std::uint64_t p = 0;
        while (area.size() - p >= 4) {
            const std::uint16_t id = u16(area, p);
            const std::uint64_t len = u16(area, p + 2);
            p += 4;
            if (len > area.size() - p) break;
            if (!visit(id, area.subspan(p, len))) return false;
            p += len;
        }
        return true;
    }

    // A local 32-bit size, or the ZIP64 value it stands for (the same rule as
    // the central record's: values only for saturated sizes, in turn).
    [[nodiscard]] bool take(std::uint64_t& field, std::uint64_t& used) const {
        if (field != 0xFFFFFFFFU) return true;
        if (!zip64 || zip64->size() - used < 8) return false;
        field = u64(*zip64, used);
        used += 8;
        return true;
    }
};

// Where the local record of an entry with a descriptor ends, when a
// descriptor holding the central values follows its data; its sizes are 8
// bytes wide when the local header has a ZIP64 field, since a streaming
// reader sees only that header. It carries its signature, as every producer
// writes it: without one, a streaming reader that ends stored data at the
// first signed descriptor whose values match can be led past it to a forged
// one inside a later entry's data.
std::optional<std::uint64_t> descriptor_end(std::span<const std::uint8_t> a, const Entry& e, std::uint64_t at,
                                            bool wide) {
    const std::uint64_t n = a.size();
    const std::uint64_t values = wide ? 20 : 12;
    auto holds = [&](std::uint64_t p) {
        if (u32(a, p) != e.crc32) return false;
        if (wide) return u64(a, p + 4) == e.compressed_size && u64(a, p + 12) == e.size;
        return u32(a, p + 4) == e.compressed_size && u32(a, p + 8) == e.size;
    };
    if (fits(n, at, 4 + values) && u32(a, at) == DESCRIPTOR_SIG && holds(at + 4)) return at + 4 + values;
    return std::nullopt;
}

}  // namespace

std::expected<EntryReader, Error> Reader::open_entry(std::size_t index) {
    Entry e = entry(index);
    const std::uint64_t n = archive_.size();
    // An offset that overflows with the archive offset lies past the end.
    if (e.header_offset > UINT64_MAX - archive_offset_) return std::unexpected(io(text::UNEXPECTED_EOF));
    const std::uint64_t at = e.header_offset + archive_offset_;
    if (!fits(n, at, LOCAL_HEADER_LEN)) return std::unexpected(io(text::UNEXPECTED_EOF));
    if (u32(archive_, at) != LOCAL_HEADER_SIG) return std::unexpected(invalid(text::BAD_LOCAL_HEADER));

    // Readers disagree on which header they trust: bsdtar takes the local
    // name, Info-ZIP's unzip decodes by the local method, and a streaming
    // reader knows nothing but the local header, the data and the
    // descriptor. So every value they may take from there must be the
    // central record's.
    const auto mismatch = [] { return std::unexpected(invalid(text::LOCAL_MISMATCH)); };
    const std::uint64_t name_len = u16(archive_, at + 26);
    const std::uint64_t extra_len = u16(archive_, at + 28);
    const std::uint64_t data_at = at + LOCAL_HEADER_LEN + name_len + extra_len;
    if (data_at > n) return mismatch();
    const auto local_name = archive_.subspan(at + LOCAL_HEADER_LEN, name_len);
    if (!std::equal(local_name.begin(), local_name.end(), e.raw_name.begin(), e.raw_name.end())) return mismatch();
    if (u16(archive_, at + 8) != e.method) return mismatch();
    const std::uint16_t local_flags = u16(archive_, at + 6);
    if (((local_flags ^ e.flags) & FLAGS_THAT_MUST_AGREE) != 0) return mismatch();

    const LocalExtra extra(archive_.subspan(at + LOCAL_HEADER_LEN + name_len, extra_len));
    const std::uint32_t local_crc = u32(archive_, at + 14);
    std::uint64_t local_compressed = u32(archive_, at + 18);
    std::uint64_t local_size = u32(archive_, at + 22);
    std::uint64_t used = 0;
    if (!extra.take(local_size, used) || !extra.take(local_compressed, used)) return mismatch();

    std::uint64_t range_end = 0;
    if (__builtin_add_overflow(data_at, e.compressed_size, &range_end)) range_end = UINT64_MAX;
    std::uint64_t record_end = range_end;
    if ((e.flags & FLAG_DESCRIPTOR) == 0) {
        if (local_crc != e.crc32 || local_compressed != e.compressed_size || local_size != e.size) return mismatch();
    } else {
        // Values not known when the header was written are 0; any other
        // value is one a streaming reader acts on.
        if ((local_crc != 0 && local_crc != e.crc32) ||
            (local_compressed != 0 && local_compressed != e.compressed_size) ||
            (local_size != 0 && local_size != e.size)) {
            return mismatch();
        }
        if (range_end == UINT64_MAX) return mismatch();
        const auto end = descriptor_end(archive_, e, range_end, extra.zip64.has_value());
        if (!end) return mismatch();
        record_end = *end;
    }

    std::optional<std::string> name;
    const bool named_alike = extra.walk([&](std::uint16_t id, std::span<const std::uint8_t> data) {
        if (id != UNICODE_PATH_EXTRA_ID) return true;
        if (!name) name = e.name();
        return unicode_path_names(data, *name);
    });
    if (!named_alike) return std::unexpected(invalid(text::UNICODE_PATH_MISMATCH));

    if (auto claimed = claim(at, Span{range_end, index, data_at, record_end}); !claimed) {
        return std::unexpected(std::move(claimed.error()));
    }

    if (e.encrypted()) return std::unexpected(unsupported(text::PASSWORD_REQUIRED));
    const std::uint64_t data_from = std::min(n, data_at);
    const std::uint64_t data_len = std::min<std::uint64_t>(e.compressed_size, n - data_from);

    try {
        auto state = std::make_unique<EntryReader::State>();
        state->entry = e;
        state->data = archive_.subspan(data_from, data_len);
        state->crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
        if ((e.flags & FLAG_DESCRIPTOR) != 0) {
            state->streams = streams_;
            state->index = index;
        }
        return EntryReader(std::move(state));
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::OUT_OF_MEMORY));
    }
}

// Records that point at one payload, or into each other, would multiply the
// work of verification without adding declared size, and would let two
// entries share bytes that an installer writes once.
std::expected<void, Error> Reader::claim(std::uint64_t start, const Span& span) {
    try {
        if (taken_.empty() && cd_end_ > cd_start_) {
            taken_.emplace(cd_start_, Span{cd_end_, SIZE_MAX, cd_start_, cd_end_});
        }
        // The last range starting before this one ends is the only one that
        // can reach into it: the ranges taken so far are disjoint.
        auto next = taken_.lower_bound(span.end);
        if (next != taken_.begin()) {
            const auto& [prev_start, prev] = *std::prev(next);
            if (prev.end > start) {
                if (prev.index == span.index && prev_start == start) return {};  // the same entry again
                return std::unexpected(invalid(text::OVERLAPPING_ENTRIES));
            }
        }
        taken_.emplace(start, span);
        opened_[span.index] = true;
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::OUT_OF_MEMORY));
    }
}

// A streaming reader finds the end of an entry with a descriptor by itself:
// where its DEFLATE stream ends, or at the first descriptor signature in
// stored data. Both must be where the central record says the data ends, or
// the bytes after that point could hide a fake descriptor and a local entry
// that no record names.
std::expected<void, Error> Reader::check_streamed_data(const Entry& e, std::uint64_t data_start,
                                                       std::size_t index) const {
    const auto unreferenced = [] { return std::unexpected(invalid(text::UNREFERENCED_DATA)); };
    // No size exception: a DEFLATE stream is never 0 bytes, and a streaming
    // reader would decode the descriptor and what follows as the entry's
    // data. Stored data of size 0 holds no signature and passes below.
    if ((e.flags & FLAG_DESCRIPTOR) == 0) return {};
    // The local record chain has already been found inside the archive.
    const auto data = archive_.subspan(data_start, e.compressed_size);
    if (e.method == METHOD_STORED) {
        if (find_signature(archive_, data_start, data_start + e.compressed_size, DESCRIPTOR_SIG)) return unreferenced();
        return {};
    }
    // Another method's end is found only by decoding it, which this reader
    // cannot do; a file of that method fails when it is read, so only an
    // entry never read (a directory) gets here.
    if (e.method != METHOD_DEFLATE) return unreferenced();
    StreamEnd& seen = (*streams_)[index];
    if (seen == StreamEnd::unknown) {
        // Content never read (a directory entry): decode it now, no further
        // than its declared size allows.
        inflate::RawInflater inflater(data);
        std::array<std::uint8_t, 8192> sink{};
        std::uint64_t produced = 0;
        for (;;) {
            auto got = inflater.read(sink);
            if (!got) {
                if (got.error() == inflate::Fault::out_of_memory) return std::unexpected(io(text::OUT_OF_MEMORY));
                return unreferenced();
            }
            if (*got == 0) break;
            produced += *got;
            if (produced > e.size) return unreferenced();
        }
        seen = inflater.consumed() == data.size() ? StreamEnd::at_compressed_size : StreamEnd::elsewhere;
    }
    if (seen != StreamEnd::at_compressed_size) return unreferenced();
    return {};
}

std::expected<void, Error> Reader::check_unreferenced_data() {
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (opened_[i]) continue;
        auto reader = open_entry(i);
        if (!reader) return std::unexpected(std::move(reader.error()));
    }
    const auto unreferenced = [] { return std::unexpected(invalid(text::UNREFERENCED_DATA)); };
    // Streaming readers extract every local entry they meet from the start
    // of the file, named by a record or not: no byte may lie outside the
    // entries' local records. Nothing lies in front of the archive either:
    // bsdtar and 7-Zip read a tar archive placed there, and an extension is
    // never self-extracting.
    if (archive_offset_ != 0) return unreferenced();
    std::uint64_t reached = 0;  // end of the local record before
    for (const auto& [start, span] : taken_) {
        if (span.index == SIZE_MAX) continue;
        if (start != reached) return unreferenced();
        reached = span.record_end;
        if (auto streamed = check_streamed_data(entry(span.index), span.data_start, span.index); !streamed) {
            return streamed;
        }
    }
    if (reached != cd_start_ || !end_structures_canonical()) return unreferenced();
    return {};
}

// Readers that search backwards take an end record found in the comment,
// even one whose own comment runs past the end of the file, and Python's
// zipfile reads a ZIP64 end record 56 bytes in front of the locator wherever
// the locator points: after the directory come exactly the structures
// producers write, each right after the one before.
bool Reader::end_structures_canonical() const {
    const std::uint64_t n = archive_.size();
    // The ZIP64 end record and its locator already lie back to back in front
    // of the end record (its record size reaches the locator).
    if (zip64_ && (eocd64_size_ != EOCD64_MIN_SIZE || locator_given_ != cd_end_)) return false;
    const std::uint64_t comment_at = eocd_ + EOCD_LEN;
    const std::uint64_t comment_end = comment_at + u16(archive_, eocd_ + 20);  // fits: the record was chosen so
    if (find_signature(archive_, eocd_ + 1, n, EOCD_SIG)) return false;
    if (find_signature(archive_, comment_at, comment_end, LOCATOR_SIG) ||
        find_signature(archive_, comment_at, comment_end, CENTRAL_HEADER_SIG)) {
        return false;
    }
    // bsdtar pads what it writes to a pipe with zeros to a multiple of
    // 10,240 bytes.
    constexpr std::uint64_t PADDING_LIMIT = 10240;
    if (n - comment_end >= PADDING_LIMIT) return false;
    return std::all_of(archive_.begin() + static_cast<std::ptrdiff_t>(comment_end), archive_.end(),
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace velkor::platform::zip
