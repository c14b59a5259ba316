"""Binding of generated types: nothing at import, each type's entry points
in the described order on first use, and the validity checks of a type whose
own or referenced binding failed.  Each case runs in a fresh interpreter."""
import os
import textwrap
import unittest

import support
import test_generated_model as gm

IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"
DISPOSABLE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Disposab_59F0DF20"
INTEROP_DISPOSABLE = "Quarel.WrpGen.Interop.SiApiDisposable"
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"


def missing_message(clr_class, method):
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - "
            "Method '%s' not found (error=-213)" % (clr_class, ASSEMBLY, method))


@support.standin_only(support.LOOKUP_LOG)
class BindingOrderTest(unittest.TestCase):

    def lookups(self, code, path=None):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        env = {"QUAREL_STANDIN_DELEGATE_LOG": log}
        if path is not None:
            env["PYTHONPATH"] = os.pathsep.join(
                [path] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
        res = support.run_python(code, env=env)
        self.assertEqual(res.returncode, 0, res)
        with open(log) as f:
            rows = [line.rstrip("\r\n").split("\t") for line in f if line.strip()]
        return res, rows

    def test_import_binds_no_entry_point_of_a_wrapped_type(self):
        _, rows = self.lookups("import quarel.ruzuvud")
        self.assertTrue(rows)
        self.assertEqual([r for r in rows if r[1].startswith("WrpNs_")], [])

    def test_first_use_binds_each_type_in_the_described_order(self):
        res, rows = self.lookups("""
            import quarel.ruzuvud as r
            print(r.Image.can_load("nothing.bmp"))
            print(r.FileFormat.BMP.get_type())
        """)
        model = dict((t["clr_class"], t) for t in gm.load_model()["types"])
        enums = dict((e["clr_class"], e) for e in gm.load_model()["enums"])
        bound = {}
        for assembly, clr_class, method, code in rows:
            if clr_class.startswith("WrpNs_"):
                self.assertEqual((assembly, code), (ASSEMBLY, "0"))
                bound.setdefault(clr_class, []).append(method)
        expected_types = {"Image", "DataStreamSupporter", "DisposableObject"}
        self.assertEqual(set(model[c]["name"] for c in bound if c in model), expected_types)
        for clr_class, methods in bound.items():
            with self.subTest(clr_class):
                if clr_class in model:
                    self.assertEqual(methods, model[clr_class]["entry_points"])
                else:
                    self.assertEqual(enums[clr_class]["name"], "FileFormat")
                    self.assertEqual(methods, ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj",
                                               "btp_AsUniEnum", "btp_CastAs", "btp_IsAssignable",
                                               "btp_GetType"])
        # Image binds first, then the types its validity record consults
        order = []
        for row in rows:
            if row[1].startswith("WrpNs_") and row[1] not in order:
                order.append(row[1])
        self.assertEqual([model[c]["name"] for c in order if c in model],
                         ["Image", "DataStreamSupporter", "DisposableObject"])


    def test_a_walk_of_every_type_binds_each_in_its_described_order(self):
        # Every described type and enumeration is built by the import; asking
        # each for its CLR type binds its host class and those its validity
        # record consults.
        res, rows = self.lookups("""
            import test_generated_model as gm
            model = gm.load_model()
            for t in model["types"] + model["enums"]:
                obj = gm.resolve(t["python"])
                assert isinstance(obj, type), t["python"]
                assert obj.__name__ == t["name"], t["python"]
                if "entry_points" in t:
                    assert obj.__module__ + "." + obj.__name__ == t["python"], t["python"]
                else:  # an enumeration; one nested in a type by its qualified name
                    assert obj.__module__ + "." + obj.__qualname__ == t["python"], t["python"]
                obj._type_of()
            print(len(model["types"]), len(model["enums"]))
        """, path=os.path.dirname(os.path.abspath(__file__)))
        model = gm.load_model()
        self.assertEqual(res.stdout.split(), [str(len(model["types"])), str(len(model["enums"]))])
        expected = dict((t["clr_class"], t) for t in model["types"] + model["enums"])
        bound = {}
        for assembly, clr_class, method, code in rows:
            if clr_class.startswith("WrpNs_"):
                self.assertEqual((assembly, code), (ASSEMBLY, "0"))
                bound.setdefault(clr_class, []).append(method)
        self.assertEqual(sorted(bound), sorted(expected))
        for clr_class, t in expected.items():
            with self.subTest(t["python"]):
                if "entry_points" in t:
                    self.assertEqual(bound[clr_class], t["entry_points"])
                else:  # an enumeration binds its cast entry points once
                    self.assertEqual(len(bound[clr_class]), len(set(bound[clr_class])))
                    self.assertEqual(bound[clr_class][0], "btp_TypeOf")


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """The TypeError of a type whose binding failed, with its cause."""

    SCRIPT = """
        import quarel_standin
        quarel_standin.set_missing(%r, %r)
        import quarel.ruzuvud as r
        def show(label, call):
            try:
                call()
                print(label, "ok")
            except TypeError as e:
                cause = e.__cause__
                print(label, "|", e, "|", cause if cause is None else "%%s: %%s" %% (
                    type(cause).__name__, cause))
    """

    def run_case(self, clr_class, method, cases):
        res = support.run_python(textwrap.dedent(self.SCRIPT % (clr_class, method)) + cases)
        self.assertEqual(res.returncode, 0, res)
        return [line.split(" | ") for line in res.stdout.splitlines()]

    def test_an_own_binding_failure_is_not_chained(self):
        lines = self.run_case(IMAGE, "get_Width", """
show("static", lambda: r.Image.can_load("x"))
show("static-wrong-args", lambda: r.Image.can_load(1, 2, 3, 4, 5))
show("again", lambda: r.Image.load("x"))
show("cast", lambda: r.Image._is_assignable(None))
show("type_of", lambda: r.Image._type_of())
show("base", lambda: r.DisposableObject())
""")
        message = missing_message(IMAGE, "get_Width")
        for label in ("static", "static-wrong-args", "again", "cast", "type_of"):
            with self.subTest(label):
                self.assertIn([label, message, "None"], lines)
        self.assertIn(["base ok"], lines)

    def test_a_base_type_failure_is_chained_onto_the_referenced_type_error(self):
        lines = self.run_case(DISPOSABLE, "get_Disposed", """
show("derived", lambda: r.Image.can_load("x"))
show("derived-cast", lambda: r.Image._cast_to(None))
show("own", lambda: r.DisposableObject())
""")
        message = missing_message(DISPOSABLE, "get_Disposed")
        self.assertIn(["derived", "one or more refereced type is not initialized",
                       "TypeError: " + message], lines)
        self.assertIn(["derived-cast", "one or more refereced type is not initialized",
                       "TypeError: " + message], lines)
        self.assertIn(["own", message, "None"], lines)

    def test_an_interop_kind_failure_is_a_referenced_failure(self):
        lines = self.run_case(INTEROP_DISPOSABLE, "btp_CastAs", """
show("own", lambda: r.DisposableObject())
show("other", lambda: r.LoadOptions())
""")
        self.assertIn(["own", "one or more refereced type is not initialized",
                       "TypeError: " + missing_message(INTEROP_DISPOSABLE, "btp_CastAs")], lines)
        self.assertIn(["other ok"], lines)


if __name__ == "__main__":
    unittest.main()
