"""The shared table of hostile ZIP shapes (tests/tools/common/zipshapes.py),
each signed with minisign and run through addon-gate: the same outcomes the
library test sees, as the one line and status of the binary."""
import unittest

from addonkit import APP_VERSION, EXTENSION_ID, TARGET, VERSION, AddonTest
from zipshapes import SHAPES
import zipshapes


class HostileShapes(AddonTest):
    def test_operands_match_the_table(self):
        self.assertEqual((zipshapes.EXTENSION_ID, zipshapes.VERSION, zipshapes.APP_VERSION, zipshapes.TARGET),
                         (EXTENSION_ID, VERSION, APP_VERSION, TARGET))

    def test_each_shape(self):
        for n, (name, data, expected) in enumerate(SHAPES):
            with self.subTest(name):
                result = self.gate(self.write("shape%d.zip" % n, data))
                if expected is None:
                    self.assertVerified(result)
                else:
                    self.assertRefused(result, expected)


if __name__ == "__main__":
    unittest.main()
