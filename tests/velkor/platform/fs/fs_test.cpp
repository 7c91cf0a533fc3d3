// The private directory, tree removal and the queued data syncs, each queue
// forced in turn through the test seam.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/velkor/bootstrap/fixture.hpp"
#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/fs/fs.hpp"

namespace {

namespace stdfs = std::filesystem;
using velkor::platform::fs::DataSyncs;
using velkor::platform::fs::HandledSignalsBlocked;
using velkor::platform::fs::PrivateDirectory;
using velkor::platform::fs::RemovedOnSignal;
namespace seam = velkor::platform::fs::testing;

// Pairs the seam choice that forces a queue with the queue DataSyncs should then report; the name
// labels the parameter and the skip message.
struct QueueCase {
    seam::Choice choice;
    DataSyncs::Queue queue;
    const char* name;
};

const QueueCase QUEUES[] = {
    {seam::Choice::io_uring, DataSyncs::Queue::io_uring, "io_uring"},
    {seam::Choice::aio, DataSyncs::Queue::aio, "aio"},
    {seam::Choice::window, DataSyncs::Queue::window, "window"},
};

class EachQueue : public ::testing::TestWithParam<QueueCase> {
protected:
    // Forcing a queue does not guarantee it: the queue actually reported is compared, and a
    // mismatch skips the test rather than run it against a different queue.
    void SetUp() override {
        seam::choose_queue(GetParam().choice);
        if (DataSyncs().queue() != GetParam().queue) GTEST_SKIP() << "this kernel does not offer the " << GetParam().name << " queue";
    }
    // Resets both seams after every parameter, so a forced queue or an injected sync failure from
    // one test does not carry into the next.
    void TearDown() override {
        seam::choose_queue(seam::Choice::automatic);
        seam::fail_data_sync(-1, 0);
    }
    fixture::ScratchDir scratch;
};

std::string queue_name(const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; }

// Sets the umask for one scope.
struct Umask {
    // umask returns the mask it replaces; keeping it lets the destructor restore it even when an
    // assertion ends the test early.
    explicit Umask(mode_t mask) : former(::umask(mask)) {}
    ~Umask() { ::umask(former); }
    mode_t former;
};

// A new file holding a few bytes, opened for writing, initial bits 0666 before the umask.
int written(const stdfs::path& path) {
    // O_EXCL makes a reused name fail instead of reopening an old file. EXPECT is used, not
    // ASSERT, because gtest's ASSERT cannot be used in a function that returns a value.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "data", 4), 4);
    return fd;
}

// F_GETFD fails on a closed descriptor, which is how the tests see that DataSyncs closed what it
// was handed.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_P(EachQueue, SyncedFilesGetTheirBitsAndAreClosed) {
    // Under umask 0077 a plain open would drop group and other bits, so finding 0755 and 0604
    // afterwards shows the mode given to add was applied.
    Umask mask(0077);
    std::vector<int> fds;
    {
        DataSyncs syncs;
        for (int i = 0; i < 300; ++i) {
            // Even indices ask for 04755 yet expect 0755 below, so the setuid bit is not kept.
            const std::uint32_t mode = i % 2 == 0 ? 04755 : 0604;
            fds.push_back(written(scratch / std::to_string(i)));
            ASSERT_TRUE(syncs.add(fds.back(), mode).has_value()) << i;
        }
        // Modes and descriptors are checked only after this scope ends, once every pending sync
        // has been collected.
        ASSERT_TRUE(syncs.finish().has_value());
    }
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(fixture::mode_of(scratch / std::to_string(i)), i % 2 == 0 ? 0755u : 0604u) << i;
    }
    for (int fd : fds) EXPECT_FALSE(is_open(fd));
}

TEST_P(EachQueue, TheEarliestFailureInTheOrderAddedIsReported) {
    // Files 7 and 3 fail; whichever completes first, file 3's error is the
    // outcome, as if each file had been synced in turn.
    seam::fail_data_sync(7, EIO);
    DataSyncs syncs;
    std::expected<void, velkor::platform::io::Error> outcome;
    // The loop stops at the first failed add, because a failure can surface before finish; finish
    // runs only if every add succeeded.
    for (int i = 0; i < 20 && outcome.has_value(); ++i) {
        int fd = written(scratch / std::to_string(i));
        if (i == 3) {
            // A descriptor that names the file but allows no I/O: its sync fails with EBADF.
            ::close(fd);
            // An O_PATH descriptor refers to the file but permits no I/O.
            fd = ::open((scratch / std::to_string(i)).c_str(), O_PATH | O_CLOEXEC);
        }
        outcome = syncs.add(fd, 0644);
    }
    if (outcome.has_value()) outcome = syncs.finish();
    ASSERT_FALSE(outcome.has_value());
    // Error 9 from file 3 must win even when file 7's EIO completes first.
    EXPECT_EQ(outcome.error().display(), "Bad file descriptor (os error 9)");
    // Collected again, the outcome stays the same.
    EXPECT_EQ(syncs.finish().error().display(), "Bad file descriptor (os error 9)");
}

