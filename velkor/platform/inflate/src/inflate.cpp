// zlib's raw inflate (window bits -15). It refuses incomplete and
// over-subscribed Huffman code sets, which faster inflaters accept, so a
// damaged entry never reaches the checksum stage or passes. Every error it
// reports other than a memory shortage means the data is corrupt.
#include "velkor/platform/inflate/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <optional>

namespace velkor::platform::inflate {
namespace {

// zlib counts in 32 bits; larger spans are handed over in slices.
constexpr std::size_t MAX_SLICE = std::size_t{1} << 30;

}  // namespace

std::string_view text(Fault fault) {
    switch (fault) {
        case Fault::corrupt: return CORRUPT_DEFLATE;
        case Fault::incomplete: return INCOMPLETE_DEFLATE;
        case Fault::out_of_memory: return {};
    }
    return {};
}

struct RawInflater::State {
    std::span<const std::uint8_t> input;
    std::size_t consumed = 0;
    z_stream zs{};
    bool ready = false;
    bool ended = false;
    std::optional<Fault> fault;

    explicit State(std::span<const std::uint8_t> in) : input(in) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (ready) inflateEnd(&zs);
    }

    std::unexpected<Fault> fail(Fault f) {
        fault = f;
        return std::unexpected(f);
    }

    std::expected<std::size_t, Fault> read(std::span<std::uint8_t> out) {
        if (fault) return std::unexpected(*fault);
        if (ended || out.empty()) return 0;
        if (!ready) {
            const int rc = inflateInit2(&zs, -15);
            if (rc == Z_MEM_ERROR) return fail(Fault::out_of_memory);
            if (rc != Z_OK) return fail(Fault::corrupt);
            ready = true;
        }
        for (;;) {
            const std::size_t remaining = input.size() - consumed;
            const auto in_len = static_cast<uInt>(std::min(remaining, MAX_SLICE));
            const auto out_len = static_cast<uInt>(std::min(out.size(), MAX_SLICE));
            zs.next_in = const_cast<Bytef*>(input.data() + consumed);
            zs.avail_in = in_len;
            zs.next_out = out.data();
            zs.avail_out = out_len;
            const int rc = ::inflate(&zs, Z_NO_FLUSH);
            const std::size_t used = in_len - zs.avail_in;
            const std::size_t made = out_len - zs.avail_out;
            consumed += used;
            switch (rc) {
                case Z_OK:
                case Z_BUF_ERROR: break;
                case Z_STREAM_END: ended = true; break;
                case Z_MEM_ERROR: fault = Fault::out_of_memory; break;
                default: fault = Fault::corrupt; break;
            }
            // Output goes out first; a fault met behind it waits for the next call.
            if (made > 0) return made;
            if (fault) return std::unexpected(*fault);
            if (ended) return 0;
            if (consumed == input.size()) return fail(Fault::incomplete);
            if (used == 0) return fail(Fault::corrupt);  // no progress: never loop
        }
    }
};

RawInflater::RawInflater(std::span<const std::uint8_t> input) : state_(new (std::nothrow) State(input)) {}
RawInflater::~RawInflater() = default;
RawInflater::RawInflater(RawInflater&&) noexcept = default;
RawInflater& RawInflater::operator=(RawInflater&&) noexcept = default;

std::expected<std::size_t, Fault> RawInflater::read(std::span<std::uint8_t> out) {
    if (!state_) return std::unexpected(Fault::out_of_memory);
    return state_->read(out);
}

std::size_t RawInflater::consumed() const { return state_ ? state_->consumed : 0; }

}  // namespace velkor::platform::inflate
