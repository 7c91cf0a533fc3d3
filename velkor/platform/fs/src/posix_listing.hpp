#pragma once
// Listing a directory in the portable layer: fdopendir on a descriptor of
// its own, readdir.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace velkor::platform::fs::detail {

enum class EntryKind { directory, other, unknown };

// The entries of the directory open at fd, "." and ".." left out, from the
// start. The descriptor stays the caller's. Bytes is the Linux layer's
// buffer size; readdir has its own.
template <std::size_t Bytes>
class DirectoryStream {
public:
    explicit DirectoryStream(int fd) {
        const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own < 0) return;
        dir_ = ::fdopendir(own);
        if (dir_ == nullptr) ::close(own);
    }
    ~DirectoryStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    // The next name, or nullptr at the end of the listing or on an error.
    const char* next(EntryKind& kind) {
        if (dir_ == nullptr) return nullptr;
        while (const struct dirent* entry = ::readdir(dir_)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
#ifdef DT_DIR
            kind = entry->d_type == DT_DIR ? EntryKind::directory
                   : entry->d_type == DT_UNKNOWN ? EntryKind::unknown
                                                 : EntryKind::other;
#else
            kind = EntryKind::unknown;  // d_type is not POSIX: the caller asks fstatat
#endif
            return name;
        }
        return nullptr;
    }

private:
    DIR* dir_ = nullptr;
};

}  // namespace velkor::platform::fs::detail
