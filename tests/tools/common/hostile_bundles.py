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
(EXTRACT empty when extraction accepts; a backslash, line feed or tab in it
is written as a backslash followed by a backslash, "n" or "t").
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
# As many as the 64 MiB sum of extension records allows: the pending links
# then hold 62 MiB of paths until the last entry is read.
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


# Shapes that GNU tar, bsdtar or Python's tarfile unpack into other files
# than release-gate reads (an unverified executable, a replaced resource, a
# link out of the package): each is refused where the reader meets it.
EVIL = tw.file("velkor-desktop.exe", b"MZ evil")


def _members(*gz_members):
    return b"".join(tw.gzip_bytes(member) for member in gz_members)


def _pax_then(records, member):
    return lambda: tw.targz(EXE, tw.pax(records), member)


def _reader_shape(name, build, message):
    return Shape(name, build, message, _quoted(message), False)


def _base256(first4):
    return first4 + b"\x00" * 7 + b"\x05"


def _hidden_after(header_entry):
    """A header declaring 512 bytes of data that hold the evil member's header
    (its data follows)."""
    return header_entry + EVIL


def _one_record_over_two_lines():
    """A "path" record whose length covers the next line, a record of its own
    to a reader that splits at LF."""
    body = b" path=docs/readme\n" + tw.pax_record("path", "resources/app.pak")
    length = len(body) + 2
    return str(length).encode() + body


