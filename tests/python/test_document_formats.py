"""The document format modules (dicom, pdf, svg with svg.graphics, djvu, dng
with dng.decoder, eps with eps.consts, psd): module structure against the
model, overload resolution, value kinds at the boundary, interface objects,
binding and validity, module construction failures, and the behaviours every
generated type keeps (failed constructions, empty instances, deletion, kept
file objects, repeated use)."""
import datetime
import gc
import io
import os
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

PACKAGE = "quarel.ruzuvud.fileformats."
NAMES = ("dicom", "pdf", "svg", "svg.graphics", "djvu", "dng", "dng.decoder", "eps",
         "eps.consts", "psd")
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"


def module(name):
    return sys.modules[PACKAGE + name]


def model_types():
    """The described types of these modules, by their Python names."""
    return dict((t["python"], t) for t in gm.load_model()["types"]
                if t["module"][len(PACKAGE):] in NAMES)


def clr_class(python_name):
    return model_types()[PACKAGE + python_name]["clr_class"]


def clr_class_of(cls):
    """The CLR wrapper class of any described type."""
    return fs.clr_class(cls.__module__ + "." + cls.__name__)


DICOM = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Dicom.WrpCs_DicomIma_0DF7DB0C"
SVG = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Svg.WrpCs_SvgImage_ED682153"
EPS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Eps.WrpCs_EpsImage_8D8B3438"
IMAGE = gcase.IMAGE
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud.fileformats  # noqa: F401
        model = gm.load_model()
        cls.modules = dict((m["name"], m) for m in model["modules"])
        cls.types = model_types()
        cls.enums = [e for e in model["enums"] if e["module"][len(PACKAGE):] in NAMES]

    def test_the_module_tree_and_the_order_of_attributes(self):
        for name in NAMES:
            with self.subTest(name):
                mod = module(name)
                info = self.modules[mod.__name__]
                parent, _, last = mod.__name__.rpartition(".")
                self.assertIs(getattr(sys.modules[parent], last), mod)
                if info["children"]:
                    self.assertEqual((mod.__package__, mod.__path__), (mod.__name__, []))
                else:
                    self.assertEqual(mod.__package__, parent)
                    self.assertFalse(hasattr(mod, "__path__"))
                own = [k for k in vars(mod) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
        self.assertEqual([name for name in NAMES if self.modules[PACKAGE + name]["children"]],
                         ["svg", "dng", "eps"])

    def test_bases_markers_and_member_tables(self):
        for python, t in self.types.items():
            with self.subTest(python):
                cls = gm.resolve(python)
                self.assertEqual(cls.__module__, t["module"])
                base = gm.resolve(t["base"]) if t.get("base") else object
                self.assertIs(cls.__base__, base)
                d = vars(cls)
                if t["interfaces"]:
                    want = set(gm.resolve(i) for i in t["interfaces"])
                    self.assertEqual(d["_additional_interfaces"], want)
                    self.assertEqual(d["_implicit_interfaces"], want)
                else:
                    self.assertNotIn("_additional_interfaces", d)
                self.assertIsNone(d["_quarel_clr_host"])
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                own = [k for k in d if k in t["method_table"] or k in t["property_table"]]
                self.assertEqual(own, t["method_table"] + t["property_table"])

    def test_the_described_sets_of_the_image_types(self):
        import quarel.ruzuvud as r
        from quarel.ruzuvud import interfaces, xmp
        from quarel.ruzuvud._wrpgen import _interop
        raster = [r.IObjectWithBounds, r.IRasterImageArgb32PixelLoader,
                  r.IRasterImageRawDataLoader, xmp.IHasXmpData, r.IHasMetadata,
                  _interop._IDisposableWrapper]
        vector = [r.IObjectWithBounds, interfaces.IObjectWithSizeF, _interop._IDisposableWrapper]
        m = dict((n, module(n)) for n in NAMES)
        svg = m["svg"]
        cases = [(m["dicom"].DicomImage, r.RasterCachedMultipageImage,
                  raster + [r.IMultipageImage, r.IMultipageImageExt]),
                 (m["dicom"].DicomPage, r.RasterCachedImage, raster),
                 (m["djvu"].DjvuImage, r.RasterCachedMultipageImage, raster + [r.IMultipageImage]),
                 (m["djvu"].DjvuPage, r.RasterCachedImage, raster),
                 (m["djvu"].DjvuRaster, r.RasterCachedImage, raster),
                 (m["dng"].DngImage, r.RasterCachedImage, raster),
                 (svg.SvgImage, r.VectorImage, vector),
                 (m["eps"].EpsImage, r.VectorImage, vector),
                 (m["eps"].EpsOptions, r.ImageOptionsBase,
                  [xmp.IHasXmpData, r.IHasMetadata, _interop._IDisposableWrapper]),
                 (svg.SvgResourceKeeperCallback, object, [svg.ISvgResourceKeeperCallback])]
        for cls, base, interfaces_ in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                self.assertEqual(vars(cls)["_additional_interfaces"], set(interfaces_))
        for cls in (m["eps"].EpsLoadOptions, m["pdf"].PdfCoreOptions, svg.FontStoringArgs,
                    m["dng.decoder"].RawData, m["dicom"].Compression,
                    m["svg.graphics"].SvgGraphics2D):
            with self.subTest(cls.__name__):
                self.assertNotIn("_additional_interfaces", vars(cls))
                self.assertNotIn("__enter__", vars(cls))
        self.assertEqual(self.modules[PACKAGE + "eps"]["foreign_interfaces"],
                         ["quarel.ruzuvud._wrpgen._interop._IDisposableWrapper",
                          "quarel.ruzuvud.IObjectWithBounds",
                          "quarel.ruzuvud.interfaces.IObjectWithSizeF",
                          "quarel.ruzuvud.xmp.IHasXmpData", "quarel.ruzuvud.IHasMetadata"])

    def test_the_enumerations_keep_their_members_kinds_and_markers(self):
        import enum
        expected = {
            "dicom.ColorType": [("GRAYSCALE_8_BIT", 0), ("GRAYSCALE_16_BIT", 1), ("RGB_24_BIT", 2)],
            "dicom.CompressionType": [("NONE", 0), ("JPEG", 1), ("JPEG2000", 2), ("RLE", 3)],
            "svg.FontStoreType": [("NONE", 0), ("STREAM", 1), ("EMBEDDED", 2)],
            "svg.SvgColorMode": [("GRAYSCALE", 0), ("Y_CB_CR", 1), ("CMYK", 2), ("YCCK", 3),
                                 ("RGB", 4)],
            "svg.SvgImageType": [("JPEG", 0), ("PNG", 1), ("BMP", 2), ("GIF", 3), ("TIFF", 4),
                                 ("UNKNOWN", 5)],
            "eps.EpsPreviewFormat": [("DEFAULT", 0), ("TIFF", 32), ("WMF", 32768),
                                     ("PHOTOSHOP_THUMBNAIL", 8)],
            "eps.consts.EpsType": [("BINARY", 0), ("INTERCHANGE", 1)],
            "psd.ColorModes": [("BITMAP", 0), ("GRAYSCALE", 1), ("INDEXED", 2), ("RGB", 3),
                               ("CMYK", 4), ("MULTICHANNEL", 7), ("DUOTONE", 8), ("LAB", 9)],
            "psd.CompressionMethod": [("RAW", 0), ("RLE", 1), ("ZIP_WITHOUT_PREDICTION", 2),
                                      ("ZIP_WITH_PREDICTION", 3)],
            "psd.PsdVersion": [("PSD", 1), ("PSB", 2)],
            "psd.VectorDataCompositionMode": [("SINGLE_SMART_OBJECT", 0),
                                              ("SEPARATE_LAYERS", 1)],
        }
        self.assertEqual(sorted(e["python"][len(PACKAGE):] for e in self.enums), sorted(expected))
        for e in self.enums:
            name = e["python"][len(PACKAGE):]
            with self.subTest(name):
                cls = gm.resolve(e["python"])
                self.assertEqual([(m.name, int(m)) for m in cls], expected[name])
                self.assertTrue(issubclass(cls, enum.IntEnum))
                self.assertFalse(issubclass(cls, enum.IntFlag))
                self.assertIs(vars(cls)["_quarel_clr_castable_obj"], Ellipsis)
                self.assertEqual(cls.__module__, e["module"])
                self.assertEqual([k for k in vars(cls) if k in ga_enum_members()],
                                 ga_enum_members())
        eps = module("eps")
        both = eps.EpsPreviewFormat.WMF | eps.EpsPreviewFormat.TIFF
        self.assertIs(type(both), int)
        self.assertEqual(both, 32800)
        with self.assertRaises(ValueError):
            module("psd").ColorModes(5)

    def test_the_registry_gives_each_class_its_runtime_type(self):
        import quarel_standin as sc
        for python, t in self.types.items():
            with self.subTest(python):
                obj = sc.clr_write("tpo", sc.create_object(t["clr"]), sc.type_id(t["clr"]))
                self.assertIs(type(obj), gm.resolve(python))


def ga_enum_members():
    return ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as",
            "_is_assignable", "get_type"]


class ResolutionTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ResolutionTest, cls).setUpClass()
        cls.m = dict((n, module(n)) for n in NAMES)

    def raster(self):
        return self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")

    def made(self, cls, clr):
        return self.gen.instance(cls, clr)

    def last(self, call):
        self.gen.clear_calls()
        call()
        return self.entries()[-1]

    def test_constructors_reach_their_candidate(self):
        m, f = self.m, io.BytesIO()
        from quarel.ruzuvud import imageoptions as o
        dicom, svg, djvu = m["dicom"].DicomImage, m["svg"].SvgImage, m["djvu"].DjvuImage
        page, graphics = m["dicom"].DicomPage, m["svg.graphics"].SvgGraphics2D
        image = dicom(f)
        cases = [(lambda: dicom(o.DicomOptions(), 2, 3), "ctor_000_DicomImage"),
                 (lambda: dicom(f, None), "ctor_001_DicomImage"),
                 (lambda: dicom(f), "ctor_002_DicomImage"),
                 (lambda: dicom(stream=f, load_options=self.r.LoadOptions()),
                  "ctor_001_DicomImage"),
                 (lambda: page(image, 0), "ctor_000_DicomPage"),
                 (lambda: page(image, 0, None), "ctor_001_DicomPage"),
                 (lambda: page(None, 1), "ctor_000_DicomPage"),
                 (lambda: svg("a.svg"), "ctor_000_SvgImage"),
                 (lambda: svg(None), "ctor_000_SvgImage"),
                 (lambda: svg(f), "ctor_001_SvgImage"),
                 (lambda: svg(width=2, height=3), "ctor_002_SvgImage"),
                 (lambda: svg(o.SvgOptions(), 2, 3), "ctor_003_SvgImage"),
                 (lambda: djvu(f), "ctor_000_DjvuImage"),
                 (lambda: djvu(f, None), "ctor_001_DjvuImage"),
                 (lambda: graphics(1, 2, 96), "ctor_000_SvgGraphics2D"),
                 (lambda: graphics(None), "ctor_001_SvgGraphics2D"),
                 (lambda: graphics(svg(2, 3)), "ctor_001_SvgGraphics2D"),
                 (lambda: m["dicom"].Compression(), "ctor_000_Compression"),
                 (lambda: m["pdf"].PdfDocumentInfo(), "ctor_000_PdfDocumentInfo"),
                 (lambda: m["eps"].EpsLoadOptions(), "ctor_000_EpsLoadOptions")]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.last(call)[1], entry)
        # the file object crossed as itself (kind 2) to the stream candidate
        self.gen.clear_calls()
        svg(f)
        self.assertEqual(self.gen.calls()[-1][2][0], ("python", 2, id(f)))

    def test_no_candidate_gives_every_message(self):
        m, img = self.m, self.raster()
        text = io.StringIO()
        cases = [(lambda: m["dicom"].DicomImage(), 3), (lambda: m["dicom"].DicomPage(img, 0), 2),
                 (lambda: m["svg"].SvgImage(), 4), (lambda: m["svg"].SvgImage(True, 2), 4),
                 (lambda: m["svg"].SvgImage(text), 4),
                 (lambda: m["djvu"].DjvuImage(), 2),
                 (lambda: m["svg.graphics"].SvgGraphics2D(1, 2), 2),
                 (lambda: m["djvu"].DjvuImage.load_document(1), 2)]
        for call, count in cases:
            with self.subTest(count=count):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], list)
                self.assertEqual(len(cm.exception.args[0]), count)
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(TypeError) as cm:
            m["dicom"].DicomPage(img, 0)
        self.assertEqual(cm.exception.args[0][0],
                         "can't build DicomImage value from 'quarel.ruzuvud.RasterImage'")
        for cls in (m["pdf"].PdfCoreOptions, m["pdf"].PdfDocumentInfo, m["dicom"].Compression,
                    m["svg"].FontStoringArgs, m["svg"].SvgResourceKeeperCallback,
                    m["eps"].EpsOptions):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError) as cm:
                    cls(1)
                self.assertIsInstance(cm.exception.args[0], str)
                with self.assertRaises(TypeError):
                    cls(x=1)
        for cls in (m["dicom"].DicomImageInfo, m["djvu"].DjvuPage, m["djvu"].DjvuRaster,
                    m["dng"].DngImage, m["dng.decoder"].RawData,
                    m["dng.decoder"].ImageParameters, m["dng.decoder"].ImageOtherParameters,
                    m["eps"].EpsImage, m["svg"].ISvgResourceKeeperCallback):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_groups_try_own_candidates_then_the_inherited_attempts(self):
        m, r, f = self.m, self.r, io.BytesIO()
        dicom = m["dicom"].DicomImage(f)
        djvu = m["djvu"].DjvuImage(f)
        svg = m["svg"].SvgImage(2, 3)
        eps = self.made(m["eps"].EpsImage, "Quarel.Ruzuvud.FileFormats.Eps.EpsImage")
        graphics = m["svg.graphics"].SvgGraphics2D(1, 2, 3)
        img, rect, point = self.raster(), r.Rectangle(1, 2, 3, 4), r.Point(1, 2)
        settings = r.ImageResizeSettings()
        colour = r.Color.from_argb(1)
        own_d, own_j, own_s, own_e = "DicomIma_", "DjvuImag_", "SvgImage_", "EpsImage_"
        cases = [(lambda: dicom.add_page(), own_d, "call_001_AddPage"),
                 (lambda: dicom.add_page(img), own_d, "call_000_AddPage"),
                 (lambda: dicom.add_page(None), own_d, "call_000_AddPage"),
                 (lambda: dicom.crop(rect), own_d, "call_000_Crop"),
                 (lambda: dicom.crop(1, 2, 3, 4), own_d, "call_001_Crop"),
                 (lambda: dicom.adjust_gamma(1.0), own_d, "call_000_AdjustGamma"),
                 (lambda: dicom.adjust_gamma(1.0, 2.0, 3.0), own_d, "call_001_AdjustGamma"),
                 (lambda: dicom.save(), "WrpCs_Image_", "call_000_Save"),
                 (lambda: dicom.save("a.dcm"), "WrpCs_Image_", "call_001_Save"),
                 (lambda: dicom.save(f, None), "WrpCs_Image_", "call_004_Save"),
                 (lambda: dicom.save(f, None, rect), own_d, "call_000_Save"),
                 (lambda: dicom.save(f), "WrpCs_DataStre_", "call_001_Save"),
                 (lambda: dicom.save("a.dcm", True), "WrpCs_DataStre_", "call_003_Save"),
                 (lambda: dicom.resize(1, 2), "WrpCs_Image_", "call_000_Resize"),
                 (lambda: dicom.binarize_bradley(1.0), "WrpCs_RasterCa_",
                  "call_001_BinarizeBradley"),
                 (lambda: dicom.rotate(1.0), "WrpCs_RasterIm_", "call_001_Rotate"),
                 (lambda: dicom.rotate(1.0, True, colour), own_d, "call_000_Rotate"),
                 (lambda: djvu.resize(1, 2, settings), own_j, "call_001_Resize"),
                 (lambda: djvu.resize_width_proportionally(100), "WrpCs_Image_",
                  "call_000_ResizeWidthProportionally"),
                 (lambda: djvu.resize_width_proportionally(100, settings), "WrpCs_Image_",
                  "call_002_ResizeWidthProportionally"),
                 (lambda: djvu.dither(r.DitheringMethod(0), 4), "WrpCs_RasterIm_",
                  "call_000_Dither"),
                 (lambda: m["djvu"].DjvuImage.load_document(f), own_j, "call_000_LoadDocument"),
                 (lambda: m["djvu"].DjvuImage.load_document(f, None), own_j,
                  "call_001_LoadDocument"),
                 (lambda: svg.resize(1, 2), "WrpCs_Image_", "call_000_Resize"),
                 (lambda: svg.resize(1, 2, None), own_s, "call_001_Resize"),
                 (lambda: eps.resize(1, 2, settings=None), own_e, "call_001_Resize"),
                 (lambda: eps.resize(1, 2), "WrpCs_Image_", "call_000_Resize"),
                 (lambda: graphics.draw_image(img, point), "SvgGraph_", "call_000_DrawImage"),
                 (lambda: graphics.draw_image(img, point, r.Size(1, 2)), "SvgGraph_",
                  "call_001_DrawImage"),
                 (lambda: graphics.draw_image(rect, rect, img), "SvgGraph_",
                  "call_002_DrawImage")]
        for call, owner, entry in cases:
            with self.subTest(entry, owner=owner):
                clr, got = self.last(call)
                self.assertEqual(got, entry)
                self.assertIn(owner, clr)
        refusals = [(lambda: dicom.save(42), 8), (lambda: djvu.crop(True, 0, 0, 0), 2),
                    (lambda: djvu.resize(100), 3), (lambda: eps.resize("a", 1), 3),
                    (lambda: graphics.draw_image(img, None), 3),
                    (lambda: svg.resize(1), 3)]
        for call, count in refusals:
            with self.subTest(count=count):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args[0]), count)
        # single methods pass the parser's and the converters' errors on unchanged
        singles = [(lambda: dicom.binarize_fixed(256), OverflowError,
                    "value '256' is out of the UINT8 range"),
                   (lambda: dicom.adjust_brightness(True), TypeError, None),
                   (lambda: graphics.draw_line(None, True, 0, 0, 0), TypeError, None),
                   (lambda: graphics.draw_image_point_size(img, point), TypeError, None),
                   (lambda: graphics.end_recording(1), TypeError, None)]
        for call, error, text in singles:
            with self.subTest(error=error, text=text):
                with self.assertRaises(error) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], str)
                if text is not None:
                    self.assertEqual(str(cm.exception), text)

    def test_a_candidate_that_parses_and_raises_ends_the_group(self):
        dicom = self.m["dicom"].DicomImage(io.BytesIO())
        self.control.throw_next(DICOM, "call_000_Crop", "System.Exception", "no crop")
        with self.assertRaises(RuntimeError) as cm:
            dicom.crop(self.r.Rectangle(1, 2, 3, 4))
        self.assertEqual(str(cm.exception), "Proxy error(System.Exception): no crop")
        self.assertNotIn("call_001_Crop", [e for _, e in self.entries()])

    def test_keywords_cross_in_parameter_order(self):
        graphics = self.m["svg.graphics"].SvgGraphics2D(1, 2, 3)
        pen, brush = self.r.Pen(self.r.Color.from_argb(1)), None
        self.gen.clear_calls()
        graphics.fill_rectangle(height=6, width=5, y=4, x=3, brush=brush, pen=pen)
        args = self.gen.calls()[-1][2]
        self.assertEqual(args[3:], (3, 4, 5, 6))
        self.assertIsNone(args[2])


