"""Writes seed archives for the zip harness: python3 fuzz/zip_seeds.py DIR"""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "tools", "common"))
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
