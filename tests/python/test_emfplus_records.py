"""The EMF+ record classes (fileformats.emf.emfplus.records): the module's
classes, bases, markers and registry entries; binding orders and validity
chains up to MetaObject; the source constructors and the two candidates of
EmfPlusRecord; property values of every kind, read-only and hiding rows; the
cast helpers; CLR failures beside results; module construction failures."""
import gc
import struct
import sys
import textwrap
import unittest

import format_support as fs
import generated_case as gcase
import support

MOD = "quarel.ruzuvud.fileformats.emf.emfplus.records"
CLR_NS = "Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Records."
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
META = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpCs_MetaObje_84749C8C"


def wrapper_class(name, clr):
    return ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_EmfPlus.WrpNs_Records."
            "WrpCs_%s_%s" % (name[:8], clr))


RECORD = wrapper_class("EmfPlusRecord", "578FF222")
DRAWING = wrapper_class("EmfPlusDrawingRecordType", "77F01A16")
DRAW_ARC = wrapper_class("EmfPlusDrawArc", "6262837F")
CLEAR = wrapper_class("EmfPlusClear", "632BA88E")
DRAW_STRING = wrapper_class("EmfPlusDrawString", "67DFEF29")
COMMENT = wrapper_class("EmfPlusComment", "41122BC4")
SERIALIZABLE = wrapper_class("EmfPlusSerializableObject", "B6397C34")
TS_GRAPHICS = wrapper_class("EmfPlusSetTsGraphics", "3A12CE9E")
HEADER = wrapper_class("EmfPlusHeader", "ADB84AC0")

# The module's classes in the order of its type table: name, base, constructible.
CLASSES = """
EmfPlusBeginContainer EmfPlusStateRecordType +
EmfPlusBeginContainerNoParams EmfPlusStateRecordType +
EmfPlusClear EmfPlusDrawingRecordType +
EmfPlusClippingRecordType EmfPlusRecord -
EmfPlusComment EmfPlusRecord +
EmfPlusControlRecordType EmfPlusRecord -
EmfPlusDrawArc EmfPlusDrawingRecordType +
EmfPlusDrawBeziers EmfPlusDrawingRecordType +
EmfPlusDrawClosedCurve EmfPlusDrawingRecordType +
EmfPlusDrawCurve EmfPlusDrawingRecordType +
EmfPlusDrawDriverString EmfPlusDrawingRecordType +
EmfPlusDrawEllipse EmfPlusDrawingRecordType +
EmfPlusDrawImage EmfPlusDrawingRecordType +
EmfPlusDrawImagePoints EmfPlusDrawingRecordType +
EmfPlusDrawLines EmfPlusDrawingRecordType +
EmfPlusDrawPath EmfPlusDrawingRecordType +
EmfPlusDrawPie EmfPlusDrawingRecordType +
EmfPlusDrawRects EmfPlusDrawingRecordType +
EmfPlusDrawString EmfPlusDrawingRecordType +
EmfPlusDrawingRecordType EmfPlusRecord -
EmfPlusEndContainer EmfPlusStateRecordType +
EmfPlusEndOfFile EmfPlusControlRecordType +
EmfPlusFillClosedCurve EmfPlusDrawingRecordType +
EmfPlusFillEllipse EmfPlusDrawingRecordType +
EmfPlusFillPath EmfPlusDrawingRecordType +
EmfPlusFillPie EmfPlusDrawingRecordType +
EmfPlusFillPolygon EmfPlusDrawingRecordType +
EmfPlusFillRects EmfPlusDrawingRecordType +
EmfPlusFillRegion EmfPlusDrawingRecordType +
EmfPlusGetDc EmfPlusControlRecordType +
EmfPlusHeader EmfPlusControlRecordType +
EmfPlusMultiplyWorldTransform EmfPlusTerminalServerRecordType +
EmfPlusObject EmfPlusObjectRecordType +
EmfPlusObjectRecordType EmfPlusRecord -
EmfPlusOffsetClip EmfPlusClippingRecordType +
EmfPlusPropertyRecordType EmfPlusRecord -
EmfPlusRecord MetaObject +
EmfPlusResetClip EmfPlusClippingRecordType +
EmfPlusResetWorldTransform EmfPlusTerminalServerRecordType +
EmfPlusRestore EmfPlusStateRecordType +
EmfPlusRotateWorldTransform EmfPlusTerminalServerRecordType +
EmfPlusSave EmfPlusStateRecordType +
EmfPlusScaleWorldTransform EmfPlusTerminalServerRecordType +
EmfPlusSerializableObject EmfPlusObjectRecordType +
EmfPlusSetAntiAliasMode EmfPlusPropertyRecordType +
EmfPlusSetClipPath EmfPlusClippingRecordType +
EmfPlusSetClipRect EmfPlusClippingRecordType +
EmfPlusSetClipRegion EmfPlusClippingRecordType +
EmfPlusSetCompositingMode EmfPlusPropertyRecordType +
EmfPlusSetCompositingQuality EmfPlusPropertyRecordType +
EmfPlusSetInterpolationMode EmfPlusPropertyRecordType +
EmfPlusSetPageTransform EmfPlusTerminalServerRecordType +
EmfPlusSetPixelOffsetMode EmfPlusPropertyRecordType +
EmfPlusSetRenderingOrigin EmfPlusPropertyRecordType +
EmfPlusSetTextContrast EmfPlusPropertyRecordType +
EmfPlusSetTextRenderingHint EmfPlusPropertyRecordType +
EmfPlusSetTsClip EmfPlusTerminalServerRecordType +
EmfPlusSetTsGraphics EmfPlusTerminalServerRecordType +
EmfPlusSetWorldTransform EmfPlusTerminalServerRecordType +
EmfPlusStateRecordType EmfPlusRecord -
EmfPlusTerminalServerRecordType EmfPlusRecord -
EmfPlusTransformRecordType EmfPlusRecord -
EmfPlusTranslateWorldTransform EmfPlusTerminalServerRecordType +
"""
ROWS = [line.split() for line in CLASSES.strip().splitlines()]

