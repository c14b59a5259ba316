"""Typed arguments on the real runtime: a Python list or sequence given for a
typed array or list parameter is read by the C# side, which calls the
module's typed element readers, and the elements, the failures and the order
of the Python code run arrive as on the stand-in.

Each program runs on both platforms (scripts/pyrun with RUZUVUD_PLATFORM);
their outputs must be the same."""
import os
import subprocess
import sys
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYRUN = os.path.join(TOP, "scripts", "pyrun")
VERSION = "%d.%d" % sys.version_info[:2]

PRELUDE = """
import quarel.ruzuvud as r
import quarel_standin as s
from quarel.ruzuvud._wrpgen import _generic as g
IDS = {"System.Object": "F372CE9B", "Quarel.Ruzuvud.IntRange": "70438DFB"}
for name in vars(g):
    if name.startswith("_ArrayWrapper_"):
        IDS.setdefault(getattr(g, name)._type_of().full_name[:-2], name[-8:])
def show(label, call):
    try:
        made = call()
        got = None if made is None else (s.clr_info(made)["type_name"], s.clr_contents(made))
        if got is not None and got[0] == "System.Int32[][]":
            rows = g._ArrayWrapper_DAF680C1._cast_to(made).value
            got = (got[0], [None if row is None else list(row) for row in rows])
    except Exception as e:
        got = "%s: %s" % (type(e).__name__, e)
    print(label, got)
"""


