"""The vector path records (fileformats.core, core.vectorpaths) and the CMX
modules (fileformats.cmx with objectmodel, enums, specs and styles): module
structure against the model, constructor and overload resolution, value
conversions, interface results, validity chains, failed module construction
and the behaviours every generated type has, on these types."""
import enum
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

FF = "quarel.ruzuvud.fileformats."
MODULES = ("core", "core.vectorpaths", "cmx", "cmx.objectmodel", "cmx.objectmodel.enums",
           "cmx.objectmodel.specs", "cmx.objectmodel.styles")
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"


def wrapper_class(namespace, name, clr):
    return "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.%sWrpCs_%s_%s" % (
        "".join("WrpNs_%s." % n for n in namespace.split(".")), name[:8], clr)


VPATHS = "Core.VectorPaths"
OM = "Cmx.ObjectModel"
BEZIER = wrapper_class(VPATHS, "BezierKnotRecord", "689F0BD4")
LENGTH = wrapper_class(VPATHS, "LengthRecord", "99B564A4")
INITIAL = wrapper_class(VPATHS, "InitialFillRuleRecord", "FA84C967")
RECORD = wrapper_class(VPATHS, "VectorPathRecord", "A139325E")
FACTORY = wrapper_class(VPATHS, "VectorPathRecordFactory", "E5D059D5")
CMX_IMAGE = wrapper_class("Cmx", "CmxImage", "2D82C142")
CMX_IMAGE_PAGE = wrapper_class("Cmx", "CmxImagePage", "EE3EAA19")
CMX_OBJECT = wrapper_class(OM, "CmxObject", "93583B95")
CMX_LAYER = wrapper_class(OM, "CmxLayer", "156DD088")
CMX_CONTAINER = wrapper_class(OM, "CmxContainer", "F9C4A24C")
OBJECT_SPEC = wrapper_class(OM + ".Specs", "ICmxObjectSpec", "67420BB9")
PATH_SPEC = wrapper_class(OM + ".Specs", "CmxPathSpec", "164C9297")
OUTLINE = wrapper_class(OM + ".Styles", "CmxOutline", "940BB8C7")
COLOR = wrapper_class(OM + ".Styles", "CmxColor", "5924F2FC")
ICMX = wrapper_class("Cmx", "ICmxImage", "ECF8838F")
SIZE_F = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Interfaces.WrpCs_IObjectW_39945A26"
VECTOR_MULTIPAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_VectorMu_F0B6223C"
IMAGE = gcase.IMAGE
CMX_PAGE_TYPE = "Quarel.Ruzuvud.FileFormats.Cmx.CmxImagePage"


def module(name):
    return sys.modules[FF + name]


