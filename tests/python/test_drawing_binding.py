"""Binding of the drawing types: nothing at import, each type's entry points
in its own order on first use, the TypeError of a type whose own or base
binding failed, the stubs that answer regardless, and the failing installers
of the static members (test build with failure seams).  Each case runs in a
fresh interpreter."""
import os
import sys
import textwrap
import unittest

import support

ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
NS = "WrpNs_Quarel.WrpNs_Ruzuvud."
GRAPHICS = NS + "WrpCs_Graphics_117B0A54"
PEN = NS + "WrpCs_Pen_CF3D9612"
SUPPORTER = NS + "WrpCs_Transpar_EC8E8237"
FONT_SETTINGS = NS + "WrpCs_FontSett_EA9EB578"
BOUNDS = NS + "WrpCs_ObjectWi_6270DBCA"
DISPOSABLE = NS + "WrpCs_Disposab_59F0DF20"
INTEROP_DISPOSABLE = "Quarel.WrpGen.Interop.SiApiDisposable"
REFERENCED = "one or more refereced type is not initialized"

PEN_ORDER = (
    ["ctor_%03d_Pen" % i for i in range(4)] +
    ["call_%03d_%s" % (i, name) for name in ("MultiplyTransform", "TranslateTransform",
                                             "ScaleTransform", "RotateTransform")
     for i in range(2)] +
    ["call_000_" + name for name in ("CreateWithColor", "CreateWithColorWidth", "CreateWithBrush",
                                     "CreateWithBrushWidth", "SetLineCap", "ResetTransform")] +
    ["get_Width", "set_Width", "get_StartCap", "set_StartCap", "get_EndCap", "set_EndCap",
     "get_DashCap", "set_DashCap", "get_LineJoin", "set_LineJoin", "get_CustomStartCap",
     "set_CustomStartCap", "get_CustomEndCap", "set_CustomEndCap", "get_MiterLimit",
     "set_MiterLimit", "get_Alignment", "set_Alignment", "get_Transform", "set_Transform",
     "get_PenType", "get_Color", "set_Color", "get_Brush", "set_Brush", "get_DashStyle",
     "set_DashStyle", "get_DashOffset", "set_DashOffset", "get_DashPattern", "set_DashPattern",
     "get_CompoundArray", "set_CompoundArray",
     "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"])

FONT_SETTINGS_ORDER = [
    "call_000_GetFontsFolders", "call_000_GetDefaultFontsFolders", "call_000_SetFontsFolder",
    "call_000_SetFontsFolders", "call_000_Reset", "call_000_UpdateFonts",
    "getsa_GetSystemAlternativeFont", "setsa_GetSystemAlternativeFont", "getsa_DefaultFontName",
    "setsa_DefaultFontName", "btp_TypeOf"]

# Binding numbers (from 1) of Graphics' entry points, spot checks of its 232.
GRAPHICS_AT = {1: "ctor_000_Graphics", 2: "call_000_MultiplyTransform",
               34: "call_000_DrawImage", 57: "call_023_DrawImage", 109: "call_005_FillClosedCurve",
               110: "call_000_ResetTransform", 130: "call_000_DrawImageAtPointF",
               156: "call_000_DrawImageUnscaledAndClipped", 202: "call_000_DrawPath",
               205: "call_000_MeasureString", 206: "get_DpiX", 227: "set_PaintableImageOptions",
               228: "btp_TypeOf", 232: "btp_IsAssignable"}


def missing_message(clr_class, method):
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - "
            "Method '%s' not found (error=-213)" % (clr_class, ASSEMBLY, method))


