"""Hostile ZIP shapes, one table for the library tests and the end-to-end tests.

Each shape is a whole extension archive that a signing-key holder could
publish: built here with the test-only writer (and Python's zipfile), signed
by the test that uses it, and expected to be refused with one message or
accepted (None). The library test (tests/extensions) runs this file as a
script to write every shape into a directory; the end-to-end test imports
SHAPES and runs addon-gate on each.

    python3 zipshapes.py DIR   writes DIR/<n>.zip and DIR/shapes.tsv
                               (n, name, expected message or "-", one per line)
"""
import io
import json
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zipwriter import Entry, deflate_raw, write_zip  # noqa: E402

EXTENSION_ID = "sample-notes"
VERSION = "1.4.0"
APP_VERSION = "2.3.0"
TARGET = "darwin-aarch64"

# The smallest extension that passes every rule: a JavaScript background.
SAMPLE_MANIFEST = {
    "id": EXTENSION_ID,
    "name": "Sample Notes",
    "version": VERSION,
    "protocol": 1,
    "minAppVersion": "2.0.0",
    "background": {"kind": "javaScript", "entry": "background.js"},
    "dataVersion": 1,
}
MANIFEST = json.dumps(SAMPLE_MANIFEST, indent=2).encode()
BACKGROUND = b"export function start() { return 1; }\n"

OVERLAP = "invalid Zip archive: Overlapping entries"
DIRECTORY = "invalid Zip archive: Invalid central directory size or offset"


def base():
    return [Entry("manifest.json", MANIFEST, method=8), Entry("background.js", BACKGROUND, method=8)]