def enum_rows():
    """(module, name, flags, underlying, to-clr, to-py, members in creation order)"""
    e, vp = "cmx.objectmodel.enums", "core.vectorpaths"
    commands = (
        "ADD_CLIPPING_REGION=88 ADD_GLOBAL_TRANSFORM=94 BEGIN_EMBEDDED=22 BEGIN_GROUP=13 "
        "BEGIN_LAYER=11 BEGIN_PAGE=9 BEGIN_PARAGRAPH=99 BEGIN_PROCEDURE=17 BEGIN_TEXT_GROUP=72 "
        "BEGIN_TEXT_OBJECT=70 BEGIN_TEXT_STREAM=20 CHAR_INFO=101 CHARACTERS=102 "
        "CLEAR_CLIPPING=90 COMMENT=2 DRAW_IMAGE=69 DRAW_CHARS=65 ELLIPSE=66 END_EMBEDDED=23 "
        "END_GROUP=14 END_LAYER=12 END_PAGE=10 END_PARAGRAPH=100 END_SECTION=18 "
        "END_TEXT_GROUP=73 END_TEXT_OBJECT=71 END_TEXT_STREAM=21 JUMP_ABSOLUTE=111 "
        "POLY_CURVE=67 POP_MAPPING_MODE=92 POP_TINT=104 PUSH_MAPPING_MODE=91 PUSH_TINT=103 "
        "RECTANGLE=68 REMOVE_LAST_CLIPPING_REGION=89 RESTORE_LAST_GLOBAL_TRANSFO=95 "
        "SET_CHAR_STYLE=85 SET_GLOBAL_TRANSFO=93 SIMPLE_WIDE_TEXT=86 TEXT_FRAME=98")
    return [
        (e, "CapsTypes", False, "Int32", True, True, "SQUARE=0 ROUND=1 EXTENDED_SQUARE=2"),
        (e, "CmxCommandCodes", False, "Int16", False, False, commands),
        (e, "ColorModels", False, "Int32", True, True,
         "INVALID=0 PANTONE=1 CMYK=2 CMYK255=3 CMY=4 RGB=5 HSB=6 HLS=7 BW=8 GRAY=9 YIQ255=10 "
         "LAB=11 BGR=12 LAB255=13"),
        (e, "FillTypes", False, "Int32", True, True,
         "UNKNOWN=0 NO_FILL=1 UNIFORM=2 FOUNTAIN=3 POSTSCRIPT=4 TWO_COLOR_PATTERN=5 "
         "IMPORTED_BITMAP=6 FULL_COLOR_PATTERN=7 TEXTURE=8"),
        (e, "GradientTypes", False, "Int32", True, True,
         "LINEAR=0 ELLIPTICAL=1 CONICAL=2 RECTANGULAR=3"),
        (e, "JoinTypes", False, "Int32", True, True,
         "MITERED_CORNERS=0 ROUND_CORNERS=1 BEVELED_CORNERS=2"),
        (e, "LineTypes", True, "Byte", True, True,
         "NONE=1 SOLID=2 DASHED=4 BEHIND_FILL=16 SCALE_PEN=32"),
        (e, "ParagraphHorizontalAlignment", False, "Int32", True, True,
         "NO_ALIGN=0 LEFT=1 CENTER=2 RIGHT=3 FULL_JUSTIFY=4 FORCE_JUSTIFY=5"),
        (e, "PathJumpTypes", False, "Int32", True, True,
         "MOVE_TO=0 LINE_TO=1 BEZIER_TO=2 BEZIER_SUPPORT=3"),
        (e, "TileOffsetTypes", False, "Int32", True, True, "ROW_OFFSET=0 COLUMN_OFFSET=1"),
        (e, "Units", False, "Int32", False, False, "INCHES=0 METERS=1"),
        (vp, "PathOperations", True, "Int32", True, True,
         "EXCLUDE_OVERLAPPING_SHAPES=0 COMBINE_SHAPES=1 SUBTRACT_FRONT_SHAPE=2 "
         "INTERSECT_SHAPE_AREAS=3"),
        (vp, "VectorPathType", True, "Int16", False, True,
         "CLOSED_SUBPATH_LENGTH_RECORD=0 CLOSED_SUBPATH_BEZIER_KNOT_LINKED=1 "
         "CLOSED_SUBPATH_BEZIER_KNOT_UNLINKED=2 OPEN_SUBPATH_LENGTH_RECORD=3 "
         "OPEN_SUBPATH_BEZIER_KNOT_LINKED=4 OPEN_SUBPATH_BEZIER_KNOT_UNLINKED=5 "
         "PATH_FILL_RULE_RECORD=6 CLIPBOARD_RECORD=7 INITIAL_FILL_RULE_RECORD=8"),
    ]


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.modules, cls.types, cls.enums = fs.model_tables()

    def test_the_module_tree_and_the_order_of_its_attributes(self):
        import quarel.ruzuvud.fileformats as ff
        self.assertIs(ff.core.vectorpaths, module("core.vectorpaths"))
        self.assertIs(ff.cmx.objectmodel.specs, module("cmx.objectmodel.specs"))
        packages = {"core": [], "cmx": [], "cmx.objectmodel": []}
        for name in MODULES:
            with self.subTest(name):
                mod = module(name)
                info = self.modules[mod.__name__]
                parent, _, last = mod.__name__.rpartition(".")
                self.assertIs(getattr(sys.modules[parent], last), mod)
                self.assertEqual(info["package"], name in packages)
                if name in packages:
                    self.assertEqual((mod.__package__, mod.__path__), (mod.__name__, []))
                else:
                    self.assertEqual(mod.__package__, parent)
                    self.assertFalse(hasattr(mod, "__path__"))
                children = [c.rpartition(".")[2] for c in info["children"]]
                own = [k for k in vars(mod) if not k.startswith("__")]
                self.assertEqual(own, children + info["enums"] + info["types"])
        self.assertEqual(self.modules[FF + "cmx.objectmodel"]["children"],
                         [FF + "cmx.objectmodel." + c for c in ("enums", "specs", "styles")])
        self.assertEqual(self.modules[FF + "cmx"]["foreign_interfaces"], [
            "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper",
            "quarel.ruzuvud.IObjectWithBounds", "quarel.ruzuvud.interfaces.IObjectWithSizeF",
            "quarel.ruzuvud.IMultipageImage"])

    def test_bases_and_interface_sets(self):
        from quarel.ruzuvud._wrpgen import _interop
        from quarel.ruzuvud import interfaces
        r = self.r
        cmx, om = module("cmx"), module("cmx.objectmodel")
        specs, styles, vp = (module("cmx.objectmodel.specs"), module("cmx.objectmodel.styles"),
                             module("core.vectorpaths"))
        disposable = _interop._IDisposableWrapper
        container = [om.ICmxContainer, om.ICmxDocElement, disposable]
        cases = [
            (cmx.CmxImage, r.VectorMultipageImage,
             [r.IObjectWithBounds, interfaces.IObjectWithSizeF, r.IMultipageImage, cmx.ICmxImage,
              disposable]),
            (cmx.CmxImagePage, r.VectorImage,
             [r.IObjectWithBounds, interfaces.IObjectWithSizeF, cmx.ICmxImage, disposable]),
            (cmx.ICmxImage, object, [interfaces.IObjectWithSizeF]),
            (om.CmxContainer, r.DisposableObject, container),
            (om.CmxGroup, om.CmxContainer, container),
            (om.CmxLayer, om.CmxContainer, container),
            (om.CmxProcedure, om.CmxContainer, container),
            (om.CmxObject, object, [om.ICmxDocElement]),
            (om.CmxPage, r.DisposableObject, [disposable]),
            (om.ICmxContainer, object, [om.ICmxDocElement]),
            (om.CmxDocument, object, None), (om.ICmxDocElement, object, None),
            (specs.CmxArrowSpec, specs.CmxPathSpec, [specs.ICmxObjectSpec]),
            (specs.CmxPathPointSpec, object, None), (specs.ICmxObjectSpec, object, None),
            (styles.CmxParagraphStyle, object, None), (vp.BezierKnotRecord, vp.VectorPathRecord, None),
            (vp.IVectorPathData, object, None), (vp.VectorPathRecordFactory, object, None),
        ]
        cases += [(getattr(specs, n), object, [specs.ICmxObjectSpec])
                  for n in ("CmxEllipseSpec", "CmxImageSpec", "CmxPathSpec", "CmxRasterImage",
                            "CmxRectangleSpec", "CmxTextBlockSpec")]
        for cls, base, interfaces_ in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                own = vars(cls)
                if interfaces_ is None:
                    self.assertNotIn("_additional_interfaces", own)
                    self.assertNotIn("_implicit_interfaces", own)
                else:
                    self.assertEqual(own["_additional_interfaces"], set(interfaces_))
                    self.assertEqual(own["_implicit_interfaces"], set(interfaces_))
                self.assertIsNone(own["_quarel_clr_host"])
                self.assertIsNone(own["_quarel_clr_castable_obj"])
                self.assertEqual("__enter__" in own, disposable in (interfaces_ or []))

    def test_member_tables_follow_the_model(self):
        for python, t in self.types.items():
            if not any(t["module"] == FF + m for m in MODULES):
                continue
            cls = gm.resolve(python)
            with self.subTest(python):
                own = vars(cls)
                self.assertEqual([k for k in own if k in t["method_table"]], t["method_table"])
                props = [k for k in own if type(own[k]).__name__ == "getset_descriptor"
                         and not k.startswith("__")]
                self.assertEqual(props, [p["python"] for p in t["properties"]])
        # the interface repeats its parent's read-only getters after its own
        icmx = self.types[FF + "cmx.ICmxImage"]
        self.assertEqual([(p["python"], p["function"]) for p in icmx["properties"]], [
            ("cmx_page", "wrpPy_pafn_CCCA78F8_ICmxImage_000_get_cmx_page"),
            ("size_f", "wrpPy_phfn_59DC8D51_IObjectWithSizeF_000_get_size_f"),
            ("width_f", "wrpPy_phfn_59DC8D51_IObjectWithSizeF_000_get_width_f"),
            ("height_f", "wrpPy_phfn_59DC8D51_IObjectWithSizeF_000_get_height_f")])
        self.assertEqual(self.types["quarel.ruzuvud.interfaces.IObjectWithSizeF"]["entry_points"][:3],
                         ["get_SizeF", "get_WidthF", "get_HeightF"])

    def test_registry_names_and_validity_references(self):
        refs = {
            "cmx.CmxImage": ["F07C190F_VectorMultipageImage", "idisposable", "4BA89469_Image"],
            "cmx.CmxImagePage": ["42D0CCB2_VectorImage", "idisposable", "4BA89469_Image"],
            "cmx.ICmxImage": ["59DC8D51_IObjectWithSizeF"],
            "cmx.objectmodel.CmxPage": ["59F61B80_DisposableObject", "idisposable"],
            "cmx.objectmodel.CmxContainer": ["59F61B80_DisposableObject", "idisposable"],
            "cmx.objectmodel.CmxGroup": ["191660BC_CmxContainer", "idisposable"],
            "cmx.objectmodel.CmxProcedure": ["191660BC_CmxContainer", "idisposable"],
            "cmx.objectmodel.specs.CmxArrowSpec": ["9661DE23_CmxPathSpec"],
            "core.vectorpaths.LengthRecord": ["01018155_VectorPathRecord"],
            "cmx.objectmodel.styles.CmxOutline": [],
            "core.vectorpaths.IVectorPathData": [],
        }
        for name, expected in refs.items():
            with self.subTest(name):
                t = self.types[FF + name]
                self.assertEqual(t["clr"], "Quarel.Ruzuvud.FileFormats." + ".".join(
                    {"cmx": "Cmx", "objectmodel": "ObjectModel", "specs": "Specs",
                     "styles": "Styles", "core": "Core", "vectorpaths": "VectorPaths"}.get(p, p)
                    for p in name.split(".")))
                self.assertEqual(t["referenced"], [
                    "wrpPye_bltp_idisposable_is_not_valid" if e == "idisposable"
                    else "wrpPy_bltp_%s_is_not_valid" % e for e in expected])

    def test_static_members(self):
        om, vp = module("cmx.objectmodel"), module("core.vectorpaths")
        self.assertEqual(type(vars(om.CmxLayer)["MASTER_DESKTOP_LAYER_NAME"]).__name__,
                         "_FieldDescrType")
        for name in ("create_filled_with_pixels", "create_from_bytes"):
            self.assertEqual(type(vars(vp.InitialFillRuleRecord)[name]).__name__, "staticmethod")

    def test_enumerations(self):
        eight = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum",
                 "_cast_as", "_is_assignable", "get_type"]
        rows = enum_rows()
        self.assertEqual(sorted(e for e in self.enums if any(e.startswith(FF + m + ".")
                                                             for m in MODULES)),
                         sorted(FF + m + "." + n for m, n, *_ in rows))
        for mod, name, flags, width, to_clr, to_py, members in rows:
            with self.subTest(name):
                cls = getattr(module(mod), name)
                self.assertTrue(issubclass(cls, enum.IntFlag if flags else enum.IntEnum))
                self.assertEqual((cls.__qualname__, cls.__module__), (name, FF + mod))
                expected = [(p.split("=")[0], int(p.split("=")[1])) for p in members.split()]
                self.assertEqual([(n, m.value) for n, m in cls.__members__.items()], expected)
                own = vars(cls)
                self.assertIs(own["_quarel_clr_castable_obj"], Ellipsis)
                self.assertEqual([k for k in own if k in eight], eight)
                self.assertNotIn("_quarel_clr_host", own)
                e = self.enums[FF + mod + "." + name]
                self.assertEqual((e["underlying"], e["converters"]["to_clr"],
                                  e["converters"]["to_py"]), (width, to_clr, to_py))
        codes = module("cmx.objectmodel.enums").CmxCommandCodes
        names = [m.name for m in codes]
        self.assertEqual((names[0], names[-1]), ("ADD_CLIPPING_REGION", "TEXT_FRAME"))
        self.assertLess(names.index("DRAW_IMAGE"), names.index("DRAW_CHARS"))


class ResolutionTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ResolutionTest, cls).setUpClass()
        cls.vp = module("core.vectorpaths")
        cls.cmx = module("cmx")
        cls.om = module("cmx.objectmodel")

    def ctor_entries(self):
        return [e for _, e in self.entries() if e.startswith("ctor_")]

    def test_constructors_reach_their_candidate(self):
        vp, cmx, om = self.vp, self.cmx, self.om
        page = om.CmxPage()
        cases = [
            (lambda: vp.BezierKnotRecord(), "ctor_000_BezierKnotRecord"),
            (lambda: vp.BezierKnotRecord(b"\0" * 26), "ctor_001_BezierKnotRecord"),
            (lambda: vp.BezierKnotRecord(data=bytearray(2)), "ctor_001_BezierKnotRecord"),
            (lambda: vp.ClipboardRecord(memoryview(b"ab")), "ctor_001_ClipboardRecord"),
            (lambda: vp.PathFillRuleRecord(), "ctor_000_PathFillRuleRecord"),
            (lambda: vp.LengthRecord(), "ctor_001_LengthRecord"),
            (lambda: vp.LengthRecord(b"ab"), "ctor_000_LengthRecord"),
            (lambda: vp.LengthRecord(data=b"ab"), "ctor_000_LengthRecord"),
            (lambda: vp.LengthRecord(None), "ctor_000_LengthRecord"),
            (lambda: vp.InitialFillRuleRecord(), "ctor_000_InitialFillRuleRecord"),
            (lambda: vp.InitialFillRuleRecord(True), "ctor_001_InitialFillRuleRecord"),
            (lambda: vp.InitialFillRuleRecord(b"\1"), "ctor_002_InitialFillRuleRecord"),
            (lambda: vp.InitialFillRuleRecord(data=None), "ctor_002_InitialFillRuleRecord"),
            (lambda: vp.VectorPathRecordFactory(), "ctor_000_VectorPathRecordFactory"),
            (lambda: cmx.CmxImage(None, None), "ctor_000_CmxImage"),
            (lambda: cmx.CmxImagePage(page), "ctor_001_CmxImagePage"),
            (lambda: cmx.CmxImagePage(page, None), "ctor_000_CmxImagePage"),
            (lambda: cmx.CmxImagePage(cmx_page=None, container=None), "ctor_000_CmxImagePage"),
        ]
        for call, entry in cases:
            with self.subTest(entry):
                self.gen.clear_calls()
                call()
                self.assertEqual(self.ctor_entries(), [entry])
        # the null array of None crosses as length -1, the bytes as themselves
        self.gen.clear_calls()
        vp.LengthRecord(None)
        vp.LengthRecord(b"xy")
        self.assertEqual([c[2] for c in self.gen.calls()], [(None,), (b"xy",)])

    def test_no_candidate_gives_every_message_and_single_candidates_the_parsers(self):
        vp, cmx, om = self.vp, self.cmx, self.om
        document = om.CmxDocument()
        # the candidates' messages in candidate order; None stands for the
        # argument parser's own text, which the interpreter words
        lists = [
            (lambda: vp.BezierKnotRecord(5), [None, "can't build byte[] from 'int'"]),
            (lambda: vp.InitialFillRuleRecord(1),
             [None, "can't build bool from 'int'", "can't build byte[] from 'int'"]),
            (lambda: vp.LengthRecord(1, 2), [None, None]),
            (lambda: cmx.CmxImagePage(), [None, None]),
            (lambda: cmx.CmxImagePage(document),
             ["can't build CmxPage value from "
              "'quarel.ruzuvud.fileformats.cmx.objectmodel.CmxDocument'"] * 2),
        ]
        for call, messages in lists:
            with self.subTest(messages=messages):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args), 1)
                got = cm.exception.args[0]
                self.assertIsInstance(got, list)
                self.assertEqual(len(got), len(messages))
                for text, want in zip(got, messages):
                    self.assertIsInstance(text, str)
                    if want is not None:
                        self.assertEqual(text, want)
                self.assertEqual(self.ctor_entries(), [])
        singles = [lambda: vp.VectorPathRecordFactory(1), lambda: cmx.CmxImage(),
                   lambda: cmx.CmxImage(None), lambda: om.CmxDocument(1),
                   lambda: om.CmxLayer(name="x"),
                   lambda: module("cmx.objectmodel.styles").CmxColor(value=1),
                   lambda: module("cmx.objectmodel.specs").CmxEllipseSpec(1)]
        for call in singles:
            with self.subTest(call=call):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], str)
                self.assertEqual(self.ctor_entries(), [])
        for cls in (vp.VectorPathRecord, vp.IVectorPathData, om.CmxContainer, om.ICmxContainer,
                    om.ICmxDocElement, cmx.ICmxImage,
                    module("cmx.objectmodel.specs").ICmxObjectSpec):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_resize_tries_own_candidates_then_the_attempt_of_image(self):
        r, cmx, om = self.r, self.cmx, self.om
        settings = r.ImageResizeSettings()
        nearest = r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE
        for cls, own in ((cmx.CmxImage, CMX_IMAGE), (cmx.CmxImagePage, CMX_IMAGE_PAGE)):
            img = cls(None, None) if cls is cmx.CmxImage else cls(om.CmxPage())
            cases = [((1, 2), (IMAGE, "call_000_Resize")),
                     ((1, 2, nearest), (own, "call_000_Resize")),
                     ((1, 2, settings), (own, "call_001_Resize")),
                     ((), {"new_width": 1, "new_height": 2, "settings": settings},
                      (own, "call_001_Resize"))]
            for case in cases:
                args, kwargs, entry = case if len(case) == 3 else (case[0], {}, case[1])
                with self.subTest(cls.__name__, args=args, kwargs=kwargs):
                    self.gen.clear_calls()
                    self.assertIsNone(img.resize(*args, **kwargs))
                    self.assertEqual(self.entries(), [entry])
            with self.subTest(cls.__name__, refused=True):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    img.resize(True, 2)
                self.assertEqual(cm.exception.args[0],
                                 ["integer argument expected, got 'bool'"] * 3)
                self.assertEqual(self.gen.calls(), [])
            with self.assertRaises(TypeError) as cm:
                img.rotate_flip(1)
            self.assertEqual(str(cm.exception), "can't build RotateFlipType value from 'int'")

    def test_get_default_options_takes_lists_sequences_and_none(self):
        img = self.cmx.CmxImage(None, None)
        items = [1, "a"]
        for value, logged in ((items, ("python", 2, id(items))),
                              (("a",), ("python", 3, None)), (None, None)):
            with self.subTest(value=value):
                self.gen.clear_calls()
                self.assertIsNone(img.get_default_options(value))
                got = self.gen.calls()[-1][2][1]
                if logged and logged[2] is None:
                    got = got[:2] + (None,)
                self.assertEqual(got, logged)
        with self.assertRaises(TypeError) as cm:
            img.get_default_options(5)
        self.assertEqual(str(cm.exception), "can't build Array value from 'int'")

    def test_declared_type_results(self):
        r, vp = self.r, self.vp
        factory = vp.VectorPathRecordFactory()
        self.gen.script(FACTORY, "call_000_ProducePathRecord",
                        new_object="Quarel.Ruzuvud.FileFormats.Core.VectorPaths.BezierKnotRecord",
                        count=1)
        record = factory.produce_path_record(b"\0" * 26)
        self.assertIs(type(record), vp.VectorPathRecord)
        self.gen.script(BEZIER, "btp_CastTo", 1,
                        new_object="Quarel.Ruzuvud.FileFormats.Core.VectorPaths.BezierKnotRecord",
                        count=1)
        cast = vp.BezierKnotRecord._cast_to(record)
        self.assertEqual(cast.status, 1)
        self.assertIs(type(cast.value), vp.BezierKnotRecord)
        # the static creators: the declared type, whatever the runtime type
        for name in ("call_000_CreateFromBytes", "call_000_CreateFilledWithPixels"):
            self.gen.script(INITIAL, name, count=1, new_object=(
                "Quarel.Ruzuvud.FileFormats.Core.VectorPaths.VectorPathRecord"))
        self.assertIs(type(vp.InitialFillRuleRecord.create_from_bytes(b"\0")),
                      vp.InitialFillRuleRecord)
        self.assertIs(type(vp.InitialFillRuleRecord.create_filled_with_pixels(False)),
                      vp.InitialFillRuleRecord)
        img = self.cmx.CmxImage(None, None)
        self.gen.script(CMX_IMAGE, "get_DefaultPage",
                        new_object="Quarel.Ruzuvud.FileFormats.Cmx.CmxImagePage", count=1)
        self.assertIs(type(img.default_page), r.Image)
        self.assertEqual(type(img.pages).__name__, "_ArrayWrapper_4B725488")
        self.gen.script(CMX_IMAGE, "get_CmxPage",
                        new_object="Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxPage", count=1)
        self.assertIs(type(img.cmx_page), self.om.CmxPage)
        self.assertIsNone(img.document)  # a null handle
        for cls, clr in ((vp.LengthRecord, None), (vp.VectorPathRecordFactory, None),
                         (vp.IVectorPathData, "Quarel.Ruzuvud.FileFormats.Core.VectorPaths."
                          "IVectorPathData"), (self.cmx.ICmxImage, CMX_PAGE_TYPE),
                         (self.om.CmxLayer, None)):
            obj = cls() if clr is None else self.gen.instance(cls, clr)
            self.control.clear_call_log()
            for arg in (5, None, obj):
                result = obj._cast_from(arg)
                self.assertEqual((result.status, result.value), (0, None))
            self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_")], [])


class ValueConversionTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(ValueConversionTest, self).setUp()
        self.vp = module("core.vectorpaths")
        self.om = module("cmx.objectmodel")
        self.en = module("cmx.objectmodel.enums")
        self.specs = module("cmx.objectmodel.specs")
        self.styles = module("cmx.objectmodel.styles")

    def test_values_keep_their_kinds_and_widths(self):
        vp, om, en, specs, styles = self.vp, self.om, self.en, self.specs, self.styles
        length = vp.LengthRecord()
        clip = vp.ClipboardRecord()
        page, layer = om.CmxPage(), om.CmxLayer()
        color, outline, gradient = styles.CmxColor(), styles.CmxOutline(), styles.CmxGradient()
        raster, point = specs.CmxRasterImage(), specs.CmxPathPointSpec()
        ellipse, text = specs.CmxEllipseSpec(), specs.CmxTextBlockSpec()
        paragraph = styles.CmxParagraphStyle()
        rect = self.r.RectangleF(1.0, 2.0, 3.0, 4.0)
        # (object, property, value set, value read back)
        cases = [(length, "record_count", 65535, 65535), (length, "shape_index", 0, 0),
                 (length, "bezier_knot_records_count", -2 ** 31, -2 ** 31),
                 (length, "path_operations", vp.PathOperations.COMBINE_SHAPES,
                  vp.PathOperations.COMBINE_SHAPES),
                 (length, "is_closed", True, True),
                 (clip, "resolution", 2, 2.0), (clip, "resolution", 0.1, 0.10000000149011612),
                 (page, "flags", 4294967295, 4294967295), (page, "width", 3, 3.0),
                 (layer, "name", "top", "top"), (layer, "name", None, None),
                 (layer, "number", 2 ** 31 - 1, 2 ** 31 - 1),
                 (color, "value", 4294967295, 4294967295),
                 (color, "color_model", en.ColorModels.RGB, en.ColorModels.RGB),
                 (outline, "angle", 0.1, 0.1), (outline, "caps_type", en.CapsTypes.ROUND,
                                               en.CapsTypes.ROUND),
                 (outline, "line_type", en.LineTypes.SOLID | en.LineTypes.DASHED,
                  en.LineTypes.SOLID | en.LineTypes.DASHED),
                 (gradient, "angle", 0.1, 0.10000000149011612), (gradient, "steps", 65535, 65535),
                 (gradient, "type", en.GradientTypes.CONICAL, en.GradientTypes.CONICAL),
                 (raster, "width", 4294967295, 4294967295), (raster, "type", 65535, 65535),
                 (raster, "color_model", 5, 5), (raster, "raw_data", b"ab", bytearray(b"ab")),
                 (raster, "raw_data", bytearray(b"cd"), bytearray(b"cd")),
                 (raster, "raw_data", memoryview(b"ef"), bytearray(b"ef")),
                 (raster, "raw_data", None, None),
                 (point, "jump_type", en.PathJumpTypes.BEZIER_TO, en.PathJumpTypes.BEZIER_TO),
                 (point, "bezier_order", -1, -1), (point, "x", 0.5, 0.5),
                 (ellipse, "angle1", 2, 2.0), (ellipse, "pie", False, False),
                 (text, "text", "abc", "abc"), (text, "text", None, None),
                 (text, "matrix", None, None), (text, "paragraph_style", None, None),
                 (paragraph, "word_spacing", 2, 2.0),
                 (paragraph, "horizontal_alignment", en.ParagraphHorizontalAlignment.RIGHT,
                  en.ParagraphHorizontalAlignment.RIGHT)]
        for obj, name, value, expected in cases:
            with self.subTest(type(obj).__name__ + "." + name, value=value):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, expected)
                self.assertIs(type(got), type(expected))
        setattr(ellipse, "bounding_box", rect)
        self.assertIs(type(ellipse.bounding_box), self.r.RectangleF)

    def test_the_clr_side_receives_the_converted_value(self):
        vp, en, styles, specs = self.vp, self.en, self.styles, self.specs
        outline, color = styles.CmxOutline(), styles.CmxColor()
        point = specs.CmxPathPointSpec()
        cases = [(outline, "line_type", en.LineTypes.SOLID | en.LineTypes.DASHED, 6),
                 (outline, "line_type", en.LineTypes(256), 0),
                 (outline, "line_type", en.LineTypes.NONE, 1),
                 (outline, "join_type", en.JoinTypes.BEVELED_CORNERS, 2),
                 (color, "color_model", en.ColorModels.RGB, 5),
                 (point, "jump_type", en.PathJumpTypes.LINE_TO, 1),
                 (vp.LengthRecord(), "path_operations", vp.PathOperations.INTERSECT_SHAPE_AREAS, 3),
                 (point, "x", 0.1, 0.10000000149011612),
                 (outline, "angle", 0.1, 0.1)]
        for obj, name, value, logged in cases:
            with self.subTest(name, value=value):
                self.gen.clear_calls()
                setattr(obj, name, value)
                self.assertEqual(self.gen.calls()[-1][2][1], logged)

    def test_refused_values_never_reach_the_clr(self):
        vp, om, en, specs, styles = self.vp, self.om, self.en, self.specs, self.styles
        length, clip, bezier = vp.LengthRecord(), vp.ClipboardRecord(), vp.BezierKnotRecord()
        page, layer = om.CmxPage(), om.CmxLayer()
        raster, point = specs.CmxRasterImage(), specs.CmxPathPointSpec()
        ellipse, image_spec = specs.CmxEllipseSpec(), specs.CmxImageSpec()
        outline, fill = styles.CmxOutline(), styles.CmxImageFill()
        cases = [
            (length, "record_count", 65536, OverflowError, "value '65536' is out of the UINT16 range"),
            (length, "record_count", -1, OverflowError, None),
            (length, "record_count", 1.0, TypeError, "integer argument expected, got 'float'"),
            (length, "path_operations", 1, TypeError, "can't build PathOperations value from 'int'"),
            (length, "type", 1, AttributeError, None),
            (bezier, "is_closed", 1, TypeError, "can't build bool from 'int'"),
            (clip, "bounding_rect", None, TypeError, "can't build RectangleF value from 'NoneType'"),
            (page, "flags", 4294967296, OverflowError, "value '4294967296' is out of the UINT32 range"),
            (page, "flags", -1, OverflowError, None),
            (page, "flags", True, TypeError, "integer argument expected, got 'bool'"),
            (page, "bound_box", None, TypeError, "can't build RectangleF value from 'NoneType'"),
            (layer, "name", 5, TypeError, "can't build String from 'int'"),
            (raster, "width", 2 ** 32, OverflowError, "value '4294967296' is out of the UINT32 range"),
            (raster, "type", 65536, OverflowError, "value '65536' is out of the UINT16 range"),
            (raster, "raw_data", "x", TypeError, "can't build byte[] from 'str'"),
            (raster, "color_palette", 5, TypeError, "can't build Array value from 'int'"),
            (point, "bezier_order", True, TypeError, "integer argument expected, got 'bool'"),
            (point, "bezier_order", 2 ** 31, OverflowError,
             "value '2147483648' is out of the INT32 range"),
            (point, "jump_type", 1, TypeError, "can't build PathJumpTypes value from 'int'"),
            (ellipse, "angle1", True, TypeError, "numeric argument expected, got 'bool'"),
            (ellipse, "angle1", "x", TypeError, "numeric argument expected, got 'str'"),
            (ellipse, "pie", 1, TypeError, "can't build bool from 'int'"),
            (image_spec, "crop_box", None, TypeError, "can't build RectangleF value from 'NoneType'"),
            (outline, "caps_type", 1, TypeError, "can't build CapsTypes value from 'int'"),
            (outline, "caps_type", None, TypeError, "can't build CapsTypes value from 'NoneType'"),
            (outline, "color", layer, TypeError, None),
            (outline, "start_arrowhead", specs.CmxPathSpec(), TypeError, None),
            (fill, "is_relative", 1, TypeError, "can't build bool from 'int'"),
            (fill, "procedure", 1, TypeError, "can't build CmxProcedure value from 'int'"),
            (fill, "offset_type", en.CapsTypes.ROUND, TypeError,
             "can't build TileOffsetTypes value from 'CapsTypes'"),
        ]
        for obj, name, value, error, message in cases:
            with self.subTest(type(obj).__name__ + "." + name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                if message is not None:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual(self.gen.calls(), [])

    def test_arrays_pass_as_wrappers_lists_sequences_or_null(self):
        from quarel.ruzuvud._wrpgen import _generic
        specs, styles, vp = self.specs, self.styles, self.vp
        path, gradient, bezier = specs.CmxPathSpec(), styles.CmxGradient(), vp.BezierKnotRecord()
        points = [specs.CmxPathPointSpec(), specs.CmxPathPointSpec()]
        cases = [(path, "points", points, ("python", 2, id(points)), "5A6B40F1"),
                 (path, "points", tuple(points), ("python", 3), "5A6B40F1"),
                 (path, "points", None, None, "5A6B40F1"),
                 (gradient, "colors", [styles.CmxColor()], ("python", 2), "5924F2FC"),
                 (gradient, "offsets", [0.5, 1.0], ("python", 2), "FCB07591"),
                 (bezier, "points", [self.r.Point(1, 2)], ("python", 2), "D065E58A"),
                 (bezier, "path_points", None, None, "8626AC59")]
        for obj, name, value, logged, array_id in cases:
            with self.subTest(name, value=type(value).__name__):
                self.gen.clear_calls()
                setattr(obj, name, value)
                got = self.gen.calls()[-1][2][1]
                self.assertEqual(got if logged is None else got[:len(logged)], logged)
                back = getattr(obj, name)
                if back is not None:
                    self.assertIs(type(back), getattr(_generic, "_ArrayWrapper_" + array_id))

    def test_enumeration_values_from_the_clr(self):
        en, styles, vp = self.en, self.styles, self.vp
        gradient, outline = styles.CmxGradient(), styles.CmxOutline()
        self.gen.script(OUTLINE, "get_LineType", 6, count=1)
        self.assertEqual(outline.line_type, en.LineTypes.SOLID | en.LineTypes.DASHED)
        self.assertIs(type(outline.line_type), en.LineTypes)
        gradient_clr = wrapper_class(OM + ".Styles", "CmxGradient", "A20A76A4")
        self.gen.script(gradient_clr, "get_Type", 7, count=1)
        with self.assertRaises(ValueError):
            gradient.type
        record = vp.LengthRecord()
        self.gen.script(LENGTH, "get_Type", 3, count=1)
        self.assertIs(record.type, vp.VectorPathType.OPEN_SUBPATH_LENGTH_RECORD)
        # the 16-bit value crosses to the enumeration's own entry point
        self.control.clear_call_log()
        vp.VectorPathType.CLIPBOARD_RECORD.get_type()
        clr_class, entry, args = self.control.call_log()[-1][:3]
        self.assertEqual((clr_class, entry), (wrapper_class(VPATHS, "VectorPathType", "84CD8C39"),
                                              "btp_GetType"))
        self.assertTrue(args.startswith("7, "), args)


class InterfaceResultTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(InterfaceResultTest, self).setUp()
        self.om = module("cmx.objectmodel")
        self.specs = module("cmx.objectmodel.specs")

    def test_object_spec_comes_back_as_the_registered_type(self):
        specs = self.specs
        obj = self.om.CmxObject()
        ns = "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.Specs."
        cases = [(ns + "CmxEllipseSpec", specs.CmxEllipseSpec),
                 (ns + "CmxArrowSpec", specs.CmxArrowSpec),
                 (ns + "CmxPathPointSpec", specs.ICmxObjectSpec),  # lists no ICmxObjectSpec
                 ("Quarel.Ruzuvud.Image", specs.ICmxObjectSpec)]
        for clr_type, cls in cases:
            with self.subTest(clr_type):
                self.gen.script(CMX_OBJECT, "get_ObjectSpec", new_object=clr_type, count=1)
                self.assertIs(type(obj.object_spec), cls)
        # a record the CLR side leaves unwritten, with nothing pending: None
        self.assertIsNone(self.om.CmxObject().object_spec)

    def test_the_marker_path_makes_no_clr_call(self):
        specs, om = self.specs, self.om
        obj = om.CmxObject()
        for value in (specs.CmxEllipseSpec(), specs.CmxArrowSpec(), specs.CmxRasterImage(), None):
            with self.subTest(type(value).__name__):
                self.control.clear_call_log()
                obj.object_spec = value
                self.assertEqual([c[1] for c in self.control.call_log()], ["set_ObjectSpec"])
        point = specs.CmxPathPointSpec()
        self.control.clear_call_log()
        with self.assertRaises(TypeError) as cm:
            obj.object_spec = point
        self.assertEqual(str(cm.exception), "can't build ICmxObjectSpec value from "
                         "'quarel.ruzuvud.fileformats.cmx.objectmodel.specs.CmxPathPointSpec'")
        # a foreign CLR object: the interface is asked, and nothing is set
        self.assertEqual([c[:2] for c in self.control.call_log()],
                         [(OBJECT_SPEC, "btp_IsAssignable")])
        self.gen.script(OBJECT_SPEC, "btp_IsAssignable", 1, count=1)
        self.control.clear_call_log()
        obj.object_spec = point
        self.assertEqual([c[1] for c in self.control.call_log()],
                         ["btp_IsAssignable", "set_ObjectSpec"])

    def test_icmximage_repeats_the_getters_of_its_parent(self):
        cmx = module("cmx")
        icmx = self.gen.instance(cmx.ICmxImage, "Quarel.Ruzuvud.FileFormats.Cmx.CmxImagePage")
        self.gen.script(SIZE_F, "get_WidthF", 2.5, count=1)
        self.assertEqual(icmx.width_f, 2.5)
        for name, entry in (("size_f", "get_SizeF"), ("height_f", "get_HeightF")):
            with self.subTest(name):
                self.gen.clear_calls()
                getattr(icmx, name)
                self.assertEqual(self.entries(), [(SIZE_F, entry)])
        self.assertIs(type(icmx.size_f), self.r.SizeF)
        with self.assertRaises(AttributeError):
            icmx.width_f = 1.0
        self.gen.script(ICMX, "get_CmxPage", count=1,
                        new_object="Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxPage")
        self.assertIs(type(icmx.cmx_page), self.om.CmxPage)

    def test_interfaces_refuse_reinterpretation_without_the_clr(self):
        from quarel.ruzuvud import interfaces
        cmx, vp = module("cmx"), module("core.vectorpaths")
        page = self.om.CmxPage()
        for cls in (cmx.ICmxImage, vp.IVectorPathData, self.om.ICmxContainer,
                    self.om.ICmxDocElement, self.specs.ICmxObjectSpec, interfaces.IObjectWithSizeF):
            with self.subTest(cls.__name__):
                self.control.clear_call_log()
                with self.assertRaises(TypeError) as cm:
                    cls._reinterpret_obj(page)
                self.assertEqual(str(cm.exception), "cannot convert from  '%s' to '%s.%s'" % (
                    FF + "cmx.objectmodel.CmxPage", cls.__module__, cls.__name__))
                self.assertIs(cls._is_assignable(5), False)
                self.assertEqual(self.control.call_log(), [])


class MendTest(gcase.GeneratedTestCase):

    def test_a_constructor_that_raises_stores_nothing_and_releases_what_came_back(self):
        vp, cmx, styles = module("core.vectorpaths"), module("cmx"), module("cmx.objectmodel.styles")
        cases = [(vp.BezierKnotRecord, BEZIER, "ctor_001_BezierKnotRecord", (b"x",)),
                 (cmx.CmxImage, CMX_IMAGE, "ctor_000_CmxImage", (None, None)),
                 (styles.CmxColor, COLOR, "ctor_000_CmxColor", ())]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)

    def test_an_instance_without_a_clr_object_is_refused_before_the_clr(self):
        vp, cmx, om = module("core.vectorpaths"), module("cmx"), module("cmx.objectmodel")
        styles, specs = module("cmx.objectmodel.styles"), module("cmx.objectmodel.specs")

        def empty(cls):
            return cls.__new__(cls)
        fill = styles.CmxFillStyle()
        cases = [(vp.LengthRecord, lambda o: o.record_count),
                 (vp.VectorPathRecordFactory, lambda o: o.produce_path_record(b"")),
                 (cmx.ICmxImage, lambda o: o.size_f), (cmx.ICmxImage, lambda o: o.cmx_page),
                 (cmx.CmxImage, lambda o: o.resize(1, 2)),
                 (om.CmxLayer, lambda o: o.__exit__(None, None, None)),
                 (styles.CmxOutline, lambda o: setattr(o, "line_width", 1.0)),
                 (styles.CmxColor, lambda o: setattr(fill, "color1", o)),
                 (specs.CmxPathPointSpec, lambda o: o.get_type())]
        for cls, call in cases:
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call(empty(cls))
                self.assertEqual(str(cm.exception), "'%s.%s' object holds no CLR object"
                                 % (cls.__module__, cls.__name__))
                self.assertEqual(self.gen.calls(), [])

    def test_deleting_a_property_is_refused_before_any_converter(self):
        vp, om = module("core.vectorpaths"), module("cmx.objectmodel")
        styles, specs = module("cmx.objectmodel.styles"), module("cmx.objectmodel.specs")
        cases = [(vp.LengthRecord(), "path_operations"), (vp.ClipboardRecord(), "bounding_rect"),
                 (om.CmxLayer(), "name"), (om.CmxObject(), "object_spec"),
                 (styles.CmxOutline(), "line_type"), (specs.CmxPathSpec(), "points"),
                 (specs.CmxArrowSpec(), "points"), (specs.CmxRasterImage(), "raw_data")]
        for obj, name in cases:
            with self.subTest(type(obj).__name__ + "." + name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.gen.calls(), [])

    def test_null_strings_and_bytes_are_none(self):
        om, specs = module("cmx.objectmodel"), module("cmx.objectmodel.specs")
        self.assertIsNone(om.CmxLayer().name)
        self.assertIsNone(specs.CmxRasterImage().raw_data)
        self.assertIsNone(specs.CmxTextBlockSpec().text)
        value = om.CmxLayer.MASTER_DESKTOP_LAYER_NAME
        self.assertTrue(value is None or isinstance(value, str))

    def test_casts_that_the_clr_refuses_or_that_fail(self):
        om, styles = module("cmx.objectmodel"), module("cmx.objectmodel.styles")
        clr_type = om.CmxLayer._type_of()
        # a refusal that leaves nothing pending
        self.gen.script(CMX_LAYER, "btp_ReInterpretObj", 0, count=1)
        with self.assertRaises(TypeError) as cm:
            om.CmxLayer._reinterpret_obj(clr_type)
        self.assertEqual(str(cm.exception), "cannot convert from  'quarel.mirrorlib.Type' to "
                         "'quarel.ruzuvud.fileformats.cmx.objectmodel.CmxLayer'")
        ops = module("core.vectorpaths").PathOperations
        boxed = ops.COMBINE_SHAPES._as_uni_enum()
        self.gen.script(wrapper_class(VPATHS, "PathOperations", "7B5A64AB"), "btp_ReInterpretObj",
                        0, outs=[2], count=1)
        with self.assertRaises(TypeError) as cm:
            ops._reinterpret_obj(boxed)
        self.assertEqual(str(cm.exception), "cannot convert from  'quarel.mirrorlib.Enum' to "
                         "'quarel.ruzuvud.fileformats.core.vectorpaths.PathOperations'")
        self.gen.script(wrapper_class(VPATHS, "PathOperations", "7B5A64AB"), "btp_ReInterpretObj",
                        1, outs=[2], count=1)
        self.assertIs(ops._reinterpret_obj(boxed), ops.SUBTRACT_FRONT_SHAPE)
        color = styles.CmxColor()
        self.control.throw_next(COLOR, "btp_IsAssignable", "System.Exception", "asked and failed")
        with self.assertRaises(RuntimeError):
            styles.CmxColor._is_assignable(color)
        self.assertIs(styles.CmxColor._is_assignable(color), True)
        self.assertIs(styles.CmxColor._is_assignable(5), False)

    def test_the_converters_keep_the_enumeration_when_the_module_lets_it_go(self):
        en, styles = module("cmx.objectmodel.enums"), module("cmx.objectmodel.styles")
        caps = en.CapsTypes
        outline = styles.CmxOutline()
        saved = [(k, v) for k, v in vars(en).items() if not k.startswith("__")]
        del en.CapsTypes
        try:
            gc.collect()
            self.gen.script(OUTLINE, "get_CapsType", 1, count=1)
            self.assertIs(outline.caps_type, caps.ROUND)
            outline.caps_type = caps.SQUARE
        finally:
            for k, v in saved:  # back in the module's own order
                vars(en).pop(k, None)
                setattr(en, k, v)


