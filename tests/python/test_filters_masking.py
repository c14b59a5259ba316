"""Image filters, complex numbers, magic wand and masks, masking options,
results and sessions, watermark removal: module structure against the model,
candidate choice, struct outputs by reference, the element access of masking
results and repeated use."""
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import test_generated_model as gm

MODULES = ("watermark", "watermark.options", "magicwand", "magicwand.imagemasks", "masking",
           "masking.options", "masking.result", "imagefilters", "imagefilters.complexutils",
           "imagefilters.convolution", "imagefilters.filteroptions")

COMPLEX = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageFilters.WrpNs_ComplexUtils.WrpCs_Complex_8FB32F9A"
RESULT = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Masking.WrpNs_Result.WrpCs_MaskingR_04F1D00A"
MASK = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpNs_ImageMasks.WrpCs_ImageMas_62614861"
CIRCLE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpNs_ImageMasks.WrpCs_CircleMa_9F81FEFE"
TASK = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_AsyncTask.WrpCs_IAsyncTa_8BE3D947"
MASKING = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Masking.WrpCs_ImageMas_2DD2EE30"


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.model = dict((m["name"], m) for m in gm.load_model()["modules"])

    def test_each_module_holds_its_children_enumerations_and_types_in_order(self):
        for name in MODULES:
            with self.subTest(name):
                module = sys.modules["quarel.ruzuvud." + name]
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

    def test_bases_and_interface_sets(self):
        from quarel.ruzuvud import asynctask, magicwand as mw, masking
        from quarel.ruzuvud.imagefilters import filteroptions as fo
        from quarel.ruzuvud.magicwand import imagemasks as im
        from quarel.ruzuvud.masking import options as mo, result as mr
        from quarel.ruzuvud._wrpgen import _interop
        r = self.r
        disposable = _interop._IDisposableWrapper
        cases = [(im.CircleMask, im.ImageMask, {im.IImageMask}),
                 (im.ImageMask, object, {im.IImageMask}),
                 (im.ImageGrayscaleMask, object, {im.IImageMask}),
                 (mw.MagicWandTool, object, {r.IPartialArgb32PixelLoader}),
                 (mo.AutoMaskingArgs, object, {mo.IMaskingArgs}),
                 (mo.AutoMaskingGraphCutOptions, mo.GraphCutMaskingOptions, None),
                 (mr.MaskingResult, r.DisposableObject, {disposable, _interop._IterableWrapper}),
                 (masking.IMaskingAsyncTask, object, {asynctask.IAsyncTask, disposable}),
                 (masking.IMaskingSession, object, {disposable}),
                 (fo.SharpenFilterOptions, fo.GaussianBlurFilterOptions, None),
                 (fo.GaussWienerFilterOptions, fo.GaussianDeconvolutionFilterOptions, None)]
        for cls, base, interfaces in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                if interfaces is None:
                    self.assertNotIn("_additional_interfaces", vars(cls))
                else:
                    self.assertEqual(vars(cls)["_additional_interfaces"], interfaces)
                    self.assertEqual(vars(cls)["_implicit_interfaces"], interfaces)
        self.assertIs(vars(r.imagefilters.complexutils.Complex)["_quarel_clr_host"], Ellipsis)

    def test_the_masking_task_repeats_the_task_but_its_result(self):
        from quarel.ruzuvud import asynctask, masking
        task = vars(masking.IMaskingAsyncTask)
        for name in ("run_async", "cancel", "abort", "wait_on_done", "is_busy", "is_canceled",
                     "is_faulted", "get_masking_result", "get_error", "__enter__"):
            with self.subTest(name):
                self.assertIn(name, task)
        self.assertNotIn("result", task)
        self.assertIn("result", vars(asynctask.IAsyncTask))
        types = dict((t["name"], t) for t in gm.load_model()["types"])
        self.assertEqual(types["MaskingResult"]["referenced"],
                         ["wrpPy_bltp_59F61B80_DisposableObject_is_not_valid",
                          "wrpPygn_bltp_A74044EE_iterable_is_not_valid",
                          "wrpPye_bltp_idisposable_is_not_valid"])

    def test_types_without_a_constructor_refuse_to_be_called(self):
        from quarel.ruzuvud import magicwand as mw, watermark
        from quarel.ruzuvud.imagefilters import convolution, filteroptions as fo
        from quarel.ruzuvud.magicwand import imagemasks as im
        from quarel.ruzuvud.masking import result as mr
        for cls in (im.ImageMask, im.IImageMask, mw.MagicWandTool, mw.RasterImageExtension,
                    mr.MaskingResult, mr.IMaskingLayer, fo.FilterOptionsBase,
                    fo.GaussianDeconvolutionFilterOptions, convolution.ConvolutionFilter,
                    watermark.WatermarkRemover, watermark.options.WatermarkOptions):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()


