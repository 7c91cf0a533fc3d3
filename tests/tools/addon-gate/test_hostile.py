"""Signed archives that lie: shapes real producers refuse to write, made by
the test-only ZIP writer. Each is signed properly, so every refusal comes from
the walk over the archive."""
import unittest
import zlib

from addonkit import BASE_FILES, AddonTest, manifest, manifest_bytes
from zipwriter import Entry, deflate_raw, write_zip

MAX_FILE = 134217728
MAX_CONTENT = 1073741824


def base(m=None):
    return [Entry("manifest.json", manifest_bytes(m or manifest()), method=8),
            Entry("background.js", BASE_FILES["background.js"], method=8)]


class Hostile(AddonTest):
    def check(self, cases):
        for name, entries, message in cases:
            with self.subTest(name):
                zip_path = self.write("hostile.zip", write_zip(entries) if isinstance(entries, list) else entries)
                result = self.gate(zip_path)
                if message is None:
                    self.assertVerified(result)
                else:
                    self.assertRefused(result, message)

    def test_content_that_does_not_match_its_record(self):
        data = b"function extra() {}\n" * 100
        packed = deflate_raw(data)
        self.check([
            ("wrong CRC", base() + [Entry("extra.js", data, crc=zlib.crc32(data) ^ 1)], "Invalid checksum"),
            ("wrong CRC, deflated", base() + [Entry("extra.js", data, method=8, crc=1)], "Invalid checksum"),
            ("stored, declared too small", base() + [Entry("extra.js", data, size=len(data) - 1)],
             "File is larger than its declared uncompressed size"),
            ("deflated, declared too small", base() + [Entry("extra.js", data, method=8, size=len(data) - 1)],
             "File is larger than its declared uncompressed size"),
            ("stored, declared too large", base() + [Entry("extra.js", data, size=len(data) + 1)],
             "Extension entry size mismatch"),
            ("deflated, declared too large", base() + [Entry("extra.js", data, method=8, size=len(data) + 7)],
             "Extension entry size mismatch"),
            ("stored, compressed size cut short", base() + [Entry("extra.js", data, compressed_size=10)],
             "Invalid checksum"),
            ("deflate damaged", base() + [Entry("extra.js", data, method=8, payload=b"\xff" + packed[1:])],
             "corrupt deflate stream"),
            ("deflate cut short", base() + [Entry("extra.js", data, method=8, payload=packed[:len(packed) // 2])],
             "incomplete deflate stream"),
            ("method 12", base() + [Entry("extra.js", data, method=12)], "compression method not supported: 12"),
            ("method 99 on a directory is never read", base() + [Entry("docs/", b"", method=99)], None),
            ("encrypted flag", base() + [Entry("extra.js", data, flags=1)],
             "unsupported Zip archive: Password required to decrypt file"),
            ("damaged manifest record", [Entry("manifest.json", manifest_bytes(manifest()), crc=0)] + base()[1:],
             "Invalid checksum"),
        ])

    def test_paths(self):
        self.check([(name, base() + [Entry(path, b"x")], "Unsafe package path")
                    for name, path in [("absolute", "/a"), ("parent", "../a"), ("inner parent", "a/../../b"),
                                       ("backslash", "a\\b"), ("empty segment", "a//b"),
                                       ("dot segment", "a/./b"), ("only slashes", "///"),
                                       ("drive letter", "C:/x")]] + [
            ("directory a/ is the path a", base() + [Entry("a/", b"")], None),
        ])

    def test_duplicate_records(self):
        dup = "Duplicate extension archive path"
        bg = BASE_FILES["background.js"]
        self.check([
            ("byte-identical names, same data", base() + [Entry("background.js", bg)], dup),
            ("byte-identical names, other data", base() + [Entry("background.js", b"evil()")], dup),
            ("directory then file record of the same name", base() + [Entry("img/", b""), Entry("img/", b"data")],
             dup),
            ("three times", base() + [Entry("x.js", b"1"), Entry("x.js", b"2"), Entry("x.js", b"3")], dup),
            ("letter case", base() + [Entry("Docs/readme.txt", b"1"), Entry("docs/README.txt", b"2")], dup),
            ("Unicode letter case", base() + [Entry("Ünïcode.txt", b"1"), Entry("üNÏCODE.TXT", b"2")], dup),
            ("directory and file", base() + [Entry("img/", b""), Entry("img", b"png")], dup),
            # One file on a case- and normalisation-insensitive file system.
            ("final and medial sigma", base() + [Entry("\u03c2.txt", b"1"), Entry("\u03c3.txt", b"2")], dup),
            ("long s", base() + [Entry("\u017f", b"1"), Entry("s", b"2")], dup),
            ("sharp s", base() + [Entry("\u00df", b"1"), Entry("ss", b"2")], dup),
            # A decomposed name is refused before the duplicate test: bsdtar
            # writes it under its composed bytes.
            ("composed and decomposed", base() + [Entry("caf\u00e9", b"1"), Entry("cafe\u0301", b"2")],
             "Unsafe package path"),
            # The first record is read before the second is judged.
            ("first of two has a wrong CRC", base() + [Entry("x.js", b"1", crc=5), Entry("x.js", b"1")],
             "Invalid checksum"),
            ("second of two is encrypted", base() + [Entry("x.js", b"1"), Entry("x.js", b"1", flags=1)],
             "unsupported Zip archive: Password required to decrypt file"),
            ("broken manifest, then a valid one of the same name",
             [Entry("manifest.json", b"{"), Entry("background.js", bg),
              Entry("manifest.json", manifest_bytes(manifest()))], dup),
        ])

    def test_records_sharing_bytes(self):
        data = b"shared content\n" * 64
        overlapping = base() + [Entry("a.txt", data, method=8), Entry("a.txt", data, method=8, same_local_as=2)]
        self.check([("one name twice over one payload", overlapping, "invalid Zip archive: Overlapping entries")])
        # A record of another name fails on the local header it points at.
        other = base() + [Entry("a.txt", data, method=8), Entry("b.txt", data, method=8, same_local_as=2)]
        self.check([("two names over one payload", other,
                     "invalid Zip archive: Local file header does not match central directory")])
        # A record pointing into the middle of another's data finds no local header there.
        self.check([("offset into data", base() + [Entry("c.txt", data, local_offset=40)],
                     "invalid Zip archive: Invalid local file header")])

    def test_end_record_shapes_the_writer_can_make(self):
        self.check([
            ("ZIP64 end records and ZIP64 entries", write_zip([Entry(e.name, e.data, zip64=True) for e in base()],
                                                              zip64_end=True), None),
            # Nothing may lie in front of an extension, signed or not.
            ("bytes in front of the archive (signed with it)", write_zip(base(), prefix=b"#!/bin/sh\nexit 0\n"),
             "invalid Zip archive: Unreferenced data between entries"),
            ("count larger than the records", write_zip(base(), count=3),
             "invalid Zip archive: Invalid central directory size or offset"),
            ("comment running past the end", write_zip(base(), comment_len=10),
             "invalid Zip archive: EOCD comment exceeds file boundary"),
        ])

    def test_declared_size_limits(self):
        zeros = b"\0" * MAX_FILE
        dirs = [Entry("d%d/" % i, b"", size=MAX_FILE) for i in range(7)]
        used = sum(len(e.data) for e in base())
        self.check([
            ("a file of exactly the file limit", base() + [Entry("big.bin", zeros, method=8)], None),
            ("one byte more, declared", base() + [Entry("big.bin", b"", size=MAX_FILE + 1)],
             "Extension file exceeds size limit"),
            ("declared sizes reach the content limit exactly",
             base() + dirs + [Entry("last/", b"", size=MAX_FILE - used)], None),
            ("one byte over the content limit",
             base() + dirs + [Entry("last/", b"", size=MAX_FILE - used + 1)], "Extension contents exceed size limit"),
            ("ZIP64 size far past the limit", base() + [Entry("huge.bin", b"", size=2**63, zip64=True)],
             "Extension file exceeds size limit"),
        ])

    def test_entry_count_limit(self):
        dirs = [Entry("d%d/" % i, b"") for i in range(32768 - 2)]
        self.check([("exactly 32768 records", base() + dirs, None),
                    ("32769 records, one a repeated name", base() + dirs + [Entry("d0/", b"")],
                     "Too many extension archive entries")])

    def test_the_manifest_entry(self):
        missing = "specified file not found in archive"
        tail = "\n" + " " * (1 << 20)
        self.check([
            ("no manifest", base()[1:], missing),
            ("other letter case", [Entry("Manifest.json", manifest_bytes(manifest()))] + base()[1:], missing),
            ("inside a folder", [Entry("ext/manifest.json", manifest_bytes(manifest()))] + base()[1:], missing),
            ("empty archive", [], missing),
            ("not UTF-8", [Entry("manifest.json", b'{"id": "\xff"}')] + base()[1:],
             "stream did not contain valid UTF-8"),
            ("blanks past one mebibyte are never read",
             [Entry("manifest.json", manifest_bytes(manifest()) + tail.encode(), method=8)] + base()[1:], None),
            ("JSON past one mebibyte is cut",
             [Entry("manifest.json", b'{"id": "' + b"a" * (1 << 20) + b'"}', method=8)] + base()[1:],
             "EOF while parsing a string at line 1 column 1048576"),
            ("the cut falls inside a character",
             [Entry("manifest.json", b'{"id": "' + b"a" * ((1 << 20) - 9) + "é".encode() + b'"}', method=8)]
             + base()[1:], "stream did not contain valid UTF-8"),
            ("JSON error", [Entry("manifest.json", b'{"id": "a"')] + base()[1:],
             "EOF while parsing an object at line 1 column 10"),
            ("manifest rule", [Entry("manifest.json", manifest_bytes(manifest(id="Bad")))] + base()[1:],
             "Invalid extension id"),
        ])


if __name__ == "__main__":
    unittest.main()
