#pragma once
// Searching memory where the C libraries differ.
#include <cstddef>
#include <cstdint>

namespace velkor::platform::io {

// The last byte equal to value among the first length bytes at data, or
// nullptr: memrchr where the C library has it (glibc, the Linux layer), a
// loop elsewhere.
[[nodiscard]] const std::uint8_t* find_last(const std::uint8_t* data, std::size_t length, std::uint8_t value);

}  // namespace velkor::platform::io
