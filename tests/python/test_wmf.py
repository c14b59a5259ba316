"""The metafile package: its module tree and markers, the 28 constant
enumerations with their shared values, widths and transcribed tables, the
image and the recorder with their candidate lists, the twelve structures at
the limits of their value widths, binding failures of their bases, failed
constructions of the package and the mends for half-made objects."""
import enum
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

th = fs.testhooks()
# The tests of the hook module run in a child of the test build.
InTestBuild = support.hook_tests_in_test_build(__name__)

WMF = "quarel.ruzuvud.fileformats.wmf"
EMF = "quarel.ruzuvud.fileformats.emf"
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Wmf."
IMAGE = NS + "WrpCs_WmfImage_7D87B087"
RECORDER = NS + "WrpNs_Graphics.WrpCs_WmfRecor_E0B56B25"
OBJECTS = NS + "WrpNs_Objects."
PITCH = OBJECTS + "WrpCs_WmfPitch_499A8D24"
BITMAP16 = OBJECTS + "WrpCs_WmfBitma_164F382A"
BASE_HEADER = OBJECTS + "WrpCs_WmfBitma_C3144E64"
INFO_HEADER = OBJECTS + "WrpCs_WmfBitma_D09DE2D5"
DIB = OBJECTS + "WrpCs_WmfDevic_37E0AD5A"
LOG_COLOR_SPACE = OBJECTS + "WrpCs_WmfLogCo_DF713C88"
REGION = OBJECTS + "WrpCs_WmfRegio_AA7A4F57"
EMF_NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf."
META_IMAGE = EMF_NS + "WrpCs_MetaImag_6EFDE6C2"
META_OBJECT = EMF_NS + "WrpCs_MetaObje_84749C8C"
META_RECORDER = EMF_NS + "WrpNs_Graphics.WrpCs_Metafile_15DFB376"
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"

CONSTS = """StretchMode WmfBinaryRasterOperation WmfBrushStyle WmfCharacterSet
WmfClipPrecisionFlags WmfColorUsageEnum WmfCompression WmfFamilyFont WmfFloodFillMode
WmfFontQuality WmfGamutMappingIntent WmfHatchStyle WmfLogicalColorSpaceEnum WmfMapMode
WmfMetafileEscapes WmfMetafileVersion WmfMixMode WmfOutPrecision WmfPenStyle WmfPitchFont
WmfPolyFillMode WmfPostScriptCap WmfPostScriptClipping WmfRecordType
WmfTernaryRasterOperation WmfTernaryRasterOperationOperand WmfTextAlignmentModeFlags
WmfVerticalTextAlignmentModeFlags""".split()

STRUCTURES = """WmfBitmap16 WmfBitmapBaseHeader WmfBitmapCoreHeader WmfBitmapInfoHeader
WmfCieXyz WmfCieXyzTriple WmfDeviceIndependentBitmap WmfLogColorSpace WmfLogColorSpaceW
WmfPitchAndFamily WmfRegion WmfScanObject""".split()


def dotted(cls):
    return "%s.%s" % (cls.__module__, cls.__qualname__)


class PackageTest(gcase.GeneratedTestCase):

    def test_module_attributes_in_construction_order(self):
        cases = [(WMF, ["consts", "graphics", "objects", "WmfRenderMode", "WmfImage"], True),
                 (WMF + ".consts", CONSTS, False),
                 (WMF + ".graphics", ["WmfRecorderGraphics2D"], False)]
        for name, attributes, package in cases:
            with self.subTest(name):
                m = sys.modules[name]
                self.assertEqual([n for n in vars(m) if not n.startswith("__")], attributes)
                self.assertEqual(m.__package__, WMF)
                self.assertIsNone(m.__doc__)
                if package:
                    self.assertEqual(m.__path__, [])
                else:
                    self.assertFalse(hasattr(m, "__path__"))
        wmf = self.r.fileformats.wmf
        for child in ("consts", "graphics", "objects"):
            self.assertIs(getattr(wmf, child), sys.modules[WMF + "." + child])
        objects = [n for n in vars(wmf.objects) if n in STRUCTURES]
        self.assertEqual(objects, sorted(STRUCTURES))

    def test_bases_and_markers(self):
        wmf = self.r.fileformats.wmf
        o = WMF + ".objects."
        cases = [
            (wmf.WmfImage, EMF + ".MetaImage", None),
            (wmf.graphics.WmfRecorderGraphics2D, EMF + ".graphics.MetafileRecorderGraphics2D",
             None),
            (wmf.objects.WmfCieXyz, "builtins.object", Ellipsis),
            (wmf.objects.WmfPitchAndFamily, "builtins.object", Ellipsis),
            (wmf.objects.WmfCieXyzTriple, "builtins.object", None),
            (wmf.objects.WmfBitmapCoreHeader, o + "WmfBitmapBaseHeader", None),
            (wmf.objects.WmfBitmapInfoHeader, o + "WmfBitmapBaseHeader", None),
        ] + [(getattr(wmf.objects, n), EMF + ".MetaObject", None)
             for n in ("WmfBitmap16", "WmfBitmapBaseHeader", "WmfDeviceIndependentBitmap",
                       "WmfLogColorSpace", "WmfLogColorSpaceW", "WmfRegion", "WmfScanObject")]
        for cls, base, host in cases:
            with self.subTest(cls.__name__):
                self.assertEqual(dotted(cls.__base__), base)
                d = vars(cls)
                self.assertIs(d["_quarel_clr_host"], host)
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                if cls is not wmf.WmfImage:
                    self.assertNotIn("_additional_interfaces", d)
        d = vars(wmf.WmfImage)
        interfaces = {self.r.IObjectWithBounds, self.r.interfaces.IObjectWithSizeF,
                      self.r._wrpgen._interop._IDisposableWrapper}
        self.assertEqual(d["_additional_interfaces"], interfaces)
        self.assertEqual(d["_implicit_interfaces"], interfaces)
        for cls in (wmf.WmfRenderMode, wmf.consts.WmfMixMode):
            self.assertIs(vars(cls)["_quarel_clr_castable_obj"], Ellipsis)
            self.assertNotIn("_quarel_clr_host", vars(cls))

    @support.needs_hooks
    def test_registry_names_give_the_wrapper_types(self):
        import quarel_standin as sc
        wmf = self.r.fileformats.wmf
        cases = [("Quarel.Ruzuvud.FileFormats.Wmf.WmfImage", wmf.WmfImage),
                 ("Quarel.Ruzuvud.FileFormats.Wmf.Graphics.WmfRecorderGraphics2D",
                  wmf.graphics.WmfRecorderGraphics2D)]
        cases += [("Quarel.Ruzuvud.FileFormats.Wmf.Objects." + n, getattr(wmf.objects, n))
                  for n in STRUCTURES]
        for clr, cls in cases:
            with self.subTest(clr):
                w = th.wrap("absobj", 0, sc.create_object(clr), sc.type_id(clr), th.TestStruct)
                self.assertIs(type(w), cls)
        name = "Quarel.Ruzuvud.FileFormats.Wmf.WmfRenderMode"
        w = th.wrap("absobj", 0, sc.create_object(name), sc.type_id(name), th.TestStruct)
        self.assertIs(type(w), th.TestStruct)