class ValueKindTest(gcase.GeneratedTestCase):
    """What crosses to the CLR and what comes back, by width and kind."""

    @classmethod
    def setUpClass(cls):
        super(ValueKindTest, cls).setUpClass()
        cls.m = dict((n, module(n)) for n in NAMES)

    def decoder(self, name):
        return self.gen.instance(getattr(self.m["dng.decoder"], name),
                                 "Quarel.Ruzuvud.FileFormats.Dng.Decoder." + name)

    def test_results_keep_their_width(self):
        params, other = self.decoder("ImageParameters"), self.decoder("ImageOtherParameters")
        pclr, oclr = clr_class("dng.decoder.ImageParameters"), clr_class(
            "dng.decoder.ImageOtherParameters")
        cases = [(params, pclr, "dng_version", "get_DngVersion", 4294967295, 4294967295),
                 (params, pclr, "is_foveon", "get_IsFoveon", 2147483648, 2147483648),
                 (params, pclr, "colors_count", "get_ColorsCount", -1, -1),
                 (params, pclr, "model", "get_Model", "X-1", "X-1"),
                 (other, oclr, "timestamp", "get_Timestamp", 2 ** 40, 2 ** 40),
                 (other, oclr, "timestamp", "get_Timestamp", -2 ** 63, -2 ** 63),
                 (other, oclr, "shot_order", "get_ShotOrder", 4294967295, 4294967295),
                 (other, oclr, "aperture", "get_Aperture", 2.8, 2.799999952316284),
                 (other, oclr, "iso_speed", "get_IsoSpeed", 100.0, 100.0)]
        for obj, clr, name, entry, value, expected in cases:
            with self.subTest(name, value=value):
                self.gen.script(clr, entry, value, count=1)
                got = getattr(obj, name)
                self.assertEqual(got, expected)
                self.assertIs(type(got), type(expected))
        # arrays: None for a null array, else the typed array of the element type
        from quarel.ruzuvud._wrpgen import _generic
        self.gen.script(oclr, "get_GpsData", None, count=1)
        self.assertIsNone(other.gps_data)
        self.gen.script(pclr, "get_TranslationCfaDng", None, count=1)
        self.assertIsNone(params.translation_cfa_dng)
        source = self.control.clr_collection("array", contents=[1, 4294967295],
                                             element_type="System.UInt32")
        self.gen.script(oclr, "get_GpsData", source, count=1)
        gps = other.gps_data
        self.assertIs(type(gps), _generic._ArrayWrapper_110A8374)
        self.assertEqual(list(gps), [1, 4294967295])
        source = self.control.clr_collection("array", contents=["a", "b"],
                                             element_type="System.String")
        self.gen.script(pclr, "get_TranslationCfaDng", source, count=1)
        cfa = params.translation_cfa_dng
        self.assertIs(type(cfa), _generic._ArrayWrapper_CBE911FC)
        self.assertEqual(list(cfa), ["a", "b"])

    def test_parameters_keep_their_width(self):
        m, r = self.m, self.r
        dicom = m["dicom"].DicomImage(io.BytesIO())
        eps = self.gen.instance(m["eps"].EpsImage, "Quarel.Ruzuvud.FileFormats.Eps.EpsImage")
        fmt = m["eps"].EpsPreviewFormat
        cases = [(lambda: dicom.binarize_fixed(255), 255),
                 (lambda: dicom.binarize_fixed(0), 0),
                 (lambda: dicom.adjust_brightness(-2 ** 31), -2 ** 31),
                 (lambda: dicom.adjust_contrast(0.1), 0.10000000149011612),
                 (lambda: dicom.set_resolution(0.1, 2.0), 0.1),
                 (lambda: eps.get_preview_image(format=fmt.WMF), 32768),
                 (lambda: eps.get_preview_image(fmt.TIFF), 32),
                 (lambda: dicom.rotate_flip(r.RotateFlipType(1)), 1)]
        for call, first in cases:
            with self.subTest(first=first):
                self.gen.clear_calls()
                call()
                self.assertEqual(self.gen.calls()[-1][2][1], first)
        refusals = [(lambda: dicom.binarize_fixed(-1), OverflowError),
                    (lambda: dicom.adjust_brightness(2 ** 31), OverflowError),
                    (lambda: dicom.adjust_contrast("1"), TypeError),
                    (lambda: eps.get_preview_image(32), TypeError),
                    (lambda: eps.get_preview_image(fmt.WMF | fmt.TIFF), TypeError),
                    (lambda: dicom.rotate_flip(1), TypeError)]
        for call, error in refusals:
            with self.subTest(error=error):
                self.gen.clear_calls()
                with self.assertRaises(error):
                    call()
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(TypeError) as cm:
            eps.get_preview_image(32800)
        self.assertEqual(str(cm.exception), "can't build EpsPreviewFormat value from 'int'")
        # an empty list passes as an empty object array
        self.gen.clear_calls()
        self.assertIsNone(eps.get_default_options([]))
        self.assertIsNone(m["svg"].SvgImage(2, 3).get_default_options(args=[]))

    def test_the_enumerations_cross_at_their_width(self):
        from quarel.ruzuvud import imageoptions as o
        psd, eps = self.m["psd"], self.m["eps"]
        opts, vec, raster = o.PsdOptions(), o.PsdVectorizationOptions(), o.EpsRasterizationOptions()
        cases = [(opts, "compression_method", psd.CompressionMethod.ZIP_WITH_PREDICTION, 3),
                 (opts, "psd_version", psd.PsdVersion.PSB, 2),
                 (opts, "color_mode", psd.ColorModes.LAB, 9),
                 (vec, "vector_data_composition_mode",
                  psd.VectorDataCompositionMode.SEPARATE_LAYERS, 1),
                 (raster, "preview_to_export", eps.EpsPreviewFormat.WMF, 32768)]
        for obj, name, member, value in cases:
            with self.subTest(name):
                setattr(obj, name, member)
                self.assertEqual(self.gen.calls()[-1][2][1:], (value,))
                self.assertIs(getattr(obj, name), member)
                for wrong in (value, True, None, self.r.FileFormat.BMP):
                    with self.assertRaises(TypeError) as cm:
                        setattr(obj, name, wrong)
                    self.assertEqual(str(cm.exception), "can't build %s value from '%s'"
                                     % (type(member).__name__, type(wrong).__name__))
        # a value without a member comes back as the enum module's refusal
        self.gen.script(clr_class_of(o.PsdOptions), "get_PsdVersion", 0, count=1)
        with self.assertRaises(ValueError):
            opts.psd_version
        # the helpers hand the CLR the member's value at the enumeration's width
        self.control.clear_call_log()
        psd.PsdVersion.PSB.get_type()
        psd.VectorDataCompositionMode.SEPARATE_LAYERS._as_uni_enum()
        eps.EpsPreviewFormat.WMF._as_uni_enum()
        self.m["eps.consts"].EpsType.BINARY.get_type()
        log = [(c[1], c[2].split(",")[0]) for c in self.control.call_log()]
        self.assertEqual(log, [("btp_GetType", "2"), ("btp_AsUniEnum", "1"),
                               ("btp_AsUniEnum", "32768"), ("btp_GetType", "0")])

    def test_properties_round_trip_and_refuse(self):
        m, r = self.m, self.r
        pdf, info = m["pdf"].PdfCoreOptions(), m["pdf"].PdfDocumentInfo()
        comp, args = m["dicom"].Compression(), m["svg"].FontStoringArgs()
        opts = m["eps"].EpsOptions()
        from quarel.ruzuvud import imageoptions as o
        ok = [(pdf, "jpeg_quality", 2 ** 31 - 1), (pdf, "pdf_compliance", r.PdfComplianceVersion(0)),
              (pdf, "compression", o.PdfImageCompressionOptions(0)),
              (info, "title", "T"), (info, "title", None), (info, "keywords", ""),
              (comp, "type", m["dicom"].CompressionType.JPEG2000), (comp, "jpeg", None),
              (args, "font_store_type", m["svg"].FontStoreType.EMBEDDED),
              (args, "dispose_stream", True), (args, "font_file_uri", "file:///f"),
              (opts, "sub_type", m["eps.consts"].EpsType.INTERCHANGE)]
        for obj, name, value in ok:
            with self.subTest(name, value=value):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))
        refusals = [(pdf, "jpeg_quality", True, TypeError),
                    (pdf, "jpeg_quality", 2 ** 31, OverflowError),
                    (pdf, "pdf_compliance", 0, TypeError), (pdf, "compression", None, TypeError),
                    (info, "title", b"T", TypeError), (comp, "type", 1, TypeError),
                    (comp, "type", None, TypeError), (comp, "jpeg", o.PngOptions(), TypeError),
                    (args, "font_store_type", 2, TypeError), (opts, "sub_type", 1, TypeError),
                    (args, "dispose_stream", 1, TypeError)]
        for obj, name, value, error in refusals:
            with self.subTest(name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error):
                    setattr(obj, name, value)
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(TypeError) as cm:
            comp.type = 1
        self.assertEqual(str(cm.exception), "can't build CompressionType value from 'int'")
        # the 16-bit kind of an EPS export crosses as its value
        self.gen.clear_calls()
        opts.sub_type = m["eps.consts"].EpsType.INTERCHANGE
        self.assertEqual(self.gen.calls()[-1][1], "set_SubType")
        self.assertEqual(self.gen.calls()[-1][2][1:], (1,))

    def test_page_properties_and_null_results(self):
        m = self.m
        dicom = m["dicom"].DicomImage(io.BytesIO())
        djvu = m["djvu"].DjvuImage(io.BytesIO())
        djvu_clr = clr_class("djvu.DjvuImage")
        for obj, clr, name, entry in ((dicom, DICOM, "pages", "get_Pages"),
                                      (dicom, DICOM, "dicom_pages", "get_DicomPages"),
                                      (dicom, DICOM, "file_info", "get_FileInfo"),
                                      (dicom, DICOM, "active_page", "get_ActivePage"),
                                      (djvu, djvu_clr, "first_page", "get_FirstPage"),
                                      (djvu, djvu_clr, "djvu_pages", "get_DjvuPages"),
                                      (djvu, djvu_clr, "previous_page", "get_PreviousPage")):
            with self.subTest(name):
                self.gen.script(clr, entry, None, count=1)
                self.assertIsNone(getattr(obj, name))
        from quarel.ruzuvud._wrpgen import _generic
        self.assertIs(type(dicom.dicom_pages), _generic._ArrayWrapper_1106F36B)
        self.assertIs(type(djvu.djvu_pages), _generic._ArrayWrapper_0935DFF2)
        self.assertIs(type(dicom.pages), _generic._ArrayWrapper_4B725488)
        page_type = "Quarel.Ruzuvud.FileFormats.Dicom.DicomPage"
        self.gen.script(DICOM, "call_001_AddPage", new_object=page_type, count=1)
        page = dicom.add_page()
        self.gen.script(DICOM, "call_000_InsertPage", new_object=page_type, count=1)
        self.assertIs(type(page), m["dicom"].DicomPage)
        self.assertIs(type(dicom.insert_page(0)), m["dicom"].DicomPage)
        dicom.active_page = page
        self.assertIs(type(dicom.active_page), m["dicom"].DicomPage)
        dicom.active_page = None
        self.assertEqual(self.gen.calls()[-1][1], "set_ActivePage")
        self.assertEqual(self.gen.calls()[-1][2][1:], (None,))
        with self.assertRaises(TypeError) as cm:
            dicom.active_page = 1
        self.assertEqual(str(cm.exception), "can't build DicomPage value from 'int'")
        with self.assertRaises(TypeError) as cm:
            djvu.active_page = page
        self.assertEqual(str(cm.exception),
                         "can't build DjvuPage value from "
                         "'quarel.ruzuvud.fileformats.dicom.DicomPage'")
        self.assertIs(type(dicom.file_format), self.r.FileFormat)
        made = "Quarel.Ruzuvud.FileFormats.Svg.SvgImage"
        self.gen.script(SVG, "call_000_CreateFromStream", new_object=made, count=1)
        svg = m["svg"].SvgImage.create_from_stream(io.BytesIO())
        self.assertIs(type(svg), m["svg"].SvgImage)
        graphics = m["svg.graphics"].SvgGraphics2D(svg)
        self.assertIsNone(graphics.end_recording())
        self.gen.script(clr_class("svg.graphics.SvgGraphics2D"), "call_000_EndRecording",
                        new_object=made, count=1)
        self.assertIs(type(graphics.end_recording()), m["svg"].SvgImage)

    def test_the_dicom_information_and_its_variant_values(self):
        info = self.gen.instance(module("dicom").DicomImageInfo,
                                 "Quarel.Ruzuvud.FileFormats.Dicom.DicomImageInfo")
        for value in (None, True, 1, 1.5, "x", b"x", datetime.date(2020, 1, 2), [1, "a"], (1,)):
            with self.subTest(value=value):
                self.assertIsNone(info.add_tag("tag", value))
                self.assertIs(type(info.try_add_tag("tag", value)), bool)
        with self.assertRaises(TypeError) as cm:
            info.add_tag("tag", object())
        self.assertEqual(str(cm.exception), "unknown variant type")
        self.assertIsNone(info.dicom_header_info_by_bytes)
        self.assertIsNone(info.photo_interpretation)
        self.assertIs(type(info.window_centre), float)
        self.gen.script(clr_class("dicom.DicomImageInfo"), "get_Reds", b"\x01\x02", count=1)
        self.assertEqual(info.reds, bytearray(b"\x01\x02"))


class InterfaceTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(InterfaceTest, cls).setUpClass()
        cls.svg = module("svg")

    def test_the_marker_path_makes_no_clr_call_and_the_registry_answers(self):
        from quarel.ruzuvud import imageoptions as o
        opts = o.SvgOptions()
        keeper = self.svg.SvgResourceKeeperCallback()
        self.control.clear_call_log()
        opts.callback = keeper
        self.assertNotIn("btp_IsAssignable", [c[1] for c in self.control.call_log()])
        back = opts.callback
        self.assertIs(type(back), self.svg.SvgResourceKeeperCallback)
        self.assertEqual(self.gen.object_of(back), self.gen.object_of(keeper))
        opts.callback = None
        self.assertIsNone(opts.callback)
        with self.assertRaises(TypeError) as cm:
            opts.callback = object()
        self.assertEqual(str(cm.exception),
                         "can't build ISvgResourceKeeperCallback value from 'object'")

    def test_the_interface_type_itself(self):
        ifc = self.svg.ISvgResourceKeeperCallback
        for arg, name in ((None, "NoneType"), (1, "int"),
                          (self.svg.SvgResourceKeeperCallback(),
                           PACKAGE + "svg.SvgResourceKeeperCallback")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    ifc._reinterpret_obj(arg)
                self.assertEqual(str(cm.exception), "cannot convert from  '%s' to '%s'"
                                 % (name, PACKAGE + "svg.ISvgResourceKeeperCallback"))
        obj = self.gen.instance(ifc, "Quarel.Ruzuvud.FileFormats.Svg.SvgResourceKeeperCallback")
        self.gen.clear_calls()
        obj.on_font_resource_ready(self.svg.FontStoringArgs())
        self.assertIn("ISvgReso_", self.gen.calls()[-1][0])

    def test_the_image_callback_writes_its_output_into_the_list(self):
        keeper = self.svg.SvgResourceKeeperCallback()
        clr = clr_class("svg.SvgResourceKeeperCallback")
        jpeg = self.svg.SvgImageType.JPEG
        cases = [([], False, [True]), ([True], True, [True]), ([None], False, [True]),
                 ([False, "rest"], False, [True, "rest"])]
        for given, sent, after in cases:
            with self.subTest(given=list(given)):
                self.gen.script(clr, "call_000_OnImageResourceReady", "name.jpg", outs=[True],
                                count=1)
                self.gen.clear_calls()
                self.assertEqual(keeper.on_image_resource_ready(b"data", jpeg, "a.jpg", given),
                                 "name.jpg")
                self.assertEqual(given, after)
                self.assertEqual(self.gen.calls()[-1][2][4], sent)
        refusals = [(lambda: keeper.on_image_resource_ready(b"d", jpeg, "a", (True,)),
                     "argument should be empty list or list contains default value, not 'tuple'"),
                    (lambda: keeper.on_image_resource_ready(b"d", 0, "a", []),
                     "can't build SvgImageType value from 'int'"),
                    (lambda: keeper.on_image_resource_ready(b"d", jpeg, "a", [1]),
                     "can't build bool from 'int'")]
        for call, text in refusals:
            with self.subTest(text):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.gen.calls(), [])


class MendTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(MendTest, cls).setUpClass()
        cls.m = dict((n, module(n)) for n in NAMES)

    def test_a_raising_constructor_stores_nothing_and_releases_its_handle(self):
        m, f = self.m, io.BytesIO()
        cases = [(m["dicom"].DicomImage, "ctor_002_DicomImage", (f,)),
                 (m["svg"].SvgImage, "ctor_002_SvgImage", (1, 2)),
                 (m["djvu"].DjvuImage, "ctor_000_DjvuImage", (f,)),
                 (m["pdf"].PdfCoreOptions, "ctor_000_PdfCoreOptions", ()),
                 (m["svg.graphics"].SvgGraphics2D, "ctor_000_SvgGraphics2D", (1, 2, 3))]
        for cls, entry, args in cases:
            with self.subTest(entry):
                before = self.control.handle_counts()
                self.gen.script(clr_class(cls.__module__[len(PACKAGE):] + "." + cls.__name__),
                                entry, new_object="Quarel.Ruzuvud.Image", count=1,
                                exception=("System.ArgumentException", "bad"))
                obj = cls.__new__(cls)
                with self.assertRaises(RuntimeError):
                    obj.__init__(*args)
                self.assertIsNone(self.gen.object_of(obj))
                del obj
                gc.collect()
                after = self.control.handle_counts()
                self.assertEqual(after["live"], before["live"])
                self.assertEqual(after["double_frees"], before["double_frees"])

    def test_an_instance_without_a_clr_object_is_refused_before_the_clr(self):
        m = self.m
        eps = m["eps"].EpsImage.__new__(m["eps"].EpsImage)
        page = m["djvu"].DjvuPage.__new__(m["djvu"].DjvuPage)
        keeper = m["svg"].SvgResourceKeeperCallback.__new__(m["svg"].SvgResourceKeeperCallback)
        empty_page = m["dicom"].DicomPage.__new__(m["dicom"].DicomPage)
        dicom, djvu = m["dicom"].DicomImage(io.BytesIO()), m["djvu"].DjvuImage(io.BytesIO())
        from quarel.ruzuvud import imageoptions as o
        opts = o.SvgOptions()
        cases = [("eps.EpsImage", lambda: eps.title), ("eps.EpsImage", lambda: eps.resize(1, 2)),
                 ("eps.EpsImage", lambda: eps.__exit__(None, None, None)),
                 ("eps.EpsImage", lambda: eps.get_preview_images()),
                 ("eps.EpsImage", lambda: eps.save()),
                 ("djvu.DjvuPage", lambda: page.get_text_image(1)),
                 ("djvu.DjvuPage", lambda: page.thumbnail_image),
                 ("svg.SvgResourceKeeperCallback", lambda: keeper.on_svg_document_ready(b"", "a")),
                 ("svg.SvgResourceKeeperCallback", lambda: setattr(opts, "callback", keeper)),
                 ("djvu.DjvuPage", lambda: setattr(djvu, "active_page", page)),
                 ("dicom.DicomPage", lambda: setattr(dicom, "active_page", empty_page))]
        for name, case in cases:
            with self.subTest(name=name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    case()
                self.assertEqual(str(cm.exception),
                                 "'%s%s' object holds no CLR object" % (PACKAGE, name))
                self.assertEqual(self.gen.calls(), [])

    def test_deleting_a_property_is_refused_before_any_converter(self):
        m = self.m
        cases = [(m["dicom"].DicomImage(io.BytesIO()), "active_page"),
                 (m["dicom"].Compression(), "type"), (m["pdf"].PdfDocumentInfo(), "title"),
                 (m["svg"].FontStoringArgs(), "dest_font_stream"),
                 (m["eps"].EpsOptions(), "sub_type"),
                 (self.gen.instance(m["dng"].DngImage, "Quarel.Ruzuvud.FileFormats.Dng.DngImage"),
                  "img_data")]
        for obj, name in cases:
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.gen.calls(), [])

    def test_a_file_object_given_to_the_clr_stays_alive_with_it(self):
        args = self.m["svg"].FontStoringArgs()
        f = io.BytesIO(b"font")
        args.dest_font_stream = f
        del f
        gc.collect()
        got = args.dest_font_stream
        self.assertIsInstance(got, io.BytesIO)
        self.assertEqual(got.getvalue(), b"font")
        held = sys.getrefcount(got)
        args.dest_font_stream = None
        self.assertEqual(sys.getrefcount(got), held - 1)  # the CLR side let it go
        self.assertIsNone(args.dest_font_stream)

    def test_a_failing_assignability_test_raises(self):
        m = self.m
        other = m["pdf"].PdfCoreOptions()
        for cls in (m["eps"].EpsImage, m["dicom"].DicomPage, m["svg"].ISvgResourceKeeperCallback):
            with self.subTest(cls.__name__):
                clr = (clr_class(cls.__module__[len(PACKAGE):] + "." + cls.__name__))
                self.control.throw_next(clr, "btp_IsAssignable", "System.Exception", "asked")
                with self.assertRaises(RuntimeError) as cm:
                    cls._is_assignable(other)
                self.assertEqual(str(cm.exception), "Proxy error(System.Exception): asked")
                self.assertIs(cls._is_assignable(other), False)

    def test_the_enumeration_converters_keep_their_type(self):
        consts = self.m["eps.consts"]
        eps_type = consts.EpsType
        opts = self.m["eps"].EpsOptions()
        del consts.EpsType
        try:
            gc.collect()
            opts.sub_type = eps_type.INTERCHANGE
            self.assertIs(opts.sub_type, eps_type.INTERCHANGE)
        finally:
            consts.EpsType = eps_type

    def test_outputs_the_clr_leaves_unwritten_come_back_zeroed(self):
        m = self.m
        keeper = m["svg"].SvgResourceKeeperCallback()
        self.gen.script(clr_class("svg.SvgResourceKeeperCallback"),
                        "call_000_OnImageResourceReady", "n", outs=[Ellipsis], count=1)
        given = [True]  # the input value is true; the output, never written, is false
        self.assertEqual(keeper.on_image_resource_ready(b"", m["svg"].SvgImageType.PNG, "a",
                                                        given), "n")
        self.assertEqual(given, [False])
        eps = self.gen.instance(m["eps"].EpsImage, "Quarel.Ruzuvud.FileFormats.Eps.EpsImage")
        self.gen.script(EPS, "get_CreationDate", Ellipsis, count=1)
        self.assertEqual(eps.creation_date, datetime.datetime(1, 1, 1))

    def test_null_results_and_silent_reinterpretation(self):
        m = self.m
        info = m["pdf"].PdfDocumentInfo()
        eps = self.gen.instance(m["eps"].EpsImage, "Quarel.Ruzuvud.FileFormats.Eps.EpsImage")
        self.assertIsNone(info.author)
        self.assertIsNone(eps.post_script_version)
        self.assertEqual(eps.creation_date, datetime.datetime(1, 1, 1))
        self.assertIsNone(eps.get_preview_image(m["eps"].EpsPreviewFormat.DEFAULT))
        self.assertIsNone(eps.get_preview_images())
        handle = self.control.create_object("Quarel.Ruzuvud.FileFormats.Eps.EpsImage")
        net_object = self.control.clr_object(handle)
        before = self.control.handle_counts()["live"]
        self.gen.script(EPS, "btp_ReInterpretObj", status=0,
                        new_object="Quarel.Ruzuvud.FileFormats.Eps.EpsImage", count=1)
        with self.assertRaises(TypeError) as cm:
            m["eps"].EpsImage._reinterpret_obj(net_object)
        self.assertEqual(str(cm.exception),
                         "cannot convert from  'quarel.mirrorlib.Object' to "
                         "'quarel.ruzuvud.fileformats.eps.EpsImage'")
        self.assertEqual(self.control.handle_counts()["live"], before)
        wrapper = m["eps"].EpsImage._reinterpret_obj(net_object)
        self.assertIs(type(wrapper), m["eps"].EpsImage)
        self.assertIs(m["eps"].EpsImage._cast_as(None).__class__,
                      m["eps"].EpsImage._cast_from(eps, 1).__class__)
        self.assertIs(m["eps"].EpsImage._is_assignable(5), False)