METHODS = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
           "_is_assignable"]
CASTS = ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]


def records():
    return sys.modules[MOD]


def missing_message(clr_class, method):
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - "
            "Method '%s' not found (error=-213)" % (clr_class, ASSEMBLY, method))


def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class RecordTestCase(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(RecordTestCase, cls).setUpClass()
        import quarel.ruzuvud.fileformats.emf.emfplus.records as m
        import quarel.ruzuvud.fileformats.emf.emfplus.consts as consts
        cls.m = m
        cls.consts = consts

    def make(self, name):
        return self.gen.instance(getattr(self.m, name), CLR_NS + name)

    def sent(self, entry):
        """What the CLR side received besides the handle, per call of entry."""
        return [c[2][1:] for c in self.gen.calls() if c[1] == entry]

    def logged(self, wrapper):
        return ("object",) + tuple(self.gen.object_of(wrapper))


class StructureTest(RecordTestCase):

    def test_the_module_holds_its_classes_in_code_point_order(self):
        m = self.m
        own = [k for k in vars(m) if not k.startswith("__")]
        self.assertEqual(own, [row[0] for row in ROWS])
        self.assertEqual(own, sorted(own, key=lambda s: s.encode()))
        self.assertEqual(m.__package__, "quarel.ruzuvud.fileformats.emf.emfplus")
        self.assertFalse(hasattr(m, "__path__"))
        self.assertIs(sys.modules[MOD], m)
        self.assertIs(self.r.fileformats.emf.emfplus.records, m)
        meta = self.r.fileformats.emf.MetaObject
        for name, base, _ in ROWS:
            with self.subTest(name):
                cls = getattr(m, name)
                self.assertEqual(cls.__name__, name)
                self.assertEqual(cls.__module__, MOD)
                self.assertIs(cls.__base__, meta if base == "MetaObject" else getattr(m, base))
        self.assertEqual(m.EmfPlusTransformRecordType.__subclasses__(), [])

    def test_categories_refuse_construction_and_every_class_is_final(self):
        for name, _, kind in ROWS:
            cls = getattr(self.m, name)
            with self.subTest(name):
                if kind == "-":
                    with self.assertRaises(TypeError) as cm:
                        cls()
                    self.assertEqual(str(cm.exception), "type has no available constructor")
                with self.assertRaises(TypeError):
                    type("Sub", (cls,), {})

    def test_markers_and_the_registry(self):
        import quarel_standin as sc
        for name, _, _ in ROWS:
            cls = getattr(self.m, name)
            with self.subTest(name):
                d = vars(cls)
                self.assertIsNone(d["_quarel_clr_host"])
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                clr = CLR_NS + name
                obj = sc.clr_write("tpo", sc.create_object(clr), sc.type_id(clr))
                self.assertIs(type(obj), cls)

    def test_method_and_property_tables(self):
        own = {
            "EmfPlusRecord": ["type", "flags", "size", "data_size"],
            "EmfPlusDrawingRecordType": [],
            "EmfPlusDrawArc": ["data_size", "rect_float", "object_id", "size", "start_angle",
                               "sweep_angle", "rectangle_data"],
            "EmfPlusComment": ["private_data", "flags"],
            "EmfPlusEndOfFile": ["flags"],
            "EmfPlusHeader": ["dual_mode", "video_display", "emf_plus_flags", "logical_dpi_x",
                              "logical_dpi_y", "version", "is_valid"],
            "EmfPlusSerializableObject": ["flags", "object_guid", "buffer_size", "buffer",
                                          "image_effect"],
            "EmfPlusSetTsGraphics": ["basic_vga_colors", "have_palette", "anti_alias_mode",
                                     "text_render_hint", "compositing_mode",
                                     "compositing_quality", "render_origin_x", "render_origin_y",
                                     "text_contrast", "filter_type", "pixel_offset",
                                     "world_to_device", "palette"],
            "EmfPlusResetWorldTransform": [],
        }
        for name, expected in own.items():
            with self.subTest(name):
                d = vars(getattr(self.m, name))
                self.assertEqual([k for k in d if k in METHODS], METHODS)
                props = [k for k, v in d.items() if type(v).__name__ == "getset_descriptor"]
                self.assertEqual(props, expected)

    def test_read_only_rows_refuse_assignment_without_a_clr_call(self):
        cases = [("EmfPlusRecord", "type", "Type"), ("EmfPlusHeader", "is_valid", "IsValid"),
                 ("EmfPlusBeginContainer", "page_unit", "PageUnit"),
                 ("EmfPlusSetPageTransform", "page_unit", "PageUnit"),
                 ("EmfPlusMultiplyWorldTransform", "post_multiplied_matrix",
                  "PostMultipliedMatrix"),
                 ("EmfPlusTranslateWorldTransform", "post_multiplied_matrix",
                  "PostMultipliedMatrix"),
                 ("EmfPlusSetTsClip", "compressed", "Compressed"),
                 ("EmfPlusSetTsClip", "num_rects", "NumRects"),
                 ("EmfPlusSetTsGraphics", "basic_vga_colors", "BasicVgaColors"),
                 ("EmfPlusSetTsGraphics", "have_palette", "HavePalette")]
        for name, prop, clr_prop in cases:
            obj = self.make(name)
            with self.subTest(name=name, prop=prop):
                self.gen.clear_calls()
                with self.assertRaises(AttributeError):
                    setattr(obj, prop, getattr(obj, prop))
                self.assertEqual([c[1] for c in self.gen.calls()], ["get_" + clr_prop])

    def test_hiding_rows_reach_their_own_wrapper_class(self):
        cases = [
            ("EmfPlusDrawArc", "size", DRAW_ARC, "Size"),
            ("EmfPlusDrawArc", "data_size", DRAW_ARC, "DataSize"),
            ("EmfPlusClear", "size", RECORD, "Size"),
            ("EmfPlusEndOfFile", "flags", wrapper_class("EmfPlusEndOfFile", "923A84D3"), "Flags"),
            ("EmfPlusGetDc", "flags", wrapper_class("EmfPlusGetDc", "AB48A4E3"), "Flags"),
            ("EmfPlusComment", "flags", COMMENT, "Flags"),
            ("EmfPlusSerializableObject", "flags", SERIALIZABLE, "Flags"),
            ("EmfPlusHeader", "flags", RECORD, "Flags"),
            ("EmfPlusObject", "flags", RECORD, "Flags"),
        ]
        for name, prop, clr_class, clr_prop in cases:
            obj = self.make(name)
            with self.subTest(name=name, prop=prop):
                self.gen.clear_calls()
                setattr(obj, prop, 7)
                self.assertEqual(getattr(obj, prop), 7)
                self.assertEqual(self.entries(), [(clr_class, "set_" + clr_prop),
                                                  (clr_class, "get_" + clr_prop)])


class BindingTest(unittest.TestCase):
    """Binding orders and failed bindings; each case runs in a fresh interpreter."""

    SCRIPT = """
        import quarel_standin
        for clr, entry in %r:
            quarel_standin.set_missing(clr, entry)
        import quarel.ruzuvud as r
        m = r.fileformats.emf.emfplus.records
        def show(label, call):
            try:
                call()
                print(label, "| ok")
            except TypeError as e:
                cause = e.__cause__
                print(label, "|", e, "|", "None" if cause is None else "%%s: %%s" %% (
                    type(cause).__name__, cause))
    """

    def run_case(self, missing, cases):
        code = textwrap.dedent(self.SCRIPT % (missing,)) + textwrap.dedent(cases)
        res = support.run_python(code)
        self.assertEqual(res.returncode, 0, res)
        return dict((line.split(" | ")[0], line.split(" | ")[1:])
                    for line in res.stdout.splitlines() if " | " in line)

    def check(self, lines, message, own, chained, fine):
        for label in own:
            self.assertEqual(lines[label], [message, "None"], label)
        for label in chained:
            self.assertEqual(lines[label], ["one or more refereced type is not initialized",
                                            "TypeError: " + message], label)
        for label in fine:
            self.assertEqual(lines[label], ["ok"], label)

    @support.standin_only(support.LOOKUP_LOG)
    def test_binding_orders(self):
        expected = {
            RECORD: ["ctor_000_EmfPlusRecord", "ctor_001_EmfPlusRecord", "get_Type", "get_Flags",
                     "set_Flags", "get_Size", "set_Size", "get_DataSize", "set_DataSize"] + CASTS,
            DRAWING: CASTS,
            wrapper_class("EmfPlusControlRecordType", "608D854B"): CASTS,
            wrapper_class("EmfPlusTerminalServerRecordType", "165060A6"): CASTS,
            DRAW_ARC: ["ctor_000_EmfPlusDrawArc", "get_DataSize", "set_DataSize", "get_RectFloat",
                       "set_RectFloat", "get_ObjectId", "set_ObjectId", "get_Size", "set_Size",
                       "get_StartAngle", "set_StartAngle", "get_SweepAngle", "set_SweepAngle",
                       "get_RectangleData", "set_RectangleData"] + CASTS,
            HEADER: ["ctor_000_EmfPlusHeader", "get_DualMode", "set_DualMode", "get_VideoDisplay",
                     "set_VideoDisplay", "get_EmfPlusFlags", "set_EmfPlusFlags",
                     "get_LogicalDpiX", "set_LogicalDpiX", "get_LogicalDpiY", "set_LogicalDpiY",
                     "get_Version", "set_Version", "get_IsValid"] + CASTS,
            wrapper_class("EmfPlusSetTsClip", "79AA79C1"): [
                "ctor_000_EmfPlusSetTsClip", "get_Compressed", "get_NumRects", "get_Rects",
                "set_Rects"] + CASTS,
            TS_GRAPHICS: ["ctor_000_EmfPlusSetTsGraphics", "get_BasicVgaColors",
                          "get_HavePalette", "get_AntiAliasMode", "set_AntiAliasMode",
                          "get_TextRenderHint", "set_TextRenderHint", "get_CompositingMode",
                          "set_CompositingMode", "get_CompositingQuality",
                          "set_CompositingQuality", "get_RenderOriginX", "set_RenderOriginX",
                          "get_RenderOriginY", "set_RenderOriginY", "get_TextContrast",
                          "set_TextContrast", "get_FilterType", "set_FilterType",
                          "get_PixelOffset", "set_PixelOffset", "get_WorldToDevice",
                          "set_WorldToDevice", "get_Palette", "set_Palette"] + CASTS,
            wrapper_class("EmfPlusSetPageTransform", "E7B22CF2"): [
                "ctor_000_EmfPlusSetPageTransform", "get_PageUnit", "get_PageScale",
                "set_PageScale"] + CASTS,
            wrapper_class("EmfPlusFillPie", "C1A61243"): [
                "ctor_000_EmfPlusFillPie", "get_Compressed", "set_Compressed", "get_IsColor",
                "set_IsColor", "get_StartAngle", "set_StartAngle", "get_SweepAngle",
                "set_SweepAngle", "get_RectData", "set_RectData", "get_BrushId",
                "set_BrushId"] + CASTS,
        }
        res = support.run_python("""
            import quarel_standin as sc
            import quarel.ruzuvud as r
            m = r.fileformats.emf.emfplus.records
            before = len(sc.delegate_lookups())
            for cls in (m.EmfPlusSetTsGraphics, m.EmfPlusDrawArc, m.EmfPlusHeader, m.EmfPlusSetTsClip,
                        m.EmfPlusSetPageTransform, m.EmfPlusFillPie):
                cls._type_of()
            for a, c, e, code in sc.delegate_lookups()[before:]:
                print(c, e, code)
        """)
        self.assertEqual(res.returncode, 0, res)
        got = {}
        for line in res.stdout.splitlines():
            clr, entry, code = line.split()
            self.assertEqual(code, "0", line)
            got.setdefault(clr, []).append(entry)
        self.assertEqual(set(got), set(expected) | {META})
        for clr, entries in expected.items():
            with self.subTest(clr):
                self.assertEqual(got[clr], entries)

    @support.standin_only(support.MISSING_METHOD)
    def test_the_record_base_and_metaobject_chains(self):
        lines = self.run_case([(RECORD, "ctor_001_EmfPlusRecord"), (RECORD, "get_DataSize")], """
            show("own", lambda: m.EmfPlusRecord())
            show("own-cast", lambda: m.EmfPlusRecord._cast_to(None))
            show("category", lambda: m.EmfPlusDrawingRecordType._type_of())
            show("clear", lambda: m.EmfPlusClear(None))
            show("comment", lambda: m.EmfPlusComment(None))
            show("transform", lambda: m.EmfPlusSetWorldTransform._is_assignable(None))
            show("enum", lambda: r.fileformats.emf.emfplus.consts.EmfPlusUnitType._type_of())
        """)
        self.check(lines, missing_message(RECORD, "ctor_001_EmfPlusRecord"), ["own", "own-cast"],
                   ["category", "clear", "comment", "transform"], ["enum"])
        lines = self.run_case([(META, "btp_CastAs")], """
            show("record", lambda: m.EmfPlusRecord())
            show("save", lambda: m.EmfPlusSave(None))
            show("ts", lambda: m.EmfPlusSetTsClip._cast_as(None))
        """)
        self.check(lines, missing_message(META, "btp_CastAs"), [], ["record", "save", "ts"], [])

    @support.standin_only(support.MISSING_METHOD)
    def test_a_category_failure_reaches_its_records_only(self):
        lines = self.run_case([(DRAWING, "btp_CastAs")], """
            record = m.EmfPlusRecord()
            show("category", lambda: m.EmfPlusDrawingRecordType._cast_as(record))
            show("clear", lambda: m.EmfPlusClear(record))
            show("fill", lambda: m.EmfPlusFillRegion._type_of())
            show("string", lambda: m.EmfPlusDrawString(source=record))
            show("save", lambda: m.EmfPlusSave(record))
            show("clip", lambda: m.EmfPlusResetClip(record))
        """)
        self.check(lines, missing_message(DRAWING, "btp_CastAs"), ["category"],
                   ["clear", "fill", "string"], ["save", "clip"])

    @support.standin_only(support.MISSING_METHOD)
    def test_nothing_binds_at_import(self):
        res = support.run_python("""
            import quarel_standin as sc
            for clr, entry in %r:
                sc.set_missing(clr, entry)
            import quarel.ruzuvud as r
            m = r.fileformats.emf.emfplus.records
            print(len([k for k in vars(m) if not k.startswith("__")]),
                  [l for l in sc.delegate_lookups() if "EmfPlus" in l[1]])
        """ % ([(RECORD, "get_Type"), (DRAW_ARC, "ctor_000_EmfPlusDrawArc"),
                (DRAWING, "btp_TypeOf")],))
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.strip(), "63 []")


