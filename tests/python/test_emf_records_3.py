"""The state, transform, clipping and object records of
fileformats.emf.emf.records: the class tree and the tables that a walk of the
description cannot check, the constructor forms and their lists of messages,
values of one name but different kinds, validity chains through the record
categories, the cast helpers and the generated mends on these types."""
import enum
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support

MODULE = "quarel.ruzuvud.fileformats.emf.emf.records"
CLR_NS = "Quarel.Ruzuvud.FileFormats.Emf.Emf.Records."
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"


def wrapper(name, clr):
    return ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_Emf.WrpNs_Records."
            "WrpCs_%s_%s" % (name[:8], clr))


RECORD = wrapper("EmfRecord", "E767468C")
STATE = wrapper("EmfStateRecordType", "100AFA75")
TRANSFORM = wrapper("EmfTransformRecordType", "D3B55374")
SET_MAP_MODE = wrapper("EmfSetMapMode", "6771BA45")
SET_BK_COLOR = wrapper("EmfSetBkColor", "CC0D20FE")
PROFILE_W = wrapper("EmfSetIcmProfileW", "B3F21A64")
INVERT_RGN = wrapper("EmfInvertRgn", "EB99FFCD")
CREATE_PEN = wrapper("EmfCreatePen", "05D1A822")
LAYOUT = wrapper("LayoutModeEnum", "3B7370A7")
EIGHT = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as",
         "_is_assignable", "get_type"]


# The class tree: each base with the records derived from it.
TREE = {
    "EmfRecord": "EmfClippingRecordType EmfObjectCreationRecordType "
                 "EmfObjectManipulationRecordType EmfStateRecordType EmfTransformRecordType "
                 "EmfDeleteObject EmfMoveToEx EmfSelectObject EmfSetMapMode",
    "EmfStateRecordType": "EmfColorMatchToTargetW EmfForceUfiMapping EmfInvertRgn "
                          "EmfPixelFormat EmfRealizePalette EmfRestoreDc EmfSaveDc "
                          "EmfScaleViewportExtex EmfScaleWindowExtex EmfSetArcDirection "
                          "EmfSetBkColor EmfSetBkMode EmfSetBrushOrgEx EmfSetColorAdjustment "
                          "EmfSetIcmMode EmfSetIcmProfileA EmfSetIcmProfileW EmfSetLayout "
                          "EmfSetLinkedUfis EmfSetMapperFlags EmfSetMiterLimit "
                          "EmfSetPolyFillMode EmfSetRop2 EmfSetStrechBltMode EmfSetTextAlign "
                          "EmfSetTextColor EmfSetTextJustification EmfSetViewportExtEx "
                          "EmfSetViewportOrgEx EmfSetWindowExtEx EmfSetWindowOrgEx",
    "EmfClippingRecordType": "EmfExcludeClipRect EmfExtSelectClipRgn EmfIntersectClipRect "
                             "EmfOffsetClipRgn EmfSelectClipPath EmfSetMetaRgn",
    "EmfObjectCreationRecordType": "EmfCreateBrushIndirect EmfCreateColorSpace "
                                   "EmfCreateColorSpaceW EmfCreateDibPatternBrushPt "
                                   "EmfCreateMonoBrush EmfCreatePalette EmfCreatePen "
                                   "EmfExtCreateFontIndirectW EmfExtCreatePen",
    "EmfObjectManipulationRecordType": "EmfColorCorrectPalette EmfDeleteColorSpace "
                                       "EmfResizePalette EmfSelectPalette EmfSetColorSpace "
                                       "EmfSetPaletteEntries",
    "EmfTransformRecordType": "EmfModifyWorldTransform EmfSetWorldTransform",
}
CATEGORIES = ("EmfClippingRecordType", "EmfObjectCreationRecordType",
              "EmfObjectManipulationRecordType", "EmfStateRecordType", "EmfTransformRecordType")

