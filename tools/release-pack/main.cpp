// release-pack: makes the release archives the gates accept, and checks one
// made elsewhere before it is signed.
//
//   release-pack bundle TREE TARGET VERSION OUTPUT
//   release-pack extension DIR OUTPUT
//   release-pack check bundle ARTIFACT TARGET VERSION
//   release-pack check extension ZIP [EXTENSION-ID VERSION APP-VERSION TARGET]
//   release-pack --help | --version
//
// --json before the mode: the problems (none on success) as one JSON array
// on standard output, and every line for a person on standard error.
//
// Every operand after the mode is an operand, including one that begins with
// "-"; the options are only ever the one argument, or --json in front of
// the mode. The archive is built and checked in memory first; OUTPUT is
// written only when every check has passed, and then all at once. Every
// problem found is one line, the gate's own text followed by what it
// concerns: the entry, the manifest field or the operand; the first is the
// gate's verdict, and a count follows more than one.
#include <unistd.h>

#include <csignal>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/common/exit.hpp"
#include "tools/release-pack/src/check.hpp"
#include "tools/release-pack/src/output.hpp"
#include "tools/release-pack/src/pack.hpp"
#include "tools/release-pack/src/problems.hpp"

#ifndef RELEASE_PACK_VERSION
#error "RELEASE_PACK_VERSION must name the project version"
#endif

