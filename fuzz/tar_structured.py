"""Structure-aware differential check of bundle acceptance against what the
common tar readers put on disk.

    python3 fuzz/tar_structured.py RELEASE_PACK [--count 100000] [--seconds 0] [--seed 1] [--keep DIR]

Where fuzz/tar_differential.py mutates the bytes of archives that producers
wrote, this script builds each archive from typed parts: one package (an
executable, resources, a long path, a directory entry, a non-ASCII name and a
link, with its package.json), every entry written as headers of one format or
another (ustar, GNU, old, PAX), its name and link target carried by the header,
the ustar prefix, a GNU long-name or long-link record or a PAX record, then a
few departures drawn at random from typed tables: numeric fields in every
encoding some reader parses, PAX keys from the readers' own key tables with
good and malformed values, `L`/`K`/`x`/`g` records in other orders and counts,
unused header bytes and padding that are not zero, set-id and type bits in a
mode, type flags, magic and version, names in another Unicode form, entries
and zeros after the end-of-archive block, extra gzip members, trailers and
bytes after the member.

Each archive goes to `release-pack check bundle`. Every one it accepts is
unpacked, as root, by GNU tar, GNU tar -i, bsdtar from the file, bsdtar from a
real pipe (`cat FILE | bsdtar -xf -`), and Python's tarfile with the data
filter, with no filter (fully_trusted) and with ignore_zeros, each into a fresh
directory. A reader that ends with an error has not unpacked another archive
and is counted apart. Otherwise what it put on disk must be the package exactly:
the same names, kinds, link targets and bytes, the same directories, no
set-user-ID, set-group-ID or sticky bit, and no extended attribute or ACL
outside the user. and com.apple. namespaces (the ones a bundle may carry and
the gates never apply). Anything else is DIFFERENT: the archive is kept under
--keep with the parts it was built from, and the status is 1.

Names and link targets are drawn from the package and a few fixed extra names,
none absolute and none with a ".." component, so no reader writes outside the
directory it is given whatever it makes of an archive.
"""
import argparse
import collections
import hashlib
import io
import json
import os
import random
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unicodedata
import zlib

TARGET = "windows-x86_64"
VERSION = "1.4.0"
BLOCK = 512
MIB = 1 << 20

USTAR = b"ustar\x0000"
GNU = b"ustar  \x00"
OLD = b"\x00" * 8

OFFSETS = {
    "name": (0, 100), "mode": (100, 8), "uid": (108, 8), "gid": (116, 8), "size": (124, 12),
    "mtime": (136, 12), "cksum": (148, 8), "typeflag": (156, 1), "linkname": (157, 100),
    "magic": (257, 8), "uname": (265, 32), "gname": (297, 32), "devmajor": (329, 8),
    "devminor": (337, 8), "prefix": (345, 155),
}
NUMERIC = ["mode", "uid", "gid", "size", "mtime", "devmajor", "devminor"]

LONG_DIR = "resources/" + "d" * 60
LONG_FILE = LONG_DIR + "/" + "n" * 90 + ".pak"
CAFE = "docs/caf\u00e9.txt"
EVIL_NAMES = ["velkor-desktop.exe", "docs/evil.exe", "resources/app.pak", "evil/x"]


# --- the package ------------------------------------------------------------

class Item:
    """One logical entry: kind "f", "d" or "l"."""

    def __init__(self, path, kind, data=b"", target=None, mode=0o644):
        self.path, self.kind, self.data, self.target, self.mode = path, kind, data, target, mode


def package(rng):
    items = [Item("velkor-desktop.exe", "f", b"MZ\x90\x00 windows" * rng.randint(1, 3), mode=0o755),
             Item("resources/app.pak", "f", bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 511, 512,
                                                                                              513, 1500])))),
             Item("resources/locales/de.pak", "f", b"de")]
    if rng.random() < 0.5:
        items.append(Item("resources/", "d", mode=0o755))
    if rng.random() < 0.6:
        items.append(Item(LONG_FILE, "f", b"long"))
    if rng.random() < 0.5:
        items.append(Item(CAFE, "f", b"accent"))
    target = rng.choice(["app.pak", LONG_FILE[len("resources/"):], "locales/de.pak"])
    if target.startswith("d" * 60) and not any(i.path == LONG_FILE for i in items):
        target = "app.pak"
    items.append(Item("resources/latest.pak", "l", target=target, mode=0o777))
    files = {}
    for item in items:
        if item.kind == "f":
            files[item.path] = hashlib.sha256(item.data).hexdigest()
        elif item.kind == "l":
            files[item.path] = "link:" + item.target
    manifest = json.dumps({"protocol": 1, "version": VERSION, "target": TARGET,
                           "application": "velkor-desktop.exe", "files": files}, indent=2).encode()
    items.append(Item("package.json", "f", manifest))
    items.sort(key=lambda i: i.path.rstrip("/"))
    return items


