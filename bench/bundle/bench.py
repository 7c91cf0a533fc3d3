"""release-gate's bundle mode against the shell pipeline, on four bundles, in
one run.

The bundles (Windows packages, packed with GNU tar and gzip -6, signed with
minisign):

- app:    about 3,000 files, 400 MiB uncompressed: a large executable and
          resource packs carry most of the bytes, the rest is many small
          files; half of the bytes random, half text-like;
- small:  20,000 files of about 8 KiB each;
- few:    50 files, 20 MiB;
- empty:  32,768 entries (32 directories and empty files): the entry limit.

The pipeline does what a careful shell script would: `minisign -V`,
`tar -xzf` into a fresh directory, `sync`, `sha256sum -c` of every file,
removal of the directory. Runs alternate between release-gate and the
pipeline, bundle after bundle; the medians of wall time and CPU time (user +
system, children included) are printed with their ratios, and release-gate's
peak resident set size against the artifact size.

With --portable, a second release-gate, built in the portable configuration
(-DVELKOR_PORTABLE=ON: POSIX calls only, no kernel queues), runs beside the
first on the same bundles and its figures are printed with it.

Usage: python3 bench.py RELEASE_GATE [--portable RELEASE_GATE] [--runs R] [--only app,small,few,empty] [--keep]
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
VERSION = "1.4.0"
TARGET = "windows-x86_64"
EXECUTABLE = "velkor-desktop.exe"
GOALS = {"app": 0.6, "small": 0.8, "few": 0.8, "empty": None}


def measure(argv, env=None):
    """Runs argv once, output discarded; returns (wall s, CPU s, peak RSS bytes).

    CPU and peak come from GNU time's report on its own child: a child
    forked from this Python process would carry the interpreter's peak into
    its ru_maxrss across exec."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name, *argv], stdout=null,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode, proc.stderr.decode(errors="replace")))
        user, system, peak_kib = report.read().split()[-3:]
    return elapsed, float(user) + float(system), int(peak_kib) * 1024


def content(rng, size):
    """Half random bytes, half text-like lines: gzip -6 shrinks it to roughly 55%."""
    half = size // 2
    random_part = rng.randbytes(half)
    words = [b"velkor", b"desktop", b"resource", b"locale", b"string", b"render", b"frame", b"0x1f"]
    text = bytearray()
    while len(text) < size - half:
        text += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return random_part + bytes(text[: size - half])


