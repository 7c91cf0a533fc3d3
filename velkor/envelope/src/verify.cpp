// Ed25519 and BLAKE2b-512 from libsodium. crypto_sign_verify_detached is the
// strict verifier (canonical S, no small-order R or A); minisign's prehashed
// kind signs the unkeyed 64-byte BLAKE2b digest with plain Ed25519, so the
// digest goes through the same call.
#include <sodium.h>

#include <cstring>
#include <vector>

#include "velkor/envelope/envelope.hpp"

namespace velkor::envelope {
namespace {

// sodium_init only selects the fastest implementations; hashing works
// without it, verification is refused if it ever failed.
bool sodium_ready() {
    // As a function-local static, sodium_init runs once on the first call, and its result, failure
    // included, is returned on every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A return of zero from libsodium means the signature holds for this message and key.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& public_key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

// The checks run in a fixed order: key identifier, library readiness, algorithm, file signature,
// then global signature. The first failure is returned.
std::expected<void, SignatureError> verify(const KeyRecord& key, std::span<const std::uint8_t> signed_bytes,
                                           const Digest* digest, const SignatureRecord& signature,
                                           bool allow_legacy) {
    // A key mismatch is reported before any cryptography, even for a legacy signature that would
    // otherwise be refused.
    if (key.key_id != signature.key_id) {
        return std::unexpected(SignatureError::UnexpectedKeyId);
    }
    if (!sodium_ready()) {
        return std::unexpected(SignatureError::InvalidSignature);
    }
    // computed gives a caller without a digest a place to keep one, and digest is then pointed at
    // it.
    Digest computed{};
    std::span<const std::uint8_t> message;
    // For a prehashed signature, Ed25519 covers the 64-byte digest, which is computed here only
    // when the caller passed none.
    if (signature.algorithm == SignatureRecord::Algorithm::prehashed) {
        if (digest == nullptr) {
            computed = prehash(signed_bytes);
            digest = &computed;
        }
        message = *digest;
    } else if (!allow_legacy) {
        return std::unexpected(SignatureError::UnexpectedAlgorithm);
    } else {
        message = signed_bytes;
    }
    if (!ed25519_verify(signature.signature, message, key.public_key)) {
        return std::unexpected(SignatureError::InvalidSignature);
    }
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // prefix, so a changed comment fails here even when the file signature held.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(signature.global_signature, global_message, key.public_key)) {
        return std::unexpected(SignatureError::InvalidSignature);
    }
    return {};
}

}  // namespace

// Keeps libsodium's state type out of envelope.hpp, which only forward-declares State.
struct Prehasher::State {
    crypto_generichash_state state{};
};

Prehasher::Prehasher() : state_(std::make_unique<State>()) {
    // Called only for its side effect; hashing proceeds whether or not initialization succeeded.
    static_cast<void>(sodium_ready());
    // The hash is unkeyed, with the largest output of 64 bytes, which equals Digest's size.
    crypto_generichash_init(&state_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}
Prehasher::~Prehasher() = default;
Prehasher::Prehasher(Prehasher&&) noexcept = default;
Prehasher& Prehasher::operator=(Prehasher&&) noexcept = default;

void Prehasher::update(std::span<const std::uint8_t> chunk) {
    crypto_generichash_update(&state_->state, chunk.data(), chunk.size());
}

// digest.size() is 64, matching the output length chosen at initialization.
Digest Prehasher::finish() {
    Digest digest{};
    crypto_generichash_final(&state_->state, digest.data(), digest.size());
    return digest;
}

// This follows the same path as streaming, with a single update, so equal input gives equal
// digests either way.
Digest prehash(std::span<const std::uint8_t> bytes) {
    Prehasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::expected<void, SignatureError> verify_signature(const KeyRecord& key, std::span<const std::uint8_t> signed_bytes,
                                                     const SignatureRecord& signature, bool allow_legacy) {
    // A null digest makes verify compute one itself when the signature is prehashed.
    return verify(key, signed_bytes, nullptr, signature, allow_legacy);
}

std::expected<void, SignatureError> verify_signature(const KeyRecord& key, std::span<const std::uint8_t> signed_bytes,
                                                     const Digest& digest_of_signed_bytes,
                                                     const SignatureRecord& signature, bool allow_legacy) {
    // The given digest is used as-is for a prehashed signature; it is never checked against
    // signed_bytes.
    return verify(key, signed_bytes, &digest_of_signed_bytes, signature, allow_legacy);
}

}  // namespace velkor::envelope