READER_SHAPES = [
    _reader_shape("second-gzip-member-holds-entries",
                  lambda: _members(tw.archive(EXE, end_blocks=0), tw.archive(EVIL)),
                  "archive has no end-of-archive block"),
    _reader_shape("no-end-of-archive-block", lambda: tw.gzip_bytes(tw.archive(EXE, end_blocks=0)),
                  "archive has no end-of-archive block"),
    _reader_shape("pax-path-repeated",
                  _pax_then([("path", "docs/readme"), ("path", "velkor-desktop.exe")], tw.file("p", b"evil")),
                  "pax extensions repeat a key"),
    _reader_shape("pax-size-repeated",
                  _pax_then([("size", "0"), ("size", "1024")], tw.file("docs/readme", b"")),
                  "pax extensions repeat a key"),
    _reader_shape("pax-linkpath-repeated",
                  _pax_then([("linkpath", "velkor-desktop.exe"), ("linkpath", "/etc/passwd")],
                            tw.symlink("l", "x")),
                  "pax extensions repeat a key"),
    _reader_shape("pax-record-length-across-lf",
                  _pax_then(_one_record_over_two_lines(), tw.file("p", b"x")),
                  "Unsafe package path"),
    _reader_shape("pax-length-with-plus",
                  _pax_then(b"+9 path=a\n" + tw.pax_record("path", "resources/app.pak"), tw.file("p", b"x")),
                  "malformed pax extension"),
    _reader_shape("pax-record-without-equals",
                  _pax_then(b"9 pathxa\n" + tw.pax_record("path", "resources/app.pak"), tw.file("p", b"x")),
                  "malformed pax extension"),
    _reader_shape("pax-length-not-at-lf",
                  _pax_then(b"8 path=ab\n" + tw.pax_record("path", "resources/app.pak"), tw.file("p", b"x")),
                  "malformed pax extension"),
    _reader_shape("long-name-then-pax-path",
                  lambda: tw.targz(EXE, tw.long_name("docs/readme"), tw.pax({"path": "resources/app.pak"}),
                                   tw.file("p", b"x")),
                  "long name and pax path describe the same member"),
    _reader_shape("pax-path-then-long-name",
                  lambda: tw.targz(EXE, tw.pax({"path": "resources/app.pak"}), tw.long_name("docs/readme"),
                                   tw.file("p", b"x")),
                  "pax extensions must directly precede their member"),
    _reader_shape("long-link-then-pax-linkpath",
                  lambda: tw.targz(EXE, tw.long_link("velkor-desktop.exe"), tw.pax({"linkpath": "/etc/passwd"}),
                                   tw.symlink("l", "x")),
                  "long name and pax path describe the same member"),
    _reader_shape("pax-linkpath-then-long-link",
                  lambda: tw.targz(EXE, tw.pax({"linkpath": "/etc/passwd"}), tw.long_link("velkor-desktop.exe"),
                                   tw.symlink("l", "x")),
                  "pax extensions must directly precede their member"),
    _reader_shape("pax-sparse-name",
                  _pax_then({"GNU.sparse.name": "velkor-desktop.exe"}, tw.file("docs/readme", b"x")),
                  "unsupported pax extension"),
    _reader_shape("pax-sparse-size",
                  _pax_then([("GNU.sparse.major", "1"), ("GNU.sparse.minor", "0"), ("GNU.sparse.realsize", "9")],
                            tw.file("docs/readme", b"x")),
                  "unsupported pax extension"),
    _reader_shape("ustar-magic-other-version",
                  lambda: tw.targz(tw.file("app.pak", b"x", magic=b"ustar\x00\x00\x00", prefix="resources")),
                  "unknown tar header format"),
    _reader_shape("gnu-header-with-prefix",
                  lambda: tw.targz(tw.file("app.pak", b"x", magic=tw.GNU, prefix="resources")),
                  "unknown tar header format"),
    _reader_shape("old-header-with-prefix",
                  lambda: tw.targz(tw.file("app.pak", b"x", magic=tw.OLD, prefix="resources")),
                  "unknown tar header format"),
    _reader_shape("directory-with-data",
                  lambda: tw.targz(_hidden_after(tw.header("docs", size=512, typeflag=b"5"))),
                  "directory or link entry declares data"),
    _reader_shape("link-with-data",
                  lambda: tw.targz(_hidden_after(tw.header("l", size=512, typeflag=b"2",
                                                           linkname="velkor-desktop.exe"))),
                  "directory or link entry declares data"),
    _reader_shape("file-named-like-a-directory",
                  lambda: tw.targz(_hidden_after(tw.header("docs/", size=512, typeflag=b"0"))),
                  "file entry path ends with a slash"),
    _reader_shape("nul-type-file-named-like-a-directory",
                  lambda: tw.targz(tw.header("docs/", size=0, typeflag=b"\x00"), EVIL),
                  "file entry path ends with a slash"),
    _reader_shape("base-256-size-with-high-bytes",
                  lambda: tw.targz(tw.file("docs/readme", b"hello", size=_base256(b"\x80\x00\x00\x01"))),
                  "size overflow"),
    _reader_shape("base-256-size-negative",
                  lambda: tw.targz(tw.file("docs/readme", b"hello", size=_base256(b"\xff\xff\xff\xff"))),
                  "size overflow"),
    # Python's tarfile silently ends the archive at a header holding a
    # numeric field it cannot read; GNU tar and bsdtar unpack the rest.
    # Refused once everything else about the entry has passed.
    _reader_shape("directory-mode-not-a-number",
                  lambda: tw.targz(EXE, tw.directory("docs/", mode=b"0755x"), tw.file("docs/readme", b"x")),
                  "numeric field was not a number: 0755x when getting mode for docs/"),
    _reader_shape("file-uid-not-a-number",
                  lambda: tw.targz(EXE, tw.file("docs/readme", b"x", uid=b"12x4"), tw.file("resources/app.pak")),
                  "numeric field was not a number: 12x4 when getting uid for docs/readme"),
    _reader_shape("file-mtime-not-a-number",
                  lambda: tw.targz(EXE, tw.file("docs/readme", b"x", mtime=b"0o_"), tw.file("resources/app.pak")),
                  "numeric field was not a number: 0o_ when getting mtime for docs/readme"),
    _reader_shape("link-mode-not-a-number",
                  lambda: tw.targz(EXE, tw.symlink("docs/link", "../velkor-desktop.exe", mode=b"-"),
                                   tw.file("resources/app.pak")),
                  "numeric field was not a number: - when getting mode for docs/link"),
    _reader_shape("pax-header-gid-not-a-number",
                  lambda: tw.targz(EXE, tw.pax({"path": "docs/readme"}, gid=b"g"), tw.file("p", b"x")),
                  "numeric field was not a number: g when getting gid for PaxHeader"),
    _reader_shape("long-name-header-devminor-not-a-number",
                  lambda: tw.targz(EXE, tw.long_name("docs/readme", patch={337: b"8"}), tw.file("p", b"x")),
                  "numeric field was not a number: 8 when getting devminor for ././@LongLink"),
    _reader_shape("unsafe-directory-with-mode-not-a-number",
                  lambda: tw.targz(EXE, tw.directory("../docs/", mode=b"x")),
                  "Unsafe package path"),
]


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
    # The decomposed name is not in NFC: refused as such before it could
    # collide with the composed one.
    Shape("composed-and-decomposed", colliding("caf\u00e9", "cafe\u0301"), "Unsafe package path",
          _quoted("Unsafe package path"), False),
] + READER_SHAPES


