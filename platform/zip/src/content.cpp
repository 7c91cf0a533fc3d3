// Opening an entry and streaming its content: stored or raw DEFLATE, with the
// declared size and the CRC-32 enforced while reading.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "format.hpp"
#include "messages.hpp"
#include "platform/zip/zip.hpp"

namespace platform::zip {

using namespace format;

namespace {

// zlib counts in 32 bits; larger spans are handed over in slices.
constexpr std::uint64_t max_slice = std::uint64_t{1} << 30;

struct InflateEnd {
    void operator()(z_stream* z) const {
        inflateEnd(z);
        delete z;
    }
};

}  // namespace

struct EntryReader::State {
    Entry entry;
    std::span<const std::uint8_t> data;  // the compressed bytes that the archive really holds
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    bool started = false;
    bool stream_ended = false;  // DEFLATE final block seen
    bool finished = false;      // end reported with a good checksum
    std::optional<Error> failure;
    std::unique_ptr<z_stream, InflateEnd> z;

    std::expected<std::size_t, Error> fail(Error e) {
        failure = std::move(e);
        return std::unexpected(*failure);
    }
    std::expected<std::size_t, Error> start();
    std::expected<std::size_t, Error> inflate_into(std::span<std::uint8_t> out);
    std::expected<std::size_t, Error> read(std::span<std::uint8_t> out);
};

std::expected<std::size_t, Error> EntryReader::State::start() {
    started = true;
    if (entry.method != 0 && entry.method != 8) {
        return fail(Error{ErrorKind::unsupported_method, std::to_string(entry.method)});
    }
    if (entry.method == 8) {
        std::unique_ptr<z_stream> stream;
        try {
            stream = std::make_unique<z_stream>();
        } catch (const std::bad_alloc&) {
            return fail(io(text::out_of_memory));
        }
        std::memset(stream.get(), 0, sizeof(z_stream));
        const int rc = inflateInit2(stream.get(), -15);
        if (rc == Z_MEM_ERROR) return fail(io(text::out_of_memory));
        if (rc != Z_OK) return fail(content(text::corrupt_deflate));
        z.reset(stream.release());
    }
    return 0;
}

std::expected<std::size_t, Error> EntryReader::State::inflate_into(std::span<std::uint8_t> out) {
    for (;;) {
        if (stream_ended) return 0;
        const std::uint64_t remaining = data.size() - consumed;
        const auto in_len = static_cast<uInt>(std::min(remaining, max_slice));
        const auto out_len = static_cast<uInt>(std::min<std::uint64_t>(out.size(), max_slice));
        z->next_in = const_cast<Bytef*>(data.data() + consumed);
        z->avail_in = in_len;
        z->next_out = out.data();
        z->avail_out = out_len;
        const int rc = inflate(z.get(), Z_NO_FLUSH);
        const std::uint64_t used = in_len - z->avail_in;
        const std::size_t made = out_len - z->avail_out;
        consumed += used;
        switch (rc) {
            case Z_OK:
            case Z_BUF_ERROR: break;
            case Z_STREAM_END: stream_ended = true; break;
            case Z_MEM_ERROR: return fail(io(text::out_of_memory));
            default: return fail(content(text::corrupt_deflate));
        }
        // Output already produced goes out before a shortage is reported.
        if (made > 0) return made;
        if (stream_ended) return 0;
        if (consumed == data.size()) return fail(content(text::incomplete_deflate));
        if (used == 0) return fail(content(text::corrupt_deflate));  // no progress: never loop
    }
}

std::expected<std::size_t, Error> EntryReader::State::read(std::span<std::uint8_t> out) {
    if (failure) return std::unexpected(*failure);
    if (out.empty() || finished) return 0;
    if (!started) {
        if (auto s = start(); !s) return s;
    }
    std::size_t n = 0;
    if (entry.method == 0) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data.size() - consumed));
        std::memcpy(out.data(), data.data() + consumed, n);
        consumed += n;
    } else {
        auto got = inflate_into(out);
        if (!got) return got;
        n = *got;
    }
    if (n > 0) {
        if (n > entry.size - produced) {  // produced never exceeds entry.size
            return fail(content(text::larger_than_declared));
        }
        produced += n;
        std::size_t done = 0;
        while (done < n) {
            const auto slice = static_cast<uInt>(std::min<std::uint64_t>(n - done, max_slice));
            crc = static_cast<std::uint32_t>(::crc32(crc, out.data() + done, slice));
            done += slice;
        }
        return n;
    }
    if (crc != entry.crc32) return fail(content(text::bad_checksum));
    finished = true;
    return 0;
}

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

const Entry& EntryReader::entry() const { return state_->entry; }

std::expected<std::size_t, Error> EntryReader::read(std::span<std::uint8_t> out) { return state_->read(out); }

std::expected<EntryReader, Error> Reader::open_entry(std::size_t index) const {
    Entry e = entry(index);
    const std::uint64_t n = archive_.size();
    // An offset that overflows with the archive offset lies past the end.
    if (e.header_offset > UINT64_MAX - archive_offset_) return std::unexpected(io(text::unexpected_eof));
    const std::uint64_t at = e.header_offset + archive_offset_;
    if (!fits(n, at, local_header_len)) return std::unexpected(io(text::unexpected_eof));
    if (u32(archive_, at) != local_header_sig) return std::unexpected(invalid(text::bad_local_header));
    if (e.encrypted()) return std::unexpected(unsupported(text::password_required));

    // Only the local name and extra lengths are taken from the local header;
    // everything else comes from the central record.
    const std::uint64_t data_at = std::min<std::uint64_t>(
        n, at + local_header_len + u16(archive_, at + 26) + u16(archive_, at + 28));
    const std::uint64_t data_len = std::min<std::uint64_t>(e.compressed_size, n - data_at);

    try {
        auto state = std::make_unique<EntryReader::State>();
        state->entry = e;
        state->data = archive_.subspan(data_at, data_len);
        state->crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
        return EntryReader(std::move(state));
    } catch (const std::bad_alloc&) {
        return std::unexpected(io(text::out_of_memory));
    }
}

}  // namespace platform::zip
