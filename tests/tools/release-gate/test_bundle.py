"""release-gate with a bundle target: packages made by GNU tar and Python's
tarfile, signed with minisign, verified end to end; the package checks, the
executable and version checks, and the temporary base."""
import io
import os
import shutil
import tarfile
import unittest

from bundlekit import APPLICATIONS, BundleTest, gnu_tar, python_tar, write_package
from gatekit import RELEASE_GATE, run
import tarwriter


class Producers(BundleTest):
    def test_every_target_with_gnu_tar_formats(self):
        for target in APPLICATIONS:
            for fmt in ("gnu", "posix", "ustar"):
                with self.subTest(target=target, format=fmt):
                    root = self.path(f"pkg-{target}-{fmt}")
                    write_package(root, target)
                    artifact = gnu_tar(root, self.path(f"{target}-{fmt}.tar.gz"), fmt=fmt)
                    self.assertVerified(self.gate(artifact, target))

    def test_dot_slash_names_are_unsafe(self):
        for fmt in ("gnu", "posix", "ustar"):
            with self.subTest(format=fmt):
                root = self.path("pkg-" + fmt)
                write_package(root, "windows-x86_64")
                artifact = gnu_tar(root, self.path(fmt + ".tar.gz"), fmt=fmt, dot=True)
                self.assertFails(self.gate(artifact, "windows-x86_64"), b'"Unsafe package path"')

    def test_python_tarfile_formats_and_long_names(self):
        long_dir = "resources/" + "d" * 120 + "/" + "e" * 90
        tree = {
            "velkor-desktop.exe": b"MZ",
            long_dir + "/" + "f" * 100 + ".pak": b"long",
            "resources/current": ("link", long_dir[len("resources/"):]),
        }
        for fmt in (tarfile.PAX_FORMAT, tarfile.GNU_FORMAT):
            with self.subTest(format=fmt):
                root = self.path(f"pkg-{fmt}")
                write_package(root, "windows-aarch64", tree=tree)
                artifact = python_tar(root, self.path(f"py-{fmt}.tar.gz"), fmt=fmt)
                self.assertVerified(self.gate(artifact, "windows-aarch64"))

    def _with_member(self, add, name):
        root = self.path("pkg-" + name)
        write_package(root, "windows-x86_64")
        return python_tar(root, self.path(name + ".tar.gz"), extra=add)

    def test_unsupported_members(self):
        def hard_link(tar):
            info = tarfile.TarInfo("hard")
            info.type = tarfile.LNKTYPE
            info.linkname = "velkor-desktop.exe"
            tar.addfile(info)

        def special(kind):
            def add(tar):
                info = tarfile.TarInfo("special")
                info.type = kind
                tar.addfile(info)
            return add

        cases = {"hardlink": hard_link, "fifo": special(tarfile.FIFOTYPE),
                 "chardev": special(tarfile.CHRTYPE), "blockdev": special(tarfile.BLKTYPE)}
        for name, add in cases.items():
            with self.subTest(member=name):
                artifact = self._with_member(add, name)
                self.assertFails(self.gate(artifact, "windows-x86_64"), b'"Unsupported archive entry"')

    def test_pax_global_header_is_refused(self):
        # tarfile names its global header "././@PaxHeader": the path rule,
        # which comes before the kind, refuses it already.
        root = self.path("pkg")
        write_package(root, "windows-x86_64")
        artifact = python_tar(root, self.path("global.tar.gz"), pax_headers={"comment": "release"})
        self.assertFails(self.gate(artifact, "windows-x86_64"), b'"Unsafe package path"')
        # Under a plain name, the kind is what refuses it.
        artifact = self.hostile(tarwriter.pax({"comment": "release"}, global_=True, name="global"),
                                tarwriter.file("velkor-desktop.exe", b"MZ"))
        self.assertFails(self.gate(artifact, "windows-x86_64"), b'"Unsupported archive entry"')


