// Removal of a directory tree: queued for the normal way out where the
// kernel has a queue (the Linux layer), with async-signal-safe calls only for
// a signal handler.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"
#include "velkor/platform/fs/src/layer.hpp"
#include "velkor/platform/fs/src/listing.hpp"

namespace velkor::platform::fs {

namespace {

// Unlink calls in flight at a time: enough to keep the device busy, few
// enough that the kernel's workers stay a small crowd.
constexpr unsigned UNLINKS_IN_FLIGHT = 64;

// Directories held open at a time on the way down. Deeper than this, the
// shallowest open one is closed and opened again through ".." from its child
// on the way back up; nobody else can rename anything inside the tree while
// we remove it (the directories we remove are private).
constexpr std::size_t OPEN_LEVELS = 64;

// Emptied directories kept open while the last calls naming entries in them
// are still in flight; beyond this many, the walk waits for them.
constexpr std::size_t WAITING_LEVELS = 64;

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory of the tree: its descriptor (-1 while closed), its name in
// its parent, its subdirectories still to be entered, and how many calls
// naming an entry in it have not completed yet (a subdirectory counts as one
// from the time it is entered until its own removal has completed).
struct Node {
    int fd = -1;
    std::string name;
    Node* parent = nullptr;
    std::vector<std::string> subdirectories;
    std::size_t outstanding = 0;
};

// Carries out unlinkat(dirfd, name, flags) calls, queued to the kernel
// (io_uring) when it takes them and one by one otherwise. A queued name stays in
// its slot until the call has completed, and the directory it names an entry
// of stays open until then. Results are ignored; each completed call hands
// back the directory it was made in.
//
// Directories are removed by a direct call even with a queue: each removal
// waits for the ones below it, so in a deep tree they form a chain that a
// queue only slows down (16 chains of 1,950 directories: 1.2 s against 2.5 s
// on tmpfs, 4.9 s against 6.6 s on ext4 with discard), and side by side they
// gained nothing measurable either (32,000 empty siblings).
class Unlinker {
public:
    explicit Unlinker(bool may_queue) {
        const auto choice = detail::chosen_queue();
        if (!may_queue || (choice != testing::Choice::automatic && choice != testing::Choice::io_uring)) return;
        ring_ = detail::open_unlink_queue(UNLINKS_IN_FLIGHT);
        if (!ring_) return;
        queued_ = true;
        for (unsigned i = 0; i < UNLINKS_IN_FLIGHT; ++i) free_.push_back(i);
    }
    ~Unlinker() {
        if (!ring_) return;
        while (queued_ && in_flight_ > 0) reap(1);
    }
    Unlinker(const Unlinker&) = delete;
    Unlinker& operator=(const Unlinker&) = delete;

    void unlink(Node& in, std::string_view name, int flags) {
        ++in.outstanding;
        if (queued_ && free_.empty()) reap(1);
        if (!queued_ || (flags & AT_REMOVEDIR) != 0) {
            const std::string text(name);
            ::unlinkat(in.fd, text.c_str(), flags);
            completed_.push_back(&in);
            return;
        }
        const unsigned slot = free_.back();
        free_.pop_back();
        names_[slot].assign(name);
        owners_[slot] = &in;
        ring_->prepare(in.fd, names_[slot].c_str(), flags, slot);
        ++in_flight_;
    }

    // Waits for at least one call in flight, if there is one.
    void wait() {
        if (queued_ && in_flight_ > 0) reap(1);
    }

    [[nodiscard]] bool queued() const { return queued_; }
    [[nodiscard]] bool idle() const { return (!queued_ || in_flight_ == 0) && completed_.empty(); }

    // The directories of the calls completed since the last look.
    std::vector<Node*>& completed() { return completed_; }

private:
    // Submits what is prepared, waits for at least `wanted` completions and
    // takes every completion that is there.
    void reap(unsigned wanted) {
        slots_done_.clear();
        const int submitted = ring_->reap(wanted, slots_done_);
        if (submitted == -EINTR || submitted == -EAGAIN || submitted == -EBUSY) return;
        if (submitted < 0) {
            // The ring failed: what it still holds is given up (the pass
            // then leaves something and the call-by-call pass follows), and
            // the rest of this pass makes its calls itself.
            queued_ = false;
            in_flight_ = 0;
            return;
        }
        for (const unsigned slot : slots_done_) {
            completed_.push_back(owners_[slot]);
            free_.push_back(slot);
        }
        in_flight_ -= static_cast<unsigned>(slots_done_.size());
    }

