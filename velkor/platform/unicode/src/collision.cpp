// The second duplicate key: the default-ignorable code points dropped, ICU's
// default case folding, then its NFC normaliser, through UTF-16 because that
// is what both take; the third: ICU's simple upper-case mapping. Unlike the
// lower-case key these use ICU's data with no correction, so they are the
// keys the App's own ICU computes.
#include "velkor/platform/unicode/collision.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>
#include <sodium/crypto_generichash.h>

#include <algorithm>
#include <array>
#include <climits>
#include <new>

#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::unicode {
namespace {

// Runs an ICU call that writes into a buffer, once to learn the length it
// needs and once to fill it. Any other failure means the text cannot be
// handled, which here only happens when memory runs out.
template <class Out, class Call>
Out icu_fill(Call call) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = call(nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::bad_alloc();
    Out out(static_cast<std::size_t>(needed), typename Out::value_type{});
    status = U_ZERO_ERROR;
    call(out.data(), needed, &status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    return out;
}

// HFS+ stores a name without these code points (U+200B, U+FEFF, U+00AD,
// ...), so two names that differ only by them are one file there. Done in
// place: a path may be a megabyte long.
void drop_default_ignorables(std::u16string& text) {
    const auto length = static_cast<int32_t>(text.size());
    std::size_t kept = 0;
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c = 0;
        U16_NEXT(text.data(), at, length, c);
        // No ASCII character is ignorable; most of a path is ASCII.
        if (c >= 0x80 && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
        for (int32_t unit = start; unit < at; ++unit) text[kept++] = text[static_cast<std::size_t>(unit)];
    }
    text.resize(kept);
}

}  // namespace

std::string upper_key(std::string_view utf8) {
    if (!is_utf8(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const char byte = utf8[at];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte);
            ++at;
            continue;
        }
        const Decoded unit = decode_at(utf8, at);
        append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(unit.code_point))));
        at += unit.length;
    }
    return out;
}

bool is_nfc(std::string_view utf8) {
    // ASCII is its own normal form; most names are ASCII, some a megabyte long.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return true;
    }
    if (!is_utf8(utf8)) return true;
    if (utf8.size() > INT32_MAX / 4) throw std::bad_alloc();
    const auto utf16 = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status) {
        int32_t written = 0;
        u_strFromUTF8(dest, cap, &written, utf8.data(), static_cast<int32_t>(utf8.size()), status);
        return written;
    });
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    const UBool normal = unorm2_isNormalized(nfc, utf16.data(), static_cast<int32_t>(utf16.size()), &status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    return normal != 0;
}

std::string fold_key(std::string_view utf8) {
    if (!is_utf8(utf8)) return std::string(utf8);
    // ASCII folds to its lower case and is already NFC: no trip through
    // UTF-16 for the common case (paths may be a megabyte long).
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string folded(utf8);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
        return folded;
    }
    // A path that long cannot come out of an archive within its limits.
    if (utf8.size() > INT32_MAX / 4) throw std::bad_alloc();
    const auto length = static_cast<int32_t>(utf8.size());
    auto utf16 = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status) {
        int32_t written = 0;
        u_strFromUTF8(dest, cap, &written, utf8.data(), length, status);
        return written;
    });
    drop_default_ignorables(utf16);
    auto folded = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status) {
        return u_strFoldCase(dest, cap, utf16.data(), static_cast<int32_t>(utf16.size()), U_FOLD_CASE_DEFAULT,
                             status);
    });
    // Each stage's input is let go once the next has it: a path may be a
    // megabyte long, and each UTF-16 copy twice that.
    std::u16string().swap(utf16);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    const auto normal = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status_out) {
        return unorm2_normalize(nfc, folded.data(), static_cast<int32_t>(folded.size()), dest, cap, status_out);
    });
    std::u16string().swap(folded);
    return icu_fill<std::string>([&](char* dest, int32_t cap, UErrorCode* status_out) {
        int32_t written = 0;
        u_strToUTF8(dest, cap, &written, normal.data(), static_cast<int32_t>(normal.size()), status_out);
        return written;
    });
}

