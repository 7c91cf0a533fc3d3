#pragma once
// Raw DEFLATE with one fixed setting (level 9, 32 KiB window, default
// strategy), so that the same input gives the same bytes wherever it is
// packed; and the gzip member around it, with neither name nor time.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

namespace velkor::tools::release_pack {

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // False when zlib could not allocate its state.
    [[nodiscard]] bool ready() const { return ready_; }

    // Compresses input onto out; finish ends the stream. CRC-32 and length of
    // the input are kept for the container.
    void write(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);
    void finish(std::vector<std::uint8_t>& out);

    [[nodiscard]] std::uint32_t crc() const { return crc_; }
    [[nodiscard]] std::uint64_t length() const { return length_; }

private:
    void run(std::span<const std::uint8_t> input, int flush, std::vector<std::uint8_t>& out);

    z_stream stream_{};
    bool ready_ = false;
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

// A gzip member built in memory: header (no name, no time, no extra
// fields), the DEFLATE stream, then CRC-32 and length.
class GzipWriter {
public:
    GzipWriter();
    [[nodiscard]] bool ready() const { return deflater_.ready(); }
    void write(std::span<const std::uint8_t> input) { deflater_.write(input, bytes_); }
    void write(std::string_view text) {
        write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Ends the member and hands over its bytes.
    [[nodiscard]] std::vector<std::uint8_t> finish();

private:
    Deflater deflater_;
    std::vector<std::uint8_t> bytes_;
};

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value);
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value);

}  // namespace velkor::tools::release_pack