def app_sizes(rng, files, total):
    """A few large files carry most of the bytes, as in a real application."""
    sizes = {EXECUTABLE: total // 5, "resources/app.pak": total // 4, "resources/icudtl.dat": total // 20}
    rest = total - sum(sizes.values())
    small = files - len(sizes)
    weights = [rng.lognormvariate(0, 1.2) for _ in range(small)]
    scale = rest / sum(weights)
    for i, w in enumerate(weights):
        folder = ("locales", "scripts", "resources/images", "resources/fonts", "lib")[i % 5]
        sizes["%s/%02d/file-%05d.bin" % (folder, i % 37, i)] = max(1, int(w * scale))
    return sizes


def small_sizes(rng, files):
    sizes = {EXECUTABLE: 8192}
    for i in range(files - 1):
        sizes["assets/%03d/file-%05d.bin" % (i % 200, i)] = rng.randint(4096, 12288)
    return sizes


def empty_sizes():
    # 32 directory entries, the executable, package.json and empty files up
    # to 32,768 entries in all.
    sizes = {EXECUTABLE: 0}
    for i in range(32768 - 32 - 2):
        sizes["d%02d/e%05d" % (i % 32, i)] = 0
    return sizes


def make_package(root, sizes, rng):
    digests = {}
    for rel, size in sizes.items():
        data = content(rng, size) if size else b""
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        digests[rel] = hashlib.sha256(data).hexdigest()
    with open(os.path.join(root, "package.json"), "w") as f:
        json.dump({"protocol": 1, "version": VERSION, "target": TARGET, "application": EXECUTABLE,
                   "files": digests}, f)
    with open(os.path.join(root, "..", "SHA256SUMS"), "w") as f:
        for rel, digest in sorted(digests.items()):
            f.write("%s  %s\n" % (digest, rel))
    return sum(sizes.values()), len(sizes)


class Bundle:
    def __init__(self, work, name, sizes, seed):
        self.name = name
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        root = os.path.join(self.dir, "package")
        self.total, self.files = make_package(root, sizes, random.Random(seed))
        self.artifact = os.path.join(self.dir, "bundle.tar.gz")
        names = sorted(os.listdir(root))
        subprocess.run("tar --format=gnu -cf - -C %s -- %s | gzip -6 > %s" % (root, " ".join(names), self.artifact),
                       shell=True, check=True)
        self.entries = int(subprocess.run("tar -tzf %s | wc -l" % self.artifact, shell=True, check=True,
                                          capture_output=True).stdout)
        shutil.rmtree(root)
        self.size = os.path.getsize(self.artifact)


def pipeline(work, pub, bundle, sig):
    """minisign -V, then tar -xzf into a fresh directory, sync, sha256sum -c, removal."""
    target = os.path.join(work, "peer-extract")
    script = (
        'set -e\n'
        'minisign -V -q -p "$1" -m "$2" -x "$3"\n'
        'mkdir "$4"\n'
        'tar -xzf "$2" -C "$4"\n'
        'sync\n'
        '(cd "$4" && sha256sum -c --quiet "$5")\n'
        'rm -rf "$4"\n'
    )
    return ["bash", "-c", script, "peer", pub, bundle.artifact, sig, target, os.path.join(bundle.dir, "SHA256SUMS")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_gate")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", default="app,small,few,empty")
    parser.add_argument("--keep", action="store_true", help="leave the bundles and keys behind for profiling")
    parser.add_argument("--portable", help="release-gate of a portable build, measured beside the first")
    args = parser.parse_args()
    chosen = args.only.split(",")

    work = tempfile.mkdtemp(prefix="bench-bundle-", dir=os.environ.get("BENCH_DIR"))
    try:
        shapes = {
            "app": lambda: app_sizes(random.Random(2026), 3000, 400 * MIB),
            "small": lambda: small_sizes(random.Random(2027), 20000),
            "few": lambda: app_sizes(random.Random(2028), 50, 20 * MIB),
            "empty": empty_sizes,
        }
        bundles = [Bundle(work, name, shapes[name](), seed) for seed, name in enumerate(chosen)]

        sec, pub_text = os.path.join(work, "k.sec"), os.path.join(work, "k.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub_text, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pub_env = os.path.join(work, "k.pub.b64")
        subprocess.run("base64 -w0 %s > %s" % (pub_text, pub_env), shell=True, check=True)
        for bundle in bundles:
            bundle.sig_text = bundle.artifact + ".minisig"
            subprocess.run(["minisign", "-S", "-s", sec, "-m", bundle.artifact, "-x", bundle.sig_text,
                            "-t", "timestamp:0\tversion:" + VERSION], check=True, stdout=subprocess.DEVNULL)
            bundle.sig_env = os.path.join(bundle.dir, "sig.b64")
            subprocess.run("base64 -w0 %s > %s" % (bundle.sig_text, bundle.sig_env), shell=True, check=True)
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, TMPDIR=tmp)

        results = {b.name: {"ours": [], "peer": [], "rss": [], "portable": []} for b in bundles}
        load_before = os.getloadavg()[0]
        for _ in range(args.runs):
            for bundle in bundles:
                wall, cpu, rss = measure([args.release_gate, pub_env, bundle.artifact, bundle.sig_env, VERSION,
                                          TARGET], env)
                results[bundle.name]["ours"].append((wall, cpu))
                results[bundle.name]["rss"].append(rss)
                if args.portable:
                    wall, cpu, _ = measure([args.portable, pub_env, bundle.artifact, bundle.sig_env, VERSION,
                                            TARGET], env)
                    results[bundle.name]["portable"].append((wall, cpu))
                wall, cpu, _ = measure(pipeline(work, pub_text, bundle, bundle.sig_text))
                results[bundle.name]["peer"].append((wall, cpu))
        load_after = os.getloadavg()[0]

        print("load average (1 min) %.1f before, %.1f after; medians of %d interleaved runs"
              % (load_before, load_after, args.runs))
        for bundle in bundles:
            r = results[bundle.name]
            ours_wall = statistics.median(w for w, _ in r["ours"])
            ours_cpu = statistics.median(c for _, c in r["ours"])
            peer_wall = statistics.median(w for w, _ in r["peer"])
            peer_cpu = statistics.median(c for _, c in r["peer"])
            goal = GOALS[bundle.name]
            verdict = "" if goal is None else " (goal <= %.1fx: %s)" % (goal, "met" if ours_wall / peer_wall <= goal
                                                                            else "NOT met")
            peak = max(r["rss"])
            print("%s: %d files, %d entries, %.1f MiB unpacked, artifact %.1f MiB"
                  % (bundle.name, bundle.files, bundle.entries, bundle.total / MIB, bundle.size / MIB))
            print("  release-gate %.2f s wall, %.2f s CPU; pipeline %.2f s wall, %.2f s CPU"
                  % (ours_wall, ours_cpu, peer_wall, peer_cpu))
            print("  ratio: wall %.2fx%s, CPU %.2fx" % (ours_wall / peer_wall, verdict, ours_cpu / peer_cpu))
            if r["portable"]:
                portable_wall = statistics.median(w for w, _ in r["portable"])
                portable_cpu = statistics.median(c for _, c in r["portable"])
                print("  portable release-gate %.2f s wall, %.2f s CPU: %.2fx the Linux layer's wall, %.2fx the "
                      "pipeline's" % (portable_wall, portable_cpu, portable_wall / ours_wall, portable_wall / peer_wall))
            print("  peak RSS %.1f MiB = artifact + %.1f MiB (goal <= +32 MiB: %s)"
                  % (peak / MIB, (peak - bundle.size) / MIB, "met" if peak <= bundle.size + 32 * MIB else "NOT met"))
    finally:
        if args.keep:
            print("kept:", work)
        else:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
