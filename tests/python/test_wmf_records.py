"""The WMF record modules quarel.ruzuvud.fileformats.wmf.objects and its
child escaperecords: their construction, the class trees and validity
chains of the records, the constructor groups, the value kinds of the
record properties, module construction failed through the test build's
seams, and the generator's mends on these types."""
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

OBJECTS = "quarel.ruzuvud.fileformats.wmf.objects"
ESCAPES = OBJECTS + ".escaperecords"
CLR_NS = "Quarel.Ruzuvud.FileFormats.Wmf.Objects."
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Wmf.WrpNs_Objects."
WMF_OBJECT = NS + "WrpCs_WmfObjec_EFA98595"
GRAPHIC = NS + "WrpCs_WmfGraph_91A8D5DE"
POINT_OBJECT = NS + "WrpCs_WmfPoint_0B08191B"
SET_PIXEL = NS + "WrpCs_WmfSetPi_201923C2"
EXT_TEXT_OUT = NS + "WrpCs_WmfExtTe_009BE867"
FLOOD_FILL = NS + "WrpCs_WmfFlood_23DBC8B8"
DELETE = NS + "WrpCs_WmfDelet_2EB2FF29"
FILL = NS + "WrpCs_WmfFillR_AD5A0064"
FRAME = NS + "WrpCs_WmfFrame_C7C8EB22"
INVERT = NS + "WrpCs_WmfInver_2011EF0C"
PAINT = NS + "WrpCs_WmfPaint_B0C78E0E"
SELECT_CLIP = NS + "WrpCs_WmfSelec_94371C88"
SELECT = NS + "WrpCs_WmfSelec_F7CE4927"
CREATE_FONT = NS + "WrpCs_WmfCreat_87B55549"
CREATE_PATTERN = NS + "WrpCs_WmfCreat_B00F57B1"
ESCAPE = NS + "WrpCs_WmfEscap_6B0A011A"
RECORD = NS + "WrpCs_WmfRecor_2FC6C5A1"
POST_SCRIPT = NS + "WrpNs_EscapeRecords.WrpCs_WmfEscap_B5E1E2FE"
ESCAPE_BASE = NS + "WrpNs_EscapeRecords.WrpCs_WmfEscap_923F694E"
SET_MAP_MODE = NS + "WrpCs_WmfSetMa_2F8E36B0"
ROUND_RECT = NS + "WrpCs_WmfRound_603D0F8E"
SET_TEXT_COLOR = NS + "WrpCs_WmfSetTe_A0443EA9"
REFERENCED = fs.CHAINED

# The Python bases of the records whose base is not WmfObject.
BASES = {
    "WmfArc": "WmfRectangle", "WmfChord": "WmfRectangle", "WmfEllipse": "WmfRectangle",
    "WmfExcludeClipRect": "WmfRectangle", "WmfPie": "WmfRectangle", "WmfRoundRect": "WmfRectangle",
    "WmfBitBlt": "WmfStretchBlt", "WmfExtFloodFill": "WmfFloodFill",
    "WmfScaleViewportExt": "WmfScaleWindowExt", "WmfTextOut": "WmfExtTextOut",
    "WmfCreateBrushInDirect": "WmfGraphicObject", "WmfCreateFontInDirect": "WmfGraphicObject",
    "WmfCreatePalette": "WmfGraphicObject", "WmfCreatePatternBrush": "WmfGraphicObject",
    "WmfCreatePenInDirect": "WmfGraphicObject", "WmfCreateRegion": "WmfGraphicObject",
    "WmfDibCreatePatternBrush": "WmfGraphicObject",
    "WmfExtTextOut": "WmfPointObject", "WmfLineTo": "WmfPointObject", "WmfMoveTo": "WmfPointObject",
    "WmfOffsetClipRgn": "WmfPointObject", "WmfOffsetViewPortOrg": "WmfPointObject",
    "WmfOffsetWindowOrg": "WmfPointObject", "WmfPatBlt": "WmfPointObject",
    "WmfSetPixel": "WmfPointObject", "WmfSetViewportExt": "WmfPointObject",
    "WmfSetViewportOrg": "WmfPointObject", "WmfSetWindowExt": "WmfPointObject",
    "WmfSetWindowOrg": "WmfPointObject",
}
# The structures of the module, which are no records.
STRUCTURES = ("WmfBitmap16", "WmfBitmapBaseHeader", "WmfBitmapCoreHeader", "WmfBitmapInfoHeader",
              "WmfCieXyz", "WmfCieXyzTriple", "WmfDeviceIndependentBitmap", "WmfLogColorSpace",
              "WmfLogColorSpaceW", "WmfPitchAndFamily", "WmfRegion", "WmfScanObject")


def modules():
    import quarel.ruzuvud  # noqa: F401
    return sys.modules[OBJECTS], sys.modules[ESCAPES]


def own_names(module):
    return [k for k in vars(module) if not k.startswith("__")]


