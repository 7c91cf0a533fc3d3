// Removal on a terminating signal: whatever a run has made on disk and not
// yet handed over goes away however the run ends, short of SIGKILL.
//
// A handler for every signal whose default action ends the process removes
// the path (with the async-signal-safe routine; the path was copied into
// static storage before the handler was armed) and then lets the signal take
// its effect: the disposition is put back and the signal raised again, so it
// is delivered once the handler returns. For a fault that is the default
// action whatever was there before, so the status and the core dump are the
// kernel's own; a fault raised by the processor itself is met again when the
// faulting instruction runs once more, now with the default action. A signal
// the process ignored when the path was armed stays ignored. The handler runs
// on an alternate stack where none was set up, so that a stack overflow can
// still clean up. SIGKILL and SIGSTOP cannot be caught: a killed run leaves
// the path behind.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"

namespace velkor::platform::fs {

namespace {

using detail::PATH_CAPACITY;
using detail::PathBuffer;

// Every signal below SIGRTMIN whose default action ends the process, but
// SIGKILL and SIGSTOP (which cannot be caught) and SIGXFSZ (ignored while
// armed, see below). The real-time signals are added at run time: SIGRTMIN is
// the C library's to choose. Those that only some systems have are taken
// where they are defined (SIGSTKFLT and SIGPWR on Linux, where SIGIO ends
// the process; SIGEMT on macOS and the BSDs, where SIGIO does not).
constexpr int TERMINATING[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                               SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
                               SIGSTKFLT,
#endif
#ifdef SIGPWR
                               SIGPWR,
#endif
#ifdef __linux__
                               SIGIO,
#endif
#ifdef SIGEMT
                               SIGEMT,
#endif
                               SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};

// The signals that report a fault of the process itself.
constexpr std::array<int, 7> FAULTS = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

// Room for the removal routine (a 4 KiB listing buffer and a few frames).
constexpr std::size_t ALTERNATE_STACK_BYTES = 64 * 1024;

char g_root[PATH_CAPACITY];
PathBuffer g_work;
volatile sig_atomic_t g_armed = 0;
bool g_taken = false;  // one RemovedOnSignal at a time
struct sigaction g_former[NSIG];
struct sigaction g_former_xfsz;
alignas(16) char g_alternate_stack[ALTERNATE_STACK_BYTES];

bool is_fault(int signal) {
    for (int fault : FAULTS) {
        if (fault == signal) return true;
    }
    return false;
}

extern "C" void on_terminating_signal(int signal) {
    const int saved_errno = errno;
    if (g_armed != 0) {
        g_armed = 0;
        detail::remove_tree_in_handler(g_root, g_work);
    }
    if (is_fault(signal)) {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigemptyset(&default_action.sa_mask);
        ::sigaction(signal, &default_action, nullptr);
    } else {
        ::sigaction(signal, &g_former[signal], nullptr);
    }
    ::raise(signal);
    errno = saved_errno;
}

template <typename Visit>
void for_each_handled(Visit visit) {
    for (int signal : TERMINATING) visit(signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
#endif
}

sigset_t handled_set() {
    sigset_t set;
    ::sigemptyset(&set);
    for_each_handled([&set](int signal) { ::sigaddset(&set, signal); });
    return set;
}

}  // namespace

HandledSignalsBlocked::HandledSignalsBlocked() {
    const sigset_t set = handled_set();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

HandledSignalsBlocked::~HandledSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

std::expected<std::unique_ptr<RemovedOnSignal>, io::Error> RemovedOnSignal::arm(const std::string& path) {
    if (path.empty() || path.size() >= PATH_CAPACITY) return std::unexpected(io::Error::os(ENAMETOOLONG));
    if (g_taken) return std::unexpected(io::Error::os(EBUSY));
    g_taken = true;
    std::unique_ptr<RemovedOnSignal> armed(new RemovedOnSignal());
    std::memcpy(g_root, path.c_str(), path.size() + 1);

    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t alternate {};
        alternate.ss_sp = g_alternate_stack;
        alternate.ss_size = sizeof g_alternate_stack;
        armed->alternate_stack_here_ = ::sigaltstack(&alternate, nullptr) == 0;
    }

    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    action.sa_mask = handled_set();
    action.sa_flags = SA_ONSTACK;
    for_each_handled([&](int signal) {
        struct sigaction former {};
        if (::sigaction(signal, nullptr, &former) != 0 || former.sa_handler == SIG_IGN) return;
        g_former[signal] = former;
        if (::sigaction(signal, &action, nullptr) == 0) armed->installed_.push_back(signal);
    });
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    armed->xfsz_ignored_here_ = ::sigaction(SIGXFSZ, &ignore, &g_former_xfsz) == 0;
    g_armed = 1;
    return armed;
}

RemovedOnSignal::~RemovedOnSignal() {
    HandledSignalsBlocked blocked;
    g_armed = 0;
    for (int signal : installed_) ::sigaction(signal, &g_former[signal], nullptr);
    if (xfsz_ignored_here_) ::sigaction(SIGXFSZ, &g_former_xfsz, nullptr);
    if (alternate_stack_here_) {
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    g_taken = false;
}

}  // namespace velkor::platform::fs
