"""The drawing, bitmap and path records of fileformats.emf.emf.records: the
class tree and its abstract bases, markers and registry keys, the
constructor forms, validity chains, the blend function struct with its
nested alpha format enumeration, the kinds a property name takes on sibling
records, the generator's mends on these types, module construction through
the seams, and handles."""
import enum
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support

MODULE = "quarel.ruzuvud.fileformats.emf.emf.records"
CLR_NS = "Quarel.Ruzuvud.FileFormats.Emf.Emf.Records."
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_Emf.WrpNs_Records."
REFERENCED = fs.CHAINED
NO_CONSTRUCTOR = "type has no available constructor"
NO_DELETE = "can't delete a property of a CLR object"

# The class tree of these records: each base with its direct subtypes here.
TREE = {
    "EmfRecord": "EmfBitmapRecordType EmfDrawingRecordType EmfPathBracketRecordType EmfLineTo",
    "EmfBitmapRecordType": "EmfAlphaBlend EmfBitBlt EmfMaskBlt EmfPlgBlt EmfSetDiBitsToDevice "
                           "EmfStretchBlt EmfStretchDiBits EmfTransparentBlt",
    "EmfDrawingRecordType": "EmfAngleArc EmfArc EmfArcTo EmfChord EmfEllipse EmfPie EmfRectangle "
                            "EmfRoundRect EmfBoundedRecord EmfExtFloodFill EmfSetPixelV "
                            "EmfExtTextOutA EmfExtTextOutW EmfPolyTextOutA EmfPolyTextOutW "
                            "EmfSmallTextOut EmfFillRgn EmfFrameRgn EmfPaintRgn EmfGradientFill "
                            "EmfFillPath EmfStrokeAndFillPath EmfStrokePath",
    "EmfBoundedRecord": "EmfPolyShape EmfPolyPolyShape",
    "EmfPolyShape": "EmfPolyBezier EmfPolyBezier16 EmfPolyBezierTo EmfPolyBezierTo16 EmfPolyDraw "
                    "EmfPolyDraw16 EmfPolygon EmfPolygon16 EmfPolyline EmfPolyline16 "
                    "EmfPolylineTo EmfPolylineTo16",
    "EmfPolyPolyShape": "EmfPolyPolygon EmfPolyPolygon16 EmfPolyPolyline EmfPolyPolyline16",
    "EmfPathBracketRecordType": "EmfAbortPath EmfBeginPath EmfCloseFigure EmfEndPath "
                                "EmfFlatternPath EmfWidenPath",
    None: "EmfBlendFunction EmfRop4 EmfVertexData",
}
ABSTRACT = ["EmfBitmapRecordType", "EmfBoundedRecord", "EmfDrawingRecordType",
            "EmfPathBracketRecordType", "EmfPolyPolyShape", "EmfPolyShape"]
NAMES = sorted(n for children in TREE.values() for n in children.split())
CASTS = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
         "_is_assignable"]
ENUM_METHODS = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum",
                "_cast_as", "_is_assignable", "get_type"]
ALPHA = MODULE + ".EmfBlendFunction.AlphaFormatEnum"


def records():
    return sys.modules[MODULE]


def clr(name, digits):
    return NS + "WrpCs_" + name[:8] + "_" + digits


STRETCH = clr("EmfStretchBlt", "9F253228")
MASK = clr("EmfMaskBlt", "04A905A0")
ROP4 = clr("EmfRop4", "FB5CBC32")
BLEND = clr("EmfBlendFunction", "09F48AF2")
ALPHA_CLR = clr("AlphaFormatEnum", "BE1DDBC6")
DRAWING = clr("EmfDrawingRecordType", "2799628C")
BITMAP = clr("EmfBitmapRecordType", "0CC482EE")
VERTEX = clr("EmfVertexData", "2A3D0C99")
GRADIENT = clr("EmfGradientFill", "93567D7D")
SMALL_TEXT = clr("EmfSmallTextOut", "06F10AE1")


def own(cls):
    """The type's own attributes in dictionary order, without the markers."""
    return [k for k in vars(cls) if not k.startswith("__") and not k.startswith("_quarel")]


class StructureTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(StructureTest, cls).setUpClass()
        cls.m = records()

    def test_the_class_tree_and_the_counts_of_the_abstract_bases(self):
        m = self.m
        for base, children in TREE.items():
            for name in children.split():
                with self.subTest(name):
                    cls = getattr(m, name)
                    self.assertIs(cls.__base__, object if base is None else getattr(m, base))
        for base, count in (("EmfDrawingRecordType", 23), ("EmfBitmapRecordType", 8),
                            ("EmfPathBracketRecordType", 6), ("EmfBoundedRecord", 2),
                            ("EmfPolyShape", 12), ("EmfPolyPolyShape", 4)):
            with self.subTest(base):
                self.assertEqual(len(getattr(m, base).__subclasses__()), count)
        polygon = m.EmfPolygon()
        for cls in (m.EmfPolyShape, m.EmfBoundedRecord, m.EmfDrawingRecordType, m.EmfRecord):
            self.assertIsInstance(polygon, cls)
        line = m.EmfLineTo()
        self.assertIsInstance(line, m.EmfRecord)
        self.assertNotIsInstance(line, m.EmfDrawingRecordType)

    def test_module_order_markers_and_registry_keys(self):
        import quarel_standin as sc
        m = self.m
        mine = [n for n in vars(m) if n in NAMES]
        self.assertEqual(mine, NAMES)  # code-point order: EmfPolyTextOutW before EmfPolygon
        self.assertLess(mine.index("EmfPolyTextOutW"), mine.index("EmfPolygon"))
        self.assertLess(mine.index("EmfPolyPolyShape"), mine.index("EmfPolyPolygon"))
        for name in NAMES:
            with self.subTest(name):
                cls = getattr(m, name)
                d = vars(cls)
                self.assertIs(d["_quarel_clr_host"],
                              Ellipsis if name == "EmfBlendFunction" else None)
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                self.assertNotIn("_additional_interfaces", d)
                self.assertEqual(cls.__module__, MODULE)
                if name not in ("EmfBlendFunction",):
                    w = sc.clr_write("tpo", sc.create_object(CLR_NS + name),
                                     sc.type_id(CLR_NS + name))
                    self.assertIs(type(w), cls)
        self.assertFalse(hasattr(m, "AlphaFormatEnum"))

    def test_method_and_property_tables(self):
        m = self.m
        cases = [
            ("EmfStretchBlt", CASTS + ["bounds", "x_dest", "y_dest", "cx_dest", "cy_dest",
                                       "bit_blt_raster_operation", "x_src", "y_src",
                                       "xform_src", "argb_32_bk_color_src", "usage_src",
                                       "cx_src", "cy_src", "source_bitmap", "src_rect",
                                       "dest_rect"]),
            ("EmfDrawingRecordType", CASTS),
            ("EmfBoundedRecord", CASTS + ["bounds"]),
            ("EmfPolyPolyline16", CASTS),
            ("EmfEndPath", CASTS),
            ("EmfRop4", CASTS + ["background_rop3", "foreground_rop3"]),
            ("EmfAlphaBlend", None),
        ]
        for name, want in cases:
            with self.subTest(name):
                if want is not None:
                    self.assertEqual(own(getattr(m, name)), want)
        small = own(m.EmfSmallTextOut)
        self.assertEqual(small[len(CASTS):][-3:], ["ey_scale", "bounds", "text_string"])
        dibits = own(m.EmfStretchDiBits)
        self.assertEqual(dibits[-4:], ["bit_blt_raster_operation", "cx_dest", "cy_dest",
                                       "source_bitmap"])
        alpha = own(m.EmfAlphaBlend)
        self.assertIn("xform_sr", alpha)
        self.assertIn("bk_src_argb_32_color", alpha)
        self.assertNotIn("xform_src", alpha)
        self.assertEqual(own(m.EmfBlendFunction)[:2], ["to_int", "get_type"])
        self.assertEqual(own(m.EmfBlendFunction)[len(CASTS) + 1:len(CASTS) + 4],
                         ["blend_operation", "blend_flags", "src_constant_alpha"])
        self.assertEqual(own(m.EmfPlgBlt)[len(CASTS) + 6], "x_form_src")
        # a leading I before a capitalised word is dropped; other single capitals stay words
        names = [("EmfSetDiBitsToDevice", "start_scan c_scans"),
                 ("EmfExtTextOutA", "graphics_mode ex_scale ey_scale a_emr_text"),
                 ("EmfPolyTextOutW", "graphics_mode w_emr_text"),
                 ("EmfSmallTextOut", "c_chars fu_options graphics_mode"),
                 ("EmfFrameRgn", "rgn_data_size ih_brush rgn_data"),
                 ("EmfPolyShape", "a_points"), ("EmfPolyDraw", "ab_types"),
                 ("EmfGradientFill", "n_ver n_tri ul_mode vertex_data"),
                 ("EmfMaskBlt", "rop4 x_mask usage_mask"),
                 ("EmfRop4", "background_rop3 foreground_rop3")]
        for name, props in names:
            with self.subTest(name):
                for prop in props.split():
                    self.assertIn(prop, own(getattr(m, name)))
        # inherited members, and none where the tree gives none
        self.assertIn("bounds", dir(m.EmfPolyPolyline16))
        self.assertIn("a_points", dir(m.EmfPolyDraw16))
        self.assertNotIn("bounds", dir(m.EmfEndPath))
        self.assertNotIn("bounds", dir(m.EmfDrawingRecordType))
        frame, fill, paint = m.EmfFrameRgn(), m.EmfFillRgn(), m.EmfPaintRgn()
        self.assertEqual(frame.height, 0)
        for obj, name in ((fill, "width"), (paint, "ih_brush"), (m.EmfEndPath(), "bounds")):
            with self.subTest(name):
                with self.assertRaises(AttributeError):
                    getattr(obj, name)

    def test_read_only_properties_refuse_assignment_before_the_clr(self):
        m = self.m
        rop = m.EmfRop4(0)
        blend = m.EmfBlendFunction()
        cases = [(rop, "background_rop3"), (rop, "foreground_rop3"),
                 (blend, "blend_operation"), (blend, "blend_flags"),
                 (blend, "src_constant_alpha"), (blend, "alpha_format")]
        for obj, name in cases:
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaises(AttributeError):
                    setattr(obj, name, 1)
                with self.assertRaises(AttributeError):
                    delattr(obj, name)
                self.assertEqual(self.gen.calls(), [])


class AlphaFormatTest(gcase.GeneratedTestCase):

    def test_the_enumeration_lives_in_the_struct(self):
        bf = records().EmfBlendFunction
        alpha = vars(bf)["AlphaFormatEnum"]
        self.assertTrue(issubclass(alpha, enum.IntEnum))
        self.assertFalse(issubclass(alpha, enum.IntFlag))
        self.assertEqual([(x.name, x.value) for x in alpha],
                         [("NOT_TRANSPARENCY", 0), ("AC_SRC_ALPHA", 1)])
        self.assertEqual((alpha.__module__, alpha.__qualname__),
                         (MODULE, "EmfBlendFunction.AlphaFormatEnum"))
        self.assertIs(vars(alpha)["_quarel_clr_castable_obj"], Ellipsis)
        self.assertNotIn("_quarel_clr_host", vars(alpha))
        self.assertEqual([k for k in vars(alpha) if k in ENUM_METHODS], ENUM_METHODS)
        for name in ENUM_METHODS:
            with self.subTest(name):
                # the dictionary holds the only reference; the call adds one
                self.assertEqual(sys.getrefcount(vars(alpha)[name]), 2)

    def test_alpha_format_reads_a_member_through_the_byte_converter(self):
        bf = records().EmfBlendFunction
        alpha = bf.AlphaFormatEnum
        blend = bf(0)
        self.assertIs(blend.alpha_format, alpha.NOT_TRANSPARENCY)
        self.gen.script(BLEND, "get_AlphaFormat", 1, count=1)
        self.assertIs(blend.alpha_format, alpha.AC_SRC_ALPHA)
        self.gen.script(BLEND, "get_AlphaFormat", 2, count=1)
        with self.assertRaises(ValueError):
            blend.alpha_format

    def test_the_cast_helpers_of_the_enumeration(self):
        alpha = records().EmfBlendFunction.AlphaFormatEnum
        member = alpha.AC_SRC_ALPHA
        boxed = member._as_uni_enum()
        self.assertEqual((boxed.type_name, boxed.value),
                         (CLR_NS + "EmfBlendFunction+AlphaFormatEnum", 1))
        self.assertIs(alpha._reinterpret_obj(boxed), member)
        self.assertIs(alpha._is_assignable(boxed), True)
        self.assertEqual((alpha._cast_as(boxed).status, alpha._cast_as(boxed).value), (1, member))
        for value in (None, 5, member):
            with self.subTest(value=value):
                self.assertEqual((member._cast_from(value).status,
                                  member._cast_from(value).value), (0, None))
                self.assertEqual(alpha._cast_as(value).status, 0)
                self.assertIs(alpha._is_assignable(value), False)
        with self.assertRaises(TypeError) as cm:
            alpha._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "_reinterpret_obj() expects a .Net Object argument, got a int object")
        self.assertEqual(member.get_type().full_name, alpha._type_of().full_name)


class ConstructorTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ConstructorTest, cls).setUpClass()
        cls.m = records()

    def reached(self, call):
        self.gen.clear_calls()
        obj = call()
        calls = self.gen.calls()
        self.assertEqual(len(calls), 1)
        return obj, calls[0][1], calls[0][2]

    def test_records_from_a_source_or_from_nothing(self):
        m = self.m
        source = m.EmfArc()
        handle = self.gen.object_of(source)
        begin = m.EmfBeginPath()  # any record is a source
        cases = [
            (lambda: m.EmfStretchBlt(), "ctor_001_EmfStretchBlt", ()),
            (lambda: m.EmfStretchBlt(source), "ctor_000_EmfStretchBlt", (("object",) + handle,)),
            (lambda: m.EmfStretchBlt(source=source), "ctor_000_EmfStretchBlt",
             (("object",) + handle,)),
            (lambda: m.EmfStretchBlt(None), "ctor_000_EmfStretchBlt", (None,)),
            (lambda: m.EmfLineTo(record=source), "ctor_000_EmfLineTo", (("object",) + handle,)),
            (lambda: m.EmfPolyBezierTo16(record=source), "ctor_000_EmfPolyBezierTo16",
             (("object",) + handle,)),
            (lambda: m.EmfStrokePath(source), "ctor_000_EmfStrokePath", (("object",) + handle,)),
            (lambda: m.EmfStrokePath(), "ctor_001_EmfStrokePath", ()),
            (lambda: m.EmfFillPath(source=begin), "ctor_000_EmfFillPath",
             (("object",) + self.gen.object_of(begin),)),
            (lambda: m.EmfPolyDraw16(source), "ctor_000_EmfPolyDraw16", (("object",) + handle,)),
            (lambda: m.EmfSmallTextOut(None), "ctor_000_EmfSmallTextOut", (None,)),
            (lambda: m.EmfGradientFill(source=source), "ctor_000_EmfGradientFill",
             (("object",) + handle,)),
            (lambda: m.EmfBitBlt(source), "ctor_000_EmfBitBlt", (("object",) + handle,)),
            (lambda: m.EmfBeginPath(), "ctor_000_EmfBeginPath", ()),
            (lambda: m.EmfVertexData(), "ctor_000_EmfVertexData", ()),
            (lambda: m.EmfRop4(-1), "ctor_000_EmfRop4", (-1,)),
            (lambda: m.EmfRop4(dword_data=2 ** 31 - 1), "ctor_000_EmfRop4", (2 ** 31 - 1,)),
            (lambda: m.EmfBlendFunction(), "ctor_001_EmfBlendFunction", ()),
            (lambda: m.EmfBlendFunction(dword_data=0), "ctor_000_EmfBlendFunction", (0,)),
            (lambda: m.EmfBlendFunction(-1), "ctor_000_EmfBlendFunction", (-1,)),
        ]
        for call, entry, args in cases:
            with self.subTest(entry, args=args):
                obj, got, got_args = self.reached(call)
                self.assertEqual((got, got_args), (entry, args))
                self.assertIsNotNone(self.gen.object_of(obj))

    def test_two_forms_that_both_refuse_give_the_list_of_both_messages(self):
        m = self.m
        rec = m.EmfArc()
        cases = [
            (lambda: m.EmfStretchBlt(5), "can't build EmfRecord value from 'int'"),
            (lambda: m.EmfEllipse(rec, 1), None),
            (lambda: m.EmfLineTo(source=rec), None),
            (lambda: m.EmfPolyBezierTo16(source=rec), None),
            (lambda: m.EmfStrokePath(source=rec), None),
            (lambda: m.EmfFillPath(record=rec), None),
            (lambda: m.EmfFillRgn("a"), "can't build EmfRecord value from 'str'"),
            (lambda: m.EmfPolyPolygon(1), "can't build EmfRecord value from 'int'"),
            (lambda: m.EmfBlendFunction(True), "integer argument expected, got 'bool'"),
            (lambda: m.EmfBlendFunction(2 ** 31), "value '2147483648' is out of the INT32 range"),
        ]
        for call, first in cases:
            with self.subTest(first=first):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args), 1)
                messages = cm.exception.args[0]
                self.assertIsInstance(messages, list)
                self.assertEqual(len(messages), 2)
                self.assertTrue(all(isinstance(x, str) for x in messages))
                if first:
                    self.assertEqual(messages[0], first)
                self.assertEqual(self.gen.calls(), [])

    def test_one_form_raises_its_own_error_alone(self):
        m = self.m
        rec = m.EmfArc()
        refused = "can't build EmfRecord value from 'int'"
        cases = [(m.EmfBitBlt, (), None), (m.EmfBitBlt, (5,), refused),
                 (m.EmfMaskBlt, (5,), refused), (m.EmfPlgBlt, (), None),
                 (m.EmfTransparentBlt, (5,), refused), (m.EmfAlphaBlend, (), None),
                 (m.EmfSetDiBitsToDevice, (5,), refused), (m.EmfStretchDiBits, (5,), refused),
                 (m.EmfExtFloodFill, (), None), (m.EmfExtFloodFill, (5,), refused),
                 (m.EmfPolyDraw16, (), None), (m.EmfSmallTextOut, (5,), refused),
                 (m.EmfGradientFill, (), None), (m.EmfAbortPath, (None,), None),
                 (m.EmfBeginPath, (rec,), None), (m.EmfFlatternPath, (rec,), None),
                 (m.EmfVertexData, (1,), None), (m.EmfRop4, (), None),
                 (m.EmfRop4, (True,), "integer argument expected, got 'bool'")]
        for cls, args, message in cases:
            with self.subTest(cls.__name__, args=args):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    cls(*args)
                self.assertEqual(len(cm.exception.args), 1)
                self.assertIsInstance(cm.exception.args[0], str)
                if message:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(TypeError):
            m.EmfWidenPath(source=rec)
        with self.assertRaises(OverflowError) as cm:
            m.EmfRop4(2 ** 32 - 1)
        self.assertEqual(str(cm.exception), "value '4294967295' is out of the INT32 range")
        for name in ABSTRACT:
            with self.subTest(name):
                for args in ((), (rec,)):
                    with self.assertRaises(TypeError) as cm:
                        getattr(m, name)(*args)
                    self.assertEqual(str(cm.exception), NO_CONSTRUCTOR)


