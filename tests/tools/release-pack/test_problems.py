"""Every problem in one run: the trees and artifacts below each give all of
their problems, one line each in the order the walk meets them (the first
the gate's verdict), then the count; the common mistakes are named; and
--json gives the same problems as one JSON array, read back here by
Python's own parser."""
import json
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "addon-gate"))

import addonkit  # noqa: E402
import bundlekit  # noqa: E402
import tarwriter as tw  # noqa: E402
import zipshapes  # noqa: E402
from packkit import pack  # noqa: E402

EXE = "velkor-desktop.exe"
FOLDER_HINT = b": pack the folder's contents, not the folder)"
NOT_FOUND = b'"specified file not found in archive" at "manifest.json"'
NO_PACKAGE_JSON = b'"No such file or directory (os error 2)" at "package.json"'


def unsafe(path):
    return b'"Unsafe package path" at "' + path + b'"'


def extension(**changes):
    files = dict(addonkit.NATIVE_FILES)
    files["manifest.json"] = addonkit.manifest_bytes(addonkit.native_manifest(**changes))
    return files


# Twelve unsafe names, two names that are one to the App, and a declared
# file that is missing: one run names all fifteen, in byte order of the
# paths (the order the archive holds them), the manifest after the entries.
TWELVE_UNSAFE = ["aux.txt", "con", "prn.log", "nul", "com1.dll", "lpt2", "a:b", "notes.", "trail ", "what?",
                 "star*", "pipe|"]
FIFTEEN = dict(extension(nativeFiles=["bin/helper", "bin/other"]),
               **{name: b"x" for name in TWELVE_UNSAFE},
               **{"bin/Helper": b"x", "Readme.md": b"r", "README.md": b"R"})
FIFTEEN_LINES = [
    b'"Duplicate extension archive path" at "README.md" and "Readme.md"',
    unsafe(b"a:b"), unsafe(b"aux.txt"),
    b'"Duplicate extension archive path" at "bin/Helper" and "bin/helper"',
    unsafe(b"com1.dll"), unsafe(b"con"), unsafe(b"lpt2"), unsafe(b"notes."), unsafe(b"nul"), unsafe(b"pipe|"),
    unsafe(b"prn.log"), unsafe(b"star*"), unsafe(b"trail "), unsafe(b"what?"),
    b'"Missing declared extension entry: bin/other" at "manifest.json" field "$.nativeFiles[1]"',
]

# A manifest whose background is a string: the JSON path of the field, and
# three rules broken by three fields of one manifest.
BACKGROUND_TEXT = b'{"id": "sample-notes", "version": "1.4.0", "protocol": 1, "minAppVersion": "2.0.0", ' \
                  b'"background": "js/bg.js", "dataVersion": 1}'
BACKGROUND_COLUMN = BACKGROUND_TEXT.index(b'"js/bg.js"') + len(b'"js/bg.js"')

# (case, directory, the lines after "Error: ")
EXTENSION_DIRECTORIES = [
    ("fifteen problems", FIFTEEN, FIFTEEN_LINES),
    ("three fields", extension(id="Sample_Notes", name=" ", version="1.4"),
     [b'"Invalid extension id" at "manifest.json" field "$.id"',
      b'"Invalid extension name" at "manifest.json" field "$.name"',
      b'"unexpected end of input while parsing minor version number" at "manifest.json" field "$.version"']),
    ("background a string", dict(addonkit.NATIVE_FILES, **{"manifest.json": BACKGROUND_TEXT}),
     [b'"invalid type: string \\"js/bg.js\\", expected internally tagged enum Background at line 1 column '
      + str(BACKGROUND_COLUMN).encode() + b'" at "manifest.json" field "$.background"']),
    ("a name and a manifest that is not JSON", dict(addonkit.NATIVE_FILES, **{"aux.txt": b"x",
                                                                                "manifest.json": b'{"id": }'}),
     [unsafe(b"aux.txt"), b'"expected value at line 1 column 8" at "manifest.json"']),
    ("made one folder too high", {"ext/" + k: v for k, v in extension().items()},
     [NOT_FOUND + b' (the archive holds "ext/manifest.json"' + FOLDER_HINT]),
    ("no manifest at all", dict(addonkit.NATIVE_FILES), [NOT_FOUND]),
    # Names some reader would write under other bytes: not in NFC, a version suffix.
    ("names readers rewrite", dict(extension(), **{"cafe\u0301.txt": b"x", "notes.txt;1": b"x"}),
     [unsafe(b"cafe\\u{301}.txt"), unsafe(b"notes.txt;1")]),
]

