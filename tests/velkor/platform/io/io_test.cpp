/*
 * Exercises the io layer: error values with their display and diagnostic text, and whole-file,
 * streamed, size-limited and prefix-keeping reads. It also covers link refusal, cutting a path at
 * its parent and writes to a full device. Reads are tried on regular files of sizes around the
 * chunk, on files that grow while read and on pipes opened through /proc/self/fd, which report no
 * size. A sparse file is read in a child process under an address-space limit. TempDir gives each
 * test its own directory, and pattern_bytes fills files so that a misplaced chunk would show.
 */
#include "velkor/platform/io/io.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace io = velkor::platform::io;

namespace {

// A private directory under the build's temporary area, removed on exit.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a mutable string passed by
        // data().
        std::string pattern = (std::filesystem::temp_directory_path() / "io-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] std::string file(const std::string& name, const std::string& content) const {
        const std::string p = (path_ / name).string();
        // The temporary stream is flushed and closed at the end of this full expression, so the
        // file is complete when its path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    // Since 131 is odd, i*131 runs through all 256 byte values, and the i/4099 term shifts the
    // sequence every 4099 bytes; i = 4099 gives (536969 + 1) & 0xFF = 138 instead of 137.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return out;
}

}  // namespace

TEST(Error, OsErrorsShowNumberClassAndSystemText) {
    struct Case {
        int code;
        std::string display;
        std::string diagnostic;
    };
    // A code with no system name, 9999 here, takes the system's unknown-error text and the
    // Uncategorized kind.
    const Case cases[] = {
        {2, "No such file or directory (os error 2)",
         R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
        {13, "Permission denied (os error 13)",
         R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
        {21, "Is a directory (os error 21)",
         R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
        {28, "No space left on device (os error 28)",
         R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })"},
        {9999, "Unknown error 9999 (os error 9999)",
         R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })"},
    };
    for (const Case& c : cases) {
        const io::Error error = io::Error::os(c.code);
        EXPECT_EQ(error.display(), c.display);
        EXPECT_EQ(error.diagnostic(), c.diagnostic);
    }
}

TEST(Error, MessageOnlyErrorsShowClassAndQuotedMessage) {
    // A custom error carries no OS code: display is the message alone, while diagnostic adds the
    // kind and quotes the message.
    const io::Error error = io::Error::custom(std::string(io::invalid_data_kind),
                                              std::string(io::invalid_utf8_message));
    EXPECT_EQ(error.display(), "stream did not contain valid UTF-8");
    EXPECT_EQ(error.diagnostic(),
              R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
}

TEST(Error, KindNamesFollowTheTableAndDefaultToUncategorized) {
    const std::pair<int, std::string_view> cases[] = {
        {1, "PermissionDenied"}, {12, "OutOfMemory"},     {17, "AlreadyExists"},
        {20, "NotADirectory"},   {30, "ReadOnlyFilesystem"}, {36, "InvalidFilename"},
        {40, "FilesystemLoop"},  {95, "Unsupported"},     {115, "InProgress"},
        {122, "QuotaExceeded"},  {0, "Uncategorized"},    {5, "Uncategorized"},
        {23, "Uncategorized"},   {24, "Uncategorized"},   {-1, "Uncategorized"},
    };
    // Codes missing from the table give Uncategorized, including 0, negative values and real codes
    // such as 5, 23 and 24.
    for (const auto& [code, kind] : cases) EXPECT_EQ(io::kind_name(code), kind) << code;
}

TEST(ReadFile, FailuresCarryTheErrorOfTheFailingCall) {
    TempDir dir;
    const std::string file = dir.file("f", "x");
    struct Case {
        std::string path;
        std::string diagnostic;
    };
    const Case cases[] = {
        {(dir.path() / "absent").string(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
        // A directory opens and fails at the first read.
        {dir.path().string(), R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
        {file + "/inner", R"(Os { code: 20, kind: NotADirectory, message: "Not a directory" })"},
    };
    // The whole-file read and the streamed read open and read alike, so they
    // fail alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto whole = io::read_file(c.path);
        ASSERT_FALSE(whole.has_value());
        EXPECT_EQ(whole.error().diagnostic(), c.diagnostic);
        bool observed = false;
        // Both reads must fail before any byte reaches the observer, so observed stays false.
        const auto streamed = io::stream_file(c.path, [&](std::span<const std::uint8_t>) { observed = true; });
        ASSERT_FALSE(streamed.has_value());
        EXPECT_EQ(streamed.error().diagnostic(), c.diagnostic);
        EXPECT_FALSE(observed);
    }
}

TEST(ReadFile, ReturnsEveryByteAndShowsEachToTheObserver) {
    TempDir dir;
    // Sizes around the read chunk, so partial and whole chunks both occur.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000},
                                   std::size_t{1} << 20, (std::size_t{3} << 20) + 17}) {
        SCOPED_TRACE(size);
        const std::string content = pattern_bytes(size);
        const std::string path = dir.file("data", content);
        std::string seen;
        std::size_t chunks = 0;
        const auto observer = [&](std::span<const std::uint8_t> chunk) {
            // The observer is never called with an empty chunk or one over 1 MiB.
            EXPECT_FALSE(chunk.empty());
            EXPECT_LE(chunk.size(), std::size_t{1} << 20);
            seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            ++chunks;
        };
        const auto data = io::read_file(path, observer);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(std::string(data->begin(), data->end()), content);
        EXPECT_EQ(seen, content);
        if (size > 0) {
            // For a 5000-byte file the capacity must be exactly 5001; any regrowth would change
            // it.
            EXPECT_EQ(data->capacity(), size + 1)
                << "the buffer is allocated once, at the file's size and the byte that finds the end";
        }
        // Only sizes above one chunk are required to arrive in several; exactly 1 MiB may come in
        // one.
        if (size > (std::size_t{1} << 20)) {
            EXPECT_GT(chunks, 1u);
        }

        seen.clear();
        chunks = 0;
        ASSERT_TRUE(io::stream_file(path, observer).has_value());
        EXPECT_EQ(seen, content);
        if (size > (std::size_t{1} << 20)) {
            EXPECT_GT(chunks, 1u);
        }
    }
}

TEST(ReadFile, KeepsReadingAFileThatGrowsAfterItsSizeWasTaken) {
    TempDir dir;
    const std::string head = "0123456789";
    const std::string tail = pattern_bytes(100000);
    const std::string path = dir.file("growing", head);
    bool appended = false;
    // On its first call the observer appends 100000 bytes after the size was taken, so read_file
    // has to read past that size to return head plus tail.
    const auto data = io::read_file(path, [&](std::span<const std::uint8_t>) {
        if (appended) return;
        appended = true;
        std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    });
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), head + tail);
}

