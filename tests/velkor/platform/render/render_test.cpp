#include "velkor/platform/render/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/utf8_text.hpp"

namespace render = velkor::platform::render;
namespace unicode = velkor::platform::unicode;

namespace {

using velkor::tests::support::utf8;

}  // namespace

TEST(Quoted, EscapesEachCodePointOnItsOwn) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Each code point is judged by the cases as they stand. For example, U+0301 is escaped even
    // right after e, while the two-code-point Devanagari pair and the emoji with its skin-tone
    // modifier stay literal.
    const Case cases[] = {
        {"say \"hi\" \\ ", R"("say \"hi\" \\ ")"},
        {"it's", R"("it's")"},
        {"a\tb", R"("a\tb")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\r\n", R"("\r\n")"},
        {"\x7F\x1B", R"("\u{7f}\u{1b}")"},
        {utf8(U"\u0085"), R"("\u{85}")"},
        {utf8(U"\u00A0"), R"("\u{a0}")"},
        {utf8(U"\u00AD"), R"("\u{ad}")"},
        {utf8(U"\u200B"), R"("\u{200b}")"},
        {utf8(U"\u2028"), R"("\u{2028}")"},
        {utf8(U"\u3000"), R"("\u{3000}")"},
        {utf8(U"\uE000"), R"("\u{e000}")"},
        {utf8(U"\u0301"), R"("\u{301}")"},
        {utf8(U"e\u0301"), R"("e\u{301}")"},
        {utf8(U"\u0915\u093F"), "\"" + utf8(U"\u0915\u093F") + "\""},
        {utf8(U"\u0CC0"), R"("\u{cc0}")"},
        {utf8(U"\u00E9"), "\"" + utf8(U"\u00E9") + "\""},
        {utf8(U"\u0378"), R"("\u{378}")"},
        {utf8(U"\U0001F600"), "\"" + utf8(U"\U0001F600") + "\""},
        {utf8(U"\U0001F44D\U0001F3FD"), "\"" + utf8(U"\U0001F44D\U0001F3FD") + "\""},
        {utf8(U"\uFE0F"), R"("\u{fe0f}")"},
        {utf8(U"\uFEFF"), R"("\u{feff}")"},
        {utf8(U"\uFFFD"), "\"" + utf8(U"\uFFFD") + "\""},
        {utf8(U"\U000E0001"), R"("\u{e0001}")"},
        // Unicode 17.0 corrections: new letters print, ICU 72's mark does not escape.
        {utf8(U"\U0001171E\u1C89"), "\"" + utf8(U"\U0001171E\u1C89") + "\""},
        {"", R"("")"},
        // A message that already carries escapes is escaped again.
        {R"(unexpected character '\'' after patch version number)",
         R"("unexpected character '\\'' after patch version number")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render::quoted(c.input), c.expected);
    }
}

// Each invalid sequence becomes one U+FFFD. A lone FF, E1 80 cut short before A, and F0 90 80 cut
// short at the end give one each. C0 can never begin a valid sequence, so C0 80 gives two.
TEST(Quoted, BytesThatAreNotUtf8BecomeOneReplacementPerBadSequence) {
    const std::string fffd = utf8(U"\uFFFD");
    EXPECT_EQ(render::quoted("a\xFF" "b"), "\"a" + fffd + "b\"");
    EXPECT_EQ(render::quoted("\xE1\x80" "A"), "\"" + fffd + "A\"");
    EXPECT_EQ(render::quoted("x\xF0\x90\x80"), "\"x" + fffd + "\"");
    EXPECT_EQ(render::quoted("\xC0\x80"), "\"" + fffd + fffd + "\"");
}

// Here the single quote is escaped and the double quote is not, the reverse of quoted.
TEST(CharLiteral, SwapsTheQuoteThatIsEscaped) {
    struct Case {
        char32_t c;
        std::string expected;
    };
    const Case cases[] = {
        {U'v', "'v'"},           {U' ', "' '"},          {U'\'', R"('\'')"},
        {U'"', R"('"')"},        {U'\\', R"('\\')"},     {U'\t', R"('\t')"},
        {U'\n', R"('\n')"},      {U'\r', R"('\r')"},     {U'\0', R"('\0')"},
        {U'\x7F', R"('\u{7f}')"}, {U'\u00A0', R"('\u{a0}')"}, {U'\u0301', R"('\u{301}')"},
        {U'\u00E9', "'" + utf8(U"\u00E9") + "'"},
        {U'\U0001F600', "'" + utf8(U"\U0001F600") + "'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render::char_literal(c.c), c.expected);
    }
}

// Bytes are listed in decimal. valid_up_to counts the bytes before the first bad sequence. For 61
// 80, the lone continuation byte gives 1 and Some(1). For E2 82 AC C3, the euro sign is complete,
// so the count is 3, and C3 is cut off by the end of input, which gives None.
TEST(Utf8Diagnostic, ListsEveryByteAndTheFirstBadSequence) {
    const std::vector<std::uint8_t> lone{0x61, 0x80};
    EXPECT_EQ(render::utf8_diagnostic(lone, *unicode::check_utf8(lone)),
              "FromUtf8Error { bytes: [97, 128], error: Utf8Error { valid_up_to: 1, "
              "error_len: Some(1) } }");
    const std::vector<std::uint8_t> truncated{0xE2, 0x82, 0xAC, 0xC3};
    EXPECT_EQ(render::utf8_diagnostic(truncated, *unicode::check_utf8(truncated)),
              "FromUtf8Error { bytes: [226, 130, 172, 195], error: Utf8Error { valid_up_to: 3, "
              "error_len: None } }");
}

// Both forms start with "Error: " and end in a newline. Only a message is quoted and escaped, so
// its newline prints as \n.
TEST(ErrorLine, MessagesAreQuotedDiagnosticsAreBare) {
    EXPECT_EQ(render::error_line(render::Fault::message("Unsafe package path")),
              "Error: \"Unsafe package path\"\n");
    EXPECT_EQ(render::error_line(render::Fault::message("a\nb")), "Error: \"a\\nb\"\n");
    EXPECT_EQ(render::error_line(render::Fault::diagnostic("InvalidPadding")),
              "Error: InvalidPadding\n");
}

// Each byte gives exactly two digits, so 0x00 and 0x0f keep their leading zeros. Empty input gives
// an empty string.
TEST(LowerHex, TwoDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(render::lower_hex({}), "");
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0x5c, 0xff};
    EXPECT_EQ(render::lower_hex(bytes), "000fa05cff");
}
