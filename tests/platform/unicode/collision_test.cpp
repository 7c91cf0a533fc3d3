// The two keys under which names collide on case- and normalisation-
// insensitive file systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkor/platform/unicode/collision.hpp"

namespace {

using velkor::platform::unicode::fold_key;
using velkor::platform::unicode::SeenPaths;
using velkor::platform::unicode::SeenTree;

struct Pair {
    const char* name;
    std::string first;
    std::string second;
    bool duplicate;
};

TEST(SeenPaths, EitherKeyMakesADuplicate) {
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
        SeenPaths seen;
        ASSERT_TRUE(seen.insert(pair.first));
        EXPECT_EQ(!seen.insert(pair.second), pair.duplicate);
        SeenTree tree;
        ASSERT_TRUE(tree.insert(pair.first).has_value());
        EXPECT_EQ(!tree.insert(pair.second).has_value(), pair.duplicate);
    }
}

TEST(FoldKey, FoldsThenComposes) {
    EXPECT_EQ(fold_key("Stra\xc3\x9f" "e"), "strasse");
    EXPECT_EQ(fold_key("CAFE\xcc\x81"), "caf\xc3\xa9");
    EXPECT_EQ(fold_key(""), "");
    // Bytes that are not UTF-8 are their own key.
    EXPECT_EQ(fold_key("a\xff"), "a\xff");
}

TEST(SeenTree, NamesBelowADirectoryNodeEqualTheirWholePaths) {
    // "ẞ/Σ" then "ss/σ" below the root and "ß" then "SS/ς" via nodes.
    SeenTree whole;
    ASSERT_TRUE(whole.insert("\xe1\xba\x9e/\xce\xa3").has_value());
    EXPECT_FALSE(whole.insert("ss/\xcf\x83").has_value());

    SeenTree walked;
    const auto directory = walked.insert("\xc3\x9f");
    ASSERT_TRUE(directory.has_value());
    ASSERT_TRUE(walked.insert("\xce\xa3", *directory).has_value());
    EXPECT_FALSE(walked.insert("SS/\xcf\x82").has_value());
    // A directory made only as an ancestor is not a name seen.
    EXPECT_TRUE(walked.insert("a/b").has_value());
    EXPECT_TRUE(walked.insert("A").has_value());
    EXPECT_FALSE(walked.insert("a").has_value());
}

}  // namespace
