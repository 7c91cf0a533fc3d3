// The two keys under which names collide on case- and normalisation-
// insensitive file systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode/collision.hpp"

namespace {

using platform::unicode::collision_keys;
using platform::unicode::fold_key;
using platform::unicode::join_keys;
using platform::unicode::SeenNames;

struct Pair {
    const char* name;
    std::string first;
    std::string second;
    bool duplicate;
};

TEST(SeenNames, EitherKeyMakesADuplicate) {
    const std::vector<Pair> pairs = {
        {"final and medial sigma", "\xcf\x82.txt", "\xcf\x83.txt", true},
        {"final and capital sigma", "\xcf\x82.txt", "\xce\xa3.txt", true},
        {"long s", "\xc5\xbf", "s", true},
        {"sharp s", "\xc3\x9f", "ss", true},
        {"sharp s upper", "\xc3\x9f", "SS", true},
        {"capital sharp s", "\xc3\x9f", "\xe1\xba\x9e", true},
        {"composed and decomposed", "caf\xc3\xa9", "cafe\xcc\x81", true},
        {"kelvin sign", "\xe2\x84\xaa", "k", true},
        {"ligature", "\xef\xac\x81", "fi", true},
        {"ascii case", "Readme.md", "README.md", true},
        {"keys are of whole paths", "a/\xc3\x9f/x", "a/ss/y", false},
        {"different names", "a", "b", false},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        SeenNames seen;
        ASSERT_TRUE(seen.insert(pair.first));
        EXPECT_EQ(!seen.insert(pair.second), pair.duplicate);
    }
}

TEST(FoldKey, FoldsThenComposes) {
    EXPECT_EQ(fold_key("Stra\xc3\x9f" "e"), "strasse");
    EXPECT_EQ(fold_key("CAFE\xcc\x81"), "caf\xc3\xa9");
    EXPECT_EQ(fold_key(""), "");
    // Bytes that are not UTF-8 are their own key.
    EXPECT_EQ(fold_key("a\xff"), "a\xff");
}

TEST(JoinKeys, EqualsTheKeysOfTheJoinedPath) {
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"\xce\xa3", "\xce\xa3"}, {"A\xce\xa3", "b"}, {"e", "\xcc\x81x"}, {"\xc3\x9f", "K"}};
    for (const auto& [directory, name] : parts) {
        const auto joined = join_keys(collision_keys(directory), collision_keys(name));
        const auto whole = collision_keys(directory + "/" + name);
        EXPECT_EQ(joined.lower, whole.lower);
        EXPECT_EQ(joined.folded, whole.folded);
    }
}

}  // namespace