TEST_P(EachQueue, InFlightStaysUnderTheDescriptorLimit) {
    struct rlimit former {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &former), 0);
    struct rlimit tight = former;
    tight.rlim_cur = 48;
    // With the soft limit at 48 and 200 files added, holding every added descriptor open at once
    // would make open fail, turning all_added false.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool all_added = true;
    {
        DataSyncs syncs;
        for (int i = 0; i < 200 && all_added; ++i) {
            const int fd = ::open((scratch / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            all_added = fd >= 0 && syncs.add(fd, 0600).has_value();
        }
        all_added = all_added && syncs.finish().has_value();
    }
    ::setrlimit(RLIMIT_NOFILE, &former);
    EXPECT_TRUE(all_added);
}

// The tree mixes wide directories, a 150-level chain, a link to a directory outside, a dangling
// link, a FIFO and a mode-0 file; all of it must go while the link's target keeps its content.
TEST_P(EachQueue, RemovalTakesTheWholeTreeAndNoLinkTarget) {
    const stdfs::path outside = scratch / "outside";
    stdfs::create_directories(outside / "kept");
    fixture::write_file(outside / "kept/file", "x");
    const stdfs::path root = scratch / "tree";
    for (int d = 0; d < 6; ++d) {
        const stdfs::path dir = root / ("d" + std::to_string(d)) / "deeper" / "deepest";
        stdfs::create_directories(dir);
        for (int f = 0; f < 40; ++f) fixture::write_file(dir / std::to_string(f), "x");
        fixture::write_file(root / ("d" + std::to_string(d)) / "top", "x");
    }
    // Deeper than the directories the removal keeps open, with files and
    // side branches on the way, and more emptied siblings than it lets wait
    // for their last calls.
    stdfs::path chain = root / "chain";
    for (int level = 0; level < 150; ++level) {
        chain /= "a";
        stdfs::create_directories(chain);
        if (level % 10 == 0) {
            fixture::write_file(chain / "f", "x");
            stdfs::create_directories(chain / "side/x");
            fixture::write_file(chain / "side/x/y", "x");
        }
    }
    for (int d = 0; d < 80; ++d) {
        const stdfs::path dir = root / "wide" / std::to_string(d);
        stdfs::create_directories(dir / "empty");
        fixture::write_file(dir / "one", "x");
        fixture::write_file(dir / "two", "x");
    }
    // Removing through this link would delete outside/kept/file; the final read shows that only
    // the link itself went.
    stdfs::create_directory_symlink(outside, root / "d0/link-to-outside");
    stdfs::create_symlink("missing", root / "dangling");
    ::mkfifo((root / "fifo").c_str(), 0600);
    ::chmod((root / "d1/deeper/deepest/0").c_str(), 0);
    velkor::platform::fs::remove_tree(root.string());
    // symlink_status is used so that even a leftover dangling link at the root would count as
    // present.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root)));
    EXPECT_EQ(fixture::read_file(outside / "kept/file"), "x");
}

TEST_P(EachQueue, ExtractionReportsAnEarlierSyncFailureBeforeALaterRejection) {
    // The sync of the third file fails; the sixth entry is refused by a path
    // rule. Synced in turn, the third file's failure comes first.
    std::vector<fixture::TarEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back(fixture::file("f" + std::to_string(i), "data"));
    entries.push_back(fixture::file("../escape", "data"));
    // The index counts adds from zero, so 2 is the third file; the ../escape entry is refused
    // later by a path rule.
    seam::fail_data_sync(2, EIO);
    const stdfs::path destination = scratch / "package";
    auto outcome = velkor::bootstrap::package::extract(fixture::targz(entries), destination);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), velkor::bootstrap::Failure::Kind::io);
    EXPECT_EQ(outcome.error().message(), "Input/output error (os error 5)");
    // A failed extraction leaves no destination directory behind.
    EXPECT_FALSE(stdfs::exists(destination));

    // Without the injected failure the rejection is the outcome.
    auto refused = velkor::bootstrap::package::extract(fixture::targz(entries), destination);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Unsafe package path");
}

// queue_name gives the instantiations the readable names io_uring, aio and window.
INSTANTIATE_TEST_SUITE_P(Queues, EachQueue, ::testing::ValuesIn(QUEUES), queue_name);

TEST(DataSyncs, TheKernelQueueIsUsedWhereAvailable) {
    DataSyncs syncs;
    // On a kernel with io_uring (and no policy against it) that is the
    // queue; this records which one the machine running the tests gave.
    RecordProperty("queue", static_cast<int>(syncs.queue()));
    seam::choose_queue(seam::Choice::window);
    DataSyncs window;
    EXPECT_EQ(window.queue(), DataSyncs::Queue::window);
    // This test has no TearDown, so the automatic choice is restored here by hand.
    seam::choose_queue(seam::Choice::automatic);
}

