#pragma once
// The file-system work of a verification that must not be left half done: a
// private directory that goes away on every way out (signals included), the
// removal of a tree, and the data syncs of many freshly written files queued
// to the kernel while the caller goes on writing.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/platform/io/io.hpp"

namespace velkor::platform::fs {

// Removes path and everything below it. Links are unlinked, never entered;
// every error is ignored. Files go first and directories after them, from the
// deepest up, with the unlink calls queued to the kernel where it can take
// them (io_uring) and made one by one otherwise.
void remove_tree(const std::string& path);

// A uniquely named directory that only its owner can enter, removed with all
// it holds when the object ends. While it exists, a terminating signal that
// can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU) removes it before it takes its usual effect,
// and SIGXFSZ is ignored, so that a write over the file-size limit fails as
// an error and the normal cleanup runs. Signals the process ignored stay
// ignored. At most one such directory exists at a time in a process.
class PrivateDirectory {
public:
    // "<base>/<prefix><random version-4 UUID>", where base is TMPDIR exactly
    // as set (even empty), else /tmp, made canonical so that no ancestor of
    // the directory is a link. One mkdir, not recursive; the permission bits
    // are 0700 whatever the umask; an existing entry of that name fails.
    [[nodiscard]] static std::expected<std::unique_ptr<PrivateDirectory>, io::Error> create(std::string_view prefix);

    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    explicit PrivateDirectory(std::string path) : path_(std::move(path)) {}
    void arm();

    std::string path_;
    std::vector<bool> installed_;
    bool xfsz_ignored_here_ = false;
};

// The data syncs of files written one after another. add() takes a written
// file's descriptor and queues its data sync; when the sync completes, its
// result is checked, then the file's permission bits are set to mode & 0777
// (the umask does not apply) and the descriptor is closed. A failure of any of
// the three belongs to that file. The reported failure is the one that a sync
// of each file in turn would give: the failure of the earliest failed file in
// the order of add(). Descriptors in flight stay well under the process's
// open-file limit.
class DataSyncs {
public:
    // How the syncs reach the kernel: io_uring where available, else Linux
    // AIO, else a window of files whose writeback starts at once and whose
    // data sync follows a few dozen files later.
    enum class Queue : std::uint8_t { io_uring, aio, window };

    DataSyncs();
    ~DataSyncs();  // waits for what is in flight and closes every descriptor
    DataSyncs(const DataSyncs&) = delete;
    DataSyncs& operator=(const DataSyncs&) = delete;

    // Takes ownership of fd in every case. Fails when a file added before has
    // failed: everything in flight is collected first and the earliest
    // failure is returned.
    [[nodiscard]] std::expected<void, io::Error> add(int fd, std::uint32_t mode);

    // Waits for every file added; the earliest failure, if any.
    [[nodiscard]] std::expected<void, io::Error> finish();

    [[nodiscard]] Queue queue() const;

    struct Backend;

private:
    std::unique_ptr<Backend> backend_;
};

namespace testing {

// Test seams, process-wide. Which queue DataSyncs and remove_tree use from now
// on (automatic by default: the best one the kernel offers); a queue that is
// unavailable falls back as usual.
enum class Choice : std::uint8_t { automatic, io_uring, aio, window };
void choose_queue(Choice choice);

// Makes the data sync of the index-th file added to the next DataSyncs (0 is
// the first) complete with the error number code; a negative index disarms.
void fail_data_sync(long index, int code);

}  // namespace testing

}  // namespace velkor::platform::fs