@support.standin_only(support.LOOKUP_LOG)
class BindingOrderTest(unittest.TestCase):

    def test_nothing_at_import_then_each_type_in_its_order_on_first_use(self):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        res = support.run_python("""
            import quarel.ruzuvud as r
            print("imported")
            r.Pen(r.Color())
            r.Graphics(None)
            print(r.FontSettings.default_font_name)
            r.IOrderedShape._type_of()
            r.OpenTypeFontsCache.update_cache()
        """, env={"QUAREL_STANDIN_DELEGATE_LOG": log})
        self.assertEqual(res.returncode, 0, res)
        with open(log) as f:
            rows = [line.rstrip("\r\n").split("\t") for line in f if line.strip()]
        bound = {}
        order = []
        for assembly, clr_class, method, code in rows:
            if clr_class.startswith("WrpNs_"):
                self.assertEqual((assembly, code), (ASSEMBLY, "0"))
                bound.setdefault(clr_class, []).append(method)
                if clr_class not in order:
                    order.append(clr_class)
        self.assertEqual(bound[PEN], PEN_ORDER)
        self.assertEqual(bound[FONT_SETTINGS], FONT_SETTINGS_ORDER)
        # an interface binds no btp_ReInterpretObj, a static class only btp_TypeOf of the casts
        self.assertEqual(bound[NS + "WrpCs_IOrdered_CD6F9C13"],
                         ["call_000_Reverse", "get_StartPoint", "get_EndPoint", "get_IsClosed",
                          "set_IsClosed", "btp_TypeOf", "btp_CastTo", "btp_CastAs",
                          "btp_IsAssignable"])
        self.assertEqual(bound[NS + "WrpCs_OpenType_F421213B"],
                         ["call_000_UpdateCache", "btp_TypeOf"])
        self.assertEqual(len(bound[GRAPHICS]), 232)
        self.assertEqual(len(set(bound[GRAPHICS])), 232)
        for number, entry in GRAPHICS_AT.items():
            self.assertEqual(bound[GRAPHICS][number - 1], entry)
        # Pen's record consults its base after its own binding; Graphics consults nothing else
        self.assertLess(order.index(PEN), order.index(SUPPORTER))
        self.assertEqual(bound[SUPPORTER], ["ctor_000_TransparencySupporter", "get_Opacity",
                                            "set_Opacity", "btp_TypeOf", "btp_CastTo",
                                            "btp_ReInterpretObj", "btp_CastAs",
                                            "btp_IsAssignable"])
        graphics_next = order[order.index(GRAPHICS) + 1:order.index(GRAPHICS) + 2]
        self.assertEqual(graphics_next, [FONT_SETTINGS])


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):

    SCRIPT = """
        import quarel_standin
        for clr_class, method in %r:
            quarel_standin.set_missing(clr_class, method)
        import quarel.ruzuvud as r
        def show(label, call):
            try:
                result = call()
                print(label, "|", "ok", "|", getattr(result, "status", result))
            except TypeError as e:
                cause = e.__cause__
                print(label, "|", e, "|", cause if cause is None else "%%s: %%s" %% (
                    type(cause).__name__, cause))
    """

    def run_case(self, missing, cases):
        res = support.run_python(textwrap.dedent(self.SCRIPT % (missing,)) +
                                 textwrap.dedent(cases))
        self.assertEqual(res.returncode, 0, res)
        return dict((line.split(" | ")[0], line.split(" | ")[1:])
                    for line in res.stdout.splitlines())

    def test_an_own_failure_names_the_entry_point_and_stays(self):
        lines = self.run_case([(GRAPHICS, "call_000_DrawImage"),
                               (FONT_SETTINGS, "getsa_DefaultFontName")], """
            show("construct", lambda: r.Graphics(None))
            show("again", lambda: r.Graphics(None))
            show("converter foreign", lambda: r.Region().is_visible_with_graphics_f(0, 0, r.Matrix()))
            show("converter none", lambda: r.Region().is_visible_with_graphics_f(0, 0, None))
            show("type_of", lambda: r.Graphics._type_of())
            show("static", lambda: r.FontSettings.reset())
            show("field", lambda: r.FontSettings.get_system_alternative_font)
            show("setter", lambda: r.FontSettings.set_default_font_name(1))
            show("stub cast_to", lambda: r.FontSettings._cast_to(None))
            show("stub is_assignable", lambda: r.FontSettings._is_assignable(None))
            show("stub reinterpret", lambda: r.FontSettings._reinterpret_obj(None))
            show("other type", lambda: r.Matrix())
        """)
        graphics = missing_message(GRAPHICS, "call_000_DrawImage")
        settings = missing_message(FONT_SETTINGS, "getsa_DefaultFontName")
        for label, message in (("construct", graphics), ("again", graphics),
                               ("type_of", graphics), ("converter foreign", graphics), ("static", settings),
                               ("field", settings), ("setter", settings)):
            with self.subTest(label):
                self.assertEqual(lines[label], [message, "None"])
        self.assertEqual(lines["converter none"][0], "ok")
        self.assertEqual(lines["stub cast_to"], ["ok", "0"])
        self.assertEqual(lines["stub is_assignable"], ["ok", "False"])
        self.assertEqual(lines["stub reinterpret"][0],
                         "cannot convert from  'NoneType' to 'quarel.ruzuvud.FontSettings'")
        self.assertEqual(lines["other type"][0], "ok")

    def test_a_failing_base_or_referenced_type_is_chained(self):
        cases = [
            ((SUPPORTER, "get_Opacity"), ["Pen(r.Color())", "Pen.create_with_color(r.Color())",
                                          "Pen._cast_to(None)"], ["TransparencySupporter()"]),
            ((DISPOSABLE, "get_Disposed"), ["StringFormat()", "Brush._type_of()",
                                            "StringFormat.generic_default"],
             ["DisposableObject()"]),
            ((INTEROP_DISPOSABLE, "btp_CastAs"), ["StringFormat()", "Brush._is_assignable(None)"],
             []),
            ((BOUNDS, "get_Bounds"), ["Shape._type_of()", "Figure()", "GraphicsPath()"],
             ["ObjectWithBounds._type_of()"]),
        ]
        for missing, chained, own in cases:
            with self.subTest(missing[0]):
                message = missing_message(*missing)
                script = "\n".join('show(%r, lambda: r.%s)' % (c, c) for c in chained + own)
                script += '\nshow("unrelated", lambda: r.Matrix())'
                lines = self.run_case([missing], script)
                for call in chained:
                    self.assertEqual(lines[call], [REFERENCED, "TypeError: " + message])
                for call in own:
                    self.assertEqual(lines[call], [message, "None"])
                self.assertEqual(lines["unrelated"][0], "ok")


SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1006)"
INSTALL = "ImportError: Type initialization internal error (-1020) <%s,%s>"


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class StaticInstallerFailureTest(unittest.TestCase):

    def test_each_installer_reports_its_type_and_member(self):
        cases = [("default_font_name", "quarel.ruzuvud.FontSettings"),
                 ("get_system_alternative_font", "quarel.ruzuvud.FontSettings"),
                 ("MATRIX_TOTAL_ELEMENTS_COUNT", "quarel.ruzuvud.ColorMatrix"),
                 ("TYPE_GENERAL_TRANSFORM", "quarel.ruzuvud.Matrix"),
                 ("generic_typographic", "quarel.ruzuvud.StringFormat")]
        for member, type_name in cases:
            with self.subTest(member):
                point = "static:" + member
                env = {"RZV_TEST_FAIL": point,
                       "PYTHONPATH": os.pathsep.join(
                           [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
                res, chain = support.import_chain(env=env)
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain, [LOAD, INSTALL % (type_name, member),
                                         "MemoryError: injected failure: " + point], res)


if __name__ == "__main__":
    unittest.main()