TEST(ReadFile, ReadsStreamsWhoseSizeIsNotKnownInAdvance) {
    // A pipe reports no size, so the buffer has to grow while reading.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string content = pattern_bytes(300000);
    // 300000 bytes exceed a pipe's buffer, so the writer runs on its own thread; written from this
    // thread before reading, it would block.
    std::thread writer([&] {
        (void)io::write_all(fds[1], content);
        ::close(fds[1]);
    });
    std::string seen;
    // Naming the pipe through /proc/self/fd lets read_file, which takes a path, open its read end.
    const auto data = io::read_file("/proc/self/fd/" + std::to_string(fds[0]),
                                    [&](std::span<const std::uint8_t> chunk) {
                                        seen.append(reinterpret_cast<const char*>(chunk.data()),
                                                    chunk.size());
                                    });
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), content);
    EXPECT_EQ(seen, content);

    // Kernel files report size 0 and still have content.
    const auto status = io::read_file("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::string(status->begin(), status->end()).substr(0, 5), "Name:");
}

// GCC says so by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VELKOR_ADDRESS_SANITIZER)
TEST(ReadFile, OutOfMemoryIsAnErrorValue) {
    GTEST_SKIP() << "the address sanitizer aborts on a failed allocation instead of throwing";
}
#else
[[noreturn]] void read_under_memory_limit(const std::string& path) {
    // At a 1 GiB address-space cap, a buffer sized for the 4 GiB file cannot be allocated. clean
    // requires read_file to return ENOMEM with the OutOfMemory diagnostic rather than throw or
    // abort.
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    const auto data = io::read_file(path);
    const bool clean = !data.has_value() && data.error().code == ENOMEM &&
                       data.error().diagnostic() ==
                           R"(Os { code: 12, kind: OutOfMemory, message: "Cannot allocate memory" })";
    // The threadsafe style runs this in a fresh copy of the test binary that
    // made its own directory and file, and _Exit skips its destructors: the
    // child removes what it made, or every run would leave 4 GiB behind.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
    // Exit code 0 is what EXPECT_EXIT below accepts as success.
    std::_Exit(clean ? 0 : 1);
}

TEST(ReadFile, OutOfMemoryIsAnErrorValue) {
    // A sparse 4 GiB file read under a 1 GiB address-space limit, in a child
    // process so the limit never touches the rest of the run.
    TempDir dir;
    const std::string path = (dir.path() / "sparse").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate to 4 GiB makes a sparse file that takes almost no disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any stderr output; only the exit code matters.
    EXPECT_EXIT(read_under_memory_limit(path), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ReadFile, RefusesFilesOverTheLimitInclusive) {
    TempDir dir;
    const std::string path = dir.file("ten", "0123456789");
    // The limit is inclusive: a 10-byte file passes at 10 and fails at 9. The failure carries code
    // 0 and the too-large kind, not an OS error.
    EXPECT_TRUE(io::read_file_at_most(path, 10).has_value());
    const auto over = io::read_file_at_most(path, 9);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, 0);
    EXPECT_TRUE(over.error().is_too_large());
    EXPECT_EQ(over.error().kind, io::too_large_kind);

    // A file that grows past the limit after its size was taken.
    const std::string growing = dir.file("growing", "0123456789");
    bool appended = false;
    // The 10-byte size fits the 50000 limit, but growth to 100010 bytes exceeds it during reading,
    // which must also be refused.
    const auto grown = io::read_file_at_most(growing, 50000, [&](std::span<const std::uint8_t>) {
        if (appended) return;
        appended = true;
        std::ofstream(growing, std::ios::binary | std::ios::app) << pattern_bytes(100000);
    });
    ASSERT_FALSE(grown.has_value());
    EXPECT_TRUE(grown.error().is_too_large());
}

