"""The image model's own edge cases: the messages of overload groups in
candidate order, groups ended by a CLR exception in any kind of candidate,
static members reached through an instance, validity failures of base and
parent types, construction and cast helpers of the kinds that refuse them,
struct and load options parameters, and the stream a container keeps."""
import gc
import io
import struct
import sys
import unittest
import weakref

import format_support as fs
import generated_case as gcase
import support

IMAGE = gcase.IMAGE
SUPPORTER = gcase.SUPPORTER
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"
CONTAINER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_StreamCo_3F5356BD"
RECTANGLE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Rectangl_6569C051"
MULTIPAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_IMultipa_D044C26D"
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"

# Stands for a message of the argument parser itself, whose wording is the
# interpreter's and differs between versions.
PARSER = object()


class GroupMessagesTest(gcase.GeneratedTestCase):

    def test_every_candidate_leaves_its_message_in_candidate_order(self):
        r = self.r
        img = self.image()
        S = "can't build String from 'int'"
        ST = "can't build Stream from 'int'"
        cases = [
            (img.save, (5,), [PARSER, S, S, S, ST, ST, ST, S]),
            (img.save, ("a.bmp", 5), [PARSER, PARSER,
                                      "can't build ImageOptionsBase value from 'int'",
                                      PARSER, "can't build Stream from 'str'", PARSER, PARSER,
                                      "can't build bool from 'int'"]),
            (r.Image.load, (5, None), [S, PARSER, ST, PARSER]),
            (img.resize, (1, 2, 3), [PARSER, "can't build ResizeType value from 'int'",
                                     "can't build ImageResizeSettings value from 'int'"]),
            (img.resize_width_proportionally, (1, 3),
             [PARSER, "can't build ResizeType value from 'int'",
              "can't build ImageResizeSettings value from 'int'"]),
            (r.Image.get_file_format, (5,), [S, ST]),
        ]
        for fn, args, expected in cases:
            with self.subTest(fn=fn.__name__, args=args):
                with self.assertRaises(TypeError) as cm:
                    fn(*args)
                messages = cm.exception.args[0]
                self.assertEqual(len(cm.exception.args), 1)
                self.assertEqual(len(messages), len(expected), messages)
                for got, want in zip(messages, expected):
                    self.assertIsInstance(got, str)
                    if want is not PARSER:
                        self.assertEqual(got, want)
        self.assertEqual(self.gen.calls(), [])

    def test_a_raising_candidate_of_any_kind_ends_the_group(self):
        r = self.r
        f = io.BytesIO()
        img = self.image()
        raster = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        cases = [
            ("inherited candidate", lambda: img.save(f), SUPPORTER, "call_001_Save"),
            ("last inherited candidate", lambda: img.save("a.bmp", True), SUPPORTER,
             "call_003_Save"),
            ("ancestor's attempt", lambda: raster.resize(1, 2), IMAGE, "call_000_Resize"),
            ("static group", lambda: r.Image.load("a.bmp"), IMAGE, "call_001_Load"),
            ("constructor group", lambda: r.StreamContainer(f, True), CONTAINER,
             "ctor_001_StreamContainer"),
        ]
        for label, call, clr_class, entry in cases:
            with self.subTest(label):
                self.control.clear_call_log()
                before = self.control.handle_counts()["live"]
                self.control.throw_next(clr_class, entry, "System.IO.IOException", label)
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception),
                                 "Proxy error(System.IO.IOException): %s" % label)
                wrapped = [c for c in self.control.call_log() if c[0].startswith("WrpNs_")]
                self.assertEqual(wrapped[-1][:2], (clr_class, entry))
                gc.collect()
                self.assertEqual(self.control.handle_counts()["live"], before)


