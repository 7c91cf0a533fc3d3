"""Differential check of release-gate's bundle reading against GNU tar, bsdtar
and Python's tarfile.

    python3 fuzz/tar_differential.py RELEASE_GATE [--seconds 480] [--seed 1] [--keep DIR]

Makes valid update bundles with the real producers (GNU tar gnu, oldgnu,
posix, ustar and v7; bsdtar default, pax, ustar and gnutar; tarfile GNU, PAX
and USTAR), then mutates their tar bytes with changes aimed at the places
where readers part ways (header fields with the checksum made right again,
type flags, magic and version, the prefix area, PAX records of every kind,
GNU long-name and long-link records, size forms, numeric fields at the edge
of what tarfile reads as a number, trailing slashes, missing
end blocks, a second gzip member, duplicated or cut members, plain byte
flips), signs each mutant with a throwaway key and runs release-gate on it.
Every mutant release-gate verifies is unpacked by the three readers into
fresh directories; each reader that unpacks it without an error must give
exactly the files and links of the verified manifest (names, kinds, link
targets, bytes) plus package.json, and the same directories as the other
readers. A mutant where one does not is DIFFERENT: it is saved (under --keep,
default fuzz-tar-different/) and the status is 1.

Prints the counts: mutants made, refused by release-gate (by its line),
verified, and per reader how many verified mutants it unpacked the same, or
refused with an error of its own.
"""
import argparse
import base64
import collections
import hashlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools", "common"))
import tarwriter as tw  # noqa: E402

TARGET = "windows-x86_64"
VERSION = "1.4.0"
BLOCK = 512
LONG = "resources/" + "d" * 60 + "/" + "n" * 90 + ".pak"


def tree():
    return {
        "velkor-desktop.exe": b"MZ\x90\x00 windows",
        "resources/app.pak": b"pak" * 300,
        "resources/locales/de.pak": b"de",
        LONG: b"long",
        "resources/latest.pak": ("link", LONG[len("resources/"):]),
        "docs/readme.txt": b"read me\n",
    }


def lay_out(root):
    files = {}
    for rel, content in tree().items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
            files[rel] = "link:" + content[1]
        else:
            with open(path, "wb") as f:
                f.write(content)
            files[rel] = hashlib.sha256(content).hexdigest()
    os.chmod(os.path.join(root, "velkor-desktop.exe"), 0o755)
    manifest = {"protocol": 1, "version": VERSION, "target": TARGET, "application": "velkor-desktop.exe",
                "files": files}
    with open(os.path.join(root, "package.json"), "w") as f:
        json.dump(manifest, f, indent=2)


def seeds(work):
    """{producer: uncompressed tar bytes} of one valid bundle each."""
    root = os.path.join(work, "pkg")
    lay_out(root)
    names = sorted(os.listdir(root))
    out = {}
    # ustar and v7 have no room for the long link target of the tree.
    for fmt in ("gnu", "oldgnu", "posix"):
        path = os.path.join(work, fmt + ".tar")
        subprocess.run(["tar", "--format=" + fmt, "--sort=name", "-cf", path, "-C", root, "--", *names], check=True)
        out["gnu-" + fmt] = open(path, "rb").read()
    for fmt in (None, "pax", "gnutar"):
        path = os.path.join(work, "bsd-%s.tar" % fmt)
        subprocess.run(["bsdtar", *([] if fmt is None else ["--format=" + fmt]), "-cf", path, "-C", root, "--",
                        *names], check=True)
        out["bsd-%s" % fmt] = open(path, "rb").read()
    for fmt, label in ((tarfile.GNU_FORMAT, "GNU"), (tarfile.PAX_FORMAT, "PAX")):
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
            for name in names:
                tar.add(os.path.join(root, name), arcname=name)
        out["py-" + label] = buf.getvalue()
    return out


# --- tar bytes as members -------------------------------------------------

