"""Behaviours the generator gives every wrapped type beyond the plain anatomy:
failed constructions and re-initialisation, instances without a CLR object,
deletion of properties, CLR failures beside results, assignability tests
that raise, writable buffers, null results and the enumeration types' own
references."""
import gc
import io
import unittest

import generated_case as gcase

DISPOSABLE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Disposab_59F0DF20"
IMAGE = gcase.IMAGE
OPTIONS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_ImageOpt_CEE93C3B"
COLOR = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Color_4161C915"
IPALETTE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_IColorPa_DD2A1A1F"
VERTEX_DATA = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_Emf.WrpNs_Records."
               "WrpCs_EmfVerte_2A3D0C99")


class ConstructionFailureTest(gcase.GeneratedTestCase):

    def live(self):
        return self.control.handle_counts()["live"]

    def test_a_constructor_that_raises_stores_nothing_and_releases_what_came_back(self):
        before = self.control.handle_counts()
        self.gen.script(DISPOSABLE, "ctor_000_DisposableObject",
                        new_object="Quarel.Ruzuvud.DisposableObject", count=1,
                        exception=("System.InvalidOperationException", "half made"))
        with self.assertRaises(RuntimeError) as cm:
            self.r.DisposableObject()
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.InvalidOperationException): half made")
        after = self.control.handle_counts()
        self.assertEqual(after["created"] - before["created"], 1)
        self.assertEqual(after["released"] - before["released"], 1)
        self.assertEqual(after["double_frees"], before["double_frees"])

    def test_init_again_replaces_the_handle_on_success_and_keeps_it_on_failure(self):
        obj = self.r.DisposableObject()
        first = self.gen.object_of(obj)
        live = self.live()
        obj.__init__()
        second = self.gen.object_of(obj)
        self.assertNotEqual(first, second)
        self.assertEqual(self.live(), live)  # the earlier handle was released
        self.control.throw_next(DISPOSABLE, "ctor_000_DisposableObject", "System.Exception", "no")
        with self.assertRaises(RuntimeError):
            obj.__init__()
        self.assertEqual(self.gen.object_of(obj), second)
        self.assertEqual(self.live(), live)


class EmptyInstanceTest(gcase.GeneratedTestCase):
    """T.__new__(T) without __init__ holds no CLR object."""

    def empty(self, name="LoadOptions"):
        cls = getattr(self.r, name)
        return cls.__new__(cls)

    def test_members_slots_and_converters_refuse_it_before_the_clr(self):
        img = self.r.Image.__new__(self.r.Image)
        live = self.image()
        cases = [
            ("Image", lambda: img.save()),
            ("Image", lambda: img.cache_data()),
            ("Image", lambda: img.width),
            ("Image", lambda: setattr(img, "buffer_size_hint", 1)),
            ("Image", lambda: img.get_type()),
            ("Image", lambda: img.__exit__(None, None, None)),
            ("Image", lambda: img.resize(1, 2)),
            ("Image", lambda: self.r.Image._cast_to(img)),
            ("Image", lambda: self.r.Image._is_assignable(img)),
            ("ImageOptionsBase", lambda: live.can_save(self.empty("ImageOptionsBase"))),
            ("Rectangle", lambda: live.save_with_options_rect("a", None, self.empty("Rectangle"))),
        ]
        self.control.clear_call_log()
        for name, case in cases:
            with self.subTest(name=name, case=case):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    case()
                self.assertEqual(str(cm.exception),
                                 "'quarel.ruzuvud.%s' object holds no CLR object" % name)
                self.assertEqual(self.gen.calls(), [])

    def test_repr_equality_and_hash_work_without_the_clr(self):
        a = self.empty()
        b = self.empty()
        self.control.clear_call_log()
        self.assertEqual(repr(a), "<quarel.ruzuvud.LoadOptions object at %#x>" % id(a))
        self.assertTrue(a == a)
        self.assertFalse(a == b)
        self.assertTrue(a != b)
        self.assertEqual(hash(a), object.__hash__(a))
        self.assertEqual(self.control.call_log(), [])
        live = self.r.LoadOptions()
        self.assertFalse(live == a)

    def test_it_deallocates_without_the_clr(self):
        before = self.control.handle_counts()
        for _ in range(10):
            self.empty()
        gc.collect()
        self.assertEqual(self.control.handle_counts(), before)


