// addon-gate: verifies one extension release and prints one verdict line.
//
//   addon-gate PUBLIC-KEY-FILE ZIP SIGNATURE-FILE EXTENSION-ID VERSION APP-VERSION TARGET
//
// Every argument is an operand, including one that begins with "-". The
// steps run in order and the first failure ends the run: both envelopes are
// opened before the ZIP is read, and a file is never read once an earlier
// step failed.
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velkor/envelope/envelope.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/platform/render/render.hpp"
#include "tools/common/exit.hpp"

namespace {

using velkor::platform::render::Fault;

constexpr std::string_view USAGE =
    "Expected public-key file, ZIP, signature file, extension ID, version, App version, and target";
constexpr std::string_view VERIFIED = "Extension signature, package identity, and App compatibility verified";
constexpr std::size_t OPERAND_COUNT = 7;

struct Operands {
    std::string public_key_file;
    std::string zip;
    std::string signature_file;
    std::string extension_id;
    std::string version;
    std::string app_version;
    std::string target;
};

[[nodiscard]] std::expected<Operands, Fault> collect(const std::vector<std::string>& args) {
    if (args.size() != OPERAND_COUNT) {
        return std::unexpected(Fault::message(std::string(USAGE)));
    }
    if (const auto text = velkor::tools::common::require_utf8(args); !text) {
        return std::unexpected(text.error());
    }
    return Operands{args[0], args[1], args[2], args[3], args[4], args[5], args[6]};
}

[[nodiscard]] velkor::tools::common::Outcome run(const std::vector<std::string>& args) {
    auto operands = collect(args);
    if (!operands) {
        return std::unexpected(operands.error());
    }
    auto public_key = velkor::envelope::read_envelope(operands->public_key_file);
    if (!public_key) {
        return std::unexpected(public_key.error().fault());
    }
    auto signature = velkor::envelope::read_envelope(operands->signature_file);
    if (!signature) {
        return std::unexpected(signature.error().fault());
    }
    auto source = velkor::extensions::ArchiveSource::read(operands->zip);
    if (!source) {
        if (const auto* os = std::get_if<velkor::platform::io::Error>(&source.error())) {
            return std::unexpected(Fault::diagnostic(os->diagnostic()));
        }
        return std::unexpected(Fault::message(std::string(velkor::extensions::messages::ARCHIVE_TOO_LARGE)));
    }
    auto archive = velkor::extensions::Archive::verify(std::move(*source), *signature, *public_key,
                                                      operands->extension_id, operands->version,
                                                      operands->app_version, operands->target);
    if (!archive) {
        return std::unexpected(Fault::message(std::move(archive.error())));
    }
    return std::string(VERIFIED);
}

}  // namespace

int main(int argc, char** argv) { return velkor::tools::common::run_and_report(argc, argv, run); }
