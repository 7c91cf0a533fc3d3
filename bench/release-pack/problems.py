"""The cost of reporting every problem in one run.

A tree of 20,000 files (about 4 KiB each, half random bytes, half text, in
200 folders) is packed as it is, then with 1,000 of its files renamed to
names the gates refuse: a quarter reserved device names, a quarter names
ending in a dot, a quarter names holding a colon, a quarter names that
differ from a neighbour only in letter case. The clean run packs, compresses
and verifies the archive; the bad run must name all 1,000 problems (and the
count line) and write nothing. Both modes: bundle (with a Windows
executable) and extension (with a manifest).

Runs alternate between the two trees; the medians of wall time are printed
with the ratio bad / clean (goal: at most 2).

Usage: python3 problems.py RELEASE_PACK [--runs R]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 20000
BAD = 1000
FOLDERS = 200
GOAL = 2.0
MANIFEST = {"id": "bench", "version": "1.0.0", "protocol": 1, "minAppVersion": "1.0.0",
            "background": {"kind": "javaScript", "entry": "background.js"}, "dataVersion": 1}


def content(rng, size):
    half = size // 2
    words = [b"velkor", b"desktop", b"resource", b"locale", b"string", b"render"]
    text = bytearray()
    while len(text) < size - half:
        text += b" ".join(rng.choice(words) for _ in range(10)) + b"\n"
    return rng.randbytes(half) + bytes(text[: size - half])


def names(first):
    """FILES paths, the first one given."""
    paths = [first]
    for i in range(FILES - 1):
        paths.append("assets/%03d/file-%05d.bin" % (i % FOLDERS, i))
    return paths


def bad_name(path, k):
    folder, name = path.rsplit("/", 1)
    stem = name[: -len(".bin")]
    kind = k % 4
    if kind == 0:
        return "%s/aux-%05d/CON.txt" % (folder, k)     # reserved device name in a folder of its own
    if kind == 1:
        return "%s/%s." % (folder, stem)               # trailing dot
    if kind == 2:
        return "%s/%s:x.bin" % (folder, stem)          # colon
    return None                                        # case duplicate: below


def lay_out(root, paths, rng):
    for rel in paths:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(rng, rng.randint(2048, 6144)))


def make_trees(work, first, extra):
    rng = random.Random(26)
    clean = os.path.join(work, "clean")
    paths = names(first)
    lay_out(clean, paths, rng)
    for rel, data in extra.items():
        with open(os.path.join(clean, rel), "wb") as f:
            f.write(data)
    bad = os.path.join(work, "bad")
    shutil.copytree(clean, bad)
    # Every 19th file (never the first), so the bad names spread over the tree.
    chosen = paths[1::19][:BAD]
    assert len(chosen) == BAD
    for k, rel in enumerate(chosen):
        renamed = bad_name(rel, k)
        if renamed is None:
            # The name of the next file of the same folder, in capitals: one
            # name with it to a case-insensitive file system. That file is
            # never one of the chosen (200 is no multiple of 19).
            folder = rel.rsplit("/", 1)[0]
            index = int(rel[-len("00000.bin"):-len(".bin")])
            renamed = folder + "/" + ("file-%05d.bin" % (index + FOLDERS)).upper()
        target = os.path.join(bad, renamed)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.rename(os.path.join(bad, rel), target)
    return clean, bad


def run(argv, expect_status):
    start = time.perf_counter()
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != expect_status:
        sys.exit("%s exited %d: %s" % (argv, proc.returncode, proc.stderr[-2000:].decode(errors="replace")))
    return elapsed, proc


def bench_mode(work, tool, mode, runs):
    if mode == "bundle":
        clean, bad = make_trees(work, "velkor-desktop.exe", {})
        command = lambda tree, out: [tool, mode, tree, "windows-x86_64", "1.4.0", out]
    else:
        clean, bad = make_trees(work, "background.js", {"manifest.json": json.dumps(MANIFEST).encode()})
        command = lambda tree, out: [tool, mode, tree, out]
    out = os.path.join(work, "out")
    clean_times, bad_times = [], []
    # One warm-up each (page cache, dentries), then alternating runs.
    for i in range(runs + 1):
        elapsed, _ = run(command(clean, out), 0)
        os.remove(out)
        if i:
            clean_times.append(elapsed)
        elapsed, proc = run(command(bad, out), 1)
        lines = proc.stderr.split(b"\n")
        if len(lines) != BAD + 2 or lines[-2] != b"%d problems" % BAD or os.path.lexists(out):
            sys.exit("%s: expected %d problem lines and the count, nothing written; got %d lines ending %r"
                     % (mode, BAD, len(lines) - 1, lines[-2:]))
        if i:
            bad_times.append(elapsed)
    shutil.rmtree(clean)
    shutil.rmtree(bad)
    return statistics.median(clean_times), statistics.median(bad_times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_pack")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.abspath(args.release_pack)
    failed = False
    with tempfile.TemporaryDirectory(prefix="bench-problems-") as work:
        for mode in ("bundle", "extension"):
            clean, bad = bench_mode(work, tool, mode, args.runs)
            ratio = bad / clean
            failed |= ratio > GOAL
            print("%-9s clean pack %.3f s, %d problems reported in %.3f s: %.3fx (goal <= %.1fx)"
                  % (mode, clean, BAD, bad, ratio, GOAL))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
