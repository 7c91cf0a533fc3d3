// The tar reader: headers, extension records and entry data over the
// decoded stream, which passes through the decoder's buffer only.
#include <algorithm>
#include <cstring>
#include <new>

#include "velkor/platform/tar/src/fields.hpp"
#include "velkor/platform/tar/tar.hpp"

namespace velkor::platform::tar {
namespace {

using fields::Block;
using fields::Format;

std::string numeric_error(std::string text, std::string_view what, std::string_view path) {
    text += " when getting ";
    text += what;
    text += " for ";
    text += fields::lossy_utf8(path);
    return text;
}

std::string_view field_of(const std::array<std::uint8_t, 512>& block, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + offset, length};
}

// The first numeric field of a header outside the grammar, in header order.
// The size has passed already, and so has a file's or directory's mode by
// the time this fault is reported; all NULs elsewhere read as 0.
std::optional<Error> numeric_fault(const std::array<std::uint8_t, 512>& block) {
    struct Field {
        std::size_t offset;
        std::size_t length;
        std::string_view what;
        bool base256;
    };
    static constexpr Field FIELDS[] = {
        {fields::CHKSUM, fields::CHKSUM_LEN, "cksum", false},   {fields::MODE, fields::MODE_LEN, "mode", false},
        {fields::UID, fields::ID_LEN, "uid", true},             {fields::GID, fields::ID_LEN, "gid", true},
        {fields::SIZE, fields::SIZE_LEN, "size", true},         {fields::MTIME, fields::MTIME_LEN, "mtime", true},
        {fields::DEVMAJOR, fields::DEV_LEN, "devmajor", false}, {fields::DEVMINOR, fields::DEV_LEN, "devminor", false},
    };
    for (const auto& field : FIELDS) {
        const auto bytes = field_of(block, field.offset, field.length);
        if (fields::read_numeric(bytes, field.base256)) continue;
        return Error(numeric_error(fields::numeric_fault(bytes, false), field.what, fields::header_path(block)));
    }
    return std::nullopt;
}

// Exactly one trailing NUL is dropped from a long-name or long-link record.
std::string without_trailing_nul(std::string data) {
    if (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

// What the records read so far say about the entry still to come. The PAX
// facts point into pax_data.
struct Pending {
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    std::optional<std::string> pax_data;
    fields::PaxFacts pax;
    std::optional<Error> numeric_fault;  // of the first record header with one

    [[nodiscard]] bool any() const { return long_name || long_link || pax_data; }
    // The readers do not agree on which of two sources of one name wins.
    [[nodiscard]] bool two_name_sources() const {
        return (long_name && pax.path) || (long_link && pax.linkpath);
    }
};

bool ends_with_slash(std::string_view path) { return !path.empty() && path.back() == '/'; }

// A long-name, long-link or PAX record: consumed by the reader, never an entry.
bool is_record(const std::array<std::uint8_t, 512>& block) {
    const std::uint8_t type = block[fields::TYPEFLAG];
    return fields::format_of(block) != Format::old && (type == 'L' || type == 'K' || type == 'x');
}

// A PAX value as a string of its own, made in the buffer of the record that
// holds it (a path may be a megabyte: no second buffer of that size).
std::string value_in_place(std::string& data, std::string_view value) {
    const auto offset = static_cast<std::size_t>(value.data() - data.data());
    std::string out = std::move(data);
    out.resize(offset + value.size());
    out.erase(0, offset);
    return out;
}

}  // namespace

Kind Entry::kind() const {
    switch (type_flag()) {
        case '\0':
        case '0':
            return Kind::regular;
        case '2':
            return Kind::symlink;
        case '5':
            return Kind::directory;
        default:
            return Kind::other;
    }
}

std::expected<std::uint32_t, Error> Entry::mode() const {
    // A file's mode was read by the octal-text rule before the grammar,
    // which refused all NULs; a directory's only by tarfile, which reads 0.
    const bool file = kind() == Kind::regular;
    const auto field = field_of(header_, fields::MODE, fields::MODE_LEN);
    const auto read = fields::read_numeric(field, false);
    if (!read || (read->all_nul && file)) {
        return std::unexpected(
            Error(numeric_error(fields::numeric_fault(field, file), "mode", fields::header_path(header_))));
    }
    return static_cast<std::uint32_t>(read->value);
}

std::expected<void, Error> Entry::numeric_fields() const {
    if (numeric_fault_) return std::unexpected(*numeric_fault_);
    return {};
}

struct GzipTarReader::State {
    GzipDecoder gz;
    std::uint64_t pos = 0;          // bytes of the decoded stream consumed
    std::uint64_t next_header = 0;  // where the next header starts
    std::uint64_t data_end = 0;     // end of the current entry's data
    std::uint64_t padding_from = 0; // where the padding before next_header starts
    std::uint64_t record_total = 0;
    std::optional<Error> failure;
    bool finished = false;

    explicit State(std::span<const std::uint8_t> archive) : gz(archive) {}

    std::unexpected<Error> fail(Error error) {
        failure = error;
        return std::unexpected(std::move(error));
    }

    // Up to dst.size() bytes; fewer only at the end of the stream.
    std::expected<std::size_t, Error> read_some(std::span<std::uint8_t> dst) {
        std::size_t got = 0;
        while (got < dst.size()) {
            auto available = gz.peek();
            if (!available) return std::unexpected(available.error());
            if (available->empty()) break;
            const std::size_t n = std::min(dst.size() - got, available->size());
            std::memcpy(dst.data() + got, available->data(), n);
            gz.consume(n);
            got += n;
        }
        pos += got;
        return got;
    }

    // Data is skipped unread; the padding after it, from padding_from on,
    // must be zero, judged in stream order with the end of the input.
    std::expected<void, Error> skip_to(std::uint64_t target) {
        while (pos < target) {
            auto available = gz.peek();
            if (!available) return std::unexpected(available.error());
            if (available->empty()) return std::unexpected(Error(EOF_DURING_SKIP));
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(target - pos, available->size()));
            if (pos + n > padding_from) {
                const auto from = static_cast<std::size_t>(padding_from > pos ? padding_from - pos : 0);
                const auto chunk = available->subspan(from, n - from);
                if (std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b != 0; })) {
                    return std::unexpected(Error(PADDING_NOT_ZERO));
                }
            }
            gz.consume(n);
            pos += n;
        }
        return {};
    }

    // After the first zero block: zero bytes only, and a bounded number of
    // them, to the end of the gzip member (whose trailer the last read
    // checks); then nothing but a bounded run of zeros after the member.
    // Readers that go on past a zero block would find whatever else is there.
    std::expected<void, Error> read_to_the_end() {
        std::uint64_t allowed = MAX_BYTES_AFTER_END;
        while (true) {
            auto available = gz.peek();
            if (!available) return std::unexpected(available.error());
            if (available->empty()) break;
            const auto judged =
                available->first(static_cast<std::size_t>(std::min<std::uint64_t>(allowed, available->size())));
            if (judged.size() < available->size() ||
                std::any_of(judged.begin(), judged.end(), [](std::uint8_t b) { return b != 0; })) {
                return std::unexpected(Error(DATA_AFTER_END));
            }
            allowed -= judged.size();
            gz.consume(judged.size());
            pos += judged.size();
        }
        const auto after = gz.after_member();
        if (after.size() > MAX_BYTES_AFTER_END ||
            std::any_of(after.begin(), after.end(), [](std::uint8_t b) { return b != 0; })) {
            return std::unexpected(Error(DATA_AFTER_END));
        }
        return {};
    }

    // The header, checked, with its declared size; nullopt at the end of the archive.
    struct Header {
        std::array<std::uint8_t, 512> block;
        std::uint64_t size;
    };
    std::expected<std::optional<Header>, Error> read_header(const Pending& pending) {
        if (auto ok = skip_to(next_header); !ok) return std::unexpected(ok.error());
        Header h{};
        auto got = read_some(h.block);
        if (!got) return std::unexpected(got.error());
        // The member ended (its trailer already checked) before a zero block:
        // readers that go on into the next member would see more entries.
        if (*got == 0) return std::unexpected(Error(NO_END_OF_ARCHIVE));
        if (*got < fields::BLOCK) return std::unexpected(Error(PARTIAL_BLOCK));
        if (std::all_of(h.block.begin(), h.block.end(), [](std::uint8_t b) { return b == 0; })) {
            return std::nullopt;
        }

        auto stored = fields::parse_octal(field_of(h.block, fields::CHKSUM, fields::CHKSUM_LEN));
        if (!stored) {
            return std::unexpected(Error(numeric_error(std::move(stored.error()), "cksum", fields::header_path(h.block))));
        }
        std::uint32_t sum = 8 * ' ';
        for (std::size_t i = 0; i < fields::BLOCK; ++i) {
            if (i < fields::CHKSUM || i >= fields::CHKSUM + fields::CHKSUM_LEN) sum += h.block[i];
        }
        if (static_cast<std::uint32_t>(*stored) != sum) return std::unexpected(Error(HEADER_CHECKSUM_MISMATCH));
        if (!fields::readers_agree_on_format(h.block)) return std::unexpected(Error(UNKNOWN_FORMAT));
        if (!fields::unused_bytes_zero(h.block)) return std::unexpected(Error(PADDING_NOT_ZERO));

        const auto size_field = field_of(h.block, fields::SIZE, fields::SIZE_LEN);
        std::uint64_t declared = 0;
        if (fields::is_base256(size_field)) {
            const auto value = fields::parse_base256(size_field);
            if (!value) return std::unexpected(Error(SIZE_OVERFLOW));
            declared = *value;
        } else {
            // The octal-text rule read the size before the grammar and
            // refused all NULs: so does this reader, with that text.
            const auto size = fields::read_numeric(size_field, false);
            if (!size || size->all_nul) {
                return std::unexpected(
                    Error(numeric_error(fields::numeric_fault(size_field, true), "size", fields::header_path(h.block))));
            }
            declared = size->value;
        }
        // A record keeps its own size: the PAX one is its member's alone.
        h.size = is_record(h.block) ? declared : pending.pax.size.value_or(declared);

        if (h.size > UINT64_MAX - 511) return std::unexpected(Error(SIZE_OVERFLOW));
        const std::uint64_t padded = (h.size + 511) & ~std::uint64_t{511};
        if (pos > UINT64_MAX - padded) return std::unexpected(Error(SIZE_OVERFLOW));
        next_header = pos + padded;
        padding_from = pos + h.size;
        return h;
    }

    // A record's data, held whole; bounded before any of it is read, and
    // refused at once when the input ends before all of it.
    std::expected<std::string, Error> read_record(std::uint64_t size) {
        if (size > MAX_RECORD_BYTES || size > MAX_RECORD_TOTAL_BYTES - record_total) {
            return std::unexpected(Error(RECORD_TOO_LARGE));
        }
        record_total += size;
        std::string data;
        try {
            data.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error(OUT_OF_MEMORY));
        }
        auto got = read_some({reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
        if (!got) return std::unexpected(got.error());
        if (*got < data.size()) return std::unexpected(Error(EOF_DURING_SKIP));
        return data;
    }

    // GNU sparse map: checked (the entry is refused by every caller, but a
    // faulty map is reported as such), extension blocks consumed.
    std::expected<void, Error> check_sparse(const Header& h) {
        if (fields::format_of(h.block) != Format::gnu) return std::unexpected(Error(SPARSE_NOT_GNU));
        std::uint64_t cur = 0;
        std::uint64_t remaining = h.size;
        const auto add_slot = [&](std::string_view slot) -> std::expected<void, Error> {
            const auto offset_field = slot.substr(0, fields::SPARSE_FIELD_LEN);
            const auto length_field = slot.substr(fields::SPARSE_FIELD_LEN, fields::SPARSE_FIELD_LEN);
            if (offset_field[0] == '\0' || length_field[0] == '\0') return {};  // unused slot
            auto offset = fields::parse_octal(offset_field);
            if (!offset) return std::unexpected(Error(offset.error() + " when getting offset from sparse header"));
            auto length = fields::parse_octal(length_field);
            if (!length) return std::unexpected(Error(length.error() + " when getting length from sparse header"));
            if (*length != 0 && (h.size - remaining) % 512 != 0) return std::unexpected(Error(SPARSE_UNALIGNED));
            if (*offset < cur) return std::unexpected(Error(SPARSE_OVERLAP));
            if (*offset > UINT64_MAX - *length) return std::unexpected(Error(SPARSE_OFFSET_OVERFLOW));
            cur = *offset + *length;
            if (*length > remaining) return std::unexpected(Error(SPARSE_TOO_MUCH_DATA));
            remaining -= *length;
            return {};
        };
        const auto slots = [&](std::span<const std::uint8_t> block, std::size_t at, std::size_t count)
            -> std::expected<void, Error> {
            for (std::size_t i = 0; i < count; ++i) {
                const std::string_view slot(reinterpret_cast<const char*>(block.data()) + at + i * fields::SPARSE_SLOT,
                                            fields::SPARSE_SLOT);
                if (auto ok = add_slot(slot); !ok) return ok;
            }
            return {};
        };
        if (auto ok = slots(h.block, fields::GNU_SPARSE, fields::GNU_SPARSE_SLOTS); !ok) return ok;
        bool extended = h.block[fields::GNU_IS_EXTENDED] == 1;
        while (extended) {
            // Extension blocks sit between the header and the data.
            std::array<std::uint8_t, 512> ext{};
            auto got = read_some(ext);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return std::unexpected(Error(SPARSE_EXTENSION_MISSING));
            if (*got < fields::BLOCK) return std::unexpected(Error(PARTIAL_BLOCK));
            if (next_header > UINT64_MAX - fields::BLOCK) return std::unexpected(Error(SIZE_OVERFLOW));
            next_header += fields::BLOCK;
            padding_from += fields::BLOCK;
            if (auto ok = slots(ext, 0, fields::EXT_SPARSE_SLOTS); !ok) return ok;
            extended = ext[fields::EXT_IS_EXTENDED] == 1;
        }
        auto real_size = fields::parse_octal(field_of(h.block, fields::GNU_REAL_SIZE, fields::GNU_REAL_SIZE_LEN));
        if (!real_size) {
            return std::unexpected(Error(numeric_error(std::move(real_size.error()), "real_size",
                                                       fields::cut(h.block, fields::NAME, fields::NAME_LEN))));
        }
        if (cur != *real_size) return std::unexpected(Error(SPARSE_REAL_SIZE_MISMATCH));
        if (remaining > 0) return std::unexpected(Error(SPARSE_ENTRY_SIZE_MISMATCH));
        return {};
    }

    std::expected<std::optional<Entry>, Error> next() {
        Pending pending;
        while (true) {
            auto header = read_header(pending);
            if (!header) return fail(header.error());
            if (!*header) {
                if (pending.any()) return fail(Error(ORPHAN_RECORDS));
                if (auto ended = read_to_the_end(); !ended) return fail(ended.error());
                finished = true;
                return std::nullopt;
            }
            const Header& h = **header;
            const std::uint8_t type = h.block[fields::TYPEFLAG];
            if (is_record(h.block)) {
                if (!pending.numeric_fault) pending.numeric_fault = numeric_fault(h.block);
                // Producers write the long name and link first and the PAX
                // record last, right before the member it describes.
                if (type != 'x' && pending.pax_data) return fail(Error(PAX_NOT_LAST));
                auto& slot = type == 'L' ? pending.long_name : type == 'K' ? pending.long_link : pending.pax_data;
                if (slot) return fail(Error(type == 'x' ? TWO_PAX_RECORDS : TWO_LONG_NAMES));
                auto data = read_record(h.size);
                if (!data) return fail(data.error());
                slot = std::move(*data);
                if (type == 'x') {
                    auto facts = fields::parse_pax(*slot);
                    if (!facts) return fail(Error(facts.error(), fields::lossy_utf8(fields::header_path(h.block))));
                    pending.pax = *facts;
                }
                if (pending.two_name_sources()) return fail(Error(NAME_SOURCES));
                continue;
            }

            if (type == 'S') {
                if (auto ok = check_sparse(h); !ok) return fail(ok.error());
            }

            Entry entry;
            entry.header_ = h.block;
            entry.size_ = h.size;
            entry.numeric_fault_ =
                pending.numeric_fault ? std::move(pending.numeric_fault) : numeric_fault(h.block);
            // The link first: a PAX path then takes the record's buffer.
            std::string link;
            if (pending.long_link) {
                link = without_trailing_nul(std::move(*pending.long_link));
            } else if (pending.pax.linkpath) {
                link = std::string(*pending.pax.linkpath);
            } else {
                link = std::string(fields::cut(h.block, fields::LINKNAME, fields::LINKNAME_LEN));
            }
            if (!link.empty()) entry.link_ = std::move(link);
            if (pending.long_name) {
                entry.path_ = without_trailing_nul(std::move(*pending.long_name));
            } else if (pending.pax.path) {
                entry.path_ = value_in_place(*pending.pax_data, *pending.pax.path);
            } else {
                entry.path_ = fields::header_path(h.block);
            }

            // GNU tar and bsdtar make a directory of a file named like one,
            // and all three readers make a directory or link of these kinds
            // and read any data they declare as the next headers.
            const Kind kind = entry.kind();
            if (kind == Kind::regular && ends_with_slash(entry.path_)) return fail(Error(FILE_ENDS_WITH_SLASH));
            if ((kind == Kind::directory || kind == Kind::symlink) && h.size != 0) return fail(Error(DECLARES_DATA));
            data_end = pos + h.size;
            return entry;
        }
    }
};

