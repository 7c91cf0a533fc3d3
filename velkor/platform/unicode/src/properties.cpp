// Character properties on top of ICU, corrected to Unicode 17.0 by the
// override tables: White_Space, the escape test of the quoted rendering and
// the lower-case folding used for duplicate detection.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <vector>

#include "velkor/platform/unicode/unicode.hpp"
#include "velkor/platform/unicode/src/tables.hpp"
#include "velkor/platform/unicode/src/utf8_step.hpp"

namespace velkor::platform::unicode {
namespace {

const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool icu_needs_escape(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            if (c != U' ') return true;
            break;
        default:
            break;
    }
    return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
}

// How a code point takes part in the final-sigma context.
enum class SigmaContext { cased, ignorable, other };

SigmaContext sigma_context(char32_t c) {
    if (detail::contains(detail::cased_overrides, c)) return SigmaContext::cased;
    if (detail::contains(detail::case_ignorable_overrides, c)) return SigmaContext::ignorable;
    if (detail::contains(detail::uncased_overrides, c)) return SigmaContext::other;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_CASE_IGNORABLE)) return SigmaContext::ignorable;
    if (u_hasBinaryProperty(cp, UCHAR_CASED)) return SigmaContext::cased;
    return SigmaContext::other;
}

// Decoded text with the positions of bytes that were not UTF-8 kept apart,
// so folding never merges two different invalid names.
struct Unit {
    char32_t code_point;
    bool valid;
    std::string_view raw;
};

// Calls visit(unit) for each unit of the text, in order.
template <class Visit>
void each_unit(std::string_view text, Visit&& visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const detail::Step s = detail::step(bytes_of(text), text.size(), i);
        const std::size_t len = s.valid ? s.length : (s.length == 0 ? text.size() - i : s.length);
        visit(Unit{s.code_point, s.valid, text.substr(i, len)});
        i += len;
    }
}

std::vector<Unit> split_units(std::string_view text) {
    std::vector<Unit> units;
    units.reserve(text.size());
    each_unit(text, [&units](const Unit& unit) { units.push_back(unit); });
    return units;
}

bool final_sigma(const std::vector<Unit>& units, std::size_t at) {
    bool before = false;
    for (std::size_t k = at; k-- > 0;) {
        if (!units[k].valid) break;
        const SigmaContext ctx = sigma_context(units[k].code_point);
        if (ctx == SigmaContext::ignorable) continue;
        before = ctx == SigmaContext::cased;
        break;
    }
    if (!before) return false;
    for (std::size_t k = at + 1; k < units.size(); ++k) {
        if (!units[k].valid) return true;
        const SigmaContext ctx = sigma_context(units[k].code_point);
        if (ctx == SigmaContext::ignorable) continue;
        return ctx != SigmaContext::cased;
    }
    return true;
}

void append_icu_lower(std::string& out, char32_t c) {
    std::array<UChar, 2> src{};
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src.data(), src_len, static_cast<UChar32>(c));
    // The longest full lower-case mapping is three code points.
    std::array<UChar, 16> dest{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToLower(dest.data(), static_cast<int32_t>(dest.size()), src.data(),
                                     src_len, "", &status);
    if (U_FAILURE(status) || len > static_cast<int32_t>(dest.size())) {
        append_utf8(out, c);
        return;
    }
    for (int32_t k = 0; k < len;) {
        UChar32 lower = 0;
        U16_NEXT(dest.data(), k, len, lower);
        append_utf8(out, static_cast<char32_t>(lower));
    }
}

// The full lower-case mapping of one character other than the capital sigma.
void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c + 0x20 : c));
        return;
    }
    const auto& table = detail::lower_additions;
    const auto* it = std::lower_bound(table.data(), table.data() + table.size(), c,
                                      [](const detail::Mapping& m, char32_t v) { return m.from < v; });
    if (it != table.data() + table.size() && it->from == c) {
        append_utf8(out, it->to);
    } else {
        append_icu_lower(out, c);
    }
}

constexpr char CAPITAL_SIGMA_UTF8[] = "\xCE\xA3";

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_white_space(std::string_view utf8) {
    const auto* data = bytes_of(utf8);
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const detail::Step s = detail::step(data, utf8.size(), begin);
        if (!s.valid || !is_white_space(s.code_point)) break;
        begin += s.length;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence, then make sure it
        // decodes to exactly the remaining bytes.
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (data[lead] & 0xC0) == 0x80) --lead;
        const detail::Step s = detail::step(data, end, lead);
        if (!s.valid || lead + s.length != end || !is_white_space(s.code_point)) break;
        end = lead;
    }
    return utf8.substr(begin, end - begin);
}

std::string to_lower(std::string_view utf8) {
    std::string out;
    // ASCII maps byte by byte (paths may be a megabyte long).
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.assign(utf8);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
        return out;
    }
    out.reserve(utf8.size());
    const auto lower = [&out](const Unit& unit) {
        if (unit.valid) {
            append_lower(out, unit.code_point);
        } else {
            out.append(unit.raw);
        }
    };
    // Only a capital sigma looks at its neighbours; without one, each
    // character is mapped as it is decoded, and nothing is held per
    // character beside the result (paths may be a megabyte long).
    if (utf8.find(CAPITAL_SIGMA_UTF8) == std::string_view::npos) {
        each_unit(utf8, lower);
        return out;
    }
    const std::vector<Unit> units = split_units(utf8);
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (units[k].valid && units[k].code_point == 0x03A3) {
            append_utf8(out, final_sigma(units, k) ? U'\u03C2' : U'\u03C3');
        } else {
            lower(units[k]);
        }
    }
    return out;
}

bool needs_escape(char32_t c) {
    if (c > 0x10FFFF) return true;
    if (c >= 0x20 && c < 0x7F) return false;
    if (detail::contains(detail::escaped_overrides, c)) return true;
    if (detail::contains(detail::printable_overrides, c)) return false;
    return icu_needs_escape(c);
}

}  // namespace velkor::platform::unicode
