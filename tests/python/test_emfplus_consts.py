"""The EMF+ constants module: its 44 enumerations in creation order with
their bases, widths and names as written, values crossing in each width
in both directions, the identifiers of the image effects, binding failures
that leave the members working, and failed constructions of the module."""
import enum
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

MODULE = "quarel.ruzuvud.fileformats.emf.emfplus.consts"
PACKAGE = "quarel.ruzuvud.fileformats.emf.emfplus"
CLR_PREFIX = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_EmfPlus."
              "WrpNs_Consts.WrpCs_")
IDENTIFIERS = CLR_PREFIX + "EmfPlusI_E91AE35D"

# Creation order: name, CLR width, members; flag enumerations marked with *.
ENUMS = """
EmfPlusBitmapDataType Int32 2       EmfPlusBrushDataFlags* Int32 8
EmfPlusBrushType Int32 5            EmfPlusCombineMode Byte 6
EmfPlusCompositingMode Byte 2       EmfPlusCompositingQuality Byte 5
EmfPlusCurveAdjustments Int32 8     EmfPlusCurveChannel Int32 4
EmfPlusCustomLineCapDataFlags* Int32 2  EmfPlusCustomLineCapDataType Int32 2
EmfPlusDashedLineCapType Int32 3    EmfPlusDriverStringOptionsFlags* Int32 4
EmfPlusFilterType Byte 7            EmfPlusFontStyleFlags* Int32 4
EmfPlusGraphicsVersionEnum Int32 2  EmfPlusHatchStyle Int32 53
EmfPlusHotkeyPrefix Int32 3         EmfPlusImageDataType Int32 3
EmfPlusInterpolationMode Byte 8     EmfPlusLanguageIdentifierType Int16 224
EmfPlusLineCapType Int32 11         EmfPlusLineJoinType Int32 4
EmfPlusLineStyle Int32 6            EmfPlusMetafileDataType Int32 5
EmfPlusObjectClamp Int32 2          EmfPlusObjectType Byte 10
EmfPlusPaletteStyleFlags* Int32 3   EmfPlusPathPointFlags* Int16 3
EmfPlusPathPointTypeEnum Int32 3    EmfPlusPathPointTypeFlags* Int32 3
EmfPlusPenAlignment Int32 5         EmfPlusPenDataFlags* Int32 13
EmfPlusPixelFormat Int32 15         EmfPlusPixelOffsetMode Byte 5
EmfPlusRecordType Int16 58          EmfPlusRegionNodeDataType Int32 9
EmfPlusSmoothingMode Byte 6         EmfPlusStringAlignment Int32 3
EmfPlusStringDigitSubstitution Int32 4  EmfPlusStringFormatFlags* UInt32 10
EmfPlusStringTrimming Int32 6       EmfPlusTextRenderingHint Byte 6
EmfPlusUnitType Int32 7             EmfPlusWrapMode Int32 5
""".split()
TABLE = [(ENUMS[i].rstrip("*"), ENUMS[i].endswith("*"), ENUMS[i + 1], int(ENUMS[i + 2]))
         for i in range(0, len(ENUMS), 3)]

FIELDS = ["BLUR_EFFECT_GUID", "BRIGHTNESS_CONTRAST_EFFECT_GUID", "COLOR_BALANCE_EFFECT_GUID",
          "COLOR_CURVE_EFFECT_GUID", "COLOR_LOOKUP_TABLE_EFFECT_GUID",
          "COLOR_MATRIX_EFFECT_GUID", "HUE_SATURATION_LIGHTNESS_EFFECT_GUID",
          "LEVELS_EFFECT_GUID", "RED_EYE_CORRECTION_EFFECT_GUID", "SHARPEN_EFFECT_GUID",
          "TINT_EFFECT_GUID"]


def model_enums():
    return dict((e["name"], e) for e in gm.load_model()["enums"] if e["module"] == MODULE)


class StructureTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = sys.modules[MODULE]

    def test_the_module_holds_the_enumerations_then_the_class(self):
        names = [n for n in vars(self.m) if not n.startswith("__")]
        self.assertEqual(names, [t[0] for t in TABLE] + ["EmfPlusImageEffectsIdentifiers"])
        self.assertEqual(self.m.__package__, PACKAGE)
        self.assertFalse(hasattr(self.m, "__path__"))
        self.assertIs(self.r.fileformats.emf.emfplus.consts, self.m)

    def test_bases_widths_members_and_converters(self):
        model = model_enums()
        total = 0
        for name, flags, width, count in TABLE:
            with self.subTest(name):
                cls = getattr(self.m, name)
                self.assertIs(cls.__bases__[0], enum.IntFlag if flags else enum.IntEnum)
                self.assertEqual((cls.__name__, cls.__qualname__, cls.__module__),
                                 (name, name, MODULE))
                self.assertEqual(len(cls.__members__), count)
                self.assertEqual(len(set(cls.__members__.values())), count)  # no aliases
                self.assertIs(cls.__dict__["_quarel_clr_castable_obj"], Ellipsis)
                self.assertNotIn("_quarel_clr_host", cls.__dict__)
                e = model[name]
                self.assertEqual(e["underlying"], width)
                self.assertEqual(e["converters"],
                                 {"to_clr": name != "EmfPlusRecordType", "to_py": True})
                self.assertTrue(e["clr_class"].startswith(CLR_PREFIX + name[:8] + "_"))
                total += count
        self.assertEqual(total, 557)

    def test_names_stand_as_written(self):
        m = self.m
        cases = [
            (m.EmfPlusGraphicsVersionEnum, ["GRAPHICS_VERSION1", "GRAPHICS_VERSION_1_1"], [1, 2]),
            (m.EmfPlusPathPointFlags, ["C", "R", "P"], [0x4000, 0x1000, 0x800]),
            (m.EmfPlusObjectClamp, ["RECT_CLAMP", "BITMAP_CLAMP"], [0, 1]),
            (m.EmfPlusPathPointTypeEnum,
             ["PATH_POINT_TYPE_START", "PATH_POINT_TYPE_LINE", "PATH_POINT_TYPE_BEZIER"],
             [0, 1, 3]),
            (m.EmfPlusDashedLineCapType,
             ["DASHED_LINE_CAP_TYPE_FLAT", "DASHED_LINE_CAP_TYPE_ROUND",
              "DASHED_LINE_CAP_TYPE_TRIANGLE"], [0, 2, 3]),
        ]
        for cls, names, values in cases:
            with self.subTest(cls.__name__):
                self.assertEqual([(x.name, x.value) for x in cls], list(zip(names, values)))
        lang = m.EmfPlusLanguageIdentifierType
        self.assertEqual([x.name for x in lang][:3], ["LANG_NEUTRAL", "ZH_CHS", "LANG_INVARIANT"])
        self.assertEqual([x.name for x in lang][-3:], ["ES_PR", "ES_US", "ZH_HANT"])
        values = [x.value for x in lang]
        self.assertEqual(values, sorted(values))
        self.assertEqual((lang(0x0409).name, lang(0x0416).name, lang(0x0816).name),
                         ("EN_US", "BR", "PT"))
        for name, value in (("JA_JA", 0x0411), ("FA_FA", 0x0438), ("LT_C_LT", 0x0827),
                            ("AR_MC", 0x180C), ("EL_2_GR", 0x2008), ("AR_029", 0x2409)):
            self.assertEqual(lang[name].value, value)
        hatch = m.EmfPlusHatchStyle
        self.assertEqual([x.value for x in hatch], list(range(53)))
        self.assertIs(hatch(6), hatch.HATCH_STYLE_05_PERCENT)
        self.assertIs(hatch(52), hatch.HATCH_STYLE_SOLID_DIAMOND)
        rt = m.EmfPlusRecordType
        self.assertEqual([x.value for x in rt], list(range(0x4001, 0x403B)))
        self.assertEqual((rt(0x4001).name, rt(0x403A).name),
                         ("EMF_PLUS_HEADER", "EMF_PLUS_SET_TS_CLIP"))
        pix = m.EmfPlusPixelFormat
        self.assertEqual((pix.PIXEL_FORMAT_32BPP_ARGB, pix.PIXEL_FORMAT_64BPP_PARGB),
                         (0x26200A, 0x1A400E))
        cap = m.EmfPlusLineCapType
        self.assertEqual((cap.LINE_CAP_TYPE_ANCHOR_MASK, cap.LINE_CAP_TYPE_CUSTOM), (240, 255))
        self.assertEqual(m.EmfPlusRegionNodeDataType.REGION_NODE_DATA_TYPE_INFINITE, 0x10000003)
        self.assertEqual(m.EmfPlusPenDataFlags.PEN_DATA_CUSTOM_END_CAP, 0x1000)