class ConstructorTest(RecordTestCase):

    def test_constructors(self):
        m = self.m
        rec = m.EmfPlusRecord()
        arc = self.make("EmfPlusDrawArc")
        image = self.image()
        cases = [
            ("no arguments", lambda: m.EmfPlusRecord(), RECORD, "ctor_000_EmfPlusRecord", ()),
            ("by position", lambda: m.EmfPlusRecord(arc), RECORD, "ctor_001_EmfPlusRecord",
             (self.logged(arc),)),
            ("by keyword", lambda: m.EmfPlusRecord(source=rec), RECORD, "ctor_001_EmfPlusRecord",
             (self.logged(rec),)),
            ("None", lambda: m.EmfPlusRecord(None), RECORD, "ctor_001_EmfPlusRecord", (None,)),
            ("concrete, None", lambda: m.EmfPlusResetClip(None),
             wrapper_class("EmfPlusResetClip", "11139D20"), "ctor_000_EmfPlusResetClip", (None,)),
            ("concrete, keyword", lambda: m.EmfPlusDrawArc(source=rec), DRAW_ARC,
             "ctor_000_EmfPlusDrawArc", (self.logged(rec),)),
            ("concrete, another record", lambda: m.EmfPlusSetTsGraphics(arc), TS_GRAPHICS,
             "ctor_000_EmfPlusSetTsGraphics", (self.logged(arc),)),
        ]
        for label, call, clr_class, entry, args in cases:
            with self.subTest(label):
                self.gen.clear_calls()
                obj = call()
                self.assertIsNotNone(self.gen.object_of(obj))
                # a record wrapper passes its handle without asking the CLR
                self.assertEqual([c[:3] for c in self.gen.calls()], [(clr_class, entry, args)])
        # a foreign wrapper is asked about, by the record base
        self.control.clear_call_log()
        self.gen.clear_calls()
        with self.assertRaises(TypeError) as cm:
            m.EmfPlusObject(image)
        self.assertEqual(str(cm.exception),
                         "can't build EmfPlusRecord value from 'quarel.ruzuvud.Image'")
        self.assertEqual(self.gen.calls(), [])
        self.assertEqual([c[:2] for c in self.control.call_log() if c[1] == "btp_IsAssignable"],
                         [(RECORD, "btp_IsAssignable")])
        self.gen.script(RECORD, "btp_IsAssignable", 1, count=1)
        m.EmfPlusObject(image)
        self.assertEqual(self.entries(), [(wrapper_class("EmfPlusObject", "6771D0BE"),
                                           "ctor_000_EmfPlusObject")])

    def test_refused_arguments(self):
        m = self.m
        rec = m.EmfPlusRecord()
        cases = [
            ("concrete, nothing", lambda: m.EmfPlusDrawArc(), None),
            ("concrete, two", lambda: m.EmfPlusDrawArc(rec, rec), None),
            ("concrete, other keyword", lambda: m.EmfPlusDrawArc(record=rec), None),
            ("concrete, int", lambda: m.EmfPlusSave(1), "can't build EmfPlusRecord value from 'int'"),
            ("concrete, struct", lambda: m.EmfPlusSave(self.r.RectangleF()),
             "can't build EmfPlusRecord value from 'quarel.ruzuvud.RectangleF'"),
        ]
        for label, call, message in cases:
            with self.subTest(label):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                if message is not None:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual([c for c in self.gen.calls()
                                  if c[1].startswith("ctor_000_EmfPlus")], [])

    def test_no_candidate_of_the_record_base_gives_both_messages(self):
        for args, kwargs, second in [((1,), {}, "can't build EmfPlusRecord value from 'int'"),
                                     ((), {"other": 1}, None),
                                     ((None, None), {}, None)]:
            # first the no-argument candidate's refusal, then the source candidate's
            with self.subTest(args=args, kwargs=kwargs):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    self.m.EmfPlusRecord(*args, **kwargs)
                (messages,) = cm.exception.args
                self.assertIs(type(messages), list)
                self.assertEqual(len(messages), 2)
                self.assertTrue(all(type(t) is str and t for t in messages), messages)
                if second is not None:
                    self.assertEqual(messages, ["function takes at most 0 arguments (1 given)",
                                                second])
                self.assertEqual(self.gen.calls(), [])

    def test_failed_construction_and_init_again(self):
        self.assert_raising_constructor_keeps_no_handle(
            self.m.EmfPlusRecord, RECORD, "ctor_000_EmfPlusRecord", ())
        self.assert_raising_constructor_keeps_no_handle(
            self.m.EmfPlusDrawArc, DRAW_ARC, "ctor_000_EmfPlusDrawArc", (None,))
        for cls, args in ((self.m.EmfPlusRecord, ()), (self.m.EmfPlusHeader, (None,))):
            with self.subTest(cls.__name__):
                obj = cls(*args)
                first = self.gen.object_of(obj)
                live = self.control.handle_counts()["live"]
                obj.__init__(*args)
                self.assertNotEqual(self.gen.object_of(obj), first)
                self.assertEqual(self.control.handle_counts()["live"], live)

    def test_an_instance_without_a_clr_object(self):
        m = self.m
        for cls, call in [(m.EmfPlusDrawArc, lambda o: o.start_angle),
                          (m.EmfPlusRecord, lambda o: setattr(o, "flags", 1)),
                          (m.EmfPlusComment, lambda o: o.get_type()),
                          (m.EmfPlusSave, lambda o: m.EmfPlusRestore(o))]:
            obj = cls.__new__(cls)
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call(obj)
                self.assertEqual(str(cm.exception),
                                 "'%s.%s' object holds no CLR object" % (MOD, cls.__name__))
                self.assertEqual(self.gen.calls(), [])


