#pragma once
// Shared helpers of the ZIP reader tests.
#include <array>
#include <span>
#include <string>

#include "velkor/platform/zip/zip.hpp"
#include "tests/support/zip_builder.hpp"

namespace velkor::tests::support::zip {

inline std::span<const std::uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// "ok" or the display text of the failure to open.
inline std::string open_text(const Bytes& b) {
    auto r = velkor::platform::zip::Reader::open(view(b));
    return r ? std::string("ok") : r.error().display();
}

// Outcome of reading one entry the way a verifier does: through a buffer of
// buffer_size bytes, asking for at most the declared size + 1 bytes.
struct ReadResult {
    std::string content;
    std::string error;  // display text, empty on success
};

inline ReadResult read_entry(velkor::platform::zip::Reader& r, std::size_t index, std::size_t buffer_size = 8192) {
    ReadResult out;
    auto er = r.open_entry(index);
    if (!er) {
        out.error = er.error().display();
        return out;
    }
    const std::uint64_t cap = er->entry().size + 1;
    std::vector<std::uint8_t> buf(buffer_size);
    for (;;) {
        const std::uint64_t left = cap - out.content.size();
        if (left == 0) break;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
        auto n = er->read(std::span(buf.data(), want));
        if (!n) {
            out.error = n.error().display();
            return out;
        }
        if (*n > want) {
            out.error = "read produced more than asked";
            return out;
        }
        if (*n == 0) break;
        out.content.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return out;
}

// Reads entry 0 of an archive that must open.
inline ReadResult read_first(const Bytes& b, std::size_t buffer_size = 8192) {
    auto r = velkor::platform::zip::Reader::open(view(b));
    if (!r) return ReadResult{{}, "open failed: " + r.error().display()};
    return read_entry(*r, 0, buffer_size);
}

}  // namespace velkor::tests::support::zip