    std::unique_ptr<detail::UnlinkQueue> ring_;
    std::vector<unsigned> slots_done_;
    bool queued_ = false;
    unsigned in_flight_ = 0;
    std::vector<unsigned> free_;
    std::array<std::string, UNLINKS_IN_FLIGHT> names_;
    std::array<Node*, UNLINKS_IN_FLIGHT> owners_{};
    std::vector<Node*> completed_;
};

// One pass, depth first. A directory's files are unlinked (queued) as it is
// listed and its subdirectories are entered one after another. Once
// everything in it has been handed over, the walk goes on with its siblings;
// the directory itself is removed from its parent as soon as the last call
// inside it has completed, so directories still go from the deepest up and
// the root last, but no directory waits for the one before it. Every call
// names an entry relative to an open directory, never by a whole path, so
// work and memory stay linear in the size of the tree however deep it is.
class Pass {
public:
    explicit Pass(Unlinker& unlinker) : unlinker_(unlinker) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() {
        for (const auto& node : stack_) close(*node);
        for (const auto& node : waiting_) close(*node);
    }

    bool run(const std::string& root) {
        const int root_fd = ::open(root.c_str(), DIRECTORY_FLAGS);
        if (root_fd < 0) return errno == ENOENT;
        stack_.push_back(std::make_unique<Node>());
        stack_.back()->fd = root_fd;
        list(*stack_.back());
        while (stack_.size() > 1 || !stack_.back()->subdirectories.empty()) {
            if (!step()) break;
        }
        settle_all();
        close(*stack_.front());
        return ::rmdir(root.c_str()) == 0 || errno == ENOENT;
    }

private:
    // Enters the next subdirectory of the deepest directory, or leaves that
    // directory once it has none left. False when the way back up is lost.
    bool step() {
        Node& top = *stack_.back();
        if (!top.subdirectories.empty()) {
            const std::string name = std::move(top.subdirectories.back());
            top.subdirectories.pop_back();
            const int fd = ::openat(top.fd, name.c_str(), DIRECTORY_FLAGS);
            if (fd < 0) return true;
            if (stack_.size() - lowest_open_ >= OPEN_LEVELS) {
                // Nothing may still name an entry of the directory closed here.
                settle_all();
                close(*stack_[lowest_open_]);
                ++lowest_open_;
            }
            auto child = std::make_unique<Node>();
            child->fd = fd;
            child->name = name;
            child->parent = &top;
            ++top.outstanding;
            stack_.push_back(std::move(child));
            list(*stack_.back());
            return true;
        }
        Node& parent = *stack_[stack_.size() - 2];
        if (parent.fd < 0) {
            parent.fd = ::openat(top.fd, "..", DIRECTORY_FLAGS);
            lowest_open_ = stack_.size() - 2;
        }
        if (parent.fd < 0) return false;
        std::unique_ptr<Node> left = std::move(stack_.back());
        stack_.pop_back();
        if (left->outstanding == 0) {
            remove(*left);
        } else {
            waiting_.push_back(std::move(left));
            while (waiting_.size() >= WAITING_LEVELS && !unlinker_.idle()) {
                unlinker_.wait();
                settle();
            }
        }
        settle();
        return true;
    }

    // Lists a directory once: everything but a directory goes to the
    // unlinker at once, by name relative to the directory; subdirectories are
    // kept.
    void list(Node& node) {
        detail::DirectoryStream<32768> listing(node.fd);
        detail::EntryKind kind{};
        while (const char* name = listing.next(kind)) {
            bool directory = kind == detail::EntryKind::directory;
            if (kind == detail::EntryKind::unknown) {
                struct stat status {};
                directory = ::fstatat(node.fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
            }
            if (directory) {
                node.subdirectories.emplace_back(name);
            } else {
                unlinker_.unlink(node, name, 0);
            }
        }
        settle();
    }

    // An emptied directory (nothing in flight inside it) is closed and its
    // removal handed over, named in its parent; the count it held in its
    // parent since it was entered passes to that call.
    void remove(Node& node) {
        close(node);
        Node& parent = *node.parent;
        --parent.outstanding;
        unlinker_.unlink(parent, node.name, AT_REMOVEDIR);
    }

    // Takes the completed calls: a waiting directory whose last call has
    // completed is removed.
    void settle() {
        auto& completed = unlinker_.completed();
        while (!completed.empty()) {
            Node* node = completed.back();
            completed.pop_back();
            if (--node->outstanding != 0) continue;
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                if (it->get() != node) continue;
                std::unique_ptr<Node> done = std::move(*it);
                waiting_.erase(it);
                remove(*done);
                break;
            }
        }
    }

    // Until no call is in flight: every waiting directory is then removed
    // (or given up, when the queue failed).
    void settle_all() {
        while (!unlinker_.idle()) {
            unlinker_.wait();
            settle();
        }
    }

    static void close(Node& node) {
        if (node.fd >= 0) ::close(node.fd);
        node.fd = -1;
    }

    Unlinker& unlinker_;
    std::vector<std::unique_ptr<Node>> stack_;
    std::vector<std::unique_ptr<Node>> waiting_;
    std::size_t lowest_open_ = 0;  // stack entries below this index have no descriptor
};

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
        Pass pass(unlinker);
        if (pass.run(path)) return;
    }
    // A queued call the kernel refused leaves something behind: once more,
    // one call at a time.
    if (queued) {
        Unlinker one_by_one(false);
        Pass pass(one_by_one);
        pass.run(path);
    }
}

}  // namespace velkor::platform::fs