# Own properties in table order; types not listed have none.
PROPERTIES = {
    "EmfColorCorrectPalette": "ih_palette n_first_entry n_pal_entries",
    "EmfColorMatchToTargetW": "dw_action dw_flags cb_name cb_data data name raw_data",
    "EmfCreateBrushIndirect": "ih_brush log_brush",
    "EmfCreateColorSpace": "ih_cs lcs",
    "EmfCreateColorSpaceW": "ih_cs lcs dw_flags cb_data data",
    "EmfCreateDibPatternBrushPt": "ih_brush usage bitmap_buffer",
    "EmfCreateMonoBrush": "ih_brush usage bitmap_buffer",
    "EmfCreatePalette": "ih_pal log_palette",
    "EmfCreatePen": "ih_pen log_pen",
    "EmfDeleteColorSpace": "ih_cs",
    "EmfDeleteObject": "object_handle",
    "EmfExcludeClipRect": "clip",
    "EmfExtCreateFontIndirectW": "ih_fonts elw",
    "EmfExtCreatePen": "ih_pen elp bitmap_buffer",
    "EmfExtSelectClipRgn": "rgn_data_size region_mode rgn_data",
    "EmfForceUfiMapping": "ufi",
    "EmfIntersectClipRect": "clip",
    "EmfInvertRgn": "bounds rgn_data_size rgn_data",
    "EmfModifyWorldTransform": "modify_world_transform_mode",
    "EmfMoveToEx": "offset",
    "EmfOffsetClipRgn": "offset",
    "EmfPixelFormat": "pfd",
    "EmfResizePalette": "ih_pal",
    "EmfRestoreDc": "saved_dc",
    "EmfScaleViewportExtex": "x_num x_denom y_num y_denom",
    "EmfScaleWindowExtex": "x_num x_denom y_num y_denom",
    "EmfSelectClipPath": "region_mode",
    "EmfSelectObject": "object_handle",
    "EmfSelectPalette": "ih_pal",
    "EmfSetArcDirection": "arc_direction",
    "EmfSetBkColor": "argb_32_color",
    "EmfSetBkMode": "background_mode",
    "EmfSetBrushOrgEx": "origin",
    "EmfSetColorAdjustment": "color_adjustment",
    "EmfSetColorSpace": "ih_cs",
    "EmfSetIcmMode": "icm_mode",
    "EmfSetIcmProfileA": "dw_flags cb_name cb_data data name raw_data",
    "EmfSetIcmProfileW": "dw_flags cb_name cb_data data name raw_data",
    "EmfSetLayout": "layout_mode",
    "EmfSetLinkedUfis": "ufis",
    "EmfSetMapMode": "map_mode",
    "EmfSetMapperFlags": "flags",
    "EmfSetMiterLimit": "miter_limit",
    "EmfSetPaletteEntries": "ih_pal start numberof_entries argb_32_pal_entries",
    "EmfSetPolyFillMode": "polygon_fill_mode",
    "EmfSetRop2": "rop_2_mode",
    "EmfSetStrechBltMode": "stretch_mode",
    "EmfSetTextAlign": "text_alignment_mode",
    "EmfSetTextColor": "argb_32_color",
    "EmfSetTextJustification": "n_break_extra n_break_count",
    "EmfSetViewportExtEx": "extent",
    "EmfSetViewportOrgEx": "origin",
    "EmfSetWindowExtEx": "extent",
    "EmfSetWindowOrgEx": "origin",
    "EmfTransformRecordType": "xform",
}
READ_ONLY = ("name", "raw_data")
SEVEN = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
         "_is_assignable"]


def records_module():
    import quarel.ruzuvud.fileformats.emf.emf.records as m
    return m


class ClassTreeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud  # noqa: F401
        cls.m = records_module()

    def test_bases_markers_and_tables_of_the_63_types(self):
        m = self.m
        names = [n for ns in TREE.values() for n in ns.split()]
        self.assertEqual(len(names), 63)
        self.assertEqual(len(set(names)), 63)
        for base, derived in TREE.items():
            for name in derived.split():
                with self.subTest(name):
                    cls = getattr(m, name)
                    self.assertIs(cls.__base__, getattr(m, base))
                    self.assertEqual(cls.__module__ + "." + cls.__qualname__,
                                     MODULE + "." + name)
                    own = vars(cls)
                    self.assertIsNone(own["_quarel_clr_host"])
                    self.assertIsNone(own["_quarel_clr_castable_obj"])
                    self.assertEqual([k for k in own if k in SEVEN], SEVEN)
                    props = [k for k in own if type(own[k]).__name__ == "getset_descriptor"
                             and not k.startswith("__")]
                    self.assertEqual(props, PROPERTIES.get(name, "").split())
        self.assertIs(m.EmfInvertRgn.__base__, m.EmfStateRecordType)
        self.assertFalse(issubclass(m.EmfInvertRgn, m.EmfClippingRecordType))
        self.assertIs(m.EmfRealizePalette.__base__, m.EmfStateRecordType)

    def test_the_types_stand_in_the_module_in_code_point_order(self):
        names = [n for n in vars(self.m) if not n.startswith("__")]
        mine = [n for ns in TREE.values() for n in ns.split()]
        self.assertEqual([n for n in names if n in mine], sorted(mine))

    def test_read_only_properties_refuse_assignment(self):
        m = self.m
        for name in ("EmfColorMatchToTargetW", "EmfSetIcmProfileA", "EmfSetIcmProfileW"):
            rec = getattr(m, name)(None)
            for prop in READ_ONLY:
                with self.subTest(name=name, prop=prop):
                    with self.assertRaises(AttributeError):
                        setattr(rec, prop, b"x")

    def test_the_types_are_no_base_types(self):
        for name in ("EmfStateRecordType", "EmfSetLayout", "EmfSetMapMode"):
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    type("Derived", (getattr(self.m, name),), {})

    def test_the_categories_have_no_constructor(self):
        for name in CATEGORIES:
            with self.subTest(name):
                cls = getattr(self.m, name)
                with self.assertRaises(TypeError) as cm:
                    cls()
                self.assertEqual(str(cm.exception), "type has no available constructor")


class ConstructorTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(ConstructorTest, self).setUp()
        self.m = records_module()

    def ctor_calls(self):
        return [(c[1], c[2]) for c in self.gen.calls() if c[1].startswith("ctor_")]

    def test_each_form_calls_its_entry_with_its_argument(self):
        m = self.m
        src = m.EmfSetTextColor()
        handle = ("object", CLR_NS + "EmfSetTextColor", self.gen.object_of(src)[1])
        cases = [
            ("EmfSetMapMode", (), {}, "ctor_000_EmfSetMapMode", ()),
            ("EmfSetMapMode", (src,), {}, "ctor_001_EmfSetMapMode", (handle,)),
            ("EmfSetMapMode", (), {"record": src}, "ctor_001_EmfSetMapMode", (handle,)),
            ("EmfSetMapMode", (None,), {}, "ctor_001_EmfSetMapMode", (None,)),
            ("EmfMoveToEx", (), {}, "ctor_001_EmfMoveToEx", ()),
            ("EmfMoveToEx", (), {"record": src}, "ctor_000_EmfMoveToEx", (handle,)),
            ("EmfDeleteObject", (), {"record": src}, "ctor_000_EmfDeleteObject", (handle,)),
            ("EmfSelectObject", (src,), {}, "ctor_000_EmfSelectObject", (handle,)),
            ("EmfExtCreatePen", (), {"record": None}, "ctor_000_EmfExtCreatePen", (None,)),
            ("EmfModifyWorldTransform", (), {"source": src},
             "ctor_000_EmfModifyWorldTransform", (handle,)),
            ("EmfSetWorldTransform", (), {}, "ctor_001_EmfSetWorldTransform", ()),
            ("EmfSaveDc", (), {}, "ctor_001_EmfSaveDc", ()),
            ("EmfSetBkColor", (None,), {}, "ctor_000_EmfSetBkColor", (None,)),
            ("EmfCreatePen", (), {}, "ctor_001_EmfCreatePen", ()),
            ("EmfSetLayout", (src,), {}, "ctor_000_EmfSetLayout", (handle,)),
            ("EmfCreatePalette", (), {"source": None}, "ctor_000_EmfCreatePalette", (None,)),
            ("EmfSetLinkedUfis", (src,), {}, "ctor_000_EmfSetLinkedUfis", (handle,)),
        ]
        for name, args, kwargs, entry, sent in cases:
            with self.subTest(name=name, args=args, kwargs=kwargs):
                self.gen.clear_calls()
                rec = getattr(m, name)(*args, **kwargs)
                self.assertEqual(self.ctor_calls(), [(entry, sent)])
                self.assertEqual(self.gen.object_of(rec)[0], CLR_NS + name)

    def test_two_forms_refused_give_both_messages_in_attempt_order(self):
        m = self.m
        src = m.EmfSetTextColor()
        refused = "can't build EmfRecord value from 'int'"
        cases = [
            ("EmfSetMapMode", (5,), {}, 1, refused),
            ("EmfDeleteObject", (5,), {}, 0, refused),
            ("EmfSetBkColor", (5,), {}, 0, refused),
            ("EmfCreateBrushIndirect", (5,), {}, 0, refused),
            ("EmfOffsetClipRgn", (5,), {}, 0, refused),
            ("EmfSetMapMode", (1, 2), {}, None, None),
            ("EmfSaveDc", (src, src), {}, None, None),
            ("EmfExtCreatePen", (), {"source": src}, None, None),
            ("EmfModifyWorldTransform", (), {"record": src}, None, None),
            ("EmfSetWorldTransform", (), {"record": src}, None, None),
        ]
        for name, args, kwargs, at, message in cases:
            with self.subTest(name=name, args=args, kwargs=kwargs):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    getattr(m, name)(*args, **kwargs)
                self.assertEqual(len(cm.exception.args), 1)
                messages = cm.exception.args[0]
                self.assertIsInstance(messages, list)
                self.assertEqual(len(messages), 2)
                self.assertTrue(all(isinstance(s, str) for s in messages))
                if at is not None:
                    self.assertEqual(messages[at], message)
                    self.assertNotEqual(messages[1 - at], message)
                self.assertEqual(self.ctor_calls(), [])

    def test_one_form_refused_gives_its_own_exception(self):
        m = self.m
        cases = [("EmfSetLayout", ()), ("EmfCreatePalette", ()), ("EmfSetMapperFlags", ()),
                 ("EmfSetStrechBltMode", ()), ("EmfSetTextJustification", ()),
                 ("EmfIntersectClipRect", ()), ("EmfSetMetaRgn", ()), ("EmfRealizePalette", ()),
                 ("EmfPixelFormat", ()), ("EmfCreateMonoBrush", (5,)), ("EmfInvertRgn", (5,)),
                 ("EmfSetLinkedUfis", (5,))]
        for name, args in cases:
            with self.subTest(name=name, args=args):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    getattr(m, name)(*args)
                self.assertIsInstance(cm.exception.args[0], str)
                if args:
                    self.assertEqual(str(cm.exception), "can't build EmfRecord value from 'int'")
                else:
                    self.assertIn("source", str(cm.exception))
                self.assertEqual(self.ctor_calls(), [])

    def test_a_form_that_parses_is_final_even_when_its_clr_call_fails(self):
        self.control.throw_next(SET_BK_COLOR, "ctor_000_EmfSetBkColor", "System.Exception", "no")
        with self.assertRaises(RuntimeError) as cm:
            self.m.EmfSetBkColor(None)
        self.assertEqual(str(cm.exception), "Proxy error(System.Exception): no")
        self.assertEqual([c for c in self.ctor_calls() if c[0] == "ctor_001_EmfSetBkColor"], [])

    def test_any_record_is_a_source_and_other_objects_are_not(self):
        m = self.m
        sources = [m.EmfCreateBrushIndirect(), m.EmfInvertRgn(None), m.EmfSetMapMode()]
        for src in sources:
            with self.subTest(type(src).__name__):
                self.gen.clear_calls()
                m.EmfCreatePen(src)
                self.assertEqual(self.ctor_calls()[0][1][0][1], CLR_NS + type(src).__name__)
        for value, type_name in (("x", "str"), (self.r.Point(1, 2), "quarel.ruzuvud.Point"),
                                 (object(), "object")):
            with self.subTest(type_name):
                with self.assertRaises(TypeError) as cm:
                    m.EmfSetLayout(value)
                self.assertEqual(str(cm.exception),
                                 "can't build EmfRecord value from '%s'" % type_name)


class ValueKindTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(ValueKindTest, self).setUp()
        self.m = records_module()

    def sent(self, entry):
        return [c[2][1:] for c in self.gen.calls() if c[1] == entry]

    def test_one_name_different_kinds_on_siblings(self):
        import quarel.ruzuvud.fileformats.emf.emf.consts as consts
        m = self.m
        target = m.EmfColorMatchToTargetW(None)
        with self.assertRaises(TypeError) as cm:
            target.dw_flags = 5
        self.assertEqual(str(cm.exception), "can't build EmfColorMatchToTarget value from 'int'")
        member = consts.EmfColorMatchToTarget.COLORMATCHTOTARGET_EMBEDDED
        target.dw_flags = member
        self.assertEqual(self.sent("set_DwFlags"), [(int(member),)])
        for name in ("EmfSetIcmProfileA", "EmfSetIcmProfileW", "EmfCreateColorSpaceW"):
            with self.subTest(name):
                self.gen.clear_calls()
                getattr(m, name)(None).dw_flags = 5
                self.assertEqual(self.sent("set_DwFlags"), [(5,)])
        clip = m.EmfExtSelectClipRgn()
        with self.assertRaises(TypeError) as cm:
            clip.rgn_data = b"\x01\x02"
        self.assertEqual(str(cm.exception), "can't build EmfRegionData value from 'bytes'")
        clip.rgn_data = None
        self.assertEqual(self.sent("set_RgnData"), [(None,)])
        self.assertIsNone(clip.rgn_data)
        invert = m.EmfInvertRgn(None)
        self.gen.clear_calls()
        for value in (b"\x01\x02", bytearray(b"\x01\x02"), memoryview(b"\x01\x02")):
            invert.rgn_data = value
        self.assertEqual(self.sent("set_RgnData"), [(b"\x01\x02",)] * 3)
        with self.assertRaises(TypeError) as cm:
            invert.rgn_data = "ab"
        self.assertEqual(str(cm.exception), "can't build byte[] from 'str'")
        with self.assertRaises(BufferError):
            invert.rgn_data = memoryview(b"abcd")[::2]

    def test_argb_colours_cross_as_signed_32_bit_integers(self):
        m = self.m
        for name in ("EmfSetBkColor", "EmfSetTextColor"):
            rec = getattr(m, name)()
            with self.subTest(name):
                self.gen.clear_calls()
                for value in (-16777216, -2147483648, 2147483647, 0):
                    rec.argb_32_color = value
                self.assertEqual(self.sent("set_Argb32Color"),
                                 [(-16777216,), (-2147483648,), (2147483647,), (0,)])
                with self.assertRaises(OverflowError) as cm:
                    rec.argb_32_color = 0xFF000000
                self.assertEqual(str(cm.exception), "value '4278190080' is out of the INT32 range")
                for value in (True, 2.5, None):
                    with self.assertRaises(TypeError) as cm:
                        rec.argb_32_color = value
                    self.assertEqual(str(cm.exception), "integer argument expected, got '%s'"
                                     % type(value).__name__)
        self.gen.script(SET_BK_COLOR, "get_Argb32Color", -16711936, count=1)
        self.assertEqual(m.EmfSetBkColor().argb_32_color, -16711936)

    def test_enumerations_of_other_modules_take_only_their_members(self):
        import quarel.ruzuvud.fileformats.emf.emf.consts as consts
        import quarel.ruzuvud.fileformats.wmf.consts as wconsts
        m = self.m
        rop = wconsts.WmfBinaryRasterOperation
        self.assertEqual([(n, v.value) for n, v in rop.__members__.items()][::5],
                         [("BLACK", 1), ("NOT", 6), ("NOP", 11), ("WHITE", 16)])
        cases = [
            (m.EmfSetRop2(), "rop_2_mode", rop.COPYPEN, 13, "WmfBinaryRasterOperation"),
            (m.EmfSetArcDirection(), "arc_direction", consts.EmfArcDirection.AD_CLOCKWISE,
             consts.EmfBackgroundMode.OPAQUE, "EmfArcDirection"),
            (m.EmfSetMapMode(), "map_mode", consts.EmfMapMode.MM_TWIPS, 6, "EmfMapMode"),
            (m.EmfSetStrechBltMode(None), "stretch_mode", consts.EmfStretchMode.STRETCH_HALFTONE,
             4, "EmfStretchMode"),
            (m.EmfSelectClipPath(), "region_mode", list(consts.EmfRegionMode)[0], 1,
             "EmfRegionMode"),
            (m.EmfModifyWorldTransform(), "modify_world_transform_mode",
             consts.EmfModifyWorldTransformMode.MWT_SET, 4, "EmfModifyWorldTransformMode"),
            (m.EmfSetIcmMode(None), "icm_mode", consts.EmfIcmMode.ICM_ON, 2, "EmfIcmMode"),
            (m.EmfCreateMonoBrush(None), "usage", list(consts.EmfDibColors)[0], 0,
             "EmfDibColors"),
        ]
        for rec, prop, member, refused, enum_name in cases:
            with self.subTest(prop):
                self.gen.clear_calls()
                setattr(rec, prop, member)
                (call,) = [c for c in self.gen.calls() if c[1].startswith("set_")]
                self.assertEqual(call[2][1:], (int(member),))
                with self.assertRaises(TypeError) as cm:
                    setattr(rec, prop, refused)
                self.assertEqual(str(cm.exception), "can't build %s value from '%s'"
                                 % (enum_name, type(refused).__name__))
                self.gen.script(call[0], call[1].replace("set_", "get_"), int(member), count=1)
                got = getattr(rec, prop)
                self.assertIs(got, member)

    def test_a_value_that_is_no_member_fails_the_getter(self):
        self.gen.script(SET_MAP_MODE, "get_MapMode", 99, count=1)
        with self.assertRaises(ValueError):
            self.m.EmfSetMapMode().map_mode

    def test_null_strings_and_byte_arrays_read_as_none(self):
        m = self.m
        profile = m.EmfSetIcmProfileW(None)
        for prop in ("name", "raw_data", "data"):
            with self.subTest(prop):
                self.assertIsNone(getattr(profile, prop))
        self.assertIsNone(m.EmfInvertRgn(None).rgn_data)
        self.assertIsNone(m.EmfCreateColorSpaceW(None).data)
        self.gen.script(PROFILE_W, "get_Name", "sRGB profile", count=1)
        self.gen.script(PROFILE_W, "get_RawData", b"\x00\x01", count=1)
        self.assertEqual(profile.name, "sRGB profile")
        raw = profile.raw_data
        self.assertEqual(raw, bytearray(b"\x00\x01"))
        self.assertIsInstance(raw, bytearray)

    def test_struct_object_and_array_properties(self):
        r, m = self.r, self.m
        rect = r.Rectangle(1, 2, 3, 4)
        cases = [(m.EmfExcludeClipRect(), "clip", rect, "Rectangle"),
                 (m.EmfInvertRgn(None), "bounds", rect, "Rectangle"),
                 (m.EmfOffsetClipRgn(), "offset", r.Point(1, 2), "Point"),
                 (m.EmfMoveToEx(), "offset", r.Point(1, 2), "Point"),
                 (m.EmfSetBrushOrgEx(), "origin", r.Point(1, 2), "Point"),
                 (m.EmfSetWindowExtEx(), "extent", r.Size(1, 2), "Size")]
        for rec, prop, value, type_name in cases:
            with self.subTest(type(rec).__name__):
                setattr(rec, prop, value)
                for refused in (None, (1, 2)):
                    with self.assertRaises(TypeError) as cm:
                        setattr(rec, prop, refused)
                    self.assertEqual(str(cm.exception), "can't build %s value from '%s'"
                                     % (type_name, type(refused).__name__))
        pen = m.EmfCreatePen()
        pen.log_pen = None
        self.assertIsNone(pen.log_pen)
        with self.assertRaises(TypeError) as cm:
            pen.log_pen = m.EmfCreatePen()
        self.assertEqual(str(cm.exception),
                         "can't build EmfLogPen value from '%s.EmfCreatePen'" % MODULE)
        entries = m.EmfSetPaletteEntries(None)
        values = ([-1, 2], (1, 2, 3))
        self.gen.clear_calls()
        for value in values:
            entries.argb_32_pal_entries = value
        self.assertEqual([c[2][1] for c in self.gen.calls() if c[1] == "set_Argb32PalEntries"],
                         [("python", 2, id(values[0])), ("python", 3, id(values[1]))])
        with self.assertRaises(TypeError) as cm:
            entries.argb_32_pal_entries = 5
        self.assertEqual(str(cm.exception), "can't build Array value from 'int'")
        ufis = m.EmfSetLinkedUfis(None)
        ufis.ufis = []
        ufis.ufis = None
        self.assertIsNone(ufis.ufis)
        for value in ({}, set(), 5, (x for x in ())):
            with self.subTest(type(value).__name__):
                with self.assertRaises(TypeError) as cm:
                    ufis.ufis = value
                self.assertEqual(str(cm.exception),
                                 "can't build Array value from '%s'" % type(value).__name__)
        with self.assertRaises(TypeError) as cm:
            ufis.ufis = "ab"
        self.assertEqual(str(cm.exception), "can't build EmfUniversalFontId value from 'str'")