namespace {

namespace common = velkor::tools::common;
namespace io = velkor::platform::io;
using velkor::bootstrap::Subject;
using velkor::platform::render::Fault;
using velkor::tools::release_pack::Problems;

constexpr std::string_view USAGE =
    "Expected bundle, tree, target, version, and output file, or extension, directory, and output file, "
    "or check and what to check (release-pack --help)";
constexpr std::string_view BUNDLE_MODE = "bundle";
constexpr std::string_view EXTENSION_MODE = "extension";
constexpr std::string_view CHECK_MODE = "check";
constexpr std::string_view JSON_OPTION = "--json";
constexpr std::string_view PACKED = "Packed ";
constexpr std::string_view DIGEST_PREFIX = " sha256:";

constexpr std::string_view HELP =
    "Usage:\n"
    "  release-pack bundle TREE TARGET VERSION OUTPUT\n"
    "  release-pack extension DIR OUTPUT\n"
    "  release-pack check bundle ARTIFACT TARGET VERSION\n"
    "  release-pack check extension ZIP [EXTENSION-ID VERSION APP-VERSION TARGET]\n"
    "  release-pack --json bundle|extension|check ...\n"
    "  release-pack --help | --version\n"
    "\n"
    "bundle packs TREE as the update archive release-gate accepts for TARGET\n"
    "(darwin-aarch64, windows-x86_64 or windows-aarch64) and VERSION (such as 1.4.0).\n"
    "extension packs DIR, holding manifest.json, as the ZIP addon-gate accepts.\n"
    "check runs on an unsigned artifact everything the gate runs after the\n"
    "signature, and gives the gate's verdict on a signed copy.\n"
    "\n"
    "Every problem found is one line on standard error, the gate's text and\n"
    "what it is about, in the order the archive holds the entries; the first\n"
    "line is the gate's verdict, and a count follows more than one:\n"
    "  Error: \"Unsafe package path\" at \"resources/CON.txt\"\n"
    "  Error: \"Invalid extension id\" at \"manifest.json\" field \"$.id\"\n"
    "  2 problems\n"
    "--json also prints them as one JSON array on standard output ([] on\n"
    "success, the success line then going to standard error):\n"
    "  [{\"text\": \"Unsafe package path\", \"subject\": \"resources/CON.txt\",\n"
    "    \"kind\": \"entry\"}, ...]\n"
    "Signing stays minisign's job. See release-pack(1).";

// A success text (empty: already written), or every problem found.
using Outcome = std::expected<std::string, Problems>;

[[nodiscard]] std::unexpected<Problems> refused(Fault fault) {
    Problems problems;
    problems.add(std::move(fault));
    return std::unexpected(std::move(problems));
}

// The success line where it goes: on standard output, or with --json on
// standard error beside "[]" on standard output. Either way all of it or a
// failure, so that a run never succeeds without having said so.
[[nodiscard]] std::expected<void, io::Error> announce(std::string_view line, bool json) {
    if (!json) return common::write_success_line(line);
    std::string text(line);
    text += '\n';
    if (auto written = io::write_all(STDERR_FILENO, text); !written) return written;
    return io::write_all(STDOUT_FILENO, "[]\n");
}

[[nodiscard]] Outcome pack(const std::vector<std::string>& args, bool bundle, bool json) {
    namespace release_pack = velkor::tools::release_pack;
    const std::string& output = args.back();
    Problems problems(Subject::operand(bundle ? "TREE" : "DIR", args[1]));
    release_pack::check_output(output, args[1], problems);
    auto archive = bundle ? release_pack::pack_bundle(args[1], args[2], args[3], problems)
                          : release_pack::pack_extension(args[1], problems);
    if (!archive || !problems.empty()) return std::unexpected(std::move(problems));
    const std::string line =
        std::string(PACKED) + output + std::string(DIGEST_PREFIX) + velkor::bootstrap::package::sha256(*archive);
    // The line is written while the archive can still be taken back: a run
    // that cannot say it packed leaves nothing at OUTPUT, exit status 1.
    std::optional<io::Error> untold;
    const auto told = [&]() -> std::expected<void, io::Error> {
        auto written = announce(line, json);
        if (!written) untold = written.error();
        return written;
    };
    if (auto written = release_pack::publish(output, *archive, told); !written) {
        if (untold) return refused(Fault::diagnostic(untold->diagnostic()));
        problems.add(release_pack::cannot_write("OUTPUT", output, written.error()));
        return std::unexpected(std::move(problems));
    }
    return std::string();  // already written
}

// args[0] is "check".
[[nodiscard]] Outcome check(const std::vector<std::string>& args) {
    namespace release_pack = velkor::tools::release_pack;
    if (args[1] == BUNDLE_MODE) return release_pack::check_bundle(args[2], args[3], args[4]);
    std::optional<release_pack::Release> release;
    if (args.size() == 7) release = release_pack::Release{args[3], args[4], args[5], args[6]};
    return release_pack::check_extension(args[2], release);
}

// Success text, or the problems to report.
[[nodiscard]] Outcome run(const std::vector<std::string>& args, bool json) {
    if (!json && args.size() == 1 && args[0] == "--help") return std::string(HELP);
    if (!json && args.size() == 1 && args[0] == "--version") {
        return "release-pack " + std::string(RELEASE_PACK_VERSION);
    }
    const bool bundle = args.size() == 5 && args[0] == BUNDLE_MODE;
    const bool extension = args.size() == 3 && args[0] == EXTENSION_MODE;
    const bool checking = args.size() >= 2 && args[0] == CHECK_MODE &&
                          ((args[1] == BUNDLE_MODE && args.size() == 5) ||
                           (args[1] == EXTENSION_MODE && (args.size() == 3 || args.size() == 7)));
    if (!bundle && !extension && !checking) return refused(Fault::message(std::string(USAGE)));
    if (const auto text = common::require_utf8(args); !text) return refused(text.error());
    return checking ? check(args) : pack(args, bundle, json);
}

// Best effort: with standard error gone there is nobody left to tell.
void say(int fd, std::string_view text) { static_cast<void>(io::write_all(fd, text)); }

[[nodiscard]] int report(const Outcome& outcome, bool json) {
    if (!outcome) {
        if (json) say(STDOUT_FILENO, outcome.error().json());
        say(STDERR_FILENO, outcome.error().lines());
        return 1;
    }
    if (outcome->empty()) return 0;  // written by the run
    if (auto written = announce(*outcome, json); !written) {
        say(STDERR_FILENO, velkor::platform::render::error_line(Fault::diagnostic(written.error().diagnostic())));
        return 1;
    }
    return 0;
}

}  // namespace

// The tools' one exit path, with a list of problems where they print one
// line: a closed pipe is a write error, not a signal, and memory that runs
// out anywhere is the out-of-memory line.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const bool json = !args.empty() && args[0] == JSON_OPTION;
        if (json) args.erase(args.begin());
        return report(run(args, json), json);
    } catch (const std::bad_alloc&) {
        say(STDERR_FILENO, common::OUT_OF_MEMORY_LINE);
        return 1;
    }
}