def records(module):
    return [getattr(module, k) for k in own_names(module)
            if isinstance(getattr(module, k), type) and k not in STRUCTURES]


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.model, cls.types = fs.model_tables()[:2]
        cls.o, cls.esc = modules()

    def test_attributes_stand_in_their_order_and_the_package_attributes_last(self):
        o, esc = self.o, self.esc
        self.assertIs(self.r.fileformats.wmf.objects, o)
        self.assertIs(o.escaperecords, esc)
        names = own_names(o)
        self.assertEqual(names[0], "escaperecords")
        types = names[1:]
        self.assertEqual(types, sorted(types, key=lambda n: n.encode()))
        self.assertLess(types.index("WmfBitBlt"), types.index("WmfBitmap16"))
        self.assertLess(types.index("WmfPolyPolygon"), types.index("WmfPolygon"))
        self.assertEqual(types, self.model[OBJECTS]["types"])
        self.assertEqual(list(vars(o))[-1], "__path__")
        self.assertEqual((o.__package__, o.__path__, o.__doc__), (OBJECTS, [], None))
        self.assertEqual(own_names(esc), ["WmfEscapeEnhancedMetafile", "WmfEscapePostScript",
                                          "WmfEscapeRecordBase"])
        self.assertEqual(esc.__package__, OBJECTS)
        self.assertFalse(hasattr(esc, "__path__"))
        self.assertEqual([k for k in vars(o) if callable(getattr(o, k)) and
                          not isinstance(getattr(o, k), type)], [])

    def test_the_class_trees(self):
        o, esc = self.o, self.esc
        meta = self.r.fileformats.emf.MetaObject
        self.assertIs(o.WmfObject.__base__, meta)
        self.assertIs(o.WmfRecord.__base__, meta)
        self.assertFalse(issubclass(o.WmfRecord, o.WmfObject))
        self.assertIs(esc.WmfEscapeRecordBase.__base__, o.WmfObject)
        for cls in (esc.WmfEscapeEnhancedMetafile, esc.WmfEscapePostScript):
            self.assertIs(cls.__base__, esc.WmfEscapeRecordBase)
        for cls in records(o):
            name = cls.__name__
            with self.subTest(name):
                if name in ("WmfObject", "WmfRecord"):
                    continue
                self.assertIs(cls.__base__, getattr(o, BASES.get(name, "WmfObject")))

    def test_markers_tables_and_names_follow_the_model(self):
        o, esc = self.o, self.esc
        for cls in records(o) + records(esc):
            info = self.types[cls.__module__ + "." + cls.__name__]
            with self.subTest(cls.__name__):
                d = vars(cls)
                self.assertIsNone(d["_quarel_clr_host"])
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                self.assertNotIn("_additional_interfaces", d)
                self.assertNotIn("_implicit_interfaces", d)
                names = info["method_table"] + info["property_table"]
                self.assertEqual([k for k in d if k in names], names)
                self.assertEqual(info["method_table"],
                                 ["get_type", "_type_of", "_cast_to", "_cast_from",
                                  "_reinterpret_obj", "_cast_as", "_is_assignable"])
                with self.assertRaises(TypeError):
                    type("Sub", (cls,), {})
        with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
            o.WmfObject()
        # the CLR's own spellings
        for name in ("WmfDibStrechBlt", "WmfOffsetViewPortOrg", "WmfSetPalentries",
                     "WmfSetStretchbltMode", "WmfCreatePenInDirect"):
            self.assertTrue(hasattr(o, name), name)

    def test_palette_start_is_a_read_only_static_field(self):
        cls = self.o.WmfCreatePalette
        rec = cls()
        self.assertIsInstance(cls.PALETTE_START, int)
        self.assertEqual(rec.PALETTE_START, cls.PALETTE_START)
        with self.assertRaises(TypeError):
            cls.PALETTE_START = 1
        with self.assertRaises(AttributeError):
            rec.PALETTE_START = 1
        self.assertEqual(rec.PALETTE_START, cls.PALETTE_START)

    def test_registry_names_give_the_record_types(self):
        import quarel_standin as sc
        o, esc = self.o, self.esc
        cases = [(CLR_NS + "EscapeRecords.WmfEscapePostScript", esc.WmfEscapePostScript),
                 (CLR_NS + "EscapeRecords.WmfEscapeRecordBase", esc.WmfEscapeRecordBase),
                 (CLR_NS + "WmfUntyped", o.WmfUntyped), (CLR_NS + "WmfRecord", o.WmfRecord),
                 (CLR_NS + "WmfDibStrechBlt", o.WmfDibStrechBlt),
                 (CLR_NS + "WmfOffsetViewPortOrg", o.WmfOffsetViewPortOrg)]
        for clr, cls in cases:
            with self.subTest(clr):
                self.assertEqual(self.types[cls.__module__ + "." + cls.__name__]["clr"], clr)
                status, w = sc.clr_try_write_tpo(sc.create_object(clr), sc.type_id(clr))
                self.assertEqual(status, 1)
                self.assertIs(type(w), cls)

    @support.standin_only(support.LOOKUP_LOG)
    def test_nothing_binds_at_import(self):
        res = support.run_python("""
            import quarel_standin as sc
            import quarel.ruzuvud
            from quarel.ruzuvud.fileformats.wmf import objects
            print(len([l for l in sc.delegate_lookups() if ".WrpNs_Wmf.WrpNs_Objects." in l[1]]))
            objects.WmfTextOut._type_of()
            print(sorted(set(l[1].rpartition(".")[2] for l in sc.delegate_lookups()
                             if ".WrpNs_Wmf.WrpNs_Objects." in l[1])))
        """)
        self.assertEqual(res.returncode, 0, res)
        lines = res.stdout.splitlines()
        self.assertEqual(lines[0], "0")
        # the first use binds the type and its base chain, nothing else
        self.assertEqual(lines[1], str(["WrpCs_WmfExtTe_009BE867", "WrpCs_WmfObjec_EFA98595",
                                        "WrpCs_WmfPoint_0B08191B", "WrpCs_WmfTextO_D98C3781"]))


