"""The EMF package tree: its modules, the metafile image types and object
list, the recorders, the object structures of emf.emf.objects, the GUID
packet and the spool record type.  Structure against the model, candidate
choice, conversions both ways, validity chains, a recording walked from
Python, module construction failed through the test build's seams, and the
generator's mends on these types."""
import enum
import gc
import io
import textwrap
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

try:
    from quarel.ruzuvud._wrpgen import _testhooks as th
except ImportError:
    th = None
# The tests of the hook module run in a child of the test build.
InTestBuild = support.hook_tests_in_test_build(__name__)

EMF = "quarel.ruzuvud.fileformats.emf"
MODULES = (EMF, EMF + ".dtyp", EMF + ".dtyp.commondatastructures", EMF + ".emf",
           EMF + ".emf.objects", EMF + ".emfplus", EMF + ".emfspool", EMF + ".emfspool.records",
           EMF + ".graphics")
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf."
OBJ = NS + "WrpNs_Emf.WrpNs_Objects."
EMF_IMAGE = NS + "WrpCs_EmfImage_DDD094BC"
META_IMAGE = NS + "WrpCs_MetaImag_6EFDE6C2"
META_OBJECT = NS + "WrpCs_MetaObje_84749C8C"
META_LIST = NS + "WrpCs_MetaObje_6E0C7756"
RECORDER = NS + "WrpNs_Graphics.WrpCs_EmfRecor_F0A0BA1F"
BASE_RECORDER = NS + "WrpNs_Graphics.WrpCs_Metafile_15DFB376"
EMF_OBJECT = OBJ + "WrpCs_EmfObjec_27931FED"
BASE_PEN = OBJ + "WrpCs_EmfBaseP_5C47318D"
LOG_PEN = OBJ + "WrpCs_EmfLogPe_1D1F26E7"
LOG_FONT = OBJ + "WrpCs_EmfLogFo_4D60F1B6"
LOG_FONT_EX = OBJ + "WrpCs_EmfLogFo_B0DECDFD"
HEADER = OBJ + "WrpCs_EmfHeade_70052EAB"
EPS = OBJ + "WrpCs_EmfEpsDa_AC360E93"
IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"
# the classes of emf.emf.objects in module order
OBJECT_CLASSES = """EmfBasePen EmfBitFix28To4 EmfColorAdjustment EmfDesignVector EmfEpsData EmfFormat
EmfGradientRectangle EmfGradientTriangle EmfHeaderExtension1 EmfHeaderExtension2 EmfHeaderObject
EmfLogBrushEx EmfLogFont EmfLogFontEx EmfLogFontExDv EmfLogFontPanose EmfLogPalette EmfLogPen
EmfLogPenEx EmfObject EmfPanose EmfPixelFormatDescriptor EmfPoint28To4 EmfRegionData
EmfRegionDataHeader EmfText EmfTriVertex EmfUniversalFontId"""


