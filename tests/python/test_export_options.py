"""Export options, load options and sources: the three modules' structure,
the constructor groups of the options types, property value kinds, the
validity chains along the options bases, stream sources that keep their
Python file object, and the stand-in's BMP saving through BmpOptions."""
import gc
import io
import os
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_binding as gb
import test_generated_bmp as gbmp
import test_generated_model as gm


def wrapper_class(module, name, clr):
    return "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_%s.WrpCs_%s_%s" % (module, name[:8], clr)


TIFF = wrapper_class("ImageOptions", "TiffOptions", "00FAF2A6")
BIGTIFF = wrapper_class("ImageOptions", "BigTiffOptions", "AC69FBA3")
MULTIPAGE = wrapper_class("ImageOptions", "MultiPageOptions", "1F1ABB30")
STREAM_SOURCE = wrapper_class("Sources", "StreamSource", "553ED210")
FILE_CREATE = wrapper_class("Sources", "FileCreateSource", "5BD47690")


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        from quarel.ruzuvud import imageoptions, imageloadoptions, sources
        cls.r = r
        cls.modules = {"imageoptions": imageoptions, "imageloadoptions": imageloadoptions,
                       "sources": sources}
        cls.model = dict((m["name"], m) for m in gm.load_model()["modules"])

    def test_each_module_holds_its_enumerations_types_and_package(self):
        counts = {"imageoptions": (6, 38), "imageloadoptions": (1, 7), "sources": (0, 4)}
        for name, module in self.modules.items():
            with self.subTest(name):
                own = [k for k in vars(module) if not k.startswith("__")]
                enums, types = counts[name]
                self.assertEqual(len(own), enums + types)
                self.assertEqual(module.__package__, "quarel.ruzuvud")
                self.assertFalse(hasattr(module, "__path__"))
                self.assertIs(sys.modules["quarel.ruzuvud." + name], module)
                info = self.model["quarel.ruzuvud." + name]
                self.assertEqual(len(info["enums"]), enums)
                self.assertEqual(len(info["types"]), types)
                # the enumerations come first, then the types in table order
                self.assertEqual(own, info["enums"] + info["types"])

    def test_bases_markers_and_the_readying_order(self):
        o = self.modules["imageoptions"]
        bases = [(o.ApngOptions, o.PngOptions), (o.BmpOptions, self.r.ImageOptionsBase),
                 (o.BigTiffOptions, o.TiffOptions), (o.TimeInterval, object),
                 (o.VectorRasterizationOptions, self.r.ImageOptionsBase),
                 (o.EmfRasterizationOptions, o.MetafileRasterizationOptions),
                 (o.DjvuMultiPageOptions, o.MultiPageOptions), (o.WmfOptions, o.MetafileOptions),
                 (self.modules["sources"].FileCreateSource, self.modules["sources"].FileSource),
                 (self.modules["sources"].StreamSource, self.r.Source),
                 (self.modules["imageloadoptions"].CdrLoadOptions, self.r.LoadOptions)]
        for cls, base in bases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
        from quarel.ruzuvud import exif, xmp
        from quarel.ruzuvud._wrpgen import _interop
        jpeg = (xmp.IHasXmpData, self.r.IHasMetadata, exif.IHasExifData, exif.IHasJpegExifData,
                _interop._IDisposableWrapper)
        self.assertEqual(vars(o.JpegOptions)["_additional_interfaces"], set(jpeg))
        self.assertEqual(vars(o.TiffOptions)["_implicit_interfaces"],
                         set(jpeg[:3] + jpeg[4:]))
        self.assertNotIn("_additional_interfaces", vars(o.TimeInterval))
        self.assertEqual(self.model["quarel.ruzuvud.imageoptions"]["foreign_interfaces"][0],
                         "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper")
        self.assertIsInstance(o.PngOptions.DEFAULT_COMPRESSION_LEVEL, int)
        self.assertEqual(list(o.MultiPageMode)[3], o.MultiPageMode.TIME_INTERVAL)
        self.assertEqual(o.PdfImageCompressionOptions.NONE.value, 1)
        self.assertEqual([m.name for m in self.modules["imageloadoptions"].NoiseReductionType],
                         ["NONE", "LIGHT", "FULL"])

    def test_the_tiff_enumerations_live_in_their_child_module(self):
        from quarel.ruzuvud.fileformats import tiff
        from quarel.ruzuvud.fileformats.tiff import enums
        self.assertIs(tiff.enums, enums)
        self.assertEqual(enums.__package__, "quarel.ruzuvud.fileformats.tiff")
        self.assertEqual(len([k for k in vars(enums) if not k.startswith("__")]), 17)
        self.assertIs(enums.TiffByteOrder(19789), enums.TiffByteOrder.BIG_ENDIAN)
        members = list(enums.TiffCompressions)
        at = members.index(enums.TiffCompressions.DEFLATE)
        self.assertEqual(members[at:at + 3],
                         [enums.TiffCompressions.DEFLATE, enums.TiffCompressions.ADOBE_DEFLATE,
                          enums.TiffCompressions.DCS])
        self.assertEqual(enums.Group3Options.ENCODING_2D | enums.Group3Options.FILL_BITS, 5)


class ConstructorTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ConstructorTest, cls).setUpClass()
        from quarel.ruzuvud import imageoptions, sources
        from quarel.ruzuvud.fileformats.tiff import enums
        cls.o, cls.s, cls.te = imageoptions, sources, enums

    def reached(self, cls, *args, **kwargs):
        self.gen.clear_calls()
        cls(*args, **kwargs)
        return [e for c, e in self.entries() if e.startswith("ctor_")]

    def test_each_argument_shape_reaches_its_candidate(self):
        fmt, order = self.te.TiffExpectedFormat.TIFF_LZW_RGB, self.te.TiffByteOrder.BIG_ENDIAN
        o, s = self.o, self.s
        rng = self.r.IntRange(0, 3)
        f = io.BytesIO()
        cases = [(o.TiffOptions, (fmt, order), {}, "ctor_000_TiffOptions"),
                 (o.TiffOptions, (fmt,), {}, "ctor_001_TiffOptions"),
                 (o.TiffOptions, (), {"expected_format": fmt}, "ctor_001_TiffOptions"),
                 (o.TiffOptions, (o.BigTiffOptions(fmt),), {}, "ctor_002_TiffOptions"),
                 (o.TiffOptions, (None,), {}, "ctor_002_TiffOptions"),
                 (o.TiffOptions, ([],), {}, "ctor_003_TiffOptions"),
                 (o.BigTiffOptions, (fmt,), {}, "ctor_000_BigTiffOptions"),
                 (o.BigTiffOptions, (o.TiffOptions(fmt),), {}, "ctor_001_BigTiffOptions"),
                 (o.BigTiffOptions, ((),), {}, "ctor_002_BigTiffOptions"),
                 (o.BigTiffOptions, (fmt, order), {}, "ctor_003_BigTiffOptions"),
                 (o.PngOptions, (o.ApngOptions(),), {}, "ctor_001_PngOptions"),
                 (o.BmpOptions, (), {"bmp_options": None}, "ctor_001_BmpOptions"),
                 (o.JpegOptions, (), {"jpeg_options": None}, "ctor_001_JpegOptions"),
                 (o.Jpeg2000Options, (), {"jpeg_2000_options": None}, "ctor_001_Jpeg2000Options"),
                 (o.PsdOptions, (), {"options": None}, "ctor_001_PsdOptions"),
                 (o.IcoOptions, (self.r.FileFormat.BMP, 8), {}, "ctor_001_IcoOptions"),
                 (o.TimeInterval, (), {"to": 5, "from_address": 1}, "ctor_000_TimeInterval"),
                 (o.MultiPageOptions, (None,), {}, "ctor_001_MultiPageOptions"),
                 (o.MultiPageOptions, (rng,), {}, "ctor_007_MultiPageOptions"),
                 (o.MultiPageOptions, (3,), {}, "ctor_009_MultiPageOptions"),
                 (o.MultiPageOptions, (), {"page_titles": ["t"]}, "ctor_003_MultiPageOptions"),
                 (o.MultiPageOptions, (), {"ranges": [rng]}, "ctor_005_MultiPageOptions"),
                 (o.DjvuMultiPageOptions, (rng,), {}, "ctor_003_DjvuMultiPageOptions"),
                 (o.DjvuMultiPageOptions, (), {"ranges": None}, "ctor_005_DjvuMultiPageOptions"),
                 (s.StreamSource, (), {}, "ctor_000_StreamSource"),
                 (s.StreamSource, (f,), {}, "ctor_001_StreamSource"),
                 (s.StreamSource, (), {"stream": f, "dispose_stream": False},
                  "ctor_002_StreamSource"),
                 (s.FileCreateSource, ("a.bmp", True), {}, "ctor_001_FileCreateSource")]
        for cls, args, kwargs, entry in cases:
            with self.subTest(cls=cls.__name__, args=args, kwargs=kwargs):
                self.assertEqual(self.reached(cls, *args, **kwargs), [entry])

    def test_a_str_or_a_list_of_str_is_taken_as_the_pages_array(self):
        # the array converter takes any sized sequence; its elements are read
        # by the CLR during the call, where a str is no Int32
        for pages in ("12", ["a", "b"]):
            with self.subTest(pages):
                self.gen.clear_calls()
                with self.assertRaisesRegex(TypeError, "^integer argument expected, got 'str'$"):
                    self.o.MultiPageOptions(pages)
                self.assertEqual([e for c, e in self.entries()], ["ctor_001_MultiPageOptions"])

    def test_no_candidate_parses_gives_every_text_in_candidate_order(self):
        o = self.o
        cases = [(o.TiffOptions, (0,),
                  ["can't build TiffExpectedFormat value from 'int'",
                   "can't build TiffExpectedFormat value from 'int'",
                   "can't build TiffOptions value from 'int'", "can't build Array value from 'int'"]),
                 (o.BmpOptions, (o.TgaOptions(),),
                  [None, "can't build BmpOptions value from "
                         "'quarel.ruzuvud.imageoptions.TgaOptions'"]),
                 (o.IcoOptions, (1, 8), [None, "can't build FileFormat value from 'int'"])]
        for cls, args, texts in cases:
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    cls(*args)
                self.assertEqual(len(cm.exception.args), 1)
                got = cm.exception.args[0]
                self.assertEqual(len(got), len(texts))
                for want, text in zip(texts, got):
                    if want is not None:
                        self.assertEqual(text, want)
                self.assertEqual([e for c, e in self.entries() if e.startswith("ctor_")], [])
        for cls in (o.TiffOptions, o.BigTiffOptions):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError) as cm:
                    cls()
                self.assertEqual(len(cm.exception.args[0]), 4)
        with self.assertRaises(TypeError) as cm:
            o.MultiPageOptions(object())
        self.assertEqual(len(cm.exception.args[0]), 11)

    def test_a_single_candidate_raises_the_parsers_own_error(self):
        for cls, args in ((self.o.ApngOptions, (self.o.PngOptions(),)),
                          (self.o.DicomOptions, (None,)), (self.o.RenderResult, ("x",)),
                          (self.o.TimeInterval, (1,)), (self.s.FileOpenSource, ())):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError) as cm:
                    cls(*args)
                self.assertIsInstance(cm.exception.args[0], str)
        for cls in (self.o.MetafileRasterizationOptions, self.s.FileSource):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()


class PropertyTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(PropertyTest, cls).setUpClass()
        from quarel.ruzuvud import imageoptions, imageloadoptions
        from quarel.ruzuvud.fileformats.tiff import enums
        cls.o, cls.lo, cls.te = imageoptions, imageloadoptions, enums

    def test_values_round_trip_through_the_clr(self):
        o, te = self.o, self.te
        tiff = o.TiffOptions(te.TiffExpectedFormat.DEFAULT)
        gif, jpeg, jp2 = o.GifOptions(), o.JpegOptions(), o.Jpeg2000Options()
        ti = o.TimeInterval(1, 2)
        cases = [(tiff, "compression", te.TiffCompressions.ADOBE_DEFLATE),
                 (tiff, "rows_per_strip", 4294967295),
                 (tiff, "artist", "someone"), (tiff, "artist", None),
                 (tiff, "fax_t4_options", te.Group3Options.ENCODING_2D),
                 (gif, "has_transparent_color", None), (gif, "has_transparent_color", False),
                 (gif, "pixel_aspect_ratio", 255),
                 (o.WebPOptions(), "quality", 0.5), (o.RdOptimizerSettings(), "bpp_max", 2.25),
                 (o.PsdOptions(), "channels_count", -32768),
                 (o.EpsRasterizationOptions(), "preview_to_export",
                  sys.modules["quarel.ruzuvud.fileformats.eps"].EpsPreviewFormat.WMF),
                 (jpeg, "resolution_unit", self.r.ResolutionUnit.CM),
                 (o.MultiPageOptions(), "time_interval", ti),
                 (o.MultiPageOptions(), "mode", o.MultiPageMode.ALL_PAGES),
                 (self.lo.DngLoadOptions(), "fbdd", self.lo.NoiseReductionType.LIGHT)]
        for obj, name, value in cases:
            with self.subTest(type=type(obj).__name__, name=name, value=value):
                setattr(obj, name, value)
                got = getattr(obj, name)
                if isinstance(value, (o.TimeInterval,)):
                    self.assertEqual(self.gen.object_of(got), self.gen.object_of(value))
                else:
                    self.assertEqual(got, value)
                    self.assertIs(type(got), type(value))

    def test_buffers_and_arrays(self):
        jpeg, jp2 = self.o.JpegOptions(), self.o.Jpeg2000Options()
        for value in (b"\x01\x02", bytearray(b"\x03"), memoryview(b"\x04\x05")):
            with self.subTest(type(value).__name__):
                jpeg.horizontal_sampling = value
                self.assertEqual(bytes(jpeg.horizontal_sampling), bytes(value))
        jpeg.vertical_sampling = None
        self.assertIsNone(jpeg.vertical_sampling)
        tiff = self.o.TiffOptions(self.te.TiffExpectedFormat.DEFAULT)
        for value in ([8, 8, 8], (8, 8)):
            with self.subTest(value):
                tiff.bits_per_sample = value
                self.assertEqual(list(tiff.bits_per_sample), list(value))
        tiff.bits_per_sample = tiff.bits_per_sample
        self.assertEqual(list(tiff.bits_per_sample), [8, 8])
        tiff.bits_per_sample = None
        self.assertIsNone(tiff.bits_per_sample)
        jp2.comments = ["a", "b"]
        self.assertEqual(list(jp2.comments), ["a", "b"])

    def test_refusals_and_limits(self):
        o, te = self.o, self.te
        tiff = o.TiffOptions(te.TiffExpectedFormat.DEFAULT)
        cases = [(tiff, "compression", 1, TypeError, "can't build TiffCompressions value from 'int'"),
                 (tiff, "compression", te.TiffPredictor.NONE, TypeError,
                  "can't build TiffCompressions value from 'TiffPredictor'"),
                 (tiff, "rows_per_strip", 4294967296, OverflowError,
                  "value '4294967296' is out of the UINT32 range"),
                 (tiff, "rows_per_strip", True, TypeError, "integer argument expected, got 'bool'"),
                 (tiff, "bits_per_sample", 5, TypeError, "can't build Array value from 'int'"),
                 (o.PngOptions(), "bit_depth", 256, OverflowError,
                  "value '256' is out of the UINT8 range"),
                 (o.GifOptions(), "interlaced", 1, TypeError, "can't build bool from 'int'"),
                 (o.JpegOptions(), "horizontal_sampling", "ab", TypeError,
                  "can't build byte[] from 'str'"),
                 (o.MultiPageOptions(), "time_interval", o.RenderResult(), TypeError,
                  "can't build TimeInterval value from "
                  "'quarel.ruzuvud.imageoptions.RenderResult'"),
                 (o.MultiPageOptions(), "export_area", None, TypeError,
                  "can't build Rectangle value from 'NoneType'"),
                 (o.RenderResult(), "render_code", 0, TypeError,
                  "can't build RenderErrorCode value from 'int'")]
        for obj, name, value, error, text in cases:
            with self.subTest(type=type(obj).__name__, name=name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.entries(), [])
        for obj, name in ((tiff, "samples_per_pixel"), (o.RdOptimizerSettings(), "min_q"),
                          (o.JpegOptions(), "scaled_quality")):
            with self.subTest(name):
                with self.assertRaises(AttributeError):
                    setattr(obj, name, 1)
        with self.assertRaisesRegex(TypeError, "delete"):
            del tiff.artist

    def test_results_are_of_the_declared_type(self):
        o, fmt = self.o, self.te.TiffExpectedFormat.DEFAULT
        self.gen.script(TIFF, "call_000_Clone", new_object="Quarel.Ruzuvud.ImageOptions.TiffOptions")
        self.assertIs(type(o.TiffOptions(fmt).clone()), self.r.ImageOptionsBase)
        self.gen.script(TIFF, "call_000_CreateWithFormat",
                        new_object="Quarel.Ruzuvud.ImageOptions.BigTiffOptions")
        self.assertIs(type(o.TiffOptions.create_with_format(fmt)), o.TiffOptions)
        self.gen.script(BIGTIFF, "call_000_CreateWithFormat",
                        new_object="Quarel.Ruzuvud.ImageOptions.BigTiffOptions")
        self.assertIs(type(o.BigTiffOptions.create_with_format(fmt)), o.BigTiffOptions)
        self.gen.script(MULTIPAGE, "call_000_CreateWithPageNumber",
                        new_object="Quarel.Ruzuvud.ImageOptions.MultiPageOptions")
        self.assertIs(type(o.MultiPageOptions.create_with_page_number(page=2)), o.MultiPageOptions)
        self.gen.clear_calls()
        self.assertIs(o.TiffOptions(fmt).is_tag_present(tag=self.te.TiffTags.ARTIST), False)
        self.assertIn((TIFF, "call_000_IsTagPresent"), self.entries())


