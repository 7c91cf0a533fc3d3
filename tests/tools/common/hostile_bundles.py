"""The one table of hostile update archives. The library tests
(tests/bootstrap, through the files this module writes when run as a program)
and the end-to-end tests of release-gate (tests/tools/release-gate, by
importing it) both take their shapes and expectations from here, so the two
cannot drift apart; bench/hostile times the shapes marked as resource shapes.

Each shape is built in code by tarwriter. `extract` is what extraction alone
says: the failure message, or None when it accepts the archive. `gate` is
release-gate's line after "Error: " when the archive is signed for version
1.4.0 and checked for target windows-x86_64.

Run as a program: python3 hostile_bundles.py DIR writes DIR/NAME.tar.gz for
every shape and DIR/cases.tsv with the lines NAME TAB FILE TAB EXTRACT
(EXTRACT empty when extraction accepts).
"""
import os
import sys
from collections import namedtuple

import tarwriter as tw

TARGET = "windows-x86_64"
VERSION = "1.4.0"

Shape = namedtuple("Shape", "name build extract gate resource")

EXE = tw.file("velkor-desktop.exe", b"MZ")

# Deep enough that the work of a walk that re-reads whole paths shows, short
# enough that the deepest path stays within the system's path length below
# any reasonable temporary directory.
CHAIN_LEVELS = 1950
CHAINS = 16
LINK_PATH_BYTES = (1 << 20) - 32  # a PAX record holds at most 1 MiB
LINK_PATHS = 62


def _pax_file(path, data=b""):
    return tw.pax({"path": path}) + tw.file("placeholder", data)


def _pax_symlink(path, target):
    return tw.pax({"path": path}) + tw.symlink("placeholder", target)


def deep_chains(chains, levels=CHAIN_LEVELS):
    """Each chain one file entry whose missing ancestors are `levels` directories."""
    parts = []
    for chain in range(chains):
        path = "c%d/" % chain + "a/" * (levels - 1) + "f"
        parts.append(_pax_file(path))
    return tw.targz(*parts)


def long_link_paths():
    """Links whose own paths are 1 MiB each, in separate top-level directories."""
    parts = [EXE]
    for link in range(LINK_PATHS):
        head = "l%d/" % link
        path = head + "a/" * ((LINK_PATH_BYTES - len(head) - 1) // 2) + "x"
        parts.append(_pax_symlink(path, "velkor-desktop.exe"))
    return tw.targz(*parts)


def sized_directory():
    """A directory entry declaring more data than the whole package may hold."""
    return tw.targz(EXE, tw.entry("d", b"", size=2147483649, typeflag=b"5"), end_blocks=0)


def entries_with_directories():
    """32,768 links, as many entries as allowed, plus the directory they need
    (made once every link has passed its checks): one too many."""
    return tw.targz(*[tw.symlink("d/%d" % i, "x") for i in range(32768)])


def colliding(first, second):
    return lambda: tw.targz(EXE, tw.file(first, b"1"), tw.file(second, b"2"))


def _quoted(message):
    return b'"' + message.encode() + b'"'


SHAPES = [
    Shape("deep-chains", lambda: deep_chains(CHAINS), None,
          _quoted("No such file or directory (os error 2)"), True),
    Shape("deep-chains-over-the-entry-limit", lambda: deep_chains(CHAINS + 1), "Too many archive entries",
          _quoted("Too many archive entries"), True),
    Shape("long-link-paths", long_link_paths, "File name too long (os error 36)",
          _quoted("File name too long (os error 36)"), True),
    Shape("directories-count-as-entries", entries_with_directories, "Too many archive entries",
          _quoted("Too many archive entries"), True),
    Shape("directory-declared-size", sized_directory, "directory or link entry declares data",
          _quoted("directory or link entry declares data"), False),
    Shape("final-and-medial-sigma", colliding("\u03c2.txt", "\u03c3.txt"), "Duplicate archive path",
          _quoted("Duplicate archive path"), False),
    Shape("long-s", colliding("\u017f", "s"), "Duplicate archive path", _quoted("Duplicate archive path"), False),
    Shape("sharp-s", colliding("\u00df", "ss"), "Duplicate archive path", _quoted("Duplicate archive path"), False),
    Shape("composed-and-decomposed", colliding("caf\u00e9", "cafe\u0301"), "Duplicate archive path",
          _quoted("Duplicate archive path"), False),
]


def write_all(directory):
    os.makedirs(directory, exist_ok=True)
    lines = []
    for shape in SHAPES:
        name = shape.name + ".tar.gz"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(shape.build())
        lines.append("%s\t%s\t%s\n" % (shape.name, name, shape.extract or ""))
    with open(os.path.join(directory, "cases.tsv"), "w", encoding="utf-8") as f:
        f.writelines(lines)


if __name__ == "__main__":
    write_all(sys.argv[1])
