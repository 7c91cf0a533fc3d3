"""Writes seeds for the tar harness: python3 fuzz/tar_seeds.py DIR
A seed is one mode byte (0: tar stream, compressed by the harness; 1: the
compressed artifact itself) and the bytes."""
import io
import os
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "tools", "common"))
import tarwriter as tw  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, tar):
    with open(os.path.join(out, name + ".tar"), "wb") as f:
        f.write(b"\x00" + tar)
    with open(os.path.join(out, name + ".tgz"), "wb") as f:
        f.write(b"\x01" + tw.gzip_bytes(tar))


def made_by_tarfile(fmt, **kw):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt, **kw) as tf:
        for name, data, kind in (("pkg", b"", tarfile.DIRTYPE), ("pkg/" + "n" * 120, b"data", tarfile.REGTYPE),
                                 ("pkg/link", b"", tarfile.SYMTYPE)):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.size = len(data)
            info.linkname = "t" * 110 if kind == tarfile.SYMTYPE else ""
            tf.addfile(info, io.BytesIO(data))
    return buf.getvalue()


save("pax", made_by_tarfile(tarfile.PAX_FORMAT, pax_headers={"comment": "x"}))
save("gnu", made_by_tarfile(tarfile.GNU_FORMAT))
save("ustar", tw.archive(tw.directory("d/"), tw.file("d/a", b"hello", prefix="p"), tw.symlink("d/l", "a")))
save("records", tw.archive(tw.pax({"size": "3", "path": "x"}), tw.long_name("L" * 10), tw.long_link("K"),
                           tw.symlink("s", ""), tw.file("f", b"abc")))
sparse = bytearray(tw.header("sp", typeflag=b"S", size=512, magic=tw.GNU, checksum=b"0"))
sparse[386:410] = b"%011o\x00%011o\x00" % (0, 512)
sparse[483:495] = b"%011o\x00" % 1024
sparse[148:156] = b" " * 8
sparse[148:156] = b"%06o\x00 " % sum(sparse)
save("sparse", tw.archive(bytes(sparse) + b"s" * 512))
save("old", tw.archive(tw.file("o", b"x", magic=tw.OLD), tw.long_name("n", magic=tw.OLD)))
