"""The EMF+ objects module: its 70 classes in byte order with their class
tree, the parameterless constructors and the classes without one, values of
every kind crossing the properties, results in the declared class, the
validity chains up to MetaObject, and failed constructions of the module."""
import enum
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

MODULE = "quarel.ruzuvud.fileformats.emf.emfplus.objects"
PACKAGE = "quarel.ruzuvud.fileformats.emf.emfplus"
CLR_NS = "Quarel.Ruzuvud.FileFormats.Emf.EmfPlus.Objects."
PREFIX = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_EmfPlus."
          "WrpNs_Objects.WrpCs_")

# The class tree: each base with the classes that derive from it.
TREE = {
    "MetaObject": "EmfPlusObject",
    "EmfPlusObject": "EmfPlusStructureObjectType EmfPlusGraphicsObjectType "
                     "EmfPlusImageEffectsObjectType",
    "EmfPlusStructureObjectType":
        "EmfPlusGraphicsVersion EmfPlusLanguageIdentifier EmfPlusBaseBrushData "
        "EmfPlusLinearGradientBrushOptionalData EmfPlusTextureBrushOptionalData EmfPlusBlendBase "
        "EmfPlusPathGradientBrushOptionalData EmfPlusFocusScaleData EmfPlusBoundaryBase "
        "EmfPlusRectF EmfPlusRegionNode EmfPlusRegionNodeChildNodes EmfPlusRegionNodePath "
        "EmfPlusPenData EmfPlusPenOptionalData EmfPlusDashedLineData EmfPlusCompoundLineData "
        "EmfPlusCustomBaseLineCap EmfPlusCustomLineCapOptionalData EmfPlusCustomStartCapData "
        "EmfPlusCustomEndCapData EmfPlusFillPath EmfPlusLinePath EmfPlusBaseImageData "
        "EmfPlusBaseBitmapData EmfPlusPalette EmfPlusStringFormatData EmfPlusCharacterRange",
    "EmfPlusGraphicsObjectType": "EmfPlusBrush EmfPlusPath EmfPlusRegion EmfPlusPen "
                                 "EmfPlusCustomLineCap EmfPlusFont EmfPlusImage "
                                 "EmfPlusImageAttributes EmfPlusStringFormat",
    "EmfPlusImageEffectsObjectType":
        "EmfPlusBlurEffect EmfPlusBrightnessContrastEffect EmfPlusColorBalanceEffect "
        "EmfPlusColorCurveEffect EmfPlusColorLookupTableEffect EmfPlusColorMatrixEffect "
        "EmfPlusHueSaturationLightnessEffect EmfPlusLevelsEffect EmfPlusRedEyeCorrectionEffect "
        "EmfPlusSharpenEffect EmfPlusTintEffect",
    "EmfPlusBaseBrushData": "EmfPlusSolidBrushData EmfPlusHatchBrushData "
                            "EmfPlusLinearGradientBrushData EmfPlusTextureBrushData "
                            "EmfPlusPathGradientBrushData",
    "EmfPlusBlendBase": "EmfPlusBlendColors EmfPlusBlendFactors",
    "EmfPlusBoundaryBase": "EmfPlusBoundaryPathData EmfPlusBoundaryPointData",
    "EmfPlusBasePointType": "EmfPlusPathPointType EmfPlusPathPointTypeRle",
    "EmfPlusCustomBaseLineCap": "EmfPlusCustomLineCapData EmfPlusCustomLineCapArrowData",
    "EmfPlusBaseImageData": "EmfPlusBitmap EmfPlusMetafile",
    "EmfPlusBaseBitmapData": "EmfPlusBitmapData EmfPlusCompressedImage",
}
BASE = dict((c, b) for b, cs in TREE.items() for c in cs.split())
BASE["EmfPlusBasePointType"] = None
NO_CONSTRUCTOR = set("""EmfPlusObject EmfPlusStructureObjectType EmfPlusGraphicsObjectType
EmfPlusImageEffectsObjectType EmfPlusBaseBrushData EmfPlusBlendBase EmfPlusBoundaryBase
EmfPlusBasePointType EmfPlusCustomBaseLineCap EmfPlusBaseImageData
EmfPlusBaseBitmapData""".split())