class StaticThroughInstanceTest(gcase.GeneratedTestCase):

    def test_static_members_run_the_same_through_an_instance(self):
        img = self.image()
        cases = [
            (lambda t: t.get_proportional_width(1, 2, 3), "call_000_GetProportionalWidth",
             (1, 2, 3)),
            (lambda t: t.can_load("a.bmp"), "call_000_CanLoad", ("a.bmp",)),
            (lambda t: t.get_file_format(file_path="a.bmp"), "call_000_GetFileFormat", ("a.bmp",)),
        ]
        for call, entry, args in cases:
            with self.subTest(entry):
                results = []
                for target in (self.r.Image, img):
                    self.gen.clear_calls()
                    results.append(call(target))
                    # a static entry point gets no instance
                    self.assertEqual(self.gen.calls(), [(IMAGE, entry, args, None)])
                self.assertEqual(results[0], results[1])


@support.standin_only(support.MISSING_METHOD)
class ValidityOfBasesTest(unittest.TestCase):
    """A missing entry point of a base or parent type, seen from the types
    that depend on it.  Each case runs in a fresh interpreter."""

    IMPORTS = """
        import io
        import quarel.ruzuvud as r
        import quarel_standin_gen as gen
        gen.use_overrides(False)
    """

    def run_case(self, clr_class, method, cases):
        return fs.by_label(fs.run_validity(self, [(clr_class, method)], self.IMPORTS, cases))

    def test_a_grandparent_failure_reaches_every_descendant_chained(self):
        lines = self.run_case(SUPPORTER, "get_IsCached", """
            show("image", lambda: r.Image.load("a.bmp"))
            show("raster", lambda: r.RasterImage._type_of())
            show("vector", lambda: r.VectorMultipageImage._cast_to(None))
            show("container", lambda: r.StreamContainer(io.BytesIO()))
            show("own", lambda: r.DataStreamSupporter._is_assignable(None))
            loader = gen.instance(r.IImageLoader, "Quarel.Ruzuvud.IImageLoader")
            gen.script('WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_IImageLo_6B28FB0C', "call_000_Load", new_object="Quarel.Ruzuvud.Image")
            sc = r.StreamContainer(io.BytesIO())
            before = quarel_standin.handle_counts()
            show("result", lambda: loader.load(sc, None))
            after = quarel_standin.handle_counts()
            print("released |", after["released"] - before["released"],
                  after["live"] - before["live"])
        """)
        chained = ["one or more refereced type is not initialized",
                   "TypeError: " + fs.missing_message(SUPPORTER, "get_IsCached")]
        for label in ("image", "raster", "vector", "result"):
            with self.subTest(label):
                self.assertEqual(lines[label], chained)
        self.assertEqual(lines["own"], [fs.missing_message(SUPPORTER, "get_IsCached"), "None"])
        self.assertEqual(lines["container"], ["ok"])
        # the Image object that came back could not be wrapped and was freed
        self.assertEqual(lines["released"], ["1 0"])

    def test_a_parent_interface_failure_is_chained_only_for_its_own_record(self):
        lines = self.run_case(MULTIPAGE, "get_PageCount", """
            show("ext", lambda: r.IMultipageImageExt._type_of())
            show("ext-cast", lambda: r.IMultipageImageExt._cast_as(1))
            show("own", lambda: r.IMultipageImage._type_of())
            show("class", lambda: r.RasterCachedMultipageImage._type_of())
        """)
        message = fs.missing_message(MULTIPAGE, "get_PageCount")
        self.assertEqual(lines["ext"], ["one or more refereced type is not initialized",
                                        "TypeError: " + message])
        self.assertEqual(lines["ext-cast"], lines["ext"])
        self.assertEqual(lines["own"], [message, "None"])
        self.assertEqual(lines["class"], ["ok"])


