"""The OpenDocument and CorelDRAW object models (fileformats.opendocument and
fileformats.cdr with their sub-modules): module structure against the model,
class trees and markers, enumerations, binding and validity chains,
constructor and overload resolution, property values, tree walks through the
stand-in, the image's kept stream, module construction through the seams,
and handles."""
import gc
import io
import os
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

OD = "quarel.ruzuvud.fileformats.opendocument"
CDR = "quarel.ruzuvud.fileformats.cdr"
MODULES = [OD, OD + ".enums", OD + ".objects", OD + ".objects.brush", OD + ".objects.font",
           OD + ".objects.graphic", OD + ".objects.pen",
           CDR, CDR + ".const", CDR + ".enum", CDR + ".objects", CDR + ".types"]
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats."
CDR_IMAGE = NS + "WrpNs_Cdr.WrpCs_CdrImage_FD764704"
CDR_OBJECTS = NS + "WrpNs_Cdr.WrpNs_Objects."
CDR_OBJECT = CDR_OBJECTS + "WrpCs_CdrObjec_2FBEBD52"
CDR_CONTAINER = CDR_OBJECTS + "WrpCs_CdrObjec_A0C22D3D"
CDR_RECTANGLE = CDR_OBJECTS + "WrpCs_CdrRecta_335F44C6"
CDR_DOCUMENT = CDR_OBJECTS + "WrpCs_CdrDocum_9540E52C"
CDR_GRAPHIC = CDR_OBJECTS + "WrpCs_CdrGraph_51B4A7C1"
POINT_D = NS + "WrpNs_Cdr.WrpNs_Types.WrpCs_PointD_A29B253A"
GRAPHIC = NS + "WrpNs_OpenDocument.WrpNs_Objects.WrpNs_Graphic."
OD_STYLED = GRAPHIC + "WrpCs_OdStyled_5C4AF88D"
OD_ANGLE_ELLIPSE = GRAPHIC + "WrpCs_OdAngleE_49589A66"
OD_IMAGE = NS + "WrpNs_OpenDocument.WrpCs_OdImage_3D8B62F9"
ODG_IMAGE = NS + "WrpNs_OpenDocument.WrpCs_OdgImage_FAC287A6"
IMAGE = gcase.IMAGE
REFERENCED = fs.CHAINED


