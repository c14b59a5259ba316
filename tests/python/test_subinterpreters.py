"""Python classes the converters take in a sub-interpreter: the file classes
a stream parameter accepts and the UUID class of a Guid are those of the
interpreter that calls, whichever interpreter converted one first."""
import unittest

import support
from test_generated_bmp import bmp

try:
    import _testcapi
    HAVE_SUBINTERP = hasattr(_testcapi, "run_in_subinterp")
except ImportError:
    HAVE_SUBINTERP = False

# Loads the image from a BytesIO and from an unbuffered file, saves it to a
# BytesIO, and prints what it got; `where` names the interpreter.
ROUND_TRIP = r"""
import io, os, tempfile
import quarel.ruzuvud as r
data = bytes.fromhex(%(data)r)
path = os.path.join(tempfile.mkdtemp(), "in.bmp")
with open(path, "wb") as f:
    f.write(data)
with open(path, "rb", buffering=0) as raw:
    sizes = [(i.width, i.height) for i in (r.Image.load(io.BytesIO(data)), r.Image.load(raw))]
out = io.BytesIO()
r.Image.load(io.BytesIO(data)).save(out)
print(%(where)r, sizes, out.getvalue() == data)
"""

# Converts a uuid.UUID to a Guid and back; `where` names the interpreter.
GUID_ROUND_TRIP = r"""
import uuid
import quarel.ruzuvud
import quarel_standin as sc
value = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
seen = sc.clr_read(14, value)
print(%(where)r, seen["status"], sc.clr_write("guid", seen["bytes"]) == value)
"""


@unittest.skipUnless(HAVE_SUBINTERP, "no _testcapi.run_in_subinterp")
class SubInterpreterStreamTest(unittest.TestCase):

    def run_both(self, first, second, template=ROUND_TRIP):
        data = bmp(3, 2, 24)[0].hex()
        code = {where: template % {"data": data, "where": where} for where in ("main", "sub")}
        steps = []
        for where in (first, second):
            if where == "main":
                steps.append("exec(%r)" % code["main"])
            else:
                steps.append("sys.stdout.flush()\n"
                             "print('sub rc', _testcapi.run_in_subinterp(%r))" % code["sub"])
        res = support.run_python("import sys, _testcapi\n" + "\n".join(steps) + "\n")
        return res

    def test_bytesio_and_raw_files_work_in_every_interpreter(self):
        expected = {"main": "main [(3, 2), (3, 2)] True", "sub": "sub [(3, 2), (3, 2)] True"}
        for first, second in (("main", "sub"), ("sub", "main")):
            with self.subTest(first=first):
                res = self.run_both(first, second)
                self.assertEqual(res.returncode, 0, res)
                lines = res.stdout.splitlines()
                self.assertIn(expected["sub"], lines, res)
                self.assertIn(expected["main"], lines, res)
                self.assertIn("sub rc 0", lines, res)
                self.assertNotIn("Traceback", res.stderr, res)

    def test_guids_convert_in_every_interpreter(self):
        for first, second in (("main", "sub"), ("sub", "main")):
            with self.subTest(first=first):
                res = self.run_both(first, second, GUID_ROUND_TRIP)
                self.assertEqual(res.returncode, 0, res)
                lines = res.stdout.splitlines()
                self.assertIn("sub 1 True", lines, res)
                self.assertIn("main 1 True", lines, res)
                self.assertIn("sub rc 0", lines, res)
                self.assertNotIn("Traceback", res.stderr, res)


if __name__ == "__main__":
    unittest.main()
