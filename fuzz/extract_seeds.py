"""Seeds for fuzz/extract.cpp: small tar streams (first byte 0: the harness
compresses them) with files, directories, links and long names, written by
Python's tarfile, plus the same archives gzip-compressed (first byte 1).

Usage: python3 fuzz/extract_seeds.py DIR
"""
import gzip
import io
import os
import sys
import tarfile


def member(tar, name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def archives():
    def make(fmt, build):
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
            build(tar)
        return buf.getvalue()

    def tree(tar):
        member(tar, "app", tarfile.DIRTYPE, mode=0o755)
        member(tar, "app/bin/tool", data=b"#!/bin/sh\n", mode=0o4755)
        member(tar, "app/lib/a.so", data=b"\x7fELF" * 10)
        member(tar, "app/current", tarfile.SYMTYPE, link="lib")
        member(tar, "app/bin/up", tarfile.SYMTYPE, link="../lib/./a.so")

    def long_names(tar):
        member(tar, "d" * 120 + "/" + "f" * 110, data=b"x")
        member(tar, "l", tarfile.SYMTYPE, link="d" * 120 + "/" + "f" * 110)

    def hostile(tar):
        member(tar, "a", tarfile.SYMTYPE, link="b")
        member(tar, "a/c", tarfile.SYMTYPE, link="../..")
        member(tar, "A", data=b"x")
        member(tar, "\u03a3", data=b"y")

    yield "tree-ustar", make(tarfile.USTAR_FORMAT, tree)
    yield "tree-gnu", make(tarfile.GNU_FORMAT, tree)
    yield "long-pax", make(tarfile.PAX_FORMAT, long_names)
    yield "long-gnu", make(tarfile.GNU_FORMAT, long_names)
    yield "hostile", make(tarfile.PAX_FORMAT, hostile)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in archives():
        with open(os.path.join(out, name + ".tar"), "wb") as f:
            f.write(b"\0" + data)
        with open(os.path.join(out, name + ".tgz"), "wb") as f:
            f.write(b"\1" + gzip.compress(data, mtime=0))


if __name__ == "__main__":
    main()
