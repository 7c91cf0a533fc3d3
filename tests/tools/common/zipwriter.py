"""Test-only ZIP writer for hostile archives that real producers refuse to make.

By default it writes a well-formed archive: local headers with their data, the
central directory, and the end record. Every field a hostile archive plays
with can be overridden per entry.

API
---
Entry(name, data=b"", **fields) describes one central-directory record and,
unless it reuses another one's, the local header and data before it:

    name            str (written as UTF-8) or bytes (written as is)
    data            bytes or str: the uncompressed content
    method          0 stored (default), 8 DEFLATE (data is compressed with raw
                    DEFLATE); any other number writes the data as is
    payload         bytes written after the local header instead of the
                    encoded data (damaged or cut DEFLATE, junk, ...)
    flags           general-purpose flags (bit 0 encrypted, bit 11 UTF-8)
    crc             CRC-32 recorded (default: that of data)
    size            uncompressed size recorded (default: len(data))
    compressed_size compressed size recorded (default: len of what is written)
    mode            Unix mode; sets external_attr = mode << 16 (default
                    0o100644 for a file, 0o040755 for a name ending in "/")
    external_attr   external attributes, overriding mode
    host            high byte of "version made by": 3 Unix (default), 0 MS-DOS
    zip64           True: sizes and local offset go into a ZIP64 extra field
                    (id 0x0001, 24 bytes) and the 32-bit fields hold 0xFFFFFFFF
    extra           bytes: the central extra field, replacing the generated one
    same_local_as   index of an earlier entry whose local header and data this
                    record points at (overlapping entries; nothing new written)
    local_offset    local header offset recorded, overriding the real one

The local header repeats the central record's values (name, method, flags,
CRC-32, sizes; for zip64 the 32-bit sizes are 0xFFFFFFFF and a local ZIP64
field of 16 bytes holds both). With flag bit 3 (0x08) the local CRC-32 and
sizes are 0 (0xFFFFFFFF with zip64 and a ZIP64 field of zeros) and a data
descriptor with its signature and the central values follows the data (8-byte
sizes when the local header has a ZIP64 field). Overrides, for hostile shapes:

    local_name, local_method, local_flags, local_crc, local_csize, local_size
                    the local header's fields as written (32-bit sizes)
    local_extra     bytes: the local extra field, replacing the generated one
    descriptor      bytes written after the data instead of the generated
                    descriptor (b"" for none)
    before          bytes written in front of the local header
    unlisted        True: a local entry that no central record names

write_zip(entries, prefix=b"", zip64_end=False, count=None, comment=b"",
          comment_len=None, trailer=b"", gap=b"", eocd64_extra=b"") -> bytes

    prefix          bytes in front of the archive; recorded offsets stay
                    relative to the archive proper
    zip64_end       write an EOCD64 record and its locator; the end record's
                    count, size and offset fields are saturated
    count           entry count written in the end records (default: the
                    number of entries)
    comment         end-record comment; comment_len overrides its length field
    trailer         bytes after the end record
    gap             bytes between the last local record and the directory
    eocd64_extra    extensible data after the ZIP64 end record's fixed fields

Duplicate records: pass two Entry values with the same name.
"""
import struct
import zlib

__all__ = ["Entry", "write_zip", "deflate_raw"]


def deflate_raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def _bytes(value):
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


class Entry:
    def __init__(self, name, data=b"", method=0, payload=None, flags=0, crc=None,
                 size=None, compressed_size=None, mode=None, external_attr=None,
                 host=3, zip64=False, extra=None, same_local_as=None,
                 local_offset=None, local_name=None, local_method=None, local_flags=None,
                 local_crc=None, local_csize=None, local_size=None, local_extra=None,
                 descriptor=None, before=b"", unlisted=False):
        self.name = _bytes(name)
        self.data = _bytes(data)
        self.method = method
        self.payload = payload
        self.flags = flags
        self.crc = crc
        self.size = size
        self.compressed_size = compressed_size
        if mode is None:
            mode = 0o040755 if self.name.endswith(b"/") else 0o100644
        self.external_attr = (mode << 16) if external_attr is None else external_attr
        self.host = host
        self.zip64 = zip64
        self.extra = extra
        self.same_local_as = same_local_as
        self.local_offset = local_offset
        self.local_name = None if local_name is None else _bytes(local_name)
        self.local_method = local_method
        self.local_flags = local_flags
        self.local_crc = local_crc
        self.local_csize = local_csize
        self.local_size = local_size
        self.local_extra = local_extra
        self.descriptor = descriptor
        self.before = _bytes(before)
        self.unlisted = unlisted


