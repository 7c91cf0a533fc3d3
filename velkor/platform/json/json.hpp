#pragma once
// Strict JSON reader for the two manifests of this system ("package.json" and
// "manifest.json"). Every message and every " at line L column C" position is
// fixed byte for byte, so the reader is written here by hand.
//
// A record is declared once, as data: Describe<T> lists its fields (key,
// member, presence) in declaration order. One machinery reads every record in
// its object form and its array form, reads enumerations in their string and
// one-member-object forms, and reads an internally tagged union by collecting
// its value whole and then building the chosen record from what was collected.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velkor::platform::json {

// Every fixed message text this reader produces.
namespace message {
inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_COMMA_OR_BRACKET = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_COMMA_OR_BRACE = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
inline constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view KEY_MUST_BE_A_STRING = "key must be a string";
inline constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
inline constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";
inline constexpr std::string_view OUT_OF_MEMORY = "out of memory";
inline constexpr std::string_view MAP_WITH_SINGLE_KEY =
    "invalid value: map, expected map with a single key";
}  // namespace message

// What the caller was expecting, as the "expected ..." part of a message.
namespace expecting {
inline constexpr std::string_view TEXT = "a string";
inline constexpr std::string_view BOOLEAN = "a boolean";
inline constexpr std::string_view U32 = "u32";
inline constexpr std::string_view SEQUENCE = "a sequence";
inline constexpr std::string_view MAP = "a map";
inline constexpr std::string_view UNIT = "unit";
inline constexpr std::string_view VARIANT_IDENTIFIER = "variant identifier";
inline constexpr std::string_view STRING_OR_MAP = "string or map";
}  // namespace expecting

// A reading failure: the message and where the reader noticed it.
struct Error {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;
    // For a failure of meaning (a value of the wrong type, an unknown
    // variant, a missing or repeated field) inside the document, the JSON
    // path of the value it concerns ("$.background", "$.content[0].world");
    // empty for a failure of syntax and for the document as a whole. Never
    // part of the message.
    std::string path;

    // "message at line L column C".
    [[nodiscard]] std::string display() const;
};

// A value read whole, kept only while an internally tagged union is built.
struct Value {
    enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t signed_integer = 0;
    double floating = 0.0;
    std::string text;
    std::vector<Value> items;        // array elements, or the values of an object's members
    std::vector<std::string> keys;   // an object's member keys, parallel to items
};

// The "found" part of "invalid type: {found}, expected {what}".
[[nodiscard]] std::string describe(const Value& value);
[[nodiscard]] std::string format_float(double value);

// Builds the templated messages.
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view what);
[[nodiscard]] std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
[[nodiscard]] std::string invalid_length(std::size_t count, std::string_view what);

// The reading machinery over one text. Every operation returns false on the
// first failure and keeps the failure; nothing is read after it. A shape
// failure (missing, duplicate, invalid length, building a tagged union) has no
// position until the record that raised it performs its closing step.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text.data()), n_(text.size()) {}

    [[nodiscard]] Error error() const;

    void skip_whitespace() {
        while (i_ < n_) {
            const char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            ++i_;
        }
    }
    // After whitespace: is the next byte c?
    [[nodiscard]] bool next_is(char c) {
        skip_whitespace();
        return i_ < n_ && s_[i_] == c;
    }

    // Scalars read by type, with the wrong-kind rule for everything else.
    [[nodiscard]] bool read_text(std::string& out);
    [[nodiscard]] bool read_u32(std::uint32_t& out);
    [[nodiscard]] bool read_bool(bool& out);
    [[nodiscard]] bool read_null();
    // The string and one-member-object forms of an enumeration.
    [[nodiscard]] bool read_enumeration(std::span<const std::string_view> names, std::size_t& index);

    // Containers read by type. open_* skip whitespace and take the bracket
    // (counting depth) or fail by the wrong-kind rule.
    enum class Open : std::uint8_t { failed, object, array };
    [[nodiscard]] Open open_record(std::string_view what);
    [[nodiscard]] bool open_array(std::string_view what);
    [[nodiscard]] bool open_object(std::string_view what);
    // "Is there another element/member?" with the punctuation rules of typed reading.
    [[nodiscard]] bool next_element(bool first, bool& more);
    [[nodiscard]] bool next_member(bool first, bool& more);
    // The key string (opening quote not yet taken) and then the colon.
    [[nodiscard]] bool read_key(std::string_view& key);
    [[nodiscard]] bool colon();
    void close_array();   // takes the ']' that next_element found
    void close_object();  // takes the '}' that next_member found
    // The end of a record's array form once every member was read.
    [[nodiscard]] bool end_record_array();

    [[nodiscard]] bool skip_value();
    [[nodiscard]] bool collect(Value& out);

    // Stage one of an internally tagged union: the tag and everything else,
    // collected. rest is an object without the tag, or the array after it.
    [[nodiscard]] bool collect_tagged(std::string_view tag, std::span<const std::string_view> names,
                                      std::string_view what, std::size_t& index, Value& rest);
    // The same split for an already collected value (shape failures only).
    [[nodiscard]] bool split_tagged(const Value& value, std::string_view tag,
                                    std::span<const std::string_view> names, std::string_view what,
                                    std::size_t& index, Value& rest);

    // Conversions of collected values; their failures are shape failures.
    [[nodiscard]] bool convert_text(const Value& v, std::string& out);
    [[nodiscard]] bool convert_u32(const Value& v, std::uint32_t& out);
    [[nodiscard]] bool convert_bool(const Value& v, bool& out);
    [[nodiscard]] bool convert_enumeration(const Value& v, std::span<const std::string_view> names,
                                           std::size_t& index);

    // Shape failures. shape() leaves the position open; the *_now forms are
    // raised by the record being read and closed at once.
    [[nodiscard]] bool shape(std::string text);
    [[nodiscard]] bool shape_in_object(std::string text);
    [[nodiscard]] bool shape_in_array(std::string text);
    // A value of the record failed: an open shape failure gets the record's
    // closing step as its position. Always false.
    [[nodiscard]] bool settle_object();
    [[nodiscard]] bool settle_array();

    // After the document: only whitespace may follow.
    [[nodiscard]] bool finish();
    [[nodiscard]] bool fail_out_of_memory();

    // The JSON path of the value being read: the templates name each member
    // and element as they enter it, and leave it once it was read. A failure
    // ends the reading, so nothing is left after one.
    void enter_member(std::string_view key) { path_.push_back({key, 0, false}); }
    void enter_element(std::size_t index) { path_.push_back({{}, index, true}); }
    void leave_path() { path_.pop_back(); }

