"""release-gate's bundle mode against the peer pipeline on one realistic update
bundle, in one run.

The bundle: about 3,000 files and 400 MiB uncompressed (a Windows package: a
large executable, resource packs, many small locale and script files; half of
the bytes random, half text-like), packed with GNU tar and gzip -6, signed
with minisign. The peer pipeline does what a careful shell script would:
`minisign -V`, `tar -xzf` into a fresh directory, `sync`, `sha256sum` over every
file, and removal of the directory. Prints the median wall time of each, the
ratio, and release-gate's peak resident set size against the artifact size.

Usage: python3 bench.py RELEASE_GATE [--files N] [--mib M] [--runs R]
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


def measure(argv, env=None):
    """Runs argv once, output discarded; returns (seconds, peak RSS bytes).

    The peak comes from GNU time's report on its own child: a child forked
    from this Python process would carry the interpreter's peak into its
    ru_maxrss across exec."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], stdout=null,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode, proc.stderr.decode(errors="replace")))
        peak_kib = int(report.read().split()[-1])
    return elapsed, peak_kib * 1024


def content(rng, size):
    """Half random bytes, half text-like lines: gzip -6 shrinks it to roughly 55%."""
    half = size // 2
    random_part = rng.randbytes(half)
    words = [b"velkor", b"desktop", b"resource", b"locale", b"string", b"render", b"frame", b"0x1f"]
    text = bytearray()
    while len(text) < size - half:
        text += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return random_part + bytes(text[: size - half])


def make_package(root, files, total):
    rng = random.Random(2026)
    # A few large files carry most of the bytes, as in a real application.
    sizes = {"velkor-desktop.exe": total // 5, "resources/app.pak": total // 4, "resources/icudtl.dat": total // 20}
    rest = total - sum(sizes.values())
    small = files - len(sizes)
    weights = [rng.lognormvariate(0, 1.2) for _ in range(small)]
    scale = rest / sum(weights)
    for i, w in enumerate(weights):
        folder = ("locales", "scripts", "resources/images", "resources/fonts", "lib")[i % 5]
        sizes["%s/%02d/file-%05d.bin" % (folder, i % 37, i)] = max(1, int(w * scale))
    manifest = {}
    for rel, size in sizes.items():
        data = content(rng, size)
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        manifest[rel] = hashlib.sha256(data).hexdigest()
    with open(os.path.join(root, "package.json"), "w") as f:
        json.dump({"protocol": 1, "version": "1.4.0", "target": "windows-x86_64",
                   "application": "velkor-desktop.exe", "files": manifest}, f)
    return sum(sizes.values()), len(sizes)


def peer_pipeline(work, pub, artifact, sig):
    """minisign -V, then tar -xzf into a fresh directory, sync, sha256sum every file, removal."""
    target = os.path.join(work, "peer-extract")
    script = (
        'set -e\n'
        'minisign -V -q -p "$1" -m "$2" -x "$3"\n'
        'mkdir "$4"\n'
        'tar -xzf "$2" -C "$4"\n'
        'sync\n'
        'find "$4" -type f -print0 | xargs -0 sha256sum >/dev/null\n'
        'rm -rf "$4"\n'
    )
    return ["bash", "-c", script, "peer", pub, artifact, sig, target]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_gate")
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--mib", type=int, default=400)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", action="store_true", help="leave the bundle and keys behind for profiling")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bench-bundle-", dir=os.environ.get("BENCH_DIR"))
    try:
        root = os.path.join(work, "package")
        total, count = make_package(root, args.files, args.mib * MIB)
        artifact = os.path.join(work, "bundle.tar.gz")
        names = sorted(os.listdir(root))
        subprocess.run("tar --format=gnu -cf - -C %s -- %s | gzip -6 > %s"
                       % (root, " ".join(names), artifact), shell=True, check=True)
        shutil.rmtree(root)
        sec, pub_text = os.path.join(work, "k.sec"), os.path.join(work, "k.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub_text, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sig_text = artifact + ".minisig"
        subprocess.run(["minisign", "-S", "-s", sec, "-m", artifact, "-x", sig_text,
                        "-t", "timestamp:0\tversion:1.4.0"], check=True, stdout=subprocess.DEVNULL)
        pub_env, sig_env = os.path.join(work, "k.pub.b64"), os.path.join(work, "sig.b64")
        for src, dst in ((pub_text, pub_env), (sig_text, sig_env)):
            subprocess.run("base64 -w0 %s > %s" % (src, dst), shell=True, check=True)
        artifact_size = os.path.getsize(artifact)
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, TMPDIR=tmp)

        ours, peers, rss = [], [], []
        for _ in range(args.runs):
            t, r = measure([args.release_gate, pub_env, artifact, sig_env, "1.4.0", "windows-x86_64"], env)
            ours.append(t)
            rss.append(r)
            t, _ = measure(peer_pipeline(work, pub_text, artifact, sig_text))
            peers.append(t)

        ours_t, peer_t = statistics.median(ours), statistics.median(peers)
        print("bundle: %d files, %.1f MiB uncompressed, artifact %.1f MiB (gzip -6)"
              % (count, total / MIB, artifact_size / MIB))
        print("release-gate bundle mode: %.2f s (median of %d)" % (ours_t, args.runs))
        print("peer pipeline:            %.2f s (minisign -V; tar -xzf; sync; sha256sum; rm)" % peer_t)
        print("ratio: %.2fx (target <= 1.25x)" % (ours_t / peer_t))
        print("peak RSS: %.1f MiB; artifact + 32 MiB = %.1f MiB (%s)"
              % (max(rss) / MIB, (artifact_size + 32 * MIB) / MIB,
                 "within" if max(rss) <= artifact_size + 32 * MIB else "OVER"))
    finally:
        if args.keep:
            print("kept:", work)
        else:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
