// Tokens: literals, numbers and strings, and where their failures are
// reported. Positions are byte indices; line and column are worked out only
// when an error is handed out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "velkor/platform/json/json.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::json {
namespace {

// The double nearest to 10^k. The value of a number is scaled with these
// (and only these) so that it comes out exactly as the manifests' producers
// read it, which is not always the correctly rounded value.
constexpr double POWERS_OF_TEN[] = {
#include "velkor/platform/json/src/powers.inc"
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Yields -1 for any byte that is not a hex digit, which read_hex4 treats as a failure.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Error Reader::error() const {
    Error e;
    e.message = message_;
    const std::size_t at = error_index_ < n_ ? error_index_ : n_;
    std::size_t line_start = 0;
    std::size_t line = 1;
    // Each memchr searches only the bytes still before the failure index; p then moves past the
    // newline that was found.
    for (const char* p = s_; (p = static_cast<const char*>(std::memchr(p, '\n', at - (p - s_)))) != nullptr; ++p) {
        ++line;
        line_start = static_cast<std::size_t>(p - s_) + 1;
    }
    e.line = line;
    e.column = at - line_start;
    e.path = failed_path_;
    return e;
}

// Builds the path from the steps in effect when the failure was met. With no steps the path stays
// empty, which means the document as a whole. Steps content, [0], world give "$.content[0].world".
void Reader::keep_path() {
    failed_path_.clear();
    if (path_.empty()) return;
    failed_path_ = "$";
    for (const Step& step : path_) {
        if (step.element) {
            failed_path_ += '[' + std::to_string(step.index) + ']';
            continue;
        }
        // An empty key, or one with any byte outside letters, digits and underscore, takes the
        // bracketed form: a key a-b gives $["a-b"].
        const bool plain = !step.key.empty() && std::all_of(step.key.begin(), step.key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (plain) {
            failed_path_ += '.';
            failed_path_ += step.key;
            continue;
        }
        // Any other key as a quoted string, with the quotation mark and the
        // backslash escaped.
        failed_path_ += "[\"";
        for (const char c : step.key) {
            if (c == '"' || c == '\\') failed_path_ += '\\';
            failed_path_ += c;
        }
        failed_path_ += "\"]";
    }
}

// A failure with a position is never left open, so a later settle_object or settle_array does not
// move it.
bool Reader::fail_at(std::string_view text, std::size_t index) {
    message_.assign(text);
    error_index_ = index;
    open_shape_ = false;
    return false;
}

// Reported at the cursor where reading stopped when the allocation failed.
bool Reader::fail_out_of_memory() {
    message_.clear();
    message_.append(message::OUT_OF_MEMORY);
    error_index_ = i_;
    open_shape_ = false;
    return false;
}

// The caller has already matched the first byte. A wrong byte is reported after it has been taken,
// so "nux" fails at the index just past the x; running out of text reports at the end.
bool Reader::read_literal(std::string_view word) {
    ++i_;  // the first byte chose the word
    for (std::size_t k = 1; k < word.size(); ++k) {
        if (i_ == n_) return fail_end(message::EOF_VALUE);
        if (s_[i_++] != word[k]) return fail_cursor(message::EXPECTED_IDENT);
    }
    return true;
}

bool Reader::read_null() {
    skip_whitespace();
    return read_literal("null");
}

// Syntax first; the value only when out is given. A skipped number never
// fails for its size, and its early end is "invalid number".
bool Reader::read_number(Value* out) {
    const std::string_view eof = out != nullptr ? message::EOF_VALUE : message::INVALID_NUMBER;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    bool negative = false;
    // The caller has seen a '-' or a digit here. After a '-', a byte that is not a digit is taken
    // before the failure: "-x" is reported just past the x.
    if (s_[i_] == '-') {
        negative = true;
        ++i_;
        if (i_ == n_) return fail_end(eof);
        if (!is_digit(s_[i_])) {
            ++i_;
            return fail_cursor(message::INVALID_NUMBER);
        }
    }
    std::uint64_t significand = 0;
    std::int64_t exponent = 0;
    bool dropped = false;
    bool floating = false;
    if (s_[i_] == '0') {
        ++i_;
        // A leading zero may not be followed by a digit: for "01" the failure index is one past
        // the second digit.
        if (i_ < n_ && is_digit(s_[i_])) return fail_next(message::INVALID_NUMBER);
    } else {
        // Digits are kept while the significand fits in 64 bits. After that, each further digit
        // only raises the exponent: "18446744073709551616" keeps 19 digits, then the final 6 does
        // not fit, giving 1844674407370955161 times 10^1.
        while (i_ < n_ && is_digit(s_[i_])) {
            const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
            if (!dropped && significand <= (max - d) / 10) {
                significand = significand * 10 + d;
            } else {
                dropped = true;
                ++exponent;
            }
            ++i_;
        }
    }
    if (i_ < n_ && s_[i_] == '.') {
        floating = true;
        ++i_;
        if (i_ == n_) return fail_end(eof);
        if (!is_digit(s_[i_])) return fail_next(message::INVALID_NUMBER);
        bool fraction_dropped = false;
        // Each fraction digit that is kept lowers the exponent by one: "1.25" gives significand
        // 125, exponent -2. Digits that no longer fit are dropped, not rounded.
        while (i_ < n_ && is_digit(s_[i_])) {
            const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
            if (!fraction_dropped && significand <= (max - d) / 10) {
                significand = significand * 10 + d;
                --exponent;
            } else {
                fraction_dropped = true;
            }
            ++i_;
        }
    }
    bool vanishes = false;  // an exponent too large to hold that makes the value 0
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
        floating = true;
        ++i_;
        bool exponent_negative = false;
        if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) {
            exponent_negative = s_[i_] == '-';
            ++i_;
        }
        if (i_ == n_) return fail_end(eof);
        if (!is_digit(s_[i_])) {
            ++i_;
            return fail_cursor(message::INVALID_NUMBER);
        }
        // In syntax mode the exponent digits are only passed over. When the written exponent
        // overflows int32, a nonzero significand with a positive exponent is out of range;
        // otherwise the number becomes 0.
        constexpr std::int32_t exponent_max = std::numeric_limits<std::int32_t>::max();
        std::int32_t written = 0;
        while (i_ < n_ && is_digit(s_[i_])) {
            const std::int32_t d = s_[i_] - '0';
            ++i_;
            if (out == nullptr || vanishes) continue;
            if (written > (exponent_max - d) / 10) {
                if (significand != 0 && !exponent_negative) return fail_cursor(message::NUMBER_OUT_OF_RANGE);
                vanishes = true;
            } else {
                written = written * 10 + d;
            }
        }
        // The combined exponent is clamped to the int32 range, so the scaling loop below always
        // works on a bounded value.
        exponent += exponent_negative ? -static_cast<std::int64_t>(written) : written;
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        if (exponent < lo) exponent = lo;
        if (exponent > exponent_max) exponent = exponent_max;
    }
    if (out == nullptr) return true;

    // Integers are numbers with no point, no exponent and no dropped digits. A non-negative one is
    // unsigned; a negative one from -1 to -2^63 is signed. -2^63 is set directly because negating
    // it as int64 would overflow. "-0" and smaller negatives become floating.
    if (!floating && !dropped) {
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (!negative) {
            out->kind = Value::Kind::unsigned_integer;
            out->unsigned_integer = significand;
            return true;
        }
        if (significand != 0 && significand <= min_magnitude) {
            out->kind = Value::Kind::signed_integer;
            out->signed_integer = significand == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                                : -static_cast<std::int64_t>(significand);
            return true;
        }
    }
    // Within ±308 one multiplication or division from the table is enough. Beyond that, the value
    // is divided by 10^308 until the exponent comes into range: "1e-400" divides by 10^308 and
    // then by 10^92. A zero value stops early, and a positive exponent over 308 is out of range
    // ("1e400").
    double f = vanishes ? 0.0 : static_cast<double>(significand);
    while (!vanishes) {
        if (exponent >= -308 && exponent <= 308) {
            if (exponent >= 0) {
                f *= POWERS_OF_TEN[exponent];
                // A product that overflows to infinity is reported at the cursor, just past the
                // number.
                if (std::isinf(f)) return fail_cursor(message::NUMBER_OUT_OF_RANGE);
            } else {
                f /= POWERS_OF_TEN[-exponent];
            }
            break;
        }
        if (f == 0.0) break;
        if (exponent > 0) return fail_cursor(message::NUMBER_OUT_OF_RANGE);
        f /= POWERS_OF_TEN[308];
        exponent += 308;
    }
    out->kind = Value::Kind::floating;
    out->floating = negative ? -f : f;
    return true;
}

bool Reader::read_hex4(std::uint32_t& unit) {
    // Four bytes must remain, or the failure is reported at the end. All four are taken even when
    // one is bad, and "invalid escape" is reported after them.
    if (n_ - i_ < 4) return fail_end(message::EOF_STRING);
    unit = 0;
    bool bad = false;
    for (int k = 0; k < 4; ++k) {
        const int d = hex_digit(s_[i_++]);
        if (d < 0) bad = true;
        unit = unit * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    return bad ? fail_cursor(message::INVALID_ESCAPE) : true;
}

// The decoded bytes must be UTF-8. The position counts back from the closing
// quote (just taken) by the decoded bytes from the first bad one to the end.
bool Reader::check_utf8(std::string_view decoded) {
    const auto bad = unicode::check_utf8({reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size()});
    if (!bad) return true;
    // valid_up_to counts the decoded bytes before the first bad one, so the position goes back
    // from the cursor by the bytes from that one to the end of the decoded text.
    return fail_at(message::INVALID_CODE_POINT, i_ - (decoded.size() - bad->valid_up_to));
}

// After the opening quote. Plain strings are handed out as a view of the text;
// strings with escapes are decoded into the scratch buffer.
bool Reader::read_string(std::string_view& out) {
    // seen collects every raw byte with OR, so its 0x80 bit shows whether any byte outside ASCII
    // appeared. An all-ASCII string skips the UTF-8 check.
    const std::size_t start = i_;
    unsigned char seen = 0;
    for (;;) {
        if (i_ == n_) return fail_end(message::EOF_STRING);
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b == '"') {
            out = std::string_view(s_ + start, i_ - start);
            ++i_;
            return (seen & 0x80) == 0 || check_utf8(out);
        }
        if (b == '\\') break;
        ++i_;
        // In a read string, the control byte is taken before the failure, so the position is one
        // past it.
        if (b < 0x20) return fail_cursor(message::CONTROL_CHARACTER);
        seen |= b;
    }
    // At the first backslash the plain prefix is copied into scratch_ and decoding goes on there.
    // The view handed out then points into scratch_ and is only valid until the next string is
    // read.
    scratch_.assign(s_ + start, i_ - start);
    for (;;) {
        if (i_ == n_) return fail_end(message::EOF_STRING);
        const auto b = static_cast<unsigned char>(s_[i_++]);
        if (b == '"') {
            out = scratch_;
            return (seen & 0x80) == 0 || check_utf8(out);
        }
        if (b < 0x20) return fail_cursor(message::CONTROL_CHARACTER);
        if (b != '\\') {
            seen |= b;
            scratch_.push_back(static_cast<char>(b));
            continue;
        }
        if (i_ == n_) return fail_end(message::EOF_STRING);
        const char c = s_[i_++];
        switch (c) {
        case '"': case '\\': case '/': scratch_.push_back(c); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
            std::uint32_t unit = 0;
            if (!read_hex4(unit)) return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_cursor(message::LONE_SURROGATE);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i_ == n_) return fail_end(message::EOF_STRING);
                if (s_[i_++] != '\\') return fail_cursor(message::UNEXPECTED_END_OF_HEX_ESCAPE);
                if (i_ == n_) return fail_end(message::EOF_STRING);
                if (s_[i_++] != 'u') return fail_cursor(message::UNEXPECTED_END_OF_HEX_ESCAPE);
                std::uint32_t low = 0;
                if (!read_hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail_cursor(message::LONE_SURROGATE);
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            // Code points from escapes do not set bits in seen; only raw bytes decide whether
            // check_utf8 runs.
            unicode::append_utf8(scratch_, static_cast<char32_t>(unit));
            break;
        }
        default:
            return fail_cursor(message::INVALID_ESCAPE);
        }
    }
}

// A skipped string: escapes must be well formed, nothing else is checked, and
// a control byte is reported without being taken.
bool Reader::skip_string() {
    for (;;) {
        if (i_ == n_) return fail_end(message::EOF_STRING);
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b == '"') {
            ++i_;
            return true;
        }
        if (b < 0x20) return fail_cursor(message::CONTROL_CHARACTER);
        ++i_;
        if (b != '\\') continue;
        if (i_ == n_) return fail_end(message::EOF_STRING);
        switch (s_[i_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
            std::uint32_t unit = 0;
            if (!read_hex4(unit)) return false;
            break;
        }
        default:
            return fail_cursor(message::INVALID_ESCAPE);
        }
    }
}

}  // namespace velkor::platform::json
