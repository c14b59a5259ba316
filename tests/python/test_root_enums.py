"""The 44 root enumerations against their tables, the converters at every
width and at the boundaries, the flag and alias cases, the statuses each
method turns into results, pickling, and the enum-module road of the 3.5
build (forced in the test build)."""
import enum
import os
import pickle
import sys
import unittest

import generated_case as gcase
import support
import test_generated_model as gm

INT, FLAG = False, True
WIDTHS = {"Int32": 0, "Int16": 1, "Byte": 2, "UInt16": 3, "UInt32": 4, "UInt64": 5}
EIGHT = [("_type_of", "static"), ("_cast_to", "static"), ("_cast_from", "instance"),
         ("_reinterpret_obj", "static"), ("_as_uni_enum", "instance"), ("_cast_as", "static"),
         ("_is_assignable", "static"), ("get_type", "instance")]
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
GRAPHICS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Graphics_117B0A54"
FONT = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Font_4F04612E"
PEN = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Pen_CF3D9612"
ROTATE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RotateFl_DEAB06DD"
COMPOSITING = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Composit_197D4963"

# (name, flag enumeration, width, Python-to-CLR converter, CLR-to-Python
# converter, "NAME=value ..." in creation order)
ENUMS = [
    ('AnimationDisposalMethods', INT, 'Int32', True, True,
     'PRESERVE=0 BACKGROUND=1 PREVIOUS=2'),
    ('CacheType', INT, 'Int32', True, True,
     'AUTO=0 CACHE_ON_DISK_ONLY=1 CACHE_IN_MEMORY_ONLY=2'),
    ('CharacterSet', INT, 'Int32', True, True,
     'ANSI=0 DEFAULT=1 SYMBOL=2 SHIFTJIS=128 HANGEUL=129 HANGUL=129 GB2312=134 '
     'CHINESE_BIG5=136 OEM=255 JOHAB=130 HEBREW=177 ARABIC=178 GREEK=161 TURKISH=162 '
     'VIETNAMESE=163 THAI=222 EASTEUROPE=238 RUSSIAN=204 MAC=77 BALTIC=186'),
    ('ColorAdjustType', INT, 'Int32', True, False,
     'DEFAULT=0 BITMAP=1 BRUSH=2 PEN=3 TEXT=4 COUNT=5 ANY=6'),
    ('ColorChannelFlag', INT, 'Int32', True, False,
     'COLOR_CHANNEL_C=0 COLOR_CHANNEL_M=1 COLOR_CHANNEL_Y=2 COLOR_CHANNEL_K=3 '
     'COLOR_CHANNEL_LAST=4'),
    ('ColorCompareMethod', INT, 'Int32', True, True,
     'EUCLIDIAN=0'),
    ('ColorMatrixFlag', INT, 'Int32', True, False,
     'DEFAULT=0 SKIP_GRAYS=1 ALT_GRAYS=2'),
    ('ColorQuantizationMethod', INT, 'Int32', True, True,
     'NONE=0 POPULARITY=1'),
    ('CompositingQuality', INT, 'Int32', True, True,
     'INVALID=-1 DEFAULT=0 HIGH_SPEED=1 HIGH_QUALITY=2 GAMMA_CORRECTED=3 ASSUME_LINEAR=4'),
    ('DashCap', INT, 'Int32', True, True,
     'FLAT=0 ROUND=2 TRIANGLE=3'),
    ('DashStyle', INT, 'Int32', True, True,
     'SOLID=0 DASH=1 DOT=2 DASH_DOT=3 DASH_DOT_DOT=4 CUSTOM=5'),
    ('DataRecoveryMode', INT, 'Int32', True, True,
     'NONE=0 CONSISTENT_RECOVER=1 MAXIMAL_RECOVER=2'),
    ('DitheringMethod', INT, 'Int32', True, True,
     'THRESHOLD_DITHERING=0 FLOYD_STEINBERG_DITHERING=1'),
    ('DitheringMethods', INT, 'Int32', True, True,
     'PALETTE_IGNORE=0 PALETTE_CONVERSION=1 CUSTOM_CONVERTER=2'),
    ('FileFormat', FLAG, 'UInt64', True, True,
     'UNKNOWN=0 CUSTOM=1 BMP=2 GIF=4 JPEG=8 PNG=16 TIFF=32 PSD=64 PDF=128 ICO=256 JPEG2000=512 '
     'DJVU=1024 WEBP=2048 EMF=4096 DICOM=8192 SVG=16384 WMF=32768 DNG=65536 ODG=131072 '
     'EPS=262144 CDR=524288 CMX=1048576 OTG=2097152 HTML_5_CANVAS=4194304 APNG=8388608 '
     'TGA=16777216 DXF=33554432 EMZ=67108864 WMZ=134217728 SVGZ=268435456 F_ODG=536870912 '
     'AVIF=1073741824 BIG_TIFF=2147483648'),
    ('FillMode', INT, 'Int32', True, True,
     'ALTERNATE=0 WINDING=1'),
    ('FontStyle', FLAG, 'Int32', True, True,
     'REGULAR=0 BOLD=1 ITALIC=2 UNDERLINE=4 STRIKEOUT=8'),
    ('GraphicsUnit', INT, 'Int32', True, True,
     'WORLD=0 DISPLAY=1 PIXEL=2 POINT=3 INCH=4 DOCUMENT=5 MILLIMETER=6'),
    ('HatchStyle', INT, 'Int32', True, True,
     'HORIZONTAL=0 MIN=0 VERTICAL=1 FORWARD_DIAGONAL=2 BACKWARD_DIAGONAL=3 CROSS=4 '
     'LARGE_GRID=4 MAX=4 DIAGONAL_CROSS=5 PERCENT05=6 PERCENT10=7 PERCENT20=8 PERCENT25=9 '
     'PERCENT30=10 PERCENT40=11 PERCENT50=12 PERCENT60=13 PERCENT70=14 PERCENT75=15 '
     'PERCENT80=16 PERCENT90=17 LIGHT_DOWNWARD_DIAGONAL=18 LIGHT_UPWARD_DIAGONAL=19 '
     'DARK_DOWNWARD_DIAGONAL=20 DARK_UPWARD_DIAGONAL=21 WIDE_DOWNWARD_DIAGONAL=22 '
     'WIDE_UPWARD_DIAGONAL=23 LIGHT_VERTICAL=24 LIGHT_HORIZONTAL=25 NARROW_VERTICAL=26 '
     'NARROW_HORIZONTAL=27 DARK_VERTICAL=28 DARK_HORIZONTAL=29 DASHED_DOWNWARD_DIAGONAL=30 '
     'DASHED_UPWARD_DIAGONAL=31 DASHED_HORIZONTAL=32 DASHED_VERTICAL=33 SMALL_CONFETTI=34 '
     'LARGE_CONFETTI=35 ZIG_ZAG=36 WAVE=37 DIAGONAL_BRICK=38 HORIZONTAL_BRICK=39 WEAVE=40 '
     'PLAID=41 DIVOT=42 DOTTED_GRID=43 DOTTED_DIAMOND=44 SHINGLE=45 TRELLIS=46 SPHERE=47 '
     'SMALL_GRID=48 SMALL_CHECKER_BOARD=49 LARGE_CHECKER_BOARD=50 OUTLINED_DIAMOND=51 '
     'SOLID_DIAMOND=52'),
    ('HotkeyPrefix', INT, 'Int32', True, True,
     'NONE=0 SHOW=1 HIDE=2'),
    ('ImageFilterType', INT, 'Int32', True, True,
     'NONE=0 BIG_RECTANGULAR=1 SMALL_RECTANGULAR=2'),
    ('InterpolationMode', INT, 'Int32', True, True,
     'INVALID=-1 DEFAULT=0 LOW=1 HIGH=2 BILINEAR=3 BICUBIC=4 NEAREST_NEIGHBOR=5 '
     'HIGH_QUALITY_BILINEAR=6 HIGH_QUALITY_BICUBIC=7'),
    ('KnownColor', INT, 'Int32', True, True,
     'TRANSPARENT=27 ALICE_BLUE=28 ANTIQUE_WHITE=29 AQUA=30 AQUAMARINE=31 AZURE=32 BEIGE=33 '
     'BISQUE=34 BLACK=35 BLANCHED_ALMOND=36 BLUE=37 BLUE_VIOLET=38 BROWN=39 BURLY_WOOD=40 '
     'CADET_BLUE=41 CHARTREUSE=42 CHOCOLATE=43 CORAL=44 CORNFLOWER_BLUE=45 CORNSILK=46 '
     'CRIMSON=47 CYAN=48 DARK_BLUE=49 DARK_CYAN=50 DARK_GOLDENROD=51 DARK_GRAY=52 '
     'DARK_GREEN=53 DARK_KHAKI=54 DARK_MAGENTA=55 DARK_OLIVE_GREEN=56 DARK_ORANGE=57 '
     'DARK_ORCHID=58 DARK_RED=59 DARK_SALMON=60 DARK_SEA_GREEN=61 DARK_SLATE_BLUE=62 '
     'DARK_SLATE_GRAY=63 DARK_TURQUOISE=64 DARK_VIOLET=65 DEEP_PINK=66 DEEP_SKY_BLUE=67 '
     'DIM_GRAY=68 DODGER_BLUE=69 FIREBRICK=70 FLORAL_WHITE=71 FOREST_GREEN=72 FUCHSIA=73 '
     'GAINSBORO=74 GHOST_WHITE=75 GOLD=76 GOLDENROD=77 GRAY=78 GREEN=79 GREEN_YELLOW=80 '
     'HONEYDEW=81 HOT_PINK=82 INDIAN_RED=83 INDIGO=84 IVORY=85 KHAKI=86 LAVENDER=87 '
     'LAVENDER_BLUSH=88 LAWN_GREEN=89 LEMON_CHIFFON=90 LIGHT_BLUE=91 LIGHT_CORAL=92 '
     'LIGHT_CYAN=93 LIGHT_GOLDENROD_YELLOW=94 LIGHT_GRAY=95 LIGHT_GREEN=96 LIGHT_PINK=97 '
     'LIGHT_SALMON=98 LIGHT_SEA_GREEN=99 LIGHT_SKY_BLUE=100 LIGHT_SLATE_GRAY=101 '
     'LIGHT_STEEL_BLUE=102 LIGHT_YELLOW=103 LIME=104 LIME_GREEN=105 LINEN=106 MAGENTA=107 '
     'MAROON=108 MEDIUM_AQUAMARINE=109 MEDIUM_BLUE=110 MEDIUM_ORCHID=111 MEDIUM_PURPLE=112 '
     'MEDIUM_SEA_GREEN=113 MEDIUM_SLATE_BLUE=114 MEDIUM_SPRING_GREEN=115 MEDIUM_TURQUOISE=116 '
     'MEDIUM_VIOLET_RED=117 MIDNIGHT_BLUE=118 MINT_CREAM=119 MISTY_ROSE=120 MOCCASIN=121 '
     'NAVAJO_WHITE=122 NAVY=123 OLD_LACE=124 OLIVE=125 OLIVE_DRAB=126 ORANGE=127 '
     'ORANGE_RED=128 ORCHID=129 PALE_GOLDENROD=130 PALE_GREEN=131 PALE_TURQUOISE=132 '
     'PALE_VIOLET_RED=133 PAPAYA_WHIP=134 PEACH_PUFF=135 PERU=136 PINK=137 PLUM=138 '
     'POWDER_BLUE=139 PURPLE=140 RED=141 ROSY_BROWN=142 ROYAL_BLUE=143 SADDLE_BROWN=144 '
     'SALMON=145 SANDY_BROWN=146 SEA_GREEN=147 SEA_SHELL=148 SIENNA=149 SILVER=150 '
     'SKY_BLUE=151 SLATE_BLUE=152 SLATE_GRAY=153 SNOW=154 SPRING_GREEN=155 STEEL_BLUE=156 '
     'TAN=157 TEAL=158 THISTLE=159 TOMATO=160 TURQUOISE=161 VIOLET=162 WHEAT=163 WHITE=164 '
     'WHITE_SMOKE=165 YELLOW=166 YELLOW_GREEN=167'),
    ('LineCap', INT, 'Int32', True, True,
     'FLAT=0 SQUARE=1 ROUND=2 TRIANGLE=3 NO_ANCHOR=16 SQUARE_ANCHOR=17 ROUND_ANCHOR=18 '
     'DIAMOND_ANCHOR=19 ARROW_ANCHOR=20 ANCHOR_MASK=240 CUSTOM=255'),
    ('LineJoin', INT, 'Int32', True, True,
     'MITER=0 BEVEL=1 ROUND=2 MITER_CLIPPED=3'),
    ('MatrixOrder', INT, 'Int32', True, False,
     'PREPEND=0 APPEND=1'),
    ('PaletteMiningMethod', INT, 'Int32', True, False,
     'USE_CURRENT_PALETTE=0 COLOR_CLUSTERING=1 HISTOGRAM=2'),
    ('PdfComplianceVersion', INT, 'Int32', True, True,
     'PDF15=0 PDF_A1A=1 PDF_A1B=2'),
    ('PenAlignment', INT, 'Int32', True, True,
     'CENTER=0 INSET=1 OUTSET=2 LEFT=3 RIGHT=4'),
    ('PenType', INT, 'Int32', False, True,
     'SOLID_COLOR=0 HATCH_FILL=1 TEXTURE_FILL=2 PATH_GRADIENT=3 LINEAR_GRADIENT=4'),
    ('PixelFormat', INT, 'Int32', False, True,
     'GRAYSCALE=0 BGR=1 RGB=2 Y_CB_CR=3 CMYK=4 YCCK=5 CIE_LAB=6'),
    ('ProcessingType', INT, 'Int32', False, False,
     'DEFAULT=0 INTERLACED8=1'),
    ('ResizeType', INT, 'Int32', True, True,
     'NONE=0 LEFT_TOP_TO_LEFT_TOP=1 RIGHT_TOP_TO_RIGHT_TOP=2 RIGHT_BOTTOM_TO_RIGHT_BOTTOM=3 '
     'LEFT_BOTTOM_TO_LEFT_BOTTOM=4 CENTER_TO_CENTER=5 LANCZOS_RESAMPLE=6 '
     'NEAREST_NEIGHBOUR_RESAMPLE=7 ADAPTIVE_RESAMPLE=8 BILINEAR_RESAMPLE=9 '
     'HIGH_QUALITY_RESAMPLE=10 CATMULL_ROM=11 CUBIC_CONVOLUTION=12 CUBIC_B_SPLINE=13 '
     'MITCHELL=14 SIN_C=15 BELL=16'),
    ('ResolutionUnit', INT, 'Byte', True, True,
     'NONE=0 INCH=1 CM=2'),
    ('RotateFlipType', INT, 'Int32', True, False,
     'ROTATE_NONE_FLIP_NONE=0 ROTATE_90_FLIP_NONE=1 ROTATE_180_FLIP_NONE=2 '
     'ROTATE_270_FLIP_NONE=3 ROTATE_NONE_FLIP_X=4 ROTATE_90_FLIP_X=5 ROTATE_180_FLIP_X=6 '
     'ROTATE_270_FLIP_X=7 ROTATE_NONE_FLIP_Y=8 ROTATE_90_FLIP_Y=9 ROTATE_180_FLIP_Y=10 '
     'ROTATE_270_FLIP_Y=11 ROTATE_NONE_FLIP_XY=12 ROTATE_90_FLIP_XY=13 ROTATE_180_FLIP_XY=14 '
     'ROTATE_270_FLIP_XY=15'),
    ('SeekOrigin', INT, 'Int32', True, False,
     'BEGIN=0 CURRENT=1 END=2'),
    ('SmoothingMode', INT, 'Int32', True, True,
     'INVALID=-1 DEFAULT=0 HIGH_SPEED=1 HIGH_QUALITY=2 NONE=3 ANTI_ALIAS=4'),
    ('StringAlignment', INT, 'Int32', True, True,
     'NEAR=0 CENTER=1 FAR=2'),
    ('StringDigitSubstitute', INT, 'Int32', True, True,
     'USER=0 NONE=1 NATIONAL=2 TRADITIONAL=3'),
    ('StringFormatFlags', FLAG, 'Int32', True, True,
     'DIRECTION_RIGHT_TO_LEFT=1 DIRECTION_VERTICAL=2 FIT_BLACK_BOX=4 DISPLAY_FORMAT_CONTROL=32 '
     'NO_FONT_FALLBACK=1024 MEASURE_TRAILING_SPACES=2048 NO_WRAP=4096 LINE_LIMIT=8192 '
     'NO_CLIP=16384 EXACT_ALIGNMENT=32768'),
    ('StringTrimming', INT, 'Int32', True, True,
     'NONE=0 CHARACTER=1 WORD=2 ELLIPSIS_CHARACTER=3 ELLIPSIS_WORD=4 ELLIPSIS_PATH=5'),
    ('TextRenderingHint', INT, 'Int32', True, True,
     'SYSTEM_DEFAULT=0 SINGLE_BIT_PER_PIXEL_GRID_FIT=1 SINGLE_BIT_PER_PIXEL=2 '
     'ANTI_ALIAS_GRID_FIT=3 ANTI_ALIAS=4 CLEAR_TYPE_GRID_FIT=5'),
    ('WarpMode', INT, 'Int32', True, False,
     'PERSPECTIVE=0 BILINEAR=1'),
    ('WrapMode', INT, 'Int32', True, True,
     'TILE=0 TILE_FLIP_X=1 TILE_FLIP_Y=2 TILE_FLIP_XY=3 CLAMP=4'),
]


