#pragma once
// POSIX ustar entries with every field that could differ between machines
// fixed: owner and group 0 with empty names, time 0, device numbers 0. A
// path or link target too long for the header goes into a PAX extended
// header ("path", "linkpath") of its own, named the same for every entry.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::tools::release_pack::tar {

inline constexpr std::size_t BLOCK = 512;

enum class Type : char { file = '0', link = '2', directory = '5' };

// The header block(s) for one entry; a directory's path gets its "/" here.
// The data that follows a file header is padded with pad().
[[nodiscard]] std::vector<std::uint8_t> header(std::string_view path, Type type, std::uint32_t mode,
                                               std::uint64_t size, std::string_view link_target = {});

// Zero bytes that fill a data area of size bytes up to the next block.
[[nodiscard]] std::size_t padding(std::uint64_t size);

// The end of the archive: two zero blocks.
[[nodiscard]] std::vector<std::uint8_t> end();

}  // namespace velkor::tools::release_pack::tar
