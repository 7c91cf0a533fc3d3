// Queued data syncs. On a file system where every data sync is its own
// device flush, syncing thousands of files one after another costs seconds
// per thousand; a few hundred syncs queued at once let the kernel carry them
// out side by side, while this thread goes on writing the next files. The
// kernel queues belong to the Linux layer (src/linux_*); the window below
// serves everywhere.
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/data_syncs_backend.hpp"
#include "velkor/platform/fs/src/internal.hpp"
#include "velkor/platform/fs/src/layer.hpp"

namespace velkor::platform::fs {

namespace {

// Syncs in flight through a kernel queue.
constexpr std::size_t QUEUED_IN_FLIGHT = 256;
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

detail::InjectedFailure detail::take_injected_failure() {
    const InjectedFailure injected{g_fail_index, g_fail_code};
    g_fail_index = -1;
    return injected;
}

void testing::choose_queue(Choice choice) { g_choice = choice; }

void testing::fail_data_sync(long index, int code) {
    g_fail_index = index;
    g_fail_code = code;
}

namespace {

// No kernel queue: each file's writeback starts at once (where the system
// can start it) and its data sync is made a window of files later, so that
// one device flush can cover many files instead of one each.
class WindowSyncs final : public DataSyncs::Backend {
public:
    WindowSyncs() : Backend(DataSyncs::Queue::window, in_flight_bound(WINDOW_IN_FLIGHT)) {}
    ~WindowSyncs() override { drain(); }

    void submit(unsigned slot) override {
        detail::start_writeback(slots[slot].fd);
        order_.push_back(slot);
    }

    void wait() override {
        const unsigned slot = order_.front();
        order_.pop_front();
        complete(slot, -detail::data_sync(slots[slot].fd));
    }

private:
    std::deque<unsigned> order_;
};

std::unique_ptr<DataSyncs::Backend> open_backend() {
    if (auto queue = detail::open_sync_queue(g_choice, in_flight_bound(QUEUED_IN_FLIGHT))) return queue;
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
