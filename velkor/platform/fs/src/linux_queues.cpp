// The Linux layer's kernel queues: the data syncs through io_uring or Linux
// AIO, the unlink calls of a removal through io_uring.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <liburing.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "velkor/platform/fs/src/data_syncs_backend.hpp"
#include "velkor/platform/fs/src/layer.hpp"

namespace velkor::platform::fs::detail {

namespace {

// The kernel workers that carry the syncs out (the default is a handful per
// processor; a flush mostly waits for the device, so more of them overlap
// more flushes).
constexpr unsigned QUEUE_WORKERS = 32;

// IORING_OP_FSYNC with IORING_FSYNC_DATASYNC: a data sync of each file,
// carried out by the kernel's workers.
class RingSyncs final : public DataSyncs::Backend {
public:
    static std::unique_ptr<DataSyncs::Backend> open(std::size_t limit) {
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

    RingSyncs(const io_uring& ring, std::size_t limit) : Backend(DataSyncs::Queue::io_uring, limit), ring_(ring) {}
    io_uring ring_;
    std::vector<unsigned> prepared_;
    std::vector<std::pair<unsigned, int>> done_;
};

// Linux AIO's IOCB_CMD_FDSYNC, for kernels without io_uring or where a policy
// forbids it; the kernel runs each sync on its work queue.
class AioSyncs final : public DataSyncs::Backend {
public:
    static std::unique_ptr<DataSyncs::Backend> open(std::size_t limit) {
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
        if (submitted != 1) complete(slot, -data_sync(slots[slot].fd));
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

class RingUnlinks final : public UnlinkQueue {
public:
    explicit RingUnlinks(const io_uring& ring) : ring_(ring) {}
    ~RingUnlinks() override { ::io_uring_queue_exit(&ring_); }

    void prepare(int directory, const char* name, int flags, unsigned slot) override {
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        ::io_uring_prep_unlinkat(sqe, directory, name, flags);
        ::io_uring_sqe_set_data64(sqe, slot);
    }

    int reap(unsigned wanted, std::vector<unsigned>& completed) override {
        const int submitted = ::io_uring_submit_and_wait(&ring_, wanted);
        if (submitted < 0) return submitted;
        io_uring_cqe* cqe = nullptr;
        unsigned head = 0;
        unsigned seen = 0;
        io_uring_for_each_cqe(&ring_, head, cqe) {
            completed.push_back(static_cast<unsigned>(::io_uring_cqe_get_data64(cqe)));
            ++seen;
        }
        ::io_uring_cq_advance(&ring_, seen);
        return 0;
    }

private:
    io_uring ring_;
};

}  // namespace

std::unique_ptr<DataSyncs::Backend> open_sync_queue(testing::Choice choice, std::size_t limit) {
    if (choice == testing::Choice::automatic || choice == testing::Choice::io_uring) {
        if (auto ring = RingSyncs::open(limit)) return ring;
    }
    if (choice != testing::Choice::window) {
        if (auto aio = AioSyncs::open(limit)) return aio;
    }
    return nullptr;
}

std::unique_ptr<UnlinkQueue> open_unlink_queue(unsigned entries) {
    io_uring ring{};
    if (::io_uring_queue_init(entries, &ring, 0) != 0) return nullptr;
    return std::make_unique<RingUnlinks>(ring);
}

}  // namespace velkor::platform::fs::detail
