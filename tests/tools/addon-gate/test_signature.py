"""The signature over the whole ZIP: prehashed minisign signatures only, and
nothing inside the archive is looked at before the signature holds."""
import base64
import os
import unittest

from addonkit import AddonTest, python_zip, sample_entries
from gatekit import Keypair
from zipwriter import Entry, write_zip


def swap_line(text: bytes, index: int, new: bytes) -> bytes:
    lines = text.split(b"\n")
    lines[index] = new
    return b"\n".join(lines)


class Signature(AddonTest):
    def setUp(self):
        super().setUp()
        self.zip = python_zip(self.path("ext.zip"), sample_entries())

    def minisig(self, zip_path=None, **kwargs):
        zip_path = zip_path or self.zip
        self.signed(zip_path, **kwargs)
        with open(zip_path + ".minisig", "rb") as f:
            return f.read()

    def test_prehashed_passes_and_legacy_is_refused(self):
        self.assertVerified(self.gate(self.zip))
        self.assertRefused(self.gate(self.zip, sig=self.signed(self.zip, legacy=True)),
                           "Unexpected signature algorithm")

    def test_signature_failures(self):
        other = Keypair(self.dir, "other")
        good = self.minisig()
        key_text = self.key.pub_text()
        key_raw = base64.b64decode(key_text.split(b"\n")[1])
        other_raw = base64.b64decode(other.pub_text().split(b"\n")[1])
        # Same key identifier, other Ed25519 key bytes.
        impostor = key_raw[:10] + other_raw[10:]
        sig_raw = base64.b64decode(good.split(b"\n")[1])
        cases = [
            ("signed by another key", self.key_envelope, self.signed(self.zip, key=other),
             "The signature was created with a different key than the one provided"),
            ("same identifier, other key bytes",
             self.write_envelope("impostor.pub", swap_line(key_text, 1, base64.b64encode(impostor))),
             self.write_envelope("good.sig", good), "The signature verification failed"),
            ("trusted comment changed", self.key_envelope,
             self.write_envelope("comment.sig", swap_line(good, 2, good.split(b"\n")[2] + b"x")),
             "The signature verification failed"),
            ("signature bytes changed", self.key_envelope,
             self.write_envelope("bits.sig", swap_line(good, 1, base64.b64encode(
                 sig_raw[:-1] + bytes([sig_raw[-1] ^ 1])))),
             "The signature verification failed"),
            ("signature text of three lines", self.key_envelope,
             self.write_envelope("short.sig", b"\n".join(good.split(b"\n")[:3])),
             "Invalid encoding in minisign data"),
            ("prefix without its space", self.key_envelope,
             self.write_envelope("prefix.sig", good.replace(b"trusted comment: ", b"trusted comment:")),
             "Invalid encoding in minisign data"),
            ("key of another algorithm",
             self.write_envelope("algo.pub", swap_line(key_text, 1, base64.b64encode(b"Xd" + key_raw[2:]))),
             self.write_envelope("good.sig", good),
             "This signature algorithm is not supported by this implementation"),
            ("key text malformed", self.write_envelope("bad.pub", b"untrusted comment: only one line"),
             self.write_envelope("good.sig", good), "Invalid encoding in minisign data"),
        ]
        for name, key, sig, message in cases:
            with self.subTest(name):
                self.assertRefused(self.gate(self.zip, sig=sig, key=key), message)

    def test_crlf_inner_texts_and_a_fifth_line_are_accepted(self):
        good = self.minisig()
        sig = self.write_envelope("crlf.sig", good.rstrip(b"\n").replace(b"\n", b"\r\n") + b"\r\nfifth line\r\n")
        key = self.write_envelope("crlf.pub", self.key.pub_text().replace(b"\n", b"\r\n"))
        self.assertVerified(self.gate(self.zip, sig=sig, key=key))

    def test_no_archive_byte_is_parsed_before_the_signature_holds(self):
        other = Keypair(self.dir, "other")
        # An archive the reader would refuse, signed by the wrong key or changed after signing.
        encrypted = self.write("enc.zip", write_zip([Entry("manifest.json", b"{}", flags=1)]))
        self.assertRefused(self.gate(encrypted, sig=self.signed(encrypted, key=other)),
                           "The signature was created with a different key than the one provided")
        sig = self.signed(self.zip)
        with open(self.zip, "r+b") as f:
            f.seek(os.path.getsize(self.zip) - 10)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.assertRefused(self.gate(self.zip, sig=sig), "The signature verification failed")
        # A signed archive that is garbage reaches the reader, which names its fault.
        garbage = self.write("garbage.zip", b"PK\x03\x04 this is not an archive")
        self.assertRefused(self.gate(garbage), "invalid Zip archive: Could not find EOCD")
        self.assertRefused(self.gate(encrypted), "unsupported Zip archive: Password required to decrypt file")


if __name__ == "__main__":
    unittest.main()
