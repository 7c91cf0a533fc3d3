#include "tools/release-pack/src/tar_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace velkor::tools::release_pack::tar {
namespace {

constexpr std::size_t NAME_FIELD = 100;
constexpr std::size_t PREFIX_FIELD = 155;
constexpr std::size_t LINK_FIELD = 100;
constexpr std::string_view PAX_HEADER_NAME = "PaxHeader";

// Field offsets of the ustar header.
constexpr std::size_t NAME = 0, MODE = 100, UID = 108, GID = 116, SIZE = 124, MTIME = 136, CHECKSUM = 148,
                      TYPE = 156, LINKNAME = 157, MAGIC = 257, VERSION = 263, DEVMAJOR = 329, DEVMINOR = 337,
                      PREFIX = 345;

using Block = std::array<std::uint8_t, BLOCK>;

void put_text(Block& block, std::size_t offset, std::string_view text) {
    if (!text.empty()) std::memcpy(block.data() + offset, text.data(), text.size());
}

// width - 1 octal digits, zero-padded, then NUL.
void put_octal(Block& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    for (std::size_t i = width - 1; i-- > 0;) {
        block[offset + i] = static_cast<std::uint8_t>('0' + (value & 7U));
        value >>= 3;
    }
    block[offset + width - 1] = 0;
}

Block plain_header(std::string_view name, std::string_view prefix, char type, std::uint32_t mode,
                   std::uint64_t size, std::string_view link) {
    Block block{};
    put_text(block, NAME, name);
    put_octal(block, MODE, 8, mode);
    put_octal(block, UID, 8, 0);
    put_octal(block, GID, 8, 0);
    put_octal(block, SIZE, 12, size);
    put_octal(block, MTIME, 12, 0);
    block[TYPE] = static_cast<std::uint8_t>(type);
    put_text(block, LINKNAME, link);
    put_text(block, MAGIC, std::string_view("ustar\0", 6));
    put_text(block, VERSION, "00");
    put_octal(block, DEVMAJOR, 8, 0);
    put_octal(block, DEVMINOR, 8, 0);
    put_text(block, PREFIX, prefix);
    // The checksum is taken with its own field read as spaces.
    std::memset(block.data() + CHECKSUM, ' ', 8);
    std::uint32_t sum = 0;
    for (std::uint8_t byte : block) sum += byte;
    put_octal(block, CHECKSUM, 7, sum);
    block[CHECKSUM + 7] = ' ';
    return block;
}

// "LEN key=value\n", where LEN counts the whole record including itself.
std::string pax_record(std::string_view key, std::string_view value) {
    const std::size_t body = 1 + key.size() + 1 + value.size() + 1;
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) ++length;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

void append(std::vector<std::uint8_t>& out, const Block& block) { out.insert(out.end(), block.begin(), block.end()); }

}  // namespace

std::size_t padding(std::uint64_t size) { return static_cast<std::size_t>((BLOCK - size % BLOCK) % BLOCK); }

std::vector<std::uint8_t> header(std::string_view path, Type type, std::uint32_t mode, std::uint64_t size,
                                 std::string_view link_target) {
    std::string full(path);
    if (type == Type::directory) full += '/';

    // The name field alone, or split at a "/" into prefix and name.
    std::string_view name;
    std::string_view prefix;
    bool fits = false;
    if (full.size() <= NAME_FIELD) {
        name = full;
        fits = true;
    } else {
        // The last "/" that leaves a prefix short enough gives the shortest
        // name; if that name is still too long, no split works. A
        // directory's own trailing "/" stays with its name.
        const std::size_t slash = full.rfind('/', std::min(full.size() - 2, PREFIX_FIELD));
        if (slash != std::string::npos && slash > 0 && full.size() - slash - 1 <= NAME_FIELD) {
            prefix = std::string_view(full).substr(0, slash);
            name = std::string_view(full).substr(slash + 1);
            fits = !name.empty();
        }
    }
    const bool link_fits = link_target.size() <= LINK_FIELD;

    std::vector<std::uint8_t> out;
    if (!fits || !link_fits) {
        std::string records;
        if (!fits) records += pax_record("path", full);
        if (!link_fits) records += pax_record("linkpath", link_target);
        append(out, plain_header(PAX_HEADER_NAME, {}, 'x', 0644, records.size(), {}));
        out.insert(out.end(), records.begin(), records.end());
        out.resize(out.size() + padding(records.size()), 0);
        if (!fits) {
            // Readers that ignore PAX still see a name of the right kind.
            name = std::string_view(full).substr(0, std::min(full.size(), NAME_FIELD));
            prefix = {};
        }
    }
    append(out, plain_header(name, prefix, static_cast<char>(type), mode, size,
                             link_fits ? link_target : link_target.substr(0, LINK_FIELD)));
    return out;
}

std::vector<std::uint8_t> end() { return std::vector<std::uint8_t>(2 * BLOCK, 0); }

}  // namespace velkor::tools::release_pack::tar
