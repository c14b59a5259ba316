"""Colours and geometry: the value types Color, CmykColor, Point, PointF,
Rectangle, RectangleF, Size and SizeF, the colour helpers, palettes, pixel
formats, colour translation and integer ranges, against the generic stand-in.

Which candidate a call reaches, the lists of messages when none parses,
value semantics, static and mixed members, by-reference lists, interface
conversion, the cast helpers of each kind, binding and CLR failures and the
mended behaviours of these types."""
import gc
import io
import os
import re
import sys
import unittest

import generated_case as gcase
import support
import test_generated_model as gm

NS = "WrpNs_Quarel.WrpNs_Ruzuvud."
COLOR = NS + "WrpCs_Color_4161C915"
CMYK = NS + "WrpCs_CmykColo_6DB53617"
CMYK_HELPER = NS + "WrpCs_CmykColo_A38B8186"
POINT = NS + "WrpCs_Point_D065E58A"
POINTF = NS + "WrpCs_PointF_8626AC59"
RECT = NS + "WrpCs_Rectangl_6569C051"
RECTF = NS + "WrpCs_Rectangl_5BCD4B3E"
SIZE = NS + "WrpCs_Size_114133FF"
SIZEF = NS + "WrpCs_SizeF_AF42D785"
PIXEL = NS + "WrpCs_PixelDat_9FCBFF70"
IPALETTE = NS + "WrpCs_IColorPa_DD2A1A1F"
PALETTE = NS + "WrpCs_ColorPal_2C78F365"
PALETTE_HELPER = NS + "WrpCs_ColorPal_02163B03"
TRANSLATOR = NS + "WrpCs_ColorTra_EFC02890"
INTRANGE = NS + "WrpCs_IntRange_70438DFB"
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"

# The named colours in the CLR declaration order ("LightGreen" before "LightGray").
NAMED_COLOURS = """
Empty Transparent AliceBlue AntiqueWhite Aqua Aquamarine Azure Beige Bisque Black
BlanchedAlmond Blue BlueViolet Brown BurlyWood CadetBlue Chartreuse Chocolate Coral
CornflowerBlue Cornsilk Crimson Cyan DarkBlue DarkCyan DarkGoldenrod DarkGray DarkGreen
DarkKhaki DarkMagenta DarkOliveGreen DarkOrange DarkOrchid DarkRed DarkSalmon DarkSeaGreen
DarkSlateBlue DarkSlateGray DarkTurquoise DarkViolet DeepPink DeepSkyBlue DimGray DodgerBlue
Firebrick FloralWhite ForestGreen Fuchsia Gainsboro GhostWhite Gold Goldenrod Gray Green
GreenYellow Honeydew HotPink IndianRed Indigo Ivory Khaki Lavender LavenderBlush LawnGreen
LemonChiffon LightBlue LightCoral LightCyan LightGoldenrodYellow LightGreen LightGray
LightPink LightSalmon LightSeaGreen LightSkyBlue LightSlateGray LightSteelBlue LightYellow
Lime LimeGreen Linen Magenta Maroon MediumAquamarine MediumBlue MediumOrchid MediumPurple
MediumSeaGreen MediumSlateBlue MediumSpringGreen MediumTurquoise MediumVioletRed
MidnightBlue MintCream MistyRose Moccasin NavajoWhite Navy OldLace Olive OliveDrab Orange
OrangeRed Orchid PaleGoldenrod PaleGreen PaleTurquoise PaleVioletRed PapayaWhip PeachPuff
Peru Pink Plum PowderBlue Purple Red RosyBrown RoyalBlue SaddleBrown Salmon SandyBrown
SeaGreen SeaShell Sienna Silver SkyBlue SlateBlue SlateGray Snow SpringGreen SteelBlue Tan
Teal Thistle Tomato Turquoise Violet Wheat White WhiteSmoke Yellow YellowGreen
""".split()

PIXEL_FORMATS = [
    ("rgb_32_bpp", "Rgb32Bpp"), ("cmyk", "Cmyk"), ("cmyka", "Cmyka"), ("rgb_24_bpp", "Rgb24Bpp"),
    ("rgb_16_bpp_555", "Rgb16Bpp555"), ("rgb_16_bpp_565", "Rgb16Bpp565"),
    ("rgb_indexed_8_bpp", "RgbIndexed8Bpp"), ("rgb_indexed_4_bpp", "RgbIndexed4Bpp"),
    ("rgb_indexed_2_bpp", "RgbIndexed2Bpp"), ("rgb_indexed_1_bpp", "RgbIndexed1Bpp"),
    ("y_cb_cr", "YCbCr"), ("ycck", "Ycck"), ("rgba_32_bpp", "Rgba32Bpp"),
    ("rgb_24_bpp_png", "Rgb24BppPng"), ("grayscale_alpha", "GrayscaleAlpha"),
    ("GRAYSCALE16", "Grayscale16"), ("grayscale", "Grayscale")]

STRUCTS = ("Color", "CmykColor", "Point", "PointF", "Rectangle", "RectangleF", "Size", "SizeF")
TYPES = STRUCTS + ("CmykColorHelper", "ColorPaletteHelper", "PixelDataFormat", "ColorTranslator",
                   "IntRange", "IColorPalette", "ColorPalette")


def snake(clr_name):
    return re.sub(r"(?<!^)([A-Z])", r"_\1", clr_name).lower()


def missing_message(clr_class, method):
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - "
            "Method '%s' not found (error=-213)" % (clr_class, ASSEMBLY, method))


class ColoursTestCase(gcase.GeneratedTestCase):

    def live(self):
        return self.control.handle_counts()["live"]

    def logged(self, wrapper):
        return gm.logged_object(wrapper)

    def raster_image(self):
        return self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")

    def clr_calls(self, clr_class):
        """Every CLR call of the class since the log was cleared (casts included)."""
        return [c[1] for c in self.control.call_log() if c[0] == clr_class]

    def assert_messages(self, call, count, expected):
        """`call` raises the TypeError of a group whose candidates all fail to
        parse, with `count` messages, some of them as `expected`, and makes no
        call (its arguments are made beforehand)."""
        self.gen.clear_calls()
        with self.assertRaises(TypeError) as cm:
            call()
        self.assertEqual(len(cm.exception.args), 1)
        messages = cm.exception.args[0]
        self.assertIsInstance(messages, list)
        self.assertEqual(len(messages), count, messages)
        for index, text in expected.items():
            self.assertEqual(messages[index], text, messages)
        self.assertEqual(self.gen.calls(), [])


class DescriptionTest(unittest.TestCase):
    """What is bound, per type, when it is first used (fresh interpreter)."""

    # Entry points bound per type, and the cast entry points among them.
    BOUND = {
        "Color": (179, 5), "CmykColor": (30, 5), "Point": (27, 6), "PointF": (21, 5),
        "Rectangle": (52, 5), "RectangleF": (49, 5), "Size": (20, 6), "SizeF": (22, 6),
        "CmykColorHelper": (54, 1), "ColorPaletteHelper": (18, 1), "PixelDataFormat": (45, 5),
        "ColorTranslator": (11, 5), "IColorPalette": (12, 4), "ColorPalette": (24, 5),
    }

    @support.standin_only(support.LOOKUP_LOG)
    def test_each_type_binds_its_entry_points_in_the_described_order(self):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        res = support.run_python("""
            import quarel.ruzuvud as r
            for name in %r:
                r.__dict__[name]._type_of()
        """ % (TYPES,), env={"QUAREL_STANDIN_DELEGATE_LOG": log})
        self.assertEqual(res.returncode, 0, res)
        bound = {}
        with open(log) as f:
            for line in f:
                assembly, clr_class, method, code = line.rstrip("\r\n").split("\t")
                if clr_class.startswith(NS):
                    self.assertEqual((assembly, code), (ASSEMBLY, "0"))
                    bound.setdefault(clr_class, []).append(method)
        model = dict((t["name"], t) for t in gm.load_model()["types"]
                     if t["module"] == "quarel.ruzuvud")
        for name in TYPES:
            with self.subTest(name):
                methods = bound[model[name]["clr_class"]]
                self.assertEqual(methods, model[name]["entry_points"])
                if name == "IntRange":
                    if "call_000_GetRange" not in methods:  # its typed-iterable result
                        methods = methods[:3] + ["call_000_GetRange"] + methods[3:]
                    count, casts = 12, 5
                else:
                    count, casts = self.BOUND[name]
                self.assertEqual(len(methods), count)
                self.assertEqual(len([m for m in methods if m.startswith("btp_")]), casts)
                self.assertEqual("btp_CastFrom" in methods, name in ("Point", "Size", "SizeF"))

    def test_markers_and_installed_members(self):
        import quarel.ruzuvud as r
        for name in TYPES:
            with self.subTest(name):
                cls = getattr(r, name)
                self.assertIs(cls._quarel_clr_host, Ellipsis if name in STRUCTS else None)
                self.assertIsNone(cls._quarel_clr_castable_obj)
                # Color's first named colour is `empty` too
                self.assertEqual("empty" in cls.__dict__, name in STRUCTS)
                self.assertIn("get_type", cls.__dict__)
        self.assertEqual(r.ColorPalette.__dict__["_additional_interfaces"], {r.IColorPalette})
        self.assertEqual(r.ColorPalette.__dict__["_implicit_interfaces"], {r.IColorPalette})
        for name in ("Rectangle", "RectangleF"):
            keys = list(getattr(r, name).__dict__)
            self.assertLess(keys.index("empty"), keys.index("inflate"))
            self.assertLess(keys.index("inflate"), keys.index("intersect"))
        self.assertIn("GRAYSCALE16", r.PixelDataFormat.__dict__)
        self.assertNotIn("grayscale_16", r.PixelDataFormat.__dict__)