bool SeenPaths::insert(std::string_view path) { return insert_readings(path, {}, false); }

bool SeenPaths::insert_kept(std::string_view path) { return insert_readings(path, {}, true); }

bool SeenPaths::insert_kept(std::string_view path, std::string_view second_reading) {
    return insert_readings(path, second_reading, true);
}

bool SeenPaths::insert(std::string_view path, std::string_view second_reading) {
    return insert_readings(path, second_reading, false);
}

bool SeenPaths::insert_readings(std::string_view path, std::optional<std::string_view> second_reading,
                                bool kept_by_caller) {
    // Each kind of key of each reading, checked against the keys of that kind.
    struct Key {
        std::unordered_map<std::string_view, std::size_t>* seen;
        std::string text;
    };
    std::vector<Key> keys;
    for (const auto& reading : {std::optional<std::string_view>(path), second_reading}) {
        if (!reading) continue;
        // An ASCII text's folded key is its lower-case key: each key is made
        // once, in one pass (names may be tens of kilobytes long).
        if (std::all_of(reading->begin(), reading->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            std::string lower(*reading);
            std::string upper(*reading);
            for (std::size_t i = 0; i < lower.size(); ++i) {
                const char c = lower[i];
                if (c >= 'A' && c <= 'Z') lower[i] = static_cast<char>(c + ('a' - 'A'));
                if (c >= 'a' && c <= 'z') upper[i] = static_cast<char>(c - ('a' - 'A'));
            }
            std::string lower_key = stored(std::move(lower));
            std::string folded_key = lower_key;
            keys.push_back({&lower_, std::move(lower_key)});
            keys.push_back({&folded_, std::move(folded_key)});
            keys.push_back({&upper_, stored(std::move(upper))});
            continue;
        }
        keys.push_back({&lower_, stored(to_lower(*reading))});
        keys.push_back({&folded_, stored(fold_key(*reading))});
        keys.push_back({&upper_, stored(upper_key(*reading))});
    }
    for (const Key& key : keys) {
        if (const auto earlier = key.seen->find(key.text); earlier != key.seen->end()) {
            clash_ = earlier->second;
            return false;
        }
    }
    std::vector<std::string_view> held;
    held.reserve(keys.size() + 1);
    const std::size_t index = paths_.size();
    for (Key& key : keys) {
        held.push_back(hold(std::move(key.text), held));
        key.seen->emplace(held.back(), index);
    }
    // The path is held behind the same tag as a whole key, so it shares the
    // text of an equal key.
    std::string_view kept;
    if (kept_by_caller) {
        kept = path;
    } else if (path.size() < whole_key_limit_) {
        kept = hold(stored(std::string(path)), held).substr(1);
    }
    paths_.push_back(kept);
    return true;
}

std::string SeenPaths::stored(std::string key) const {
    if (key.size() < whole_key_limit_) {
        key.insert(key.begin(), '\0');
        return key;
    }
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                       nullptr, 0);
    std::string text(1, '\1');
    text.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return text;
}

std::string_view SeenPaths::hold(std::string&& text, std::span<const std::string_view> held) {
    for (const std::string_view earlier : held) {
        if (earlier == text) return earlier;
    }
    return texts_.emplace_back(std::move(text));
}

std::uint32_t SeenTree::Tree::child(std::uint32_t parent, std::string_view key) {
    probe_.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    probe_.append(key);
    const auto [at, added] = children_.try_emplace(probe_, static_cast<std::uint32_t>(seen.size()));
    if (added) seen.push_back(false);
    return at->second;
}

std::optional<NameNode> SeenTree::insert(std::string_view path, NameNode under) {
    NameNode node = under;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        node.lower = lower_.child(node.lower, to_lower(component));
        node.folded = folded_.child(node.folded, fold_key(component));
        node.upper = upper_.child(node.upper, upper_key(component));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (lower_.seen[node.lower] || folded_.seen[node.folded] || upper_.seen[node.upper]) return std::nullopt;
    lower_.seen[node.lower] = true;
    folded_.seen[node.folded] = true;
    upper_.seen[node.upper] = true;
    return node;
}

}  // namespace velkor::platform::unicode