class WmfTestCase(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(WmfTestCase, cls).setUpClass()
        cls.o, cls.esc = modules()
        cls.consts = sys.modules["quarel.ruzuvud.fileformats.wmf.consts"]

    def sent(self, entry):
        """The arguments after the instance of every logged call of `entry`."""
        return [c[2][1:] for c in self.gen.calls() if c[1] == entry]

    def handle_of(self, obj):
        return gm.logged_object(obj)


class ConstructorGroupTest(WmfTestCase):

    def test_each_group_reaches_the_candidate_that_parses(self):
        o = self.o
        pen, region, brush = o.WmfCreatePenInDirect(), o.WmfCreateRegion(), o.WmfCreateBrushInDirect()
        p, r, b = self.handle_of(pen), self.handle_of(region), self.handle_of(brush)
        cases = [
            (o.WmfDeleteObject, (pen,), {}, DELETE, "ctor_000_WmfDeleteObject", (p,)),
            (o.WmfDeleteObject, (), {"deleted_object": pen}, DELETE, "ctor_000_WmfDeleteObject", (p,)),
            (o.WmfDeleteObject, (None,), {}, DELETE, "ctor_000_WmfDeleteObject", (None,)),
            (o.WmfDeleteObject, (), {}, DELETE, "ctor_001_WmfDeleteObject", ()),
            (o.WmfFillRegion, (), {}, FILL, "ctor_000_WmfFillRegion", ()),
            (o.WmfFillRegion, (region, brush), {}, FILL, "ctor_001_WmfFillRegion", (r, b)),
            (o.WmfFillRegion, (brush, region), {}, FILL, "ctor_001_WmfFillRegion", (b, r)),
            (o.WmfFillRegion, (), {"region": region, "brush": brush}, FILL, "ctor_001_WmfFillRegion",
             (r, b)),
            (o.WmfFillRegion, (None, None), {}, FILL, "ctor_001_WmfFillRegion", (None, None)),
            (o.WmfFrameRegion, (), {}, FRAME, "ctor_000_WmfFrameRegion", ()),
            (o.WmfFrameRegion, (region,), {"brush": brush}, FRAME, "ctor_001_WmfFrameRegion", (r, b)),
            (o.WmfInvertRegion, (), {}, INVERT, "ctor_001_WmfInvertRegion", ()),
            (o.WmfInvertRegion, (region,), {}, INVERT, "ctor_000_WmfInvertRegion", (r,)),
            (o.WmfInvertRegion, (), {"region": None}, INVERT, "ctor_000_WmfInvertRegion", (None,)),
            (o.WmfPaintRegion, (), {}, PAINT, "ctor_000_WmfPaintRegion", ()),
            (o.WmfPaintRegion, (), {"region": region}, PAINT, "ctor_001_WmfPaintRegion", (r,)),
            (o.WmfSelectClipRegion, (), {}, SELECT_CLIP, "ctor_000_WmfSelectClipRegion", ()),
            (o.WmfSelectClipRegion, (None,), {}, SELECT_CLIP, "ctor_001_WmfSelectClipRegion", (None,)),
            (o.WmfSelectClipRegion, (region,), {}, SELECT_CLIP, "ctor_001_WmfSelectClipRegion", (r,)),
            (o.WmfSelectObject, (), {}, SELECT, "ctor_001_WmfSelectObject", ()),
            (o.WmfSelectObject, (), {"wmf_object": None}, SELECT, "ctor_000_WmfSelectObject", (None,)),
            (o.WmfSelectObject, (pen,), {}, SELECT, "ctor_000_WmfSelectObject", (p,)),
        ]
        for cls, args, kwargs, clr, entry, logged in cases:
            with self.subTest(entry=entry, args=args, kwargs=kwargs):
                self.gen.clear_calls()
                obj = cls(*args, **kwargs)
                self.assertIs(type(obj), cls)
                self.assertEqual([(c[0], c[1], c[2]) for c in self.gen.calls()], [(clr, entry, logged)])
                self.assertIsNone(sys.exc_info()[0])

    def test_no_candidate_gives_both_texts_in_candidate_order(self):
        o = self.o
        region, brush = o.WmfCreateRegion(), o.WmfCreateBrushInDirect()
        conv = "can't build WmfGraphicObject value from 'int'"
        cases = [
            (o.WmfDeleteObject, (5,), {}, [conv, None]),
            (o.WmfDeleteObject, (region, 1), {}, [None, None]),
            (o.WmfDeleteObject, (), {"x": 1}, [None, None]),
            (o.WmfFillRegion, (region,), {}, [None, None]),
            (o.WmfFillRegion, (5, brush), {}, [None, conv]),
            (o.WmfFrameRegion, (region, 5), {}, [None, conv]),
            (o.WmfInvertRegion, (5,), {}, [conv, None]),
            (o.WmfPaintRegion, (1, 2), {}, [None, None]),
            (o.WmfSelectClipRegion, (5,), {}, [None, conv]),
            (o.WmfSelectObject, (region, brush), {}, [None, None]),
        ]
        for cls, args, kwargs, texts in cases:
            with self.subTest(cls=cls.__name__, args=args, kwargs=kwargs):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    cls(*args, **kwargs)
                self.assertEqual(len(cm.exception.args), 1)
                messages = cm.exception.args[0]
                self.assertIsInstance(messages, list)
                self.assertEqual(len(messages), 2)
                for text, message in zip(texts, messages):
                    self.assertIsInstance(message, str)
                    if text is not None:
                        self.assertEqual(message, text)
                    else:
                        self.assertNotIn("WmfGraphicObject", message)
                self.assertEqual(self.gen.calls(), [])

    def test_a_single_constructor_reports_the_parser_itself(self):
        o, esc = self.o, self.esc
        for call in (lambda: o.WmfEof(1), lambda: o.WmfAnimatePalette(start=0),
                     lambda: o.WmfEscape(None), lambda: o.WmfExcludeClipRect(1),
                     lambda: o.WmfPolyLine(points=[]), lambda: o.WmfRecord(1),
                     lambda: esc.WmfEscapePostScript(1)):
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)
        self.assertEqual(self.gen.calls(), [])

    def test_a_wrapper_of_another_record_goes_to_the_assignability_test(self):
        o = self.o
        eof = o.WmfEof()
        self.gen.script(GRAPHIC, "btp_IsAssignable", 0)
        with self.assertRaises(TypeError) as cm:
            o.WmfSelectObject(eof)
        self.assertEqual(cm.exception.args[0][0], "can't build WmfGraphicObject value from "
                         "'quarel.ruzuvud.fileformats.wmf.objects.WmfEof'")
        self.assertIn((GRAPHIC, "btp_IsAssignable"), [c[:2] for c in self.control.call_log()])
        self.gen.script(GRAPHIC, "btp_IsAssignable", 1)
        self.gen.clear_calls()
        o.WmfSelectObject(eof)
        self.assertEqual([c[1:3] for c in self.gen.calls()],
                         [("ctor_000_WmfSelectObject", (self.handle_of(eof),))])

    def test_a_candidate_that_raises_is_final(self):
        o = self.o
        cases = [(o.WmfInvertRegion, INVERT, "ctor_000_WmfInvertRegion", (None,)),
                 (o.WmfSelectObject, SELECT, "ctor_000_WmfSelectObject", (None,)),
                 (o.WmfDeleteObject, DELETE, "ctor_000_WmfDeleteObject", (None,)),
                 (o.WmfPaintRegion, PAINT, "ctor_000_WmfPaintRegion", ())]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                self.gen.clear_calls()
                self.control.clear_call_log()
                self.control.throw_next(clr, entry, "System.ArgumentException", "no object")
                with self.assertRaises(RuntimeError) as cm:
                    cls(*args)
                self.assertEqual(str(cm.exception),
                                 "Proxy error(System.ArgumentException): no object")
                self.assertEqual([c[1] for c in self.control.call_log() if c[0] == clr and
                                  c[1].startswith("ctor_")], [entry])


