"""release-pack check against the gates. The verdict is the gate's: over
every bundle and extension case of the shared tables (hostile shapes
included) the check of the unsigned artifact fails with the very line the
gate prints for a signed copy, followed at most by what it concerns, or
passes where the gate verifies. Then the lines that only the check gives."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "addon-gate"))

import addonkit  # noqa: E402
import bundlekit  # noqa: E402
import gatekit  # noqa: E402
import hostile_bundles  # noqa: E402
import tarwriter as tw  # noqa: E402
import test_bundle  # noqa: E402
import test_extension  # noqa: E402
import zipshapes  # noqa: E402
from packkit import VerdictAssertions, pack  # noqa: E402

RELEASE = (zipshapes.EXTENSION_ID, zipshapes.VERSION, zipshapes.APP_VERSION, zipshapes.TARGET)


def check(*operands, env=None):
    return pack("check", *operands, env=env)


class BundleVerdicts(VerdictAssertions, bundlekit.BundleTest):

    def same_as_gate(self, artifact, target=hostile_bundles.TARGET, version=hostile_bundles.VERSION):
        checked = check("bundle", artifact, target, version, env=self.env())
        self.assertEqual(os.listdir(self.tmpdir), [], "check directory left behind")
        gate = self.gate(artifact, target, version)
        self.assertSameVerdict(gate, checked)
        return checked

    def test_hostile_shapes(self):
        for shape in hostile_bundles.SHAPES:
            with self.subTest(shape.name):
                artifact = self.write_artifact(shape.name + ".tar.gz", shape.build())
                self.same_as_gate(artifact)
                os.remove(artifact)

    def test_archives_of_the_refused_trees(self):
        for case, _, _, _, archive in test_bundle.REFUSED_TREES:
            if archive is None:
                continue
            with self.subTest(case=case):
                artifact = self.hostile(tw.file(test_bundle.EXE, b"MZ"), *archive, name="refused.tar.gz")
                self.same_as_gate(artifact)

    def test_packages_the_gate_verifies_or_refuses(self):
        cases = [(target, version, {}) for target in bundlekit.APPLICATIONS for version in ("1.4.0", "1.4.1")]
        cases += [("windows-x86_64", "1.4.0", {"protocol": 2}), ("windows-x86_64", "1.4.0", {"version": "1.04.0"}),
                  ("windows-x86_64", "1.4.0", {"target": "darwin-aarch64"}),
                  ("windows-x86_64", "1.4.0", {"application": "../x"}),
                  ("windows-x86_64", "1.4.0", {"files": {}})]
        for target, version, changes in cases:
            with self.subTest(target=target, version=version, changes=changes):
                root = self.path("pkg")
                declared = dict(changes)
                bundlekit.write_package(root, target, declared.pop("version", "1.4.0"), **declared)
                artifact = bundlekit.gnu_tar(root, self.path("pkg.tar.gz"))
                self.same_as_gate(artifact, target, version)
                shutil.rmtree(root)


class ExtensionVerdicts(VerdictAssertions, addonkit.AddonTest):

    def same_as_gate(self, archive, release=RELEASE):
        gate = self.gate(archive, extension_id=release[0], version=release[1], app_version=release[2],
                         target=release[3])
        self.assertSameVerdict(gate, check("extension", archive, *release))
        return gate

    def test_hostile_shapes(self):
        for n, (name, data, _) in enumerate(zipshapes.SHAPES):
            with self.subTest(name):
                archive = self.write("shape%d.zip" % n, data)
                gate = self.same_as_gate(archive)
                # Every shape is judged by the walk alone: without the
                # release the verdict is the same.
                self.assertSameVerdict(gate, check("extension", archive))

    def test_directories_packed_elsewhere(self):
        for case, files, _, extra in test_extension.REFUSED_DIRECTORIES:
            if extra is None:
                continue
            with self.subTest(case=case):
                plain = {k: v for k, v in files.items() if not isinstance(v, tuple)}
                archive = addonkit.python_zip(self.path(case.replace(" ", "-") + ".zip"), list(plain.items()) + extra)
                self.same_as_gate(archive)

    def test_releases(self):
        native = addonkit.python_zip(self.path("native.zip"), addonkit.sample_entries(
            addonkit.native_manifest(), addonkit.NATIVE_FILES))
        script = self.sample_zip("script.zip")
        cases = [
            (native, RELEASE), (script, RELEASE), (script, RELEASE[:3] + ("any-target",)),
            (native, ("other", "1.4.0", "2.3.0", "darwin-aarch64")),
            (native, ("sample-notes", "1.4.1", "2.3.0", "darwin-aarch64")),
            (native, ("sample-notes", "1.4.0", "1.9.9", "darwin-aarch64")),
            (native, ("sample-notes", "1.4.0", "v2", "darwin-aarch64")),
            (native, ("sample-notes", "1.4.0", "2.3.0", "windows-x86_64")),
        ]
        for archive, release in cases:
            with self.subTest(archive=os.path.basename(archive), release=release):
                self.same_as_gate(archive, release)


class CheckLines(bundlekit.BundleTest):

    def packed(self, target="windows-x86_64"):
        root = self.path("tree-" + target)
        bundlekit.lay_out(root, bundlekit.sample_tree(target))
        output = self.path(target + ".tar.gz")
        self.assertEqual(pack("bundle", root, target, "1.4.0", output, env=self.env())[2], 0)
        return output

    def assertLine(self, result, line):
        self.assertOutcome(result, line + b"\n")

    def test_success_lines(self):
        for target in bundlekit.APPLICATIONS:
            with self.subTest(target=target):
                artifact = self.packed(target)
                self.assertLine(check("bundle", artifact, target, "1.4.0", env=self.env()),
                                b"Checked " + artifact.encode() + b": release-gate accepts a signed copy as the "
                                + target.encode() + b" update 1.4.0")
        archive = self.write("ext.zip", zipshapes.good())
        self.assertLine(check("extension", archive),
                        b"Checked " + archive.encode() + b": a signed copy passes addon-gate's archive and "
                        b"manifest checks as extension sample-notes 1.4.0")
        self.assertLine(check("extension", archive, *RELEASE),
                        b"Checked " + archive.encode() + b": addon-gate accepts a signed copy as extension "
                        b"sample-notes 1.4.0 for App 2.3.0 on \"darwin-aarch64\"")

    def test_refusal_lines(self):
        artifact = self.packed()
        cases = [
            (("bundle", artifact, "windows-x86_64", "1.4.1"),
             b'"Package manifest version does not match release" at operand VERSION "1.4.1"'),
            (("bundle", artifact, "windows-x64", "1.4.0"),
             b'"Incompatible package" at "package.json" field "$.target"'),
            (("bundle", self.hostile(tw.file("velkor-desktop.exe", b"MZ"), tw.file("resources/CON.txt", b"x")),
              "windows-x86_64", "1.4.0"), b'"Unsafe package path" at "resources/CON.txt"'),
            # bsdtar stores an SELinux label by default on SELinux hosts; its
            # PAX record is named after the file it belongs to.
            (("bundle", self.hostile(tw.pax({"SCHILY.xattr.security.selinux": "system_u:object_r:bin_t:s0"},
                                            name="PaxHeader/velkor-desktop.exe"),
                                     tw.file("velkor-desktop.exe", b"MZ"), name="selinux.tar.gz"),
              "windows-x86_64", "1.4.0"), b'"unsupported pax extension" at "PaxHeader/velkor-desktop.exe"'),
            (("bundle", self.path("missing.tar.gz"), "windows-x86_64", "1.4.0"),
             b'cannot read ARTIFACT "' + self.path("missing.tar.gz").encode() + b'": No such file or directory'),
            (("extension", self.write("high.zip", zipshapes.zipfile_archive(
                [("ext/manifest.json", zipshapes.MANIFEST, 0o100644),
                 ("ext/background.js", zipshapes.BACKGROUND, 0o100644)]))),
             b'"specified file not found in archive" at "manifest.json" (the archive holds "ext/manifest.json": '
             b"pack the folder's contents, not the folder)"),
            (("extension", self.write("ok.zip", zipshapes.good()), "sample-notes", "1.4.0", "1.9.9", "x"),
             b'"Extension requires a newer App or another protocol" at operand APP-VERSION "1.9.9"'),
            (("extension", self.write("id.zip", zipshapes.good()), "notes", "1.4.0", "2.3.0", "x"),
             b'"Extension identity does not match assigned release" at operand EXTENSION-ID "notes"'),
        ]
        for operands, line in cases:
            with self.subTest(operands=operands[:2]):
                self.assertFails(check(*operands, env=self.env()), line)
                self.assertEqual(os.listdir(self.tmpdir), [], "check directory left behind")

    def test_help_and_version(self):
        out, err, status = pack("--help")
        self.assertEqual((err, status), (b"", 0))
        for usage in (b"release-pack check bundle ARTIFACT TARGET VERSION\n",
                      b"release-pack check extension ZIP [EXTENSION-ID VERSION APP-VERSION TARGET]\n"):
            self.assertIn(usage, out)
        self.assertOutcome(pack("--version"), b"release-pack 0.1.0\n")
        # The gates keep their operand contract: an option is an operand.
        self.assertFails(gatekit.run(gatekit.RELEASE_GATE, "--help"),
                         b'"Expected public-key file, artifact, signature file, version, and optional bundle target"')
        self.assertFails(gatekit.run(gatekit.ADDON_GATE, "--version"),
                         b'"Expected public-key file, ZIP, signature file, extension ID, version, App version, '
                         b'and target"')


if __name__ == "__main__":
    unittest.main()
