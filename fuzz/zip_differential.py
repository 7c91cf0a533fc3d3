"""Differential check of our ZIP entry list against Python's zipfile.

    python3 fuzz/zip_differential.py fuzz/build/zip_list CORPUS_DIR [...]

Runs every file of the corpora through the zip_list harness (listing mode)
and through zipfile.ZipFile, and sorts each file into one of:

  agree          both accept with the same entries (raw name, sizes, CRC-32,
                 local header position, in directory order), or both refuse
  we refuse      zipfile lists entries, we refuse the archive (we are
                 stricter: record count, directory bounds, ZIP64 head ...)
  we accept      we list entries, zipfile refuses the archive
  known rule     both accept, the lists differ by a known difference of rules,
                 counted and printed by cause: a ZIP64 extra field of 24 bytes
                 or more (we take all three values from it, zipfile only those
                 whose 32-bit field is 0xFFFFFFFF); a last end record whose
                 comment runs past the end (we pass it over, zipfile takes
                 it); a ZIP64 locator before an end record with no saturated
                 field (we take the 32-bit route, zipfile the ZIP64 record)
  DIFFERENT      both accept, the lists differ: two readers would see two
                 archives; every such file is printed, and the status is 1

Python's zipfile searches for the end record only in the last 64 KiB and
trusts the directory size over the record count, so "we refuse" is expected
and printed only as counts with a few examples per message.
"""
import collections
import io
import os
import struct
import subprocess
import sys
import zipfile
import zlib

BATCH = 400


def python_list(data):
    """(entries, extras, error): zipfile's reading, each record's extra field."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            out, extras = [], []
            for info in z.infolist():
                raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                out.append((raw.hex() or "-", info.file_size, info.compress_size, info.CRC, info.header_offset))
                extras.append(info.extra)
            return out, extras, None
    except Exception as error:  # zipfile raises many kinds on hostile input
        return None, None, "%s: %s" % (type(error).__name__, error)


def wide_zip64_field(extra):
    """True when the first ZIP64 field of extra declares 24 bytes or more."""
    at = 0
    while len(extra) - at >= 4:
        kind, length = struct.unpack_from("<HH", extra, at)
        if kind == 1:
            return length >= 24
        at += 4 + length
    return False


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


def cause(mine, theirs, extras, data):
    """The known reason two lists differ, or None."""
    found = end_record_cause(data)
    if found:
        return found
    if len(mine) != len(theirs):
        return None
    for a, b, extra in zip(mine, theirs, extras):
        # A ZIP64 field of 24 bytes or more gives all three values to us;
        # zipfile takes only those whose 32-bit field is saturated, in turn.
        if a != b and not (a[0] == b[0] and a[3] == b[3] and wide_zip64_field(extra)):
            return None
    return "ZIP64 field of 24+ bytes: we read all three values, zipfile only the saturated ones"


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
        theirs, extras, their_error = python_list(data)
        if mine is None and theirs is None:
            counts["agree (both refuse)"] += 1
        elif mine is not None and theirs is not None:
            if mine == theirs:
                counts["agree (same entries)"] += 1
            elif cause(mine, theirs, extras, data):
                counts["differ, known rule"] += 1
                known[cause(mine, theirs, extras, data)].append(path)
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


if __name__ == "__main__":
    sys.exit(main())