class RefusingKindsTest(gcase.GeneratedTestCase):

    def test_construction_is_refused_whatever_the_arguments(self):
        cases = [("RasterImage", (1,), {}), ("VectorMultipageImage", (), {"x": 1}),
                 ("FileStreamContainer", ("a", True), {}), ("Source", (), {}),
                 ("EmbeddedImage", (None,), {}), ("IHasMetadata", (1, 2), {}),
                 ("IImageExporter", (), {}), ("Cache", (), {}),
                 ("ImageLoadersRegistry", (object(),), {}), ("BuildVersionInfo", (), {})]
        for name, args, kwargs in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    getattr(self.r, name)(*args, **kwargs)
                self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_static_classes_answer_casts_without_the_clr(self):
        img = self.image()
        for name in ("Cache", "BuildVersionInfo", "ImageCreatorsRegistry"):
            with self.subTest(name):
                cls = getattr(self.r, name)
                self.control.clear_call_log()
                for helper in ("_cast_to", "_cast_as"):
                    for arg in (img, None):
                        result = getattr(cls, helper)(arg)
                        self.assertEqual((result.status, result.value), (0, None))
                self.assertIs(cls._is_assignable(img), False)
                with self.assertRaises(TypeError) as cm:
                    cls._reinterpret_obj(img)
                self.assertEqual(str(cm.exception),
                                 "cannot convert from  'quarel.ruzuvud.Image' to "
                                 "'quarel.ruzuvud.%s'" % name)
                self.assertEqual(self.control.call_log(), [])
                self.assertEqual(cls._type_of().full_name, "Quarel.Ruzuvud." + name)

    def test_interfaces_refuse_reinterpretation_and_null_casts(self):
        handle = self.control.create_object("Quarel.Ruzuvud.RasterImage")
        net_object = self.control.clr_object(handle)
        for name in ("IHasMetadata", "IMultipageImageExt", "IRasterImagePixelLoader"):
            with self.subTest(name):
                cls = getattr(self.r, name)
                with self.assertRaises(TypeError) as cm:
                    cls._reinterpret_obj(net_object)
                self.assertEqual(str(cm.exception),
                                 "cannot convert from  'quarel.mirrorlib.Object' to "
                                 "'quarel.ruzuvud.%s'" % name)
                self.control.clear_call_log()
                result = cls._cast_as(None)
                self.assertEqual((result.status, result.value), (0, None))
                self.assertIs(cls._is_assignable(None), False)
                self.assertEqual(self.control.call_log(), [])

    def test_reinterpret_obj_wraps_a_net_object_in_the_asked_class(self):
        handle = self.control.create_object("Quarel.Ruzuvud.RasterImage")
        net_object = self.control.clr_object(handle)
        for name in ("Image", "DisposableObject", "RasterImage"):
            with self.subTest(name):
                cls = getattr(self.r, name)
                wrapper = cls._reinterpret_obj(net_object)
                self.assertIs(type(wrapper), cls)
                self.assertEqual(self.gen.object_of(wrapper)[0], "Quarel.Ruzuvud.RasterImage")

    def test_reinterpret_obj_without_a_reinterpretation_raises(self):
        # the CLR side answers 0, raises nothing and writes a handle anyway:
        # a TypeError, and the handle is released
        handle = self.control.create_object("Quarel.Ruzuvud.RasterImage")
        net_object = self.control.clr_object(handle)
        before = self.control.handle_counts()["live"]
        self.gen.script(IMAGE, "btp_ReInterpretObj", status=0,
                        new_object="Quarel.Ruzuvud.RasterImage", count=1)
        with self.assertRaises(TypeError) as cm:
            self.r.Image._reinterpret_obj(net_object)
        self.assertEqual(str(cm.exception), "cannot convert from  'quarel.mirrorlib.Object' to 'quarel.ruzuvud.Image'")
        self.assertEqual(self.control.handle_counts()["live"], before)


