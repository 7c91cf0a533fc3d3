// Values read by type, containers and their punctuation, skipping, collecting,
// and the closing steps that give shape failures their position.
#include <limits>

#include "velkor/platform/json/json.hpp"

namespace velkor::platform::json {
namespace {

// Lists the first characters of null, true, false, a string and a number, so wrong_kind can tell a
// scalar it can read whole from text that cannot start any value.
constexpr bool starts_scalar(char c) {
    return c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || (c >= '0' && c <= '9');
}

// Linear search in order, so if a name appears twice the lowest index wins; index is written only
// on a match and left untouched when the search fails.
bool find_name(std::span<const std::string_view> names, std::string_view text, std::size_t& index) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == text) {
            index = k;
            return true;
        }
    }
    return false;
}

}  // namespace

// depth_ is the nesting allowance left and is decremented before the test, so the entry that would
// bring it to zero fails. For example, with depth_ at 2 the first enter leaves 1 and the second
// fails; each successful enter is paired with a leave in close_array, close_object or
// read_enumeration.
bool Reader::enter() {
    if (--depth_ == 0) return fail_next(message::RECURSION_LIMIT);
    return true;
}

// ---- Shape failures and closing steps ---------------------------------------

bool Reader::shape(std::string text) {
    // The message is stored and open_shape_ is raised, but error_index_ is not set here; it stays
    // unset until settle_object or settle_array places it. Returning false lets callers return
    // this call directly.
    keep_path();
    message_ = std::move(text);
    open_shape_ = true;
    return false;
}

// Moves past at most one closing brace, so a settled shape failure points just after the object it
// belongs to.
void Reader::closing_step_object() {
    skip_whitespace();
    if (i_ < n_ && s_[i_] == '}') ++i_;
}

// Moves past a closing bracket, or past a comma and the whitespace after it, so the failure
// position lands at the next element or just after the array.
void Reader::closing_step_array() {
    skip_whitespace();
    if (i_ < n_ && s_[i_] == ']') {
        ++i_;
    } else if (i_ < n_ && s_[i_] == ',') {
        ++i_;
        skip_whitespace();
    }
}

// Used when the failure is found inside an object, such as a duplicate or missing tag, so the
// position is settled at once instead of waiting for an outer container.
bool Reader::shape_in_object(std::string text) {
    (void)shape(std::move(text));
    return settle_object();
}

bool Reader::shape_in_array(std::string text) {
    (void)shape(std::move(text));
    return settle_array();
}

// Acts only while a shape failure is open and clears the flag afterwards, so outer containers that
// settle again cannot move error_index_ a second time. It returns false in every case.
bool Reader::settle_object() {
    if (open_shape_) {
        closing_step_object();
        error_index_ = i_;
        open_shape_ = false;
    }
    return false;
}

bool Reader::settle_array() {
    if (open_shape_) {
        closing_step_array();
        error_index_ = i_;
        open_shape_ = false;
    }
    return false;
}

// After the top-level value only whitespace may remain; anything else fails at the first leftover
// character.
bool Reader::finish() {
    skip_whitespace();
    if (i_ < n_) return fail_next(message::TRAILING_CHARACTERS);
    return true;
}

// ---- Typed reading ------------------------------------------------------------

// The value does not start like the wanted type: describe what is there.
// Scalars are read whole (their own failures win); a bracket is not taken.
bool Reader::wrong_kind(std::string_view what) {
    // The bracket cases report at the bracket without consuming it, and a scalar is collected
    // whole first, so a malformed scalar reports its own error and a well-formed one is reported
    // at the position just after it.
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    const char c = s_[i_];
    if (c == '[') return fail_meaning(invalid_type("sequence", what), i_);
    if (c == '{') return fail_meaning(invalid_type("map", what), i_);
    if (!starts_scalar(c)) return fail_next(message::EXPECTED_VALUE);
    Value found;
    if (!collect(found)) return false;
    return fail_meaning(invalid_type(describe(found), what), i_);
}

bool Reader::read_text(std::string& out) {
    // The opening quote is consumed here because read_string starts after it, as every caller of
    // read_string in this file arranges.
    if (!next_is('"')) return wrong_kind(expecting::TEXT);
    ++i_;
    std::string_view text;
    if (!read_string(text)) return false;
    out.assign(text);
    return true;
}

