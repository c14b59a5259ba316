"""The drawing types through the stand-in: which entry point a call reaches
and what it hands over, the lists of messages of groups that find no
candidate, single-signature members, properties, static members, strings,
by-reference line caps, the disposable types, the cast members and the
references and CLR handles that a call must not leave behind."""
import gc
import sys
import tracemalloc
import unittest

import generated_case as gcase

GRAPHICS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Graphics_117B0A54"
PEN = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Pen_CF3D9612"
MATRIX = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Matrix_17B47EC0"
ATTRIBUTES = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_ImageAtt_EC8B6BA0"
CAP = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_CustomLi_3B66C1F5"
FONT_SETTINGS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_FontSett_EA9EB578"
COLOR_MATRIX = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_ColorMat_226CB3D9"
STRING_FORMAT = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_StringFo_0223976F"
OBJECT_HOST = "Quarel.WrpGen.Interop.ObjectHost"


class DrawingTestCase(gcase.GeneratedTestCase):

    def setUp(self):
        super(DrawingTestCase, self).setUp()
        self.img = self.image()
        self.g = self.r.Graphics(self.img)
        self.pen = self.r.Pen(self.r.Color())
        self.brush = self.gen.instance(self.r.Brush, "Quarel.Ruzuvud.Brush")
        self.gen.clear_calls()

    def obj(self, wrapper):
        return ("object",) + tuple(self.gen.object_of(wrapper))

    def last(self):
        """(entry point, arguments after the instance) of the last call."""
        calls = self.gen.calls()
        self.assertTrue(calls, "no entry point was called")
        return calls[-1][1], calls[-1][2]

    def assert_reaches(self, cases, skip=1):
        """cases: (label, call, entry point, arguments after the first `skip`)."""
        for label, call, entry, args in cases:
            with self.subTest(label):
                self.gen.clear_calls()
                self.assertIsNone(call())
                calls = self.gen.calls()
                self.assertEqual(len(calls), 1, calls)
                self.assertEqual((calls[0][1], calls[0][2][skip:]), (entry, args))


