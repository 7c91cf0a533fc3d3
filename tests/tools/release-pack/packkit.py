"""What the release-pack tests share: how a refusal line looks, and the
comparison of a check's verdict with a gate's."""
import os
import re

import gatekit

RELEASE_PACK = os.environ.get("RELEASE_PACK", "release-pack")

# What may follow the gate's quoted text: the subject, every variable part
# quoted (so no line feed, and no quote that is not escaped), and for a
# manifest one folder down the hint that says so.
_QUOTED = rb'"(?:[^"\\\n]|\\.)*"'
_HINT = rb" \(the archive holds " + _QUOTED + rb": pack the folder's contents, not the folder\)"
SUBJECT = re.compile(rb" at (?:" + _QUOTED + rb"(?: and " + _QUOTED + rb"| field " + _QUOTED + rb")?"
                     rb"|operand [A-Z-]+ " + _QUOTED + rb")(?:" + _HINT + rb")?")


def pack(*operands, env=None):
    return gatekit.run(RELEASE_PACK, *operands, env=env)


def quoted(message):
    """The quoted form of a text that needs no escape but of \\ and "."""
    return ('"' + message.replace("\\", "\\\\").replace('"', '\\"') + '"').encode()


def subject_of(result, line):
    """The subject release-pack gave after the gate's line (b"" for none) on
    the first line, or None when the result is not that refusal. Further
    problems may follow the first, one line each, and then their count."""
    out, err, status = result
    head = b"Error: " + line
    if status != 1 or out != b"" or not err.startswith(head) or not err.endswith(b"\n"):
        return None
    lines = err[:-1].split(b"\n")
    if len(lines) > 1 and (lines[-1] != b"%d problems" % (len(lines) - 1)
                           or not all(extra.startswith(b"Error: ") for extra in lines[1:-1])):
        return None
    rest = lines[0][len(head):]
    if rest == b"" or SUBJECT.fullmatch(rest):
        return rest
    return None


class VerdictAssertions:
    """Mixed into a test case."""

    def assertRefusedAbout(self, result, line):
        """The gate's line, and after it nothing or a well-formed subject."""
        self.assertIsNotNone(subject_of(result, line), "%r is not %r with a subject" % (result, line))

    def assertSameVerdict(self, gate, check):
        """check fails with the gate's text (and a subject), or passes where
        the gate passed."""
        out, err, status = gate
        if status == 0:
            self.assertEqual((check[1], check[2]), (b"", 0), check)
            self.assertTrue(check[0].startswith(b"Checked ") and check[0].count(b"\n") == 1, check)
            return
        self.assertEqual((out, status), (b"", 1), gate)
        self.assertTrue(err.startswith(b"Error: ") and err.endswith(b"\n"), gate)
        self.assertRefusedAbout(check, err[len(b"Error: "):-1])
