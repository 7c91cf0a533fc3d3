// release-pack: makes the release archives the gates accept, and checks one
// made elsewhere before it is signed.
//
//   release-pack bundle TREE TARGET VERSION OUTPUT
//   release-pack extension DIR OUTPUT
//   release-pack check bundle ARTIFACT TARGET VERSION
//   release-pack check extension ZIP [EXTENSION-ID VERSION APP-VERSION TARGET]
//   release-pack --help | --version
//
// Every operand after the mode is an operand, including one that begins with
// "-"; the two options are only ever the one argument. The archive is built
// and checked in memory first; OUTPUT is written only when every check has
// passed, and then all at once. A refusal is the gate's own text followed by
// what it concerns: the entry, the manifest field or the operand.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/common/exit.hpp"
#include "tools/release-pack/src/check.hpp"
#include "tools/release-pack/src/output.hpp"
#include "tools/release-pack/src/pack.hpp"

#ifndef RELEASE_PACK_VERSION
#error "RELEASE_PACK_VERSION must name the project version"
#endif

namespace {

using velkor::platform::render::Fault;

constexpr std::string_view USAGE =
    "Expected bundle, tree, target, version, and output file, or extension, directory, and output file, "
    "or check and what to check (release-pack --help)";
constexpr std::string_view BUNDLE_MODE = "bundle";
constexpr std::string_view EXTENSION_MODE = "extension";
constexpr std::string_view CHECK_MODE = "check";
constexpr std::string_view PACKED = "Packed ";
constexpr std::string_view DIGEST_PREFIX = " sha256:";

constexpr std::string_view HELP =
    "Usage:\n"
    "  release-pack bundle TREE TARGET VERSION OUTPUT\n"
    "  release-pack extension DIR OUTPUT\n"
    "  release-pack check bundle ARTIFACT TARGET VERSION\n"
    "  release-pack check extension ZIP [EXTENSION-ID VERSION APP-VERSION TARGET]\n"
    "  release-pack --help | --version\n"
    "\n"
    "bundle packs TREE as the update archive release-gate accepts for TARGET\n"
    "(darwin-aarch64, windows-x86_64 or windows-aarch64) and VERSION (such as 1.4.0).\n"
    "extension packs DIR, holding manifest.json, as the ZIP addon-gate accepts.\n"
    "check runs on an unsigned artifact everything the gate runs after the\n"
    "signature, and gives the gate's verdict on a signed copy.\n"
    "\n"
    "A refusal is one line on standard error, the gate's text and what it is about:\n"
    "  Error: \"Unsafe package path\" at \"resources/CON.txt\"\n"
    "Signing stays minisign's job. See release-pack(1).";

[[nodiscard]] velkor::tools::common::Outcome pack(const std::vector<std::string>& args, bool bundle) {
    const std::string& output = args.back();
    if (auto usable = velkor::tools::release_pack::check_output(output, args[1]); !usable) return std::unexpected(usable.error());
    auto archive = bundle ? velkor::tools::release_pack::pack_bundle(args[1], args[2], args[3]) : velkor::tools::release_pack::pack_extension(args[1]);
    if (!archive) return std::unexpected(archive.error());
    const std::string line =
        std::string(PACKED) + output + std::string(DIGEST_PREFIX) + velkor::bootstrap::package::sha256(*archive);
    // The line is written while the archive can still be taken back: a run
    // that cannot say it packed leaves nothing at OUTPUT, exit status 1.
    const auto announce = [&] { return velkor::tools::common::write_success_line(line); };
    if (auto written = velkor::tools::release_pack::publish(output, *archive, announce); !written) {
        return std::unexpected(Fault::diagnostic(written.error().diagnostic()));
    }
    return std::string();  // already written
}

// args[0] is "check".
[[nodiscard]] velkor::tools::common::Outcome check(const std::vector<std::string>& args) {
    if (args[1] == BUNDLE_MODE) return velkor::tools::release_pack::check_bundle(args[2], args[3], args[4]);
    std::optional<velkor::tools::release_pack::Release> release;
    if (args.size() == 7) release = velkor::tools::release_pack::Release{args[3], args[4], args[5], args[6]};
    return velkor::tools::release_pack::check_extension(args[2], release);
}

// Success text, or the fault to report.
[[nodiscard]] velkor::tools::common::Outcome run(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "--help") return std::string(HELP);
    if (args.size() == 1 && args[0] == "--version") return "release-pack " + std::string(RELEASE_PACK_VERSION);
    const bool bundle = args.size() == 5 && args[0] == BUNDLE_MODE;
    const bool extension = args.size() == 3 && args[0] == EXTENSION_MODE;
    const bool checking = args.size() >= 2 && args[0] == CHECK_MODE &&
                          ((args[1] == BUNDLE_MODE && args.size() == 5) ||
                           (args[1] == EXTENSION_MODE && (args.size() == 3 || args.size() == 7)));
    if (!bundle && !extension && !checking) return std::unexpected(Fault::message(std::string(USAGE)));
    if (const auto text = velkor::tools::common::require_utf8(args); !text) return std::unexpected(text.error());
    return checking ? check(args) : pack(args, bundle);
}

}  // namespace

int main(int argc, char** argv) { return velkor::tools::common::run_and_report(argc, argv, run); }