bool Reader::read_u32(std::uint32_t& out) {
    skip_whitespace();
    // Only a minus sign or a digit reaches read_number; any other start, including a quote or end
    // of input, is described by wrong_kind.
    if (i_ == n_ || (s_[i_] != '-' && (s_[i_] < '0' || s_[i_] > '9'))) return wrong_kind(expecting::U32);
    Value number;
    if (!read_number(&number)) return false;
    // A value above the u32 maximum, such as 4294967296, falls through into the signed case, so it
    // gets the same "invalid value" message as -1. Any other kind that read_number produces is
    // reported as an invalid type.
    switch (number.kind) {
    case Value::Kind::unsigned_integer:
        if (number.unsigned_integer <= std::numeric_limits<std::uint32_t>::max()) {
            out = static_cast<std::uint32_t>(number.unsigned_integer);
            return true;
        }
        [[fallthrough]];
    case Value::Kind::signed_integer:
        return fail_meaning("invalid value: " + describe(number) + ", expected u32", i_);
    default:
        return fail_meaning(invalid_type(describe(number), expecting::U32), i_);
    }
}

bool Reader::read_bool(bool& out) {
    skip_whitespace();
    // Only the first letter selects the word; read_literal then checks the whole word, so input
    // such as "tru" fails there. out is already written at that point, even if the check fails.
    if (i_ < n_ && (s_[i_] == 't' || s_[i_] == 'f')) {
        out = s_[i_] == 't';
        return read_literal(out ? "true" : "false");
    }
    return wrong_kind(expecting::BOOLEAN);
}

// "name" or {"name": null}. Anything else is not an invalid type here but a
// value that cannot start.
bool Reader::read_enumeration(std::span<const std::string_view> names, std::size_t& index) {
    // Accepts a bare string or a one-member object whose value is null; an empty object, a
    // non-string key or any other start is reported as a value that cannot start, not as a wrong
    // type.
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    std::string_view text;
    if (s_[i_] == '"') {
        ++i_;
        if (!read_string(text)) return false;
        // An unknown name is reported at the position just after the closing quote of the string.
        return find_name(names, text, index) || fail_meaning(unknown_variant(text, names), i_);
    }
    if (s_[i_] != '{') return fail_next(message::EXPECTED_VALUE);
    if (!enter()) return false;
    ++i_;
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_OBJECT);
    // An empty object names no variant, so it fails here as a missing value.
    if (s_[i_] == '}') return fail_next(message::EXPECTED_VALUE);
    if (s_[i_] != '"') return fail_next(message::KEY_MUST_BE_A_STRING);
    ++i_;
    if (!read_string(text)) return false;
    // The name is checked before the colon, so an unknown variant is reported right after its key.
    if (!find_name(names, text, index)) return fail_meaning(unknown_variant(text, names), i_);
    if (!colon()) return false;
    // Only a value starting with 'n' is tried as null; anything else goes to wrong_kind, which
    // describes what is there against the unit expectation.
    if (next_is('n')) {
        if (!read_null()) return false;
    } else {
        return wrong_kind(expecting::UNIT);
    }
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_OBJECT);
    // A second member after the null is refused; exactly one member is allowed.
    if (s_[i_] != '}') return fail_cursor(message::EXPECTED_VALUE);
    ++i_;
    // Pairs with the enter above; this is the only path that returns true after entering.
    leave();
    return true;
}

// The tag of a tagged union: one of names, as a string.
bool Reader::read_tag(std::span<const std::string_view> names, std::size_t& index) {
    // The tag must be a string; a number, bracket or other value is described by wrong_kind.
    if (!next_is('"')) return wrong_kind(expecting::VARIANT_IDENTIFIER);
    ++i_;
    std::string_view text;
    if (!read_string(text)) return false;
    return find_name(names, text, index) || fail_meaning(unknown_variant(text, names), i_);
}

// ---- Containers -----------------------------------------------------------------

Reader::Open Reader::open_record(std::string_view what) {
    skip_whitespace();
    // Either bracket opens a record, and the returned kind tells the caller whether to read fields
    // by name or by position. enter runs before the bracket is consumed.
    if (i_ < n_ && (s_[i_] == '{' || s_[i_] == '[')) {
        if (!enter()) return Open::failed;
        return s_[i_++] == '{' ? Open::object : Open::array;
    }
    (void)wrong_kind(what);
    return Open::failed;
}

bool Reader::open_array(std::string_view what) {
    if (!next_is('[')) return wrong_kind(what);
    if (!enter()) return false;
    ++i_;
    return true;
}

bool Reader::open_object(std::string_view what) {
    if (!next_is('{')) return wrong_kind(what);
    if (!enter()) return false;
    ++i_;
    return true;
}