GzipTarReader::GzipTarReader(std::span<const std::uint8_t> archive) : state_(std::make_unique<State>(archive)) {}
GzipTarReader::~GzipTarReader() = default;
GzipTarReader::GzipTarReader(GzipTarReader&&) noexcept = default;
GzipTarReader& GzipTarReader::operator=(GzipTarReader&&) noexcept = default;

std::expected<std::optional<Entry>, Error> GzipTarReader::next() {
    State& s = *state_;
    if (s.failure) return std::unexpected(*s.failure);
    if (s.finished) return std::nullopt;
    s.data_end = s.pos;
    return s.next();
}

std::expected<void, Error> GzipTarReader::finish_entry() {
    State& s = *state_;
    if (s.failure) return std::unexpected(*s.failure);
    if (s.finished) return {};
    s.data_end = s.pos;
    if (auto skipped = s.skip_to(s.next_header); !skipped) return s.fail(skipped.error());
    return {};
}

std::expected<std::size_t, Error> GzipTarReader::read(std::span<std::uint8_t> buf) {
    State& s = *state_;
    if (s.pos >= s.data_end || buf.empty()) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), s.data_end - s.pos));
    auto available = s.gz.peek();
    if (!available) return std::unexpected(available.error());
    const std::size_t n = std::min(want, available->size());
    if (n > 0) std::memcpy(buf.data(), available->data(), n);
    s.gz.consume(n);
    s.pos += n;
    return n;
}

}  // namespace velkor::platform::tar
