"""A model of the canonical extension archive: the forms producers write and
every common reader extracts one way. departures(data) lists what an archive
does otherwise, in words; an empty list means the gate's ZIP rules have
nothing to say against its structure, names and modes (the walk still reads
every entry and the manifest). The end-to-end producer tests check each real
producer's archive against this model and against addon-gate."""
import struct
import unicodedata

DESCRIPTOR_SIG = b"PK\x07\x08"


def _end_record(data):
    """Position of the end record: the last signature whose comment fits."""
    at = len(data)
    while True:
        at = data.rfind(b"PK\x05\x06", 0, at)
        if at < 0:
            raise ValueError("no end record")
        if at + 22 <= len(data) and at + 22 + struct.unpack_from("<H", data, at + 20)[0] <= len(data):
            return at


def _zip64_values(extra, fields):
    """The values the first ZIP64 field gives for the saturated fields, in turn."""
    p = 0
    while p + 4 <= len(extra):
        kind, length = struct.unpack_from("<HH", extra, p)
        if kind == 1:
            body, q = extra[p + 4:p + 4 + length], 0
            out = []
            for value in fields:
                if value == 0xFFFFFFFF:
                    value = struct.unpack_from("<Q", body, q)[0]
                    q += 8
                out.append(value)
            return out
        p += 4 + length
    return list(fields)


def _has_zip64(extra):
    """The extra area holds a ZIP64 field: the descriptor's sizes are 8 bytes."""
    p = 0
    while p + 4 <= len(extra):
        kind, length = struct.unpack_from("<HH", extra, p)
        if kind == 1:
            return True
        p += 4 + length
    return False


def _name_departures(raw, flags, host):
    out = []
    if 0xFF in raw:
        out.append("byte 0xFF in a name")
    last = raw.rstrip(b"/").rsplit(b"/", 1)[-1]
    digits = len(last) - len(last.rstrip(b"0123456789"))
    if digits < len(last) and last[len(last) - digits - 1:len(last) - digits] == b";":
        out.append("a ;digits suffix")
    if host not in (3, 19) and any(b > 0x7F for b in raw):
        out.append("bytes above 0x7F from host %d" % host)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("cp437")
    if unicodedata.normalize("NFC", text) != text:
        out.append("a name not in NFC")
    return out


def departures(data):
    out = []
    e = _end_record(data)
    total, cd_size, cd_offset, comment_len = struct.unpack_from("<HIIH", data, e + 10)
    cd_end = e
    zip64 = (total == 0xFFFF or cd_size == 0xFFFFFFFF or cd_offset == 0xFFFFFFFF) and \
        data[e - 20:e - 16] == b"PK\x06\x07"
    if zip64:
        given, = struct.unpack_from("<Q", data, e - 12)
        cd_end = e - 20 - 56
        record_size, = struct.unpack_from("<Q", data, cd_end + 4)
        total, cd_size, cd_offset = struct.unpack_from("<QQQ", data, cd_end + 32)
        if data[cd_end:cd_end + 4] != b"PK\x06\x06" or record_size != 44 or given != cd_end:
            out.append("ZIP64 end structures other than producers write")
    elif data[e - 20:e - 16] == b"PK\x06\x07":
        out.append("a ZIP64 locator before a ZIP32 end record")
    cd_start = cd_end - cd_size
    if cd_start != cd_offset:
        out.append("data in front of the archive")
    comment_end = e + 22 + comment_len
    tail = data[comment_end:]
    if tail.strip(b"\0") or len(tail) >= 10240:
        out.append("bytes after the end record's comment")
    comment = data[e + 22:comment_end]
    if data.find(b"PK\x05\x06", e + 1) >= 0 or b"PK\x06\x07" in comment or b"PK\x01\x02" in comment:
        out.append("a signature in or after the end record's comment")
    records = []
    p = cd_start
    while p < cd_end:
        (flags, method, crc, csize, size, n, m, k, attr, offset) = struct.unpack_from("<8xHH4xIIIHHH4xII", data, p)
        host = data[p + 5]
        raw = data[p + 46:p + 46 + n]
        size, csize, offset = _zip64_values(data[p + 46 + n:p + 46 + n + m], (size, csize, offset))
        records.append((offset, raw, flags, method, csize, host, attr))
        p += 46 + n + m + k
    reached = 0
    for offset, raw, flags, method, csize, host, attr in sorted(records):
        if offset != reached:
            out.append("a gap or data in front of %r" % raw)
        n, m = struct.unpack_from("<HH", data, offset + 26)
        data_at = offset + 30 + n + m
        reached = data_at + csize
        if flags & 0x08:
            wide = _has_zip64(data[offset + 30 + n:data_at])
            if data[reached:reached + 4] != DESCRIPTOR_SIG:
                out.append("a data descriptor without its signature")
            reached += 24 if wide else 16
            if csize == 0 and method != 0:
                out.append("a streamed entry of 0 bytes that is not stored")
        out += _name_departures(raw, flags, host)
        if (attr >> 16) & 0o7000:
            out.append("a set-id or sticky bit")
    if reached != cd_start:
        out.append("bytes before the central directory")
    return out