class ValueKindTest(WmfTestCase):

    def layout_mode(self):
        return sys.modules["quarel.ruzuvud.fileformats.emf.emf.records"].EmfSetLayout.LayoutModeEnum

    def write(self, obj, name, value):
        self.gen.clear_calls()
        setattr(obj, name, value)
        entries = [c for c in self.gen.calls() if c[1].startswith("set_")]
        self.assertEqual(len(entries), 1)
        return entries[0][2][1]

    def test_accepted_values_reach_the_clr_as_their_kind(self):
        o, esc, c, r = self.o, self.esc, self.consts, self.r
        palette = r.fileformats.emf.emf.objects.EmfLogPalette
        pal = self.gen.instance(palette, "Quarel.Ruzuvud.FileFormats.Emf.Emf.Objects.EmfLogPalette")
        ps = esc.WmfEscapePostScript()
        pt = r.Point(1, 2)
        # (record, property, value, what the CLR side receives)
        cases = [
            (o.WmfRoundRect(), "height", -32768, -32768),
            (o.WmfRoundRect(), "width", 32767, 32767),
            (o.WmfSetBkColor(), "color_ref", -2147483648, -2147483648),
            (o.WmfSetBkColor(), "color_ref", 2147483647, 2147483647),
            # an int subclass passes its value, an enumeration member too
            (o.WmfSetBkColor(), "color_ref", c.WmfMixMode.OPAQUE, 2),
            (o.WmfRecord(), "size", -2 ** 63, -2 ** 63),
            (o.WmfRecord(), "size", 2 ** 63 - 1, 2 ** 63 - 1),
            (o.WmfSetTextColor(), "extended_byte", 255, 255),
            (o.WmfExtTextOut(), "extended_byte", 0, 0),
            (esc.WmfEscapeRecordBase(), "checked", True, True),
            (o.WmfSetMapMode(), "map_mode", c.WmfMapMode.ANISOTROPIC, 8),
            (o.WmfSetBkMode(), "bk_mode", c.WmfMixMode.OPAQUE, 2),
            (o.WmfRecord(), "record_type", c.WmfRecordType.NONE, -1),
            (o.WmfSetTextAlign(), "text_align",
             c.WmfTextAlignmentModeFlags.UPDATECP | c.WmfTextAlignmentModeFlags.BOTTOM, 9),
            (o.WmfSetStretchbltMode(), "stretch_mode", c.StretchMode.HALF_TONE, 4),
            (o.WmfSetLayout(), "layout_mode", self.layout_mode().LAYOUT_RTL, 1),
            (o.WmfSetPalentries(), "log_palette", None, None),
            (o.WmfSetPalentries(), "log_palette", pal, self.handle_of(pal)),
            (o.WmfEscape(), "escape_record", ps, self.handle_of(ps)),
            (o.WmfEscape(), "escape_record", None, None),
            (o.WmfCreateRegion(), "region", None, None),
            (o.WmfDibBitBlt(), "source", None, None),
            (o.WmfCreatePatternBrush(), "pattern", b"abc", b"abc"),
            (o.WmfCreatePatternBrush(), "pattern", memoryview(bytearray(b"xy")), b"xy"),
            (o.WmfCreatePatternBrush(), "pattern", b"", b""),
            (o.WmfCreatePatternBrush(), "pattern", None, None),
            (o.WmfExtTextOut(), "text", None, None),
            (o.WmfExtTextOut(), "text", "a\U0001F600", "a\U0001F600"),
            (esc.WmfEscapePostScript(), "post_script_part", "\u00e9\u4e2d", "\u00e9\u4e2d"),
            (o.WmfPolyLine(), "a_points", None, None),
        ]
        for obj, name, value, logged in cases:
            with self.subTest(type(obj).__name__ + "." + name, value=value):
                self.assertEqual(self.write(obj, name, value), logged)
        # sequences pass as themselves: a list as kind 2, any other sized sequence as kind 3
        points = [pt, pt]
        rows = [[pt, pt], (pt,), None]
        seqs = [(o.WmfPolyLine(), "a_points", points, 2), (o.WmfPolygon(), "a_points", (pt,), 3),
                (o.WmfPolyLine(), "a_points", "", 3),
                (o.WmfPolyPolygon(), "a_points", rows, 2),
                (o.WmfPolyPolygon(), "a_points_per_polygon", [3, 4], 2),
                (o.WmfSetRelabs(), "parameters", (1, -2), 3), (o.WmfUntyped(), "parameters", [7], 2),
                (o.WmfExtTextOut(), "dx", [-32768, 32767], 2)]
        for obj, name, value, kind in seqs:
            with self.subTest(type(obj).__name__ + "." + name, kind=kind):
                self.assertEqual(self.write(obj, name, value)[:2], ("python", kind))
        # a typed array wrapper passes its CLR array
        arr = o.WmfPolyLine().a_points
        self.assertEqual(self.write(o.WmfPolygon(), "a_points", arr), self.handle_of(arr))

    def test_refused_values_raise_before_the_clr(self):
        o, esc, c, r = self.o, self.esc, self.consts, self.r
        pt = r.Point(1, 2)
        cases = [
            (o.WmfRoundRect(), "height", 32768, OverflowError, "value '32768' is out of the INT16 range"),
            (o.WmfFloodFill(), "x_start", -32769, OverflowError,
             "value '-32769' is out of the INT16 range"),
            (o.WmfRoundRect(), "height", True, TypeError, "integer argument expected, got 'bool'"),
            (o.WmfPatBlt(), "width", 1.5, TypeError, "integer argument expected, got 'float'"),
            (o.WmfSetBkColor(), "color_ref", 4294967295, OverflowError,
             "value '4294967295' is out of the INT32 range"),
            (o.WmfGraphicObject(), "index", 2147483648, OverflowError,
             "value '2147483648' is out of the INT32 range"),
            (o.WmfRecord(), "size", 2 ** 63, OverflowError, None),
            (o.WmfRecord(), "size", True, TypeError, "integer argument expected, got 'bool'"),
            (o.WmfSetTextColor(), "extended_byte", 256, OverflowError,
             "value '256' is out of the UINT8 range"),
            (o.WmfSetTextColor(), "extended_byte", -1, OverflowError, None),
            (esc.WmfEscapeRecordBase(), "checked", 1, TypeError, "can't build bool from 'int'"),
            (o.WmfSetMapMode(), "map_mode", 1, TypeError, "can't build WmfMapMode value from 'int'"),
            (o.WmfSetRop2(), "draw_mode", c.WmfMixMode.TRANSPARENT, TypeError,
             "can't build WmfBinaryRasterOperation value from 'WmfMixMode'"),
            (o.WmfStretchDib(), "color_usage", c.WmfTernaryRasterOperation.BLACKNESS, TypeError,
             "can't build WmfColorUsageEnum value from 'WmfTernaryRasterOperation'"),
            (o.WmfExtFloodFill(), "mode", True, TypeError,
             "can't build WmfFloodFillMode value from 'bool'"),
            (o.WmfSetLayout(), "layout_mode", 1, TypeError, "can't build LayoutModeEnum value from 'int'"),
            (o.WmfPointObject(), "point", None, TypeError, "can't build Point value from 'NoneType'"),
            (o.WmfArc(), "end_arc", 5, TypeError, "can't build Point value from 'int'"),
            (o.WmfIntersectClipRect(), "rectangle", None, TypeError,
             "can't build Rectangle value from 'NoneType'"),
            (o.WmfSetPalentries(), "log_palette", 5, TypeError,
             "can't build EmfLogPalette value from 'int'"),
            (o.WmfStretchBlt(), "bitmap", "x", TypeError, "can't build WmfBitmap16 value from 'str'"),
            (o.WmfEscape(), "escape_record", 5, TypeError,
             "can't build WmfEscapeRecordBase value from 'int'"),
            (o.WmfPolyLine(), "a_points", 5, TypeError, "can't build Array value from 'int'"),
            (o.WmfPolyLine(), "a_points", pt, TypeError,
             "can't build Array value from 'quarel.ruzuvud.Point'"),
            (o.WmfPolyLine(), "a_points", {}, TypeError, "can't build Array value from 'dict'"),
            (o.WmfPolyLine(), "a_points", (p for p in ()), TypeError,
             "can't build Array value from 'generator'"),
            (o.WmfCreatePatternBrush(), "pattern", "ab", TypeError, "can't build byte[] from 'str'"),
            (o.WmfExtTextOut(), "text", b"ab", TypeError, "can't build String from 'bytes'"),
            (esc.WmfEscapePostScript(), "post_script_part", 5, TypeError,
             "can't build String from 'int'"),
        ]
        fs.assert_setters_refuse(self, cases, lambda obj, name: type(obj).__name__ + "." + name)

    def test_elements_are_read_during_the_call_up_to_the_first_refusal(self):
        o, r = self.o, self.r
        pt = r.Point(1, 2)
        cases = [(o.WmfPolyLine(), "a_points", [pt, 5], "can't build Point value from 'int'"),
                 (o.WmfPolygon(), "a_points", "ab", "can't build Point value from 'str'"),
                 (o.WmfPolyPolygon(), "a_points", [[pt], 5], "can't build Array value from 'int'"),
                 (o.WmfPolyPolygon(), "a_points", [(pt, None)], "can't build Point value from 'NoneType'"),
                 (o.WmfPolyPolygon(), "a_points_per_polygon", [3, True],
                  "integer argument expected, got 'bool'"),
                 (o.WmfExtTextOut(), "dx", [1, 40000], "value '40000' is out of the INT16 range"),
                 (o.WmfUntyped(), "parameters", (1, 2 ** 31), "value '2147483648' is out of the INT32 range")]
        for obj, name, value, text in cases:
            with self.subTest(type(obj).__name__ + "." + name, value=value):
                with self.assertRaises((TypeError, OverflowError)) as cm:
                    setattr(obj, name, value)
                self.assertEqual(str(cm.exception), text)

    def test_results_come_back_as_their_declared_kinds(self):
        o, esc, c, r = self.o, self.esc, self.consts, self.r
        from quarel.ruzuvud._wrpgen import _generic
        rr, pixel, text = o.WmfRoundRect(), o.WmfSetPixel(), o.WmfSetTextColor()
        scripted = [(ROUND_RECT, "get_Height", -1, lambda: rr.height, -1),
                    (SET_PIXEL, "get_ColorRef", -16711936, lambda: pixel.color_ref, -16711936),
                    (SET_TEXT_COLOR, "get_ExtendedByte", 255, lambda: text.extended_byte, 255),
                    (RECORD, "get_Size", -2 ** 63, lambda: o.WmfRecord().size, -2 ** 63),
                    (SET_MAP_MODE, "get_MapMode", 8, lambda: o.WmfSetMapMode().map_mode,
                     c.WmfMapMode.ANISOTROPIC)]
        for clr, entry, value, call, want in scripted:
            with self.subTest(entry):
                self.gen.script(clr, entry, value, count=1)
                got = call()
                self.assertEqual(got, want)
                self.assertIs(type(got), type(want))
        self.gen.script(SET_MAP_MODE, "get_MapMode", 99, count=1)
        with self.assertRaises(ValueError):
            o.WmfSetMapMode().map_mode
        layout = o.WmfSetLayout()
        layout.layout_mode = self.layout_mode().LAYOUT_BITMAPORIENTATIONPRESERVED
        self.assertIs(layout.layout_mode, self.layout_mode().LAYOUT_BITMAPORIENTATIONPRESERVED)
        align = o.WmfSetTextAlign()
        align.text_align = c.WmfTextAlignmentModeFlags.UPDATECP | c.WmfTextAlignmentModeFlags.RIGHT
        self.assertEqual(int(align.text_align), 3)
        self.assertIsInstance(align.text_align, c.WmfTextAlignmentModeFlags)
        # each read makes a new wrapper of the declared type
        arc = o.WmfArc()
        arc.start_arc = r.Point(3, 4)
        first, second = arc.start_arc, arc.start_arc
        self.assertIs(type(first), r.Point)
        self.assertIsNot(first, second)
        self.assertEqual((first.x, first.y), (3, 4))
        kinds = [(lambda: o.WmfPolyLine().a_points, _generic._ArrayWrapper_D065E58A),
                 (lambda: o.WmfPolyPolygon().a_points, _generic._ArrayWrapper_8E76FE13),
                 (lambda: o.WmfPolyPolygon().a_points_per_polygon, _generic._ArrayWrapper_A4A29720),
                 (lambda: o.WmfSetRelabs().parameters, _generic._ArrayWrapper_A2718E40),
                 (lambda: o.WmfExtTextOut().dx, _generic._ArrayWrapper_A2718E40)]
        for call, kind in kinds:
            with self.subTest(kind.__name__):
                self.assertIs(type(call()), kind)
        # a record read back is of the declared class, whatever the CLR object is
        esc_rec = o.WmfEscape()
        esc_rec.escape_record = esc.WmfEscapePostScript()
        got = esc_rec.escape_record
        self.assertIs(type(got), esc.WmfEscapeRecordBase)
        self.assertEqual(self.gen.object_of(got)[0], CLR_NS + "EscapeRecords.WmfEscapePostScript")
        # bytes are a new bytearray on every read
        brush = o.WmfCreatePatternBrush()
        brush.pattern = b"ab"
        a, b = brush.pattern, brush.pattern
        self.assertEqual((type(a), a), (bytearray, bytearray(b"ab")))
        a[0:1] = b"z"
        self.assertEqual(b, bytearray(b"ab"))
        self.assertEqual(brush.pattern, bytearray(b"ab"))

    def test_the_assignability_test_decides_for_other_wrappers(self):
        o, r = self.o, self.r
        pal = o.WmfSetPalentries()
        palette = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_Emf.WrpNs_Objects." \
                  "WrpCs_EmfLogPa_73C40B70"
        self.gen.script(palette, "btp_IsAssignable", 0)
        with self.assertRaises(TypeError) as cm:
            pal.log_palette = pal
        self.assertEqual(str(cm.exception), "can't build EmfLogPalette value from "
                         "'quarel.ruzuvud.fileformats.wmf.objects.WmfSetPalentries'")
        self.gen.script(ESCAPE_BASE, "btp_IsAssignable", 0)
        with self.assertRaises(TypeError) as cm:
            o.WmfEscape().escape_record = o.WmfUntyped()
        self.assertEqual(str(cm.exception), "can't build WmfEscapeRecordBase value from "
                         "'quarel.ruzuvud.fileformats.wmf.objects.WmfUntyped'")
        self.gen.script(ESCAPE_BASE, "btp_IsAssignable", 1)
        untyped = o.WmfUntyped()
        self.assertEqual(self.write(o.WmfEscape(), "escape_record", untyped), self.handle_of(untyped))
        with self.assertRaises(TypeError) as cm:
            o.WmfChord().radial1 = r.Rectangle(0, 0, 1, 1)
        self.assertEqual(str(cm.exception), "can't build Point value from 'quarel.ruzuvud.Rectangle'")


