#pragma once
// Listing a directory in the Linux layer: getdents64 into a buffer of the
// caller's (on its stack), no allocation, so the signal handler's removal
// can use it too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace velkor::platform::fs::detail {

enum class EntryKind { directory, other, unknown };

// The entries of the directory open at fd, "." and ".." left out, read from
// the descriptor's current position. The descriptor stays the caller's.
template <std::size_t Bytes>
class DirectoryStream {
public:
    explicit DirectoryStream(int fd) : fd_(fd) {}
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    // The next name, or nullptr at the end of the listing or on an error.
    const char* next(EntryKind& kind) {
        while (true) {
            if (offset_ >= got_) {
                got_ = ::getdents64(fd_, buffer_, sizeof buffer_);
                offset_ = 0;
                if (got_ <= 0) return nullptr;
            }
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_ + offset_);
            offset_ += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            kind = entry->d_type == DT_DIR ? EntryKind::directory
                   : entry->d_type == DT_UNKNOWN ? EntryKind::unknown
                                                 : EntryKind::other;
            return name;
        }
    }

private:
    int fd_;
    alignas(8) char buffer_[Bytes];
    ssize_t got_ = 0;
    ssize_t offset_ = 0;
};

}  // namespace velkor::platform::fs::detail