def _local_record(e, payload):
    """The local header, the data and the descriptor of e."""
    size = len(e.data) if e.size is None else e.size
    csize = len(payload) if e.compressed_size is None else e.compressed_size
    crc = zlib.crc32(e.data) if e.crc is None else e.crc
    streamed = e.flags & 0x08
    if e.local_extra is not None:
        extra = bytes(e.local_extra)
    elif e.zip64:
        extra = struct.pack("<HHQQ", 1, 16, 0 if streamed else size, 0 if streamed else csize)
    else:
        extra = b""
    if e.zip64:
        l_csize = l_size = 0xFFFFFFFF
    elif streamed:
        l_csize = l_size = 0
    else:
        l_csize, l_size = csize & 0xFFFFFFFF, size & 0xFFFFFFFF
    name = e.name if e.local_name is None else e.local_name
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20,
                         e.flags if e.local_flags is None else e.local_flags,
                         e.method if e.local_method is None else e.local_method, 0, 0,
                         (0 if streamed else crc) if e.local_crc is None else e.local_crc,
                         l_csize if e.local_csize is None else e.local_csize,
                         l_size if e.local_size is None else e.local_size,
                         len(name), len(extra))
    if e.descriptor is not None:
        descriptor = bytes(e.descriptor)
    elif streamed:
        wide = extra[:2] == b"\x01\x00"
        descriptor = struct.pack("<IIQQ" if wide else "<IIII", 0x08074B50, crc, csize, size)
    else:
        descriptor = b""
    return header + name + extra + payload + descriptor


def write_zip(entries, prefix=b"", zip64_end=False, count=None, comment=b"",
              comment_len=None, trailer=b"", gap=b"", eocd64_extra=b""):
    out = bytearray()
    locals_at = []
    payloads = []
    for i, e in enumerate(entries):
        if e.payload is not None:
            payload = bytes(e.payload)
        elif e.method == 8:
            payload = deflate_raw(e.data)
        else:
            payload = e.data
        payloads.append(payload)
        if e.same_local_as is not None:
            locals_at.append(locals_at[e.same_local_as])
            continue
        out += e.before
        locals_at.append(len(out))
        out += _local_record(e, payload)
    out += _bytes(gap)
    cd = len(out)
    for i, e in enumerate(entries):
        if e.unlisted:
            continue
        size = len(e.data) if e.size is None else e.size
        csize = len(payloads[i]) if e.compressed_size is None else e.compressed_size
        offset = locals_at[i] if e.local_offset is None else e.local_offset
        crc = zlib.crc32(e.data) if e.crc is None else e.crc
        if e.extra is not None:
            extra = bytes(e.extra)
        elif e.zip64:
            extra = struct.pack("<HHQQQ", 1, 24, size, csize, offset)
        else:
            extra = b""
        if e.zip64:
            f_size = f_csize = f_offset = 0xFFFFFFFF
        else:
            f_size, f_csize, f_offset = size & 0xFFFFFFFF, csize & 0xFFFFFFFF, offset & 0xFFFFFFFF
        out += struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, e.host, 20, e.flags,
                           e.method, 0, 0, crc, f_csize, f_size, len(e.name), len(extra),
                           0, 0, 0, e.external_attr, f_offset)
        out += e.name + extra
    n = sum(1 for e in entries if not e.unlisted) if count is None else count
    cd_size = len(out) - cd
    if zip64_end:
        eocd64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(eocd64_extra), 45, 45, 0, 0, n, n, cd_size, cd)
        out += _bytes(eocd64_extra)
        out += struct.pack("<IIQI", 0x07064B50, 0, eocd64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, len(comment) if comment_len is None else comment_len)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n & 0xFFFF, n & 0xFFFF,
                           cd_size, cd, len(comment) if comment_len is None else comment_len)
    out += _bytes(comment) + _bytes(trailer)
    return _bytes(prefix) + bytes(out)
