#pragma once
// Strict Base64 (RFC 4648, standard alphabet, canonical "=" padding). The
// error names the first fault in a fixed decision order and knows its own
// diagnostic text, because the tools print it as it is.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform::base64 {

struct Error {
    enum class Kind { invalid_byte, invalid_length, invalid_last_symbol, invalid_padding };
    Kind kind = Kind::invalid_padding;
    std::size_t offset = 0;  // invalid_byte, invalid_last_symbol: zero-based byte offset
    std::uint8_t byte = 0;   // invalid_byte, invalid_last_symbol: the byte found there
    std::size_t length = 0;  // invalid_length: symbols up to the short final group

    // InvalidByte(4, 10), InvalidLength(5), InvalidLastSymbol(1, 82), InvalidPadding
    [[nodiscard]] std::string diagnostic() const;

    friend bool operator==(const Error&, const Error&) = default;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> decode(std::string_view text);

}  // namespace velkor::platform::base64