def modules():
    import quarel.ruzuvud  # noqa: F401
    return dict((name, gm.resolve(name)) for name in MODULES)


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        model = gm.load_model()
        cls.model = dict((m["name"], m) for m in model["modules"])
        cls.types = dict((t["python"], t) for t in model["types"]
                         if t["python"].startswith(EMF + ".") and not t["partial"])
        cls.m = modules()

    def test_each_module_holds_children_then_enumerations_or_types(self):
        for name, module in self.m.items():
            with self.subTest(name):
                parent, _, last = name.rpartition(".")
                self.assertIs(getattr(gm.resolve(parent), last), module)
                info = self.model[name]
                own = [k for k in vars(module) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
                if info["children"]:
                    self.assertEqual((module.__package__, module.__path__), (name, []))
                else:
                    self.assertEqual(module.__package__, parent)
                    self.assertFalse(hasattr(module, "__path__"))
        self.assertEqual([k for k in vars(self.m[EMF]) if not k.startswith("__")],
                         ["dtyp", "emf", "emfplus", "emfspool", "graphics", "EmfRenderMode",
                          "EmfImage", "MetaImage", "MetaObject", "MetaObjectList"])
        self.assertEqual([k for k in vars(self.m[EMF + ".emf.objects"]) if not k.startswith("__")],
                         OBJECT_CLASSES.split())
        self.assertEqual(self.model[EMF]["foreign_interfaces"],
                         ["quarel.ruzuvud._wrpgen._interop._IDisposableWrapper",
                          "quarel.ruzuvud.IObjectWithBounds", "quarel.ruzuvud.interfaces.IObjectWithSizeF",
                          "quarel.ruzuvud._wrpgen._interop._IListWrapper",
                          "quarel.ruzuvud._wrpgen._interop._IColWrapper",
                          "quarel.ruzuvud._wrpgen._interop._IterableWrapper"])

    def test_every_module_imports_by_its_dotted_name(self):
        import importlib
        for name, module in self.m.items():
            with self.subTest(name):
                self.assertIs(importlib.import_module(name), module)

    def test_bases_of_the_class_trees(self):
        import quarel.ruzuvud as r
        m, o = self.m[EMF], self.m[EMF + ".emf.objects"]
        g = self.m[EMF + ".graphics"]
        cases = [(m.MetaObject, object), (m.MetaImage, r.VectorImage), (m.EmfImage, m.MetaImage),
                 (m.MetaObjectList, r.NonGenericList), (o.EmfObject, m.MetaObject),
                 (o.EmfBasePen, o.EmfObject), (o.EmfLogPen, o.EmfBasePen),
                 (o.EmfLogPenEx, o.EmfBasePen), (o.EmfLogFontEx, o.EmfLogFont),
                 (o.EmfLogFontExDv, o.EmfLogFontEx), (o.EmfLogFontPanose, o.EmfLogFont),
                 (o.EmfHeaderExtension1, o.EmfHeaderObject), (o.EmfHeaderExtension2, o.EmfHeaderObject),
                 (g.EmfRecorderGraphics2D, g.MetafileRecorderGraphics2D),
                 (g.MetafileRecorderGraphics2D, object),
                 (self.m[EMF + ".dtyp.commondatastructures"].GuidPacketRepresentation, object),
                 (self.m[EMF + ".emfspool.records"].EmfSpoolFontDefinitionRecordType, object)]
        for cls, base in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
        for name in ("EmfBitFix28To4", "EmfPoint28To4", "EmfRegionData", "EmfText", "EmfPanose",
                     "EmfColorAdjustment", "EmfFormat", "EmfEpsData", "EmfLogPalette"):
            self.assertIs(getattr(o, name).__base__, o.EmfObject, name)

    def test_markers_follow_the_kind_and_the_interface_sets(self):
        import quarel.ruzuvud as r
        interop = r._wrpgen._interop
        image_set = {r.IObjectWithBounds, r.interfaces.IObjectWithSizeF, interop._IDisposableWrapper}
        list_set = {interop._IListWrapper, interop._IColWrapper, interop._IterableWrapper}
        for python, info in self.types.items():
            cls = gm.resolve(python)
            with self.subTest(python):
                d = vars(cls)
                self.assertEqual(cls.__module__ + "." + cls.__name__, python)
                names = info["method_table"] + info["property_table"]
                self.assertEqual([k for k in d if k in names], names)
                self.assertIs(d["_quarel_clr_host"],
                              Ellipsis if info["kind"] == "struct" else None)
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                want = {"EmfImage": image_set, "MetaImage": image_set,
                        "MetaObjectList": list_set}.get(cls.__name__)
                if want is None:
                    self.assertFalse(hasattr(cls, "_additional_interfaces"))
                    self.assertFalse(hasattr(cls, "_implicit_interfaces"))
                else:
                    self.assertEqual(d["_additional_interfaces"], want)
                    self.assertEqual(d["_implicit_interfaces"], want)

    def test_types_without_a_constructor_refuse_to_be_called(self):
        m, o, g = self.m[EMF], self.m[EMF + ".emf.objects"], self.m[EMF + ".graphics"]
        for cls in (m.MetaImage, o.EmfObject, o.EmfBasePen, g.MetafileRecorderGraphics2D,
                    self.m[EMF + ".emfspool.records"].EmfSpoolFontDefinitionRecordType):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_render_mode_is_an_unregistered_int_enum(self):
        mode = self.m[EMF].EmfRenderMode
        self.assertTrue(issubclass(mode, enum.IntEnum))
        self.assertEqual([(x.name, x.value) for x in mode],
                         [("AUTO", 0), ("EMF_ONLY", 1), ("EMF_PLUS_ONLY", 2), ("DUAL", 3)])
        self.assertIs(mode(2), mode.EMF_PLUS_ONLY)
        self.assertEqual(mode.__module__, EMF)

    @support.needs_hooks
    def test_registry_names_give_the_emf_types(self):
        fs.assert_registry_gives(self, self.types.items(),
                                 "Quarel.Ruzuvud.FileFormats.Emf.EmfRenderMode")


class EmfTestCase(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(EmfTestCase, cls).setUpClass()
        m = modules()
        cls.m = m[EMF]
        cls.o = m[EMF + ".emf.objects"]
        cls.g = m[EMF + ".graphics"]
        cls.c = gm.resolve(EMF + ".emf.consts")
        cls.guid = m[EMF + ".dtyp.commondatastructures"].GuidPacketRepresentation

    def emf_image(self):
        return self.gen.instance(self.m.EmfImage, "Quarel.Ruzuvud.FileFormats.Emf.EmfImage")

    def recorder(self):
        r = self.r
        return self.g.EmfRecorderGraphics2D(r.Rectangle(0, 0, 10, 10), r.Size(100, 100), r.Size(30, 30))

    def raster(self):
        return self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")

    def last(self, call):
        self.gen.clear_calls()
        call()
        return self.gen.calls()[-1]


class CandidateChoiceTest(EmfTestCase):

    def test_arguments_reach_their_entry_point(self):
        r, m, o = self.r, self.m, self.o
        img, rec = self.emf_image(), self.recorder()
        rect, rectf, pt, ptf = r.Rectangle(0, 0, 2, 2), r.RectangleF(0, 0, 1, 1), r.Point(1, 2), r.PointF(1, 2)
        pen, brush = r.Pen(r.Color.from_argb(1)), r.brushes.SolidBrush(r.Color.from_argb(2))
        font, region, matrix = r.Font("Arial", 10.0), r.Region(), r.Matrix()
        unit, order = r.GraphicsUnit.PIXEL, r.MatrixOrder.APPEND
        raster = self.raster()
        cases = [
            (lambda: m.EmfImage(), "ctor_000_EmfImage"),
            (lambda: m.EmfImage(3, 4), "ctor_001_EmfImage"),
            (lambda: m.MetaObjectList(), "ctor_001_MetaObjectList"),
            (lambda: m.MetaObjectList([]), "ctor_000_MetaObjectList"),
            (lambda: m.MetaObjectList(None), "ctor_000_MetaObjectList"),
            (lambda: m.MetaObject(), "ctor_000_MetaObject"),
            (lambda: self.guid(1, 2, 3, 4), "ctor_000_GuidPacketRepresentation"),
            (lambda: self.guid(), "ctor_001_GuidPacketRepresentation"),
            (lambda: o.EmfRegionData(), "ctor_000_EmfRegionData"),
            (lambda: o.EmfRegionData(rect), "ctor_001_EmfRegionData"),
            (lambda: o.EmfRegionData(rectangle=rect), "ctor_001_EmfRegionData"),
            (lambda: o.EmfBitFix28To4(dword_data=-2147483648), "ctor_000_EmfBitFix28To4"),
            (lambda: o.EmfLogFontEx(None), "ctor_000_EmfLogFontEx"),
            (lambda: o.EmfLogFontEx(emf_log_font=o.EmfLogFontPanose(None)), "ctor_000_EmfLogFontEx"),
            (lambda: o.EmfLogFontExDv(o.EmfLogFontExDv(None)), "ctor_000_EmfLogFontExDv"),
            (lambda: img.crop(rect), "call_000_Crop"),
            (lambda: img.crop(1, 2, 3, 4), "call_000_Crop"),
            (lambda: img.resize(1, 2, r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE), "call_000_Resize"),
            (lambda: img.resize(1, 2, r.ImageResizeSettings()), "call_001_Resize"),
            (lambda: img.resize(1, 2), "call_000_Resize"),
            (lambda: rec.draw_image(raster, pt), "call_000_DrawImage"),
            (lambda: rec.draw_image(raster, rect, rect, unit), "call_001_DrawImage"),
            (lambda: rec.draw_image(b"img", rect, unit), "call_002_DrawImage"),
            (lambda: rec.draw_image(None, rect, unit), "call_002_DrawImage"),
            (lambda: rec.draw_image(io.BytesIO(b"img"), rect, unit), "call_003_DrawImage"),
            (lambda: rec.draw_line(pen, 0, 0, 10, 10), "call_000_DrawLine"),
            (lambda: rec.draw_line(pen, pt, pt), "call_001_DrawLine"),
            (lambda: rec.fill_polygon(brush, [pt, pt, pt]), "call_000_FillPolygon"),
            (lambda: rec.fill_polygon(brush, [pt], r.FillMode.WINDING), "call_001_FillPolygon"),
            (lambda: rec.draw_rectangle(pen, 1, 2, 3, 4), "call_000_DrawRectangle"),
            (lambda: rec.draw_rectangle(pen, rect), "call_001_DrawRectangle"),
            (lambda: rec.draw_string("a", font, r.Color.from_argb(3), 1, 2), "call_000_DrawString"),
            (lambda: rec.draw_string("a", font, r.Color.from_argb(3), 1, 2, 0.5), "call_001_DrawString"),
            (lambda: rec.exclude_clip(rect), "call_000_ExcludeClip"),
            (lambda: rec.exclude_clip(region), "call_001_ExcludeClip"),
            (lambda: rec.intersect_clip(rectf), "call_000_IntersectClip"),
            (lambda: rec.intersect_clip(region=None), "call_001_IntersectClip"),
            (lambda: rec.multiply_transform(matrix), "call_000_MultiplyTransform"),
            (lambda: rec.multiply_transform(matrix, order), "call_001_MultiplyTransform"),
            (lambda: rec.translate_transform(1, 2), "call_000_TranslateTransform"),
            (lambda: rec.translate_transform(1, 2, order), "call_001_TranslateTransform"),
            (lambda: rec.rotate_transform(30.0), "call_000_RotateTransform"),
            (lambda: rec.rotate_transform(30.0, ptf, order), "call_001_RotateTransform"),
            (lambda: rec.scale_transform(2, 2), "call_000_ScaleTransform"),
            (lambda: rec.scale_transform(2, 2, order), "call_001_ScaleTransform"),
            (lambda: rec.end_recording(), "call_000_EndRecording"),
            (lambda: self.g.EmfRecorderGraphics2D.from_emf_image(img), "call_000_FromEmfImage"),
            (lambda: rec.from_emf_image(None), "call_000_FromEmfImage"),
        ]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.last(call)[1], entry)
        # own candidates call this type's wrapper class, inherited ones their owner's
        wrapper = [(lambda: img.crop(rect), EMF_IMAGE), (lambda: img.crop(1, 2, 3, 4), META_IMAGE),
                   (lambda: img.resize(1, 2), IMAGE), (lambda: img.get_used_fonts(), EMF_IMAGE),
                   (lambda: img.get_missed_fonts(), META_IMAGE),
                   (lambda: rec.clear(), BASE_RECORDER), (lambda: rec.background_mode, RECORDER),
                   (lambda: self.o.EmfLogPen().pen_style, LOG_PEN),
                   (lambda: self.o.EmfHeaderExtension1().bounds, HEADER)]
        for call, clr in wrapper:
            with self.subTest(clr=clr):
                self.assertEqual(self.last(call)[0], clr)
        # the rectangle comes first in EmfImage's group, the shifts in MetaImage's
        self.gen.clear_calls()
        with self.assertRaises(TypeError) as cm:
            img.crop()
        self.assertEqual(len(cm.exception.args[0]), 2)

    def test_no_candidate_gives_the_texts_in_candidate_order(self):
        r, m, o = self.r, self.m, self.o
        img, rec = self.emf_image(), self.recorder()
        pen, brush = r.Pen(r.Color.from_argb(1)), r.brushes.SolidBrush(r.Color.from_argb(2))
        rect = r.Rectangle(0, 0, 1, 1)
        cases = [
            (lambda: m.EmfImage(1), 2, None),
            (lambda: m.MetaObjectList(1, 2), 2, None),
            (lambda: self.guid(1, 70000, 3, 4), 2, "value '70000' is out of the INT16 range"),
            (lambda: o.EmfRegionData(1, 2), 2, None),
            (lambda: o.EmfRegionData(5), 2, None),
            (lambda: img.crop(None), 2, "can't build Rectangle value from 'NoneType'"),
            (lambda: img.resize(1), 3, None),
            (lambda: rec.draw_image(1), 4, None),
            (lambda: rec.draw_line(pen, True, 0, 10, 10), 2, "integer argument expected, got 'bool'"),
            (lambda: rec.fill_polygon(brush, 5), ["can't build Array value from 'int'"] * 2, None),
            (lambda: rec.draw_rectangle(5), 2, "can't build Pen value from 'int'"),
            (lambda: rec.draw_string(b"a", None, None, 1, 2), 2, "can't build String from 'bytes'"),
            (lambda: rec.exclude_clip(5),
             ["can't build Rectangle value from 'int'", "can't build Region value from 'int'"], None),
            (lambda: rec.intersect_clip(5),
             ["can't build RectangleF value from 'int'", "can't build Region value from 'int'"], None),
            (lambda: rec.multiply_transform(5), 2, "can't build Matrix value from 'int'"),
            (lambda: rec.translate_transform("a", 2), 2, None),
            (lambda: rec.rotate_transform(30.0, center=None), 2, None),
            (lambda: rec.scale_transform(2, 2, 1), 2, None),
        ]
        for call, want, first in cases:
            with self.subTest(want=want, first=first):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                texts = cm.exception.args[0]
                self.assertIsInstance(texts, list)
                if isinstance(want, list):
                    self.assertEqual(texts, want)
                else:
                    self.assertEqual(len(texts), want)
                if first is not None:
                    self.assertEqual(texts[0], first)
                self.assertEqual(self.gen.calls(), [])
        size = r.Size(1, 1)
        singles = [(lambda: self.g.EmfRecorderGraphics2D(rect, size, None),
                    "can't build Size value from 'NoneType'"),
                   (lambda: img.resize_by_type(1, 2), None),
                   (lambda: img.resize_by_settings(1, 2), None),
                   (lambda: o.EmfLogFontEx(), None),
                   (lambda: o.EmfLogPen(1), None),
                   (lambda: o.EmfHeaderObject(x=1), None),
                   (lambda: o.EmfBitFix28To4(True), "integer argument expected, got 'bool'")]
        for call, text in singles:
            with self.subTest(text=text):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], str)
                if text:
                    self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(OverflowError) as cm:
            o.EmfBitFix28To4(dword_data=2147483648)
        self.assertEqual(str(cm.exception), "value '2147483648' is out of the INT32 range")

    def test_a_foreign_object_is_refused_once_the_clr_says_so(self):
        o = self.o
        with self.assertRaises(TypeError) as cm:
            o.EmfLogFontExDv(o.EmfLogFont())
        self.assertEqual(str(cm.exception),
                         "can't build EmfLogFontEx value from '%s.EmfLogFont'" % (EMF + ".emf.objects"))

    def test_a_candidate_that_parses_is_final_even_when_the_clr_raises(self):
        img = self.emf_image()
        self.gen.script(EMF_IMAGE, "call_000_Crop", None, count=1,
                        exception=("System.ArgumentException", "no crop"))
        self.gen.clear_calls()
        with self.assertRaises(RuntimeError) as cm:
            img.crop(self.r.Rectangle(0, 0, 1, 1))
        self.assertEqual(str(cm.exception), "Proxy error(System.ArgumentException): no crop")
        self.assertEqual([e for c, e in self.entries() if c.startswith(NS)], ["call_000_Crop"])