def pyrun(platform, code, env=None):
    env = dict(os.environ, **(env or {}))
    env["RUZUVUD_PLATFORM"] = platform
    res = subprocess.run([PYRUN, "-V", VERSION, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True, timeout=300)
    return res


class TypedReadersTest(unittest.TestCase):

    def both(self, code, env=None):
        """The output of `code` on the real runtime, checked to be the stand-in's."""
        outs = []
        for platform in ("standin", "coreclr"):
            res = pyrun(platform, code, env)
            self.assertEqual(res.returncode, 0, (platform, res))
            outs.append(res.stdout.splitlines())
        self.assertEqual(outs[1], outs[0])
        return outs[1]

    def test_the_elements_are_read_in_csharp(self):
        res = pyrun("coreclr", """
            before = s.managed_elements_read()
            s.read_typed_argument(IDS["System.Int32"], [1, 2, 3])
            s.read_typed_argument(IDS["System.String"], ("a", "b"), sequence=True)
            r.IntRange([4, 5])
            print(s.platform(), s.managed_elements_read() - before)
            try:
                s.read_typed_argument(IDS["System.Int32"], [1, "x", 3])  # no read after "x"
            except TypeError:
                print(s.managed_elements_read() - before)
        """)
        self.assertEqual((res.returncode, res.stdout), (0, "coreclr 7\n9\n"), res)
        res = pyrun("standin", "print(s.platform(), s.managed_elements_read())")
        self.assertEqual((res.returncode, res.stdout), (0, "standin None\n"), res)

    def test_element_kinds_arrive_as_on_the_standin(self):
        out = self.both("""
            row = s.clr_collection("array", contents=[7, 8], element_type="System.Int32")
            cases = [
                ("int", "System.Int32", [1, -2, 2 ** 31 - 1]),
                ("double", "System.Double", [1.5, -2, 3]),
                ("string", "System.String", ["a", None, "\\u4e16\\U0001F600"]),
                ("object", "System.Object", [1, "a", None, 2.5, b"xy", True, 2 ** 40]),
                ("handle", "Quarel.Ruzuvud.IntRange", [r.IntRange([1]), None]),
                ("struct", "Quarel.Ruzuvud.Point", [r.Point(), r.Point()]),
                ("nested", "System.Int32[]", [[1, 2], row, None, []]),
                ("nested struct", "Quarel.Ruzuvud.Point[]", [[r.Point()], None]),
                ("bytes", "System.Byte[]", [b"ab", None, bytearray(b"cd"), memoryview(b"ef")]),
                ("empty", "System.Int32", []),
            ]
            for label, element, items in cases:
                for sequence in (False, True):
                    given = tuple(items) if sequence else list(items)
                    show("%s %s" % (label, sequence),
                         lambda: s.read_typed_argument(IDS[element], given, sequence=sequence))
        """)
        self.assertEqual(len(out), 20)
        self.assertIn("int False ('System.Int32[]', [1, -2, 2147483647])", out)
        self.assertIn("string True ('System.String[]', ['a', None, '\u4e16\U0001F600'])", out)
        self.assertIn("nested True ('System.Int32[][]', [[1, 2], [7, 8], None, []])", out)

    def test_failures_and_the_order_of_python_code_arrive_as_on_the_standin(self):
        out = self.both("""
            import gc
            log = []
            class Number(int):
                def __del__(self):
                    log.append(("del", int(self)))
            class Real(float):
                def __del__(self):
                    log.append(("del", float(self)))
            class Text(str):
                def __del__(self):
                    log.append(("del", str(self)))
            class Items:
                def __init__(self, n, kind=Number, wrong_at=-1, fail_at=-1):
                    self.n, self.kind, self.wrong_at, self.fail_at = n, kind, wrong_at, fail_at
                def __len__(self):
                    return self.n
                def __getitem__(self, i):
                    log.append(("get", i))
                    if i == self.fail_at:
                        raise IndexError("gone at %d" % i)
                    return "x" if i == self.wrong_at else self.kind(i)
            class Emptying:
                # a row whose reads empty the outer list that lends it
                def __init__(self, n):
                    self.n = n
                def __len__(self):
                    return self.n
                def __getitem__(self, i):
                    del outer[:]
                    gc.collect()
                    log.append(("row", i))
                    return Number(i * 10)
            cases = [
                ("ints", "System.Int32", lambda: Items(3)),
                ("doubles", "System.Double", lambda: Items(3, kind=Real)),
                ("strings", "System.String", lambda: Items(2, kind=Text)),
                ("objects", "System.Object", lambda: Items(2)),
                ("wrong int", "System.Int32", lambda: Items(4, wrong_at=1)),
                ("wrong double", "System.Double", lambda: Items(3, kind=Real, wrong_at=2)),
                ("wrong string", "System.String", lambda: Items(3, kind=Text, fail_at=1)),
                ("failing item", "System.Int32", lambda: Items(3, fail_at=2)),
                ("wrong element", "System.Int32", lambda: [1, "x", 3]),
                ("wrong struct", "Quarel.Ruzuvud.Point", lambda: [r.Point(), 5]),
                ("wrong handle", "Quarel.Ruzuvud.IntRange", lambda: [r.Point()]),
                ("wrong nested", "System.Int32[]", lambda: [[1], [2, "y"], [3]]),
                ("wrong nested, then a row", "System.Int32[]", lambda: [[2, "y"], Items(1)]),
                ("wrong bytes", "System.Byte[]", lambda: [b"ab", 5]),
                ("wrong object", "System.Object", lambda: [1, object()]),
            ]
            for label, element, make in cases:
                for sequence in (False, True):
                    given = make()
                    if not sequence and isinstance(given, Items):
                        continue
                    del log[:]
                    show("%s %s" % (label, sequence),
                         lambda: s.read_typed_argument(IDS[element], given, sequence=sequence))
                    del given
                    gc.collect()
                    print("  log", log)
            for n in (1, 3):
                del log[:]
                outer = [Emptying(n)]
                read = s.read_typed_argument("DAF680C1", outer)
                print("emptied", [list(row) for row in g._ArrayWrapper_DAF680C1._cast_to(read).value],
                      outer, log)
        """, env={"PYTHONMALLOC": "debug"})  # a text read after its item is freed shows
        self.assertIn("wrong int True TypeError: integer argument expected, got 'str'", out)
        self.assertEqual(out[out.index("wrong nested, then a row False TypeError: integer argument "
                                       "expected, got 'str'") + 1], "  log []")
        self.assertIn("  log [('get', 0), ('del', 0), ('get', 1)]", out)
        self.assertIn("  log [('get', 0), ('del', '0'), ('get', 1), ('del', '1')]", out)
        self.assertIn("strings True ('System.String[]', ['0', '1'])", out)
        self.assertIn("emptied [[0, 10, 20]] [] [('row', 0), ('del', 0), ('row', 1), ('del', 10), "
                      "('row', 2), ('del', 20)]", out)

    def test_what_a_sequence_claims_costs_nothing_before_its_elements(self):
        # the row of number targets grows with the elements read: a length of
        # 2**31 - 1 whose first element fails gives that element's error, and
        # a long read gives every element across the rows it takes
        out = self.both("""
            import resource
            class Claiming:
                def __init__(self, n, end):
                    self.n, self.end = n, end
                def __len__(self):
                    return self.n
                def __getitem__(self, i):
                    if i >= self.end:
                        raise IndexError("no element %d" % i)
                    return i * 3 - 7
            def summary(element, given):
                made = s.read_typed_argument(IDS[element], given, sequence=True)
                values = s.clr_contents(made)
                return len(values), values == [i * 3 - 7 for i in range(len(values))]
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            for n in (2 ** 31 - 1, 2 * 10 ** 7):
                show("IntRange %d" % n, lambda: r.IntRange(Claiming(n, 0)))
            print("grew", (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024 < 64)
            cases = [(2 ** 31 - 1, 300), (2 ** 31 - 1, 256), (255, 255), (256, 256), (257, 257),
                     (1000, 1000), (1000, 513)]
            for element in ("System.Int32", "System.Double", "System.Int64"):
                for n, end in cases:
                    try:
                        got = summary(element, Claiming(n, end))
                    except Exception as e:
                        got = "%s: %s" % (type(e).__name__, e)
                    print(element, n, end, got)
        """)
        self.assertEqual(out[:3], ["IntRange 2147483647 IndexError: no element 0",
                                   "IntRange 20000000 IndexError: no element 0", "grew True"])
        self.assertIn("System.Int32 2147483647 300 IndexError: no element 300", out)
        self.assertIn("System.Double 257 257 (257, True)", out)
        self.assertIn("System.Int64 1000 1000 (1000, True)", out)
        self.assertIn("System.Int32 1000 513 IndexError: no element 513", out)


if __name__ == "__main__":
    unittest.main()