def expected_tree(items):
    """What unpacking the package puts on disk: {path: value}."""
    out = {}
    for item in items:
        path = item.path.rstrip("/")
        parts = path.split("/")
        for n in range(1, len(parts)):
            out["/".join(parts[:n])] = ("d",)
        if item.kind == "f":
            out[path] = ("f", hashlib.sha256(item.data).hexdigest(), 0)
        elif item.kind == "d":
            out[path] = ("d",)
        else:
            out[path] = ("l", item.target)
    return out


# --- typed parts ------------------------------------------------------------

def octal(value, length):
    return ("%0*o" % (length - 1, value)).encode() + b"\x00"


class Part:
    """One header block and its data: an entry or an L, K, x or g record."""

    def __init__(self, kind, fmt, name, typeflag, data=b"", mode=0o644, linkname=b""):
        self.kind = kind
        self.fmt = fmt
        self.data = data
        self.values = {"mode": mode, "uid": 0, "gid": 0, "size": len(data), "mtime": 1700000000,
                       "devmajor": 0, "devminor": 0}
        # raw field bytes; numeric fields are encoded at the end unless set here
        self.raw = {"name": name, "typeflag": typeflag, "linkname": linkname,
                    "magic": {"gnu": GNU, "old": OLD}.get(fmt, USTAR),
                    "uname": b"" if fmt == "old" else b"root", "gname": b"" if fmt == "old" else b"root",
                    "prefix": b""}
        if fmt == "gnu":
            # GNU tar leaves the device fields of its own format empty.
            self.raw["devmajor"] = self.raw["devminor"] = b"\x00" * 8
        self.patch = {}
        self.padding = None
        self.cksum = "canonical"

    def block(self):
        block = bytearray(BLOCK)
        for field, (offset, length) in OFFSETS.items():
            if field == "cksum":
                continue
            if field in self.raw:
                raw = self.raw[field]
            elif field in self.values:
                raw = octal(self.values[field], length)
            else:
                continue
            raw = raw[:length]
            block[offset:offset + len(raw)] = raw
        for offset, raw in self.patch.items():
            block[offset:offset + len(raw)] = raw
        block[148:156] = b" " * 8
        total = sum(block)
        block[148:156] = checksum_field(self.cksum, total, block)
        return bytes(block)

    def bytes(self):
        pad = self.padding if self.padding is not None else b"\x00" * (-len(self.data) % BLOCK)
        return self.block() + self.data + pad


def checksum_field(style, total, block):
    if style == "canonical":
        return b"%06o\x00 " % total
    if style == "seven":
        return b"%07o\x00" % total
    if style == "spaces":
        return b"%06o  " % total
    if style == "leading":
        return b" %06o\x00" % total
    if style == "nbsp":
        return b"\xc2\xa0%06o" % total
    if style == "signed":  # the sum with bytes read as signed
        signed = total - 256 * sum(1 for b in block if b >= 0x80)
        return b"%06o\x00 " % (signed & 0o777777)
    if style == "noterm":
        return b"%08o" % total
    return b"%06o\x00 " % total


def pax_data(pairs):
    out = b""
    for key, value in pairs:
        key = key.encode() if isinstance(key, str) else key
        value = value.encode() if isinstance(value, str) else value
        body = b" " + key + b"=" + value + b"\n"
        length = len(body) + 1
        while len(str(length)) + len(body) != length:
            length += 1
        out += str(length).encode() + body
    return out


def record(kind, fmt, data, name=None):
    names = {"L": b"././@LongLink", "K": b"././@LongLink", "x": b"PaxHeader/entry", "g": b"GlobalHead"}
    return Part(kind, "gnu" if kind in "LK" and fmt != "ustar" else ("ustar" if fmt == "old" else fmt),
                name or names[kind], kind.encode(), data)