class CandidateTest(ColoursTestCase):

    def test_each_call_reaches_its_candidate(self):
        r = self.r
        f = io.BytesIO(b"icc")
        img = self.raster_image()
        rect = r.Rectangle()
        member = list(r.PaletteMiningMethod)[0]
        cases = [
            (r.Color, (), {}, COLOR, "ctor_000_Color"),
            (r.Color.from_argb, (-1,), {}, COLOR, "call_000_FromArgb"),
            (r.Color.from_argb, (255, 0, 0, 0), {}, COLOR, "call_001_FromArgb"),
            (r.Color.from_argb, (), dict(alpha=1, red=2, green=3, blue=4), COLOR,
             "call_001_FromArgb"),
            (r.Color.from_argb, (128, r.Color()), {}, COLOR, "call_002_FromArgb"),
            (r.Color.from_argb, (255, 0, 0), {}, COLOR, "call_003_FromArgb"),
            (r.Color.from_argb, (), dict(red=1, green=2, blue=3), COLOR, "call_003_FromArgb"),
            (r.Color.to_cmyk, ([],), {}, COLOR, "call_000_ToCmyk"),
            (r.Color.to_cmyk, (None,), {}, COLOR, "call_000_ToCmyk"),
            (r.Color.to_cmyk, (r.Color(),), {}, COLOR, "call_001_ToCmyk"),
            (r.Color.to_cmyk_icc, (r.Color(),), {}, COLOR, "call_000_ToCmykIcc"),
            (r.Color.to_cmyk_icc, ([],), {}, COLOR, "call_001_ToCmykIcc"),
            (r.Color.to_cmyk_icc, ([], f, f), {}, COLOR, "call_002_ToCmykIcc"),
            (r.Color.to_cmyk_icc, (r.Color(), f, f), {}, COLOR, "call_003_ToCmykIcc"),
            (r.CmykColor.to_color_icc, (r.CmykColor(),), {}, CMYK, "call_001_ToColorIcc"),
            (r.CmykColor.to_color_icc, ([], f, f), {}, CMYK, "call_002_ToColorIcc"),
            (r.CmykColor.to_color_icc, (r.CmykColor(), f, None), {}, CMYK, "call_003_ToColorIcc"),
            (r.Point, (), {}, POINT, "ctor_003_Point"),
            (r.Point, (3, 4), {}, POINT, "ctor_000_Point"),
            (r.Point, (), dict(x=3, y=4), POINT, "ctor_000_Point"),
            (r.Point, (r.Size(1, 2),), {}, POINT, "ctor_001_Point"),
            (r.Point, (7,), {}, POINT, "ctor_002_Point"),
            (r.Point, (), dict(dw=7), POINT, "ctor_002_Point"),
            (r.PointF, (), {}, POINTF, "ctor_001_PointF"),
            (r.PointF, (3, 4), {}, POINTF, "ctor_000_PointF"),
            (r.PointF.add, (r.PointF(), r.Size()), {}, POINTF, "call_000_Add"),
            (r.PointF.add, (r.PointF(), r.SizeF()), {}, POINTF, "call_001_Add"),
            (r.Rectangle, (1, 2, 3, 4), {}, RECT, "ctor_000_Rectangle"),
            (r.Rectangle, (), dict(location=r.Point(), size=r.Size()), RECT, "ctor_001_Rectangle"),
            (r.Rectangle, (), {}, RECT, "ctor_002_Rectangle"),
            (rect.contains, (1, 2), {}, RECT, "call_000_Contains"),
            (rect.contains, (r.Point(),), {}, RECT, "call_001_Contains"),
            (rect.contains, (r.Rectangle(),), {}, RECT, "call_002_Contains"),
            (rect.offset, (), dict(x=1, y=1), RECT, "call_001_Offset"),
            (r.RectangleF, (1.5, 2, 3, 4), {}, RECTF, "ctor_000_RectangleF"),
            (r.RectangleF, (r.PointF(), r.SizeF()), {}, RECTF, "ctor_001_RectangleF"),
            (r.Size, (r.Point(),), {}, SIZE, "ctor_000_Size"),
            (r.Size, (1, 2), {}, SIZE, "ctor_001_Size"),
            (r.SizeF, (r.SizeF(),), {}, SIZEF, "ctor_000_SizeF"),
            (r.SizeF, (r.PointF(),), {}, SIZEF, "ctor_001_SizeF"),
            (r.SizeF, (1, 2.5), {}, SIZEF, "ctor_002_SizeF"),
            (r.SizeF, (), {}, SIZEF, "ctor_003_SizeF"),
            (r.CmykColorHelper.to_cmyk, ([1],), {}, CMYK_HELPER, "call_000_ToCmyk"),
            (r.CmykColorHelper.to_cmyk, (5,), {}, CMYK_HELPER, "call_001_ToCmyk"),
            (r.CmykColorHelper.to_cmyk, (r.Color(),), {}, CMYK_HELPER, "call_002_ToCmyk"),
            (r.CmykColorHelper.to_argb_icc, ([1], f, f), {}, CMYK_HELPER, "call_001_ToArgbIcc"),
            (r.CmykColorHelper.to_argb_icc, (5,), {}, CMYK_HELPER, "call_002_ToArgbIcc"),
            # the first array candidate takes any list; its items are read during the call
            (r.CmykColorHelper.to_cmyk_icc, ([r.Color()],), {}, CMYK_HELPER, "call_002_ToCmykIcc"),
            (r.CmykColorHelper.to_cmyk_icc, (r.Color(),), {}, CMYK_HELPER, "call_004_ToCmykIcc"),
            (r.CmykColorHelper.to_cmyk_icc, (5,), {}, CMYK_HELPER, "call_005_ToCmykIcc"),
            (r.CmykColorHelper.to_cmyk_icc, (r.Color(), f, f), {}, CMYK_HELPER,
             "call_006_ToCmykIcc"),
            (r.CmykColorHelper.to_cmyk_icc, (5, f, f), {}, CMYK_HELPER, "call_007_ToCmykIcc"),
            (r.CmykColorHelper.to_psd_cmyk_icc, (), dict(pixel=5, rgb_icc_stream=f,
                                                        cmyk_icc_stream=f),
             CMYK_HELPER, "call_003_ToPsdCmykIcc"),
            (r.CmykColorHelper.to_psd_cmyk_icc, (), dict(argb=5), CMYK_HELPER,
             "call_002_ToPsdCmykIcc"),
            (r.PixelDataFormat.get_rgb, (8,), {}, PIXEL, "call_000_GetRgb"),
            (r.PixelDataFormat.get_rgb, (), dict(bits_per_red_channel=5, bits_per_green_channel=6,
                                                 bits_per_blue_channel=5), PIXEL, "call_001_GetRgb"),
            (r.PixelDataFormat.get_grayscale_alpha, (8, 8), {}, PIXEL, "call_001_GetGrayscaleAlpha"),
            (r.PixelDataFormat.get_grayscale_alpha, (), dict(bits_per_sample=8), PIXEL,
             "call_000_GetGrayscaleAlpha"),
            (r.PixelDataFormat.get_y_cb_cr, (8, 8, 8), {}, PIXEL, "call_001_GetYCbCr"),
            (r.PixelDataFormat.get_cmyk, (8,), {}, PIXEL, "call_000_GetCmyk"),
            (r.ColorPaletteHelper.get_close_image_palette, (img, 16), {}, PALETTE_HELPER,
             "call_000_GetCloseImagePalette"),
            (r.ColorPaletteHelper.get_close_image_palette, (img, 16, member), {}, PALETTE_HELPER,
             "call_001_GetCloseImagePalette"),
            (r.ColorPaletteHelper.get_close_image_palette, (img, rect, 16), {}, PALETTE_HELPER,
             "call_002_GetCloseImagePalette"),
            (r.ColorPaletteHelper.get_close_image_palette, (img, rect, 16, True), {},
             PALETTE_HELPER, "call_003_GetCloseImagePalette"),
            (r.ColorPaletteHelper.get_close_image_palette, (None, rect, 16, True, r.Color()), {},
             PALETTE_HELPER, "call_004_GetCloseImagePalette"),
            (r.ColorPaletteHelper.get_close_image_palette, (img, rect, 16, True, r.Color(), False),
             {}, PALETTE_HELPER, "call_005_GetCloseImagePalette"),
            (r.ColorPalette, ([1],), {}, PALETTE, "ctor_001_ColorPalette"),
            (r.ColorPalette, ([1], True), {}, PALETTE, "ctor_000_ColorPalette"),
            (r.ColorPalette, (), dict(entries=[], is_compact_palette=True), PALETTE,
             "ctor_002_ColorPalette"),
            (r.ColorPalette, (), dict(entries=[]), PALETTE, "ctor_003_ColorPalette"),
            (r.IntRange, (0, 10), {}, INTRANGE, "ctor_000_IntRange"),
            (r.IntRange, (), dict(start=0, count=10), INTRANGE, "ctor_000_IntRange"),
            (r.IntRange, (0, 10, 2), {}, INTRANGE, "ctor_001_IntRange"),
            (r.IntRange, (), dict(start=0, count=10, delta=2), INTRANGE, "ctor_001_IntRange"),
            (r.IntRange, ([1, 5, 9],), {}, INTRANGE, "ctor_002_IntRange"),
            (r.IntRange, (range(3),), {}, INTRANGE, "ctor_002_IntRange"),
        ]
        for call, args, kwargs, clr_class, entry in cases:
            with self.subTest(entry=entry, args=args, kwargs=kwargs):
                self.gen.clear_calls()
                call(*args, **kwargs)
                self.assertEqual(self.entries(), [(clr_class, entry)])

    def test_a_candidate_passed_over_for_the_calls_shape_leaves_nothing_to_release(self):
        # A call whose candidate is taken after one that kept a refusal and
        # one passed over for the number of arguments (which writes no
        # record of its refusal): only the records written are released.
        # What lies where a record is not written is what calls before left
        # on the C stack: the calls run after calls of other kinds, at
        # several depths of the stack, each many times (a reference taken
        # from a live object frees it only after a few), in a fresh process.
        res = support.run_python("""
            import quarel.ruzuvud as r
            base = r.Color.from_argb(1, 2, 3)
            before = [lambda: None, lambda: r.Color.red, lambda: r.Color(), lambda: r.Point(1, 2),
                      lambda: r.Rectangle(1, 2, 3, 4), lambda: r.Color.from_argb(-1),
                      lambda: r.Color.to_cmyk(base)]
            calls = [lambda: r.Color.from_argb(255, base).to_argb(),
                     lambda: r.Color.from_argb(1, 2, 3).to_argb()]

            def nested(depth, call):
                # each level a C call of a builtin, which Python does not inline
                return call() if depth == 0 else list(map(lambda _: nested(depth - 1, call), [0]))[0]

            seen = set()
            for other in before:
                for depth in range(6):
                    for _ in range(20):
                        other()
                        seen.add(tuple(nested(depth, call) for call in calls))
            print(sorted(seen), base.to_argb())
        """)
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        opaque = (255 << 24 | 1 << 16 | 2 << 8 | 3) - (1 << 32)
        self.assertEqual(res.stdout.strip(), "%s %d" % ([(opaque, opaque)], opaque), res)

    def test_arguments_cross_in_declaration_order_with_their_kind(self):
        r = self.r
        base = r.Color()
        cases = [
            (lambda: r.Color.from_argb(blue=4, green=3, red=2, alpha=1), (1, 2, 3, 4)),
            (lambda: r.Color.from_argb(7, base), (7, self.logged(base))),
            (lambda: r.PixelDataFormat.get_rgb(bits_per_blue_channel=5, bits_per_green_channel=6,
                                               bits_per_red_channel=7), (7, 6, 5)),
        ]
        listed = [1, 5, 9]
        cases.append((lambda: r.IntRange(listed), (("python", 2, id(listed)),)))
        seq = range(3)
        cases.append((lambda: r.IntRange(range=seq), (("python", 3, id(seq)),)))
        cases.append((lambda: r.Color.to_cmyk(None), (None,)))
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.gen.clear_calls()
                call()
                self.assertEqual(self.gen.calls()[-1][2], expected)

    def test_results_have_the_declared_types(self):
        r = self.r
        cases = [
            (lambda: r.Color.from_argb(1), r.Color),
            (lambda: r.Color.to_cmyk(r.Color()), r.CmykColor),
            (lambda: r.CmykColor.to_color_icc(r.CmykColor()), r.Color),
            (lambda: r.Point.round(r.PointF()), r.Point),
            (lambda: r.SizeF().to_size(), r.Size),
            (lambda: r.Rectangle().location, r.Point),
            (lambda: r.RectangleF().size, r.SizeF),
            (lambda: r.ColorTranslator.from_html("#fff"), r.Color),
            (lambda: r.ColorPalette([1]).get_color(0), r.Color),
            (lambda: r.Color().to_known_color(), r.KnownColor),
        ]
        for call, cls in cases:
            with self.subTest(cls=cls):
                self.assertIs(type(call()), cls)
        self.gen.script(COLOR, "call_000_ToArgb", -16777216)
        self.assertEqual(r.Color().to_argb(), -16777216)
        self.gen.script(COLOR, "call_000_ToKnownColor", 0)
        with self.assertRaises(ValueError):
            r.Color().to_known_color()  # 0 is no KnownColor
        self.gen.script(COLOR, "get_R", 255)
        self.assertEqual(r.Color().r, 255)
        # texts and byte arrays the CLR side built are handed on unchanged
        built = bytearray(b"\x00\x01")
        refs = sys.getrefcount(built)
        self.gen.script(CMYK_HELPER, "call_000_ToCmykBytes", py_object=built, count=1)
        self.assertIs(r.CmykColorHelper.to_cmyk_bytes([1], 0, 1), built)
        self.assertEqual(sys.getrefcount(built), refs)
        self.gen.script(TRANSLATOR, "call_000_ToHtml", "#FF0000", count=1)
        self.assertEqual(r.ColorTranslator.to_html(r.Color()), "#FF0000")

    def test_lists_of_messages_when_no_candidate_parses(self):
        r = self.r
        colour, point, pointf, rect = r.Color(), r.Point(), r.PointF(), r.Rectangle()
        palette = r.ColorPalette([1])
        overflow = "value '%d' is out of the INT32 range"
        cases = [
            (lambda: r.Color.from_argb(True), 4, {0: "integer argument expected, got 'bool'"}),
            (lambda: r.Color.from_argb(4294967295), 4, {0: overflow % 4294967295}),
            (lambda: r.Color.from_argb(128, None), 4, {2: "can't build Color value from 'NoneType'"}),
            (lambda: r.Color.to_cmyk(1.5), 2, {0: "can't build Array value from 'float'",
                                               1: "can't build Color value from 'float'"}),
            (lambda: r.Color.to_cmyk_icc(colour, 1), 4, {}),
            (lambda: r.Color.to_cmyk_icc(colour, io.BytesIO(), 1), 4,
             {2: "can't build Array value from 'quarel.ruzuvud.Color'",
              3: "can't build Stream from 'int'"}),
            (lambda: r.CmykColor.to_cmyk(2147483648), 2, {1: overflow % 2147483648}),
            (lambda: r.CmykColor.to_color_icc(1, 2), 4, {}),
            (lambda: r.Point(1.5, 2), 4, {0: "integer argument expected, got 'float'"}),
            (lambda: r.Point(True, 1), 4, {0: "integer argument expected, got 'bool'"}),
            (lambda: r.Point(2147483648, 0), 4, {0: overflow % 2147483648}),
            (lambda: point.offset(1), 2, {0: "can't build Point value from 'int'"}),
            (lambda: r.PointF.subtract(pointf, None), 2,
             {0: "can't build Size value from 'NoneType'",
              1: "can't build SizeF value from 'NoneType'"}),
            (lambda: r.Rectangle(1, 2, 3), 3, {}),
            (lambda: rect.contains(1.5, 2), 3, {0: "integer argument expected, got 'float'"}),
            (lambda: r.RectangleF("a"), 3, {}),
            (lambda: r.Size(None), 3, {0: "can't build Point value from 'NoneType'"}),
            (lambda: r.SizeF("a", 1), 4, {2: "numeric argument expected, got 'str'"}),
            (lambda: r.CmykColorHelper.to_cmyk(1.5), 4,
             {0: "can't build Array value from 'float'", 1: "integer argument expected, got 'float'",
              2: "can't build Color value from 'float'", 3: "can't build Array value from 'float'"}),
            (lambda: r.CmykColorHelper.to_cmyk_icc(object()), 8, {}),
            (lambda: r.PixelDataFormat.get_rgb(True), 2, {0: "integer argument expected, got 'bool'"}),
            (lambda: r.PixelDataFormat.get_rgb(8, 8), 2, {}),
            # the parser converts what it is given before it counts: both candidates
            # fail on the converter
            (lambda: r.PixelDataFormat.get_cmyk(2147483648), 2,
             {0: overflow % 2147483648, 1: overflow % 2147483648}),
            (lambda: r.ColorPaletteHelper.get_close_image_palette(1, 2), 6,
             {0: "can't build RasterImage value from 'int'"}),
            (lambda: r.ColorPaletteHelper.get_close_image_palette(None, 16, 1), 6,
             {1: "can't build PaletteMiningMethod value from 'int'"}),
            (lambda: r.ColorPalette(), 4, {}),
            (lambda: palette.get_nearest_color_index(True), 2,
             {0: "integer argument expected, got 'bool'", 1: "can't build Color value from 'bool'"}),
            (lambda: r.ColorPalette.copy_palette(colour), 2,
             {1: "can't build IColorPalette value from 'quarel.ruzuvud.Color'"}),
            (lambda: r.IntRange(5), 3, {2: "can't build Array value from 'int'"}),
            (lambda: r.IntRange(0, 2 ** 31), 3, {0: overflow % 2 ** 31, 1: overflow % 2 ** 31}),
        ]
        for call, count, expected in cases:
            with self.subTest(expected=expected, count=count):
                self.assert_messages(call, count, expected)

    def test_single_candidates_raise_their_own_error(self):
        r = self.r
        cases = [
            (lambda: r.Point.add(r.Point(1, 2), None), TypeError, "can't build Size value from 'NoneType'"),
            (lambda: r.Color.from_known_color(5), TypeError, "can't build KnownColor value from 'int'"),
            (lambda: r.Color.from_name(b"red"), TypeError, "can't build String from 'bytes'"),
            (lambda: r.ColorTranslator.from_html(5), TypeError, "can't build String from 'int'"),
            (lambda: r.ColorTranslator.from_ole(2 ** 31), OverflowError,
             "value '2147483648' is out of the INT32 range"),
            (lambda: r.ColorTranslator.to_html(None), TypeError, "can't build Color value from 'NoneType'"),
            (lambda: r.CmykColorHelper.get_c(True), TypeError, "integer argument expected, got 'bool'"),
            (lambda: r.IntRange(0, 1).get_array_one_item_from_index(True), TypeError,
             "integer argument expected, got 'bool'"),
            (lambda: setattr(r.IntRange(0, 1), "range", 3), TypeError, "can't build Array value from 'int'"),
            (lambda: setattr(r.Point(), "x", 2 ** 31), OverflowError,
             "value '2147483648' is out of the INT32 range"),
            (lambda: setattr(r.PointF(), "x", "a"), TypeError, "numeric argument expected, got 'str'"),
            (lambda: setattr(r.Rectangle(), "location", (1, 2)), TypeError,
             "can't build Point value from 'tuple'"),
        ]
        for call, error, text in cases:
            with self.subTest(text=text):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)
                self.assertEqual([c[1] for c in self.gen.calls() if not c[1].startswith("ctor_")],
                                 [])
        for call in (lambda: r.Color(1), lambda: r.Color(x=1), lambda: r.CmykColor(1),
                     lambda: r.ColorTranslator.from_ole(olecolor=1),
                     lambda: r.CmykColor.to_color_with_def_icc(cmyk_pixel=r.CmykColor())):
            self.gen.clear_calls()
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)
            self.assertEqual([c for c in self.gen.calls() if not c[1].startswith("ctor_")], [])
        self.gen.clear_calls()
        r.CmykColor.to_color_with_def_icc(cmyk_pixels=r.CmykColor())
        self.assertEqual(self.entries()[-1], (CMYK, "call_000_ToColorWithDefIcc"))


