#pragma once
// Minisign key and signature texts made in process with libsodium (the
// primitives minisign itself signs with), for unit tests that need signed
// inputs without running the minisign program. Independent of the code under
// test: the digest and the Base64 come from libsodium too.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::tests::support {

// Standard Base64 alphabet with padding, as minisign writes its lines.
inline std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A fresh Ed25519 key with a fixed key identifier, and the texts made with it.
class MinisignSigner {
public:
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    std::array<std::uint8_t, 8> id{1, 2, 3, 4, 5, 6, 7, 8};

    MinisignSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
    }

    // The second line of the public-key text.
    [[nodiscard]] std::string key_line() const {
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk.begin(), pk.end());
        return base64(raw);
    }
    [[nodiscard]] std::string key_text() const { return "untrusted comment: test key\n" + key_line() + "\n"; }

    // A bare Ed25519 signature of message.
    [[nodiscard]] std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const {
        std::array<std::uint8_t, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk.data());
        return signature;
    }

    // The signature text of file: prehashed (the BLAKE2b-512 digest signed)
    // unless legacy, the trusted comment as given, lines ended by eol.
    [[nodiscard]] std::string signature_text(std::span<const std::uint8_t> file, std::string_view comment,
                                             bool legacy = false, std::string_view eol = "\n") const {
        std::array<std::uint8_t, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
        const auto signature = legacy ? sign(file) : sign(digest);
        std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), signature.begin(), signature.end());
        std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
        global_message.insert(global_message.end(), comment.begin(), comment.end());
        const auto global = sign(global_message);
        std::string text = "untrusted comment: signature";
        text += eol;
        text += base64(line);
        text += eol;
        text += "trusted comment: ";
        text += comment;
        text += eol;
        text += base64(global);
        text += eol;
        return text;
    }
};

}  // namespace velkor::tests::support
