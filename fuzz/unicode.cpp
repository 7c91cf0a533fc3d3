// Fuzzes UTF-8 checking, folding, the duplicate keys, trimming and the quoted
// rendering. The checker is compared with ICU's conversion, which reports the
// same maximal bad subparts; the other functions are checked for their
// invariants.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velkor/platform/render/render.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace unicode = velkor::platform::unicode;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // check_utf8 against ICU's decoder.
    const auto error = unicode::check_utf8({data, size});
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(size);
    bool icu_valid = true;
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, n, c);
        if (c < 0) {
            icu_valid = false;
            check(error.has_value());
            check(error->valid_up_to == static_cast<std::size_t>(start));
            const auto len = static_cast<std::size_t>(i - start);
            if (error->error_len) {
                check(*error->error_len == len);
            } else {
                check(static_cast<std::size_t>(i) == size);
            }
            break;
        }
    }
    check(icu_valid == !error.has_value());

    const std::string quoted = velkor::platform::render::quoted(text);
    check(unicode::is_utf8(quoted));
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    for (const unsigned char b : quoted) check(b >= 0x20 && b != 0x7F);

    const std::string lower = unicode::to_lower(text);
    check(unicode::is_utf8(lower) == icu_valid);
    check(unicode::to_lower(lower) == lower);

    const std::string_view trimmed = unicode::trim_white_space(text);
    check(unicode::trim_white_space(trimmed) == trimmed);

    if (icu_valid) {
        std::string again;
        for (const char32_t c : unicode::decode(text)) {
            unicode::append_utf8(again, c);
            (void)velkor::platform::render::char_literal(c);
        }
        check(again == text);
        check(unicode::count_scalars(text) == unicode::decode(text).size());

        // The walk's tree of component keys rests on this: a whole path's
        // second and third keys are its components' keys joined by "/".
        std::string folded;
        std::string upper;
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = text.find('/', start);
            const std::string_view component =
                text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            folded += unicode::fold_key(component);
            upper += unicode::upper_key(component);
            if (slash == std::string_view::npos) break;
            folded += '/';
            upper += '/';
            start = slash + 1;
        }
        check(unicode::fold_key(text) == folded);
        check(unicode::upper_key(text) == upper);
        check(unicode::upper_key(text).size() <= 2 * text.size());
    }
    return 0;
}
