// The minisign key and signature texts inside the envelope.
#include <algorithm>
#include <optional>
#include <vector>

#include "velkor/envelope/envelope.hpp"
#include "velkor/envelope/src/texts.hpp"

namespace velkor::envelope {
namespace {

constexpr std::size_t KEY_BYTES = 42;
constexpr std::size_t SIGNATURE_BYTES = 74;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;

// Lines end at LF, and one CR right before that LF belongs to the separator.
// A last line without LF keeps a CR at its end; a trailing LF opens no line.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < wanted) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Strict Base64 of exactly `size` bytes. Any other text is malformed, so a
// line of the wrong length is refused before anything is decoded.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    if (line.size() != (N + 2) / 3 * 4) {
        return std::nullopt;
    }
    const auto decoded = velkor::platform::base64::decode(line);
    if (!decoded || decoded->size() != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    std::copy(decoded->begin(), decoded->end(), out.begin());
    return out;
}

bool is_algorithm(std::uint8_t first, std::uint8_t second) {
    return first == 'E' && (second == 'd' || second == 'D');
}

}  // namespace

std::string_view identifier(SignatureError error) {
    switch (error) {
    case SignatureError::InvalidEncoding: return texts::CLASS_INVALID_ENCODING;
    case SignatureError::UnsupportedAlgorithm: return texts::CLASS_UNSUPPORTED_ALGORITHM;
    case SignatureError::UnexpectedKeyId: return texts::CLASS_UNEXPECTED_KEY_ID;
    case SignatureError::UnexpectedAlgorithm: return texts::CLASS_UNEXPECTED_ALGORITHM;
    case SignatureError::InvalidSignature: break;
    }
    return texts::CLASS_INVALID_SIGNATURE;
}

std::string_view message(SignatureError error) {
    switch (error) {
    case SignatureError::InvalidEncoding: return texts::INVALID_ENCODING;
    case SignatureError::UnsupportedAlgorithm: return texts::UNSUPPORTED_ALGORITHM;
    case SignatureError::UnexpectedKeyId: return texts::UNEXPECTED_KEY_ID;
    case SignatureError::UnexpectedAlgorithm: return texts::UNEXPECTED_ALGORITHM;
    case SignatureError::InvalidSignature: break;
    }
    return texts::INVALID_SIGNATURE;
}

std::expected<KeyRecord, SignatureError> decode_key(std::string_view text) {
    const auto lines = split_lines(text, 2);
    if (lines.size() < 2) {
        return std::unexpected(SignatureError::InvalidEncoding);
    }
    std::string_view line = lines[1];
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const auto bytes = decode_exact<KEY_BYTES>(line);
    if (!bytes) {
        return std::unexpected(SignatureError::InvalidEncoding);
    }
    if (!is_algorithm((*bytes)[0], (*bytes)[1])) {
        return std::unexpected(SignatureError::UnsupportedAlgorithm);
    }
    KeyRecord key;
    std::copy_n(bytes->begin(), 2, key.algorithm.begin());
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.public_key.size(), key.public_key.begin());
    return key;
}

// The algorithm is judged last: a text that is malformed in any way reports
// malformed, whatever its algorithm bytes say.
std::expected<SignatureRecord, SignatureError> decode_signature(std::string_view text) {
    const auto lines = split_lines(text, 4);
    const auto malformed = std::unexpected(SignatureError::InvalidEncoding);
    if (lines.size() < 2) {
        return malformed;
    }
    const auto bytes = decode_exact<SIGNATURE_BYTES>(lines[1]);
    if (!bytes || lines.size() < 4) {
        return malformed;
    }
    const auto global = decode_exact<GLOBAL_SIGNATURE_BYTES>(lines[3]);
    if (!global || !lines[2].starts_with(texts::TRUSTED_COMMENT_PREFIX)) {
        return malformed;
    }
    const std::uint8_t first = (*bytes)[0];
    const std::uint8_t second = (*bytes)[1];
    if (!is_algorithm(first, second)) {
        return std::unexpected(SignatureError::UnsupportedAlgorithm);
    }
    SignatureRecord signature;
    signature.algorithm =
        second == 'D' ? SignatureRecord::Algorithm::prehashed : SignatureRecord::Algorithm::legacy;
    std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(texts::TRUSTED_COMMENT_PREFIX.size()));
    signature.global_signature = *global;
    return signature;
}

bool signed_version_matches(const SignatureRecord& signature, std::string_view version) {
    // One version per signature: a comment with two "version:" fields names
    // no release at all, so a field smuggled in after the real one (minisign
    // puts the signed file's name in its default comment, and a name may hold
    // a TAB) can never make a second version verify.
    std::string expected(texts::VERSION_FIELD_PREFIX);
    expected += version;
    std::string_view rest = signature.trusted_comment;
    std::size_t version_fields = 0;
    bool found = false;
    while (true) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(texts::VERSION_FIELD_PREFIX)) {
            ++version_fields;
            found = found || field == expected;
        }
        if (tab == std::string_view::npos) {
            return found && version_fields == 1;
        }
        rest.remove_prefix(tab + 1);
    }
}

}  // namespace velkor::envelope