class ValueTest(RecordTestCase):

    def test_values_of_every_kind(self):
        c = self.consts
        r = self.r
        rect = r.RectangleF()
        matrix = r.Matrix()
        points = [r.PointF()]
        glyphs = (1, -2)
        class MyInt(int):
            pass
        flags = (c.EmfPlusDriverStringOptionsFlags.DRIVER_STRING_OPTIONS_CMAP_LOOKUP
                 | c.EmfPlusDriverStringOptionsFlags.DRIVER_STRING_OPTIONS_LIMIT_SUBPIXEL)
        # record, property, CLR property, value, what the CLR side receives
        cases = [
            ("EmfPlusDrawArc", "rect_float", "RectFloat", False, False),
            ("EmfPlusObject", "object_id", "ObjectId", 255, 255),
            ("EmfPlusRecord", "flags", "Flags", -32768, -32768),
            ("EmfPlusClear", "argb_32_color", "Argb32Color", -2147483648, -2147483648),
            ("EmfPlusDrawCurve", "tension", "Tension", 2, 2.0),
            ("EmfPlusDrawPie", "sweep_angle", "SweepAngle", MyInt(3), 3.0),
            ("EmfPlusFillPie", "start_angle", "StartAngle", 1e300, float("inf")),
            ("EmfPlusDrawArc", "object_id", "ObjectId", MyInt(200), 200),
            ("EmfPlusSetTsGraphics", "text_contrast", "TextContrast", MyInt(-5), -5),
            ("EmfPlusHeader", "emf_plus_flags", "EmfPlusFlags",
             c.EmfPlusUnitType.UNIT_TYPE_INCH, 4),
            ("EmfPlusDrawClosedCurve", "tension", "Tension", 0.1, single(0.1)),
            ("EmfPlusObject", "object_type", "ObjectType",
             c.EmfPlusObjectType.OBJECT_TYPE_PEN, 2),
            ("EmfPlusDrawImage", "src_unit", "SrcUnit", c.EmfPlusUnitType.UNIT_TYPE_MILLIMETER, 6),
            ("EmfPlusDrawDriverString", "driver_string_options_flags",
             "DriverStringOptionsFlags", flags, 9),
            ("EmfPlusSetTsGraphics", "filter_type", "FilterType",
             c.EmfPlusFilterType.FILTER_TYPE_GAUSSIAN_QUAD, 7),
            ("EmfPlusDrawEllipse", "rect_data", "RectData", rect, self.logged(rect)),
            ("EmfPlusDrawDriverString", "transform_matrix", "TransformMatrix", matrix,
             self.logged(matrix)),
            ("EmfPlusSetTsGraphics", "world_to_device", "WorldToDevice", None, None),
            ("EmfPlusObject", "object_data", "ObjectData", None, None),
            ("EmfPlusDrawBeziers", "point_data", "PointData", points, ("python", 2, id(points))),
            ("EmfPlusDrawDriverString", "glyphs", "Glyphs", glyphs, ("python", 3, id(glyphs))),
            ("EmfPlusFillRects", "rect_data", "RectData", None, None),
            ("EmfPlusDrawString", "string_data", "StringData", "text", "text"),
            ("EmfPlusDrawString", "string_data", "StringData", None, None),
            ("EmfPlusComment", "private_data", "PrivateData", b"\x01\x02", b"\x01\x02"),
            ("EmfPlusComment", "private_data", "PrivateData", memoryview(bytearray(b"xy")), b"xy"),
            ("EmfPlusSerializableObject", "buffer", "Buffer", None, None),
        ]
        for name, prop, clr_prop, value, received in cases:
            obj = self.make(name)
            with self.subTest(name=name, prop=prop, value=value):
                self.gen.clear_calls()
                setattr(obj, prop, value)
                self.assertEqual(self.sent("set_" + clr_prop), [(received,)])

    def test_reading_values_back(self):
        c = self.consts
        arc = self.make("EmfPlusDrawArc")
        arc.start_angle = 0.1
        self.assertEqual(arc.start_angle, 0.10000000149011612)
        ts = self.make("EmfPlusSetTsGraphics")
        ts.pixel_offset = c.EmfPlusPixelOffsetMode.PIXEL_OFFSET_MODE_HALF
        self.assertIs(ts.pixel_offset, c.EmfPlusPixelOffsetMode.PIXEL_OFFSET_MODE_HALF)
        rec = self.m.EmfPlusRecord()
        self.gen.script(RECORD, "get_Type", 16442, count=1)
        self.assertIs(rec.type, c.EmfPlusRecordType.EMF_PLUS_SET_TS_CLIP)
        # CLR values without a member
        for name, prop, clr_class, entry, value in [
                ("EmfPlusRecord", "type", RECORD, "get_Type", 0),
                ("EmfPlusSetClipPath", "cm", wrapper_class("EmfPlusSetClipPath", "13801D34"),
                 "get_Cm", 6),
                ("EmfPlusSetTsGraphics", "filter_type", TS_GRAPHICS, "get_FilterType", 5)]:
            obj = self.make(name)
            with self.subTest(prop):
                self.gen.script(clr_class, entry, value, count=1)
                with self.assertRaises(ValueError):
                    getattr(obj, prop)
        # results in the declared class, one new wrapper per read
        header = self.make("EmfPlusHeader")
        self.gen.script(HEADER, "get_Version",
                        new_object="Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Objects.EmfPlusGraphicsVersion")
        a, b = header.version, header.version
        self.assertIs(type(a), self.r.fileformats.emf.emfplus.objects.EmfPlusGraphicsVersion)
        self.assertIsNot(a, b)

    def test_refused_values_leave_the_record_unchanged(self):
        c = self.consts
        image = self.image()
        cases = [
            ("EmfPlusDrawBeziers", "compressed", 1, TypeError, "can't build bool from 'int'"),
            ("EmfPlusDrawBeziers", "compressed", None, TypeError,
             "can't build bool from 'NoneType'"),
            ("EmfPlusDrawArc", "object_id", 256, OverflowError,
             "value '256' is out of the UINT8 range"),
            ("EmfPlusDrawArc", "object_id", -1, OverflowError, None),
            ("EmfPlusDrawArc", "object_id", True, TypeError,
             "integer argument expected, got 'bool'"),
            ("EmfPlusRecord", "flags", 40000, OverflowError,
             "value '40000' is out of the INT16 range"),
            ("EmfPlusRecord", "flags", True, TypeError, "integer argument expected, got 'bool'"),
            ("EmfPlusClear", "argb_32_color", 0x80000000, OverflowError,
             "value '2147483648' is out of the INT32 range"),
            ("EmfPlusDrawCurve", "tension", True, TypeError,
             "numeric argument expected, got 'bool'"),
            ("EmfPlusObject", "object_type", 1, TypeError,
             "can't build EmfPlusObjectType value from 'int'"),
            ("EmfPlusSetCompositingMode", "compositing_mode",
             c.EmfPlusCombineMode.COMBINE_MODE_INTERSECT, TypeError,
             "can't build EmfPlusCompositingMode value from 'EmfPlusCombineMode'"),
            ("EmfPlusDrawEllipse", "rect_data", None, TypeError,
             "can't build RectangleF value from 'NoneType'"),
            ("EmfPlusSerializableObject", "object_guid", None, TypeError,
             "can't build GuidPacketRepresentation value from 'NoneType'"),
            ("EmfPlusSetWorldTransform", "matrix_data", 5, TypeError,
             "can't build Matrix value from 'int'"),
            ("EmfPlusHeader", "version", image, TypeError,
             "can't build EmfPlusGraphicsVersion value from 'quarel.ruzuvud.Image'"),
            ("EmfPlusSetTsGraphics", "palette", 5, TypeError,
             "can't build EmfPlusPalette value from 'int'"),
            ("EmfPlusDrawLines", "point_data", 5, TypeError, "can't build Array value from 'int'"),
            ("EmfPlusDrawRects", "rect_data", {}, TypeError,
             "can't build Array value from 'dict'"),
            ("EmfPlusDrawString", "string_data", 1, TypeError, "can't build String from 'int'"),
            ("EmfPlusSerializableObject", "buffer", 1, TypeError,
             "can't build byte[] from 'int'"),
            ("EmfPlusComment", "private_data", "ab", TypeError, "can't build byte[] from 'str'"),
            # the bridge's refusal of a view it cannot take whole
            ("EmfPlusComment", "private_data", memoryview(b"abcd")[::2], BufferError,
             "can't get internal buffer"),
        ]
        for name, prop, value, error, message in cases:
            obj = self.make(name)
            with self.subTest(name=name, prop=prop, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, prop, value)
                if message is not None:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual([e for e in self.entries() if e[1].startswith("set_")], [])

    def test_a_refused_list_element_fails_the_setter(self):
        lines = self.make("EmfPlusDrawLines")
        with self.assertRaises(TypeError):
            lines.point_data = [self.r.PointF(), 5]
        ts = self.make("EmfPlusDrawDriverString")
        with self.assertRaises(OverflowError):
            ts.glyphs = [1, 40000]

    def test_del_refuses_before_any_converter_or_clr_call(self):
        for name, prop in [("EmfPlusRecord", "flags"), ("EmfPlusDrawArc", "rectangle_data"),
                           ("EmfPlusComment", "private_data"), ("EmfPlusHeader", "version"),
                           ("EmfPlusDrawString", "string_data"),
                           ("EmfPlusSetClipPath", "cm")]:
            obj = self.make(name)
            with self.subTest(name=name, prop=prop):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, prop)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.gen.calls(), [])

    def test_null_strings_and_bytes_read_as_none(self):
        for name, prop in [("EmfPlusDrawString", "string_data"),
                           ("EmfPlusSerializableObject", "buffer"),
                           ("EmfPlusComment", "private_data")]:
            with self.subTest(prop):
                self.assertIsNone(getattr(self.make(name), prop))
        self.gen.script(COMMENT, "get_PrivateData", b"ab", count=1)
        self.assertEqual(self.make("EmfPlusComment").private_data, bytearray(b"ab"))

    def test_results_beside_a_pending_exception_are_dropped(self):
        header = self.make("EmfPlusHeader")
        before = self.control.handle_counts()
        self.gen.script(HEADER, "get_Version", count=1, exception=("System.Exception", "late"),
                        new_object="Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Objects.EmfPlusGraphicsVersion")
        with self.assertRaises(RuntimeError) as cm:
            header.version
        self.assertEqual(str(cm.exception), "Proxy error(System.Exception): late")
        self.gen.script(DRAW_STRING, "get_StringData", "x", count=1,
                        exception=("System.Exception", "late"))
        with self.assertRaises(RuntimeError):
            self.make("EmfPlusDrawString").string_data
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


