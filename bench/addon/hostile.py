"""Cost of hostile signed extension packages: each shape must be refused (or
accepted) within 2 s and 64 MiB of resident memory beyond its own size on the
release build. Prints, per shape, the outcome line, the wall time and the peak
RSS (GNU time), and whether the bound is met.

Shapes:
- 1,000 central records of declared size 0 over one 8 MiB run of empty DEFLATE
  blocks (refused at the second record: "Overlapping entries"; reading every
  record over the shared run would cost 1,000 passes over it);
- an end record whose ZIP64 locator points at the start of 8 MiB of ZIP64
  end-record signatures (one forward pass);
- 8 MiB of "PK" pairs in front of a clean archive (refused once the walk
  is done: nothing may lie in front of the first local header);
- a streamed stored entry of 8 MiB of "PK\x07" runs (its data is searched for
  the descriptor signature once);
- a streamed directory entry over 8 MiB of empty DEFLATE blocks (its stream is
  decoded once to find where it ends);
- 20,000 streamed entries (local headers, descriptors and the chain of local
  records checked once each);
- 2,000 entries whose names are 58 KB each (`d00000/aaaa.../f.txt`, 290
  components; a 233 MB package, accepted): each name is held once, as a view
  into the archive's bytes, and its keys are computed once.

Usage: python3 hostile.py ADDON_GATE
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "tools", "common"))
import zipshapes  # noqa: E402
from bench import measure  # noqa: E402

MIB = 1 << 20
TIME_BOUND = 2.0
MEMORY_BOUND = 64 * MIB


def zip64_signature_run(run_bytes=8 * MIB):
    good = zipshapes.good()
    records = b"PK\x06\x06" + struct.pack("<Q", 45) + bytes(44)
    run = records * (run_bytes // len(records))
    locator = struct.pack("<IIQI", 0x07064B50, 0, len(good), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return good + run + locator + end


def stub_of_pk_pairs(run_bytes=8 * MIB):
    return b"PK" * (run_bytes // 2) + zipshapes.good()


def streamed(name, data, **fields):
    return zipshapes.Entry(name, data, flags=0x08, **fields)


def streamed_stored_pk_runs(run_bytes=8 * MIB):
    data = b"PK\x07" * (run_bytes // 3)
    return zipshapes.write_zip(zipshapes.base() + [streamed("big.bin", data)])


def streamed_directory_over_empty_blocks(run_bytes=8 * MIB):
    return zipshapes.write_zip(zipshapes.base() + [
        streamed("docs/", b"", method=8, payload=zipshapes.empty_blocks(run_bytes // 5))])


def many_streamed_entries(count=20000):
    return zipshapes.write_zip(zipshapes.base() + [streamed("f/%d.txt" % i, b"%d" % i, method=8)
                                                   for i in range(count)])


def long_names(count=2000, components=289, width=200):
    """count stored entries whose names are about 58 KB each."""
    middle = "/".join(["a" * width] * components)
    return zipshapes.write_zip(zipshapes.base() + [zipshapes.Entry("d%05d/%s/f.txt" % (i, middle), b"%d" % i)
                                                   for i in range(count)])


def main():
    addon_gate = sys.argv[1]
    work = tempfile.mkdtemp(prefix="velkor-bench-hostile-")
    try:
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        key = pub + ".b64"
        with open(pub, "rb") as f, open(key, "wb") as out:
            out.write(base64.b64encode(f.read()))
        shapes = [("1,000 overlapping records over 8 MiB of empty DEFLATE blocks", zipshapes.cost_shape()),
                  ("ZIP64 locator before 8 MiB of ZIP64 end-record signatures", zip64_signature_run()),
                  ("8 MiB of PK pairs in front of the archive", stub_of_pk_pairs()),
                  ("streamed stored entry of 8 MiB of PK\\x07 runs", streamed_stored_pk_runs()),
                  ("streamed directory over 8 MiB of empty DEFLATE blocks", streamed_directory_over_empty_blocks()),
                  ("20,000 streamed entries", many_streamed_entries()),
                  ("2,000 entries of 58 KB names", long_names())]
        failed = False
        for name, data in shapes:
            package = os.path.join(work, "shape.zip")
            with open(package, "wb") as f:
                f.write(data)
            sig = package + ".minisig"
            subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-x", sig], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(sig, "rb") as f, open(sig + ".b64", "wb") as out:
                out.write(base64.b64encode(f.read()))
            argv = [addon_gate, key, package, sig + ".b64", zipshapes.EXTENSION_ID, zipshapes.VERSION,
                    zipshapes.APP_VERSION, zipshapes.TARGET]
            output = []
            elapsed, peak, _ = measure(argv, output)
            line = output[0]
            beyond = peak - len(data)
            met = elapsed <= TIME_BOUND and beyond <= MEMORY_BOUND
            failed |= not met
            print(f"{name}: {len(data) / MIB:.1f} MiB")
            print(f"  {line}")
            print(f"  {elapsed:.3f} s, peak RSS {peak / MIB:.1f} MiB = input + {beyond / MIB:.1f} MiB "
                  f"(bound 2 s, +64 MiB): {'met' if met else 'NOT met'}")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
