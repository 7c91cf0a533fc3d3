"""release-gate with a bundle target on archives no real tool makes: path
escapes, links that leave the package, case-colliding names, declared sizes
past the limits, too many entries and damaged streams. The archives are built
at test time by tarwriter and signed like any release."""
import gzip
import os
import unittest

import hostile_bundles
import tarwriter as tw
from bundlekit import BundleTest

EXE = tw.file("velkor-desktop.exe", b"MZ")
TARGET = "windows-x86_64"


class Escapes(BundleTest):
    def check(self, cases):
        for name, parts, line in cases:
            with self.subTest(name):
                artifact = self.hostile(*parts, name=name.replace(" ", "-") + ".tar.gz")
                self.assertFails(self.gate(artifact, TARGET), line)

    def test_paths(self):
        self.check([
            ("parent", [EXE, tw.file("../evil", b"x")], b'"Unsafe package path"'),
            ("inner parent", [EXE, tw.file("a/../../evil", b"x")], b'"Unsafe package path"'),
            ("absolute", [EXE, tw.file("/tmp/evil", b"x")], b'"Unsafe package path"'),
            ("absolute via prefix", [EXE, tw.file("evil", b"x", prefix="/tmp")], b'"Unsafe package path"'),
            ("long name climbs", [EXE, tw.long_name("../../evil"), tw.file("ok", b"x")],
             b'"Unsafe package path"'),
            ("pax path climbs", [EXE, tw.pax({"path": "../evil"}), tw.file("ok", b"x")], b'"Unsafe package path"'),
            ("reserved name", [EXE, tw.file("lib/aux.dll", b"x")], b'"Unsafe package path"'),
            ("backslash", [EXE, tw.file("a\\b", b"x")], b'"Unsafe package path"'),
            ("not utf-8", [EXE, tw.file(b"caf\xe9", b"x")], b'"Non-UTF8 archive path"'),
        ])

    def test_links(self):
        self.check([
            ("absolute target", [EXE, tw.symlink("l", "/etc/passwd")], b'"Absolute archive symlink"'),
            ("climbs textually", [EXE, tw.symlink("lib/x", "../../y")], b'"Symlink escapes package"'),
            ("climbs late", [EXE, tw.symlink("x", "a/../../y")], b'"Symlink escapes package"'),
            ("through another link", [EXE, tw.directory("d/"), tw.symlink("up", "d/.."),
                                      tw.symlink("d/x", "../up/..")], b'"Symlink escapes package"'),
            ("link parent", [EXE, tw.symlink("a", "."), tw.symlink("a/c", "velkor-desktop.exe")],
             b'"Archive entry has a symlink parent"'),
            ("link parent later", [EXE, tw.symlink("a/c", "velkor-desktop.exe"), tw.symlink("a", ".")],
             b'"Archive entry has a symlink parent"'),
            # Links are made after every file: "l/f" is written into a real
            # directory "l", and the link then cannot be made.
            ("link then file below", [EXE, tw.directory("d/"), tw.symlink("l", "d"), tw.file("l/f", b"x")],
             b'"File exists (os error 17)"'),
            ("empty target", [EXE, tw.symlink("l", "")], b'"Missing symlink target"'),
            ("dangling", [EXE, tw.symlink("l", "absent")], b'"No such file or directory (os error 2)"'),
            ("nul in target", [EXE, tw.long_link("velkor-desktop.exe\0x"), tw.symlink("l", "z")],
             b'"link target contains a NUL byte"'),
            ("long link leaves", [EXE, tw.long_link("../" * 60 + "etc"), tw.symlink("l", "x")],
             b'"Symlink escapes package"'),
        ])

    def test_case_colliding_names(self):
        pairs = [("Readme.md", "README.md"), ("\u00c4.txt", "\u00e4.txt"), ("\u03a3", "\u03c3"),
                 ("docs/\u1e9e", "docs/\u00df"), ("Lib/", "lib"), ("dir/", "dir")]
        cases = []
        for first, second in pairs:
            a = tw.directory(first) if first.endswith("/") else tw.file(first, b"1")
            cases.append((first, [EXE, a, tw.file(second, b"2")], b'"Duplicate archive path"'))
        self.check(cases)

    def test_unsupported_kinds_after_path_checks(self):
        self.check([
            ("contiguous", [EXE, tw.entry("c", typeflag=b"7")], b'"Unsupported archive entry"'),
            ("gnu sparse in ustar", [EXE, tw.entry("s", typeflag=b"S")],
             b'"sparse entry type listed but not GNU header"'),
            ("unsafe fifo", [EXE, tw.entry("../p", typeflag=b"6")], b'"Unsafe package path"'),
            ("duplicate fifo", [EXE, tw.entry("VELKOR-desktop.exe", typeflag=b"6")],
             b'"Duplicate archive path"'),
        ])