class GraphicsResolutionTest(DrawingTestCase):
    """Try orders and the float converter's acceptance of ints decide the
    candidate; the arguments cross in their converted forms."""

    def test_lines_rectangles_ellipses_arcs_and_pies(self):
        r, g, pen = self.r, self.g, self.pen
        p = self.obj(pen)
        rect, rectf = r.Rectangle(), r.RectangleF()
        cases = [
            ("ints reach the int32 line first", lambda: g.draw_line(pen, 0, 0, 10, 10),
             "call_002_DrawLine", (p, 0, 0, 10, 10)),
            ("a float moves on to the float line", lambda: g.draw_line(pen, 0.5, 0, 10, 10),
             "call_003_DrawLine", (p, 0.5, 0.0, 10.0, 10.0)),
            ("an int beyond int32 overflows into the float line",
             lambda: g.draw_line(pen, 2 ** 31, 0, 0, 0),
             "call_003_DrawLine", (p, 2147483648.0, 0.0, 0.0, 0.0)),
            ("rectangle numbers go to the float form", lambda: g.draw_rectangle(pen, 1, 2, 3, 4),
             "call_002_DrawRectangle", (p, 1.0, 2.0, 3.0, 4.0)),
            ("draw_rect is the int form", lambda: g.draw_rect(pen, 1, 2, 3, 4),
             "call_000_DrawRect", (p, 1, 2, 3, 4)),
            ("a RectangleF", lambda: g.draw_rectangle(pen, rectf),
             "call_000_DrawRectangle", (p, self.obj(rectf))),
            ("a Rectangle after the RectangleF form refused it", lambda: g.draw_rectangle(pen, rect),
             "call_001_DrawRectangle", (p, self.obj(rect))),
            ("ellipse numbers", lambda: g.draw_ellipse(pen, 1, 2, 3, 4),
             "call_001_DrawEllipse", (p, 1.0, 2.0, 3.0, 4.0)),
            ("ellipse in a Rectangle", lambda: g.draw_ellipse(pen, rect),
             "call_002_DrawEllipse", (p, self.obj(rect))),
            ("arc numbers", lambda: g.draw_arc(pen, 1, 2, 3, 4, 5, 6),
             "call_000_DrawArc", (p, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0)),
            ("draw_arc_xy keeps ints", lambda: g.draw_arc_xy(pen, 1, 2, 3, 4, 5, 6),
             "call_000_DrawArcXY", (p, 1, 2, 3, 4, 5, 6)),
            ("pie numbers", lambda: g.draw_pie(pen, 1, 2, 3, 4, 5, 6),
             "call_001_DrawPie", (p, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0)),
        ]
        self.assert_reaches(cases)
        p1, p2 = r.Point(), r.Point()
        self.gen.clear_calls()
        g.draw_line(None, p1, p2)
        self.assertEqual(self.last(), ("call_000_DrawLine",
                                       (self.obj(g), None, self.obj(p1), self.obj(p2))))

    def test_arrays_take_any_list_or_sequence_at_the_first_array_candidate(self):
        r, g, pen, b = self.r, self.g, self.pen, self.brush
        p = self.obj(pen)
        pts = []  # items would be read during the call; the choice is what counts here
        mode = r.FillMode(0)
        cases = [
            ("a list as Point items", lambda: g.draw_lines(pen, pts),
             "call_000_DrawLines", (p, ("python", 2, id(pts)))),
            ("a str has a length", lambda: g.draw_lines(pen, ""),
             "call_000_DrawLines", (p, ("python", 3, id("")))),
            ("None", lambda: g.draw_lines(pen, None), "call_000_DrawLines", (p, None)),
            ("a polygon reads PointF items", lambda: g.draw_polygon(pen, pts),
             "call_000_DrawPolygon", (p, ("python", 2, id(pts)))),
            ("a number after the points is the tension", lambda: g.draw_curve(pen, pts, 1),
             "call_001_DrawCurve", (p, ("python", 2, id(pts)), 1.0)),
            ("two ints are offset and segments", lambda: g.draw_curve(pen, pts, 1, 2),
             "call_002_DrawCurve", (p, ("python", 2, id(pts)), 1, 2)),
            ("keywords of the PointF form with tension",
             lambda: g.draw_curve(pen, pts, offset=0, number_of_segments=2, tension=0.5),
             "call_003_DrawCurve", (p, ("python", 2, id(pts)), 0, 2, 0.5)),
            ("draw_curve_by_points takes PointF items", lambda: g.draw_curve_by_points(pen, pts),
             "call_000_DrawCurveByPoints", (p, ("python", 2, id(pts)))),
            ("the fill mode by position", lambda: g.fill_closed_curve(b, pts, mode),
             "call_001_FillClosedCurve", (self.obj(b), ("python", 2, id(pts)), 0)),
            ("the keyword fillmode skips to the Point form",
             lambda: g.fill_closed_curve(b, pts, fillmode=mode),
             "call_004_FillClosedCurve", (self.obj(b), ("python", 2, id(pts)), 0)),
            ("the single twin spells it fillmode",
             lambda: g.fill_closed_curve_by_point_f_fill_mode(b, pts, fillmode=mode),
             "call_000_FillClosedCurveByPointFFillMode", (self.obj(b), ("python", 2, id(pts)), 0)),
            ("fill_polygon spells it fill_mode", lambda: g.fill_polygon(b, pts, fill_mode=mode),
             "call_001_FillPolygon", (self.obj(b), ("python", 2, id(pts)), 0)),
        ]
        self.assert_reaches(cases)

    def test_draw_image_tries_its_24_candidates_in_order(self):
        r, g, img = self.r, self.g, self.img
        i = self.obj(img)
        point, pointf, rect, rectf = r.Point(), r.PointF(), r.Rectangle(), r.RectangleF()
        unit = r.GraphicsUnit(2)
        pts = []
        cases = [
            ("a PointF", lambda: g.draw_image(img, pointf), "call_000_DrawImage", (i, self.obj(pointf))),
            ("two numbers as floats", lambda: g.draw_image(img, 1, 2), "call_001_DrawImage", (i, 1.0, 2.0)),
            ("draw_image_at_xy keeps ints", lambda: g.draw_image_at_xy(img, 1, 2),
             "call_000_DrawImageAtXY", (i, 1, 2)),
            ("a RectangleF", lambda: g.draw_image(img, rectf), "call_002_DrawImage", (i, self.obj(rectf))),
            ("a Rectangle and a unit", lambda: g.draw_image(img, rect, unit),
             "call_003_DrawImage", (i, self.obj(rect), 2)),
            ("a RectangleF and a unit", lambda: g.draw_image(img, rectf, unit),
             "call_004_DrawImage", (i, self.obj(rectf), 2)),
            ("a list of points", lambda: g.draw_image(img, pts), "call_011_DrawImage",
             (i, ("python", 2, id(pts)))),
            ("the keywords of the point forms", lambda: g.draw_image(image=img, dest_points=pts),
             "call_011_DrawImage", (i, ("python", 2, id(pts)))),
            ("four numbers as floats", lambda: g.draw_image(img, 1, 2, 3, 4),
             "call_019_DrawImage", (i, 1.0, 2.0, 3.0, 4.0)),
            ("a Point after the struct and array forms refused it", lambda: g.draw_image(img, point),
             "call_020_DrawImage", (i, self.obj(point))),
            ("a Rectangle alone", lambda: g.draw_image(img, rect), "call_022_DrawImage", (i, self.obj(rect))),
            ("unscaled ints", lambda: g.draw_image_unscaled(img, 1, 2),
             "call_001_DrawImageUnscaled", (i, 1, 2)),
        ]
        self.assert_reaches(cases)

    def test_transforms_and_the_constructor_groups_of_pen_and_matrix(self):
        r, g = self.r, self.g
        order = r.MatrixOrder(1)
        c, m, b = r.Color(), r.Matrix(), self.brush
        attrs = r.ImageAttributes()
        cases = [
            ("rotate by an int", lambda: g.rotate_transform(30), "call_000_RotateTransform", (30.0,)),
            ("rotate with an order", lambda: g.rotate_transform(30, order),
             "call_001_RotateTransform", (30.0, 1)),
            ("translate by keywords", lambda: g.translate_transform(dx=1, dy=2, order=order),
             "call_001_TranslateTransform", (1.0, 2.0, 1)),
            ("a null matrix", lambda: g.multiply_transform(None), "call_000_MultiplyTransform", (None,)),
            ("matrix scale without order", lambda: m.scale(2, 3), "call_001_Scale", (2.0, 3.0)),
            ("matrix scale with order", lambda: m.scale(2, 3, order), "call_000_Scale", (2.0, 3.0, 1)),
            ("ImageAttributes flags by keyword",
             lambda: attrs.set_color_matrix(None, flags=r.ColorMatrixFlag(0)),
             "call_001_SetColorMatrix", (None, 0)),
            ("the three-argument form names it mode",
             lambda: attrs.set_color_matrix(None, mode=r.ColorMatrixFlag(0),
                                            type=r.ColorAdjustType(1)),
             "call_002_SetColorMatrix", (None, 0, 1)),
        ]
        self.assert_reaches(cases)
        constructions = [
            ("Pen(color)", lambda: r.Pen(c), "ctor_000_Pen", (self.obj(c),)),
            ("Pen(color, int width)", lambda: r.Pen(c, 2), "ctor_001_Pen", (self.obj(c), 2.0)),
            ("Pen(None) after the Color forms refused it", lambda: r.Pen(None), "ctor_002_Pen", (None,)),
            ("Pen by keywords", lambda: r.Pen(brush=b, width=1), "ctor_003_Pen", (self.obj(b), 1.0)),
            ("Matrix()", lambda: r.Matrix(), "ctor_000_Matrix", ()),
            ("Matrix of six ints", lambda: r.Matrix(1, 0, 0, 1, 5, 6), "ctor_001_Matrix",
             (1.0, 0.0, 0.0, 1.0, 5.0, 6.0)),
            ("Matrix(None)", lambda: r.Matrix(None), "ctor_004_Matrix", (None,)),
        ]
        for label, make, entry, args in constructions:
            with self.subTest(label):
                self.gen.clear_calls()
                obj = make()
                self.assertEqual(self.gen.calls()[-1][1:3], (entry, args))
                self.assertEqual(self.gen.calls()[-1][3], self.obj(obj))

    def test_a_clr_exception_ends_the_group_at_the_candidate_that_parsed(self):
        self.control.throw_next(GRAPHICS, "call_000_DrawLines", "System.ArgumentException", "few")
        with self.assertRaises(RuntimeError) as cm:
            self.g.draw_lines(self.pen, [])
        self.assertEqual(str(cm.exception), "Proxy error(System.ArgumentException): few")
        self.assertEqual(self.gen.calls(), [])  # the throw came first; candidate 2 not tried


