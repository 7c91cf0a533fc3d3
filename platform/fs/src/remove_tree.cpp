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
#include <string_view>
#include <vector>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"

namespace velkor::platform::fs {

namespace {

// Unlink calls in flight at a time: enough to keep the device busy, few
// enough that the kernel's workers stay a small crowd.
constexpr unsigned UNLINKS_IN_FLIGHT = 64;

// Carries out unlinkat(dirfd, name, flags) calls, queued through io_uring
// when the kernel takes them and one by one otherwise. A queued name stays in
// its slot until the call has completed; the caller keeps dirfd open until
// drain() has returned. Results are ignored.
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

    void unlink(int dirfd, std::string_view name, int flags) {
        if (queued_ && free_.empty()) reap(1);
        if (!queued_) {
            const std::string text(name);
            ::unlinkat(dirfd, text.c_str(), flags);
            return;
        }
        const unsigned slot = free_.back();
        free_.pop_back();
        names_[slot].assign(name);
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        ::io_uring_prep_unlinkat(sqe, dirfd, names_[slot].c_str(), flags);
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
    std::array<std::string, UNLINKS_IN_FLIGHT> names_;
};

// Directories held open at a time on the way down. Deeper than this, the
// shallowest open one is closed and opened again through ".." from its child
// on the way back up; nobody else can rename anything inside the tree while
// we remove it (the directories we remove are private).
constexpr std::size_t OPEN_LEVELS = 64;

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory on the way down: its descriptor (-1 while closed to stay
// within OPEN_LEVELS), its name in its parent, and its subdirectories still
// to be emptied.
struct Frame {
    int fd;
    std::string name;
    std::vector<std::string> subdirectories;
};

// Lists a directory once: everything but a directory goes to the unlinker
// at once, by name relative to the directory; subdirectories are kept.
void list(Frame& frame, Unlinker& unlinker) {
    alignas(8) char entries[32768];
    while (true) {
        const ssize_t got = ::getdents64(frame.fd, entries, sizeof entries);
        if (got <= 0) return;
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            bool directory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                directory = ::fstatat(frame.fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
            }
            if (directory) {
                frame.subdirectories.emplace_back(name);
            } else {
                unlinker.unlink(frame.fd, name, 0);
            }
        }
    }
}

// One pass, depth first: a directory's files are unlinked (queued) as it is
// listed, its subdirectories are emptied one after another, and it is
// removed from its parent once it is empty, so directories go from the
// deepest up and the root last. Every call names an entry relative to an
// open directory, never by a whole path, so work and memory stay linear in
// the size of the tree however deep it is.
bool remove_once(const std::string& root, Unlinker& unlinker) {
    const int root_fd = ::open(root.c_str(), DIRECTORY_FLAGS);
    if (root_fd < 0) return errno == ENOENT;
    std::vector<Frame> stack;
    stack.push_back({root_fd, {}, {}});
    list(stack.back(), unlinker);
    std::size_t lowest_open = 0;  // frames below this index have no descriptor
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!top.subdirectories.empty()) {
            const std::string name = std::move(top.subdirectories.back());
            top.subdirectories.pop_back();
            const int fd = ::openat(top.fd, name.c_str(), DIRECTORY_FLAGS);
            if (fd < 0) continue;
            if (stack.size() - lowest_open >= OPEN_LEVELS) {
                unlinker.drain();
                ::close(stack[lowest_open].fd);
                stack[lowest_open].fd = -1;
                ++lowest_open;
            }
            stack.push_back({fd, name, {}});
            list(stack.back(), unlinker);
            continue;
        }
        // Everything below top is gone or given up (once the calls queued for
        // its files and subdirectories complete): remove it from its parent.
        unlinker.drain();
        if (stack.size() == 1) {
            ::close(top.fd);
            top.fd = -1;
            break;
        }
        Frame& parent = stack[stack.size() - 2];
        if (parent.fd < 0) {
            parent.fd = ::openat(top.fd, "..", DIRECTORY_FLAGS);
            lowest_open = stack.size() - 2;
        }
        ::close(top.fd);
        // Queued like the files: siblings go to the kernel together, and the
        // parent's own removal waits for them (the drain above).
        if (parent.fd >= 0) unlinker.unlink(parent.fd, top.name, AT_REMOVEDIR);
        stack.pop_back();
        if (stack.back().fd < 0) break;  // the way back up is lost: give up this pass
    }
    unlinker.drain();
    for (const Frame& frame : stack) {
        if (frame.fd >= 0) ::close(frame.fd);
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
