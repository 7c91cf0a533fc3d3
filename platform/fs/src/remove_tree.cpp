// Removal of a directory tree: queued for the normal way out, with
// async-signal-safe calls only for a signal handler.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"

namespace velkor::platform::fs {

namespace {

// Unlink calls in flight at a time: enough to keep the device busy, few
// enough that the kernel's workers stay a small crowd.
constexpr unsigned UNLINKS_IN_FLIGHT = 64;

// Carries out unlinkat(AT_FDCWD, path, flags) calls, queued through io_uring
// when the kernel takes them and one by one otherwise. A queued path stays in
// its slot until the call has completed. Results are ignored.
class Unlinker {
public:
    explicit Unlinker(bool may_queue) {
        const auto choice = detail::chosen_queue();
        if (!may_queue || (choice != testing::Choice::automatic && choice != testing::Choice::io_uring)) return;
        if (::io_uring_queue_init(UNLINKS_IN_FLIGHT, &ring_, 0) != 0) return;
        ring_ready_ = true;
        queued_ = true;
        for (unsigned i = 0; i < UNLINKS_IN_FLIGHT; ++i) free_.push_back(i);
    }
    ~Unlinker() {
        if (!ring_ready_) return;
        drain();
        ::io_uring_queue_exit(&ring_);
    }
    Unlinker(const Unlinker&) = delete;
    Unlinker& operator=(const Unlinker&) = delete;

    void unlink(std::string path, int flags) {
        if (queued_ && free_.empty()) reap(1);
        if (!queued_) {
            ::unlinkat(AT_FDCWD, path.c_str(), flags);
            return;
        }
        const unsigned slot = free_.back();
        free_.pop_back();
        paths_[slot] = std::move(path);
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        ::io_uring_prep_unlinkat(sqe, AT_FDCWD, paths_[slot].c_str(), flags);
        ::io_uring_sqe_set_data64(sqe, slot);
        ++in_flight_;
    }

    // Waits until every call made so far has completed.
    void drain() {
        while (queued_ && in_flight_ > 0) reap(1);
    }

    [[nodiscard]] bool queued() const { return queued_; }

private:
    // Submits what is prepared, waits for at least `wanted` completions and
    // takes every completion that is there.
    void reap(unsigned wanted) {
        const int submitted = ::io_uring_submit_and_wait(&ring_, wanted);
        if (submitted == -EINTR || submitted == -EAGAIN || submitted == -EBUSY) return;
        if (submitted < 0) {
            // The ring failed: what it still holds is given up (the pass
            // then leaves something and the call-by-call pass follows), and
            // the rest of this pass makes its calls itself.
            queued_ = false;
            in_flight_ = 0;
            return;
        }
        io_uring_cqe* cqe = nullptr;
        unsigned head = 0;
        unsigned seen = 0;
        io_uring_for_each_cqe(&ring_, head, cqe) {
            free_.push_back(static_cast<unsigned>(::io_uring_cqe_get_data64(cqe)));
            ++seen;
        }
        ::io_uring_cq_advance(&ring_, seen);
        in_flight_ -= seen;
    }

    io_uring ring_{};
    bool ring_ready_ = false;
    bool queued_ = false;
    unsigned in_flight_ = 0;
    std::vector<unsigned> free_;
    std::array<std::string, UNLINKS_IN_FLIGHT> paths_;
};

struct Level {
    std::string path;
    std::size_t depth;
};

// Lists the tree breadth first: every non-directory goes to the unlinker as
// soon as it is seen; directories are returned, parents before children.
std::vector<Level> unlink_files(const std::string& root, Unlinker& unlinker) {
    std::vector<Level> directories{{root, 0}};
    alignas(8) char entries[32768];
    for (std::size_t next = 0; next < directories.size(); ++next) {
        const int fd = ::open(directories[next].path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        while (true) {
            const ssize_t got = ::getdents64(fd, entries, sizeof entries);
            if (got <= 0) break;
            for (ssize_t offset = 0; offset < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                bool directory = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat status {};
                    directory = ::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
                }
                std::string path = directories[next].path + "/" + name;
                if (directory) {
                    directories.push_back({std::move(path), directories[next].depth + 1});
                } else {
                    unlinker.unlink(std::move(path), 0);
                }
            }
        }
        ::close(fd);
    }
    return directories;
}

// One pass: files first, then directories from the deepest level up, each
// level once the one below it is gone, the root last.
bool remove_once(const std::string& root, Unlinker& unlinker) {
    const std::vector<Level> directories = unlink_files(root, unlinker);
    unlinker.drain();
    for (std::size_t end = directories.size(); end > 1;) {
        const std::size_t depth = directories[end - 1].depth;
        for (; end > 1 && directories[end - 1].depth == depth; --end) {
            unlinker.unlink(directories[end - 1].path, AT_REMOVEDIR);
        }
        unlinker.drain();
    }
    return ::rmdir(root.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

void remove_tree(const std::string& path) {
    if (path.empty()) return;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    bool queued = false;
    {
        Unlinker unlinker(true);
        queued = unlinker.queued();
        if (remove_once(path, unlinker)) return;
    }
    // A queued call the kernel refused leaves something behind: once more,
    // one call at a time.
    if (queued) {
        Unlinker one_by_one(false);
        remove_once(path, one_by_one);
    }
}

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
    alignas(8) char entries[4096];

    while (true) {
        const int fd = ::open(work.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (length == root_length) ::unlink(work.text);
            return;
        }
        bool descended = false;
        bool progress = false;
        while (!descended) {
            const ssize_t got = ::getdents64(fd, entries, sizeof entries);
            if (got <= 0) break;
            for (ssize_t offset = 0; offset < got && !descended;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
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
