/*
 * Decodes Base64 text into bytes and accepts only the one canonical encoding of them. A table
 * built at compile time maps each character to its 6-bit value or to NOT_A_SYMBOL. decode splits
 * the text into whole four-symbol groups (the body) and a final part, converts the body group by
 * group, then checks the final part's padding, length and unused bits. Each refusal is an Error
 * whose fields diagnostic() turns into text.
 */
#include "velkor/platform/base64/base64.hpp"

#include <array>
#include <string>

namespace velkor::platform::base64 {
namespace {

// Real symbols are 0 to 63, so this value can never collide with one.
constexpr std::uint8_t NOT_A_SYMBOL = 0xff;
constexpr char PAD = '=';

// Every byte starts as NOT_A_SYMBOL, and each alphabet character then gets its index: 'A' is 0,
// 'a' is 26, '/' is 63.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(NOT_A_SYMBOL);
    constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> TABLE = make_table();

// The cast to unsigned char makes bytes above 0x7F index 128 to 255 rather than a negative
// position.
std::uint8_t value_of(char c) { return TABLE[static_cast<unsigned char>(c)]; }
std::uint8_t byte_of(char c) { return static_cast<std::uint8_t>(c); }

Error invalid_byte(std::size_t offset, char c) {
    return Error{Error::Kind::invalid_byte, offset, byte_of(c), 0};
}

// group holds 24 bits, which are written out as three bytes, most significant first.
void push_group(std::vector<std::uint8_t>& out, std::uint32_t group) {
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
}

}  // namespace

std::string Error::diagnostic() const {
    switch (kind) {
    case Kind::invalid_byte:
        // The byte is printed as a decimal number, so a stray '=' shows as 61.
        return "InvalidByte(" + std::to_string(offset) + ", " + std::to_string(byte) + ")";
    case Kind::invalid_length:
        return "InvalidLength(" + std::to_string(length) + ")";
    case Kind::invalid_last_symbol:
        return "InvalidLastSymbol(" + std::to_string(offset) + ", " + std::to_string(byte) + ")";
    case Kind::invalid_padding:
        break;
    }
    return "InvalidPadding";
}

// The decision order is fixed so that one text always names the same fault:
// a bad byte in a one-symbol tail, then the body, then the final group, then
// its length, its padding and last its unused bits.
std::expected<std::vector<std::uint8_t>, Error> decode(std::string_view text) {
    const std::size_t n = text.size();
    // A one-symbol final part can never be valid, and a bad byte there is reported before anything
    // else: "A!AA$" gives InvalidByte(4, 36), not the earlier '!'.
    if (n % 4 == 1) {
        const char last = text[n - 1];
        if (last != PAD && value_of(last) == NOT_A_SYMBOL) {
            return std::unexpected(invalid_byte(n - 1, last));
        }
    }

    // The body is every whole group before the final part, which holds the
    // last 1 to 4 bytes (the only place where padding may stand).
    std::size_t body = 0;
    // For n=10 the body is 8 and the final part 2; for n=8 the body is 4 and the final part 4; for
    // n=0 both are empty.
    if (n % 4 != 0) {
        body = n - n % 4;
    } else if (n >= 4) {
        body = n - 4;
    }

    std::vector<std::uint8_t> out;
    // Three bytes come from each body group, plus at most three from the final part.
    out.reserve(body / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = i; j < i + 4; ++j) {
            const std::uint8_t v = value_of(text[j]);
            if (v == NOT_A_SYMBOL) {
                return std::unexpected(invalid_byte(j, text[j]));
            }
            // Each symbol shifts in 6 bits, so four symbols fill the 24 bits that push_group
            // reads.
            group = group << 6 | v;
        }
        push_group(out, group);
    }

    std::array<std::uint8_t, 4> symbols{};
    std::size_t symbol_count = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    for (std::size_t p = body; p < n; ++p) {
        const char c = text[p];
        if (c == PAD) {
            // At least two symbols must come before any padding, so "A===" fails as InvalidByte(1,
            // 61).
            if (p - body < 2) {
                return std::unexpected(invalid_byte(p, c));
            }
            if (padding == 0) {
                first_pad = p;
            }
            ++padding;
            continue;
        }
        // A symbol after padding is blamed on the first pad: "AB=C" gives InvalidByte(2, 61).
        if (padding > 0) {
            return std::unexpected(invalid_byte(first_pad, PAD));
        }
        const std::uint8_t v = value_of(c);
        if (v == NOT_A_SYMBOL) {
            return std::unexpected(invalid_byte(p, c));
        }
        symbols[symbol_count++] = v;
    }

    // Padding in the first two places is already refused, so this case arises only for n % 4 == 1:
    // "AAAAB" gives InvalidLength(5).
    if (n > 0 && symbol_count < 2) {
        return std::unexpected(Error{Error::Kind::invalid_length, 0, 0, body + symbol_count});
    }
    // Symbols and pads must fill the group exactly, so both "AB=" and an unpadded "AB" give
    // InvalidPadding.
    if ((symbol_count + padding) % 4 != 0) {
        return std::unexpected(Error{Error::Kind::invalid_padding, 0, 0, 0});
    }
    // Only empty text reaches this point with no symbols, and it yields an empty vector.
    if (symbol_count == 0) {
        return out;
    }
    if (symbol_count == 4) {
        push_group(out, std::uint32_t{symbols[0]} << 18 | std::uint32_t{symbols[1]} << 12 |
                            std::uint32_t{symbols[2]} << 6 | symbols[3]);
        return out;
    }
    // Two symbols carry 12 bits for one byte, leaving 4 unused; three carry 18 bits for two bytes,
    // leaving 2 unused. The unused bits must be zero: "AB==" has 'B' = 1, giving
    // InvalidLastSymbol(1, 66).
    const std::uint8_t unused_bits = symbol_count == 2 ? 0x0f : 0x03;
    if ((symbols[symbol_count - 1] & unused_bits) != 0) {
        const std::size_t offset = body + symbol_count - 1;
        return std::unexpected(Error{Error::Kind::invalid_last_symbol, offset, byte_of(text[offset]), 0});
    }
    // The first byte takes all 6 bits of symbols[0] and the top 2 bits of symbols[1].
    out.push_back(static_cast<std::uint8_t>(symbols[0] << 2 | symbols[1] >> 4));
    if (symbol_count == 3) {
        out.push_back(static_cast<std::uint8_t>(symbols[1] << 4 | symbols[2] >> 2));
    }
    return out;
}

}  // namespace velkor::platform::base64
