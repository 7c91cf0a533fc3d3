// Fuzzes the strict Base64 decoder. Strictness means a text decodes only when
// it is the one canonical encoding of its bytes, so re-encoding what decoded
// must give the input back; a fault must point inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velkor/platform/base64/base64.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string encode(const std::vector<std::uint8_t>& data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t take = data.size() - i < 3 ? data.size() - i : 3;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            group = group << 8 | (j < take ? data[i + j] : 0);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            text.push_back(j <= take ? alphabet[(group >> (18 - 6 * j)) & 63] : '=');
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = velkor::platform::base64::decode(text);
    if (decoded) {
        check(encode(*decoded) == text);
        return 0;
    }
    const auto& error = decoded.error();
    using Kind = velkor::platform::base64::Error::Kind;
    switch (error.kind) {
    case Kind::invalid_byte:
    case Kind::invalid_last_symbol:
        check(error.offset < size && static_cast<std::uint8_t>(text[error.offset]) == error.byte);
        break;
    case Kind::invalid_length:
        check(error.length <= size && error.length % 4 == 1);
        break;
    case Kind::invalid_padding:
        break;
    }
    check(!error.diagnostic().empty());
    return 0;
}