def evaluate(name):
    """The truth table of a ternary raster operation written in reverse
    Polish notation, or None when the name is no complete expression."""
    operands = {"P": 0xF0, "S": 0xCC, "D": 0xAA}
    stack = []
    for letter in name:
        if letter in operands:
            stack.append(operands[letter])
        elif letter == "N" and stack:
            stack.append(~stack.pop() & 0xFF)
        elif letter in "AOX" and len(stack) >= 2:
            b, a = stack.pop(), stack.pop()
            stack.append(a & b if letter == "A" else a | b if letter == "O" else a ^ b)
        else:
            return None
    return stack[0] if len(stack) == 1 else None


class EnumerationTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.c = sys.modules[WMF + ".consts"]
        cls.model = dict((e["python"], e) for e in gm.load_model()["enums"])

    def clr_class(self, cls):
        return self.model[dotted(cls)]["clr_class"]

    def test_counts_aliases_and_kinds(self):
        # (names, distinct values, flag kind)
        cases = {"StretchMode": (4, 4), "WmfBinaryRasterOperation": (16, 16),
                 "WmfBrushStyle": (11, 11), "WmfCharacterSet": (19, 19),
                 "WmfClipPrecisionFlags": (7, 7, True), "WmfColorUsageEnum": (3, 3),
                 "WmfCompression": (9, 9), "WmfFamilyFont": (6, 6), "WmfFloodFillMode": (2, 2),
                 "WmfFontQuality": (6, 6), "WmfGamutMappingIntent": (4, 4, True),
                 "WmfHatchStyle": (6, 6), "WmfLogicalColorSpaceEnum": (3, 3),
                 "WmfMapMode": (8, 8), "WmfMetafileEscapes": (60, 60),
                 "WmfMetafileVersion": (2, 2), "WmfMixMode": (2, 2), "WmfOutPrecision": (10, 10),
                 "WmfPenStyle": (16, 13), "WmfPitchFont": (3, 3), "WmfPolyFillMode": (2, 2),
                 "WmfPostScriptCap": (4, 4), "WmfPostScriptClipping": (3, 3),
                 "WmfRecordType": (71, 71), "WmfTernaryRasterOperation": (256, 256),
                 "WmfTernaryRasterOperationOperand": (7, 7),
                 "WmfTextAlignmentModeFlags": (11, 7, True),
                 "WmfVerticalTextAlignmentModeFlags": (6, 5)}
        self.assertEqual(sorted(cases), CONSTS)
        for name, case in cases.items():
            with self.subTest(name):
                cls = getattr(self.c, name)
                names, distinct = case[:2]
                flags = len(case) == 3
                self.assertEqual((len(cls.__members__), len(set(cls.__members__.values()))),
                                 (names, distinct))
                self.assertEqual(issubclass(cls, enum.IntFlag), flags)
                self.assertTrue(issubclass(cls, enum.IntEnum if not flags else enum.IntFlag))
                self.assertEqual((cls.__module__, cls.__qualname__), (WMF + ".consts", name))
        render = self.r.fileformats.wmf.WmfRenderMode
        self.assertEqual([m.name for m in render],
                         ["WMF_RECORDS_ONLY", "EMBEDDED_EMF_ONLY", "BOTH", "AUTO"])
        self.assertIs(render(3), render.AUTO)

    def test_shared_values_keep_the_first_name(self):
        c = self.c
        cases = [(c.WmfPenStyle, ("ENDCAP_ROUND", "JOIN_ROUND", "SOLID"), "COSMETIC"),
                 (c.WmfTextAlignmentModeFlags, ("LEFT", "TOP"), "NOUPDATECP"),
                 (c.WmfTextAlignmentModeFlags, ("HORIZONTAL",), "CENTER"),
                 (c.WmfTextAlignmentModeFlags, ("VERTICAL",), "BASELINE"),
                 (c.WmfVerticalTextAlignmentModeFlags, ("VTA_RIGHT",), "VTA_TOP")]
        for cls, aliases, canonical in cases:
            for alias in aliases:
                with self.subTest(cls.__name__, alias=alias):
                    self.assertIs(cls[alias], cls[canonical])
                    self.assertEqual(cls[alias].name, canonical)

    def test_orders_and_values_of_the_long_tables(self):
        c = self.c
        records = list(c.WmfRecordType)
        self.assertEqual((records[0].name, records[46].name, records[-1].name),
                         ("EOF", "SAVE_DC", "NONE"))
        self.assertEqual((c.WmfRecordType(0x0F43).name, c.WmfRecordType(-1).name),
                         ("STRETCH_DIB", "NONE"))
        self.assertEqual(records.index(c.WmfRecordType.SET_TEXT_JUSTIFICATION),
                         records.index(c.WmfRecordType.POLY_LINE) + 1)
        self.assertEqual(records.index(c.WmfRecordType.CREATE_PALETTE), 64)
        for name in ("SET_VIEW_PORT_ORG", "SET_VIEWPORT_EXT", "CREATE_PEN_IN_DIRECT",
                     "SET_PALENTRIES", "SET_POLYFILL_MODE", "SET_STRETCHBLT_MODE"):
            self.assertIn(name, c.WmfRecordType.__members__)
        escapes = [e.value for e in c.WmfMetafileEscapes]
        self.assertEqual(escapes, sorted(escapes))
        self.assertEqual((escapes[0], escapes[-1]), (1, 0x11D8))
        self.assertEqual([v.value for v in c.WmfMetafileVersion], [0x0100, 0x0300])
        self.assertEqual([m.name for m in c.WmfGamutMappingIntent][0], "LCS_GM_ABS_COLORIMETRIC")
        self.assertEqual(c.WmfLogicalColorSpaceEnum.LCS_S_RGB, 0x73524742)
        self.assertEqual(c.WmfPostScriptCap.POST_SCRIPT_NOT_SET, -2)
        self.assertEqual([p.name for p in c.WmfPitchFont],
                         ["DEFAULT_PITCH", "FIXED_PITCH", "VARIABLE_PITCH"])
        for cls, value in ((c.WmfMetafileEscapes, 36), (c.WmfOutPrecision, 2),
                           (c.WmfCompression, 6), (c.WmfBinaryRasterOperation, 0),
                           (c.WmfVerticalTextAlignmentModeFlags, 4),
                           (c.WmfTernaryRasterOperation, 0x00390604)):
            with self.subTest(cls.__name__, value=value), self.assertRaises(ValueError):
                cls(value)

    def test_the_ternary_operations_follow_their_names(self):
        rop = self.c.WmfTernaryRasterOperation
        named = {"BLACKNESS", "NOTSRCERASE", "NOTSRCCOPY", "SRCERASE", "DSTINVERT", "PATINVERT",
                 "SRCINVERT", "SRCAND", "MERGEPAINT", "MERGECOPY", "SRCCOPY", "SRCPAINT",
                 "PATCOPY", "PATPAINT", "WHITENESS"}
        for index, member in enumerate(rop):
            with self.subTest(member.name):
                if member.name != "SPDNOX":
                    self.assertEqual(member.value >> 16, index)
                if member.name not in named | {"PDXNAN"}:
                    self.assertEqual(evaluate(member.name), index)
        self.assertEqual((rop.SPDNOX, list(rop).index(rop.SPDNOX)), (390604, 0x39))
        self.assertEqual((rop.SRCCOPY, rop.PDXNAN, rop.D, rop.PN),
                         (0x00CC0020, 0x006F0C65, 0x00AA0029, 0x000F0001))
        self.assertIsNone(evaluate("PDXNAN"))
        self.assertEqual([o.name for o in self.c.WmfTernaryRasterOperationOperand], list("DPSANOX"))

    def test_values_reach_the_clr_at_the_enumeration_width(self):
        c = self.c
        align = c.WmfTextAlignmentModeFlags
        cases = [(c.WmfRecordType.NONE, -1),
                 (c.WmfCharacterSet.OEM, 255),
                 (c.WmfClipPrecisionFlags(0x102), 0x02),
                 (c.WmfClipPrecisionFlags.CHARACTER | c.WmfClipPrecisionFlags.LH_ANGLES, 0x11),
                 (c.WmfGamutMappingIntent.LCS_GM_BUSINESS | c.WmfGamutMappingIntent.LCS_GM_IMAGES,
                  5),
                 (align.UPDATECP | align.CENTER | align.BASELINE, 31),
                 (c.WmfTernaryRasterOperation.WHITENESS, 0x00FF0062),
                 (c.WmfVerticalTextAlignmentModeFlags.VTA_RIGHT, 0)]
        for member, sent in cases:
            with self.subTest(repr(member)):
                boxed = member._as_uni_enum()
                self.assertEqual((boxed.type_name, boxed.value),
                                 ("Quarel.Ruzuvud.FileFormats.Wmf.Consts." + type(member).__name__,
                                  sent))

    def test_clr_values_become_members_at_the_enumeration_width(self):
        c = self.c
        cases = [(c.WmfRecordType, 0xFFFF, c.WmfRecordType.NONE),
                 (c.WmfCharacterSet, 255, c.WmfCharacterSet.OEM),
                 (c.WmfCharacterSet, 77, c.WmfCharacterSet.MAC),
                 (c.WmfTernaryRasterOperation, 390604, c.WmfTernaryRasterOperation.SPDNOX),
                 (c.WmfTernaryRasterOperationOperand, 4, c.WmfTernaryRasterOperationOperand.N),
                 (c.WmfTextAlignmentModeFlags, 6, c.WmfTextAlignmentModeFlags.CENTER),
                 (c.WmfLogicalColorSpaceEnum, 1466527264,
                  c.WmfLogicalColorSpaceEnum.LCS_WINDOWS_COLOR_SPACE),
                 (c.WmfHatchStyle, 5, c.WmfHatchStyle.DIAGCROSS),
                 (c.WmfCharacterSet, 3, ValueError),
                 (c.WmfVerticalTextAlignmentModeFlags, 4, ValueError),
                 (c.WmfMetafileVersion, 0x0200, ValueError)]
        for cls, out, expected in cases:
            with self.subTest(cls.__name__, out=out):
                self.gen.script(self.clr_class(cls), "btp_CastTo", 1, outs=[out], count=1)
                boxed = list(cls)[0]._as_uni_enum()
                if expected is ValueError:
                    with self.assertRaises(ValueError):
                        cls._cast_to(boxed)
                    continue
                result = cls._cast_to(boxed)
                self.assertEqual(result.status, 1)
                self.assertIs(result.value, expected)

    def test_a_refused_reinterpretation_is_an_error_not_a_member(self):
        for cls in (self.c.WmfMixMode, self.c.WmfPenStyle, self.r.fileformats.wmf.WmfRenderMode):
            with self.subTest(cls.__name__):
                boxed = list(cls)[0]._as_uni_enum()
                self.gen.script(self.clr_class(cls), "btp_ReInterpretObj", 0, outs=[1], count=1)
                with self.assertRaises(TypeError):
                    cls._reinterpret_obj(boxed)


