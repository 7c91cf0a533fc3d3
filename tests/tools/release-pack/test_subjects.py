"""The whole line release-pack gives for a tree the gates would refuse: the
gate's text, then the entry, manifest field or operand it concerns, each
rendered with the gates' own escapes so that the line stays one line."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "addon-gate"))

import addonkit  # noqa: E402
import bundlekit  # noqa: E402
from packkit import pack  # noqa: E402

EXE = "velkor-desktop.exe"
TARGETS = b"expected darwin-aarch64, windows-x86_64 or windows-aarch64"

# (case, tree beside a Windows application, the line after "Error: ")
BUNDLE_TREES = [
    ("reserved device name", {"resources/CON.txt": b"x"}, b'"Unsafe package path" at "resources/CON.txt"'),
    ("trailing dot", {"notes.": b"x"}, b'"Unsafe package path" at "notes."'),
    ("colon", {"a:b": b"x"}, b'"Unsafe package path" at "a:b"'),
    ("line feed and quotes in a name", {'say "hi"\n.txt': b"x"},
     b'"Unsafe package path" at "say \\"hi\\"\\n.txt"'),
    ("case duplicate", {"resources/A.txt": b"1", "resources/a.txt": b"2"},
     b'"Duplicate archive path" at "resources/A.txt" and "resources/a.txt"'),
    ("duplicate below a directory", {"Lib/x": b"1", "lib": b"2"},
     b'"Duplicate archive path" at "Lib" and "lib"'),
    ("absolute link", {"bin/abs": ("link", "/etc")}, b'"Absolute archive symlink" at "bin/abs"'),
    ("link climbing out", {"bin/up": ("link", "../../x")}, b'"Symlink escapes package" at "bin/up"'),
    ("link out through another link", {"d/x": b"1", "d/loop": ("link", ".."), "esc": ("link", "d/loop/..")},
     b'"Symlink escapes package" at "esc"'),
    ("dangling link", {"gone": ("link", "missing")}, b'"No such file or directory (os error 2)" at "gone"'),
    ("tree holding a manifest", {"package.json": b"{}"}, b'"Tree already holds package.json" at "package.json"'),
]

# (case, target, tree, line): faults of the package as a whole.
PACKAGES = [
    ("no application", "windows-x86_64", {"resources/a": b"1"},
     b'"Package executable is missing" at "velkor-desktop.exe"'),
    ("darwin bundle without its executable", "darwin-aarch64", {"Vel Kor.app/Contents/Info.plist": b"x"},
     b'"Package executable is missing" at "Vel Kor.app/Contents/MacOS/velkor-desktop"'),
    ("empty tree", "windows-x86_64", {}, b'"Incompatible package" at "package.json" field "$.files"'),
]

# (version, the rule it breaks); the gates take none of them.
VERSIONS = [
    ("v1.2.3", b'number "v1" holds a character other than the digits 0 to 9'),
    ("1.2", b"expected three numbers separated by dots, such as 1.4.0"),
    ("1.2.3.4", b"expected three numbers separated by dots, such as 1.4.0"),
    ("1..3", b"a number is empty"),
    ("1.2.3.", b"expected three numbers separated by dots, such as 1.4.0"),
    ("1.04.0", b'number "04" has a leading zero'),
    ("4294967296.0.0", b'number "4294967296" is larger than 4294967295'),
    ("1.2.3-beta", b'number "3-beta" holds a character other than the digits 0 to 9'),
    (" 1.2.3", b'number " 1" holds a character other than the digits 0 to 9'),
    ("1.2.\u0663", b'number "\xd9\xa3" holds a character other than the digits 0 to 9'),
]

TARGET_CASES = [
    ("windows-x64", b'Unknown target "windows-x64": ' + TARGETS),
    ("Windows-x86_64", b'Unknown target "Windows-x86_64": ' + TARGETS),
    ("darwin-aarch64\n", b'Unknown target "darwin-aarch64\\n": ' + TARGETS),
]


def extension(**changes):
    files = dict(addonkit.NATIVE_FILES)
    files["manifest.json"] = addonkit.manifest_bytes(addonkit.native_manifest(**changes))
    return files


# (case, directory, line)
EXTENSION_DIRECTORIES = [
    ("unsafe name", dict(extension(), **{"aux.txt": b"x"}), b'"Unsafe package path" at "aux.txt"'),
    ("case duplicate", dict(extension(), **{"bin/Helper": b"x"}),
     b'"Duplicate extension archive path" at "bin/Helper" and "bin/helper"'),
    ("link", dict(extension(), **{"bin/link": ("link", "helper")}),
     b'"Extension archive contains a special file" at "bin/link"'),
    ("made one folder too high", {"ext/" + k: v for k, v in extension().items()},
     b'"specified file not found in archive" at "manifest.json" (the archive holds "ext/manifest.json": '
     b"pack the folder's contents, not the folder)"),
    ("manifest not JSON", dict(addonkit.NATIVE_FILES, **{"manifest.json": b'{"id": }'}),
     b'"expected value at line 1 column 8" at "manifest.json"'),
    ("bad id", extension(id="Sample_Notes"), b'"Invalid extension id" at "manifest.json" field "$.id"'),
    ("bad minimum App version", extension(minAppVersion="2.0"),
     b'"unexpected end of input while parsing minor version number" at "manifest.json" field "$.minAppVersion"'),
    ("declared file missing", extension(nativeFiles=["bin/helper", "bin/other"]),
     b'"Missing declared extension entry: bin/other" at "manifest.json" field "$.nativeFiles[1]"'),
    ("entry not among the native files", extension(nativeFiles=[]),
     b'"Native entry must be included in nativeFiles" at "manifest.json" field "$.background.entry"'),
    ("second tab id repeated",
     dict(extension(workspace={"icon": "i.png", "page": "p.html",
                               "tabs": [{"id": "a", "title": "A"}, {"id": "a", "title": "B"}]}),
          **{"i.png": b"png", "p.html": b"<p>"}),
     b'"Invalid or duplicate workspace tab id" at "manifest.json" field "$.workspace.tabs[1].id"'),
]


class Lines(bundlekit.BundleTest):

    def line(self, result, expected):
        self.assertFails(result, expected)
        self.assertEqual(os.listdir(self.tmpdir), [], "check directory left behind")

    def test_bundle_trees(self):
        for case, extra, expected in BUNDLE_TREES:
            with self.subTest(case=case):
                root = self.path("tree-" + case.replace(" ", "-"))
                bundlekit.lay_out(root, dict({EXE: b"MZ"}, **extra))
                self.line(pack("bundle", root, "windows-x86_64", "1.4.0", self.path("o.tar.gz"), env=self.env()),
                          expected)
                self.assertFalse(os.path.lexists(self.path("o.tar.gz")))

    def test_packages(self):
        for case, target, tree, expected in PACKAGES:
            with self.subTest(case=case):
                root = self.path("pkg-" + case.replace(" ", "-"))
                os.makedirs(root)
                bundlekit.lay_out(root, tree)
                self.line(pack("bundle", root, target, "1.4.0", self.path("o.tar.gz"), env=self.env()), expected)

    def test_versions_and_targets_are_named_before_the_tree_is_read(self):
        missing = self.path("no-such-tree")
        for version, rule in VERSIONS:
            with self.subTest(version=version):
                expected = b'Invalid version "' + version.encode() + b'": ' + rule
                self.line(pack("bundle", missing, "windows-x86_64", version, self.path("o"), env=self.env()),
                          expected)
        for target, expected in TARGET_CASES:
            with self.subTest(target=target):
                self.line(pack("bundle", missing, target, "1.4.0", self.path("o"), env=self.env()), expected)

    def test_extension_directories(self):
        for case, files, expected in EXTENSION_DIRECTORIES:
            with self.subTest(case=case):
                root = self.path("ext-" + case.replace(" ", "-"))
                bundlekit.lay_out(root, files)
                self.assertFails(pack("extension", root, self.path("o.zip")), expected)
                self.assertFalse(os.path.lexists(self.path("o.zip")))


if __name__ == "__main__":
    unittest.main()