class ValueSemanticsTest(ColoursTestCase):

    def values(self):
        r = self.r
        return [
            (lambda: r.Point(3, 4), lambda: r.Point(4, 3)),
            (lambda: r.PointF(1.5, 2), lambda: r.PointF(2, 1.5)),
            (lambda: r.Size(3, 4), lambda: r.Size(4, 4)),
            (lambda: r.SizeF(3, 4.5), lambda: r.SizeF(3, 4)),
            (lambda: r.Rectangle(1, 2, 3, 4), lambda: r.Rectangle(1, 2, 3, 5)),
            (lambda: r.RectangleF(1, 2, 3, 4), lambda: r.RectangleF(0, 2, 3, 4)),
            (lambda: r.Rectangle(r.Point(1, 2), r.Size(3, 4)),
             lambda: r.Rectangle(r.Point(1, 2), r.Size(3, 5))),
            (lambda: r.Point.empty, lambda: r.Point(1, 0)),
            # the stand-in gives every colour the same value
            (lambda: r.Color.red, None),
            (lambda: r.CmykColor.empty, None),
        ]

    def test_equality_hash_and_repr_go_to_the_clr_side(self):
        for make, other in self.values():
            a, b = make(), make()
            with self.subTest(repr(a)):
                self.assertIsNot(a, b)
                self.assertTrue(a == b)
                self.assertFalse(a != b)
                self.assertEqual(hash(a), hash(b))
                self.assertEqual(repr(a), repr(b))
                self.assertEqual(str(a), repr(a))
                if other is None:
                    continue
                c = other()
                self.assertTrue(a != c)
                self.assertFalse(a == c)
                self.assertNotEqual(repr(a), repr(c))
        self.assertEqual(repr(self.r.Point(3, 4)), "Quarel.Ruzuvud.Point {X=3, Y=4}")
        p = self.r.Point(3, 4)
        p.x = 4
        p.y = 3
        self.assertEqual(p, self.r.Point(4, 3))
        self.control.clear_call_log()
        self.assertTrue(p == p)
        self.assertEqual(self.control.call_log(), [])  # the same object: no CLR call

    def test_other_operands(self):
        r = self.r
        p = r.Point(1, 2)
        self.control.clear_call_log()
        self.assertFalse(p == 5)
        self.assertTrue(p != "a")
        self.assertEqual(self.control.call_log(), [])
        self.assertFalse(p == None)  # noqa: E711 -- None goes to the CLR Equals
        self.assertEqual([c[1] for c in self.control.call_log()], ["IsEqualsOfStc"])
        self.assertFalse(p == r.PointF(1, 2))
        self.assertFalse(r.Color.red == 0)

    def test_no_ordering_no_operators_no_subclassing(self):
        r = self.r
        for make, _ in self.values():
            a, b = make(), make()
            with self.subTest(repr(a)):
                for op in (lambda: a < b, lambda: a <= b, lambda: a > b, lambda: a >= b,
                           lambda: a + b, lambda: a - b, lambda: -a, lambda: a * 2,
                           lambda: len(a), lambda: a[0], lambda: iter(a)):
                    with self.assertRaises(TypeError):
                        op()
        for name in TYPES:
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    type("Derived", (getattr(r, name),), {})

    def test_struct_converters_take_other_structs_only_when_the_clr_agrees(self):
        r = self.r
        cases = [
            (r.ColorTranslator.to_ole, r.CmykColor, COLOR, "Color", TRANSLATOR, "call_000_ToOle"),
            (r.CmykColor.to_color_with_def_icc, r.Color, CMYK, "CmykColor", CMYK,
             "call_000_ToColorWithDefIcc"),
            (r.Point.round, r.Point, POINTF, "PointF", POINT, "call_000_Round"),
            (r.Point.create_from_size, r.SizeF, SIZE, "Size", POINT, "call_000_CreateFromSize"),
            (r.Size.ceiling, r.Size, SIZEF, "SizeF", SIZE, "call_000_Ceiling"),
            (r.SizeF.create_from_point_f, r.Point, POINTF, "PointF", SIZEF,
             "call_000_CreateFromPointF"),
            (r.Rectangle.round, r.Rectangle, RECTF, "RectangleF", RECT, "call_000_Round"),
            (r.RectangleF.union, r.Rectangle, RECTF, "RectangleF", RECTF, "call_000_Union"),
        ]
        for method, other, target, target_name, owner, entry in cases:
            with self.subTest(entry=entry, target=target_name):
                value = other()
                args = (value,) if entry != "call_000_Union" else (value, r.RectangleF())
                for wrong in (None, value):
                    with self.assertRaises(TypeError) as cm:
                        method(*((wrong,) + args[1:]))
                    self.assertEqual(str(cm.exception), "can't build %s value from '%s'"
                                     % (target_name, type(wrong).__name__ if wrong is None
                                        else type(wrong).__module__ + "." + type(wrong).__name__))
                self.gen.script(target, "btp_IsAssignable", True, count=1)
                self.gen.clear_calls()
                method(*args)
                self.assertEqual(self.gen.calls()[-1][:2], (owner, entry))
                self.assertEqual(self.gen.calls()[-1][2][0], self.logged(value))

    def test_class_and_interface_converters(self):
        r = self.r
        palette = r.ColorPalette([1])
        img = self.raster_image()
        self.control.clear_call_log()
        r.ColorPaletteHelper.has_transparent_colors(palette)
        r.ColorPaletteHelper.has_transparent_colors(None)
        r.ColorPaletteHelper.get_uniform_color_palette(img)
        self.assertEqual(self.clr_calls(IPALETTE), [])  # no assignability question
        self.assertEqual([c[2] for c in self.gen.calls()[-3:]],
                         [(self.logged(palette),), (None,), (self.logged(img),)])
        other = self.gen.instance(r.Image, "Quarel.Ruzuvud.Image")
        with self.assertRaises(TypeError) as cm:
            r.ColorPaletteHelper.has_transparent_colors(other)
        self.assertEqual(str(cm.exception),
                         "can't build IColorPalette value from 'quarel.ruzuvud.Image'")
        self.assertEqual(self.clr_calls(IPALETTE), ["btp_IsAssignable"])
        self.gen.script(IPALETTE, "btp_IsAssignable", True, count=1)
        r.ColorPaletteHelper.has_transparent_colors(other)
        self.assertEqual(self.gen.calls()[-1][2], (self.logged(other),))
        for value, text in ((r.Color(), "can't build RasterImage value from 'quarel.ruzuvud.Color'"),
                            (1, "can't build PixelDataFormat value from 'int'")):
            with self.assertRaises(TypeError) as cm:
                if isinstance(value, int):
                    r.PixelDataFormat.set_grayscale(value)
                else:
                    r.ColorPaletteHelper.get_uniform_color_palette(value)
            self.assertEqual(str(cm.exception), text)