# (case, tree beside a Windows application or None for no application, lines)
BUNDLE_TREES = [
    ("names and links",
     {EXE: b"MZ", "resources/CON.txt": b"x", "notes.": b"x", "resources/A.txt": b"1", "resources/a.txt": b"2",
      "bin/abs": ("link", "/etc"), "bin/up": ("link", "../../x")},
     # A link that climbs out is named after every entry, as the unpacking
     # judges links once the last entry is read.
     [b'"Absolute archive symlink" at "bin/abs"', unsafe(b"notes."), unsafe(b"resources/CON.txt"),
      b'"Duplicate archive path" at "resources/A.txt" and "resources/a.txt"',
      b'"Symlink escapes package" at "bin/up"']),
    ("a manifest of its own and a name",
     {EXE: b"MZ", "package.json": b"{}", "x:y": b"1"},
     [b'"Tree already holds package.json" at "package.json"', unsafe(b"x:y")]),
    ("a name not in NFC and a reserved name", {EXE: b"MZ", "cafe\u0301.txt": b"x", "lpt1": b"x"},
     [unsafe(b"cafe\\u{301}.txt"), unsafe(b"lpt1")]),
    ("names and no application", {"aux": b"x", "lib/nul.dll": b"x"},
     [unsafe(b"aux"), unsafe(b"lib/nul.dll"), b'"Package executable is missing" at "velkor-desktop.exe"']),
]


def expected(lines):
    text = b"".join(b"Error: " + line + b"\n" for line in lines)
    if len(lines) > 1:
        text += b"%d problems\n" % len(lines)
    return text


