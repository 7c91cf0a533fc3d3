// The Linux layer's memory calls: transparent huge pages, glibc's memrchr.
#include <string.h>
#include <sys/mman.h>

#include "velkor/platform/io/memory.hpp"
#include "velkor/platform/io/src/layer.hpp"

namespace velkor::platform::io {

void detail::advise_huge_pages(void* begin, std::size_t length) {
    static_cast<void>(::madvise(begin, length, MADV_HUGEPAGE));
}

const std::uint8_t* find_last(const std::uint8_t* data, std::size_t length, std::uint8_t value) {
    return static_cast<const std::uint8_t*>(::memrchr(data, value, length));
}

}  // namespace velkor::platform::io
