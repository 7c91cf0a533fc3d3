// One gzip member: our own header and trailer parsing (for their exact texts
// and bounds), the DEFLATE body through the shared raw inflater.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "velkor/platform/inflate/inflate.hpp"
#include "velkor/platform/tar/tar.hpp"

namespace velkor::platform::tar {
namespace {

// Large enough that inflate runs long stretches per call.
constexpr std::size_t OUTPUT_BUFFER = 256 * 1024;
constexpr std::size_t MAX_HEADER_TEXT = 65535;

constexpr std::uint8_t FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10, RESERVED = 0xE0;

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Length of the gzip header at the start of input, checked byte by byte in
// order so that the first fault met is the one reported.
std::expected<std::size_t, Error> parse_header(std::span<const std::uint8_t> in) {
    const auto eof = [] { return std::unexpected(Error(UNEXPECTED_END_OF_FILE)); };
    const auto invalid = [] { return std::unexpected(Error(INVALID_GZIP_HEADER)); };
    if (in.size() < 1) return eof();
    if (in[0] != 0x1F) return invalid();
    if (in.size() < 2) return eof();
    if (in[1] != 0x8B) return invalid();
    if (in.size() < 3) return eof();
    if (in[2] != 8) return invalid();
    if (in.size() < 4) return eof();
    const std::uint8_t flags = in[3];
    if ((flags & RESERVED) != 0) return invalid();
    std::size_t pos = 10;
    if (in.size() < pos) return eof();
    if ((flags & FEXTRA) != 0) {
        if (in.size() < pos + 2) return eof();
        const std::size_t xlen = in[pos] | static_cast<std::size_t>(in[pos + 1]) << 8;
        pos += 2;
        if (in.size() - pos < xlen) return eof();
        pos += xlen;
    }
    for (const std::uint8_t field : {FNAME, FCOMMENT}) {
        if ((flags & field) == 0) continue;
        std::size_t length = 0;
        while (true) {
            if (pos >= in.size()) return eof();
            if (in[pos++] == 0) break;
            if (++length > MAX_HEADER_TEXT) return std::unexpected(Error(GZIP_FIELD_TOO_LONG));
        }
    }
    if ((flags & FHCRC) != 0) {
        if (in.size() < pos + 2) return eof();
        const auto crc = crc32(0, in.data(), static_cast<uInt>(pos)) & 0xFFFF;
        if (crc != (in[pos] | static_cast<unsigned>(in[pos + 1]) << 8)) {
            return std::unexpected(Error(GZIP_CHECKSUM_MISMATCH));
        }
        pos += 2;
    }
    return pos;
}

}  // namespace

struct GzipDecoder::State {
    enum class Phase { header, body, ended, done };

    std::span<const std::uint8_t> input;
    std::size_t body_at = 0;  // where the DEFLATE stream starts
    Phase phase = Phase::header;
    std::optional<Error> failure;

    std::optional<inflate::RawInflater> body;
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t begin = 0, end = 0;
    uLong crc = 0;
    std::uint32_t length = 0;  // output length mod 2^32, as ISIZE holds it
    std::optional<std::size_t> member_end;  // once the trailer has passed

    explicit State(std::span<const std::uint8_t> in) : input(in) {}

    std::unexpected<Error> fail(std::string_view text) {
        failure.emplace(text);
        return std::unexpected(*failure);
    }

    std::expected<void, Error> start() {
        auto header = parse_header(input);
        if (!header) {
            failure = header.error();
            return std::unexpected(header.error());
        }
        body_at = *header;
        out.reset(new (std::nothrow) std::uint8_t[OUTPUT_BUFFER]);
        if (!out) return fail(OUT_OF_MEMORY);
        body.emplace(input.subspan(body_at));
        phase = Phase::body;
        return {};
    }

    std::expected<void, Error> check_trailer() {
        phase = Phase::done;
        const std::size_t at = body_at + body->consumed();
        if (input.size() - at < 8) return fail(UNEXPECTED_END_OF_FILE);
        const std::uint8_t* t = input.data() + at;
        if (le32(t) != static_cast<std::uint32_t>(crc) || le32(t + 4) != length) {
            return fail(GZIP_CHECKSUM_MISMATCH);
        }
        member_end = at + 8;
        return {};
    }

    // Called with the buffer empty: refills it, or leaves it empty at the
    // end. A DEFLATE fault surfaces only once the bytes before it have been
    // consumed and more are asked for.
    std::expected<void, Error> refill() {
        if (phase == Phase::header) {
            if (auto ok = start(); !ok) return ok;
        }
        begin = end = 0;
        if (phase != Phase::body) return {};
        auto produced = body->read({out.get(), OUTPUT_BUFFER});
        if (!produced) {
            const inflate::Fault fault = produced.error();
            return fail(fault == inflate::Fault::out_of_memory ? OUT_OF_MEMORY : inflate::text(fault));
        }
        if (*produced > 0) {
            crc = crc32(crc, out.get(), static_cast<uInt>(*produced));
            length += static_cast<std::uint32_t>(*produced);
            end = *produced;
            return {};
        }
        // Data is asked for after the end of the DEFLATE stream.
        phase = Phase::ended;
        return check_trailer();
    }
};

GzipDecoder::GzipDecoder(std::span<const std::uint8_t> input) : state_(std::make_unique<State>(input)) {}
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

std::expected<std::span<const std::uint8_t>, Error> GzipDecoder::peek() {
    State& s = *state_;
    if (s.failure) return std::unexpected(*s.failure);
    if (s.begin == s.end) {
        if (auto ok = s.refill(); !ok) return std::unexpected(ok.error());
    }
    return std::span<const std::uint8_t>(s.out.get() + s.begin, s.end - s.begin);
}

std::span<const std::uint8_t> GzipDecoder::after_member() const {
    const State& s = *state_;
    if (!s.member_end) return {};
    return s.input.subspan(*s.member_end);
}

void GzipDecoder::consume(std::size_t n) {
    state_->begin += std::min(n, state_->end - state_->begin);
}

std::expected<std::size_t, Error> GzipDecoder::read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    auto available = peek();
    if (!available) return std::unexpected(available.error());
    const std::size_t n = std::min(buf.size(), available->size());
    if (n > 0) std::memcpy(buf.data(), available->data(), n);
    consume(n);
    return n;
}

}  // namespace velkor::platform::tar
