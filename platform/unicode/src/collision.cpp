// The second duplicate key: ICU's default case folding, then its NFC
// normaliser, through UTF-16 because that is what both take. Unlike the
// lower-case key this one uses ICU's data with no correction, so it is the
// key the App's own ICU computes.
#include "velkor/platform/unicode/collision.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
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

}  // namespace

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
    const auto utf16 = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status) {
        int32_t written = 0;
        u_strFromUTF8(dest, cap, &written, utf8.data(), length, status);
        return written;
    });
    const auto folded = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status) {
        return u_strFoldCase(dest, cap, utf16.data(), static_cast<int32_t>(utf16.size()), U_FOLD_CASE_DEFAULT,
                             status);
    });
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    const auto normal = icu_fill<std::u16string>([&](UChar* dest, int32_t cap, UErrorCode* status_out) {
        return unorm2_normalize(nfc, folded.data(), static_cast<int32_t>(folded.size()), dest, cap, status_out);
    });
    return icu_fill<std::string>([&](char* dest, int32_t cap, UErrorCode* status_out) {
        int32_t written = 0;
        u_strToUTF8(dest, cap, &written, normal.data(), static_cast<int32_t>(normal.size()), status_out);
        return written;
    });
}

bool SeenPaths::insert(std::string_view path) {
    std::string lower = to_lower(path);
    std::string folded = fold_key(path);
    if (lower_.contains(lower) || folded_.contains(folded)) return false;
    lower_.insert(std::move(lower));
    folded_.insert(std::move(folded));
    return true;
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
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (lower_.seen[node.lower] || folded_.seen[node.folded]) return std::nullopt;
    lower_.seen[node.lower] = true;
    folded_.seen[node.folded] = true;
    return node;
}

}  // namespace velkor::platform::unicode
