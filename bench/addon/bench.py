"""addon-gate against its peers on the same extension package, in one run:
`minisign -V` (the signature) followed by `unzip -tq` (every entry
decompressed and its CRC checked), which together do what addon-gate does.
The package is a ~500 MiB ZIP of ~5,000 DEFLATE entries. Prints wall time
(median of the runs), the ratio to the peers' combined time, and peak
resident set sizes against the archive size.

Usage: python3 bench.py ADDON_GATE [--entries N] [--size BYTES] [--runs N]
"""
import argparse
import base64
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

MIB = 1 << 20


def measure(argv, output=None):
    """Runs argv once; returns (seconds, peak RSS bytes, status). Its output is
    discarded, or appended (stdout then stderr, as text) to the list output.
    The peak comes from GNU time: a child forked straight from this process
    would count the interpreter's pages (and the package generator's) as its own."""
    with tempfile.NamedTemporaryFile("r") as report:
        sink = subprocess.DEVNULL if output is None else subprocess.PIPE
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv],
                              stdout=sink, stderr=sink, stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        peak_kib = int(report.read().strip().splitlines()[-1])
    if output is not None:
        output.append((proc.stdout + proc.stderr).decode(errors="replace").strip())
    return elapsed, peak_kib * 1024, proc.returncode


def write_package(path, entries, size):
    """Entries of 6-bit random text: DEFLATE has real Huffman work to do and
    shrinks each to about three quarters, so the archive lands near size."""
    rng = random.Random(20261213)
    alphabet = bytes(range(0x30, 0x70))
    table = bytes(alphabet[b & 63] for b in range(256))
    pool = rng.randbytes(64 * MIB).translate(table)
    per_entry = int(size / entries / 0.76)
    manifest = {"id": "bench-ext", "name": "Bench", "version": "1.0.0", "protocol": 1,
                "minAppVersion": "1.0.0", "background": {"kind": "javaScript", "entry": "background.js"},
                "dataVersion": 1}
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("background.js", "start();\n")
        for i in range(entries - 2):
            start = rng.randrange(0, len(pool) - per_entry)
            z.writestr("assets/%04d/%05d.bin" % (i // 100, i), pool[start:start + per_entry])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("addon_gate")
    parser.add_argument("--entries", type=int, default=5000)
    parser.add_argument("--size", type=int, default=500 * MIB)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="velkor-bench-addon-")
    try:
        package = os.path.join(work, "ext.zip")
        write_package(package, args.entries, args.size)
        archive_size = os.path.getsize(package)
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        sig = package + ".minisig"
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-x", sig], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        envelopes = []
        for name in (pub, sig):
            with open(name, "rb") as f, open(name + ".b64", "wb") as out:
                out.write(base64.b64encode(f.read()))
            envelopes.append(name + ".b64")

        ours = [args.addon_gate, envelopes[0], package, envelopes[1], "bench-ext", "1.0.0", "1.0.0", "any"]
        peers = [["minisign", "-V", "-q", "-p", pub, "-m", package, "-x", sig],
                 ["unzip", "-tq", package]]
        # Warm the page cache and check that everyone accepts the package.
        failed = False
        for argv in [ours] + peers:
            if measure(argv)[2] != 0:
                print(f"{argv[0]} refused the package", file=sys.stderr)
                failed = True

        gate_times, peer_times, gate_rss, peer_rss = [], [], [], []
        for _ in range(args.runs):
            t, rss, _ = measure(ours)
            gate_times.append(t)
            gate_rss.append(rss)
            total = 0.0
            for argv in peers:
                t, rss, _ = measure(argv)
                total += t
                peer_rss.append(rss)
            peer_times.append(total)
        g, p = statistics.median(gate_times), statistics.median(peer_times)
        peak = max(gate_rss)
        budget = archive_size + 16 * MIB
        print(f"package: {archive_size / MIB:.1f} MiB, {args.entries} DEFLATE entries, "
              f"{args.runs} runs each, median")
        print(f"addon-gate             {g:8.3f}s   peak RSS {peak / MIB:7.1f} MiB")
        print(f"minisign -V + unzip -tq {p:7.3f}s   peak RSS {max(peer_rss) / MIB:7.1f} MiB")
        print(f"ratio {g / p:.3f}x (target <= 0.9x): {'met' if g / p <= 0.9 else 'NOT met'}")
        print(f"addon-gate RSS - archive = {(peak - archive_size) / MIB:.1f} MiB "
              f"(target <= 16 MiB): {'met' if peak <= budget else 'NOT met'}")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
