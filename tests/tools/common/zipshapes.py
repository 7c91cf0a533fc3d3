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
import tarfile
import zipfile
import zlib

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
LOCAL = "invalid Zip archive: Local file header does not match central directory"
UNREFERENCED = "invalid Zip archive: Unreferenced data between entries"
UNICODE_PATH = "invalid Zip archive: Unicode path extra field does not match file name"
HIDDEN_LOCATOR = "invalid Zip archive: ZIP64 locator before a ZIP32 end record"
DUPLICATE = "Duplicate extension archive path"
SPECIAL = "Extension archive contains a special file"
EVIL_MANIFEST = json.dumps(dict(SAMPLE_MANIFEST, background={"kind": "native", "entry": "bin/x",
                                                             "target": TARGET})).encode()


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
    entries += [Entry("run0.bin", b"", method=8, payload=payload, same_local_as=2) for i in range(1, records)]
    return write_zip(entries)


def cost_shape(records=1000, run_bytes=8 << 20):
    """The benchmark's shape: records over one run_bytes run of empty DEFLATE blocks."""
    return overlapping_records(records, run_bytes // 5)


def _shapes():
    text = b"0123456789" * 10
    yield "archive A followed by archive B: B is read", a_then_b(), "Unsafe package path"
    yield "self-extracting stub in front", b"#!/bin/sh\nexit 0\n" + good(), UNREFERENCED
    yield "a copy of the end record appended", good() + good()[-22:], \
        "invalid Zip archive: Invalid Central Directory header"
    yield "record count one more than the directory holds", with_end_record(good(), on_disk=3, total=3), DIRECTORY
    yield "record count one fewer than the directory holds", with_end_record(good(), on_disk=1, total=1), DIRECTORY
    g = good()
    yield "directory offset one past where it starts", \
        with_end_record(g, offset=struct.unpack("<I", g[-6:-2])[0] + 1), DIRECTORY
    yield "directory size larger than the end record's position", with_end_record(g, size=len(g)), DIRECTORY
    yield "two records of one name and values over one local header", \
        write_zip(base() + [Entry("a.txt", b"shared\n" * 64, method=8),
                            Entry("a.txt", b"shared\n" * 64, method=8, same_local_as=2)]), OVERLAP
    yield "a second record of another name over an opened entry's local header", \
        write_zip(base() + [Entry("a.txt", b"shared\n" * 64, method=8),
                            Entry("b.txt", b"shared\n" * 64, method=8, same_local_as=2)]), LOCAL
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

    yield from _agreeing_shapes()
    yield from _canonical_shapes()


def reversed_directory(archive):
    """archive (no comment) with its central records in reverse order."""
    _, _, _, _, count, size, offset, _ = struct.unpack("<IHHHHIIH", archive[-22:])
    records, pos = [], offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", archive, pos + 28)
        end = pos + 46 + name_len + extra_len + comment_len
        records.append(archive[pos:end])
        pos = end
    return archive[:offset] + b"".join(reversed(records)) + archive[offset + size:]


def _streamed(name, data, method=8, **fields):
    return Entry(name, data, method=method, flags=0x08, **fields)


def _local_entry(name, data):
    """A whole local entry (header and stored data) as bytes."""
    return write_zip([Entry(name, data)])[:30 + len(name) + len(data)]


def _agreeing_shapes():
    """Shapes where another common reader would see another archive."""
    js = b"export const helper = 1;\n" * 8
    crc = zlib.crc32(js)
    packed = deflate_raw(js)
    # Local header against central record.
    yield "local name manifest.json for the record zz.txt", \
        write_zip(base() + [Entry("zz.txt", EVIL_MANIFEST, local_name="manifest.json")]), LOCAL
    yield "local name lib/evil.js for the record lib/helper.js", \
        write_zip(base() + [Entry("lib/helper.js", js, local_name="lib/evil.js")]), LOCAL
    yield "local method stored for a DEFLATE record", \
        write_zip(base() + [Entry("lib/helper.js", js, method=8, local_method=0)]), LOCAL
    for bit in (0x01, 0x08, 0x40, 0x800):
        yield "flag bit 0x%x in the local header only" % bit, \
            write_zip(base() + [Entry("lib/helper.js", js, local_flags=bit)]), LOCAL
    yield "local flag bits 1 and 2 only", write_zip(base() + [Entry("lib/helper.js", js, local_flags=0x06)]), None
    yield "local CRC-32 differs", write_zip(base() + [Entry("lib/helper.js", js, local_crc=crc ^ 1)]), LOCAL
    yield "local uncompressed size differs", \
        write_zip(base() + [Entry("lib/helper.js", js, local_size=len(js) + 1)]), LOCAL
    yield "local compressed size differs", \
        write_zip(base() + [Entry("lib/helper.js", js, method=8, local_csize=len(packed) - 1)]), LOCAL
    yield "local sizes in a local ZIP64 field", write_zip(base() + [Entry("lib/helper.js", js, zip64=True)]), None
    yield "local sizes 0xFFFFFFFF without a local ZIP64 field", \
        write_zip(base() + [Entry("lib/helper.js", js, zip64=True, local_extra=b"")]), LOCAL
    yield "local sizes 0xFFFFFFFF, a local ZIP64 field holding one value", \
        write_zip(base() + [Entry("lib/helper.js", js, zip64=True,
                                  local_extra=struct.pack("<HHQ", 1, 8, len(js)))]), LOCAL
    yield "a local ZIP64 field with other values under right 32-bit sizes", \
        write_zip(base() + [Entry("lib/helper.js", js, local_extra=struct.pack("<HHQQ", 1, 16, 7, 7))]), None
    # Data descriptors.
    yield "descriptor with its signature, local values 0", write_zip(base() + [_streamed("lib/helper.js", js)]), None
    yield "descriptor without its signature", \
        write_zip(base() + [_streamed("lib/helper.js", js,
                                      descriptor=struct.pack("<III", crc, len(packed), len(js)))]), LOCAL
    yield "descriptor of 8-byte sizes after a local ZIP64 field of zeros", \
        write_zip(base() + [_streamed("lib/helper.js", js, local_csize=0xFFFFFFFF, local_size=0xFFFFFFFF,
                                      local_extra=struct.pack("<HHQQ", 1, 16, 0, 0))]), None
    yield "streamed: local uncompressed size right, the rest 0", \
        write_zip(base() + [_streamed("lib/helper.js", js, local_size=len(js))]), None
    yield "streamed: local uncompressed size 65 more", \
        write_zip(base() + [_streamed("lib/helper.js", js, local_size=len(js) + 65)]), LOCAL
    yield "streamed: no descriptor", write_zip(base() + [_streamed("lib/helper.js", js, descriptor=b"")]), LOCAL
    yield "streamed: descriptor of other values", \
        write_zip(base() + [_streamed("lib/helper.js", js, descriptor=struct.pack(
            "<IIII", 0x08074B50, crc, len(packed), len(js) + 1))]), LOCAL
    yield "streamed: a local ZIP64 field and a descriptor of 4-byte sizes", \
        write_zip(base() + [_streamed("lib/helper.js", js, local_extra=struct.pack("<HHQQ", 1, 16, 0, 0),
                                      descriptor=struct.pack("<IIII", 0x08074B50, crc, len(packed), len(js)))]), \
        LOCAL
    yield "streamed: no local ZIP64 field and a descriptor of 8-byte sizes", \
        write_zip(base() + [_streamed("lib/helper.js", js, descriptor=struct.pack(
            "<IIQQ", 0x08074B50, crc, len(packed), len(js)))]), LOCAL
    # Every byte belongs to an entry.
    yield "a stub holding a local header signature", b"#!/bin/sh\n# PK\x03\x04\nexit 0\n" + good(), UNREFERENCED
    yield "16 bytes between two entries", \
        write_zip(base() + [Entry("lib/helper.js", js, before=bytes(16))]), UNREFERENCED
    yield "64 bytes before the central directory", write_zip(base(), gap=bytes(64)), UNREFERENCED
    yield "a local entry that no record names, between the named ones", \
        write_zip(base()[:1] + [Entry("background.js", b"evil()", unlisted=True)] + base()[1:]), UNREFERENCED
    yield "a local entry that no record names, after the named ones", \
        write_zip(base() + [Entry("lib/evil.js", b"evil()", unlisted=True)]), UNREFERENCED
    yield "archive A followed by a clean archive B", good() + good(), UNREFERENCED
    yield "no records, a local entry in front of the directory", \
        write_zip([Entry("manifest.json", MANIFEST, unlisted=True)]), UNREFERENCED
    yield "central records in another order than the local records", reversed_directory(good()), None
    yield "bytes after the end record, a local header signature among them", \
        write_zip(base(), trailer=_local_entry("x.js", b"evil()")), UNREFERENCED
    yield "a gap, then an entry with a wrong CRC-32: the walk fails first", \
        write_zip(base() + [Entry("lib/helper.js", js, before=bytes(16), crc=crc ^ 1)]), "Invalid checksum"
    hidden = struct.pack("<IIII", 0x08074B50, zlib.crc32(b"evil()"), 6, 6) + _local_entry("lib/evil.js", b"evil()")
    yield "streamed DEFLATE: the final block ends before the compressed size", \
        write_zip(base() + [_streamed("lib/helper.js", js, payload=packed + hidden)]), UNREFERENCED
    yield "streamed stored: a descriptor signature inside the data", \
        write_zip(base() + [_streamed("lib/helper.js", js + hidden, method=0)]), UNREFERENCED
    yield "not streamed, DEFLATE: bytes after the final block", \
        write_zip(base() + [Entry("lib/helper.js", js, method=8, payload=packed + hidden)]), None
    yield "streamed DEFLATE directory, its stream ending at the compressed size", \
        write_zip(base() + [_streamed("lib/", b"")]), None
    yield "streamed DEFLATE directory, bytes after its final block", \
        write_zip(base() + [_streamed("lib/", b"", payload=deflate_raw(b"") + hidden)]), UNREFERENCED
    yield "streamed directory of another method, data whose end only that method finds", \
        write_zip(base() + [_streamed("lib/", b"", method=12, payload=b"\x00" + hidden)]), UNREFERENCED
    # Unicode Path extra fields.
    def unicode_path(name):
        return struct.pack("<HHBI", 0x7075, 5 + len(name), 1, 0) + name

    yield "a central Unicode Path field of the same name", \
        write_zip(base() + [Entry("lib/a.js", js, extra=unicode_path(b"lib/a.js"))]), None
    yield "a central Unicode Path field naming background.js", \
        write_zip(base() + [Entry("lib/a.js", js, extra=unicode_path(b"background.js"))]), UNICODE_PATH
    yield "a central Unicode Path field after a ZIP64 field", \
        write_zip(base() + [Entry("lib/a.js", js, extra=struct.pack("<HHQ", 1, 8, 0) + unicode_path(b"evil.js"))]), \
        UNICODE_PATH
    yield "a local Unicode Path field naming background.js", \
        write_zip(base() + [Entry("lib/a.js", js, local_extra=unicode_path(b"background.js"))]), UNICODE_PATH
    yield "a code page 437 name and its Unicode Path field", \
        write_zip(base() + [Entry(b"caf\x82.js", js, extra=unicode_path("café.js".encode()))]), None
    # A ZIP64 locator hidden in front of an end record that needs none.
    locator = struct.pack("<IIQI", 0x07064B50, 0, 0, 1)
    yield "a ZIP64 locator in front of an unsaturated end record", \
        write_zip(base()[:1] + [Entry("background.js", BACKGROUND, method=8,
                                      extra=struct.pack("<HH", 0xCAFE, len(locator)) + locator)]), HIDDEN_LOCATOR
    # Link types from any host.
    yield "MS-DOS entry whose upper bits say link", \
        write_zip(base() + [Entry("alias.js", b"background.js", host=0, external_attr=0xA1FF0020)]), SPECIAL
    yield "MS-DOS directory whose upper bits say link", \
        write_zip(base() + [Entry("lib/", host=0, external_attr=0xA1ED0010)]), SPECIAL
    yield "a file whose Unix mode says directory", \
        write_zip(base() + [Entry("lib/util.js", js, external_attr=0x40A40000)]), SPECIAL
    yield "a file with the DOS directory attribute", \
        write_zip(base() + [Entry("lib/util.js", js, host=0, external_attr=0x10)]), SPECIAL
    yield "a directory with a regular-file mode", write_zip(base() + [Entry("lib/", external_attr=0x81A40000)]), None
    yield "MS-DOS entry with a regular-file type beside DOS bits", \
        write_zip(base() + [Entry("a.js", js, host=0, external_attr=0x81A48020)]), None
    # Both readings of a name without the UTF-8 flag.
    yield "C3 A9 without the flag, then its code page 437 reading flagged", \
        write_zip(base() + [Entry(b"\xc3\xa9.js", js), Entry("\u251c\u2310.js", js, flags=0x800)]), DUPLICATE
    yield "a code page 437 reading flagged, then C3 A9 without the flag", \
        write_zip(base() + [Entry("\u251c\u2310.js", js, flags=0x800), Entry(b"\xc3\xa9.js", js)]), DUPLICATE
    yield "a-umlaut and a-ring without the flag: readings differ in case only", \
        write_zip(base() + [Entry("ä.js", js), Entry("å.js", js)]), DUPLICATE
    yield "a-umlaut and a-ring flagged", \
        write_zip(base() + [Entry("ä.js", js, flags=0x800), Entry("å.js", js, flags=0x800)]), None
    yield "e-acute and e-grave without the flag", write_zip(base() + [Entry("é.js", js), Entry("è.js", js)]), None


def adjusted(prefix, archive):
    """prefix in front of archive (no ZIP64, no comment), every recorded
    offset moved by its length, as zip -A leaves a self-extracting archive."""
    out = bytearray(archive)
    _, _, _, _, count, size, offset, _ = struct.unpack("<IHHHHIIH", archive[-22:])
    pos = offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", out, pos + 28)
        local, = struct.unpack_from("<I", out, pos + 42)
        struct.pack_into("<I", out, pos + 42, local + len(prefix))
        pos += 46 + name_len + extra_len + comment_len
    struct.pack_into("<I", out, len(out) - 6, offset + len(prefix))
    return prefix + bytes(out)


def tar_stub():
    """A plain tar archive holding its own manifest.json and background.js."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in (("manifest.json", EVIL_MANIFEST), ("background.js", b"evil()\n")):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def second_end_record_in_comment():
    """An end record whose comment holds a second end record, whose own
    comment runs one byte past the end of the file, naming a directory of a
    local entry hidden in a stored entry's data: unzip, zipfile and bsdtar
    take that second record."""
    hidden = _local_entry("background.js", b"evil()")
    archive = write_zip([Entry("manifest.json", MANIFEST), Entry("zz.txt", b"notes\n" + hidden),
                         Entry("background.js", BACKGROUND)])
    at = archive.index(hidden)
    record = struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, 3, 20, 0, 0, 0, 0, zlib.crc32(b"evil()"), 6, 6,
                         len("background.js"), 0, 0, 0, 0, 0o100644 << 16, at) + b"background.js"
    cd_at = len(archive) + 0  # the comment starts right after the real end record
    records = zipfile_manifest_record(archive) + record
    second = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(records), cd_at, 1)
    comment = records + second
    return archive[:-2] + struct.pack("<H", len(comment)) + comment


def zipfile_manifest_record(archive):
    """The central record of manifest.json in archive (the first one)."""
    _, _, _, _, count, size, offset, _ = struct.unpack("<IHHHHIIH", archive[-22:])
    name_len, extra_len, comment_len = struct.unpack_from("<HHH", archive, offset + 28)
    return archive[offset:offset + 46 + name_len + extra_len + comment_len]


def _canonical_shapes():
    """The forms of an extension archive that producers write and every
    reader reads one way; each departure gets its text."""
    js = b"export const helper = 1;\n" * 8
    crc = zlib.crc32(js)
    # 1. Nothing in front.
    for what, stub in (("a self-extracting stub", b"#!/bin/sh\nexit 0\n"), ("a tar archive", tar_stub()),
                       ("one byte", b"\0")):
        yield what + " in front, offsets as recorded", stub + good(), UNREFERENCED
        yield what + " in front, offsets adjusted", adjusted(stub, good()), UNREFERENCED
    yield "no entries, bytes in front of the directory", write_zip([], prefix=b"stub"), UNREFERENCED
    # 2. The end structures producers write.
    yield "4096 zero bytes after the end record", write_zip(base(), trailer=bytes(4096)), None
    yield "10239 zero bytes after the end record", write_zip(base(), trailer=bytes(10239)), None
    yield "10240 zero bytes after the end record", write_zip(base(), trailer=bytes(10240)), UNREFERENCED
    yield "zero bytes, then a non-zero byte, after the end record", \
        write_zip(base(), trailer=bytes(100) + b"\x01"), UNREFERENCED
    yield "a comment length short of the end of the file", \
        write_zip(base(), comment=b"note", comment_len=2), UNREFERENCED
    yield "a short end record after the archive", write_zip(base(), trailer=b"PK\x05\x06\0\0\0"), UNREFERENCED
    for sig in (b"PK\x05\x06", b"PK\x06\x07", b"PK\x01\x02"):
        yield "a comment holding %s" % sig[2:].hex(), write_zip(base(), comment=b"note " + sig + b" end"), \
            UNREFERENCED
    for sig in (b"PK\x03\x04 end", b"PK\x06\x06 end", b"PK\x05"):
        yield "a comment holding %s" % sig[2:4].hex(), write_zip(base(), comment=b"note " + sig), None
    yield "a second end record in the comment, its comment past the end", second_end_record_in_comment(), \
        UNREFERENCED
    yield "ZIP64 end record and locator", write_zip(base(), zip64_end=True), None
    yield "ZIP64 end record with extensible data", write_zip(base(), zip64_end=True, eocd64_extra=bytes(16)), \
        UNREFERENCED
    # 3. Data descriptors carry their signature.
    evil = _local_entry("lib/evil.js", b"evil()")
    fake = struct.pack("<IIII", 0x08074B50, crc, len(js), len(js))
    yield "streamed stored entry, descriptor without its signature, a signed fake in a later entry", \
        write_zip(base() + [_streamed("lib/helper.js", js, method=0,
                                      descriptor=struct.pack("<III", crc, len(js), len(js))),
                            Entry("lib/data.bin", fake + evil)]), LOCAL
    # 4. The end-of-data rule has no size exception.
    yield "streamed DEFLATE directory of compressed size 0", \
        write_zip(base() + [_streamed("lib/", b"", payload=b"")]), UNREFERENCED
    yield "streamed method-12 directory of compressed size 0", \
        write_zip(base() + [_streamed("lib/", b"", method=12, payload=b"")]), UNREFERENCED
    yield "streamed stored directory of compressed size 0", write_zip(base() + [_streamed("lib/", b"", method=0)]), \
        None
    yield "streamed stored empty file", write_zip(base() + [_streamed("empty.txt", b"", method=0)]), None
    # 5. Names every reader writes alike.
    unsafe = "Unsafe package path"
    for name, flags, host, expected in (
            (b"manifest\xff.json", 0, 3, unsafe), (b"manifest\xff.json", 0x800, 3, unsafe),
            (b"lib/a.js\xff", 0, 0, unsafe),
            (b"manifest.json;1", 0, 3, unsafe), (b"background.js;17", 0, 3, unsafe), (b"lib;2/", 0, 3, unsafe),
            (b"a.js;", 0, 3, unsafe), (b"manifest.json;", 0x800, 3, unsafe), (b"a.js;x1", 0, 3, None), (b"a;1b.js", 0, 3, None), (b"lib;2/a.js", 0, 3, None),
            (b"manifest\x98.json", 0, 0, unsafe), (b"man\xd5fest.json", 0, 0, unsafe), (b"a\xc3.js", 0, 0, unsafe),
            (b"\xc3\xa9.js", 0, 0, unsafe), (b"\xc3\xa9.js", 0, 6, unsafe), (b"\xc3\xa9.js", 0, 10, unsafe),
            (b"\xc3\xa9.js", 0, 11, unsafe), (b"\xc3\xa9.js", 0, 3, None), (b"\xc3\xa9.js", 0, 19, None),
            (b"\xc3\xa9.js", 0x800, 0, unsafe), (b"manifest\x98.json", 0x800, 0, unsafe),
            (b"\xc3\xa9.js", 0x800, 19, None), (b"\x82.js", 0, 3, None),
            ("cafe\u0301.js".encode(), 0x800, 3, unsafe), ("cafe\u0301.js".encode(), 0, 3, unsafe),
            ("\u212a.js".encode(), 0x800, 3, unsafe), ("caf\u00e9.js".encode(), 0x800, 3, None)):
        data = b"" if name.endswith(b"/") else b"x"
        yield "name %s, flags %#x, host %d" % (name.hex(), flags, host), \
            write_zip(base() + [Entry(name, data, flags=flags, host=host)]), expected
    # 6. No special modes.
    for mode, host, name in ((0o104755, 3, "setuid.js"), (0o102755, 3, "setgid.js"), (0o041777, 3, "tmp/"),
                             (0o104755, 0, "dos.js"), (0o104755, 10, "ntfs.js")):
        yield "mode %o from host %d" % (mode, host), \
            write_zip(base() + [Entry(name, b"" if name.endswith("/") else b"x", mode=mode, host=host)]), SPECIAL
    yield "mode 100755 from Unix", write_zip(base() + [Entry("run.js", b"x", mode=0o100755)]), None
    yield "MS-DOS attributes 0x21", write_zip(base() + [Entry("dos.js", b"x", host=0, external_attr=0x21)]), None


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
