// libFuzzer harness for the extension archive walk: the input is taken as an
// archive whose signature already holds, so every byte reaches the ZIP
// reader, the path and duplicate rules, the content reads and the manifest.
// A passing archive must satisfy what the walk promises about it.
// fuzz-sources: extensions/src/archive_walk.cpp extensions/src/parse_manifest.cpp extensions/src/validate_manifest.cpp bootstrap/src/package/safe_relative.cpp platform/zip/src/*.cpp platform/json/src/*.cpp platform/semver/src/*.cpp platform/unicode/src/*.cpp platform/render/src/*.cpp
// fuzz-libs: -lz -licuuc
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "bootstrap/package.hpp"
#include "extensions/archive.hpp"
#include "platform/unicode/unicode.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto walked = velkor_extensions::walk_verified_archive(std::span<const std::uint8_t>(data, size));
    if (!walked) {
        // Every refusal names its fault.
        check(!walked.error().empty());
        return 0;
    }
    // The file set holds safe, case-distinct paths without trailing "/",
    // and the manifest came from one of them.
    check(walked->archive_files.contains(std::string(velkor_extensions::MANIFEST_ENTRY)));
    std::set<std::string> folded;
    for (const auto& path : walked->archive_files) {
        check(!path.empty() && !path.ends_with('/'));
        check(velkor_desktop_bootstrap::package::safe_relative(path).has_value());
        check(folded.insert(platform::unicode::to_lower(path)).second);
    }
    return 0;
}
