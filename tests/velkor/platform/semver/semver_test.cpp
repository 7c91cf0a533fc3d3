/*
 * Tests the semantic version reader and its ordering. parse returns either the numeric major,
 * minor and patch with the pre-release and build texts, or a message naming the first fault.
 * compare gives a strong ordering that also takes build metadata into account, so versions that
 * differ only in build text are never equal. Cases are tables walked under SCOPED_TRACE, so a
 * failure names its input.
 */
#include "velkor/platform/semver/semver.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

namespace {

using velkor::platform::semver::compare;
using velkor::platform::semver::parse;

struct ReadCase {
    std::string input;
    std::string expected;  // message, or "" when the text is a valid version
};

// First fault from left to right decides the message.
TEST(SemverParse, MessagesOfTheReader) {
    using namespace std::string_literals;
    // The cases pin down several rules. Only ASCII digits count, so an Arabic-Indic digit is
    // rejected. Leading zeros are refused in the three numbers and in numeric pre-release
    // identifiers, but allowed in alphanumeric ones such as 00a and in build metadata. A character
    // that cannot start an identifier, such as é or $ right after '-', leaves an empty segment.
    // 18446744073709551615 is the largest value a number takes; one more overflows. A pre-release
    // number of any length is accepted.
    const std::vector<ReadCase> cases = {
        {"", "empty string, expected a semver version"},
        {" ", "unexpected character ' ' while parsing major version number"},
        {"1", "unexpected end of input while parsing major version number"},
        {"1.", "unexpected end of input while parsing minor version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"1.2.3", ""},
        {"0.0.0", ""},
        {"01.2.3", "invalid leading zero in major version number"},
        {"00.0.0", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.03", "invalid leading zero in patch version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"=1.2.3", "unexpected character '=' while parsing major version number"},
        {"-1.2.3", "unexpected character '-' while parsing major version number"},
        {"1..3", "unexpected character '.' while parsing minor version number"},
        {"1.2.x", "unexpected character 'x' while parsing patch version number"},
        {"1 .2.3", "unexpected character ' ' after major version number"},
        {"0x1.2.3", "unexpected character 'x' after major version number"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3\n", "unexpected character '\\n' after patch version number"},
        {"1.2.3\0"s, "unexpected character '\\0' after patch version number"},
        {"1.2.3'", "unexpected character '\\'' after patch version number"},
        {"1.2.3\"", "unexpected character '\"' after patch version number"},
        {"1.2.3\\", "unexpected character '\\\\' after patch version number"},
        {"1.2.3\u00a0", "unexpected character '\\u{a0}' after patch version number"},
        {"1.2.3\u0301", "unexpected character '\\u{301}' after patch version number"},
        {"1.2.3\u00e9", "unexpected character '\u00e9' after patch version number"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"\u0661.\u0662.\u0663", "unexpected character '\u0661' while parsing major version number"},
        {"18446744073709551615.0.0", ""},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.2.99999999999999999999", "value of patch version number exceeds u64::MAX"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
        {"1.2.3-.a", "empty identifier segment in pre-release identifier"},
        {"1.2.3-\u00e9", "empty identifier segment in pre-release identifier"},
        {"1.2.3-$", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a..b", "empty identifier segment in build metadata"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-a.01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-01.", "invalid leading zero in pre-release identifier"},
        {"1.2.3-0", ""},
        {"1.2.3-0a", ""},
        {"1.2.3-00a", ""},
        {"1.2.3--", ""},
        {"1.2.3-A", ""},
        {"1.2.3-99999999999999999999999", ""},
        {"1.2.3+01", ""},
        {"1.2.3+00", ""},
        {"1.2.3+b-c.d", ""},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"1.2.3-rc.1 ", "unexpected character ' ' after pre-release identifier"},
        {"1.2.3+a$", "unexpected character '$' after build metadata"},
        {"1.2.3-a+b+c", "unexpected character '+' after build metadata"},
        {"1.2.3-rc.1+build.5", ""},
        // Bytes that are not UTF-8 are named as one replacement character.
        {"1.2.3\xff", "unexpected character '\ufffd' after patch version number"},
        {"1.2.3\xe2\x82", "unexpected character '\ufffd' after patch version number"},
    };
    // Three outcomes are possible. An empty expectation must be accepted. Otherwise the text must
    // be rejected with exactly that message. An unexpected acceptance reports the wanted message,
    // because result.error() cannot be read then.
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        const auto result = parse(c.input);
        if (c.expected.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else if (result.has_value()) {
            ADD_FAILURE() << "accepted, expected: " << c.expected;
        } else {
            EXPECT_EQ(result.error(), c.expected);
        }
    }
}

TEST(SemverParse, KeepsTheParts) {
    // The leading zeros in the alphanumeric "01a" and in the build "007" are kept as written, and
    // the major number holds its largest value.
    const auto v = parse("18446744073709551615.0.7-rc.01a+build.007");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->major, 18446744073709551615u);
    EXPECT_EQ(v->minor, 0u);
    EXPECT_EQ(v->patch, 7u);
    EXPECT_EQ(v->pre_release, "rc.01a");
    EXPECT_EQ(v->build, "build.007");
}

struct OrderCase {
    std::string a;
    std::string b;
    std::strong_ordering expected;
};

TEST(SemverCompare, OrderIncludingBuildMetadata) {
    const auto less = std::strong_ordering::less;
    const auto greater = std::strong_ordering::greater;
    const auto equal = std::strong_ordering::equal;
    // The cases cover the ordering rules. Numbers compare by value (10 above 9). A pre-release
    // sorts below its release. Numeric identifiers sort below alphanumeric ones and compare by
    // value even past 64 bits. Alphanumeric ones compare by ASCII, so B is below a and '-' is
    // below '0'. A shorter identifier list that is a prefix sorts first. No build sorts below any
    // build. Numeric build identifiers with the same value sort by length: 9 below 09, 001 above
    // 01. A pre-release decides before build text is looked at.
    const std::vector<OrderCase> cases = {
        {"1.10.0", "1.9.0", greater},
        {"1.2.3-rc.1", "1.2.3", less},
        {"1.2.3-alpha.10", "1.2.3-alpha.9", greater},
        {"1.2.3-alpha.beta", "1.2.3-alpha.1", greater},
        {"1.2.3-alpha", "1.2.3-alpha.1", less},
        {"1.2.3-1", "1.2.3-a", less},
        {"1.2.3-B", "1.2.3-a", less},
        {"1.2.3-a", "1.2.3-a-b", less},
        {"1.2.3-0.3.7", "1.2.3-alpha", less},
        {"1.2.3-99999999999999999999999", "1.2.3-99999999999999999999998", greater},
        {"2.0.0", "2.0.0+7", less},
        {"2.0.0+10", "2.0.0+9", greater},
        {"2.0.0+9", "2.0.0+09", less},
        {"2.0.0+0", "2.0.0+00", less},
        {"2.0.0+001", "2.0.0+01", greater},
        {"2.0.0+01", "2.0.0+2", less},
        {"2.0.0+a", "2.0.0+1", greater},
        {"2.0.0+1.a", "2.0.0+1", greater},
        {"2.0.0+-", "2.0.0+0a", less},
        {"1.2.3+b", "1.2.3-rc.1+c", greater},
        {"18446744073709551615.0.0", "18446744073709551614.9.9", greater},
        {"1.2.3-rc.1+b.01", "1.2.3-rc.1+b.01", equal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        const auto a = parse(c.a);
        const auto b = parse(c.b);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(compare(*a, *b), c.expected);
        // The order is antisymmetric and equality means equal texts.
        EXPECT_EQ(compare(*b, *a), 0 <=> compare(*a, *b));
        // operator== must agree with compare, so among these cases only identical texts are equal.
        EXPECT_EQ(*a == *b, c.expected == equal);
    }
}

}  // namespace
