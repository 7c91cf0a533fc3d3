"""Memory that runs out anywhere in a run is one failure line with status 1
in both tools, never an abort: each tool runs on a signed input of about
100 MB under a range of address-space limits, from one too small to read
the input to ones where the run gets further."""
import os
import resource
import subprocess
import unittest
import zipfile

from gatekit import ADDON_GATE, RELEASE_GATE, GateTest, Keypair

MIB = 1024 * 1024
INPUT_BYTES = 100 * MIB
OUT_OF_MEMORY = b'Error: Os { code: 12, kind: OutOfMemory, message: "Cannot allocate memory" }\n'
# The smallest limit leaves room to load the program and its libraries but
# not to hold the input; the larger ones let the run fail further on.
LIMITS_MIB = (64, 96, 128, 160, 192)


def sanitized(binary):
    # AddressSanitizer reserves terabytes of address space at start, so an
    # address-space limit says nothing about such a build.
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def run_limited(binary, operands, limit_bytes):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    proc = subprocess.run([binary, *operands], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, preexec_fn=limit, timeout=600)
    return proc.stdout, proc.stderr, proc.returncode


class OutOfMemory(unittest.TestCase):
    """One signed ZIP of about 100 MB serves all three runs: addon-gate reads
    it as its package, release-gate as an artifact (not gzip, so the bundle
    step fails after the read; under a legacy signature the version is made
    not to match, so that run fails after the read too)."""

    @classmethod
    def setUpClass(cls):
        if sanitized(ADDON_GATE) or sanitized(RELEASE_GATE):
            raise unittest.SkipTest("address-space limits do not apply to a sanitizer build")
        cls.scratch = GateTest("run")
        cls.scratch.setUp()
        scratch = cls.scratch
        key = Keypair(scratch.dir)
        cls.key = scratch.write_envelope("key.b64", key.pub_text())
        cls.archive = scratch.path("big.zip")
        with zipfile.ZipFile(cls.archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("manifest.json", b"{}")
            z.writestr("payload.bin", bytes(INPUT_BYTES))
        cls.prehashed = scratch.write_envelope(
            "prehashed.b64", key.sign(cls.archive, "version:1.0.0", out=scratch.path("prehashed.minisig")))
        cls.legacy = scratch.write_envelope(
            "legacy.b64", key.sign(cls.archive, "version:1.0.0", legacy=True, out=scratch.path("legacy.minisig")))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.doCleanups()

    def check(self, binary, operands):
        unlimited = subprocess.run([binary, *operands], capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual((unlimited.stdout, unlimited.returncode), (b"", 1))
        for limit in LIMITS_MIB:
            with self.subTest(limit_mib=limit):
                out, err, status = run_limited(binary, operands, limit * MIB)
                self.assertEqual((out, status), (b"", 1))
                self.assertIn(err, (OUT_OF_MEMORY, unlimited.stderr))
        # The smallest limit cannot hold the input: the read itself runs out.
        self.assertEqual(run_limited(binary, operands, LIMITS_MIB[0] * MIB), (b"", OUT_OF_MEMORY, 1))

    def test_addon_gate(self):
        self.check(ADDON_GATE, [self.key, self.archive, self.prehashed, "ext", "1.0.0", "1.0.0", "darwin-aarch64"])

    def test_release_gate_bundle(self):
        # A bundle target keeps the artifact's bytes for extraction.
        self.check(RELEASE_GATE, [self.key, self.archive, self.prehashed, "1.0.0", "darwin-aarch64"])

    def test_release_gate_legacy_signature(self):
        # A legacy signature covers the bytes themselves, so they are held whole.
        self.check(RELEASE_GATE, [self.key, self.archive, self.legacy, "2.0.0"])


if __name__ == "__main__":
    unittest.main()
