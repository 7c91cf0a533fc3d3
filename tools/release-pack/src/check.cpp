#include "tools/release-pack/src/check.hpp"

#include <variant>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/io/io.hpp"
#include "tools/release-gate/verify_bundle.hpp"
#include "tools/release-pack/src/refusal.hpp"

namespace velkor::tools::release_pack {
namespace {

namespace ext = velkor::extensions;
using velkor::platform::render::Fault;
namespace render = velkor::platform::render;

}  // namespace

std::expected<std::string, Fault> check_bundle(const std::string& artifact, const std::string& target,
                                               const std::string& version) {
    namespace package = velkor::bootstrap::package;
    // The gate holds the artifact whole and refuses it past the archive
    // limit; no more than one byte past that limit is ever needed to say so.
    auto bytes = velkor::platform::io::read_file_at_most(artifact, package::MAX_ARCHIVE_BYTES);
    if (!bytes) {
        if (bytes.error().is_too_large()) return std::unexpected(refusal(velkor::bootstrap::messages::ARCHIVE_TOO_LARGE));
        return std::unexpected(Fault::diagnostic(bytes.error().diagnostic()));
    }
    if (auto verified = release_gate::verify_bundle(*bytes, version, target); !verified) {
        release_gate::BundleRefusal& refused = verified.error();
        if (refused.fault.form == Fault::Form::diagnostic) return std::unexpected(std::move(refused.fault));
        return std::unexpected(refusal(refused.fault.text, refused.subject));
    }
    return "Checked " + artifact + ": release-gate accepts a signed copy as the " + target + " update " + version;
}

std::expected<std::string, Fault> check_extension(const std::string& zip, const std::optional<Release>& release) {
    auto source = ext::ArchiveSource::read(zip);
    if (!source) {
        if (const auto* os = std::get_if<velkor::platform::io::Error>(&source.error())) {
            return std::unexpected(Fault::diagnostic(os->diagnostic()));
        }
        return std::unexpected(refusal(ext::messages::ARCHIVE_TOO_LARGE));
    }
    auto contents = ext::walk_verified_archive(source->bytes());
    if (!contents) return std::unexpected(refusal(contents.error()));
    const ext::Manifest& manifest = contents->manifest;
    std::string line = "Checked " + zip + ": ";
    if (!release) {
        return line + "a signed copy passes addon-gate's archive and manifest checks as extension " + manifest.id +
               " " + manifest.version;
    }
    if (auto checked = ext::check_release(manifest, release->extension_id, release->version, release->app_version,
                                          release->target);
        !checked) {
        return std::unexpected(refusal(checked.error()));
    }
    return line + "addon-gate accepts a signed copy as extension " + manifest.id + " " + manifest.version +
           " for App " + release->app_version + " on " + render::quoted(release->target);
}

}  // namespace velkor::tools::release_pack