# Names the App's file systems merge or cannot hold: HFS+ drops default-
# ignorable code points, NTFS compares by its upper-case table, and Windows
# refuses some characters and device names anywhere.
_DARWIN_EXE = "Vel Kor.app/Contents/MacOS/velkor-desktop"


def long_link_paths_three_keys():
    """The long link paths with names whose three duplicate keys all differ
    ("Aŉ": lower-case "aŉ", folded "aʼn", upper-case "Aŉ"), so that every key
    of every path is held apart."""
    parts = [EXE]
    for link in range(LINK_PATHS):
        head = "l%d/" % link
        component = "A\u0149/"
        count = (LINK_PATH_BYTES - len(head) - 1) // len(component.encode())
        parts.append(_pax_symlink(head + component * count + "x", "velkor-desktop.exe"))
    return tw.targz(*parts)


_DUPLICATE = "Duplicate archive path"
_UNSAFE = "Unsafe package path"
SHAPES += [
    Shape("long-link-paths-three-keys", long_link_paths_three_keys, "File name too long (os error 36)",
          _quoted("File name too long (os error 36)"), True),
    Shape("zero-width-space", colliding("ab", "a\u200bb"), _DUPLICATE, _quoted(_DUPLICATE), False),
    Shape("soft-hyphen", colliding("ab", "a\u00adb"), _DUPLICATE, _quoted(_DUPLICATE), False),
    Shape("executable-and-byte-order-mark", lambda: tw.targz(EXE, tw.file("velkor-desktop.exe\ufeff", b"x")),
          _DUPLICATE, _quoted(_DUPLICATE), False),
    Shape("darwin-executable-and-non-joiner", colliding(_DARWIN_EXE, _DARWIN_EXE + "\u200c"), _DUPLICATE,
          _quoted(_DUPLICATE), False),
    Shape("grapheme-joiner-before-accent", colliding("caf\u00e9", "cafe\u034f\u0301"), _DUPLICATE,
          _quoted(_DUPLICATE), False),
    Shape("dotless-i", colliding("\u0131.txt", "i.txt"), _DUPLICATE, _quoted(_DUPLICATE), False),
    Shape("dotless-i-directory", colliding("d\u0131r/x", "DIR/x"), _DUPLICATE, _quoted(_DUPLICATE), False),
    # Whole paths differ; the directories they make are one on HFS+.
    Shape("ignorable-directory", colliding("x\u200b/a.txt", "x/b.txt"), "Case-colliding package paths",
          _quoted("Case-colliding package paths"), False),
    Shape("superscript-port", lambda: tw.targz(EXE, tw.file("lib/COM\u00b9.dll", b"x")), _UNSAFE,
          _quoted(_UNSAFE), False),
    Shape("console-input", lambda: tw.targz(EXE, tw.file("conin$.txt", b"x")), _UNSAFE, _quoted(_UNSAFE), False),
    Shape("console-output-directory", lambda: tw.targz(EXE, tw.file("x/CONOUT$/y", b"x")), _UNSAFE,
          _quoted(_UNSAFE), False),
    Shape("question-mark", lambda: tw.targz(EXE, tw.file("what?.txt", b"x")), _UNSAFE, _quoted(_UNSAFE), False),
    Shape("quotation-mark-in-a-directory", lambda: tw.targz(EXE, tw.file('say "hi"/x', b"x")), _UNSAFE,
          _quoted(_UNSAFE), False),
    Shape("pipe-in-a-link", lambda: tw.targz(EXE, tw.symlink("a|b", "velkor-desktop.exe")), _UNSAFE,
          _quoted(_UNSAFE), False),
]

