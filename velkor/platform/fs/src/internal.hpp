#pragma once
// What the parts of this layer share and nobody else needs.
#include <cstddef>

#include "velkor/platform/fs/fs.hpp"

namespace velkor::platform::fs::detail {

// Longest path the signal-time removal works on.
inline constexpr std::size_t PATH_CAPACITY = 8192;

struct PathBuffer {
    char text[PATH_CAPACITY];
};

// Removes the tree at root with async-signal-safe calls only, for a signal
// handler: no allocation, one descriptor at a time, work in the buffer given.
void remove_tree_in_handler(const char* root, PathBuffer& work);

// The queue the test seam asks for.
testing::Choice chosen_queue();

}  // namespace velkor::platform::fs::detail
