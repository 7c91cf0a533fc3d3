"""Structure-aware differential check: what release-pack accepts against what
other ZIP readers extract.

    python3 fuzz/zip_structured.py PATH/release-pack [--count N] [--minutes M]
                                   [--seed S] [--keep DIR]

Archives are built from typed parts, not mutated bytes: local headers and
their data, data descriptors (with or without their signature, 4- or 8-byte
sizes), central records, ZIP64 extra fields, ZIP64 end records (with or
without extensible data) and locators, end records and their comments, bytes
after the end record, stubs of other formats in front (a tar archive, a gzip
stream, another ZIP, a shell stub; offsets adjusted or not), extra fields of
the common IDs, the made-by systems 0, 3, 6, 10, 11, 14 and 19, Unix modes
with and without set-id bits, and names holding the bytes each reader
rewrites (0xFF, OEM code page bytes, a ";1" suffix, NFD, the Kelvin sign,
UTF-8 with and without the flag). Most archives are canonical with one or two
departures, so that the accepted ones come close to the boundary.

Each archive goes through `release-pack check extension`. Every archive it
accepts is extracted, as root, by Info-ZIP unzip, bsdtar from the file,
bsdtar from a real pipe (`cat FILE | bsdtar -xf -`), 7-Zip and Python's
zipfile (`extractall`), each into a fresh directory, and what each wrote is
compared with what the verifier read: names, kinds (file, directory, link,
other), bytes and set-id bits. A reader that fails with an error has not
silently extracted another extension and is counted apart. Known and counted
apart:

- zipfile shows a valid UTF-8 name without the UTF-8 flag through code page
  437 (Info-ZIP's zip writes such names on Unix);
- a name that is not UTF-8 (read through code page 437 by the verifier,
  flagged or not; accepted only from Unix or macOS) is written as its raw
  bytes by readers on Unix: another name, but one that no UTF-8 name can
  equal, and two such names differ exactly when their readings do.

Anything else is printed as DIFFERENT with the archive kept, and the status
is 1. The run stops after N archives or M minutes, whichever comes first, and
prints what it reached.
"""
import argparse
import collections
import gzip
import io
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unicodedata
import zipfile
import zlib

MANIFEST = json.dumps({
    "id": "sample-notes", "name": "Sample Notes", "version": "1.4.0", "protocol": 1,
    "minAppVersion": "2.0.0", "background": {"kind": "javaScript", "entry": "background.js"},
    "dataVersion": 1}, indent=2).encode()
BACKGROUND = b"export function start() { return 1; }\n"
EVIL = b"export function start() { steal(); }\n"

HOSTS = [3, 3, 3, 3, 0, 6, 10, 11, 14, 19]


