#pragma once
// Operating-system calls the tools make, with their errors kept as values
// that know both of their printed forms. Every file the tools open, read or
// write goes through here.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform::io {

// Fixed texts of the message-only errors this layer and its callers produce.
inline constexpr std::string_view invalid_data_kind = "InvalidData";
inline constexpr std::string_view invalid_utf8_message = "stream did not contain valid UTF-8";
inline constexpr std::string_view write_zero_kind = "WriteZero";
inline constexpr std::string_view write_zero_message = "failed to write whole buffer";
inline constexpr std::string_view too_large_kind = "FileTooLarge";
inline constexpr std::string_view too_large_message = "file is larger than the allowed size";

// What a caller may act on without reading texts: a system error (its
// number in code), a file over the caller's size limit, a write that wrote
// nothing, or any other message-only error.
enum class Condition { system, too_large, write_zero, message };

struct Error {
    int code = 0;          // errno; 0 for an error that carries only a class and a message
    std::string kind;      // class of a message-only error, e.g. "InvalidData"
    std::string message;   // message of a message-only error
    Condition condition = Condition::message;

    static Error os(int code);
    static Error custom(std::string kind, std::string message);
    static Error too_large();
    static Error write_zero();

    [[nodiscard]] bool is_too_large() const { return condition == Condition::too_large; }

    // "No such file or directory (os error 2)", or the message alone.
    [[nodiscard]] std::string display() const;
    // Os { code: 2, kind: NotFound, message: "No such file or directory" }
    // or Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
    [[nodiscard]] std::string diagnostic() const;
};

// Class name of an error number ("NotFound", ..., "Uncategorized").
[[nodiscard]] std::string_view kind_name(int code);
// strerror text in the C locale, bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string os_text(int code);

// Runs a system call until it is not interrupted: the one EINTR retry.
template <class Call>
auto retry_interrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// The one owner of a file descriptor: closed when the owner ends, unless
// closed earlier through close(), which reports the result.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    explicit operator bool() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }
    // Hands the descriptor over to a new owner (fdopendir, for one).
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and returns close(2)'s result (errno set on -1); the owner
    // then holds nothing. Not retried: after EINTR the descriptor is gone.
    [[nodiscard]] int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_ = -1;
};

// An open directory listing, closed when the owner ends.
class Listing {
public:
    explicit Listing(DIR* dir) : dir_(dir) {}
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    explicit operator bool() const { return dir_ != nullptr; }
    [[nodiscard]] DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// The directory part of a path, by position: "" when there is no "/", "/"
// for a name directly under the root. A view into path, never a copy.
[[nodiscard]] std::string_view parent_of(std::string_view path);

// Whether an open follows a link in the last component of its path.
enum class Follow { links, never };

// Every open below takes a relative path from the directory open at
// `directory` when one is given: one step for the kernel instead of a walk
// of the whole path, which matters in deep trees.

// open(path, O_RDONLY | O_CLOEXEC), plus O_NOFOLLOW | O_NONBLOCK when no link
// may be followed, so that a FIFO in the place of a file does not block.
[[nodiscard]] std::expected<Descriptor, Error> open_read(const std::string& path, Follow follow = Follow::links,
                                                         int directory = AT_FDCWD);

// Opens a directory for use as `directory` above, never through a link in
// the last component.
[[nodiscard]] std::expected<Descriptor, Error> open_directory(const std::string& path, int directory = AT_FDCWD);

// Creates a file that must not exist yet (O_EXCL, never following a link in
// the last component) for writing, 0666 before the umask.
[[nodiscard]] std::expected<Descriptor, Error> create_new(const std::string& path, int directory = AT_FDCWD);

// Reads a whole file into private memory (open + read, never mapped). The
// buffer is reserved once from the size fstat reports, one byte over so that
// finding the end costs no reallocation, and advised onto transparent huge
// pages; it grows only for a file without a usable size or one that grows
// while being read. When on_chunk is given it sees every chunk (at most
// 1 MiB) as it arrives, so a digest can be computed during the read instead
// of in a second pass. Memory that cannot be had is ENOMEM.
using ChunkObserver = std::function<void(std::span<const std::uint8_t>)>;
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error>
read_file(const std::string& path, const ChunkObserver& on_chunk = {});

// As read_file, but refuses a file longer than max_size bytes with the
// too-large error (Error::is_too_large): before reading it when its size is
// known, otherwise as soon as max_size + 1 bytes have arrived (no read ever
// goes further). Callers that own a size limit turn that into their own
// message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error>
read_file_at_most(const std::string& path, std::size_t max_size, const ChunkObserver& on_chunk = {});

// As read_file, but holds at most keep bytes: on_chunk still sees the whole
// file, the bytes past the first keep stream through one fixed buffer and
// are dropped. For a caller that digests a file whole but judges only a
// bounded prefix of it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error>
read_file_keeping(const std::string& path, std::size_t keep, const ChunkObserver& on_chunk);

// Shows a whole file to on_chunk through one fixed buffer, holding nothing:
// for a caller that needs only something computed from the bytes. The same
// open and read calls as read_file, so the same errors (a directory fails at
// the first read with EISDIR). The buffer is the caller's when given (one
// buffer for many files), else a 1 MiB one of its own.
[[nodiscard]] std::expected<void, Error> stream_file(const std::string& path, const ChunkObserver& on_chunk,
                                                     Follow follow = Follow::links,
                                                     std::span<std::uint8_t> buffer = {},
                                                     int directory = AT_FDCWD);

// Writes all of the bytes to fd, retrying on EINTR; a zero-byte write is the
// write-zero error.
[[nodiscard]] std::expected<void, Error> write_all(int fd, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, Error> write_all(int fd, std::string_view text);

// A link's own target text, bytes kept as they are (readlink into a growing
// buffer).
[[nodiscard]] std::expected<std::string, Error> read_link(const std::string& path);

}  // namespace velkor::platform::io