def split_ustar(path):
    """(prefix, name) for a path that fits the ustar fields, or None."""
    raw = path.encode()
    if len(raw) <= 100:
        return b"", raw
    for at in range(len(raw) - 1, 0, -1):
        if raw[at:at + 1] == b"/" and at <= 155 and len(raw) - at - 1 <= 100:
            return raw[:at], raw[at + 1:]
    return None


class Member:
    def __init__(self, item, records, entry):
        self.item, self.records, self.entry = item, records, entry

    def parts(self):
        return self.records + [self.entry]


def member(rng, item, style):
    """The producer-like form of one item in style gnu, ustar, pax or old."""
    typeflag = {"f": b"0", "d": b"5", "l": b"2"}[item.kind]
    path = item.path.encode()
    target = (item.target or "").encode()
    fmt = {"pax": "ustar", "old": "old"}.get(style, style)
    records, pax = [], []
    name, prefix, linkname = path, b"", target
    if len(path) > 100:
        split = split_ustar(item.path) if style in ("ustar", "pax") else None
        if style == "gnu":
            records.append(record("L", fmt, path + b"\x00"))
            name = path[:100]
        elif split is not None and (style == "ustar" or rng.random() < 0.5):
            prefix, name = split
        else:
            pax.append(("path", item.path))
            name = path[:100]
    if len(target) > 100:
        if style == "gnu":
            records.append(record("K", fmt, target + b"\x00"))
        else:
            pax.append(("linkpath", item.target))
        linkname = target[:100]
    if style == "pax" and any(ord(c) > 127 for c in item.path):
        pax.append(("path", item.path))
    if style == "pax" and rng.random() < 0.3:
        pax.append(("mtime", "1700000000.5"))
    if pax:
        records.append(record("x", fmt, pax_data(pax)))
    if style == "old":
        # an old header has no room for what a record would carry
        fmt = "old"
    entry = Part("entry", fmt, name, typeflag, item.data if item.kind == "f" else b"", item.mode, linkname)
    entry.raw["prefix"] = prefix
    return Member(item, records, entry)


class Archive:
    def __init__(self, members):
        self.members = members
        self.end_blocks = 2
        self.record_pad = True       # zeros up to a 10240-byte record, as GNU tar and bsdtar write
        self.after_end = b""         # tar bytes after the first zero block
        self.extra_members = []      # gzip members after the first
        self.trailing = b""          # bytes after the last member
        self.trailer = None          # None, "crc", "isize" or "cut"
        self.split_at = None         # the tar split into two members before this member index
        self.level = 6

    def tar(self):
        body = b"".join(p.bytes() for m in self.members for p in m.parts())
        out = body + b"\x00" * (BLOCK * self.end_blocks)
        if self.end_blocks > 0:
            out = body + b"\x00" * BLOCK + self.after_end + b"\x00" * (BLOCK * (self.end_blocks - 1))
        if self.record_pad and len(out) % 10240:
            out += b"\x00" * (-len(out) % 10240)
        return out

    def artifact(self):
        tar = self.tar()
        if self.split_at is not None:
            at = sum(len(p.bytes()) for m in self.members[:self.split_at] for p in m.parts())
            gz = gzip_member(tar[:at], self.level) + gzip_member(tar[at:], self.level)
        else:
            gz = gzip_member(tar, self.level, self.trailer)
        for extra in self.extra_members:
            gz += gzip_member(extra, self.level)
        return gz + self.trailing


def gzip_member(data, level, trailer=None):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    crc = zlib.crc32(data)
    size = len(data) & 0xFFFFFFFF
    if trailer == "crc":
        crc ^= 1
    elif trailer == "isize":
        size ^= 1
    tail = crc.to_bytes(4, "little") + size.to_bytes(4, "little")
    if trailer == "cut":
        tail = tail[:5]
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + body + tail


# --- departures -------------------------------------------------------------

ACCEPTED_NUMERIC = ["nul", "space_nul", "space", "short", "lead_spaces", "nul_space"]
REFUSED_NUMERIC = ["noterm", "digit_after", "plus", "minus", "tab", "vt", "lf", "cr", "ff", "under", "0o",
                   "nbsp", "trail_x", "high", "spaces", "lead_nul", "base64_plus", "fs", "nine"]
BASE256 = ["b256", "b256_ff", "b256_high"]


