// libFuzzer harness for the extraction of an update archive into a scratch
// directory, removed after each input. The first input byte picks the mode:
// odd, the rest is the compressed artifact as given; even, the rest is a tar
// stream that the harness compresses first, so that the effort goes into tar
// structure, paths and links rather than into DEFLATE.
//
// What must hold for every input:
// - nothing appears beside the destination in the scratch directory (no
//   write escaped it);
// - after a failure the destination is gone;
// - after a success every file's permission bits lie within 0777, and every
//   link's target text stays inside the package when resolved.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "velkor/bootstrap/package.hpp"

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> tar) {
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(tar.size())) + 64);
    z_stream zs{};
    check(deflateInit2(&zs, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    zs.next_in = const_cast<Bytef*>(tar.data());
    zs.avail_in = static_cast<uInt>(tar.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    check(deflate(&zs, Z_FINISH) == Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

const fs::path& scratch() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "velkor-fuzz-extract-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return fs::canonical(pattern);
    }();
    return path;
}

bool within(const fs::path& path, const fs::path& root) {
    const std::string p = path.string(), r = root.string();
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

void check_tree(const fs::path& root) {
    const fs::path real_root = fs::canonical(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            check(within(fs::canonical(it->path()), real_root));
        } else if (fs::is_regular_file(status)) {
            struct stat st {};
            check(::lstat(it->path().c_str(), &st) == 0 && (st.st_mode & 07000) == 0);
        } else {
            check(fs::is_directory(status));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<std::uint8_t> compressed;
    std::span<const std::uint8_t> archive = rest;
    if ((data[0] & 1) == 0) {
        compressed = compress(rest);
        archive = compressed;
    }

    const fs::path destination = scratch() / "package";
    auto result = velkor::bootstrap::package::extract(archive, destination);
    std::error_code ec;
    if (result) {
        check_tree(destination);
    } else {
        check(!fs::exists(fs::symlink_status(destination, ec)));
    }
    fs::remove_all(destination, ec);
    // Nothing may have been written beside the destination.
    check(fs::is_empty(scratch()));
    return 0;
}