class ImageTest(gcase.GeneratedTestCase):

    def setUp(self):
        super().setUp()
        self.wmf = self.r.fileformats.wmf

    def entries(self):
        return [(c[0], c[1]) for c in self.gen.calls()]

    def test_constructor_candidates(self):
        W = self.wmf.WmfImage
        for args, kwargs, entry in (((), {}, "ctor_000_WmfImage"),
                                    ((3, 4), {}, "ctor_001_WmfImage"),
                                    ((), {"width": 3, "height": 4}, "ctor_001_WmfImage")):
            with self.subTest(args=args, kwargs=kwargs):
                self.gen.clear_calls()
                W(*args, **kwargs)
                self.assertEqual(self.gen.calls()[-1][:2], (IMAGE, entry))
        with self.assertRaises(TypeError) as cm:
            W(3)
        self.assertEqual(len(cm.exception.args), 1)
        self.assertEqual(len(cm.exception.args[0]), 2)

    def test_resize_and_crop_try_own_then_inherited_candidates(self):
        img = self.wmf.WmfImage()
        r = self.r
        settings = r.ImageResizeSettings()
        cases = [(img.resize, (1, 2, r.ResizeType(0)), (IMAGE, "call_000_Resize")),
                 (img.resize, (1, 2, settings), (IMAGE, "call_001_Resize")),
                 (img.resize, (1, 2), (gcase.IMAGE, "call_000_Resize")),
                 (img.crop, (r.Rectangle(1, 2, 3, 4),), (IMAGE, "call_000_Crop")),
                 (img.crop, (1, 2, 3, 4), (META_IMAGE, "call_000_Crop"))]
        for method, args, entry in cases:
            with self.subTest(method.__name__, args=args):
                self.gen.clear_calls()
                self.assertIsNone(method(*args))
                self.assertEqual(self.entries(), [entry])
        self.assertEqual(self.gen.calls()[-1][2][1:], (1, 2, 3, 4))
        self.gen.clear_calls()
        img.crop(bottom_shift=4, top_shift=3, right_shift=2, left_shift=1)
        self.assertEqual(self.gen.calls()[-1][2][1:], (1, 2, 3, 4))
        for method, args, count in ((img.resize, (1, 2, "x"), 3), (img.crop, ("x",), 2)):
            with self.subTest(method.__name__, failing=args):
                with self.assertRaises(TypeError) as cm:
                    method(*args)
                self.assertEqual(len(cm.exception.args[0]), count)

    def test_members_with_their_own_conversions(self):
        img = self.wmf.WmfImage()
        self.assertIsNone(img.get_post_script())  # a null string
        self.gen.script(IMAGE, "call_000_GetPostScript", "%!PS", count=1)
        self.assertEqual(img.get_post_script(), "%!PS")
        self.gen.clear_calls()
        img.add_record(None)
        self.assertEqual(self.gen.calls()[-1][1:3],
                         ("call_000_AddRecord", (gm.logged_object(img), None)))
        with self.assertRaises(TypeError):
            img.inch = True
        with self.assertRaises(TypeError):
            del img.inch
        img.inch = 96
        self.gen.script(IMAGE, "get_FrameBounds", new_object="Quarel.Ruzuvud.Rectangle", count=1)
        self.assertIs(type(img.frame_bounds), self.r.Rectangle)