def module(name):
    return sys.modules[name]


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud  # noqa: F401  (builds the tree)
        model = gm.load_model()
        cls.modules = dict((m["name"], m) for m in model["modules"])

    def test_each_module_holds_its_children_enumerations_and_types_in_order(self):
        for name in MODULES:
            with self.subTest(name):
                m = module(name)
                info = self.modules[name]
                parent, _, last = name.rpartition(".")
                self.assertIs(getattr(module(parent), last), m)
                if info["children"]:
                    self.assertEqual(m.__package__, name)
                    self.assertEqual(m.__path__, [])
                else:
                    self.assertEqual(m.__package__, parent)
                    self.assertFalse(hasattr(m, "__path__"))
                own = [k for k in vars(m) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
        counts = [(OD, 4), (OD + ".objects", 3), (OD + ".objects.brush", 5),
                  (OD + ".objects.graphic", 36), (CDR, 3), (CDR + ".objects", 37),
                  (CDR + ".types", 6)]
        for name, count in counts:
            self.assertEqual(len(self.modules[name]["types"]), count, name)
        self.assertEqual(self.modules[OD + ".objects"]["children"],
                         [OD + ".objects." + c for c in ("brush", "font", "graphic", "pen")])
        self.assertEqual(self.modules[CDR]["children"],
                         [CDR + "." + c for c in ("const", "enum", "objects", "types")])
        for name in (OD, CDR):
            self.assertEqual(self.modules[name]["foreign_interfaces"][0],
                             "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper")

    def test_dotted_imports_reach_every_module(self):
        res = support.run_python("""
            import quarel.ruzuvud.fileformats.cdr.objects as o
            from quarel.ruzuvud.fileformats.opendocument.objects.graphic import OdCircle
            import quarel.ruzuvud.fileformats.opendocument.objects.pen
            print(o.CdrRectangle.__module__, OdCircle.__module__,
                  quarel.ruzuvud.fileformats.opendocument.objects.pen.OdPenStyle.__module__)
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.split(), [CDR + ".objects", OD + ".objects.graphic",
                                              OD + ".objects.pen"])


class ClassTreeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        from quarel.ruzuvud import interfaces
        from quarel.ruzuvud._wrpgen import _interop
        cls.r = r
        cls.disposable = _interop._IDisposableWrapper
        cls.sized = interfaces.IObjectWithSizeF
        cls.od = module(OD)
        cls.g = module(OD + ".objects.graphic")
        cls.cdr = module(CDR)
        cls.o = module(CDR + ".objects")
        cls.t = module(CDR + ".types")

    def test_bases(self):
        r, od, g, cdr, o, t = self.r, self.od, self.g, self.cdr, self.o, self.t
        brush = module(OD + ".objects.brush")
        objects = module(OD + ".objects")
        cases = [(od.OdImage, r.VectorMultipageImage), (od.OdgImage, od.OdImage),
                 (od.OtgImage, od.OdImage), (od.OdObject, object),
                 (objects.OdMetadata, od.OdObject), (objects.OdGraphicStyle, object),
                 (brush.OdSolidBrush, brush.OdBrush), (g.OdGraphicObject, od.OdObject),
                 (g.OdText, od.OdObject), (g.OdTextBox, g.OdGraphicObject),
                 (g.OdStyledObject, g.OdGraphicObject), (g.OdCircle, g.OdAngleEllipse),
                 (g.OdPolyLine, g.OdPolygon), (g.OdShortCurveTo, g.OdCurveTo),
                 (g.OdTextSpan, g.OdStyledObject), (g.OdMoveTo, g.OdGraphicObject),
                 (cdr.CdrImage, r.VectorMultipageImage), (cdr.CdrImagePage, r.VectorImage),
                 (cdr.ICdrImage, object), (o.CdrObject, r.DisposableObject),
                 (o.CdrObjectContainer, o.CdrObject), (o.CdrDocument, o.CdrObjectContainer),
                 (o.CdrRectangle, o.CdrGraphicObject), (o.CdrStyle, o.CdrDictionaryItem),
                 (o.CdrFillTransform, o.CdrObjectContainer), (o.CdrMcfg, o.CdrObject),
                 (t.PointD, object), (t.CdrColor, object)]
        for cls, base in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)

    def test_markers_and_interface_sets(self):
        r, od, cdr, o, t = self.r, self.od, self.cdr, self.o, self.t
        od_set = {r.IObjectWithBounds, self.sized, r.IMultipageImage, self.disposable}
        cases = [(od.OdImage, od_set), (od.OdgImage, od_set), (od.OtgImage, od_set),
                 (cdr.CdrImage, od_set | {cdr.ICdrImage}),
                 (cdr.CdrImagePage, {r.IObjectWithBounds, self.sized, cdr.ICdrImage,
                                     self.disposable})]
        cases += [(getattr(o, n), {self.disposable}) for n in module(CDR + ".objects").__dict__
                  if n.startswith("Cdr")]
        for cls, want in cases:
            with self.subTest(cls.__name__):
                d = vars(cls)
                self.assertEqual(d["_additional_interfaces"], want)
                self.assertEqual(d["_implicit_interfaces"], want)
                self.assertIsNone(d["_quarel_clr_host"])
                self.assertIsNone(d["_quarel_clr_castable_obj"])
        for cls in (od.OdObject, self.g.OdCircle, cdr.ICdrImage, t.CdrColor, t.PointD):
            with self.subTest(cls.__name__):
                self.assertNotIn("_additional_interfaces", vars(cls))
                self.assertIsNone(vars(cls)["_quarel_clr_castable_obj"])
        self.assertIs(vars(t.PointD)["_quarel_clr_host"], Ellipsis)
        self.assertIsNone(vars(cdr.ICdrImage)["_quarel_clr_host"])

    def test_the_registry_wraps_runtime_types(self):
        import quarel_standin as sc
        cases = [("Quarel.Ruzuvud.FileFormats.Cdr.CdrImage", self.cdr.CdrImage),
                 ("Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrArrow", self.o.CdrArrow),
                 ("Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrVectorPattern", self.o.CdrVectorPattern),
                 ("Quarel.Ruzuvud.FileFormats.Cdr.Types.CdrTextCollection", self.t.CdrTextCollection),
                 ("Quarel.Ruzuvud.FileFormats.OpenDocument.OtgImage", self.od.OtgImage),
                 ("Quarel.Ruzuvud.FileFormats.OpenDocument.Objects.Font.OdFont",
                  module(OD + ".objects.font").OdFont),
                 ("Quarel.Ruzuvud.FileFormats.OpenDocument.Objects.Graphic.OdTextSpan",
                  self.g.OdTextSpan),
                 ("Quarel.Ruzuvud.FileFormats.OpenDocument.Objects.Pen.OdPen",
                  module(OD + ".objects.pen").OdPen)]
        for name, cls in cases:
            with self.subTest(name):
                w = sc.clr_write("tpo", sc.create_object(name), sc.type_id(name))
                self.assertIs(type(w), cls)

    def test_member_orders_and_read_only_properties(self):
        o, g = self.o, self.g
        casts = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj",
                 "_cast_as", "_is_assignable"]
        own = lambda cls: [k for k in vars(cls) if not k.startswith("__") and
                           not k.startswith("_quarel") and not k.endswith("_interfaces")]
        self.assertEqual(own(o.CdrRectangle), casts + ["r3", "r2", "r1", "r0", "corner_type",
                                                       "scale_x", "scale_y"])
        self.assertEqual(own(o.CdrObjectContainer)[:2], ["add_child_object", "insert_object"])
        self.assertEqual(own(o.CdrPpdt)[-2:], ["points", "knot_vecor"])
        self.assertEqual(own(o.CdrOutline)[-6:-2], ["stretch", "aangle", "color", "dash_array"])
        self.assertEqual(own(g.OdArc)[-8:-4], ["is_arc_to", "is_elliptical_qundrant_x",
                                               "is_elliptical_qundrant_y", "clock_wise"])
        self.assertIn("__enter__", vars(o.CdrRectangle))
        self.assertNotIn("__enter__", vars(g.OdLine))
        box = o.CdrBbox()
        for obj, name in ((box, "x"), (box, "height"), (self.od.OdObject(), "parent"),
                          (module(OD + ".objects").OdGraphicStyle(), "pen")):
            with self.subTest(name):
                with self.assertRaises(AttributeError):
                    setattr(obj, name, None)
        box.x0 = 1.5
        self.assertEqual(box.x0, 1.5)


class EnumerationTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud  # noqa: F401
        cls.e = module(OD + ".enums")
        cls.cm = module(CDR + ".const").CdrColorModel
        cls.ft = module(CDR + ".enum").CdrFillType

    def test_members_values_and_aliases(self):
        import enum
        e, cm, ft = self.e, self.cm, self.ft
        self.assertEqual([(m.name, int(m)) for m in cm][:6],
                         [("CMYK_100X01", 1), ("CMYK_100X02", 2), ("CMYK_100X14", 20),
                          ("CMYK_100X15", 21), ("CMYK_255X03", 3), ("CMYK_255X11", 17)])
        self.assertEqual(len(cm), 19)
        self.assertIs(cm(255), cm.RGB255)
        self.assertEqual([m.name for m in cm][-4:], ["RGB255", "PALETTE_X19", "PALETTE_X1E",
                                                     "MODEL_0X0E"])
        self.assertEqual([int(m) for m in ft], [0, 1, 2, 7, 8, 9, 10, 11])
        self.assertEqual(ft.TEXTURE, 11)
        flags = e.OdTextAlignModeFlags
        self.assertTrue(issubclass(flags, enum.IntFlag))
        for alias in ("LEFT", "TOP", "UPDATECP"):
            self.assertIs(getattr(flags, alias), flags.NOUPDATECP)
        self.assertEqual(int(flags.HORIZONTAL), 3)
        self.assertEqual(int(flags.VERTICAL), 24)
        self.assertEqual(int(e.OdMarkerType.OD_SQUERE), 2)
        self.assertEqual([m.name for m in e.OdGradientStyle][-1], "NONE")
        self.assertEqual(int(e.OdGradientStyle.NONE), 6)
        for bad, enum_type in ((10, cm), (3, ft), (4, e.OdObjectKind)):
            with self.assertRaises(ValueError):
                enum_type(bad)

    def test_helpers_are_descriptors_of_the_type(self):
        pen_style = module(OD + ".objects.pen").OdPenStyle
        brush_style = module(OD + ".objects.brush").OdBrushStyle
        for enum_type, where in ((self.cm, CDR + ".const"), (self.ft, CDR + ".enum"),
                                 (pen_style, OD + ".objects.pen"),
                                 (brush_style, OD + ".objects.brush"),
                                 (self.e.OdMarkerType, OD + ".enums")):
            with self.subTest(enum_type.__name__):
                d = vars(enum_type)
                for name in ("_type_of", "_cast_to", "_cast_from", "_reinterpret_obj",
                             "_as_uni_enum", "_cast_as", "_is_assignable", "get_type"):
                    self.assertIn(name, d)
                self.assertIs(d["_quarel_clr_castable_obj"], Ellipsis)
                self.assertEqual(enum_type.__module__, where)
                self.assertEqual(list(enum_type)[0]._cast_from(1).status, 0)
        self.assertEqual(self.cm._cast_to(self.cm.BW).status, 0)  # a member is no CLR object
        with self.assertRaises(TypeError):
            self.ft._reinterpret_obj(5)


class BindingTest(unittest.TestCase):
    """Each case in a fresh interpreter."""

    @support.standin_only(support.LOOKUP_LOG)
    def test_nothing_at_import_then_the_binding_order_of_first_use(self):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        res = support.run_python("""
            import quarel.ruzuvud.fileformats.cdr.objects as o
            import quarel.ruzuvud.fileformats.opendocument.objects.graphic as g
            import quarel.ruzuvud.fileformats.cdr as cdr
            print("imported")
            o.CdrRectangle()
            g.OdCircle(None)
            cdr.ICdrImage._type_of()
        """, env={"QUAREL_STANDIN_DELEGATE_LOG": log})
        self.assertEqual(res.returncode, 0, res)
        with open(log) as f:
            rows = [line.rstrip("\r\n").split("\t") for line in f if line.strip()]
        bound, order = {}, []
        for assembly, clr_class, method, code in rows:
            if clr_class.startswith("WrpNs_"):
                self.assertEqual((assembly, code), (ASSEMBLY, "0"))
                bound.setdefault(clr_class, []).append(method)
                if clr_class not in order:
                    order.append(clr_class)
        casts = ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs",
                 "btp_IsAssignable"]
        self.assertEqual(bound[CDR_RECTANGLE],
                         ["ctor_000_CdrRectangle"] +
                         [x % p for p in ("R3", "R2", "R1", "R0", "CornerType", "ScaleX", "ScaleY")
                          for x in ("get_%s", "set_%s")] + casts)
        self.assertEqual(bound[CDR_OBJECT], ["get_Parent", "set_Parent", "get_Document",
                                             "set_Document"] + casts)
        self.assertEqual(bound[NS + "WrpNs_Cdr.WrpCs_ICdrImag_F426C9FE"],
                         ["get_CdrDocument", "btp_TypeOf", "btp_CastTo", "btp_CastAs",
                          "btp_IsAssignable"])
        # each record binds its own host, then walks up its bases
        chain = [CDR_RECTANGLE, CDR_GRAPHIC, CDR_OBJECT]
        self.assertEqual([c for c in order if c in chain], chain)
        circle_chain = [GRAPHIC + "WrpCs_OdCircle_C807FFA4", OD_ANGLE_ELLIPSE, OD_STYLED,
                        GRAPHIC + "WrpCs_OdGraphi_51D6BEAB",
                        NS + "WrpNs_OpenDocument.WrpCs_OdObject_0F784858"]
        self.assertEqual([c for c in order if c in circle_chain], circle_chain)

    IMPORTS = """
        import quarel.ruzuvud.fileformats.cdr.objects as o
        import quarel.ruzuvud.fileformats.cdr.types as t
        import quarel.ruzuvud.fileformats.opendocument.objects.graphic as g
    """

    def run_case(self, missing, cases):
        return fs.by_label(fs.run_validity(self, missing, self.IMPORTS, cases,
                                           text='str(e).split(" - ")[-1]', cause=fs.TAIL))

    @support.standin_only(support.MISSING_METHOD)
    def test_a_missing_entry_point_fails_its_type_and_every_type_below_it(self):
        own = "Method 'get_Document' not found (error=-213)"
        lines = self.run_case([(CDR_OBJECT, "get_Document"), (OD_STYLED, "set_Rectangle"),
                               (OD_ANGLE_ELLIPSE, "get_Kind")], """
            show("rectangle", lambda: o.CdrRectangle())
            show("dictionary item", lambda: o.CdrFont())
            show("object cast", lambda: o.CdrObject._type_of())
            show("converter", lambda: o.CdrFill().__setattr__("color1", t.CdrColor()))
            show("container converter", lambda: o.CdrPage().__setattr__("parent", o.CdrPage()))
            show("point", lambda: t.PointD(1.0, 2.0))
            show("line", lambda: g.OdLine(None))
            show("page", lambda: g.OdPage(None))
            show("circle", lambda: g.OdCircle(None))
            show("ellipse", lambda: g.OdAngleEllipse._is_assignable(5))
            show("polyline", lambda: g.OdPolyLine._type_of())
        """)
        self.assertEqual(lines["rectangle"], [REFERENCED, own])
        self.assertEqual(lines["dictionary item"], [REFERENCED, own])
        self.assertEqual(lines["object cast"], [own, "None"])
        # an object of a failed type cannot be made, so no converter is reached
        self.assertEqual(lines["converter"], [REFERENCED, own])
        self.assertEqual(lines["container converter"], [REFERENCED, own])
        self.assertEqual(lines["point"], ["ok"])
        self.assertEqual(lines["line"], [REFERENCED,
                                         "Method 'set_Rectangle' not found (error=-213)"])
        self.assertEqual(lines["page"], ["ok"])
        self.assertEqual(lines["circle"], [REFERENCED,
                                           "Method 'get_Kind' not found (error=-213)"])
        self.assertEqual(lines["ellipse"], ["Method 'get_Kind' not found (error=-213)", "None"])
        self.assertEqual(lines["polyline"], [REFERENCED,
                                             "Method 'set_Rectangle' not found (error=-213)"])


class ResolutionTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ResolutionTest, cls).setUpClass()
        cls.od = module(OD)
        cls.cdr = module(CDR)
        cls.o = module(CDR + ".objects")
        cls.t = module(CDR + ".types")
        cls.g = module(OD + ".objects.graphic")

    def reached(self, call):
        self.gen.clear_calls()
        call()
        return self.entries()[-1]

    def test_constructors_and_resize_groups_reach_their_candidate(self):
        r, od, cdr, t = self.r, self.od, self.cdr, self.t
        sc = r.StreamContainer(io.BytesIO())
        settings = r.ImageResizeSettings()
        nearest = r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE
        cdr_img = cdr.CdrImage(io.BytesIO(b"cdr"), None)
        od_img = self.gen.instance(od.OdImage, "Quarel.Ruzuvud.FileFormats.OpenDocument.OdImage")
        odg = od.OdgImage(sc)
        otg = od.OtgImage(sc, None)
        cdr_own = NS + "WrpNs_Cdr.WrpCs_CdrImage_FD764704"
        cases = [(lambda: od.OdObject(), "ctor_001_OdObject"),
                 (lambda: od.OdObject(None), "ctor_000_OdObject"),
                 (lambda: od.OdObject(parent=od.OdObject()), "ctor_000_OdObject"),
                 (lambda: od.OdgImage(sc), "ctor_001_OdgImage"),
                 (lambda: od.OdgImage(sc, None), "ctor_000_OdgImage"),
                 (lambda: od.OtgImage(stream_container=sc, load_options=None), "ctor_000_OtgImage"),
                 (lambda: t.PointD(), "ctor_001_PointD"),
                 (lambda: t.PointD(1, 2.5), "ctor_000_PointD"),
                 (lambda: t.PointD(y=1.0, x=2.0), "ctor_000_PointD"),
                 (lambda: t.CdrImageFill(1, 2.0, 3.0, True, 4.0, 5.0, 6.0, 255),
                  "ctor_000_CdrImageFill"),
                 (lambda: self.g.OdText(), "ctor_000_OdText"),
                 (lambda: self.g.OdTextBox(parent=None), "ctor_000_OdTextBox")]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.reached(call)[1], entry)
        groups = [(cdr_img, (10, 20), (IMAGE, "call_000_Resize")),
                  (cdr_img, (10, 20, nearest), (cdr_own, "call_000_Resize")),
                  (cdr_img, (10, 20, settings), (cdr_own, "call_001_Resize")),
                  (od_img, (10, 20, settings), (OD_IMAGE, "call_000_Resize")),
                  (od_img, (10, 20, nearest), (OD_IMAGE, "call_001_Resize")),
                  (od_img, (10, 20), (IMAGE, "call_000_Resize")),
                  (odg, (10, 20, nearest), (ODG_IMAGE, "call_001_Resize")),
                  (otg, (10, 20, settings), (OD_IMAGE, "call_000_Resize"))]
        for obj, args, (clr, entry) in groups:
            with self.subTest(type(obj).__name__, args=args):
                got = self.reached(lambda: obj.resize(*args))
                self.assertEqual(got, (clr, entry))
        kw = self.reached(lambda: cdr_img.resize(new_width=1, new_height=2, settings=settings))
        self.assertEqual(kw, (cdr_own, "call_001_Resize"))

    def test_no_candidate_gives_every_message(self):
        od, cdr, t = self.od, self.cdr, self.t
        img = cdr.CdrImage(io.BytesIO(), None)
        sc = self.r.StreamContainer(io.BytesIO())
        cases = [(lambda: img.resize(10, 20, 3), 3),
                 (lambda: img.resize(10, 20, True), 3),
                 (lambda: img.resize(2 ** 31, 20), 3),
                 (lambda: od.OdObject(5), 2),
                 (lambda: od.OtgImage(stream_container=sc, options=None), 2),
                 (lambda: t.PointD(1.0), 2),
                 (lambda: t.PointD(x=1.0), 2)]
        for call, count in cases:
            with self.subTest(count=count):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args[0]), count)
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(TypeError) as cm:
            od.OdObject(5)
        self.assertEqual(cm.exception.args[0][0], "can't build OdObject value from 'int'")
        singles = [(lambda: self.o.CdrDictionaryItem(1), None),
                   (lambda: self.o.CdrCurve(x=1), None),
                   (lambda: cdr.CdrImage(io.BytesIO(), 5), "can't build LoadOptions value from 'int'"),
                   (lambda: img.rotate_flip(1), "can't build RotateFlipType value from 'int'"),
                   (lambda: img.get_default_options(), None),
                   (lambda: self.g.OdPage(), None),
                   (lambda: self.g.OdEquation(5), "can't build OdObject value from 'int'")]
        for call, message in singles:
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)
            if message:
                self.assertEqual(str(cm.exception), message)
        for cls in (od.OdImage, cdr.CdrImagePage, cdr.ICdrImage, self.o.CdrObject,
                    self.o.CdrGraphicObject, self.o.CdrDocument,
                    module(OD + ".objects.brush").OdBrush):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_property_values_reach_the_clr_and_come_back(self):
        o, t, g = self.o, self.t, self.g
        e = module(OD + ".enums")
        brush = module(OD + ".objects.brush")
        pen = module(OD + ".objects.pen")
        objects = module(OD + ".objects")
        fill_type = module(CDR + ".enum").CdrFillType
        color_model = module(CDR + ".const").CdrColorModel
        graphic = o.CdrEllipse()
        cases = [(graphic, "clip_id", -32768, -32768), (graphic, "clip_id", 32767, 32767),
                 (graphic, "width", 3, 3.0), (graphic, "pie", True, True),
                 (o.CdrBmp(), "color_model", 7, 7),
                 (t.CdrColor(), "opacity", 255, 255),
                 (t.CdrColor(), "color_model", color_model.LAB_X0C, color_model.LAB_X0C),
                 (o.CdrFill(), "fill_type", fill_type.SOLID, fill_type.SOLID),
                 (o.CdrFill(), "color1", None, None),
                 (o.CdrStyle(), "font_name", "Arial", "Arial"),
                 (o.CdrStyle(), "charset", -1, -1),
                 (o.CdrVectorPattern(), "data", None, None),
                 (o.CdrArrow(), "point_types", b"\x01\x02", bytearray(b"\x01\x02")),
                 (o.CdrArrow(), "point_types", memoryview(b"xy"), bytearray(b"xy")),
                 (g.OdEquation(None), "value", 0.1, 0.10000000149011612),
                 (g.OdAngleEllipse(None), "kind", e.OdObjectKind.ARC, e.OdObjectKind.ARC),
                 (g.OdTextMeasure(None), "kind", e.OdMeasureTextKind.UNIT, e.OdMeasureTextKind.UNIT),
                 (objects.OdGraphicStyle(), "text_align",
                  e.OdTextAlignModeFlags.RIGHT | e.OdTextAlignModeFlags.BOTTOM,
                  e.OdTextAlignModeFlags(9)),
                 (pen.OdPen(), "pen_style", pen.OdPenStyle.DASH, pen.OdPenStyle.DASH),
                 (brush.OdGradientBrush(), "gradient_style", e.OdGradientStyle.NONE,
                  e.OdGradientStyle.NONE),
                 (g.OdText(), "text", None, None),
                 (objects.OdMetadata(None), "creation_date_time", "2020", "2020")]
        for obj, name, value, back in cases:
            with self.subTest(name, value=value):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, back)
                self.assertIs(type(got), type(back))
        self.assertEqual(o.CdrFill().fill_type, fill_type.NONE)
        fill = o.CdrFill()
        self.gen.script(CDR_OBJECTS + "WrpCs_CdrFill_95EFC9D8", "get_FillType", 3, count=1)
        with self.assertRaises(ValueError):
            fill.fill_type  # a CLR value without a member
        refusals = [(graphic, "clip_id", 32768, OverflowError, "value '32768' is out of the INT16 range"),
                    (graphic, "width", True, TypeError, "numeric argument expected, got 'bool'"),
                    (graphic, "pie", 1, TypeError, "can't build bool from 'int'"),
                    (t.CdrColor(), "opacity", 256, OverflowError, None),
                    (t.CdrColor(), "color_model", 1, TypeError,
                     "can't build CdrColorModel value from 'int'"),
                    (o.CdrFill(), "fill_type", 1, TypeError, "can't build CdrFillType value from 'int'"),
                    (o.CdrArrow(), "point_types", "ab", TypeError, "can't build byte[] from 'str'"),
                    (o.CdrArrow(), "point_types", memoryview(b"abcd")[::2], BufferError,
                     "can't get internal buffer"),
                    (o.CdrText(), "char_descriptors", memoryview(bytearray(4))[::2], BufferError,
                     "can't get internal buffer"),
                    (o.CdrCurve(), "points", 5, TypeError, "can't build Array value from 'int'"),
                    (graphic, "bounds_in_pixels", None, TypeError,
                     "can't build RectangleF value from 'NoneType'"),
                    (g.OdAngleEllipse(None), "kind", 3, TypeError,
                     "can't build OdObjectKind value from 'int'"),
                    (g.OdConnector(None), "point1", None, TypeError,
                     "can't build PointF value from 'NoneType'"),
                    (o.CdrArtisticText(), "origin", None, TypeError,
                     "can't build PointD value from 'NoneType'")]
        for obj, name, value, error, message in refusals:
            with self.subTest(name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                if message:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual(self.gen.calls(), [])

    def test_arrays_from_lists_tuples_and_wrappers(self):
        o, t, g = self.o, self.t, self.g
        curve = o.CdrCurve()
        p, q = t.PointD(1.0, 2.0), t.PointD()
        curve.points = [p, q]
        self.assertEqual(self.gen.calls()[-1][2][1][:2], ("python", 2))
        self.assertEqual(len(self.gen.reads()[-1][0]), 2)
        curve.points = (p,)
        self.assertEqual(self.gen.calls()[-1][2][1][:2], ("python", 3))
        got = curve.points
        self.assertEqual(type(got).__name__, "_ArrayWrapper_A29B253A")
        self.assertIs(type(got[0]), t.PointD)
        curve.points = got  # a typed array passes as itself
        self.assertEqual(self.gen.calls()[-1][2][1][0], "object")
        curve.points = None
        self.assertIsNone(curve.points)
        ppdt = o.CdrPpdt()
        ppdt.knot_vecor = [1, -2, 3]
        self.assertEqual(list(ppdt.knot_vecor), [1, -2, 3])
        refused = [(curve, "points", [p, 5], TypeError),
                   (curve, "points", "ab", TypeError),  # a str is a sequence: read, then refused
                   (ppdt, "knot_vecor", [2 ** 31], OverflowError),
                   (o.CdrText(), "styles", [o.CdrStyle(), o.CdrFont()], TypeError),
                   (g.OdPolygon(None), "points", [self.r.PointF(), None], TypeError),
                   (g.OdMarker(None), "path_commands", [g.OdMoveTo(None), 1], TypeError)]
        for obj, name, value, error in refused:
            with self.subTest(name, value=value):
                with self.assertRaises(error):
                    setattr(obj, name, value)
        marker = g.OdMarker(None)
        marker.path_commands = [g.OdMoveTo(None), g.OdLineTo(None), None]
        self.assertEqual(len(marker.path_commands), 3)
        texts = t.CdrTextCollection()
        self.assertEqual(type(texts.get_text(1)).__name__, "_ArrayWrapper_0739A5D6")
        texts.add(key=1, cdr_text=o.CdrText())
        self.assertEqual(self.entries()[-1][1], "call_000_Add")

    def test_tree_walks_give_the_declared_types(self):
        o, t, cdr, od = self.o, self.t, self.cdr, self.od
        clr = "Quarel.Ruzuvud.FileFormats.Cdr.Objects."
        img = cdr.CdrImage(io.BytesIO(), None)
        self.assertIsNone(img.cdr_document)
        self.gen.script(CDR_IMAGE, "get_CdrDocument", new_object=clr + "CdrDocument", count=1)
        doc = img.cdr_document
        self.assertIs(type(doc), o.CdrDocument)
        self.assertIsNone(doc.texts)
        self.gen.script(CDR_DOCUMENT, "get_Texts", new_object="Quarel.Ruzuvud.FileFormats.Cdr."
                        "Types.CdrTextCollection", count=1)
        self.assertIs(type(doc.texts), t.CdrTextCollection)
        page = o.CdrPage()
        page.parent = doc  # a document is a container
        parent = page.parent
        self.assertIs(type(parent), o.CdrObjectContainer)
        self.assertIsNot(parent, page.parent)
        self.assertEqual(parent, page.parent)
        self.assertEqual(self.gen.object_of(parent)[0], clr + "CdrDocument")
        as_doc = o.CdrDocument._cast_as(parent)
        self.assertIs(type(as_doc.value), o.CdrDocument)
        self.assertEqual(o.CdrRectangle._cast_as(parent).status, 0)
        rect = o.CdrRectangle()
        page.last_child = o.CdrListObjects()
        self.assertIs(type(page.last_child), o.CdrObjectContainer)
        page.add_child_object(rect)
        page.insert_object(cdr_object=None)
        self.assertEqual([e for _, e in self.entries()[-2:]],
                         ["call_000_AddChildObject", "call_000_InsertObject"])
        with self.assertRaises(TypeError) as cm:
            page.add_child_object(5)
        self.assertEqual(str(cm.exception), "can't build CdrObject value from 'int'")
        with self.assertRaises(TypeError) as cm:
            page.add_child_object(t.PointD())
        self.assertEqual(str(cm.exception), "can't build CdrObject value from "
                         "'quarel.ruzuvud.fileformats.cdr.types.PointD'")
        rect.document = doc
        self.assertIs(type(rect.document), o.CdrDocument)
        # the OpenDocument tree: records and pages are typed arrays, parents OdObject
        odg = od.OdgImage(self.r.StreamContainer(io.BytesIO()))
        self.assertEqual(type(odg.records).__name__, "_ArrayWrapper_0F784858")
        self.assertEqual(type(odg.pages).__name__, "_ArrayWrapper_4B725488")
        self.assertIsNone(odg.metadata)
        circle = self.g.OdCircle(None)
        as_ellipse = self.g.OdAngleEllipse._cast_as(circle)
        self.assertIs(type(as_ellipse.value), self.g.OdAngleEllipse)
        self.assertIs(self.g.OdStyledObject._is_assignable(circle), True)
        self.assertIs(self.g.OdLine._is_assignable(circle), False)
        style = module(OD + ".objects").OdGraphicStyle()
        self.assertIsNone(style.brush)
        style.brush = module(OD + ".objects.brush").OdSolidBrush()
        self.assertIs(type(style.brush), module(OD + ".objects.brush").OdBrush)

    def test_cast_helpers_of_the_interface_and_the_struct(self):
        cdr, t = self.cdr, self.t
        img = cdr.CdrImage(io.BytesIO(), None)
        with self.assertRaises(TypeError) as cm:
            cdr.ICdrImage._reinterpret_obj(img)
        self.assertEqual(str(cm.exception), "cannot convert from  'quarel.ruzuvud.fileformats."
                         "cdr.CdrImage' to 'quarel.ruzuvud.fileformats.cdr.ICdrImage'")
        self.assertIs(cdr.ICdrImage._is_assignable(img), True)
        self.assertIs(type(cdr.ICdrImage._cast_as(img).value), cdr.ICdrImage)
        self.control.clear_call_log()
        self.assertIs(t.PointD._is_assignable(5), False)
        self.assertEqual(t.PointD._cast_as(5).status, 0)
        self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_")], [])
        p = t.PointD(1.0, 2.0)
        self.assertIs(type(t.PointD._cast_as(p).value), t.PointD)
        self.assertEqual(t.PointD(1.0, 2.0), p)
        self.assertNotEqual(t.PointD(), p)
        self.assertIs(type(p.to_point_f()), self.r.PointF)
        self.assertIsNone(p.from_point_f(self.r.PointF()))
        with self.assertRaises(TypeError) as cm:
            p.from_point_f(None)
        self.assertEqual(str(cm.exception), "can't build PointF value from 'NoneType'")
        loaded = self.image()  # an image loaded as Image: the CLR side says what it is
        self.assertEqual(cdr.CdrImage._cast_to(loaded).status, 0)
        self.gen.script(CDR_IMAGE, "btp_CastTo", new_object="Quarel.Ruzuvud.FileFormats.Cdr."
                        "CdrImage", count=1)
        cast = cdr.CdrImage._cast_to(loaded)
        self.assertEqual(cast.status, 1)
        self.assertIs(type(cast.value), cdr.CdrImage)
        self.assertIs(module(OD).OdObject._is_assignable(5), False)
        with self.assertRaises(TypeError):
            module(OD).OdObject._reinterpret_obj(5)
        self.assertEqual(self.g.OdLine(None)._cast_from(5).status, 0)
        # a status of -1 without an exception is a result, its out handle null
        self.gen.script(GRAPHIC + "WrpCs_OdCircle_C807FFA4", "btp_CastTo", status=-1, count=1)
        cast = self.g.OdCircle._cast_to(self.g.OdCircle(None))
        self.assertEqual((cast.status, cast.value), (-1, None))
        # a no from an assignability test that failed on the CLR side is the
        # converter's refusal; a yes beside the failure raises the failure
        self.control.throw_next(CDR_OBJECT, "btp_IsAssignable", "System.Exception", "asked")
        with self.assertRaises(TypeError) as cm:
            self.o.CdrPage().add_child_object(loaded)
        self.assertEqual(str(cm.exception), "can't build CdrObject value from 'quarel.ruzuvud.Image'")
        self.gen.script(CDR_OBJECT, "btp_IsAssignable", status=1, count=1,
                        exception=("System.Exception", "asked"))
        with self.assertRaises(RuntimeError) as cm:
            self.o.CdrPage().add_child_object(loaded)
        self.assertEqual(str(cm.exception), "Proxy error(System.Exception): asked")
        with self.assertRaises(TypeError):
            self.o.CdrPage().add_child_object(loaded)


class MendTest(gcase.GeneratedTestCase):

    def test_a_failed_constructor_keeps_no_handle(self):
        g = module(OD + ".objects.graphic")
        clr = NS + "WrpNs_OpenDocument.WrpNs_Objects."
        cases = [(module(OD + ".objects").OdGraphicStyle, clr + "WrpCs_OdGraphi_7309ABE4",
                  "ctor_000_OdGraphicStyle", ()),
                 (module(OD + ".objects.brush").OdGradientBrush,
                  clr + "WrpNs_Brush.WrpCs_OdGradie_520CFC0B", "ctor_000_OdGradientBrush", ()),
                 (g.OdTextBox, GRAPHIC + "WrpCs_OdTextBo_9AB621A4", "ctor_000_OdTextBox", (None,)),
                 (g.OdTextSpan, GRAPHIC + "WrpCs_OdTextSp_DBB0DBCC", "ctor_000_OdTextSpan", (None,)),
                 (module(CDR + ".objects").CdrDisp, CDR_OBJECTS + "WrpCs_CdrDisp_B4F753C0",
                  "ctor_000_CdrDisp", ())]
        for cls, clr_class, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr_class, entry, args)

    def test_empty_instances_second_init_and_deleted_properties(self):
        o, g = module(CDR + ".objects"), module(OD + ".objects.graphic")
        t = module(CDR + ".types")
        cases = [(o.CdrRectangle, lambda x: x.r0, "quarel.ruzuvud.fileformats.cdr.objects.CdrRectangle"),
                 (g.OdLine, lambda x: x.point1, OD + ".objects.graphic.OdLine"),
                 (t.PointD, lambda x: x.to_point_f(), CDR + ".types.PointD"),
                 (o.CdrStyle, lambda x: x.copy(), CDR + ".objects.CdrStyle")]
        for cls, use, name in cases:
            with self.subTest(name):
                empty = cls.__new__(cls)
                with self.assertRaises(TypeError) as cm:
                    use(empty)
                self.assertEqual(str(cm.exception), "'%s' object holds no CLR object" % name)
        rect = o.CdrRectangle()
        first = self.gen.object_of(rect)
        live = self.control.handle_counts()["live"]
        rect.__init__()
        self.assertNotEqual(self.gen.object_of(rect), first)
        self.assertEqual(self.control.handle_counts()["live"], live)
        for obj, name in ((rect, "r3"), (g.OdText(), "text"), (o.CdrPage(), "parent")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")

    def test_null_results_and_failures_beside_results(self):
        o = module(CDR + ".objects")
        text = o.CdrText()
        self.assertIsNone(text.text)
        self.assertIsNone(text.char_descriptors)
        self.assertIsNone(module(OD + ".objects.brush").OdPatternBrush().clone())
        before = self.control.handle_counts()
        self.gen.script(CDR_DOCUMENT, "get_Texts", new_object="Quarel.Ruzuvud.FileFormats.Cdr."
                        "Types.CdrTextCollection", count=1, exception=("System.Exception", "late"))
        doc = self.gen.instance(o.CdrDocument, "Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrDocument")
        with self.assertRaises(RuntimeError):
            doc.texts
        del doc
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


class KeptStreamTest(unittest.TestCase):
    """The CDR image reads its stream after the constructor returned."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud  # noqa: F401
        import quarel_standin_gen
        quarel_standin_gen.use_overrides(True)
        cls.cdr = module(CDR)

    def test_the_clr_side_keeps_the_file_and_reads_it_on_cache_data(self):
        f = io.BytesIO(b"x" * 100)
        base = sys.getrefcount(f)
        img = self.cdr.CdrImage(f, None)
        self.assertEqual(sys.getrefcount(f), base + 1)  # the CLR object's own reference
        self.assertIs(img.is_cached, False)
        f.seek(40)
        img.cache_data()
        self.assertEqual(f.tell(), 100)
        self.assertIs(img.is_cached, True)
        del img
        gc.collect()
        self.assertEqual(sys.getrefcount(f), base)

    def test_a_file_that_fails_on_read_fails_cache_data(self):
        class Broken(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, b):
                raise OSError("gone")

        img = self.cdr.CdrImage(Broken(), None)
        with self.assertRaises(RuntimeError) as cm:
            img.cache_data()
        self.assertIn("gone", str(cm.exception))
        with self.assertRaises(RuntimeError):
            self.cdr.CdrImage(None, None)


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    MODULE = "ImportError: Module initialization internal error (%d) <%s>"
    TYPE = "ImportError: Type initialization internal error (%d) <%s>"

    def test_each_step_reports_its_code_and_a_second_import_builds_everything(self):
        objects = OD + ".objects"
        cases = [("child:pen", [self.MODULE % (-1002, objects + "," + objects + ".pen")]),
                 ("enum:OdPenStyle", [self.TYPE % (-1013, objects + ".pen.OdPenStyle")]),
                 ("enum:CdrFillType", [self.TYPE % (-1013, CDR + ".enum.CdrFillType")]),
                 ("add:CdrArrow", [self.TYPE % (-1014, CDR + ".objects," + CDR + ".objects.CdrArrow")]),
                 ("add:OdTextSpan", [self.TYPE % (-1014, objects + ".graphic," + objects +
                                                  ".graphic.OdTextSpan")]),
                 ("ready:" + CDR + ".types.PointD", [self.TYPE % (-1015, CDR + ".types.PointD")]),
                 ("ready:" + OD + ".OdgImage", [self.TYPE % (-1015, OD + ".OdgImage")]),
                 ("host:PointD", [self.TYPE % (-1016, CDR + ".types.PointD")]),
                 ("interfaces:CdrImagePage", [self.TYPE % (-1017, CDR + ".CdrImagePage")])]
        fs.assert_seam_reports(self, cases, left=True)
        res, chain = fs.run_seam("enum:OdPenStyle", fs.LEFT + """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud.fileformats.opendocument.objects.pen as pen
import quarel.ruzuvud.fileformats.cdr.objects as o
print("second:", int(pen.OdPenStyle.DASH), o.CdrRectangle().r0)
failed = False
""")
        self.assertIn("second: 2 0.0", res.stdout, res)


class LeakTest(gcase.GeneratedTestCase):

    def test_repeated_use_leaks_no_handle_or_reference(self):
        o, t, g = module(CDR + ".objects"), module(CDR + ".types"), module(OD + ".objects.graphic")
        cdr, od = module(CDR), module(OD)
        e = module(OD + ".enums")
        objects = module(OD + ".objects")
        f = io.BytesIO(b"abc")
        refs = sys.getrefcount(f)

        def once():
            img = cdr.CdrImage(f, None)
            img.resize(1, 2)
            img.cdr_document
            page = o.CdrPage()
            page.parent = o.CdrListObjects()
            page.parent
            curve = o.CdrCurve()
            curve.points = [t.PointD(1.0, 2.0), t.PointD()]
            curve.points
            try:
                curve.points = [t.PointD(), 5]
            except TypeError:
                pass
            o.CdrArrow().point_types = b"ab"
            style = objects.OdGraphicStyle()
            style.text_align = e.OdTextAlignModeFlags.CENTER
            style.text_align
            style.copy()
            line = g.OdLine(od.OdObject())
            line.point1 = self.r.PointF()
            line.point1
            g.OdAngleEllipse._cast_as(g.OdCircle(None))
            try:
                od.OdObject(5)
            except TypeError:
                pass
            t.PointD(1.0, 2.0).to_point_f()

        fs.assert_repeats_keep_handles(self, once)
        self.assertEqual(sys.getrefcount(f), refs)


if __name__ == "__main__":
    unittest.main()
