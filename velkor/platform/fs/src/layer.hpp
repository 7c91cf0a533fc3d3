#pragma once
// The calls that differ between the Linux layer (src/linux_*: kernel queues,
// getdents64, getrandom, renameat2, O_PATH, syncfs) and the portable one
// (src/posix_*: POSIX.1-2008 calls that macOS has). CMake compiles exactly
// one of them; everything else in this library is written once.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"

namespace velkor::platform::fs::detail {

// The data sync of one freshly written file: 0 or an error number.
int data_sync(int fd);

// Starts writing a file's data back without waiting for it; nothing where
// the system has no such call.
void start_writeback(int fd);

// A kernel queue for the data syncs of the kind the test seam asks for
// (automatic: the best one there is), `limit` syncs in flight; nullptr when
// there is none, and the window serves.
std::unique_ptr<DataSyncs::Backend> open_sync_queue(testing::Choice choice, std::size_t limit);

// unlinkat calls queued to the kernel, each known by the slot it was
// prepared with.
class UnlinkQueue {
public:
    UnlinkQueue() = default;
    virtual ~UnlinkQueue() = default;
    UnlinkQueue(const UnlinkQueue&) = delete;
    UnlinkQueue& operator=(const UnlinkQueue&) = delete;

    virtual void prepare(int directory, const char* name, int flags, unsigned slot) = 0;
    // Hands over what is prepared, waits for at least `wanted` completions
    // and appends the slots of every completion there is. 0, or -errno of
    // the queue itself (-EINTR, -EAGAIN and -EBUSY: nothing taken, try again).
    virtual int reap(unsigned wanted, std::vector<unsigned>& completed) = 0;
};

// A queue for `entries` unlink calls in flight; nullptr when the kernel has
// none.
std::unique_ptr<UnlinkQueue> open_unlink_queue(unsigned entries);

}  // namespace velkor::platform::fs::detail
