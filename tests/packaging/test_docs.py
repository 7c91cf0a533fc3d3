"""The user documentation against the programs: every fixed message either tool
can print is in its manual page's troubleshooting table, the pages render
cleanly, and the examples of the format guide are accepted by the tools."""
import os
import pathlib
import re
import shutil
import subprocess
import unittest

import samples

SOURCE = pathlib.Path(samples.SOURCE)
RELEASE_GATE = os.environ.get("RELEASE_GATE", "release-gate")
ADDON_GATE = os.environ.get("ADDON_GATE", "addon-gate")

# Message homes are found by their constants, wherever a layer keeps them:
# constexpr std::string_view NAME = "text" "more text";
_CONSTANT = re.compile(r'constexpr\s+std::string_view\s+\w+\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);')
_PIECE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')

# Constants in those files that are names, not messages: file and directory
# names, line prefixes, success lines (printed on standard output).
NOT_MESSAGES = {
    "velkor-release-gate-", "package", "/tmp", "package.json", "manifest.json",
    "Contents/MacOS/velkor-desktop", "trusted comment: ", "version:", "kind", "Error: ",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "Update signature and version verified", "Update signature, version, and bundle verified",
    "Extension signature, package identity, and App compatibility verified",
    # the out-of-memory line is written whole; its OS text is the system's own
    'Error: Os { code: 12, kind: OutOfMemory, message: \\"Cannot allocate memory\\" }\\n',
    "0123456789abcdef",
    # release-gate accepts legacy signatures, so it never prints this identifier
    "UnexpectedAlgorithm",
}

# Which page must list a folder's messages; folders not named here (shared
# lower layers) must be listed in at least one of the two pages.
OWNERS = [
    ("tools/release-gate/", {"release-gate"}),
    ("bootstrap/", {"release-gate"}),
    ("platform/tar/", {"release-gate"}),
    ("tools/addon-gate/", {"addon-gate"}),
    ("extensions/", {"addon-gate"}),
    ("envelope/", {"addon-gate"}),
    ("platform/zip/", {"addon-gate"}),
    ("platform/semver/", {"addon-gate"}),
]
# release-pack documents its own messages in its own page.
SKIP = ("tools/release-pack/",)

# Messages of the hardened ZIP reading that every archive reader must agree on;
# listed even before the reader that prints them is merged.
ZIP_MESSAGES = [
    "invalid Zip archive: Invalid central directory size or offset",
    "invalid Zip archive: Overlapping entries",
    "invalid Zip archive: ZIP64 extra field truncated",
]

# release-gate prints signature failures as bare class identifiers.
IDENTIFIERS = ["InvalidEncoding", "UnsupportedAlgorithm", "UnexpectedKeyId", "InvalidSignature"]


