"""Differential checks of our ZIP reading against other common readers.

    python3 fuzz/zip_differential.py fuzz/build/zip_list CORPUS_DIR [...]
    python3 fuzz/zip_differential.py --extract [--limit N] fuzz/build/zip_list CORPUS_DIR [...]

The second form compares what is extracted (see extract_main below); the
first compares entry lists with Python's zipfile:

Runs every file of the corpora through the zip_list harness (listing mode)
and through zipfile.ZipFile, and sorts each file into one of:

  agree          both accept with the same entries (raw name, sizes, CRC-32,
                 local header position, in directory order), or both refuse
  we refuse      zipfile lists entries, we refuse the archive (we are
                 stricter: record count, directory bounds, ZIP64 head ...)
  we accept      we list entries, zipfile refuses the archive
  known rule     both accept, the lists differ by a known difference of rules,
                 counted and printed by cause: a last end record whose comment
                 runs past the end (we pass it over, zipfile takes it)
                 (a ZIP64 locator before an end record with no saturated field,
                 once a known rule, is now refused: "we refuse")
  DIFFERENT      both accept, the lists differ: two readers would see two
                 archives; every such file is printed, and the status is 1

Python's zipfile searches for the end record only in the last 64 KiB and
trusts the directory size over the record count, so "we refuse" is expected
and printed only as counts with a few examples per message.
"""
import collections
import io
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

BATCH = 400