def pairs(text):
    return [(p.split("=")[0], int(p.split("=")[1])) for p in text.split()]


class TableTest(gcase.GeneratedTestCase):

    def test_every_root_enumeration(self):
        model = dict((e["name"], e) for e in gm.load_model()["enums"]
                     if e["module"] == "quarel.ruzuvud")
        self.assertEqual(sorted(model), sorted(row[0] for row in ENUMS))
        for name, flags, width, to_clr, to_py, members in ENUMS:
            with self.subTest(name):
                cls = getattr(self.r, name)
                self.assertTrue(issubclass(cls, enum.IntFlag if flags else enum.IntEnum))
                if not flags:
                    self.assertFalse(issubclass(cls, enum.IntFlag))
                self.assertEqual((cls.__name__, cls.__qualname__, cls.__module__),
                                 (name, name, "quarel.ruzuvud"))
                expected = pairs(members)
                self.assertEqual([(n, m.value) for n, m in cls.__members__.items()], expected)
                first = {}
                for n, v in expected:
                    first.setdefault(v, n)
                    # a repeated value makes the later name an alias of the first
                    self.assertIs(cls.__members__[n], cls.__members__[first[v]])
                if not flags:  # what a flag type iterates over differs between versions
                    self.assertEqual([m.name for m in cls],
                                     [n for n, v in expected if first[v] == n])
                own = vars(cls)
                self.assertIs(own["_quarel_clr_castable_obj"], Ellipsis)
                self.assertEqual([k for k in own if k in dict(EIGHT)], [k for k, _ in EIGHT])
                for attr, kind in EIGHT:
                    self.assertEqual(type(own[attr]).__name__,
                                     "_StaticMethodDescrType" if kind == "static"
                                     else "_InstanceMethodDescrType")
                e = model[name]
                self.assertEqual((e["underlying"], e["converters"]["to_clr"],
                                  e["converters"]["to_py"]), (width, to_clr, to_py))

    def test_the_aliases(self):
        cs, hs = self.r.CharacterSet, self.r.HatchStyle
        self.assertIs(cs.HANGUL, cs.HANGEUL)
        self.assertEqual((len(cs), len(cs.__members__)), (19, 20))
        self.assertIs(hs.MIN, hs.HORIZONTAL)
        self.assertIs(hs.LARGE_GRID, hs.CROSS)
        self.assertIs(hs.MAX, hs.CROSS)
        self.assertEqual((len(hs), len(hs.__members__)), (53, 56))

    def test_members_pickle_by_reference(self):
        ff = self.r.FileFormat
        for value in (self.r.RotateFlipType.ROTATE_90_FLIP_X, self.r.KnownColor.RED,
                      ff.BMP, ff.BMP | ff.PNG, self.r.ResolutionUnit.CM):
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                with self.subTest(value=value, protocol=protocol):
                    back = pickle.loads(pickle.dumps(value, protocol))
                    self.assertEqual(back, value)
                    self.assertIs(type(back), type(value))
                    if value in list(type(value)):
                        self.assertIs(back, value)


