// Opening an envelope file: text, trimmed, strict Base64, UTF-8 again.
#include "velkor/envelope/envelope.hpp"

#include "velkor/envelope/src/texts.hpp"

namespace velkor::envelope {
// The printed form depends on which alternative cause holds; io and base64 errors print their own
// diagnostics.
std::string EnvelopeError::diagnostic() const {
    if (const auto* io = std::get_if<velkor::platform::io::Error>(&cause)) {
        return io->diagnostic();
    }
    if (const auto* base64 = std::get_if<velkor::platform::base64::Error>(&cause)) {
        return base64->diagnostic();
    }
    // This is reached only when neither earlier alternative matched; it renders the bad bytes and
    // the error position together.
    const auto& utf8 = std::get<Utf8Failure>(cause);
    return velkor::platform::render::utf8_diagnostic(utf8.bytes, utf8.error);
}

std::expected<std::string, EnvelopeError> open_envelope(std::string_view content) {
    // The raw content must be UTF-8 before any trimming. Failure is reported as an io InvalidData
    // error, the same shape a read of non-UTF-8 text gives.
    if (!velkor::platform::unicode::is_utf8(content)) {
        return std::unexpected(EnvelopeError{velkor::platform::io::Error::custom(
            std::string(velkor::platform::io::invalid_data_kind), std::string(velkor::platform::io::invalid_utf8_message))});
    }
    // Only the trimmed text is decoded, so White_Space around the Base64 is accepted.
    auto decoded = velkor::platform::base64::decode(velkor::platform::unicode::trim_white_space(content));
    if (!decoded) {
        return std::unexpected(EnvelopeError{decoded.error()});
    }
    // On failure the decoded bytes move into the error for its diagnostic.
    if (const auto bad = velkor::platform::unicode::check_utf8(*decoded)) {
        return std::unexpected(EnvelopeError{Utf8Failure{std::move(*decoded), *bad}});
    }
    return std::string(decoded->begin(), decoded->end());
}

std::expected<std::string, EnvelopeError> read_envelope(const std::string& path) {
    auto content = velkor::platform::io::read_file(path);
    if (!content) {
        return std::unexpected(EnvelopeError{std::move(content.error())});
    }
    // The file bytes are viewed as text without copying, then go through the same checks as
    // in-memory content.
    const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    return open_envelope(text);
}

}  // namespace velkor::envelope