def python_list(data):
    """(entries, error): zipfile's reading."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            out = []
            for info in z.infolist():
                raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                out.append((raw.hex() or "-", info.file_size, info.compress_size, info.CRC, info.header_offset))
            return out, None
    except Exception as error:  # zipfile raises many kinds on hostile input
        return None, "%s: %s" % (type(error).__name__, error)


def end_record_cause(data):
    """Known differences in finding the end record, or None."""
    last = data.rfind(b"PK\x05\x06", max(len(data) - 65536 - 22, 0))
    if last < 0 or len(data) - last < 22:
        return None
    comment, = struct.unpack_from("<H", data, last + 20)
    if last + 22 + comment > len(data):
        return "end record's comment runs past the end: we pass it over, zipfile takes it"
    total, size, offset = struct.unpack_from("<HII", data, last + 10)
    saturated = total == 0xFFFF or size == 0xFFFFFFFF or offset == 0xFFFFFFFF
    if not saturated and last >= 20 and data[last - 20:last - 16] == b"PK\x06\x07":
        return "ZIP64 locator before an end record with no saturated field: we read 32-bit, zipfile ZIP64"
    return None


def cause(data):
    """The known reason two lists differ, or None."""
    return end_record_cause(data)


def our_lists(harness, paths):
    env = dict(os.environ, VELKOR_ZIP_LIST="1")
    lists = {}
    for start in range(0, len(paths), BATCH):
        proc = subprocess.run([harness, *paths[start:start + BATCH]], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True)
        key = None
        for line in proc.stdout.decode("utf-8", "replace").splitlines():
            if line.startswith("FILE "):
                _, crc, size = line.split(" ")
                key = (int(crc, 16), int(size))
                lists[key] = [None, None]
            elif line == "OK":
                lists[key][0] = []
            elif line.startswith("ERR "):
                lists[key][1] = line[4:]
            else:
                name, size, csize, crc, offset = line.split(" ")
                lists[key][0].append((name, int(size), int(csize), int(crc, 16), int(offset)))
    return lists


def main():
    harness, corpora = sys.argv[1], sys.argv[2:]
    paths = sorted(os.path.join(d, f) for d in corpora for f in os.listdir(d))
    ours = our_lists(harness, paths)
    counts = collections.Counter()
    refused = collections.defaultdict(list)
    accepted = collections.defaultdict(list)
    known = collections.defaultdict(list)
    different = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        mine, my_error = ours[(zlib.crc32(data), len(data))]
        theirs, their_error = python_list(data)
        if mine is None and theirs is None:
            counts["agree (both refuse)"] += 1
        elif mine is not None and theirs is not None:
            if mine == theirs:
                counts["agree (same entries)"] += 1
            elif cause(data):
                counts["differ, known rule"] += 1
                known[cause(data)].append(path)
            else:
                counts["DIFFERENT"] += 1
                different.append((path, mine, theirs))
        elif mine is None:
            counts["we refuse, zipfile lists"] += 1
            refused[my_error].append(path)
        else:
            counts["we accept, zipfile refuses"] += 1
            accepted[their_error.split(":")[0]].append(path)
    print("files: %d" % len(paths))
    for what, n in sorted(counts.items()):
        print("  %-28s %d" % (what, n))
    for title, groups in (("we refuse, zipfile lists", refused), ("we accept, zipfile refuses", accepted),
                          ("differ by a known rule", known)):
        if groups:
            print(title + ", by reason:")
            for reason, files in sorted(groups.items(), key=lambda kv: -len(kv[1])):
                print("  %6d  %s  (e.g. %s)" % (len(files), reason, os.path.basename(files[0])))
    for path, mine, theirs in different[:20]:
        print("DIFFERENT %s\n  ours:    %s\n  zipfile: %s" % (path, mine[:4], theirs[:4]))
    return 1 if different else 0


# ---------------------------------------------------------------- extraction

# Every file the verifier's walk accepts (the harness prints what an installer
# writes: each path, its kind, the CRC-32 and size of its content) is
# extracted by each reader below into a fresh directory, and the trees are
# compared: names, kinds (file, directory, link, other) and bytes. A reader
# that reports an error (non-zero status, or an exception) has not silently
# extracted another archive, and is counted apart. Where the trees differ
# without an error, two readers would install two extensions from one signed
# archive: every such file is printed, and the status is 1.
#
# Two differences are known and counted apart:
# - Python's zipfile shows a name without the UTF-8 flag through code page
#   437 even when its bytes are valid UTF-8 (Info-ZIP's zip writes such
#   names); the verifier reads them as UTF-8.
# - Non-ASCII names without the UTF-8 flag: unzip, bsdtar and 7-Zip write a
#   name that is not UTF-8 as its raw bytes (the verifier reads it through
#   code page 437), and unzip translates the name of an MS-DOS entry from the
#   OEM code page to ISO 8859-1 (fastjar writes UTF-8 names so). The trees
#   are then the same but for the names of those entries: same kinds, same
#   bytes.

READERS = ["unzip", "bsdtar (file)", "bsdtar (pipe)", "7-Zip", "zipfile"]


def our_trees(harness, paths):
    env = dict(os.environ, VELKOR_ZIP_EXTRACT="1")
    trees = {}
    for start in range(0, len(paths), BATCH):
        proc = subprocess.run([harness, *paths[start:start + BATCH]], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True)
        key = None
        for line in proc.stdout.decode("utf-8", "replace").splitlines():
            if line.startswith("FILE "):
                _, crc, size = line.split(" ")
                key = (int(crc, 16), int(size))
                trees[key] = None
            elif line == "OK":
                trees[key] = {}
            elif line.startswith("ERR "):
                pass
            else:
                kind, name, crc, size = line.split(" ")
                path = b"" if name == "-" else bytes.fromhex(name)
                trees[key][path] = (kind, int(crc, 16), int(size)) if kind == "f" else (kind,)
    return trees


def with_parents(tree):
    """The tree with every directory that extraction creates on the way."""
    out = dict(tree)
    for path in tree:
        parts = path.split(b"/")
        for n in range(1, len(parts)):
            out.setdefault(b"/".join(parts[:n]), ("d",))
    return out


def disk_tree(root):
    tree = {}
    broot = os.fsencode(root)
    for dirpath, dirnames, filenames in os.walk(broot):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, broot)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                tree[rel] = ("l", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ("d",)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    data = f.read()
                tree[rel] = ("f", zlib.crc32(data), len(data))
            else:
                tree[rel] = ("o",)
    return tree


def run_reader(reader, path, out):
    """(tree, error) of one extraction."""
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=20)
    try:
        if reader == "unzip":
            rc = subprocess.run(["unzip", "-qq", "-o", path, "-d", out], stdin=subprocess.DEVNULL, **quiet).returncode
        elif reader == "bsdtar (file)":
            rc = subprocess.run(["bsdtar", "-xf", path, "-C", out], stdin=subprocess.DEVNULL, **quiet).returncode
        elif reader == "bsdtar (pipe)":
            # A real pipe: handed the file as standard input, bsdtar could
            # seek to the central directory.
            cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                rc = subprocess.run(["bsdtar", "-xf", "-", "-C", out], stdin=cat.stdout, **quiet).returncode
            finally:
                cat.stdout.close()
                cat.wait()
        elif reader == "7-Zip":
            rc = subprocess.run(["7z", "x", "-y", "-o" + out, path], stdin=subprocess.DEVNULL, **quiet).returncode
        else:
            return zipfile_tree(path)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    if rc != 0:
        return None, "status %d" % rc
    return disk_tree(out), None


def zipfile_tree(path, utf8_names=False):
    """zipfile's reading as a tree; utf8_names: unflagged names taken as UTF-8 when they are."""
    try:
        tree = {}
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                name = info.filename
                if utf8_names and not info.flag_bits & 0x800:
                    raw = info.orig_filename.encode("cp437")
                    try:
                        name = raw.decode("utf-8")
                    except UnicodeDecodeError:
                        pass
                key = name.rstrip("/").encode("utf-8")
                if name.endswith("/"):
                    tree[key] = ("d",)
                else:
                    data = z.read(info)
                    tree[key] = ("f", zlib.crc32(data), len(data))
        return tree, None
    except Exception as error:  # zipfile raises many kinds on hostile input
        return None, type(error).__name__


