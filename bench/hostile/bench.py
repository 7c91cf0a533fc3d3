"""Cost of the hostile update archives: every resource shape of the shared
table (tests/tools/common/hostile_bundles.py) is signed with a throwaway key
and checked by release-gate in bundle mode. Prints, per shape, the artifact
size, wall time, peak resident set size beyond the artifact, and whether it
stays within 2 s and 64 MiB beyond its input (128 MiB for the long link
paths, which pending links hold until the last entry); also checks the line
the table expects. Beside each run, GNU tar extracts the same artifact into a
fresh directory (its wall and CPU time and the ratios are printed; GNU tar's
time is the budget where it is above 2 s). The exit status is 1 when any
shape is over budget or says something else.

Usage: python3 bench.py RELEASE_GATE [--all] [--only SHAPE,...]
"""
import argparse
import base64
import os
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
# Shapes whose pending links may hold up to 64 MiB of paths.
MEMORY_BUDGETS = {"long-link-paths": 128 * MIB, "long-link-paths-three-keys": 128 * MIB}


def run(argv, env):
    """(seconds, CPU seconds, peak RSS bytes, stderr bytes, status) of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        wrapped = [GNU_TIME, "-f", "%U %S %M", "-o", report.name, *argv] if os.path.exists(GNU_TIME) else argv
        start = time.perf_counter()
        proc = subprocess.run(wrapped, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        fields = report.read().split() if wrapped is not argv else []
        cpu = float(fields[-3]) + float(fields[-2]) if len(fields) >= 3 else 0.0
        peak = int(fields[-1]) * 1024 if fields else 0
        return elapsed, cpu, peak, proc.stderr, proc.returncode


def gnu_tar(artifact, work):
    """(seconds, CPU seconds) of GNU tar extracting the artifact into a fresh directory."""
    target = os.path.join(work, "gnu-tar")
    os.mkdir(target)
    try:
        seconds, cpu, _, _, _ = run(["tar", "-xzf", artifact, "-C", target], dict(os.environ))
    finally:
        remove(target)
    return seconds, cpu


def remove(path):
    """rm -rf: the chains are deeper than shutil.rmtree's recursion goes."""
    subprocess.run(["rm", "-rf", "--", path], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_gate")
    parser.add_argument("--all", action="store_true", help="every shape, not only the resource shapes")
    parser.add_argument("--only", help="comma-separated shape names")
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
        print("%-36s %10s %8s %7s %12s %9s %8s %7s  %s" % ("shape", "bytes", "wall s", "CPU s", "RSS-input",
                                                           "tar wall", "tar CPU", "ratio", "within budget"))
        for shape in hostile_bundles.SHAPES:
            if not (shape.resource or args.all):
                continue
            if args.only and shape.name not in args.only.split(","):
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
            seconds, cpu, peak, err, status = run(
                [args.release_gate, key, artifact, sig, hostile_bundles.VERSION, hostile_bundles.TARGET], env)
            tar_seconds, tar_cpu = gnu_tar(artifact, work)
            size = os.path.getsize(artifact)
            beyond = max(0, peak - size)
            within = (seconds <= max(TIME_BUDGET, tar_seconds)
                      and beyond <= MEMORY_BUDGETS.get(shape.name, MEMORY_BUDGET))
            said = err == b"Error: " + shape.gate + b"\n" and status == 1
            failed |= not within or not said
            print("%-36s %10d %8.2f %7.2f %8.1f MiB %9.2f %8.2f %6.2fx  %s%s" % (
                shape.name, size, seconds, cpu, beyond / MIB, tar_seconds, tar_cpu,
                seconds / tar_seconds if tar_seconds else 0.0, "yes" if within else "NO",
                "" if said else "  (said %r)" % err))
            sys.stdout.flush()
    finally:
        remove(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
