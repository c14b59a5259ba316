"""scripts/borrowed-reads: every borrowed read of the sources has an entry
with its reason, a new one fails until it has, and the entries are keyed so
that edits elsewhere leave them true."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(TOP, "scripts", "borrowed-reads")

SOURCE = """\
// A read in a comment: PyList_GET_ITEM(list, 0)
namespace rzv {
namespace {

struct Reader {
    PyObject* first(PyObject* list) {
        PyObject* item = PyList_GET_ITEM(list, 0);
        return Py_NewRef(item);
    }
};

}  // namespace

const char* k_text = "PyTuple_GET_ITEM(t, 0)";

Call::Call(PyObject* args)
    : argv(&PyTuple_GET_ITEM(args, 0)), count{2} {}

int lookup(PyObject* d, PyObject* k) {
    if (d != nullptr) {
        return PyDict_GetItemWithError(d, k) != nullptr;
    }
    return 0;
}

}  // namespace rzv

#define ITEM(t, i) PyTuple_GET_ITEM(t, i)
"""

ENTRIES = """\
file  bridge/reader.cpp
func  Reader::first
read  PyList_GET_ITEM(list, 0)
why   taken at once

file  bridge/reader.cpp
func  Call::Call
read  PyTuple_GET_ITEM(args, 0)
why   the argument tuple

file  bridge/reader.cpp
func  lookup
read  PyDict_GetItemWithError(d, k)
why   compared with null only

file  bridge/reader.cpp
func  #define ITEM
read  PyTuple_GET_ITEM(t, i)
why   its users hold the tuple
"""


class BorrowedReadsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.makedirs(os.path.join(self.root, "bridge"))
        os.makedirs(os.path.join(self.root, "scripts"))
        self.write("bridge/reader.cpp", SOURCE)
        self.write("scripts/borrowed-reads.allow", ENTRIES)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w") as f:
            f.write(text)

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, "--root", self.root] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)

    def test_this_checkout_has_a_reason_for_every_read(self):
        r = subprocess.run([sys.executable, SCRIPT], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_every_read_found_with_its_function(self):
        # comments and string literals are no reads; a constructor's
        # initializer list, a class's member and a macro's body are
        r = self.run_script("--list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("4 borrowed reads in 1 file, 4 on the allow-list", r.stdout)
        for line in ("7  Reader::first  PyList_GET_ITEM(list, 0)",
                     "17  Call::Call  PyTuple_GET_ITEM(args, 0)",
                     "21  lookup  PyDict_GetItemWithError(d, k)",
                     "28  #define ITEM  PyTuple_GET_ITEM(t, i)"):
            self.assertIn(line, r.stdout)

    def test_a_new_read_fails_until_it_has_an_entry(self):
        cases = {
            "a read": "PyObject* f(PyObject* l) { return PyList_GetItem(l, 1); }\n",
            "a list's item array": "PyObject** g(PyObject* l) { return "
                                   "reinterpret_cast<PyListObject*>(l)->ob_item; }\n",
            "the same read again": "PyObject* h(PyObject* l) { return PyList_GET_ITEM(l, 0); }\n",
        }
        for name, code in cases.items():
            with self.subTest(name):
                self.write("bridge/reader.cpp", SOURCE + code)
                r = self.run_script()
                self.assertEqual(r.returncode, 1)
                self.assertIn("bridge/reader.cpp:29: a borrowed read with no entry", r.stderr)

        # a second read of the same text in the same function
        self.write("bridge/reader.cpp", SOURCE.replace(
            "        return Py_NewRef(item);",
            "        return Py_NewRef(PyList_GET_ITEM(list, 0));"))
        r = self.run_script()
        self.assertEqual(r.returncode, 1)
        self.assertIn("covers 1 read, the source has 2 (lines 7, 8)", r.stderr)
        self.write("scripts/borrowed-reads.allow", ENTRIES.replace(
            "read  PyList_GET_ITEM(list, 0)\n", "read  PyList_GET_ITEM(list, 0)\ncount 2\n"))
        self.assertEqual(self.run_script().returncode, 0)

    def test_the_generators_sources_are_read(self):
        os.makedirs(os.path.join(self.root, "codegen", "gen"))
        self.write("codegen/gen/emit.py",
                   "class Emitter:\n"
                   "    def item(self):\n"
                   "        return 'PyObject* o = PyTuple_GET_ITEM(args, %d);'\n")
        r = self.run_script()
        self.assertEqual(r.returncode, 1)
        self.assertIn("codegen/gen/emit.py:3: a borrowed read with no entry", r.stderr)
        self.assertIn("func Emitter.item", r.stderr)

    def test_edits_elsewhere_keep_the_entries(self):
        # lines added above, and white space inside the read, change nothing
        moved = ("#include <cstdio>\n\n" + SOURCE).replace(
            "PyDict_GetItemWithError(d, k)", "PyDict_GetItemWithError(d,\n            k)")
        self.write("bridge/reader.cpp", moved)
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_an_entry_without_its_read_fails(self):
        self.write("bridge/reader.cpp", SOURCE.replace(
            "return PyDict_GetItemWithError(d, k) != nullptr;",
            "PyObject* v = nullptr;\n        return PyDict_GetItemRef(d, k, &v);"))
        r = self.run_script()
        self.assertEqual(r.returncode, 1)
        self.assertIn("no read matches the entry bridge/reader.cpp / lookup / "
                      "PyDict_GetItemWithError(d, k)", r.stderr)

    def test_an_entry_needs_its_reason(self):
        self.write("scripts/borrowed-reads.allow", textwrap.dedent("""\
            file  bridge/reader.cpp
            func  lookup
            read  PyDict_GetItemWithError(d, k)
            """))
        r = self.run_script()
        self.assertEqual(r.returncode, 2)
        self.assertIn("the entry has no why", r.stderr)


if __name__ == "__main__":
    unittest.main()