def clr_class(name):
    return next(t["clr_class"] for t in gm.load_model()["types"]
                if t["module"] == MODULE and t["name"] == name)


class StructureTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = sys.modules[MODULE]

    def test_the_module_holds_the_classes_in_byte_order(self):
        names = [n for n in vars(self.m) if not n.startswith("__")]
        self.assertEqual(len(names), 70)
        self.assertEqual(names, sorted(BASE, key=lambda n: n.encode()))
        self.assertLess(names.index("EmfPlusLinePath"),
                        names.index("EmfPlusLinearGradientBrushData"))
        self.assertEqual(self.m.__package__, PACKAGE)
        self.assertFalse(hasattr(self.m, "__path__"))
        self.assertNotIn("NodesOperation", vars(self.m))
        self.assertIn("NodesOperation", vars(self.m.EmfPlusRegionNodeChildNodes))
        self.assertIs(self.r.fileformats.emf.emfplus.objects, self.m)

    def test_class_tree_markers_and_registry(self):
        import quarel_standin as sc
        meta = self.r.fileformats.emf.MetaObject
        for name, base in BASE.items():
            with self.subTest(name):
                cls = getattr(self.m, name)
                expected = (object if base is None else
                            meta if base == "MetaObject" else getattr(self.m, base))
                self.assertEqual(cls.__bases__, (expected,))
                self.assertEqual(cls.__module__, MODULE)
                self.assertIsNone(cls.__dict__["_quarel_clr_host"])
                self.assertIsNone(cls.__dict__["_quarel_clr_castable_obj"])
                self.assertTrue(clr_class(name).startswith(PREFIX + name[:8] + "_"))
                obj = sc.clr_write("tpo", sc.create_object(CLR_NS + name), sc.type_id(CLR_NS + name))
                self.assertIs(type(obj), cls)
        self.assertFalse(issubclass(self.m.EmfPlusPathPointTypeRle, self.m.EmfPlusObject))
        with self.assertRaises(TypeError):
            type("Sub", (self.m.EmfPlusBrush,), {})


class ConstructionTest(gcase.GeneratedTestCase):

    def test_every_constructor_takes_no_argument(self):
        m = sys.modules[MODULE]
        for name in BASE:
            cls = getattr(m, name)
            with self.subTest(name):
                self.gen.clear_calls()
                if name in NO_CONSTRUCTOR:
                    with self.assertRaises(TypeError) as cm:
                        cls()
                    self.assertEqual(str(cm.exception), "type has no available constructor")
                    self.assertIsNone(self.gen.object_of(cls.__new__(cls)))
                    continue
                obj = cls()
                self.assertEqual([c[1] for c in self.gen.calls()], ["ctor_000_" + name])
                self.assertEqual(self.gen.object_of(obj)[0], CLR_NS + name)
                for args, kwargs in (((None,), {}), ((1,), {}), ((), {"source": None})):
                    with self.assertRaises(TypeError):
                        cls(*args, **kwargs)
                self.assertEqual(len(self.gen.calls()), 1)

    def test_a_second_init_and_a_raising_constructor(self):
        m = sys.modules[MODULE]
        font = m.EmfPlusFont()
        first = self.gen.object_of(font)
        font.__init__()
        self.assertNotEqual(self.gen.object_of(font), first)
        self.assert_raising_constructor_keeps_no_handle(
            m.EmfPlusFont, clr_class("EmfPlusFont"), "ctor_000_EmfPlusFont", ())

    def test_no_handle_outlives_its_wrappers(self):
        m = sys.modules[MODULE]
        gc.collect()
        before = self.control.handle_counts()
        for _ in range(3):
            path = m.EmfPlusPath()
            path.path_point_types = [m.EmfPlusPathPointType(), m.EmfPlusPathPointTypeRle()]
            rle = path.path_point_types[1]
            rle = m.EmfPlusPathPointTypeRle._cast_as(rle).value
            rle.point_type = m.EmfPlusPathPointType()
            node = m.EmfPlusRegionNode()
            node.region_node_data = m.EmfPlusRegionNodePath()
            del path, rle, node
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