class TotalFailureTest(DrawingTestCase):

    def test_every_candidate_message_in_try_order(self):
        r, g, pen = self.r, self.g, self.pen
        p1, p2, mode = r.Point(), r.Point(), r.FillMode(0)
        cases = [
            ("draw_line(pen)", lambda: g.draw_line(pen), 4, {}),
            ("draw_curve()", lambda: g.draw_curve(), 7, {}),
            ("a float offset fits no curve", lambda: g.draw_curve(pen, [], 1.0, 2), 7,
             {2: "integer argument expected, got 'float'"}),
            ("rotate_transform(30, 1)", lambda: g.rotate_transform(30, 1), 2,
             {0: "(2 given)", 1: "can't build MatrixOrder value from 'int'"}),
            ("a plain int fill mode", lambda: g.fill_polygon(self.brush, [], 1), 4,
             {1: "can't build FillMode value from 'int'"}),
            ("fillmode is not fill_polygon's keyword",
             lambda: g.fill_polygon(self.brush, [], fillmode=mode), 4, {}),
            ("mixed keywords", lambda: g.draw_line(pen, point1=p1, point2=p2, x1=0), 4, {}),
            ("Pen()", lambda: r.Pen(), 4, {}),
            ("Pen('red')", lambda: r.Pen("red"), 4,
             {0: "can't build Color value from 'str'", 2: "can't build Brush value from 'str'"}),
            ("Matrix('x')", lambda: r.Matrix("x"), 5, {4: "can't build Matrix value from 'str'"}),
            ("Matrix(True, ...)", lambda: r.Matrix(True, 0, 0, 1, 5, 6), 5,
             {1: "numeric argument expected, got 'bool'"}),
            ("CustomLineCap()", lambda: r.CustomLineCap(), 3, {}),
        ]
        for label, call, count, known in cases:
            with self.subTest(label):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args), 1)
                messages = cm.exception.args[0]
                self.assertIsInstance(messages, list)
                self.assertEqual(len(messages), count)
                self.assertTrue(all(isinstance(m, str) for m in messages))
                for k, text in known.items():
                    self.assertIn(text, messages[k])
                self.assertEqual(self.gen.calls(), [])


