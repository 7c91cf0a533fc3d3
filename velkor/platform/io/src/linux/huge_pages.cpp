/*
 * Linux huge-page advice: madvise with MADV_HUGEPAGE, its result ignored.
 */
#include <sys/mman.h>

#include "velkor/platform/io/src/layer.hpp"

namespace velkor::platform::io {

void detail::advise_huge_pages(void* begin, std::size_t length) {
    static_cast<void>(::madvise(begin, length, MADV_HUGEPAGE));
}

}  // namespace velkor::platform::io