class ValueTest(gcase.GeneratedTestCase):
    """Every kind of value through a property: the value the CLR receives,
    what reads back, and the refusals that leave the object unchanged."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = sys.modules[MODULE]
        cls.c = sys.modules["quarel.ruzuvud.fileformats.emf.emfplus.consts"]

    def sent(self, entry):
        return [c[2][1:] for c in self.gen.calls() if c[1] == entry]

    def test_accepted_values(self):
        m, c, r = self.m, self.c, self.r
        sff = c.EmfPlusStringFormatFlags
        ppf = c.EmfPlusPathPointFlags
        cases = [
            (m.EmfPlusGraphicsVersion, "metafile_signature", -2 ** 31, None),
            (m.EmfPlusGraphicsVersion, "metafile_signature", 2 ** 31 - 1, None),
            (m.EmfPlusSolidBrushData, "solid_argb_32_color", -16777216, None),
            (m.EmfPlusPathPointTypeRle, "run_count", 255, None),
            (m.EmfPlusPathPointTypeRle, "run_count", 0, None),
            (m.EmfPlusPathPointTypeRle, "bezier", True, None),
            (m.EmfPlusFont, "em_size", 12.5, None),
            (m.EmfPlusFont, "family_name", "Arial \u00e9\U0001F600", None),
            (m.EmfPlusFont, "family_name", None, None),
            (m.EmfPlusFont, "font_style_flags",
             c.EmfPlusFontStyleFlags.FONT_STYLE_BOLD | c.EmfPlusFontStyleFlags.FONT_STYLE_ITALIC,
             None),
            (m.EmfPlusStringFormat, "string_format_flags", sff.STRING_FORMAT_BYPASS_GDI, None),
            (m.EmfPlusStringFormat, "language", c.EmfPlusLanguageIdentifierType.ZH_HANT, None),
            (m.EmfPlusPath, "path_point_flags", ppf.C | ppf.R, None),
            (m.EmfPlusGraphicsVersion, "graphics_version",
             c.EmfPlusGraphicsVersionEnum.GRAPHICS_VERSION_1_1, None),
            (m.EmfPlusMetafile, "metafile_data", b"\x00\x01\xff", bytearray(b"\x00\x01\xff")),
            (m.EmfPlusMetafile, "metafile_data", bytearray(b"ab"), bytearray(b"ab")),
            (m.EmfPlusMetafile, "metafile_data", memoryview(b"xyz"), bytearray(b"xyz")),
            (m.EmfPlusMetafile, "metafile_data", None, None),
            (m.EmfPlusRectF, "rect", r.RectangleF(1.5, 2, 3, 4), None),
            (m.EmfPlusCustomLineCapData, "fill_hot_spot", r.PointF(1, 2), None),
            (m.EmfPlusPen, "pen_data", None, None),
            (m.EmfPlusGraphicsVersion, "metafile_signature", c.EmfPlusUnitType.UNIT_TYPE_PIXEL, 2),
            (m.EmfPlusFont, "em_size", c.EmfPlusUnitType.UNIT_TYPE_INCH, 4.0),
        ]
        for cls, name, value, back in cases:
            with self.subTest(cls.__name__ + "." + name, value=value):
                obj = cls()
                setattr(obj, name, value)
                got = getattr(obj, name)
                expected = value if back is None else back
                if isinstance(value, (r.RectangleF, r.PointF)):
                    self.assertIs(type(got), type(value))
                    self.assertEqual(str(got), str(value))
                else:
                    self.assertEqual(got, expected)
                    self.assertIs(type(got), type(expected))

    def test_refused_values_make_no_clr_call(self):
        m, c, r = self.m, self.c, self.r
        cases = [
            (m.EmfPlusGraphicsVersion, "metafile_signature", 2 ** 31, OverflowError,
             "value '2147483648' is out of the INT32 range"),
            (m.EmfPlusGraphicsVersion, "metafile_signature", True, TypeError,
             "integer argument expected, got 'bool'"),
            (m.EmfPlusPathPointTypeRle, "run_count", 256, OverflowError,
             "value '256' is out of the UINT8 range"),
            (m.EmfPlusPathPointTypeRle, "run_count", -1, OverflowError, None),
            (m.EmfPlusPathPointTypeRle, "bezier", 1, TypeError, "can't build bool from 'int'"),
            (m.EmfPlusColorCurveEffect, "curve_adjustment", c.EmfPlusCurveChannel.CURVE_CHANNEL_RED,
             TypeError, "can't build EmfPlusCurveAdjustments value from 'EmfPlusCurveChannel'"),
            (m.EmfPlusPathPointType, "type", 1, TypeError,
             "can't build EmfPlusPathPointTypeEnum value from 'int'"),
            (m.EmfPlusGraphicsObjectType, "version", m.EmfPlusFont(), TypeError,
             "can't build EmfPlusGraphicsVersion value from "
             "'quarel.ruzuvud.fileformats.emf.emfplus.objects.EmfPlusFont'"),
            (m.EmfPlusRectF, "rect", None, TypeError, "can't build RectangleF value from 'NoneType'"),
            (m.EmfPlusFont, "family_name", 5, TypeError, None),
            (m.EmfPlusMetafile, "metafile_data", "text", TypeError, None),
            (m.EmfPlusMetafile, "metafile_data", memoryview(b"abcdef")[::2], BufferError, None),
        ]
        for cls, name, value, error, text in cases:
            with self.subTest(cls.__name__ + "." + name, value=value):
                obj = (self.gen.instance(cls, CLR_NS + cls.__name__)
                       if cls.__name__ in NO_CONSTRUCTOR else cls())
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                if text is not None:
                    self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.sent("set_" + name.title().replace("_", "")), [])

    def test_typed_arrays(self):
        m, r = self.m, self.r
        path = m.EmfPlusPath()
        pts = [r.PointF(1, 2), r.PointF(3, 4)]
        for value in (pts, tuple(pts)):
            with self.subTest(type(value).__name__):
                path.path_points = value
                got = path.path_points
                self.assertEqual(type(got).__name__, "_ArrayWrapper_8626AC59")
                self.assertEqual(len(got), 2)
                path.path_points = got  # the wrapper itself passes its handle
                self.assertEqual(len(path.path_points), 2)
        path.path_points = None
        self.assertIsNone(path.path_points)
        with self.assertRaises(TypeError):
            path.path_points = [r.PointF(1, 2), 5]
        with self.assertRaises(TypeError):
            path.path_points = 5
        palette = m.EmfPlusPalette()
        with self.assertRaises(OverflowError):  # the CLR reads the elements during the call
            palette.argb_32_entries = [1, 2 ** 31]
        palette.argb_32_entries = [-1, -2 ** 31]
        self.assertEqual(list(palette.argb_32_entries), [-1, -2 ** 31])
        effect = m.EmfPlusColorMatrixEffect()
        effect.matrix = [[1, 2], [3, 4, 5]]
        self.assertEqual([list(row) for row in effect.matrix], [[1, 2], [3, 4, 5]])
        fmt = m.EmfPlusStringFormatData()
        fmt.char_range = [m.EmfPlusCharacterRange()]
        self.assertIs(type(fmt.char_range[0]), m.EmfPlusCharacterRange)
        red_eye = m.EmfPlusRedEyeCorrectionEffect()
        red_eye.areas = [r.Rectangle(1, 2, 3, 4)]
        self.assertEqual(len(red_eye.areas), 1)
        red_eye.number_of_areas = 7  # counts are independent of their data
        self.assertEqual(len(red_eye.areas), 1)

    def test_results_are_the_declared_class(self):
        m = self.m
        image = m.EmfPlusImage()
        bitmap = m.EmfPlusBitmap()
        image.image_data = bitmap
        got = image.image_data
        self.assertIs(type(got), m.EmfPlusBaseImageData)
        self.assertEqual(self.gen.object_of(got), self.gen.object_of(bitmap))
        self.assertIs(type(m.EmfPlusBitmap._cast_as(got).value), m.EmfPlusBitmap)
        path = m.EmfPlusPath()
        path.path_point_types = [m.EmfPlusPathPointType(), m.EmfPlusPathPointTypeRle()]
        items = list(path.path_point_types)
        self.assertEqual([type(i) for i in items], [m.EmfPlusBasePointType] * 2)
        self.assertIs(m.EmfPlusPathPointTypeRle._is_assignable(items[1]), True)
        self.assertIs(m.EmfPlusPathPointTypeRle._is_assignable(items[0]), False)
        brush = m.EmfPlusBrush()
        result = m.EmfPlusGraphicsObjectType._cast_to(brush)
        self.assertEqual(result.status, 1)
        self.assertIs(type(result.value), m.EmfPlusGraphicsObjectType)
        node = m.EmfPlusRegionNode()
        node.region_node_data = m.EmfPlusRegionNodeChildNodes()
        self.assertIs(type(node.region_node_data), m.EmfPlusStructureObjectType)

    def test_null_results_and_clr_failures(self):
        m = self.m
        font = m.EmfPlusFont()
        meta = m.EmfPlusMetafile()
        for obj, name, entry in ((font, "family_name", "get_FamilyName"),
                                 (meta, "metafile_data", "get_MetafileData"),
                                 (m.EmfPlusImage(), "image_data", "get_ImageData")):
            with self.subTest(name):
                self.gen.script(clr_class(type(obj).__name__), entry, None, count=1)
                self.assertIsNone(getattr(obj, name))
                self.gen.script(clr_class(type(obj).__name__), entry, None, count=1,
                                exception=("System.InvalidOperationException", "broken"))
                with self.assertRaises(RuntimeError) as cm:
                    getattr(obj, name)
                self.assertEqual(str(cm.exception),
                                 "Proxy error(System.InvalidOperationException): broken")

    def test_read_only_rows_and_deleting(self):
        data = self.m.EmfPlusLinearGradientBrushOptionalData()
        for name in ("blend_pattern_as_preset_colors", "blend_pattern_as_blend_factors_h",
                     "blend_pattern_as_blend_factors_v"):
            with self.subTest(name), self.assertRaises(AttributeError):
                setattr(data, name, None)
        self.assertIsNone(data.blend_pattern_as_preset_colors)
        version = self.m.EmfPlusGraphicsVersion()
        version.metafile_signature = 42
        self.gen.clear_calls()
        with self.assertRaises((AttributeError, TypeError)):
            del version.metafile_signature
        self.assertEqual(self.gen.calls(), [])
        self.assertEqual(version.metafile_signature, 42)


class ClrAnswerTest(gcase.GeneratedTestCase):
    """What the CLR answers decides: an assignable foreign wrapper passes a
    class converter, an exception beside a yes refuses it, and a type query
    that fails without an exception is still a failure."""

    def test_a_base_view_passes_once_the_clr_agrees(self):
        m = sys.modules[MODULE]
        shape = m.EmfPlusGraphicsObjectType._cast_to(m.EmfPlusPath()).value
        holder = m.EmfPlusBoundaryPathData()
        holder.boundary_path_data = shape
        self.assertEqual(self.gen.object_of(holder.boundary_path_data), self.gen.object_of(shape))
        path = clr_class("EmfPlusPath")
        self.gen.script(path, "btp_IsAssignable", 1, count=1,
                        exception=("System.InvalidCastException", "no"))
        with self.assertRaises(RuntimeError):
            holder.boundary_path_data = shape
        self.gen.script(path, "btp_IsAssignable", 0, count=1)
        with self.assertRaises(TypeError) as cm:
            holder.boundary_path_data = shape
        self.assertEqual(str(cm.exception), "can't build EmfPlusPath value from '%s."
                         "EmfPlusGraphicsObjectType'" % MODULE)

    def test_a_type_query_failing_silently_raises(self):
        m = sys.modules[MODULE]
        ops = m.EmfPlusRegionNodeChildNodes.NodesOperation
        ops_clr = next(e["clr_class"] for e in gm.load_model()["enums"]
                       if e["name"] == "NodesOperation")
        cases = [(clr_class("EmfPlusFont"), "btp_TypeOf", m.EmfPlusFont._type_of),
                 (clr_class("EmfPlusBasePointType"), "btp_TypeOf",
                  m.EmfPlusBasePointType._type_of),
                 (ops_clr, "btp_TypeOf", ops._type_of),
                 (ops_clr, "btp_GetType", ops.AND.get_type)]
        for clr, entry, call in cases:
            with self.subTest(clr=clr, entry=entry):
                self.gen.script(clr, entry, 0, count=1)
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception),
                                 "the CLR call failed without an exception (status 0)")


class NodesOperationTest(gcase.GeneratedTestCase):
    """The enumeration nested in EmfPlusRegionNodeChildNodes: an attribute of
    its owner with the owner in its qualified name, and the property that
    takes only its members."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = sys.modules[MODULE]
        cls.ops = cls.m.EmfPlusRegionNodeChildNodes.NodesOperation

    def test_members_names_and_markers(self):
        ops = self.ops
        self.assertIs(ops.__bases__[0], enum.IntEnum)
        self.assertEqual([(o.name, o.value) for o in ops],
                         [("AND", 0), ("OR", 1), ("XOR", 2), ("EXCLUDE", 3), ("COMPLEMENT", 4)])
        self.assertEqual((ops.__name__, ops.__qualname__, ops.__module__),
                         ("NodesOperation", "EmfPlusRegionNodeChildNodes.NodesOperation", MODULE))
        self.assertIs(ops.__dict__["_quarel_clr_castable_obj"], Ellipsis)
        self.assertNotIn("_quarel_clr_host", ops.__dict__)
        clr = CLR_NS + "EmfPlusRegionNodeChildNodes+NodesOperation"
        self.assertEqual(ops._type_of().full_name, clr)
        self.assertEqual(ops.XOR.get_type().full_name, clr)
        boxed = ops.COMPLEMENT._as_uni_enum()
        self.assertEqual((boxed.type_name, boxed.value), (clr, 4))

    def test_the_operation_property_takes_only_members(self):
        node = self.m.EmfPlusRegionNodeChildNodes()
        node.operation = self.ops.XOR
        self.assertIs(node.operation, self.ops.XOR)
        consts = sys.modules["quarel.ruzuvud.fileformats.emf.emfplus.consts"]
        for value, shown in ((2, "int"), (True, "bool"),
                             (consts.EmfPlusRegionNodeDataType.REGION_NODE_DATA_TYPE_OR,
                              "EmfPlusRegionNodeDataType")):
            with self.subTest(shown), self.assertRaises(TypeError) as cm:
                node.operation = value
            self.assertEqual(str(cm.exception), "can't build NodesOperation value from '%s'" % shown)
        self.assertIs(node.operation, self.ops.XOR)

    def test_cast_helpers(self):
        ops = self.ops
        clr = next(e["clr_class"] for e in gm.load_model()["enums"] if e["name"] == "NodesOperation")
        self.assertTrue(clr.endswith("WrpCs_NodesOpe_5E77D7BC"))
        self.gen.script(clr, "btp_CastTo", 1, outs=[4], count=1)
        result = ops._cast_to(ops.AND._as_uni_enum())
        self.assertIs(result.value, ops.COMPLEMENT)
        self.gen.script(clr, "btp_CastTo", 1, outs=[9], count=1)
        with self.assertRaises(ValueError):
            ops._cast_to(ops.AND._as_uni_enum())
        for arg in (0, None):
            with self.subTest(arg=arg), self.assertRaises(TypeError):
                ops._reinterpret_obj(arg)
        self.assertEqual(ops.OR._cast_from(1).status, 0)
        self.assertIs(ops._is_assignable(5), False)


