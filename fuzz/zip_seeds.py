"""Writes seed archives for the zip harness: python3 fuzz/zip_seeds.py DIR"""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools", "common"))
import zipwriter as zw  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("manifest.json", '{"id": "x"}', zipfile.ZIP_DEFLATED)
    z.writestr("dir/", "")
    z.writestr("dir/a.txt", "hello " * 50, zipfile.ZIP_STORED)
save("python", buf.getvalue())

buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(b"0123456789" * 300)
save("python-zip64", buf.getvalue())

files = [zw.Entry("manifest.json", "{}", method=8), zw.Entry("a/", mode=0o040755),
         zw.Entry("a/b.js", "x" * 100, method=8)]
save("plain", zw.write_zip(files))
save("zip64", zw.write_zip([zw.Entry("a", "data", zip64=True), zw.Entry("b", "more", method=8)],
                           zip64_end=True, prefix=b"MZ prefix"))
save("duplicates", zw.write_zip([zw.Entry("a.js", "1"), zw.Entry("a.js", "2"),
                                 zw.Entry("c", same_local_as=0)]))
save("hostile", zw.write_zip([zw.Entry("\x82.txt", "x", crc=1, size=0), zw.Entry("e", "y", flags=1),
                              zw.Entry("m", "z", method=12, host=0, external_attr=0x10)],
                             comment=b"PK\x05\x06", trailer=b"PK\x05\x06abc"))

# Every shape of the shared hostile table, and the sample extension as each
# producer on this machine writes it: mutants of a verified archive are what
# the extraction differential (zip_differential.py --extract) needs.
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

import zipshapes  # noqa: E402

for n, (_, data, _) in enumerate(zipshapes.SHAPES):
    save("shape-%d" % n, data)

tree = {"manifest.json": zipshapes.MANIFEST, "background.js": zipshapes.BACKGROUND,
        "lib/util.js": b"export const util = 1;\n" * 20, "lib/Caf\u00e9.txt".encode(): b"caf\xc3\xa9\n"}
work = tempfile.mkdtemp(prefix="zipseeds-")
try:
    src = os.path.join(work, "src")
    for rel, data in tree.items():
        p = os.path.join(os.fsencode(src), rel if isinstance(rel, bytes) else rel.encode())
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    names = ["manifest.json", "background.js", "lib"]
    producers = {
        "infozip": ["zip", "-q", "-r", "OUT", *names],
        "infozip-fd": ["zip", "-q", "-r", "-fd", "OUT", *names],
        "infozip-fz": ["zip", "-q", "-r", "-fz", "OUT", *names],
        "7zip": ["7z", "a", "-tzip", "OUT", *names],
        "bsdtar": ["bsdtar", "-a", "-cf", "OUT", *names],
        "fastjar": ["fastjar", "cf", "OUT", *names],
    }
    for name, argv in producers.items():
        if shutil.which(argv[0]) is None:
            continue
        made = os.path.join(work, name + ".zip")
        subprocess.run([a.replace("OUT", made) for a in argv], cwd=src, check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        with open(made, "rb") as f:
            save("producer-" + name, f.read())
    if shutil.which("zip"):
        piped = subprocess.run(["zip", "-q", "-r", "-", *names], cwd=src, check=True, stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL).stdout
        save("producer-infozip-piped", piped)
finally:
    shutil.rmtree(work, ignore_errors=True)


class _Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


for zip64 in (False, True):
    stream = _Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        for rel, data in tree.items():
            with z.open(rel.decode() if isinstance(rel, bytes) else rel, "w", force_zip64=zip64) as f:
                f.write(data)
    save("producer-zipfile-streamed%s" % ("-zip64" if zip64 else ""), bytes(stream.data))