class StaticMemberTest(ColoursTestCase):

    def test_the_named_colours_in_order(self):
        r = self.r
        field = type(r.Color.__dict__["red"])
        names = [k for k, v in r.Color.__dict__.items() if type(v) is field]
        self.assertEqual(names, [snake(n) for n in NAMED_COLOURS])
        self.assertEqual(len(names), 142)
        for clr, py in (("Firebrick", "firebrick"), ("LightGoldenrodYellow", "light_goldenrod_yellow"),
                        ("DarkSlateGray", "dark_slate_gray")):
            self.assertIn(py, names)
        self.gen.clear_calls()
        c = r.Color()
        for name in names:
            self.assertIs(type(getattr(r.Color, name)), r.Color)
            self.assertIs(type(getattr(c, name)), r.Color)
        getsa = [e for _, e in self.entries() if e.startswith("getsa_")]
        self.assertEqual(getsa[::2], ["getsa_" + n for n in NAMED_COLOURS])
        self.assertEqual(getsa[1::2], getsa[::2])
        self.assertIsNot(r.Color.red, r.Color.red)

    def test_pixel_formats_and_set_grayscale(self):
        r = self.r
        cls = r.PixelDataFormat
        field = type(r.Color.__dict__["red"])
        names = [k for k, v in cls.__dict__.items() if type(v) is field]
        self.assertEqual(names, [p for p, _ in PIXEL_FORMATS])
        self.gen.clear_calls()
        for name, _ in PIXEL_FORMATS:
            self.assertIsNone(getattr(cls, name))  # a null CLR result
        self.assertEqual([e for _, e in self.entries()], ["getsa_" + c for _, c in PIXEL_FORMATS])
        fmt = self.gen.instance(cls, "Quarel.Ruzuvud.PixelDataFormat")
        self.gen.clear_calls()
        self.addCleanup(cls.set_grayscale, None)
        self.assertIsNone(cls.set_grayscale(fmt))
        self.assertIs(type(cls.grayscale), cls)
        self.assertIsNone(cls.set_grayscale(None))
        self.assertIsNone(fmt.grayscale)
        self.assertEqual(self.gen.calls()[0][1:3], ("setsa_Grayscale", (self.logged(fmt),)))
        self.assertEqual(self.gen.calls()[2][1:3], ("setsa_Grayscale", (None,)))
        for call, text in ((lambda: cls.set_grayscale(5), "can't build PixelDataFormat value from 'int'"),
                           (lambda: cls.set_grayscale(value=None), None),
                           (lambda: cls.set_grayscale(), None),
                           (lambda: setattr(cls, "grayscale", None), None)):
            self.gen.clear_calls()
            with self.assertRaises(TypeError) as cm:
                call()
            if text:
                self.assertEqual(str(cm.exception), text)
            self.assertEqual(self.gen.calls(), [])

    def test_static_members_are_read_only_on_the_class_and_on_instances(self):
        r = self.r
        cases = [(r.Color, "alice_blue", r.Color()), (r.Point, "empty", r.Point()),
                 (r.SizeF, "empty", r.SizeF()), (r.RectangleF, "empty", r.RectangleF()),
                 (r.PixelDataFormat, "GRAYSCALE16",
                  self.gen.instance(r.PixelDataFormat, "Quarel.Ruzuvud.PixelDataFormat"))]
        for cls, name, obj in cases:
            with self.subTest(cls=cls, name=name):
                descriptor = cls.__dict__[name]
                self.assertEqual(repr(descriptor), "<attribute '%s' of '%s' objects>"
                                 % (name, "quarel.ruzuvud." + cls.__name__))
                self.gen.clear_calls()
                with self.assertRaises(TypeError):
                    setattr(cls, name, None)
                with self.assertRaises(AttributeError):
                    setattr(obj, name, None)
                with self.assertRaises(TypeError) as cm:
                    descriptor.__get__(None, 5)
                self.assertEqual(str(cm.exception),
                                 "descriptor '%s' needs a type, not 'int', as arg 2" % name)
                self.assertEqual(self.gen.calls(), [])
                self.assertIs(cls.__dict__[name], descriptor)

    def test_the_empty_values_read_anew(self):
        for name in STRUCTS[1:]:
            cls = getattr(self.r, name)
            with self.subTest(name):
                a, b = cls.empty, cls.empty
                self.assertIs(type(a), cls)
                self.assertIsNot(a, b)
                self.assertEqual(a, b)

    def test_mixed_members_through_the_type_and_an_instance(self):
        r = self.r
        for cls, clr, size in ((r.Rectangle, RECT, r.Size), (r.RectangleF, RECTF, r.SizeF)):
            with self.subTest(cls=cls):
                rect = cls()
                owner = "quarel.ruzuvud." + cls.__name__
                self.gen.clear_calls()
                self.assertIs(type(cls.inflate(rect, 1, 2)), cls)
                self.assertIsNone(rect.inflate(1, 2))
                self.assertIsNone(rect.inflate(size(1, 2)))
                self.assertIs(type(cls.intersect(rect, cls())), cls)
                self.assertIsNone(rect.intersect(cls()))
                self.assertEqual([e for _, e in self.entries() if not e.startswith("ctor")],
                                 ["call_000_Inflate", "call_001_Inflate", "call_002_Inflate",
                                  "call_000_Intersect", "call_001_Intersect"])
                self.assertEqual(self.gen.calls()[0][2], (self.logged(rect), 1, 2))
                self.assertEqual(self.gen.calls()[1][2][0], self.logged(rect))
                self.assert_messages(lambda: rect.inflate(rect, 1, 2), 2, {})
                with self.assertRaises(TypeError) as cm:
                    cls.inflate(1, 2)
                self.assertEqual(str(cm.exception), "can't build %s value from 'int'" % cls.__name__)
                with self.assertRaises(TypeError) as cm:
                    rect.intersect(rect, rect)
                self.assertIsInstance(cm.exception.args[0], str)
                self.assertIs(cls.inflate, cls.inflate)
                self.assertIsNot(rect.inflate, rect.inflate)
                self.assertEqual(repr(cls.inflate), "<extension method inflate of %s objects>" % owner)
                self.assertEqual(repr(rect.intersect), "<extension method intersect of %s object at %#x>"
                                 % (owner, id(rect)))
                descriptor = cls.__dict__["inflate"]
                self.assertEqual(repr(descriptor), "<method 'inflate' of '%s' objects>" % owner)
                with self.assertRaises(TypeError) as cm:
                    descriptor.__get__(r.Point(), r.Point)
                self.assertEqual(str(cm.exception),
                                 "descriptor 'inflate' for '%s' objects doesn't apply to a "
                                 "'quarel.ruzuvud.Point' object" % owner)
                with self.assertRaises(TypeError) as cm:
                    descriptor.__get__(None, 5)
                self.assertEqual(str(cm.exception),
                                 "descriptor 'inflate' needs a type, not 'int', as arg 2")


