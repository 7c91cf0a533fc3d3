// Bundle verification: the signed artifact is unpacked into a private,
// freshly created directory, the package in it is verified, and the
// directory is removed again whatever the outcome.
#include "tools/release-gate/verify_bundle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "bootstrap/package.hpp"
#include "platform/io/io.hpp"

namespace {

constexpr std::string_view DIRECTORY_PREFIX = "velkor-release-gate-";
constexpr std::string_view PACKAGE_DIRECTORY = "package";
constexpr std::string_view DEFAULT_TEMPORARY_BASE = "/tmp";

constexpr std::string_view EXECUTABLE_MISSING = "Package executable is missing";
constexpr std::string_view VERSION_MISMATCH = "Package manifest version does not match release";

using platform::io::Error;
using platform::render::Fault;

// ---------------------------------------------------------------------------
// Removal of a directory tree with async-signal-safe calls only.
//
// The same routine serves the guard's destructor and the signal handler, so
// it allocates nothing and keeps one descriptor open at a time: it works on a
// path in a caller-supplied buffer, removes what it can in the directory at
// the end of that path, descends into a subdirectory that is not yet empty,
// and climbs back once a directory has been emptied and removed. Links are
// unlinked, never entered (O_NOFOLLOW). When a directory cannot be emptied it
// gives up rather than loop; every error is ignored.
// ---------------------------------------------------------------------------

constexpr std::size_t PATH_CAPACITY = 8192;

struct PathBuffer {
    char text[PATH_CAPACITY];
};

void remove_tree(const char* root, PathBuffer& work) {
    const std::size_t root_length = std::strlen(root);
    if (root_length == 0 || root_length >= PATH_CAPACITY) return;
    std::memcpy(work.text, root, root_length + 1);
    std::size_t length = root_length;
    alignas(8) char entries[4096];

    while (true) {
        const int fd = ::open(work.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (length == root_length) ::unlink(work.text);
            return;
        }
        bool descended = false;
        bool progress = false;
        while (!descended) {
            const ssize_t got = ::getdents64(fd, entries, sizeof entries);
            if (got <= 0) break;
            for (ssize_t offset = 0; offset < got && !descended;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0) {
                    progress = true;
                    continue;
                }
                if (errno != ENOTEMPTY && errno != EEXIST) continue;
                const std::size_t name_length = std::strlen(name);
                if (length + 1 + name_length >= PATH_CAPACITY) continue;
                work.text[length] = '/';
                std::memcpy(work.text + length + 1, name, name_length + 1);
                length += 1 + name_length;
                descended = true;
            }
        }
        ::close(fd);
        if (descended) continue;
        if (::rmdir(work.text) != 0) {
            // Entries removed while the listing was read may have hidden
            // others; list again as long as that makes progress.
            if (errno == ENOTEMPTY && progress) continue;
            return;
        }
        if (length == root_length) return;
        while (length > root_length && work.text[length] != '/') --length;
        work.text[length] = '\0';
    }
}

// ---------------------------------------------------------------------------
// Interruption. A run stopped by SIGINT, SIGTERM or SIGHUP must not leave the
// verification directory behind. While a directory exists, a handler for
// those signals removes it (with the routine above; the path it needs was
// copied into static storage before the directory was made) and then lets the
// signal take its former effect: the former disposition is restored and the
// signal raised again, so it is delivered once the handler returns and the
// process ends as it would have without us. A signal that the process
// ignored when the run began stays ignored. The three signals are blocked
// while the directory is created and the handler armed, and while the
// handlers are put back, so no signal can fall between the creation of the
// directory and the moment its path is known to the handler.
// ---------------------------------------------------------------------------

constexpr std::array<int, 3> INTERRUPTS = {SIGINT, SIGTERM, SIGHUP};

char g_interrupt_root[PATH_CAPACITY];
PathBuffer g_interrupt_work;
volatile sig_atomic_t g_interrupt_armed = 0;
struct sigaction g_former[std::size(INTERRUPTS)];

std::size_t interrupt_slot(int signal) {
    for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
        if (INTERRUPTS[i] == signal) return i;
    }
    return 0;
}

extern "C" void on_interrupt(int signal) {
    const int saved_errno = errno;
    if (g_interrupt_armed != 0) {
        g_interrupt_armed = 0;
        remove_tree(g_interrupt_root, g_interrupt_work);
    }
    ::sigaction(signal, &g_former[interrupt_slot(signal)], nullptr);
    ::raise(signal);
    errno = saved_errno;
}

sigset_t interrupt_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : INTERRUPTS) ::sigaddset(&set, signal);
    return set;
}

