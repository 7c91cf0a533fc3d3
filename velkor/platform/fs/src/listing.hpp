#pragma once
// Listing a directory: the layer CMake chose (VELKOR_POSIX_LAYER for the
// portable one).
#if defined(VELKOR_POSIX_LAYER)
#include "velkor/platform/fs/src/posix_listing.hpp"
#else
#include "velkor/platform/fs/src/linux_listing.hpp"
#endif