class CastTest(RecordTestCase):

    def runtime_calls(self, method):
        return [c for c in self.control.call_log() if c[1] == method]

    def test_cast_helpers_of_classes_and_categories(self):
        m = self.m
        lines = self.make("EmfPlusDrawLines")
        net_object = self.control.clr_object(self.control.create_object(
            CLR_NS + "EmfPlusDrawLines"))
        for cls in (m.EmfPlusRecord, m.EmfPlusDrawingRecordType, m.EmfPlusDrawLines):
            with self.subTest(cls.__name__):
                result = cls._cast_to(lines)
                self.assertEqual(result.status, 1)
                self.assertIs(type(result.value), cls)
                self.assertEqual(self.gen.object_of(result.value), self.gen.object_of(lines))
                result = cls._cast_as(lines)
                self.assertIs(type(result.value), cls)
                again = cls._reinterpret_obj(net_object)
                self.assertIs(type(again), cls)
                self.assertIs(cls._is_assignable(lines), True)
                self.assertEqual(cls._type_of().full_name, CLR_NS + cls.__name__)
        self.assertIs(m.EmfPlusFillPath._is_assignable(lines), False)
        self.assertEqual(m.EmfPlusFillPath._cast_as(lines).status, 0)
        self.assertEqual(m.EmfPlusRecord._cast_to(lines).value.get_type().full_name,
                         CLR_NS + "EmfPlusDrawLines")

    def test_answers_without_the_clr(self):
        m = self.m
        rect = self.r.RectangleF()
        lines = self.make("EmfPlusDrawLines")
        classes = (m.EmfPlusRecord, m.EmfPlusDrawingRecordType, m.EmfPlusDrawLines)
        instances = [cls._cast_to(lines).value for cls in classes]
        self.control.clear_call_log()
        for cls, instance in zip(classes, instances):
            for value in (None, 5, rect):
                with self.subTest(cls=cls.__name__, value=value):
                    self.assertIs(cls._is_assignable(value), False)
                    result = cls._cast_as(value)
                    self.assertEqual((result.status, result.value), (0, None))
                    result = instance._cast_from(value)
                    self.assertEqual((result.status, result.value), (0, None))
            with self.assertRaises(TypeError) as cm:
                cls._reinterpret_obj(5)
            self.assertEqual(str(cm.exception),
                             "_reinterpret_obj() expects a .Net Object argument, got a int object")
        self.assertEqual(self.runtime_calls("btp_IsAssignable"), [])
        self.assertEqual(self.runtime_calls("btp_CastAs"), [])
        result = m.EmfPlusDrawLines._cast_to(None)
        self.assertEqual(len(self.runtime_calls("btp_CastTo")), 1)
        self.assertIsNone(result.value)
        # a failure status without an exception is the cast result's status
        self.gen.script(wrapper_class("EmfPlusDrawLines", "F7634911"), "btp_CastTo", status=-1,
                        count=1)
        result = m.EmfPlusDrawLines._cast_to(lines)
        self.assertEqual((result.status, result.value), (-1, None))

    def test_failing_and_silent_clr_calls(self):
        m = self.m
        rec = m.EmfPlusRecord()
        for entry, call in [("btp_IsAssignable", lambda: m.EmfPlusSave._is_assignable(rec)),
                            ("btp_CastTo", lambda: m.EmfPlusSave._cast_to(rec)),
                            ("btp_TypeOf", lambda: m.EmfPlusSave._type_of())]:
            with self.subTest(entry):
                self.gen.script(wrapper_class("EmfPlusSave", "6BE012D0"), entry, 1, count=1,
                                exception=("System.Exception", "asked and failed"))
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception),
                                 "Proxy error(System.Exception): asked and failed")
        # a converter that gets a yes beside a pending exception refuses
        image = self.image()
        self.gen.clear_calls()
        self.gen.script(RECORD, "btp_IsAssignable", 1, count=1,
                        exception=("System.Exception", "asked and failed"))
        with self.assertRaises(RuntimeError):
            m.EmfPlusSave(image)
        self.assertEqual([e for e in self.entries() if e[1].startswith("ctor")], [])
        for cls in (m.EmfPlusRecord, m.EmfPlusTerminalServerRecordType, m.EmfPlusSetTsClip):
            with self.subTest(cls.__name__):
                self.gen.script(wrapper_class(cls.__name__, {
                    "EmfPlusRecord": "578FF222", "EmfPlusTerminalServerRecordType": "165060A6",
                    "EmfPlusSetTsClip": "79AA79C1"}[cls.__name__]), "btp_TypeOf", status=0,
                    count=1)
                with self.assertRaises(RuntimeError) as cm:
                    cls._type_of()
                self.assertEqual(str(cm.exception),
                                 "the CLR call failed without an exception (status 0)")