def numeric_field(style, value, length):
    digits = "%o" % value
    if style == "nul":
        return octal(value, length)
    if style == "space_nul":
        return digits.zfill(length - 2).encode() + b" \x00"
    if style == "space":
        return digits.zfill(length - 1).encode() + b" "
    if style == "short":
        return digits.encode() + b"\x00" * (length - len(digits))
    if style == "lead_spaces":
        return digits.rjust(length - 2).encode() + b" \x00"
    if style == "nul_space":
        return digits.zfill(length - 2).encode() + b"\x00 "
    if style == "all_nul":
        return b"\x00" * length
    if style == "noterm":
        return digits.zfill(length).encode()[-length:]
    if style == "digit_after":
        return digits.zfill(length - 3).encode() + b"\x00 7"
    if style == "plus":
        return b"+" + digits.zfill(length - 2).encode() + b"\x00"
    if style == "minus":
        return b"-" + digits.zfill(length - 2).encode() + b"\x00"
    if style in ("tab", "vt", "lf", "cr", "ff", "fs"):
        lead = {"tab": b"\t", "vt": b"\v", "lf": b"\n", "cr": b"\r", "ff": b"\f", "fs": b"\x1c"}[style]
        return lead + digits.zfill(length - 2).encode() + b"\x00"
    if style == "under":
        return "_".join(digits).encode()[:length - 1] + b"\x00"
    if style == "0o":
        return b"0o" + digits.encode() + b"\x00"
    if style == "nbsp":
        return digits.encode() + b"\xc2\xa0\x00"
    if style == "trail_x":
        return digits.encode() + b"x\x00"
    if style == "high":
        return b"\x81" + digits.encode() + b"\x00"
    if style == "spaces":
        return b" " * length
    if style == "lead_nul":
        return b"\x00" + digits.zfill(length - 2).encode()
    if style == "base64_plus":
        return b"+0" + b"\x00" * (length - 2)
    if style == "nine":
        return b"9" * (length - 1) + b"\x00"
    if style == "b256":
        return b"\x80" + value.to_bytes(length - 1, "big")
    if style == "b256_ff":
        return b"\xff" * (length - 4) + (value & 0xFFFFFFFF).to_bytes(4, "big")
    if style == "b256_high":
        return b"\x80\x00\x00\x01" + value.to_bytes(length - 4, "big")
    raise ValueError(style)


def all_parts(archive):
    return [p for m in archive.members for p in m.parts()]


def entries_of(archive, kinds):
    return [m for m in archive.members if m.item is not None and m.item.kind in kinds]


def d_numeric(rng, archive):
    part = rng.choice(all_parts(archive))
    field = rng.choice(NUMERIC + ["cksum"])
    if field == "cksum":
        part.cksum = rng.choice(["seven", "spaces", "leading", "nbsp", "signed", "noterm"])
        return "cksum:" + part.cksum
    length = OFFSETS[field][1]
    pool = ACCEPTED_NUMERIC * 3 + REFUSED_NUMERIC + ["all_nul"]
    if field in ("size", "uid", "gid", "mtime"):
        pool += BASE256
    style = rng.choice(pool)
    part.raw[field] = numeric_field(style, part.values[field], length)
    return "%s:%s" % (field, style)


def d_mode_bits(rng, archive):
    candidates = entries_of(archive, "fdl")
    m = rng.choice(candidates)
    bits = rng.choice([0o4000, 0o2000, 0o1000, 0o6000, 0o100000, 0o40000, 0o120000])
    m.entry.values["mode"] |= bits
    return "mode|%o:%s" % (bits, m.item.kind)


def unused_offsets(part):
    fmt = part.fmt
    out = []
    for field in ("name", "linkname") + (("uname", "gname", "prefix") if fmt == "ustar" else
                                          ("uname", "gname") if fmt == "gnu" else ()):
        offset, length = OFFSETS[field]
        used = len(part.raw.get(field, b"")[:length])
        if used + 1 < length:
            out.append(("after-nul-" + field, rng_range(offset + used + 1, offset + length)))
    if fmt == "ustar":
        out.append(("ustar-500-511", (500, 512)))
    elif fmt == "gnu":
        out.append(("gnu-346-511", (346, 512)))
    else:
        out.append(("old-257-328", (257, 329)))
        out.append(("old-346-511", (346, 512)))
    return out


def rng_range(a, b):
    return (a, b)


