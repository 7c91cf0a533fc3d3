"""release-pack extension against addon-gate: the ZIP it makes from a
directory is accepted, is the same bytes every time, and a directory the
gate would refuse as a ZIP is refused first, with the gate's own line and
without anything left at OUTPUT."""
import hashlib
import json
import os
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "addon-gate"))

import addonkit  # noqa: E402
import bundlekit  # noqa: E402
import gatekit  # noqa: E402
from packkit import RELEASE_PACK, VerdictAssertions, quoted  # noqa: E402


def sample(manifest=None, files=None):
    entries = dict(addonkit.NATIVE_FILES if files is None else files)
    entries["manifest.json"] = addonkit.manifest_bytes(addonkit.native_manifest() if manifest is None else manifest)
    return entries


def _link():
    link = zipfile.ZipInfo("bin/link")
    link.external_attr = 0o120777 << 16
    return link


# (case, directory, the gate's text, entries that make the same content a ZIP
#  for the gate beside the plain files, or None where Python cannot write it)
REFUSED_DIRECTORIES = [
    ("link", dict(sample(), **{"bin/link": ("link", "helper")}),
     "Extension archive contains a special file", [(_link(), b"helper")]),
    ("unsafe name", dict(sample(), **{"aux.txt": b"x"}), "Unsafe package path", []),
    ("case collision", dict(sample(), **{"bin/Helper": b"x"}), "Duplicate extension archive path", []),
    ("no manifest", dict(addonkit.NATIVE_FILES), "specified file not found in archive", None),
    ("declared file missing", sample(addonkit.native_manifest(nativeFiles=["bin/helper", "bin/other"])),
     "Missing declared extension entry: bin/other", None),
    ("manifest not JSON", dict(addonkit.NATIVE_FILES, **{"manifest.json": b"{\"id\": }"}),
     "expected value at line 1 column 8", None),
]


class ExtensionPack(VerdictAssertions, addonkit.AddonTest):

    def pack(self, files, name="ext"):
        root = self.path(name)
        bundlekit.lay_out(root, files)
        output = self.path(name + ".zip")
        return gatekit.run(RELEASE_PACK, "extension", root, output), root, output

    def assertPacked(self, result, output):
        with open(output, "rb") as f:
            data = f.read()
        line = b"Packed " + output.encode() + b" sha256:" + hashlib.sha256(data).hexdigest().encode() + b"\n"
        self.assertOutcome(result, line)
        return data

    def assertRefused(self, result, output, line):
        self.assertRefusedAbout(result, line)
        self.assertFalse(os.path.lexists(output), "output written by a refused run")
        prefix = "." + os.path.basename(output)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(prefix)], [],
                         "temporary output file left behind")

    def test_packed_extensions_are_accepted(self):
        cases = {
            "native helper": sample(),
            "javaScript background": sample(addonkit.BASE_MANIFEST, addonkit.BASE_FILES),
            "awkward names": sample(files=dict(addonkit.NATIVE_FILES, **{
                "assets/say 'hi' [1] $%.txt": b"quotes", "assets/Größe ñ/日本語.txt": b"non-ascii",
                "assets/with space/a b.txt": b"spaces", "assets/empty": b""})),
        }
        for case, files in cases.items():
            with self.subTest(case=case):
                name = case.replace(" ", "-")
                result, _, output = self.pack(files, name)
                self.assertPacked(result, output)
                self.assertVerified(self.gate(output))
                os.remove(output)

    def test_layout_is_fixed_and_repeatable(self):
        result, root, output = self.pack(sample())
        os.chmod(os.path.join(root, "bin/helper"), 0o750)
        os.makedirs(os.path.join(root, "empty dir"))
        outputs = []
        for n in range(2):
            out = self.path("again%d.zip" % n)
            self.assertPacked(gatekit.run(RELEASE_PACK, "extension", root, out), out)
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1])
        with zipfile.ZipFile(self.path("again0.zip")) as z:
            infos = z.infolist()
            self.assertIsNone(z.testzip())
        self.assertEqual([i.filename for i in infos], ["bin/", "bin/helper", "empty dir/", "manifest.json"])
        for info in infos:
            self.assertEqual((info.date_time, info.extra, info.create_system), ((1980, 1, 1, 0, 0, 0), b"", 3))
            self.assertEqual(info.compress_type,
                             zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED, info.filename)
        modes = {i.filename: i.external_attr >> 16 for i in infos}
        self.assertEqual(modes["bin/helper"], 0o100755)
        self.assertEqual(modes["manifest.json"], 0o100644)
        self.assertEqual(modes["bin/"], 0o040755)

    def test_directories_the_gate_refuses(self):
        """Each case also goes to the gate as the same content zipped by
        Python, where such an archive can be written."""
        for case, files, message, extra in REFUSED_DIRECTORIES:
            with self.subTest(case=case):
                name = case.replace(" ", "-")
                result, root, output = self.pack(files, name)
                self.assertRefused(result, output, quoted(message))
                if extra is not None:
                    plain = {k: v for k, v in files.items() if not isinstance(v, tuple)}
                    archive = addonkit.python_zip(self.path("gate.zip"), list(plain.items()) + extra)
                    self.assertFails(self.gate(archive), quoted(message))
                    os.remove(archive)
                    os.remove(archive + ".minisig")
                shutil.rmtree(root)

    def test_non_utf8_name(self):
        """Stored as it is, the gate would read it as CP437 and install it
        under another name; refused instead."""
        result, root, output = self.pack(sample(), "bytes")
        os.remove(output)
        open(os.path.join(os.fsencode(root), b"bad\xff"), "wb").close()
        self.assertRefused(gatekit.run(RELEASE_PACK, "extension", root, output), output,
                           b'"Non-UTF8 extension path"')

    def test_special_file_and_size_limit_refused_before_reading(self):
        result, root, output = self.pack(sample(), "fifo")
        os.remove(output)
        os.mkfifo(os.path.join(root, "bin", "pipe"))
        self.assertRefused(gatekit.run(RELEASE_PACK, "extension", root, output), output,
                           b'"Extension archive contains a special file"')
        os.remove(os.path.join(root, "bin", "pipe"))
        with open(os.path.join(root, "big"), "wb") as f:
            f.truncate(128 * 1024 * 1024 + 1)
        self.assertRefused(gatekit.run(RELEASE_PACK, "extension", root, output), output,
                           b'"Extension file exceeds size limit"')