class ClrValueTest(gcase.GeneratedTestCase):
    """Values the CLR writes become members through each enumeration's own
    width: unsigned widths are never sign-extended, 16-bit ones are, values
    without a member fail, flag combinations do not."""

    def cast_to(self, cls, out):
        e = model_enums()[cls.__name__]
        self.gen.script(e["clr_class"], "btp_CastTo", 1, outs=[out], count=1)
        return cls._cast_to(list(cls)[0]._as_uni_enum())

    def test_cast_results_at_each_width(self):
        m = sys.modules[MODULE]
        sff = m.EmfPlusStringFormatFlags
        cases = [
            (sff, 0x80000000, sff.STRING_FORMAT_BYPASS_GDI),
            (sff, 0x5000, sff.STRING_FORMAT_NO_WRAP | sff.STRING_FORMAT_NO_CLIP),
            (m.EmfPlusObjectType, 9, m.EmfPlusObjectType.OBJECT_TYPE_CUSTOM_LINE_CAP),
            (m.EmfPlusObjectType, 255, ValueError),
            (m.EmfPlusPixelOffsetMode, 4, m.EmfPlusPixelOffsetMode.PIXEL_OFFSET_MODE_HALF),
            (m.EmfPlusFilterType, 5, ValueError),
            (m.EmfPlusRecordType, 0x403A, m.EmfPlusRecordType.EMF_PLUS_SET_TS_CLIP),
            (m.EmfPlusRecordType, 0, ValueError),
            (m.EmfPlusLanguageIdentifierType, 0x7C04, m.EmfPlusLanguageIdentifierType.ZH_HANT),
            (m.EmfPlusPathPointFlags, 0x4000, m.EmfPlusPathPointFlags.C),
            (m.EmfPlusPaletteStyleFlags, 7, m.EmfPlusPaletteStyleFlags(7)),
            (m.EmfPlusBrushDataFlags, 0, m.EmfPlusBrushDataFlags(0)),
            (m.EmfPlusGraphicsVersionEnum, 0, ValueError),
            (m.EmfPlusLineCapType, 241, ValueError),
            (m.EmfPlusMetafileDataType, 5, m.EmfPlusMetafileDataType.METAFILE_DATA_TYPE_EMF_PLUS_DUAL),
        ]
        for cls, out, expected in cases:
            with self.subTest(cls.__name__, out=out):
                if expected is ValueError:
                    with self.assertRaises(ValueError):
                        self.cast_to(cls, out)
                    continue
                result = self.cast_to(cls, out)
                self.assertEqual(result.status, 1)
                self.assertIs(type(result.value), cls)
                self.assertEqual(result.value, expected)
                self.assertGreaterEqual(result.value, 0)

    def test_members_reach_the_clr_in_their_width(self):
        m = sys.modules[MODULE]
        cases = [m.EmfPlusStringFormatFlags.STRING_FORMAT_BYPASS_GDI,
                 m.EmfPlusObjectType.OBJECT_TYPE_CUSTOM_LINE_CAP,
                 m.EmfPlusLanguageIdentifierType.ZH_HANT,
                 m.EmfPlusRecordType.EMF_PLUS_SET_TS_CLIP,
                 m.EmfPlusPathPointFlags.C | m.EmfPlusPathPointFlags.P]
        for member in cases:
            with self.subTest(repr(member)):
                boxed = member._as_uni_enum()
                self.assertEqual((boxed.type_name, boxed.value),
                                 ("Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Consts." +
                                  type(member).__name__, int(member)))
                self.assertEqual(member.get_type().full_name, boxed.type_name)

    def test_clr_results_leave_no_handle_behind(self):
        m = sys.modules[MODULE]
        gc.collect()
        before = self.control.handle_counts()
        for _ in range(5):
            for member in (m.EmfPlusObjectType.OBJECT_TYPE_PEN, m.EmfPlusRecordType.EMF_PLUS_SAVE):
                boxed = member._as_uni_enum()
                type(member)._cast_to(boxed)
                type(member)._cast_as(boxed)
                type(member)._is_assignable(boxed)
                member.get_type()
                type(member)._type_of()
                del boxed
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual((after["live"], after["double_frees"]),
                         (before["live"], before["double_frees"]))

    def test_cast_helpers_answer_no_for_what_is_no_clr_object(self):
        cls = sys.modules[MODULE].EmfPlusBitmapDataType
        self.control.clear_call_log()
        for arg in (5, "x"):
            with self.subTest(arg=arg):
                for helper in ("_cast_to", "_cast_as"):
                    result = getattr(cls, helper)(arg)
                    self.assertEqual((result.status, result.value), (0, None))
                self.assertIs(cls._is_assignable(arg), False)
        self.assertIs(cls._is_assignable(None), False)
        self.assertEqual(cls._cast_as(None).status, 0)
        result = cls.BITMAP_DATA_TYPE_PIXEL._cast_from(object())
        self.assertEqual((result.status, result.value), (0, None))
        self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_")], [])
        with self.assertRaises(TypeError) as cm:
            cls._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "_reinterpret_obj() expects a .Net Object argument, got a int object")


class ImageEffectsIdentifiersTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ids = sys.modules[MODULE].EmfPlusImageEffectsIdentifiers

    def test_fields_are_read_from_the_clr_on_every_access(self):
        ids = self.ids
        self.assertEqual([n for n in vars(ids) if n.isupper()], FIELDS)
        self.assertIs(type(vars(ids)["TINT_EFFECT_GUID"]), self.r._FieldDescrType)
        self.gen.script(IDENTIFIERS, "getsa_BlurEffectGuid", "{633C80A4-1843-482B-9EF2-BE2834C5FDD4}")
        self.assertEqual(ids.BLUR_EFFECT_GUID, "{633C80A4-1843-482B-9EF2-BE2834C5FDD4}")
        self.assertEqual(ids.BLUR_EFFECT_GUID, "{633C80A4-1843-482B-9EF2-BE2834C5FDD4}")
        self.assertEqual([c[1] for c in self.gen.calls()], ["getsa_BlurEffectGuid"] * 2)
        self.gen.script(IDENTIFIERS, "getsa_TintEffectGuid", None)
        self.assertIsNone(ids.TINT_EFFECT_GUID)
        with self.assertRaises((AttributeError, TypeError)):
            ids.TINT_EFFECT_GUID = "x"

    def test_contain_takes_one_str_or_none(self):
        ids = self.ids
        self.gen.script(IDENTIFIERS, "call_000_Contain", True, count=2)
        self.assertIs(ids.contain("{1077AF00-2848-4441-9489-44AD4C2D7A2C}"), True)
        self.assertIs(ids.contain(object_guid=None), True)
        self.assertIs(ids.contain("x"), False)
        self.assertEqual([c[2] for c in self.gen.calls()],
                         [("{1077AF00-2848-4441-9489-44AD4C2D7A2C}",), (None,), ("x",)])
        self.gen.clear_calls()
        for args, kwargs in (((5,), {}), ((), {}), (("a", "b"), {}), ((), {"guid": "a"})):
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(TypeError):
                ids.contain(*args, **kwargs)
        self.assertEqual(self.gen.calls(), [])

    def test_the_class_cannot_be_made_and_its_casts_answer_no(self):
        ids = self.ids
        with self.assertRaises(TypeError) as cm:
            ids()
        self.assertEqual(str(cm.exception), "type has no available constructor")
        self.assertIs(ids._is_assignable(self.r.Image._type_of()), False)
        for helper in ("_cast_to", "_cast_as"):
            result = getattr(ids, helper)(self.r.Image._type_of())
            self.assertEqual((result.status, result.value), (0, None))
        with self.assertRaises(TypeError) as cm:
            ids._reinterpret_obj(5)
        self.assertEqual(str(cm.exception), "cannot convert from  'int' to '%s."
                         "EmfPlusImageEffectsIdentifiers'" % MODULE)
        self.assertEqual(ids._type_of().full_name,
                         "Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Consts.EmfPlusImageEffectsIdentifiers")
        d = ids.__dict__
        self.assertIsNone(d["_quarel_clr_host"])
        self.assertIsNone(d["_quarel_clr_castable_obj"])


