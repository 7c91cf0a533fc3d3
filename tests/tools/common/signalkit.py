"""Catching a child in the act for the signal tests: an inotify watch on a
directory tells when the child creates its private directory or temporary
file, and the list of signals the cleanup handles."""
import ctypes
import ctypes.util
import os
import select
import signal
import struct

IN_CREATE = 0x100
WAIT_SECONDS = 60

# Every signal whose default action ends the process, but SIGKILL and SIGSTOP
# (SIGPIPE is ignored by the tools from the start, SIGXFSZ while something is
# to be cleaned up).
HANDLED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
           signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGILL, signal.SIGTRAP,
           signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV, signal.SIGSTKFLT, signal.SIGIO,
           signal.SIGPWR, signal.SIGSYS) + tuple(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def signal_name(signum):
    if signal.SIGRTMIN < signum <= signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (signum - signal.SIGRTMIN)
    return signal.Signals(signum).name


class DirectoryWatch:
    """inotify on one directory: the names created in it, as they come."""

    def __init__(self, path):
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(path), IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def wait_for(self, prefix, proc):
        """The first name beginning with prefix created from now on; None if proc ends first."""
        for _ in range(WAIT_SECONDS * 10):
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                if proc.poll() is not None:
                    return None
                continue
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _wd, _mask, _cookie, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16: offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                if name.startswith(prefix):
                    return name
        return None

    def close(self):
        os.close(self.fd)


def stopped(proc):
    """Whether proc is stopped (not ended), without reaping it."""
    try:
        state = os.waitid(os.P_PID, proc.pid, os.WSTOPPED | os.WEXITED | os.WNOWAIT)
    except ChildProcessError:  # ended and reaped already
        return False
    return state.si_code == os.CLD_STOPPED


def no_core_dumps():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def count_below(path):
    """Files and directories below path (0 when it is gone)."""
    total = 0
    for _dirpath, dirnames, filenames in os.walk(path):
        total += len(dirnames) + len(filenames)
    return total


def interrupt_mid_extraction(args, env, base, prefix, inside, threshold, signum):
    """Runs args; once its private directory (a name with prefix, in base)
    holds at least threshold entries under inside, stops it, sends signum,
    continues it. Returns (status, stdout, stderr, entries when stopped,
    entries left in base after the run), or None when the run ended before it
    could be stopped there."""
    import subprocess
    watch = DirectoryWatch(base)
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=no_core_dumps)
    try:
        name = watch.wait_for(prefix, proc)
    finally:
        watch.close()
    seen = 0
    landed = False
    if name is not None:
        where = os.path.join(base, name, inside)
        while proc.poll() is None:
            try:
                seen = len(os.listdir(where))
            except OSError:
                seen = 0
            if seen >= threshold:
                proc.send_signal(signal.SIGSTOP)
                landed = stopped(proc)
                break
    if landed:
        seen = count_below(os.path.join(base, name))
        proc.send_signal(signum)
        proc.send_signal(signal.SIGCONT)
    out, err = proc.communicate(timeout=WAIT_SECONDS)
    if not landed:
        return None
    return proc.returncode, out, err, seen, count_below(base)