class ExtensionNames(VerdictAssertions, addonkit.AddonTest):
    """Names the App's file systems merge (HFS+ drops default-ignorable code
    points, NTFS compares by its upper-case table) or Windows cannot hold:
    refused before anything is packed, as the gate refuses the same files
    zipped by Python."""

    pack = ExtensionPack.pack
    assertPacked = ExtensionPack.assertPacked
    assertRefused = ExtensionPack.assertRefused

    def test_names_the_gate_refuses(self):
        dup, unsafe = "Duplicate extension archive path", "Unsafe package path"
        cases = [
            ("helper and joiner", {"bin/helper\u200d": b"x"}, dup),
            ("manifest and byte order mark", {"manifest.json\ufeff": b"{}"}, dup),
            ("dotless i directory", {"b\u0131n/helper": b"x"}, dup),
            ("superscript port", {"lpt\u00b9": b"x"}, unsafe),
            ("console name", {"assets/conin$.txt": b"x"}, unsafe),
            ("quotation mark", {'say "hi".txt': b"x"}, unsafe),
            ("question mark", {"assets/why?": b"x"}, unsafe),
            # Names some ZIP reader writes under other bytes.
            ("version suffix", {"lib/a.js;1": b"x"}, unsafe),
            ("longer version suffix", {"lib/b;23": b"x"}, unsafe),
            ("semicolon alone", {"lib/b.js;": b"x"}, unsafe),
            ("decomposed name", {"cafe\u0301.js": b"x"}, unsafe),
            ("Kelvin sign", {"\u212a.js": b"x"}, unsafe),
        ]
        for case, extra, message in cases:
            with self.subTest(case=case):
                files = dict(sample(), **extra)
                result, root, output = self.pack(files, case.replace(" ", "-"))
                self.assertRefused(result, output, quoted(message))
                archive = addonkit.python_zip(self.path("gate.zip"), list(files.items()))
                self.assertFails(self.gate(archive), quoted(message))
                os.remove(archive)
                os.remove(archive + ".minisig")
                shutil.rmtree(root)

    def test_names_that_stay_apart(self):
        files = sample(files=dict(addonkit.NATIVE_FILES, **{
            "assets/\u0130.txt": b"dotted capital I", "assets/i.txt": b"i",
            "assets/ab": b"ab", "assets/a\u200ab": b"hair space",
            "assets/COM\u2074": b"superscript four", "assets/CONOUT.txt": b"no dollar",
            "assets/a\uff1cb\uff1e": b"full-width forms", "assets/a;1b.js": b"semicolon inside",
            "assets/caf\u00e9.js": b"composed"}))
        result, _, output = self.pack(files, "apart")
        self.assertPacked(result, output)
        self.assertVerified(self.gate(output))


if __name__ == "__main__":
    unittest.main()