private:
    struct Step {
        std::string_view key;  // a member's key; it lives as long as its value is read
        std::size_t index;     // an element's position
        bool element;
    };
    // A failure of meaning: the path where it was met is kept.
    void keep_path();
    [[nodiscard]] bool fail_meaning(std::string_view text, std::size_t index) {
        keep_path();
        return fail_at(text, index);
    }

    [[nodiscard]] bool fail_at(std::string_view text, std::size_t index);
    [[nodiscard]] bool fail_cursor(std::string_view text) { return fail_at(text, i_); }
    [[nodiscard]] bool fail_next(std::string_view text) { return fail_at(text, i_ < n_ ? i_ + 1 : n_); }
    [[nodiscard]] bool fail_end(std::string_view text) { return fail_at(text, n_); }
    [[nodiscard]] bool enter();
    void leave() { ++depth_; }
    void closing_step_object();
    void closing_step_array();

    [[nodiscard]] bool read_literal(std::string_view word);
    [[nodiscard]] bool read_number(Value* out);  // null: syntax only
    [[nodiscard]] bool read_string(std::string_view& out);
    [[nodiscard]] bool read_hex4(std::uint32_t& unit);
    [[nodiscard]] bool check_utf8(std::string_view decoded);
    [[nodiscard]] bool skip_string();
    [[nodiscard]] bool wrong_kind(std::string_view what);
    [[nodiscard]] bool read_tag(std::span<const std::string_view> names, std::size_t& index);

    const char* s_;
    std::size_t n_;
    std::size_t i_ = 0;
    int depth_ = 128;
    std::string scratch_;
    std::vector<bool> skip_stack_;
    std::string message_;
    std::size_t error_index_ = 0;
    bool open_shape_ = false;
    std::vector<Step> path_;
    std::string failed_path_;
};

// ---- Declarations ---------------------------------------------------------

enum class Presence : std::uint8_t {
    required,   // missing from either form: "missing field" / "invalid length"
    defaulted,  // missing from either form: the record's default value
    optional,   // missing from an object: absent; the array form must still reach it
};

template <class Record>
struct Field {
    std::string_view key;
    Presence presence;
    bool (*read)(Reader&, Record&);
    bool (*convert)(Reader&, const Value&, Record&);
};

// Specialised once per record (name, fields), enumeration (names) and
// internally tagged union (name, tag, names; one record per alternative).
template <class T>
struct Describe;

template <class T>
concept DescribedRecord = requires {
    Describe<T>::name;
    Describe<T>::fields;
};
template <class T>
concept DescribedEnumeration = std::is_enum_v<T> && requires { Describe<T>::names; };
template <class T>
concept DescribedUnion = requires {
    Describe<T>::tag;
    Describe<T>::names;
};

