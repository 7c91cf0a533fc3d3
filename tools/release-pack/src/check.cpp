/*
 * Checks an artifact built elsewhere by running the gate's own steps on its bytes and turning each
 * failure into a problem. check_bundle reads the file up to the archive limit and passes it to
 * release_gate::verify_bundle, which collects failures. check_extension reads a ZIP, walks it with
 * walk_verified_archive and, when a release is given, runs check_release. Both paths pass their
 * failures to add_all, which reads the archive's names only when a missing manifest needs a hint.
 * Success yields one line saying what a signed copy would be accepted as.
 */
#include "tools/release-pack/src/check.hpp"

#include <cerrno>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/tar/tar.hpp"
#include "velkor/platform/zip/src/messages.hpp"
#include "velkor/platform/zip/zip.hpp"
#include "tools/release-gate/verify_bundle.hpp"
#include "tools/release-pack/src/refusal.hpp"

namespace velkor::tools::release_pack {
namespace {

namespace ext = velkor::extensions;
namespace package = velkor::bootstrap::package;
namespace render = velkor::platform::render;
using velkor::bootstrap::Failures;
using velkor::bootstrap::Message;
using velkor::bootstrap::Subject;
using render::Fault;

constexpr std::string_view PACKAGE_MANIFEST = "package.json";

// Every path the update archive names, in its order; as far as it reads.
[[nodiscard]] std::vector<std::string> tar_names(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> names;
    velkor::platform::tar::GzipTarReader reader(bytes);
    // Stops at the end or at the first entry that fails to read; the names read before it are
    // kept.
    for (auto item = reader.next(); item && item->has_value(); item = reader.next()) {
        names.push_back((*item)->path_bytes());
    }
    return names;
}

// Every name of the ZIP's central directory.
[[nodiscard]] std::vector<std::string> zip_names(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> names;
    auto zip = velkor::platform::zip::Reader::open(bytes);
    // A ZIP whose directory cannot be opened gives an empty list, so the hint has no names to work
    // from.
    if (!zip) return names;
    for (std::size_t index = 0; index < zip->size(); ++index) names.push_back(zip->entry(index).name());
    return names;
}

// The failures as problems; a manifest missing at the top, where the whole
// archive is one folder holding it, gets the hint that says so.
void add_all(Problems& problems, const Failures& failures, std::string_view manifest, std::string_view not_found,
             const std::function<std::vector<std::string>()>& names) {
    for (const Message& failure : failures) {
        Problem problem{Fault::message(failure), failure.subject, {}, {}};
        // The hint is added only when the failure names the manifest entry and its text equals the
        // not-found text exactly, so names() reads the archive again only in that case.
        if (failure.subject.kind == Subject::Kind::entry && failure.subject.first == manifest && failure == not_found) {
            problem.hint = one_folder_down(manifest, names());
        }
        problems.add(std::move(problem));
    }
}

}  // namespace

std::expected<std::string, Problems> check_bundle(const std::string& artifact, const std::string& target,
                                                  const std::string& version) {
    Problems problems(Subject::operand("ARTIFACT", artifact));
    // The gate holds the artifact whole and refuses it past the archive
    // limit; no more than one byte past that limit is ever needed to say so.
    auto bytes = velkor::platform::io::read_file_at_most(artifact, package::MAX_ARCHIVE_BYTES);
    if (!bytes) {
        // Too large means the file ran past MAX_ARCHIVE_BYTES, which the gate itself refuses; any
        // other read error is reported against the ARTIFACT operand.
        if (bytes.error().is_too_large()) {
            problems.add(velkor::bootstrap::messages::ARCHIVE_TOO_LARGE);
        } else {
            problems.add(cannot_read("ARTIFACT", artifact, bytes.error()));
        }
        return std::unexpected(std::move(problems));
    }
    Failures failures;
    if (auto verified = release_gate::verify_bundle(*bytes, version, target, &failures); !verified) {
        release_gate::BundleRefusal& refused = verified.error();
        // An empty list means the gate refused without recording a failure of its own.
        if (failures.empty()) {
            // Refused before the package was looked at (its private
            // directory could not be made, say): the gate's own line.
            if (refused.fault.form == Fault::Form::diagnostic) {
                // A diagnostic fault is passed on as it stands and ends the check.
                problems.add(std::move(refused.fault));
                return std::unexpected(std::move(problems));
            }
            // Any other refusal becomes the only failure, keeping its subject, so add_all can
            // still give the missing-manifest hint.
            failures.push_back(Message(std::move(refused.fault.text), std::move(refused.subject)));
        }
        // The gate's words for a package.json that is not there.
        const std::string not_found = velkor::platform::io::Error::os(ENOENT).display();
        add_all(problems, failures, PACKAGE_MANIFEST, not_found, [&] { return tar_names(*bytes); });
        return std::unexpected(std::move(problems));
    }
    return "Checked " + artifact + ": release-gate accepts a signed copy as the " + target + " update " + version;
}

std::expected<std::string, Problems> check_extension(const std::string& zip, const std::optional<Release>& release) {
    Problems problems(Subject::operand("ZIP", zip));
    auto source = ext::ArchiveSource::read(zip);
    if (!source) {
        // The read error is either an operating-system error or, in every other case, the archive
        // being too large.
        if (const auto* os = std::get_if<velkor::platform::io::Error>(&source.error())) {
            problems.add(cannot_read("ZIP", zip, *os));
        } else {
            problems.add(ext::messages::ARCHIVE_TOO_LARGE);
        }
        return std::unexpected(std::move(problems));
    }
    Failures failures;
    auto contents = ext::walk_verified_archive(source->bytes(), &failures);
    if (!contents) {
        // As with bundles, a refusal with no recorded failures is listed as the only failure.
        if (failures.empty()) failures.push_back(contents.error());
        add_all(problems, failures, ext::MANIFEST_ENTRY, velkor::platform::zip::text::FILE_NOT_FOUND,
                [&] { return zip_names(source->bytes()); });
        return std::unexpected(std::move(problems));
    }
    const ext::Manifest& manifest = contents->manifest;
    std::string line = "Checked " + zip + ": ";
    if (!release) {
        return line + "a signed copy passes addon-gate's archive and manifest checks as extension " + manifest.id +
               " " + manifest.version;
    }
    // Compares the manifest against the assigned extension id and version, and checks it against
    // the App version and target.
    if (auto checked = ext::check_release(manifest, release->extension_id, release->version, release->app_version,
                                          release->target);
        !checked) {
        problems.add(checked.error());
        return std::unexpected(std::move(problems));
    }
    return line + "addon-gate accepts a signed copy as extension " + manifest.id + " " + manifest.version +
           " for App " + release->app_version + " on " + render::quoted(release->target);
}

}  // namespace velkor::tools::release_pack
