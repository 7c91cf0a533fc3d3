// release-pack: makes the release archives the gates accept.
//
//   release-pack bundle TREE TARGET VERSION OUTPUT
//   release-pack extension DIR OUTPUT
//
// Every operand after the mode is an operand, including one that begins with
// "-". The archive is built and checked in memory first; OUTPUT is written
// only when every check has passed, and then all at once.
#include <cerrno>
#include <csignal>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"
#include "velkor/platform/unicode/unicode.hpp"
#include "tools/release-pack/src/output.hpp"
#include "tools/release-pack/src/pack.hpp"

namespace {

using velkor::platform::render::Fault;

constexpr std::string_view USAGE =
    "Expected bundle, tree, target, version, and output file, or extension, directory, and output file";
constexpr std::string_view OPERANDS_NOT_UTF8 = "Operands must be valid UTF-8";
constexpr std::string_view BUNDLE_MODE = "bundle";
constexpr std::string_view EXTENSION_MODE = "extension";
constexpr std::string_view PACKED = "Packed ";
constexpr std::string_view DIGEST_PREFIX = " sha256:";

// Success text, or the fault to report.
[[nodiscard]] std::expected<std::string, Fault> run(const std::vector<std::string>& args) {
    const bool bundle = args.size() == 5 && args[0] == BUNDLE_MODE;
    const bool extension = args.size() == 3 && args[0] == EXTENSION_MODE;
    if (!bundle && !extension) return std::unexpected(Fault::message(std::string(USAGE)));
    for (const auto& arg : args) {
        if (!velkor::platform::unicode::is_utf8(arg)) return std::unexpected(Fault::message(std::string(OPERANDS_NOT_UTF8)));
    }
    auto archive = bundle ? release_pack::pack_bundle(args[1], args[2], args[3]) : release_pack::pack_extension(args[1]);
    if (!archive) return std::unexpected(archive.error());
    const std::string& output = args.back();
    if (auto written = release_pack::publish(output, *archive); !written) {
        return std::unexpected(Fault::diagnostic(written.error().diagnostic()));
    }
    return std::string(PACKED) + output + std::string(DIGEST_PREFIX) +
           velkor_desktop_bootstrap::package::sha256(*archive);
}

int fail(const Fault& fault) {
    // Best effort: if standard error is gone there is nobody left to tell.
    static_cast<void>(velkor::platform::io::write_all(2, velkor::platform::render::error_line(fault)));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe must surface as a write error with status 1, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    std::expected<std::string, Fault> outcome = std::unexpected(Fault{});
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        outcome = run(args);
    } catch (const std::bad_alloc&) {
        outcome = std::unexpected(Fault::diagnostic(velkor::platform::io::Error::os(ENOMEM).diagnostic()));
    }
    if (!outcome) return fail(outcome.error());
    std::string line = std::move(*outcome);
    line += '\n';
    if (const auto written = velkor::platform::io::write_all(1, line); !written) {
        return fail(Fault::diagnostic(written.error().diagnostic()));
    }
    return 0;
}
