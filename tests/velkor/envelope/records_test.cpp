// Decoding of the minisign key and signature texts, and verification with
// keys made by the shared libsodium signer (the same primitives minisign
// signs with).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkor/envelope/envelope.hpp"
#include "tests/support/minisign_signer.hpp"

namespace {

using namespace velkor::envelope;

// Turns raw bytes into Base64 text through the shared test support, so the tests can write key and
// signature lines from byte layouts they build themselves.
std::string b64(std::span<const std::uint8_t> data) { return velkor::tests::support::base64(data); }

// Copies each character of the text into a byte vector. It gives the contents of the signed file
// and the algorithm prefixes of built lines.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

template <class A>
void append(std::vector<std::uint8_t>& out, const A& data) {
    out.insert(out.end(), std::begin(data), std::end(data));
}

using Signer = velkor::tests::support::MinisignSigner;

// Reduces a decode result to "ok" or to the error's identifier. Each table row can then compare
// one string, and a failing row prints the class that actually came out.
std::string outcome_key(std::string_view text) {
    const auto key = decode_key(text);
    return key ? "ok" : std::string(identifier(key.error()));
}

// Works like outcome_key, but for signature texts: the result becomes "ok" or the error's
// identifier.
std::string outcome_signature(std::string_view text) {
    const auto sig = decode_signature(text);
    return sig ? "ok" : std::string(identifier(sig.error()));
}

// Builds one Base64 line of size bytes: the algorithm bytes first, then 0x11 filling up to size. A
// key line is 42 bytes (2 algorithm, 8 key id, 32 public key, as the Fields test reads them),
// which gives 56 Base64 characters with no padding. 41 or 43 bytes give a length the decoder
// refuses.
std::string line_of(std::size_t size, std::string_view algorithm = "Ed") {
    std::vector<std::uint8_t> raw = bytes(algorithm);
    raw.resize(size, 0x11);
    return b64(raw);
}

TEST(DecodeKey, LineRulesAndCheckOrder) {
    // A well-formed 42-byte key line with the default "Ed" prefix, reused by most rows.
    const std::string good = line_of(42);
    struct Case {
        std::string text;
        std::string expected;
    };
    // The algorithm rows show that "Ed" and "ED" are accepted and that "Ee" and "ed" are not, so
    // both bytes are compared as given. The substr row keeps 55 of the 56 characters and ends with
    // a padding sign, which the decoder refuses.
    const std::vector<Case> cases = {
        {"c\n" + good + "\n", "ok"},
        {"c\n" + good, "ok"},
        {"\n" + good, "ok"},                           // an empty first line is still a line
        {"c\r\n" + good + "\r\n", "ok"},                // CR LF line ends
        {"c\n" + good + "\r", "ok"},                    // last line ends in CR, no LF
        {"c\n" + good + "\r\r\n", "ok"},                // CR CR LF: both CRs go
        {"c\n" + good + "\r\r", "InvalidEncoding"},     // only one CR is stripped without LF
        {"c\n" + good + "\nignored\nlines", "ok"},
        {"", "InvalidEncoding"},
        {"c", "InvalidEncoding"},
        {"c\n", "InvalidEncoding"},                     // a trailing LF opens no second line
        {"c\n\n" + good, "InvalidEncoding"},            // line 2 is empty
        {"c\n " + good, "InvalidEncoding"},             // no whitespace inside the Base64
        {"c\n" + good.substr(0, 55) + "=", "InvalidEncoding"},
        {"c\n" + line_of(41), "InvalidEncoding"},
        {"c\n" + line_of(43), "InvalidEncoding"},
        {"c\n" + line_of(42, "ED"), "ok"},
        {"c\n" + line_of(42, "Ee"), "UnsupportedAlgorithm"},
        {"c\n" + line_of(42, "ed"), "UnsupportedAlgorithm"},
        {"c\n" + line_of(41, "XX"), "InvalidEncoding"},  // length is judged before the algorithm
    };
    // The text goes into the failure message so that a failing row can be told apart from the
    // rest.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_key(c.text), c.expected) << "text: " << c.text;
    }
}