class CastHelperTest(gcase.GeneratedTestCase):

    def test_the_helpers_on_records_and_categories(self):
        m = records_module()
        for cls in (m.EmfStateRecordType, m.EmfSetLayout, m.EmfSetMapMode, m.EmfSetPaletteEntries):
            with self.subTest(cls.__name__):
                self.control.clear_call_log()
                for arg in (5, None, m.EmfSaveDc()):
                    result = m.EmfSaveDc()._cast_from(arg)
                    self.assertEqual((result.status, result.value), (0, None))
                for arg in (None, 5):
                    result = cls._cast_as(arg)
                    self.assertEqual((result.status, result.value), (0, None))
                self.assertIs(cls._is_assignable(5), False)
                self.assertEqual([c for c in self.control.call_log()
                                  if c[1].startswith("btp_")], [])
                with self.assertRaises(TypeError) as cm:
                    cls._reinterpret_obj(5)
                self.assertEqual(str(cm.exception), "_reinterpret_obj() expects a .Net Object "
                                 "argument, got a int object")
                self.control.clear_call_log()
                cls._cast_to(None)
                self.assertEqual([c[1] for c in self.control.call_log()], ["btp_CastTo"])

    def test_casts_make_the_type_they_are_called_on(self):
        m = records_module()
        src = m.EmfSetTextColor()
        self.gen.script(SET_BK_COLOR, "btp_CastTo", 1,
                        new_object=CLR_NS + "EmfSetTextColor", count=1)
        cast = m.EmfSetBkColor._cast_to(src)
        self.assertEqual(cast.status, 1)
        self.assertIs(type(cast.value), m.EmfSetBkColor)
        self.gen.script(STATE, "btp_ReInterpretObj", 1,
                        new_object=CLR_NS + "EmfSetTextColor", count=1)
        # a failure status with nothing pending is handed on as it came
        self.gen.script(SET_BK_COLOR, "btp_CastTo", status=-1,
                        new_object=CLR_NS + "EmfSetTextColor", count=1)
        cast = m.EmfSetBkColor._cast_to(src)
        self.assertEqual(cast.status, -1)
        self.assertIs(type(cast.value), m.EmfSetBkColor)
        clr_object = m.EmfSetTextColor._type_of()
        self.assertIs(type(m.EmfStateRecordType._reinterpret_obj(clr_object)),
                      m.EmfStateRecordType)
        self.gen.script(STATE, "btp_ReInterpretObj", 1, count=1)
        self.assertIsNone(m.EmfStateRecordType._reinterpret_obj(clr_object))


class MendTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(MendTest, self).setUp()
        self.m = records_module()

    def live(self):
        return self.control.handle_counts()["live"]

    def test_a_constructor_that_raises_keeps_no_handle(self):
        m = self.m
        self.assert_raising_constructor_keeps_no_handle(
            m.EmfSetBkColor, SET_BK_COLOR, "ctor_000_EmfSetBkColor", (None,))
        self.assert_raising_constructor_keeps_no_handle(
            m.EmfSetMapMode, SET_MAP_MODE, "ctor_000_EmfSetMapMode", ())
        self.assert_raising_constructor_keeps_no_handle(
            m.EmfInvertRgn, INVERT_RGN, "ctor_000_EmfInvertRgn", (None,))

    def test_a_second_init_releases_the_first_handle(self):
        rec = self.m.EmfCreatePen()
        first = self.gen.object_of(rec)
        live = self.live()
        rec.__init__(None)
        self.assertNotEqual(self.gen.object_of(rec), first)
        self.assertEqual(self.live(), live)

    def test_deleting_a_property_is_refused_before_the_clr(self):
        m = self.m
        cases = [(m.EmfSetBkColor(), "argb_32_color"), (m.EmfSetLinkedUfis(None), "ufis"),
                 (m.EmfInvertRgn(None), "rgn_data"), (m.EmfSetWorldTransform(), "xform"),
                 (m.EmfSetViewportOrgEx(), "origin"), (m.EmfSetMapMode(), "map_mode")]
        for rec, prop in cases:
            with self.subTest(prop):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(rec, prop)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.gen.calls(), [])

    def test_an_instance_without_clr_object_is_refused(self):
        m = self.m
        rec = m.EmfSetBkColor.__new__(m.EmfSetBkColor)
        cases = [lambda: rec.argb_32_color, lambda: setattr(rec, "argb_32_color", 1),
                 lambda: rec.get_type(), lambda: m.EmfSetBkColor._is_assignable(rec),
                 lambda: m.EmfCreatePalette(rec)]
        for case in cases:
            with self.subTest(case=case):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    case()
                self.assertEqual(str(cm.exception), "'%s.EmfSetBkColor' object holds no CLR "
                                 "object" % MODULE)
                self.assertEqual(self.gen.calls(), [])

    def test_a_handle_beside_a_pending_exception_is_released(self):
        m = self.m
        pen = m.EmfCreatePen()
        move = m.EmfMoveToEx()
        cases = [(CREATE_PEN, "get_LogPen", "Quarel.Ruzuvud.FileFormats.Emf.Emf.Objects.EmfLogPen",
                  lambda: pen.log_pen),
                 (wrapper("EmfMoveToEx", "852864FC"), "get_Offset", "Quarel.Ruzuvud.Point",
                  lambda: move.offset),
                 (TRANSFORM, "get_Xform", "Quarel.Ruzuvud.Matrix",
                  lambda: m.EmfSetWorldTransform().xform)]
        for clr_class, entry, clr_type, call in cases:
            with self.subTest(entry):
                before = self.control.handle_counts()
                self.gen.script(clr_class, entry, new_object=clr_type, count=1,
                                exception=("System.Exception", "late"))
                with self.assertRaises(RuntimeError):
                    call()
                gc.collect()
                after = self.control.handle_counts()
                self.assertEqual(after["live"], before["live"])
                self.assertEqual(after["double_frees"], before["double_frees"])

    def test_an_assignability_answer_beside_a_pending_exception_fails(self):
        m = self.m
        clr_type = m.EmfSetBkColor._type_of()
        self.gen.script(SET_BK_COLOR, "btp_IsAssignable", 1, count=1,
                        exception=("System.Exception", "asked and failed"))
        with self.assertRaises(RuntimeError):
            m.EmfSetBkColor._is_assignable(clr_type)
        self.gen.script(RECORD, "btp_IsAssignable", 1, count=1,
                        exception=("System.Exception", "asked and failed"))
        self.gen.clear_calls()
        with self.assertRaises(RuntimeError):
            m.EmfSetLayout(clr_type)
        self.assertEqual([c for c in self.gen.calls() if c[1].startswith("ctor_")], [])

    def test_refused_constructions_keep_no_message(self):
        m = self.m
        src = m.EmfSetTextColor()
        calls = [lambda: m.EmfSetMapMode(5), lambda: m.EmfSaveDc(src, src),
                 lambda: m.EmfExtCreatePen(source=src), lambda: m.EmfSetLayout(5)]

        def run(count):
            for _ in range(count):
                for call in calls:
                    try:
                        call()
                    except TypeError:
                        pass

        run(50)
        gc.collect()
        before = sys.getallocatedblocks()
        run(2000)
        gc.collect()
        self.assertLess(sys.getallocatedblocks() - before, 500)

    def test_the_converters_keep_the_enumeration_when_the_module_lets_it_go(self):
        import quarel.ruzuvud.fileformats.emf.emf.consts as consts
        map_mode = consts.EmfMapMode
        rec = self.m.EmfSetMapMode()
        saved = [(k, v) for k, v in vars(consts).items() if not k.startswith("__")]
        del consts.EmfMapMode
        try:
            gc.collect()
            self.gen.script(SET_MAP_MODE, "get_MapMode", 7, count=1)
            self.assertIs(rec.map_mode, map_mode.MM_ISOTROPIC)
            rec.map_mode = map_mode.MM_TEXT
        finally:
            for k, v in saved:  # back in the module's own order
                vars(consts).pop(k, None)
                setattr(consts, k, v)

    def test_repeated_use_leaks_no_handle(self):
        m, r = self.m, self.r

        def once():
            src = m.EmfSetTextColor()
            m.EmfSetMapMode(src).map_mode
            m.EmfSetBkColor._cast_to(src)
            for args in ((5,), (1, 2)):
                try:
                    m.EmfSaveDc(*args)
                except TypeError:
                    pass
            pal = m.EmfSetPaletteEntries(src)
            pal.argb_32_pal_entries = [1, -2]
            pal.argb_32_pal_entries
            ufis = m.EmfSetLinkedUfis(src)
            ufis.ufis = []
            ufis.ufis
            m.EmfSetViewportOrgEx().origin = r.Point(1, 2)
            m.EmfSetViewportOrgEx().origin
            m.EmfExcludeClipRect().clip
            m.EmfInvertRgn(src).rgn_data = b"abc"
            m.EmfSetIcmProfileA(src).name
            m.EmfExtSelectClipRgn().rgn_data
            m.EmfCreatePen().log_pen
            m.EmfSetWorldTransform(source=src).xform
            try:
                m.EmfSetLayout()
            except TypeError:
                pass

        fs.assert_repeats_keep_handles(self, once, counts=("live", "double_frees"))


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """A missing entry point, seen from the record types that depend on it;
    each case runs in a fresh interpreter (a failed binding lasts for the
    process)."""

    IMPORTS = """
        import quarel.ruzuvud as r
        import quarel.ruzuvud.fileformats.emf.emf.records as m
    """

    def run_case(self, clr_class, method, cases):
        return fs.by_label(fs.run_validity(self, [(clr_class, method)], self.IMPORTS, cases))

    def check(self, lines, message, own, chained, fine):
        fs.check_shows(self, lines, message, own, chained, fine)

    def test_a_category_makes_its_records_unusable(self):
        cases = [
            (STATE, "btp_IsAssignable", """
                show("category", lambda: m.EmfStateRecordType._type_of())
                show("category-new", lambda: m.EmfStateRecordType())
                show("bk-color", lambda: m.EmfSetBkColor())
                show("invert", lambda: m.EmfInvertRgn._cast_to(None))
                show("layout", lambda: m.EmfSetLayout._is_assignable(None))
                show("realize", lambda: m.EmfRealizePalette(None))
                show("clip", lambda: m.EmfExcludeClipRect())
                show("map-mode", lambda: m.EmfSetMapMode())
             """, ["category", "category-new"], ["bk-color", "invert", "layout", "realize"],
             ["clip", "map-mode"]),
            (TRANSFORM, "set_Xform", """
                show("category", lambda: m.EmfTransformRecordType._cast_as(None))
                show("set", lambda: m.EmfSetWorldTransform())
                show("modify", lambda: m.EmfModifyWorldTransform._type_of())
                show("state", lambda: m.EmfSaveDc())
             """, ["category"], ["set", "modify"], ["state"]),
            (RECORD, "btp_IsAssignable", """
                show("state", lambda: m.EmfStateRecordType._type_of())
                show("bk-color", lambda: m.EmfSetBkColor())
                show("world", lambda: m.EmfSetWorldTransform._type_of())
                show("map-mode", lambda: m.EmfSetMapMode())
                show("pen", lambda: m.EmfCreatePen())
             """, [], ["state", "bk-color", "world", "map-mode", "pen"], []),
            (SET_MAP_MODE, "set_MapMode", """
                show("map-mode", lambda: m.EmfSetMapMode())
                show("cast", lambda: m.EmfSetMapMode._cast_to(None))
                show("move", lambda: m.EmfMoveToEx())
             """, ["map-mode", "cast"], [], ["move"]),
            (LAYOUT, "btp_GetType", """
                e = m.EmfSetLayout.LayoutModeEnum
                show("type-of", lambda: e._type_of())
                show("get-type", lambda: e.LAYOUT_RTL.get_type())
                show("as-enum", lambda: e.LAYOUT_RTL._as_uni_enum())
                show("set", lambda: setattr(m.EmfSetLayout(None), "layout_mode", e.LAYOUT_RTL))
                show("record", lambda: m.EmfSetLayout._type_of())
             """, ["type-of", "get-type", "as-enum"], [], ["set", "record"]),
        ]
        for clr, method, code, own, chained, fine in cases:
            with self.subTest(clr=clr, method=method):
                lines = self.run_case(clr, method, code)
                self.check(lines, fs.missing_message(clr, method), own, chained, fine)

    def test_binding_stops_at_the_first_missing_entry_point(self):
        lines = self.run_case(SET_BK_COLOR, "get_Argb32Color", """
            show("new", lambda: m.EmfSetBkColor())
            show("text", lambda: setattr(m.EmfSetTextColor(), "argb_32_color", -1))
        """)
        self.check(lines, fs.missing_message(SET_BK_COLOR, "get_Argb32Color"), ["new"], [],
                   ["text"])



class LayoutModeEnumTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(LayoutModeEnumTest, self).setUp()
        self.m = records_module()
        self.e = self.m.EmfSetLayout.LayoutModeEnum

    def test_members_place_and_descriptors(self):
        e = self.e
        self.assertTrue(issubclass(e, enum.IntEnum))
        self.assertFalse(issubclass(e, enum.IntFlag))
        self.assertEqual([(n, v.value) for n, v in e.__members__.items()],
                         [("LAYOUT_LTR", 0), ("LAYOUT_RTL", 1),
                          ("LAYOUT_BITMAPORIENTATIONPRESERVED", 8)])
        self.assertIs(e(1), e.LAYOUT_RTL)
        self.assertIsInstance(e.LAYOUT_BITMAPORIENTATIONPRESERVED, int)
        self.assertEqual((e.__qualname__, e.__module__), ("EmfSetLayout.LayoutModeEnum", MODULE))
        self.assertIs(vars(self.m.EmfSetLayout)["LayoutModeEnum"], e)
        own = vars(e)
        self.assertIs(own["_quarel_clr_castable_obj"], Ellipsis)
        self.assertNotIn("_quarel_clr_host", own)
        self.assertEqual([k for k in own if k in EIGHT], EIGHT)
        holder = {"x": object()}
        alone = holder["x"]
        for name in EIGHT:
            with self.subTest(name):
                descr = own[name]
                self.assertEqual(sys.getrefcount(descr), sys.getrefcount(alone))

    def test_layout_mode_takes_and_gives_members_only(self):
        e = self.e
        rec = self.m.EmfSetLayout(None)
        with self.assertRaises(TypeError) as cm:
            rec.layout_mode = 1
        self.assertEqual(str(cm.exception), "can't build LayoutModeEnum value from 'int'")
        self.gen.clear_calls()
        rec.layout_mode = e.LAYOUT_RTL
        self.assertEqual([c[2][1:] for c in self.gen.calls() if c[1] == "set_LayoutMode"], [(1,)])
        clr = wrapper("EmfSetLayout", "6AB5E5B1")
        self.gen.script(clr, "get_LayoutMode", 8, count=1)
        self.assertIs(rec.layout_mode, e.LAYOUT_BITMAPORIENTATIONPRESERVED)
        self.gen.script(clr, "get_LayoutMode", 2, count=1)
        with self.assertRaises(ValueError):
            rec.layout_mode

    def test_cast_helpers(self):
        e = self.e
        self.control.clear_call_log()
        for arg in (5, None, e.LAYOUT_LTR):
            result = e.LAYOUT_RTL._cast_from(arg)
            self.assertEqual((result.status, result.value), (0, None))
        self.assertIs(e._is_assignable(5), False)
        self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_")], [])
        boxed = e.LAYOUT_RTL._as_uni_enum()
        self.gen.script(LAYOUT, "btp_ReInterpretObj", 0, outs=[0], count=1)
        with self.assertRaises(TypeError) as cm:
            e._reinterpret_obj(boxed)
        self.assertEqual(str(cm.exception), "cannot convert from  'quarel.mirrorlib.Enum' to "
                         "'%s.EmfSetLayout.LayoutModeEnum'" % MODULE)
        self.gen.script(LAYOUT, "btp_ReInterpretObj", 1, outs=[8], count=1)
        self.assertIs(e._reinterpret_obj(boxed), e.LAYOUT_BITMAPORIENTATIONPRESERVED)
        self.gen.script(LAYOUT, "btp_CastTo", 1, outs=[1], count=1)
        cast = e._cast_to(boxed)
        self.assertIs(cast.value, e.LAYOUT_RTL)


