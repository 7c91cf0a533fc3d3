// Archive verification as a whole: the size limit, the signature over the
// untouched bytes, the walk (archive_walk.cpp), then identity and
// compatibility with the App.
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"

#include <utility>
#include <variant>

#include "velkor/extensions/src/errors.hpp"
#include "velkor/platform/semver/semver.hpp"

namespace velkor::extensions {

using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;

std::string err(velkor::envelope::SignatureError error) {
    return std::string(velkor::envelope::message(error));
}

namespace {

// Legacy signatures sign the raw bytes and are refused here: an extension
// must be signed over its BLAKE2b-512 digest.
constexpr bool ALLOW_LEGACY_SIGNATURES = false;

}  // namespace

std::expected<Archive, Message> Archive::verify_package(ArchiveSource&& source, std::string_view signature_text,
                                                            std::string_view public_key_text) {
    std::vector<std::uint8_t>& bytes = source.bytes_;
    const std::optional<velkor::envelope::Digest>& digest = source.digest_;
    // Nothing about the key, the signature or the archive is looked at
    // before the size is known to be within bounds.
    if (bytes.size() > MAX_EXTENSION_ARCHIVE_BYTES) {
        return std::unexpected(Message(std::string(messages::ARCHIVE_TOO_LARGE)));
    }
    auto key = velkor::envelope::decode_key(public_key_text);
    if (!key) {
        return std::unexpected(err(key.error()));
    }
    auto signature = velkor::envelope::decode_signature(signature_text);
    if (!signature) {
        return std::unexpected(err(signature.error()));
    }
    // No byte of the archive is parsed before its signature holds.
    auto verified = digest ? velkor::envelope::verify_signature(*key, bytes, *digest, *signature, ALLOW_LEGACY_SIGNATURES)
                           : velkor::envelope::verify_signature(*key, bytes, *signature, ALLOW_LEGACY_SIGNATURES);
    if (!verified) {
        return std::unexpected(err(verified.error()));
    }
    auto contents = walk_verified_archive(bytes);
    if (!contents) {
        return std::unexpected(std::move(contents.error()));
    }
    // The buffer itself moves into the shared array: no copy of the archive.
    return Archive(std::move(contents->manifest), std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)),
                   std::move(contents->archive_files));
}

namespace {

[[nodiscard]] std::expected<void, Message> check_identity(const Manifest& manifest, std::string_view extension_id,
                                                              std::string_view version) {
    if (manifest.id != extension_id) {
        return std::unexpected(Message(std::string(messages::IDENTITY_MISMATCH), Subject::operand("EXTENSION-ID", extension_id)));
    }
    if (manifest.version != version) {
        return std::unexpected(Message(std::string(messages::IDENTITY_MISMATCH), Subject::operand("VERSION", version)));
    }
    return {};
}

[[nodiscard]] std::expected<Archive, Message> verify_release(std::expected<Archive, Message> archive,
                                                                 std::string_view extension_id,
                                                                 std::string_view version,
                                                                 std::string_view app_version,
                                                                 std::string_view target) {
    if (!archive) {
        return archive;
    }
    if (auto release = check_release(archive->manifest(), extension_id, version, app_version, target); !release) {
        return std::unexpected(std::move(release.error()));
    }
    return archive;
}

}  // namespace

std::expected<void, Message> check_release(const Manifest& manifest, std::string_view extension_id,
                                           std::string_view version, std::string_view app_version,
                                           std::string_view target) {
    if (auto identity = check_identity(manifest, extension_id, version); !identity) {
        return identity;
    }
    return check_compatibility(manifest, app_version, target);
}

std::expected<Archive, Message> Archive::verify(ArchiveSource&& source, std::string_view signature_text,
                                                    std::string_view public_key_text,
                                                    std::string_view extension_id, std::string_view version,
                                                    std::string_view app_version, std::string_view target) {
    return verify_release(verify_package(std::move(source), signature_text, public_key_text), extension_id, version,
                          app_version, target);
}

std::expected<void, Message> Archive::check_compatibility(const Archive& archive, std::string_view app_version,
                                                          std::string_view target) {
    return velkor::extensions::check_compatibility(archive.manifest(), app_version, target);
}

std::expected<void, Message> check_compatibility(const Manifest& manifest, std::string_view app_version,
                                                 std::string_view target) {
    // The protocol decides before any version text is parsed.
    if (manifest.protocol != SUPPORTED_PROTOCOL) {
        return std::unexpected(Message(std::string(messages::INCOMPATIBLE), Subject::field(MANIFEST_ENTRY, "$.protocol")));
    }
    const auto app_operand = Subject::operand("APP-VERSION", app_version);
    auto app = velkor::platform::semver::parse(app_version);
    if (!app) {
        return std::unexpected(Message(std::move(app.error()), app_operand));
    }
    // Validation has already refused a minimum that does not parse; an
    // Archive built by hand still gets the reader's message, never a pass.
    auto minimum = velkor::platform::semver::parse(manifest.minAppVersion);
    if (!minimum) {
        return std::unexpected(Message(std::move(minimum.error()), Subject::field(MANIFEST_ENTRY, "$.minAppVersion")));
    }
    if (velkor::platform::semver::compare(*app, *minimum) == std::strong_ordering::less) {
        return std::unexpected(Message(std::string(messages::INCOMPATIBLE), app_operand));
    }
    if (const auto* native = std::get_if<Native>(&manifest.background); native != nullptr && native->target != target) {
        return std::unexpected(Message(std::string(messages::TARGET_MISMATCH), Subject::operand("TARGET", target)));
    }
    return {};
}

}  // namespace velkor::extensions
