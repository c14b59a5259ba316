"""The module quarel.ruzuvud._wrpgen._interop: its types, their markers and
interface sets, and the failures of its construction."""
import os
import unittest

import interop_helpers as ih
import support
import quarel.ruzuvud  # noqa: F401
from quarel.ruzuvud._wrpgen import _interop as I

ORDER = ["_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper",
         "_IListWrapper", "_RoColBaseWrapper", "_ColBaseWrapper", "_ArrayWrapper",
         "_ArrListWrapper", "_ShlBufferView", "_StreamWrapper"]
LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1005)"


class InteropModuleTest(unittest.TestCase):

    def test_types_in_order(self):
        names = [k for k in vars(I) if k.startswith("_") and not k.startswith("__")]
        self.assertEqual(names, ORDER)
        for name in ORDER:
            t = getattr(I, name)
            self.assertEqual(t.__name__, name)
            self.assertEqual(t.__module__, "quarel.ruzuvud._wrpgen._interop")
            self.assertEqual(t.__bases__, (object,))

    def test_markers(self):
        for name in ORDER:
            with self.subTest(name):
                d = vars(getattr(I, name))
                if name == "_ShlBufferView":
                    self.assertNotIn("_quarel_clr_host", d)
                    self.assertNotIn("_quarel_clr_castable_obj", d)
                else:
                    self.assertIs(d["_quarel_clr_host"], None)
                    self.assertIs(d["_quarel_clr_castable_obj"], None)

    def test_interface_sets(self):
        iterable, icol, ilist = I._IterableWrapper, I._IColWrapper, I._IListWrapper
        expected = {
            "_IColWrapper": {iterable},
            "_IListWrapper": {iterable, icol},
            "_RoColBaseWrapper": {iterable, icol},
            "_ColBaseWrapper": {iterable, icol, ilist},
            "_ArrayWrapper": {iterable, icol, ilist},
            "_ArrListWrapper": {iterable, icol, ilist},
            "_StreamWrapper": {I._IDisposableWrapper},
        }
        for name in ORDER:
            with self.subTest(name):
                d = vars(getattr(I, name))
                if name in expected:
                    self.assertIs(type(d["_additional_interfaces"]), set)
                    self.assertEqual(d["_additional_interfaces"], expected[name])
                    self.assertEqual(d["_implicit_interfaces"], expected[name])
                else:
                    self.assertNotIn("_additional_interfaces", d)
                    self.assertNotIn("_implicit_interfaces", d)

    def test_types_cannot_be_subclassed(self):
        for name in ORDER:
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    type("Sub", (getattr(I, name),), {})

    def test_method_tables_end_with_the_common_methods(self):
        common = ["get_type", "_type_of", "_cast_to", "_cast_from", "_is_assignable",
                  "_reinterpret_obj", "_cast_as"]
        own = {
            "_IDisposableWrapper": ["__enter__", "__exit__"],
            "_IColWrapper": ["count", "copy", "contains"],
            "_RoColBaseWrapper": ["count", "copy", "contains"],
            "_IListWrapper": ["append", "insert", "extend", "remove", "pop", "clear", "index",
                              "count", "contains", "sort", "reverse", "copy"],
            "_ColBaseWrapper": ["append", "insert", "extend", "remove", "pop", "clear", "index",
                                "count", "contains", "sort", "reverse", "copy"],
            "_ArrayWrapper": ["index", "count", "sort", "reverse", "copy", "contains"],
            "_ArrListWrapper": ["extend", "append", "insert", "remove", "pop", "clear", "index",
                                "count", "sort", "reverse", "copy", "contains"],
        }
        for name in ORDER[:-2]:
            with self.subTest(name):
                d = vars(getattr(I, name))
                methods = [k for k, v in d.items()
                           if type(v).__name__ in ("method_descriptor", "staticmethod")]
                self.assertEqual(methods, own.get(name, []) + common)
                for static in ("_type_of", "_cast_to", "_is_assignable", "_reinterpret_obj",
                               "_cast_as"):
                    self.assertIs(type(d[static]), staticmethod)


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with failure seams")
class InteropConstructionFailureTest(unittest.TestCase):

    def run_seam(self, point):
        env = {"RZV_TEST_FAIL": point,
               "PYTHONPATH": os.pathsep.join(
                   [ih.SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
        return support.import_chain(env=env, epilogue="""
print("left:", sorted(m for m in sys.modules if m.startswith("quarel.ruzuvud")))
""")

    def test_each_step_has_its_code(self):
        t = "quarel.ruzuvud._wrpgen._interop."
        cases = [
            ("ready:_IDisposableWrapper", "(-1015) <%s_IDisposableWrapper>" % t),
            ("ready:_StreamWrapper", "(-1015) <%s_StreamWrapper>" % t),
            ("additional:_IListWrapper", "(-1017) <%s_IListWrapper>" % t),
            ("implicit:_ArrListWrapper", "(-1018) <%s_ArrListWrapper>" % t),
            ("host:_IterWrapper", "(-1016) <%s_IterWrapper>" % t),
            ("castable:_ColBaseWrapper", "(-1021) <%s_ColBaseWrapper>" % t),
            ("add:_ShlBufferView", "(-1014) <quarel.ruzuvud._wrpgen._interop,%s_ShlBufferView>" % t),
        ]
        for point, text in cases:
            with self.subTest(point):
                res, chain = self.run_seam("interop." + point)
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain, [LOAD, "ImportError: Type initialization internal error " + text,
                                         "MemoryError: injected failure: interop." + point,
                                         "left: []"], res)


if __name__ == "__main__":
    unittest.main()
