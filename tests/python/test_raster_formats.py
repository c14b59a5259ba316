"""The raster format modules described so far (png, apng, avif, ico, webp,
jpeg2000, tga, jpeg, bmp with bmp.structures): module structure against the model, constructor and overload
resolution with inherited attempts, property value kinds, and constructors
that raise on the CLR side."""
import datetime
import io
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_binding as gb
import test_generated_model as gm

NAMES = ("png", "apng", "avif", "ico", "webp", "jpeg2000", "tga", "jpeg", "bmp",
         "bmp.structures")


def wrapper_class(module, name, clr):
    return ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_%s.WrpCs_%s_%s"
            % (module, name[:8], clr))


PNG = wrapper_class("Png", "PngImage", "CDB20F7F")
JP2 = wrapper_class("Jpeg2000", "Jpeg2000Image", "1DD56E8F")


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.model = dict((m["name"], m) for m in gm.load_model()["modules"])
        cls.types = gm.load_model()["types"]

    def module(self, name):
        return sys.modules["quarel.ruzuvud.fileformats." + name]

    def test_each_module_holds_its_enumerations_then_its_types(self):
        import quarel.ruzuvud.fileformats as ff
        for name in NAMES:
            with self.subTest(name):
                module = self.module(name)
                parent, _, last = module.__name__.rpartition(".")
                self.assertIs(getattr(sys.modules[parent], last), module)
                info = self.model[module.__name__]
                if info["children"]:
                    self.assertEqual(module.__package__, module.__name__)
                    self.assertEqual(module.__path__, [])
                else:
                    self.assertEqual(module.__package__, parent)
                    self.assertFalse(hasattr(module, "__path__"))
                own = [k for k in vars(module) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
                if name != "bmp.structures":
                    self.assertEqual(info["foreign_interfaces"][0],
                                     "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper")
        self.assertIs(ff.bmp.structures, sys.modules["quarel.ruzuvud.fileformats.bmp.structures"])

    def test_bases_and_interface_sets(self):
        from quarel.ruzuvud._wrpgen import _interop
        from quarel.ruzuvud import exif, xmp
        r = self.r
        raster = [r.IObjectWithBounds, r.IRasterImageArgb32PixelLoader,
                  r.IRasterImageRawDataLoader, xmp.IHasXmpData, r.IHasMetadata]
        multipage = raster + [r.IMultipageImage, r.IMultipageImageExt]
        m = dict((n, self.module(n)) for n in NAMES)
        cases = [(m["png"].PngImage, r.RasterCachedImage, raster),
                 (m["avif"].AvifImage, r.RasterCachedImage, raster),
                 (m["jpeg2000"].Jpeg2000Image, r.RasterCachedImage, raster),
                 (m["apng"].ApngFrame, r.RasterCachedImage, raster + [r.IAnimationFrame]),
                 (m["apng"].ApngImage, r.RasterCachedMultipageImage, multipage),
                 (m["ico"].IcoImage, r.RasterCachedMultipageImage, multipage),
                 (m["webp"].WebPImage, r.RasterCachedMultipageImage, multipage),
                 (m["webp"].WebPFrameBlock, r.RasterCachedImage,
                  raster + [m["webp"].IFrame, r.IAnimationFrame]),
                 (m["tga"].TgaImage, r.RasterCachedImage, raster),
                 (m["bmp"].BmpImage, r.RasterCachedImage, raster),
                 (m["jpeg"].JpegImage, r.RasterCachedImage,
                  raster + [exif.IHasExifData, exif.IHasJpegExifData])]
        for cls, base, interfaces in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                want = set(interfaces + [_interop._IDisposableWrapper])
                self.assertEqual(vars(cls)["_additional_interfaces"], want)
                self.assertEqual(vars(cls)["_implicit_interfaces"], want)
                self.assertIsNone(vars(cls)["_quarel_clr_host"])

    def test_the_bmp_headers_form_one_family_without_interfaces(self):
        bmp = self.module("bmp")
        family = [(bmp.BitmapCoreHeader, object), (bmp.BitmapInfoHeader, bmp.BitmapCoreHeader),
                  (bmp.BitmapV4Header, bmp.BitmapInfoHeader),
                  (bmp.BitmapV5Header, bmp.BitmapV4Header),
                  (bmp.Os22XBitmapHeader, bmp.BitmapInfoHeader),
                  (self.module("jpeg").JFIFData, object),
                  (self.module("bmp.structures").CieCoordinatesTriple, object)]
        for cls, base in family:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                self.assertNotIn("_additional_interfaces", vars(cls))
                self.assertNotIn("__enter__", vars(cls))
        for cls in family[:5]:
            with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                cls[0]()
        # the static fields are read from the CLR on every access, also
        # through a derived type
        self.assertIsInstance(bmp.BitmapV5Header.BITMAP_INFO_HEADER_SIZE_V5, int)
        self.assertNotIn("BITMAP_CORE_HEADER_SIZE", vars(bmp.BitmapInfoHeader))

    def test_the_enumerations_keep_their_values(self):
        png, jp2 = self.module("png"), self.module("jpeg2000")
        self.assertEqual([int(m) for m in png.PngColorType], [0, 2, 3, 4, 6])
        self.assertEqual([m.name for m in jp2.Jpeg2000Codec], ["J2K", "JP2", "JPT"])
        with self.assertRaises(ValueError):
            png.PngColorType(1)
        bc = self.module("bmp").BitmapCompression
        self.assertIs(bc(827611204), bc.DXT1)


class ResolutionTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ResolutionTest, cls).setUpClass()
        cls.m = dict((n, sys.modules["quarel.ruzuvud.fileformats." + n]) for n in NAMES)

    def raster(self):
        return self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")

    def reached(self, call):
        self.gen.clear_calls()
        call()
        return self.entries()[-1][1]

    def test_constructors_reach_their_candidate(self):
        m, io_ = self.m, io.BytesIO()
        png, jp2, ico, webp = (m["png"].PngImage, m["jpeg2000"].Jpeg2000Image,
                               m["ico"].IcoImage, m["webp"].WebPImage)
        from quarel.ruzuvud import imageoptions as o
        ct = m["png"].PngColorType.TRUECOLOR_WITH_ALPHA
        bmp, rgb = m["bmp"].BmpImage, m["bmp"].BitmapCompression.RGB
        img = self.raster()
        cases = [(lambda: png(100, 80), "ctor_000_PngImage"),
                 (lambda: png(width=100, height=80), "ctor_000_PngImage"),
                 (lambda: png("a.png"), "ctor_001_PngImage"),
                 (lambda: png(None), "ctor_001_PngImage"),
                 (lambda: png(img), "ctor_002_PngImage"),
                 (lambda: png("a.png", ct), "ctor_003_PngImage"),
                 (lambda: png(io_), "ctor_005_PngImage"),
                 (lambda: png(100, 80, ct), "ctor_006_PngImage"),
                 (lambda: png(o.PngOptions(), 1, 2), "ctor_007_PngImage"),
                 (lambda: jp2("a.jp2", 8), "ctor_001_Jpeg2000Image"),
                 (lambda: jp2(2, 3), "ctor_004_Jpeg2000Image"),
                 (lambda: jp2(2, 3, None), "ctor_005_Jpeg2000Image"),
                 (lambda: jp2(2, 3, 4), "ctor_006_Jpeg2000Image"),
                 (lambda: jp2(img), "ctor_007_Jpeg2000Image"),
                 (lambda: jp2(img, 24), "ctor_008_Jpeg2000Image"),
                 (lambda: ico(16, 16, None), "ctor_000_IcoImage"),
                 (lambda: ico(image=img, ico_options=None), "ctor_001_IcoImage"),
                 (lambda: webp(2, 3, None, None), "ctor_007_WebPImage"),
                 (lambda: m["webp"].WebPFrameBlock(2, 3), "ctor_001_WebPFrameBlock"),
                 (lambda: m["apng"].ApngImage(None, 2, 3), "ctor_000_ApngImage"),
                 (lambda: m["tga"].TgaImage(img), "ctor_001_TgaImage"),
                 (lambda: m["tga"].TgaImage(io_), "ctor_002_TgaImage"),
                 (lambda: m["jpeg"].JpegImage(None, 2, 3), "ctor_004_JpegImage"),
                 (lambda: bmp(None), "ctor_000_BmpImage"),
                 (lambda: bmp(io_), "ctor_002_BmpImage"),
                 (lambda: bmp(img), "ctor_004_BmpImage"),
                 (lambda: bmp(100, 200), "ctor_006_BmpImage"),
                 (lambda: bmp(1, 2, 8, None), "ctor_007_BmpImage"),
                 (lambda: bmp(1, 2, 8, None, rgb, 72.0, 72), "ctor_008_BmpImage"),
                 (lambda: bmp("a.bmp", 24, rgb, 1.0, 2.0), "ctor_001_BmpImage"),
                 (lambda: m["bmp.structures"].CieCoordinates(bytes=b"\0" * 12),
                  "ctor_000_CieCoordinates")]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.reached(call), entry)

    def test_no_candidate_gives_every_message_and_single_candidates_the_parsers(self):
        m = self.m
        img = self.raster()
        cases = [(lambda: m["png"].PngImage("a.png", 6), 8),
                 (lambda: m["png"].PngImage(True, 80), 8),
                 (lambda: m["jpeg2000"].Jpeg2000Image(raster_image=img), 9),
                 (lambda: m["jpeg2000"].Jpeg2000Image(), 9),
                 (lambda: m["ico"].IcoImage(img), 2),
                 (lambda: m["webp"].WebPImage(1.5), 8),
                 (lambda: m["bmp"].BmpImage(True, 200), 9),
                 (lambda: m["bmp"].BmpImage("a.bmp", 24, 0, 1.0, 2.0), 9),
                 (lambda: m["tga"].TgaImage(3), 3)]
        for call, count in cases:
            with self.subTest(count=count):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args[0]), count)
                self.assertEqual([e for c, e in self.entries() if e.startswith("ctor_")], [])
        for call in (lambda: m["avif"].AvifImage(1), lambda: m["apng"].ApngImage(1),
                     lambda: m["jpeg"].JFIFData(1),
                     lambda: m["bmp.structures"].CieCoordinates()):
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)
        with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
            m["apng"].ApngFrame()

    def test_groups_try_own_candidates_then_the_inherited_attempts(self):
        apng = self.m["apng"].ApngImage(None, 4, 4)
        webp = self.m["webp"].WebPImage(4, 4, None)
        ico = self.m["ico"].IcoImage(16, 16, None)
        tga = self.m["tga"].TgaImage("a.tga")
        img = self.raster()
        r = self.r
        own_a, own_w, own_i = "ApngImag_", "WebPImag_", "IcoImage_"
        cases = [(lambda: apng.add_frame(), own_a, "call_000_AddFrame"),
                 (lambda: apng.add_frame(img), own_a, "call_001_AddFrame"),
                 (lambda: apng.add_frame(img, 100), own_a, "call_002_AddFrame"),
                 (lambda: apng.insert_frame(index=0, frame_image=img), own_a,
                  "call_001_InsertFrame"),
                 (lambda: apng.rotate(90.0, True, r.Color.from_argb(1)), own_a, "call_000_Rotate"),
                 (lambda: apng.rotate(90.0), "WrpCs_RasterIm_", "call_001_Rotate"),
                 (lambda: apng.resize(10, 10), "WrpCs_Image_", "call_000_Resize"),
                 (lambda: apng.resize_width_proportionally(3), "WrpCs_Image_",
                  "call_000_ResizeWidthProportionally"),
                 (lambda: apng.binarize_bradley(1.0), "WrpCs_RasterCa_", "call_001_BinarizeBradley"),
                 (lambda: apng.crop(1, 2, 3, 4), own_a, "call_001_Crop"),
                 (lambda: webp.resize(10, 10, r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE), own_w,
                  "call_000_Resize"),
                 (lambda: webp.adjust_gamma(1.0, 1.0, 1.0), own_w, "call_001_AdjustGamma"),
                 (lambda: ico.add_page(None), own_i, "call_000_AddPage"),
                 (lambda: ico.add_page(img, None), own_i, "call_002_AddPage"),
                 (lambda: tga.clone(), "TgaImage_", "call_000_Clone"),
                 (lambda: tga.clone(tga), "TgaImage_", "call_001_Clone"),
                 (lambda: tga.resize(1, 2, None), "TgaImage_", "call_000_Resize"),
                 (lambda: tga.resize(1, 2), "WrpCs_Image_", "call_000_Resize")]
        for call, owner, entry in cases:
            with self.subTest(entry, owner=owner):
                self.gen.clear_calls()
                call()
                clr_class, got = self.entries()[-1]
                self.assertEqual(got, entry)
                self.assertIn(owner, clr_class)
        with self.assertRaises(TypeError) as cm:
            apng.add_frame(img, -1)
        self.assertEqual(len(cm.exception.args[0]), 3)
        with self.assertRaises(TypeError) as cm:
            ico.add_page()
        self.assertEqual(len(cm.exception.args[0]), 3)
        with self.assertRaises(OverflowError):
            apng.binarize_fixed(256)

    def test_property_values_keep_their_kinds(self):
        m, r = self.m, self.r
        frame = m["webp"].WebPFrameBlock(2, 3)
        apng = m["apng"].ApngImage(None, 4, 4)
        jp2 = m["jpeg2000"].Jpeg2000Image(2, 3)
        tga = m["tga"].TgaImage("a.tga")
        jfif = m["jpeg"].JFIFData()
        header = self.gen.instance(m["bmp"].BitmapV5Header,
                                   "Quarel.Ruzuvud.FileFormats.Bmp.BitmapV5Header")
        cie = m["bmp.structures"].CieCoordinates(None)
        when = datetime.datetime(2020, 1, 2, 3, 4, 5)
        cases = [(tga, "date_time_stamp", when), (tga, "date_time_stamp", None),
                 (tga, "job_time", datetime.timedelta(seconds=5)), (tga, "job_time", None),
                 (tga, "software_version_letter", "b"), (tga, "x_origin", 65535),
                 (jfif, "x_density", -32768), (jfif, "version", 32767),
                 (jfif, "density_units", m["jpeg"].JfifDensityUnits.PIXELS_PER_CM),
                 (header, "header_size", 4294967295), (header, "bitmap_compression", 3),
                 (header, "intent", -2 ** 63), (header, "bitmap_planes", 65535),
                 (cie, "cie_coordinates_x", 2 ** 63 - 1),
                 (m["jpeg"].JpegLsPresetCodingParameters(), "reset_value", -1),(frame, "left", -32768), (frame, "duration", 32767),
                 (frame, "disposal_method", r.AnimationDisposalMethods(0)),
                 (apng, "default_frame_time", 4294967295), (apng, "num_plays", -1),
                 (jp2, "horizontal_resolution", 72.5)]
        for obj, name, value in cases:
            with self.subTest(name):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))
        refusals = [(frame, "left", 32768, OverflowError),
                    (jfif, "x_density", 32768, OverflowError),
                    (jfif, "density_units", 1, TypeError),
                    (tga, "x_origin", -1, OverflowError),
                    (tga, "date_time_stamp", 5, TypeError),
                    (header, "bitmap_compression", m["bmp"].BitmapCompression.RLE8, None),
                    (header, "endpoints", cie, TypeError),
                    (cie, "cie_coordinates_x", True, TypeError),
                    (apng, "default_frame_time", -1, OverflowError),
                    (frame, "disposal_method", 0, TypeError),
                    (jp2, "horizontal_resolution", "x", TypeError),
                    (jp2, "comments", 1, TypeError)]
        for obj, name, value, error in refusals:
            with self.subTest(name, value=value):
                if error is None:
                    # a member is an int: the plain number takes it as one
                    setattr(obj, name, value)
                    self.assertIs(type(getattr(obj, name)), int)
                    continue
                with self.assertRaises(error):
                    setattr(obj, name, value)
        jp2.comments = ["a", "b"]
        self.assertEqual(list(jp2.comments), ["a", "b"])
        self.assertIs(type(jp2.codec), m["jpeg2000"].Jpeg2000Codec)
        self.assertIs(type(m["ico"].IcoImage(16, 16, None).file_format), r.FileFormat)


