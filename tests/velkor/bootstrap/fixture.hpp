#pragma once
// Test-only helpers: a private scratch directory, files written into it, and
// tar archives described entry by entry (PAX records for long names), built
// and gzip-compressed by the shared tar builder, so that hostile shapes need
// no producer that refuses to make them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/tar_builder.hpp"

namespace fixture {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = "/tmp/velkor-bootstrap-test-XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        // Canonical, so that the link guard passes on the scratch directory.
        char* real = ::realpath(made, nullptr);
        path_ = real;
        std::free(real);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TarEntry {
    std::string name;
    char type = '0';
    std::uint32_t mode = 0644;
    std::string data;
    std::string link;
    std::optional<std::uint64_t> declared_size;  // header size when it differs from data
};

inline TarEntry file(std::string name, std::string data, std::uint32_t mode = 0644) {
    return {std::move(name), '0', mode, std::move(data), {}, {}};
}
inline TarEntry dir(std::string name) { return {std::move(name), '5', 0755, {}, {}, {}}; }
inline TarEntry symlink(std::string name, std::string target) {
    return {std::move(name), '2', 0777, {}, std::move(target), {}};
}
inline TarEntry other(std::string name, char type) { return {std::move(name), type, 0644, {}, {}, {}}; }

namespace detail {

// One ustar header block from the shared tar builder; fields longer than
// theirs are cut (the archive carries them in a PAX record).
inline std::string header(const std::string& name, char type, std::uint32_t mode, std::uint64_t size,
                          const std::string& link) {
    const auto block = velkor::tests::support::tar::Header(std::string_view(name).substr(0, 100), type, size)
                           .mode(velkor::tests::support::tar::octal(mode, 8))
                           .link(std::string_view(link).substr(0, 100))
                           .seal();
    return {block.begin(), block.end()};
}

inline void pad(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }

using velkor::tests::support::tar::pax_record;

}  // namespace detail

// The archive as tar bytes; names or link targets over 100 bytes travel in a
// PAX record. With end_blocks, two zero blocks close it.
inline std::string tar(const std::vector<TarEntry>& entries, bool end_blocks = true) {
    std::string out;
    for (const auto& e : entries) {
        std::string pax;
        if (e.name.size() > 100) pax += detail::pax_record("path", e.name);
        if (e.link.size() > 100) pax += detail::pax_record("linkpath", e.link);
        if (!pax.empty()) {
            out += detail::header("PaxHeader", 'x', 0644, pax.size(), {});
            out += pax;
            detail::pad(out);
        }
        out += detail::header(e.name, e.type, e.mode, e.declared_size.value_or(e.data.size()), e.link);
        out += e.data;
        detail::pad(out);
    }
    if (end_blocks) out.append(1024, '\0');
    return out;
}

inline std::vector<std::uint8_t> gzip(const std::string& data) { return velkor::tests::support::tar::gzip(velkor::tests::support::tar::bytes(data)); }

inline std::vector<std::uint8_t> targz(const std::vector<TarEntry>& entries) { return gzip(tar(entries)); }

inline std::uint32_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0xffffffff;
    return status.st_mode & 07777;
}

}  // namespace fixture
