#pragma once
// The signature envelope both tools read: a file holding one Base64 string
// whose decoded bytes are the UTF-8 text of a minisign public key or
// signature, and the verification of a file against them.
//
// Signature failures come as one closed set of classes. Each class has two
// printed forms: a bare identifier (release-gate) and a message text
// (addon-gate, whose library turns every failure into text first).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velkor/platform/base64/base64.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::envelope {

// ---------------------------------------------------------------- envelope

// Why an envelope file could not be opened. Every form prints bare, as a
// diagnostic, in both tools.
struct Utf8Failure {
    std::vector<std::uint8_t> bytes;  // every decoded byte, for the diagnostic
    velkor::platform::unicode::Utf8Error error;
};

struct EnvelopeError {
    // io: the file could not be read, or is not UTF-8 (InvalidData);
    // base64: the trimmed text is not strict Base64;
    // utf8: the decoded bytes are not UTF-8.
    std::variant<velkor::platform::io::Error, velkor::platform::base64::Error, Utf8Failure> cause;

    // Os { ... } | Error { kind: InvalidData, ... } | InvalidByte(4, 10) | FromUtf8Error { ... }
    [[nodiscard]] std::string diagnostic() const;
    [[nodiscard]] velkor::platform::render::Fault fault() const {
        return velkor::platform::render::Fault::diagnostic(diagnostic());
    }
};

// Reads the file at path, trims surrounding White_Space, decodes strict
// Base64 and returns the inner text (valid UTF-8).
[[nodiscard]] std::expected<std::string, EnvelopeError> read_envelope(const std::string& path);

// The same peeling for file content already in memory (tests, fuzzing).
[[nodiscard]] std::expected<std::string, EnvelopeError> open_envelope(std::string_view content);

// ---------------------------------------------------------------- records

enum class SignatureError {
    InvalidEncoding,       // malformed key or signature text
    UnsupportedAlgorithm,  // algorithm bytes other than "Ed" / "ED"
    UnexpectedKeyId,       // signature made by another key identifier
    UnexpectedAlgorithm,   // legacy signature where only prehashed is allowed
    InvalidSignature,      // an Ed25519 verification failed
};

// "InvalidEncoding", ...: what release-gate prints, bare.
[[nodiscard]] std::string_view identifier(SignatureError error);
// "Invalid encoding in minisign data", ...: the message text addon-gate prints quoted.
[[nodiscard]] std::string_view message(SignatureError error);

// release-gate's rendering (bare identifier) and addon-gate's (quoted message).
[[nodiscard]] inline velkor::platform::render::Fault bare_fault(SignatureError error) {
    return velkor::platform::render::Fault::diagnostic(std::string(identifier(error)));
}
[[nodiscard]] inline velkor::platform::render::Fault message_fault(SignatureError error) {
    return velkor::platform::render::Fault::message(std::string(message(error)));
}

using KeyId = std::array<std::uint8_t, 8>;

struct KeyRecord {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED"; either serves both signature kinds
    KeyId key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct SignatureRecord {
    enum class Algorithm { legacy, prehashed };  // "Ed": the bytes are signed; "ED": their BLAKE2b-512 digest
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // line 3 after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Inner text of a public-key file -> KeyRecord.
[[nodiscard]] std::expected<KeyRecord, SignatureError> decode_key(std::string_view text);
// Inner text of a signature file -> SignatureRecord.
[[nodiscard]] std::expected<SignatureRecord, SignatureError> decode_signature(std::string_view text);

// ---------------------------------------------------------------- verification

using Digest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of a file fed in pieces, so the digest can be taken while the
// file is read (velkor::platform::io::read_file's chunk observer) instead of in a
// second pass over it.
class Prehasher {
public:
    Prehasher();
    ~Prehasher();
    Prehasher(Prehasher&&) noexcept;
    Prehasher& operator=(Prehasher&&) noexcept;
    Prehasher(const Prehasher&) = delete;
    Prehasher& operator=(const Prehasher&) = delete;

    void update(std::span<const std::uint8_t> chunk);
    // The digest of everything fed so far; the hasher is spent afterwards.
    [[nodiscard]] Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One-shot BLAKE2b-512.
[[nodiscard]] Digest prehash(std::span<const std::uint8_t> bytes);

// BLAKE2b-512 of a whole file, read once through a fixed buffer and never
// held whole: for a caller that needs only the digest. Errors are those of
// open and read (a directory fails at the first read with EISDIR).
[[nodiscard]] std::expected<Digest, velkor::platform::io::Error> prehash_file(const std::string& path);

// Verifies signed_bytes (the whole file, byte for byte) against the
// signature and the trusted comment. allow_legacy: release-gate true,
// addon-gate false.
[[nodiscard]] std::expected<void, SignatureError> verify_signature(const KeyRecord& key,
                                                                   std::span<const std::uint8_t> signed_bytes,
                                                                   const SignatureRecord& signature,
                                                                   bool allow_legacy);

// The same, with the BLAKE2b-512 digest of signed_bytes already taken while
// they were read; a prehashed signature then needs no second pass.
[[nodiscard]] std::expected<void, SignatureError> verify_signature(const KeyRecord& key,
                                                                   std::span<const std::uint8_t> signed_bytes,
                                                                   const Digest& digest_of_signed_bytes,
                                                                   const SignatureRecord& signature,
                                                                   bool allow_legacy);

// True when the trusted comment has exactly one TAB-separated field that
// begins with "version:", and that field is exactly "version:" + version.
[[nodiscard]] bool signed_version_matches(const SignatureRecord& signature, std::string_view version);

}  // namespace velkor::envelope
