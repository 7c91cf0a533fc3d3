"""Pieces the addon-gate end-to-end files share: a sample extension, archives
written by Python's zipfile, signatures by the real minisign, and one call
that runs the gate with all seven operands."""
import copy
import json
import os
import shutil
import tempfile
import zipfile

from gatekit import ADDON_GATE, GateTest, Keypair, run, envelope_text
from zipshapes import APP_VERSION, BACKGROUND, EXTENSION_ID, SAMPLE_MANIFEST, TARGET, VERSION

SUCCESS = b"Extension signature, package identity, and App compatibility verified\n"

# The sample extension of the shared hostile-shape table.
BASE_MANIFEST = SAMPLE_MANIFEST
BASE_FILES = {"background.js": BACKGROUND}


def manifest(**changes):
    """BASE_MANIFEST with members replaced; a value of None removes the member."""
    m = copy.deepcopy(BASE_MANIFEST)
    for key, value in changes.items():
        if value is None:
            m.pop(key, None)
        else:
            m[key] = value
    return m


def manifest_bytes(m) -> bytes:
    return json.dumps(m, indent=2).encode()


def native_manifest(target=TARGET, **changes):
    m = manifest(background={"kind": "native", "entry": "bin/helper", "target": target},
                 nativeFiles=["bin/helper"])
    m.update(changes)
    return m


NATIVE_FILES = {"bin/helper": b"\x7fELF native helper\n"}


def python_zip(path, entries, compression=zipfile.ZIP_DEFLATED, **kwargs):
    """entries: list of (name or ZipInfo, bytes). Written by Python's zipfile."""
    with zipfile.ZipFile(path, "w", compression=compression, **kwargs) as z:
        for name, data in entries:
            z.writestr(name, data)
    return path


def sample_entries(m=None, files=None):
    m = BASE_MANIFEST if m is None else m
    files = BASE_FILES if files is None else files
    return [("manifest.json", manifest_bytes(m))] + list(files.items())


class AddonTest(GateTest):
    """A scratch directory per test, one minisign key per test class."""

    @classmethod
    def setUpClass(cls):
        cls.keydir = tempfile.mkdtemp(prefix="addon-keys-")
        cls.addClassCleanup(shutil.rmtree, cls.keydir, True)
        cls.key = Keypair(cls.keydir)
        cls.key_envelope = os.path.join(cls.keydir, "key.envelope")
        with open(cls.key_envelope, "wb") as f:
            f.write(envelope_text(cls.key.pub_text()))

    def signed(self, zip_path, key=None, legacy=False, trusted_comment=None):
        """Signs zip_path with minisign; returns the signature envelope's path."""
        key = key or self.key
        sig = key.sign(zip_path, trusted_comment=trusted_comment, legacy=legacy,
                       out=zip_path + ".minisig")
        return self.write_envelope(os.path.basename(zip_path) + ".sig", sig)

    def gate(self, zip_path, sig=None, key=None, extension_id=EXTENSION_ID, version=VERSION,
             app_version=APP_VERSION, target=TARGET, **run_args):
        """Runs addon-gate on zip_path, signing it first unless sig is given."""
        sig = sig or self.signed(zip_path)
        key = key or self.key_envelope
        return run(ADDON_GATE, key, zip_path, sig, extension_id, version, app_version, target,
                   **run_args)

    def sample_zip(self, name="ext.zip", m=None, files=None, **kwargs):
        return python_zip(self.path(name), sample_entries(m, files), **kwargs)

    def assertVerified(self, result):
        self.assertOutcome(result, SUCCESS, b"", 0)

    def assertRefused(self, result, message: str):
        """The quoted form of a plain message (no character needs an escape)."""
        quoted = '"' + message.replace("\\", "\\\\").replace('"', '\\"') + '"'
        self.assertFails(result, quoted.encode())