# Canonical bundles: every header, record, field and unused byte has a form
# the producers write, read one way by every reader. Each shape below was
# verified before while GNU tar, bsdtar (from a file or a pipe) or Python's
# tarfile unpacked it, without an error, into an unverified executable, a
# longer file or a set-id program; each is now refused where it is met.
_PRECEDE = "pax extensions must directly precede their member"
_PAX_UNSUPPORTED = "unsupported pax extension"
_PAX_MALFORMED = "malformed pax extension"
_SET_ID = "archive entry has a set-id or sticky mode"
_AFTER_END = "data after the end of the archive"
_PADDING = "tar padding is not zero"


def _size_field(lead):
    """A size field for 2 bytes behind a lead bsdtar reads as 0 (its data then
    read as the next header)."""
    return lead + b"0000000002"


def _rendered_shape(name, build, message, rendered):
    """A shape whose message holds characters the gate's line escapes."""
    return Shape(name, build, message, b'"' + rendered.encode() + b'"', False)


def _size_shape(name, lead, rendered):
    text = "numeric field was not a number: %s when getting size for docs/readme"
    return _rendered_shape("size-field-after-" + name,
                           lambda: tw.targz(EXE, tw.file("docs/readme", b"hi", size=_size_field(lead))),
                           text % (lead.decode() + "0000000002"), text % rendered)


def _evil_padding():
    """A file whose padding holds bytes: no producer writes them."""
    return tw.header("docs/readme", size=5) + b"hello" + b"MZ evil" + b"\x00" * (512 - 5 - 7)


def _after_end(*tail):
    """The package, one zero block, then tail inside the same gzip member."""
    return lambda: tw.gzip_bytes(tw.archive(EXE, end_blocks=1) + b"".join(tail))


def _bad_trailer():
    member = bytearray(tw.targz(EXE))
    member[-8] ^= 1
    return bytes(member)