class InheritedMemberTest(WmfTestCase):

    def test_inherited_properties_go_through_the_base_binding(self):
        o, esc = self.o, self.esc
        cases = [(o.WmfTextOut(), "point", POINT_OBJECT, "get_Point"),
                 (o.WmfTextOut(), "text", EXT_TEXT_OUT, "get_Text"),
                 (o.WmfExtFloodFill(), "color_ref", FLOOD_FILL, "get_ColorRef"),
                 (o.WmfBitBlt(), "raster_operation", NS + "WrpCs_WmfStret_D7332724",
                  "get_RasterOperation"),
                 (o.WmfScaleViewportExt(), "x_num", NS + "WrpCs_WmfScale_DF10B6B4", "get_XNum"),
                 (o.WmfExcludeClipRect(), "rectangle", NS + "WrpCs_WmfRecta_73852BEA", "get_Rectangle"),
                 (esc.WmfEscapeEnhancedMetafile(), "data", ESCAPE_BASE, "get_Data")]
        for obj, name, clr, entry in cases:
            with self.subTest(type(obj).__name__ + "." + name):
                self.gen.clear_calls()
                getattr(obj, name)
                self.assertEqual([c[:2] for c in self.gen.calls()], [(clr, entry)])
                self.assertNotIn(name, vars(type(obj)))