@support.standin_only(support.MISSING_METHOD)
class BindingFailureTest(unittest.TestCase):
    """A missing entry point fails only the uses that consult the binding, in
    a fresh interpreter; members, values and the converters stay."""

    def test_a_missing_enumeration_entry_point(self):
        code = """
            import quarel_standin
            quarel_standin.set_missing(%r, "btp_CastAs")
            import quarel.ruzuvud.fileformats.emf.emfplus.consts as c
            w = c.EmfPlusWrapMode
            try:
                w._type_of()
            except TypeError as e:
                print("type_of", "btp_CastAs" in str(e))
            print(int(w.WRAP_MODE_CLAMP), w(4) is w.WRAP_MODE_CLAMP)
            print(w.WRAP_MODE_TILE._cast_from(1).status)
            try:
                w.WRAP_MODE_TILE.get_type()
            except TypeError as e:
                print("get_type", "btp_CastAs" in str(e))
            print(c.EmfPlusUnitType._type_of().full_name)
            import quarel.ruzuvud.fileformats.emf.emfplus.objects as o
            attributes = o.EmfPlusImageAttributes()
            attributes.wrap_mode = w.WRAP_MODE_CLAMP
            print(attributes.wrap_mode is w.WRAP_MODE_CLAMP)
        """ % (CLR_PREFIX + "EmfPlusW_ED925C4B")
        res = support.run_python(code)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(),
                         ["type_of True", "4 True", "0", "get_type True",
                          "Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Consts.EmfPlusUnitType", "True"])

    def test_a_missing_field_getter_fails_the_whole_class(self):
        code = """
            import quarel_standin
            quarel_standin.set_missing(%r, "getsa_TintEffectGuid")
            import quarel.ruzuvud.fileformats.emf.emfplus.consts as c
            ids = c.EmfPlusImageEffectsIdentifiers
            for use in (lambda: ids.BLUR_EFFECT_GUID, lambda: ids.contain("a"), ids._type_of, ids):
                try:
                    use()
                except TypeError as e:
                    print("getsa_TintEffectGuid" in str(e))
            print(ids._is_assignable(None), ids._cast_to(None).status)
        """ % IDENTIFIERS
        res = support.run_python(code)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), ["True"] * 4 + ["False 0"])


@fs.needs_seams
class ConstructionFailureTest(unittest.TestCase):
    """Each failing step ends the import with its code and names; the next
    import in the same interpreter succeeds."""

    def test_failing_steps(self):
        full = MODULE + "."
        cases = [
            ("ready:" + full + "EmfPlusImageEffectsIdentifiers",
             "(-1015) <%sEmfPlusImageEffectsIdentifiers>" % full),
            ("enum:EmfPlusPixelFormat", "(-1013) <%sEmfPlusPixelFormat>" % full),
            ("enum.add:EmfPlusWrapMode", "(-1014) <%s,%sEmfPlusWrapMode>" % (MODULE, full)),
            ("enum.castable:EmfPlusRecordType", "(-1021) <EmfPlusRecordType>"),
            ("enum.method:EmfPlusHatchStyle._is_assignable",
             "(-1020) <EmfPlusHatchStyle,_is_assignable>"),
            ("host:EmfPlusImageEffectsIdentifiers",
             "(-1016) <%sEmfPlusImageEffectsIdentifiers>" % full),
            ("add:EmfPlusImageEffectsIdentifiers",
             "(-1014) <%s,%sEmfPlusImageEffectsIdentifiers>" % (MODULE, full)),
            ("static:TINT_EFFECT_GUID",
             "(-1020) <%sEmfPlusImageEffectsIdentifiers,TINT_EFFECT_GUID>" % full),
            ("package:" + MODULE, "(-1022) <%s>" % MODULE),
        ]
        for fail, text in cases:
            with self.subTest(fail):
                res = fs.run_failed_import(fail, text, PACKAGE, """
                    import quarel.ruzuvud.fileformats.emf.emfplus.consts as c
                    print(len(c.EmfPlusWrapMode), c.EmfPlusImageEffectsIdentifiers.__name__)
                """)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.splitlines(),
                                 ["True", "[]", "5 EmfPlusImageEffectsIdentifiers"])


if __name__ == "__main__":
    unittest.main()
