"""release-pack bundle against release-gate: what it packs the gate accepts,
byte for byte the same from run to run and machine to machine, and what the
gate would refuse it refuses first, with the gate's own line (and what it
concerns: the lines themselves are in test_subjects) and without leaving
anything at OUTPUT."""
import hashlib
import json
import os
import shutil
import tarfile
import unittest

import bundlekit
import tarwriter
from packkit import VerdictAssertions, pack, quoted

USAGE = (b'"Expected bundle, tree, target, version, and output file, or extension, directory, and output file, '
         b'or check and what to check (release-pack --help)"')


def packed_line(output, data):
    return b"Packed " + os.fsencode(output) + b" sha256:" + hashlib.sha256(data).hexdigest().encode() + b"\n"


class PackTest(VerdictAssertions, bundlekit.BundleTest):

    def tree(self, target="windows-x86_64", tree=None, name="tree"):
        root = self.path(name)
        bundlekit.lay_out(root, bundlekit.sample_tree(target) if tree is None else tree)
        return root

    def pack_bundle(self, root, target="windows-x86_64", version="1.4.0", output=None):
        output = output or self.path("out.tar.gz")
        return pack("bundle", root, target, version, output, env=self.env()), output

    def assertPacked(self, result, output):
        with open(output, "rb") as f:
            data = f.read()
        self.assertOutcome(result, packed_line(output, data))
        self.assertEqual(os.listdir(self.tmpdir), [], "check directory left behind")
        return data

    def assertRefused(self, result, output, line):
        self.assertRefusedAbout(result, line)
        self.assertFalse(os.path.lexists(output), "output written by a refused run")
        left = [n for n in os.listdir(os.path.dirname(output)) if n.startswith("." + os.path.basename(output))]
        self.assertEqual(left, [], "temporary output file left behind")
        self.assertEqual(os.listdir(self.tmpdir), [], "check directory left behind")