WIDE = """
import enum
class Wide(enum.IntEnum):
    MINUS_ONE = -1
    ZERO = 0
    I16_MIN = -32768
    U8_MAX = 255
    U8_OVER = 0x1FF
    U16_MAX = 65535
    U16_OVER = 0x1FFFF
    I16_OVER = 0x18000
    I32_OVER = 2 ** 31
    U32_MAX = 2 ** 32 - 1
    U32_OVER = 2 ** 32 + 5
    I64_OVER = 2 ** 63
    U64_MAX = 2 ** 64 - 1
    U64_OVER = 2 ** 64
import quarel.ruzuvud as r
th = r._wrpgen._testhooks
"""


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class WidthTest(unittest.TestCase):
    """Every width's reading and making functions, through the converters
    that generated code calls (the test build's hooks)."""

    def run_hooks(self, code):
        env = {"PYTHONPATH": os.pathsep.join([SEAMS_DIR] +
                                             os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
        res = support.run_python(WIDE + code, env=env)
        self.assertEqual(res.returncode, 0, res)
        return [eval(line) for line in res.stdout.splitlines()]

    def test_reading_cuts_to_the_low_bits_and_refuses_what_the_c_type_cannot_hold(self):
        cases = [
            ("Int32", "MINUS_ONE", -1), ("Int32", "I32_OVER", -2 ** 31), ("Int32", "U32_OVER", 5),
            ("Int32", "I64_OVER", "OverflowError"),
            ("Int16", "MINUS_ONE", -1), ("Int16", "I16_OVER", -32768), ("Int16", "U8_OVER", 0x1FF),
            ("Byte", "U8_MAX", 255), ("Byte", "U8_OVER", 255), ("Byte", "I32_OVER", 0),
            ("Byte", "MINUS_ONE", "OverflowError"),
            ("UInt16", "U16_OVER", 65535), ("UInt16", "MINUS_ONE", "OverflowError"),
            ("UInt32", "U32_MAX", 2 ** 32 - 1), ("UInt32", "U32_OVER", 5),
            ("UInt32", "MINUS_ONE", "OverflowError"),
            ("UInt64", "U64_MAX", 2 ** 64 - 1), ("UInt64", "I64_OVER", 2 ** 63),
            ("UInt64", "MINUS_ONE", "OverflowError"), ("UInt64", "U64_OVER", "OverflowError"),
        ]
        got = self.run_hooks("""
cases = %r
for width, name in cases:
    try:
        print(repr(th.enum_to_clr(Wide, width, Wide[name])))
    except OverflowError:
        print(repr("OverflowError"))
""" % [(WIDTHS[w], n) for w, n, _ in cases])
        sizes = {"Int32": 4, "Int16": 2, "Byte": 1, "UInt16": 2, "UInt32": 4, "UInt64": 8}
        for (width, name, expected), result in zip(cases, got):
            with self.subTest(width=width, member=name):
                if expected == "OverflowError":
                    self.assertEqual(result, expected)
                    continue
                stored, raw = result
                self.assertEqual(stored, expected)
                # nothing beyond the width's bytes is written
                mask = (1 << (8 * sizes[width])) - 1
                self.assertEqual(raw & ~mask & (2 ** 64 - 1), 0xAAAAAAAAAAAAAAAA & ~mask)
        self.assertEqual(len(got), len(cases))

    def test_making_sign_extends_signed_widths_only(self):
        cases = [("Int32", 0xFFFFFFFF, "MINUS_ONE"), ("Int16", 0xFFFF, "MINUS_ONE"),
                 ("Int16", 0x8000, "I16_MIN"), ("Byte", 0xFF, "U8_MAX"),
                 ("UInt16", 0xFFFF, "U16_MAX"), ("UInt32", 0xFFFFFFFF, "U32_MAX"),
                 ("UInt64", 2 ** 64 - 1, "U64_MAX"), ("UInt64", 2 ** 63, "I64_OVER"),
                 ("Int32", 7, "ValueError")]
        got = self.run_hooks("""
for width, bits in %r:
    try:
        print(repr(th.enum_to_py(Wide, width, bits).name))
    except ValueError:
        print(repr("ValueError"))
""" % [(WIDTHS[w], b) for w, b, _ in cases])
        self.assertEqual(got, [name for _, _, name in cases])


class ConverterTest(gcase.GeneratedTestCase):

    def last_args(self):
        return self.gen.calls()[-1][2]

    def test_members_cross_as_their_width(self):
        r = self.r
        g = self.gen.instance(r.Graphics, "Quarel.Ruzuvud.Graphics")
        g.compositing_quality = r.CompositingQuality.INVALID
        self.assertEqual(self.last_args()[1], -1)
        pen = self.gen.instance(r.Pen, "Quarel.Ruzuvud.Pen")
        pen.dash_cap = r.DashCap.TRIANGLE
        self.assertEqual(self.last_args()[1], 3)
        ff, find = r.FileFormat, r.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format
        find(ff.BIG_TIFF)
        self.assertEqual(self.last_args()[0], 2 ** 31)
        find(ff.BMP | ff.PNG)
        self.assertEqual(self.last_args()[0], 18)
        r.StringFormat(r.StringFormatFlags.NO_WRAP | r.StringFormatFlags.NO_CLIP)
        self.assertEqual(self.last_args()[0], 20480)
        r.Font("Arial", 10.0, r.FontStyle.BOLD | r.FontStyle.ITALIC, r.GraphicsUnit.PIXEL,
               r.CharacterSet.HANGUL)
        self.assertEqual(self.last_args()[-1], 129)

    def test_clr_values_become_members(self):
        r = self.r
        g = self.gen.instance(r.Graphics, "Quarel.Ruzuvud.Graphics")
        font = self.gen.instance(r.Font, "Quarel.Ruzuvud.Font")
        pen = self.gen.instance(r.Pen, "Quarel.Ruzuvud.Pen")
        self.gen.script(GRAPHICS, "get_CompositingQuality", -1, count=1)
        self.assertIs(g.compositing_quality, r.CompositingQuality.INVALID)
        self.gen.script(FONT, "get_CharacterSet", 129, count=1)
        self.assertIs(font.character_set, r.CharacterSet.HANGEUL)
        self.gen.script(PEN, "get_DashCap", 1, count=1)
        with self.assertRaises(ValueError):
            pen.dash_cap

    def test_refusals_name_the_expected_enumeration_and_the_given_type(self):
        r = self.r
        pen = self.gen.instance(r.Pen, "Quarel.Ruzuvud.Pen")
        ia = self.gen.instance(r.ImageAttributes, "Quarel.Ruzuvud.ImageAttributes")
        ccf = r.ColorChannelFlag
        cases = [
            (lambda v: setattr(pen, "dash_cap", v), "DashCap",
             [(2, "int"), (True, "bool"), (None, "NoneType"), (r.LineCap.ROUND, "LineCap")]),
            # an IntEnum's bitwise or is a plain int, even when it is a member's value
            (lambda v: ia.set_output_channel(v), "ColorChannelFlag",
             [(ccf.COLOR_CHANNEL_M | ccf.COLOR_CHANNEL_Y, "int"),
              (r.ColorAdjustType.BITMAP, "ColorAdjustType")]),
        ]
        for call, enum_name, values in cases:
            for value, type_name in values:
                with self.subTest(enum_name, value=value):
                    with self.assertRaises(TypeError) as cm:
                        call(value)
                    self.assertIn("can't build %s value from '%s'" % (enum_name, type_name),
                                  str(cm.exception))
        self.assertEqual(self.gen.calls(), [])

    @unittest.skipIf(sys.version_info >= (3, 11), "IntFlag keeps no negative values")
    def test_a_negative_unsigned_flag_value_overflows(self):
        with self.assertRaises(OverflowError):
            self.r.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format(
                self.r.FileFormat(-1))


class MethodStatusTest(gcase.GeneratedTestCase):
    """What each method makes of the statuses and out values of its entry
    point, for an enumeration without a CLR-to-Python converter of its own
    (RotateFlipType) and one with (CompositingQuality): the same."""

    ERROR = ("System.InvalidCastException", "no such cast")

    def enumerations(self):
        return [(self.r.RotateFlipType, ROTATE, self.r.RotateFlipType.ROTATE_180_FLIP_NONE),
                (self.r.CompositingQuality, COMPOSITING, self.r.CompositingQuality.HIGH_QUALITY)]

    def test_cast_to_and_cast_as(self):
        for cls, clr, member in self.enumerations():
            boxed = member._as_uni_enum()
            for method, entry in (("_cast_to", "btp_CastTo"), ("_cast_as", "btp_CastAs")):
                cases = [(7, 2, None, (7, member)), (-1, 2, None, (-1, member)),
                         (0, 2, None, (0, None)), (-1, 2, self.ERROR, RuntimeError),
                         (3, 99, None, ValueError)]
                for status, out, error, expected in cases:
                    with self.subTest(cls.__name__, method=method, status=status, error=error):
                        extra = {"exception": error} if error else {}
                        self.gen.script(clr, entry, status, outs=[out], count=1, **extra)
                        call = getattr(cls, method)
                        if isinstance(expected, type):
                            with self.assertRaises(expected) as cm:
                                call(boxed)
                            if error:
                                self.assertIn(error[1], str(cm.exception))
                        else:
                            result = call(boxed)
                            self.assertEqual((result.status, result.value), expected)
                            if expected[1] is not None:
                                self.assertIs(result.value, expected[1])

    def test_reinterpret_obj(self):
        for cls, clr, member in self.enumerations():
            boxed = member._as_uni_enum()
            with self.subTest(cls.__name__):
                self.gen.script(clr, "btp_ReInterpretObj", 1, outs=[2], count=1)
                self.assertIs(cls._reinterpret_obj(boxed), member)
                self.gen.script(clr, "btp_ReInterpretObj", 0, outs=[2], count=1,
                                exception=self.ERROR)
                with self.assertRaises(RuntimeError):
                    cls._reinterpret_obj(boxed)
                # a refusal that says nothing more
                self.gen.script(clr, "btp_ReInterpretObj", 0, outs=[2], count=1)
                with self.assertRaises(TypeError) as cm:
                    cls._reinterpret_obj(boxed)
                self.assertEqual(str(cm.exception), "cannot convert from  'quarel.mirrorlib.Enum' "
                                 "to 'quarel.ruzuvud.%s'" % cls.__name__)

    def test_entry_points_that_hand_back_objects_fail_with_the_clr_error(self):
        cls, clr, member = self.enumerations()[0]
        cases = [("btp_TypeOf", lambda: cls._type_of()),
                 ("btp_AsUniEnum", lambda: member._as_uni_enum()),
                 ("btp_GetType", lambda: member.get_type()),
                 ("btp_IsAssignable", lambda: cls._is_assignable(member._as_uni_enum()))]
        for entry, call in cases:
            with self.subTest(entry):
                self.gen.script(clr, entry, 0 if entry != "btp_IsAssignable" else 1, count=1,
                                exception=self.ERROR)
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertIn("no such cast", str(cm.exception))

    def test_no_handle_or_reference_is_kept(self):
        import gc
        rft = self.r.RotateFlipType
        member = rft.ROTATE_180_FLIP_NONE
        boxed = member._as_uni_enum()
        refs = sys.getrefcount(member)
        self.gen.set_logging(False)
        self.addCleanup(self.gen.set_logging, True)
        gc.collect()
        before = self.control.handle_counts()["live"]
        for _ in range(300):
            member._as_uni_enum()
            member.get_type()
            rft._type_of()
            rft._cast_to(boxed)
            rft._cast_as(boxed)
            rft._reinterpret_obj(boxed)
            self.gen.script(ROTATE, "btp_ReInterpretObj", 0, outs=[2], count=1)
            with self.assertRaises(TypeError):
                rft._reinterpret_obj(boxed)
            self.gen.script(ROTATE, "btp_CastTo", 3, outs=[99], count=1)
            with self.assertRaises(ValueError):
                rft._cast_to(boxed)
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], before)
        self.assertEqual(sys.getrefcount(member), refs)

    def test_argument_count_and_keywords_are_refused(self):
        rft = self.r.RotateFlipType
        member = rft.ROTATE_90_FLIP_X
        for name, call in (("_cast_from", lambda: rft._cast_from(member)),
                           ("get_type", lambda: rft.get_type()),
                           ("_type_of", lambda: rft._type_of(1)),
                           ("_cast_to", lambda: rft._cast_to()),
                           ("_cast_to", lambda: rft._cast_to(obj=None)),
                           ("_is_assignable", lambda: rft._is_assignable(obj=None)),
                           ("_as_uni_enum", lambda: member._as_uni_enum(x=1))):
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    call()
        self.assertEqual(rft._cast_from(member, 5).status, 0)


