"""release-gate against the archives of the common tar producers: GNU tar
(every format it writes), bsdtar (with extended attributes of the user.
namespace too), Python's tarfile and release-pack, with long names and link
targets where the format has room for them, compressed by gzip or pigz.
Each is verified; an archive of GNU tar's --listed-incremental is refused,
since it stores times where other readers take a name prefix."""
import os
import subprocess
import tarfile
import unittest

import bundlekit
import gatekit
from bundlekit import BundleTest, write_package

TARGET = "windows-x86_64"
RELEASE_PACK = os.environ.get("RELEASE_PACK", "release-pack")
LONG_DIR = "d" * 60
LONG_FILE = "n" * 90 + ".pak"


def reader_tree(long_names, long_links):
    """The sample package plus a long path and a link to it. A long name
    needs more than the 100 bytes of the name field (ustar splits it into
    prefix and name); a long link target more than the 100 of its field."""
    tree = {
        "velkor-desktop.exe": b"MZ\x90\x00 windows",
        "resources/app.pak": b"pak" * 100,
        "resources/locales/de.pak": b"de",
        "docs/readme.txt": b"read me\n",
    }
    target = (LONG_DIR + "/" + LONG_FILE) if long_names else "short/n.pak"
    tree["resources/" + target] = b"long"
    tree["resources/latest.pak"] = ("link", target if long_links else "app.pak")
    return tree


def top_names(root):
    return sorted(os.listdir(root))


def compress(tar_path, out, with_pigz):
    with open(tar_path, "rb") as src, open(out, "wb") as dst:
        subprocess.run(["pigz", "-c"] if with_pigz else ["gzip", "-c", "-n"], stdin=src, stdout=dst, check=True)
    os.remove(tar_path)
    return out


class Producers(BundleTest):
    def verify(self, name, tree, make_tar, with_pigz=False):
        root = self.path("pkg-" + name)
        write_package(root, TARGET, tree=tree)
        plain = self.path(name + ".tar")
        make_tar(root, plain)
        artifact = compress(plain, self.path(name + ".tar.gz"), with_pigz)
        self.assertVerified(self.gate(artifact, TARGET))
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_gnu_tar_formats(self):
        # format: (long names, long link targets)
        formats = {"gnu": (True, True), "oldgnu": (True, True), "posix": (True, True),
                   "ustar": (True, False), "v7": (False, False)}
        for fmt, (long_names, long_links) in formats.items():
            for with_pigz in (False, True):
                with self.subTest(format=fmt, pigz=with_pigz):
                    def make(root, out, fmt=fmt):
                        subprocess.run(["tar", "--format=" + fmt, "--sort=name", "--owner=0", "--group=0",
                                        "--numeric-owner", "-cf", out, "-C", root, "--", *top_names(root)],
                                       check=True)
                    self.verify("gnu-%s-%d" % (fmt, with_pigz), reader_tree(long_names, long_links), make,
                                with_pigz)

    def test_bsdtar_formats(self):
        # None: bsdtar's default (restricted pax).
        formats = {None: (True, True), "pax": (True, True), "ustar": (True, False), "gnutar": (True, True)}
        for fmt, (long_names, long_links) in formats.items():
            for with_pigz in (False, True):
                with self.subTest(format=fmt, pigz=with_pigz):
                    def make(root, out, fmt=fmt):
                        options = [] if fmt is None else ["--format=" + fmt]
                        subprocess.run(["bsdtar", *options, "-cf", out, "-C", root, "--", *top_names(root)],
                                       check=True)
                    self.verify("bsd-%s-%d" % (fmt, with_pigz), reader_tree(long_names, long_links), make,
                                with_pigz)

    def test_bsdtar_non_ascii_names_in_the_c_locale(self):
        # bsdtar marks such a path with hdrcharset=BINARY: an ordinary key.
        tree = reader_tree(True, True)
        tree["docs/caf\u00e9.txt"] = b"accent"
        for fmt in (None, "pax"):
            with self.subTest(format=fmt):
                def make(root, out, fmt=fmt):
                    options = [] if fmt is None else ["--format=" + fmt]
                    # It warns that the name is not text in this locale.
                    subprocess.run(["bsdtar", *options, "-cf", out, "-C", root, "--", *top_names(root)],
                                   check=True, env=dict(os.environ, LC_ALL="C", LANG="C"),
                                   stderr=subprocess.DEVNULL)
                    with open(out, "rb") as f:
                        self.assertIn(b"hdrcharset=BINARY", f.read())
                self.verify("bsd-c-%s" % fmt, tree, make)

    def test_bsdtar_extended_attributes(self):
        # What bsdtar writes for an attribute of the user. namespace: the
        # same value under SCHILY.xattr. and LIBARCHIVE.xattr. keys.
        for fmt in (None, "pax"):
            with self.subTest(format=fmt):
                def make(root, out, fmt=fmt):
                    subprocess.run(["setfattr", "-n", "user.origin", "-v", "build-42",
                                    os.path.join(root, "docs", "readme.txt")], check=True)
                    options = [] if fmt is None else ["--format=" + fmt]
                    subprocess.run(["bsdtar", "--xattrs", *options, "-cf", out, "-C", root, "--", *top_names(root)],
                                   check=True)
                    with open(out, "rb") as f:
                        data = f.read()
                    self.assertIn(b"SCHILY.xattr.user.origin=build-42", data)
                    self.assertIn(b"LIBARCHIVE.xattr.user.origin=", data)
                self.verify("bsd-xattrs-%s" % fmt, reader_tree(True, True), make)

    def test_release_pack(self):
        root = self.path("tree")
        tree = reader_tree(True, True)
        bundlekit.lay_out(root, tree)
        artifact = self.path("pack.tar.gz")
        _, err, status = gatekit.run(RELEASE_PACK, "bundle", root, TARGET, "1.4.0", artifact, env=self.env())
        self.assertEqual(status, 0, err)
        self.assertVerified(self.gate(artifact, TARGET))
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_python_tarfile_formats(self):
        formats = {tarfile.GNU_FORMAT: (True, True), tarfile.PAX_FORMAT: (True, True),
                   tarfile.USTAR_FORMAT: (True, False)}
        for fmt, (long_names, long_links) in formats.items():
            for with_pigz in (False, True):
                with self.subTest(format=fmt, pigz=with_pigz):
                    def make(root, out, fmt=fmt):
                        with tarfile.open(out, "w", format=fmt) as tar:
                            for name in top_names(root):
                                tar.add(os.path.join(root, name), arcname=name)
                    self.verify("py-%d-%d" % (fmt, with_pigz), reader_tree(long_names, long_links), make,
                                with_pigz)

    def test_gnu_tar_listed_incremental_is_refused(self):
        root = self.path("pkg-incremental")
        write_package(root, TARGET, tree=reader_tree(True, True))
        artifact = self.path("incremental.tar.gz")
        subprocess.run(["tar", "--listed-incremental=" + self.path("snapshot"), "--format=gnu", "-czf", artifact,
                        "-C", root, "--", *top_names(root)], check=True)
        self.assertFails(self.gate(artifact, TARGET), b'"unknown tar header format"')
        self.assertEqual(os.listdir(self.tmpdir), [])


if __name__ == "__main__":
    unittest.main()
