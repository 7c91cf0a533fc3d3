"""Every program the scripts and tests run is listed in scripts/programs.txt,
and every listed program is installed (what scripts/setup.sh promises on a
fresh Debian 12)."""
import pathlib
import re
import subprocess
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
LIST = SOURCE / "scripts" / "programs.txt"

# A literal program name as the first item of an argument list handed to
# subprocess.run/Popen or to one of the tests' wrappers around them.
_CALL = re.compile(r'\b(?:run|Popen|check_output|check_call|check|_quiet)\(\s*\[\s*"([^"]+)"')


def listed():
    """{program: group} of scripts/programs.txt ("" for the default group)."""
    programs = {}
    for line in LIST.read_text(encoding="utf-8").splitlines():
        words = line.split()
        if words and not words[0].startswith("#"):
            programs[words[0]] = words[2] if len(words) > 2 else ""
    return programs


def called(folder):
    """Programs named literally in the Python files under folder."""
    found = set()
    for path in (SOURCE / folder).rglob("*.py"):
        found.update(_CALL.findall(path.read_text(encoding="utf-8")))
    return found


class Programs(unittest.TestCase):
    def test_every_called_program_is_listed(self):
        programs = listed()
        self.assertEqual(sorted(called("tests") - set(programs)), [])
        self.assertEqual(sorted(called("bench") - set(programs)), [])
        self.assertIn("file", programs)  # dpkg-shlibdeps runs it for the Depends line

    def test_every_listed_program_is_installed(self):
        wanted = [p for p, group in listed().items() if group == ""]
        self.assertGreater(len(wanted), 20)
        # `command -v` as the scripts themselves look a program up.
        script = 'for p in "$@"; do command -v "$p" >/dev/null || echo "$p"; done'
        proc = subprocess.run(["sh", "-c", script, "sh", *wanted], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout.split()), (0, []),
                         "not installed; scripts/setup.sh must install them")


if __name__ == "__main__":
    unittest.main()
