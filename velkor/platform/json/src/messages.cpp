// The templated message texts and the way found values are described in them.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "velkor/platform/json/json.hpp"
#include "velkor/platform/render/render.hpp"

namespace velkor::platform::json {

std::string Error::display() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Shortest round-trip digits; no exponent from 1e-5 up to (excluding) 1e16.
std::string format_float(double value) {
    // The sign comes from signbit, so -0.0 is written "-0.0" by the zero case below.
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0.0) return out + "0.0";
    char buffer[64];
    // With no precision, to_chars in scientific form gives the shortest digits that read back as
    // the same double, e.g. 1234.5 becomes "1.2345e+03".
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    // The digits drop the point, and the exponent is parsed from after the 'e': "1.2345e+03" gives
    // digits "12345", exponent 3, k 5.
    if (e > 1) digits.append(text.substr(2, e - 2));  // skip "d."
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const auto k = static_cast<int>(digits.size());
    // Plain notation for exponents 0 to 15. When the digits fit before the point they are padded
    // with zeros (1e15 gives "1" plus 15 zeros plus ".0"); otherwise the point is placed after
    // exponent+1 digits (12345 and 3 give "1234.5").
    if (exponent >= 0 && exponent <= 15) {
        if (k <= exponent + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - k), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
    } else if (exponent >= -5 && exponent <= -1) {
        // Exponents -5 to -1 get leading zeros: digits "12" with exponent -4 give "0." plus three
        // zeros plus "12", i.e. "0.00012".
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Any other exponent keeps scientific form with an explicit sign and no padding: 1e16
        // gives "1e+16", 1.5e-7 gives "1.5e-7".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

// Scalars are shown with their value; arrays and objects are named by kind only, without their
// contents.
std::string describe(const Value& value) {
    switch (value.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer: return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case Value::Kind::signed_integer: return "integer `" + std::to_string(value.signed_integer) + "`";
    case Value::Kind::floating: return "floating point `" + format_float(value.floating) + "`";
    case Value::Kind::string: return "string " + render::quoted(value.text);  // escaped as the failure lines are
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
    }
    return "";
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string invalid_type(std::string_view found, std::string_view what) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(what);
}

// The text is given as it is, unescaped.
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    std::string out = "unknown variant `" + std::string(text) + "`, expected ";
    // Two names are joined by " or ", three or more get "one of " and commas: names a, b, c give
    // "expected one of `a`, `b`, `c`".
    if (names.size() > 2) out += "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += names.size() == 2 ? " or " : ", ";
        out += '`';
        out += names[k];
        out += '`';
    }
    return out;
}

std::string invalid_length(std::size_t count, std::string_view what) {
    return "invalid length " + std::to_string(count) + ", expected " + std::string(what);
}

namespace detail {

std::string record_length_what(std::string_view name, std::size_t members) {
    // The noun follows the count: ("Foo", 1) gives "Foo with 1 element", ("Foo", 3) gives "Foo
    // with 3 elements".
    return std::string(name) + " with " + std::to_string(members) + (members == 1 ? " element" : " elements");
}

std::string sequence_length_what(std::size_t members) {
    // Used for an array that is longer than the record: 2 gives "2 elements in sequence".
    return std::to_string(members) + (members == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace detail
}  // namespace velkor::platform::json