def split(data):
    """[(header, data bytes padded)] up to the first zero block."""
    members, at = [], 0
    while at + BLOCK <= len(data):
        header = data[at:at + BLOCK]
        if header == bytes(BLOCK):
            break
        try:
            size = int(header[124:136].split(b"\0")[0].strip() or b"0", 8)
        except ValueError:
            size = 0
        padded = (size + BLOCK - 1) // BLOCK * BLOCK
        members.append([bytearray(header), data[at + BLOCK:at + BLOCK + padded]])
        at += BLOCK + padded
    return members


def reseal(header):
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\x00 " % sum(header)


def name_of(header):
    return bytes(header[:100]).split(b"\0")[0].decode("utf-8", "replace")


def join(members, end=True):
    return b"".join(bytes(h) + d for h, d in members) + (bytes(2 * BLOCK) if end else b"")


KEYS = ["path", "linkpath", "size", "mtime", "comment", "hdrcharset", "GNU.sparse.name", "GNU.sparse.size",
        "GNU.sparse.major", "atime", "uname", "SCHILY.xattr.user.x", "LIBARCHIVE.creationtime"]


def pax_value(rng, key, members, member):
    names = [name_of(h) for h, _ in members] + ["velkor-desktop.exe", "docs/evil.exe", "/etc/passwd"]
    if key in ("path", "linkpath", "GNU.sparse.name"):
        value = rng.choice(names)
        return value + rng.choice(["", "", "/", "\n12 path=x"])
    if key in ("size", "GNU.sparse.size"):
        size = len(member[1].rstrip(b"\0"))
        return rng.choice([str(size), "0", "512", "+%d" % size, "%d " % size, "0%d" % size, "x"])
    return rng.choice(["1", "BINARY", "x\n13 path=p", ""])


def pax_data(rng, members, member):
    records = []
    for _ in range(rng.randint(1, 3)):
        key = rng.choice(KEYS)
        records.append(tw.pax_record(key, pax_value(rng, key, members, member)))
    if rng.random() < 0.2:
        records.append(records[0])  # a repeated key
    data = b"".join(records)
    if rng.random() < 0.2:
        data = rng.choice([b"+", b" ", b"\n", b"9 pathxa\n", b"8 path=ab\n"]) + data
    return data