CANONICAL_SHAPES = [
    # A PAX size read before a long-name or long-link record: the readers give
    # the record its own size and unpack the 2 KiB that follow.
    _reader_shape("pax-size-then-long-name",
                  lambda: tw.targz(EXE, tw.pax({"size": "2048"}), tw.long_name("docs/readme"),
                                   tw.file("docs/readme", b"x" * 2048)),
                  _PRECEDE),
    _reader_shape("pax-size-then-long-link",
                  lambda: tw.targz(EXE, tw.pax({"size": "2048"}), tw.long_link("velkor-desktop.exe"),
                                   tw.symlink("docs/link", "x")),
                  _PRECEDE),
    _reader_shape("pax-path-then-long-name-any-order",
                  lambda: tw.targz(EXE, tw.pax({"mtime": "1"}), tw.long_name("docs/readme"), tw.file("p", b"x")),
                  _PRECEDE),
    # Numeric fields: one grammar.
    _size_shape("vertical-tab", b"\x0b", "\\u{b}0000000002"),
    _size_shape("line-feed", b"\n", "\\n0000000002"),
    _size_shape("carriage-return", b"\r", "\\r0000000002"),
    _size_shape("form-feed", b"\x0c", "\\u{c}0000000002"),
    _size_shape("plus", b"+", "+0000000002"),
    _reader_shape("size-field-plus-zero",
                  lambda: tw.targz(EXE, tw.file("docs/readme", b"", size=b"+0")),
                  "numeric field was not a number: +0 when getting size for docs/readme"),
    _rendered_shape("uid-digit-after-the-terminator",
                    lambda: tw.targz(EXE, tw.file("docs/readme", b"x", uid=b"00000\x00 7"),
                                     tw.file("resources/app.pak")),
                    "numeric field was not a number: 00000\x00 7 when getting uid for docs/readme",
                    "numeric field was not a number: 00000\\0 7 when getting uid for docs/readme"),
    _reader_shape("mode-digits-without-terminator",
                  lambda: tw.targz(tw.file("velkor-desktop.exe", b"MZ", mode=b"00000755")),
                  "numeric field was not a number: 00000755 when getting mode for velkor-desktop.exe"),
    # PAX keys by name.
    _reader_shape("pax-real-size", _pax_then({"SCHILY.realsize": "2048"}, tw.file("docs/readme", b"x")),
                  _PAX_UNSUPPORTED),
    _reader_shape("pax-capability",
                  _pax_then([("SCHILY.xattr.security.capability", b"\x01\x00\x00\x02\x80" + b"\x00" * 15)],
                            tw.file("velkor-desktop.exe", b"MZ")),
                  _PAX_UNSUPPORTED),
    _reader_shape("pax-access-list", _pax_then({"SCHILY.acl.access": "user::rwx,group::rwx,other::rwx"},
                                               tw.file("docs/readme", b"x")),
                  _PAX_UNSUPPORTED),
    _reader_shape("pax-file-flags", _pax_then({"SCHILY.fflags": "schg"}, tw.file("docs/readme", b"x")),
                  _PAX_UNSUPPORTED),
    _reader_shape("pax-selinux-label",
                  _pax_then({"LIBARCHIVE.xattr.security.selinux": "c3lzdGVtX3U6b2JqZWN0X3I6YmluX3Q6czA"},
                            tw.file("docs/readme", b"x")),
                  _PAX_UNSUPPORTED),
    _reader_shape("pax-uid-with-plus", _pax_then({"uid": "+0"}, tw.file("docs/readme", b"x")), _PAX_MALFORMED),
    _reader_shape("pax-time-with-exponent", _pax_then({"mtime": "17e8"}, tw.file("docs/readme", b"x")),
                  _PAX_MALFORMED),
    # Special modes.
    _reader_shape("set-user-id-executable",
                  lambda: tw.targz(tw.file("velkor-desktop.exe", b"MZ", mode=0o4755)), _SET_ID),
    _reader_shape("set-group-id-file", lambda: tw.targz(EXE, tw.file("docs/readme", b"x", mode=0o2644)), _SET_ID),
    _reader_shape("sticky-directory", lambda: tw.targz(EXE, tw.directory("docs/", mode=0o1777)), _SET_ID),
    # After the end.
    _reader_shape("entry-after-one-zero-block", _after_end(EVIL, tw.end()), _AFTER_END),
    _reader_shape("entry-after-two-zero-blocks", _after_end(tw.end(1), EVIL, tw.end()), _AFTER_END),
    _reader_shape("second-member-after-the-end", lambda: _members(tw.archive(EXE), tw.archive(EVIL)), _AFTER_END),
    _reader_shape("garbage-after-the-member", lambda: tw.targz(EXE) + b"MZ", _AFTER_END),
    _reader_shape("over-a-mebibyte-of-zeros", lambda: tw.targz(EXE, end_blocks=2050), _AFTER_END),
    _reader_shape("corrupt-gzip-trailer", _bad_trailer, "corrupt gzip stream does not have a matching checksum"),
    # Unused bytes.
    _reader_shape("data-padding-not-zero", lambda: tw.gzip_bytes(tw.archive(EXE, _evil_padding())), _PADDING),
    _reader_shape("bytes-after-the-name",
                  lambda: tw.targz(EXE, tw.file(b"docs/readme\x00velkor-desktop.exe", b"x")), _PADDING),
    _reader_shape("ustar-header-tail-not-zero",
                  lambda: tw.targz(EXE, tw.file("docs/readme", b"x", patch={500: b"MZ"})), _PADDING),
    _reader_shape("old-header-with-another-magic",
                  lambda: tw.targz(EXE, tw.file("docs/readme", b"x", magic=b"USTAR\x0000")), _PADDING),
    # Names in NFC: bsdtar writes a decomposed PAX path under its composed bytes.
    _reader_shape("decomposed-pax-path", _pax_then({"path": "docs/cafe\u0301.txt"}, tw.file("p", b"x")),
                  "Unsafe package path"),
    _reader_shape("kelvin-sign", lambda: tw.targz(EXE, tw.file("\u212a.txt", b"x")), "Unsafe package path"),
]
SHAPES += CANONICAL_SHAPES


def _tsv(text):
    """A message as one TSV field (a line feed may be part of one)."""
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def write_all(directory):
    os.makedirs(directory, exist_ok=True)
    lines = []
    for shape in SHAPES:
        name = shape.name + ".tar.gz"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(shape.build())
        lines.append("%s\t%s\t%s\n" % (shape.name, name, _tsv(shape.extract or "")))
    with open(os.path.join(directory, "cases.tsv"), "w", encoding="utf-8") as f:
        f.writelines(lines)


if __name__ == "__main__":
    write_all(sys.argv[1])