class RoundTrip(PackTest):

    def test_every_target_packs_a_bundle_the_gate_accepts(self):
        for target in bundlekit.APPLICATIONS:
            with self.subTest(target=target):
                root = self.tree(target, name="tree-" + target)
                result, output = self.pack_bundle(root, target, output=self.path(target + ".tar.gz"))
                self.assertPacked(result, output)
                self.assertVerified(self.gate(output, target))
                # The manifest is the gate's inventory of the tree.
                with tarfile.open(output) as tar:
                    manifest = tar.extractfile("package.json").read()
                self.assertEqual(json.loads(manifest),
                                 {"protocol": 1, "version": "1.4.0", "target": target,
                                  "application": bundlekit.APPLICATIONS[target],
                                  "files": bundlekit.inventory(bundlekit.sample_tree(target))})
                self.assertFalse(os.path.exists(os.path.join(root, "package.json")), "tree changed")

    def test_archive_layout_is_fixed(self):
        root = self.tree("darwin-aarch64")
        os.chmod(os.path.join(root, "Vel Kor.app/Contents/Info.plist"), 0o4640)
        result, output = self.pack_bundle(root, "darwin-aarch64")
        data = self.assertPacked(result, output)
        # gzip: no name flag, no time, fixed extra flags and system byte.
        self.assertEqual(data[:10], b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff")
        with tarfile.open(output) as tar:
            members = tar.getmembers()
        names = [m.name for m in members]
        self.assertEqual(names, sorted(names, key=os.fsencode))
        self.assertIn("package.json", names)
        for m in members:
            self.assertFalse(m.name.startswith(("./", "/")), m.name)
            self.assertEqual((m.uid, m.gid, m.uname, m.gname, m.mtime), (0, 0, "", "", 0), m.name)
            parent = os.path.dirname(m.name)
            if parent:
                self.assertLess(names.index(parent), names.index(m.name), "directory after its contents")
        modes = {m.name: (m.type, m.mode) for m in members}
        # Modes are normalised: only the execute bit is the tree's own.
        self.assertEqual(modes["Vel Kor.app/Contents/Info.plist"], (tarfile.REGTYPE, 0o644))
        self.assertEqual(modes["Vel Kor.app/Contents/MacOS/velkor-desktop"], (tarfile.REGTYPE, 0o755))
        self.assertEqual(modes["Vel Kor.app/Contents/Frameworks/Core.framework/Core"][0], tarfile.SYMTYPE)
        self.assertEqual(modes["Vel Kor.app"], (tarfile.DIRTYPE, 0o755))

    def test_same_tree_gives_same_bytes(self):
        first = self.tree("darwin-aarch64", name="one")
        # The same files made in the other order, at other times, with other
        # directory permissions on the way: only the tree's content counts.
        items = list(bundlekit.sample_tree("darwin-aarch64").items())
        second = self.tree("darwin-aarch64", tree=dict(reversed(items)), name="two")
        for dirpath, dirnames, filenames in os.walk(second):
            for name in filenames:
                os.utime(os.path.join(dirpath, name), (1, 1))
        outputs = []
        for n, root in enumerate((first, first, second)):
            result, output = self.pack_bundle(root, "darwin-aarch64", output=self.path("b%d.tar.gz" % n))
            outputs.append(self.assertPacked(result, output))
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual(outputs[0], outputs[2])

    def test_awkward_names_round_trip(self):
        tree = dict(bundlekit.sample_tree("windows-x86_64"))
        tree.update({
            "resources/say 'hi' [1] $%.txt": b"quotes and brackets",
            "resources/Größe ñ/日本語.txt": b"non-ascii",
            "resources/with space/a b.txt": b"spaces",
            "resources/" + "long-directory-name/" * 12 + "file.txt": b"a path longer than any tar field",
            "resources/" + "mid/" * 30 + "x.txt": b"a path split between prefix and name",
            "resources/far": ("link", "./" * 60 + "with space/a b.txt"),
        })
        root = self.tree(tree=tree)
        result, output = self.pack_bundle(root)
        self.assertPacked(result, output)
        self.assertVerified(self.gate(output, "windows-x86_64"))
        # Only what no ustar header can hold goes into PAX headers.
        with tarfile.open(output) as tar:
            pax = {m.name for m in tar.getmembers() if m.pax_headers}
        self.assertEqual(pax, {"resources/" + "long-directory-name/" * 12 + "file.txt", "resources/far"})

    def test_existing_output_is_replaced_whole(self):
        root = self.tree()
        output = self.write("out.tar.gz", b"old")
        result, _ = self.pack_bundle(root, output=output)
        self.assertPacked(result, output)
        self.assertVerified(self.gate(output, "windows-x86_64"))

    def test_refused_run_keeps_an_existing_output(self):
        root = self.tree(tree={"resources/x": b"no application"})
        output = self.write("out.tar.gz", b"old")
        result, _ = self.pack_bundle(root, output=output)
        self.assertFails(result, b'"Package executable is missing" at "velkor-desktop.exe"')
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"old")


def fifo(root, rel):
    os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
    os.mkfifo(os.path.join(root, rel))


def many_files(root, count):
    os.makedirs(os.path.join(root, "many"))
    for i in range(count):
        open(os.path.join(root, "many", "%05d" % i), "wb").close()