def mutate(rng, tar, stats):
    members = split(tar)
    end, extra_member = True, None
    for _ in range(rng.randint(1, 3)):
        if not members:
            break
        i = rng.randrange(len(members))
        h, d = members[i]
        op = rng.randrange(15)
        stats[op] += 1
        if op == 0:  # a byte of a header, checksum made right again (mostly)
            at = rng.choice([rng.randrange(BLOCK), rng.randrange(100), 156, 257 + rng.randrange(8),
                             345 + rng.randrange(20), 124 + rng.randrange(12)])
            h[at] = rng.randrange(256)
            if rng.random() < 0.9:
                reseal(h)
        elif op == 1:
            h[156] = rng.choice(b"0\x002513LKxgS7")
            reseal(h)
        elif op == 2:
            h[257:265] = rng.choice([tw.USTAR, tw.GNU, tw.OLD, b"ustar\0\0\0", b"ustar\0 \0", b"ustar 00",
                                     b"USTAR\x0000"])
            reseal(h)
        elif op == 3:
            text = rng.choice([b"docs", b"resources", b"x", b"\x01"])
            h[345:345 + len(text)] = text
            reseal(h)
        elif op == 4:
            data = pax_data(rng, members, members[i])
            members.insert(i, [bytearray(tw.header("PaxHeader", size=len(data), typeflag=b"x")),
                               data + bytes(-len(data) % BLOCK)])
        elif op == 5:
            kind = rng.choice([b"L", b"K"])
            text = rng.choice([name_of(x) for x, _ in members] + ["velkor-desktop.exe", "docs/evil.exe"])
            rec = tw.long_name(text) if kind == b"L" else tw.long_link(text)
            members.insert(i, [bytearray(rec[:BLOCK]), rec[BLOCK:]])
        elif op == 6:  # another form of the same size, or another size
            size = int(h[124:136].split(b"\0")[0].strip() or b"0", 8) if h[124] < 0x80 else 0
            h[124:136] = rng.choice([
                b"\x80" + bytes(3) + size.to_bytes(8, "big"),
                b"\x80\x00\x00\x01" + size.to_bytes(8, "big"),
                b"\xff" * 4 + size.to_bytes(8, "big"),
                (" %o " % size).encode().ljust(12, b"\0"),
                ("%011o" % (size + BLOCK)).encode() + b"\0",
            ])
            reseal(h)
        elif op == 7:  # a directory or link declaring the next member as its data
            if i + 1 < len(members) and h[156] in b"25":
                nh, nd = members.pop(i + 1)
                d = bytes(nh) + nd
                members[i][1] = d
                h[124:136] = ("%011o" % len(d)).encode() + b"\0"
                reseal(h)
        elif op == 8:  # a trailing slash added or dropped
            name = bytes(h[:100]).split(b"\0")[0]
            name = name[:-1] if name.endswith(b"/") else name + b"/"
            if len(name) < 100:
                h[:100] = name.ljust(100, b"\0")
                reseal(h)
        elif op == 9:
            end = False
        elif op == 10:
            extra_member = join([[bytearray(tw.header("docs/evil.exe", size=4)), b"evil" + bytes(508)]])
        elif op == 11:
            members.insert(i, [bytearray(h), d])
        elif op == 12:
            del members[i]
        elif op == 14:  # a numeric field at the edge of what tarfile reads as a number
            at, length = rng.choice([(100, 8), (108, 8), (116, 8), (136, 12), (329, 8), (337, 8), (148, 8)])
            text = rng.choice([b"", b"0o644", b"-1", b"6_4_4", b"\x1c644", b" \xc2\xa0644", b"0o_", b"6__4",
                               b"644x", b"+ 644", b"\xff\x01", b"\x80\x7f", b"\x81", b"0O7_7"])
            h[at:at + length] = text[:length].ljust(length, b"\0")
            if at == 148:  # the right checksum behind a Unicode space, which only tarfile cannot read
                h[148:156] = b" " * 8
                h[148:156] = b"\xc2\xa0%06o" % sum(h)
            else:
                reseal(h)
        else:  # a plain byte anywhere in the data
            if d:
                d = bytearray(d)
                d[rng.randrange(len(d))] = rng.randrange(256)
                members[i][1] = bytes(d)
    body = tw.gzip_bytes(join(members, end))
    if extra_member is not None:
        body += tw.gzip_bytes(extra_member)
    return body


# --- readers ---------------------------------------------------------------

