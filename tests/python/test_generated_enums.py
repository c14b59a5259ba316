"""The generated enumerations: their types and members, the converters at the
widths' boundaries, the eight methods and a failed binding."""
import enum
import sys
import unittest

import generated_case as gcase
import support
import test_generated_model as gm

ROTATE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RotateFl_DEAB06DD"
METHODS = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as",
           "_is_assignable", "get_type"]


class EnumerationTypeTest(gcase.GeneratedTestCase):

    def test_every_described_enumeration(self):
        for e in gm.load_model()["enums"]:
            with self.subTest(e["python"]):
                cls = gm.resolve(e["python"])
                base = enum.IntFlag if e["flags"] else enum.IntEnum
                self.assertTrue(issubclass(cls, base))
                self.assertEqual(cls.__name__, e["name"])
                self.assertEqual([(n, m.value) for n, m in cls.__members__.items()],
                                 [tuple(m) for m in e["members"]])
                for name in METHODS:
                    self.assertIn(name, cls.__dict__)
                self.assertIs(cls.__dict__["_quarel_clr_castable_obj"], Ellipsis)

    def test_names_follow_the_rules(self):
        r = self.r
        self.assertEqual(r.FileFormat.HTML_5_CANVAS, 4194304)
        self.assertEqual(r.FileFormat.F_ODG, 536870912)
        self.assertEqual(r.FileFormat.JPEG2000, 512)
        self.assertEqual(r.RotateFlipType.ROTATE_180_FLIP_XY, 14)
        self.assertEqual(r.ResizeType.SIN_C, 15)
        self.assertEqual(r.ResizeType.CUBIC_B_SPLINE, 13)
        self.assertEqual(len(r.RotateFlipType), 16)


class ConverterTest(gcase.GeneratedTestCase):

    def test_python_to_clr_accepts_members_only(self):
        img = self.image()
        img.rotate_flip(self.r.RotateFlipType.ROTATE_180_FLIP_XY)
        self.assertEqual(self.gen.calls()[-1][2][1], 14)
        for value, type_name in ((14, "int"), (True, "bool"), (None, "NoneType"),
                                 (self.r.ResizeType.CENTER_TO_CENTER, "ResizeType")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    img.rotate_flip(value)
                self.assertEqual(str(cm.exception),
                                 "can't build RotateFlipType value from '%s'" % type_name)

    def test_unsigned_64_bit_values_at_the_boundary(self):
        ff = self.r.FileFormat
        img = self.image()
        for value, expected in ((2147483648, ff.BIG_TIFF), (0, ff.UNKNOWN)):
            with self.subTest(value=value):
                self.gen.script(gcase.IMAGE, "get_FileFormat", value, count=1)
                self.assertIs(img.file_format, expected)
        self.gen.script(gcase.IMAGE, "get_FileFormat", 18, count=1)
        combined = img.file_format
        self.assertEqual(combined, ff.BMP | ff.PNG)
        self.assertIsInstance(combined, ff)
        boxed = ff.BIG_TIFF._as_uni_enum()
        self.assertEqual((boxed.type_name, boxed.value), ("Quarel.Ruzuvud.FileFormat", 2147483648))
        self.assertEqual((ff.BMP | ff.PNG)._as_uni_enum().value, 18)

    def test_a_value_that_is_no_member_of_an_int_enum(self):
        boxed = self.r.FileFormat.SVG._as_uni_enum()  # 16384
        with self.assertRaises(ValueError):
            self.r.RotateFlipType._cast_to(boxed)
        result = self.r.RotateFlipType._cast_to(self.r.FileFormat.BMP._as_uni_enum())
        self.assertEqual((result.status, result.value),
                         (1, self.r.RotateFlipType.ROTATE_180_FLIP_NONE))


class SignBitTest(gcase.GeneratedTestCase):
    """A signed flag enumeration keeps its width's sign bit on every
    interpreter: the enum module of 3.11 and later folds a negative value
    given to a flag class into the class's own bits, so there the value is
    read unsigned; 3.6 keeps the sign-extended value.  Either way the CLR
    gets back what it gave."""

    def test_every_signed_flag_enumeration(self):
        enums = [e for e in gm.load_model()["enums"]
                 if e["flags"] and e["underlying"] in ("Int16", "Int32")]
        for e in enums:
            cls = gm.resolve(e["python"])
            width = 16 if e["underlying"] == "Int16" else 32
            mask = (1 << width) - 1
            for clr_value in (-1 << (width - 1), (-1 << (width - 1)) | (1 << (width - 2)) | 1):
                with self.subTest(e["name"], value=hex(clr_value & mask)):
                    self.gen.script(e["clr_class"], "btp_CastTo", 1, outs=[clr_value], count=1)
                    member = cls._cast_to(cls(0)._as_uni_enum()).value
                    self.assertIs(type(member), cls)
                    self.assertEqual(int(member) & mask, clr_value & mask)
                    if sys.version_info < (3, 11):
                        self.assertEqual(int(member), clr_value)
                    else:
                        self.assertEqual(int(member), clr_value & mask)
                    self.assertEqual(member._as_uni_enum().value, clr_value)

    def test_a_property_read_and_written_back(self):
        objects = self.r.fileformats.emf.emfplus.objects
        path_class = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_EmfPlus."
                      "WrpNs_Objects.WrpCs_EmfPlusP_3F071D85")
        path = objects.EmfPlusPath()
        flags = self.r.fileformats.emf.emfplus.consts.EmfPlusPathPointFlags
        for clr_value in (-0x8000, -0x3FFF):  # 0x8000, 0xC001
            with self.subTest(hex(clr_value & 0xFFFF)):
                self.gen.script(path_class, "get_PathPointFlags", clr_value, count=1)
                value = path.path_point_flags
                self.assertIsInstance(value, flags)
                self.assertEqual(int(value) & 0xFFFF, clr_value & 0xFFFF)
                path.path_point_flags = value
                entry, args = self.gen.calls()[-1][1:3]
                self.assertEqual((entry, args[1]), ("set_PathPointFlags", clr_value))


