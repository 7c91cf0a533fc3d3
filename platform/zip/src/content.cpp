// Opening an entry and streaming its content: stored or raw DEFLATE, with the
// declared size and the CRC-32 enforced while reading, and no byte shared
// between two opened entries.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "format.hpp"
#include "messages.hpp"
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

std::expected<EntryReader, Error> Reader::open_entry(std::size_t index) {
    Entry e = entry(index);
    const std::uint64_t n = archive_.size();
    // An offset that overflows with the archive offset lies past the end.
    if (e.header_offset > UINT64_MAX - archive_offset_) return std::unexpected(io(text::UNEXPECTED_EOF));
    const std::uint64_t at = e.header_offset + archive_offset_;
    if (!fits(n, at, LOCAL_HEADER_LEN)) return std::unexpected(io(text::UNEXPECTED_EOF));
    if (u32(archive_, at) != LOCAL_HEADER_SIG) return std::unexpected(invalid(text::BAD_LOCAL_HEADER));

    // Only the local name and extra lengths are taken from the local header;
    // everything else comes from the central record.
    const std::uint64_t data_at = at + LOCAL_HEADER_LEN + u16(archive_, at + 26) + u16(archive_, at + 28);
    std::uint64_t range_end = 0;
    if (__builtin_add_overflow(data_at, e.compressed_size, &range_end)) range_end = UINT64_MAX;
    if (auto claimed = claim(at, range_end, index); !claimed) return std::unexpected(std::move(claimed.error()));

    if (e.encrypted()) return std::unexpected(unsupported(text::PASSWORD_REQUIRED));
    const std::uint64_t data_from = std::min(n, data_at);
    const std::uint64_t data_len = std::min<std::uint64_t>(e.compressed_size, n - data_from);

    try {
        auto state = std::make_unique<EntryReader::State>();
        state->entry = e;
        state->data = archive_.subspan(data_from, data_len);
        state->crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
        return EntryReader(std::move(state));
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::OUT_OF_MEMORY));
    }
}

// Records that point at one payload, or into each other, would multiply the
// work of verification without adding declared size, and would let two
// entries share bytes that an installer writes once.
std::expected<void, Error> Reader::claim(std::uint64_t start, std::uint64_t end, std::size_t index) {
    try {
        if (taken_.empty() && cd_end_ > cd_start_) taken_.emplace(cd_start_, Span{cd_end_, SIZE_MAX});
        // The last range starting before this one ends is the only one that
        // can reach into it: the ranges taken so far are disjoint.
        auto next = taken_.lower_bound(end);
        if (next != taken_.begin()) {
            const auto& [prev_start, prev] = *std::prev(next);
            if (prev.end > start) {
                if (prev.index == index && prev_start == start) return {};  // the same entry again
                return std::unexpected(invalid(text::OVERLAPPING_ENTRIES));
            }
        }
        taken_.emplace(start, Span{end, index});
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::OUT_OF_MEMORY));
    }
}

}  // namespace velkor::platform::zip
