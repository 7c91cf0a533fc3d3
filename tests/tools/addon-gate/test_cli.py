"""addon-gate's command line: operand count, operand text, the order in which
the three files are read, how their failures print, and the output line."""
import base64
import os
import subprocess
import unittest

from addonkit import (ADDON_GATE, APP_VERSION, EXTENSION_ID, SUCCESS, TARGET, VERSION, AddonTest,
                      python_zip, sample_entries)
from gatekit import run

USAGE = b'"Expected public-key file, ZIP, signature file, extension ID, version, App version, and target"'
NOT_FOUND = b'Os { code: 2, kind: NotFound, message: "No such file or directory" }'
IS_DIR = b'Os { code: 21, kind: IsADirectory, message: "Is a directory" }'
SIZE_LIMIT = 536870912


class Usage(AddonTest):
    def fifo(self):
        # Opening a FIFO without a writer blocks: a tool that tried would hang, not answer.
        p = self.path("fifo")
        if not os.path.exists(p):
            os.mkfifo(p)
        return p

    def test_wrong_operand_count_opens_no_file(self):
        for operand in (self.path("missing"), self.fifo()):
            for count in (0, 1, 6, 8):
                with self.subTest(operand=operand, count=count):
                    self.assertFails(run(ADDON_GATE, *[operand] * count), USAGE)

    def test_operand_that_is_not_utf8_is_refused_before_any_file(self):
        fifo = self.fifo()
        operands = [fifo, fifo, fifo, EXTENSION_ID, VERSION, APP_VERSION, TARGET]
        for position in range(7):
            with self.subTest(position=position):
                bad = list(operands)
                bad[position] = b"bad-\xff"
                self.assertFails(run(ADDON_GATE, *bad), b'"Operands must be valid UTF-8"')

    def test_operands_beginning_with_dash_are_paths_and_values(self):
        entries = sample_entries()
        zip_path = python_zip(os.path.join(self.dir, "-ext.zip"), entries)
        sig = self.signed(zip_path)
        os.rename(sig, os.path.join(self.dir, "-sig"))
        key = os.path.join(self.dir, "-key")
        with open(self.key_envelope, "rb") as src, open(key, "wb") as dst:
            dst.write(src.read())
        result = subprocess.run([ADDON_GATE, "-key", "-ext.zip", "-sig", EXTENSION_ID, VERSION, APP_VERSION, TARGET],
                                cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL)
        self.assertOutcome((result.stdout, result.stderr, result.returncode), SUCCESS)
        # A dash-led value operand is compared, not parsed as an option.
        self.assertRefused(self.gate(zip_path, extension_id="-h"), "Extension identity does not match assigned release")


class FileOrder(AddonTest):
    """Key envelope, then signature envelope, then the ZIP; the first failure wins."""

    def setUp(self):
        super().setUp()
        self.zip = python_zip(self.path("ext.zip"), sample_entries())
        self.sig = self.signed(self.zip)
        self.missing = self.path("missing")

    def gate_files(self, key, zip_path, sig):
        return run(ADDON_GATE, key, zip_path, sig, EXTENSION_ID, VERSION, APP_VERSION, TARGET)

    def test_each_file_is_read_only_after_the_earlier_ones_succeeded(self):
        m = self.missing
        broken = self.write("broken.envelope", b"QUJD\nRA==")
        cases = [
            ("all missing: the key is named", (m, m, m), NOT_FOUND),
            ("key broken, others missing", (broken, m, m), b"InvalidByte(4, 10)"),
            ("signature missing, ZIP missing", (self.key_envelope, m, m), NOT_FOUND),
            ("signature broken, ZIP missing", (self.key_envelope, m, broken), b"InvalidByte(4, 10)"),
            ("ZIP missing after both envelopes", (self.key_envelope, m, self.sig), NOT_FOUND),
            ("key is a directory", (self.dir, self.zip, self.sig), IS_DIR),
            ("ZIP is a directory", (self.key_envelope, self.dir, self.sig), IS_DIR),
        ]
        for name, files, line in cases:
            with self.subTest(name):
                self.assertFails(self.gate_files(*files), line)

    def test_envelope_failures_print_bare(self):
        cases = [
            ("not UTF-8", b"\xff\xfe", b'Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }'),
            ("decodes to non-UTF-8", base64.b64encode(b"a\x80"),
             b"FromUtf8Error { bytes: [97, 128], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"),
            ("padding missing", b"QQ", b"InvalidPadding"),
            ("one symbol too many", b"QUJDR", b"InvalidLength(5)"),
            ("trailing bits", b"QR==", b"InvalidLastSymbol(1, 82)"),
        ]
        for name, content, line in cases:
            with self.subTest(name):
                bad = self.write("bad.envelope", content)
                self.assertFails(self.gate_files(bad, self.zip, self.sig), line)
                self.assertFails(self.gate_files(self.key_envelope, self.zip, bad), line)

    def test_envelope_whitespace_around_the_text_is_trimmed(self):
        with open(self.key_envelope, "rb") as f:
            text = f.read()
        key = self.write("padded.envelope", b"  \t" + text + b"\r\n\n")
        self.assertOutcome(self.gate_files(key, self.zip, self.sig), SUCCESS)

    def test_minisign_texts_are_parsed_only_after_the_zip_was_read(self):
        # Envelopes that open but hold no minisign text: the missing ZIP comes first.
        junk = self.write("junk.envelope", base64.b64encode(b"not a key"))
        self.assertFails(self.gate_files(junk, self.missing, junk), NOT_FOUND)
        self.assertRefused(self.gate_files(junk, self.zip, junk), "Invalid encoding in minisign data")