class CandidateTest(gcase.GeneratedTestCase):

    def last(self, call):
        self.gen.clear_calls()
        result = call()
        return self.gen.calls()[-1], result

    def test_calls_reach_their_candidate(self):
        import quarel.ruzuvud.imagefilters.complexutils as cu
        from quarel.ruzuvud import magicwand as mw
        from quarel.ruzuvud.imagefilters import convolution, filteroptions as fo
        from quarel.ruzuvud.magicwand import imagemasks as im
        from quarel.ruzuvud.masking import options as mo
        r = self.r
        rect = r.Rectangle(0, 0, 2, 2)
        a = cu.Complex(1.0, 2.0)
        circle = im.CircleMask(1, 2, 3)
        cases = [(lambda: cu.Complex(1.5, -2), COMPLEX, "ctor_000_Complex"),
                 (lambda: cu.Complex(a), COMPLEX, "ctor_001_Complex"),
                 (lambda: cu.Complex(), COMPLEX, "ctor_002_Complex"),
                 (lambda: cu.Complex.add(a, 2.0), COMPLEX, "call_001_Add"),
                 (lambda: cu.Complex.subtract(2.0, a), COMPLEX, "call_002_Subtract"),
                 (lambda: cu.Complex.divide(2, a), COMPLEX, "call_002_Divide"),
                 (lambda: cu.Complex.approx_equal(a, a, 0.1), COMPLEX, "call_001_ApproxEqual"),
                 (lambda: circle.crop(rect), CIRCLE, "call_000_Crop"),
                 (lambda: circle.crop(r.Size(1, 1)), MASK, "call_000_Crop"),
                 (lambda: circle.crop(1, 2), MASK, "call_001_Crop"),
                 (lambda: circle.union(None), MASK, "call_000_Union"),
                 (lambda: circle.get_feathered(None), MASK, "call_000_GetFeathered"),
                 (lambda: im.CircleMask(center=r.Point(1, 1), radius=2), CIRCLE,
                  "ctor_001_CircleMask")]
        for call, owner, entry in cases:
            with self.subTest(entry, owner=owner):
                self.assertEqual(self.last(call)[0][:2], (owner, entry))
        others = [(lambda: fo.DeconvolutionFilterOptions([1.0, 2.0]),
                   "ctor_000_DeconvolutionFilterOptions"),
                  (lambda: fo.DeconvolutionFilterOptions.create_with_complex([a]),
                   "call_000_create_with_complex"),
                  (lambda: fo.ConvolutionFilterOptions(kernel=(1.0,), factor=2, bias=1),
                   "ctor_002_ConvolutionFilterOptions"),
                  (lambda: convolution.ConvolutionFilter.get_blur_motion(3, 1),
                   "call_000_Get_BlurMotion"),
                  (lambda: convolution.ConvolutionFilter.to_complex(None), "call_000_To_Complex"),
                  (lambda: mw.MagicWandSettings(1, 2), "ctor_001_MagicWandSettings"),
                  (lambda: mw.MagicWandSettings(r.Point(1, 2)), "ctor_000_MagicWandSettings"),
                  (lambda: mo.AssumedObjectData("human", rect), "ctor_002_AssumedObjectData"),
                  (lambda: mo.AssumedObjectData(mo.DetectedObjectType.HUMAN, rect),
                   "ctor_001_AssumedObjectData"),
                  (lambda: r.RasterImage.filter(self.gen.instance(r.RasterImage,
                                                                  "Quarel.Ruzuvud.RasterImage"),
                                                rect, fo.SharpenFilterOptions()),
                   "call_000_Filter")]
        for call, entry in others:
            with self.subTest(entry):
                self.assertEqual(self.last(call)[0][1], entry)
        # crop of a concrete mask comes back as exactly ImageMask
        self.gen.script(CIRCLE, "call_000_Crop", new_object="Quarel.Ruzuvud.MagicWand.ImageMasks."
                        "CircleMask", count=1)
        self.assertIs(type(circle.crop(rect)), im.ImageMask)

    def test_calls_that_no_candidate_takes_list_every_message(self):
        import quarel.ruzuvud.imagefilters.complexutils as cu
        from quarel.ruzuvud import magicwand as mw
        from quarel.ruzuvud.magicwand import imagemasks as im
        a = cu.Complex()
        circle = im.CircleMask(1, 2, 3)
        cases = [(lambda: cu.Complex(1.0), 3), (lambda: cu.Complex.add(2.0, a), 4),
                 (lambda: cu.Complex.add(a, a, ()), 4), (lambda: circle.union("x"), 3),
                 (lambda: im.ImageBitMask(True, 2), 2), (lambda: im.RectangleMask(None), 2),
                 (lambda: mw.MagicWandSettings(x=1), 2)]
        for call, count in cases:
            with self.subTest(count=count):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args[0]), count)
                self.assertEqual(self.gen.calls(), [])
        for call, message in ((lambda: im.EmptyImageMask("x", 1),
                               "integer argument expected, got 'str'"),
                              (lambda: cu.Complex.negate(None),
                               "can't build Complex value from 'NoneType'"),
                              (lambda: im.ImageBitMask(1, 1).set_mask_pixel(0, 0, 1),
                               "can't build bool from 'int'")):
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertEqual(str(cm.exception), message)