class ConstructionFailureTest(gcase.GeneratedTestCase):

    def test_a_raising_constructor_keeps_no_handle(self):
        png = sys.modules["quarel.ruzuvud.fileformats.png"].PngImage
        jp2 = sys.modules["quarel.ruzuvud.fileformats.jpeg2000"].Jpeg2000Image
        for cls, clr, entry, args in ((png, PNG, "ctor_000_PngImage", (1, 2)),
                                      (jp2, JP2, "ctor_004_Jpeg2000Image", (1, 2))):
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)



class RepeatedUseTest(gcase.GeneratedTestCase):

    def test_repeated_use_leaks_no_handle(self):
        m = dict((n, sys.modules["quarel.ruzuvud.fileformats." + n]) for n in NAMES)
        img = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")

        def once():
            t = m["tga"].TgaImage("a.tga")
            t.date_time_stamp = datetime.datetime(2021, 5, 6)
            t.date_time_stamp
            t.clone()
            apng = m["apng"].ApngImage(None, 2, 2)
            apng.add_frame()
            apng.pages
            try:
                m["png"].PngImage("a.png", 6)
            except TypeError:
                pass
            b = m["bmp"].BmpImage(img)
            b.bitmap_info_header
            m["jpeg2000"].Jpeg2000Image(2, 3).comments = ["x"]
            m["jpeg"].JpegImage(2, 2).jfif = m["jpeg"].JFIFData()
            m["bmp"].BmpImage.__new__(m["bmp"].BmpImage).__init__(1, 2)

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class HeaderValidityTest(unittest.TestCase):
    """A failed binding along the BMP header chain, each in a fresh
    interpreter: the types below it raise the chained TypeError, the failed
    type its own, the types above it none."""

    SCRIPT = gb.ValidityTest.SCRIPT
    run_case = gb.ValidityTest.run_case
    CASES = """
import quarel.ruzuvud.fileformats.bmp as bmp
for name in ("BitmapCoreHeader", "BitmapInfoHeader", "BitmapV4Header", "BitmapV5Header",
             "Os22XBitmapHeader"):
    show(name, getattr(bmp, name)._type_of)
show("static", lambda: bmp.BitmapV5Header.BITMAP_CORE_HEADER_SIZE)
show("image", lambda: bmp.BmpImage._type_of())
"""

    def test_each_header_down_the_chain(self):
        chained = "one or more refereced type is not initialized"
        core = wrapper_class("Bmp", "BitmapCoreHeader", "3A570187")
        info = wrapper_class("Bmp", "BitmapInfoHeader", "67A13EC6")
        v4 = wrapper_class("Bmp", "BitmapV4Header", "A3F26C94")
        # the static field is the core header's, whichever type it is read on
        cases = [(core, "get_BitsPerPixel", ["BitmapCoreHeader", "static"],
                  ["BitmapInfoHeader", "BitmapV4Header", "BitmapV5Header", "Os22XBitmapHeader"]),
                 (info, "set_ExtraBitMasks", ["BitmapInfoHeader"],
                  ["BitmapV4Header", "BitmapV5Header", "Os22XBitmapHeader"]),
                 (v4, "btp_IsAssignable", ["BitmapV4Header"], ["BitmapV5Header"])]
        for clr, entry, own, below in cases:
            with self.subTest(entry):
                lines = self.run_case(clr, entry, self.CASES)
                message = gb.missing_message(clr, entry)
                for label in ("BitmapCoreHeader", "BitmapInfoHeader", "BitmapV4Header",
                              "BitmapV5Header", "Os22XBitmapHeader", "static", "image"):
                    if label in own:
                        self.assertIn([label, message, "None"], lines)
                    elif label in below:
                        self.assertIn([label, chained, "TypeError: " + message], lines)
                    else:
                        self.assertIn([label + " ok"], lines)


if __name__ == "__main__":
    unittest.main()
