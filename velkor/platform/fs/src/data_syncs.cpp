// Queued data syncs. On a file system where every data sync is its own
// device flush, syncing thousands of files one after another costs seconds
// per thousand; a few hundred syncs queued at once let the kernel carry them
// out side by side, while this thread goes on writing the next files.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <liburing.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"

namespace velkor::platform::fs {

namespace {

// Syncs in flight through a kernel queue, and the kernel workers that carry
// them out (the default is a handful per processor; a flush mostly waits for
// the device, so more of them overlap more flushes).
constexpr std::size_t QUEUED_IN_FLIGHT = 256;
constexpr unsigned QUEUE_WORKERS = 32;
// Files behind the writing in the window that serves when no kernel queue is
// available: enough for one device flush to cover many files.
constexpr std::size_t WINDOW_IN_FLIGHT = 64;
// Descriptors left for everything else the process has open or opens while
// syncs are in flight.
constexpr rlim_t DESCRIPTORS_KEPT_FREE = 32;

testing::Choice g_choice = testing::Choice::automatic;
long g_fail_index = -1;
int g_fail_code = 0;

// At most `wanted` in flight, and never so many that the process could run
// out of descriptors: each file in flight holds one.
std::size_t in_flight_bound(std::size_t wanted) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    if (limit.rlim_cur <= DESCRIPTORS_KEPT_FREE + 1) return 1;
    return std::min<std::size_t>(wanted, limit.rlim_cur - DESCRIPTORS_KEPT_FREE);
}

}  // namespace

testing::Choice detail::chosen_queue() { return g_choice; }

void testing::choose_queue(Choice choice) { g_choice = choice; }

void testing::fail_data_sync(long index, int code) {
    g_fail_index = index;
    g_fail_code = code;
}

// The bookkeeping every queue shares: which file is in which slot, and the
// earliest failure in the order files were added.
struct DataSyncs::Backend {
    struct Slot {
        int fd = -1;
        std::uint32_t mode = 0;
        std::uint64_t index = 0;
    };

    Backend(Queue queue, std::size_t limit) : queue(queue), slots(limit) {
        for (std::size_t i = limit; i > 0; --i) free.push_back(static_cast<unsigned>(i - 1));
        fail_index = g_fail_index;
        fail_code = g_fail_code;
        g_fail_index = -1;
    }
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Starts the data sync of the file in the slot.
    virtual void submit(unsigned slot) = 0;
    // Waits for at least one sync in flight to complete and completes it.
    virtual void wait() = 0;
    // Completes whatever has completed, without waiting.
    virtual void poll() {}

    // The sync of the file in the slot has ended with result (0 or -errno):
    // check it, set the permission bits, close.
    void complete(unsigned slot, int result) {
        const Slot file = slots[slot];
        slots[slot] = Slot{};
        free.push_back(slot);
        --in_flight;
        if (fail_index >= 0 && file.index == static_cast<std::uint64_t>(fail_index)) result = -fail_code;
        int code = 0;
        if (result < 0) {
            code = -result;
        } else if (::fchmod(file.fd, file.mode & 0777) != 0) {
            code = errno;
        }
        if (::close(file.fd) != 0 && code == 0) code = errno;
        if (code != 0 && (!earliest || file.index < earliest->first)) earliest.emplace(file.index, io::Error::os(code));
    }

    void drain() {
        while (in_flight > 0) wait();
    }

    const Queue queue;
    std::vector<Slot> slots;
    std::vector<unsigned> free;
    std::size_t in_flight = 0;
    std::uint64_t added = 0;
    std::optional<std::pair<std::uint64_t, io::Error>> earliest;
    long fail_index = -1;
    int fail_code = 0;
};