class RepeatedUseTest(gcase.GeneratedTestCase):

    def test_repeated_use_leaks_no_handle(self):
        vp, cmx, om = module("core.vectorpaths"), module("cmx"), module("cmx.objectmodel")
        styles, specs = module("cmx.objectmodel.styles"), module("cmx.objectmodel.specs")
        en = module("cmx.objectmodel.enums")

        def once():
            factory = vp.VectorPathRecordFactory()
            record = factory.produce_path_record(b"\0" * 26)
            vp.BezierKnotRecord._cast_to(record)
            knot = vp.BezierKnotRecord(b"ab")
            knot.points = [self.r.Point(1, 2)]
            knot.points
            try:
                vp.InitialFillRuleRecord(1)
            except TypeError:
                pass
            vp.InitialFillRuleRecord.create_from_bytes(b"\0")
            img = cmx.CmxImage(None, None)
            img.resize(1, 2)
            img.document, img.cmx_page, img.default_page, img.pages
            cmx.CmxImagePage(om.CmxPage()).width_f
            obj = om.CmxObject()
            obj.object_spec = specs.CmxEllipseSpec()
            obj.object_spec
            obj.fill_style = styles.CmxFillStyle()
            obj.fill_style.color1 = styles.CmxColor()
            outline = styles.CmxOutline()
            outline.start_arrowhead = specs.CmxArrowSpec()
            outline.start_arrowhead
            outline.line_type = en.LineTypes.SOLID
            raster = specs.CmxRasterImage()
            raster.raw_data = b"abc"
            raster.raw_data
            om.CmxLayer().name = "x"
            try:
                om.CmxPage().bound_box = None
            except TypeError:
                pass

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """A missing entry point, seen from the types that depend on it; each case
    runs in a fresh interpreter."""

    IMPORTS = """
        import quarel.ruzuvud as r
        import quarel.ruzuvud.fileformats as ff
        vp, cmx = ff.core.vectorpaths, ff.cmx
        om, specs = cmx.objectmodel, cmx.objectmodel.specs
    """

    def run_case(self, clr_class, method, cases):
        return fs.by_label(fs.run_validity(self, [(clr_class, method)], self.IMPORTS, cases))

    def check(self, lines, message, own, chained, fine):
        fs.check_shows(self, lines, message, own, chained, fine, complete=False)

    def test_the_base_record_makes_every_concrete_record_unusable(self):
        lines = self.run_case(RECORD, "btp_IsAssignable", """
            show("own", lambda: vp.VectorPathRecord._type_of())
            show("bezier", lambda: vp.BezierKnotRecord())
            show("length", lambda: vp.LengthRecord._cast_to(None))
            show("initial", lambda: vp.InitialFillRuleRecord.create_filled_with_pixels(True))
            show("clipboard", lambda: vp.ClipboardRecord._is_assignable(None))
            show("fill", lambda: vp.PathFillRuleRecord._type_of())
            show("factory", lambda: vp.VectorPathRecordFactory())
            import quarel_standin_gen as gen
            gen.script(%r, "call_000_ProducePathRecord", count=1,
                       new_object="Quarel.Ruzuvud.FileFormats.Core.VectorPaths.BezierKnotRecord")
            show("produce", lambda: vp.VectorPathRecordFactory().produce_path_record(b""))
            show("interface", lambda: vp.IVectorPathData._type_of())
            show("enum", lambda: vp.PathOperations._type_of())
        """ % FACTORY)
        self.check(lines, fs.missing_message(RECORD, "btp_IsAssignable"), ["own", "produce"],
                   ["bezier", "length", "initial", "clipboard", "fill"],
                   ["factory", "interface", "enum"])

    def test_binding_stops_at_the_first_missing_entry_point(self):
        lines = self.run_case(LENGTH, "get_IsClosed", """
            show("length", lambda: vp.LengthRecord())
            show("bezier", lambda: vp.BezierKnotRecord())
        """)
        self.check(lines, fs.missing_message(LENGTH, "get_IsClosed"), ["length"], [], ["bezier"])

    def test_the_cmx_chains(self):
        cases = [
            (PATH_SPEC, "set_Type", """
                show("path", lambda: specs.CmxPathSpec())
                show("arrow", lambda: specs.CmxArrowSpec())
                show("arrow-cast", lambda: specs.CmxArrowSpec._cast_as(5))
                show("ellipse", lambda: specs.CmxEllipseSpec())
             """, ["path"], ["arrow", "arrow-cast"], ["ellipse"]),
            (SIZE_F, "get_HeightF", """
                show("parent", lambda: r.interfaces.IObjectWithSizeF._type_of())
                show("icmx", lambda: cmx.ICmxImage._type_of())
                show("page", lambda: cmx.CmxImagePage(om.CmxPage()))
             """, ["parent"], ["icmx"], ["page"]),
            (VECTOR_MULTIPAGE, "get_PageCount", """
                show("image", lambda: cmx.CmxImage(None, None))
                show("page", lambda: cmx.CmxImagePage(om.CmxPage()))
             """, [], ["image"], ["page"]),
            (CMX_CONTAINER, "btp_CastAs", """
                show("container", lambda: om.CmxContainer._type_of())
                show("group", lambda: om.CmxGroup())
                show("layer", lambda: om.CmxLayer.MASTER_DESKTOP_LAYER_NAME)
                show("procedure", lambda: om.CmxProcedure())
                show("object", lambda: om.CmxObject())
                show("page", lambda: om.CmxPage())
             """, ["container"], ["group", "layer", "procedure"], ["object", "page"]),
        ]
        for clr, method, code, own, chained, fine in cases:
            with self.subTest(method):
                lines = self.run_case(clr, method, code)
                self.check(lines, fs.missing_message(clr, method), own, chained, fine)

    def test_nothing_binds_at_import(self):
        res = support.run_python("""
            import quarel_standin
            for clr, entry in %r:
                quarel_standin.set_missing(clr, entry)
            import quarel.ruzuvud.fileformats as ff
            print(sorted(ff.cmx.objectmodel.enums.CapsTypes.__members__),
                  ff.core.vectorpaths.VectorPathType.CLIPBOARD_RECORD.value)
        """ % ([(RECORD, "get_Type"), (CMX_IMAGE, "ctor_000_CmxImage"), (OUTLINE, "get_LineType"),
                (SIZE_F, "get_SizeF"), (OBJECT_SPEC, "btp_TypeOf"),
                (wrapper_class(OM + ".Enums", "CapsTypes", "4C7D1EBA"), "btp_TypeOf")],))
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.strip(), "['EXTENDED_SQUARE', 'ROUND', 'SQUARE'] 7")


MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    def test_each_step_reports_its_code_and_names(self):
        om, vp = FF + "cmx.objectmodel", FF + "core.vectorpaths"
        cases = [
            # a child's error passes through its parents unchanged
            ("create:" + om + ".enums", [MODULE % (-1003, om + ".enums")]),
            ("create:" + vp, [MODULE % (-1003, vp)]),
            ("child:vectorpaths", [MODULE % (-1002, FF + "core," + vp)]),
            ("child:specs", [MODULE % (-1002, om + "," + om + ".specs")]),
            ("child:objectmodel", [MODULE % (-1002, FF + "cmx," + om)]),
            ("path:" + FF + "core", [MODULE % (-1022, FF + "core")]),
            ("package:" + om + ".styles", [MODULE % (-1022, om + ".styles")]),
            ("enum:CapsTypes", [TYPE % (-1013, om + ".enums.CapsTypes")]),
            ("enum:VectorPathType", [TYPE % (-1013, vp + ".VectorPathType")]),
            ("enum.add:PathOperations", [TYPE % (-1014, vp + "," + vp + ".PathOperations")]),
            ("enum.add:Units", [TYPE % (-1014, om + ".enums," + om + ".enums.Units")]),
            ("add:CmxColor", [TYPE % (-1014, om + ".styles," + om + ".styles.CmxColor")]),
            ("add:LengthRecord", [TYPE % (-1014, vp + "," + vp + ".LengthRecord")]),
            ("interfaces:CmxImage", [TYPE % (-1017, FF + "cmx.CmxImage")]),
            ("implicit:CmxArrowSpec", [TYPE % (-1018, om + ".specs.CmxArrowSpec")]),
            ("ready:" + FF + "cmx.ICmxImage", [TYPE % (-1015, FF + "cmx.ICmxImage")]),
            ("static:MASTER_DESKTOP_LAYER_NAME",
             [TYPE % (-1020, om + ".CmxLayer,MASTER_DESKTOP_LAYER_NAME")]),
        ]
        fs.assert_seam_reports(self, cases)

    def test_a_second_attempt_builds_everything(self):
        res, chain = fs.run_seam("static:MASTER_DESKTOP_LAYER_NAME", """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
om = r.fileformats.cmx.objectmodel
print("second:", type(vars(om.CmxLayer)["MASTER_DESKTOP_LAYER_NAME"]).__name__,
      int(om.enums.LineTypes.SCALE_PEN), r.fileformats.core.vectorpaths.LengthRecord.__name__)
""")
        self.assertIn("second: _FieldDescrType 32 LengthRecord", res.stdout, res)


if __name__ == "__main__":
    unittest.main()
