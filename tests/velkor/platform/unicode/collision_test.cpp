// The three keys under which names collide on case- and normalisation-
// insensitive file systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkor/platform/unicode/collision.hpp"

namespace {

using velkor::platform::unicode::fold_key;
using velkor::platform::unicode::SeenPaths;
using velkor::platform::unicode::SeenTree;
using velkor::platform::unicode::upper_key;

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
        // Code points HFS+ leaves out of a name.
        {"zero width space", "ab", "a\xe2\x80\x8b" "b", true},
        {"zero width non-joiner", "ab", "a\xe2\x80\x8c" "b", true},
        {"zero width joiner", "ab", "a\xe2\x80\x8d" "b", true},
        {"left-to-right mark", "ab", "a\xe2\x80\x8e" "b", true},
        {"right-to-left mark", "ab", "a\xe2\x80\x8f" "b", true},
        {"left-to-right embedding", "ab", "a\xe2\x80\xaa" "b", true},
        {"right-to-left override", "ab", "a\xe2\x80\xae" "b", true},
        {"word joiner", "ab", "a\xe2\x81\xa0" "b", true},
        {"invisible plus", "ab", "a\xe2\x81\xa4" "b", true},
        {"nominal digit shapes", "ab", "a\xe2\x81\xaf" "b", true},
        {"byte order mark", "ab", "a\xef\xbb\xbf" "b", true},
        {"soft hyphen", "ab", "a\xc2\xad" "b", true},
        {"combining grapheme joiner", "ab", "a\xcd\x8f" "b", true},
        {"executable and joiner", "Vel Kor.app/Contents/MacOS/velkor-desktop",
         "Vel Kor.app/Contents/MacOS/velkor-desktop\xe2\x80\x8c", true},
        {"executable and byte order mark", "Vel Kor.app/Contents/MacOS/velkor-desktop",
         "Vel Kor.app/Contents/MacOS/velkor-desktop\xef\xbb\xbf", true},
        {"two ignorables", "a\xe2\x80\x8b" "b", "a\xe2\x80\x8c" "b", true},
        {"ignorable between mark and letter", "\xc3\xa9", "e\xcd\x8f\xcc\x81", true},
        {"hair space is no ignorable", "ab", "a\xe2\x80\x8a" "b", false},
        // NTFS's upper-case table.
        {"dotless i", "\xc4\xb1.txt", "i.txt", true},
        {"dotless i and capital", "\xc4\xb1.txt", "I.txt", true},
        {"dotless i in a directory", "d\xc4\xb1r/x", "DIR/x", true},
        {"capital dotted i", "\xc4\xb0.txt", "i.txt", false},
        {"capital dotted i and capital", "\xc4\xb0.txt", "I.txt", false},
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

TEST(SeenPaths, KeptPathsAreViewsAndLongKeysDigests) {
    // A walk over an archive in memory hands its names over as views; keys
    // from the limit on are held as digests and still find duplicates.
    const std::string long_name = "d/" + std::string(5000, 'a') + "/F.txt";
    std::string upper_name = long_name;
    for (char& c : upper_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    SeenPaths seen(256);
    EXPECT_TRUE(seen.insert_kept(long_name));
    EXPECT_TRUE(seen.insert_kept("short/b.txt"));
    EXPECT_TRUE(seen.insert_kept(long_name + "x"));
    EXPECT_FALSE(seen.insert_kept(upper_name));
    EXPECT_EQ(seen.clash().data(), long_name.data());  // the view itself, not a copy
    EXPECT_FALSE(seen.insert_kept("SHORT/B.TXT"));
    EXPECT_EQ(seen.clash(), "short/b.txt");
    // ASCII and non-ASCII readings alike.
    EXPECT_TRUE(seen.insert_kept("caf\xc3\xa9.txt", "caf\xe2\x94\x9c\xe2\x8c\x90.txt"));
    EXPECT_FALSE(seen.insert("CAFE\xcc\x81.TXT"));
}

TEST(IsNfc, AsTheNormaliserJudges) {
    const struct {
        const char* text;
        bool nfc;
    } cases[] = {
        {"", true},
        {"manifest.json", true},
        {"caf\xc3\xa9.js", true},             // U+00E9
        {"cafe\xcc\x81.js", false},           // e U+0301
        {"\xe2\x84\xaa.js", false},           // U+212A KELVIN SIGN becomes K
        {"\xe2\x84\xab", false},              // U+212B ANGSTROM SIGN becomes U+00C5
        {"\xe2\x94\x9c\xe2\x8c\x90.js", true},  // a code page 437 reading
        {"a\xff", true},                       // not UTF-8: nothing to compose
    };
    for (const auto& c : cases) EXPECT_EQ(velkor::platform::unicode::is_nfc(c.text), c.nfc) << c.text;
}

TEST(FoldKey, DropsDefaultIgnorablesFirst) {
    EXPECT_EQ(fold_key("A\xe2\x80\x8b" "B"), "ab");
    EXPECT_EQ(fold_key("e\xcd\x8f\xcc\x81"), "\xc3\xa9");
    // Only ignorables: the empty key.
    EXPECT_EQ(fold_key("\xe2\x80\x8b\xef\xbb\xbf\xc2\xad"), "");
    // A code point outside the basic plane that is ignorable (a tag character).
    EXPECT_EQ(fold_key("a\xf3\xa0\x80\x81" "b"), "ab");
    // The key is ICU's data as it is: U+1C89 gained its lower case only after
    // the Unicode version of the ICU this is built with.
    EXPECT_EQ(fold_key("\xe1\xb2\x89"), "\xe1\xb2\x89");
}

TEST(UpperKey, SimpleMappingPerCodePoint) {
    struct Case {
        std::string text;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"i", "I"},
        {"\xc4\xb1", "I"},                       // ı
        {"I", "I"},
        {"\xc3\x9f", "\xc3\x9f"},                 // ß has no simple upper case
        {"\xc4\xb0", "\xc4\xb0"},                 // İ stays
        {"\xc5\xbf", "S"},                       // ſ
        {"\xcf\x82", "\xce\xa3"},                 // ς
        {"\xef\xac\x81", "\xef\xac\x81"},         // ﬁ: only a full mapping
        {"caf\xc3\xa9/x.txt", "CAF\xc3\x89/X.TXT"},
        {"e\xcc\x81", "E\xcc\x81"},               // nothing normalised
        {"a\xe2\x80\x8b" "b", "A\xe2\x80\x8b" "B"}, // nothing dropped
        {"\xc9\x90", "\xe2\xb1\xaf"},             // ɐ grows to three bytes
        {"", ""},
        {"a\xff", "a\xff"},                      // not UTF-8: its own key
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upper_key(c.text), c.key) << c.text;
    }
}