class PropertyDeletionTest(gcase.GeneratedTestCase):

    def test_del_raises_before_any_converter_or_clr_call(self):
        img = self.image()
        for name in ("buffer_size_hint", "palette", "background_color", "interrupt_monitor"):
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(img, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.gen.calls(), [])


class ResultBesideFailureTest(gcase.GeneratedTestCase):

    def test_a_handle_that_comes_back_with_a_pending_exception_is_released(self):
        for entry, call in (("call_001_Load", lambda: self.r.Image.load("a.bmp")),
                            ("get_Container", lambda: img.container),
                            ("get_Bounds", lambda: img.bounds)):
            img = self.image()
            with self.subTest(entry):
                before = self.control.handle_counts()
                self.gen.script(IMAGE, entry, new_object="Quarel.Ruzuvud.Rectangle"
                                if entry == "get_Bounds" else "Quarel.Ruzuvud.Image", count=1,
                                exception=("System.Exception", "late"))
                with self.assertRaises(RuntimeError):
                    call()
                after = self.control.handle_counts()
                self.assertEqual(after["live"], before["live"])
                self.assertEqual(after["double_frees"], before["double_frees"])

    def test_a_ready_object_beside_a_pending_exception_is_dropped(self):
        sc = self.r.StreamContainer(io.BytesIO())
        self.gen.script("WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_StreamCo_3F5356BD", "call_000_ToBytes",
                        b"abc", count=1, exception=("System.Exception", "late"))
        with self.assertRaises(RuntimeError):
            sc.to_bytes()

    def test_null_strings_bytes_and_objects_are_none(self):
        sc = self.r.StreamContainer(io.BytesIO())
        self.assertIsNone(sc.to_bytes())
        self.assertIsNone(sc.sync_root)
        self.gen.script("WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_StreamCo_3F5356BD", "call_000_ToBytes",
                        b"abc", count=1)
        self.assertEqual(sc.to_bytes(), bytearray(b"abc"))


class AssignabilityFailureTest(gcase.GeneratedTestCase):
    """A no from "btp_IsAssignable" is the converter's own refusal, in place of
    whatever the CLR side left pending; a yes beside a pending exception is
    that failure."""

    FAILURE = ("System.InvalidOperationException", "refused")
    VALUE = "quarel.ruzuvud.fileformats.emf.emf.records.EmfSaveDc"

    def converters(self):
        """(label, CLR class asked, assignment of the value, refusal text)."""
        r = self.r
        records = r.fileformats.emf.emf.records
        value = records.EmfSaveDc()
        refusal = "can't build %s from '" + self.VALUE + "'"
        return [
            ("class", VERTEX_DATA, lambda: setattr(records.EmfGradientFill(None), "vertex_data", value),
             refusal % "EmfVertexData value"),
            ("struct", COLOR, lambda: setattr(r.ColorMap(), "old_color", value), refusal % "Color value"),
            ("interface", IPALETTE, lambda: setattr(r.RawDataSettings(), "color_palette", value),
             refusal % "IColorPalette value"),
            ("typed array", "Quarel.WrpGen.Generic.SiApiArray_DD9A8D00",
             lambda: setattr(records.EmfVertexData(), "vertex_objects", value), refusal % "Array value"),
            ("typed list", "Quarel.WrpGen.Generic.SiApiList_A4A29720",
             lambda: setattr(r.fileformats.cdr.objects.CdrOutline(), "dash_array", value),
             refusal % "List value"),
            ("untyped", "Quarel.WrpGen.Interop.SiApiCntList", lambda: r.NonGenericList(value),
             refusal % "List value"),
            ("stream", "Quarel.WrpGen.Interop.SiApiStream",
             lambda: setattr(r.fileformats.svg.FontStoringArgs(), "dest_font_stream", value),
             refusal % "Stream"),
        ]

    def test_a_no_with_a_clr_failure_is_the_refusal(self):
        for label, clr_class, assign, refusal in self.converters():
            with self.subTest(label):
                self.control.throw_next(clr_class, "btp_IsAssignable", *self.FAILURE)
                with self.assertRaises(TypeError) as cm:
                    assign()
                self.assertEqual(str(cm.exception), refusal)
                self.assertIsNone(cm.exception.__context__)

    def test_scripted_answers_beside_a_clr_failure(self):
        # the interop classes take no scripts: their yes is the seams build's
        for label, clr_class, assign, refusal in self.converters()[:5]:
            for status, error, text in ((0, TypeError, refusal),
                                        (1, RuntimeError, "Proxy error(%s): %s" % self.FAILURE)):
                with self.subTest(label, status=status):
                    self.gen.script(clr_class, "btp_IsAssignable", status=status, count=1,
                                    exception=self.FAILURE)
                    with self.assertRaises(error) as cm:
                        assign()
                    self.assertEqual(str(cm.exception), text)

    def test_one_candidate_raises_the_refusal_and_a_group_lists_it(self):
        img = self.image()
        clr_type = self.r.Image._type_of()  # a CLR object of another family, not an option set
        self.control.throw_next(OPTIONS, "btp_IsAssignable", *self.FAILURE)
        with self.assertRaises(TypeError) as cm:
            img.can_save(clr_type)
        self.assertEqual(str(cm.exception),
                         "can't build ImageOptionsBase value from 'quarel.mirrorlib.Type'")
        self.control.throw_next("Quarel.WrpGen.Interop.SiApiCntList", "btp_IsAssignable",
                                *self.FAILURE)
        with self.assertRaises(TypeError) as cm:
            self.r.fileformats.emf.MetaObjectList(self.r.fileformats.emf.emf.records.EmfSaveDc())
        self.assertEqual(cm.exception.args[0][0], "can't build List value from '%s'" % self.VALUE)

    def test_a_cast_helper_whose_clr_call_fails_raises(self):
        img = self.image()
        for helper, entry in (("_cast_to", "btp_CastTo"), ("_cast_as", "btp_CastAs"),
                              ("_is_assignable", "btp_IsAssignable"), ("_type_of", "btp_TypeOf")):
            with self.subTest(helper):
                self.control.throw_next(IMAGE, entry, "System.Exception", "cast failed")
                with self.assertRaises(RuntimeError):
                    if helper == "_type_of":
                        self.r.Image._type_of()
                    else:
                        getattr(self.r.Image, helper)(img)


