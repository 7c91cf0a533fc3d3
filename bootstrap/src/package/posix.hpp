#pragma once
// Small owners and calls over the system interface that the package module
// shares: descriptors and listings that close themselves, link reading, the
// directory-chain creation and the error texts of system calls.
#include <dirent.h>
#include <unistd.h>

#include <expected>
#include <string>

#include "velkor/platform/io/io.hpp"

namespace velkor_desktop_bootstrap::package::posix {

// "No such file or directory (os error 2)".
[[nodiscard]] inline std::string os_display(int code) { return velkor::platform::io::Error::os(code).display(); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    explicit operator bool() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }
    // Closes now and reports the result; the owner then holds nothing.
    [[nodiscard]] int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

class Directory {
public:
    explicit Directory(DIR* dir) : dir_(dir) {}
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    explicit operator bool() const { return dir_ != nullptr; }
    [[nodiscard]] DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// A link's own target text, bytes kept as they are.
[[nodiscard]] std::expected<std::string, std::string> read_link(const std::string& path);

// mkdir of path and of every missing ancestor, 0777 before the umask; an
// existing directory (links followed) counts as made.
[[nodiscard]] std::expected<void, velkor::platform::io::Error> create_dirs(const std::string& path);

}  // namespace velkor_desktop_bootstrap::package::posix