class PackageChecks(BundleTest):
    def test_executable_missing_or_not_a_file(self):
        mac = {k: v for k, v in __import__("bundlekit").sample_tree("darwin-aarch64").items()
               if not k.endswith("MacOS/velkor-desktop")}
        artifact, _ = self.package_bundle("darwin-aarch64", tree=mac)
        self.assertFails(self.gate(artifact, "darwin-aarch64"), b'"Package executable is missing"')

        # velkor-desktop.exe is a directory holding one file.
        tree = {"velkor-desktop.exe/inner": b"x", "other": b"y"}
        artifact, _ = self.package_bundle("windows-x86_64", tree=tree)
        self.assertFails(self.gate(artifact, "windows-x86_64"), b'"Package executable is missing"')

        # A link to a directory inside the package is not a regular file either.
        tree = {"bin/inner": b"x", "velkor-desktop.exe": ("link", "bin")}
        artifact, _ = self.package_bundle("windows-aarch64", tree=tree)
        self.assertFails(self.gate(artifact, "windows-aarch64"), b'"Package executable is missing"')

    def test_executable_as_link_to_a_file_is_accepted(self):
        tree = {"bin/velkor-desktop-1.4.0.exe": b"MZ", "velkor-desktop.exe": ("link", "bin/velkor-desktop-1.4.0.exe")}
        artifact, _ = self.package_bundle("windows-x86_64", tree=tree)
        self.assertVerified(self.gate(artifact, "windows-x86_64"))

    def test_manifest_version_must_be_the_release(self):
        artifact, _ = self.package_bundle("windows-x86_64", version="1.4.0")
        self.assertFails(self.gate(artifact, "windows-x86_64", version="1.4.1"),
                         b'"Package manifest version does not match release"')
        # The operand is text: 01.4.0 can never be a package version.
        self.assertFails(self.gate(artifact, "windows-x86_64", version="01.4.0"),
                         b'"Package manifest version does not match release"')

    def test_package_refusals(self):
        cases = [
            ("inventory changed", {"files": {"velkor-desktop.exe": "0" * 64}}, "windows-x86_64",
             b'"Package inventory changed"'),
            ("wrong application", {"application": "Vel Kor.app"}, "windows-x86_64", b'"Package inventory changed"'),
            ("protocol", {"protocol": 2}, "windows-x86_64", b'"Incompatible package"'),
            ("bad version", {"version": "1.4"}, "windows-x86_64", b'"Incompatible package"'),
            ("unsafe application", {"application": "../velkor-desktop.exe"}, "windows-x86_64",
             b'"Unsafe package path"'),
            ("protocol as float", {"protocol": 1.5}, "windows-x86_64",
             b'"invalid type: floating point `1.5`, expected u32 at line 2 column 17"'),
        ]
        for name, changes, target, line in cases:
            with self.subTest(name):
                root = self.path("pkg-" + name.replace(" ", "-"))
                write_package(root, target, **changes)
                artifact = gnu_tar(root, root + ".tar.gz")
                self.assertFails(self.gate(artifact, target), line)

    def test_unsupported_target(self):
        root = self.path("pkg-linux")
        write_package(root, "windows-x86_64", target="linux-x86_64")
        artifact = gnu_tar(root, root + ".tar.gz")
        self.assertFails(self.gate(artifact, "linux-x86_64"), b'"Unsupported target"')
        artifact, _ = self.package_bundle("darwin-aarch64")
        self.assertFails(self.gate(artifact, "linux-x86_64"), b'"Incompatible package"')

    def test_missing_manifest(self):
        root = self.path("pkg")
        write_package(root, "windows-x86_64")
        os.remove(os.path.join(root, "package.json"))
        artifact = gnu_tar(root, root + ".tar.gz")
        self.assertFails(self.gate(artifact, "windows-x86_64"), b'"No such file or directory (os error 2)"')

    def test_signature_is_checked_before_any_bundle_work(self):
        artifact, _ = self.package_bundle("windows-x86_64")
        sig = self.sign(artifact, "1.4.0")
        with open(artifact, "ab") as f:
            f.write(b"\0")
        out, err, status = run(RELEASE_GATE, self.pub, artifact, sig, "1.4.0", "windows-x86_64", env=self.env())
        self.assertEqual((out, status), (b"", 1))
        self.assertNotIn(b"package", err.lower())
        self.assertNoVerificationDirectory()


class TemporaryBase(BundleTest):
    def test_base_through_a_link_is_accepted(self):
        artifact, _ = self.package_bundle("windows-x86_64")
        alias = self.path("alias")
        os.symlink(self.tmpdir, alias)
        self.assertVerified(self.gate(artifact, "windows-x86_64", env=self.env(alias)))

    def test_base_that_cannot_be_resolved(self):
        artifact, _ = self.package_bundle("windows-x86_64")
        not_a_dir = self.write("plain-file", b"x")
        cases = [
            (self.path("absent"), b'Os { code: 2, kind: NotFound, message: "No such file or directory" }'),
            ("", b'Os { code: 2, kind: NotFound, message: "No such file or directory" }'),
            (not_a_dir, b'Os { code: 20, kind: NotADirectory, message: "Not a directory" }'),
            (not_a_dir + "/sub", b'Os { code: 20, kind: NotADirectory, message: "Not a directory" }'),
        ]
        for base, line in cases:
            with self.subTest(base=base):
                self.assertFails(self.gate(artifact, "windows-x86_64", env=self.env(base)), line)
        self.assertFalse(os.path.exists(self.path("absent")))

    def test_base_where_nothing_can_be_created(self):
        artifact, _ = self.package_bundle("windows-x86_64")
        if os.geteuid() == 0:
            # Root ignores permission bits; /proc refuses any new directory.
            self.assertFails(self.gate(artifact, "windows-x86_64", env=self.env("/proc")),
                             b'Os { code: 2, kind: NotFound, message: "No such file or directory" }')
            return
        os.chmod(self.tmpdir, 0o555)
        self.addCleanup(os.chmod, self.tmpdir, 0o755)
        self.assertFails(self.gate(artifact, "windows-x86_64"),
                         b'Os { code: 13, kind: PermissionDenied, message: "Permission denied" }')

    def test_unset_tmpdir_uses_tmp(self):
        artifact, _ = self.package_bundle("windows-x86_64")
        sig = self.sign(artifact)
        before = {n for n in os.listdir("/tmp") if n.startswith("velkor-release-gate-")}
        result = run(RELEASE_GATE, self.pub, artifact, sig, "1.4.0", "windows-x86_64", env=self.env(unset=True))
        self.assertVerified(result)
        after = {n for n in os.listdir("/tmp") if n.startswith("velkor-release-gate-")}
        self.assertTrue(after <= before)

    def test_four_operands_create_nothing(self):
        artifact, _ = self.package_bundle("windows-x86_64")
        sig = self.sign(artifact)
        self.assertOutcome(run(RELEASE_GATE, self.pub, artifact, sig, "1.4.0", env=self.env()),
                           b"Update signature and version verified\n")
        self.assertEqual(os.listdir(self.tmpdir), [])


if __name__ == "__main__":
    unittest.main()