class Table(BundleTest):
    """The shared table of hostile archives, the same one the library tests
    read: each signed like a release and refused with the line it lists,
    with nothing left under TMPDIR. It holds the shapes other tar readers
    unpack into other files than release-gate reads."""

    def test_shapes(self):
        for shape in hostile_bundles.SHAPES:
            with self.subTest(shape.name):
                artifact = self.write_artifact(shape.name + ".tar.gz", shape.build())
                self.assertFails(self.gate(artifact, hostile_bundles.TARGET, hostile_bundles.VERSION), shape.gate)
                self.assertEqual(os.listdir(self.tmpdir), [], "left under TMPDIR")


class Limits(BundleTest):
    def test_declared_sizes(self):
        # 2 GiB declared in total is allowed; the missing data is then what fails.
        at_limit = [tw.file("a", size=1 << 30), ]
        artifact = self.hostile(*at_limit, end_blocks=0, name="at-limit.tar.gz")
        self.assertFails(self.gate(artifact, TARGET), b'"unexpected EOF during skip"')

        exact = self.hostile(tw.file("a", b"x", size=2147483648), end_blocks=0, name="exact.tar.gz")
        self.assertFails(self.gate(exact, TARGET), b'"unexpected EOF during skip"')

        over = self.hostile(EXE, tw.file("a", size=2147483648), end_blocks=0, name="over.tar.gz")
        self.assertFails(self.gate(over, TARGET), b'"Extracted application too large"')

        pax_over = self.hostile(tw.pax({"size": "2147483649"}), tw.file("a"), end_blocks=0, name="pax.tar.gz")
        self.assertFails(self.gate(pax_over, TARGET), b'"Extracted application too large"')

    def test_entry_count(self):
        # Links cost nothing on disk until the end; an escaping last link shows
        # that 32768 entries passed the count.
        links = [tw.symlink("l%d" % i, "x") for i in range(32767)]
        passing = self.hostile(*links, tw.symlink("escape", "../x"), name="count-ok.tar.gz")
        self.assertFails(self.gate(passing, TARGET), b'"Symlink escapes package"')
        too_many = self.hostile(*links, tw.symlink("escape", "../x"), EXE, name="count-over.tar.gz")
        self.assertFails(self.gate(too_many, TARGET), b'"Too many archive entries"')

    def test_artifact_size(self):
        # Sparse artifacts: at the limit the bytes are judged (and are no gzip
        # stream); one byte more is refused by its length alone.
        for size, line in ((1 << 30, b'"invalid gzip header"'), ((1 << 30) + 1, b'"Application archive too large"')):
            with self.subTest(size=size):
                artifact = self.path("sparse-%d.bin" % size)
                with open(artifact, "wb") as f:
                    f.truncate(size)
                self.assertFails(self.gate(artifact, TARGET), line)
                os.remove(artifact)

    def test_damaged_streams(self):
        good = tw.archive(EXE, tw.file("resources/app.pak", b"p" * 5000))
        packed = tw.gzip_bytes(good)
        cases = [
            ("empty", b"", b'"unexpected end of file"'),
            ("not gzip", b"PK\x03\x04", b'"invalid gzip header"'),
            ("cut deflate", packed[: len(packed) // 2], b'"incomplete deflate stream"'),
            ("cut tar", tw.gzip_bytes(good[:1536 + 100]), b'"unexpected EOF during skip"'),
            ("bad checksum", tw.targz(tw.file("x", b"1", checksum=1)), b'"archive header checksum mismatch"'),
            ("bad size", tw.targz(tw.file("bin/tool", b"1", size=b"12x4")),
             b'"numeric field was not a number: 12x4 when getting size for bin/tool"'),
        ]
        for name, data, line in cases:
            with self.subTest(name):
                artifact = self.write_artifact(name.replace(" ", "-") + ".bin", data)
                self.assertFails(self.gate(artifact, TARGET), line)

    def test_deflate_damage_counts_only_where_bytes_are_needed(self):
        # The tar bytes as stored DEFLATE blocks, then a block of the reserved
        # type: every byte before it decodes, and the damage is met only by a
        # reader that wants more.
        def stored_then_damage(tar):
            out = bytearray(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff")
            for at in range(0, len(tar), 65535):
                n = min(65535, len(tar) - at)
                out += bytes([0, n & 0xFF, n >> 8, ~n & 0xFF, (~n >> 8) & 0xFF]) + tar[at:at + n]
            return bytes(out + b"\x07")

        bundle, _ = self.package_bundle()
        with gzip.open(bundle, "rb") as f:
            whole = f.read()
        cases = [
            # The reader reads on to the end of the member after the zero
            # block, so damage there is met too.
            ("after the end-of-archive blocks", whole, b'"corrupt deflate stream"'),
            ("after an entry a rule refuses", tw.archive(EXE, tw.file("../escape", b"x"), end_blocks=0),
             b'"Unsafe package path"'),
            ("where the next header should be", tw.archive(EXE, end_blocks=0), b'"corrupt deflate stream"'),
        ]
        for name, tar, line in cases:
            with self.subTest(name):
                artifact = self.write_artifact(name.replace(" ", "-") + ".tar.gz", stored_then_damage(tar))
                result = self.gate(artifact, TARGET)
                if line is None:
                    self.assertVerified(result)
                else:
                    self.assertFails(result, line)


if __name__ == "__main__":
    unittest.main()
