"""release-gate interrupted in bundle mode: every terminating signal that can
be caught ends the process by that signal and leaves no verification
directory behind (the fault signals with the default action's status); a
signal ignored at the start stays ignored; a write over the file-size limit
is an error line, not a signal.

The child is caught in the act: as soon as its verification directory
appears (an inotify event on TMPDIR) it is stopped, the signal is sent while
it is stopped, and it is continued; so the signal always lands inside the
run, whatever the speed of the machine."""
import os
import resource
import signal
import stat
import subprocess
import unittest

import tarwriter as tw
from bundlekit import DIRECTORY_PREFIX, BundleTest
from gatekit import RELEASE_GATE
from signalkit import HANDLED as CAUGHT, WAIT_SECONDS, DirectoryWatch, interrupt_mid_extraction, signal_name

TARGET = "windows-x86_64"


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
            with self.subTest(signal=signal_name(signum)):
                proc, directory = self.start_stopped_inside(preexec)
                # Private even with umask 000.
                self.assertEqual(stat.S_IMODE(os.lstat(directory).st_mode), 0o700)
                proc.send_signal(signum)
                self.assertEqual(self.finish(proc), (b"", b"", -signum))
                self.assertNoVerificationDirectory()

    def test_signals_in_the_middle_of_a_large_extraction(self):
        # Some thousands of files, the signal sent once the first few dozen
        # are written: the removal runs over a tree being filled, and a fault
        # signal still ends the run with its own status.
        parts = [tw.file("velkor-desktop.exe", b"MZ")]
        parts += [tw.file("data/%05d" % i, b"%d" % i) for i in range(3000)]
        artifact = self.write_artifact("many.tar.gz", tw.targz(*parts))
        sig = self.sign(artifact)
        sample = (signal.SIGTERM, signal.SIGBUS, signal.SIGTRAP, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
                  signal.SIGSEGV, signal.SIGRTMIN, signal.SIGRTMAX)
        landed = 0
        for signum in sample:
            with self.subTest(signal=signal_name(signum)):
                got = interrupt_mid_extraction([RELEASE_GATE, self.pub, artifact, sig, "1.4.0", TARGET],
                                               self.env(), self.tmpdir, DIRECTORY_PREFIX, "package/data", 20,
                                               signum)
                if got is None:
                    continue
                status, out, err, _seen, left = got
                self.assertEqual((out, err, status, left), (b"", b"", -signum, 0))
                landed += 1
        self.assertGreater(landed, 0, "no signal landed during the extraction")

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