class MethodTest(gcase.GeneratedTestCase):

    def test_the_eight_methods(self):
        rft = self.r.RotateFlipType
        member = rft.ROTATE_90_FLIP_X
        self.assertEqual(rft._type_of().full_name, "Quarel.Ruzuvud.RotateFlipType")
        self.assertEqual(member._type_of().full_name, "Quarel.Ruzuvud.RotateFlipType")
        self.assertEqual(member.get_type().full_name, "Quarel.Ruzuvud.RotateFlipType")
        self.assertEqual(rft.get_type(member).full_name, "Quarel.Ruzuvud.RotateFlipType")
        boxed = member._as_uni_enum()
        self.assertEqual((boxed.type_name, boxed.value), ("Quarel.Ruzuvud.RotateFlipType", 5))
        self.assertIs(rft._reinterpret_obj(boxed), member)
        self.assertIs(rft._is_assignable(boxed), True)
        self.assertIs(rft._is_assignable(None), False)
        result = rft._cast_as(boxed)
        self.assertEqual((result.status, result.value), (1, member))
        for value in (None, 5, member, self.r.FileFormat.BMP):
            with self.subTest(value=value):
                for helper in (rft._cast_as, member._cast_from):
                    result = helper(value)
                    self.assertEqual((result.status, result.value), (0, None))
        with self.assertRaises(TypeError) as cm:
            rft._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "_reinterpret_obj() expects a .Net Object argument, got a int object")
        with self.assertRaises(TypeError):
            rft.get_type()
        with self.assertRaises(TypeError):
            rft._cast_to(obj=None)


