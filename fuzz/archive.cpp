// libFuzzer harness for the extension archive walk. The input is taken as an
// archive whose signature already holds, so every byte reaches the ZIP
// reader, the path and duplicate rules, the content reads and the manifest.
// Mutated content rarely keeps its CRC-32, so an input that starts with "M"
// is instead the text of "manifest.json", wrapped here into a well-formed
// archive beside a few files the manifest may name: that reaches the
// manifest reader and its rules against the archive's file set.
// A passing archive must satisfy what the walk promises about it.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zlib.h>

#include "velkor/bootstrap/package.hpp"
#include "velkor/extensions/archive.hpp"
#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A stored-only archive of the given files, with correct sizes and CRCs.
std::vector<std::uint8_t> wrap(const std::vector<std::pair<std::string_view, std::string_view>>& files) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> crcs;
    for (const auto& [name, data] : files) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        crcs.push_back(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
        put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
        put(out, crcs.back(), 4), put(out, static_cast<std::uint32_t>(data.size()), 4);
        put(out, static_cast<std::uint32_t>(data.size()), 4), put(out, static_cast<std::uint32_t>(name.size()), 2);
        put(out, 0, 2);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, data] = files[i];
        put(out, 0x02014b50, 4), put(out, 0x0314, 2), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2);
        put(out, 0, 4), put(out, crcs[i], 4), put(out, static_cast<std::uint32_t>(data.size()), 4);
        put(out, static_cast<std::uint32_t>(data.size()), 4), put(out, static_cast<std::uint32_t>(name.size()), 2);
        put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0100644U << 16, 4);
        put(out, offsets[i], 4);
        out.insert(out.end(), name.begin(), name.end());
    }
    const auto length = static_cast<std::uint32_t>(out.size()) - directory;
    put(out, 0x06054b50, 4), put(out, 0, 4), put(out, static_cast<std::uint32_t>(files.size()), 2);
    put(out, static_cast<std::uint32_t>(files.size()), 2), put(out, length, 4), put(out, directory, 4), put(out, 0, 2);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> wrapped;
    std::span<const std::uint8_t> archive(data, size);
    if (size > 0 && data[0] == 'M') {
        const std::string_view manifest(reinterpret_cast<const char*>(data) + 1, size - 1);
        wrapped = wrap({{"manifest.json", manifest}, {"bg.js", "run()"}, {"c.js", "x"}, {"ws/icon.png", "PNG"},
                        {"ws/page.html", "<p>"}, {"bin/x", "ELF"}, {"bin/y", "ELF"}});
        archive = wrapped;
    }
    auto walked = velkor::extensions::walk_verified_archive(archive);
    if (!walked) {
        // Every refusal names its fault.
        check(!walked.error().empty());
        return 0;
    }
    // The file set holds safe paths without trailing "/", distinct under
    // each duplicate key, and the manifest came from one of them.
    check(walked->archive_files.contains(std::string(velkor::extensions::MANIFEST_ENTRY)));
    std::set<std::string> lower;
    std::set<std::string> folded;
    std::set<std::string> upper;
    for (const auto& path : walked->archive_files) {
        check(!path.empty() && !path.ends_with('/'));
        check(velkor::bootstrap::package::safe_relative(path).has_value());
        check(lower.insert(velkor::platform::unicode::to_lower(path)).second);
        check(folded.insert(velkor::platform::unicode::fold_key(path)).second);
        check(upper.insert(velkor::platform::unicode::upper_key(path)).second);
    }
    return 0;
}
