"""release-gate against `minisign -V` on the same 1 GiB artifact, prehashed
and legacy, in one run. Prints wall time (median of the runs), the ratio to
minisign, and each program's peak resident set size.

Usage: python3 bench.py RELEASE_GATE [--size BYTES] [--runs N]
"""
import argparse
import base64
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


GNU_TIME = "/usr/bin/time"


def measure(argv):
    """Runs argv once with output discarded; returns (seconds, peak RSS bytes, status).

    The peak comes from GNU time when it is there: a child forked straight from
    this interpreter would count the interpreter's own pages in its peak until
    it execs. Without GNU time, wait4's figure is used (an upper bound)."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        wrapped = [GNU_TIME, "-f", "%M", "-o", report.name, *argv] if os.path.exists(GNU_TIME) else argv
        start = time.perf_counter()
        proc = subprocess.Popen(wrapped, stdout=null, stderr=null, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        peak = usage.ru_maxrss * 1024
        if wrapped is not argv:
            lines = report.read().split()
            peak = int(lines[-1]) * 1024 if lines else peak
    return elapsed, peak, os.waitstatus_to_exitcode(status)


def write_artifact(path, size):
    """Pseudo-random content, written in 16 MiB pieces (never held whole here)."""
    rng = random.Random(20261213)
    block = rng.randbytes(16 * MIB)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            # Rotate so consecutive blocks differ.
            block = block[1:] + block[:1]
            left -= n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_gate")
    parser.add_argument("--size", type=int, default=1 << 30)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    # An interrupted run still removes its gigabyte.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    work = tempfile.mkdtemp(prefix="velkor-bench-")
    try:
        artifact = os.path.join(work, "update.bin")
        write_artifact(artifact, args.size)
        pub = os.path.join(work, "key.pub")
        sec = os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pub_b64 = os.path.join(work, "key.pub.b64")
        with open(pub, "rb") as f, open(pub_b64, "wb") as out:
            out.write(base64.b64encode(f.read()))

        print(f"artifact: {args.size} bytes ({args.size / MIB:.0f} MiB), {args.runs} runs each, median")
        print(f"{'mode':<10} {'release-gate':>13} {'minisign -V':>12} {'ratio':>7} "
              f"{'gate RSS':>11} {'minisign RSS':>13} {'RSS - artifact':>15}")
        failed = False
        for mode, legacy in (("prehashed", False), ("legacy", True)):
            sig = os.path.join(work, f"{mode}.minisig")
            cmd = ["minisign", "-S", "-s", sec, "-m", artifact, "-x", sig, "-t", "version:1.4.0"]
            if legacy:
                cmd.append("-l")
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sig_b64 = sig + ".b64"
            with open(sig, "rb") as f, open(sig_b64, "wb") as out:
                out.write(base64.b64encode(f.read()))

            ours = [args.release_gate, pub_b64, artifact, sig_b64, "1.4.0"]
            theirs = ["minisign", "-V", "-q", "-p", pub, "-m", artifact, "-x", sig]
            # Warm the page cache and check both accept the files.
            for argv in (ours, theirs):
                if measure(argv)[2] != 0:
                    print(f"{mode}: {argv[0]} refused the files", file=sys.stderr)
                    failed = True
            gate_times, mini_times, gate_rss, mini_rss = [], [], [], []
            for _ in range(args.runs):
                t, rss, _ = measure(ours)
                gate_times.append(t)
                gate_rss.append(rss)
                t, rss, _ = measure(theirs)
                mini_times.append(t)
                mini_rss.append(rss)
            g, m = statistics.median(gate_times), statistics.median(mini_times)
            peak = max(gate_rss)
            print(f"{mode:<10} {g:>12.3f}s {m:>11.3f}s {g / m:>6.3f}x "
                  f"{peak / MIB:>8.1f} MiB {max(mini_rss) / MIB:>9.1f} MiB {(peak - args.size) / MIB:>11.1f} MiB")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