class RecorderTest(gcase.GeneratedTestCase):

    def setUp(self):
        super().setUp()
        self.wmf = self.r.fileformats.wmf
        self.R = self.wmf.graphics.WmfRecorderGraphics2D

    def test_construction(self):
        rect = self.r.Rectangle(1, 2, 3, 4)
        rec = self.R(rect, 96)
        call = self.gen.calls()[-1]
        self.assertEqual(call[:2], (RECORDER, "ctor_000_WmfRecorderGraphics2D"))
        self.assertEqual(call[2][1], 96)
        self.assertIsNotNone(self.gen.object_of(rec))
        with self.assertRaises(TypeError) as cm:
            self.R(rect)
        self.assertIsInstance(cm.exception.args[0], str)  # the parser's own message
        with self.assertRaises(TypeError) as cm:
            self.R(None, 96)
        self.assertEqual(str(cm.exception), "can't build Rectangle value from 'NoneType'")

    def test_the_static_constructor_and_the_finished_image(self):
        rec = self.R.from_wmf_image(None)
        self.assertIsNone(rec)
        self.assertEqual(self.gen.calls()[-1][1:3], ("call_000_FromWmfImage", (None,)))
        with self.assertRaises(TypeError) as cm:
            self.R.from_wmf_image("a.wmf")
        self.assertEqual(str(cm.exception), "can't build WmfImage value from 'str'")
        self.gen.script(RECORDER, "call_000_FromWmfImage", count=1,
                        new_object="Quarel.Ruzuvud.FileFormats.Wmf.Graphics.WmfRecorderGraphics2D")
        rec = self.R.from_wmf_image(self.wmf.WmfImage())
        self.assertIs(type(rec), self.R)
        self.assertIsNone(rec.end_recording())
        self.gen.script(RECORDER, "call_000_EndRecording", count=1,
                        new_object="Quarel.Ruzuvud.FileFormats.Wmf.WmfImage")
        self.assertIs(type(rec.end_recording()), self.wmf.WmfImage)

    def test_background_mode_takes_only_mix_modes(self):
        rec = self.R(self.r.Rectangle(1, 2, 3, 4), 96)
        mix = self.wmf.consts.WmfMixMode
        with self.assertRaises(TypeError) as cm:
            rec.background_mode = 2
        self.assertEqual(str(cm.exception), "can't build WmfMixMode value from 'int'")
        rec.background_mode = mix.OPAQUE
        self.assertEqual(self.gen.calls()[-1][2][1], 2)
        self.gen.script(RECORDER, "get_BackgroundMode", 1, count=1)
        self.assertIs(rec.background_mode, mix.TRANSPARENT)
        with self.assertRaises(TypeError):
            del rec.background_mode

    def test_the_mix_mode_converters_keep_their_type_when_the_module_lets_it_go(self):
        rec = self.R(self.r.Rectangle(1, 2, 3, 4), 96)
        consts = self.wmf.consts
        mix = consts.WmfMixMode
        del consts.WmfMixMode
        try:
            gc.collect()
            self.gen.script(RECORDER, "get_BackgroundMode", 2, count=1)
            self.assertIs(rec.background_mode, mix.OPAQUE)
            rec.background_mode = mix.TRANSPARENT
            self.assertEqual(self.gen.calls()[-1][2][1], 1)
        finally:
            consts.WmfMixMode = mix