def sparse(root, rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


EXE = "velkor-desktop.exe"
BASE = {EXE: b"MZ"}


def with_base(**extra):
    tree = dict(BASE)
    tree.update(extra)
    return tree


# (case, tree on top of a valid Windows package, extra setup(root), line,
#  an archive of the same shape for the gate, or None where none can be made)
REFUSED_TREES = [
    ("reserved device name", {"con.txt": b"x"}, None, "Unsafe package path",
     [tarwriter.file("con.txt", b"x")]),
    ("name ending in a space", {"a ": b"x"}, None, "Unsafe package path",
     [tarwriter.file("a ", b"x")]),
    ("backslash in a name", {"a\\b": b"x"}, None, "Unsafe package path",
     [tarwriter.file("a\\b", b"x")]),
    # Readers and file systems that compose names would make another name of these.
    ("a decomposed name", {"docs/cafe\u0301.txt": b"x"}, None, "Unsafe package path",
     [tarwriter.file("docs/cafe\u0301.txt", b"x")]),
    ("a kelvin sign", {"\u212a.txt": b"x"}, None, "Unsafe package path", [tarwriter.file("\u212a.txt", b"x")]),
    ("names differing in case", {"Read.me": b"1", "READ.ME": b"2"}, None, "Duplicate archive path",
     [tarwriter.file("READ.ME", b"2"), tarwriter.file("Read.me", b"1")]),
    ("directory and file differing in case", {"Lib/a": b"1", "lib": b"2"}, None, "Duplicate archive path",
     [tarwriter.directory("Lib/"), tarwriter.file("Lib/a", b"1"), tarwriter.file("lib", b"2")]),
    ("a name colliding with the manifest", {"Package.json": b"{}"}, None, "Duplicate archive path",
     [tarwriter.file("Package.json", b"{}"), tarwriter.file("package.json", b"{}")]),
    ("absolute link", {"abs": ("link", "/etc")}, None, "Absolute archive symlink",
     [tarwriter.symlink("abs", "/etc")]),
    ("link climbing out", {"up": ("link", "../outside")}, None, "Symlink escapes package",
     [tarwriter.symlink("up", "../outside")]),
    ("link out through another link", {"d/x": b"1", "d/loop": ("link", ".."), "esc": ("link", "d/loop/..")},
     None, "Symlink escapes package",
     [tarwriter.directory("d/"), tarwriter.symlink("d/loop", ".."), tarwriter.file("d/x", b"1"),
      tarwriter.symlink("esc", "d/loop/..")]),
    ("dangling link", {"gone": ("link", "missing")}, None, "No such file or directory (os error 2)",
     [tarwriter.symlink("gone", "missing")]),
    ("fifo", {}, lambda root: fifo(root, "resources/pipe"), "Unsupported archive entry",
     [tarwriter.directory("resources/"), tarwriter.entry("resources/pipe", typeflag=b"6")]),
    ("too many entries", {}, lambda root: many_files(root, 32766), "Too many archive entries", None),
    ("too large", {}, lambda root: sparse(root, "big/a", 2 ** 31 + 1), "Extracted application too large",
     None),
]


class Refused(PackTest):

    def test_trees_the_gate_refuses(self):
        for case, extra, setup, message, archive in REFUSED_TREES:
            with self.subTest(case=case):
                root = self.tree(tree=with_base(**extra) if isinstance(extra, dict) else extra,
                                 name="tree-" + case.replace(" ", "-"))
                if setup:
                    setup(root)
                output = self.path(case.replace(" ", "-") + ".tar.gz")
                result, _ = self.pack_bundle(root, output=output)
                self.assertRefused(result, output, quoted(message))
                if archive is not None:
                    artifact = self.hostile(tarwriter.file(EXE, b"MZ"), *archive,
                                            name="gate-" + case.replace(" ", "-") + ".tar.gz")
                    self.assertFails(self.gate(artifact, "windows-x86_64"), quoted(message))
                shutil.rmtree(root)

    def test_names_not_in_normalization_form_c_are_named(self):
        for name, shown in (("docs/cafe\u0301.txt", b"docs/cafe\\u{301}.txt"), ("\u212a.txt", "\u212a.txt".encode())):
            with self.subTest(name=name):
                root = self.tree(tree=with_base(**{name: b"x"}), name="tree-nfc")
                output = self.path("nfc.tar.gz")
                result, _ = self.pack_bundle(root, output=output)
                self.assertFails(result, b'"Unsafe package path" at "' + shown + b'"')
                shutil.rmtree(root)

    def test_packages_the_gate_refuses(self):
        """Faults of the package rather than of an entry: compared with the
        gate on the same tree given a correct manifest and packed by GNU tar."""
        cases = [
            ("no application", "windows-x86_64", "1.4.0", {"resources/a": b"1"}, "Package executable is missing"),
            ("application is a directory", "windows-aarch64", "1.4.0", {EXE + "/x": b"1"},
             "Package executable is missing"),
            ("darwin bundle without its executable", "darwin-aarch64", "1.4.0",
             {"Vel Kor.app/Contents/Info.plist": b"x"}, "Package executable is missing"),
        ]
        for case, target, version, tree, message in cases:
            with self.subTest(case=case):
                root = self.tree(tree=tree, name="tree-" + case.replace(" ", "-"))
                output = self.path("out.tar.gz")
                result, _ = self.pack_bundle(root, target, version, output)
                self.assertRefused(result, output, quoted(message))
                bundlekit.write_package(root, target, version, tree)
                artifact = bundlekit.gnu_tar(root, self.path("gate.tar.gz"))
                self.assertFails(self.gate(artifact, target, version), quoted(message))
                shutil.rmtree(root)

    def test_empty_tree_and_unknown_target(self):
        os.makedirs(self.path("empty"))
        result, output = self.pack_bundle(self.path("empty"), "windows-x86_64")
        self.assertRefused(result, output, quoted("Incompatible package"))
        # Named before anything is packed, where the gate would only say
        # "Unsupported target" or "Incompatible package".
        result, output = self.pack_bundle(self.tree(), "linux-x86_64")
        self.assertRefused(result, output, b'Unknown target "linux-x86_64": expected darwin-aarch64, '
                                           b'windows-x86_64 or windows-aarch64')

    def test_version_the_gate_refuses_is_named_by_its_rule(self):
        root = self.tree(tree=BASE)
        result, output = self.pack_bundle(root, "windows-x86_64", "1.04.0")
        self.assertRefused(result, output, b'Invalid version "1.04.0": number "04" has a leading zero')
        bundlekit.write_package(root, "windows-x86_64", "1.04.0", BASE)
        artifact = bundlekit.gnu_tar(root, self.path("gate.tar.gz"))
        self.assertFails(self.gate(artifact, "windows-x86_64", "1.04.0"), quoted("Incompatible package"))

    def test_non_utf8_name(self):
        root = self.tree(tree=BASE)
        open(os.path.join(os.fsencode(root), b"bad\xff"), "wb").close()
        result, output = self.pack_bundle(root)
        self.assertRefused(result, output, b'"Non-UTF8 archive path"')
        artifact = self.hostile(tarwriter.file(EXE, b"MZ"), tarwriter.file(b"bad\xff", b""))
        self.assertFails(self.gate(artifact, "windows-x86_64"), b'"Non-UTF8 archive path"')

    def test_tree_holding_a_manifest(self):
        root = self.tree(tree=with_base(**{"package.json": b"{}"}))
        result, output = self.pack_bundle(root)
        self.assertRefused(result, output, b'"Tree already holds package.json"')

    def test_system_errors(self):
        # The operand that cannot be read or written is named, with the
        # system's words for why.
        root = self.tree()
        result, output = self.pack_bundle(self.path("missing"))
        self.assertRefused(result, output,
                           b'cannot read TREE "' + self.path("missing").encode() + b'": No such file or directory')
        output = self.path("no-such-dir/out.tar.gz")
        result, _ = self.pack_bundle(root, output=output)
        self.assertFails(result, b'cannot write OUTPUT "' + output.encode() + b'": No such file or directory')
        self.assertFalse(os.path.exists(os.path.dirname(output)))

    def test_operands(self):
        root = self.tree()
        for operands in ((), ("bundle", root, "windows-x86_64", "1.4.0"),
                         ("bundle", root, "windows-x86_64", "1.4.0", "o", "extra"),
                         ("extension", root), ("pack", root, "o"), ("--help", "bundle"),
                         ("check", "bundle", root, "windows-x86_64"), ("check", "extension"),
                         ("check", "extension", root, "id", "1.0.0", "2.0.0"), ("check", root)):
            with self.subTest(operands=operands):
                self.assertFails(pack(*operands), USAGE)
        self.assertFails(pack("bundle", root, "windows-x86_64", "1.4.0", b"out\xff"),
                         b'"Operands must be valid UTF-8"')


DARWIN_EXE = "Vel Kor.app/Contents/MacOS/velkor-desktop"


class Names(PackTest):
    """Names the App's file systems merge (HFS+ drops default-ignorable code
    points, NTFS compares by its upper-case table) or Windows cannot hold:
    refused before anything is packed, as the gate refuses them."""

    def test_names_the_gate_refuses(self):
        dup, unsafe = "Duplicate archive path", "Unsafe package path"
        # (case, target, tree, line, entries of the same archive for the gate)
        cases = [
            ("executable and byte order mark", "windows-x86_64", with_base(**{EXE + "\ufeff": b"x"}), dup,
             [tarwriter.file(EXE + "\ufeff", b"x")]),
            ("darwin executable and non-joiner", "darwin-aarch64",
             dict(bundlekit.sample_tree("darwin-aarch64"), **{DARWIN_EXE + "\u200c": b"x"}), dup, None),
            ("zero width space", "windows-x86_64", with_base(ab=b"1", **{"a\u200bb": b"2"}), dup,
             [tarwriter.file("a\u200bb", b"2"), tarwriter.file("ab", b"1")]),
            ("directories apart by an ignorable", "windows-x86_64",
             with_base(**{"x\u2060/a": b"1", "x/b": b"2"}), dup,
             [tarwriter.directory("x/"), tarwriter.file("x/b", b"2"), tarwriter.directory("x\u2060/"),
              tarwriter.file("x\u2060/a", b"1")]),
            ("dotless i", "windows-x86_64", with_base(**{"\u0131.txt": b"1", "I.txt": b"2"}), dup,
             [tarwriter.file("I.txt", b"2"), tarwriter.file("\u0131.txt", b"1")]),
            ("dotless i in a directory", "windows-x86_64", with_base(**{"d\u0131r/x": b"1", "DIR/y": b"2"}), dup,
             [tarwriter.directory("DIR/"), tarwriter.file("DIR/y", b"2"), tarwriter.directory("d\u0131r/"),
              tarwriter.file("d\u0131r/x", b"1")]),
            ("superscript port", "windows-x86_64", with_base(**{"Com\u00b3.log": b"x"}), unsafe,
             [tarwriter.file("Com\u00b3.log", b"x")]),
            ("console name", "windows-x86_64", with_base(**{"lib/ConOut$/x": b"x"}), unsafe,
             [tarwriter.file("lib/ConOut$/x", b"x")]),
            ("wildcard", "windows-x86_64", with_base(**{"a*": b"x"}), unsafe, [tarwriter.file("a*", b"x")]),
            ("redirection", "windows-x86_64", with_base(**{"a>b": ("link", EXE)}), unsafe,
             [tarwriter.symlink("a>b", EXE)]),
        ]
        for case, target, tree, message, archive in cases:
            with self.subTest(case=case):
                root = self.tree(tree=tree, name="tree-" + case.replace(" ", "-"))
                output = self.path(case.replace(" ", "-") + ".tar.gz")
                result, _ = self.pack_bundle(root, target, output=output)
                self.assertRefused(result, output, quoted(message))
                if archive is not None:
                    artifact = self.hostile(tarwriter.file(EXE, b"MZ"), *archive,
                                            name="gate-" + case.replace(" ", "-") + ".tar.gz")
                    self.assertFails(self.gate(artifact, target), quoted(message))
                shutil.rmtree(root)

    def test_names_that_stay_apart(self):
        tree = dict(bundlekit.sample_tree("windows-x86_64"))
        tree.update({
            "names/\u0130.txt": b"dotted capital I", "names/i.txt": b"i",
            "names/ab": b"ab", "names/a\u200ab": b"hair space",
            "names/COM\u2074": b"superscript four", "names/CONIN": b"no dollar", "names/CONIN$x": b"longer",
            "names/a\uff1fb\uff0a": b"full-width forms",
        })
        root = self.tree(tree=tree)
        result, output = self.pack_bundle(root)
        self.assertPacked(result, output)
        self.assertVerified(self.gate(output, "windows-x86_64"))


if __name__ == "__main__":
    unittest.main()
