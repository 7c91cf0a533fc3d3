"""The source layout a reader relies on without running the build.

Every quoted include names a file by its path from the repository root, the
path an installed consumer writes too, so grep, an editor and a reader on the
web follow it; and each library's namespace is the one its folder names.
"""
import os
import pathlib
import re
import subprocess
import unittest

SOURCE = pathlib.Path(os.environ.get("VELKOR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SUFFIXES = (".cpp", ".hpp", ".h", ".inc", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
NAMESPACE = re.compile(r"^namespace\s+([A-Za-z_][\w:]*)\s*\{", re.M)


def tracked_sources():
    listed = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-z"], capture_output=True, check=True).stdout
    names = [name for name in listed.decode().split("\0") if name.endswith(SUFFIXES)]
    return [name for name in names if (SOURCE / name).is_file()]


def expected_namespace(path):
    """velkor/platform/json/src/x.cpp -> velkor::platform::json; tools/release-pack/... ->
    velkor::tools::release_pack; the module package keeps its own level."""
    parts = pathlib.PurePosixPath(path).parts[:-1]
    if parts[0] == "velkor":
        parts = [p for p in parts if p != "src"]
        return "::".join(parts)
    if parts[0] == "tools":
        return "velkor::tools::" + parts[1].replace("-", "_")
    return None


class Layout(unittest.TestCase):
    def test_every_include_names_a_file_from_the_root(self):
        missing = []
        for name in tracked_sources():
            for included in INCLUDE.findall((SOURCE / name).read_text(encoding="utf-8")):
                if not (SOURCE / included).is_file():
                    missing.append(f"{name}: {included}")
        self.assertEqual(missing, [])

    def test_library_and_program_namespaces_follow_their_folder(self):
        wrong = []
        for name in tracked_sources():
            expected = expected_namespace(name)
            if expected is None:
                continue
            opened = NAMESPACE.findall((SOURCE / name).read_text(encoding="utf-8"))
            # Nested namespaces (detail, messages) and specialisations of
            # another layer's templates may stand beside it.
            if opened and not any(o == expected or o.startswith(expected + "::") for o in opened):
                wrong.append(f"{name}: namespaces {opened}, expected {expected}")
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
