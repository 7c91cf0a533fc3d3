// POSIX has no such advice (posix_madvise knows only access patterns).
#include "velkor/platform/io/src/layer.hpp"

namespace velkor::platform::io {

void detail::advise_huge_pages(void*, std::size_t) {}

}  // namespace velkor::platform::io
