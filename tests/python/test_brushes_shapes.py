"""Brushes, shapes, shape segments, tasks, interruption, memory, progress,
palette, dithering, stream extensions and DIB bit counts: module structure
against the model, candidate choice per type, values per kind, upper-case and
static-setter names, validity chains and repeated use."""
import gc
import sys
import textwrap
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_binding as gb
import test_generated_model as gm

MODULES = ("brushes", "shapes", "shapesegments", "asynctask", "multithreading",
           "memorymanagement", "progressmanagement", "palettehelper", "dithering",
           "extensions", "orvbuilder", "orvbuilder.dib")


def clr_class(namespace, name, clr):
    return "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_%s.WrpCs_%s_%s" % (namespace, name[:8], clr)


TRANSFORM = clr_class("Brushes", "TransformBrush", "780EF124")
TEXTURE = clr_class("Brushes", "TextureBrush", "93C6F47C")
LINEAR = clr_class("Brushes", "LinearGradientBrush", "0F29A29E")


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.model = dict((m["name"], m) for m in gm.load_model()["modules"])

    def module(self, name):
        return sys.modules["quarel.ruzuvud." + name]

    def test_each_module_holds_its_children_enumerations_and_types_in_order(self):
        for name in MODULES:
            with self.subTest(name):
                module = self.module(name)
                parent, _, last = module.__name__.rpartition(".")
                self.assertIs(getattr(sys.modules[parent], last), module)
                info = self.model[module.__name__]
                own = [k for k in vars(module) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
                if info["children"]:
                    self.assertEqual((module.__package__, module.__path__), (module.__name__, []))
                else:
                    self.assertEqual(module.__package__, parent)
                    self.assertFalse(hasattr(module, "__path__"))
        self.assertEqual(self.model["quarel.ruzuvud.brushes"]["types"],
                         ["HatchBrush", "LinearGradientBrush", "LinearGradientBrushBase",
                          "LinearMulticolorGradientBrush", "PathGradientBrush",
                          "PathGradientBrushBase", "PathMulticolorGradientBrush", "SolidBrush",
                          "TextureBrush", "TransformBrush"])

    def test_bases_and_interface_sets(self):
        from quarel.ruzuvud import (asynctask, brushes as b, multithreading as mt,
                                    shapes as s, shapesegments as sg)
        from quarel.ruzuvud._wrpgen import _interop
        r = self.r
        disposable = {_interop._IDisposableWrapper}
        ordered = {r.IOrderedShape}
        cases = [(b.TransformBrush, r.Brush, disposable),
                 (b.LinearGradientBrushBase, b.TransformBrush, disposable),
                 (b.LinearGradientBrush, b.LinearGradientBrushBase, disposable),
                 (b.PathMulticolorGradientBrush, b.PathGradientBrushBase, disposable),
                 (b.TextureBrush, b.TransformBrush, disposable),
                 (b.SolidBrush, r.Brush, disposable), (b.HatchBrush, r.Brush, disposable),
                 (s.PolygonShape, r.Shape, ordered), (s.CurveShape, s.PolygonShape, ordered),
                 (s.BezierShape, s.PolygonShape, ordered), (s.ArcShape, s.PieShape, ordered),
                 (s.PieShape, s.EllipseShape, None), (s.TextShape, s.RectangleProjectedShape, None),
                 (s.RectangleProjectedShape, r.Shape, None),
                 (sg.BezierSegment, sg.LineSegment, None), (sg.LineSegment, r.ShapeSegment, None),
                 (mt.InterruptMonitor, object, {mt.IInterruptMonitor}),
                 (asynctask.IAsyncTask, object, disposable), (asynctask.IAsyncTaskState, object, None)]
        for cls, base, interfaces in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                self.assertIsNone(vars(cls)["_quarel_clr_host"])
                self.assertIsNone(vars(cls)["_quarel_clr_castable_obj"])
                if interfaces is None:
                    self.assertNotIn("_additional_interfaces", vars(cls))
                else:
                    self.assertEqual(vars(cls)["_additional_interfaces"], interfaces)
                    self.assertEqual(vars(cls)["_implicit_interfaces"], interfaces)
        self.assertEqual([k for k in vars(b.TransformBrush) if not k.startswith("_")][:7],
                         ["multiply_transform", "translate_transform", "scale_transform",
                          "rotate_transform", "reset_transform", "get_type", "wrap_mode"])

    def test_types_without_a_constructor_refuse_to_be_called(self):
        from quarel.ruzuvud import (asynctask, brushes as b, memorymanagement as mm,
                                    multithreading as mt, progressmanagement as pm, shapes as s)
        for cls in (b.TransformBrush, b.LinearGradientBrushBase, b.PathGradientBrushBase,
                    s.RectangleProjectedShape, asynctask.AsyncTask, asynctask.IAsyncTask,
                    asynctask.IAsyncTaskState, mt.IInterruptMonitor, mm.Configuration,
                    pm.ProgressEventHandlerInfo):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_the_enumerations_keep_their_values_and_widths(self):
        from quarel.ruzuvud import progressmanagement as pm
        from quarel.ruzuvud.orvbuilder import dib
        self.assertEqual([(m.name, int(m)) for m in dib.DibBitCount],
                         [("BITCOUNT0", 0), ("BITCOUNT1", 1), ("BITCOUNT2", 4), ("BITCOUNT3", 8),
                          ("BITCOUNT4", 16), ("BITCOUNT5", 24), ("BITCOUNT6", 32)])
        self.assertEqual([m.name for m in pm.EventType],
                         ["RELATIVE_PROGRESS", "STAGE_CHANGE", "INITIALIZATION",
                          "PRE_PROCESSING", "PROCESSING", "FINALIZATION"])
        info = dict((e["name"], e) for e in gm.load_model()["enums"])
        self.assertEqual(info["DibBitCount"]["underlying"], "Int16")
        self.assertIs(vars(dib.DibBitCount)["_quarel_clr_castable_obj"], Ellipsis)
        self.assertNotIn("_quarel_clr_host", vars(dib.DibBitCount))


class CandidateTest(gcase.GeneratedTestCase):
    """Which candidate a call reaches, and the lists of messages of the calls
    that no candidate takes."""

    @classmethod
    def setUpClass(cls):
        super(CandidateTest, cls).setUpClass()
        from quarel.ruzuvud import brushes, shapes, shapesegments
        cls.b, cls.s, cls.sg = brushes, shapes, shapesegments

    def last(self, call):
        self.gen.clear_calls()
        call()
        return self.gen.calls()[-1]

    def test_calls_reach_their_candidate(self):
        r, b, s, sg = self.r, self.b, self.s, self.sg
        rf, rect = r.RectangleF(0, 0, 4, 4), r.Rectangle(0, 0, 4, 4)
        c1, c2 = r.Color.from_argb(1), r.Color.from_argb(2)
        p, q, pf = r.Point(1, 2), r.Point(3, 4), r.PointF(1, 2)
        img = self.image()
        tile, order = r.WrapMode.TILE, r.MatrixOrder.APPEND
        lgb = b.LinearGradientBrush()
        cases = [(lambda: b.LinearGradientBrush(), "ctor_006_LinearGradientBrush"),
                 (lambda: b.LinearGradientBrush(rf, c1, c2, 45), "ctor_002_LinearGradientBrush"),
                 (lambda: b.LinearGradientBrush(rf, c1, c2, 45.0, True),
                  "ctor_000_LinearGradientBrush"),
                 (lambda: b.LinearGradientBrush(rect, c1, c2, 1.0), "ctor_003_LinearGradientBrush"),
                 (lambda: b.LinearGradientBrush(p, q, c1, c2), "ctor_005_LinearGradientBrush"),
                 (lambda: b.LinearMulticolorGradientBrush(),
                  "ctor_000_LinearMulticolorGradientBrush"),
                 (lambda: b.LinearMulticolorGradientBrush(rect=rect, angle=1),
                  "ctor_003_LinearMulticolorGradientBrush"),
                 (lambda: b.PathGradientBrush([pf, pf, pf]), "ctor_000_PathGradientBrush"),
                 (lambda: b.PathGradientBrush([pf], wrap_mode=tile), "ctor_001_PathGradientBrush"),
                 (lambda: b.PathGradientBrush(path=None), "ctor_004_PathGradientBrush"),
                 (lambda: b.PathGradientBrush(None), "ctor_000_PathGradientBrush"),
                 (lambda: b.PathGradientBrush.create_with_points([p, q]),
                  "call_000_CreateWithPoints"),
                 (lambda: b.SolidBrush(), "ctor_000_SolidBrush"),
                 (lambda: b.SolidBrush(color=c1), "ctor_001_SolidBrush"),
                 (lambda: b.HatchBrush(), "ctor_000_HatchBrush"),
                 (lambda: b.TextureBrush(img), "ctor_006_TextureBrush"),
                 (lambda: b.TextureBrush(img, tile), "ctor_005_TextureBrush"),
                 (lambda: b.TextureBrush(None, rf, None), "ctor_007_TextureBrush"),
                 (lambda: b.TextureBrush(img, rect, None), "ctor_000_TextureBrush"),
                 (lambda: b.TextureBrush(img, tile, rf), "ctor_004_TextureBrush"),
                 (lambda: b.TextureBrush.create_with_image_rect_f_attribs(img, rf, None),
                  "call_000_CreateWithImageRectFAttribs"),
                 (lambda: lgb.rotate_transform(30), "call_000_RotateTransform"),
                 (lambda: lgb.multiply_transform(None, order), "call_001_MultiplyTransform"),
                 (lambda: lgb.translate_transform(dx=1, dy=2), "call_000_TranslateTransform"),
                 (lambda: lgb.translate_transform(1, 2, order=order),
                  "call_001_TranslateTransform"),
                 (lambda: lgb.set_sigma_bell_shape(0.5, 1), "call_001_SetSigmaBellShape"),
                 (lambda: s.ArcShape(rf, 0, 90), "ctor_001_ArcShape"),
                 (lambda: s.ArcShape(rectangle=rf, start_angle=0, sweep_angle=90, is_closed=True),
                  "ctor_002_ArcShape"),
                 (lambda: s.CurveShape([pf], True), "ctor_002_CurveShape"),
                 (lambda: s.CurveShape([pf], 0.5), "ctor_003_CurveShape"),
                 (lambda: s.CurveShape([pf], tension=1), "ctor_003_CurveShape"),
                 (lambda: s.CurveShape([pf], 0.5, False), "ctor_004_CurveShape"),
                 (lambda: s.PolygonShape((pf, pf), True), "ctor_002_PolygonShape"),
                 (lambda: s.TextShape("t", rf, None, None), "ctor_001_TextShape"),
                 (lambda: s.EllipseShape(rf).get_bounds(None), "call_000_GetBounds"),
                 (lambda: s.ArcShape().get_bounds(None, None), "call_001_GetBounds"),
                 (lambda: s.CurveShape.create_with_point_fs_tension([pf], 2),
                  "call_000_CreateWithPointFsTension"),
                 (lambda: sg.BezierSegment(pf, pf, pf, pf), "ctor_000_BezierSegment")]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.last(call)[1], entry)

    def test_arguments_cross_as_their_kinds(self):
        r, b, s = self.r, self.b, self.s
        p, pf = r.Point(1, 2), r.PointF(1, 2)
        points = [p, p]
        # a list of Point takes the PointF candidate, whose outcome is final:
        # the converters look at the container, the CLR reads the elements
        self.gen.clear_calls()
        with self.assertRaises(TypeError) as cm:
            b.PathGradientBrush(points)
        self.assertEqual(str(cm.exception), "can't build PointF value from 'quarel.ruzuvud.Point'")
        self.assertEqual([c[1:3] for c in self.gen.calls()],
                         [("ctor_000_PathGradientBrush", (("python", 2, id(points)),))])
        self.assertEqual(self.last(lambda: b.PathGradientBrush.create_with_points(points))[1:3],
                         ("call_000_CreateWithPoints", (("python", 2, id(points)),)))
        seq = (pf, pf)
        self.assertEqual(self.last(lambda: s.PolygonShape(seq))[2][0], ("python", 3, id(seq)))
        text = "abc"
        # a str as points is a sequence with a length: kind 3, refused only by
        # the element reader
        self.gen.clear_calls()
        with self.assertRaises(TypeError) as cm:
            s.PolygonShape(text)
        self.assertEqual(str(cm.exception), "can't build PointF value from 'str'")
        self.assertEqual([c[1:3] for c in self.gen.calls()],
                         [("ctor_001_PolygonShape", (("python", 3, id(text)),))])
        self.assertEqual(self.last(lambda: b.LinearGradientBrush().rotate_transform(30))[2][1],
                         30.0)
        # the names of PathMulticolorGradientBrush's point factories are the
        # CLR's: create_with_points takes PointF, create_with_points_f Point
        pm = b.PathMulticolorGradientBrush
        owner = clr_class("Brushes", "PathMulticolorGradientBrush", "8311CB20")
        cases = [(pm.create_with_points, "call_000_CreateWithPoints", owner, pf),
                 (pm.create_with_points_f, "call_000_CreateWithPointsF", owner, p)]
        for factory, entry, owner, element in cases:
            with self.subTest(entry):
                self.assertEqual(self.last(lambda: factory([element]))[:2], (owner, entry))
                self.gen.script(owner, entry, new_object="Quarel.Ruzuvud.Brushes.PathGradientBrush",
                                count=1)
                self.assertIs(type(factory([element])), pm)

    def test_calls_that_no_candidate_takes_list_every_message(self):
        r, b, s = self.r, self.b, self.s
        rf = r.RectangleF(0, 0, 4, 4)
        c1 = r.Color.from_argb(1)
        img = self.image()
        lgb, arc, points = b.LinearGradientBrush(), s.ArcShape(), [r.Point(1, 2)]
        cases = [(lambda: b.LinearGradientBrush(rf, c1, c1, 45.0, 1), 7),
                 (lambda: b.PathGradientBrush(points, 0), 5),
                 (lambda: b.TextureBrush(img, 1), 8),
                 (lambda: b.SolidBrush(None), 2),
                 (lambda: lgb.rotate_transform(True), 2),
                 (lambda: lgb.multiply_transform(None, 1), 2),
                 (lambda: s.ArcShape(rf, 0, 90, 1), 3),
                 (lambda: s.RectangleShape(None), 2),
                 (lambda: arc.get_bounds(), 2),
                 (lambda: s.CurveShape(None, True, 1.0), 5)]
        for call, count in cases:
            with self.subTest(count=count):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], list)
                self.assertEqual(len(cm.exception.args[0]), count)
                self.assertEqual(self.gen.calls(), [])
        with self.assertRaises(TypeError) as cm:
            b.SolidBrush(None)
        self.assertEqual(cm.exception.args[0][1], "can't build Color value from 'NoneType'")
        with self.assertRaises(TypeError) as cm:
            lgb.multiply_transform(None, 1)
        self.assertEqual(cm.exception.args[0][1], "can't build MatrixOrder value from 'int'")
        # single candidates: the parser's own error, not a list
        for call in (lambda: b.HatchBrush(1), lambda: self.sg.LineSegment(r.PointF(1, 2)),
                     lambda: b.LinearGradientBrush.create_with_points(None, None, c1, c1),
                     lambda: s.CurveShape.create_with_point_fs_closed([], 1)):
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)