// Call with first true right after the opening bracket, then with false after each element. When
// more is false, i_ is left on the ']' for close_array. For "[1,2]": the first call sees '1'; the
// next consumes ',' and stops at '2'; the last sees ']' and sets more to false. On the first call
// a non-']' character is not checked here, so the element reader reports it.
bool Reader::next_element(bool first, bool& more) {
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_LIST);
    const char c = s_[i_];
    more = c != ']';
    if (!more || first) return true;
    if (c != ',') return fail_next(message::EXPECTED_COMMA_OR_BRACKET);
    ++i_;
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    // "[1,]" is caught here as a trailing comma instead of a missing value.
    if (s_[i_] == ']') return fail_next(message::TRAILING_COMMA);
    return true;
}

// Follows the same call order as next_element, but on success with more set it leaves i_ on the
// opening quote of the key, which read_key relies on. On the first call, "{}" sets more to false.
bool Reader::next_member(bool first, bool& more) {
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_OBJECT);
    const char c = s_[i_];
    more = c != '}';
    if (!more) return true;
    if (first) return c == '"' || fail_next(message::KEY_MUST_BE_A_STRING);
    if (c != ',') return fail_next(message::EXPECTED_COMMA_OR_BRACE);
    ++i_;
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    if (s_[i_] == '}') return fail_next(message::TRAILING_COMMA);
    return s_[i_] == '"' || fail_next(message::KEY_MUST_BE_A_STRING);
}

bool Reader::read_key(std::string_view& key) {
    // Precondition: i_ is on the quote that next_member checked.
    ++i_;  // next_member saw the quote
    return read_string(key);
}

bool Reader::colon() {
    skip_whitespace();
    // A colon is only looked for inside an object, so running out of input here counts as an
    // unfinished object.
    if (i_ == n_) return fail_end(message::EOF_OBJECT);
    if (s_[i_] != ':') return fail_next(message::EXPECTED_COLON);
    ++i_;
    return true;
}

// Precondition: i_ is on the ']' that next_element left when it set more to false; leave undoes
// the matching enter.
void Reader::close_array() {
    ++i_;
    leave();
}

void Reader::close_object() {
    ++i_;
    leave();
}

// Called once every positional field of an array record has been read. Only ']' closes it. "[a,]"
// fails as a trailing comma, while an extra element such as "[a,b" with only a expected fails as
// trailing characters at b.
bool Reader::end_record_array() {
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_LIST);
    if (s_[i_] == ']') {
        close_array();
        return true;
    }
    if (s_[i_] == ',') {
        ++i_;
        skip_whitespace();
        if (i_ < n_ && s_[i_] == ']') return fail_next(message::TRAILING_COMMA);
    }
    return fail_next(message::TRAILING_CHARACTERS);
}

// ---- Skipping -------------------------------------------------------------------

// The value of a member nobody reads: checked for grammar only, with no depth
// limit. Nesting is kept in a bit stack rather than on the call stack, so any
// depth the text can hold is safe.
bool Reader::skip_value() {
    // The member vector is reused to keep its allocation across calls, and it is cleared because a
    // previous failed skip can leave entries in it. Empty containers are closed inline and never
    // pushed, so every entry is a container that has had at least one value or key.
    std::vector<bool>& stack = skip_stack_;  // true: object
    stack.clear();
// The value label reads exactly one value; containers push their kind and loop back here or to key
// instead of recursing.
value:
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    switch (s_[i_]) {
    case '"':
        ++i_;
        if (!skip_string()) return false;
        goto after;
    case 'n':
        if (!read_literal("null")) return false;
        goto after;
    case 't':
        if (!read_literal("true")) return false;
        goto after;
    case 'f':
        if (!read_literal("false")) return false;
        goto after;
    case '[':
        ++i_;
        skip_whitespace();
        if (i_ == n_) return fail_end(message::EOF_LIST);
        if (s_[i_] == ']') {
            ++i_;
            goto after;
        }
        stack.push_back(false);
        goto value;
    case '{':
        ++i_;
        skip_whitespace();
        if (i_ == n_) return fail_end(message::EOF_OBJECT);
        if (s_[i_] == '}') {
            ++i_;
            goto after;
        }
        if (s_[i_] != '"') return fail_next(message::KEY_MUST_BE_A_STRING);
        stack.push_back(true);
        goto key;
    default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
            // The number is checked for grammar and then discarded, because no Value is passed.
            if (!read_number(nullptr)) return false;
            goto after;
        }
        return fail_next(message::EXPECTED_VALUE);
    }
