// "package.json" as a declaration: five members, all required, in the order
// of the array form. Read from its raw bytes; every string that is read must
// be UTF-8, the values of other keys are skipped by grammar only.
#include <array>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/json/json.hpp"

namespace velkor::platform::json {

template <>
struct Describe<velkor::bootstrap::package::Manifest> {
    using Manifest = velkor::bootstrap::package::Manifest;
    static constexpr std::string_view name = "struct Manifest";
    static constexpr std::array fields = {
        field<&Manifest::protocol>("protocol"),
        field<&Manifest::version>("version"),
        field<&Manifest::target>("target"),
        field<&Manifest::application>("application"),
        field<&Manifest::files>("files"),  // a repeated key inside: the last value wins
    };
};

}  // namespace velkor::platform::json

namespace velkor::bootstrap::package {

std::expected<Manifest, std::string> decode_manifest(std::string_view bytes) {
    auto manifest = velkor::platform::json::read_document<Manifest>(bytes);
    if (!manifest) return std::unexpected(err(std::move(manifest).error()));
    return std::move(*manifest);
}

std::expected<Manifest, Message> read_manifest(std::string_view bytes) {
    constexpr std::string_view file = "package.json";
    auto manifest = velkor::platform::json::read_document<Manifest>(bytes);
    if (!manifest) {
        const auto& error = manifest.error();
        return std::unexpected(
            Message(err(error), error.path.empty() ? Subject::entry(file) : Subject::field(file, error.path)));
    }
    return std::move(*manifest);
}

}  // namespace velkor::bootstrap::package