class SingleSignatureTest(DrawingTestCase):
    """One candidate: the parser's or converter's own exception, no list."""

    def test_the_exception_comes_through_unchanged(self):
        r, g, pen = self.r, self.g, self.pen
        cases = [
            (lambda: g.clear(None), TypeError, "can't build Color value from 'NoneType'"),
            (lambda: g.draw_line_by_xy(pen, 2 ** 31, 0, 0, 0), OverflowError,
             "value '2147483648' is out of the INT32 range"),
            (lambda: g.draw_path(pen, 1), TypeError, "can't build GraphicsPath value from 'int'"),
            (lambda: g.measure_string("a", None, None, None), TypeError,
             "can't build SizeF value from 'NoneType'"),
            (lambda: self.pen.set_line_cap(1, 1, 1), TypeError, "can't build LineCap value from 'int'"),
            (lambda: r.Graphics(42), TypeError, "can't build Image value from 'int'"),
            (lambda: r.FontSettings.set_get_system_alternative_font(1), TypeError,
             "can't build bool from 'int'"),
            (lambda: r.FontSettings.set_default_font_name(1), TypeError, "can't build String from 'int'"),
            (lambda: r.FontSettings.set_fonts_folders(1, True), TypeError,
             "can't build Array value from 'int'"),
        ]
        for call, kind, text in cases:
            with self.subTest(text):
                self.gen.clear_calls()
                with self.assertRaises(kind) as cm:
                    call()
                self.assertEqual(cm.exception.args, (text,))
                self.assertEqual([c for c in self.gen.calls() if not c[1].startswith("ctor_")], [])

    def test_parser_refusals(self):
        r, g = self.r, self.g
        for call in (lambda: g.begin_update(1), lambda: r.Graphics(),
                     lambda: r.Graphics(self.img, self.img),
                     lambda: r.FontSettings.set_default_font_name(value="x"),
                     lambda: r.FontSettings.set_default_font_name("a", "b")):
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)
        with self.assertRaises(TypeError) as cm:
            r.Graphics()
        self.assertIn("source_image", str(cm.exception))
        self.gen.clear_calls()
        r.Graphics(source_image=None)
        self.assertEqual(self.gen.calls()[-1][1:3], ("ctor_000_Graphics", (None,)))

    def test_types_without_a_constructor_refuse_construction(self):
        for name in ("Shape", "ShapeSegment", "ObjectWithBounds", "Brush", "FontSettings",
                     "OpenTypeFontsCache", "IObjectWithBounds", "IOrderedShape"):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    getattr(self.r, name)()
                self.assertEqual(str(cm.exception), "type has no available constructor")


