"""Cost of the hostile update archives: every resource shape of the shared
table (tests/tools/common/hostile_bundles.py) is signed with a throwaway key
and checked by release-gate in bundle mode. Prints, per shape, the artifact
size, wall time, peak resident set size beyond the artifact, and whether it
stays within 2 s and 64 MiB beyond its input; also checks the line the table
expects. The exit status is 1 when any shape is over budget or says
something else.

Usage: python3 bench.py RELEASE_GATE [--all]
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "tools", "common"))
import hostile_bundles  # noqa: E402

GNU_TIME = "/usr/bin/time"
MIB = 1 << 20
TIME_BUDGET = 2.0
MEMORY_BUDGET = 64 * MIB


def run(argv, env):
    """(seconds, peak RSS bytes, stderr bytes, status) of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        wrapped = [GNU_TIME, "-f", "%M", "-o", report.name, *argv] if os.path.exists(GNU_TIME) else argv
        start = time.perf_counter()
        proc = subprocess.run(wrapped, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        lines = report.read().split() if wrapped is not argv else []
        peak = int(lines[-1]) * 1024 if lines else 0
        return elapsed, peak, proc.stderr, proc.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_gate")
    parser.add_argument("--all", action="store_true", help="every shape, not only the resource shapes")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench-hostile-")
    failed = False
    try:
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        key = os.path.join(work, "key.pub.b64")
        with open(pub, "rb") as f, open(key, "wb") as out:
            out.write(base64.b64encode(f.read()))
        tmpdir = os.path.join(work, "tmp")
        os.mkdir(tmpdir)
        env = dict(os.environ, TMPDIR=tmpdir)
        print("%-36s %10s %8s %12s  %s" % ("shape", "bytes", "wall s", "RSS-input", "within 2 s / 64 MiB"))
        for shape in hostile_bundles.SHAPES:
            if not (shape.resource or args.all):
                continue
            artifact = os.path.join(work, shape.name + ".tar.gz")
            with open(artifact, "wb") as f:
                f.write(shape.build())
            minisig = artifact + ".minisig"
            subprocess.run(["minisign", "-S", "-s", sec, "-m", artifact, "-x", minisig,
                            "-t", "version:" + hostile_bundles.VERSION], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            sig = minisig + ".b64"
            with open(minisig, "rb") as f, open(sig, "wb") as out:
                out.write(base64.b64encode(f.read()))
            seconds, peak, err, status = run(
                [args.release_gate, key, artifact, sig, hostile_bundles.VERSION, hostile_bundles.TARGET], env)
            size = os.path.getsize(artifact)
            beyond = max(0, peak - size)
            within = seconds <= TIME_BUDGET and beyond <= MEMORY_BUDGET
            said = err == b"Error: " + shape.gate + b"\n" and status == 1
            failed |= not within or not said
            print("%-36s %10d %8.2f %9.1f MiB  %s%s" % (shape.name, size, seconds, beyond / MIB,
                                                       "yes" if within else "NO",
                                                       "" if said else "  (said %r)" % err))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