class Problems(bundlekit.BundleTest):

    def assertProblems(self, result, lines):
        self.assertOutcome(result, b"", expected(lines), 1)
        self.assertEqual(os.listdir(self.tmpdir), [], "check directory left behind")

    def assertJson(self, result, problems, line=None):
        """stdout: the array; stderr: the lines (or the success line)."""
        out, err, status = result
        self.assertEqual(json.loads(out.decode()), problems, out)
        self.assertTrue(out.endswith(b"\n"), out)
        if problems:
            self.assertEqual(status, 1)
            self.assertTrue(err.startswith(b"Error: ") and err.count(b"\n") == len(problems) + (len(problems) > 1),
                            err)
        else:
            self.assertEqual((err, status), (line, 0))

    def tree(self, name, files):
        root = self.path(name)
        bundlekit.lay_out(root, files)
        return root

    def test_extension_directories(self):
        for case, files, lines in EXTENSION_DIRECTORIES:
            with self.subTest(case=case):
                root = self.tree("ext-" + case.replace(" ", "-"), files)
                output = self.path("o.zip")
                self.assertProblems(pack("extension", root, output, env=self.env()), lines)
                self.assertFalse(os.path.lexists(output))

    def test_the_same_content_as_zip(self):
        """check extension on a ZIP of the same files gives the same lines."""
        for case, files, lines in EXTENSION_DIRECTORIES:
            if case == "no manifest at all":
                continue
            with self.subTest(case=case):
                archive = addonkit.python_zip(self.path(case.replace(" ", "-") + ".zip"), sorted(
                    ((k, v) for k, v in files.items()), key=lambda item: item[0].encode()))
                self.assertProblems(pack("check", "extension", archive, env=self.env()), lines)

    def test_bundle_trees(self):
        for case, files, lines in BUNDLE_TREES:
            with self.subTest(case=case):
                root = self.tree("tree-" + case.replace(" ", "-"), files)
                output = self.path("o.tar.gz")
                self.assertProblems(pack("bundle", root, "windows-x86_64", "1.4.0", output, env=self.env()), lines)
                self.assertFalse(os.path.lexists(output))

    def test_bundle_archives(self):
        hostile = self.hostile(tw.file(EXE, b"MZ"), tw.file("resources/CON.txt", b"x"), tw.file("a:b", b"x"),
                               tw.symlink("up", "../x"), tw.symlink("abs", "/etc"), tw.file("A.txt", b"1"),
                               tw.file("a.txt", b"2"))
        self.assertProblems(pack("check", "bundle", hostile, "windows-x86_64", "1.4.0", env=self.env()), [
            unsafe(b"resources/CON.txt"), unsafe(b"a:b"), b'"Absolute archive symlink" at "abs"',
            b'"Duplicate archive path" at "A.txt" and "a.txt"', b'"Symlink escapes package" at "up"'])

    def test_package_manifest_field_of_the_wrong_type(self):
        """A hand-made package.json whose files are a list: the gate's line,
        then the field by its JSON path."""
        artifact = self.hostile(tw.file(EXE, b"MZ"),
                                tw.file("package.json", bundlekit.manifest("windows-x86_64", "1.4.0", [])),
                                name="types.tar.gz")
        out, err, status = self.gate(artifact, "windows-x86_64")
        self.assertTrue(err.startswith(b'Error: "invalid type: sequence, expected a map at line '), err)
        self.assertProblems(pack("check", "bundle", artifact, "windows-x86_64", "1.4.0", env=self.env()),
                            [err[len(b"Error: "):-1] + b' at "package.json" field "$.files"'])

    def test_bundle_made_without_its_manifest(self):
        """A tree without package.json packed by hand (its one folder down
        is no hint: the archive holds more than that folder), and the archive
        of a package made one folder too high."""
        root = self.tree("app", bundlekit.sample_tree("windows-x86_64"))
        artifact = bundlekit.gnu_tar(root, self.path("app.tar.gz"))
        self.assertProblems(pack("check", "bundle", artifact, "windows-x86_64", "1.4.0", env=self.env()),
                            [NO_PACKAGE_JSON])
        package = self.path("pkg")
        bundlekit.write_package(os.path.join(package, "app"), "windows-x86_64")
        high = bundlekit.gnu_tar(package, self.path("high.tar.gz"))
        self.assertProblems(pack("check", "bundle", high, "windows-x86_64", "1.4.0", env=self.env()),
                            [NO_PACKAGE_JSON + b' (the archive holds "app/package.json"' + FOLDER_HINT])

    def test_operands_that_cannot_be_read(self):
        missing = self.path("missing")
        folder = self.path("folder")
        os.mkdir(folder)
        plain = self.write("plain", b"x")
        m, d, p = missing.encode(), folder.encode(), plain.encode()
        cases = [
            (("check", "bundle", missing, "windows-x86_64", "1.4.0"),
             b'cannot read ARTIFACT "' + m + b'": No such file or directory'),
            (("check", "bundle", folder, "windows-x86_64", "1.4.0"),
             b'cannot read ARTIFACT "' + d + b'": Is a directory'),
            (("check", "extension", missing), b'cannot read ZIP "' + m + b'": No such file or directory'),
            (("check", "extension", folder, "sample-notes", "1.4.0", "2.3.0", "darwin-aarch64"),
             b'cannot read ZIP "' + d + b'": Is a directory'),
            (("bundle", missing, "windows-x86_64", "1.4.0", self.path("o")),
             b'cannot read TREE "' + m + b'": No such file or directory'),
            (("bundle", plain, "windows-x86_64", "1.4.0", self.path("o")),
             b'cannot read TREE "' + p + b'": Not a directory'),
            (("extension", missing, self.path("o")), b'cannot read DIR "' + m + b'": No such file or directory'),
        ]
        for operands, line in cases:
            with self.subTest(operands=operands[:2]):
                self.assertProblems(pack(*operands, env=self.env()), [line])

    def test_output_and_tree_together(self):
        root = self.tree("tree", {EXE: b"MZ", "aux.txt": b"x"})
        output = self.path("no-such-folder/o.tar.gz")
        self.assertProblems(pack("bundle", root, "windows-x86_64", "1.4.0", output, env=self.env()), [
            b'cannot write OUTPUT "' + output.encode() + b'": No such file or directory', unsafe(b"aux.txt")])

    def test_version_and_target_together(self):
        self.assertProblems(pack("bundle", self.path("none"), "windows-x64", "1.4", self.path("o"), env=self.env()), [
            b'Invalid version "1.4": expected three numbers separated by dots, such as 1.4.0',
            b'Unknown target "windows-x64": expected darwin-aarch64, windows-x86_64 or windows-aarch64'])

    def test_json(self):
        root = self.tree("ext", FIFTEEN)
        output = self.path("o.zip")
        problems = [
            {"text": "Duplicate extension archive path", "subject": "Readme.md", "kind": "entry",
             "earlier": "README.md"},
            {"text": "Unsafe package path", "subject": "a:b", "kind": "entry"},
        ]
        result = pack("--json", "extension", root, output)
        listed = json.loads(result[0].decode())
        self.assertEqual(len(listed), 15)
        self.assertEqual(listed[:2], problems)
        self.assertEqual(listed[-1], {"text": "Missing declared extension entry: bin/other", "subject": "$.nativeFiles[1]",
                                      "kind": "field", "file": "manifest.json"})
        self.assertEqual(result[1], expected(FIFTEEN_LINES))
        self.assertEqual(result[2], 1)
        self.assertFalse(os.path.lexists(output))

        high = self.tree("high", {"ext/" + k: v for k, v in extension().items()})
        self.assertJson(pack("--json", "extension", high, output), [
            {"text": "specified file not found in archive", "subject": "manifest.json", "kind": "entry",
             "hint": "the archive holds \"ext/manifest.json\": pack the folder's contents, not the folder"}])

        self.assertJson(pack("--json", "bundle", self.path("none"), "windows-x64", "1.4.0", output), [
            {"text": 'Unknown target "windows-x64": expected darwin-aarch64, windows-x86_64 or windows-aarch64',
             "subject": "TARGET", "kind": "operand", "value": "windows-x64"}])

        # A problem that names nothing on its line is about the operand the run is about.
        big = self.hostile(*[tw.file("f%05d" % i) for i in range(32769)], name="many.tar.gz")
        self.assertJson(pack("--json", "check", "bundle", big, "windows-x86_64", "1.4.0", env=self.env()), [
            {"text": "Too many archive entries", "subject": "ARTIFACT", "kind": "operand", "value": big}])

        # A name that is not UTF-8 is shown as the line shows it: U+FFFD for the bytes.
        bad = self.path("bad")
        os.makedirs(bad)
        with open(os.path.join(os.fsencode(bad), b"caf\xe9.txt"), "wb") as f:
            f.write(b"x")
        with open(os.path.join(bad, EXE), "wb") as f:
            f.write(b"MZ")
        self.assertJson(pack("--json", "bundle", bad, "windows-x86_64", "1.4.0", output, env=self.env()), [
            {"text": "Non-UTF8 archive path", "subject": "caf\ufffd.txt", "kind": "entry"}])

    def test_json_on_success(self):
        root = self.tree("app", bundlekit.sample_tree("windows-x86_64"))
        output = self.path("app.tar.gz")
        out, err, status = pack("--json", "bundle", root, "windows-x86_64", "1.4.0", output, env=self.env())
        self.assertEqual((out, status), (b"[]\n", 0))
        self.assertTrue(err.startswith(b"Packed " + output.encode() + b" sha256:") and err.count(b"\n") == 1, err)
        out, err, status = pack("--json", "check", "bundle", output, "windows-x86_64", "1.4.0", env=self.env())
        self.assertEqual((out, status), (b"[]\n", 0))
        self.assertEqual(err, b"Checked " + output.encode() + b": release-gate accepts a signed copy as the "
                         b"windows-x86_64 update 1.4.0\n")
        archive = self.write("ext.zip", zipshapes.good())
        self.assertJson(pack("--json", "check", "extension", archive), [],
                        b"Checked " + archive.encode() + b": a signed copy passes addon-gate's archive and "
                        b"manifest checks as extension sample-notes 1.4.0\n")

    def test_json_is_an_option_only_in_front(self):
        # After the mode it is an operand like any other: here a tree that is not there.
        self.assertProblems(pack("extension", "--json", self.path("o")),
                            [b'cannot read DIR "--json": No such file or directory'])
        out, err, status = pack("--json")
        self.assertEqual((status, json.loads(out.decode())[0]["kind"]), (1, "operand"))
        self.assertTrue(err.startswith(b'Error: "Expected bundle, tree'), err)


if __name__ == "__main__":
    unittest.main()
