// libFuzzer harness for the ZIP entry list, the half of a differential check
// against Python's zipfile (fuzz/zip_differential.py). Under the fuzzer it
// opens the input and checks the list's own invariants; with VELKOR_ZIP_KEEP
// set to a directory it also writes there every input it accepts (and one in
// 256 of those it refuses), at most 20,000 files, for the script to replay:
// libFuzzer's own corpus keeps only inputs with new coverage. With
// VELKOR_ZIP_LIST set it prints, for each input it is given, a block that the
// script compares with zipfile's reading of the same bytes:
//
//   FILE <crc32 of the input, hex> <size>
//   OK                                         or   ERR <display text>
//   <name hex> <size> <compressed> <crc32> <local header position>   per entry
//
// The second differential compares what readers extract: with
// VELKOR_ZIP_KEEP_VERIFIED set to a directory the fuzzer also runs the
// verifier's whole walk (limits, paths, duplicates, every file read, every
// byte accounted for, manifest rules) and keeps every input that passes it,
// at most 20,000. With VELKOR_ZIP_EXTRACT set it prints, for each input, what
// the walk makes of it, as the script compares with the trees that unzip,
// bsdtar, 7-Zip and zipfile extract:
//
//   FILE <crc32 of the input, hex> <size>
//   OK                                         or   ERR <walk's text>
//   <d or f> <path hex> <crc32 of the content> <size>   per entry
#include <zlib.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "velkor/extensions/src/walk.hpp"
#include "velkor/platform/zip/zip.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const bool LISTING = std::getenv("VELKOR_ZIP_LIST") != nullptr;
const char* const KEEP_DIR = std::getenv("VELKOR_ZIP_KEEP");
constexpr unsigned MAX_KEPT = 20000;

void keep(const std::uint8_t* data, std::size_t size, bool accepted) {
    static unsigned kept = 0;
    static unsigned refused = 0;
    if (KEEP_DIR == nullptr || kept >= MAX_KEPT) return;
    if (!accepted && ++refused % 256 != 0) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%08lx-%zu", KEEP_DIR, crc32(0L, data, static_cast<uInt>(size)), size);
    if (FILE* f = std::fopen(path, "wb")) {
        if (std::fwrite(data, 1, size, f) == size) ++kept;
        std::fclose(f);
    }
}

const bool EXTRACTING = std::getenv("VELKOR_ZIP_EXTRACT") != nullptr;
const char* const KEEP_VERIFIED_DIR = std::getenv("VELKOR_ZIP_KEEP_VERIFIED");

bool walk_passes(const std::uint8_t* data, std::size_t size) {
    return velkor::extensions::walk_verified_archive(std::span(data, size)).has_value();
}

void keep_verified(const std::uint8_t* data, std::size_t size) {
    static unsigned kept = 0;
    if (KEEP_VERIFIED_DIR == nullptr || kept >= MAX_KEPT || !walk_passes(data, size)) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%08lx-%zu", KEEP_VERIFIED_DIR, crc32(0L, data, static_cast<uInt>(size)),
                  size);
    if (FILE* f = std::fopen(path, "wb")) {
        if (std::fwrite(data, 1, size, f) == size) ++kept;
        std::fclose(f);
    }
}

// What an installer of a verified archive writes: each entry under its path
// (the name as text without trailing "/"), a directory or a file of the
// content the reader gives.
void print_extraction(const std::uint8_t* data, std::size_t size) {
    std::printf("FILE %08lx %zu\n", crc32(0L, data, static_cast<uInt>(size)), size);
    auto walked = velkor::extensions::walk_verified_archive(std::span(data, size));
    if (!walked) {
        std::printf("ERR %s\n", walked.error().c_str());
        return;
    }
    auto reader = velkor::platform::zip::Reader::open(std::span(data, size));
    check(reader.has_value());
    std::printf("OK\n");
    std::vector<std::uint8_t> buffer(8192);
    for (std::size_t i = 0; i < reader->size(); ++i) {
        auto entry = reader->open_entry(i);
        check(entry.has_value());
        std::string path = entry->entry().name();
        while (!path.empty() && path.back() == '/') path.pop_back();
        const bool dir = entry->entry().is_dir();
        std::uint64_t length = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        while (!dir) {
            auto got = entry->read(buffer);
            check(got.has_value());
            if (*got == 0) break;
            crc = crc32(crc, buffer.data(), static_cast<uInt>(*got));
            length += *got;
        }
        std::printf("%c ", dir ? 'd' : 'f');
        for (const char c : path) std::printf("%02x", static_cast<unsigned char>(c));
        if (path.empty()) std::printf("-");
        std::printf(" %08lx %" PRIu64 "\n", crc, length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (EXTRACTING) {
        print_extraction(data, size);
        return 0;
    }
    keep_verified(data, size);
    auto reader = velkor::platform::zip::Reader::open(std::span(data, size));
    if (LISTING) {
        const auto crc = crc32(0L, data, static_cast<uInt>(size));
        std::printf("FILE %08lx %zu\n", crc, size);
        if (!reader) std::printf("ERR %s\n", reader.error().display().c_str());
    }
    keep(data, size, reader.has_value());
    if (!reader) {
        check(!reader.error().display().empty());
        return 0;
    }
    if (LISTING) std::printf("OK\n");
    // Every record lies inside the input: the list can never claim more
    // records than 46-byte headers fit in it.
    check(reader->size() <= size / 46);
    check(reader->archive_offset() <= size);
    for (std::size_t i = 0; i < reader->size(); ++i) {
        const velkor::platform::zip::Entry e = reader->entry(i);
        check(e.raw_name.data() >= data && e.raw_name.data() + e.raw_name.size() <= data + size);
        if (!LISTING) continue;
        for (const std::uint8_t b : e.raw_name) std::printf("%02x", b);
        if (e.raw_name.empty()) std::printf("-");
        std::printf(" %" PRIu64 " %" PRIu64 " %08" PRIx32 " %" PRIu64 "\n", e.size, e.compressed_size, e.crc32,
                    e.header_offset + reader->archive_offset());
    }
    return 0;
}