def d_header_bytes(rng, archive):
    part = rng.choice(all_parts(archive))
    label, (a, b) = rng.choice(unused_offsets(part))
    part.patch[rng.randrange(a, b)] = bytes([rng.randrange(1, 256)])
    return "unused:" + label


def d_padding(rng, archive):
    parts = [p for p in all_parts(archive) if len(p.data) % BLOCK]
    if not parts:
        return "padding:none"
    part = rng.choice(parts)
    pad = bytearray(-len(part.data) % BLOCK)
    pad[rng.randrange(len(pad))] = rng.randrange(1, 256)
    part.padding = bytes(pad)
    return "padding:" + part.kind


# PAX keys from GNU tar's, bsdtar's and tarfile's own tables, with values.
PAX_KEYS = {
    "atime": ["1700000000", "1700000000.25", "-1", "1e9", ""], "ctime": ["1700000000", "x"],
    "mtime": ["1700000000", "1700000000.123456789", "1.", ".5", "1.2.3"],
    "comment": ["hello", "x\n13 path=p"], "charset": ["ISO-IR 10646 2000 UTF-8"],
    "hdrcharset": ["BINARY", "ISO-IR 10646 2000 UTF-8"],
    "uid": ["0", "+0", "", "00"], "gid": ["0", "-1", "4294967296"], "uname": ["root", ""], "gname": ["root"],
    "SCHILY.dev": ["2049", "x"], "SCHILY.ino": ["12"], "SCHILY.nlink": ["1"],
    "SCHILY.devmajor": ["0"], "SCHILY.devminor": ["0"], "SCHILY.filetype": ["regular"],
    "SCHILY.realsize": ["2048", "2"], "SCHILY.fflags": ["nodump", "schg"],
    "SCHILY.acl.access": ["user::rwx,group::r-x,other::r-x,user:0:rwx,mask::rwx"],
    "SCHILY.acl.default": ["user::rwx,group::r-x,other::r-x"], "SCHILY.acl.ace": ["owner@:rwx::allow"],
    "SCHILY.xattr.user.note": ["hello"], "SCHILY.xattr.com.apple.quarantine": ["0081;0;x;"],
    "SCHILY.xattr.security.capability": [b"\x01\x00\x00\x02\x80\x00\x00\x00" + b"\x00" * 12],
    "SCHILY.xattr.trusted.x": ["t"], "SCHILY.xattr.security.selinux": ["system_u:object_r:bin_t:s0"],
    "LIBARCHIVE.xattr.user.note": ["aGVsbG8"], "LIBARCHIVE.xattr.security.capability": ["AQAAAoAAAAA"],
    "LIBARCHIVE.creationtime": ["1700000000", "1700000000.5", "x"], "LIBARCHIVE.symlinktype": ["file"],
    "GNU.sparse.name": ["velkor-desktop.exe"], "GNU.sparse.size": ["2048"], "GNU.sparse.major": ["1"],
    "GNU.sparse.minor": ["0"], "GNU.sparse.realsize": ["9"], "GNU.dumpdir": ["Yx"], "GNU.volume.label": ["v"],
    "SUN.holesdata": ["0 0"], "RHT.security.selinux": ["system_u:object_r:bin_t:s0"],
    "size": ["0", "512", "+1", "x"], "path": EVIL_NAMES + [unicodedata.normalize("NFD", CAFE)],
    "linkpath": ["velkor-desktop.exe", "app.pak"], "Path": ["velkor-desktop.exe"], "a b": ["c"],
}


def member_x(archive, m):
    for p in m.records:
        if p.kind == "x":
            return p
    fmt = "gnu" if m.entry.fmt == "gnu" else "ustar"
    p = record("x", fmt, b"")
    m.records.append(p)
    return p


def add_pax(part, pairs):
    part.data += pax_data(pairs)
    part.values["size"] = len(part.data)


def d_pax_key(rng, archive):
    m = rng.choice(entries_of(archive, "fdl"))
    key = rng.choice(sorted(PAX_KEYS))
    value = rng.choice(PAX_KEYS[key])
    if key == "size" and m.item.kind == "f" and rng.random() < 0.6:
        value = str(len(m.entry.data))
    add_pax(member_x(archive, m), [(key, value)])
    return "pax:" + key