class ConversionTest(EmfTestCase):

    def args_of(self, call):
        return self.last(call)[2]

    def test_values_reach_the_clr_at_their_width(self):
        o, c = self.o, self.c
        font, tri, adj, hdr = o.EmfLogFont(), o.EmfTriVertex(), o.EmfColorAdjustment(), o.EmfHeaderObject()
        pen, pal, fid, text = o.EmfLogPen(), o.EmfLogPalette(), o.EmfUniversalFontId(), o.EmfText()
        cases = [
            (lambda: setattr(font, "height", -2147483648), -2147483648),
            (lambda: setattr(font, "italic", 255), 255),
            (lambda: setattr(font, "facename", None), None),
            (lambda: setattr(font, "facename", u"\u00e9x"), u"\u00e9x"),
            (lambda: setattr(font, "weight", c.EmfLogFontWeight.FW_BOLD), 700),
            (lambda: setattr(tri, "red", -32768), -32768),
            (lambda: setattr(adj, "red_gamma", 32767), 32767),
            (lambda: setattr(adj, "values", c.EmfColorAdjustmentEnum.CA_LOG_FILTER), 2),
            (lambda: setattr(hdr, "handles", -1), -1),
            (lambda: setattr(pen, "argb_32_color_ref", -16777216), -16777216),
            (lambda: setattr(pal, "version", -32768), -32768),
            (lambda: setattr(fid, "checksum", -1), -1),
            (lambda: setattr(text, "options", c.EmfExtTextOutOptions.ETO_OPAQUE
                             | c.EmfExtTextOutOptions.ETO_CLIPPED), 6),
            (lambda: setattr(text, "string_buffer", None), None),
            (lambda: setattr(o.EmfPoint28To4(), "x", None), None),
            (lambda: setattr(o.EmfLogFontPanose(None), "panose", None), None),
            (lambda: setattr(o.EmfEpsData(), "post_script_data", bytearray(b"%!")), b"%!"),
            (lambda: setattr(o.EmfEpsData(), "post_script_data", None), None),
            (lambda: setattr(self.guid(), "data4", -2 ** 63), -2 ** 63),
            (lambda: self.recorder().translate_transform(1, 2), 2.0),
            (lambda: setattr(self.recorder(), "background_mode", c.EmfBackgroundMode.TRANSPARENT), 1),
            (lambda: setattr(self.recorder(), "clip", None), None),
            (lambda: o.EmfBitFix28To4(-2147483648), -2147483648),
            (lambda: setattr(o.EmfPixelFormatDescriptor(), "pixel_type", 255), 255),
            (lambda: setattr(o.EmfPixelFormatDescriptor(), "dw_flags", -2147483648), -2147483648),
            (lambda: setattr(o.EmfHeaderExtension1(), "b_open_gl", 1), 1),
        ]
        for call, want in cases:
            with self.subTest(want=want):
                got = self.args_of(call)[-1]
                self.assertEqual(got, want)
                self.assertIs(type(got), type(want))
        self.assertEqual(self.args_of(lambda: self.guid(-1, -2, -3, 2 ** 63 - 1)), (-1, -2, -3, 2 ** 63 - 1))

    def test_refused_values_make_no_clr_call(self):
        o, c, r = self.o, self.c, self.r
        font, tri, adj, hdr = o.EmfLogFont(), o.EmfTriVertex(), o.EmfColorAdjustment(), o.EmfHeaderObject()
        pix, pen, pen_ex, brush = o.EmfHeaderExtension1(), o.EmfLogPen(), o.EmfLogPenEx(), o.EmfLogBrushEx()
        rec, pfd = self.recorder(), o.EmfPixelFormatDescriptor()
        cases = [
            (font, "height", 2147483648, OverflowError, "value '2147483648' is out of the INT32 range"),
            (font, "italic", True, TypeError, "integer argument expected, got 'bool'"),
            (font, "italic", 256, OverflowError, "value '256' is out of the UINT8 range"),
            (font, "italic", -1, OverflowError, None),
            (font, "weight", 400, TypeError, "can't build EmfLogFontWeight value from 'int'"),
            (font, "char_set", 0, TypeError, "can't build WmfCharacterSet value from 'int'"),
            (font, "facename", b"a", TypeError, "can't build String from 'bytes'"),
            (font, "pitch_and_family", None, TypeError,
             "can't build WmfPitchAndFamily value from 'NoneType'"),
            (tri, "red", 32768, OverflowError, "value '32768' is out of the INT16 range"),
            (adj, "values", 1, TypeError, "can't build EmfColorAdjustmentEnum value from 'int'"),
            (adj, "illuminant_index", 1, TypeError, "can't build EmfIlluminant value from 'int'"),
            (adj, "red_gamma", True, TypeError, "integer argument expected, got 'bool'"),
            (hdr, "handles", 32768, OverflowError, "value '32768' is out of the INT16 range"),
            (hdr, "record_signature", 1, TypeError, "can't build EmfFormatSignature value from 'int'"),
            (hdr, "device", None, TypeError, "can't build Size value from 'NoneType'"),
            (pix, "b_open_gl", True, TypeError, "integer argument expected, got 'bool'"),
            (pfd, "pixel_type", 256, OverflowError, "value '256' is out of the UINT8 range"),
            (pfd, "layer_type", -1, OverflowError, None),
            (pfd, "dw_flags", 2147483648, OverflowError, "value '2147483648' is out of the INT32 range"),
            (pen, "width", None, TypeError, "can't build Point value from 'NoneType'"),
            (pen, "width", 1, TypeError, "can't build Point value from 'int'"),
            (pen, "argb_32_color_ref", 0xFF000000, OverflowError,
             "value '4278190080' is out of the INT32 range"),
            (pen, "pen_style", 0, TypeError, "can't build EmfPenStyle value from 'int'"),
            (pen_ex, "brush_style", c.EmfHatchStyle.HS_CROSS, TypeError,
             "can't build WmfBrushStyle value from 'EmfHatchStyle'"),
            (brush, "brush_hatch", 1, TypeError, "can't build EmfHatchStyle value from 'int'"),
            (pen_ex, "style_entry", 5, TypeError, "can't build Array value from 'int'"),
            (o.EmfLogPalette(), "version", 40000, OverflowError, "value '40000' is out of the INT16 range"),
            (o.EmfPoint28To4(), "x", 1, TypeError, "can't build EmfBitFix28To4 value from 'int'"),
            (o.EmfRegionDataHeader(), "bounds", None, TypeError, "can't build Rectangle value from 'NoneType'"),
            (o.EmfText(), "options", 1, TypeError, "can't build EmfExtTextOutOptions value from 'int'"),
            (o.EmfEpsData(), "post_script_data", "a", TypeError, "can't build byte[] from 'str'"),
            (o.EmfLogFontPanose(None), "padding", 32768, OverflowError,
             "value '32768' is out of the INT16 range"),
            (o.EmfDesignVector(), "values", 5, TypeError, "can't build Array value from 'int'"),
            (o.EmfLogFontExDv(None), "design_vector", 5, TypeError,
             "can't build EmfDesignVector value from 'int'"),
            (self.guid(), "data2", 32768, OverflowError, "value '32768' is out of the INT16 range"),
            (rec, "background_color", None, TypeError, "can't build Color value from 'NoneType'"),
            (rec, "background_mode", 1, TypeError, "can't build EmfBackgroundMode value from 'int'"),
            (rec, "clip_bounds", r.RectangleF(0, 0, 1, 1), AttributeError, None),
            (hdr, "valid", True, AttributeError, None),
            (pen_ex, "num_style_entities", 1, AttributeError, None),
            (o.EmfBitFix28To4(0), "value", 1.0, AttributeError, None),
            (self.emf_image(), "is_cached", True, AttributeError, None),
            (self.emf_image(), "file_format", r.FileFormat(0), AttributeError, None),
            (self.emf_image(), "records", [], TypeError, "can't build MetaObjectList value from 'list'"),
        ]
        fs.assert_setters_refuse(self, cases)

    def test_sequences_pass_as_themselves_and_are_read_during_the_call(self):
        o, r = self.o, self.r
        pt = r.Point(1, 2)
        rects = [r.Rectangle(0, 0, 1, 1), r.Rectangle(1, 1, 2, 2)]
        p28 = [o.EmfPoint28To4(), o.EmfPoint28To4()]
        cases = [(lambda v: setattr(o.EmfLogPenEx(), "style_entry", v), [1, -2]),
                 (lambda v: setattr(o.EmfLogPalette(), "palette_argb_32_entries", v), [-1]),
                 (lambda v: setattr(o.EmfDesignVector(), "values", v), [3, 4, 5]),
                 (lambda v: setattr(o.EmfText(), "dx_buffer", v), [7]),
                 (lambda v: setattr(o.EmfRegionData(), "data", v), rects),
                 (lambda v: setattr(o.EmfEpsData(), "points", v), p28),
                 (lambda v: self.recorder().draw_polyline(None, v), [pt, pt])]
        for call, items in cases:
            for form, kind in ((list, 2), (tuple, 3)):
                with self.subTest(items=len(items), form=form.__name__):
                    arg = self.args_of(lambda: call(form(items)))[-1]
                    self.assertEqual(arg[:2], ("python", kind))
                    self.assertEqual(len(self.gen.reads()[-1][0]), len(items))
        for value in ([1, -2], (1, -2)):
            setattr(o.EmfDesignVector(), "values", value)
            self.assertEqual(self.gen.reads()[-1], [[1, -2]])
        with self.assertRaises(OverflowError):
            o.EmfDesignVector().values = [2 ** 31]
        self.assertIsNone(self.args_of(lambda: setattr(o.EmfText(), "glyph_index_buffer", None))[-1])
        # streams and buffers are handed over for the drawing call
        rec, rect, unit = self.recorder(), r.Rectangle(0, 0, 1, 1), r.GraphicsUnit.PIXEL
        for call in (lambda: rec.draw_image(io.BytesIO(b"ab"), rect, unit),
                     lambda: rec.draw_image_from_stream(io.BufferedReader(io.BytesIO(b"ab")), rect, unit)):
            self.assertEqual(self.args_of(call)[1][:2], ("python", 2))
        for call in (lambda: rec.draw_image(memoryview(b"ab"), rect, unit),
                     lambda: rec.draw_image_from_bytes(bytearray(b"ab"), rect, unit)):
            self.assertEqual(self.args_of(call)[1], b"ab")

    def test_results_come_back_as_their_declared_kinds(self):
        from quarel.ruzuvud._wrpgen import _generic
        o, c, r, m = self.o, self.c, self.r, self.m
        img, rec = self.emf_image(), self.recorder()
        self.gen.script(LOG_FONT, "get_Italic", 200, count=1)
        self.assertEqual(o.EmfLogFont().italic, 200)
        self.gen.script(LOG_FONT, "get_Weight", 700, count=1)
        self.assertIs(o.EmfLogFont().weight, c.EmfLogFontWeight.FW_BOLD)
        self.gen.script(LOG_FONT, "get_Weight", 701, count=1)
        with self.assertRaises(ValueError):
            o.EmfLogFont().weight
        self.gen.script(EMF_IMAGE, "get_FileFormat", 2 ** 33, count=1)
        self.assertIsInstance(img.file_format, r.FileFormat)
        self.gen.script(RECORDER, "get_BackgroundMode", 2, count=1)
        self.assertIs(rec.background_mode, c.EmfBackgroundMode.OPAQUE)
        self.gen.script(LOG_FONT, "get_Facename", None, count=1)
        self.assertIsNone(o.EmfLogFont().facename)
        self.gen.script(EPS, "get_PostScriptData", None, count=1)
        self.assertIsNone(o.EmfEpsData().post_script_data)
        unscripted = [(lambda: img.get_used_fonts(), _generic._ArrayWrapper_CBE911FC),
                      (lambda: img.get_missed_fonts(), _generic._ArrayWrapper_CBE911FC),
                      (lambda: o.EmfEpsData().points, _generic._ArrayWrapper_9BE3A030),
                      (lambda: o.EmfRegionData().data, _generic._ArrayWrapper_6569C051),
                      (lambda: o.EmfText().glyph_index_buffer, _generic._ArrayWrapper_A4A29720),
                      (lambda: o.EmfLogPen().width, r.Point),
                      (lambda: o.EmfTriVertex().alpha, int),
                      (lambda: o.EmfBitFix28To4(0).value, float),
                      (lambda: rec.clip_bounds, r.RectangleF),
                      (lambda: self.guid().data2, int)]
        for call, kind in unscripted:
            with self.subTest(kind=kind.__name__):
                self.assertIs(type(call()), kind)
        # class results are wrapped as the declared type, whatever the CLR made
        made = "Quarel.Ruzuvud.FileFormats.Emf.Emf.Objects.EmfHeaderExtension1"
        scripted = [(EMF_IMAGE, "get_Records", lambda: img.records, m.MetaObjectList),
                    (RECORDER, "call_000_EndRecording", lambda: rec.end_recording(), m.EmfImage),
                    (RECORDER, "call_000_FromEmfImage",
                     lambda: self.g.EmfRecorderGraphics2D.from_emf_image(img), self.g.EmfRecorderGraphics2D),
                    (BASE_RECORDER, "get_Clip", lambda: rec.clip, r.Region),
                    (BASE_RECORDER, "call_000_GetTransform", lambda: rec.get_transform(), r.Matrix),
                    (OBJ + "WrpCs_EmfLogFo_32263BAB", "get_DesignVector",
                     lambda: o.EmfLogFontExDv(None).design_vector, o.EmfDesignVector),
                    (OBJ + "WrpCs_EmfPoint_9BE3A030", "get_X", lambda: o.EmfPoint28To4().x,
                     o.EmfBitFix28To4),
                    (OBJ + "WrpCs_EmfRegio_D214A1AC", "get_RegionDataHeader",
                     lambda: o.EmfRegionData().region_data_header, o.EmfRegionDataHeader)]
        for clr, entry, call, kind in scripted:
            with self.subTest(entry):
                self.gen.script(clr, entry, None, count=1)
                self.assertIsNone(call())
                self.gen.script(clr, entry, new_object=made, count=1)
                self.assertIs(type(call()), kind)

    def test_cast_helpers_wrap_in_the_helper_type(self):
        o, g = self.o, self.g
        rec, pen = self.recorder(), o.EmfLogPen()
        cases = [(g.MetafileRecorderGraphics2D, rec), (g.EmfRecorderGraphics2D, rec),
                 (o.EmfBasePen, pen), (o.EmfObject, pen), (self.m.MetaObject, pen),
                 (o.EmfEpsData, o.EmfEpsData())]
        for cls, obj in cases:
            for helper in ("_cast_as", "_cast_to"):
                with self.subTest(cls.__name__, helper=helper):
                    result = getattr(cls, helper)(obj)
                    self.assertEqual(result.status, 1)
                    self.assertIs(type(result.value), cls)
                    self.assertEqual(self.gen.object_of(result.value), self.gen.object_of(obj))
        base = o.EmfBasePen._cast_as(pen).value
        self.assertEqual([k for k in ("pen_style", "argb_32_color_ref", "width") if hasattr(base, k)],
                         ["pen_style", "argb_32_color_ref"])
        self.assertEqual(self.last(lambda: base.pen_style)[0], BASE_PEN)
        self.assertIs(o.EmfLogPenEx._is_assignable(pen), False)
        for obj in (o.EmfText(), self.guid(), self.m.MetaObjectList(), rec):
            with self.subTest(type(obj).__name__):
                self.control.clear_call_log()
                result = obj._cast_from(5)
                self.assertEqual((result.status, result.value), (0, None))
                self.assertEqual(type(obj)._cast_as(None).status, 0)
                self.assertEqual([e for e in self.control.call_log() if e[1] == "btp_CastAs"], [])