class SizeLimit(AddonTest):
    """The archive size is judged before the key text is parsed (sparse files)."""

    def sparse(self, size):
        p = self.path("sparse-%d.zip" % size)
        with open(p, "wb") as f:
            f.truncate(size)
        return p

    def test_over_the_limit_beats_an_unparsable_key(self):
        junk = self.write("junk.envelope", base64.b64encode(b"not a key"))
        result = run(ADDON_GATE, junk, self.sparse(SIZE_LIMIT + 1), junk, EXTENSION_ID, VERSION, APP_VERSION, TARGET)
        self.assertRefused(result, "Extension archive exceeds size limit")

    def test_over_the_limit_through_a_pipe(self):
        # Not a regular file: the size is only known by reading, which stops one byte past the limit.
        junk = self.write("junk.envelope", base64.b64encode(b"not a key"))
        feeder = subprocess.Popen(["head", "-c", str(SIZE_LIMIT + 4096), "/dev/zero"], stdout=subprocess.PIPE)
        try:
            proc = subprocess.run([ADDON_GATE, junk, "/dev/stdin", junk, EXTENSION_ID, VERSION, APP_VERSION, TARGET],
                                  stdin=feeder.stdout, capture_output=True, timeout=600)
            result = (proc.stdout, proc.stderr, proc.returncode)
        finally:
            feeder.stdout.close()
            feeder.wait()
        self.assertRefused(result, "Extension archive exceeds size limit")

    def test_exactly_the_limit_reaches_the_key(self):
        junk = self.write("junk.envelope", base64.b64encode(b"not a key"))
        result = run(ADDON_GATE, junk, self.sparse(SIZE_LIMIT), junk, EXTENSION_ID, VERSION, APP_VERSION, TARGET)
        self.assertRefused(result, "Invalid encoding in minisign data")


class Output(AddonTest):
    def test_success_is_one_line_on_stdout_and_inputs_are_unchanged(self):
        zip_path = python_zip(self.path("ext.zip"), sample_entries())
        sig = self.signed(zip_path)
        def contents():
            found = {}
            for p in (zip_path, sig, self.key_envelope):
                with open(p, "rb") as f:
                    found[p] = f.read()
            return found
        before = contents()
        self.assertOutcome(self.gate(zip_path, sig=sig), SUCCESS)
        self.assertEqual(before, contents())

    def test_success_line_that_cannot_be_written_is_a_failure(self):
        zip_path = python_zip(self.path("ext.zip"), sample_entries())
        with open("/dev/full", "wb") as full:
            out, err, code = self.gate(zip_path, stdout=full)
        self.assertEqual((out, err, code),
                         (None, b'Error: Os { code: 28, kind: StorageFull, message: "No space left on device" }\n', 1))

    def test_success_line_into_a_closed_pipe_is_a_failure_not_a_signal(self):
        zip_path = python_zip(self.path("ext.zip"), sample_entries())
        sig = self.signed(zip_path)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            out, err, code = self.gate(zip_path, sig=sig, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual((out, err, code),
                         (None, b'Error: Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }\n', 1))


if __name__ == "__main__":
    unittest.main()