class ValueTest(gcase.GeneratedTestCase):
    """Property values per kind, refusals before the CLR, upper-case and
    static-setter names."""

    def test_properties_keep_their_kinds_and_refuse_before_the_clr(self):
        from quarel.ruzuvud import brushes as b, dithering, shapes as s
        r = self.r
        lgb, hatch, arc = b.LinearGradientBrush(), b.HatchBrush(), s.ArcShape()
        dm = dithering.DitheringMode()
        cases = [(lgb, "wrap_mode", r.WrapMode.TILE), (lgb, "angle", 0.10000000149011612),
                 (lgb, "gamma_correction", True), (hatch, "hatch_style", r.HatchStyle(1)),
                 (arc, "is_closed", False), (arc, "start_angle", 90.0),
                 (dm, "method", r.DitheringMethod(0)), (dm, "bits", 2147483647)]
        for obj, name, value in cases:
            with self.subTest(name):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))
        lgb.angle = 0.1
        self.assertEqual(self.gen.calls()[-1][2][1], 0.10000000149011612)
        refusals = [(lgb, "wrap_mode", 0, TypeError, "can't build WrapMode value from 'int'"),
                    (lgb, "is_angle_scalable", 1, TypeError, "can't build bool from 'int'"),
                    (lgb, "start_color", None, TypeError,
                     "can't build Color value from 'NoneType'"),
                    (lgb, "linear_colors", 1, TypeError, "can't build Array value from 'int'"),
                    (hatch, "hatch_style", 1, TypeError, "can't build HatchStyle value from 'int'"),
                    (arc, "start_angle", True, TypeError, "numeric argument expected, got 'bool'"),
                    (arc, "is_closed", 1, TypeError, "can't build bool from 'int'"),
                    (dm, "bits", 2147483648, OverflowError, None),
                    (dm, "bits", True, TypeError, "integer argument expected, got 'bool'"),
                    (dm, "method", 0, TypeError, "can't build DitheringMethod value from 'int'"),
                    (lgb, "is_transform_changed", True, AttributeError, None)]
        for obj, name, value, error, message in refusals:
            with self.subTest(name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                if message:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual(self.gen.calls(), [])
        for obj, name in ((lgb, "transform"), (hatch, "hatch_style"), (dm, "custom_palette")):
            with self.subTest("del " + name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError):
                    delattr(obj, name)
                self.assertEqual(self.gen.calls(), [])

    def test_results_are_new_wrappers_of_the_declared_type(self):
        from quarel.ruzuvud import brushes as b, shapes as s
        from quarel.ruzuvud._wrpgen import _generic
        r = self.r
        lgb = b.LinearGradientBrush()
        lgb.linear_colors = [r.Color.from_argb(1)]
        self.assertIs(type(lgb.linear_colors), _generic._ArrayWrapper_4161C915)
        lgb.transform = r.Matrix()
        self.assertIsNot(lgb.transform, lgb.transform)
        self.assertIs(type(lgb.transform), r.Matrix)
        img = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        tex = b.TextureBrush(img)
        self.gen.script(TEXTURE, "get_Image", new_object="Quarel.Ruzuvud.RasterImage", count=1)
        self.assertIs(type(tex.image), r.Image)
        self.gen.script(clr_class("Shapes", "CurveShape", "5602D023"),
                        "call_000_CreateWithPointFsClosed",
                        new_object="Quarel.Ruzuvud.Shapes.PolygonShape", count=1)
        self.assertIs(type(s.CurveShape.create_with_point_fs_closed([], True)), s.CurveShape)
        self.assertIs(type(s.PolygonShape().segments), _generic._ArrayWrapper_70A52B7E)
        text = s.TextShape()
        self.assertIsNone(text.text)
        text.text = "abc"
        self.assertEqual(text.text, "abc")

    def test_instance_fields_and_static_properties(self):
        import datetime
        from quarel.ruzuvud import asynctask, memorymanagement as mm, multithreading as mt
        progress = asynctask.AsyncTaskProgress(5, datetime.timedelta(seconds=2))
        self.assertEqual(self.gen.calls()[-1][2], (5, ("TimeSpan", 20000000)))
        for name in ("DURATION", "PROGRESS_PERCENTAGE"):
            with self.subTest(name):
                self.assertIn(name, type(progress).__dict__)
                with self.assertRaises(AttributeError):
                    setattr(progress, name, None)
        self.assertNotIn("duration", dir(progress))
        self.addCleanup(mm.Configuration.set_buffer_size_hint, 0)
        self.addCleanup(mt.InterruptMonitor.set_thread_local_instance, None)
        mm.Configuration.set_buffer_size_hint(7)
        self.assertEqual(mm.Configuration.buffer_size_hint, 7)
        monitor = mt.InterruptMonitor()
        mt.InterruptMonitor.set_thread_local_instance(monitor)
        self.assertEqual(self.gen.calls()[-1][1], "setsa_ThreadLocalInstance")
        # the CLR object's runtime type is registered and claims the interface
        self.assertIs(type(mt.InterruptMonitor.thread_local_instance), mt.InterruptMonitor)
        with self.assertRaises(TypeError):
            mm.Configuration.buffer_size_hint = 1
        with self.assertRaises(AttributeError):
            monitor.thread_local_instance = None
        with self.assertRaises(TypeError):
            mm.Configuration.set_buffer_size_hint(True)
        with self.assertRaises(TypeError) as cm:
            mt.InterruptMonitor.set_thread_local_instance(1)
        self.assertEqual(str(cm.exception), "can't build IInterruptMonitor value from 'int'")
        with self.assertRaises(TypeError):
            mm.Configuration.set_buffer_size_hint(value=1)
        mt.InterruptMonitor.set_thread_local_instance(None)
        self.assertIsNone(mt.InterruptMonitor.thread_local_instance)

    def test_streams_come_out_and_file_modes_are_the_siblings(self):
        import quarel.streamlib as sl
        from quarel.ruzuvud import extensions
        se = extensions.StreamExtensions
        self.assertIsNone(se.create_memory_stream())
        se.create_memory_stream_from_bytes(b"abc")
        self.assertEqual(self.gen.calls()[-1][2], (b"abc",))
        se.create_file_stream("a.bin", list(sl.FileMode)[0])
        self.assertEqual(self.gen.calls()[-1][2], ("a.bin", int(list(sl.FileMode)[0])))
        with self.assertRaises(TypeError) as cm:
            se.create_file_stream("a.bin", 1)
        self.assertEqual(str(cm.exception), "can't build FileMode value from 'int'")
        with self.assertRaises(TypeError):
            se.create_memory_stream(1)
        with self.assertRaises(OverflowError):
            se.create_memory_stream_with_size(2 ** 31)


class ConstructionFailureTest(gcase.GeneratedTestCase):

    def test_a_raising_constructor_keeps_no_handle(self):
        from quarel.ruzuvud import brushes as b, shapes as s, shapesegments as sg
        r = self.r
        pf = r.PointF(1, 2)
        cases = [(b.LinearGradientBrush, LINEAR, "ctor_006_LinearGradientBrush", ()),
                 (b.TextureBrush, TEXTURE, "ctor_006_TextureBrush", (None,)),
                 (s.ArcShape, clr_class("Shapes", "ArcShape", "A961022D"), "ctor_000_ArcShape", ()),
                 (sg.LineSegment, clr_class("ShapeSegments", "LineSegment", "30B0B617"),
                  "ctor_000_LineSegment", (pf, pf))]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                before = self.control.handle_counts()
                self.gen.script(clr, entry, new_object="Quarel.Ruzuvud.Brush", count=1,
                                exception=("System.ArgumentException", "refused"))
                obj = cls.__new__(cls)
                with self.assertRaises(RuntimeError) as cm:
                    obj.__init__(*args)
                self.assertIn("refused", str(cm.exception))
                self.assertIsNone(self.gen.object_of(obj))
                del obj
                gc.collect()
                after = self.control.handle_counts()
                self.assertEqual(after["live"], before["live"])
                self.assertEqual(after["double_frees"], before["double_frees"])


class RepeatedUseTest(gcase.GeneratedTestCase):

    def test_repeated_use_leaks_no_handle(self):
        from quarel.ruzuvud import brushes as b, shapes as s, extensions, multithreading as mt
        r = self.r
        img = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        pf = r.PointF(1, 2)

        def once():
            lgb = b.LinearGradientBrush(r.RectangleF(0, 0, 1, 1), r.Color.from_argb(1),
                                        r.Color.from_argb(2), 1.0)
            lgb.linear_colors = [r.Color.from_argb(3)]
            lgb.linear_colors
            lgb.transform = r.Matrix()
            lgb.transform
            with b.TextureBrush(img) as tex:
                tex.image_rectangle
            b.PathGradientBrush([pf, pf]).surround_colors = [r.Color.from_argb(4)]
            try:
                b.TextureBrush(img, 1)
            except TypeError:
                pass
            shape = s.CurveShape([pf], 0.5)
            shape.points
            shape.segments
            s.TextShape("t", r.RectangleF(0, 0, 1, 1), None, None).text
            extensions.StreamExtensions.create_memory_stream_from_bytes(b"xyz")
            mt.InterruptMonitor.set_thread_local_instance(mt.InterruptMonitor())
            mt.InterruptMonitor.thread_local_instance
            mt.InterruptMonitor.set_thread_local_instance(None)

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class ValidityChainTest(unittest.TestCase):
    """A failed binding of a base makes the derived types unusable with the
    base's message chained; the own binding's failure is not chained."""

    def test_chains(self):
        script = textwrap.dedent(gb.ValidityTest.SCRIPT % (TRANSFORM, "get_IsTransformChanged")) + \
            textwrap.dedent("""
            from quarel.ruzuvud import brushes as b
            show("texture", lambda: b.TextureBrush(None))
            show("factory", lambda: b.LinearGradientBrush.create_with_points(None, None, None, None))
            show("cast", lambda: b.PathGradientBrushBase._cast_to(None))
            show("own", lambda: b.TransformBrush._type_of())
            show("solid", lambda: b.SolidBrush())
            """)
        res = support.run_python(script)
        self.assertEqual(res.returncode, 0, res)
        lines = [line.split(" | ") for line in res.stdout.splitlines()]
        message = gb.missing_message(TRANSFORM, "get_IsTransformChanged")
        for label in ("texture", "factory", "cast"):
            with self.subTest(label):
                self.assertIn([label, "one or more refereced type is not initialized",
                               "TypeError: " + message], lines)
        self.assertIn(["own", message, "None"], lines)
        self.assertIn(["solid ok"], lines)


if __name__ == "__main__":
    unittest.main()