class MendTest(WmfTestCase):

    def test_a_raising_constructor_keeps_no_handle(self):
        o, esc = self.o, self.esc
        cases = [(o.WmfTextOut, NS + "WrpCs_WmfTextO_D98C3781", "ctor_000_WmfTextOut", ()),
                 (o.WmfDeleteObject, DELETE, "ctor_001_WmfDeleteObject", ()),
                 (o.WmfFillRegion, FILL, "ctor_001_WmfFillRegion", (None, None)),
                 (esc.WmfEscapePostScript, POST_SCRIPT, "ctor_000_WmfEscapePostScript", ())]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)

    def test_init_again_releases_the_earlier_handle(self):
        o = self.o
        fs.assert_init_again_releases(
            self, ((o.WmfEof, ()), (o.WmfSelectObject, (None,)), (o.WmfPaintRegion, ())))

    def test_empty_instances_and_deleted_properties_are_refused(self):
        o, esc = self.o, self.esc
        for cls, name in ((o.WmfPointObject, "point"), (o.WmfTextOut, "text"),
                          (esc.WmfEscapeRecordBase, "data"), (o.WmfRecord, "size")):
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                empty = cls.__new__(cls)
                with self.assertRaises(TypeError) as cm:
                    getattr(empty, name)
                self.assertEqual(str(cm.exception), "'%s.%s' object holds no CLR object"
                                 % (cls.__module__, cls.__name__))
                with self.assertRaises(TypeError) as cm:
                    delattr(cls(), name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual([c for c in self.gen.calls() if not c[1].startswith("ctor_")], [])

    def test_null_strings_and_bytes_are_none(self):
        o, esc = self.o, self.esc
        cases = [(lambda: o.WmfExtTextOut().text), (lambda: o.WmfCreateFontInDirect().extended_bytes),
                 (lambda: esc.WmfEscapeRecordBase().data),
                 (lambda: esc.WmfEscapePostScript().post_script_part),
                 (lambda: esc.WmfEscapeEnhancedMetafile().enhanced_metafile_data)]
        for call in cases:
            self.assertIsNone(call())

    def test_a_result_beside_a_pending_exception_is_released(self):
        o = self.o
        esc_rec, font = o.WmfEscape(), o.WmfCreateFontInDirect()
        cases = [(ESCAPE, "get_EscapeRecord", lambda: esc_rec.escape_record,
                  dict(new_object=CLR_NS + "EscapeRecords.WmfEscapePostScript")),
                 (NS + "WrpCs_WmfPoint_0B08191B", "get_Point", lambda: o.WmfLineTo().point,
                  dict(new_object="Quarel.Ruzuvud.Point")),
                 (CREATE_FONT, "get_ExtendedBytes", lambda: font.extended_bytes, dict(value=b"ab"))]
        for clr, entry, call, what in cases:
            with self.subTest(entry):
                before = self.control.handle_counts()
                self.gen.script(clr, entry, count=1, exception=("System.Exception", "late"), **what)
                with self.assertRaises(RuntimeError):
                    call()
                after = self.control.handle_counts()
                self.assertEqual(after["live"], before["live"])

    def test_is_assignable_with_a_failing_clr_call_raises(self):
        rec = self.o.WmfTextOut()
        self.control.throw_next(NS + "WrpCs_WmfTextO_D98C3781", "btp_IsAssignable", "System.Exception",
                                "asked and failed")
        with self.assertRaises(RuntimeError):
            self.o.WmfTextOut._is_assignable(rec)
        self.assertIs(self.o.WmfTextOut._is_assignable("x"), False)

    def test_cast_helpers_wrap_as_the_asking_type(self):
        o, esc = self.o, self.esc
        ps = esc.WmfEscapePostScript()
        for cls in (o.WmfUntyped, o.WmfRecord, esc.WmfEscapeRecordBase):
            with self.subTest(cls.__name__):
                self.gen.script(self.clr_class(cls), "btp_CastTo",
                                new_object=CLR_NS + "EscapeRecords.WmfEscapePostScript", status=1, count=1)
                result = cls._cast_to(ps)
                self.assertEqual(result.status, 1)
                self.assertIs(type(result.value), cls)
                self.gen.script(self.clr_class(cls), "btp_CastAs",
                                new_object=CLR_NS + "EscapeRecords.WmfEscapePostScript", status=1, count=1)
                self.assertIs(type(cls._cast_as(ps).value), cls)
                cast_from = ps._cast_from(ps)
                self.assertEqual((cast_from.status, cast_from.value), (0, None))

    def clr_class(self, cls):
        info = [t for t in gm.load_model()["types"] if t["python"] == cls.__module__ + "." + cls.__name__]
        return info[0]["clr_class"]

    def test_repeated_use_leaks_no_handle(self):
        o, esc, r = self.o, self.esc, self.r

        def once():
            region, brush = o.WmfCreateRegion(), o.WmfCreateBrushInDirect()
            o.WmfFillRegion(region, brush)
            try:
                o.WmfFillRegion(region)
            except TypeError:
                pass
            o.WmfSelectObject()
            poly = o.WmfPolyPolygon()
            poly.a_points = [[r.Point(1, 2)], None]
            poly.a_points
            try:
                poly.a_points = [[r.Point(1, 2), 5]]
            except TypeError:
                pass
            e = o.WmfEscape()
            e.escape_record = esc.WmfEscapePostScript()
            e.escape_record
            arc = o.WmfArc()
            arc.start_arc = r.Point(1, 1)
            arc.start_arc
            t = o.WmfTextOut()
            t.text = "abc"
            t.dx = (1, 2)
            t.dx
            o.WmfUntyped._cast_as(t)

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """A missing entry point, seen from the type and the types built on it.
    Each case runs in a fresh interpreter."""

    IMPORTS = """
        import quarel.ruzuvud as r
        from quarel.ruzuvud.fileformats.wmf import objects as o
        esc = o.escaperecords
    """

    def run_case(self, missing, cases):
        return fs.by_label(fs.run_validity(self, missing, self.IMPORTS, cases, cause=fs.TEXT))

    def message(self, clr, entry):
        return ("While initializing the host for the '%s (Assembly=WrpInterop.Quarel.Ruzuvud)' "
                "type, an error occurred - Method '%s' not found (error=%d)"
                % (clr, entry, __import__("quarel_standin").E_METHOD_NOT_FOUND))

    def test_a_wmf_object_failure_reaches_every_record_but_the_plain_record(self):
        lines = self.run_case([(WMF_OBJECT, "btp_CastAs")], """
            structures = %r
            for m in (o, esc):
                for name in [k for k in vars(m) if not k.startswith("__")]:
                    cls = getattr(m, name)
                    if isinstance(cls, type) and name not in structures:
                        show(name, cls._type_of)
            show("struct", o.WmfRegion._type_of)
        """ % (STRUCTURES,))
        msg = self.message(WMF_OBJECT, "btp_CastAs")
        self.assertEqual(lines.pop("WmfObject"), [msg, "None"])
        self.assertEqual(lines.pop("WmfRecord"), ["ok"])
        self.assertEqual(lines.pop("struct"), ["ok"])
        for name in ("WmfTextOut", "WmfBitBlt", "WmfCreatePalette", "WmfEscapePostScript", "WmfUntyped"):
            self.assertIn(name, lines)
        for label, line in lines.items():
            self.assertEqual(line, [REFERENCED, msg], label)

    def test_a_point_object_failure_reaches_text_out_through_ext_text_out(self):
        lines = self.run_case([(POINT_OBJECT, "get_Point")], """
            show("own", o.WmfPointObject)
            show("again", lambda: o.WmfPointObject._cast_to(None))
            show("ext", o.WmfExtTextOut)
            show("text", lambda: o.WmfTextOut._is_assignable(None))
            show("pixel", o.WmfSetPixel)
            show("rect", o.WmfRectangle)
            import quarel_standin
            print("bound |", [l[2] for l in quarel_standin.delegate_lookups() if l[1] == %r])
        """ % POINT_OBJECT)
        msg = self.message(POINT_OBJECT, "get_Point")
        self.assertEqual(lines["own"], [msg, "None"])
        self.assertEqual(lines["again"], [msg, "None"])
        for label in ("ext", "text", "pixel"):
            self.assertEqual(lines[label], [REFERENCED, msg], label)
        self.assertEqual(lines["rect"], ["ok"])
        # binding stopped at the missing entry point and was not tried again
        self.assertEqual(lines["bound"], [str(["ctor_000_WmfPointObject", "get_Point"])])

    def test_the_own_failure_beats_the_base_failure(self):
        lines = self.run_case([(SET_PIXEL, "set_ColorRef"), (POINT_OBJECT, "btp_TypeOf"),
                               (ESCAPE_BASE, "get_Checked"), (POST_SCRIPT, "btp_CastTo")], """
            show("pixel", o.WmfSetPixel)
            show("ext", o.WmfExtTextOut)
            show("post", esc.WmfEscapePostScript)
            show("emf", esc.WmfEscapeEnhancedMetafile)
            show("escape", lambda: setattr(o.WmfEscape(), "escape_record", esc.WmfEscapePostScript()))
        """)
        self.assertEqual(lines["pixel"], [self.message(SET_PIXEL, "set_ColorRef"), "None"])
        self.assertEqual(lines["ext"], [REFERENCED, self.message(POINT_OBJECT, "btp_TypeOf")])
        self.assertEqual(lines["post"], [self.message(POST_SCRIPT, "btp_CastTo"), "None"])
        self.assertEqual(lines["emf"], [REFERENCED, self.message(ESCAPE_BASE, "get_Checked")])
        self.assertEqual(lines["escape"], [self.message(POST_SCRIPT, "btp_CastTo"), "None"])


@fs.needs_seams
class ModuleFailureTest(unittest.TestCase):

    def test_each_failure_reports_its_code_then_a_second_import_builds_all(self):
        t = "ImportError: Type initialization internal error (%d) <%s>"
        m = "ImportError: Module initialization internal error (%d) <%s>"
        cases = [("ready:%s.WmfArc" % OBJECTS, [t % (-1015, OBJECTS + ".WmfArc")]),
                 ("ready:%s.WmfEscapePostScript" % ESCAPES, [t % (-1015, ESCAPES + ".WmfEscapePostScript")]),
                 ("add:WmfArc", [t % (-1014, OBJECTS + "," + OBJECTS + ".WmfArc")]),
                 ("add:WmfEscapeRecordBase", [t % (-1014, ESCAPES + "," + ESCAPES + ".WmfEscapeRecordBase")]),
                 ("host:WmfUntyped", [t % (-1016, OBJECTS + ".WmfUntyped")]),
                 ("castable:WmfTextOut", [t % (-1021, OBJECTS + ".WmfTextOut")]),
                 ("child:escaperecords", [m % (-1002, OBJECTS + "," + ESCAPES)]),
                 ("static:PALETTE_START", [t % (-1020, OBJECTS + ".WmfCreatePalette,PALETTE_START")]),
                 ("path:" + OBJECTS, [m % (-1022, OBJECTS)]),
                 # a registry that cannot grow: MemoryError, and nothing else escapes
                 ("registry.add:" + CLR_NS + "EscapeRecords.WmfEscapePostScript", [])]
        second = """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
from quarel.ruzuvud.fileformats.wmf import objects as o
print("second:", o.WmfCreatePalette.PALETTE_START is not None, o.WmfArc.__name__,
      o.escaperecords.WmfEscapePostScript.__base__.__name__, type(o.WmfArc()).__name__)
failed = False
"""
        fs.assert_seam_reports(self, cases, then=second, returncode=None,
                               second="second: True WmfArc WmfEscapeRecordBase WmfArc")

    def test_what_was_done_before_a_failure_stays_done(self):
        probe = """
import quarel_standin as sc
for name in ("EscapeRecords.WmfEscapePostScript", "WmfAnimatePalette", "WmfArc", "WmfUntyped"):
    clr = "%s" + name
    status, w = sc.clr_try_write_tpo(sc.create_object(clr), sc.type_id(clr))
    marked = w is not None and vars(type(w)).get("_quarel_clr_castable_obj", 0) is None
    print("probe:", name, type(w).__name__, marked)
""" % CLR_NS
        cases = [("ready:%s.WmfAnimatePalette" % OBJECTS, ("WmfEscapePostScript", "NoneType",
                                                           "NoneType", "NoneType")),
                 ("add:WmfArc", ("WmfEscapePostScript", "WmfAnimatePalette", "WmfArc", "NoneType"))]
        for point, kinds in cases:
            with self.subTest(point):
                res, _ = fs.run_seam(point, probe)
                got = [l.split()[1:] for l in res.stdout.splitlines() if l.startswith("probe:")]
                self.assertEqual([g[1] for g in got], list(kinds), res)
                self.assertEqual([g[2] for g in got], [str(k != "NoneType") for k in kinds], res)


if __name__ == "__main__":
    unittest.main()
