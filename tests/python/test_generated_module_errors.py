"""Construction of the generated modules, failed step by step through the
test build's seams: every failure is its ImportError with its code, chained
onto the cause, and a later attempt builds everything."""
import os
import unittest

import format_support as fs
import support

MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    def test_each_step_reports_its_code_and_names(self):
        cases = [
            ("create:quarel.ruzuvud.imageoptions",
             [MODULE % (-1003, "quarel.ruzuvud.imageoptions")]),
            # a child that fails reports for itself: no -1002 of the parent
            ("create:quarel.ruzuvud.fileformats.png",
             [MODULE % (-1003, "quarel.ruzuvud.fileformats.png")]),
            ("child:png", [MODULE % (-1002, "quarel.ruzuvud.fileformats,quarel.ruzuvud.fileformats.png")]),
            ("path:quarel.ruzuvud.xmp", [MODULE % (-1022, "quarel.ruzuvud.xmp")]),
            ("path:quarel.ruzuvud", [MODULE % (-1022, "quarel.ruzuvud")]),
            # a __package__ str that cannot be made: nothing to release, only the report
            ("package:quarel.ruzuvud.sources", [MODULE % (-1022, "quarel.ruzuvud.sources")]),
            ("package:quarel.ruzuvud.imageoptions",
             [MODULE % (-1022, "quarel.ruzuvud.imageoptions")]),
            ("add:Blend", [TYPE % (-1014, "quarel.ruzuvud,quarel.ruzuvud.Blend")]),
            ("enum.place:KnownColor", [TYPE % (-1013, "quarel.ruzuvud.KnownColor")]),
            ("child:multithreading",
             [MODULE % (-1002, "quarel.ruzuvud,quarel.ruzuvud.multithreading")]),
            ("ready:quarel.ruzuvud._wrpgen._interop._IDisposableWrapper",
             [TYPE % (-1015, "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper")]),
            ("ready:quarel.ruzuvud.Image", [TYPE % (-1015, "quarel.ruzuvud.Image")]),
            ("enum:RotateFlipType", [TYPE % (-1013, "quarel.ruzuvud.RotateFlipType")]),
            ("enum.add:FileFormat", [TYPE % (-1014, "quarel.ruzuvud,quarel.ruzuvud.FileFormat")]),
            ("enum.castable:SeekOrigin", [TYPE % (-1013, "quarel.ruzuvud.SeekOrigin"),
                                          TYPE % (-1021, "SeekOrigin")]),
            ("enum.castable:MultiPageMode",
             [TYPE % (-1013, "quarel.ruzuvud.imageoptions.MultiPageMode"),
              TYPE % (-1021, "MultiPageMode")]),
            # the first enumeration made: the child modules come before the root's own
            ("enum.method:_cast_as",
             [TYPE % (-1013, "quarel.ruzuvud.orvbuilder.dib.DibBitCount"),
              TYPE % (-1020, "DibBitCount,_cast_as")]),
            # a registry that cannot grow: its MemoryError, no report of its own
            ("registry.add:Quarel.Ruzuvud.Image", []),
            ("interfaces:Image", [TYPE % (-1017, "quarel.ruzuvud.Image")]),
            ("implicit:Image", [TYPE % (-1018, "quarel.ruzuvud.Image")]),
            ("host:Rectangle", [TYPE % (-1016, "quarel.ruzuvud.Rectangle")]),
            ("castable:Color", [TYPE % (-1021, "quarel.ruzuvud.Color")]),
            ("add:Image", [TYPE % (-1014, "quarel.ruzuvud,quarel.ruzuvud.Image")]),
            ("static:READ_WRITE_BYTES_COUNT",
             [TYPE % (-1020, "quarel.ruzuvud.StreamContainer,READ_WRITE_BYTES_COUNT")]),
            ("static:inflate", [TYPE % (-1020, "quarel.ruzuvud.Rectangle,inflate")]),
        ]
        fs.assert_seam_reports(self, cases, left=True)

    def test_a_second_attempt_builds_everything(self):
        res, chain = fs.run_seam("enum:SeekOrigin", fs.LEFT + """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
print("second:", int(r.SeekOrigin.END), int(r.FileFormat.BMP),
      r.imageoptions.MultipageCreateOptions)
failed = False
""")
        self.assertIn("second: 2 2 <class 'quarel.ruzuvud.imageoptions.MultipageCreateOptions'>",
                      res.stdout, res)


@fs.needs_seams
class NestedEnumerationTest(unittest.TestCase):
    """A type that declares an enumeration inside it (the test build's small
    module built by the same routine)."""

    def run_nested(self, point=None):
        env = {"PYTHONPATH": os.pathsep.join([fs.SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
        if point:
            env["RZV_TEST_FAIL"] = point
        return support.run_python("""
            import pickle, sys
            import quarel.ruzuvud as r
            th = r._wrpgen._testhooks
            def chain(e):
                while e is not None:
                    print("%s: %s" % (type(e).__name__, e))
                    e = e.__cause__
            try:
                m = th.build_nested_module()
            except BaseException as e:
                chain(e)
                sys.exit(0)
            sys.modules[m.__name__] = m   # for pickling by reference
            kind = m.Owner.Kind
            print(sorted(k for k in vars(m) if not k.startswith("__")))
            print(kind.__qualname__, kind.__module__, [k.name for k in kind])
            print(pickle.loads(pickle.dumps(kind.SECOND)) is kind.SECOND)
            print(vars(kind)["_quarel_clr_castable_obj"], m.__package__)
        """, env=env)

    def test_the_enumeration_lives_in_its_type(self):
        res = self.run_nested()
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), [
            "['Mode', 'Owner']",
            "Owner.Kind quarel.ruzuvud._wrpgen._nested ['FIRST', 'SECOND']",
            "True", "Ellipsis quarel.ruzuvud._wrpgen"])

    def test_failures_name_the_nested_enumeration(self):
        full = "quarel.ruzuvud._wrpgen._nested.Owner.Kind"
        inj = "MemoryError: injected failure: %s"
        cases = [("nested:" + full, [TYPE % (-1013, full)]),
                 ("nested.add:" + full,
                  [TYPE % (-1014, "quarel.ruzuvud._wrpgen._nested.Owner," + full)]),
                 ("enum.castable:Kind", [TYPE % (-1013, full), TYPE % (-1021, "Kind")])]
        for point, reports in cases:
            with self.subTest(point):
                res = self.run_nested(point)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.splitlines(), reports + [inj % point])


if __name__ == "__main__":
    unittest.main()
