// addon-gate: verifies one extension release and prints one verdict line.
//
//   addon-gate PUBLIC-KEY-FILE ZIP SIGNATURE-FILE EXTENSION-ID VERSION APP-VERSION TARGET
//
// Every argument is an operand, including one that begins with "-". The
// steps run in order and the first failure ends the run: both envelopes are
// opened before the ZIP is read, and a file is never read once an earlier
// step failed.
#include <csignal>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

#include "envelope/envelope.hpp"
#include "extensions/archive.hpp"
#include "platform/io/io.hpp"
#include "platform/render/render.hpp"
#include "platform/unicode/unicode.hpp"

namespace {

using platform::render::Fault;

constexpr std::string_view USAGE =
    "Expected public-key file, ZIP, signature file, extension ID, version, App version, and target";
constexpr std::string_view OPERANDS_NOT_UTF8 = "Operands must be valid UTF-8";
constexpr std::string_view VERIFIED = "Extension signature, package identity, and App compatibility verified\n";
constexpr int OPERAND_COUNT = 7;

struct Operands {
    std::string public_key_file;
    std::string zip;
    std::string signature_file;
    std::string extension_id;
    std::string version;
    std::string app_version;
    std::string target;
};

[[nodiscard]] std::expected<Operands, Fault> collect(int argc, char** argv) {
    if (argc - 1 != OPERAND_COUNT) {
        return std::unexpected(Fault::message(std::string(USAGE)));
    }
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        std::string operand(argv[i]);
        if (!platform::unicode::is_utf8(operand)) {
            return std::unexpected(Fault::message(std::string(OPERANDS_NOT_UTF8)));
        }
        texts.push_back(std::move(operand));
    }
    return Operands{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                    std::move(texts[4]), std::move(texts[5]), std::move(texts[6])};
}

[[nodiscard]] std::expected<void, Fault> run(int argc, char** argv) {
    auto operands = collect(argc, argv);
    if (!operands) {
        return std::unexpected(operands.error());
    }
    auto public_key = velkor_envelope::read_envelope(operands->public_key_file);
    if (!public_key) {
        return std::unexpected(public_key.error().fault());
    }
    auto signature = velkor_envelope::read_envelope(operands->signature_file);
    if (!signature) {
        return std::unexpected(signature.error().fault());
    }
    auto source = velkor_extensions::ArchiveSource::read(operands->zip);
    if (!source) {
        if (const auto* os = std::get_if<platform::io::Error>(&source.error())) {
            return std::unexpected(Fault::diagnostic(os->diagnostic()));
        }
        return std::unexpected(Fault::message(std::string(velkor_extensions::messages::ARCHIVE_TOO_LARGE)));
    }
    auto archive = velkor_extensions::Archive::verify(std::move(*source), *signature, *public_key,
                                                      operands->extension_id, operands->version,
                                                      operands->app_version, operands->target);
    if (!archive) {
        return std::unexpected(Fault::message(std::move(archive.error())));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output must be a write error we can report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    if (auto verdict = run(argc, argv); !verdict) {
        (void)platform::io::write_all(STDERR_FILENO, platform::render::error_line(verdict.error()));
        return EXIT_FAILURE;
    }
    if (auto written = platform::io::write_all(STDOUT_FILENO, VERIFIED); !written) {
        const Fault fault = Fault::diagnostic(written.error().diagnostic());
        (void)platform::io::write_all(STDERR_FILENO, platform::render::error_line(fault));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