template <class T>
bool read(Reader& r, T& out);
template <class T>
bool convert(Reader& r, const Value& v, T& out);

namespace detail {
template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
    using record = C;
    using type = T;
};
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_text_map = false;
template <class T>
inline constexpr bool is_text_map<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool always_false = false;

template <class Record, std::size_t N>
std::size_t find(const std::array<Field<Record>, N>& fields, std::string_view key) {
    for (std::size_t k = 0; k < N; ++k)
        if (fields[k].key == key) return k;
    return N;
}

std::string record_length_what(std::string_view name, std::size_t members);
std::string sequence_length_what(std::size_t members);
}  // namespace detail

// One field of a record: its key, the member it fills and its presence.
template <auto Member>
constexpr auto field(std::string_view key, Presence presence = Presence::required) {
    using Record = typename detail::member_of<decltype(Member)>::record;
    return Field<Record>{
        key, presence, +[](Reader& r, Record& record) { return read(r, record.*Member); },
        +[](Reader& r, const Value& v, Record& record) { return convert(r, v, record.*Member); }};
}

// ---- Reading from text ----------------------------------------------------

template <DescribedRecord T>
bool read_record(Reader& r, T& out) {
    constexpr auto& fields = Describe<T>::fields;
    constexpr std::size_t n = fields.size();
    static_assert(n <= 64);
    switch (r.open_record(Describe<T>::name)) {
    case Reader::Open::failed:
        return false;
    case Reader::Open::object: {
        std::uint64_t seen = 0;
        for (bool first = true;; first = false) {
            bool more = false;
            if (!r.next_member(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!r.read_key(key)) return false;
            const std::size_t k = detail::find(fields, key);
            if (k == n) {
                if (!r.colon() || !r.skip_value()) return false;
                continue;
            }
            if (seen & (std::uint64_t{1} << k)) return r.shape_in_object(duplicate_field(key));
            seen |= std::uint64_t{1} << k;
            if (!r.colon()) return false;
            r.enter_member(fields[k].key);
            if (!fields[k].read(r, out)) return r.settle_object();
            r.leave_path();
        }
        for (std::size_t k = 0; k < n; ++k)
            if (!(seen & (std::uint64_t{1} << k)) && fields[k].presence == Presence::required)
                return r.shape_in_object(missing_field(fields[k].key));
        r.close_object();
        return true;
    }
    case Reader::Open::array: {
        bool ended = false;
        for (std::size_t k = 0; k < n; ++k) {
            bool more = false;
            if (!ended) {
                if (!r.next_element(k == 0, more)) return false;
                ended = !more;
            }
            if (more) {
                r.enter_member(fields[k].key);
                if (!fields[k].read(r, out)) return r.settle_array();
                r.leave_path();
            } else if (fields[k].presence != Presence::defaulted) {
                return r.shape_in_array(invalid_length(k, detail::record_length_what(Describe<T>::name, n)));
            }
        }
        if (ended) {
            r.close_array();
            return true;
        }
        return r.end_record_array();
    }
    }
    return false;
}

template <DescribedRecord T>
bool convert_record(Reader& r, const Value& v, T& out) {
    constexpr auto& fields = Describe<T>::fields;
    constexpr std::size_t n = fields.size();
    static_assert(n <= 64);
    if (v.kind == Value::Kind::object) {
        std::uint64_t seen = 0;
        for (std::size_t m = 0; m < v.items.size(); ++m) {
            const std::size_t k = detail::find(fields, v.keys[m]);
            if (k == n) continue;
            if (seen & (std::uint64_t{1} << k)) return r.shape(duplicate_field(v.keys[m]));
            seen |= std::uint64_t{1} << k;
            r.enter_member(fields[k].key);
            if (!fields[k].convert(r, v.items[m], out)) return false;
            r.leave_path();
        }
        for (std::size_t k = 0; k < n; ++k)
            if (!(seen & (std::uint64_t{1} << k)) && fields[k].presence == Presence::required)
                return r.shape(missing_field(fields[k].key));
        return true;
    }
    if (v.kind == Value::Kind::array) {
        for (std::size_t k = 0; k < n; ++k) {
            if (k < v.items.size()) {
                r.enter_member(fields[k].key);
                if (!fields[k].convert(r, v.items[k], out)) return false;
                r.leave_path();
            } else if (fields[k].presence != Presence::defaulted) {
                return r.shape(invalid_length(k, detail::record_length_what(Describe<T>::name, n)));
            }
        }
        if (v.items.size() > n) return r.shape(invalid_length(v.items.size(), detail::sequence_length_what(n)));
        return true;
    }
    return r.shape(invalid_type(describe(v), Describe<T>::name));
}

// Builds alternative `index` of a tagged union from what was collected.
template <class T, std::size_t I = 0>
bool build_alternative(Reader& r, std::size_t index, const Value& rest, T& out) {
    if constexpr (I < std::variant_size_v<T>) {
        if (index == I) return convert_record(r, rest, out.template emplace<I>());
        return build_alternative<T, I + 1>(r, index, rest, out);
    } else {
        return false;
    }
}

template <class T>
bool read(Reader& r, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return r.read_text(out);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return r.read_u32(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(out);
    } else if constexpr (detail::is_optional<T>) {
        if (r.next_is('n')) {
            out.reset();
            return r.read_null();
        }
        return read(r, out.emplace());
    } else if constexpr (detail::is_vector<T>) {
        if (!r.open_array(expecting::SEQUENCE)) return false;
        for (bool first = true;; first = false) {
            bool more = false;
            if (!r.next_element(first, more)) return false;
            if (!more) break;
            r.enter_element(out.size());
            if (!read(r, out.emplace_back())) return false;
            r.leave_path();
        }
        r.close_array();
        return true;
    } else if constexpr (detail::is_text_map<T>) {
        if (!r.open_object(expecting::MAP)) return false;
        for (bool first = true;; first = false) {
            bool more = false;
            if (!r.next_member(first, more)) return false;
            if (!more) break;
            std::string_view key_view;
            if (!r.read_key(key_view)) return false;
            std::string key(key_view);  // the value's reading reuses the key's buffer
            if (!r.colon()) return false;
            typename T::mapped_type value{};
            r.enter_member(key);
            if (!read(r, value)) return false;
            r.leave_path();
            out.insert_or_assign(std::move(key), std::move(value));  // a repeated key: the last wins
        }
        r.close_object();
        return true;
    } else if constexpr (DescribedEnumeration<T>) {
        std::size_t index = 0;
        if (!r.read_enumeration(Describe<T>::names, index)) return false;
        out = static_cast<T>(index);
        return true;
    } else if constexpr (DescribedUnion<T>) {
        std::size_t index = 0;
        Value rest;
        if (!r.collect_tagged(Describe<T>::tag, Describe<T>::names, Describe<T>::name, index, rest)) return false;
        return build_alternative(r, index, rest, out);
    } else if constexpr (DescribedRecord<T>) {
        return read_record(r, out);
    } else {
        static_assert(detail::always_false<T>, "no reading declared for this type");
    }
}

// ---- Converting collected values --------------------------------------------

template <class T>
bool convert(Reader& r, const Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return r.convert_text(v, out);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return r.convert_u32(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return r.convert_bool(v, out);
    } else if constexpr (detail::is_optional<T>) {
        if (v.kind == Value::Kind::null) {
            out.reset();
            return true;
        }
        return convert(r, v, out.emplace());
    } else if constexpr (detail::is_vector<T>) {
        if (v.kind != Value::Kind::array) return r.shape(invalid_type(describe(v), expecting::SEQUENCE));
        for (const Value& item : v.items) {
            r.enter_element(out.size());
            if (!convert(r, item, out.emplace_back())) return false;
            r.leave_path();
        }
        return true;
    } else if constexpr (detail::is_text_map<T>) {
        if (v.kind != Value::Kind::object) return r.shape(invalid_type(describe(v), expecting::MAP));
        for (std::size_t m = 0; m < v.items.size(); ++m) {
            typename T::mapped_type value{};
            r.enter_member(v.keys[m]);
            if (!convert(r, v.items[m], value)) return false;
            r.leave_path();
            out.insert_or_assign(v.keys[m], std::move(value));
        }
        return true;
    } else if constexpr (DescribedEnumeration<T>) {
        std::size_t index = 0;
        if (!r.convert_enumeration(v, Describe<T>::names, index)) return false;
        out = static_cast<T>(index);
        return true;
    } else if constexpr (DescribedUnion<T>) {
        std::size_t index = 0;
        Value rest;
        if (!r.split_tagged(v, Describe<T>::tag, Describe<T>::names, Describe<T>::name, index, rest)) return false;
        return build_alternative(r, index, rest, out);
    } else if constexpr (DescribedRecord<T>) {
        return convert_record(r, v, out);
    } else {
        static_assert(detail::always_false<T>, "no conversion declared for this type");
    }
}

// ---- The document -----------------------------------------------------------

// The whole text as one record T, then nothing but whitespace.
template <DescribedRecord T>
[[nodiscard]] std::expected<T, Error> read_document(std::string_view text) {
    Reader r(text);
    try {
        T out{};
        if (read(r, out) && r.finish()) return out;
    } catch (const std::bad_alloc&) {
        (void)r.fail_out_of_memory();
    }
    return std::unexpected(r.error());
}

}  // namespace velkor::platform::json
