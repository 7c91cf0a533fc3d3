// The signal handler's removal in the Linux layer: getdents64 into a buffer
// on the (alternate) stack, so nothing is allocated.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velkor/platform/fs/src/internal.hpp"
#include "velkor/platform/fs/src/listing.hpp"

namespace velkor::platform::fs {

using detail::PATH_CAPACITY;
using detail::PathBuffer;

// ---------------------------------------------------------------------------
// The signal handler's removal.
//
// It allocates nothing and keeps one descriptor open at a time: it works on a
// path in a caller-supplied buffer, removes what it can in the directory at
// the end of that path, descends into a subdirectory that is not yet empty,
// and climbs back once a directory has been emptied and removed. Links are
// unlinked, never entered (O_NOFOLLOW). When a directory cannot be emptied it
// gives up rather than loop; every error is ignored.
// ---------------------------------------------------------------------------

void detail::remove_tree_in_handler(const char* root, PathBuffer& work) {
    const std::size_t root_length = std::strlen(root);
    if (root_length == 0 || root_length >= PATH_CAPACITY) return;
    std::memcpy(work.text, root, root_length + 1);
    std::size_t length = root_length;

    while (true) {
        const int fd = ::open(work.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (length == root_length) ::unlink(work.text);
            return;
        }
        bool descended = false;
        bool progress = false;
        {
            detail::DirectoryStream<4096> listing(fd);
            detail::EntryKind kind{};
            while (!descended) {
                const char* name = listing.next(kind);
                if (name == nullptr) break;
                if (::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0) {
                    progress = true;
                    continue;
                }
                if (errno != ENOTEMPTY && errno != EEXIST) continue;
                const std::size_t name_length = std::strlen(name);
                if (length + 1 + name_length >= PATH_CAPACITY) continue;
                work.text[length] = '/';
                std::memcpy(work.text + length + 1, name, name_length + 1);
                length += 1 + name_length;
                descended = true;
            }
        }
        ::close(fd);
        if (descended) continue;
        if (::rmdir(work.text) != 0) {
            // Entries removed while the listing was read may have hidden
            // others; list again as long as that makes progress.
            if (errno == ENOTEMPTY && progress) continue;
            return;
        }
        if (length == root_length) return;
        while (length > root_length && work.text[length] != '/') --length;
        work.text[length] = '\0';
    }
}

}  // namespace velkor::platform::fs
