// The version reader. It is written by hand because every failure must carry
// one exact message naming the part being read, and the first fault met from
// left to right decides which message that is.
#include <cstddef>
#include <string>
#include <string_view>

#include "velkor/platform/render/render.hpp"
#include "velkor/platform/semver/semver.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::semver {
namespace {

// Every message the reader can produce.
constexpr std::string_view EMPTY_INPUT = "empty string, expected a semver version";
// The remaining constants are fragments, not whole messages: concat joins one with a part name
// below, so "1." gives END_OF_INPUT followed by MINOR.
constexpr std::string_view END_OF_INPUT = "unexpected end of input while parsing ";
constexpr std::string_view UNEXPECTED_CHARACTER = "unexpected character ";
constexpr std::string_view WHILE_PARSING = " while parsing ";
constexpr std::string_view AFTER = " after ";
constexpr std::string_view LEADING_ZERO = "invalid leading zero in ";
constexpr std::string_view VALUE_OF = "value of ";
constexpr std::string_view EXCEEDS_MAX = " exceeds u64::MAX";
constexpr std::string_view EMPTY_SEGMENT = "empty identifier segment in ";

// Part names; every message except EMPTY_INPUT names exactly one of these, the part being read or
// just read when the fault was met.
constexpr std::string_view MAJOR = "major version number";
constexpr std::string_view MINOR = "minor version number";
constexpr std::string_view PATCH = "patch version number";
constexpr std::string_view PRE_RELEASE = "pre-release identifier";
constexpr std::string_view BUILD = "build metadata";

using Result = std::expected<Version, std::string>;

std::string concat(std::string_view a, std::string_view b, std::string_view c = {},
                   std::string_view d = {}) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + d.size());
    out.append(a).append(b).append(c).append(d);
    return out;
}

// The code point starting at text[at]. The reader sees arbitrary bytes (an
// operand need not be UTF-8), so a malformed sequence reads as U+FFFD rather
// than being trusted.
char32_t char_at(std::string_view text, std::size_t at) {
    constexpr char32_t REPLACEMENT = 0xFFFD;
    const unicode::Decoded decoded = unicode::decode_at(text, at);
    return decoded.valid ? decoded.code_point : REPLACEMENT;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Single forward pass over text_: pos_ only advances, and each helper that meets a fault stores
// its message in error_ and returns false, so read() has only to hand error_ on through fail().
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result read() {
        if (text_.empty()) return fail(std::string(EMPTY_INPUT));
        Version version;
        // The || chain stops at the first helper that returns false, so error_ holds the leftmost
        // fault; "1.x" stops in number(MINOR) with the unexpected-character text while parsing the
        // minor number.
        if (!number(MAJOR, version.major) || !dot(MAJOR) || !number(MINOR, version.minor) ||
            !dot(MINOR) || !number(PATCH, version.patch)) {
            return fail();
        }
        std::string_view last = PATCH;
        if (at_end()) return version;
        if (peek() == '-') {
            ++pos_;
            if (!identifiers(PRE_RELEASE, true, version.pre_release)) return fail();
            last = PRE_RELEASE;
        }
        if (!at_end() && peek() == '+') {
            ++pos_;
            if (!identifiers(BUILD, false, version.build)) return fail();
            last = BUILD;
        }
        // Whatever character ends the lists lands here, so "1.2.3-a!" is reported as an unexpected
        // '!' after the pre-release identifier.
        if (!at_end()) return fail(unexpected(AFTER, last));
        return version;
    }

private:
    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }

    // Moves error_ out, so it is used once, right after a helper returned false.
    Result fail() { return std::unexpected(std::move(error_)); }
    static Result fail(std::string message) { return std::unexpected(std::move(message)); }

    bool set_error(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Callers reach this only with pos_ before the end, and char_at decodes a whole code point
    // there, so a multibyte character is shown as one character.
    std::string unexpected(std::string_view relation, std::string_view part) const {
        return concat(UNEXPECTED_CHARACTER, render::char_literal(char_at(text_, pos_)), relation,
                      part);
    }

    bool number(std::string_view part, std::uint64_t& value) {
        const std::size_t start = pos_;
        value = 0;
        while (!at_end() && is_digit(peek())) {
            // Seen on the second digit, so a lone "0" is accepted while "01" fails with the
            // leading-zero message.
            if (pos_ == start + 1 && text_[start] == '0') {
                return set_error(concat(LEADING_ZERO, part));
            }
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // This is value * 10 + digit > UINT64_MAX rearranged so the test itself cannot
            // overflow: at 1844674407370955161 a digit 5 still fits, reaching UINT64_MAX exactly,
            // and a digit 6 fails.
            if (value > (UINT64_MAX - digit) / 10) {
                return set_error(concat(VALUE_OF, part, EXCEEDS_MAX));
            }
            value = value * 10 + digit;
            ++pos_;
        }
        // No digits at all: the message depends on whether the input ended or some other character
        // stands at pos_.
        if (pos_ > start) return true;
        if (at_end()) return set_error(concat(END_OF_INPUT, part));
        return set_error(unexpected(WHILE_PARSING, part));
    }

    // Given the part just read, so the faults name it: "1x" reports an unexpected 'x' after the
    // major version number.
    bool dot(std::string_view part) {
        if (at_end()) return set_error(concat(END_OF_INPUT, part));
        if (peek() != '.') return set_error(unexpected(AFTER, part));
        ++pos_;
        return true;
    }

    // Dot-separated segments of [0-9A-Za-z-]; the list ends at the first
    // other character, which the caller then judges.
    bool identifiers(std::string_view part, bool numeric_rules, std::string& out) {
        // The whole span from start, dots included, is stored verbatim; numeric_rules is true only
        // for the pre-release, so build metadata may hold "007" while a pre-release may not.
        const std::size_t start = pos_;
        for (;;) {
            const std::size_t segment = pos_;
            bool all_digits = true;
            while (!at_end() && is_identifier_char(peek())) {
                all_digits = all_digits && is_digit(peek());
                ++pos_;
            }
            const std::size_t length = pos_ - segment;
            // An empty segment comes from nothing after the marker, two dots in a row, or a
            // trailing dot, as in "1.2.3-a..b" or "1.2.3+".
            if (length == 0) return set_error(concat(EMPTY_SEGMENT, part));
            if (numeric_rules && all_digits && length > 1 && text_[segment] == '0') {
                return set_error(concat(LEADING_ZERO, part));
            }
            if (at_end() || peek() != '.') break;
            ++pos_;
        }
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::expected<Version, std::string> parse(std::string_view text) { return Reader(text).read(); }

}  // namespace velkor::platform::semver
