"""The user documentation against the programs: every fixed message either tool
can print is in its manual page's troubleshooting table, the pages render
cleanly, and the examples of the format guide are accepted by the tools."""
import os
import pathlib
import re
import shlex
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
    ("velkor/bootstrap/", {"release-gate"}),
    ("velkor/platform/tar/", {"release-gate"}),
    ("tools/addon-gate/", {"addon-gate"}),
    ("velkor/extensions/", {"addon-gate"}),
    ("velkor/envelope/", {"addon-gate"}),
    ("velkor/platform/zip/", {"addon-gate"}),
    ("velkor/platform/semver/", {"addon-gate"}),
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
    for top in ("tools", "velkor"):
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
            self.assertIn(f'"{identifier}"', (SOURCE / "velkor/envelope/src/texts.hpp").read_text())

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


PAGES = sorted((SOURCE / "man").glob("*.1"))
PLAIN_ENV = {**os.environ, "LC_ALL": "C", "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"}


def title_line(page):
    """The arguments of a page's .TH request, continuation lines joined."""
    text = page.read_text(encoding="utf-8").replace("\\\n", "")
    line = next(l for l in text.split("\n") if l.startswith(".TH "))
    return shlex.split(line)[1:]


class ManualPageLint(unittest.TestCase):
    """Every page under man/, whoever added to it: clean under both linters,
    plain ASCII source within 80 columns, rendered within 80 columns, and one
    header and footer for all."""

    def test_pages_exist(self):
        self.assertGreaterEqual({p.name for p in PAGES}, {"release-gate.1", "addon-gate.1"})

    def test_linters_report_nothing(self):
        for page in PAGES:
            for args in (["mandoc", "-Tlint", str(page)], ["groff", "-ww", "-t", "-man", "-z", str(page)]):
                proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=PLAIN_ENV,
                                      timeout=120)
                self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, b""), f"{args[0]} {page.name}")

    def test_source_is_ascii_within_80_columns(self):
        for page in PAGES:
            for number, line in enumerate(page.read_bytes().split(b"\n"), 1):
                where = f"{page.name}:{number}"
                # Letters beyond ASCII are written as escapes (\\[ss], \\['e]):
                # raw bytes depend on the locale man runs in.
                self.assertTrue(line.isascii(), where)
                self.assertLessEqual(len(line), 80, where)

    def test_rendered_within_80_columns(self):
        for page in PAGES:
            proc = subprocess.run(["man", "-l", str(page)], stdin=subprocess.DEVNULL, capture_output=True,
                                  env={**PLAIN_ENV, "LC_ALL": "C.UTF-8"}, timeout=120)
            self.assertEqual(proc.returncode, 0, page.name)
            text = re.sub(r".\x08", "", proc.stdout.decode("utf-8"))
            wide = [l for l in text.split("\n") if len(l) > 80]
            self.assertEqual(wide, [], page.name)

    def test_one_header_and_footer(self):
        titles = {page.name: title_line(page) for page in PAGES}
        for name, args in titles.items():
            self.assertEqual(args[0], name[:-2].upper(), name)
            self.assertEqual(args[1], "1", name)
        # date, source and manual strings are the same on every page
        self.assertEqual(len({tuple(args[2:]) for args in titles.values()}), 1, titles)


def example_blocks(page):
    """The commands of the EXAMPLES section, one string per .EX block, with the
    roff escapes undone so that they read as a user copies them."""
    text = page.read_text(encoding="utf-8")
    section = text.split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    blocks = re.findall(r"\n\.EX\n(.*?)\n\.EE", section, re.S)
    for esc, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ga", "`"), ("\\e", "\\")):
        blocks = [b.replace(esc, plain) for b in blocks]
    return blocks


class ManualExamples(samples.SamplesTest):
    """The examples run as written, one page's blocks in order, in a folder
    that holds the trees they name, without a terminal (a key made with -G
    needs -W there). Blocks with a loop are CI steps over a release folder and
    are left out."""

    def prepare(self, work):
        ex = samples.examples()
        subprocess.run(["sh", "-e", "-c", ex["update-tree"][1] + ex["extension-tree"][1]], cwd=work,
                       check=True, stdin=subprocess.DEVNULL)
        with open(os.path.join(work, "ext", "manifest.json"), "w", encoding="utf-8") as f:
            f.write(ex["manifest.json"][1])
        shutil.copytree(os.path.join(work, "ext"), os.path.join(work, "notes"), symlinks=True)
        shutil.copytree(os.path.join(work, "app"), os.path.join(work, "build", "windows-x86_64"), symlinks=True)

    def test_examples_run_as_written(self):
        programs = [os.environ.get(name, "") for name in ("RELEASE_GATE", "ADDON_GATE", "RELEASE_PACK")]
        if not all(os.path.isabs(p) for p in programs):
            self.skipTest("needs the built release-gate, addon-gate and release-pack")
        path = os.pathsep.join([os.path.dirname(p) for p in programs] + [os.environ.get("PATH", "")])
        for page in PAGES:
            blocks = [b for b in example_blocks(page) if not re.search(r"^\s*for ", b, re.M)]
            self.assertTrue(blocks, page.name)
            self.assertFalse([b for b in blocks if re.search(r"minisign -G(?![^\n]*-W)", b)], page.name)
            with self.subTest(page=page.name):
                work = os.path.join(self.work, "examples-" + page.stem)
                os.mkdir(work)
                self.prepare(work)
                proc = subprocess.run(["sh", "-e", "-c", "\n".join(blocks)], cwd=work, stdin=subprocess.DEVNULL,
                                      capture_output=True, env={**os.environ, "PATH": path}, timeout=600)
                self.assertEqual(proc.returncode, 0, proc.stdout.decode(errors="replace")
                                 + proc.stderr.decode(errors="replace"))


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