class MendsTest(gcase.GeneratedTestCase):
    """The generator's mends on the options types: instances without a CLR
    object, property deletion, null str and bytes results, assignability
    tests that fail."""

    @classmethod
    def setUpClass(cls):
        super(MendsTest, cls).setUpClass()
        from quarel.ruzuvud import imageoptions, sources
        cls.o, cls.s = imageoptions, sources

    def test_an_instance_without_a_clr_object_reaches_no_entry_point(self):
        o = self.o
        tiff = o.TiffOptions.__new__(o.TiffOptions)
        jpeg = o.JpegOptions.__new__(o.JpegOptions)
        source = self.s.StreamSource.__new__(self.s.StreamSource)
        cases = [("imageoptions.TiffOptions", lambda: tiff.artist),
                 ("imageoptions.TiffOptions", lambda: setattr(tiff, "bits_per_sample", [1])),
                 ("imageoptions.TiffOptions", lambda: tiff.validate()),
                 ("imageoptions.TiffOptions", lambda: tiff.__exit__(None, None, None)),
                 ("imageoptions.JpegOptions", lambda: jpeg.horizontal_sampling),
                 ("imageoptions.JpegOptions", lambda: o.JpegOptions(jpeg)),
                 ("sources.StreamSource", lambda: source.get_stream_container()),
                 ("sources.StreamSource", lambda: o.JpegOptions().__setattr__("rgb_color_profile",
                                                                               source))]
        for name, case in cases:
            with self.subTest(name=name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    case()
                if not isinstance(cm.exception.args[0], list):
                    self.assertEqual(str(cm.exception),
                                     "'quarel.ruzuvud.%s' object holds no CLR object" % name)
                else:  # a list of the candidates' texts, the copy constructor's last
                    self.assertIn("holds no CLR object", cm.exception.args[0][-1])
                self.assertEqual([e for c, e in self.entries() if not e.startswith("ctor_000")],
                                 [])

    def test_deletion_null_results_and_failing_assignability(self):
        o = self.o
        jpeg, html = o.JpegOptions(), o.Html5CanvasOptions()
        for obj, name in ((jpeg, "comment"), (jpeg, "horizontal_sampling"), (html, "encoding"),
                          (o.MultiPageOptions(), "time_interval")):
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaisesRegex(TypeError, "^can't delete a property of a CLR object$"):
                    delattr(obj, name)
                self.assertEqual(self.entries(), [])
                # a CLR null comes back as None, with no exception
                self.assertIsNone(getattr(obj, name))
        clr_type = o.TiffOptions._type_of()
        self.control.throw_next(TIFF, "btp_IsAssignable", "System.Exception", "asked and failed")
        with self.assertRaisesRegex(RuntimeError, "asked and failed"):
            o.TiffOptions._is_assignable(clr_type)
        self.assertIs(o.TiffOptions._is_assignable(None), False)


class StreamSourceTest(gcase.GeneratedTestCase):

    def test_the_source_keeps_its_python_file_object(self):
        from quarel.ruzuvud.sources import StreamSource
        f = io.BytesIO(b"data")
        before = sys.getrefcount(f)
        source = StreamSource(f)
        self.assertGreater(sys.getrefcount(f), before)
        self.assertIs(source.stream, f)
        del f
        gc.collect()
        self.assertEqual(source.stream.getvalue(), b"data")
        kept = source.stream
        count = sys.getrefcount(kept)
        del source
        gc.collect()
        self.assertLess(sys.getrefcount(kept), count)

    def test_repeated_use_leaks_no_handle(self):
        from quarel.ruzuvud import imageoptions as o
        from quarel.ruzuvud.sources import StreamSource

        def once():
            f = io.BytesIO()
            s = StreamSource(f, True)
            s.stream
            t = o.TiffOptions(sys.modules["quarel.ruzuvud.fileformats.tiff.enums"]
                              .TiffExpectedFormat.DEFAULT)
            t.__init__(None)
            t.bits_per_sample = [1]
            t.bits_per_sample
            o.MultiPageOptions._cast_to(t)
            o.TiffOptions.__new__(o.TiffOptions)

        fs.assert_repeats_keep_handles(self, once)


class BmpOptionsSaveTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        from quarel.ruzuvud import imageoptions
        cls.r, cls.o = r, imageoptions

    def saved(self, how, image, options):
        out = io.BytesIO()
        path = os.path.join(support.mkdtemp(self), "out.bmp")
        if how == "save":
            image.save(path, options)
            image.save(out, options)
        elif how == "named":
            image.save_with_options(path, options)
            image.save_to_stream_with_options(out, options)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), out.getvalue())
        return out.getvalue()

    def test_bits_per_pixel_sets_the_depth_of_the_written_file(self):
        data = gbmp.bmp(3, 2, 8, colours=256)[0]
        image = self.r.Image.load(io.BytesIO(data))
        for how in ("save", "named"):
            # unset: the 32 bits a fresh BmpOptions reads; 0: the image's own depth
            for bits, expected in ((None, 32), (0, 8), (24, 24), (32, 32)):
                with self.subTest(how=how, bits=bits):
                    options = self.o.BmpOptions()
                    if bits is not None:
                        options.bits_per_pixel = bits
                    written = self.saved(how, image, options)
                    w, h, b, palette, rows = gbmp.decode(written)
                    self.assertEqual((w, h, b), (3, 2, expected))
                    again = self.r.Image.load(io.BytesIO(written))
                    self.assertEqual(again.bits_per_pixel, expected)

    def test_pixels_keep_their_colours_at_another_depth(self):
        data, rows, stride, _ = gbmp.bmp(2, 2, 24)
        image = self.r.Image.load(io.BytesIO(data))
        options = self.o.BmpOptions()
        options.bits_per_pixel = 32
        _, _, _, _, deep = gbmp.decode(self.saved("save", image, options))
        for r in range(2):
            for x in range(2):
                self.assertEqual(deep[r * 8 + x * 4:r * 8 + x * 4 + 3],
                                 rows[r * stride + x * 3:r * stride + x * 3 + 3])

    def test_other_options_and_depths_are_refused(self):
        image = self.r.Image.load(io.BytesIO(gbmp.bmp(2, 2, 24)[0]))
        odd = self.o.BmpOptions()
        odd.bits_per_pixel = 16
        for options in (self.o.JpegOptions(), self.o.TgaOptions(), odd):
            with self.subTest(type(options).__name__):
                out = io.BytesIO()
                with self.assertRaises(RuntimeError) as cm:
                    image.save(out, options)
                self.assertTrue(str(cm.exception).startswith(
                    "Proxy error(System.NotSupportedException): "), cm.exception)
                self.assertEqual(out.getvalue(), b"")