TYPE = fs.TYPE_ERROR


@fs.needs_seams
class NestedEnumerationSeamTest(unittest.TestCase):

    def test_creation_and_store_failures_name_the_dotted_name(self):
        dotted = MODULE + ".EmfSetLayout.LayoutModeEnum"
        cases = [("nested:" + dotted, [TYPE % (-1013, dotted)]),
                 ("nested.add:" + dotted, [TYPE % (-1014, MODULE + ".EmfSetLayout," + dotted)]),
                 # the creator's own failure names the enumeration simply, under the -1013
                 ("enum.castable:LayoutModeEnum",
                  [TYPE % (-1013, dotted), TYPE % (-1021, "LayoutModeEnum")])]
        fs.assert_seam_reports(self, cases)

    def test_a_second_import_builds_the_enumeration(self):
        res, chain = fs.run_seam("nested.add:%s.EmfSetLayout.LayoutModeEnum" % MODULE, """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud.fileformats.emf.emf.records as m
e = m.EmfSetLayout.LayoutModeEnum
print("second:", int(e.LAYOUT_RTL), hasattr(m, "LayoutModeEnum"), m.EmfSetLayout.__name__)
""")
        self.assertIn("second: 1 False EmfSetLayout", res.stdout, res)


if __name__ == "__main__":
    unittest.main()