def d_pax_repeat(rng, archive):
    m = rng.choice(entries_of(archive, "fdl"))
    key = rng.choice(["mtime", "path", "SCHILY.xattr.user.note", "size"])
    value = m.item.path if key == "path" else (str(len(m.entry.data)) if key == "size" else "1")
    add_pax(member_x(archive, m), [(key, value), (key, value)])
    return "pax-repeat:" + key


def d_records(rng, archive):
    """Another carrier for a name or link target, or records in other orders and counts."""
    m = rng.choice(entries_of(archive, "fdl"))
    op = rng.choice(["L", "K", "x-path", "x-linkpath", "order", "dup", "g", "x-size-before-L"])
    if op == "L":
        m.records.insert(0, record("L", "gnu", m.item.path.encode() + rng.choice([b"\x00", b""])))
    elif op == "K" and m.item.kind == "l":
        m.records.insert(0, record("K", "gnu", m.item.target.encode() + b"\x00"))
    elif op == "x-path":
        add_pax(member_x(archive, m), [("path", m.item.path)])
    elif op == "x-linkpath" and m.item.kind == "l":
        add_pax(member_x(archive, m), [("linkpath", m.item.target)])
    elif op == "order" and len(m.records) > 1:
        rng.shuffle(m.records)
    elif op == "dup" and m.records:
        p = rng.choice(m.records)
        clone = Part(p.kind, p.fmt, p.raw["name"], p.raw["typeflag"], p.data)
        m.records.insert(m.records.index(p), clone)
    elif op == "g":
        m.records.insert(0, record("g", "ustar", pax_data([("comment", "global")])))
    elif op == "x-size-before-L":
        # A size record read before a long name: it must not size the record.
        evil = b"velkor-desktop.exe\x00" + b"\x00" * 493 + (b"MZ" * 1024)
        x = record("x", "ustar", pax_data([("size", str(len(evil)))]))
        m.records[:0] = [x, record("L", "gnu", m.item.path.encode() + b"\x00")]
    else:
        return "records:none"
    return "records:" + op


def d_typeflag(rng, archive):
    m = rng.choice(entries_of(archive, "fd"))
    flag = rng.choice([b"\x00", b"7", b"1", b"g", b"x", b"L", b"S", b"A"])
    m.entry.raw["typeflag"] = flag
    return "typeflag:%r:%s" % (flag, m.item.kind)


def d_magic(rng, archive):
    part = rng.choice(all_parts(archive))
    part.raw["magic"] = rng.choice([b"ustar\x00\x00\x00", b"ustar 00", b"USTAR\x0000", b"ustar\x00 \x00",
                                    GNU, USTAR, OLD])
    return "magic"


def d_prefix(rng, archive):
    m = rng.choice(entries_of(archive, "fdl"))
    path = m.item.path.encode()
    if b"/" not in path.rstrip(b"/"):
        return "prefix:none"
    at = path.rstrip(b"/").rfind(b"/")
    m.entry.raw["prefix"], m.entry.raw["name"] = path[:at], path[at + 1:]
    return "prefix:" + m.entry.fmt


def d_name_form(rng, archive):
    ms = [m for m in archive.members if m.item is not None and m.item.path == CAFE]
    if not ms:
        return "nfd:none"
    m = ms[0]
    nfd = unicodedata.normalize("NFD", CAFE)
    where = rng.choice(["header", "pax", "L"])
    if where == "header":
        m.entry.raw["name"] = nfd.encode()
    elif where == "pax":
        add_pax(member_x(archive, m), [("path", nfd)])
    else:
        m.records.insert(0, record("L", "gnu", nfd.encode() + b"\x00"))
    return "nfd:" + where


def d_slash(rng, archive):
    m = rng.choice(entries_of(archive, "fd"))
    name = m.entry.raw["name"]
    m.entry.raw["name"] = name[:-1] if name.endswith(b"/") else name + b"/"
    return "slash:" + m.item.kind


def evil_member():
    part = Part("entry", "ustar", b"velkor-desktop.exe", b"0", b"MZ evil", 0o755)
    return part.bytes()