namespace {

// IORING_OP_FSYNC with IORING_FSYNC_DATASYNC: a data sync of each file,
// carried out by the kernel's workers.
class RingSyncs final : public DataSyncs::Backend {
public:
    static std::unique_ptr<DataSyncs::Backend> open() {
        const std::size_t limit = in_flight_bound(QUEUED_IN_FLIGHT);
        io_uring ring{};
        if (::io_uring_queue_init(static_cast<unsigned>(limit), &ring, 0) != 0) return nullptr;
        unsigned workers[2] = {QUEUE_WORKERS, QUEUE_WORKERS};  // bounded, unbounded
        ::io_uring_register_iowq_max_workers(&ring, workers);   // the default stands if refused
        return std::unique_ptr<DataSyncs::Backend>(new RingSyncs(ring, limit));
    }
    ~RingSyncs() override {
        drain();
        ::io_uring_queue_exit(&ring_);
    }

    // Prepared requests go to the kernel only when the queue is full (or at
    // the end): creating files and syncing them then take turns in bursts.
    // Handed over a few at a time, the syncs ran while this thread created
    // the next files in the same directories, and on ext4 without a journal
    // each creation then cost several times as much (the time goes to the
    // inode allocator's pass over the recently freed inodes of its group,
    // which a previous run's removal leaves behind): 20,000 small files took 7.5 s
    // that way against 4.4 s in bursts, 32,768 empty files 7.0 s against
    // 3.3 s, with no loss on large files.
    void submit(unsigned slot) override {
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        ::io_uring_prep_fsync(sqe, slots[slot].fd, IORING_FSYNC_DATASYNC);
        ::io_uring_sqe_set_data64(sqe, slot);
        prepared_.push_back(slot);
    }

    void wait() override {
        push();
        if (in_flight == 0) return;
        io_uring_cqe* cqe = nullptr;
        int waited = 0;
        while ((waited = ::io_uring_wait_cqe(&ring_, &cqe)) == -EINTR) {
        }
        if (waited < 0) {
            // The ring itself failed: nothing more will complete, so every
            // file in flight has failed with that error.
            for (unsigned slot = 0; slot < slots.size(); ++slot) {
                if (slots[slot].fd >= 0) complete(slot, waited);
            }
            return;
        }
        poll();
    }

    void poll() override {
        io_uring_cqe* cqe = nullptr;
        unsigned head = 0;
        unsigned seen = 0;
        done_.clear();
        io_uring_for_each_cqe(&ring_, head, cqe) {
            done_.emplace_back(static_cast<unsigned>(::io_uring_cqe_get_data64(cqe)), cqe->res);
            ++seen;
        }
        ::io_uring_cq_advance(&ring_, seen);
        for (const auto& [slot, result] : done_) complete(slot, result);
    }

private:
    // Hands every prepared request to the kernel. When the kernel refuses
    // outright, that is the failure of each file not handed over.
    void push() {
        while (!prepared_.empty()) {
            const int submitted = ::io_uring_submit(&ring_);
            if (submitted >= 0) {
                prepared_.clear();
            } else if (submitted != -EINTR) {
                for (unsigned slot : prepared_) complete(slot, submitted);
                prepared_.clear();
            }
        }
    }

private:
    RingSyncs(const io_uring& ring, std::size_t limit) : Backend(DataSyncs::Queue::io_uring, limit), ring_(ring) {}
    io_uring ring_;
    std::vector<unsigned> prepared_;
    std::vector<std::pair<unsigned, int>> done_;
};

// Linux AIO's IOCB_CMD_FDSYNC, for kernels without io_uring or where a policy
// forbids it; the kernel runs each sync on its work queue.
class AioSyncs final : public DataSyncs::Backend {
public:
    static std::unique_ptr<DataSyncs::Backend> open() {
        const std::size_t limit = in_flight_bound(QUEUED_IN_FLIGHT);
        aio_context_t context = 0;
        if (::syscall(SYS_io_setup, static_cast<long>(limit), &context) != 0) return nullptr;
        return std::unique_ptr<DataSyncs::Backend>(new AioSyncs(context, limit));
    }
    ~AioSyncs() override {
        drain();
        ::syscall(SYS_io_destroy, context_);
    }

