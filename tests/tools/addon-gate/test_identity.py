"""After the archive is verified: the assigned identity, then whether the
given App can run the extension (protocol, minimum App version, native target)."""
import unittest

from addonkit import (NATIVE_FILES, TARGET, VERSION, AddonTest, manifest, native_manifest, python_zip,
                      sample_entries)

IDENTITY = "Extension identity does not match assigned release"
INCOMPATIBLE = "Extension requires a newer App or another protocol"
WRONG_TARGET = "Extension native target does not match this App"


class Identity(AddonTest):
    def zip_of(self, m, files=None):
        return python_zip(self.path("ext.zip"), sample_entries(m, files))

    def test_identity_is_compared_byte_for_byte_before_compatibility(self):
        cases = [
            ("other id, protocol 2", manifest(id="other-ext", protocol=2), {}, IDENTITY),
            ("id letter case", manifest(), {"extension_id": "Sample-notes"}, IDENTITY),
            ("version with a trailing space", manifest(), {"version": VERSION + " "}, IDENTITY),
            ("version with build metadata", manifest(), {"version": VERSION + "+build.5"}, IDENTITY),
            ("same identity, protocol 2", manifest(protocol=2), {}, INCOMPATIBLE),
        ]
        for name, m, operands, message in cases:
            with self.subTest(name):
                self.assertRefused(self.gate(self.zip_of(m), **operands), message)

    def test_protocol_is_judged_before_the_app_version_is_parsed(self):
        for protocol in (0, 2):
            with self.subTest(protocol=protocol):
                self.assertRefused(self.gate(self.zip_of(manifest(protocol=protocol)), app_version="not a version"),
                                   INCOMPATIBLE)

    def test_app_version_that_does_not_parse(self):
        zip_path = self.zip_of(manifest())
        sig = self.signed(zip_path)
        cases = [
            ("", "empty string, expected a semver version"),
            ("01.2.3", "invalid leading zero in major version number"),
            ("v1.2.3", "unexpected character 'v' while parsing major version number"),
            ("1.2.3 ", "unexpected character ' ' after patch version number"),
            ("1.2", "unexpected end of input while parsing minor version number"),
        ]
        for app_version, message in cases:
            with self.subTest(app_version=app_version):
                self.assertRefused(self.gate(zip_path, sig=sig, app_version=app_version), message)

    def test_app_version_against_min_app_version(self):
        cases = [
            ("1.10.0", "1.9.0", True), ("1.2.3", "1.2.3", True), ("1.2.3-rc.1", "1.2.3", False),
            ("1.2.3", "1.2.3-rc.1", True), ("1.2.3-alpha.10", "1.2.3-alpha.9", True),
            ("1.2.3-alpha.beta", "1.2.3-alpha.1", True), ("1.2.3-alpha", "1.2.3-alpha.1", False),
            ("2.0.0", "2.0.0+7", False), ("2.0.0+7", "2.0.0", True), ("2.0.0+10", "2.0.0+9", True),
            ("2.0.0+9", "2.0.0+09", False),
        ]
        for app_version, minimum, runs in cases:
            with self.subTest(app_version=app_version, minimum=minimum):
                result = self.gate(self.zip_of(manifest(minAppVersion=minimum)), app_version=app_version)
                if runs:
                    self.assertVerified(result)
                else:
                    self.assertRefused(result, INCOMPATIBLE)

    def test_native_target(self):
        zip_path = self.zip_of(native_manifest(target="arm64"), NATIVE_FILES)
        sig = self.signed(zip_path)
        self.assertVerified(self.gate(zip_path, sig=sig, target="arm64"))
        self.assertRefused(self.gate(zip_path, sig=sig, target="ARM64"), WRONG_TARGET)
        self.assertRefused(self.gate(zip_path, sig=sig, target=""), WRONG_TARGET)
        # The App version decides before the target.
        self.assertRefused(self.gate(zip_path, sig=sig, target="ARM64", app_version="1.0.0"), INCOMPATIBLE)

    def test_javascript_background_runs_on_any_target(self):
        zip_path = self.zip_of(manifest())
        sig = self.signed(zip_path)
        for target in ("", TARGET, "anything at all"):
            with self.subTest(target=target):
                self.assertVerified(self.gate(zip_path, sig=sig, target=target))


if __name__ == "__main__":
    unittest.main()