class ByReferenceTest(ColoursTestCase):

    def from_long(self, x, y, outs=(11, 22)):
        self.gen.script(POINT, "call_000_FromLong", outs=list(outs), count=1)
        self.gen.clear_calls()
        self.assertIsNone(self.r.Point.from_long(5, x, y))
        return self.gen.calls()[-1][2]

    def test_the_lists_carry_the_values_in_and_out(self):
        cases = [
            ([], [], (5, 0, 0), [11], [22]),
            ([None], [], (5, 0, 0), [11], [22]),
            ([5, "a"], [-3], (5, 5, -3), [11, "a"], [22]),
        ]
        for x, y, sent, x_after, y_after in cases:
            with self.subTest(x=list(x), y=list(y)):
                self.assertEqual(self.from_long(x, y), sent)
                self.assertEqual(x, x_after)
                self.assertEqual(y, y_after)
        both = []
        self.from_long(both, both)
        self.assertEqual(both, [22])  # x appended, then item 0 replaced by y
        kw = []
        self.gen.script(POINT, "call_000_FromLong", outs=[1, 2], count=1)
        self.r.Point.from_long(packed_point=7, y=kw, x=[])
        self.assertEqual(kw, [2])

    def test_refused_lists_make_no_call_and_failures_leave_the_lists(self):
        cases = [((1, 2), "argument should be empty list or list contains default value, not 'tuple'"),
                 (None, "argument should be empty list or list contains default value, not 'NoneType'"),
                 ([1.5], "integer argument expected, got 'float'")]
        for value, text in cases:
            with self.subTest(value=value):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    self.r.Point.from_long(5, [], value)
                self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.gen.calls(), [])
        self.gen.script(POINT, "call_000_FromLong", outs=[1, 2], count=1,
                        exception=("System.ArgumentException", "bad"))
        x, y = [], [9]
        with self.assertRaises(RuntimeError):
            self.r.Point.from_long(5, x, y)
        self.assertEqual((x, y), ([], [9]))