class RepeatedUseTest(gcase.GeneratedTestCase):

    def test_repeated_use_leaks_no_handle(self):
        m = dict((n, module(n)) for n in NAMES)
        r = self.r

        def once():
            f = io.BytesIO()
            d = m["dicom"].DicomImage(f)
            d.add_page()
            d.dicom_pages
            try:
                d.save(42)
            except TypeError:
                pass
            with m["djvu"].DjvuImage(f, None) as j:
                j.resize(1, 2)
            s = m["svg"].SvgImage(2, 3)
            g = m["svg.graphics"].SvgGraphics2D(s)
            g.draw_rectangle(None, 1, 2, 3, 4)
            g.end_recording()
            k = m["svg"].SvgResourceKeeperCallback()
            k.on_image_resource_ready(b"x", m["svg"].SvgImageType.PNG, "a", [])
            a = m["svg"].FontStoringArgs()
            a.dest_font_stream = f
            from quarel.ruzuvud import imageoptions as o
            opts = o.SvgOptions()
            opts.callback = k
            opts.callback
            c = m["dicom"].Compression()
            c.jpeg = None
            c.type = m["dicom"].CompressionType.RLE
            m["pdf"].PdfDocumentInfo().title = "t"
            e = self.gen.instance(m["eps"].EpsImage, "Quarel.Ruzuvud.FileFormats.Eps.EpsImage")
            e.creation_date
            e.bounding_box
            e.get_preview_images()
            e.resize(1, 2, r.ResizeType(0))
            m["eps"].EpsOptions().sub_type = m["eps.consts"].EpsType.BINARY
            try:
                m["svg"].SvgImage.__new__(m["svg"].SvgImage).__init__()
            except TypeError:
                pass

        once()
        gc.collect()
        live = self.control.handle_counts()["live"]
        refs = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
        for _ in range(20):
            once()
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)
        if refs is not None:
            self.assertLess(sys.gettotalrefcount() - refs, 200)


