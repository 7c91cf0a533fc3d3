#pragma once
// The bookkeeping every queue of DataSyncs shares: which file is in which
// slot, and the earliest failure in the order files were added. The kernel
// queues of the Linux layer derive from it, as does the window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velkor/platform/fs/fs.hpp"

namespace velkor::platform::fs {

namespace detail {

// The injected failure of the test seam, taken by the next DataSyncs.
struct InjectedFailure {
    long index = -1;
    int code = 0;
};
InjectedFailure take_injected_failure();

}  // namespace detail

struct DataSyncs::Backend {
    struct Slot {
        int fd = -1;
        std::uint32_t mode = 0;
        std::uint64_t index = 0;
    };

    Backend(Queue queue, std::size_t limit) : queue(queue), slots(limit) {
        for (std::size_t i = limit; i > 0; --i) free.push_back(static_cast<unsigned>(i - 1));
        const detail::InjectedFailure injected = detail::take_injected_failure();
        fail_index = injected.index;
        fail_code = injected.code;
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

}  // namespace velkor::platform::fs
