"""What a user installs: the Debian packages made by CPack from this build. The
runtime one holds the programs, their manual pages, the format guide, the
copyright file and the changelog, and the programs run from an unpacked copy
of it; the -dev one holds the libraries, their headers, the CMake package and
the pkg-config file. An install into a fresh prefix gives a CMake package that
a consumer builds against and runs."""
import os
import re
import subprocess
import unittest

import samples

BUILD = os.environ["VELKOR_BUILD_DIR"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
GENERATOR = os.environ.get("VELKOR_CMAKE_GENERATOR", "Ninja")
CXX = os.environ.get("VELKOR_CXX_COMPILER", "c++")

PACKAGE_FILES = [
    "./usr/bin/addon-gate",
    "./usr/bin/release-gate",
    "./usr/share/doc/velkor-release-checks/changelog.gz",
    "./usr/share/doc/velkor-release-checks/copyright",
    "./usr/share/doc/velkor-release-checks/formats.md",
    "./usr/share/man/man1/addon-gate.1.gz",
    "./usr/share/man/man1/release-gate.1.gz",
]
# The producer is packaged beside the gates when the build has it.
if os.environ.get("RELEASE_PACK"):
    PACKAGE_FILES += ["./usr/bin/release-pack"]
    if os.path.exists(os.path.join(samples.SOURCE, "man", "release-pack.1")):
        PACKAGE_FILES += ["./usr/share/man/man1/release-pack.1.gz"]
    PACKAGE_FILES.sort()


def check(args, **kw):
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=1500, **kw)
    if proc.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({proc.returncode}):\n"
                             + proc.stdout.decode(errors="replace")[-3000:]
                             + proc.stderr.decode(errors="replace")[-3000:])
    return proc.stdout.decode()


class Installed(samples.SamplesTest):
    def test_debian_package(self):
        out = os.path.join(self.work, "dist")
        check([CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")])
        debs = sorted(f for f in os.listdir(out) if f.endswith(".deb"))
        self.assertEqual(debs, ["velkor-release-checks-dev_0.1.0_amd64.deb", "velkor-release-checks_0.1.0_amd64.deb"])
        deb = os.path.join(out, debs[1])

        dev = check(["dpkg-deb", "-c", os.path.join(out, debs[0])])
        dev_files = [l.split()[-1] for l in dev.splitlines() if not l.startswith("d")]
        for wanted in ("./usr/include/velkor/extensions/archive.hpp",
                       "./usr/share/doc/velkor-release-checks-dev/copyright",
                       "./usr/share/doc/velkor-release-checks-dev/changelog.gz"):
            self.assertIn(wanted, dev_files)
        for pattern in (r"/libvelkor_extensions\.a$", r"/libvelkor_envelope\.a$", r"/libvelkor_desktop_bootstrap\.a$",
                        r"/pkgconfig/velkor-release-checks\.pc$", r"/cmake/velkor_release_checks/velkor_release_checksConfig\.cmake$"):
            self.assertTrue([f for f in dev_files if re.search(pattern, f)], pattern)
        self.assertFalse([f for f in dev_files if f.startswith("./usr/bin/")])

        listing = check(["dpkg-deb", "-c", deb])
        files = sorted(l.split()[-1] for l in listing.splitlines() if not l.startswith("d"))
        self.assertEqual(files, PACKAGE_FILES)
        control = check(["dpkg-deb", "-f", deb])
        self.assertIn("Package: velkor-release-checks\n", control)
        self.assertIn("Version: 0.1.0\n", control)
        depends = re.search(r"^Depends: (.*)$", control, re.M).group(1)
        for lib in ("libc6", "libsodium23", "libssl3", "libicu72", "zlib1g"):
            self.assertIn(lib, depends)

        root = os.path.join(self.work, "root")
        check(["dpkg-deb", "-x", deb, root])
        gate = os.path.join(root, "usr", "bin")
        self.assertEqual(samples.run(os.path.join(gate, "release-gate"), self.samples.release_gate_args()),
                         (samples.RELEASE_GATE_OK, b"", 0))
        self.assertEqual(samples.run(os.path.join(gate, "addon-gate"), self.samples.addon_gate_args()),
                         (samples.ADDON_GATE_OK, b"", 0))
        for program in ("release-gate", "addon-gate"):
            dynamic = check(["readelf", "-d", "-h", os.path.join(gate, program)])
            self.assertRegex(dynamic, r"BIND_NOW|FLAGS_1.*\bNOW\b", program)
            self.assertRegex(dynamic, r"Type:\s+DYN", program)  # position-independent

        manpath = os.path.join(root, "usr", "share", "man")
        for program in ("release-gate", "addon-gate"):
            where = check(["man", "-M", manpath, "-w", program]).strip()
            self.assertEqual(where, os.path.join(manpath, "man1", program + ".1.gz"))
            page = check(["man", "-M", manpath, "-P", "cat", program],
                         env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"})
            self.assertIn("TROUBLESHOOTING", re.sub(r".\x08", "", page))

    def test_consumer_builds_against_installed_prefix(self):
        prefix = os.path.join(self.work, "prefix")
        check([CMAKE, "--install", BUILD, "--prefix", prefix])
        headers = os.path.join(prefix, "include", "velkor")
        self.assertTrue(os.path.isfile(os.path.join(headers, "extensions", "archive.hpp")))
        # Only the libraries' own folder is put into the include path.
        self.assertEqual(os.listdir(os.path.join(prefix, "include")), ["velkor"])

        consumer = os.path.join(self.work, "consumer")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CXXFLAGS", "LDFLAGS"))}
        check([CMAKE, "-S", os.path.join(samples.SOURCE, "examples", "consumer"), "-B", consumer,
               "-G", GENERATOR, f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_PREFIX_PATH={prefix}",
               # Warnings inside our headers count: do not hide them as system headers.
               "-DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON", "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"], env=env)
        build = check([CMAKE, "--build", consumer, "-j2", "--", "-v"] if GENERATOR == "Ninja"
                      else [CMAKE, "--build", consumer, "-j2"], env=env)
        self.assertNotIn("warning:", build)
        self.assertEqual(samples.run(os.path.join(consumer, "verify-extension"), self.samples.addon_gate_args()),
                         (b"verified sample-notes 1.0.0, 5 files\n", b"", 0))


if __name__ == "__main__":
    unittest.main()
