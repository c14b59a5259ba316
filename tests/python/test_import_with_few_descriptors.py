"""The import with one or two descriptors left under RLIMIT_NOFILE, every
other one taken: each file the start-up opens (a folder it lists, a library
it loads, the ICU the real runtime needs among them) is closed before the
next is opened, so the import goes on, and calls answer.  Every case runs
in a fresh interpreter."""
import textwrap
import unittest

import support

CODE = """
import os, sys
left = int(sys.argv[1])
lower_descriptor_limit()
fillers = fill_descriptors(left)
try:
    import quarel.ruzuvud as r
    outcome = "imported"
except ImportError as e:
    outcome = []
    while e is not None:
        outcome.append("%s: %s" % (type(e).__name__, e))
        e = e.__cause__
for fd in fillers:
    os.close(fd)
print(outcome)
print(r.Rectangle(2, 1, 5, 6).right)
"""


class FewDescriptorsImportTest(unittest.TestCase):

    def test_the_import_needs_one_descriptor_at_a_time(self):
        for left in (1, 2):
            with self.subTest(left=left):
                res = support.run_python("import sys; sys.argv[1:] = ['%d']\n" % left +
                                         support.FILL_DESCRIPTORS + textwrap.dedent(CODE))
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (0, "imported\n7\n", ""), res)


if __name__ == "__main__":
    unittest.main()
