// libFuzzer harness for the ZIP reader: open, then walk every entry the way
// the extension verifier does, reading content through an 8192-byte buffer
// up to its declared size + 1 (capped so one input cannot run for minutes).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velkor/platform/zip/zip.hpp"

namespace {

constexpr std::uint64_t per_entry_cap = 1 << 20;
constexpr std::size_t max_entries = 4096;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reader = velkor::platform::zip::Reader::open(std::span(data, size));
    if (!reader) {
        check(!reader.error().display().empty());
        return 0;
    }
    std::array<std::uint8_t, 8192> buf{};
    const std::size_t count = std::min(reader->size(), max_entries);
    for (std::size_t i = 0; i < count; ++i) {
        const velkor::platform::zip::Entry e = reader->entry(i);
        (void)e.name();
        (void)e.unix_mode();
        auto content = reader->open_entry(i);
        if (!content) {
            check(!content.error().display().empty());
            continue;
        }
        const std::uint64_t cap = std::min<std::uint64_t>(e.size, per_entry_cap) + 1;
        std::uint64_t total = 0;
        while (total < cap) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap - total));
            auto n = content->read(std::span(buf.data(), want));
            if (!n) break;
            check(*n <= want);
            if (*n == 0) break;
            total += *n;
            check(total <= e.size);  // never more than declared without an error
        }
    }
    (void)reader->find("manifest.json");
    return 0;
}