TEST(DecodeKey, Fields) {
    // "ED" followed by the bytes 0 to 39. Bytes 0 to 7 must land in key_id and 8 to 39 in
    // public_key, which shows the field order and that no byte is skipped.
    std::vector<std::uint8_t> raw = bytes("ED");
    for (std::uint8_t i = 0; i < 40; ++i) {
        raw.push_back(i);
    }
    const auto key = decode_key("c\n" + b64(raw));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->algorithm[1], 'D');
    EXPECT_EQ(key->key_id, (KeyId{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(key->public_key[0], 8);
    EXPECT_EQ(key->public_key[31], 39);
}

TEST(DecodeSignature, LineRulesAndCheckOrder) {
    // A signature line is 74 bytes: 2 algorithm, 8 key id, 64 signature. The global line is 64
    // bytes. Its "xx" prefix is accepted, so no algorithm is read from that line.
    const std::string sig = line_of(74, "ED");
    const std::string global = line_of(64, "xx");
    // The third line must begin with exactly "trusted comment: ", with one space. The rows with no
    // space and with a capital T fail.
    const std::string tc = "trusted comment: version:1.4.0";
    struct Case {
        std::string text;
        std::string expected;
    };
    // A signature text needs four lines, and lines after the fourth are ignored. Unlike the key
    // decoder, an unterminated fourth line ending in CR fails. A short text, a wrong length or a
    // missing prefix is reported ahead of an unknown algorithm.
    const std::vector<Case> cases = {
        {"c\n" + sig + "\n" + tc + "\n" + global + "\n", "ok"},
        {"c\n" + sig + "\n" + tc + "\n" + global, "ok"},
        {"c\r\n" + sig + "\r\n" + tc + "\r\n" + global + "\r\n", "ok"},
        {"c\n" + sig + "\n" + tc + "\n" + global + "\nfifth line\n", "ok"},
        {"c\n" + sig + "\ntrusted comment: \n" + global, "ok"},  // empty comment
        {"", "InvalidEncoding"},
        {"c\n" + sig + "\n" + tc + "\n", "InvalidEncoding"},           // three lines
        {"c\n" + sig + "\n" + tc + "\n" + global + "\r", "InvalidEncoding"},  // last line keeps its CR
        {"c\n" + sig + "\ntrusted comment:version:1\n" + global, "InvalidEncoding"},
        {"c\n" + sig + "\nTrusted comment: x\n" + global, "InvalidEncoding"},
        {"c\n" + line_of(73, "ED") + "\n" + tc + "\n" + global, "InvalidEncoding"},
        {"c\n" + sig + "\n" + tc + "\n" + line_of(65), "InvalidEncoding"},
        {"c\n" + line_of(74, "Ed") + "\n" + tc + "\n" + global, "ok"},
        {"c\n" + line_of(74, "EE") + "\n" + tc + "\n" + global, "UnsupportedAlgorithm"},
        // Unknown algorithm and a malformation together: malformed wins.
        {"c\n" + line_of(74, "EE") + "\n" + tc + "\n", "InvalidEncoding"},
        {"c\n" + line_of(74, "EE") + "\nno prefix\n" + global, "InvalidEncoding"},
    };
    // Each failure prints its text so the row can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_signature(c.text), c.expected) << "text: " << c.text;
    }
}

TEST(DecodeSignature, TrustedCommentExcludesPrefixAndLineEnd) {
    // The text uses CR LF line ends and puts a tab and a trailing space inside the comment.
    const std::string text = "c\r\n" + line_of(74, "ED") + "\r\ntrusted comment: a\tb \r\n" + line_of(64);
    const auto sig = decode_signature(text);
    ASSERT_TRUE(sig);
    // Only the text between "trusted comment: " and the CR LF is kept. The inner tab and the
    // trailing space survive untrimmed.
    EXPECT_EQ(sig->trusted_comment, "a\tb ");
    // An "ED" signature line decodes as the prehashed algorithm.
    EXPECT_EQ(sig->algorithm, SignatureRecord::Algorithm::prehashed);
}

TEST(SignedVersion, FieldTable) {
    struct Case {
        std::string comment;
        std::string version;
        bool matches;
    };
    // The rows show the rule. The comment splits on tabs, and a field counts only if it begins
    // with lower-case "version:". Its value must equal the release byte for byte, with no trimming
    // and no numeric compare. Exactly one such field may exist. A comment with no such field never
    // matches, not even the empty version.
    const std::vector<Case> cases = {
        {"timestamp:1700000000\tversion:1.4.0", "1.4.0", true},
        {"version:1.4.0", "1.4.0", true},
        {"version:1.4.0\tfile:x", "1.4.0", true},
        {"version:1.4.0 ", "1.4.0", false},
        {"Version:1.4.0", "1.4.0", false},
        {"version: 1.4.0", "1.4.0", false},
        {"version:1.4", "1.4.0", false},
        {"version:1.4.0.1", "1.4.0", false},
        {"a version:1.4.0", "1.4.0", false},
        {"version:", "", true},
        {"a\tversion:\tb", "", true},
        {"", "", false},
        {"\t", "", false},
        {"version:01.4.0", "01.4.0", true},
        {"version:01.4.0", "1.4.0", false},
        {"x\t\tversion:1\t", "1", true},
        // One version per signature: a second "version:" field, equal or not,
        // matches no release.
        {"version:1.4.0\tversion:9.9.9", "1.4.0", false},
        {"version:1.4.0\tversion:9.9.9", "9.9.9", false},
        {"version:1.4.0\tversion:1.4.0", "1.4.0", false},
        {"version:1.4.0\tfile:a\tversion:", "1.4.0", false},
        {"Version:9.9.9\tversion:1.4.0", "1.4.0", true},
        {"file:version:9.9.9\tversion:1.4.0", "1.4.0", true},
    };
    for (const auto& c : cases) {
        // A default record with only the comment set; signed_version_matches reads no other field
        // here.
        SignatureRecord sig;
        sig.trusted_comment = c.comment;
        EXPECT_EQ(signed_version_matches(sig, c.version), c.matches) << c.comment << " / " << c.version;
    }
}

TEST(Texts, BothRenderingsOfEveryClass) {
    struct Case {
        SignatureError error;
        std::string identifier;
        std::string message;
    };
    // Each class has a short identifier, which the decode tables above compare, and a longer
    // message for users.
    const std::vector<Case> cases = {
        {SignatureError::InvalidEncoding, "InvalidEncoding", "Invalid encoding in minisign data"},
        {SignatureError::UnsupportedAlgorithm, "UnsupportedAlgorithm",
         "This signature algorithm is not supported by this implementation"},
        {SignatureError::UnexpectedKeyId, "UnexpectedKeyId",
         "The signature was created with a different key than the one provided"},
        {SignatureError::UnexpectedAlgorithm, "UnexpectedAlgorithm", "Unexpected signature algorithm"},
        {SignatureError::InvalidSignature, "InvalidSignature", "The signature verification failed"},
    };
    // All five classes are checked in both renderings: bare_fault must give the diagnostic form
    // and message_fault the message form.
    for (const auto& c : cases) {
        EXPECT_EQ(identifier(c.error), c.identifier);
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(bare_fault(c.error).form, velkor::platform::render::Fault::Form::diagnostic);
        EXPECT_EQ(message_fault(c.error).form, velkor::platform::render::Fault::Form::message);
    }
}

class Verify : public ::testing::Test {
protected:
    // A new signer for each test. Its key text and its signature texts carry the same key id.
    Signer signer;
    // The signed contents. Tests flip its last byte to spoil a signature and then restore it.
    std::vector<std::uint8_t> file = bytes("update artifact bytes");

    // Decodes both texts and verifies file against them. allow_legacy is on by default, so a
    // legacy signature passes unless a test turns it off.
    std::expected<void, SignatureError> check(const std::string& key_text, const std::string& sig_text,
                                              bool allow_legacy = true) {
        const auto key = decode_key(key_text);
        const auto sig = decode_signature(sig_text);
        EXPECT_TRUE(key && sig);
        return verify_signature(*key, file, *sig, allow_legacy);
    }
};

TEST_F(Verify, PrehashedAndLegacy) {
    // The extra arguments choose the signature form: true gives a legacy signature and "\r\n"
    // gives CR LF line ends. A legacy signature is refused with UnexpectedAlgorithm when not
    // allowed, while a prehashed one passes either way.
    EXPECT_TRUE(check(signer.key_text(), signer.signature_text(file, "version:1")));
    EXPECT_TRUE(check(signer.key_text(), signer.signature_text(file, "version:1", false, "\r\n")));
    EXPECT_TRUE(check(signer.key_text(), signer.signature_text(file, "version:1", true)));
    EXPECT_EQ(check(signer.key_text(), signer.signature_text(file, "version:1", true), false).error(),
              SignatureError::UnexpectedAlgorithm);
    EXPECT_TRUE(check(signer.key_text(), signer.signature_text(file, "version:1"), false));
}

TEST_F(Verify, FailureClasses) {
    const std::string sig_text = signer.signature_text(file, "version:1");

    // A second signer with other key bytes. With a different id, the key id mismatch is reported.
    // Once the id is copied, the check reaches the cryptography and fails there.
    Signer other;
    other.id = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(check(other.key_text(), sig_text).error(), SignatureError::UnexpectedKeyId);
    other.id = signer.id;  // same identifier, other key bytes
    EXPECT_EQ(check(other.key_text(), sig_text).error(), SignatureError::InvalidSignature);

    // One flipped bit in the file fails. The flip is undone so that later checks run against the
    // signed contents.
    file.back() ^= 1;
    EXPECT_EQ(check(signer.key_text(), sig_text).error(), SignatureError::InvalidSignature);
    file.back() ^= 1;

    // Editing only the trusted comment still fails, so the comment is covered by what verification
    // checks.
    std::string changed = sig_text;
    changed.replace(changed.find("version:1"), 9, "version:2");
    EXPECT_EQ(check(signer.key_text(), changed).error(), SignatureError::InvalidSignature);

    // A legacy signature made over the digest must not pass as prehashed, nor the reverse.
    std::string swapped = signer.signature_text(file, "version:1", true);
    // The decoded legacy record is relabelled as prehashed below, so its bytes are checked against
    // the digest path.
    auto sig = decode_signature(swapped);
    ASSERT_TRUE(sig);
    sig->algorithm = SignatureRecord::Algorithm::prehashed;
    EXPECT_EQ(verify_signature(*decode_key(signer.key_text()), file, *sig, true).error(),
              SignatureError::InvalidSignature);
}

TEST_F(Verify, NonCanonicalSignatureIsRefused) {
    // S + L verifies under a lax verifier; the strict one refuses it.
    auto sig = decode_signature(signer.signature_text(file, "c"));
    ASSERT_TRUE(sig);
    static constexpr std::array<std::uint8_t, 32> L = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds L to the second 32 bytes of the signature as little-endian numbers, byte by byte with
    // carry. A carry out of the last byte is dropped.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = sig->signature[32 + i] + L[i] + carry;
        sig->signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_LT(sig->signature[63], 0xed);
    // The altered signature must be refused even with legacy signatures allowed.
    EXPECT_EQ(verify_signature(*decode_key(signer.key_text()), file, *sig, true).error(),
              SignatureError::InvalidSignature);
}

TEST_F(Verify, StreamedDigestEqualsOneShot) {
    Prehasher hasher;
    // The file goes in as two parts, 5 bytes ("updat") and then the rest. The streamed digest must
    // equal prehash of the whole file.
    hasher.update(std::span(file).subspan(0, 5));
    hasher.update(std::span(file).subspan(5));
    const Digest digest = hasher.finish();
    EXPECT_EQ(digest, prehash(file));

    const auto key = decode_key(signer.key_text());
    const auto sig = decode_signature(signer.signature_text(file, "c"));
    // This overload takes a precomputed digest beside the file. A one-bit change to the digest
    // fails while the file is intact, so the digest passed in is the one verified.
    EXPECT_TRUE(verify_signature(*key, file, digest, *sig, false));
    Digest wrong = digest;
    wrong[0] ^= 1;
    EXPECT_EQ(verify_signature(*key, file, wrong, *sig, false).error(), SignatureError::InvalidSignature);
}

TEST(Prehash, KnownDigestOfEmptyInput) {
    // BLAKE2b-512 of the empty input (RFC 7693 parameters, unkeyed).
    const Digest digest = prehash({});
    EXPECT_EQ(digest[0], 0x78);
    EXPECT_EQ(digest[1], 0x6a);
    EXPECT_EQ(digest[63], 0xce);
}

}  // namespace
