// Verifies one extension release the way the App does before installing it:
// the key and signature envelopes, then the ZIP through Archive::verify.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velkor/envelope/envelope.hpp"
#include "velkor/extensions/archive.hpp"

namespace {

// Returns false when the file cannot be opened or a stream error occurs; reaching the end sets
// only eof and fail, so an empty file gives true.
bool read_bytes(const char* path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly seven arguments; a wrong count exits with 2, apart from the 1 used for any refusal.
    if (argc != 8) {
        std::fprintf(stderr, "usage: verify-extension KEY ZIP SIGNATURE ID VERSION APP-VERSION TARGET\n");
        return 2;
    }
    // Both envelopes are read before the ZIP, so a bad key or signature fails before the archive
    // is loaded.
    auto key = velkor::envelope::read_envelope(argv[1]);
    if (!key) {
        std::fprintf(stderr, "key: %s\n", key.error().diagnostic().c_str());
        return 1;
    }
    auto signature = velkor::envelope::read_envelope(argv[3]);
    if (!signature) {
        std::fprintf(stderr, "signature: %s\n", signature.error().diagnostic().c_str());
        return 1;
    }
    std::vector<std::uint8_t> zip;
    if (!read_bytes(argv[2], zip)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    // The ZIP bytes are moved in and not used after; arguments four to seven follow the usage
    // line's order.
    auto archive = velkor::extensions::Archive::verify(std::move(zip), *signature, *key, argv[4], argv[5],
                                                      argv[6], argv[7]);
    if (!archive) {
        std::fprintf(stderr, "refused: %s\n", archive.error().c_str());
        return 1;
    }
    std::printf("verified %s %s, %zu files\n", archive->manifest().id.c_str(), archive->manifest().version.c_str(),
                archive->archive_files().size());
    return 0;
}
