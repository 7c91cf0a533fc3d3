#pragma once
// Reader of a ZIP archive held in memory (ZIP64 included; methods stored and
// DEFLATE). It never copies the archive: the caller keeps the bytes alive for
// as long as a Reader or an EntryReader made from them is in use.
//
// Every central-directory record is its own entry, in directory order, even
// when two records carry byte-identical names: a verifier must see every
// record an installer might pick.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::platform::zip {

enum class ErrorKind : std::uint8_t {
    invalid_archive,      // "invalid Zip archive: <detail>"
    unsupported_archive,  // "unsupported Zip archive: <detail>"
    io,                   // "i/o error: <detail>"
    file_not_found,       // "specified file not found in archive"
    unsupported_method,   // "compression method not supported: <detail>"
    content,              // <detail> alone: size, checksum and DEFLATE faults
};

struct Error {
    ErrorKind kind = ErrorKind::invalid_archive;
    std::string detail;

    // The one-line text shown to the user.
    [[nodiscard]] std::string display() const;
};

// Host systems of "version made by" that change how the mode is derived.
inline constexpr std::uint8_t HOST_MS_DOS = 0;
inline constexpr std::uint8_t HOST_UNIX = 3;

// One central-directory record, as recorded there.
struct Entry {
    std::span<const std::uint8_t> raw_name;  // view into the archive bytes
    std::uint64_t size = 0;                  // declared uncompressed size
    std::uint64_t compressed_size = 0;
    std::uint64_t header_offset = 0;  // as recorded; the archive offset is added on open
    std::uint32_t crc32 = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint8_t host_system = 0;

    // The raw name when it is valid UTF-8, otherwise the bytes read as IBM
    // code page 437. The UTF-8 flag is not consulted. Never fails.
    [[nodiscard]] std::string name() const;
    // The name read through code page 437 when that is a second reading of
    // it: the UTF-8 flag is clear and the bytes are valid UTF-8 but not plain
    // ASCII. Readers that trust the flag (Python's zipfile) show the name so.
    [[nodiscard]] std::optional<std::string> second_reading() const;
    // Upper 16 bits on Unix; a directory or file mode derived from the
    // attributes on MS-DOS; on other hosts the upper 16 bits when non-zero.
    // No mode when the external attributes are zero.
    [[nodiscard]] std::optional<std::uint32_t> unix_mode() const;
    [[nodiscard]] bool encrypted() const { return (flags & 0x0001U) != 0; }
    // The name ends with "/".
    [[nodiscard]] bool is_dir() const;
};

// Where the DEFLATE stream of an entry with a data descriptor was found to
// end when its content was read to the end (internal to the reader).
enum class StreamEnd : std::uint8_t {
    unknown,             // not read to its end yet
    at_compressed_size,  // the final block ends exactly at the compressed size
    elsewhere,           // bytes follow the final block inside the compressed size
};

// Streams the uncompressed content of one entry. Move-only.
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    [[nodiscard]] const Entry& entry() const;

    // Fills at most out.size() bytes and returns how many. 0 for a non-empty
    // out means the content has ended and its CRC-32 matched. Fails with
    // "compression method not supported: <n>" at the first read of a method
    // other than stored or DEFLATE, with "File is larger than its declared
    // uncompressed size" as soon as the output outgrows the declared size,
    // with "Invalid checksum" at the end, and with the inflater's texts. A
    // failure is sticky: later reads give the same error. An empty out
    // returns 0 and checks nothing.
    [[nodiscard]] std::expected<std::size_t, Error> read(std::span<std::uint8_t> out);

private:
    struct State;
    explicit EntryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend class Reader;
};

class Reader {
public:
    // Finds the end record and reads every record of its directory. Work is
    // linear in the archive size whatever the archive claims.
    [[nodiscard]] static std::expected<Reader, Error> open(std::span<const std::uint8_t> archive);

    // Number of central-directory records.
    [[nodiscard]] std::size_t size() const { return records_.size(); }
    // index < size().
    [[nodiscard]] Entry entry(std::size_t index) const;

    // Checks the local header (its signature, its agreement with the central
    // record, its data descriptor, its Unicode Path fields), that the entry
    // shares no byte with an entry opened before it nor with the central
    // directory, and refuses encrypted entries; the method is judged only
    // when the content is read. Opening the same entry again is allowed.
    // index < size().
    [[nodiscard]] std::expected<EntryReader, Error> open_entry(std::size_t index);

    // First entry whose raw name bytes equal name exactly, else
    // "specified file not found in archive".
    [[nodiscard]] std::expected<std::size_t, Error> find(std::string_view name) const;
    [[nodiscard]] std::expected<EntryReader, Error> open_entry(std::string_view name);

    // The archive is one producers write: every byte from the start of the
    // archive to the central directory belongs to an entry (the local
    // records, header, data and descriptor, follow each other without a gap
    // from offset 0 up to the directory, with no data in front of the
    // archive), the data of an entry with a descriptor ends where a
    // streaming reader finds its end, and the end structures follow the
    // directory as producers write them (on the ZIP64 route a ZIP64 end
    // record without extensible data that the locator names; an end record
    // whose comment holds no end record, locator or central header
    // signature and runs to the end of the file, or is followed by fewer
    // than 10,240 zero bytes). Else "Unreferenced data between entries". Meant for after every entry
    // has been opened and read; an entry not opened yet is opened here.
    [[nodiscard]] std::expected<void, Error> check_unreferenced_data();

    // Bytes found in front of the archive proper (added to recorded offsets).
    [[nodiscard]] std::uint64_t archive_offset() const { return archive_offset_; }

private:
    Reader(std::span<const std::uint8_t> archive, std::uint64_t archive_offset,
           std::vector<std::uint64_t> records)
        : archive_(archive), archive_offset_(archive_offset), records_(std::move(records)) {}

    // An entry's bytes, from its local header to the end of its data.
    struct Span {
        std::uint64_t end = 0;
        std::size_t index = 0;  // SIZE_MAX for the central directory
        std::uint64_t data_start = 0;
        std::uint64_t record_end = 0;  // end of the data descriptor, else end
    };
    [[nodiscard]] std::expected<void, Error> claim(std::uint64_t start, const Span& span);
    [[nodiscard]] std::expected<void, Error> check_streamed_data(const Entry& entry, std::uint64_t data_start,
                                                                 std::size_t index) const;

    std::span<const std::uint8_t> archive_;
    std::uint64_t archive_offset_ = 0;
    std::uint64_t cd_start_ = 0;
    std::uint64_t cd_end_ = 0;
    // The end structures as found: the end record's position, and on the
    // ZIP64 route the offset its locator gives and its record size.
    std::uint64_t eocd_ = 0;
    bool zip64_ = false;
    std::uint64_t locator_given_ = 0;
    std::uint64_t eocd64_size_ = 0;
    [[nodiscard]] bool end_structures_canonical() const;
    std::vector<std::uint64_t> records_;  // position of each central record, in order
    // Ranges of the entries opened so far, and the directory's, keyed by
    // start. They never overlap, so one look-up judges a new range.
    std::map<std::uint64_t, Span> taken_;
    // Per record; shared with the entry readers, which may outlive a move.
    std::shared_ptr<std::vector<StreamEnd>> streams_;
    std::vector<bool> opened_;  // per record: its opening passed the overlap test
};

}  // namespace velkor::platform::zip
