"""release-gate with four operands: the signature envelope, the signature and
the signed version, run as a user runs it. Keys and signatures come from the
real minisign at test time."""
import base64
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from gatekit import RELEASE_GATE, GateTest, Keypair, envelope_text, run

USAGE = b'"Expected public-key file, artifact, signature file, version, and optional bundle target"'
VERIFIED = b"Update signature and version verified\n"
VERSION_MISMATCH = b'"Signed version does not match release"'
NOT_FOUND = b'Os { code: 2, kind: NotFound, message: "No such file or directory" }'
IS_DIRECTORY = b'Os { code: 21, kind: IsADirectory, message: "Is a directory" }'
COMMENT = "timestamp:1700000000\tversion:1.4.0"


class KeyedTest(GateTest):
    """Two throwaway keys shared by the class; a scratch directory per test."""

    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.mkdtemp(prefix="gate-keys-")
        cls.key = Keypair(cls.keys_dir, "key")
        cls.other = Keypair(cls.keys_dir, "other")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys_dir, True)

    def setUp(self):
        super().setUp()
        self.artifact = self.write("update.tar.gz", b"update artifact\x00\xff bytes\n" * 100)

    def signature(self, comment=COMMENT, legacy=False, key=None):
        """The inner text of a minisign signature of the artifact."""
        return (key or self.key).sign(self.artifact, trusted_comment=comment, legacy=legacy,
                                      out=self.path("sig.minisig"))

    def envelopes(self, key_inner=None, sig_inner=None):
        key_file = self.write_envelope("key.pub.b64", key_inner if key_inner is not None
                                       else self.key.pub_text())
        sig_file = self.write_envelope("sig.b64", sig_inner if sig_inner is not None
                                       else self.signature())
        return key_file, sig_file

    def gate(self, key_file, sig_file, version="1.4.0", artifact=None, *extra):
        return run(RELEASE_GATE, key_file, artifact or self.artifact, sig_file, version, *extra)


