/*
 * Override tables held as spans of inclusive code-point ranges or one-to-one mappings, each
 * searched by binary search: ranges through contains, and lower_additions by lower_bound on its
 * from field, so it must stay sorted by from.
 */
#pragma once
// Override tables that bring ICU 72's Unicode 15.0 data up to Unicode 17.0.
#include <algorithm>
#include <span>

namespace velkor::platform::unicode::detail {

struct Range {
    char32_t first;
    char32_t last;
};

struct Mapping {
    char32_t from;
    char32_t to;
};

extern const std::span<const Range> printable_overrides;
extern const std::span<const Range> escaped_overrides;
extern const std::span<const Mapping> lower_additions;
extern const std::span<const Range> cased_overrides;
extern const std::span<const Range> case_ignorable_overrides;
extern const std::span<const Range> uncased_overrides;

// Needs ranges sorted by first and disjoint: upper_bound finds the first range starting after c,
// and c is inside only if the range before it reaches c. With [0x10,0x1F],[0x30,0x3F], c=0x35
// lands in the second range and is in; c=0x25 checks the first range and is out.
[[nodiscard]] inline bool contains(std::span<const Range> table, char32_t c) {
    auto it = std::upper_bound(table.begin(), table.end(), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != table.begin() && c <= std::prev(it)->last;
}

}  // namespace velkor::platform::unicode::detail