class StructParameterTest(gcase.GeneratedTestCase):

    def test_a_wrapper_of_another_struct_is_put_to_the_clr(self):
        other = self.gen.instance(self.r.RectangleF, "Quarel.Ruzuvud.RectangleF")
        self.control.clear_call_log()
        with self.assertRaises(TypeError) as cm:
            self.r.Image.get_fitting_rectangle(other, 1, 2)
        self.assertEqual(cm.exception.args[0][0],
                         "can't build Rectangle value from 'quarel.ruzuvud.RectangleF'")
        asked = [c for c in self.control.call_log() if c[:2] == (RECTANGLE, "btp_IsAssignable")]
        self.assertEqual(len(asked), 2)  # once per candidate, both refused
        self.assertEqual(self.gen.calls(), [])


    def test_a_struct_has_the_parameterless_constructor_last_and_crosses_by_value(self):
        r = self.r
        plain = r.Rectangle()
        r.Rectangle(location=self.gen.instance(r.Point, "Quarel.Ruzuvud.Point"),
                    size=self.gen.instance(r.Size, "Quarel.Ruzuvud.Size"))
        self.assertEqual([c[1] for c in self.gen.calls()],
                         ["ctor_002_Rectangle", "ctor_001_Rectangle"])
        img = self.image()
        self.control.clear_call_log()
        img.save("a.bmp", None, plain)
        args = [c[2] for c in self.control.call_log() if c[1] == "call_003_Save"][0].split(", ")
        self.assertEqual(args[2], "null")  # the options: a class handle
        self.assertTrue(args[3].startswith("{1,"), args)  # the rectangle: a value-type record


class LoadOptionsTest(gcase.GeneratedTestCase):

    def test_property_values_are_checked_before_the_clr(self):
        r = self.r
        opts = r.LoadOptions()
        cases = [
            ("data_recovery_mode", 1, TypeError, "can't build DataRecoveryMode value from 'int'"),
            ("buffer_size_hint", 2147483648, OverflowError,
             "value '2147483648' is out of the INT32 range"),
            ("use_icc_profile_conversion", 1, TypeError, "can't build bool from 'int'"),
            ("concurrent_image_processing", None, TypeError, "can't build bool from 'NoneType'"),
            ("data_background_color", None, TypeError, "can't build Color value from 'NoneType'"),
        ]
        self.gen.clear_calls()
        for name, value, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as cm:
                    setattr(opts, name, value)
                self.assertEqual(str(cm.exception), message)
        self.assertEqual(self.gen.calls(), [])
        mode = list(r.DataRecoveryMode)[-1]
        opts.data_recovery_mode = mode
        opts.buffer_size_hint = 2147483647
        self.assertIs(opts.data_recovery_mode, mode)
        self.assertEqual(opts.buffer_size_hint, 2147483647)

    def test_the_constructor_takes_no_argument(self):
        for args, kwargs in (((1,), {}), ((), {"data_recovery_mode": 1})):
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    self.r.LoadOptions(*args, **kwargs)


class ContainerStreamTest(gcase.GeneratedTestCase):
    """A stream container made on a Python file object keeps it for as long
    as its CLR object lives, though the caller lets the file object go."""

    @staticmethod
    def bmp_bytes():
        # 2 x 1 pixels, 24 bits, the row padded to 4 bytes
        pixels = b"\x00\x00\xff\x00\xff\x00" + b"\x00\x00"
        header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0, len(pixels), 0, 0, 0, 0)
        return header + info + pixels

    def test_the_file_object_outlives_the_callers_reference(self):
        data = self.bmp_bytes()
        f = io.BytesIO(data)
        alive = weakref.ref(f)
        start = sys.getrefcount(f)
        sc = self.r.StreamContainer(f)
        self.assertEqual(sys.getrefcount(f), start + 1)
        del f
        gc.collect()
        self.assertIsNotNone(alive())
        kept = sc.stream
        self.assertIs(kept, alive())
        self.assertEqual(kept.getvalue(), data)
        self.gen.use_overrides(True)  # the BMP road reads the stream
        self.addCleanup(self.gen.use_overrides, False)
        img = self.r.Image.load(kept)
        self.assertEqual((img.width, img.height), (2, 1))
        del kept, img
        del sc
        gc.collect()
        self.assertIsNone(alive())

    def test_no_reference_is_left_over_many_containers(self):
        f = io.BytesIO(b"data")
        for _ in range(10):
            self.r.StreamContainer(f, True)
        start = sys.getrefcount(f)
        live = self.control.handle_counts()["live"]
        for _ in range(500):
            sc = self.r.StreamContainer(f)
            self.assertIs(sc.stream, f)
            del sc
        self.assertEqual(sys.getrefcount(f), start)
        self.assertEqual(self.control.handle_counts()["live"], live)


if __name__ == "__main__":
    unittest.main()
