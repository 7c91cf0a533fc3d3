// Fuzzes both manifest readers on the same bytes: "manifest.json" through
// parse_manifest and "package.json" through decode_manifest. Every failure
// must be one message with a position inside the text; nothing may crash,
// overflow the stack or run past the input, whatever the nesting, the
// length of strings or numbers, or the escapes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/manifest.hpp"

namespace {

// "... at line L column C" with L and C inside the text.
void check_position(std::string_view text, const std::string& error) {
    const std::size_t at = error.rfind(" at line ");
    if (at == std::string::npos || at == 0) std::abort();
    const std::size_t col = error.find(" column ", at);
    if (col == std::string::npos) std::abort();
    const unsigned long line = std::strtoul(error.c_str() + at + 9, nullptr, 10);
    const unsigned long column = std::strtoul(error.c_str() + col + 8, nullptr, 10);
    const auto lines = static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line < 1 || line > lines || column > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto m = velkor::extensions::parse_manifest(text); !m) check_position(text, m.error());
    if (const auto m = velkor::bootstrap::package::decode_manifest(text); !m) check_position(text, m.error());
    return 0;
}
