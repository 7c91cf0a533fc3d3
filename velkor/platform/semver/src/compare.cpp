// The order between two versions. Precedence alone leaves versions that differ
// only in build metadata equal; this order breaks that tie as well, so a
// minimum of 2.0.0+7 is not met by 2.0.0.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <string_view>

#include "velkor/platform/semver/semver.hpp"

namespace velkor::platform::semver {
namespace {

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::strong_ordering bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Digits without leading zeros: the longer is larger, equal lengths compare
// as bytes. Pre-release numbers never have leading zeros, so this is their
// numeric order as well; no value is converted, so nothing can overflow.
std::strong_ordering by_value(std::string_view a, std::string_view b) {
    if (auto c = a.size() <=> b.size(); c != 0) return c;
    return bytes(a, b);
}

std::string_view strip_zeros(std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::strong_ordering pre_release_segment(std::string_view a, std::string_view b) {
    const bool da = all_digits(a);
    const bool db = all_digits(b);
    if (da && db) return by_value(a, b);
    if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
    return bytes(a, b);
}

// Equal values are told apart by their written length, so 9 < 09.
std::strong_ordering build_segment(std::string_view a, std::string_view b) {
    const bool da = all_digits(a);
    const bool db = all_digits(b);
    if (da && db) {
        if (auto c = by_value(strip_zeros(a), strip_zeros(b)); c != 0) return c;
        return a.size() <=> b.size();
    }
    if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
    return bytes(a, b);
}

// Segment by segment; when one list is the start of the other, the longer
// ranks above.
template <typename SegmentOrder>
std::strong_ordering lists(std::string_view a, std::string_view b, SegmentOrder segment) {
    for (;;) {
        const std::size_t ea = a.find('.');
        const std::size_t eb = b.find('.');
        if (auto c = segment(a.substr(0, ea), b.substr(0, eb)); c != 0) return c;
        const bool more_a = ea != std::string_view::npos;
        const bool more_b = eb != std::string_view::npos;
        if (!more_a || !more_b) return more_a <=> more_b;
        a.remove_prefix(ea + 1);
        b.remove_prefix(eb + 1);
    }
}

}  // namespace

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;

    const bool pa = !a.pre_release.empty();
    const bool pb = !b.pre_release.empty();
    if (pa != pb) return pa ? std::strong_ordering::less : std::strong_ordering::greater;
    if (pa) {
        if (auto c = lists(a.pre_release, b.pre_release, pre_release_segment); c != 0) return c;
    }

    const bool ba = !a.build.empty();
    const bool bb = !b.build.empty();
    if (ba != bb) return ba ? std::strong_ordering::greater : std::strong_ordering::less;
    if (ba) return lists(a.build, b.build, build_segment);
    return std::strong_ordering::equal;
}

}  // namespace velkor::platform::semver
