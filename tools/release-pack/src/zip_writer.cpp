/*
 * Builds a whole ZIP archive in memory in bytes_. directory() and begin_file() each append a local
 * header and keep a Record, file_data() appends DEFLATE output right after it, and end_file()
 * patches the CRC and sizes into that header. finish() appends one central record per Record in
 * the same order, then the end record, and moves the bytes out, leaving the writer spent. Each
 * begin_file needs its end_file before the next entry, because records_.back() and the single
 * deflater_ belong to the open file. Time and date are fixed, and every size and offset is stored
 * in 32 bits.
 */
#include "tools/release-pack/src/zip_writer.hpp"

#include <new>

#include "velkor/platform/zip/src/format.hpp"

namespace velkor::tools::release_pack::zip {
namespace {

// The record signatures the reader looks for, from its own layout.
using velkor::platform::zip::format::CENTRAL_HEADER_SIG;
using velkor::platform::zip::format::EOCD_SIG;
using velkor::platform::zip::format::LOCAL_HEADER_SIG;
constexpr std::uint16_t VERSION_NEEDED = 20;                  // 2.0: DEFLATE, directories
constexpr std::uint16_t VERSION_MADE_BY = (3U << 8) | 30U;    // Unix, 3.0
constexpr std::uint16_t UTF8_NAMES = 0x0800;
constexpr std::uint16_t STORED = 0;
constexpr std::uint16_t DEFLATED = 8;
constexpr std::uint16_t DOS_TIME = 0;                         // 00:00:00
// DOS dates pack the day in bits 0-4, the month in bits 5-8 and the years since 1980 in bits 9-15,
// here 0, 1 and 1.
constexpr std::uint16_t DOS_DATE = (0U << 9) | (1U << 5) | 1U;  // 1980-01-01
// File-type bits that go, with the permission bits, into the high 16 bits of the external
// attributes; DOS_DIRECTORY sits in the low byte.
constexpr std::uint32_t UNIX_DIRECTORY = 0040000;
constexpr std::uint32_t UNIX_FILE = 0100000;
constexpr std::uint32_t DOS_DIRECTORY = 0x10;

// Offsets of the CRC-32 and the two sizes inside a local header.
constexpr std::size_t LOCAL_CRC = 14;

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void patch_le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The run of fields that local header and central record have in common,
// from "version needed" to the extra field's length (always 0).
void Writer::shared_fields(const Record& record) {
    put_le16(bytes_, VERSION_NEEDED);
    put_le16(bytes_, UTF8_NAMES);
    put_le16(bytes_, record.method);
    put_le16(bytes_, DOS_TIME);
    put_le16(bytes_, DOS_DATE);
    put_le32(bytes_, record.crc);
    put_le32(bytes_, record.compressed);
    put_le32(bytes_, record.size);
    put_le16(bytes_, static_cast<std::uint32_t>(record.name.size()));
    put_le16(bytes_, 0);
}

void Writer::local_header(const Record& record) {
    put_le32(bytes_, LOCAL_HEADER_SIG);
    shared_fields(record);
    put_text(bytes_, record.name);
}

void Writer::directory(std::string_view path, std::uint32_t mode) {
    Record record;
    record.name = std::string(path) + "/";
    record.method = STORED;
    record.crc = 0;
    // For mode 0755 this is 040755 shifted into the high half, with 0x10 in the low byte.
    record.external = ((UNIX_DIRECTORY | (mode & 0777U)) << 16) | DOS_DIRECTORY;
    record.offset = static_cast<std::uint32_t>(bytes_.size());
    local_header(record);
    records_.push_back(std::move(record));
}

void Writer::begin_file(std::string_view path, std::uint32_t mode) {
    Record record;
    record.name = std::string(path);
    record.method = DEFLATED;
    record.external = (UNIX_FILE | (mode & 0777U)) << 16;
    record.offset = static_cast<std::uint32_t>(bytes_.size());
    // The header is written before any data, using whatever crc and sizes the new Record holds;
    // end_file overwrites them in place.
    local_header(record);
    records_.push_back(std::move(record));
    deflater_ = std::make_unique<Deflater>();
    if (!deflater_->ready()) throw std::bad_alloc();
    data_start_ = bytes_.size();
}

void Writer::file_data(std::span<const std::uint8_t> data) { deflater_->write(data, bytes_); }

void Writer::end_file() {
    deflater_->finish(bytes_);
    Record& record = records_.back();
    record.crc = deflater_->crc();
    record.size = static_cast<std::uint32_t>(deflater_->length());
    // The compressed size is everything the deflater appended since data_start_, counted after
    // finish has flushed its last output.
    record.compressed = static_cast<std::uint32_t>(bytes_.size() - data_start_);
    // A 4-byte signature plus version, flags, method, time and date at 2 bytes each puts the CRC
    // at 14. The compressed size follows at 18 and the size at 22, the order shared_fields wrote
    // them.
    patch_le32(bytes_, record.offset + LOCAL_CRC, record.crc);
    patch_le32(bytes_, record.offset + LOCAL_CRC + 4, record.compressed);
    patch_le32(bytes_, record.offset + LOCAL_CRC + 8, record.size);
    deflater_.reset();
}

std::vector<std::uint8_t> Writer::finish() {
    const auto directory_offset = static_cast<std::uint32_t>(bytes_.size());
    for (const Record& record : records_) {
        put_le32(bytes_, CENTRAL_HEADER_SIG);
        put_le16(bytes_, VERSION_MADE_BY);
        shared_fields(record);
        put_le16(bytes_, 0);  // comment
        put_le16(bytes_, 0);  // disk number
        put_le16(bytes_, 0);  // internal attributes
        put_le32(bytes_, record.external);
        put_le32(bytes_, record.offset);
        put_text(bytes_, record.name);
    }
    const auto directory_size = static_cast<std::uint32_t>(bytes_.size() - directory_offset);
    put_le32(bytes_, EOCD_SIG);
    put_le16(bytes_, 0);  // this disk
    put_le16(bytes_, 0);  // disk of the central directory
    // The count of entries on this disk and the total count are the same, since the archive is a
    // single disk.
    put_le16(bytes_, static_cast<std::uint32_t>(records_.size()));
    put_le16(bytes_, static_cast<std::uint32_t>(records_.size()));
    put_le32(bytes_, directory_size);
    put_le32(bytes_, directory_offset);
    put_le16(bytes_, 0);  // comment length
    return std::move(bytes_);
}

}  // namespace velkor::tools::release_pack::zip
