#pragma once
// What differs in this library between the Linux layer (src/linux_*) and the
// portable one (src/posix_*); CMake compiles one of them.
#include <cstddef>

namespace velkor::platform::io::detail {

// Advice that the memory from begin, length bytes (whole 2 MiB blocks), be
// backed by transparent huge pages. Only advice: nothing depends on it.
void advise_huge_pages(void* begin, std::size_t length);

}  // namespace velkor::platform::io::detail