class EmptyWrapperAndFailureTest(gcase.GeneratedTestCase):
    """Instances made by T.__new__(T) hold no CLR object: members and
    converters refuse them before the CLR; a constructor that raises keeps no
    handle."""

    def test_an_empty_wrapper_is_refused_before_the_clr(self):
        import quarel.ruzuvud.imagefilters.complexutils as cu
        from quarel.ruzuvud.imagefilters import filteroptions as fo
        from quarel.ruzuvud.magicwand import imagemasks as im
        r = self.r
        img = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        rect = r.Rectangle(0, 0, 1, 1)
        sharpen = fo.SharpenFilterOptions.__new__(fo.SharpenFilterOptions)
        circle = im.CircleMask.__new__(im.CircleMask)
        number = cu.Complex.__new__(cu.Complex)
        cases = [lambda: img.filter(rect, sharpen), lambda: sharpen.size,
                 lambda: circle.crop(rect), lambda: im.CircleMask(1, 1, 1).union(circle),
                 lambda: cu.Complex.negate(number), lambda: number.re]
        for i, call in enumerate(cases):
            with self.subTest(i):
                self.gen.clear_calls()
                with self.assertRaises((TypeError, ValueError)):
                    call()
                self.assertEqual([c[1] for c in self.gen.calls()
                                  if not c[1].startswith("ctor_")], [])

    def test_a_raising_constructor_keeps_no_handle(self):
        import quarel.ruzuvud.imagefilters.complexutils as cu
        from quarel.ruzuvud.imagefilters import filteroptions as fo
        from quarel.ruzuvud.magicwand import imagemasks as im
        cases = [(im.CircleMask, CIRCLE, "ctor_000_CircleMask", (1, 2, 3)),
                 (fo.GaussianBlurFilterOptions,
                  "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageFilters.WrpNs_FilterOptions."
                  "WrpCs_Gaussian_74432287", "ctor_001_GaussianBlurFilterOptions", ()),
                 (cu.Complex, COMPLEX, "ctor_000_Complex", (1.0, 2.0))]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)