def unescape_cpp(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def source_messages():
    """[(relative path, message)] for every message constant of the programs."""
    found = []
    for top in ("tools", "bootstrap", "envelope", "extensions", "platform"):
        for path in sorted((SOURCE / top).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".inc"):
                continue
            rel = path.relative_to(SOURCE).as_posix()
            if rel.startswith(SKIP):
                continue
            for m in _CONSTANT.finditer(path.read_text(encoding="utf-8")):
                raw = "".join(_PIECE.findall(m.group(1)))
                if raw in NOT_MESSAGES:
                    continue
                found.append((rel, unescape_cpp(raw)))
    return found


def troubleshooting(page):
    """The text of a page's TROUBLESHOOTING section with roff escapes undone and
    whitespace collapsed, so that a message may wrap across source lines."""
    src = (SOURCE / "man" / (page + ".1")).read_text(encoding="utf-8")
    section = src.split("\n.SH TROUBLESHOOTING\n", 1)[1].split("\n.SH ", 1)[0]
    lines = [l for l in section.split("\n") if not l.startswith((".", "'")) and l not in ("T{", "T}")]
    text = " ".join(l.replace("T}\tT{", " ") for l in lines)
    for esc, plain in (("\\(ga", "`"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\-", "-"), ("\\:", ""),
                       ("\\&", ""), ("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\fP", ""), ("\\e", "\\")):
        text = text.replace(esc, plain)
    return " ".join(text.split())


class TroubleshootingTables(unittest.TestCase):
    def setUp(self):
        self.tables = {p: troubleshooting(p) for p in ("release-gate", "addon-gate")}

    def listed(self, message, pages):
        key = " ".join(message.split())
        return [p for p in pages if key in self.tables[p]]

    def test_every_source_message_is_listed(self):
        messages = source_messages()
        self.assertGreater(len(messages), 100, "the scan found the message constants")
        missing = []
        for rel, message in messages:
            owners = next((o for prefix, o in OWNERS if rel.startswith(prefix)), None)
            if message in IDENTIFIERS:
                owners = {"release-gate"}
            if owners is None:
                if not self.listed(message, self.tables):
                    missing.append(f"{rel}: {message!r} (either page)")
            else:
                for page in owners - set(self.listed(message, owners)):
                    missing.append(f"{rel}: {message!r} ({page}.1)")
        self.maxDiff = None
        self.assertEqual(missing, [])

    def test_archive_reader_and_signature_texts_are_listed(self):
        for message in ZIP_MESSAGES:
            self.assertTrue(self.listed(message, ["addon-gate"]), message)
        for identifier in IDENTIFIERS:
            self.assertTrue(self.listed(identifier, ["release-gate"]), identifier)
            self.assertIn(f'"{identifier}"', (SOURCE / "envelope/src/texts.hpp").read_text())

    def test_pages_render_without_warnings(self):
        if shutil.which("man") is None:
            self.skipTest("man-db is not installed")
        for page in ("release-gate", "addon-gate"):
            proc = subprocess.run(["man", "--warnings", "-l", str(SOURCE / "man" / (page + ".1"))],
                                  env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"},
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""), page)
            plain = re.sub(rb".\x08", b"", proc.stdout)
            self.assertTrue(b"\nTROUBLESHOOTING\n" in plain and b"\nEXIT STATUS\n" in plain, page)


class PageHeaders(unittest.TestCase):
    def test_pages_carry_the_project_version(self):
        version = re.search(r"project\(velkor_release_checks\s+VERSION (\S+)",
                            (SOURCE / "CMakeLists.txt").read_text()).group(1)
        for page in ("release-gate", "addon-gate"):
            head = (SOURCE / "man" / (page + ".1")).read_text().split("\n")[1]
            self.assertIn(f'"velkor-release-checks {version}"', head, page)


class OwnVoice(unittest.TestCase):
    def test_documents_speak_for_the_system(self):
        # The user documentation describes the programs themselves; it never
        # points at design papers or numbered requirement sections.
        for rel in ("man/release-gate.1", "man/addon-gate.1", "docs/formats.md"):
            text = (SOURCE / rel).read_text(encoding="utf-8")
            self.assertIsNone(re.search(r"(?i)\bspec(ification)?s?\b|\bPart \d", text), rel)


class FormatGuideExamples(samples.SamplesTest):
    """The guide's update and extension examples, built and signed as the guide
    says, are accepted."""

    def test_every_example_is_marked(self):
        self.assertEqual(sorted(samples.examples()),
                         ["extension-tree", "manifest.json", "package.json", "update-tree"])

    def test_update_example_is_accepted(self):
        self.assertEqual(samples.run(RELEASE_GATE, self.samples.release_gate_args()),
                         (samples.RELEASE_GATE_OK, b"", 0))

    def test_extension_example_is_accepted(self):
        self.assertEqual(samples.run(ADDON_GATE, self.samples.addon_gate_args()),
                         (samples.ADDON_GATE_OK, b"", 0))


if __name__ == "__main__":
    unittest.main()