    void submit(unsigned slot) override {
        iocb& block = blocks_[slot];
        block = iocb{};
        block.aio_data = slot;
        block.aio_lio_opcode = IOCB_CMD_FDSYNC;
        block.aio_fildes = static_cast<std::uint32_t>(slots[slot].fd);
        iocb* list[1] = {&block};
        long submitted = 0;
        do {
            submitted = ::syscall(SYS_io_submit, context_, 1L, list);
        } while (submitted < 0 && errno == EINTR);
        // A file system that cannot sync through the queue is synced here.
        if (submitted != 1) complete(slot, ::fdatasync(slots[slot].fd) == 0 ? 0 : -errno);
    }

    void wait() override { collect(1); }
    void poll() override { collect(0); }

private:
    AioSyncs(aio_context_t context, std::size_t limit)
        : Backend(DataSyncs::Queue::aio, limit), context_(context), blocks_(limit), events_(limit) {}

    void collect(long wanted) {
        timespec none{0, 0};
        long got = 0;
        do {
            got = ::syscall(SYS_io_getevents, context_, wanted, static_cast<long>(events_.size()), events_.data(),
                            wanted == 0 ? &none : nullptr);
        } while (got < 0 && errno == EINTR);
        for (long i = 0; i < got; ++i) {
            complete(static_cast<unsigned>(events_[static_cast<std::size_t>(i)].data),
                     static_cast<int>(events_[static_cast<std::size_t>(i)].res));
        }
    }

    aio_context_t context_;
    std::vector<iocb> blocks_;
    std::vector<io_event> events_;
};

// No kernel queue: each file's writeback starts at once and its data sync is
// made a window of files later, so that one device flush can cover many
// files instead of one each.
class WindowSyncs final : public DataSyncs::Backend {
public:
    WindowSyncs() : Backend(DataSyncs::Queue::window, in_flight_bound(WINDOW_IN_FLIGHT)) {}
    ~WindowSyncs() override { drain(); }

    void submit(unsigned slot) override {
        ::sync_file_range(slots[slot].fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        order_.push_back(slot);
    }

    void wait() override {
        const unsigned slot = order_.front();
        order_.pop_front();
        complete(slot, ::fdatasync(slots[slot].fd) == 0 ? 0 : -errno);
    }

private:
    std::deque<unsigned> order_;
};

std::unique_ptr<DataSyncs::Backend> open_backend() {
    const testing::Choice choice = g_choice;
    if (choice == testing::Choice::automatic || choice == testing::Choice::io_uring) {
        if (auto ring = RingSyncs::open()) return ring;
    }
    if (choice != testing::Choice::window) {
        if (auto aio = AioSyncs::open()) return aio;
    }
    return std::make_unique<WindowSyncs>();
}

}  // namespace

DataSyncs::DataSyncs() : backend_(open_backend()) {}

DataSyncs::~DataSyncs() = default;

DataSyncs::Queue DataSyncs::queue() const { return backend_->queue; }

std::expected<void, io::Error> DataSyncs::add(int fd, std::uint32_t mode) {
    Backend& queue = *backend_;
    const std::uint64_t index = queue.added++;
    if (!queue.earliest) {
        while (queue.in_flight >= queue.slots.size()) queue.wait();
    }
    if (queue.earliest) {
        // A file before this one failed: that is the outcome, whatever
        // becomes of this one.
        ::close(fd);
        return finish();
    }
    const unsigned slot = queue.free.back();
    queue.free.pop_back();
    queue.slots[slot] = Backend::Slot{fd, mode, index};
    ++queue.in_flight;
    queue.submit(slot);
    queue.poll();
    if (queue.earliest) return finish();
    return {};
}

std::expected<void, io::Error> DataSyncs::finish() {
    backend_->drain();
    if (backend_->earliest) return std::unexpected(backend_->earliest->second);
    return {};
}

}  // namespace velkor::platform::fs
