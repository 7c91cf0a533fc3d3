// The private directory: its name, its creation, and its removal on every way
// out, a terminating signal included.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"
#include "velkor/platform/render/render.hpp"

namespace velkor::platform::fs {

namespace {

using detail::PATH_CAPACITY;
using detail::PathBuffer;

constexpr std::string_view DEFAULT_TEMPORARY_BASE = "/tmp";
constexpr mode_t PRIVATE_MODE = 0700;

// ---------------------------------------------------------------------------
// Interruption. While the directory exists, a handler for every terminating
// signal that can be caught removes it (with the async-signal-safe routine;
// the path it needs was copied into static storage before the directory was
// made) and then lets the signal take its former effect: the former
// disposition is restored and the signal raised again, so it is delivered
// once the handler returns and the process ends as it would have without us
// (a core dump included, for SIGQUIT and SIGXCPU). A signal that the process
// ignored when the run began stays ignored. The signals are blocked while the
// directory is created and the handler armed, and while the handlers are put
// back, so that none falls between the creation of the directory and the
// moment its path is known to the handler. SIGKILL and SIGSTOP cannot be
// caught: a killed run leaves the directory behind.
// ---------------------------------------------------------------------------

constexpr std::array<int, 10> INTERRUPTS = {SIGINT, SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

char g_interrupt_root[PATH_CAPACITY];
PathBuffer g_interrupt_work;
volatile sig_atomic_t g_interrupt_armed = 0;
struct sigaction g_former[std::size(INTERRUPTS)];
struct sigaction g_former_xfsz;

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
        detail::remove_tree_in_handler(g_interrupt_root, g_interrupt_work);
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

// Blocks the signals for the lifetime of the object.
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

// TMPDIR exactly as set (even empty), else /tmp; made canonical so that no
// ancestor of the directory is a symbolic link.
std::expected<std::string, io::Error> temporary_base() {
    const char* variable = std::getenv("TMPDIR");
    const std::string base = variable != nullptr ? std::string(variable) : std::string(DEFAULT_TEMPORARY_BASE);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(base.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(io::Error::os(errno));
    return std::string(resolved.get());
}

// A version-4 UUID from the system's random source. Without fresh random
// bytes there is no unpredictable name, so there is no directory either.
std::expected<std::string, io::Error> random_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    ssize_t got = 0;
    do {
        got = ::getrandom(bytes.data(), bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(io::Error::os(errno));
    if (static_cast<std::size_t>(got) != bytes.size()) {
        return std::unexpected(io::Error::custom("UnexpectedEof", "failed to fill whole buffer"));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text = render::lower_hex(bytes);
    for (const std::size_t at : {8, 13, 18, 23}) text.insert(at, 1, '-');
    return text;
}

// mkdir applies the umask, which may take the owner's own bits away; the
// bits are then set on the directory just made, through a descriptor that
// cannot have followed a link put in its place.
std::expected<void, io::Error> make_private(const std::string& path) {
    if (::mkdir(path.c_str(), PRIVATE_MODE) != 0) return std::unexpected(io::Error::os(errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool made_private = fd >= 0 && ::fchmod(fd, PRIVATE_MODE) == 0;
    const int code = errno;
    if (fd >= 0) ::close(fd);
    if (!made_private) {
        ::rmdir(path.c_str());
        return std::unexpected(io::Error::os(code));
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<PrivateDirectory>, io::Error> PrivateDirectory::create(std::string_view prefix) {
    auto base = temporary_base();
    if (!base) return std::unexpected(std::move(base).error());
    auto uuid = random_uuid();
    if (!uuid) return std::unexpected(std::move(uuid).error());
    const std::string name = std::string(prefix) + *uuid;
    std::string path = *base == "/" ? "/" + name : *base + "/" + name;
    if (path.size() >= PATH_CAPACITY) return std::unexpected(io::Error::os(ENAMETOOLONG));

    InterruptsBlocked blocked;
    if (auto made = make_private(path); !made) return std::unexpected(std::move(made).error());
    std::unique_ptr<PrivateDirectory> guard(new PrivateDirectory(std::move(path)));
    guard->arm();
    return guard;
}

// Runs with the signals blocked.
void PrivateDirectory::arm() {
    std::memcpy(g_interrupt_root, path_.c_str(), path_.size() + 1);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set();
    installed_.assign(INTERRUPTS.size(), false);
    for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
        struct sigaction former {};
        ::sigaction(INTERRUPTS[i], nullptr, &former);
        if (former.sa_handler == SIG_IGN) continue;
        g_former[i] = former;
        installed_[i] = ::sigaction(INTERRUPTS[i], &action, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    xfsz_ignored_here_ = ::sigaction(SIGXFSZ, &ignore, &g_former_xfsz) == 0;
    g_interrupt_armed = 1;
}

PrivateDirectory::~PrivateDirectory() {
    remove_tree(path_);
    InterruptsBlocked blocked;
    g_interrupt_armed = 0;
    for (std::size_t i = 0; i < INTERRUPTS.size(); ++i) {
        if (installed_[i]) ::sigaction(INTERRUPTS[i], &g_former[i], nullptr);
    }
    if (xfsz_ignored_here_) ::sigaction(SIGXFSZ, &g_former_xfsz, nullptr);
}

}  // namespace velkor::platform::fs
