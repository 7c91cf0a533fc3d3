#include <cstdint>
#include <limits>
#include <string_view>

#include "velkor/bootstrap/bootstrap.hpp"

namespace velkor::bootstrap {

namespace {

// One component: "0", or a non-zero digit followed by digits, at most 2^32-1.
// The value is accumulated with an overflow check so that a run of any length
// is refused without wrapping.
bool valid_component(std::string_view piece) {
    if (piece.empty()) return false;
    if (piece.size() > 1 && piece.front() == '0') return false;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    return true;
}

}  // namespace

bool valid_version(std::string_view text) {
    int pieces = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++pieces > 3 || !valid_component(piece)) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return pieces == 3;
}

}  // namespace velkor::bootstrap