// Blocks the three signals for the lifetime of the object.
class InterruptsBlocked {
public:
    InterruptsBlocked() {
        const sigset_t set = interrupt_set();
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~InterruptsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

private:
    sigset_t previous_;
};

// Owns the verification directory: it is removed with everything below it
// when the guard ends, on every path out; a failure to remove is ignored.
class VerificationDirectory {
public:
    // One mkdir, not recursive, 0777 before the umask; an existing entry of
    // that name is a failure.
    static std::expected<std::unique_ptr<VerificationDirectory>, Error> create(std::string path) {
        if (path.size() >= PATH_CAPACITY) return std::unexpected(Error::os(ENAMETOOLONG));
        InterruptsBlocked blocked;
        if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(Error::os(errno));
        std::unique_ptr<VerificationDirectory> guard(new VerificationDirectory(std::move(path)));
        guard->arm();
        return guard;
    }

    ~VerificationDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        remove_tree(path_.c_str(), work_);  // whatever the first removal could not take
        InterruptsBlocked blocked;
        g_interrupt_armed = 0;
        for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
            if (installed_[i]) ::sigaction(INTERRUPTS[i], &g_former[i], nullptr);
        }
    }

    VerificationDirectory(const VerificationDirectory&) = delete;
    VerificationDirectory& operator=(const VerificationDirectory&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    explicit VerificationDirectory(std::string path) : path_(std::move(path)) {}

    // Runs with the signals blocked.
    void arm() {
        std::memcpy(g_interrupt_root, path_.c_str(), path_.size() + 1);
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        action.sa_mask = interrupt_set();
        for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
            struct sigaction former {};
            ::sigaction(INTERRUPTS[i], nullptr, &former);
            if (former.sa_handler == SIG_IGN) continue;
            g_former[i] = former;
            installed_[i] = ::sigaction(INTERRUPTS[i], &action, nullptr) == 0;
        }
        g_interrupt_armed = 1;
    }

    std::string path_;
    PathBuffer work_{};
    bool installed_[std::size(INTERRUPTS)] = {};
};

// TMPDIR exactly as set (even empty), else /tmp; made canonical so that no
// ancestor of the package root is a symbolic link.
std::expected<std::string, Error> temporary_base() {
    const char* variable = std::getenv("TMPDIR");
    const std::string base = variable != nullptr ? std::string(variable) : std::string(DEFAULT_TEMPORARY_BASE);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(base.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(Error::os(errno));
    return std::string(resolved.get());
}

// A version-4 UUID from the system's random source. Without fresh random
// bytes there is no unpredictable name, so there is no verification either.
std::expected<std::string, Error> random_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    ssize_t got = 0;
    do {
        got = ::getrandom(bytes.data(), bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(Error::os(errno));
    if (static_cast<std::size_t>(got) != bytes.size()) {
        return std::unexpected(Error::custom("UnexpectedEof", "failed to fill whole buffer"));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(DIGITS[bytes[i] >> 4]);
        text.push_back(DIGITS[bytes[i] & 0x0f]);
    }
    return text;
}

bool names_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Everything that happens inside the verification directory; the guard is
// the caller's, so the directory is gone before any result leaves.
std::expected<void, Fault> verify_inside(const std::string& directory, std::span<const std::uint8_t> artifact,
                                         std::string_view version, std::string_view target) {
    namespace package = velkor_desktop_bootstrap::package;
    const std::filesystem::path root = std::filesystem::path(directory) / PACKAGE_DIRECTORY;
    // The tree is private, so the digests of extraction's final inventory
    // still hold when the package is verified: each file is hashed once.
    package::Inventory digests;
    if (auto extracted = package::extract_archive(artifact, root, digests); !extracted) {
        return std::unexpected(Fault::message(std::move(extracted).error()));
    }
    auto verified = package::verify_package(root, nullptr, target, digests);
    if (!verified) return std::unexpected(Fault::message(std::move(verified).error()));
    if (!names_regular_file(verified->executable())) return std::unexpected(Fault::message(std::string(EXECUTABLE_MISSING)));
    if (verified->manifest.version != version) return std::unexpected(Fault::message(std::string(VERSION_MISMATCH)));
    return {};
}

}  // namespace

std::expected<void, Fault> verify_bundle(std::span<const std::uint8_t> artifact, std::string_view version,
                                         std::string_view target) {
    auto base = temporary_base();
    if (!base) return std::unexpected(Fault::diagnostic(base.error().diagnostic()));
    auto uuid = random_uuid();
    if (!uuid) return std::unexpected(Fault::diagnostic(uuid.error().diagnostic()));
    const std::string name = std::string(DIRECTORY_PREFIX) + *uuid;
    const std::string path = *base == "/" ? "/" + name : *base + "/" + name;

    std::expected<void, Fault> outcome;
    {
        auto directory = VerificationDirectory::create(path);
        if (!directory) return std::unexpected(Fault::diagnostic(directory.error().diagnostic()));
        outcome = verify_inside((*directory)->path(), artifact, version, target);
    }
    return outcome;
}
