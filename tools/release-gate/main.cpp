// release-gate: verifies an update artifact's minisign signature and the
// release version its trusted comment names, and with a bundle target also
// the package inside it. One line out, status 0 or 1.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/envelope/envelope.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/common/exit.hpp"
#include "tools/release-gate/verify_bundle.hpp"

namespace {

constexpr std::string_view USAGE =
    "Expected public-key file, artifact, signature file, version, and optional bundle target";
constexpr std::string_view VERSION_MISMATCH = "Signed version does not match release";
constexpr std::string_view SIGNATURE_VERIFIED = "Update signature and version verified";
constexpr std::string_view BUNDLE_VERIFIED = "Update signature, version, and bundle verified";

using velkor::platform::render::Fault;
namespace envelope = velkor::envelope;

struct Operands {
    std::string key_file;
    std::string artifact;
    std::string signature_file;
    std::string version;
    std::optional<std::string> target;
};

[[nodiscard]] std::expected<Operands, Fault> collect(const std::vector<std::string>& args) {
    if (args.size() != 4 && args.size() != 5) {
        return std::unexpected(Fault::message(std::string(USAGE)));
    }
    if (const auto text = velkor::tools::common::require_utf8(args); !text) {
        return std::unexpected(text.error());
    }
    Operands operands{args[0], args[1], args[2], args[3], std::nullopt};
    if (args.size() == 5) {
        operands.target = args[4];
    }
    return operands;
}

// The artifact is read once, and a prehashed signature's digest is taken
// from the chunks as they arrive, never in a second pass. Only bundle
// verification and legacy signatures need the bytes themselves; a prehashed
// signature alone needs nothing but the digest, so then the file streams
// through a fixed buffer instead of being held whole.
struct Artifact {
    std::vector<std::uint8_t> content;
    std::optional<envelope::Digest> digest;
};

[[nodiscard]] std::expected<Artifact, Fault> read_artifact(const std::string& path,
                                                           const envelope::SignatureRecord& signature,
                                                           bool keep_bytes) {
    const bool prehashed = signature.algorithm == envelope::SignatureRecord::Algorithm::prehashed;
    if (prehashed && !keep_bytes) {
        auto digest = envelope::prehash_file(path);
        if (!digest) {
            return std::unexpected(Fault::diagnostic(digest.error().diagnostic()));
        }
        return Artifact{{}, *digest};
    }
    std::optional<envelope::Prehasher> hasher;
    velkor::platform::io::ChunkObserver observer;
    if (prehashed) {
        hasher.emplace();
        observer = [&hasher](std::span<const std::uint8_t> chunk) { hasher->update(chunk); };
    }
    // With a prehashed signature the whole file is hashed, but bundle
    // verification judges at most one byte past the archive limit, so no
    // more is held.
    constexpr std::size_t kept = velkor::bootstrap::package::MAX_ARCHIVE_BYTES + 1;
    auto content = prehashed ? velkor::platform::io::read_file_keeping(path, kept, observer)
                             : velkor::platform::io::read_file(path, observer);
    if (!content) {
        return std::unexpected(Fault::diagnostic(content.error().diagnostic()));
    }
    Artifact artifact{std::move(*content), std::nullopt};
    if (hasher) {
        artifact.digest = hasher->finish();
    }
    return artifact;
}

// The steps in the order the tool promises: with several faults at once the
// first of them in this order is the one reported.
[[nodiscard]] velkor::tools::common::Outcome run(const std::vector<std::string>& args) {
    const auto operands = collect(args);
    if (!operands) {
        return std::unexpected(operands.error());
    }
    const auto key_text = envelope::read_envelope(operands->key_file);
    if (!key_text) {
        return std::unexpected(key_text.error().fault());
    }
    const auto signature_text = envelope::read_envelope(operands->signature_file);
    if (!signature_text) {
        return std::unexpected(signature_text.error().fault());
    }
    const auto key = envelope::decode_key(*key_text);
    if (!key) {
        return std::unexpected(envelope::bare_fault(key.error()));
    }
    const auto signature = envelope::decode_signature(*signature_text);
    if (!signature) {
        return std::unexpected(envelope::bare_fault(signature.error()));
    }
    const auto artifact = read_artifact(operands->artifact, *signature, operands->target.has_value());
    if (!artifact) {
        return std::unexpected(artifact.error());
    }
    const auto verified =
        artifact->digest ? envelope::verify_signature(*key, artifact->content, *artifact->digest, *signature, true)
                         : envelope::verify_signature(*key, artifact->content, *signature, true);
    if (!verified) {
        return std::unexpected(envelope::bare_fault(verified.error()));
    }
    if (!envelope::signed_version_matches(*signature, operands->version)) {
        return std::unexpected(Fault::message(std::string(VERSION_MISMATCH)));
    }
    if (!operands->target) {
        return std::string(SIGNATURE_VERIFIED);
    }
    const auto bundle = velkor::tools::release_gate::verify_bundle(artifact->content, operands->version, *operands->target);
    if (!bundle) {
        return std::unexpected(std::move(bundle.error().fault));
    }
    return std::string(BUNDLE_VERIFIED);
}

}  // namespace

int main(int argc, char** argv) { return velkor::tools::common::run_and_report(argc, argv, run); }