class PropertyTest(DrawingTestCase):

    def test_enumerations_and_widened_floats(self):
        r, g = self.r, self.g
        self.assertIs(type(g.page_unit), r.GraphicsUnit)
        g.page_unit = r.GraphicsUnit(3)
        self.assertIs(g.page_unit, r.GraphicsUnit(3))
        g.page_scale = 0.1
        self.assertEqual(g.page_scale, 0.10000000149011612)  # single precision, widened
        g.page_scale = 2
        self.assertEqual(self.last(), ("set_PageScale", (self.obj(g), 2.0)))
        self.assertIs(type(g.dpi_x), float)
        self.assertIs(type(g.is_in_begin_update_call), bool)
        style = r.FontStyle(1) | r.FontStyle(2)
        self.assertIsInstance(r.Font("x", 1, style).style, r.FontStyle)

    def test_a_new_wrapper_of_the_declared_type_per_read(self):
        r, g = self.r, self.g
        g.transform = r.Matrix()
        a, b = g.transform, g.transform
        self.assertIs(type(a), r.Matrix)
        self.assertIsNot(a, b)
        self.assertEqual(self.obj(a), self.obj(b))
        g.transform = None
        self.assertEqual(self.last(), ("set_Transform", (self.obj(g), None)))
        self.assertIsNone(g.transform)
        self.gen.script(PEN, "get_Brush", new_object="Quarel.Ruzuvud.Brush")
        self.assertIs(type(self.pen.brush), r.Brush)

    def test_setters_refuse_wrong_kinds_without_a_clr_call(self):
        r, g, pen = self.r, self.g, self.pen
        cases = [
            (g, "page_unit", 2, "can't build GraphicsUnit value from 'int'"),
            (g, "page_scale", True, "numeric argument expected, got 'bool'"),
            (g, "clip", 1, "can't build Region value from 'int'"),
            (g, "transform", r.Region(), "can't build Matrix value from 'quarel.ruzuvud.Region'"),
            (g, "smoothing_mode", r.InterpolationMode(0),
             "can't build SmoothingMode value from 'InterpolationMode'"),
            (pen, "color", None, "can't build Color value from 'NoneType'"),
            (pen, "dash_pattern", 1, "can't build Array value from 'int'"),
        ]
        for obj, name, value, text in cases:
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    setattr(obj, name, value)
                self.assertIn(text, str(cm.exception))
                self.assertEqual([c for c in self.gen.calls() if c[1].startswith("set_")], [])

    def test_read_only_and_deleted_attributes(self):
        r, g = self.r, self.g
        font = r.Font("x", 1)
        for obj, name in ((g, "dpi_x"), (g, "image"), (g, "is_in_begin_update_call"),
                          (self.pen, "pen_type"), (font, "size"), (r.Matrix(), "m11")):
            with self.subTest(name):
                with self.assertRaises(AttributeError):
                    setattr(obj, name, getattr(obj, name))
        for obj, name in ((g, "page_scale"), (g, "clip"), (self.pen, "width")):
            with self.subTest("del " + name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError):
                    delattr(obj, name)
                self.assertEqual(self.gen.calls(), [])