def same_but_unflagged_names(mine, theirs):
    """Equal trees once paths with a non-ASCII byte are compared by kind and bytes only."""
    def split(tree):
        plain = {p: v for p, v in tree.items() if max(p, default=0) < 0x80}
        other = sorted(v for p, v in tree.items() if max(p, default=0) >= 0x80 and v[0] != "d")
        return plain, other
    return split(mine) == split(theirs)


def extract_main(argv):
    limit = 2000
    if argv[:1] == ["--limit"]:
        limit, argv = int(argv[1]), argv[2:]
    harness, corpora = argv[0], argv[1:]
    paths = sorted(os.path.join(d, f) for d in corpora for f in os.listdir(d))
    ours = our_trees(harness, paths)
    accepted = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        if ours.get((zlib.crc32(data), len(data))) is not None:
            accepted.append((path, ours[(zlib.crc32(data), len(data))]))
    total_accepted = len(accepted)
    random.Random(17).shuffle(accepted)
    accepted = accepted[:limit]
    counts = {r: collections.Counter() for r in READERS}
    different = []
    scratch = tempfile.mkdtemp(prefix="zipdiff-")
    try:
        for path, tree in accepted:
            mine = with_parents(tree)
            for reader in READERS:
                out = os.path.join(scratch, "x")
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                theirs, error = run_reader(reader, path, out)
                if error:
                    counts[reader]["reader error (" + error + ")"] += 1
                elif with_parents(theirs) == mine:
                    counts[reader]["same tree"] += 1
                elif reader == "zipfile" and with_parents(zipfile_tree(path, utf8_names=True)[0] or {}) == mine:
                    counts[reader]["same but for UTF-8 names shown in code page 437"] += 1
                elif same_but_unflagged_names(mine, with_parents(theirs)):
                    counts[reader]["same but for non-ASCII names without the flag"] += 1
                else:
                    counts[reader]["DIFFERENT"] += 1
                    different.append((reader, path, mine, theirs))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("files the walk accepts: %d of %d (compared: %d)" % (total_accepted, len(paths), len(accepted)))
    for reader in READERS:
        print("  %s: %s" % (reader, ", ".join("%s %d" % kv for kv in sorted(counts[reader].items()))))
    for reader, path, mine, theirs in different[:20]:
        only_ours = sorted(set(mine.items()) - set(with_parents(theirs).items()))[:4]
        only_theirs = sorted(set(with_parents(theirs).items()) - set(mine.items()))[:4]
        print("DIFFERENT %s %s\n  only ours:   %s\n  only theirs: %s" % (reader, path, only_ours, only_theirs))
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(extract_main(sys.argv[2:]) if sys.argv[1:2] == ["--extract"] else main())