class WritableBufferTest(gcase.GeneratedTestCase):

    def test_buffers_the_clr_writes_into_must_be_writable(self):
        sc = self.r.StreamContainer(io.BytesIO())
        for value in (bytearray(4), memoryview(bytearray(4))):
            with self.subTest(type(value).__name__):
                self.assertEqual(sc.read(value), 0)
        for value in (b"abcd", memoryview(b"abcd")):
            with self.subTest(type(value).__name__):
                with self.assertRaises(TypeError) as cm:
                    sc.read(value)
                self.assertEqual(cm.exception.args[0][0],
                                 "argument must be read-write bytes-like object, not '%s'"
                                 % type(value).__name__)
        sc.write(b"abcd")  # the CLR only reads these
        self.assertEqual(self.gen.calls()[-1][2][1], b"abcd")

    def test_colour_converters_write_into_their_output_buffers(self):
        r = self.r
        fmt = r.PixelDataFormat.rgb_24_bpp
        converter = self.gen.instance(r.IColorConverter, "Quarel.Ruzuvud.IColorConverter")
        indexed = self.gen.instance(r.IIndexedColorConverter,
                                    "Quarel.Ruzuvud.IIndexedColorConverter")
        calls = [
            ("output_data", lambda out: converter.convert(fmt, b"in", 0, 0, 1, 1, fmt, out, 0)),
            ("map", lambda out: indexed.fill_indexedto_indexed_map(out, fmt, fmt)),
        ]
        for name, call in calls:
            with self.subTest(name):
                call(bytearray(4))
                with self.assertRaises(TypeError) as cm:
                    call(b"abcd")
                self.assertEqual(cm.exception.args[0],
                                 "argument must be read-write bytes-like object, not 'bytes'")


class EnumerationTypeReferenceTest(gcase.GeneratedTestCase):

    def test_the_converters_keep_the_type_when_the_module_lets_it_go(self):
        r = self.r
        file_format = r.FileFormat
        img = self.image()
        del r.FileFormat
        try:
            gc.collect()
            self.gen.script(IMAGE, "get_FileFormat", 16, count=1)
            self.assertIs(img.file_format, file_format.PNG)
        finally:
            r.FileFormat = file_format


if __name__ == "__main__":
    unittest.main()