class RecordingTest(EmfTestCase):
    """A recording made through the stand-in, walked as a user would; the
    stand-in's object lists are collections."""

    def setUp(self):
        super(RecordingTest, self).setUp()
        self.gen.use_overrides(True)
        self.addCleanup(self.gen.use_overrides, False)

    def test_a_recording_is_drawn_ended_and_its_records_walked(self):
        r, m, o = self.r, self.m, self.o
        made = "Quarel.Ruzuvud.FileFormats.Emf.EmfImage"
        self.gen.script(RECORDER, "call_000_EndRecording", new_object=made, count=1)
        rec = self.recorder()
        rec.background_mode = self.c.EmfBackgroundMode.TRANSPARENT
        rec.draw_line(r.Pen(r.Color.from_argb(-1)), 0, 0, 5, 5)
        rec.fill_polygon(r.brushes.SolidBrush(r.Color.from_argb(-1)), [r.Point(0, 0), r.Point(1, 0), r.Point(0, 1)])
        image = rec.end_recording()
        self.assertIs(type(image), m.EmfImage)
        self.assertIsInstance(image, r.Image)
        items = [o.EmfLogPen(), o.EmfText(), m.MetaObject()]
        self.gen.script(EMF_IMAGE, "get_Records", value=m.MetaObjectList(items), count=1)
        records = image.records
        self.assertIs(type(records), m.MetaObjectList)
        self.assertEqual(len(records), 3)
        self.assertEqual([type(x) for x in records], [o.EmfLogPen, o.EmfText, m.MetaObject])
        self.assertIs(type(records[1]), o.EmfText)
        self.assertEqual([type(x) for x in records[1:]], [o.EmfText, m.MetaObject])
        self.assertEqual(self.gen.object_of(records[0]), self.gen.object_of(items[0]))
        self.assertIn(items[2], records)
        records.append(o.EmfTriVertex())
        self.assertEqual(len(records), 4)
        del records[0]
        self.assertEqual(type(records[0]), o.EmfText)
        self.assertEqual(len(records + records), 6)
        self.assertEqual(records.length, 3)
        image.records = None
        self.assertIsNone(self.gen.calls()[-1][2][-1])

    def test_an_object_list_from_python_sequences(self):
        m, o = self.m, self.o
        items = [o.EmfLogPen(), m.MetaObject()]
        for form, kind in ((list, 2), (tuple, 3)):
            with self.subTest(form.__name__):
                self.gen.clear_calls()
                lst = m.MetaObjectList(form(items))
                self.assertEqual(self.gen.calls()[-1][2][0][:2], ("python", kind))
                self.assertEqual([type(x) for x in lst], [o.EmfLogPen, m.MetaObject])
        self.assertEqual(len(m.MetaObjectList()), 0)
        self.assertEqual(len(m.MetaObjectList(m.MetaObjectList(items))), 2)