class ByReferenceStructTest(gcase.GeneratedTestCase):
    """A struct output lands in item 0 of the caller's list; the handle the
    CLR wrote is freed when the call fails."""

    def test_outputs_land_in_the_list(self):
        import quarel.ruzuvud.imagefilters.complexutils as cu
        a, b = cu.Complex(1.0, 2.0), cu.Complex(3.0, 4.0)
        out = cu.Complex(4.0, 6.0)
        for start in ([], [None], [b]):
            with self.subTest(start=len(start)):
                box = list(start)
                self.gen.script(COMPLEX, "call_002_Add", outs=(out,), count=1)
                self.assertIsNone(cu.Complex.add(a, b, box))
                self.assertEqual(len(box), 1)
                self.assertIs(type(box[0]), cu.Complex)
                self.assertIsNot(box[0], out)
                self.assertEqual(self.gen.object_of(box[0])[0], self.gen.object_of(out)[0])
        logged = self.gen.calls()[-1][2]
        self.assertEqual(logged[2], ("object",) + tuple(self.gen.object_of(b)))
        box = []
        self.gen.script(COMPLEX, "call_000_TryParse", value=True, outs=(out,), count=1)
        self.assertIs(cu.Complex.try_parse("1+2i", box), True)
        self.assertIs(type(box[0]), cu.Complex)
        box = [b]
        self.assertIs(cu.Complex.try_parse("x", box), False)
        self.assertEqual(box, [None])

    def test_a_failing_call_frees_the_handle_it_wrote(self):
        import quarel.ruzuvud.imagefilters.complexutils as cu
        a, out = cu.Complex(1.0, 2.0), cu.Complex(4.0, 6.0)
        before = self.control.handle_counts()
        for _ in range(3):
            box = []
            self.gen.script(COMPLEX, "call_003_Add", outs=(out,), count=1,
                            exception=("System.OverflowException", "too large"))
            with self.assertRaises(RuntimeError):
                cu.Complex.add(a, 1.0, box)
            self.assertEqual(box, [])
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