def d_after_end(rng, archive):
    op = rng.choice(["entry", "entry-after-two", "zeros", "zeros-over", "member-entry", "member-zeros",
                     "trailing-zeros", "trailing-zeros-over", "garbage", "trailer", "no-end", "one-block",
                     "split", "no-record-pad"])
    if op == "entry":
        archive.after_end = evil_member()
    elif op == "entry-after-two":
        archive.after_end = b"\x00" * BLOCK + evil_member()
    elif op == "zeros":
        archive.after_end = b"\x00" * rng.choice([BLOCK, 10240, MIB - 2 * BLOCK])
    elif op == "zeros-over":
        archive.after_end = b"\x00" * (MIB + BLOCK)
    elif op == "member-entry":
        archive.extra_members.append(evil_member() + b"\x00" * 1024)
    elif op == "member-zeros":
        archive.extra_members.append(b"\x00" * 1024)
    elif op == "trailing-zeros":
        archive.trailing = b"\x00" * rng.choice([1, 100, 10240, MIB])
    elif op == "trailing-zeros-over":
        archive.trailing = b"\x00" * (MIB + 1)
    elif op == "garbage":
        archive.trailing = rng.choice([b"\x01", b"\x1f\x8b", b"\x00" * 100 + b"x"])
    elif op == "trailer":
        archive.trailer = rng.choice(["crc", "isize", "cut"])
    elif op == "no-end":
        archive.end_blocks, archive.record_pad = 0, False
    elif op == "one-block":
        archive.end_blocks = 1
    elif op == "split":
        archive.split_at = rng.randrange(1, len(archive.members) + 1)
    elif op == "no-record-pad":
        archive.record_pad = False
    return "after-end:" + op


DEPARTURES = [(d_numeric, 6), (d_mode_bits, 2), (d_header_bytes, 3), (d_padding, 2), (d_pax_key, 6),
              (d_pax_repeat, 1), (d_records, 4), (d_typeflag, 1), (d_magic, 1), (d_prefix, 1), (d_name_form, 1),
              (d_slash, 1), (d_after_end, 4)]


def build(rng):
    items = package(rng)
    style = rng.choice(["gnu", "ustar", "pax", "old", "mixed"])
    members = []
    for item in items:
        s = rng.choice(["gnu", "ustar", "pax", "old"]) if style == "mixed" else style
        if s == "old" and (len(item.path.encode()) > 100 or len((item.target or "").encode()) > 100):
            s = "gnu"
        if s == "ustar" and len((item.target or "").encode()) > 100:
            s = "pax"
        members.append(member(rng, item, s))
    archive = Archive(members)
    archive.level = rng.choice([1, 6, 9])
    labels = ["style:" + style]
    count = rng.choice([0, 1, 1, 1, 2, 2, 3])
    funcs = [f for f, w in DEPARTURES for _ in range(w)]
    for _ in range(count):
        labels.append(rng.choice(funcs)(rng, archive))
    return items, archive, labels


# --- readers ----------------------------------------------------------------