class ResultByRuntimeTypeTest(ColoursTestCase):

    def test_palette_results_take_the_registered_type_when_it_implements_the_interface(self):
        r = self.r
        cases = [("Quarel.Ruzuvud.ColorPalette", r.ColorPalette),
                 ("Quarel.Ruzuvud.IColorPalette", r.IColorPalette),
                 ("Quarel.Standin.SomePalette", r.IColorPalette),
                 ("Quarel.Ruzuvud.Image", r.IColorPalette)]
        for clr_type, cls in cases:
            with self.subTest(clr_type):
                self.gen.script(PALETTE_HELPER, "call_000_CreateMonochrome", new_object=clr_type,
                                count=1)
                palette = r.ColorPaletteHelper.create_monochrome()
                self.assertIs(type(palette), cls)
                self.assertEqual(self.gen.object_of(palette)[0], clr_type)
        self.assertIsNone(r.ColorPaletteHelper.create_8_bit())
        # ColorPalette results are of the declared type, whatever the runtime type
        self.gen.script(PALETTE_HELPER, "call_000_GetDownscalePalette",
                        new_object="Quarel.Standin.SomePalette", count=1)
        self.assertIs(type(r.ColorPaletteHelper.get_downscale_palette(None)), r.ColorPalette)
        palette = self.gen.instance(r.IColorPalette, "Quarel.Ruzuvud.IColorPalette")
        self.assertEqual(palette.entries_count, 0)
        self.assertEqual(list(palette.entries), [])


class CastHelperTest(ColoursTestCase):

    def test_fixed_answers_of_each_kind(self):
        r = self.r
        point = r.Point()
        fixed = [r.PointF(), r.Color(), r.Rectangle(), r.CmykColor(), r.ColorPalette([1]),
                 self.gen.instance(r.IColorPalette, "Quarel.Ruzuvud.IColorPalette"),
                 self.gen.instance(r.CmykColorHelper, "Quarel.Ruzuvud.CmykColorHelper")]
        self.control.clear_call_log()
        for obj in fixed:
            with self.subTest(type(obj).__name__):
                for arg in (42, point._type_of()):
                    result = obj._cast_from(arg)
                    self.assertEqual(result.status, 0)
                    self.assertIsNone(result.value)
        self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_Cast")], [])
        for cls in (r.CmykColorHelper, r.ColorPaletteHelper):
            with self.subTest(cls.__name__):
                self.control.clear_call_log()
                for helper in (cls._cast_to, cls._cast_as):
                    self.assertEqual(helper(point).status, 0)
                self.assertIs(cls._is_assignable(point), False)
                self.assertEqual(self.clr_calls(CMYK_HELPER) + self.clr_calls(PALETTE_HELPER), [])
                self.assertIsNotNone(cls._type_of())
        for cls in (r.CmykColorHelper, r.ColorPaletteHelper, r.IColorPalette):
            with self.assertRaises(TypeError) as cm:
                cls._reinterpret_obj(point)
            self.assertEqual(str(cm.exception),
                             "cannot convert from  'quarel.ruzuvud.Point' to 'quarel.ruzuvud.%s'"
                             % cls.__name__)
        for cls in (r.CmykColorHelper, r.ColorPaletteHelper, r.ColorTranslator, r.PixelDataFormat,
                    r.IColorPalette):
            with self.assertRaises(TypeError) as cm:
                cls()
            self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_the_clr_decides_the_other_casts(self):
        r = self.r
        cases = [(r.Point, POINT, r.Point(1, 2)), (r.Color, COLOR, r.Color()),
                 (r.PixelDataFormat, PIXEL,
                  self.gen.instance(r.PixelDataFormat, "Quarel.Ruzuvud.PixelDataFormat")),
                 (r.ColorTranslator, TRANSLATOR, r.ColorPalette([1])),
                 (r.IColorPalette, IPALETTE, r.ColorPalette([1]))]
        for cls, clr, obj in cases:
            with self.subTest(cls.__name__):
                for entry, helper in (("btp_CastTo", cls._cast_to), ("btp_CastAs", cls._cast_as)):
                    self.gen.script(clr, entry, value=0, count=1)
                    result = helper(obj)
                    self.assertEqual((result.status, result.value), (0, None))
                    self.gen.script(clr, entry, new_object="Quarel.Ruzuvud." + cls.__name__,
                                    status=2, count=1)
                    result = helper(obj)
                    self.assertEqual(result.status, 2)
                    self.assertIs(type(result.value), cls)
                    self.gen.script(clr, entry, value=0, status=-1, count=1,
                                    exception=("System.InvalidCastException", "no"))
                    with self.assertRaises(RuntimeError):
                        helper(obj)
                self.gen.script(clr, "btp_IsAssignable", True, count=1)
                self.assertIs(cls._is_assignable(obj), True)
                self.assertIs(cls._is_assignable(5), False)
                self.assertEqual(cls._cast_as(5).status, 0)

    def test_real_cast_from_of_point_size_and_size_f(self):
        r = self.r
        for cls, clr in ((r.Point, POINT), (r.Size, SIZE), (r.SizeF, SIZEF)):
            with self.subTest(cls.__name__):
                obj = cls()
                with self.assertRaises(TypeError) as cm:
                    obj._cast_from(42)
                self.assertEqual(str(cm.exception),
                                 "_cast_from() expects a .Net Type argument, got a int object")
                result = obj._cast_from(cls._type_of())
                self.assertEqual(result.status, 1)
                self.assertIsNotNone(result.value)
                self.assertEqual(obj._cast_from(r.Rectangle._type_of()).status, 0)
                self.gen.script(clr, "btp_CastFrom", new_object="Quarel.Ruzuvud.Rectangle",
                                status=-1, count=1)
                result = obj._cast_from(cls._type_of())
                self.assertEqual(result.status, -1)  # no exception: the value is taken
                self.assertIsNotNone(result.value)
        point = r.Point(1, 2)
        as_object = point._cast_from(r.Point._type_of()).value
        again = r.Point._reinterpret_obj(as_object)
        self.assertIs(type(again), r.Point)
        self.assertEqual(again, point)
        self.assertIsNot(again, point)
        with self.assertRaises(RuntimeError):
            r.Size._reinterpret_obj(as_object)  # the CLR side refuses a Point as a Size
        for cls in (r.Point, r.PointF, r.Color, r.PixelDataFormat, r.ColorTranslator):
            with self.assertRaises(TypeError) as cm:
                cls._reinterpret_obj(point)
            self.assertEqual(str(cm.exception), "_reinterpret_obj() expects a .Net Object argument, "
                             "got a quarel.ruzuvud.Point object")


