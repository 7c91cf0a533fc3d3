/*
 * Checks the UTF-8 and character-property helpers against fixed tables: where check_utf8 finds the
 * first bad sequence and how long it is, decoding and counting at each encoded length, White_Space
 * and trimming, full lower-casing with the final-sigma rule, and which code points are escaped.
 * The last test walks the whole code space and compares needs_escape with a rule rebuilt from
 * ICU's own general category and Grapheme_Extend data, counting the disagreements in each
 * direction.
 */
#include "velkor/platform/unicode/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "tests/support/utf8_text.hpp"

namespace unicode = velkor::platform::unicode;

namespace {

using velkor::tests::support::utf8;

// Narrows each int to one byte so the tables can list raw values such as 0xFF without casts; a
// value above 255 would wrap modulo 256.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

}  // namespace

// error_len is the length of the bad sequence, or nullopt when the input ends inside a sequence
// more bytes could complete. For E1 80 41 the lead and one continuation are fine and 'A' breaks
// it, giving 2; for E0 80 the second byte already makes an overlong form, giving 1 although the
// input also ends there.
TEST(CheckUtf8, FirstBadSequenceHasItsOffsetAndLength) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::size_t valid_up_to;
        std::optional<std::uint8_t> error_len;
    };
    const Case cases[] = {
        {bytes({0xFF}), 0, 1},
        {bytes({0x61, 0x80}), 1, 1},
        {bytes({0xC0, 0x80}), 0, 1},
        {bytes({0xE0, 0x80, 0x80}), 0, 1},
        {bytes({0xF0, 0x80, 0x80, 0x80}), 0, 1},
        {bytes({0xED, 0xA0, 0x80}), 0, 1},
        {bytes({0xF4, 0x90, 0x80, 0x80}), 0, 1},
        {bytes({0xF5, 0x80, 0x80, 0x80}), 0, 1},
        {bytes({0xC2, 0x41}), 0, 1},
        {bytes({0xE1, 0x80, 0x41}), 0, 2},
        {bytes({0x41, 0xE2, 0x82, 0x41}), 1, 2},
        {bytes({0xF0, 0x90, 0x80, 0x41}), 0, 3},
        {bytes({0xE0, 0x80}), 0, 1},
        {bytes({0xC2}), 0, std::nullopt},
        {bytes({0xE0, 0xA0}), 0, std::nullopt},
        {bytes({0xF0, 0x90, 0x80}), 0, std::nullopt},
        {bytes({0xE2, 0x82, 0xAC, 0xC3}), 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        const auto error = unicode::check_utf8(c.input);
        // Every case is malformed and the lines below dereference the result, so a valid verdict
        // stops the test here.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->valid_up_to, c.valid_up_to);
        EXPECT_EQ(error->error_len, c.error_len);
    }
}

// The list holds the first and last scalar of each encoded length and both sides of the surrogate
// gap; the 'a' and 'z' around each check that its neighbours still decode, three scalars in all.
TEST(CheckUtf8, AcceptsEveryLengthAndTheEdgesOfTheRange) {
    for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000',
                             U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        const std::string text = "a" + utf8(std::u32string(1, c)) + "z";
        EXPECT_TRUE(unicode::is_utf8(text)) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(unicode::decode(text), std::u32string(U"a") + c + U"z");
        EXPECT_EQ(unicode::count_scalars(text), 3u);
    }
    EXPECT_TRUE(unicode::is_utf8(""));
}

// Trimming drops white space only at the ends: the space inside "QU JD" stays, and text of nothing
// but white space trims to empty.
TEST(WhiteSpace, FollowsThePropertyAndTrimsOnlyTheEnds) {
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0',
                             U'\u1680', U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F',
                             U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'a', U'\0', U'\x1F', U'\u200B', U'\u180E', U'\uFEFF'}) {
        EXPECT_FALSE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    const std::string padded = utf8(U"\u3000 \r\nQU JD\u00A0\t\u2029");
    EXPECT_EQ(unicode::trim_white_space(padded), utf8(U"QU JD"));
    EXPECT_EQ(unicode::trim_white_space(utf8(U" \u2028 ")), "");
    EXPECT_EQ(unicode::trim_white_space("abc"), "abc");
}

