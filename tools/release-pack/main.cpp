// release-pack: makes the release archives the gates accept.
//
//   release-pack bundle TREE TARGET VERSION OUTPUT
//   release-pack extension DIR OUTPUT
//
// Every operand after the mode is an operand, including one that begins with
// "-". The archive is built and checked in memory first; OUTPUT is written
// only when every check has passed, and then all at once.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/common/exit.hpp"
#include "tools/release-pack/src/output.hpp"
#include "tools/release-pack/src/pack.hpp"

namespace {

using velkor::platform::render::Fault;

constexpr std::string_view USAGE =
    "Expected bundle, tree, target, version, and output file, or extension, directory, and output file";
constexpr std::string_view BUNDLE_MODE = "bundle";
constexpr std::string_view EXTENSION_MODE = "extension";
constexpr std::string_view PACKED = "Packed ";
constexpr std::string_view DIGEST_PREFIX = " sha256:";

// Success text, or the fault to report.
[[nodiscard]] velkor_tools::Outcome run(const std::vector<std::string>& args) {
    const bool bundle = args.size() == 5 && args[0] == BUNDLE_MODE;
    const bool extension = args.size() == 3 && args[0] == EXTENSION_MODE;
    if (!bundle && !extension) return std::unexpected(Fault::message(std::string(USAGE)));
    if (const auto text = velkor_tools::require_utf8(args); !text) return std::unexpected(text.error());
    const std::string& output = args.back();
    if (auto usable = release_pack::check_output(output, args[1]); !usable) return std::unexpected(usable.error());
    auto archive = bundle ? release_pack::pack_bundle(args[1], args[2], args[3]) : release_pack::pack_extension(args[1]);
    if (!archive) return std::unexpected(archive.error());
    if (auto written = release_pack::publish(output, *archive); !written) {
        return std::unexpected(Fault::diagnostic(written.error().diagnostic()));
    }
    return std::string(PACKED) + output + std::string(DIGEST_PREFIX) +
           velkor_desktop_bootstrap::package::sha256(*archive);
}

}  // namespace

int main(int argc, char** argv) { return velkor_tools::run_and_report(argc, argv, run); }