class MendTest(EmfTestCase):

    def test_a_raising_constructor_keeps_no_handle(self):
        r, m, o = self.r, self.m, self.o
        rect, size = r.Rectangle(0, 0, 1, 1), r.Size(1, 1)
        cases = [(m.EmfImage, EMF_IMAGE, "ctor_001_EmfImage", (1, 2)),
                 (m.MetaObject, META_OBJECT, "ctor_000_MetaObject", ()),
                 (self.g.EmfRecorderGraphics2D, RECORDER, "ctor_000_EmfRecorderGraphics2D", (rect, size, size)),
                 (o.EmfLogFontEx, LOG_FONT_EX, "ctor_000_EmfLogFontEx", (None,)),
                 (o.EmfHeaderObject, HEADER, "ctor_000_EmfHeaderObject", ())]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)

    def test_init_again_releases_the_earlier_handle(self):
        live = self.control.handle_counts()["live"]
        for cls, args in ((self.m.EmfImage, (1, 2)), (self.o.EmfRegionData, ()), (self.guid, (1, 2, 3, 4))):
            obj = cls(*args)
            first = self.gen.object_of(obj)
            obj.__init__(*args)
            self.assertNotEqual(self.gen.object_of(obj), first)
            del obj
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)

    def test_empty_instances_and_deleted_properties_are_refused(self):
        o, m, g = self.o, self.m, self.g
        for cls, call in ((m.EmfImage, lambda x: x.records), (o.EmfLogFont, lambda x: x.facename),
                          (g.EmfRecorderGraphics2D, lambda x: x.end_recording()),
                          (g.EmfRecorderGraphics2D, lambda x: x.clear()),
                          (self.guid, lambda x: x.data1)):
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call(cls.__new__(cls))
                self.assertEqual(str(cm.exception), "'%s.%s' object holds no CLR object"
                                 % (cls.__module__, cls.__name__))
                self.assertEqual(self.gen.calls(), [])
        for obj, name in ((self.emf_image(), "header"), (o.EmfLogFont(), "facename"),
                          (self.recorder(), "background_color"), (self.guid(), "data1")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")

    def test_a_refused_reinterpretation_without_an_exception_is_a_type_error(self):
        text = self.o.EmfText
        clr_type = text._type_of()
        self.gen.script(OBJ + "WrpCs_EmfText_2F797332", "btp_ReInterpretObj", 0, count=1)
        with self.assertRaises(TypeError) as cm:
            text._reinterpret_obj(clr_type)
        self.assertEqual(str(cm.exception), "cannot convert from  'quarel.mirrorlib.Type' to '%s.EmfText'"
                         % (EMF + ".emf.objects"))

    def test_a_result_handle_that_comes_with_an_exception_is_released(self):
        img = self.emf_image()
        rec = self.recorder()
        live = self.control.handle_counts()["live"]
        cases = [(EMF_IMAGE, "get_Records", lambda: img.records),
                 (RECORDER, "call_000_EndRecording", lambda: rec.end_recording()),
                 (RECORDER, "call_000_FromEmfImage", lambda: rec.from_emf_image(img))]
        for clr, entry, call in cases:
            with self.subTest(entry):
                self.gen.script(clr, entry, new_object="Quarel.Ruzuvud.FileFormats.Emf.EmfImage", count=1,
                                exception=("System.InvalidOperationException", "late"))
                with self.assertRaises(RuntimeError):
                    call()
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)

    def test_int_subclasses_pass_as_integers_and_members_pickle(self):
        import pickle

        class Count(int):
            pass
        tri = self.o.EmfTriVertex()
        for name, value in (("red", Count(5)), ("x", self.c.EmfArcDirection.AD_CLOCKWISE)):
            with self.subTest(name):
                got = self.args_of(lambda: setattr(tri, name, value))[-1]
                self.assertEqual(got, int(value))
                self.assertIs(type(got), int)
        mode = self.m.EmfRenderMode
        self.assertIs(pickle.loads(pickle.dumps(mode.DUAL)), mode.DUAL)

    def args_of(self, call):
        self.gen.clear_calls()
        call()
        return self.gen.calls()[-1][2]

    def test_repeated_use_leaks_no_handle(self):
        r, m, o = self.r, self.m, self.o
        self.gen.use_overrides(True)
        self.addCleanup(self.gen.use_overrides, False)

        def once():
            rec = self.recorder()
            rec.draw_polygon(None, [r.Point(0, 0)])
            rec.draw_image(io.BytesIO(b"x"), r.Rectangle(0, 0, 1, 1), r.GraphicsUnit.PIXEL)
            try:
                rec.draw_line(None, True, 0, 0, 0)
            except TypeError:
                pass
            rec.get_transform()
            rec.clip_bounds
            img = rec.end_recording()
            lst = m.MetaObjectList([o.EmfLogPen(), o.EmfText()])
            list(lst)
            lst[0:1]
            f = o.EmfLogFontExDv(o.EmfLogFontEx(o.EmfLogFont()))
            f.facename = "Arial"
            f.design_vector
            o.EmfRegionData(r.Rectangle(0, 0, 1, 1)).data = (r.Rectangle(0, 0, 1, 1),)
            o.EmfLogPen().width
            o.EmfLogPen()._cast_as(f)
            self.guid(1, 2, 3, 4).data4
            return img

        once()
        gc.collect()
        live = self.control.handle_counts()["live"]
        for _ in range(20):
            once()
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """A missing entry point, seen from the type and the types built on it.
    Each case runs in a fresh interpreter."""

    SCRIPT = """
        import quarel_standin
        quarel_standin.set_missing(%r, %r)
        import quarel.ruzuvud as r
        from quarel.ruzuvud.fileformats import emf
        o, g = emf.emf.objects, emf.graphics
        def show(label, call):
            try:
                call()
                print(label, "| ok")
            except TypeError as e:
                cause = e.__cause__
                print(label, "|", e, "|", "None" if cause is None else str(cause))
    """

    def run_case(self, clr, entry, cases):
        code = textwrap.dedent(self.SCRIPT % (clr, entry)) + textwrap.dedent(cases)
        res = support.run_python(code)
        self.assertEqual(res.returncode, 0, res)
        return dict((l.split(" | ")[0], l.split(" | ")[1:]) for l in res.stdout.splitlines()
                    if " | " in l)

    def message(self, clr, entry):
        return ("While initializing the host for the '%s (Assembly=WrpInterop.Quarel.Ruzuvud)' "
                "type, an error occurred - Method '%s' not found (error=%d)"
                % (clr, entry, __import__("quarel_standin").E_METHOD_NOT_FOUND))

    def test_a_failed_object_root_reaches_every_object_and_nothing_binds_at_import(self):
        lines = self.run_case(META_OBJECT, "btp_IsAssignable", """
            print("import | ok")
            show("own", lambda: emf.MetaObject())
            show("object", lambda: o.EmfObject._type_of())
            show("header", lambda: o.EmfHeaderExtension1())
            show("font", lambda: o.EmfLogFontExDv._cast_as(None))
            show("convert", lambda: o.EmfLogFontEx(r.Matrix()))
            show("image", lambda: emf.EmfImage())
            show("recorder", lambda: g.EmfRecorderGraphics2D._type_of())
        """)
        msg = self.message(META_OBJECT, "btp_IsAssignable")
        chained = ["one or more refereced type is not initialized", msg]
        self.assertEqual(lines["import"], ["ok"])
        self.assertEqual(lines["own"], [msg, "None"])
        for label in ("object", "header", "font", "convert"):
            self.assertEqual(lines[label], chained, label)
        self.assertEqual(lines["image"], ["ok"])
        self.assertEqual(lines["recorder"], ["ok"])

    def test_image_and_recorder_bases_fail_their_derived_types(self):
        lines = self.run_case(META_IMAGE, "call_000_GetMissedFonts", """
            show("emf", lambda: emf.EmfImage(1, 2))
            show("list", lambda: emf.MetaObjectList())
        """)
        msg = self.message(META_IMAGE, "call_000_GetMissedFonts")
        self.assertEqual(lines["emf"], ["one or more refereced type is not initialized", msg])
        self.assertEqual(lines["list"], ["ok"])
        lines = self.run_case(BASE_RECORDER, "set_BackgroundColor", """
            rect, size = r.Rectangle(0, 0, 1, 1), r.Size(1, 1)
            show("new", lambda: g.EmfRecorderGraphics2D(rect, size, size))
            show("static", lambda: g.EmfRecorderGraphics2D.from_emf_image(None))
            show("base", lambda: g.MetafileRecorderGraphics2D._cast_to(None))
        """)
        msg = self.message(BASE_RECORDER, "set_BackgroundColor")
        self.assertEqual(lines["new"], ["one or more refereced type is not initialized", msg])
        self.assertEqual(lines["static"], ["one or more refereced type is not initialized", msg])
        self.assertEqual(lines["base"], [msg, "None"])
        lines = self.run_case(LOG_FONT, "get_Facename", """
            show("dv", lambda: o.EmfLogFontExDv(None))
            show("panose", lambda: o.EmfLogFontPanose._is_assignable(None))
            show("pen", lambda: o.EmfLogPen())
        """)
        msg = self.message(LOG_FONT, "get_Facename")
        self.assertEqual(lines["dv"], ["one or more refereced type is not initialized", msg])
        self.assertEqual(lines["panose"], ["one or more refereced type is not initialized", msg])
        self.assertEqual(lines["pen"], ["ok"])


MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class ModuleFailureTest(unittest.TestCase):

    def test_each_failure_reports_its_code_then_a_second_import_builds_all(self):
        o, rec = EMF + ".emf.objects", EMF + ".emf.records"
        cases = [("add:EmfHeaderObject", [TYPE % (-1014, o + "," + o + ".EmfHeaderObject")]),
                 ("child:dtyp", [MODULE % (-1002, EMF + "," + EMF + ".dtyp")]),
                 ("enum:EmfRenderMode", [TYPE % (-1013, EMF + ".EmfRenderMode")]),
                 ("create:" + rec, [MODULE % (-1003, rec)]),
                 ("ready:" + EMF + ".graphics.EmfRecorderGraphics2D",
                  [TYPE % (-1015, EMF + ".graphics.EmfRecorderGraphics2D")]),
                 ("interfaces:MetaObjectList", [TYPE % (-1017, EMF + ".MetaObjectList")]),
                 ("path:" + EMF + ".dtyp", [MODULE % (-1022, EMF + ".dtyp")])]
        second = """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
from quarel.ruzuvud.fileformats import emf
print("second:", int(emf.EmfRenderMode.DUAL), emf.emf.objects.EmfHeaderObject.__name__,
      emf.dtyp.commondatastructures.GuidPacketRepresentation.__name__)
failed = False
"""
        fs.assert_seam_reports(self, cases, then=second, returncode=None,
                               second="second: 3 EmfHeaderObject GuidPacketRepresentation")


if __name__ == "__main__":
    unittest.main()