class ValueKindTest(gcase.GeneratedTestCase):
    """What a property takes where siblings give one name different kinds,
    and the widths at the boundary."""

    @classmethod
    def setUpClass(cls):
        super(ValueKindTest, cls).setUpClass()
        cls.m = records()
        cls.consts = sys.modules["quarel.ruzuvud.fileformats.emf.emf.consts"]

    def test_one_name_different_kinds(self):
        m, c = self.m, self.consts
        dib = list(c.EmfDibColors)[0]
        mask = m.EmfMaskBlt(None)
        mask.usage_src = 3
        self.assertEqual(mask.usage_src, 3)
        self.assertIs(type(mask.usage_src), int)
        mask.usage_mask = dib
        self.assertIs(mask.usage_mask, dib)
        for obj in (m.EmfBitBlt(None), m.EmfPlgBlt(None), m.EmfTransparentBlt(None),
                    m.EmfStretchBlt(), m.EmfAlphaBlend(None)):
            with self.subTest(type(obj).__name__):
                with self.assertRaises(TypeError) as cm:
                    obj.usage_src = 3
                self.assertEqual(str(cm.exception), "can't build EmfDibColors value from 'int'")
                obj.usage_src = dib
                self.assertIs(obj.usage_src, dib)
        text = self.gen.instance(sys.modules["quarel.ruzuvud.fileformats.emf.emf.objects"].EmfText,
                                 "Quarel.Ruzuvud.FileFormats.Emf.Emf.Objects.EmfText")
        ext, poly = m.EmfExtTextOutA(), m.EmfPolyTextOutW()
        ext.a_emr_text = text
        self.assertEqual(self.gen.object_of(ext.a_emr_text), self.gen.object_of(text))
        with self.assertRaises(TypeError) as cm:
            ext.a_emr_text = [text]
        self.assertEqual(str(cm.exception), "can't build EmfText value from 'list'")
        poly.w_emr_text = [text, text]
        self.assertEqual(self.gen.calls()[-1][2][1][:2], ("python", 2))
        self.assertEqual(len(self.gen.reads()[-1][0]), 2)
        poly.w_emr_text = (text,)
        self.assertEqual(self.gen.calls()[-1][2][1][:2], ("python", 3))
        self.assertEqual(type(poly.w_emr_text).__name__, "_ArrayWrapper_2F797332")
        with self.assertRaises(TypeError) as cm:
            poly.w_emr_text = text
        self.assertEqual(str(cm.exception), "can't build Array value from "
                         "'quarel.ruzuvud.fileformats.emf.emf.objects.EmfText'")

    def test_signed_colours_counts_and_unsigned_bytes(self):
        m = self.m
        cases = [(m.EmfSetPixelV(), "argb_32_color"), (m.EmfBitBlt(None), "bk_src_argb_32_color"),
                 (m.EmfStretchBlt(), "argb_32_bk_color_src"),
                 (m.EmfTransparentBlt(None), "src_bk_argb_32_color"),
                 (m.EmfTransparentBlt(None), "transparent_argb_32_color"),
                 (m.EmfSmallTextOut(None), "c_chars"), (m.EmfGradientFill(None), "n_ver"),
                 (m.EmfAngleArc(), "radius")]
        for obj, name in cases:
            with self.subTest(name):
                setattr(obj, name, -16777216)
                self.assertEqual(getattr(obj, name), -16777216)
                for value in (4278190080, 2 ** 31):
                    with self.assertRaises(OverflowError) as cm:
                        setattr(obj, name, value)
                    self.assertEqual(str(cm.exception),
                                     "value '%d' is out of the INT32 range" % value)
                with self.assertRaises(TypeError):
                    setattr(obj, name, True)
        rop = m.EmfRop4(-1)
        blend = m.EmfBlendFunction(0)
        for obj, clr_class, entry, name in (
                (rop, ROP4, "get_BackgroundRop3", "background_rop3"),
                (rop, ROP4, "get_ForegroundRop3", "foreground_rop3"),
                (blend, BLEND, "get_BlendOperation", "blend_operation"),
                (blend, BLEND, "get_SrcConstantAlpha", "src_constant_alpha")):
            with self.subTest(name):
                self.gen.script(clr_class, entry, 255, count=1)
                self.assertEqual(getattr(obj, name), 255)
        self.gen.script(BLEND, "call_000_ToInt", -2 ** 31, count=1)
        self.assertEqual(blend.to_int(), -2 ** 31)

    def test_floats_strings_bytes_and_the_enumeration_that_shares_a_record_name(self):
        m, c = self.m, self.consts
        arc = m.EmfAngleArc()
        arc.start_angle = 0.1
        self.assertEqual(arc.start_angle, 0.10000000149011612)
        arc.sweep_angle = 1e39  # narrowed to a 32-bit float without a range check
        self.assertEqual(arc.sweep_angle, float("inf"))
        small = m.EmfSmallTextOut(None)
        self.assertIsNone(small.text_string)
        small.text_string = "\u00e9\u20ac"
        self.assertEqual(small.text_string, "\u00e9\u20ac")
        with self.assertRaises(TypeError) as cm:
            small.text_string = b"ab"
        self.assertEqual(str(cm.exception), "can't build String from 'bytes'")
        data = m.EmfVertexData()
        self.assertIsNone(data.vertex_padding)
        data.vertex_padding = bytearray(b"\x01\x02\x03")
        self.assertEqual(data.vertex_padding, bytearray(b"\x01\x02\x03"))
        with self.assertRaises(TypeError) as cm:
            data.vertex_padding = "abc"
        self.assertEqual(str(cm.exception), "can't build byte[] from 'str'")
        fill = m.EmfGradientFill(None)
        mode = c.EmfGradientFill.GRADIENT_FILL_TRIANGLE
        fill.ul_mode = mode
        self.assertIs(fill.ul_mode, mode)
        with self.assertRaises(TypeError) as cm:
            fill.ul_mode = int(mode)
        self.assertEqual(str(cm.exception), "can't build EmfGradientFill value from 'int'")
        with self.assertRaises(TypeError) as cm:
            fill.ul_mode = m.EmfGradientFill(None)  # the record is no member
        fill.vertex_data = data
        self.assertEqual(self.gen.object_of(fill.vertex_data), self.gen.object_of(data))
        self.assertIsNot(fill.vertex_data, fill.vertex_data)
        with self.assertRaises(TypeError) as cm:
            fill.vertex_data = m.EmfGradientFill(None)
        self.assertEqual(str(cm.exception), "can't build EmfVertexData value from "
                         "'quarel.ruzuvud.fileformats.emf.emf.records.EmfGradientFill'")

    def test_point_arrays_from_lists_tuples_and_wrappers(self):
        m, r = self.m, self.r
        pe = self.consts.EmfPointEnum
        polygon = m.EmfPolygon()
        polygon.a_points = [r.Point(1, 2), r.Point()]
        self.assertEqual(self.gen.calls()[-1][2][1][:2], ("python", 2))
        points = polygon.a_points
        self.assertEqual(type(points).__name__, "_ArrayWrapper_D065E58A")
        line16 = m.EmfPolyline16()
        line16.a_points = points  # the same CLR array, not a copy
        self.assertEqual(self.gen.calls()[-1][2][1], ("object",) + self.gen.object_of(points))
        draw = m.EmfPolyDraw()
        draw.ab_types = (pe.MOVETO, pe.LINETO | pe.CLOSEFIGURE)
        self.assertEqual(self.gen.calls()[-1][2][1][:2], ("python", 3))
        self.assertEqual(self.gen.reads()[-1][0], [6, 3])
        self.assertEqual(type(draw.ab_types).__name__, "_ArrayWrapper_A57BD1E8")
        poly = m.EmfPolyPolyline16()
        poly.a_points = [[r.Point()], [r.Point(1, 1), r.Point(2, 2)]]
        got = poly.a_points
        self.assertEqual(type(got).__name__, "_ArrayWrapper_8E76FE13")
        self.assertEqual(type(got[1]).__name__, "_ArrayWrapper_D065E58A")
        plg = m.EmfPlgBlt(None)
        plg.aptl_dest = [r.Point()] * 5  # the count is the CLR side's affair
        refused = [(polygon, "a_points", 5, TypeError, "can't build Array value from 'int'"),
                   (polygon, "a_points", {}, TypeError, "can't build Array value from 'dict'"),
                   (poly, "a_points", {r.Point()}, TypeError, "can't build Array value from 'set'"),
                   (polygon, "a_points", polygon, TypeError, "can't build Array value from "
                    "'quarel.ruzuvud.fileformats.emf.emf.records.EmfPolygon'"),
                   (draw, "ab_types", [1], TypeError, None),
                   (polygon, "a_points", [r.Point(), None], TypeError, None)]
        for obj, name, value, error, message in refused:
            with self.subTest(name, value=value):
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                if message:
                    self.assertEqual(str(cm.exception), message)
        polygon.a_points = None
        self.assertEqual(self.gen.calls()[-1][2][1], None)
        self.assertIsNone(polygon.a_points)

    def test_structs_and_objects_of_the_bit_block_transfers(self):
        m, r = self.m, self.r
        blend = m.EmfBlendFunction(0)
        alpha = m.EmfAlphaBlend(None)
        self.control.clear_call_log()
        alpha.blend_function = blend
        self.assertEqual([c for c in self.control.call_log() if c[1] == "btp_IsAssignable"], [])
        first, second = alpha.blend_function, alpha.blend_function
        self.assertIs(type(first), m.EmfBlendFunction)
        self.assertIsNot(first, second)
        self.assertEqual(first, second)
        for value, name in ((None, "NoneType"), (5, "int"),
                            (m.EmfRop4(1), "quarel.ruzuvud.fileformats.emf.emf.records.EmfRop4")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    alpha.blend_function = value
                self.assertEqual(str(cm.exception),
                                 "can't build EmfBlendFunction value from '%s'" % name)
        mask = m.EmfMaskBlt(None)
        self.assertIsNone(mask.rop4)
        rop = m.EmfRop4(7)
        mask.rop4 = rop
        self.assertEqual(self.gen.object_of(mask.rop4), self.gen.object_of(rop))
        self.assertIs(type(mask.rop4), m.EmfRop4)
        mask.rop4 = None
        for value, name in ((5, "int"), (r.Matrix(), "quarel.ruzuvud.Matrix")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    mask.rop4 = value
                self.assertEqual(str(cm.exception), "can't build EmfRop4 value from '%s'" % name)
        stretch = m.EmfStretchBlt()
        self.assertIsNone(stretch.xform_src)
        stretch.xform_src = None
        with self.assertRaises(TypeError) as cm:
            stretch.bounds = None
        self.assertEqual(str(cm.exception), "can't build Rectangle value from 'NoneType'")
        box = m.EmfRoundRect()
        box.corner = r.Size(3, 4)
        self.assertEqual(box.corner, r.Size(3, 4))
        self.assertIsNot(box.corner, box.corner)
        regions = [m.EmfFillRgn(), m.EmfFrameRgn(), m.EmfPaintRgn()]
        self.assertIsNone(regions[0].rgn_data)
        regions[0].rgn_data = None
        with self.assertRaises(TypeError) as cm:
            regions[1].rgn_data = regions[2]
        self.assertEqual(str(cm.exception), "can't build EmfRegionData value from "
                         "'quarel.ruzuvud.fileformats.emf.emf.records.EmfPaintRgn'")


class CastTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(CastTest, cls).setUpClass()
        cls.m = records()

    def test_abstract_bases_cast_to_their_own_type(self):
        m = self.m
        arc = m.EmfArc()
        got = m.EmfDrawingRecordType._cast_to(arc)
        self.assertIs(type(got.value), m.EmfDrawingRecordType)
        self.assertFalse(hasattr(got.value, "box"))
        self.assertEqual(got.value, arc)
        shape = m.EmfPolyShape._cast_as(m.EmfPolygon16())
        self.assertIs(type(shape.value), m.EmfPolyShape)
        self.assertEqual(type(shape.value.a_points).__name__, "_ArrayWrapper_D065E58A")
        self.assertIs(m.EmfBoundedRecord._is_assignable(m.EmfPolyPolygon()), True)
        self.assertIs(m.EmfBoundedRecord._is_assignable(arc), False)
        self.assertIs(m.EmfDrawingRecordType._is_assignable(m.EmfLineTo()), False)
        with self.assertRaises(TypeError) as cm:
            m.EmfPathBracketRecordType._reinterpret_obj(m.EmfEndPath())  # a wrapper is no Object
        self.assertEqual(str(cm.exception), "_reinterpret_obj() expects a .Net Object argument, "
                         "got a %s.EmfEndPath object" % MODULE)
        self.assertEqual(m.EmfStretchBlt()._cast_from(5).status, 0)
        self.assertEqual(m.EmfStretchBlt._cast_as(5).status, 0)
        self.assertIs(m.EmfStretchBlt._is_assignable(5), False)
        with self.assertRaises(TypeError) as cm:
            m.EmfStretchBlt._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "_reinterpret_obj() expects a .Net Object argument, got a int object")
        # a status of -1 with nothing pending is handed on
        self.gen.script(STRETCH, "btp_CastTo", status=-1, count=1)
        cast = m.EmfStretchBlt._cast_to(m.EmfStretchBlt())
        self.assertEqual((cast.status, cast.value), (-1, None))

    def test_the_roots_and_the_struct(self):
        m = self.m
        blend = m.EmfBlendFunction(0)
        rop = m.EmfRop4(1)
        data = m.EmfVertexData()
        cast = m.EmfBlendFunction._cast_as(blend)  # a value type passes as one
        self.assertEqual(cast.status, 1)
        self.assertIs(type(cast.value), m.EmfBlendFunction)
        self.assertIs(m.EmfBlendFunction._is_assignable(blend), True)
        self.control.clear_call_log()
        for value in (None, 5):
            with self.subTest(value=value):
                self.assertEqual(m.EmfBlendFunction._cast_as(value).status, 0)
                self.assertIs(m.EmfBlendFunction._is_assignable(value), False)
        self.assertEqual(m.EmfRop4._cast_as(blend).status, 0)  # a class refuses a value type
        self.assertIs(m.EmfVertexData._is_assignable(blend), False)
        self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_")], [])
        self.assertIs(type(m.EmfRop4._cast_to(rop).value), m.EmfRop4)
        self.assertIs(type(m.EmfVertexData._cast_as(data).value), m.EmfVertexData)
        self.assertEqual(m.EmfRecord._cast_as(rop).status, 0)
        self.assertEqual(m.EmfBlendFunction._type_of().full_name, CLR_NS + "EmfBlendFunction")
        self.assertEqual(blend.get_type().full_name, CLR_NS + "EmfBlendFunction")
        self.assertEqual(m.EmfBlendFunction(0), m.EmfBlendFunction(0))
        with self.assertRaises(TypeError):
            m.EmfBlendFunction(0) < m.EmfBlendFunction(0)


@support.standin_only(support.MISSING_METHOD)
class BindingChainTest(unittest.TestCase):
    """Each case in a fresh interpreter."""

    IMPORTS = """
        import quarel.ruzuvud
        import quarel.ruzuvud.fileformats.emf.emf.records as m
        print("imported")
    """

    def run_case(self, missing, cases):
        rows = fs.run_validity(self, missing, self.IMPORTS, cases,
                               text='str(e).split(" - ")[-1]', cause=fs.TAIL)
        self.assertEqual(rows[0], ["imported"])
        return dict((row[0], row[1:]) for row in rows[1:])

    def test_a_base_fails_every_record_below_it(self):
        own = "Method 'btp_IsAssignable' not found (error=-213)"
        lines = self.run_case([(DRAWING, "btp_IsAssignable")], """
            show("polygon", lambda: m.EmfPolygon())
            show("bounded", lambda: m.EmfBoundedRecord._type_of())
            show("shape cast", lambda: m.EmfPolyShape._cast_as(None))
            show("drawing", lambda: m.EmfDrawingRecordType._type_of())
            show("arc", lambda: m.EmfArc())
            show("text", lambda: m.EmfSmallTextOut(None))
            show("line to", lambda: m.EmfLineTo())
            show("stretch", lambda: m.EmfStretchBlt())
            show("path", lambda: m.EmfEndPath())
            show("rop4", lambda: m.EmfRop4(1))
        """)
        self.assertEqual(lines["polygon"], [REFERENCED, own])
        self.assertEqual(lines["bounded"], [REFERENCED, own])
        self.assertEqual(lines["shape cast"], [REFERENCED, own])
        self.assertEqual(lines["drawing"], [own, "None"])
        self.assertEqual(lines["arc"], [REFERENCED, own])
        self.assertEqual(lines["text"], [REFERENCED, own])
        for name in ("line to", "stretch", "path", "rop4"):
            self.assertEqual(lines[name], ["ok"], name)

    def test_a_category_and_the_roots(self):
        lines = self.run_case([(BITMAP, "btp_TypeOf"), (ROP4, "get_ForegroundRop3"),
                               (VERTEX, "set_VertexPadding"), (BLEND, "btp_CastTo")], """
            show("bit blt", lambda: m.EmfBitBlt(None))
            show("alpha blend", lambda: m.EmfAlphaBlend._is_assignable(5))
            show("stretch", lambda: m.EmfStretchBlt())
            show("arc", lambda: m.EmfArc())
            show("rop4", lambda: m.EmfRop4(1))
            show("rop4 cast", lambda: m.EmfRop4._cast_to(None))
            show("vertex", lambda: m.EmfVertexData._type_of())
            show("blend", lambda: m.EmfBlendFunction())
            fill = m.EmfGradientFill(None)
            show("gradient", lambda: fill.n_tri)
            show("vertex data read", lambda: fill.vertex_data)
            import quarel_standin_gen as g
            g.script(%r, "get_VertexData", new_object="%sEmfVertexData", count=1)
            show("vertex data made", lambda: fill.vertex_data)
        """ % (GRADIENT, CLR_NS))
        bitmap = "Method 'btp_TypeOf' not found (error=-213)"
        self.assertEqual(lines["bit blt"], [REFERENCED, bitmap])
        self.assertEqual(lines["alpha blend"], [REFERENCED, bitmap])
        self.assertEqual(lines["stretch"], [REFERENCED, bitmap])
        self.assertEqual(lines["arc"], ["ok"])
        self.assertEqual(lines["rop4"], ["Method 'get_ForegroundRop3' not found (error=-213)",
                                         "None"])
        self.assertEqual(lines["rop4 cast"], lines["rop4"])
        self.assertEqual(lines["vertex"], ["Method 'set_VertexPadding' not found (error=-213)",
                                           "None"])
        self.assertEqual(lines["blend"], ["Method 'btp_CastTo' not found (error=-213)", "None"])
        self.assertEqual(lines["gradient"], ["ok"])
        self.assertEqual(lines["vertex data read"], ["ok"])  # a null handle makes no wrapper
        self.assertEqual(lines["vertex data made"], lines["vertex"])

    def test_the_rop4_of_a_mask_blit_with_a_failed_rop4_type(self):
        lines = self.run_case([(ROP4, "btp_IsAssignable")], """
            import quarel.ruzuvud as r
            import quarel_standin_gen as g
            mask = m.EmfMaskBlt(None)
            show("mask", lambda: mask.rop4)
            show("none", lambda: setattr(mask, "rop4", None))
            show("matrix", lambda: setattr(mask, "rop4", r.Matrix()))
            g.script(%r, "get_Rop4", new_object="%sEmfRop4", count=1)
            before = quarel_standin.handle_counts()["live"]
            show("read", lambda: mask.rop4)
            print("released |", quarel_standin.handle_counts()["live"] == before)
        """ % (MASK, CLR_NS))
        own = "Method 'btp_IsAssignable' not found (error=-213)"
        self.assertEqual(lines["mask"], ["ok"])
        self.assertEqual(lines["none"], ["ok"])
        self.assertEqual(lines["matrix"], [own, "None"])
        self.assertEqual(lines["read"], [own, "None"])
        self.assertEqual(lines["released"], ["True"])


class MendTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(MendTest, cls).setUpClass()
        cls.m = records()

    def test_a_failed_constructor_keeps_no_handle(self):
        m = self.m
        cases = [(m.EmfStretchBlt, STRETCH, "ctor_001_EmfStretchBlt", ()),
                 (m.EmfMaskBlt, MASK, "ctor_000_EmfMaskBlt", (None,)),
                 (m.EmfRop4, ROP4, "ctor_000_EmfRop4", (1,)),
                 (m.EmfBlendFunction, BLEND, "ctor_000_EmfBlendFunction", (1,)),
                 (m.EmfVertexData, VERTEX, "ctor_000_EmfVertexData", ()),
                 (m.EmfEndPath, clr("EmfEndPath", "E87C2726"), "ctor_000_EmfEndPath", ())]
        for cls, clr_class, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr_class, entry, args)

    def test_empty_instances_second_init_and_deleted_properties(self):
        m = self.m
        cases = [(m.EmfStretchBlt, lambda x: x.x_dest), (m.EmfRop4, lambda x: x.background_rop3),
                 (m.EmfBlendFunction, lambda x: x.to_int()),
                 (m.EmfPolygon, lambda x: x.a_points), (m.EmfVertexData, lambda x: x.get_type()),
                 (m.EmfEndPath, lambda x: m.EmfEndPath._cast_to(x))]
        for cls, use in cases:
            with self.subTest(cls.__name__):
                empty = cls.__new__(cls)
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    use(empty)
                self.assertEqual(str(cm.exception),
                                 "'%s.%s' object holds no CLR object" % (MODULE, cls.__name__))
                self.assertEqual(self.gen.calls(), [])
        for cls, args in ((m.EmfArc, ()), (m.EmfBlendFunction, (3,)), (m.EmfAbortPath, ())):
            with self.subTest(cls.__name__):
                obj = cls(*args)
                first = self.gen.object_of(obj)
                live = self.control.handle_counts()["live"]
                obj.__init__(*args)
                self.assertNotEqual(self.gen.object_of(obj), first)
                self.assertEqual(self.control.handle_counts()["live"], live)
        path = m.EmfBeginPath()
        kept = self.gen.object_of(path)
        with self.assertRaises(TypeError):
            path.__init__(None)
        self.assertEqual(self.gen.object_of(path), kept)
        for obj, name in ((m.EmfStretchBlt(), "bounds"), (m.EmfMaskBlt(None), "rop4"),
                          (m.EmfPolygon(), "a_points"), (m.EmfSmallTextOut(None), "text_string"),
                          (m.EmfVertexData(), "vertex_padding"),
                          (m.EmfAlphaBlend(None), "blend_function")):
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), NO_DELETE)
                self.assertEqual(self.gen.calls(), [])

    def test_failures_beside_results_release_what_came_back(self):
        m = self.m
        mask = m.EmfMaskBlt(None)
        fill = m.EmfGradientFill(None)
        alpha = m.EmfAlphaBlend(None)
        cases = [(lambda: mask.rop4, MASK, "get_Rop4", CLR_NS + "EmfRop4"),
                 (lambda: fill.vertex_data, GRADIENT, "get_VertexData", CLR_NS + "EmfVertexData"),
                 (lambda: alpha.blend_function, clr("EmfAlphaBlend", "D7903FCE"),
                  "get_BlendFunction", CLR_NS + "EmfBlendFunction")]
        for call, clr_class, entry, made in cases:
            with self.subTest(entry):
                before = self.control.handle_counts()
                self.gen.script(clr_class, entry, new_object=made, count=1,
                                exception=("System.Exception", "late"))
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), "Proxy error(System.Exception): late")
                gc.collect()
                after = self.control.handle_counts()
                self.assertEqual(after["created"] - before["created"], 1)
                self.assertEqual(after["live"], before["live"])
                self.assertEqual(after["double_frees"], before["double_frees"])

    def test_an_assignability_answer_beside_an_exception_is_a_refusal(self):
        m, r = self.m, self.r
        mask = m.EmfMaskBlt(None)
        alpha = m.EmfAlphaBlend(None)
        fill = m.EmfGradientFill(None)
        matrix, rop, arc = r.Matrix(), m.EmfRop4(1), m.EmfArc()
        cases = [(lambda: setattr(mask, "rop4", matrix), ROP4),
                 (lambda: setattr(alpha, "blend_function", rop), BLEND),
                 (lambda: setattr(fill, "vertex_data", arc), VERTEX),
                 (lambda: m.EmfBitBlt(matrix), clr("EmfRecord", "E767468C"))]
        for call, clr_class in cases:
            with self.subTest(clr_class):
                self.gen.script(clr_class, "btp_IsAssignable", 1, count=1,
                                exception=("System.Exception", "asked"))
                self.gen.clear_calls()
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), "Proxy error(System.Exception): asked")
                # nothing is set or made with the error pending
                self.assertEqual([e for _, e in self.entries() if not e.startswith("btp_")], [])
        for helper in (m.EmfStretchBlt._is_assignable, m.EmfBlendFunction._is_assignable):
            with self.subTest(helper):
                target = STRETCH if helper == m.EmfStretchBlt._is_assignable else BLEND
                self.control.throw_next(target, "btp_IsAssignable", "System.Exception", "asked")
                with self.assertRaises(RuntimeError):
                    helper(m.EmfStretchBlt())

    def test_converters_keep_the_enumeration_when_the_module_lets_it_go(self):
        consts = sys.modules["quarel.ruzuvud.fileformats.emf.emf.consts"]
        gradient = consts.EmfGradientFill
        fill = self.m.EmfGradientFill(None)
        del consts.EmfGradientFill
        try:
            gc.collect()
            self.gen.script(GRADIENT, "get_UlMode", 2, count=1)
            self.assertIs(fill.ul_mode, gradient.GRADIENT_FILL_TRIANGLE)
        finally:
            consts.EmfGradientFill = gradient


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    TYPE = "ImportError: Type initialization internal error (%d) <%s>"

    def test_each_step_reports_its_code_and_a_second_import_builds_everything(self):
        cases = [("ready:%s.EmfPolyShape" % MODULE,
                  [self.TYPE % (-1015, MODULE + ".EmfPolyShape")]),
                 ("host:EmfBlendFunction", [self.TYPE % (-1016, MODULE + ".EmfBlendFunction")]),
                 ("castable:EmfRop4", [self.TYPE % (-1021, MODULE + ".EmfRop4")]),
                 ("add:EmfWidenPath",
                  [self.TYPE % (-1014, MODULE + "," + MODULE + ".EmfWidenPath")]),
                 ("nested:" + ALPHA, [self.TYPE % (-1013, ALPHA)]),
                 ("nested.add:" + ALPHA, [self.TYPE % (-1014, MODULE + ".EmfBlendFunction," +
                                                       ALPHA)])]
        fs.assert_seam_reports(self, cases, left=True)
        res, chain = fs.run_seam("nested:" + ALPHA, fs.LEFT + """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud.fileformats.emf.emf.records as m
alpha = m.EmfBlendFunction.AlphaFormatEnum
print("second:", m.EmfWidenPath.__name__, alpha.__qualname__, int(alpha.AC_SRC_ALPHA),
      m.EmfBlendFunction(1).alpha_format.name)
failed = False
""")
        self.assertIn("second: EmfWidenPath EmfBlendFunction.AlphaFormatEnum 1 NOT_TRANSPARENCY",
                      res.stdout, res)