class MaskingResultTest(gcase.GeneratedTestCase):

    def setUp(self):
        super(MaskingResultTest, self).setUp()
        self.gen.script_layers(3)
        self.addCleanup(self.gen.script_layers, 0)
        from quarel.ruzuvud.masking import result
        self.mr = result
        self.result = self.gen.instance(result.MaskingResult,
                                        "Quarel.Ruzuvud.Masking.Result.MaskingResult")

    def length(self, n):
        self.gen.script(RESULT, "get_Length", value=n, count=1)

    def numbers(self, layers):
        return [layer.object_number for layer in layers]

    def test_keys_and_slices(self):
        res = self.result
        self.assertIs(type(res[0]), self.mr.IMaskingLayer)
        cases = [(0, [1]), (2, [3]), (-1, [3]), (-3, [1]), (slice(None), [1, 2, 3]),
                 (slice(None, None, 2), [1, 3]), (slice(None, None, -1), [3, 2, 1]),
                 (slice(5, 9), []), (slice(1, -1), [2])]
        for key, numbers in cases:
            with self.subTest(key=key):
                self.length(3)
                got = res[key]
                self.assertEqual(self.numbers(got if isinstance(key, slice) else [got]), numbers)
        for key, error, message in ((3, IndexError, "list index out of range"),
                                    (-4, IndexError, "list index out of range"),
                                    (2 ** 31, OverflowError,
                                     "the index (2147483648) is out of the INT32 range"),
                                    ("a", TypeError,
                                     "list indices must be integers or slices, not str")):
            with self.subTest(key=key):
                self.length(3)
                with self.assertRaises(error) as cm:
                    res[key]
                self.assertEqual(str(cm.exception), message)
        with self.assertRaises(TypeError):
            len(res)

    def test_iteration_walks_the_layers_the_items_give(self):
        for n in (3, 0):
            with self.subTest(layers=n):
                self.gen.script_layers(n)
                layers = list(self.result)
                self.assertEqual([type(x) for x in layers], [self.mr.IMaskingLayer] * n)
                self.assertEqual(self.numbers(layers), list(range(1, n + 1)))

    def test_a_slice_keeps_the_status_of_each_read(self):
        # a failure of the unchecked read without a CLR exception is no
        # element of None: 2 is the index error, another status an error
        res = self.result
        cases = [(2, IndexError, None), (5, SystemError, None),
                 (1, RuntimeError, ("System.InvalidOperationException", "gone"))]
        for status, error, exception in cases:
            with self.subTest(status=status):
                before = self.control.handle_counts()["live"]
                self.length(3)
                extra = {"exception": exception} if exception else {}
                self.gen.script(RESULT, "btp_SqGetItemNoCheck", status=status, count=1, **extra)
                with self.assertRaises(error):
                    res[0:3]
                gc.collect()
                self.assertEqual(self.control.handle_counts()["live"], before)
        self.length(3)
        self.assertEqual(len(res[0:3]), 3)

    def test_properties_and_slots_refuse_an_empty_wrapper(self):
        res = self.result
        self.gen.script(RESULT, "get_MaskingOptions",
                        new_object="Quarel.Ruzuvud.Masking.Options.MaskingOptions", count=1)
        from quarel.ruzuvud.masking import options
        self.assertIs(type(res.MASKING_OPTIONS), options.MaskingOptions)
        self.assertNotIn("masking_options", dir(res))
        empty = self.mr.MaskingResult.__new__(self.mr.MaskingResult)
        self.gen.clear_calls()
        for call in (lambda: empty[0], lambda: empty[0:1], lambda: iter(empty)):
            with self.assertRaises(Exception):
                call()
        self.assertEqual(self.gen.calls(), [])

    def test_repeated_reads_leak_nothing(self):
        res = self.result

        def once():
            self.length(3)
            res[0:3]
            res[1].get_image()
            self.length(3)
            try:
                res[7]
            except IndexError:
                pass

        fs.assert_repeats_keep_handles(self, once)


class MaskingSessionTest(gcase.GeneratedTestCase):

    def test_tasks_call_the_task_interface_with_their_own_handle(self):
        from quarel.ruzuvud import masking
        from quarel.ruzuvud.masking import options
        img = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        im = masking.ImageMasking(img)
        self.gen.script(MASKING, "call_000_DecomposeAsync", value=None,
                        new_object="Quarel.Ruzuvud.Masking.IMaskingAsyncTask", count=1)
        task = im.decompose_async(options.MaskingOptions())
        self.assertIs(type(task), masking.IMaskingAsyncTask)
        for method, entry in (("run_async", "call_000_RunAsync"), ("cancel", "call_000_Cancel"),
                              ("abort", "call_000_Abort"), ("wait_on_done", "call_000_WaitOnDone")):
            with self.subTest(method):
                self.gen.clear_calls()
                self.assertIsNone(getattr(task, method)())
                self.assertEqual(self.gen.calls()[-1][:3],
                                 (TASK, entry, (("object",) + tuple(self.gen.object_of(task)),)))
        self.assertIs(task.is_busy, False)
        self.assertIsNone(task.get_error())
        self.gen.script(TASK, "call_000_WaitOnDone", count=1,
                        exception=("System.InvalidOperationException", "faulted"))
        with self.assertRaises(RuntimeError) as cm:
            task.wait_on_done()
        self.assertIn("faulted", str(cm.exception))
        with self.assertRaises(TypeError) as cm:
            masking.IMaskingAsyncTask._reinterpret_obj(1)
        self.assertEqual(str(cm.exception), "cannot convert from  'int' to "
                         "'quarel.ruzuvud.masking.IMaskingAsyncTask'")
        self.assertEqual(self.last_entry(lambda: im.load_session("a.bin")),
                         "call_001_LoadSession")

    def last_entry(self, call):
        self.gen.clear_calls()
        call()
        return self.gen.calls()[-1][1]


if __name__ == "__main__":
    unittest.main()
