"""release-gate interrupted in bundle mode: SIGINT, SIGTERM or SIGHUP in the
middle of an extraction ends the process by that signal and leaves no
verification directory behind."""
import os
import signal
import subprocess
import time
import unittest

import tarwriter as tw
from bundlekit import DIRECTORY_PREFIX, BundleTest
from gatekit import RELEASE_GATE

TARGET = "windows-x86_64"


class Interrupted(BundleTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Many files of compressible data: small to sign, long to extract
        # (each file is written and synced).
        chunk = bytes(range(256)) * 4096
        parts = [tw.file("velkor-desktop.exe", b"MZ")]
        parts += [tw.file("data/%04d.bin" % i, chunk) for i in range(600)]
        cls.archive_bytes = tw.targz(*parts)

    def started_extraction(self, proc):
        """Waits until files appear in the verification directory; False if the run ended first."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return False
            for name in os.listdir(self.tmpdir):
                if name.startswith(DIRECTORY_PREFIX):
                    data = os.path.join(self.tmpdir, name, "package", "data")
                    try:
                        if len(os.listdir(data)) >= 3:
                            return True
                    except OSError:
                        pass
            time.sleep(0.01)
        return False

    def test_signals_remove_the_verification_directory(self):
        artifact = self.write_artifact("big.tar.gz", self.archive_bytes)
        sig = self.sign(artifact)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                proc = subprocess.Popen([RELEASE_GATE, self.pub, artifact, sig, "1.4.0", TARGET],
                                        env=self.env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertTrue(self.started_extraction(proc), "extraction was not seen running")
                    proc.send_signal(signum)
                    out, err = proc.communicate(timeout=120)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                self.assertEqual((out, err, proc.returncode), (b"", b"", -signum))
                self.assertNoVerificationDirectory()

    def test_ignored_signal_stays_ignored(self):
        # Started with SIGHUP ignored (as under nohup), a run that receives it
        # goes on to its normal end; the archive has no manifest.
        artifact = self.write_artifact("big.tar.gz", self.archive_bytes)
        sig = self.sign(artifact)
        proc = subprocess.Popen([RELEASE_GATE, self.pub, artifact, sig, "1.4.0", TARGET], env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        try:
            self.assertTrue(self.started_extraction(proc), "extraction was not seen running")
            proc.send_signal(signal.SIGHUP)
            out, err = proc.communicate(timeout=300)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual((out, err, proc.returncode),
                         (b"", b'Error: "No such file or directory (os error 2)"\n', 1))
        self.assertNoVerificationDirectory()


if __name__ == "__main__":
    unittest.main()