// Reads a key and its colon, then one value. The caller has already checked the quote.
key:  // at the opening quote of a key
    ++i_;
    if (!skip_string()) return false;
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_OBJECT);
    if (s_[i_] != ':') return fail_next(message::EXPECTED_COLON);
    ++i_;
    goto value;
// Runs after every complete value and closes as many containers as end here. For [{"a":1}]: after
// 1 the object sees '}' and pops, then the array sees ']' and pops, and the empty stack returns
// true.
after:
    while (!stack.empty()) {
        skip_whitespace();
        const bool object = stack.back();
        if (i_ == n_) return fail_end(object ? message::EOF_OBJECT : message::EOF_LIST);
        const char c = s_[i_];
        if (c == (object ? '}' : ']')) {
            ++i_;
            stack.pop_back();
            continue;
        }
        if (c != ',') return fail_next(object ? message::EXPECTED_COMMA_OR_BRACE : message::EXPECTED_COMMA_OR_BRACKET);
        ++i_;
        // After a comma inside an array the next value is read directly, so "[1,]" fails as an
        // expected value, not as a trailing comma.
        if (!object) goto value;
        skip_whitespace();
        if (i_ == n_) return fail_end(message::EOF_OBJECT);
        if (s_[i_] != '"') return fail_next(message::KEY_MUST_BE_A_STRING);
        goto key;
    }
    return true;
}

// ---- Collecting ---------------------------------------------------------------