class LeakTest(RecordTestCase):

    def test_records_and_their_values_leak_no_handles(self):
        m = self.m
        rect = self.r.RectangleF()
        net_object = self.control.clr_object(self.control.create_object(
            CLR_NS + "EmfPlusDrawArc"))

        def once():
            rec = m.EmfPlusRecord()
            arc = m.EmfPlusDrawArc(rec)
            arc.rectangle_data = rect
            arc.rectangle_data
            m.EmfPlusRecord._cast_to(arc)
            m.EmfPlusDrawArc._reinterpret_obj(net_object)
            ts = m.EmfPlusSetTsGraphics(None)
            ts.world_to_device = self.r.Matrix()
            ts.world_to_device
            try:
                m.EmfPlusRecord(1)
            except TypeError:
                pass
            try:
                arc.rectangle_data = None
            except TypeError:
                pass

        once()
        gc.collect()
        live = self.control.handle_counts()["live"]
        for _ in range(20):
            once()
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)


MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    def test_each_step_reports_its_code_and_names(self):
        emf = "quarel.ruzuvud.fileformats.emf."
        cases = [
            ("create:" + MOD, [MODULE % (-1003, MOD)]),
            ("ready:" + MOD + ".EmfPlusDrawCurve", [TYPE % (-1015, MOD + ".EmfPlusDrawCurve")]),
            ("ready:" + MOD + ".EmfPlusRecord", [TYPE % (-1015, MOD + ".EmfPlusRecord")]),
            ("host:EmfPlusDrawArc", [TYPE % (-1016, MOD + ".EmfPlusDrawArc")]),
            ("castable:EmfPlusTranslateWorldTransform",
             [TYPE % (-1021, MOD + ".EmfPlusTranslateWorldTransform")]),
            ("add:EmfPlusSetTsClip", [TYPE % (-1014, MOD + "," + MOD + ".EmfPlusSetTsClip")]),
            ("package:" + MOD, [MODULE % (-1022, MOD)]),
            # the first module with a child named records is emf.emf
            ("child:records", [MODULE % (-1002, emf + "emf," + emf + "emf.records")]),
        ]
        fs.assert_seam_reports(self, cases)

    def test_a_second_attempt_builds_everything(self):
        res, chain = fs.run_seam("add:EmfPlusSetTsClip", """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
m = r.fileformats.emf.emfplus.records
print("second:", len([k for k in vars(m) if not k.startswith("__")]),
      m.EmfPlusSetTsClip.__base__.__name__, m.EmfPlusDrawArc(None).__class__.__name__)
""")
        self.assertIn("second: 63 EmfPlusTerminalServerRecordType EmfPlusDrawArc", res.stdout, res)


if __name__ == "__main__":
    unittest.main()