// U+0130 grows into two code points. Capital sigma turns final only with a cased letter before it
// and none after, skipping case-ignorable code points: '.' is skipped so the following alpha keeps
// it medial, while '/' ends the search and the sigma is final.
TEST(ToLower, FullMappingWithFinalSigmaAndNewerMappings) {
    struct Case {
        std::u32string input;
        std::u32string expected;
    };
    const Case cases[] = {
        {U"Package.JSON", U"package.json"},
        {U"\u0130", U"i\u0307"},                       // one code point becomes two
        {U"\u00C9T\u00C9", U"\u00E9t\u00E9"},
        {U"\u039F\u0394\u039F\u03A3", U"\u03BF\u03B4\u03BF\u03C2"},  // word-final sigma
        {U"\u03A3", U"\u03C3"},                        // nothing cased before it
        {U"\u03A3\u0391", U"\u03C3\u03B1"},
        {U"\u0391\u03A3\u0391", U"\u03B1\u03C3\u03B1"},
        {U"\u0391\u03A3/x", U"\u03B1\u03C2/x"},
        {U"\u0391\u03A3.\u0391", U"\u03B1\u03C3.\u03B1"},  // '.' is skipped, a letter follows
        // Unicode 16.0/17.0 mappings ICU 72 lacks.
        {U"\u1C89\u03A3", U"\u1C8A\u03C2"},
        {U"\uA7CB\uA7DC", U"\u0264\u019B"},
        {U"\U00010D50\U00016EA0\U00016EB8", U"\U00010D70\U00016EBB\U00016ED3"},
        // Cased / Case_Ignorable overrides decide the sigma.
        {U"\u0391\u0897\u03A3", U"\u03B1\u0897\u03C2"},  // 0897 is skipped
        {U"\u0391\u03A3\u1C89", U"\u03B1\u03C3\u1C8A"},  // 1C89 is cased
        {U"\u0391\U0001171E\u03A3", U"\u03B1\U0001171E\u03C3"},  // 1171E ends the search
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.input));
        EXPECT_EQ(unicode::to_lower(utf8(c.input)), utf8(c.expected));
    }
}

// Bytes that are not UTF-8 are copied while the ASCII around them is lowered, and two different
// bad bytes stay different.
TEST(ToLower, BytesThatAreNotUtf8PassThroughUnchanged) {
    EXPECT_EQ(unicode::to_lower("A\xFF" "B"), "a\xFF" "b");
    EXPECT_NE(unicode::to_lower("\xFE"), unicode::to_lower("\xFF"));
}

// Spacing marks such as U+093F, emoji modifiers and U+FFFD print, while combining marks,
// noncharacters and unassigned code points are escaped.
TEST(NeedsEscape, GeneralCategoryAndGraphemeExtendWithOverrides) {
    struct Case {
        char32_t c;
        bool escaped;
    };
    const Case cases[] = {
        {U' ', false},         {U'a', false},          {U'\'', false},
        {U'\x7F', true},       {U'\u0085', true},      {U'\u00A0', true},
        {U'\u00AD', true},     {U'\u200B', true},      {U'\u200C', true},
        {U'\u2028', true},     {U'\u2029', true},      {U'\u3000', true},
        {U'\uE000', true},     {U'\u0301', true},      {U'\uFE0F', true},
        {U'\uFEFF', true},     {U'\uFF9E', true},      {U'\uFDD0', true},
        {U'\uFFFE', true},     {U'\U000E0001', true},  {U'\u093F', false},
        {U'\u00E9', false},    {U'\U0001F600', false}, {U'\U0001F3FD', false},
        {U'\uFFFD', false},    {U'\u0378', true},
        // Unicode 17.0 corrections of ICU 72.
        {U'\U0001171E', false},  // lost Grapheme_Extend
        {U'\u1C89', false},      // assigned after 15.0
        {U'\U00013460', false},  {U'\U00033479', false},
        {U'\U0003347A', true},   // just past an added range: still unassigned
        {U'\u0CC0', true},       // gained Grapheme_Extend
        {U'\U00016FF1', true},   {U'\U0001D16D', true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::needs_escape(c.c), c.escaped) << std::hex << static_cast<unsigned>(c.c);
    }
}

// The overrides must change exactly the 10,534 + 26 code points that differ
// between ICU 72 and Unicode 17.0, whichever ICU this machine has.
TEST(NeedsEscape, OverridesDifferFromIcu72InExactly10560CodePoints) {
    // The expected counts are differences from ICU 72's data and would not hold against any other
    // ICU.
    if (U_ICU_VERSION_MAJOR_NUM != 72) GTEST_SKIP() << "count holds against ICU 72 only";
    auto icu_rule = [](UChar32 c) {
        switch (u_charType(c)) {
            case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
            case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
                return true;
            case U_SPACE_SEPARATOR:
                if (c != 0x20) return true;
                break;
            default:
                break;
        }
        return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    };
    // now_printed counts code points ICU's rule escapes but needs_escape prints; now_escaped
    // counts the reverse.
    int now_printed = 0;
    int now_escaped = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const bool ours = unicode::needs_escape(static_cast<char32_t>(c));
        if (ours == icu_rule(c)) continue;
        (ours ? now_escaped : now_printed) += 1;
    }
    EXPECT_EQ(now_printed, 10534);
    EXPECT_EQ(now_escaped, 26);
}