@support.standin_only(support.MISSING_METHOD)
class ValidityChainTest(unittest.TestCase):
    """A missing entry point fails its class and everything below it, never
    at import; the point types stand outside the chain of MetaObject."""

    IMPORTS = """
        import quarel.ruzuvud.fileformats.emf.emfplus.objects as o
    """

    def run_case(self, clr, method, lines):
        # a cause prints whether it names the missing method
        return fs.run_validity(self, [(clr, method)], self.IMPORTS, lines, ok="ok",
                               cause="%r in str(cause)" % method)

    def test_a_failure_in_meta_object_reaches_every_emf_plus_object(self):
        out = self.run_case("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf."
                            "WrpCs_MetaObje_84749C8C", "btp_IsAssignable", """
            show("version", o.EmfPlusGraphicsVersion)
            show("brush", o.EmfPlusGraphicsObjectType._type_of)
            show("point", o.EmfPlusPathPointType)
            show("base", o.EmfPlusBasePointType._type_of)
        """)
        refereced = ["one or more refereced type is not initialized", "True"]
        self.assertEqual(out, [["version"] + refereced, ["brush"] + refereced,
                               ["point ok"], ["base ok"]])

    def test_an_own_failure_beats_the_base(self):
        out = self.run_case(PREFIX + "EmfPlusB_2B0546B4", "btp_CastAs", """
            show("base", o.EmfPlusBasePointType._type_of)
            show("rle", o.EmfPlusPathPointTypeRle)
            show("rectf", o.EmfPlusRectF)
            p = o.EmfPlusPath()
            try:
                p.path_point_types = [o.EmfPlusPathPointType.__new__(o.EmfPlusPathPointType)]
            except TypeError as e:
                print("array |", "refereced" in str(e))
        """)
        self.assertEqual(out[0][0], "base")
        self.assertIn("btp_CastAs", out[0][1])
        self.assertEqual(out[0][2], "None")
        self.assertEqual(out[1], ["rle", "one or more refereced type is not initialized", "True"])
        self.assertEqual(out[2], ["rectf ok"])


