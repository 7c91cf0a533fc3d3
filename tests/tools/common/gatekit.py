"""Shared pieces of the end-to-end tests: keys and signatures made by the real
minisign, envelope files, and running a tool with its output captured."""
import base64
import os
import shutil
import subprocess
import tempfile
import unittest

RELEASE_GATE = os.environ.get("RELEASE_GATE", "release-gate")
ADDON_GATE = os.environ.get("ADDON_GATE", "addon-gate")


def run(binary, *operands, env=None, stdout=subprocess.PIPE):
    """Runs a tool; returns (stdout bytes, stderr bytes, exit status)."""
    args = [binary, *[os.fsencode(o) if isinstance(o, str) else o for o in operands]]
    proc = subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, env=env,
                          stdin=subprocess.DEVNULL, timeout=600)
    return proc.stdout, proc.stderr, proc.returncode


def envelope_text(inner: bytes) -> bytes:
    """The envelope form: one Base64 string of the inner text, as base64 -w0 writes it."""
    return base64.b64encode(inner)


class Keypair:
    """A throwaway minisign key made with the real tool (no password)."""

    def __init__(self, directory, name="key"):
        self.directory = directory
        self.pub = os.path.join(directory, name + ".pub")
        self.sec = os.path.join(directory, name + ".sec")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.sec],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)

    def pub_text(self) -> bytes:
        with open(self.pub, "rb") as f:
            return f.read()

    def sign(self, path, trusted_comment=None, legacy=False, out=None) -> bytes:
        """Signs path with minisign; returns the signature file's text."""
        out = out or path + ".minisig"
        args = ["minisign", "-S", "-s", self.sec, "-m", path, "-x", out]
        if legacy:
            args.append("-l")
        if trusted_comment is not None:
            args += ["-t", trusted_comment]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


class GateTest(unittest.TestCase):
    """Base for end-to-end tests: a scratch directory per test."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="gate-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data: bytes):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def write_envelope(self, name, inner: bytes):
        return self.write(name, envelope_text(inner))

    def assertOutcome(self, result, stdout=b"", stderr=b"", status=0):
        out, err, code = result
        self.assertEqual((out, err, code), (stdout, stderr, status))

    def assertFails(self, result, line: bytes):
        """Exactly "Error: " + line + LF on stderr, nothing on stdout, status 1."""
        self.assertOutcome(result, b"", b"Error: " + line + b"\n", 1)
