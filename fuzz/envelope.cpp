// Fuzzes the envelope and the minisign texts inside it. The input is taken
// three ways at once: as an envelope file's content, as a key text and as a
// signature text; whatever decodes is pushed through verification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velkor/envelope/envelope.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void decode_texts(std::string_view text) {
    const auto key = velkor::envelope::decode_key(text);
    const auto signature = velkor::envelope::decode_signature(text);
    if (key) {
        check(key->algorithm[0] == 'E');
    }
    if (signature) {
        check(signature->trusted_comment.find('\n') == std::string_view::npos);
        static_cast<void>(velkor::envelope::signed_version_matches(*signature, "1.4.0"));
        const std::string_view file = text.substr(0, text.size() / 2);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        if (key) {
            // Random bytes never verify; anything else is a verifier bug.
            const auto verified = velkor::envelope::verify_signature(*key, bytes, *signature, true);
            check(!verified);
        }
        const velkor::envelope::KeyRecord other{{'E', 'd'}, signature->key_id, {}};
        check(!velkor::envelope::verify_signature(other, bytes, *signature, false));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto inner = velkor::envelope::open_envelope(input);
    if (inner) {
        check(velkor::platform::unicode::is_utf8(*inner));
        decode_texts(*inner);
    } else {
        check(!inner.error().diagnostic().empty());
    }
    decode_texts(input);
    return 0;
}