class StructureTest(gcase.GeneratedTestCase):

    def setUp(self):
        super().setUp()
        self.o = self.r.fileformats.wmf.objects
        self.c = self.r.fileformats.wmf.consts

    def last(self):
        return self.gen.calls()[-1]

    def test_pitch_and_family_constructors(self):
        P = self.o.WmfPitchAndFamily
        pitch, family = self.c.WmfPitchFont, self.c.WmfFamilyFont
        cases = [((5,), "ctor_000_WmfPitchAndFamily", [5]),
                 # an enumeration member is an int: the byte overload takes it
                 ((pitch.FIXED_PITCH,), "ctor_000_WmfPitchAndFamily", [1]),
                 ((pitch.VARIABLE_PITCH, family.DECORATIVE), "ctor_001_WmfPitchAndFamily", [2, 5]),
                 ((), "ctor_002_WmfPitchAndFamily", [])]
        for args, entry, sent in cases:
            with self.subTest(args=args):
                P(*args)
                self.assertEqual(self.last()[1:3], (entry, tuple(sent)))
        for args in (("x",), (256,), (family.ROMAN, pitch.FIXED_PITCH)):
            with self.subTest(failing=args):
                with self.assertRaises(TypeError) as cm:
                    P(*args)
                self.assertEqual(len(cm.exception.args[0]), 3)

    def test_integer_widths_at_their_limits(self):
        o = self.o
        bitmap, header, region = o.WmfBitmap16(), o.WmfBitmapCoreHeader(), o.WmfRegion()
        pitch = o.WmfPitchAndFamily()
        ok = [(bitmap, "planes", 255), (bitmap, "width", 32767), (bitmap, "width", -32768),
              (header, "planes", 256), (region, "object_count", 32768),
              (pitch, "byte_data", 255), (header, "header_size", 2 ** 31 - 1)]
        for obj, name, value in ok:
            with self.subTest(type(obj).__name__, name=name, value=value):
                setattr(obj, name, value)
                self.assertEqual(getattr(obj, name), value)
        refused = [(bitmap, "planes", 256, "value '256' is out of the UINT8 range"),
                   (bitmap, "planes", -1, None),
                   (bitmap, "width", 32768, "value '32768' is out of the INT16 range"),
                   (region, "scan_count", 32768, "value '32768' is out of the INT16 range"),
                   (pitch, "byte_data", 256, "value '256' is out of the UINT8 range")]
        for obj, name, value, message in refused:
            with self.subTest(type(obj).__name__, name=name, value=value):
                with self.assertRaises(OverflowError) as cm:
                    setattr(obj, name, value)
                if message is not None:
                    self.assertEqual(str(cm.exception), message)

    def test_structure_and_class_values(self):
        o, c = self.o, self.c
        triple, space = o.WmfCieXyzTriple(), o.WmfLogColorSpace()
        with self.assertRaises(TypeError) as cm:
            triple.ciexyz_red = None
        self.assertEqual(str(cm.exception), "can't build WmfCieXyz value from 'NoneType'")
        triple.ciexyz_red = o.WmfCieXyz()
        space.endpoints = None
        self.assertEqual(self.last()[1:3], ("set_Endpoints", (gm.logged_object(space), None)))
        with self.assertRaises(TypeError) as cm:
            space.endpoints = o.WmfCieXyz()
        self.assertEqual(str(cm.exception), "can't build WmfCieXyzTriple value from "
                         "'quarel.ruzuvud.fileformats.wmf.objects.WmfCieXyz'")
        for name, cls in (("color_space_type", "WmfLogicalColorSpaceEnum"),
                          ("intent", "WmfGamutMappingIntent")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    setattr(space, name, 0)
                self.assertEqual(str(cm.exception), "can't build %s value from 'int'" % cls)
        space.intent = c.WmfGamutMappingIntent.LCS_GM_BUSINESS | c.WmfGamutMappingIntent.LCS_GM_IMAGES
        self.assertEqual(self.last()[2][1], 5)
        with self.assertRaises(TypeError) as cm:
            o.WmfBitmapCoreHeader().bit_count = 4
        self.assertEqual(str(cm.exception), "can't build DibBitCount value from 'int'")
        dib = self.r.orvbuilder.dib.DibBitCount
        info = o.WmfBitmapInfoHeader()
        info.bit_count = dib.BITCOUNT3
        self.assertEqual(self.last()[:3], (BASE_HEADER, "set_BitCount", (gm.logged_object(info), 8)))

    def test_strings_and_byte_arrays(self):
        o = self.o
        space, bitmap, dib = o.WmfLogColorSpaceW(), o.WmfBitmap16(), o.WmfDeviceIndependentBitmap()
        self.assertIsNone(space.filename)  # a null string
        space.filename = None
        with self.assertRaises(TypeError) as cm:
            space.filename = 5
        self.assertEqual(str(cm.exception), "can't build String from 'int'")
        self.assertIsNone(bitmap.bits)  # a null array
        for obj, name in ((bitmap, "bits"), (dib, "colors_data"), (dib, "a_data"),
                          (dib, "cached_image")):
            with self.subTest(name):
                for value, sent in ((None, None), (b"ab", b"ab"), (bytearray(b"cd"), b"cd"),
                                    (memoryview(b"ef"), b"ef")):
                    setattr(obj, name, value)
                    self.assertEqual(self.last()[2][1], sent)
                with self.assertRaises(TypeError) as cm:
                    setattr(obj, name, "ab")
                self.assertEqual(str(cm.exception), "can't build byte[] from 'str'")
                with self.assertRaises(BufferError) as cm:
                    setattr(obj, name, memoryview(b"abcd")[::2])
                self.assertEqual(str(cm.exception), "can't get internal buffer")
        self.gen.script(BITMAP16, "get_Bits", b"xyz", count=1)
        bits = bitmap.bits
        self.assertEqual((type(bits), bits), (bytearray, bytearray(b"xyz")))

    def test_parameterless_constructors_refuse_arguments_with_the_parser_message(self):
        o = self.o
        for cls in (o.WmfBitmap16, o.WmfCieXyz, o.WmfRegion, o.WmfBitmapInfoHeader):
            for args, kwargs in (((0,), {}), ((), {"width": 1})):
                with self.subTest(cls.__name__, args=args, kwargs=kwargs):
                    with self.assertRaises(TypeError) as cm:
                        cls(*args, **kwargs)
                    self.assertIsInstance(cm.exception.args[0], str)

    def test_headers(self):
        o = self.o
        with self.assertRaises(TypeError) as cm:
            o.WmfBitmapBaseHeader()
        self.assertEqual(str(cm.exception), "type has no available constructor")
        dib = o.WmfDeviceIndependentBitmap()
        self.gen.script(DIB, "get_Header", count=1,
                        new_object="Quarel.Ruzuvud.FileFormats.Wmf.Objects.WmfBitmapInfoHeader")
        header = dib.header
        self.assertIs(type(header), o.WmfBitmapBaseHeader)
        result = o.WmfBitmapInfoHeader._cast_as(header)
        self.assertEqual(result.status, 1)
        self.assertIs(type(result.value), o.WmfBitmapInfoHeader)
        for value in (o.WmfBitmapInfoHeader(), o.WmfBitmapCoreHeader(), None):
            with self.subTest(value=type(value).__name__):
                dib.header = value
                self.assertEqual(self.last()[2][1],
                                 None if value is None else gm.logged_object(value))
        with self.assertRaises(TypeError) as cm:
            dib.header = o.WmfBitmap16()
        self.assertEqual(str(cm.exception), "can't build WmfBitmapBaseHeader value from "
                         "'quarel.ruzuvud.fileformats.wmf.objects.WmfBitmap16'")
        self.gen.script(INFO_HEADER, "getsa_StructureSize", 40, count=2)
        self.assertEqual((o.WmfBitmapInfoHeader.STRUCTURE_SIZE,
                          o.WmfBitmapInfoHeader().STRUCTURE_SIZE), (40, 40))
        self.assertEqual(sum(1 for c in self.gen.calls() if c[1] == "getsa_StructureSize"), 2)

    def test_scan_arrays(self):
        o = self.o
        region, scan = o.WmfRegion(), o.WmfScanObject()
        region.a_scans = None
        self.assertEqual(self.last()[2][1], None)
        region.a_scans = [scan, None]
        region.a_scans = (scan,)
        with self.assertRaises(TypeError) as cm:
            region.a_scans = [scan, 1]
        self.assertEqual(str(cm.exception), "can't build WmfScanObject value from 'int'")
        with self.assertRaises(TypeError) as cm:
            region.a_scans = 1
        self.assertEqual(str(cm.exception), "can't build Array value from 'int'")
        scan.scan_lines = [self.r.Point(1, 2)]
        with self.assertRaises(TypeError) as cm:
            scan.scan_lines = [None]
        self.assertEqual(str(cm.exception), "can't build Point value from 'NoneType'")
        with self.assertRaises(TypeError) as cm:
            region.bounding_rectangle = None
        self.assertEqual(str(cm.exception), "can't build Rectangle value from 'NoneType'")


class HalfMadeObjectTest(gcase.GeneratedTestCase):
    """Constructions that fail, second initialisations and instances made
    without a constructor leave no handle behind and reach no CLR call."""

    def test_a_failed_constructor_keeps_no_handle(self):
        wmf = self.r.fileformats.wmf
        cases = [(wmf.WmfImage, IMAGE, "ctor_001_WmfImage", (3, 4)),
                 (wmf.graphics.WmfRecorderGraphics2D, RECORDER, "ctor_000_WmfRecorderGraphics2D",
                  (self.r.Rectangle(1, 2, 3, 4), 96)),
                 (wmf.objects.WmfPitchAndFamily, PITCH, "ctor_001_WmfPitchAndFamily",
                  (wmf.consts.WmfPitchFont.FIXED_PITCH, wmf.consts.WmfFamilyFont.ROMAN)),
                 (wmf.objects.WmfRegion, REGION, "ctor_000_WmfRegion", ())]
        for cls, clr, entry, args in cases:
            with self.subTest(cls.__name__):
                for _ in range(3):
                    self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)

    def test_a_second_init_releases_the_first_handle(self):
        wmf = self.r.fileformats.wmf
        for obj in (wmf.WmfImage(), wmf.objects.WmfCieXyz(), wmf.objects.WmfLogColorSpace()):
            with self.subTest(type(obj).__name__):
                first = self.gen.object_of(obj)
                live = self.control.handle_counts()["live"]
                for _ in range(3):
                    obj.__init__()
                self.assertNotEqual(self.gen.object_of(obj), first)
                self.assertEqual(self.control.handle_counts()["live"], live)

    def test_an_instance_without_a_clr_object_is_refused(self):
        wmf = self.r.fileformats.wmf
        o = wmf.objects
        cases = [(wmf.WmfImage, lambda x: x.get_post_script()),
                 (wmf.WmfImage, lambda x: x.crop(1, 2, 3, 4)),
                 (wmf.graphics.WmfRecorderGraphics2D, lambda x: x.end_recording()),
                 (o.WmfPitchAndFamily, lambda x: x.to_byte()),
                 (o.WmfBitmapInfoHeader, lambda x: x.header_size),
                 (o.WmfScanObject, lambda x: setattr(x, "count", 1)),
                 (o.WmfCieXyz, lambda x: o.WmfCieXyzTriple().__setattr__("ciexyz_blue", x)),
                 (o.WmfCieXyzTriple, lambda x: o.WmfLogColorSpace().__setattr__("endpoints", x))]
        for cls, call in cases:
            with self.subTest(cls.__name__):
                empty = cls.__new__(cls)
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call(empty)
                self.assertEqual(str(cm.exception),
                                 "'%s' object holds no CLR object" % dotted(cls))
                self.assertEqual([c for c in self.gen.calls() if not c[1].startswith("ctor_")],
                                 [])

    def test_repeated_use_keeps_the_handles_steady(self):
        wmf = self.r.fileformats.wmf
        o, c = wmf.objects, wmf.consts

        def once():
            img = wmf.WmfImage(3, 4)
            img.resize(1, 2)
            img.crop(1, 2, 3, 4)
            img.get_post_script()
            img.frame_bounds
            rec = wmf.graphics.WmfRecorderGraphics2D(self.r.Rectangle(1, 2, 3, 4), 96)
            rec.end_recording()
            region = o.WmfRegion()
            region.a_scans = [o.WmfScanObject(), None]
            region.bounding_rectangle = self.r.Rectangle()
            region.bounding_rectangle
            dib = o.WmfDeviceIndependentBitmap()
            dib.header = o.WmfBitmapInfoHeader()
            dib.header
            dib.colors_data = b"abc"
            space = o.WmfLogColorSpace()
            space.endpoints = o.WmfCieXyzTriple()
            space.endpoints.ciexyz_red = o.WmfCieXyz()
            space.filename = "profile.icm"
            o.WmfPitchAndFamily(c.WmfPitchFont.FIXED_PITCH).to_byte()
            try:
                o.WmfPitchAndFamily("x")
            except TypeError:
                pass
            c.WmfRecordType.NONE._as_uni_enum()

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class BindingFailureTest(unittest.TestCase):
    """Each case in a fresh interpreter, since a binding fails for good."""

    IMPORTS = """
        import quarel.ruzuvud.fileformats as ff
        wmf = ff.wmf
    """

    def run_case(self, clr, entry, cases):
        return fs.run_validity(self, [(clr, entry)], self.IMPORTS, cases)

    def message(self, clr, entry):
        return ("While initializing the host for the '%s (Assembly=%s)' type, an error "
                "occurred - Method '%s' not found (error=-213)" % (clr, ASSEMBLY, entry))

    def test_failed_bases_reach_their_derived_types(self):
        chained = "one or more refereced type is not initialized"
        cases = [
            (META_OBJECT, "btp_CastAs", """
                show("core", lambda: wmf.objects.WmfBitmapCoreHeader())
                show("size", lambda: wmf.objects.WmfBitmapInfoHeader.STRUCTURE_SIZE)
                show("region", lambda: wmf.objects.WmfRegion._type_of())
                show("triple", lambda: wmf.objects.WmfCieXyzTriple())
            """, ["core", "size", "region"], ["triple"]),
            (BASE_HEADER, "set_BitCount", """
                show("core", lambda: wmf.objects.WmfBitmapCoreHeader())
                show("info", lambda: wmf.objects.WmfBitmapInfoHeader._cast_to(None))
                show("bitmap", lambda: wmf.objects.WmfBitmap16())
            """, ["core", "info"], ["bitmap"]),
            (META_IMAGE, "btp_IsAssignable", """
                show("image", lambda: wmf.WmfImage())
                show("recorder", lambda: wmf.graphics.WmfRecorderGraphics2D.from_wmf_image(None))
            """, ["image"], ["recorder"]),
            (META_RECORDER, "btp_TypeOf", """
                show("recorder", lambda: wmf.graphics.WmfRecorderGraphics2D.from_wmf_image(None))
                show("image", lambda: wmf.WmfImage())
            """, ["recorder"], ["image"]),
        ]
        for clr, entry, code, failing, working in cases:
            with self.subTest(clr):
                lines = self.run_case(clr, entry, code)
                for label in failing:
                    self.assertIn([label, chained, "TypeError: " + self.message(clr, entry)],
                                  lines)
                for label in working:
                    self.assertIn([label, "ok"], lines)

    def test_an_own_failure_names_the_type_and_is_not_chained(self):
        lines = self.run_case(IMAGE, "call_000_GetPostScript", """
            show("new", lambda: wmf.WmfImage())
            show("cast", lambda: wmf.WmfImage._is_assignable(None))
            show("from", lambda: wmf.graphics.WmfRecorderGraphics2D.from_wmf_image(None))
        """)
        message = self.message(IMAGE, "call_000_GetPostScript")
        self.assertIn(["new", message, "None"], lines)
        self.assertIn(["cast", message, "None"], lines)
        self.assertIn(["from", "ok"], lines)