class StaticMemberTest(DrawingTestCase):

    def test_values_are_fetched_on_every_read(self):
        r = self.r
        for clr_class, entry, read in (
                (COLOR_MATRIX, "getsa_MatrixTotalElementsCount",
                 lambda: r.ColorMatrix.MATRIX_TOTAL_ELEMENTS_COUNT),
                (MATRIX, "getsa_TypeFlip", lambda: r.Matrix.TYPE_FLIP),
                (FONT_SETTINGS, "getsa_DefaultFontName", lambda: r.FontSettings.default_font_name)):
            with self.subTest(entry):
                first = "Arial" if "Font" in entry else 25
                second = "Times" if "Font" in entry else 26
                self.gen.script(clr_class, entry, first)
                self.assertEqual(read(), first)
                self.gen.script(clr_class, entry, second)
                self.assertEqual(read(), second)
        self.gen.script(STRING_FORMAT, "getsa_GenericDefault", new_object="Quarel.Ruzuvud.StringFormat")
        a, b = r.StringFormat.generic_default, r.StringFormat.generic_default
        self.assertIs(type(a), r.StringFormat)
        self.assertIsNot(a, b)
        self.gen.script(FONT_SETTINGS, "getsa_GetSystemAlternativeFont", True)
        self.assertIs(r.FontSettings.get_system_alternative_font, True)
        self.assertIs(self.r.ColorMatrix().MATRIX_DIMENSIONS_COUNT.__class__, int)

    def test_class_attributes_are_not_writable_setters_are_methods(self):
        r = self.r
        for owner, name in ((r.FontSettings, "default_font_name"), (r.Matrix, "TYPE_FLIP"),
                            (r.ColorMatrix, "MATRIX_DIMENSIONS_COUNT"),
                            (r.StringFormat, "generic_typographic")):
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    setattr(owner, name, 1)
        self.gen.clear_calls()
        self.assertIsNone(r.FontSettings.set_default_font_name(None))
        self.assertIsNone(r.FontSettings.set_get_system_alternative_font(False))
        self.assertEqual([c[1:3] for c in self.gen.calls()],
                         [("setsa_DefaultFontName", (None,)),
                          ("setsa_GetSystemAlternativeFont", (False,))])

    def test_font_settings_arrays_and_method_table(self):
        r = self.r
        lst, tup = ["a", "b"], ("a",)
        r.FontSettings.set_fonts_folders(lst, False)
        r.FontSettings.set_fonts_folders(tup, True)
        self.assertEqual([c[2] for c in self.gen.calls()],
                         [(("python", 2, id(lst)), False), (("python", 3, id(tup)), True)])
        table = ["get_fonts_folders", "get_default_fonts_folders", "set_fonts_folder",
                 "set_fonts_folders", "reset", "update_fonts", "get_type",
                 "set_get_system_alternative_font", "set_default_font_name", "_type_of",
                 "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]
        self.assertEqual([n for n in r.FontSettings.__dict__ if n in table], table)
        self.assertEqual([n for n in r.OpenTypeFontsCache.__dict__ if n in table],
                         ["get_type"] + table[-6:])


class StringTest(DrawingTestCase):

    def test_every_storage_width_and_none(self):
        font = self.r.Font("x", 1)
        for text in ("plain", "caf\xe9", "\u20ac 5", "\U0001F600 ok", "", None):
            with self.subTest(text=text):
                self.g.draw_string(text, font, self.brush, 1, 2)
                self.assertEqual(self.last(), ("call_000_DrawString",
                                               (self.obj(self.g), text, self.obj(font),
                                                self.obj(self.brush), 1.0, 2.0)))
        self.r.FontSettings.set_fonts_folder("\u0436")
        self.assertEqual(self.last(), ("call_000_SetFontsFolder", ("\u0436",)))


class StrokeCapsTest(DrawingTestCase):
    """get_stroke_caps writes LineCap members into the caller's lists."""

    def setUp(self):
        super(StrokeCapsTest, self).setUp()
        self.cap = self.r.CustomLineCap(None, None)
        self.gen.clear_calls()

    def test_defaults_and_scripted_outputs(self):
        LineCap = self.r.LineCap
        start, end = [], []
        self.assertIsNone(self.cap.get_stroke_caps(start, end))
        self.assertEqual(self.last(), ("call_000_GetStrokeCaps", (self.obj(self.cap), 0, 0)))
        self.assertEqual((start, end), ([LineCap(0)], [LineCap(0)]))
        self.assertIs(type(start[0]), LineCap)
        self.gen.script(CAP, "call_000_GetStrokeCaps", outs=[2, 3])
        start, end = [None], [LineCap(1), "kept"]
        self.cap.get_stroke_caps(start_cap=start, end_cap=end)
        self.assertEqual(self.last()[1][1:], (0, 1))
        self.assertEqual(start, [LineCap(2)])
        self.assertEqual(end, [LineCap(3), "kept"])

    def test_refusals_write_nothing(self):
        class MyList(list):
            pass
        for value in ((), MyList(), {}):
            with self.subTest(type(value).__name__):
                with self.assertRaises(TypeError) as cm:
                    self.cap.get_stroke_caps(value, [])
                self.assertEqual(str(cm.exception),
                                 "argument should be empty list or list contains default value, "
                                 "not '%s'" % type(value).__name__)
        with self.assertRaises(TypeError) as cm:
            self.cap.get_stroke_caps([1], [])
        self.assertEqual(str(cm.exception), "can't build LineCap value from 'int'")
        self.assertEqual(self.gen.calls(), [])
        self.control.throw_next(CAP, "call_000_GetStrokeCaps", "System.Exception", "no")
        start, end = [], [None]
        with self.assertRaises(RuntimeError):
            self.cap.get_stroke_caps(start, end)
        self.assertEqual((start, end), ([], [None]))

    def test_an_out_value_that_is_no_member_leaves_both_lists_untouched(self):
        self.gen.script(CAP, "call_000_GetStrokeCaps", outs=[2, 12345])
        start, end = [], [None]
        with self.assertRaises(ValueError):
            self.cap.get_stroke_caps(start, end)
        self.assertEqual((start, end), ([], [None]))


class DisposableTest(DrawingTestCase):

    def test_brush_and_string_format_as_context_managers(self):
        for obj in (self.brush, self.r.StringFormat()):
            with self.subTest(type(obj).__name__):
                self.control.clear_call_log()
                with obj as inside:
                    self.assertIs(inside, obj)
                    self.assertEqual(self.control.call_log(), [])
                log = self.control.call_log()
                self.assertEqual([(t, m) for t, m, _ in log], [(OBJECT_HOST, "Dispose")])
                self.assertIsNone(obj.__exit__(None, None, None))

    def test_a_failing_dispose_propagates_from_the_with_block(self):
        sf = self.r.StringFormat()
        self.control.throw_next(OBJECT_HOST, "Dispose", "System.ObjectDisposedException", "gone")
        with self.assertRaises(RuntimeError) as cm:
            with sf:
                pass
        self.assertEqual(str(cm.exception), "Proxy error(System.ObjectDisposedException): gone")


class CastMemberTest(DrawingTestCase):

    def test_class_interface_and_static_class_forms(self):
        r = self.r
        font = r.Font("x", 1)
        shape = self.gen.instance(r.Shape, "Quarel.Ruzuvud.Shape")
        cannot = "cannot convert from  '%s' to '%s'"
        # (label, call, (status, value) of a cast-result object | exception text | plain result)
        for label, call, want in (
                ("class _cast_from is a stub", lambda: font._cast_from(font), (0, None)),
                ("class _cast_as of a plain object", lambda: r.Font._cast_as(object()), (0, None)),
                ("class _is_assignable of a plain object", lambda: r.Font._is_assignable(42), False),
                ("class _reinterpret_obj of a non-Object",
                 lambda: r.Font._reinterpret_obj(42),
                 "_reinterpret_obj() expects a .Net Object argument, got a int object"),
                ("interface _reinterpret_obj refuses",
                 lambda: r.IOrderedShape._reinterpret_obj(shape),
                 cannot % ("quarel.ruzuvud.Shape", "quarel.ruzuvud.IOrderedShape")),
                ("interface _cast_as of a non-wrapper", lambda: r.IOrderedShape._cast_as(1), (0, None)),
                ("static _cast_to", lambda: r.FontSettings._cast_to(font), (0, None)),
                ("static _cast_as", lambda: r.OpenTypeFontsCache._cast_as(None), (0, None)),
                ("static _is_assignable", lambda: r.FontSettings._is_assignable(font), False),
                ("static _reinterpret_obj", lambda: r.FontSettings._reinterpret_obj(1),
                 cannot % ("int", "quarel.ruzuvud.FontSettings")),
                ("static _reinterpret_obj", lambda: r.OpenTypeFontsCache._reinterpret_obj(None),
                 cannot % ("NoneType", "quarel.ruzuvud.OpenTypeFontsCache"))):
            with self.subTest(label):
                self.control.clear_call_log()
                if isinstance(want, str):
                    with self.assertRaises(TypeError) as cm:
                        call()
                    self.assertEqual(str(cm.exception), want)
                else:
                    got = call()
                    if isinstance(want, tuple):
                        got = (got.status, got.value)
                    self.assertEqual(got, want)
                self.assertEqual([e for e in self.control.call_log() if e[1].startswith("btp_")], [])

    def test_full_helpers_ask_the_clr(self):
        r = self.r
        cap = r.CustomLineCap(None, None)
        result = r.CustomLineCap._cast_to(cap)
        self.assertEqual(result.status, 1)
        self.assertIs(type(result.value), r.CustomLineCap)
        self.assertIs(r.CustomLineCap._is_assignable(cap), True)
        self.assertIs(r.CustomLineCap._is_assignable(self.pen), False)
        self.assertEqual(r.CustomLineCap._cast_as(self.pen).status, 0)
        shape = self.gen.instance(r.Shape, "Quarel.Ruzuvud.Shape")
        self.assertIs(type(r.ObjectWithBounds._cast_to(shape).value), r.ObjectWithBounds)
        self.assertEqual(r.FontSettings._type_of().full_name, "Quarel.Ruzuvud.FontSettings")
        self.assertEqual(r.Graphics._type_of().full_name, "Quarel.Ruzuvud.Graphics")


class LeakTest(DrawingTestCase):
    """Counted over many calls: no reference and no CLR handle stays behind."""

    ROUNDS = 200

    def settle(self):
        gc.collect()
        return self.control.handle_counts()["live"]

    def test_failed_groups_results_by_reference_writes_and_repeated_init(self):
        r, g, pen = self.r, self.g, self.pen
        c = r.Color()
        g.transform = r.Matrix()
        cap = r.CustomLineCap(None, None)
        probes = [pen, c, g, cap]
        lists = ([], [None])

        def rounds():
            for _ in range(self.ROUNDS):
                with self.assertRaises(TypeError):
                    g.draw_line(pen, object())
                with self.assertRaises(TypeError):
                    r.Pen(object())
                g.transform
                r.Pen.create_with_color(c)
                pen.__init__(c, 1)
                start, end = lists
                del start[:]
                cap.get_stroke_caps(start, end)
                self.gen.script(CAP, "call_000_GetStrokeCaps", outs=[1, 99999], count=1)
                with self.assertRaises(ValueError):
                    cap.get_stroke_caps([], [])
                g.draw_string("text", None, None, 1, 2)
                self.gen.clear_calls()

        rounds()  # first use binds and caches
        live = self.settle()
        counts = [sys.getrefcount(p) for p in probes]
        tracemalloc.start()
        try:
            before = tracemalloc.get_traced_memory()[0]
            rounds()
            gc.collect()
            grown = tracemalloc.get_traced_memory()[0] - before
        finally:
            tracemalloc.stop()
        # a kept message or out value left behind per round would be hundreds of bytes
        self.assertLess(grown, 20 * self.ROUNDS)
        self.assertEqual(self.settle(), live)
        self.assertEqual([sys.getrefcount(p) for p in probes], counts)
        self.assertEqual(self.control.handle_counts()["double_frees"], 0)


if __name__ == "__main__":
    unittest.main()