class ClrFailureTest(ColoursTestCase):

    def test_a_clr_exception_in_a_group_is_final_and_leaks_nothing(self):
        r = self.r
        img = self.raster_image()
        rect = r.Rectangle()
        palette = r.ColorPalette([1])
        cases = [
            (COLOR, "call_001_FromArgb", lambda: r.Color.from_argb(1, 2, 3, 4)),
            (POINT, "ctor_000_Point", lambda: r.Point(3, 4)),
            (RECT, "call_000_Contains", lambda: rect.contains(1, 2)),
            (CMYK_HELPER, "call_001_ToCmyk", lambda: r.CmykColorHelper.to_cmyk(5)),
            (PIXEL, "call_000_GetRgb", lambda: r.PixelDataFormat.get_rgb(8)),
            (PALETTE_HELPER, "call_000_GetCloseImagePalette",
             lambda: r.ColorPaletteHelper.get_close_image_palette(img, 16)),
            (PALETTE, "ctor_001_ColorPalette", lambda: r.ColorPalette([1])),
            (PALETTE, "call_001_GetNearestColorIndex",
             lambda: palette.get_nearest_color_index(r.Color())),
            (INTRANGE, "ctor_001_IntRange", lambda: r.IntRange(0, 1, 2)),
        ]
        for clr, entry, call in cases:
            with self.subTest(entry):
                live = self.live()
                self.control.clear_call_log()
                self.control.throw_next(clr, entry, "System.InvalidOperationException", "broken")
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception),
                                 "Proxy error(System.InvalidOperationException): broken")
                self.assertEqual([c[1] for c in self.control.call_log() if c[0] == clr], [entry])
                gc.collect()
                self.assertEqual(self.live(), live)

    def test_a_result_beside_a_clr_exception_is_released(self):
        r = self.r
        cases = [
            (COLOR, "call_000_FromArgb", "Quarel.Ruzuvud.Color", lambda: r.Color.from_argb(1)),
            (COLOR, "getsa_Red", "Quarel.Ruzuvud.Color", lambda: r.Color.red),
            (PALETTE_HELPER, "call_000_Create4Bit", "Quarel.Ruzuvud.ColorPalette",
             lambda: r.ColorPaletteHelper.create_4_bit()),
            (POINT, "btp_CastTo", "Quarel.Ruzuvud.Point", lambda: r.Point._cast_to(r.Point())),
        ]
        for clr, entry, clr_type, call in cases:
            with self.subTest(entry):
                live = self.live()
                self.gen.script(clr, entry, new_object=clr_type, count=1,
                                exception=("System.Exception", "late"))
                with self.assertRaises(RuntimeError):
                    call()
                gc.collect()
                self.assertLessEqual(self.live(), live + 1)  # the scripted object itself
                self.gen.clear_scripts()
                gc.collect()

    def test_a_null_object_reaching_the_clr_side_is_a_clr_exception(self):
        cases = [(POINT, "get_X", None), (COLOR, "call_000_ToArgb", None),
                 (RECT, "call_000_Normalize", None), (POINT, "call_000_Round", 1),
                 (COLOR, "call_000_ToCmykColor", 1), (SIZE, "btp_IsAssignable", 1)]
        for clr, entry, kind in cases:
            with self.subTest(entry=entry, kind=kind):
                live = self.live()
                with self.assertRaises(RuntimeError) as cm:
                    self.gen.call_without_object(clr, entry, kind)
                self.assertTrue(str(cm.exception).startswith("Proxy error(System."), cm.exception)
                self.assertEqual(self.live(), live)


@support.standin_only(support.MISSING_METHOD)
class BindingFailureTest(unittest.TestCase):
    """A type whose wrapper class lacks an entry point (fresh interpreter)."""

    CASES = [
        ("Color", COLOR, "getsa_AliceBlue",
         ["r.Color.red", "r.Color().empty", "r.Color.yellow_green", "r.Color()",
          "r.Color.from_argb(1)", "r.Color._type_of()", "r.Color._cast_to(None)",
          "r.Color._is_assignable(image)"]),
        ("CmykColor", CMYK, "get_K", ["r.CmykColor()", "r.CmykColor.empty"]),
        ("Point", POINT, "getsa_Empty", ["r.Point(1, 2)", "r.Point.from_long(1, [], [])"]),
        ("PointF", POINTF, "btp_IsAssignable", ["r.PointF.empty"]),
        ("Rectangle", RECT, "call_001_Intersect", ["r.Rectangle.inflate(None, 1, 2)",
                                                   "r.Rectangle.empty"]),
        ("RectangleF", RECTF, "set_Bottom", ["r.RectangleF()"]),
        ("Size", SIZE, "btp_CastFrom", ["r.Size()"]),
        ("SizeF", SIZEF, "call_000_ToSize", ["r.SizeF._is_assignable(image)"]),
        ("CmykColorHelper", CMYK_HELPER, "btp_TypeOf", ["r.CmykColorHelper.get_c(1)"]),
        ("ColorPaletteHelper", PALETTE_HELPER, "call_000_HasTransparentColors",
         ["r.ColorPaletteHelper.create_monochrome()"]),
        ("PixelDataFormat", PIXEL, "setsa_Grayscale", ["r.PixelDataFormat.cmyk",
                                                       "r.PixelDataFormat.set_grayscale(None)"]),
        ("ColorTranslator", TRANSLATOR, "btp_CastAs", ["r.ColorTranslator.from_ole(1)"]),
        ("IntRange", INTRANGE, "set_Range", ["r.IntRange(0, 1)"]),
        ("IColorPalette", IPALETTE, "btp_CastTo", ["r.IColorPalette._type_of()"]),
        ("ColorPalette", PALETTE, "get_IsCompactPalette", ["r.ColorPalette([1])"]),
    ]

    def test_every_checked_use_raises_the_binding_message(self):
        lines = ["import quarel_standin", "import quarel_standin_gen"]
        for _, clr, entry, _ in self.CASES:
            lines.append("quarel_standin.set_missing(%r, %r)" % (clr, entry))
        lines += ["import quarel.ruzuvud as r",
                  "image = quarel_standin_gen.instance(r.Image, 'Quarel.Ruzuvud.Image')",
                  "def show(label, text):",
                  "    try:",
                  "        eval(text)",
                  "        print(label, '|', text, '|', 'ok')",
                  "    except TypeError as e:",
                  "        print(label, '|', text, '|', e, '|', e.__cause__)"]
        for name, _, _, probes in self.CASES:
            for probe in probes:
                lines.append("show(%r, %r)" % (name, probe))
        res = support.run_python("\n".join(lines) + "\n")
        self.assertEqual(res.returncode, 0, res)
        got = {}
        for line in res.stdout.splitlines():
            parts = line.split(" | ")
            if len(parts) >= 3:
                got[(parts[0], parts[1])] = parts[2:]
        for name, clr, entry, probes in self.CASES:
            for probe in probes:
                with self.subTest(probe):
                    self.assertEqual(got[(name, probe)], [missing_message(clr, entry), "None"])


SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class InstallerFailureTest(unittest.TestCase):

    def test_a_failed_static_member_fails_the_import_with_its_name(self):
        load = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1006)"
        cases = [("static:alice_blue", "quarel.ruzuvud.Color,alice_blue"),
                 ("static:yellow_green", "quarel.ruzuvud.Color,yellow_green"),
                 ("static:GRAYSCALE16", "quarel.ruzuvud.PixelDataFormat,GRAYSCALE16"),
                 ("static:intersect", "quarel.ruzuvud.Rectangle,intersect")]
        for point, names in cases:
            with self.subTest(point):
                env = {"RZV_TEST_FAIL": point,
                       "PYTHONPATH": os.pathsep.join([SEAMS_DIR] +
                                                     os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
                res, chain = support.import_chain(env=env)
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain, [load, "ImportError: Type initialization internal error "
                                         "(-1020) <%s>" % names,
                                         "MemoryError: injected failure: %s" % point])


class MendTest(ColoursTestCase):

    def test_init_again_replaces_the_handle_only_on_success(self):
        r = self.r
        cases = [(r.Point(1, 2), (3, 4), POINT, "ctor_000_Point"),
                 (r.Color(), (), COLOR, "ctor_000_Color"),
                 (r.Rectangle(), (1, 2, 3, 4), RECT, "ctor_000_Rectangle"),
                 (r.CmykColor(), (), CMYK, "ctor_000_CmykColor"),
                 (r.ColorPalette([1]), ([2],), PALETTE, "ctor_001_ColorPalette"),
                 (r.IntRange(0, 1), (0, 5, 1), INTRANGE, "ctor_001_IntRange")]
        for obj, args, clr, entry in cases:
            with self.subTest(entry):
                first = self.gen.object_of(obj)
                live = self.live()
                obj.__init__(*args)
                second = self.gen.object_of(obj)
                self.assertNotEqual(first, second)
                self.assertEqual(self.live(), live)
                self.control.throw_next(clr, entry, "System.Exception", "no")
                with self.assertRaises(RuntimeError):
                    obj.__init__(*args)
                self.assertEqual(self.gen.object_of(obj), second)
                with self.assertRaises(TypeError):
                    obj.__init__(object(), object(), object(), object(), object())
                self.assertEqual(self.gen.object_of(obj), second)
                self.assertEqual(self.live(), live)

    def test_deleting_a_property_is_refused_before_any_conversion(self):
        r = self.r
        cases = [(r.Point(1, 2), "x"), (r.PointF(), "y"), (r.Rectangle(), "location"),
                 (r.RectangleF(), "bottom"), (r.Size(), "width"), (r.SizeF(), "height"),
                 (r.IntRange(0, 1), "range")]
        for obj, name in cases:
            with self.subTest(name=name, type=type(obj).__name__):
                before = repr(obj)
                self.control.clear_call_log()
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.control.call_log(), [])
                self.assertEqual(repr(obj), before)
        for obj, name in ((r.Color(), "r"), (r.Point(), "is_empty")):
            with self.assertRaises(AttributeError):
                delattr(obj, name)

    def test_empty_instances_are_refused_before_the_clr(self):
        r = self.r
        for cls, call in ((r.Point, lambda p: p.to_long()), (r.Color, lambda c: c.r),
                          (r.Rectangle, lambda q: r.Rectangle.union(q, q)),
                          (r.ColorPalette, lambda p: r.ColorPaletteHelper.has_transparent_colors(p))):
            with self.subTest(cls.__name__):
                empty = cls.__new__(cls)
                self.gen.clear_calls()
                with self.assertRaises(TypeError):
                    call(empty)
                self.assertEqual(self.gen.calls(), [])


class NoLeakTest(ColoursTestCase):
    """Repeated calls of each member family keep the live CLR objects and the
    reference counts of their arguments steady."""

    def families(self):
        r = self.r
        f = io.BytesIO(b"icc")
        entries = [1, 2]
        colour = r.Color()
        rect = r.Rectangle(1, 2, 3, 4)
        palette = r.ColorPalette(entries)
        img = self.raster_image()
        xs, ys = [], []
        return [
            ("ctor", lambda: (r.Point(3, 4), r.SizeF(1, 2), r.ColorPalette(entries), r.IntRange(entries))),
            ("group", lambda: (r.Color.from_argb(1, colour), r.Color.to_cmyk_icc(colour, f, f),
                               r.CmykColorHelper.to_cmyk_icc([colour]))),
            ("failing group", lambda: self.swallow(lambda: r.Color.from_argb(None))),
            ("static", lambda: (r.Point.round(r.PointF(1, 2)), r.ColorTranslator.to_html(colour))),
            ("named", lambda: (r.Color.red, r.Point.empty, r.PixelDataFormat.cmyk)),
            ("mixed", lambda: (r.Rectangle.inflate(rect, 1, 2), rect.inflate(1, 2), rect.intersect(rect))),
            ("by-ref", lambda: (r.Point.from_long(5, xs, ys), xs.clear())),
            ("props", lambda: (rect.location, setattr(rect, "size", r.Size(1, 1)), colour.name,
                               palette.entries_count)),
            ("palette", lambda: (r.ColorPaletteHelper.get_close_image_palette(img, 8),
                                 r.ColorPaletteHelper.has_transparent_colors(palette),
                                 palette.get_nearest_color_index(colour))),
            ("casts", lambda: (r.Point._cast_to(r.Point()), r.Color._cast_as(colour),
                               r.Point()._cast_from(r.Point._type_of()), r.Color._is_assignable(colour),
                               r.IColorPalette._cast_to(palette))),
            ("values", lambda: (hash(colour), repr(rect), rect == r.Rectangle(), colour.get_type())),
        ]

    def swallow(self, call):
        try:
            call()
        except TypeError:
            pass

    def test_no_handle_or_reference_is_left_behind(self):
        self.gen.set_logging(False)
        self.addCleanup(self.gen.set_logging, True)
        self.gen.script(PALETTE_HELPER, "call_000_GetCloseImagePalette",
                        new_object="Quarel.Ruzuvud.ColorPalette")
        self.gen.script(POINT, "btp_CastTo", new_object="Quarel.Ruzuvud.Point", status=1)
        for name, family in self.families():
            with self.subTest(name):
                for _ in range(20):
                    family()
                gc.collect()
                live = self.live()
                total = getattr(sys, "gettotalrefcount", lambda: 0)()
                for _ in range(300):
                    family()
                gc.collect()
                self.assertEqual(self.live(), live)
                self.assertLessEqual(getattr(sys, "gettotalrefcount", lambda: 0)() - total, 50)

    def test_arguments_keep_their_reference_counts(self):
        r = self.r
        colour = r.Color()
        entries = [1, 2]
        text = "#ffffff" + "x" * 3
        before = [sys.getrefcount(o) for o in (colour, entries, text)]
        for _ in range(200):
            r.Color.from_argb(1, colour)
            r.ColorPalette(entries, True)
            r.ColorTranslator.from_html(text)
            self.swallow(lambda: r.Color.to_cmyk_icc(entries, entries, entries))
        self.assertEqual([sys.getrefcount(o) for o in (colour, entries, text)], before)


if __name__ == "__main__":
    unittest.main()