@support.standin_only(support.MISSING_METHOD)
class BindingFailureTest(unittest.TestCase):

    def test_only_get_type_missing_fails_every_checking_method(self):
        res = support.run_python("""
            import quarel_standin
            quarel_standin.set_missing(%r, "btp_GetType")
            import quarel.ruzuvud as r
            import quarel_standin_gen as g
            rft = r.RotateFlipType
            m = rft.ROTATE_NONE_FLIP_X
            for name, call in (("_type_of", lambda: rft._type_of()),
                               ("_cast_to", lambda: rft._cast_to(None)),
                               ("_reinterpret_obj", lambda: rft._reinterpret_obj(None)),
                               ("_as_uni_enum", lambda: m._as_uni_enum()),
                               ("_cast_as", lambda: rft._cast_as(None)),
                               ("_is_assignable", lambda: rft._is_assignable(None)),
                               ("get_type", lambda: m.get_type())):
                try:
                    call()
                    print(name, "passed")
                except TypeError as e:
                    print(name, "btp_GetType" in str(e) and "not found" in str(e))
            print("_cast_from", m._cast_from(1).status)
            img = g.instance(r.Image, "Quarel.Ruzuvud.Image")
            img.rotate_flip(rft.ROTATE_NONE_FLIP_Y)
            print("converted", g.calls()[-1][2][1])
        """ % ROTATE, env={"QUAREL_STANDIN_CALL_LOG": "1"})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(),
                         [n + " True" for n, _ in EIGHT if n != "_cast_from"] +
                         ["_cast_from 0", "converted 8"])

    def test_a_missing_class_names_the_first_entry_point(self):
        res = support.run_python("""
            import quarel_standin as sc
            sc.set_missing(%r, "btp_TypeOf", sc.E_TYPE_NOT_FOUND)
            import quarel.ruzuvud as r
            try:
                r.RotateFlipType._type_of()
            except TypeError as e:
                print(e)
        """ % ROTATE)
        self.assertEqual(res.returncode, 0, res)
        self.assertIn("Method 'btp_TypeOf' not found (error=", res.stdout)
        self.assertIn(ROTATE + " (Assembly=WrpInterop.Quarel.Ruzuvud)", res.stdout)


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class SeamsBuildTest(unittest.TestCase):

    def run_seams(self, code, env=None):
        env = dict(env or {})
        env["PYTHONPATH"] = os.pathsep.join([SEAMS_DIR] +
                                            os.environ["PYTHONPATH"].split(os.pathsep)[1:])
        res = support.run_python(code, env=env)
        return res, res.stdout.splitlines()

    def test_flag_enumerations_without_int_flag(self):
        """The road of the 3.5 build, whose enum module has no IntFlag."""
        res, lines = self.run_seams("""
            import enum
            import quarel.ruzuvud as r
            import quarel_standin_gen as g
            for name in ("FileFormat", "FontStyle", "StringFormatFlags"):
                cls = getattr(r, name)
                print(name, issubclass(cls, enum.IntEnum), issubclass(cls, enum.IntFlag))
            sff = r.StringFormatFlags
            both = sff.NO_WRAP | sff.NO_CLIP
            print(type(both).__name__, int(both))
            try:
                r.StringFormat(both)
            except TypeError as e:
                print("refused", "can't build StringFormatFlags value from 'int'" in e.args[0])
            img = g.instance(r.Image, "Quarel.Ruzuvud.Image")
            g.script(%r, "get_FileFormat", 18, count=1)
            try:
                img.file_format
            except ValueError as e:
                print("ValueError")
            r.StringFormat(sff.NO_WRAP)
            print(g.calls()[-1][2][0])
        """ % gcase.IMAGE, env={"RZV_TEST_ENUM_NO_INTFLAG": "1", "QUAREL_STANDIN_CALL_LOG": "1"})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(lines, ["FileFormat True False", "FontStyle True False",
                                 "StringFormatFlags True False", "int 20480",
                                 "refused True", "ValueError",
                                 "4096"])

    def test_a_failed_creator_leaves_no_class_behind(self):
        # RotateFlipType is created before SeekOrigin fails; only the class
        # whose creation succeeded is kept by its process-wide pointer.
        res, lines = self.run_seams("""
            import gc
            try:
                import quarel.ruzuvud
            except ImportError:
                pass
            gc.collect()
            alive = sorted(set(o.__name__ for o in gc.get_objects()
                               if isinstance(o, type) and o.__name__ in
                               ("RotateFlipType", "SeekOrigin", "SmoothingMode")))
            print(alive)
        """, env={"RZV_TEST_FAIL": "enum.castable:SeekOrigin"})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(lines, ["['RotateFlipType']"])


if __name__ == "__main__":
    unittest.main()