TEST(SeenPaths, KeyTextsHeldOnceStillCountForEachKind) {
    // "ab" keeps one text for its lower-case and folded keys, "1" one text
    // for all three: each must still be found under every kind.
    SeenPaths seen;
    ASSERT_TRUE(seen.insert("ab"));
    EXPECT_FALSE(seen.insert("AB"));                       // lower-case key
    EXPECT_FALSE(seen.insert("a\xe2\x80\x8b" "b"));      // folded key
    ASSERT_TRUE(seen.insert("\xc4\xb1"));                   // ı: upper-case key "I"
    EXPECT_FALSE(seen.insert("i"));
    ASSERT_TRUE(seen.insert("1"));
    EXPECT_FALSE(seen.insert("1\xc2\xad"));                // folded key, shared with both others
    EXPECT_TRUE(seen.insert("\xc4\xb0"));                   // İ: none of its keys met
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

    // The second and third keys join the same way: an ignorable name below
    // a directory, a dotless i in a directory met by the walk.
    SeenTree hfs;
    const auto x = hfs.insert("x\xe2\x80\x8b");
    ASSERT_TRUE(x.has_value());
    ASSERT_TRUE(hfs.insert("a.txt", *x).has_value());
    EXPECT_FALSE(hfs.insert("x").has_value());
    EXPECT_FALSE(hfs.insert("X/A\xef\xbb\xbf.txt").has_value());

    SeenTree ntfs;
    const auto dir = ntfs.insert("d\xc4\xb1r");
    ASSERT_TRUE(dir.has_value());
    ASSERT_TRUE(ntfs.insert("x", *dir).has_value());
    EXPECT_FALSE(ntfs.insert("DIR/x").has_value());
    EXPECT_TRUE(ntfs.insert("D\xc4\xb0R/x").has_value());
}

}  // namespace