class CommandLine(KeyedTest):
    def test_wrong_operand_counts_fail_before_any_file_is_read(self):
        key_file, sig_file = self.envelopes()
        for operands in ([], [key_file, self.artifact, sig_file],
                         [key_file, self.artifact, sig_file, "1.4.0", "darwin-aarch64", "extra"],
                         ["/missing/a", "/missing/b", "/missing/c"]):
            with self.subTest(count=len(operands)):
                self.assertFails(run(RELEASE_GATE, *operands), USAGE)

    def test_refusals_of_the_command_line_open_no_file(self):
        # Opening a FIFO for reading blocks until a writer comes, so a tool that
        # touched one of these operands would hang instead of answering.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        for operands, line in (([fifo] * 3, USAGE), ([fifo] * 6, USAGE),
                               ([fifo, fifo, fifo, b"\xff"], b'"Operands must be valid UTF-8"')):
            with self.subTest(count=len(operands)):
                args = [RELEASE_GATE, *[os.fsencode(o) for o in operands]]
                proc = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertOutcome((proc.stdout, proc.stderr, proc.returncode), b"", b"Error: " + line + b"\n", 1)

    def test_operand_that_is_not_utf8_fails_before_any_file_is_opened(self):
        for operands in ([b"/missing/key", b"/missing/artifact", b"/missing/sig", b"1.4.\xff"],
                         [b"/missing/\xc3", b"/missing/artifact", b"/missing/sig", b"1.4.0"],
                         [b"/missing/key", b"/missing/artifact", b"/missing/sig", b"1.4.0", b"\xed\xa0\x80"]):
            with self.subTest(operands=operands):
                self.assertFails(run(RELEASE_GATE, *operands), b'"Operands must be valid UTF-8"')

    def test_success_line_exactly(self):
        key_file, sig_file = self.envelopes()
        self.assertOutcome(self.gate(key_file, sig_file), stdout=VERIFIED)

    def test_operand_starting_with_a_dash_is_a_file(self):
        key_file, sig_file = self.envelopes()
        os.rename(self.artifact, self.path("-x"))
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            self.assertOutcome(run(RELEASE_GATE, key_file, "-x", sig_file, "1.4.0"), stdout=VERIFIED)
        finally:
            os.chdir(cwd)

    def test_success_line_that_cannot_be_written_fails(self):
        key_file, sig_file = self.envelopes()
        with open("/dev/full", "wb") as full:
            result = run(RELEASE_GATE, key_file, self.artifact, sig_file, "1.4.0", stdout=full)
        self.assertOutcome(result, stdout=None, status=1, stderr=b'Error: Os { code: 28, kind: StorageFull, '
                           b'message: "No space left on device" }\n')

    def test_closed_pipe_is_a_write_error_not_a_signal(self):
        key_file, sig_file = self.envelopes()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = run(RELEASE_GATE, key_file, self.artifact, sig_file, "1.4.0", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertOutcome(result, stdout=None, status=1,
                           stderr=b'Error: Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }\n')

    def test_five_operands_never_report_success_without_a_bundle(self):
        key_file, sig_file = self.envelopes()
        out, err, status = self.gate(key_file, sig_file, "1.4.0", None, "darwin-aarch64")
        self.assertEqual((out, status), (b"", 1))
        self.assertTrue(err.startswith(b"Error: ") and err.endswith(b"\n") and err.count(b"\n") == 1, err)

    def test_five_operands_report_the_signature_first(self):
        key_file, sig_file = self.envelopes(sig_inner=self.signature(key=self.other))
        self.assertFails(self.gate(key_file, sig_file, "1.4.0", None, "linux-x86_64"), b"UnexpectedKeyId")
        key_file, sig_file = self.envelopes()
        self.assertFails(self.gate(key_file, sig_file, "1.5.0", None, "darwin-aarch64"), VERSION_MISMATCH)


class Files(KeyedTest):
    def test_failure_order(self):
        key_file, sig_file = self.envelopes()
        bad_key = self.write_envelope("bad.pub.b64", b"untrusted comment: only one line")
        bad_sig = self.write_envelope("bad.sig.b64", b"untrusted comment\n")
        missing = self.path("missing")
        cases = [
            # (key file, artifact, signature file, expected line)
            (missing, missing, missing, NOT_FOUND),
            (key_file, missing, self.dir, IS_DIRECTORY),             # signature envelope before artifact
            (bad_key, missing, missing, NOT_FOUND),                  # both envelopes before decoding
            (bad_key, missing, bad_sig, b"InvalidEncoding"),         # malformed key despite missing artifact
            (key_file, missing, bad_sig, b"InvalidEncoding"),
            (key_file, missing, sig_file, NOT_FOUND),
            (key_file, self.dir, sig_file, IS_DIRECTORY),
        ]
        for key, artifact, sig, line in cases:
            with self.subTest(key=key, artifact=artifact, sig=sig):
                self.assertFails(run(RELEASE_GATE, key, artifact, sig, "1.4.0"), line)

    def test_unreadable_artifact(self):
        if os.geteuid() == 0:
            self.skipTest("root reads files without read permission")
        key_file, sig_file = self.envelopes()
        os.chmod(self.artifact, 0)
        self.assertFails(self.gate(key_file, sig_file),
                         b'Os { code: 13, kind: PermissionDenied, message: "Permission denied" }')

    def test_artifact_is_never_changed(self):
        key_file, sig_file = self.envelopes()
        with open(self.artifact, "rb") as f:
            before = f.read()
        stat_before = os.stat(self.artifact)
        self.assertOutcome(self.gate(key_file, sig_file), stdout=VERIFIED)
        with open(self.artifact, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.stat(self.artifact).st_mtime_ns, stat_before.st_mtime_ns)

    def test_artifact_from_a_pipe(self):
        # No size to go by: the buffer must grow, and every byte must count.
        content = bytes(range(256)) * 1200 + b"tail"
        with open(self.artifact, "wb") as f:
            f.write(content)
        fifo = self.path("fifo")
        for legacy in (False, True):
            with self.subTest(legacy=legacy):
                key_file, sig_file = self.envelopes(sig_inner=self.signature(legacy=legacy))
                os.mkfifo(fifo)
                writer = threading.Thread(target=lambda: open(fifo, "wb").write(content))
                writer.start()
                result = self.gate(key_file, sig_file, "1.4.0", fifo)
                writer.join()
                os.unlink(fifo)
                self.assertOutcome(result, stdout=VERIFIED)

    def test_empty_artifact(self):
        self.artifact = self.write("empty", b"")
        for legacy in (False, True):
            with self.subTest(legacy=legacy):
                key_file, sig_file = self.envelopes(sig_inner=self.signature(legacy=legacy))
                self.assertOutcome(self.gate(key_file, sig_file), stdout=VERIFIED)


class Envelope(KeyedTest):
    def test_surrounding_white_space_is_trimmed(self):
        key_b64 = envelope_text(self.key.pub_text())
        sig_b64 = envelope_text(self.signature())
        for before, after in ((b"", b"\n"), (b"   ", b""), (b"\r\n\t ", b" \r\n"),
                              ("\u2003".encode(), "\u3000\u0085".encode())):
            with self.subTest(before=before, after=after):
                key_file = self.write("k", before + key_b64 + after)
                sig_file = self.write("s", before + sig_b64 + after)
                self.assertOutcome(self.gate(key_file, sig_file), stdout=VERIFIED)

    def test_base64_faults_name_the_offending_byte(self):
        key_b64 = envelope_text(self.key.pub_text())
        _, sig_file = self.envelopes()
        cases = [
            (key_b64[:20] + b"\n" + key_b64[20:], b"InvalidByte(20, 10)"),
            (key_b64[:8] + b"\r\n" + key_b64[8:], b"InvalidByte(8, 13)"),
            (key_b64[:4] + b" " + key_b64[4:], b"InvalidByte(4, 32)"),
            (key_b64.rstrip(b"="), b"InvalidPadding"),
            (b"QR==", b"InvalidLastSymbol(1, 82)"),
            (b"QUJDR", b"InvalidLength(5)"),
            (b"QQ=A", b"InvalidByte(2, 61)"),
            (b"QUJD-_==", b"InvalidByte(4, 45)"),
        ]
        for content, line in cases:
            with self.subTest(content=content):
                self.assertFails(self.gate(self.write("k", content), sig_file), line)

    def test_signature_envelope_broken_over_lines(self):
        key_file, _ = self.envelopes()
        sig_b64 = envelope_text(self.signature())
        sig_file = self.write("s", sig_b64[:76] + b"\n" + sig_b64[76:])
        self.assertFails(self.gate(key_file, sig_file), b"InvalidByte(76, 10)")

    def test_envelope_file_not_utf8(self):
        key_file = self.write("k", envelope_text(self.key.pub_text()) + b"\n\xff")
        _, sig_file = self.envelopes()
        self.assertFails(self.gate(key_file, sig_file),
                         b'Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }')

    def test_decoded_bytes_not_utf8(self):
        key_file, sig_file = self.envelopes()
        cases = [
            (b"a\x80", b"FromUtf8Error { bytes: [97, 128], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"),
            (b"\xe2\x82\xac\xc3",
             b"FromUtf8Error { bytes: [226, 130, 172, 195], error: Utf8Error { valid_up_to: 3, error_len: None } }"),
        ]
        for inner, line in cases:
            with self.subTest(inner=inner):
                self.assertFails(self.gate(self.write_envelope("bad", inner), sig_file), line)
                self.assertFails(self.gate(key_file, self.write_envelope("bad", inner)), line)

    def test_empty_envelope_is_malformed_minisign_data(self):
        key_file, sig_file = self.envelopes()
        self.assertFails(self.gate(self.write("empty", b""), sig_file), b"InvalidEncoding")
        self.assertFails(self.gate(key_file, self.write("empty", b"\n")), b"InvalidEncoding")


class Minisign(KeyedTest):
    def test_prehashed_and_legacy_signatures_verify(self):
        for legacy in (False, True):
            with self.subTest(legacy=legacy):
                key_file, sig_file = self.envelopes(sig_inner=self.signature(legacy=legacy))
                self.assertOutcome(self.gate(key_file, sig_file), stdout=VERIFIED)

    def test_crlf_inner_texts(self):
        key_inner = self.key.pub_text().replace(b"\n", b"\r\n")
        sig_inner = self.signature().replace(b"\n", b"\r\n")
        key_file, sig_file = self.envelopes(key_inner, sig_inner)
        self.assertOutcome(self.gate(key_file, sig_file), stdout=VERIFIED)

    def test_signature_line_rules(self):
        lines = self.signature().split(b"\n")
        key_file, _ = self.envelopes()
        cases = [
            (b"\n".join(lines[:3]) + b"\n", b"InvalidEncoding"),                  # three lines
            (b"\n".join(lines[:4]) + b"\nfifth line\n", None),                    # fifth line ignored
            (b"\n".join(lines[:4]), None),                                        # no final LF
            (b"\n".join(lines[:4]) + b"\r", b"InvalidEncoding"),                  # CR kept on the last line
            (b"\n".join([lines[0], lines[1], lines[2].replace(b"comment: ", b"comment:", 1), lines[3]]),
             b"InvalidEncoding"),
            (b"\n".join([lines[0], lines[1] + b"=", lines[2], lines[3]]), b"InvalidEncoding"),
        ]
        for inner, line in cases:
            with self.subTest(inner=inner):
                result = self.gate(key_file, self.write_envelope("s", inner))
                if line is None:
                    self.assertOutcome(result, stdout=VERIFIED)
                else:
                    self.assertFails(result, line)

    def test_unsupported_algorithm(self):
        lines = self.signature().split(b"\n")
        raw = bytearray(base64.b64decode(lines[1]))
        raw[1] = ord("X")
        lines[1] = base64.b64encode(bytes(raw))
        key_file, _ = self.envelopes()
        self.assertFails(self.gate(key_file, self.write_envelope("s", b"\n".join(lines))),
                         b"UnsupportedAlgorithm")

        key_lines = self.key.pub_text().split(b"\n")
        raw = bytearray(base64.b64decode(key_lines[1]))
        raw[0] = ord("e")
        key_lines[1] = base64.b64encode(bytes(raw))
        _, sig_file = self.envelopes()
        self.assertFails(self.gate(self.write_envelope("k", b"\n".join(key_lines)), sig_file),
                         b"UnsupportedAlgorithm")

    def test_changed_trusted_comment(self):
        inner = self.signature().replace(b"version:1.4.0", b"version:1.4.1")
        key_file, sig_file = self.envelopes(sig_inner=inner)
        self.assertFails(self.gate(key_file, sig_file, "1.4.1"), b"InvalidSignature")

    def test_changed_artifact(self):
        key_file, sig_file = self.envelopes()
        for legacy in (False, True):
            with self.subTest(legacy=legacy):
                key_file, sig_file = self.envelopes(sig_inner=self.signature(legacy=legacy))
                with open(self.artifact, "ab") as f:
                    f.write(b"x")
                self.assertFails(self.gate(key_file, sig_file), b"InvalidSignature")

    def test_another_key(self):
        key_file, sig_file = self.envelopes(sig_inner=self.signature(key=self.other))
        self.assertFails(self.gate(key_file, sig_file), b"UnexpectedKeyId")

    def test_same_key_id_other_key_bytes(self):
        own = bytearray(base64.b64decode(self.key.pub_text().split(b"\n")[1]))
        other = bytearray(base64.b64decode(self.other.pub_text().split(b"\n")[1]))
        forged = bytes(own[:10] + other[10:])
        key_inner = b"untrusted comment: forged\n" + base64.b64encode(forged) + b"\n"
        key_file, sig_file = self.envelopes(key_inner=key_inner)
        self.assertFails(self.gate(key_file, sig_file), b"InvalidSignature")


class SignedVersion(KeyedTest):
    def test_version_field_rules(self):
        cases = [
            # (trusted comment, version operand, verified?)
            ("timestamp:1700000000\tversion:1.4.0", "1.4.0", True),
            ("version:1.4.0", "1.4.0", True),
            ("version:1.4.0\tfile:update.tar.gz", "1.4.0", True),
            ("version:1.4.0 ", "1.4.0", False),
            ("Version:1.4.0", "1.4.0", False),
            ("version: 1.4.0", "1.4.0", False),
            ("version:1.4", "1.4.0", False),
            ("timestamp:1 version:1.4.0", "1.4.0", False),
            ("version:", "", True),
            ("a\tversion:\tb", "", True),
            ("version:01.4.0", "01.4.0", True),
            ("version:01.4.0", "1.4.0", False),
            ("version:1.4.0", " 1.4.0", False),
            ("version:v1.4.0-\u00e9", "v1.4.0-\u00e9", True),
            ("", "", False),
            # One version per signature: with two "version:" fields the
            # comment names no release, whichever of them is asked for.
            ("version:1.4.0\tversion:9.9.9", "1.4.0", False),
            ("version:1.4.0\tversion:9.9.9", "9.9.9", False),
            ("version:1.4.0\tfile:x\tversion:1.4.0", "1.4.0", False),
        ]
        key_file, _ = self.envelopes()
        for comment, version, verified in cases:
            with self.subTest(comment=comment, version=version):
                sig_file = self.write_envelope("s", self.signature(comment=comment))
                result = self.gate(key_file, sig_file, version)
                if verified:
                    self.assertOutcome(result, stdout=VERIFIED)
                else:
                    self.assertFails(result, VERSION_MISMATCH)

    def test_default_trusted_comment_has_no_version(self):
        key_file, _ = self.envelopes()
        sig_file = self.write_envelope("s", self.signature(comment=None))
        self.assertFails(self.gate(key_file, sig_file), VERSION_MISMATCH)


if __name__ == "__main__":
    unittest.main()
