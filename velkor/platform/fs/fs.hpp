#pragma once
// The file-system work of a verification that must not be left half done: a
// private directory that goes away on every way out (signals included), the
// removal of a tree, and the data syncs of many freshly written files queued
// to the kernel while the caller goes on writing; and the few calls beside
// them that differ from system to system (random bytes, a lasting sync,
// publishing a file under its final name). Below this header there are two
// layers, chosen when CMake configures: Linux's own facilities (src/linux_*)
// or POSIX.1-2008 calls only (src/posix_*, VELKOR_PORTABLE).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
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

// Blocks, for its lifetime, every signal that RemovedOnSignal handles, so
// that none falls between making a path and arming its removal, or between
// two steps that must not be parted by one.
class HandledSignalsBlocked {
public:
    HandledSignalsBlocked();
    ~HandledSignalsBlocked();
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// While it lives, every signal whose default action ends the process and that
// can be caught (all but SIGKILL and SIGSTOP; the real-time signals
// included) first removes a path, a file or a whole tree, with
// async-signal-safe calls only. Then the signal takes its effect: for the
// signals that report a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
// SIGSYS, SIGABRT) the default action is restored and the signal raised
// again, so the status and any core dump are what they would have been; for
// the others the former disposition is restored and the signal raised again.
// A signal the process ignored stays ignored. SIGXFSZ is ignored meanwhile,
// so that a write over the file-size limit fails as an error and the normal
// cleanup runs. At most one exists at a time in a process.
class RemovedOnSignal {
public:
    // To be called with the signals blocked (HandledSignalsBlocked), after the
    // path has been made. Fails for a path too long for the handler's static
    // storage, or while another one is armed.
    [[nodiscard]] static std::expected<std::unique_ptr<RemovedOnSignal>, io::Error> arm(const std::string& path);

    ~RemovedOnSignal();  // puts the former dispositions back
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

private:
    RemovedOnSignal() = default;

    std::vector<int> installed_;
    bool xfsz_ignored_here_ = false;
    bool alternate_stack_here_ = false;
};

// A uniquely named directory that only its owner can enter, removed with all
// it holds when the object ends, and on every terminating signal meanwhile
// (RemovedOnSignal). At most one such directory, or other RemovedOnSignal,
// exists at a time in a process.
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

    std::string path_;
    std::unique_ptr<RemovedOnSignal> cleanup_;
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

// Fills bytes from the system's random source (getrandom; getentropy in the
// portable layer). A source that fails, or gives fewer bytes than asked
// for, is an error: nothing else stands in for it.
[[nodiscard]] std::expected<void, io::Error> random_bytes(std::span<std::uint8_t> bytes);

// Makes a written file's data and metadata last: fsync (on macOS, the
// drive's own cache too).
[[nodiscard]] std::expected<void, io::Error> sync_file(int fd);

// The folder a file is published in, by a rename within it. One that can be
// opened for reading is synced itself to make a rename last; one that the
// user may write but not list (mode 0333) is held without reading (Linux:
// O_PATH, then syncfs of the file system; portable: by its path, then
// sync()). Names are given relative to the folder: at() and entry(name)
// make the pair for an *at call.
class PublishingFolder {
public:
    // Through a link too: an output path may name its folder by one.
    [[nodiscard]] static std::expected<PublishingFolder, io::Error> open(const std::string& path);

    [[nodiscard]] int at() const { return fd_ ? fd_.get() : AT_FDCWD; }
    [[nodiscard]] std::string entry(const std::string& name) const;

    // Makes the renames in the folder last; file_on_it is a descriptor of a
    // file in it.
    [[nodiscard]] std::expected<void, io::Error> sync(int file_on_it) const;

    // 0 or an error number. Gives `from` the name `to` unless something is
    // there (EEXIST); EINVAL where the file system has no such rename (the
    // caller then renames plainly).
    [[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to) const;
    // 0 or an error number. Swaps the two names; EINVAL where the file
    // system cannot.
    [[nodiscard]] int exchange(const std::string& from, const std::string& to) const;

private:
    PublishingFolder() = default;

    io::Descriptor fd_;
    std::string path_;  // where fd_ is not held
    bool whole_file_system_ = false;
};

// Whether the directory at path is the object `root`, or lies below it,
// climbing by ".." the way the kernel climbs (across mount points, never by
// the text of the path). False where the climb cannot go on.
[[nodiscard]] bool is_within(const std::string& directory, const struct stat& root);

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