class OptionsBindingTest(unittest.TestCase):
    """Validity chains along the options bases, each in a fresh interpreter."""

    SCRIPT = gb.ValidityTest.SCRIPT
    run_case = gb.ValidityTest.run_case
    lookups = gb.BindingOrderTest.lookups

    @support.standin_only(support.MISSING_METHOD)
    def test_a_failed_base_invalidates_the_types_below_it(self):
        options = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions."
        cases = [(options + "WrpCs_Metafile_63F9CE5B", "btp_CastAs",
                  ["r.imageoptions.EmfRasterizationOptions()",
                   "r.imageoptions.WmfRasterizationOptions()"], ["r.imageoptions.SvgRasterizationOptions()"]),
                 (options + "WrpCs_MultiPag_1F1ABB30", "get_Pages",
                  ["r.imageoptions.DjvuMultiPageOptions()"], ["r.imageoptions.MultipageCreateOptions()"]),
                 ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_LoadOpti_B2C4A09E", "btp_TypeOf",
                  ["r.imageloadoptions.CdrLoadOptions()", "r.imageloadoptions.SvgLoadOptions()"],
                  ["r.imageoptions.BmpOptions()"]),
                 ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Sources.WrpCs_FileSour_CF8ED957", "get_IsTemporal",
                  ["r.sources.FileCreateSource('a')", "r.sources.FileOpenSource('a')"],
                  ["r.sources.StreamSource()"]),
                 (options + "WrpCs_EmfOptio_8305884B", "ctor_000_EmfOptions",
                  [], ["r.imageoptions.WmfOptions()"])]
        for clr_class, method, failing, working in cases:
            with self.subTest(clr_class):
                script = "import quarel.ruzuvud.imageoptions, quarel.ruzuvud.imageloadoptions\n"
                script += "import quarel.ruzuvud.sources\n"
                for k, call in enumerate(failing + working):
                    script += "show(%r, lambda: %s)\n" % (str(k), call)
                lines = self.run_case(clr_class, method, script)
                message = gb.missing_message(clr_class, method)
                for k in range(len(failing)):
                    self.assertIn([str(k), "one or more refereced type is not initialized",
                                   "TypeError: " + message], lines)
                for k in range(len(failing), len(failing) + len(working)):
                    self.assertIn(["%d ok" % k], lines)

    @support.standin_only(support.LOOKUP_LOG)
    def test_the_delegate_log_binds_an_options_type_after_its_bases(self):
        res, rows = self.lookups("""
            from quarel.ruzuvud import imageoptions
            imageoptions.EmfRasterizationOptions()
        """)
        names = []
        for row in rows:
            if row[1].startswith("WrpNs_") and row[1] not in names:
                names.append(row[1])
        model = dict((t["clr_class"], t["name"]) for t in gm.load_model()["types"])
        self.assertEqual([model.get(n, n) for n in names],
                         ["EmfRasterizationOptions", "MetafileRasterizationOptions",
                          "VectorRasterizationOptions", "ImageOptionsBase", "DisposableObject"])

    @support.standin_only(support.MISSING_METHOD)
    def test_a_missing_entry_point_names_itself(self):
        clr_class = STREAM_SOURCE
        lines = self.run_case(clr_class, "get_DisposeStream", """
import quarel.ruzuvud.sources
show("ctor", lambda: r.sources.StreamSource())
""")
        self.assertIn(["ctor", gb.missing_message(clr_class, "get_DisposeStream"), "None"], lines)


if __name__ == "__main__":
    unittest.main()