class LeakTest(gcase.GeneratedTestCase):

    def test_repeated_use_leaks_no_handle_or_reference(self):
        m, r = records(), self.r
        pe = sys.modules["quarel.ruzuvud.fileformats.emf.emf.consts"].EmfPointEnum
        points = [r.Point(1, 2), r.Point()]
        padding = b"abc"
        refs = (sys.getrefcount(points), sys.getrefcount(padding))

        def once():
            polygon = m.EmfPolygon(m.EmfArc())
            polygon.a_points = points
            polygon.a_points
            draw = m.EmfPolyDraw16(polygon)
            draw.ab_types = [pe.MOVETO, pe.LINETO]
            try:
                draw.ab_types = [pe.MOVETO, 1]
            except TypeError:
                pass
            mask = m.EmfMaskBlt(None)
            mask.rop4 = m.EmfRop4(5)
            mask.rop4.foreground_rop3
            alpha = m.EmfAlphaBlend(None)
            alpha.blend_function = m.EmfBlendFunction(1)
            alpha.blend_function.to_int()
            try:
                alpha.blend_function = None
            except TypeError:
                pass
            data = m.EmfVertexData()
            data.vertex_padding = padding
            fill = m.EmfGradientFill(None)
            fill.vertex_data = data
            fill.vertex_data
            m.EmfDrawingRecordType._cast_to(polygon)
            m.EmfBlendFunction._cast_as(m.EmfBlendFunction())
            for bad in (lambda: m.EmfStretchBlt(5), lambda: m.EmfBitBlt()):
                try:
                    bad()
                except TypeError:
                    pass
            m.EmfBlendFunction(0).alpha_format._as_uni_enum()

        fs.assert_repeats_keep_handles(self, once)
        self.assertEqual((sys.getrefcount(points), sys.getrefcount(padding)), refs)


if __name__ == "__main__":
    unittest.main()
