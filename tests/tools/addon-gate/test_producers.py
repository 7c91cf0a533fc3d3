"""Archives as the real producers write them: Info-ZIP zip (deflate, stored,
links, encryption), 7-Zip, bsdtar, fastjar and Python's zipfile (ZIP64, name
encodings, directory entries, external attributes). Each archive a producer
writes in its ordinary way is canonical by the model of tests/tools/common/
canonical.py and verified; the forms the model refuses are refused."""
import io
import os
import subprocess
import unittest
import zipfile

from addonkit import (BASE_FILES, NATIVE_FILES, AddonTest, manifest, manifest_bytes, native_manifest,
                      python_zip, sample_entries)
from zipwriter import Entry, write_zip
import canonical


UNREFERENCED = "invalid Zip archive: Unreferenced data between entries"


class ProducerTest(AddonTest):
    def assertCanonicalAndVerified(self, path):
        with open(path, "rb") as f:
            self.assertEqual(canonical.departures(f.read()), [])
        self.assertVerified(self.gate(path))

    def assertDepartsAndRefused(self, path, departure, message):
        with open(path, "rb") as f:
            self.assertIn(departure, " ".join(canonical.departures(f.read())))
        self.assertRefused(self.gate(path), message)


class InfoZip(ProducerTest):
    def tree(self, m=None, extra=None):
        t = {"manifest.json": manifest_bytes(m or manifest(web="web/index.html")),
             "web/index.html": b"<!doctype html><title>notes</title>\n" * 50,
             "web/img/logo.png": bytes(range(256)) * 8}
        t.update(BASE_FILES)
        t.update(extra or {})
        return t

    def infozip(self, name, tree, *options):
        src = self.path(name + ".d")
        for rel, data in tree.items():
            p = os.path.join(src, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        out = self.path(name)
        subprocess.run(["zip", "-q", "-r", *options, out, "."], cwd=src, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return out, src

    def test_deflated_and_stored_archives_with_directory_entries_pass(self):
        for options in ((), ("-0",), ("-9",)):
            with self.subTest(options=options):
                zip_path, _ = self.infozip("ext%s.zip" % "".join(options), self.tree(), *options)
                self.assertVerified(self.gate(zip_path))

    def test_symbolic_link_stored_as_link_is_a_special_file(self):
        _, src = self.infozip("plain.zip", self.tree())
        os.symlink("background.js", os.path.join(src, "alias.js"))
        linked = self.path("link.zip")
        subprocess.run(["zip", "-q", "-r", "-y", linked, "."], cwd=src, check=True, stdin=subprocess.DEVNULL)
        self.assertRefused(self.gate(linked), "Extension archive contains a special file")
        # Without -y the link's target is stored as a plain file.
        followed = self.path("followed.zip")
        subprocess.run(["zip", "-q", "-r", followed, "."], cwd=src, check=True, stdin=subprocess.DEVNULL)
        self.assertVerified(self.gate(followed))

    def test_encrypted_archive(self):
        zip_path, _ = self.infozip("enc.zip", self.tree(), "-e", "-P", "PASS")
        self.assertRefused(self.gate(zip_path), "unsupported Zip archive: Password required to decrypt file")

    def test_streamed_forced_descriptors_zip64_and_a_stub_in_front(self):
        # Every local record is checked against its central record, and every
        # byte in front of the directory must belong to an entry: each way
        # Info-ZIP writes an archive still passes, non-ASCII names included.
        # A self-extracting archive never does: nothing lies in front of an
        # extension.
        tree = self.tree(extra={"docs/R\u00e9sum\u00e9.html": b"<p>cv</p>"})
        plain, src = self.infozip("plain.zip", tree)
        piped = self.path("piped.zip")
        with open(piped, "wb") as out:
            zip_proc = subprocess.Popen(["zip", "-q", "-r", "-", "."], cwd=src, stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
            subprocess.run(["cat"], stdin=zip_proc.stdout, stdout=out, check=True)
            zip_proc.stdout.close()
            self.assertEqual(zip_proc.wait(), 0)
        with open(piped, "rb") as f:
            self.assertIn(b"PK\x07\x08", f.read())  # data descriptors after the data
        descriptors, _ = self.infozip("fd.zip", tree, "-fd")
        zip64, _ = self.infozip("fz.zip", tree, "-fz")
        stub = b"#!/bin/sh\necho 'self-extracting stub'\nexit 0\n" + bytes(200)
        for name, path in (("plain", plain), ("streamed to a pipe", piped), ("-fd", descriptors), ("-fz", zip64)):
            with self.subTest(name):
                self.assertCanonicalAndVerified(path)
            with open(path, "rb") as f:
                data = f.read()
            # A stub in front, offsets as recorded, then adjusted by zip -A.
            sfx = self.write("sfx-%s.zip" % name.replace(" ", "-"), stub + data)
            with self.subTest(name + " behind a stub"):
                self.assertDepartsAndRefused(sfx, "data in front of the archive", UNREFERENCED)
            if name == "-fz":
                continue  # zip -A does not adjust ZIP64 archives
            subprocess.run(["zip", "-q", "-A", sfx], check=True, stdin=subprocess.DEVNULL)
            with self.subTest(name + " behind a stub, offsets adjusted"):
                self.assertDepartsAndRefused(sfx, "a gap or data in front of", UNREFERENCED)

    def test_names_whose_code_page_437_readings_differ_in_case(self):
        # Info-ZIP records UTF-8 names without the flag; readers that trust
        # the flag show ä.js and å.js as ├ñ.js and ├Ñ.js, one file on a file
        # system that ignores case.
        zip_path, _ = self.infozip("ae.zip", self.tree(extra={"\u00e4.js": b"1", "\u00e5.js": b"2"}))
        self.assertRefused(self.gate(zip_path), "Duplicate extension archive path")

    def test_entry_read_from_standard_input_is_refused(self):
        # zip 3.0 writes a ZIP64 locator before a ZIP32 end record for it.
        _, src = self.infozip("base.zip", self.tree())
        out = self.path("stdin.zip")
        with open(os.path.join(src, "background.js"), "rb") as f:
            subprocess.run(["zip", "-q", "-r", out, ".", "-"], cwd=src, stdin=f, check=True, stdout=subprocess.DEVNULL)
        self.assertRefused(self.gate(out), "invalid Zip archive: ZIP64 locator before a ZIP32 end record")

    def test_utf8_names_without_the_flag_match_the_manifest(self):
        # Info-ZIP records the bytes of a UTF-8 file name as they are.
        m = manifest(web="docs/Résumé.html")
        zip_path, _ = self.infozip("utf8.zip", self.tree(m, {"docs/Résumé.html": b"<p>cv</p>"}))
        self.assertVerified(self.gate(zip_path))


def info(name, external_attr=None, create_system=3, data=b"x"):
    zi = zipfile.ZipInfo(name)
    zi.create_system = create_system
    if external_attr is not None:
        zi.external_attr = external_attr
    return zi, data


class Unseekable(io.RawIOBase):
    """A write-only stream without seek or tell, as a pipe is."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


class OtherProducers(ProducerTest):
    """7-Zip, bsdtar and fastjar, from the same tree of files."""

    def tree(self, ascii_only=False):
        src = self.path("tree-ascii" if ascii_only else "tree")
        files = {"manifest.json": manifest_bytes(manifest(web="web/index.html")),
                 "web/index.html": b"<!doctype html><title>notes</title>\n" * 50, **BASE_FILES}
        if not ascii_only:
            files["web/Caf\u00e9.html"] = b"<p/>"
        for rel, data in files.items():
            p = os.path.join(src, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        return src, ["manifest.json", "background.js", "web"]

    def produce(self, name, argv, src, env=None):
        out = self.path(name)
        subprocess.run([a.replace("OUT", out) for a in argv], cwd=src, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, env=env)
        return out

    def test_each_producer(self):
        src, names = self.tree()
        utf8 = dict(os.environ, LC_ALL="C.UTF-8")
        c_locale = dict(os.environ, LC_ALL="C")
        cases = [
            ("7-Zip", ["7z", "a", "-tzip", "OUT", *names], None),
            ("7-Zip stored", ["7z", "a", "-tzip", "-mx0", "OUT", *names], None),
            # In the C locale bsdtar records the UTF-8 bytes without the flag, from Unix.
            ("bsdtar, UTF-8 locale", ["bsdtar", "-a", "-cf", "OUT", *names], utf8),
            ("bsdtar, C locale", ["bsdtar", "-a", "-cf", "OUT", *names], c_locale),
            ("bsdtar stored", ["bsdtar", "--options", "zip:compression=store", "-a", "-cf", "OUT", *names], utf8),
        ]
        for n, (name, argv, env) in enumerate(cases):
            with self.subTest(name):
                self.assertCanonicalAndVerified(self.produce("p%d.zip" % n, argv, src, env))

    def test_fastjar_with_ascii_names_only(self):
        # fastjar records UTF-8 bytes without the flag as made on MS-DOS:
        # unzip reads them through a code page, so only ASCII names pass.
        src, names = self.tree(ascii_only=True)
        self.assertCanonicalAndVerified(self.produce("fastjar.zip", ["fastjar", "cf", "OUT", *names], src))
        src, names = self.tree()
        self.assertDepartsAndRefused(self.produce("fastjar-utf8.zip", ["fastjar", "cf", "OUT", *names], src),
                                     "bytes above 0x7F from host 0", "Unsafe package path")

    def test_bsdtar_to_a_pipe(self):
        # Streamed entries with signed descriptors, and zeros padding the
        # output to a multiple of 10,240 bytes.
        src, names = self.tree()
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                out = self.path("bsdtar-pipe-%s.zip" % locale)
                with open(out, "wb") as f:
                    tar = subprocess.Popen(["bsdtar", "--format", "zip", "-cf", "-", *names], cwd=src,
                                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                           env=dict(os.environ, LC_ALL=locale))
                    subprocess.run(["cat"], stdin=tar.stdout, stdout=f, check=True)
                    tar.stdout.close()
                    self.assertEqual(tar.wait(), 0)
                self.assertCanonicalAndVerified(out)

    def test_bsdtar_zip64_option_is_refused(self):
        # A ZIP64 locator in front of an end record that needs none.
        src, names = self.tree()
        out = self.produce("bsdtar64.zip", ["bsdtar", "--options", "zip:zip64", "-a", "-cf", "OUT", *names], src)
        self.assertRefused(self.gate(out), "invalid Zip archive: ZIP64 locator before a ZIP32 end record")


class PythonZipfile(ProducerTest):
    def test_streamed_with_and_without_zip64(self):
        files = {**BASE_FILES, "docs/page.html": b"<p>page</p>" * 1000}
        for force_zip64 in (False, True):
            for compression in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
                with self.subTest(force_zip64=force_zip64, compression=compression):
                    stream = Unseekable()
                    with zipfile.ZipFile(stream, "w", compression=compression) as z:
                        for name, data in sample_entries(manifest(web="docs/page.html"), files):
                            with z.open(name, "w", force_zip64=force_zip64) as f:
                                f.write(data)
                    self.assertIn(b"PK\x07\x08", bytes(stream.data))
                    self.assertCanonicalAndVerified(self.write("streamed.zip", bytes(stream.data)))

    def test_zip64_records_pass(self):
        zip_path = self.path("zip64.zip")
        with zipfile.ZipFile(zip_path, "w", compression=zipfile.ZIP_DEFLATED) as z:
            for name, data in sample_entries(manifest(web="docs/page.html"),
                                             {**BASE_FILES, "docs/page.html": b"<p>page</p>" * 1000}):
                with z.open(name, "w", force_zip64=True) as f:
                    f.write(data)
        with open(zip_path, "rb") as f:
            self.assertIn(b"\x01\x00\x10\x00", f.read())  # the ZIP64 extra field is there
        self.assertCanonicalAndVerified(zip_path)

    def test_names_with_and_without_the_utf8_flag(self):
        # zipfile sets the UTF-8 flag for a non-ASCII name.
        flagged = python_zip(self.path("flagged.zip"), sample_entries(
            manifest(web="Été/index.html"), {**BASE_FILES, "Été/index.html": b"<p/>"}))
        self.assertVerified(self.gate(flagged))
        # Bytes that are not UTF-8 are read as code page 437: 0x82 is "é".
        cp437 = self.write("cp437.zip", write_zip([
            Entry("manifest.json", manifest_bytes(manifest(web="\u00e9t\u00e9.html"))),
            Entry("background.js", BASE_FILES["background.js"]),
            Entry(b"\x82t\x82.html", b"<p/>"),
        ]))
        self.assertVerified(self.gate(cp437))
        # The same name once with and once without the flag folds to one path.
        both = self.write("both.zip", write_zip([
            Entry("manifest.json", manifest_bytes(manifest())),
            Entry("background.js", BASE_FILES["background.js"]),
            Entry("\u00c9t\u00e9.html", b"<p/>", flags=0x800),
            Entry(b"\x82t\x82.html", b"<p/>"),
        ]))
        self.assertRefused(self.gate(both), "Duplicate extension archive path")

    def test_directory_entries_are_not_files(self):
        entries = sample_entries(manifest(web="docs")) + [("docs/", b"")]
        self.assertRefused(self.gate(python_zip(self.path("dir.zip"), entries)),
                           "Missing declared extension entry: docs")
        entries = sample_entries(manifest(web="docs/a.html")) + [("docs/", b""), ("docs/a.html", b"<p/>")]
        self.assertVerified(self.gate(python_zip(self.path("dirs.zip"), entries)))
        clash = sample_entries() + [("img/", b""), ("img", b"png")]
        self.assertRefused(self.gate(python_zip(self.path("clash.zip"), clash)), "Duplicate extension archive path")

    def test_external_attributes(self):
        special = "Extension archive contains a special file"
        cases = [
            ("Unix regular file", 0o100644 << 16, 3, None),
            ("Unix mode without a type", 0o000644 << 16, 3, None),
            ("zero attributes", 0, 3, None),
            ("Unix symbolic link", 0o120777 << 16, 3, special),
            ("Unix pipe", 0o010644 << 16, 3, special),
            ("Unix socket", 0o140755 << 16, 3, special),
            ("Unix character device", 0o020644 << 16, 3, special),
            ("Unix block device", 0o060644 << 16, 3, special),
            # 7-Zip makes a link of an MS-DOS entry whose upper bits say link.
            ("MS-DOS read-only with link bits above", (0o120777 << 16) | 0x01, 0, special),
            ("MS-DOS with regular-file bits above", (0o100644 << 16) | 0x01, 0, None),
            # 7-Zip and bsdtar make a directory of a file whose attributes say
            # directory, dropping its content.
            ("MS-DOS directory attribute on a file", 0x10, 0, special),
            ("Unix directory mode on a file", 0o040755 << 16, 3, special),
            ("DOS directory attribute on a file from another host", 0x10, 11, special),
            ("other host, link bits", 0o120777 << 16, 11, special),
            ("other host, no upper bits", 0x20, 11, None),
        ]
        for name, attr, host, message in cases:
            with self.subTest(name):
                zip_path = python_zip(self.path("attr.zip"),
                                      sample_entries() + [info("extra.bin", attr, host)])
                result = self.gate(zip_path)
                if message:
                    self.assertRefused(result, message)
                else:
                    self.assertVerified(result)

    def test_native_background_with_its_files(self):
        m = native_manifest()
        self.assertVerified(self.gate(python_zip(self.path("native.zip"), sample_entries(m, NATIVE_FILES))))


if __name__ == "__main__":
    unittest.main()