MODULE_ERROR, TYPE_ERROR = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class ConstructionFailureTest(unittest.TestCase):

    def test_each_step_reports_its_code_and_names(self):
        c = WMF + ".consts"
        cases = [
            ("create:" + WMF, [MODULE_ERROR % (-1003, WMF)]),
            ("create:" + c, [MODULE_ERROR % (-1003, c)]),
            ("create:%s.graphics" % WMF, [MODULE_ERROR % (-1003, WMF + ".graphics")]),
            ("enum:WmfRecordType", [TYPE_ERROR % (-1013, c + ".WmfRecordType")]),
            ("enum.add:StretchMode", [TYPE_ERROR % (-1014, "%s,%s.StretchMode" % (c, c))]),
            ("enum:WmfRenderMode", [TYPE_ERROR % (-1013, WMF + ".WmfRenderMode")]),
            ("ready:%s.WmfImage" % WMF, [TYPE_ERROR % (-1015, WMF + ".WmfImage")]),
            ("interfaces:WmfImage", [TYPE_ERROR % (-1017, WMF + ".WmfImage")]),
            ("add:WmfRecorderGraphics2D",
             [TYPE_ERROR % (-1014, "%s.graphics,%s.graphics.WmfRecorderGraphics2D"
                            % (WMF, WMF))]),
            ("host:WmfPitchAndFamily", [TYPE_ERROR % (-1016, WMF + ".objects.WmfPitchAndFamily")]),
            ("path:" + WMF, [MODULE_ERROR % (-1022, WMF)]),
        ]
        fs.assert_seam_reports(self, cases, left=True)

    def test_a_second_attempt_builds_everything(self):
        res, chain = fs.run_seam("enum:WmfRecordType", fs.LEFT + """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud.fileformats as ff
print("second:", int(ff.wmf.consts.WmfRecordType.NONE), ff.wmf.graphics.WmfRecorderGraphics2D,
      ff.wmf.objects.WmfBitmapInfoHeader.__name__)
failed = False
""")
        self.assertIn("second: -1 <class 'quarel.ruzuvud.fileformats.wmf.graphics."
                      "WmfRecorderGraphics2D'> WmfBitmapInfoHeader", res.stdout, res)


if __name__ == "__main__":
    unittest.main()
