"""Signed sample releases built from the examples of docs/formats.md: the
commands that make each tree are run as written, the manifests are copied
verbatim, the archives are packed with Python's tarfile and zipfile (entries
at the root) and signed by the real minisign with a throwaway key."""
import base64
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

SOURCE = os.environ.get("VELKOR_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
FORMATS = os.path.join(SOURCE, "docs", "formats.md")

_EXAMPLE = re.compile(r"<!-- example: ([^>]*?) -->\n```[a-z]*\n(.*?)```", re.S)


def examples():
    """{marker: (arguments, text)} for every marked code block of the guide."""
    with open(FORMATS, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for head, body in _EXAMPLE.findall(text):
        name, *args = head.split()
        found[name] = (args, body)
    return found


def _quiet(args, **kw):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, **kw)


def _envelope(src, dst):
    with open(src, "rb") as f:
        data = base64.b64encode(f.read())
    with open(dst, "wb") as f:
        f.write(data)


def _pack_tar(root, out):
    """gzip-compressed GNU tar of root's contents, entries at the root, sorted."""
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for name in sorted(os.listdir(root)):
            tar.add(os.path.join(root, name), arcname=name)


def _pack_zip(root, out):
    """ZIP of root's contents with DEFLATE, entries at the root, directories first."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            rel = os.path.relpath(dirpath, root)
            if rel != ".":
                z.write(dirpath, rel + "/")
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                z.write(path, os.path.normpath(os.path.join(rel, name)))


class Samples:
    """Key, update bundle and extension of the guide, signed, under work."""

    def __init__(self, work):
        self.work = work
        ex = examples()
        pub, sec = os.path.join(work, "release.pub"), os.path.join(work, "release.sec")
        _quiet(["minisign", "-G", "-W", "-p", pub, "-s", sec])
        self.key = os.path.join(work, "release.pub.b64")
        _envelope(pub, self.key)

        # Update bundle.
        _quiet(["sh", "-e", "-c", ex["update-tree"][1]], cwd=work)
        (self.target, self.version), manifest = ex["package.json"]
        with open(os.path.join(work, "app", "package.json"), "w", encoding="utf-8") as f:
            f.write(manifest)
        self.bundle = os.path.join(work, "update.tar.gz")
        _pack_tar(os.path.join(work, "app"), self.bundle)
        self.bundle_sig = self._sign(sec, self.bundle, "timestamp:1765670400\tversion:" + self.version)

        # Extension.
        _quiet(["sh", "-e", "-c", ex["extension-tree"][1]], cwd=work)
        (self.app_version, self.app_target), manifest = ex["manifest.json"]
        with open(os.path.join(work, "ext", "manifest.json"), "w", encoding="utf-8") as f:
            f.write(manifest)
        fields = json.loads(manifest)
        self.extension_id, self.extension_version = fields["id"], fields["version"]
        self.extension = os.path.join(work, "notes.zip")
        _pack_zip(os.path.join(work, "ext"), self.extension)
        self.extension_sig = self._sign(sec, self.extension, "version:" + self.extension_version)

    def _sign(self, sec, path, comment):
        _quiet(["minisign", "-S", "-s", sec, "-m", path, "-x", path + ".minisig", "-t", comment])
        _envelope(path + ".minisig", path + ".sig.b64")
        return path + ".sig.b64"

    def release_gate_args(self):
        return [self.key, self.bundle, self.bundle_sig, self.version, self.target]

    def addon_gate_args(self):
        return [self.key, self.extension, self.extension_sig, self.extension_id,
                self.extension_version, self.app_version, self.app_target]


def run(binary, args, env=None):
    proc = subprocess.run([binary, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=600)
    return proc.stdout, proc.stderr, proc.returncode

RELEASE_GATE_OK = b"Update signature, version, and bundle verified\n"
ADDON_GATE_OK = b"Extension signature, package identity, and App compatibility verified\n"


class SamplesTest(unittest.TestCase):
    """A test class sharing one set of signed samples in a scratch directory."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velkor-samples-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.samples = Samples(cls.work)