def zipfile_archive(entries):
    """entries: (name, bytes, unix mode) written by Python's zipfile."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return out.getvalue()


def good():
    return zipfile_archive([("manifest.json", MANIFEST, 0o100644), ("background.js", BACKGROUND, 0o100644)])


def a_then_b():
    # A is a clean extension; B, appended whole, is what every common reader lists.
    b = zipfile_archive([("../escape.js", b"evil()", 0o100644), ("link", b"/etc/passwd", 0o120777),
                         ("manifest.json", MANIFEST, 0o100644), ("background.js", BACKGROUND, 0o100644)])
    return good() + b


def end_record(archive, **fields):
    """The end record of archive (no comment) with fields replaced."""
    names = ["sig", "disk", "cd_disk", "on_disk", "total", "size", "offset", "comment"]
    values = dict(zip(names, struct.unpack("<IHHHHIIH", archive[-22:])))
    values.update(fields)
    return struct.pack("<IHHHHIIH", *(values[n] for n in names))


def with_end_record(archive, **fields):
    return archive[:-22] + end_record(archive, **fields)


def damaged_after(data):
    """A non-final stored block holding data, then a block of type 3."""
    n = len(data)
    return b"\x00" + struct.pack("<HH", n, n ^ 0xFFFF) + data + b"\x07"


def empty_blocks(count):
    """count empty non-final stored blocks, then an empty final one."""
    return b"\x00\x00\x00\xff\xff" * count + b"\x01\x00\x00\xff\xff"


def overlapping_records(records, blocks):
    """records central records of declared size 0 over one run of empty blocks."""
    payload = empty_blocks(blocks)
    entries = base() + [Entry("run0.bin", b"", method=8, payload=payload)]
    entries += [Entry("run%d.bin" % i, b"", method=8, payload=payload, same_local_as=2) for i in range(1, records)]
    return write_zip(entries)


def cost_shape(records=1000, run_bytes=8 << 20):
    """The benchmark's shape: records over one run_bytes run of empty DEFLATE blocks."""
    return overlapping_records(records, run_bytes // 5)


def _shapes():
    text = b"0123456789" * 10
    yield "archive A followed by archive B: B is read", a_then_b(), "Unsafe package path"
    yield "self-extracting stub in front", b"#!/bin/sh\nexit 0\n" + good(), None
    yield "a copy of the end record appended", good() + good()[-22:], \
        "invalid Zip archive: Invalid Central Directory header"
    yield "record count one more than the directory holds", with_end_record(good(), on_disk=3, total=3), DIRECTORY
    yield "record count one fewer than the directory holds", with_end_record(good(), on_disk=1, total=1), DIRECTORY
    g = good()
    yield "directory offset one past where it starts", \
        with_end_record(g, offset=struct.unpack("<I", g[-6:-2])[0] + 1), DIRECTORY
    yield "directory size larger than the end record's position", with_end_record(g, size=len(g)), DIRECTORY
    yield "two records over one local header", \
        write_zip(base() + [Entry("a.txt", b"shared\n" * 64, method=8),
                            Entry("b.txt", b"shared\n" * 64, method=8, same_local_as=2)]), OVERLAP
    yield "compressed data reaching into the next entry", \
        write_zip([Entry("manifest.json", MANIFEST, method=8, compressed_size=len(deflate_raw(MANIFEST)) + 1)]
                  + base()[1:]), OVERLAP
    yield "compressed data reaching into the central directory", \
        write_zip(base() + [Entry("last.txt", b"x", compressed_size=2)]), OVERLAP
    yield "ten records of size 0 over one run of empty DEFLATE blocks", overlapping_records(10, 1000), OVERLAP
    yield "output passing the declared size just before a damaged block", \
        write_zip(base() + [Entry("x.txt", text, method=8, payload=damaged_after(text), size=len(text) - 1)]), \
        "File is larger than its declared uncompressed size"
    yield "output reaching the declared size, then a damaged block", \
        write_zip(base() + [Entry("x.txt", text, method=8, payload=damaged_after(text))]), "corrupt deflate stream"
    yield "ZIP64 extra field cut after its id", \
        write_zip(base() + [Entry("x.txt", b"x", extra=b"\x01\x00")]), "invalid Zip archive: ZIP64 extra field truncated"
    yield "ZIP64 extra field cut inside its length", \
        write_zip(base() + [Entry("x.txt", b"x", extra=b"\x01\x00\x08")]), \
        "invalid Zip archive: ZIP64 extra field truncated"
    yield "a foreign extra field cut in its head is not judged", \
        write_zip(base() + [Entry("x.txt", b"x", extra=b"\x55\x54\x00")]), None
    # Common readers take a value from a ZIP64 field only for a saturated
    # 32-bit field; these values, read regardless, would name another entry.
    yield "a 24-byte ZIP64 field under unsaturated 32-bit fields is not read", \
        write_zip(base() + [Entry("x.txt", b"x", extra=struct.pack("<HHQQQ", 1, 24, 1 << 40, 1 << 40, 0))]), None


SHAPES = list(_shapes())


def _name_shapes():
    """Names the App's file systems merge or cannot hold: HFS+ drops default-
    ignorable code points, NTFS compares by its upper-case table, and Windows
    refuses some characters and device names anywhere."""
    dup = "Duplicate extension archive path"
    unsafe = "Unsafe package path"

    def pair(first, second):
        return write_zip(base() + [Entry(first, b"1"), Entry(second, b"2")])

    yield "a zero width space between letters", pair("ab.txt", "a\u200bb.txt"), dup
    yield "a left-to-right mark between letters", pair("ab.txt", "a\u200eb.txt"), dup
    yield "the background followed by a byte order mark", \
        write_zip(base() + [Entry("background.js\ufeff", b"evil()")]), dup
    yield "a grapheme joiner before an accent", pair("caf\u00e9", "cafe\u034f\u0301"), dup
    yield "dotless i and i", pair("\u0131.txt", "i.txt"), dup
    yield "dotless i in a directory", pair("d\u0131r/x", "DIR/x"), dup
    yield "dotted capital I and i are two names", pair("\u0130.txt", "i.txt"), None
    yield "a hair space is no ignorable", pair("ab.txt", "a\u200ab.txt"), None
    yield "a superscript port", write_zip(base() + [Entry("LPT\u00b2.txt", b"x")]), unsafe
    yield "the console input", write_zip(base() + [Entry("CONIN$", b"x")]), unsafe
    yield "the console output as a directory", write_zip(base() + [Entry("conout$/", b"")]), unsafe
    yield "an asterisk", write_zip(base() + [Entry("img/*.png", b"x")]), unsafe
    yield "an angle bracket", write_zip(base() + [Entry("a<b", b"x")]), unsafe
    yield "full-width forms are ordinary", \
        write_zip(base() + [Entry("a\uff1fb\uff0a\uff1c\uff02", b"x")]), None


SHAPES += list(_name_shapes())

def main(directory):
    with open(os.path.join(directory, "shapes.tsv"), "w", encoding="utf-8") as table:
        for n, (name, data, expected) in enumerate(SHAPES):
            with open(os.path.join(directory, "%d.zip" % n), "wb") as f:
                f.write(data)
            table.write("%d\t%s\t%s\n" % (n, name, "-" if expected is None else expected))


if __name__ == "__main__":
    main(sys.argv[1])
