"""Test-only writer of tar archives, hostile shapes included, for archives
that no real tool will make: wrong checksums, lying sizes, odd magic, several
long-name records for one member, and so on. Every header field can be
overridden with raw bytes. Real tools (GNU tar, Python's tarfile) remain the
producers for well-formed fixtures; use this only where they refuse.

Field values
    Text fields (name, linkname, prefix, uname, gname) take str (UTF-8) or
    bytes, written as given and padded with NULs; too long raises ValueError.
    Numeric fields (mode, uid, gid, size, mtime) take an int, written as
    zero-padded octal digits and a NUL, or bytes written raw (padded with
    NULs), so "12x4" or b"\\x80..." go in unchanged. size=None means
    len(data). A size that does not fit in octal is written in base-256.

header(name, *, mode=0o644, size=0, typeflag=b"0", linkname=b"", magic=USTAR,
       prefix=b"", checksum=None, uid=0, gid=0, mtime=0, uname=b"", gname=b"",
       patch=None) -> bytes
    One 512-byte header block. checksum=None computes the right one; an int
    writes that value as the checksum field ("%06o\\0 "), bytes write raw.
    patch is a dict {offset: bytes} applied last, before the checksum is
    computed (use a checksum override to keep a patch from being summed).

entry(name, data=b"", *, size=None, **fields) -> bytes
    Header + data + NUL padding to a 512-byte boundary. size may lie about
    len(data); padding always follows the real data.
file(name, data=b"", mode=0o644, **fields), directory(name, mode=0o755,
**fields), symlink(name, target, **fields), hardlink(name, target, **fields)
    Shorthands for entry() with typeflag b"0", b"5", b"2", b"1".

long_name(name, *, nul=True, size=None, magic=GNU, **fields) -> bytes
long_link(target, *, nul=True, size=None, magic=GNU, **fields) -> bytes
    A GNU "././@LongLink" record of type L or K. nul appends one NUL to the
    data, as GNU tar does.

pax_record(key, value) -> bytes
    One "<len> key=value\\n" line with the right length.
pax(records, *, size=None, magic=USTAR, global_=False, name=b"PaxHeader",
    **fields) -> bytes
    A PAX record of type x (type g when global_=True). records is a dict, a
    list of (key, value) pairs, or raw bytes used as the data unchanged.

end(blocks=2) -> bytes
    End-of-archive zero blocks.
archive(*parts, end_blocks=2) -> bytes
    The parts joined, then end_blocks zero blocks.
gzip_bytes(data, *, level=6) -> bytes
    One gzip member with mtime 0 (deterministic).
targz(*parts, end_blocks=2) -> bytes
    gzip_bytes(archive(*parts, end_blocks=end_blocks)).
"""
import gzip as _gzip

BLOCK = 512
USTAR = b"ustar\x0000"
GNU = b"ustar  \x00"
OLD = b"\x00" * 8

# (offset, length) of each header field.
FIELDS = {
    "name": (0, 100),
    "mode": (100, 8),
    "uid": (108, 8),
    "gid": (116, 8),
    "size": (124, 12),
    "mtime": (136, 12),
    "checksum": (148, 8),
    "typeflag": (156, 1),
    "linkname": (157, 100),
    "magic": (257, 8),
    "uname": (265, 32),
    "gname": (297, 32),
    "prefix": (345, 155),
}


def _bytes(value):
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def _put(block, field, raw):
    offset, length = FIELDS[field]
    if len(raw) > length:
        raise ValueError("%s: %d bytes do not fit in %d" % (field, len(raw), length))
    block[offset:offset + length] = raw + b"\x00" * (length - len(raw))


def _numeric(field, value):
    if isinstance(value, (bytes, bytearray, str)):
        return _bytes(value)
    length = FIELDS[field][1]
    digits = "%o" % value
    if len(digits) <= length - 1:
        return digits.zfill(length - 1).encode() + b"\x00"
    if field != "size":
        raise ValueError("%s: %d does not fit in octal" % (field, value))
    return b"\x80" + b"\x00" * 3 + value.to_bytes(8, "big")


def header(name, *, mode=0o644, size=0, typeflag=b"0", linkname=b"", magic=USTAR, prefix=b"",
           checksum=None, uid=0, gid=0, mtime=0, uname=b"", gname=b"", patch=None):
    block = bytearray(BLOCK)
    _put(block, "name", _bytes(name))
    for field, value in (("mode", mode), ("uid", uid), ("gid", gid), ("size", size), ("mtime", mtime)):
        _put(block, field, _numeric(field, value))
    _put(block, "typeflag", _bytes(typeflag))
    _put(block, "linkname", _bytes(linkname))
    _put(block, "magic", _bytes(magic))
    _put(block, "uname", _bytes(uname))
    _put(block, "gname", _bytes(gname))
    _put(block, "prefix", _bytes(prefix))
    for offset, raw in (patch or {}).items():
        block[offset:offset + len(raw)] = raw
    if checksum is None:
        block[148:156] = b" " * 8
        checksum = sum(block)
    if isinstance(checksum, int):
        block[148:156] = b"%06o\x00 " % checksum
    else:
        _put(block, "checksum", _bytes(checksum))
    return bytes(block)


def _padding(length):
    return b"\x00" * (-length % BLOCK)


def entry(name, data=b"", *, size=None, **fields):
    data = _bytes(data)
    return header(name, size=len(data) if size is None else size, **fields) + data + _padding(len(data))


def file(name, data=b"", mode=0o644, **fields):
    return entry(name, data, mode=mode, typeflag=b"0", **fields)


def directory(name, mode=0o755, **fields):
    return entry(name, b"", mode=mode, typeflag=b"5", **fields)


def symlink(name, target, **fields):
    return entry(name, b"", typeflag=b"2", linkname=target, **fields)


def hardlink(name, target, **fields):
    return entry(name, b"", typeflag=b"1", linkname=target, **fields)


def _long(typeflag, text, nul, size, magic, fields):
    data = _bytes(text) + (b"\x00" if nul else b"")
    return entry("././@LongLink", data, size=size, typeflag=typeflag, magic=magic, **fields)


def long_name(name, *, nul=True, size=None, magic=GNU, **fields):
    return _long(b"L", name, nul, size, magic, fields)


def long_link(target, *, nul=True, size=None, magic=GNU, **fields):
    return _long(b"K", target, nul, size, magic, fields)


def pax_record(key, value):
    body = b" " + _bytes(key) + b"=" + _bytes(value) + b"\n"
    length = len(body) + 1
    while len(str(length)) + len(body) != length:
        length += 1
    return str(length).encode() + body


def pax(records, *, size=None, magic=USTAR, global_=False, name=b"PaxHeader", **fields):
    if isinstance(records, (bytes, bytearray)):
        data = bytes(records)
    else:
        pairs = records.items() if isinstance(records, dict) else records
        data = b"".join(pax_record(k, v) for k, v in pairs)
    return entry(name, data, size=size, typeflag=b"g" if global_ else b"x", magic=magic, **fields)


def end(blocks=2):
    return b"\x00" * (BLOCK * blocks)


def archive(*parts, end_blocks=2):
    return b"".join(parts) + end(end_blocks)


def gzip_bytes(data, *, level=6):
    return _gzip.compress(data, compresslevel=level, mtime=0)


def targz(*parts, end_blocks=2):
    return gzip_bytes(archive(*parts, end_blocks=end_blocks))