TEST(ReadFile, WithoutADeclaredSizeTheLimitIsEnforcedWhileReading) {
    // A pipe: nothing past limit + 1 bytes is taken from it, whatever follows.
    constexpr std::size_t written = 100000;
    // The limits 70000, 99999, 100000 and 100001 fall below, at and above the 100000 bytes
    // written.
    for (const std::size_t limit : {std::size_t{70000}, written - 1, written, written + 1}) {
        SCOPED_TRACE(limit);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string content = pattern_bytes(written);
        std::thread writer([&] {
            (void)io::write_all(fds[1], content);
            ::close(fds[1]);
        });
        const auto piped = io::read_file_at_most("/proc/self/fd/" + std::to_string(fds[0]), limit);
        writer.join();
        std::size_t left = 0;
        std::uint8_t sink[4096];
        // Drains what the read left in the pipe. For limit 70000 that is 100000 - 70001 = 29999
        // bytes, since exactly limit + 1 bytes were taken.
        for (ssize_t n; (n = ::read(fds[0], sink, sizeof sink)) > 0;) left += static_cast<std::size_t>(n);
        ::close(fds[0]);
        if (limit >= written) {
            ASSERT_TRUE(piped.has_value());
            EXPECT_EQ(std::string(piped->begin(), piped->end()), content);
            EXPECT_EQ(left, 0u);
        } else {
            ASSERT_FALSE(piped.has_value());
            EXPECT_TRUE(piped.error().is_too_large());
            EXPECT_EQ(left, written - (limit + 1));
        }
    }
}

TEST(ReadFile, KeepingHoldsAPrefixAndShowsTheWholeFile) {
    TempDir dir;
    const std::string content = pattern_bytes(3 * 1048576 + 123);
    const std::string path = dir.file("big", content);
    // keep ranges over 0, 1, one chunk, and one below, at and above the file size. The result is
    // the first keep bytes, capped at the file's length, while the observer still sees every byte.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{1048576}, content.size() - 1,
                                   content.size(), content.size() + 1}) {
        SCOPED_TRACE(keep);
        std::string seen;
        const auto kept = io::read_file_keeping(path, keep, [&](std::span<const std::uint8_t> chunk) {
            seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        });
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(std::string(kept->begin(), kept->end()), content.substr(0, keep));
        EXPECT_EQ(seen, content);
    }
    // An empty observer is accepted, and a missing file still reports ENOENT.
    const auto missing = io::read_file_keeping((dir.path() / "absent").string(), 10, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(StreamFile, NeverFollowsALinkWhenAskedAndUsesTheCallersBuffer) {
    TempDir dir;
    const std::string target = dir.file("target", pattern_bytes(100000));
    const std::string link = (dir.path() / "link").string();
    std::filesystem::create_symlink(target, link);
    // The caller's 4096-byte buffer bounds every chunk, far below the 1 MiB seen in the plain
    // reads.
    std::vector<std::uint8_t> buffer(4096);
    std::size_t total = 0;
    const auto observe = [&](std::span<const std::uint8_t> chunk) {
        EXPECT_LE(chunk.size(), buffer.size());
        total += chunk.size();
    };
    ASSERT_TRUE(io::stream_file(link, observe, io::Follow::links, buffer).has_value());
    EXPECT_EQ(total, 100000u);
    // Follow::never refuses the symlink itself with ELOOP instead of reading its target.
    const auto refused = io::stream_file(link, observe, io::Follow::never, buffer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ELOOP);
}

TEST(ParentOf, CutsAtTheLastSlash) {
    // Cuts at the last '/': "/a" keeps the root "/", and a name without a slash gives an empty
    // string.
    EXPECT_EQ(io::parent_of("a/b/c"), "a/b");
    EXPECT_EQ(io::parent_of("/a"), "/");
    EXPECT_EQ(io::parent_of("a"), "");
}

TEST(WriteAll, WritesEverythingAndReportsAFullDevice) {
    TempDir dir;
    const std::string path = (dir.path() / "out").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string content = pattern_bytes(200000);
    EXPECT_TRUE(io::write_all(fd, content).has_value());
    // Writing nothing succeeds and leaves the file unchanged.
    EXPECT_TRUE(io::write_all(fd, "").has_value());
    ::close(fd);
    const auto back = io::read_file(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), content);

    // Every write to /dev/full fails with ENOSPC, code 28, which write_all must return as an
    // error.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "/dev/full is not available";
    const auto result = io::write_all(full, "line\n");
    ::close(full);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().diagnostic(),
              R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })");
}