def snapshot(root):
    """{path: ("f", sha256) | ("l", target) | ("d",)} below root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                out[rel] = ("l", os.readlink(full))
            elif os.path.isdir(full):
                out[rel] = ("d",)
            else:
                with open(full, "rb") as f:
                    out[rel] = ("f", hashlib.sha256(f.read()).hexdigest())
    return out


def unpack(reader, artifact, into):
    os.mkdir(into)
    if reader == "tarfile":
        try:
            with tarfile.open(artifact, "r:gz") as tar:
                tar.extractall(into, filter="fully_trusted")
        except Exception as error:  # tarfile raises many kinds on hostile input
            return None, type(error).__name__
        return snapshot(into), None
    argv = ["tar", "-xf", artifact, "-C", into] if reader == "gnu-tar" else ["bsdtar", "-xf", artifact, "-C", into]
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        return None, "status %d" % proc.returncode
    return snapshot(into), None


def tarfile_stops_silently(artifact):
    """Whether tarfile's listing ends at a header block that is not all zero:
    it ends an archive without an error at the first later header it cannot
    parse (a numeric field that is not a number to it, a bad checksum by its
    own sum). release-gate refuses those headers, so a verified mutant where
    this happens is DIFFERENT."""
    import gzip
    try:
        with tarfile.open(artifact, "r:gz") as tar:
            tar.getmembers()
            stop = tar.offset
        raw = gzip.decompress(open(artifact, "rb").read())
    except Exception:  # the reader's own error is not a silent stop
        return False
    return len(raw) >= stop + BLOCK and raw[stop:stop + BLOCK] != bytes(BLOCK)


def model(manifest_bytes):
    files = json.loads(manifest_bytes)["files"]
    out = {"package.json": ("f", hashlib.sha256(manifest_bytes).hexdigest())}
    for rel, value in files.items():
        out[rel] = ("l", value[5:]) if value.startswith("link:") else ("f", value)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_gate")
    parser.add_argument("--seconds", type=float, default=480)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="fuzz-tar-different")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tar-differential-")
    counts = collections.Counter()
    refused = collections.Counter()
    readers = {r: collections.Counter() for r in ("gnu-tar", "bsdtar", "tarfile")}
    ops = collections.Counter()
    different = 0
    try:
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        key = os.path.join(work, "key.b64")
        with open(pub, "rb") as f, open(key, "wb") as out:
            out.write(base64.b64encode(f.read()))
        corpus = seeds(work)
        with open(os.path.join(work, "pkg", "package.json"), "rb") as f:
            manifest = f.read()
        want = model(manifest)
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, TMPDIR=tmp)
        deadline = time.monotonic() + args.seconds
        n = 0
        while time.monotonic() < deadline:
            n += 1
            producer = rng.choice(sorted(corpus))
            artifact = os.path.join(work, "m.tar.gz")
            with open(artifact, "wb") as f:
                f.write(mutate(rng, corpus[producer], ops) if n > len(corpus) else tw.gzip_bytes(corpus[producer]))
            sig = artifact + ".minisig"
            subprocess.run(["minisign", "-S", "-s", sec, "-m", artifact, "-x", sig, "-t", "version:" + VERSION],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL)
            sig64 = sig + ".b64"
            with open(sig, "rb") as f, open(sig64, "wb") as out:
                out.write(base64.b64encode(f.read()))
            proc = subprocess.run([args.release_gate, key, artifact, sig64, VERSION, TARGET], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            counts["mutants"] += 1
            if os.listdir(tmp):
                print("left under TMPDIR:", os.listdir(tmp))
                return 1
            if proc.returncode != 0:
                refused[proc.stderr.decode("utf-8", "replace").strip()] += 1
                continue
            counts["verified"] += 1
            seen = {}
            for reader in readers:
                into = os.path.join(work, "out-" + reader)
                snap, error = unpack(reader, artifact, into)
                shutil.rmtree(into, True)
                if error is not None:
                    readers[reader]["error: " + error] += 1
                    continue
                files = {p: v for p, v in snap.items() if v[0] != "d"}
                if files != want and reader == "tarfile" and tarfile_stops_silently(artifact):
                    readers[reader]["DIFFERENT: stops silently at an unparsable header"] += 1
                    seen[reader] = snap
                    continue
                seen[reader] = snap
                readers[reader]["same" if files == want else "DIFFERENT"] += 1
            dirs = {r: {p for p, v in s.items() if v[0] == "d"} for r, s in seen.items()}
            bad = any({p: v for p, v in s.items() if v[0] != "d"} != want for s in seen.values())
            bad |= len({frozenset(d) for d in dirs.values()}) > 1
            if bad:
                different += 1
                os.makedirs(args.keep, exist_ok=True)
                shutil.copy(artifact, os.path.join(args.keep, "different-%d.tar.gz" % n))
        print("mutants %d, verified %d, different %d" % (counts["mutants"], counts["verified"], different))
        print("release-gate refused:")
        for line, count in refused.most_common(20):
            print("  %6d  %s" % (count, line))
        rest = refused.most_common()[20:]
        if rest:
            print("  %6d  (%d other lines: numeric fields, manifest text, ...)" % (sum(c for _, c in rest), len(rest)))
        for reader, c in readers.items():
            print("%s: %s" % (reader, ", ".join("%s %d" % kv for kv in sorted(c.items()))))
        print("mutations applied (by kind 0-14):", dict(sorted(ops.items())))
    finally:
        shutil.rmtree(work, True)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
