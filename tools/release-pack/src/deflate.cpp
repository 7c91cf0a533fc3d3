#include "tools/release-pack/src/deflate.hpp"

#include <array>
#include <new>

namespace velkor::tools::release_pack {
namespace {

constexpr int LEVEL = 9;
constexpr int RAW_WINDOW_BITS = -15;  // negative: no zlib wrapper, raw DEFLATE
constexpr int MEMORY_LEVEL = 8;
constexpr std::size_t OUT_CHUNK = 65536;

// Header fields: magic, DEFLATE method, no flags, time 0, "maximum
// compression" as the extra flags of level 9, operating system unknown.
constexpr std::array<std::uint8_t, 10> GZIP_HEADER = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 255};

}  // namespace

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_le16(out, value & 0xffffU);
    put_le16(out, value >> 16);
}

Deflater::Deflater() {
    ready_ = deflateInit2(&stream_, LEVEL, Z_DEFLATED, RAW_WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

Deflater::~Deflater() {
    if (ready_) deflateEnd(&stream_);
}

void Deflater::run(std::span<const std::uint8_t> input, int flush, std::vector<std::uint8_t>& out) {
    // zlib takes at most 4 GiB per call; callers hand over buffers far smaller.
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    while (true) {
        const std::size_t before = out.size();
        out.resize(before + OUT_CHUNK);
        stream_.next_out = out.data() + before;
        stream_.avail_out = static_cast<uInt>(OUT_CHUNK);
        const int status = deflate(&stream_, flush);
        out.resize(out.size() - stream_.avail_out);
        if (status == Z_STREAM_END) return;
        // With room to spare and nothing left to take, this call is done.
        if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out != 0) return;
        if (status != Z_OK && status != Z_BUF_ERROR) throw std::bad_alloc();  // state lost: treat as memory
    }
}

void Deflater::write(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    if (input.empty()) return;
    crc_ = static_cast<std::uint32_t>(crc32(crc_, input.data(), static_cast<uInt>(input.size())));
    length_ += input.size();
    run(input, Z_NO_FLUSH, out);
}

void Deflater::finish(std::vector<std::uint8_t>& out) { run({}, Z_FINISH, out); }

GzipWriter::GzipWriter() : bytes_(GZIP_HEADER.begin(), GZIP_HEADER.end()) {}

std::vector<std::uint8_t> GzipWriter::finish() {
    deflater_.finish(bytes_);
    put_le32(bytes_, deflater_.crc());
    put_le32(bytes_, static_cast<std::uint32_t>(deflater_.length()));  // length modulo 2^32
    return std::move(bytes_);
}

}  // namespace velkor::tools::release_pack
