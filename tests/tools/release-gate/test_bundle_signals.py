"""release-gate interrupted in bundle mode: every terminating signal that can
be caught ends the process by that signal and leaves no verification
directory behind (the fault signals with the default action's status); a
signal ignored at the start stays ignored; a write over the file-size limit
is an error line, not a signal.

The child is caught in the act: as soon as its verification directory
appears (an inotify event on TMPDIR) it is stopped, the signal is sent while
it is stopped, and it is continued; so the signal always lands inside the
run, whatever the speed of the machine."""
import ctypes
import ctypes.util
import os
import resource
import select
import signal
import stat
import struct
import subprocess
import unittest

import tarwriter as tw
from bundlekit import DIRECTORY_PREFIX, BundleTest
from gatekit import RELEASE_GATE

TARGET = "windows-x86_64"
IN_CREATE = 0x100
IN_CLOEXEC = os.O_CLOEXEC
WAIT_SECONDS = 60

# Every signal whose default action ends the process, but SIGKILL and SIGSTOP
# (SIGPIPE is ignored by the gates from the start, SIGXFSZ while the
# directory exists).
CAUGHT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
          signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGILL, signal.SIGTRAP,
          signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV, signal.SIGSTKFLT, signal.SIGIO,
          signal.SIGPWR, signal.SIGSYS) + tuple(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


class DirectoryWatch:
    """inotify on one directory: the names created in it, as they come."""

    def __init__(self, path):
        self.fd = libc.inotify_init1(IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(path), IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def wait_for(self, prefix, proc):
        """The first name beginning with prefix created from now on; None if proc ends first."""
        deadline_polls = WAIT_SECONDS * 10
        for _ in range(deadline_polls):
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


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Interrupted(BundleTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A few MiB of compressible data: small to sign, and enough files
        # that the run is still going when the child is stopped.
        chunk = bytes(range(256)) * 256
        parts = [tw.file("velkor-desktop.exe", b"MZ")]
        parts += [tw.file("data/%03d.bin" % i, chunk) for i in range(64)]
        cls.archive_bytes = tw.targz(*parts)

    def start_stopped_inside(self, preexec):
        """Starts release-gate and stops it once its verification directory
        exists; returns (process, directory path)."""
        artifact = self.write_artifact("bundle.tar.gz", self.archive_bytes)
        sig = self.sign(artifact)
        watch = DirectoryWatch(self.tmpdir)
        try:
            proc = subprocess.Popen([RELEASE_GATE, self.pub, artifact, sig, "1.4.0", TARGET], env=self.env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=preexec)
            name = watch.wait_for(DIRECTORY_PREFIX, proc)
            if name is not None:
                proc.send_signal(signal.SIGSTOP)
        finally:
            watch.close()
        self.addCleanup(self.reap, proc)
        self.assertIsNotNone(name, "the verification directory was not seen")
        state = os.waitid(os.P_PID, proc.pid, os.WSTOPPED | os.WEXITED | os.WNOWAIT)
        self.assertEqual(state.si_code, os.CLD_STOPPED, "the run ended before it could be stopped")
        return proc, os.path.join(self.tmpdir, name)

    @staticmethod
    def reap(proc):
        if proc.poll() is None:
            proc.kill()
            proc.send_signal(signal.SIGCONT)
        proc.communicate()

    def finish(self, proc):
        proc.send_signal(signal.SIGCONT)
        out, err = proc.communicate(timeout=WAIT_SECONDS)
        return out, err, proc.returncode

    def test_caught_signals_remove_the_private_directory(self):
        def preexec():
            os.umask(0)
            no_core_dumps()

        for signum in CAUGHT:
            with self.subTest(signal=signal.Signals(signum).name if signum < signal.SIGRTMIN else signum):
                proc, directory = self.start_stopped_inside(preexec)
                # Private even with umask 000.
                self.assertEqual(stat.S_IMODE(os.lstat(directory).st_mode), 0o700)
                proc.send_signal(signum)
                self.assertEqual(self.finish(proc), (b"", b"", -signum))
                self.assertNoVerificationDirectory()

    def test_ignored_signals_stay_ignored(self):
        # Started with SIGHUP and SIGUSR1 ignored (as under nohup), a run that
        # receives them goes on to its normal end; the archive has no manifest.
        def preexec():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGUSR1, signal.SIG_IGN)

        proc, _ = self.start_stopped_inside(preexec)
        proc.send_signal(signal.SIGHUP)
        proc.send_signal(signal.SIGUSR1)
        self.assertEqual(self.finish(proc), (b"", b'Error: "No such file or directory (os error 2)"\n', 1))
        self.assertNoVerificationDirectory()

    def test_file_size_limit_is_a_write_error(self):
        # Over RLIMIT_FSIZE a write would raise SIGXFSZ; ignored, the write
        # fails with EFBIG, the failure is reported and the directory removed.
        def preexec():
            resource.setrlimit(resource.RLIMIT_FSIZE, (32768, resource.RLIM_INFINITY))
            no_core_dumps()

        artifact = self.write_artifact("bundle.tar.gz", self.archive_bytes)
        sig = self.sign(artifact)
        result = subprocess.run([RELEASE_GATE, self.pub, artifact, sig, "1.4.0", TARGET], env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=preexec,
                                timeout=WAIT_SECONDS)
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (b"", b'Error: "File too large (os error 27)"\n', 1))
        self.assertNoVerificationDirectory()


if __name__ == "__main__":
    unittest.main()