@fs.needs_seams
class ConstructionFailureTest(unittest.TestCase):
    """Each failing step ends the import with its code and names; a second
    import in the same interpreter builds the module."""

    THEN = """
        import quarel.ruzuvud.fileformats.emf.emfplus.objects as o
        print(o.EmfPlusBitmap.__name__, len([n for n in vars(o) if n.startswith("Emf")]))
    """

    def test_failing_steps(self):
        full = MODULE + "."
        cases = [
            ("ready:" + full + "EmfPlusBitmap", "(-1015) <%sEmfPlusBitmap>" % full),
            ("host:EmfPlusTintEffect", "(-1016) <%sEmfPlusTintEffect>" % full),
            ("castable:EmfPlusRegion", "(-1021) <%sEmfPlusRegion>" % full),
            ("add:EmfPlusBasePointType", "(-1014) <%s,%sEmfPlusBasePointType>" % (MODULE, full)),
            ("package:" + MODULE, "(-1022) <%s>" % MODULE),
            ("nested:%sEmfPlusRegionNodeChildNodes.NodesOperation" % full,
             "(-1013) <%sEmfPlusRegionNodeChildNodes.NodesOperation>" % full),
            ("nested.add:%sEmfPlusRegionNodeChildNodes.NodesOperation" % full,
             "(-1014) <{0}EmfPlusRegionNodeChildNodes,{0}EmfPlusRegionNodeChildNodes."
             "NodesOperation>".format(full)),
            ("enum.castable:NodesOperation", "(-1021) <NodesOperation>"),
        ]
        for fail, text in cases:
            with self.subTest(fail):
                res = fs.run_failed_import(fail, text, PACKAGE, self.THEN)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.splitlines(), ["True", "[]", "EmfPlusBitmap 70"])


if __name__ == "__main__":
    unittest.main()
