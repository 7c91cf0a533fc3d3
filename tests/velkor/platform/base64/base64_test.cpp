/*
 * Checks the decoder's choice of fault and its round trip. A table maps each text to its decoded
 * bytes or to the diagnostic of the one fault reported, which fixes the order in which faults win.
 * An inline encoder builds padded text for every byte value, so decoding can be compared with the
 * input.
 */
#include "velkor/platform/base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velkor::platform::base64::decode;

// Folds both outcomes into one string so one equality covers success and failure: the error's
// diagnostic, or "ok:" followed by the decoded bytes, so an empty decode gives just "ok:".
std::string outcome(std::string_view text) {
    const auto result = decode(text);
    if (!result) {
        return result.error().diagnostic();
    }
    return "ok:" + std::string(result->begin(), result->end());
}

struct Case {
    std::string text;
    std::string expected;
};

// Each row pins one step of the decision order: which fault wins when a text
// has several, and which offset and byte are reported.
TEST(Base64, DecisionOrderTable) {
    // Offsets are zero-based positions in the text, and the number after them is the value of the
    // offending byte. For "QQ==QQ==" only the first '=' past the padded group is reported, at
    // offset 2.
    const std::vector<Case> cases = {
        {"", "ok:"},
        {"QQ==", "ok:A"},
        {"QUI=", "ok:AB"},
        {"QUJD", "ok:ABC"},
        {"QUJDRA==", "ok:ABCD"},
        {"Q", "InvalidLength(1)"},
        {"QUJDR", "InvalidLength(5)"},
        {"QQ", "InvalidPadding"},
        {"QQ=", "InvalidPadding"},
        {"QUJ", "InvalidPadding"},
        {"QUJDRA=", "InvalidPadding"},
        {"QR==", "InvalidLastSymbol(1, 82)"},
        {"QUJ=", "InvalidLastSymbol(2, 74)"},
        {"/x==", "InvalidLastSymbol(1, 120)"},
        {"=", "InvalidByte(0, 61)"},
        {"Q===", "InvalidByte(1, 61)"},
        {"QQ===", "InvalidByte(2, 61)"},
        {"QQ==QQ==", "InvalidByte(2, 61)"},
        {"QU=D", "InvalidByte(2, 61)"},
        {"QUJD=", "InvalidByte(4, 61)"},
        {"QQ=A", "InvalidByte(2, 61)"},
        {"QQ=\nQQ==", "InvalidByte(2, 61)"},
        {"QUJD\nRA==", "InvalidByte(4, 10)"},
        {"QUJD RA==", "InvalidByte(4, 32)"},
        {"QUJD\rQUJD", "InvalidByte(4, 13)"},
        {"QUJD-_==", "InvalidByte(4, 45)"},
        {"Q\xc3\xa9==", "InvalidByte(1, 195)"},
        // A one-symbol tail ending in a foreign byte is reported before the body.
        {"Q-JDQUJD!", "InvalidByte(8, 33)"},
        {"QUJDQ", "InvalidLength(5)"},
        {"QUJDQ=", "InvalidByte(5, 61)"},
        {" QQ==", "InvalidByte(0, 32)"},
        {"QQ==\n", "InvalidByte(4, 10)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
    }
}

TEST(Base64, DecodesEveryByteValue) {
    // All 256 byte values, in every alignment of the final group.
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Cuts 254, 255 and 256 leave 2, 0 and 1 bytes in the last group (254 = 84*3 + 2), so the
    // endings '=', none and '==' are each decoded once.
    for (std::size_t cut = 254; cut <= 256; ++cut) {
        const std::string data = bytes.substr(0, cut);
        std::string text;
        for (std::size_t i = 0; i < data.size(); i += 3) {
            const std::size_t take = std::min<std::size_t>(3, data.size() - i);
            std::uint32_t group = 0;
            for (std::size_t j = 0; j < 3; ++j) {
                // Packs up to three bytes big-endian into 24 bits and zero-fills the missing ones;
                // with take 1 and byte 0xFF the group is 0xFF0000.
                group = group << 8 | (j < take ? static_cast<std::uint8_t>(data[i + j]) : 0);
            }
            for (std::size_t j = 0; j < 4; ++j) {
                // Symbol j takes bits 23-6j down to 18-6j, and only take + 1 symbols carry data:
                // with take 1, symbols 0 and 1 are real and 2 and 3 become '='.
                text.push_back(j <= take ? alphabet[(group >> (18 - 6 * j)) & 63] : '=');
            }
        }
        EXPECT_EQ(outcome(text), "ok:" + data) << "length " << cut;
    }
}

}  // namespace