class EntryLogTest(gcase.GeneratedTestCase):
    """The enumerations' entry points log their calls, with the value each
    received and the value it gave back, as the classes' entry points do."""

    def logged(self, call):
        self.gen.clear_calls()
        call()
        records = self.gen.calls()
        self.assertEqual(len(records), 1, records)
        return records[0]

    def test_each_entry_point_logs_the_value_received(self):
        rft, ff = self.r.RotateFlipType, self.r.FileFormat
        member = rft.ROTATE_90_FLIP_X  # 5
        boxed = member._as_uni_enum()
        as_logged = self.logged(member._as_uni_enum)[3]
        self.assertEqual(as_logged[:2], ("object", "Quarel.Ruzuvud.RotateFlipType"))
        image = self.image()
        cases = [
            ("btp_AsUniEnum", member._as_uni_enum, (5,), "object"),
            ("btp_GetType", member.get_type, (5,), "object"),
            ("btp_TypeOf", rft._type_of, (), "object"),
            ("btp_CastTo", lambda: rft._cast_to(boxed), "boxed", 5),
            ("btp_CastAs", lambda: rft._cast_as(boxed), "boxed", 5),
            ("btp_ReInterpretObj", lambda: rft._reinterpret_obj(boxed), "boxed", 5),
            ("btp_IsAssignable", lambda: rft._is_assignable(boxed), "boxed", 1),
            # a refusal gives back nothing
            ("btp_CastAs", lambda: rft._cast_as(image), "image", None),
            ("btp_IsAssignable", lambda: rft._is_assignable(image), "image", 0),
        ]
        for entry, call, args, result in cases:
            with self.subTest(entry, args=args, result=result):
                clr_class, name, got_args, got_result = self.logged(call)
                self.assertEqual((clr_class, name), (ROTATE, entry))
                if args == "boxed":
                    self.assertEqual(len(got_args), 1)
                    self.assertEqual(got_args[0][:2], ("object", "Quarel.Ruzuvud.RotateFlipType"))
                    args = (got_args[0],)
                elif args == "image":
                    self.assertEqual(len(got_args), 1)
                    self.assertEqual(got_args[0][:2], ("object", "Quarel.Ruzuvud.Image"))
                    args = (got_args[0],)
                self.assertEqual(got_args, args)
                if result == "object":
                    self.assertEqual(got_result[0], "object")
                else:
                    self.assertEqual(got_result, result)

    def test_values_cross_at_the_enumeration_width_and_scripts_are_logged(self):
        ff = self.r.FileFormat
        record = self.logged(ff.BIG_TIFF.get_type)
        self.assertEqual(record[2], (2147483648,))
        self.gen.script(ROTATE, "btp_CastAs", status=1, outs=(3,), count=1)
        boxed = self.r.FileFormat.BMP._as_uni_enum()
        results = []
        record = self.logged(lambda: results.append(self.r.RotateFlipType._cast_as(boxed)))
        self.assertEqual((record[1], record[3]), ("btp_CastAs", 3))
        self.assertEqual((results[0].status, int(results[0].value)), (1, 3))

    def test_nothing_is_logged_while_logging_is_off(self):
        self.gen.set_logging(False)
        self.addCleanup(self.gen.set_logging, True)
        self.gen.clear_calls()
        self.r.RotateFlipType.ROTATE_90_FLIP_X.get_type()
        self.assertEqual(self.gen.calls(), [])


@support.standin_only(support.MISSING_METHOD)
class BindingFailureTest(unittest.TestCase):

    def run_missing(self, method, code):
        res = support.run_python("""
            import quarel_standin
            quarel_standin.set_missing(%r, %r)
            import quarel.ruzuvud as r
            rft = r.RotateFlipType
            for name, call in (("_type_of", lambda: rft._type_of()),
                               ("get_type", lambda: rft.ROTATE_NONE_FLIP_X.get_type()),
                               ("_is_assignable", lambda: rft._is_assignable(None))):
                try:
                    call()
                except TypeError as e:
                    print(name, "TypeError", e, e.__cause__ is None)
            print("cast_from", rft.ROTATE_NONE_FLIP_X._cast_from(1).status)
            img = r._wrpgen._interop  # the module still works
            %s
        """ % (ROTATE, method, code), env={"QUAREL_STANDIN_CALL_LOG": "1"})
        self.assertEqual(res.returncode, 0, res)
        return res.stdout.splitlines()

    def test_a_missing_entry_point_makes_every_method_but_cast_from_fail(self):
        lines = self.run_missing("btp_GetType", "")
        message = ("TypeError While initializing the host for the '%s (Assembly=WrpInterop.Quarel."
                   "Ruzuvud)' type, an error occurred - Method 'btp_GetType' not found (error=-213)"
                   " True" % ROTATE)
        self.assertEqual(lines, ["_type_of " + message, "get_type " + message,
                                 "_is_assignable " + message, "cast_from 0"])

    def test_the_converters_keep_working(self):
        lines = self.run_missing("btp_TypeOf", """
            import quarel_standin_gen as g
            i = g.instance(r.Image, "Quarel.Ruzuvud.Image")
            i.rotate_flip(rft.ROTATE_NONE_FLIP_Y)
            print("converted", g.calls()[-1][2][1])
        """)
        self.assertIn("Method 'btp_TypeOf' not found", lines[0])
        self.assertEqual(lines[-1], "converted 8")


if __name__ == "__main__":
    unittest.main()