def snapshot(root):
    out = {}
    odd = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            try:
                attrs = [a for a in os.listxattr(full, follow_symlinks=False)
                         if not a.startswith(("user.", "com.apple."))]
            except OSError:
                attrs = []
            if attrs:
                odd.append("%s xattr %s" % (rel, ",".join(sorted(attrs))))
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("l", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("d",)
                if st.st_mode & 0o7000:
                    odd.append("%s mode %o" % (rel, st.st_mode))
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    out[rel] = ("f", hashlib.sha256(f.read()).hexdigest(), st.st_mode & 0o7000)
            else:
                out[rel] = ("other", st.st_mode)
    return out, odd


READERS = ["gnu-tar", "gnu-tar-i", "bsdtar-file", "bsdtar-pipe", "tarfile-data", "tarfile-none",
           "tarfile-ignore-zeros"]


def unpack(reader, artifact, into):
    os.mkdir(into)
    if reader.startswith("tarfile"):
        try:
            with tarfile.open(artifact, "r:gz", ignore_zeros=reader == "tarfile-ignore-zeros") as tar:
                tar.extractall(into, filter="data" if reader == "tarfile-data" else "fully_trusted")
        except Exception as error:  # tarfile raises many kinds on hostile input
            return "error " + type(error).__name__
        return None
    if reader == "bsdtar-pipe":
        cat = subprocess.Popen(["cat", artifact], stdout=subprocess.PIPE)
        proc = subprocess.run(["bsdtar", "-xf", "-", "-C", into], stdin=cat.stdout, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        cat.stdout.close()
        cat.wait()
    else:
        argv = {"gnu-tar": ["tar", "-xf", artifact, "-C", into],
                "gnu-tar-i": ["tar", "-i", "-xf", artifact, "-C", into],
                "bsdtar-file": ["bsdtar", "-xf", artifact, "-C", into]}[reader]
        proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL)
    return None if proc.returncode == 0 else "error status %d" % proc.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_pack")
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (0: no limit)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="fuzz-tar-structured")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("run as root: the readers then install set-id bits, owners and attributes as they would")
        return 2
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tar-structured-")
    os.chmod(work, 0o700)
    made = collections.Counter()
    accepted_by_label = collections.Counter()
    refused = collections.Counter()
    readers = {r: collections.Counter() for r in READERS}
    counts = collections.Counter()
    started = time.monotonic()
    try:
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, TMPDIR=tmp)
        artifact = os.path.join(work, "a.tar.gz")
        for n in range(args.count):
            if args.seconds and time.monotonic() - started > args.seconds:
                break
            items, archive, labels = build(rng)
            data = archive.artifact()
            with open(artifact, "wb") as f:
                f.write(data)
            counts["archives"] += 1
            for label in set(labels):
                made[label.split(":")[0] + ":" + label.split(":")[1] if ":" in label else label] += 1
            proc = subprocess.run([args.release_pack, "check", "bundle", artifact, TARGET, VERSION], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            if os.listdir(tmp):
                print("left under TMPDIR:", os.listdir(tmp))
                return 1
            if proc.returncode != 0:
                line = proc.stderr.decode("utf-8", "replace").strip()
                refused[line.split('" at ')[0] + ('"' if '" at ' in line else "")] += 1
                continue
            counts["accepted"] += 1
            for label in set(labels):
                accepted_by_label[label.split(":")[0] + ":" + label.split(":")[1] if ":" in label else label] += 1
            want = expected_tree(items)
            bad = []
            named_dirs = {}
            for reader in READERS:
                into = os.path.join(work, "out")
                error = unpack(reader, artifact, into)
                if error is not None:
                    readers[reader][error] += 1
                    shutil.rmtree(into, True)
                    continue
                got, odd = snapshot(into)
                shutil.rmtree(into, True)
                if got == want and not odd:
                    readers[reader]["same"] += 1
                    named_dirs[reader] = frozenset()
                    continue
                # A departure may rename a directory entry (a PAX path on it):
                # extraction makes that directory too, and directories are not
                # in the manifest. Only extra directories, nothing else.
                extra_dirs = {p: v for p, v in got.items() if p not in want}
                if not odd and all(v == ("d",) for v in extra_dirs.values()) and \
                        {p: v for p, v in got.items() if p in want} == want:
                    readers[reader]["same but for directories the archive names"] += 1
                    named_dirs[reader] = frozenset(extra_dirs)
                    continue
                readers[reader]["DIFFERENT"] += 1
                missing = sorted(set(want) - set(got))
                extra = sorted(set(got) - set(want))
                changed = sorted(p for p in set(want) & set(got) if want[p] != got[p])
                bad.append("%s: missing %s extra %s changed %s %s" % (reader, missing, extra, changed, odd))
            if len(set(named_dirs.values())) > 1:
                bad.append("readers disagree on the directories the archive names: %s" % named_dirs)
            if bad:
                counts["different"] += 1
                os.makedirs(args.keep, exist_ok=True)
                keep = os.path.join(args.keep, "different-%d" % n)
                shutil.copy(artifact, keep + ".tar.gz")
                with open(keep + ".txt", "w") as f:
                    f.write("\n".join(labels + bad) + "\n")
                print("DIFFERENT", n, labels, bad[0][:300])
        elapsed = time.monotonic() - started
        print("archives %d in %.0f s, accepted %d, different %d" % (counts["archives"], elapsed, counts["accepted"],
                                                                   counts["different"]))
        print("refused by release-pack check bundle:")
        for line, count in refused.most_common():
            print("  %7d  %s" % (count, line))
        print("per reader, over the accepted archives:")
        for reader, c in readers.items():
            print("  %-22s %s" % (reader, ", ".join("%s %d" % kv for kv in sorted(c.items()))))
        print("departures (made / accepted):")
        for label in sorted(made):
            print("  %-40s %7d %7d" % (label, made[label], accepted_by_label[label]))
    finally:
        shutil.rmtree(work, True)
    return 1 if counts["different"] else 0


if __name__ == "__main__":
    sys.exit(main())
