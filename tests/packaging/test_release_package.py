"""The packages a release ships, made by scripts/package.sh from two clean
clones of the last commit: byte for byte the same, clean under lintian, and
usable as installed. The -dev package, unpacked with dpkg -x, builds the
consumer example with CMake (on a project standard below the libraries' own)
and with pkg-config. Uncommitted changes are not in the clones."""
import filecmp
import os
import re
import shutil
import subprocess
import unittest

import samples

SOURCE = samples.SOURCE
CXX = os.environ.get("VELKOR_CXX_COMPILER", "c++")
VERSION = re.search(r"project\(velkor_release_checks\s+VERSION (\S+)",
                    open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8").read()).group(1)
RUNTIME = f"velkor-release-checks_{VERSION}_amd64.deb"
DEVELOPMENT = f"velkor-release-checks-dev_{VERSION}_amd64.deb"
CONSUMER_OK = b"verified sample-notes 1.0.0, 5 files\n"


def check(args, **kw):
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=3000, **kw)
    if proc.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({proc.returncode}):\n"
                             + proc.stdout.decode(errors="replace")[-3000:]
                             + proc.stderr.decode(errors="replace")[-3000:])
    return proc.stdout.decode()


def is_git_checkout(path):
    return subprocess.run(["git", "-C", path, "rev-parse", "--git-dir"], stdin=subprocess.DEVNULL,
                          capture_output=True).returncode == 0


class ReleasePackages(samples.SamplesTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not is_git_checkout(SOURCE):
            raise unittest.SkipTest("the source is not a git checkout")
        # Dates come from the last commit, not from the caller.
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        cls.dist = []
        # Two folders of different depth, so that a build path kept in a
        # binary shows as a difference.
        for where in ("a/velkor-release-checks", "second-clone/b/c/velkor"):
            clone = os.path.join(cls.work, where)
            check(["git", "clone", "--quiet", SOURCE, clone])
            check(["bash", "scripts/package.sh"], cwd=clone, env=env)
            cls.dist.append(os.path.join(clone, "dist"))

    def deb(self, name, build=0):
        return os.path.join(self.dist[build], name)

    def test_two_builds_are_identical(self):
        self.assertEqual(sorted(os.listdir(self.dist[0])), [DEVELOPMENT, RUNTIME])
        self.assertEqual(sorted(os.listdir(self.dist[1])), [DEVELOPMENT, RUNTIME])
        for name in (RUNTIME, DEVELOPMENT):
            self.assertTrue(filecmp.cmp(self.deb(name, 0), self.deb(name, 1), shallow=False), name)
            # the shape of a Debian binary package, its data compressed with xz
            members = check(["ar", "t", self.deb(name)]).split()
            self.assertEqual(members, ["debian-binary", "control.tar.gz", "data.tar.xz"], name)

    def test_lintian_reports_no_error_or_warning(self):
        proc = subprocess.run(["lintian", "-EvIL", "+pedantic", self.deb(RUNTIME), self.deb(DEVELOPMENT)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1500)
        tags = [l for l in proc.stdout.splitlines() if re.match(r"[EWIPX]: ", l)]
        self.assertEqual([l for l in tags if l[0] in "EW"], [])
        # Every informational tag kept is explained beside the package settings.
        explained = open(os.path.join(SOURCE, "cmake", "Package.cmake"), encoding="utf-8").read()
        for line in tags:
            tag = line.split()[2]
            self.assertIn(tag, explained, line)

    def test_runtime_package(self):
        control = check(["dpkg-deb", "-f", self.deb(RUNTIME)])
        self.assertIn("Package: velkor-release-checks\n", control)
        self.assertRegex(control, r"(?m)^Recommends: minisign$")
        description = re.search(r"(?ms)^Description: (.*)", control).group(1)
        for program in ("release-gate", "addon-gate", "release-pack"):
            self.assertIn(program, description)
        root = os.path.join(self.work, "runtime")
        check(["dpkg-deb", "-x", self.deb(RUNTIME), root])
        bindir = os.path.join(root, "usr", "bin")
        for program in sorted(os.listdir(bindir)):
            sections = check(["readelf", "-S", "-W", os.path.join(bindir, program)])
            self.assertNotIn(" .comment ", sections, program)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/doc/velkor-release-checks/changelog.gz")))
        self.assertEqual(samples.run(os.path.join(bindir, "addon-gate"), self.samples.addon_gate_args()),
                         (samples.ADDON_GATE_OK, b"", 0))

    def test_development_package_builds_the_consumer(self):
        control = check(["dpkg-deb", "-f", self.deb(DEVELOPMENT)])
        self.assertIn("Package: velkor-release-checks-dev\n", control)
        root = os.path.join(self.work, "development")
        check(["dpkg-deb", "-x", self.deb(DEVELOPMENT), root])
        usr = os.path.join(root, "usr")
        self.assertEqual(os.listdir(os.path.join(usr, "include")), ["velkor"])
        libdirs = [d for d, _, files in os.walk(usr) if "velkor-release-checks.pc" in files]
        self.assertEqual(len(libdirs), 1)
        source = os.path.join(SOURCE, "examples", "consumer")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CXXFLAGS", "LDFLAGS", "PKG_CONFIG"))}

        # CMake: the project asks for C++20; the targets' requirement raises it.
        build = os.path.join(self.work, "consumer-cmake")
        check(["cmake", "-S", source, "-B", build, f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_PREFIX_PATH={usr}",
               "-DCMAKE_CXX_STANDARD=20", "-DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON",
               "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"], env=env)
        check(["cmake", "--build", build, "-j2"], env=env)
        self.assertEqual(samples.run(os.path.join(build, "verify-extension"), self.samples.addon_gate_args()),
                         (CONSUMER_OK, b"", 0))

        # pkg-config, found through the folder the package put it in.
        env["PKG_CONFIG_PATH"] = libdirs[0]
        flags = check(["pkg-config", "--cflags", "--libs", "velkor-release-checks"], env=env).split()
        self.assertIn("-std=c++23", flags)
        program = os.path.join(self.work, "consumer-pkg-config")
        check([CXX, "-Wall", "-Wextra", "-Werror", os.path.join(source, "main.cpp"), "-o", program, *flags],
              env=env)
        self.assertEqual(samples.run(program, self.samples.addon_gate_args()), (CONSUMER_OK, b"", 0))


if __name__ == "__main__":
    unittest.main()
