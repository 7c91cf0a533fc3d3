#pragma once
// A ZIP archive built in memory: files DEFLATE-compressed, directories
// stored empty, every entry with the same DOS time (1980-01-01 00:00), the
// UTF-8 name flag, the Unix type and permission bits in the external
// attributes, and no extra fields, so nothing depends on the machine.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release-pack/src/deflate.hpp"

namespace velkor::tools::release_pack::zip {

class Writer {
public:
    void directory(std::string_view path, std::uint32_t mode);

    // A file's content arrives in pieces between begin_file and end_file.
    void begin_file(std::string_view path, std::uint32_t mode);
    void file_data(std::span<const std::uint8_t> data);
    void end_file();

    // The central directory and its end record; hands over the bytes.
    [[nodiscard]] std::vector<std::uint8_t> finish();

private:
    struct Record {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::uint32_t external = 0;
        std::uint32_t offset = 0;
    };

    void shared_fields(const Record& record);
    void local_header(const Record& record);

    std::vector<std::uint8_t> bytes_;
    std::vector<Record> records_;
    std::unique_ptr<Deflater> deflater_;
    std::size_t data_start_ = 0;
};

}  // namespace velkor::tools::release_pack::zip
