"""Update bundles for the end-to-end tests of release-gate's bundle mode: a
package tree laid out on disk with its "package.json", packed by a real
producer (GNU tar or Python's tarfile) or by tarwriter for hostile shapes,
signed with real minisign, and checked with TMPDIR pointing at a private
directory so that a verification directory left behind is seen."""
import hashlib
import io
import json
import os
import subprocess
import tarfile

import gatekit
import tarwriter

APPLICATIONS = {
    "darwin-aarch64": "Vel Kor.app",
    "windows-x86_64": "velkor-desktop.exe",
    "windows-aarch64": "velkor-desktop.exe",
}
VERIFIED = b"Update signature, version, and bundle verified\n"
DIRECTORY_PREFIX = "velkor-release-gate-"


def sample_tree(target):
    """A small, complete package for target: {relative path: bytes or ("link", text)}."""
    if target == "darwin-aarch64":
        return {
            "Vel Kor.app/Contents/MacOS/velkor-desktop": b"\xcf\xfa\xed\xfe binary",
            "Vel Kor.app/Contents/Info.plist": b"<plist/>\n",
            "Vel Kor.app/Contents/Resources/en.lproj/strings": b"hello\n",
            "Vel Kor.app/Contents/Frameworks/Core.framework/Versions/A/Core": b"core",
            "Vel Kor.app/Contents/Frameworks/Core.framework/Versions/Current": ("link", "A"),
            "Vel Kor.app/Contents/Frameworks/Core.framework/Core": ("link", "Versions/Current/Core"),
        }
    return {
        "velkor-desktop.exe": b"MZ\x90\x00 windows",
        "resources/app.pak": b"pak" * 100,
        "resources/locales/de.pak": b"de",
        "docs/package.json": b"{}",
    }


def lay_out(root, tree):
    """Writes tree under root (files and links)."""
    os.makedirs(root, exist_ok=True)
    for rel, content in tree.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
        else:
            with open(path, "wb") as f:
                f.write(content)
            if rel.endswith(("velkor-desktop", ".exe")):
                os.chmod(path, 0o755)


def inventory(tree):
    """The files map a manifest must declare for tree."""
    files = {}
    for rel, content in tree.items():
        if isinstance(content, tuple):
            files[rel] = "link:" + content[1]
        elif content is not None:
            files[rel] = hashlib.sha256(content).hexdigest()
    return files


def manifest(for_target, for_version, declared, **changes):
    """package.json text; changes replace or add top-level keys."""
    value = {"protocol": 1, "version": for_version, "target": for_target,
             "application": APPLICATIONS.get(for_target, "velkor-desktop.exe"), "files": declared}
    value.update(changes)
    return json.dumps(value, indent=2).encode()


def write_package(root, for_target, version="1.4.0", tree=None, **changes):
    """Lays out a package and its manifest; returns the tree."""
    tree = sample_tree(for_target) if tree is None else tree
    lay_out(root, tree)
    with open(os.path.join(root, "package.json"), "wb") as f:
        f.write(manifest(for_target, version, inventory(tree), **changes))
    return tree


def gnu_tar(root, out, fmt="gnu", dot=False):
    """Packs root with GNU tar: "./"-prefixed names when dot, else the top-level names."""
    names = ["."] if dot else sorted(os.listdir(root))
    subprocess.run(["tar", "--format=" + fmt, "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
                    "-czf", out, "-C", root, "--", *names], check=True)
    return out


def python_tar(root, out, fmt=tarfile.PAX_FORMAT, pax_headers=None, extra=None):
    """Packs root with tarfile (relative names, no "./"); extra(tar) may add members."""
    with tarfile.open(out, "w:gz", format=fmt, pax_headers=pax_headers) as tar:
        for name in sorted(os.listdir(root)):
            tar.add(os.path.join(root, name), arcname=name)
        if extra is not None:
            extra(tar)
    return out


class BundleTest(gatekit.GateTest):
    """A key per class; TMPDIR a private directory per test."""

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.key_dir = tempfile.mkdtemp(prefix="bundle-key-")
        cls.key = gatekit.Keypair(cls.key_dir)

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.key_dir, True)

    def setUp(self):
        super().setUp()
        self.tmpdir = self.path("tmp")
        os.makedirs(self.tmpdir)
        self.pub = self.write_envelope("key.pub.b64", self.key.pub_text())

    def env(self, tmpdir=None, unset=False):
        env = dict(os.environ)
        if unset:
            env.pop("TMPDIR", None)
        else:
            env["TMPDIR"] = self.tmpdir if tmpdir is None else tmpdir
        return env

    def sign(self, artifact, version="1.4.0"):
        text = self.key.sign(artifact, trusted_comment="timestamp:1700000000\tversion:" + version,
                             out=artifact + ".minisig")
        return self.write_envelope(os.path.basename(artifact) + ".sig.b64", text)

    def write_artifact(self, name, data: bytes):
        return self.write(name, data)

    def gate(self, artifact, target, version="1.4.0", signed_version=None, env=None):
        """Signs artifact for signed_version (default version) and runs the five-operand mode."""
        sig = self.sign(artifact, signed_version or version)
        result = gatekit.run(gatekit.RELEASE_GATE, self.pub, artifact, sig, version, target,
                             env=env or self.env())
        self.assertNoVerificationDirectory()
        return result

    def assertNoVerificationDirectory(self, base=None):
        base = base or self.tmpdir
        left = [n for n in os.listdir(base) if n.startswith(DIRECTORY_PREFIX)]
        self.assertEqual(left, [], "verification directory left behind")

    def assertVerified(self, result):
        self.assertOutcome(result, VERIFIED)

    def hostile(self, *parts, name="hostile.tar.gz", end_blocks=2):
        return self.write_artifact(name, tarwriter.targz(*parts, end_blocks=end_blocks))

    def package_bundle(self, target="windows-x86_64", version="1.4.0", tree=None, pack=None, **changes):
        """A package laid out under a fresh root and packed (GNU tar by default)."""
        root = self.path("pkg-" + target)
        write_package(root, target, version, tree, **changes)
        out = self.path("bundle-" + target + ".tar.gz")
        return (pack or gnu_tar)(root, out), root
