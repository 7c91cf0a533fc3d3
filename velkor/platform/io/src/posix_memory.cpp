// The portable layer's memory calls. POSIX has no huge-page advice
// (posix_madvise knows only access patterns) and no memrchr.
#include <algorithm>
#include <iterator>

#include "velkor/platform/io/memory.hpp"
#include "velkor/platform/io/src/layer.hpp"

namespace velkor::platform::io {

void detail::advise_huge_pages(void*, std::size_t) {}

const std::uint8_t* find_last(const std::uint8_t* data, std::size_t length, std::uint8_t value) {
    const std::reverse_iterator<const std::uint8_t*> first(data + length);
    const std::reverse_iterator<const std::uint8_t*> last(data);
    const auto hit = std::find(first, last, value);
    return hit == last ? nullptr : std::prev(hit.base());
}

}  // namespace velkor::platform::io