class BindingTest(unittest.TestCase):
    """Each case in a fresh interpreter: binding happens on first use only."""

    IMPORTS = """
        import quarel.ruzuvud.fileformats as ff
    """

    def run_case(self, missing, cases, log=None):
        env = {"QUAREL_STANDIN_DELEGATE_LOG": log} if log else None
        return fs.run_validity(self, missing, self.IMPORTS, cases, env=env)

    def rows(self, log):
        with open(log) as f:
            return [line.rstrip("\r\n").split("\t") for line in f if line.strip()]

    @support.standin_only(support.MISSING_METHOD)
    def test_binding_stops_at_the_first_missing_entry_point(self):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        lines = self.run_case([(EPS, "get_Title")], """
            eps = ff.eps.EpsImage
            show("type_of", lambda: eps._type_of())
            show("new", lambda: eps.__new__(eps))
            show("cast", lambda: eps._cast_to(None))
            show("options", lambda: ff.eps.EpsOptions())
            show("svg", lambda: ff.svg.SvgImage(1, 2))
        """, log=log)
        message = ("While initializing the host for the '%s (Assembly=%s)' type, an error "
                   "occurred - Method 'get_Title' not found (error=-213)" % (EPS, ASSEMBLY))
        for label in ("type_of", "new", "cast"):
            with self.subTest(label):
                self.assertIn([label, message, "None"], lines)
        self.assertIn(["options", "ok"], lines)
        self.assertIn(["svg", "ok"], lines)
        bound = [r[2] for r in self.rows(log) if r[1] == EPS]
        entries = model_types()[PACKAGE + "eps.EpsImage"]["entry_points"]
        self.assertEqual(bound, entries[:entries.index("get_Title") + 1])

    @support.standin_only(support.MISSING_METHOD)
    def test_a_base_failure_is_chained_onto_the_referenced_error(self):
        lines = self.run_case([(RASTER, "btp_CastAs")], """
            show("dicom", lambda: ff.dicom.DicomImage._type_of())
            show("djvu-load", lambda: ff.djvu.DjvuImage.load_document(1))
            show("svg", lambda: ff.svg.SvgImage._type_of())
            show("page", lambda: ff.djvu.DjvuPage._is_assignable(None))
        """)
        message = ("While initializing the host for the '%s (Assembly=%s)' type, an error "
                   "occurred - Method 'btp_CastAs' not found (error=-213)" % (RASTER, ASSEMBLY))
        for label in ("dicom", "djvu-load", "page"):
            with self.subTest(label):
                self.assertIn([label, "one or more refereced type is not initialized",
                               "TypeError: " + message], lines)
        self.assertIn(["svg", "ok"], lines)

    @support.standin_only(support.LOOKUP_LOG)
    def test_nothing_binds_at_import(self):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        self.run_case([], "", log=log)
        classes = set(t["clr_class"] for t in model_types().values())
        self.assertEqual([r for r in self.rows(log) if r[1] in classes], [])


MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    def test_each_step_reports_its_code_and_names(self):
        ff = "quarel.ruzuvud.fileformats"
        cases = [
            ("create:%s.dicom" % ff, [MODULE % (-1003, ff + ".dicom")]),
            # a child's failure passes unchanged through its parents
            ("create:%s.svg.graphics" % ff, [MODULE % (-1003, ff + ".svg.graphics")]),
            ("create:%s.eps.consts" % ff, [MODULE % (-1003, ff + ".eps.consts")]),
            # the seam fails the first child named graphics: the one of emf, built before svg
            ("child:graphics", [MODULE % (-1002, "%s.emf,%s.emf.graphics" % (ff, ff))]),
            ("child:decoder", [MODULE % (-1002, "%s.dng,%s.dng.decoder" % (ff, ff))]),
            ("child:psd", [MODULE % (-1002, "%s,%s.psd" % (ff, ff))]),
            ("ready:%s.djvu.DjvuRaster" % ff, [TYPE % (-1015, ff + ".djvu.DjvuRaster")]),
            ("enum:EpsType", [TYPE % (-1013, ff + ".eps.consts.EpsType")]),
            ("enum:VectorDataCompositionMode",
             [TYPE % (-1013, ff + ".psd.VectorDataCompositionMode")]),
            ("enum.add:SvgImageType", [TYPE % (-1014, "%s.svg,%s.svg.SvgImageType" % (ff, ff))]),
            ("enum.castable:CompressionType",
             [TYPE % (-1013, ff + ".dicom.CompressionType"), TYPE % (-1021, "CompressionType")]),
            ("enum.method:EpsPreviewFormat.get_type",
             [TYPE % (-1013, ff + ".eps.EpsPreviewFormat"),
              TYPE % (-1020, "EpsPreviewFormat,get_type")]),
            ("interfaces:DicomPage", [TYPE % (-1017, ff + ".dicom.DicomPage")]),
            ("implicit:SvgResourceKeeperCallback",
             [TYPE % (-1018, ff + ".svg.SvgResourceKeeperCallback")]),
            ("host:PdfCoreOptions", [TYPE % (-1016, ff + ".pdf.PdfCoreOptions")]),
            ("castable:ImageOtherParameters",
             [TYPE % (-1021, ff + ".dng.decoder.ImageOtherParameters")]),
            ("add:DjvuImage", [TYPE % (-1014, "%s.djvu,%s.djvu.DjvuImage" % (ff, ff))]),
            ("add:SvgGraphics2D",
             [TYPE % (-1014, "%s.svg.graphics,%s.svg.graphics.SvgGraphics2D" % (ff, ff))]),
            ("path:%s.eps" % ff, [MODULE % (-1022, ff + ".eps")]),
            ("package:%s.dng.decoder" % ff, [MODULE % (-1022, ff + ".dng.decoder")]),
        ]
        fs.assert_seam_reports(self, cases, left=True)

    def test_a_second_attempt_builds_everything(self):
        res, chain = fs.run_seam("enum:EpsType", fs.LEFT + """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud.fileformats as ff
print("second:", int(ff.eps.consts.EpsType.INTERCHANGE), ff.svg.graphics.SvgGraphics2D,
      ff.dng.decoder.RawData)
failed = False
""")
        self.assertIn("second: 1 <class 'quarel.ruzuvud.fileformats.svg.graphics.SvgGraphics2D'> "
                      "<class 'quarel.ruzuvud.fileformats.dng.decoder.RawData'>", res.stdout, res)


if __name__ == "__main__":
    unittest.main()