// Any value, read whole with every check of typed reading and the depth limit.
bool Reader::collect(Value& out) {
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    // Unlike skip_value, collect recurses, and each container goes through enter, so the depth
    // limit bounds the recursion.
    switch (s_[i_]) {
    case 'n':
        out.kind = Value::Kind::null;
        return read_literal("null");
    case 't':
    case 'f':
        out.kind = Value::Kind::boolean;
        // The kind and flag are set from the first letter, and read_literal then checks the whole
        // word.
        out.boolean = s_[i_] == 't';
        return read_literal(out.boolean ? "true" : "false");
    case '"': {
        ++i_;
        std::string_view text;
        if (!read_string(text)) return false;
        out.kind = Value::Kind::string;
        out.text.assign(text);
        return true;
    }
    case '[': {
        if (!enter()) return false;
        ++i_;
        out.kind = Value::Kind::array;
        for (bool first = true;; first = false) {
            bool more = false;
            if (!next_element(first, more)) return false;
            if (!more) break;
            // The element is appended first and then filled in place, so on failure out keeps a
            // partly read tail.
            if (!collect(out.items.emplace_back())) return false;
        }
        close_array();
        return true;
    }
    case '{': {
        if (!enter()) return false;
        ++i_;
        out.kind = Value::Kind::object;
        for (bool first = true;; first = false) {
            bool more = false;
            if (!next_member(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!read_key(key)) return false;
            // keys and items grow together, so keys[m] names items[m]. Duplicate keys are all
            // kept, in order.
            out.keys.emplace_back(key);
            if (!colon()) return false;
            if (!collect(out.items.emplace_back())) return false;
        }
        close_object();
        return true;
    }
    default:
        // read_number sets the kind, choosing between unsigned, signed or another number kind.
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return read_number(&out);
        return fail_next(message::EXPECTED_VALUE);
    }
}

bool Reader::collect_tagged(std::string_view tag, std::span<const std::string_view> names, std::string_view what,
                            std::size_t& index, Value& rest) {
    skip_whitespace();
    if (i_ == n_) return fail_end(message::EOF_VALUE);
    // In the object form the tag member may appear anywhere; its value is read by read_tag and
    // left out of rest, and every other member is collected in order.
    if (s_[i_] == '{') {
        if (!enter()) return false;
        ++i_;
        rest.kind = Value::Kind::object;
        bool tagged = false;
        for (bool first = true;; first = false) {
            bool more = false;
            if (!next_member(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!read_key(key)) return false;
            if (key == tag) {
                // The position settles just after the repeated key, because the closing step finds
                // no '}' there.
                if (tagged) return shape_in_object(duplicate_field(tag));
                tagged = true;
                if (!colon() || !read_tag(names, index)) return false;
                continue;
            }
            rest.keys.emplace_back(key);
            if (!colon()) return false;
            if (!collect(rest.items.emplace_back())) return false;
        }
        // Here i_ is on the '}', so settling moves past it: for {"x":1} with tag "t", the failure
        // points one past the closing brace.
        if (!tagged) return shape_in_object(missing_field(tag));
        close_object();
        return true;
    }
    // In the array form the first element is the tag and the rest are collected as the remaining
    // items; "[]" settles past its ']' as a missing tag.
    if (s_[i_] == '[') {
        if (!enter()) return false;
        ++i_;
        rest.kind = Value::Kind::array;
        bool more = false;
        if (!next_element(true, more)) return false;
        if (!more) return shape_in_array(missing_field(tag));
        if (!read_tag(names, index)) return false;
        for (;;) {
            if (!next_element(false, more)) return false;
            if (!more) break;
            if (!collect(rest.items.emplace_back())) return false;
        }
        close_array();
        return true;
    }
    // Any other value is read whole so that its own syntax errors take precedence over the type
    // mismatch.
    Value found;
    if (!collect(found)) return false;
    return fail_meaning(invalid_type(describe(found), what), i_);
}

bool Reader::split_tagged(const Value& value, std::string_view tag, std::span<const std::string_view> names,
                          std::string_view what, std::size_t& index, Value& rest) {
    // Does the same split as collect_tagged on a value already in memory. Its failures use shape
    // alone, so open_shape_ stays raised until a later settle_object or settle_array call places
    // the position.
    const Value* tag_value = nullptr;
    rest.kind = value.kind;
    if (value.kind == Value::Kind::object) {
        for (std::size_t m = 0; m < value.items.size(); ++m) {
            if (value.keys[m] != tag) {
                rest.keys.push_back(value.keys[m]);
                rest.items.push_back(value.items[m]);
            } else if (tag_value != nullptr) {
                // Here the second member keyed by the tag is the duplicate, and the first one is
                // already recorded.
                return shape(duplicate_field(tag));
            } else {
                tag_value = &value.items[m];
            }
        }
    } else if (value.kind == Value::Kind::array) {
        if (!value.items.empty()) tag_value = &value.items.front();
        // When a tag is present, the offset of 1 skips it; an empty array copies an empty range
        // and then fails as a missing tag.
        rest.items.assign(value.items.begin() + (tag_value != nullptr ? 1 : 0), value.items.end());
    } else {
        return shape(invalid_type(describe(value), what));
    }
    if (tag_value == nullptr) return shape(missing_field(tag));
    if (tag_value->kind != Value::Kind::string)
        return shape(invalid_type(describe(*tag_value), expecting::VARIANT_IDENTIFIER));
    return find_name(names, tag_value->text, index) || shape(unknown_variant(tag_value->text, names));
}

// ---- Conversions of collected values ------------------------------------------

bool Reader::convert_text(const Value& v, std::string& out) {
    if (v.kind != Value::Kind::string) return shape(invalid_type(describe(v), expecting::TEXT));
    out = v.text;
    return true;
}

// Mirrors read_u32: an in-range unsigned value succeeds, an out-of-range or signed integer gets
// "invalid value", and any other kind is an invalid type.
bool Reader::convert_u32(const Value& v, std::uint32_t& out) {
    if (v.kind == Value::Kind::unsigned_integer && v.unsigned_integer <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(v.unsigned_integer);
        return true;
    }
    if (v.kind == Value::Kind::unsigned_integer || v.kind == Value::Kind::signed_integer)
        return shape("invalid value: " + describe(v) + ", expected u32");
    return shape(invalid_type(describe(v), expecting::U32));
}

bool Reader::convert_bool(const Value& v, bool& out) {
    if (v.kind != Value::Kind::boolean) return shape(invalid_type(describe(v), expecting::BOOLEAN));
    out = v.boolean;
    return true;
}

// "name", or an object of exactly one member whose key is the name and whose
// value is null or an empty object.
bool Reader::convert_enumeration(const Value& v, std::span<const std::string_view> names, std::size_t& index) {
    // Unlike read_enumeration, this also accepts an empty object as the unit value, besides null.
    if (v.kind == Value::Kind::string)
        return find_name(names, v.text, index) || shape(unknown_variant(v.text, names));
    if (v.kind != Value::Kind::object) return shape(invalid_type(describe(v), expecting::STRING_OR_MAP));
    // Zero members fail here too, not only two or more.
    if (v.items.size() != 1) return shape(std::string(message::MAP_WITH_SINGLE_KEY));
    if (!find_name(names, v.keys.front(), index)) return shape(unknown_variant(v.keys.front(), names));
    const Value& unit = v.items.front();
    if (unit.kind == Value::Kind::null || (unit.kind == Value::Kind::object && unit.items.empty())) return true;
    return shape(invalid_type(describe(unit), expecting::UNIT));
}

}  // namespace velkor::platform::json