TEST(PrivateDirectory, IsOwnerOnlyWhateverTheUmaskAndGoesAway) {
    fixture::ScratchDir scratch;
    const char* former = std::getenv("TMPDIR");
    // setenv may invalidate the pointer getenv returned, so its contents are copied into saved
    // before TMPDIR changes.
    const std::string saved = former != nullptr ? former : "";
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    // Masks 0000, 0022 and 0777 must all yield 0700, so the mode cannot come from the umask alone.
    for (mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0777}}) {
        Umask umask(mask);
        std::string path;
        {
            auto directory = PrivateDirectory::create("velkor-test-");
            ASSERT_TRUE(directory.has_value()) << directory.error().display();
            path = (*directory)->path();
            EXPECT_EQ(stdfs::path(path).parent_path(), scratch.path());
            EXPECT_EQ(stdfs::path(path).filename().string().substr(0, 12), "velkor-test-");
            // The name is the 12-character prefix followed by 36 more characters.
            EXPECT_EQ(stdfs::path(path).filename().string().size(), 12u + 36u);
            EXPECT_EQ(fixture::mode_of(path), 0700u) << "umask " << mask;
            stdfs::create_directories(stdfs::path(path) / "a/b");
            fixture::write_file(stdfs::path(path) / "a/b/c", "x");
        }
        // Leaving the scope destroys the directory object, and the path must be gone along with
        // the a/b/c contents.
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path)));
    }
    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR is not replaced by a default: creation fails with ENOENT.
    auto empty = PrivateDirectory::create("velkor-test-");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().code, ENOENT);
    // TMPDIR is put back as it was found, including being absent.
    if (former != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// In a child process: a file and a tree are armed in turn, the signal is
// raised, and the parent sees how the child ended and what is left.
struct Ending {
    bool signalled = false;
    int signal_or_status = 0;
};

// The child turns off core dumps so core-dumping signals such as SIGSEGV leave no files. It
// creates the target, arms removal, checks a second arm is refused and raises the signal. Exit 90
// or 91 marks an arm failure, and exit 7 means the signal did not end the child.
Ending run_child(const stdfs::path& target, bool tree, int signal, bool ignored_first) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (ignored_first) ::signal(signal, SIG_IGN);
        if (tree) {
            ::mkdir(target.c_str(), 0700);
            ::mkdir((target / "a").c_str(), 0700);
            ::close(::open((target / "a/f").c_str(), O_CREAT | O_WRONLY, 0600));
        } else {
            ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0600));
        }
        std::unique_ptr<RemovedOnSignal> armed;
        {
            // Arming happens with the handled signals blocked; they are unblocked when this scope
            // ends, before raise.
            HandledSignalsBlocked blocked;
            auto made = RemovedOnSignal::arm(target.string());
            // _exit rather than exit, so the forked child does not run the parent's copied exit
            // handlers or test state.
            if (!made) ::_exit(90);
            armed = std::move(*made);
            // A second one at the same time is refused.
            if (RemovedOnSignal::arm(target.string())) ::_exit(91);
        }
        ::raise(signal);
        ::_exit(7);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal reports that signal number; otherwise it reports the exit status,
    // such as 7, 90 or 91.
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

TEST(RemovedOnSignal, EveryTerminatingSignalRemovesThePathAndEndsTheRunByIt) {
    fixture::ScratchDir scratch;
    std::vector<int> signals = {SIGTERM, SIGINT,  SIGHUP, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,
                                SIGPROF, SIGXCPU, SIGILL, SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGSEGV,
                                SIGSTKFLT, SIGIO, SIGPWR, SIGSYS,  SIGPIPE};
    // Adds every real-time signal; the range is inclusive of SIGRTMAX.
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
    int n = 0;
    // Each signal is tried twice, once on a single file and once on a directory holding a file,
    // each under a fresh target name.
    for (const int signal : signals) {
        for (const bool tree : {false, true}) {
            const stdfs::path target = scratch.path() / ("armed-" + std::to_string(n++));
            const Ending ending = run_child(target, tree, signal, false);
            EXPECT_TRUE(ending.signalled) << "signal " << signal << " status " << ending.signal_or_status;
            EXPECT_EQ(ending.signal_or_status, signal);
            EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target))) << "signal " << signal << " left " << target;
        }
    }
}

// A signal set to SIG_IGN before arming stays ignored: raise returns, the child exits 7 and the
// file remains.
TEST(RemovedOnSignal, ASignalIgnoredAtTheStartStaysIgnored) {
    fixture::ScratchDir scratch;
    for (const int signal : {SIGHUP, SIGUSR1, SIGRTMIN + 2}) {
        const stdfs::path target = scratch.path() / ("kept-" + std::to_string(signal));
        const Ending ending = run_child(target, false, signal, true);
        EXPECT_FALSE(ending.signalled);
        EXPECT_EQ(ending.signal_or_status, 7);
        EXPECT_TRUE(stdfs::exists(target));
    }
}

}  // namespace