def deflate_raw(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def cp437_name(raw):
    """The verifier's name as text: UTF-8 when valid, else code page 437."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp437")


# ------------------------------------------------------------------ parts

class Part:
    """One entry: what its local record and central record hold."""

    def __init__(self, rng, name, data, directory=False):
        self.name = name  # bytes
        self.data = data
        self.directory = directory
        self.method = 8 if data and rng.random() < 0.6 else 0
        self.streamed = rng.random() < 0.3
        self.signed_descriptor = rng.random() < 0.85
        self.zip64 = rng.random() < 0.12          # ZIP64 fields in local and central headers
        self.local_zip64_only = False             # Python's zipfile on a stream
        self.host = rng.choice(HOSTS)
        self.flags = 0
        mode = 0o040755 if directory else rng.choice([0o100644, 0o100644, 0o100755, 0o100600])
        self.external = mode << 16
        self.central_extra = b""
        self.local_extra = b""
        self.payload = None  # bytes written as data instead of the encoded data
        self.unlisted = False
        self.before = b""

    def encoded(self):
        if self.payload is not None:
            return self.payload
        return deflate_raw(self.data) if self.method == 8 else self.data

    def local(self):
        payload = self.encoded()
        crc, size, csize = zlib.crc32(self.data), len(self.data), len(payload)
        extra = self.local_extra
        if self.zip64 or self.local_zip64_only:
            extra = struct.pack("<HHQQ", 1, 16, 0 if self.streamed else size, 0 if self.streamed else csize) + extra
            l_crc, l_size, l_csize = (0 if self.streamed else crc), 0xFFFFFFFF, 0xFFFFFFFF
        elif self.streamed:
            l_crc = l_size = l_csize = 0
        else:
            l_crc, l_size, l_csize = crc, size, csize
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if self.zip64 else 20, self.flags, self.method, 0, 0x21,
                           l_crc, l_csize, l_size, len(self.name), len(extra))
        out = head + self.name + extra + payload
        if self.streamed:
            wide = self.zip64 or self.local_zip64_only
            values = struct.pack("<IQQ" if wide else "<III", crc, csize, size)
            out += (struct.pack("<I", 0x08074B50) if self.signed_descriptor else b"") + values
        return out

    def central(self, offset):
        payload = self.encoded()
        crc, size, csize = zlib.crc32(self.data), len(self.data), len(payload)
        extra = self.central_extra
        if self.zip64:
            extra = struct.pack("<HHQQQ", 1, 24, size, csize, offset) + extra
            f_size = f_csize = f_offset = 0xFFFFFFFF
        else:
            f_size, f_csize, f_offset = size, csize, offset
        return struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 63, self.host, 45 if self.zip64 else 20, self.flags,
                           self.method, 0, 0x21, crc, f_csize, f_size, len(self.name), len(extra), 0, 0, 0,
                           self.external, f_offset) + self.name + extra


def extra_field(rng, kind, name):
    """An extra field of a common ID, with plausible content."""
    if kind == 0x5455:  # extended timestamp
        return struct.pack("<HHBI", 0x5455, 5, 1, 1700000000)
    if kind == 0x7875:  # Info-ZIP Unix UID/GID
        return struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 1000, 4, 1000)
    if kind == 0x000A:  # NTFS times
        return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, 1, 2, 3)
    if kind == 0x7075:  # Info-ZIP Unicode Path: usually the same name, sometimes another
        text = cp437_name(name)
        if rng.random() < 0.3:
            text = rng.choice(["background.js", "manifest.json", text + "x", unicodedata.normalize("NFD", text)])
        data = struct.pack("<BI", 1, zlib.crc32(name)) + text.encode("utf-8", "surrogateescape")
        return struct.pack("<HH", 0x7075, len(data)) + data
    if kind == 0x6375:  # Info-ZIP Unicode Comment
        return struct.pack("<HHBI", 0x6375, 5, 1, 0)
    if kind == 0xCAFE:  # jar marker
        return struct.pack("<HH", 0xCAFE, 0)
    if kind == 0x5855:  # old Info-ZIP Unix
        return struct.pack("<HHIIHH", 0x5855, 12, 1700000000, 1700000000, 1000, 1000)
    if kind == 0x000D:  # PKWARE Unix
        return struct.pack("<HHIIHH", 0x000D, 12, 1700000000, 1700000000, 1000, 1000)
    if kind == 0x9901:  # AES (without flag bit 0: not an encrypted entry to anyone)
        return struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 3, 8)
    if kind == 0x0017:  # strong encryption header
        return struct.pack("<HHHHHH", 0x0017, 8, 2, 0x6601, 128, 1)
    if kind == 0x000F:  # a record of unknown length, running past the area
        return struct.pack("<HH", 0x000F, 200)
    return struct.pack("<HH", kind, 4) + b"\0\0\0\0"


EXTRA_IDS = [0x5455, 0x7875, 0x000A, 0x7075, 0x6375, 0xCAFE, 0x5855, 0x000D, 0x9901, 0x0017, 0x000F, 0x4453]

# Names: (raw bytes, wants the UTF-8 flag or None for either).
PLAIN_NAMES = [b"lib/a.js", b"lib/util.js", b"web/index.html", b"img/logo.png", b"README.txt", b"data/x.json"]


def rewritten_names(rng):
    """Names that some reader writes under other bytes, many aimed at the
    two files that matter."""
    e_nfd = unicodedata.normalize("NFD", "caf\u00e9.js").encode()
    return rng.choice([
        b"manifest\xff.json", b"background.js\xff", b"\xffmanifest.json",
        b"manifest.json;1", b"background.js;17", b"lib;2/a.js", b"a.js;", b"a;1b.js",
        b"manifest\x98.json", b"man\xd5fest.json", b"backgr\xc3und.js", b"a\xc4\xb3.js",
        "caf\u00e9.js".encode(), e_nfd, "\u212a.js".encode(), b"caf\x82.js",
        "background.js\u0301".encode(), "Manifest.json".encode(), "manifest.json\u200b".encode(),
        "lib/\u00e4.js".encode(), "lib/\u00e5.js".encode(), "x\u0130.js".encode(),
    ])


class Archive:
    def __init__(self, rng):
        self.rng = rng
        self.parts = []
        self.prefix = b""
        self.adjust = False
        self.gap = b""
        self.zip64_end = False
        self.eocd64_extensible = b""
        self.locator_offset_delta = 0
        self.comment = b""
        self.comment_len = None
        self.trailer = b""
        self.shuffle_central = False

    def build(self):
        rng = self.rng
        out = bytearray()
        offsets = []
        for part in self.parts:
            out += part.before
            offsets.append(len(out))
            out += part.local()
        out += self.gap
        cd = len(out)
        order = list(range(len(self.parts)))
        if self.shuffle_central:
            rng.shuffle(order)
        base = len(self.prefix) if self.adjust else 0
        listed = 0
        for i in order:
            if self.parts[i].unlisted:
                continue
            out += self.parts[i].central(offsets[i] + base)
            listed += 1
        cd_size = len(out) - cd
        comment_len = len(self.comment) if self.comment_len is None else self.comment_len
        if self.zip64_end:
            at = len(out)
            rec = 44 + len(self.eocd64_extensible)
            out += struct.pack("<IQHHIIQQQQ", 0x06064B50, rec, 45, 45, 0, 0, listed, listed, cd_size, cd + base)
            out += self.eocd64_extensible
            out += struct.pack("<IIQI", 0x07064B50, 0, at + base + self.locator_offset_delta, 1)
            out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, comment_len)
        else:
            out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, listed, listed, cd_size, cd + base, comment_len)
        out += self.comment + self.trailer
        return self.prefix + bytes(out)

    def expected_tree(self):
        """What the verifier reads, as a tree of path -> (kind, crc, size, setid)."""
        tree = {}
        for part in self.parts:
            if part.unlisted:
                continue
            name = cp437_name(part.name)
            path = name.rstrip("/").encode("utf-8")
            if name.endswith("/"):
                tree[path] = ("d", False)
            else:
                tree[path] = ("f", zlib.crc32(part.data), len(part.data), False)
        return tree


def stub(rng):
    kind = rng.choice(["tar", "gzip", "zip", "sh", "byte"])
    if kind == "tar":
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
            for name, data in (("manifest.json", MANIFEST), ("background.js", EVIL)):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
        return kind, buf.getvalue()
    if kind == "gzip":
        return kind, gzip.compress(EVIL, mtime=0)
    if kind == "zip":
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("background.js", EVIL)
        return kind, buf.getvalue()
    if kind == "sh":
        return kind, b"#!/bin/sh\necho self-extracting\nexit 0\n" + bytes(64)
    return kind, b"\0"


def local_entry(name, data):
    head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), 0)
    return head + name + data


def central_directory_for(name, data, offset):
    rec = struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 63, 3, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                      len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    return rec


def generate(rng):
    """One archive and the list of departures made (for the report)."""
    a = Archive(rng)
    notes = []
    a.parts.append(Part(rng, b"manifest.json", MANIFEST))
    a.parts.append(Part(rng, b"background.js", BACKGROUND))
    for _ in range(rng.randrange(0, 4)):
        if rng.random() < 0.25:
            a.parts.append(Part(rng, rng.choice([b"lib/", b"web/", b"img/", b"tmp/"]), b"", directory=True))
        elif rng.random() < 0.5:
            name = rewritten_names(rng)
            a.parts.append(Part(rng, name, b"/* %s */\n" % name.hex().encode(), directory=False))
            notes.append("name")
        else:
            a.parts.append(Part(rng, rng.choice(PLAIN_NAMES), bytes(rng.randrange(256) for _ in range(
                rng.choice([0, 1, 7, 300, 5000])))))
    seen = set()
    a.parts = [p for p in a.parts if not (p.name in seen or seen.add(p.name))]
    rng.shuffle(a.parts)
    for p in a.parts:
        if any(b >= 0x80 for b in p.name):
            p.flags |= 0x800 if rng.random() < 0.5 else 0
        if p.streamed:
            p.flags |= 0x08
        if rng.random() < 0.35:
            for kind in rng.sample(EXTRA_IDS, rng.randrange(1, 3)):
                field = extra_field(rng, kind, p.name)
                if rng.random() < 0.5:
                    p.central_extra += field
                else:
                    p.local_extra += field
            notes.append("extra")
        if rng.random() < 0.08 and p.streamed and not p.zip64:
            p.local_zip64_only = True
        if rng.random() < 0.12:
            mode = rng.choice([0o104755, 0o102755, 0o106755, 0o101755, 0o041777, 0o120777, 0o040755])
            p.external = (mode << 16) | (p.external & 0xFFFF)
            notes.append("mode")
        if p.host == 0 and rng.random() < 0.5:
            p.external = rng.choice([0x20, 0x21, 0x10 if p.directory else 0x20, p.external | 0x20])
        if p.directory and rng.random() < 0.1:
            p.method = rng.choice([8, 12])
            p.payload = b"" if rng.random() < 0.5 else deflate_raw(b"")
            notes.append("directory method")
        if p.streamed and not p.signed_descriptor:
            notes.append("unsigned descriptor")
    r = rng.random()
    if r < 0.06:
        # A stored streamed entry hiding a fake descriptor and a local entry.
        victim = rng.choice(a.parts)
        if not victim.directory:
            hidden = local_entry(b"lib/evil.js", EVIL)
            fake = struct.pack("<IIII", 0x08074B50, zlib.crc32(victim.data), len(victim.data), len(victim.data))
            victim.data = victim.data + (fake if rng.random() < 0.5 else fake[4:]) + hidden
            notes.append("hidden local entry in data")
    elif r < 0.10:
        extra = Part(rng, b"lib/evil.js", EVIL)
        extra.unlisted = True
        a.parts.insert(rng.randrange(len(a.parts) + 1), extra)
        notes.append("unlisted local entry")
    elif r < 0.13:
        rng.choice(a.parts).before = bytes(rng.choice([1, 16]))
        notes.append("gap")
    if rng.random() < 0.12:
        kind, a.prefix = stub(rng)
        a.adjust = rng.random() < 0.5
        notes.append("stub %s%s" % (kind, " adjusted" if a.adjust else ""))
    if rng.random() < 0.15 or any(p.zip64 for p in a.parts):
        a.zip64_end = True
        if rng.random() < 0.15:
            a.eocd64_extensible = bytes(rng.choice([4, 16]))
            notes.append("ZIP64 extensible data")
        if rng.random() < 0.1:
            a.locator_offset_delta = -rng.choice([1, 4])
            notes.append("locator offset")
    r = rng.random()
    if r < 0.1:
        a.comment = b"made by the structured generator"
    elif r < 0.2:
        sig = rng.choice([b"PK\x05\x06", b"PK\x06\x07", b"PK\x01\x02", b"PK\x03\x04", b"PK\x06\x06", b"PK\x05"])
        a.comment = b"note " + sig + b" end"
        notes.append("signature in comment")
    elif r < 0.25:
        # A second end record in the comment whose own comment runs one byte
        # past the end, naming a directory hidden in a stored entry's data.
        hidden = local_entry(b"background.js", EVIL)
        host = rng.choice([p for p in a.parts if not p.directory] or a.parts)
        host.method, host.streamed, host.flags = 0, False, host.flags & ~0x08
        host.data = host.data + hidden
        a.comment = b"\0" * 4  # placeholder, replaced once offsets are known
        notes.append("second end record in comment")
        a._second_end = hidden
    r = rng.random()
    if r < 0.06:
        a.trailer = bytes(rng.choice([1, 100, 4096, 10239, 10240]))
        notes.append("zeros after (%d)" % len(a.trailer))
    elif r < 0.09:
        a.trailer = rng.choice([b"\0\0\x01", b"PK\x05\x06\0\0", b"junk"])
        notes.append("bytes after")
    a.shuffle_central = rng.random() < 0.2
    data = a.build()
    if getattr(a, "_second_end", None) is not None:
        data = with_second_end(a, data)
    return a, data, notes


def with_second_end(a, data):
    """Rewrites the comment as an end record naming a directory of the hidden entry."""
    hidden = a._second_end
    at = data.find(hidden)
    if at < 0:
        return data
    cd = central_directory_for(b"background.js", EVIL, at)
    # Place that directory just before the second end record, in the comment.
    eocd = data.rfind(b"PK\x05\x06")
    head = data[:eocd + 20]
    comment_at = eocd + 22
    cd_at = comment_at
    second = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), cd_at, 1)
    comment = cd + second
    return head + struct.pack("<H", len(comment)) + comment


# -------------------------------------------------------------- readers

READERS = ["unzip", "bsdtar (file)", "bsdtar (pipe)", "7-Zip", "zipfile"]


def disk_tree(root):
    tree = {}
    broot = os.fsencode(root)
    for dirpath, dirnames, filenames in os.walk(broot):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, broot)
            st = os.lstat(full)
            setid = bool(st.st_mode & 0o7000)
            if stat.S_ISLNK(st.st_mode):
                tree[rel] = ("l", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ("d", setid)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    data = f.read()
                tree[rel] = ("f", zlib.crc32(data), len(data), setid)
            else:
                tree[rel] = ("o",)
    return tree


def with_parents(tree):
    out = dict(tree)
    for path in tree:
        parts = path.split(b"/")
        for n in range(1, len(parts)):
            out.setdefault(b"/".join(parts[:n]), ("d", False))
    return out


def run_reader(reader, path, out):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=20)
    try:
        if reader == "unzip":
            rc = subprocess.run(["unzip", "-qq", "-o", path, "-d", out], stdin=subprocess.DEVNULL, **quiet).returncode
        elif reader == "bsdtar (file)":
            rc = subprocess.run(["bsdtar", "-xf", path, "-C", out], stdin=subprocess.DEVNULL, **quiet).returncode
        elif reader == "bsdtar (pipe)":
            # A real pipe: bsdtar cannot seek to the central directory.
            cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                rc = subprocess.run(["bsdtar", "-xf", "-", "-C", out], stdin=cat.stdout, **quiet).returncode
            finally:
                cat.stdout.close()
                cat.wait()
        elif reader == "7-Zip":
            rc = subprocess.run(["7z", "x", "-y", "-o" + out, path], stdin=subprocess.DEVNULL, **quiet).returncode
        else:
            try:
                with zipfile.ZipFile(path) as z:
                    z.extractall(out)
                rc = 0
            except Exception as error:  # zipfile raises many kinds on hostile input
                return None, type(error).__name__
    except subprocess.TimeoutExpired:
        return None, "timeout"
    if rc != 0:
        return None, "status %d" % rc
    return disk_tree(out), None


def zipfile_utf8_view(tree, archive):
    """zipfile's tree with each unflagged valid UTF-8 name shown as UTF-8."""
    renames = {}
    for part in archive.parts:
        if part.unlisted or part.flags & 0x800:
            continue
        try:
            text = part.name.decode("utf-8")
        except UnicodeDecodeError:
            continue
        shown = part.name.decode("cp437").rstrip("/").encode()
        renames[shown] = text.rstrip("/").encode()
    out = {}
    for path, value in tree.items():
        for shown, real in renames.items():
            if path == shown or path.startswith(shown + b"/"):
                path = real + path[len(shown):]
                break
        out[path] = value
    return out


def raw_name_view(tree, archive):
    """The expected tree with each non-UTF-8 name (the verifier reads it
    through code page 437, whatever the flag says) as its raw bytes."""
    out = {}
    for path, value in tree.items():
        out[path] = value
    for part in archive.parts:
        if part.unlisted:
            continue
        try:
            part.name.decode("utf-8")
            continue
        except UnicodeDecodeError:
            pass
        text = part.name.decode("cp437").rstrip("/").encode()
        if text in out:
            out[part.name.rstrip(b"/")] = out.pop(text)
    return with_parents(out)


def check(pack, path):
    """(accepted, line) of release-pack check extension."""
    proc = subprocess.run([pack, "check", "extension", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=60)
    line = (proc.stdout or proc.stderr).decode("utf-8", "replace").strip()
    return proc.returncode == 0, line


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pack")
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--minutes", type=float, default=25.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", default=None, help="directory for archives found DIFFERENT")
    args = ap.parse_args()
    keep = args.keep or tempfile.mkdtemp(prefix="zipstruct-keep-")
    os.makedirs(keep, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="zipstruct-")
    deadline = time.monotonic() + args.minutes * 60
    made = accepted = 0
    refusals = collections.Counter()
    departures_accepted = collections.Counter()
    counts = {r: collections.Counter() for r in READERS}
    different = []
    try:
        while made < args.count and time.monotonic() < deadline:
            rng = random.Random(args.seed * 1000003 + made)
            archive, data, notes = generate(rng)
            made += 1
            path = os.path.join(scratch, "a.zip")
            with open(path, "wb") as f:
                f.write(data)
            ok, line = check(args.pack, path)
            if not ok:
                refusals[line.split(" at ")[0]] += 1
                continue
            accepted += 1
            for note in set(notes):
                departures_accepted[note] += 1
            mine = with_parents(archive.expected_tree())
            for reader in READERS:
                out = os.path.join(scratch, "x")
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                theirs, error = run_reader(reader, path, out)
                if error:
                    counts[reader]["reader error"] += 1
                    continue
                theirs = with_parents(theirs)
                if theirs == mine:
                    counts[reader]["same"] += 1
                elif reader == "zipfile" and with_parents(zipfile_utf8_view(theirs, archive)) == mine:
                    counts[reader]["same but UTF-8 names unflagged, shown in code page 437"] += 1
                elif theirs == raw_name_view(archive.expected_tree(), archive):
                    counts[reader]["same but non-UTF-8 names as raw bytes"] += 1
                else:
                    counts[reader]["DIFFERENT"] += 1
                    kept = os.path.join(keep, "diff-%d-%d.zip" % (args.seed, made - 1))
                    shutil.copyfile(path, kept)
                    different.append((reader, kept, notes, mine, theirs))
            if made % 200 == 0:
                print("... %d archives, %d accepted, %d DIFFERENT" % (made, accepted, len(different)), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("archives built: %d (seed %d); accepted by release-pack check extension: %d" % (made, args.seed, accepted))
    print("refused, by message:")
    for line, n in refusals.most_common():
        print("  %7d  %s" % (n, line))
    print("accepted archives with a departure of this kind (each can be canonical):")
    for note, n in departures_accepted.most_common():
        print("  %7d  %s" % (n, note))
    for reader in READERS:
        print("  %s: %s" % (reader, ", ".join("%s %d" % kv for kv in sorted(counts[reader].items()))))
    for reader, kept, notes, mine, theirs in different[:20]:
        only_ours = sorted(set(mine.items()) - set(theirs.items()))[:4]
        only_theirs = sorted(set(theirs.items()) - set(mine.items()))[:4]
        print("DIFFERENT %s %s %s\n  only ours:   %s\n  only theirs: %s" % (reader, kept, notes, only_ours,
                                                                           only_theirs))
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
