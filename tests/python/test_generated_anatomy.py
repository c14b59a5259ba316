"""The anatomy of generated types: overload groups and their lists of
messages, by-reference parameters, static and mixed members, construction,
cast helpers, markers and module construction."""
import io
import unittest

import generated_case as gcase

IMAGE, SUPPORTER = gcase.IMAGE, gcase.SUPPORTER


class OverloadGroupTest(gcase.GeneratedTestCase):

    def test_save_tries_own_candidates_then_the_inherited_ones(self):
        img = self.image()
        f = io.BytesIO()
        cases = [((), {}, (IMAGE, "call_000_Save")),
                 (("a.png",), {}, (IMAGE, "call_001_Save")),
                 (("a.png", None), {}, (IMAGE, "call_002_Save")),
                 ((f, None), {}, (IMAGE, "call_004_Save")),
                 ((f,), {}, (SUPPORTER, "call_001_Save")),
                 (("a.png", True), {}, (SUPPORTER, "call_003_Save")),
                 ((), {"stream": f}, (SUPPORTER, "call_001_Save"))]
        for args, kwargs, entry in cases:
            with self.subTest(args=args, kwargs=kwargs):
                self.gen.clear_calls()
                self.assertIsNone(img.save(*args, **kwargs))
                self.assertEqual(self.entries(), [entry])

    def test_no_candidate_parses_gives_the_list_of_every_message(self):
        img = self.image()
        with self.assertRaises(TypeError) as cm:
            img.save(42)
        messages = cm.exception.args[0]
        self.assertEqual(len(cm.exception.args), 1)
        self.assertIsInstance(messages, list)
        self.assertEqual(len(messages), 8)
        self.assertEqual(messages[1], "can't build String from 'int'")
        self.assertEqual(messages[6], "can't build Stream from 'int'")
        self.assertEqual(self.gen.calls(), [])
        for group, count in (("can_load", 4), ("create", 6), ("get_file_format", 2),
                             ("get_fitting_rectangle", 2), ("load", 4)):
            with self.subTest(group=group):
                with self.assertRaises(TypeError) as cm:
                    getattr(self.r.Image, group)(object(), object(), object(), object(),
                                                 object())
                self.assertEqual(len(cm.exception.args[0]), count)

    def test_a_candidate_that_parses_and_raises_ends_the_group(self):
        img = self.image()
        self.control.throw_next(IMAGE, "call_001_Save", "System.IO.IOException", "disk full")
        with self.assertRaises(RuntimeError) as cm:
            img.save("a.png")
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.IOException): disk full")
        self.assertEqual(self.entries(), [])  # the throw came before the body; nothing else tried
        self.assertEqual(self.control.call_log()[-1][1], "call_001_Save")

    def test_a_keyword_that_names_no_parameter_fails_to_parse(self):
        img = self.image()
        with self.assertRaises(TypeError):
            img.cache_data(nothing=1)
        with self.assertRaises(TypeError) as cm:
            img.resize(new_width=1, new_hieght=2)
        self.assertEqual(len(cm.exception.args[0]), 3)


class ByReferenceTest(gcase.GeneratedTestCase):

    def call(self, page_number):
        img = self.image()
        rect = self.r.Rectangle(1, 2, 3, 4)
        return img.get_serialized_stream(None, rect, page_number)

    def test_the_output_lands_at_index_0(self):
        self.gen.script(IMAGE, "call_000_GetSerializedStream", outs=[42])
        empty = []
        self.assertIsNone(self.call(empty))
        self.assertEqual(empty, [42])
        self.gen.script(IMAGE, "call_000_GetSerializedStream", outs=[43])
        holding = [5]
        self.call(holding)
        self.assertEqual(holding, [43])
        self.assertEqual(self.gen.calls()[-1][2][3], 5)  # the input value crossed

    def test_none_in_the_list_passes_no_input_value(self):
        self.call([None])
        self.assertEqual(self.gen.calls()[-1][2][3], 0)

    def test_anything_but_a_list_is_refused(self):
        for value in ((1,), 1, None):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    self.call(value)
                self.assertEqual(str(cm.exception),
                                 "argument should be empty list or list contains default value, "
                                 "not '%s'" % type(value).__name__)

    def test_the_result_is_converted_with_the_output(self):
        self.gen.script(IMAGE, "call_000_GetSerializedStream", new_object="System.IO.MemoryStream",
                        outs=[7])
        got = []
        stream = self.call(got)
        self.assertIs(type(stream), self.r._wrpgen._interop._StreamWrapper)
        self.assertEqual(got, [7])


class StaticAndMixedMemberTest(gcase.GeneratedTestCase):

    def test_a_static_field_reads_the_same_through_the_class_and_an_instance(self):
        self.gen.script("WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_StreamCo_3F5356BD",
                        "getsa_ReadWriteBytesCount", 4096)
        sc = self.r.StreamContainer(io.BytesIO())
        self.assertEqual(self.r.StreamContainer.READ_WRITE_BYTES_COUNT, 4096)
        self.assertEqual(sc.READ_WRITE_BYTES_COUNT, 4096)
        self.assertIs(type(self.r.StreamContainer.__dict__["READ_WRITE_BYTES_COUNT"]),
                      self.r._FieldDescrType)

    def test_a_mixed_method_is_static_on_the_type_and_bound_on_an_instance(self):
        rect = self.r.Rectangle(1, 2, 3, 4)
        self.assertIs(type(self.r.Rectangle.__dict__["inflate"]), self.r._MixMethodDescrType)
        result = self.r.Rectangle.inflate(rect, 1, 2)
        self.assertIs(type(result), self.r.Rectangle)
        rect.inflate(5, 6)
        rect.inflate(size=self.gen.instance(self.r.Size, "Quarel.Ruzuvud.Size"))
        self.assertEqual([c[1] for c in self.gen.calls()],
                         ["ctor_000_Rectangle", "call_000_Inflate", "call_001_Inflate",
                          "call_002_Inflate"])
        with self.assertRaises(TypeError) as cm:
            rect.inflate("a")
        self.assertEqual(cm.exception.args[0][0], "integer argument expected, got 'str'")


class ConstructionTest(gcase.GeneratedTestCase):

    def test_types_without_a_constructor_refuse_to_be_called(self):
        for name in ("Image", "DataStreamSupporter", "ImageOptionsBase", "IColorPalette",
                     "IObjectWithBounds", "PixelDataFormat", "CmykColorHelper"):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    getattr(self.r, name)()
                self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_constructor_groups_and_their_messages(self):
        sc = self.r.StreamContainer(io.BytesIO(), True)
        self.assertEqual(self.gen.calls()[-1][1], "ctor_001_StreamContainer")
        with self.assertRaises(TypeError) as cm:
            self.r.StreamContainer(1)
        self.assertEqual(cm.exception.args[0], ["can't build Stream from 'int'"] * 2)
        with self.assertRaises(TypeError):
            self.r.DisposableObject(1)
        self.assertIsNotNone(self.gen.object_of(sc))

    def test_parameters_matching_a_property_are_stored_as_it(self):
        rect = self.r.Rectangle(1, 2, 3, 4)
        self.assertEqual((rect.x, rect.y, rect.width, rect.height), (1, 2, 3, 4))
        rect.width = 30
        self.assertEqual(self.gen.properties(rect)["Width"], 30)

    def test_wrapper_types_cannot_be_subclassed(self):
        for name in ("Image", "DisposableObject", "Rectangle", "IColorPalette"):
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    type("Derived", (getattr(self.r, name),), {})

    def test_str_and_repr_give_the_same_text(self):
        obj = self.r.DisposableObject()
        self.assertEqual(str(obj), repr(obj))
        self.assertEqual(repr(obj), "Quarel.Ruzuvud.DisposableObject")


class CastHelperTest(gcase.GeneratedTestCase):

    def runtime_calls(self, method):
        return [c for c in self.control.call_log() if c[1] == method]

    def test_cast_to_asks_the_clr_even_for_none_cast_as_does_not(self):
        self.control.clear_call_log()
        result = self.r.Image._cast_to(None)
        self.assertEqual((result.status, result.value), (1, None))
        self.assertEqual(len(self.runtime_calls("btp_CastTo")), 1)
        result = self.r.Image._cast_as(None)
        self.assertEqual((result.status, result.value), (0, None))
        self.assertEqual(self.runtime_calls("btp_CastAs"), [])

    def test_a_base_type_re_wraps_a_derived_object(self):
        img = self.image()
        for helper in ("_cast_to", "_cast_as"):
            with self.subTest(helper):
                result = getattr(self.r.DisposableObject, helper)(img)
                self.assertEqual(result.status, 1)
                self.assertIs(type(result.value), self.r.DisposableObject)
                self.assertEqual(self.gen.object_of(result.value), self.gen.object_of(img))
        self.assertEqual(self.r.LoadOptions._cast_as(img).status, 0)
        self.assertIs(self.r.DisposableObject._is_assignable(img), True)
        self.assertIs(self.r.LoadOptions._is_assignable(img), False)

    def test_is_assignable_of_a_non_wrapper_answers_without_the_clr(self):
        self.control.clear_call_log()
        self.assertIs(self.r.Image._is_assignable(5), False)
        self.assertIs(self.r.Rectangle._is_assignable(None), False)
        self.assertEqual(self.runtime_calls("btp_IsAssignable"), [])

    def test_reinterpret_obj(self):
        with self.assertRaises(TypeError) as cm:
            self.r.Image._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "_reinterpret_obj() expects a .Net Object argument, got a int object")
        with self.assertRaises(TypeError) as cm:
            self.r.IColorPalette._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "cannot convert from  'int' to 'quarel.ruzuvud.IColorPalette'")
        clr_type = self.r.Image._type_of()  # a .Net object of the reflection sibling
        with self.assertRaises(RuntimeError):
            self.r.Image._reinterpret_obj(clr_type)  # a Type is no Image

    def test_cast_from(self):
        img = self.image()
        result = img._cast_from(1)
        self.assertEqual((result.status, result.value), (0, None))
        sc = self.r.StreamContainer(io.BytesIO())
        with self.assertRaises(TypeError) as cm:
            sc._cast_from(1)
        self.assertEqual(str(cm.exception),
                         "_cast_from() expects a .Net Type argument, got a int object")
        result = sc._cast_from(self.r.DisposableObject._type_of())
        self.assertEqual(result.status, 1)
        self.assertEqual(result.value.type_name, "Quarel.Ruzuvud.StreamContainer")

    def test_type_of(self):
        self.assertEqual(self.r.Image._type_of().full_name, "Quarel.Ruzuvud.Image")
        self.assertEqual(self.r.Rectangle._type_of().full_name, "Quarel.Ruzuvud.Rectangle")
        self.assertEqual(self.image().get_type().full_name, "Quarel.Ruzuvud.Image")

    def test_struct_and_class_parameters(self):
        with self.assertRaises(TypeError) as cm:
            self.r.Image.get_fitting_rectangle(None, 1, 2)
        self.assertEqual(cm.exception.args[0][0], "can't build Rectangle value from 'NoneType'")
        img = self.image()
        self.assertIs(img.can_save(None), False)
        self.assertEqual(self.gen.calls()[-1][2][1], None)  # None is the null handle


class MarkerAndModuleTest(gcase.GeneratedTestCase):

    def test_markers(self):
        r = self.r
        d = r.Image.__dict__
        self.assertIsNone(d["_quarel_clr_host"])
        self.assertIsNone(d["_quarel_clr_castable_obj"])
        self.assertEqual(d["_additional_interfaces"],
                         {r.IObjectWithBounds, r._wrpgen._interop._IDisposableWrapper})
        self.assertEqual(d["_implicit_interfaces"], d["_additional_interfaces"])
        self.assertIs(r.Rectangle.__dict__["_quarel_clr_host"], Ellipsis)
        self.assertNotIn("_additional_interfaces", r.LoadOptions.__dict__)
        self.assertIs(r.FileFormat.__dict__["_quarel_clr_castable_obj"], Ellipsis)
        self.assertNotIn("_quarel_clr_host", r.FileFormat.__dict__)

    def test_module_tree(self):
        r = self.r
        self.assertEqual(r.__package__, "quarel.ruzuvud")
        self.assertEqual(r.__path__, [])
        for child in (r.imageoptions, r.multithreading):
            with self.subTest(child.__name__):
                self.assertEqual(child.__package__, "quarel.ruzuvud")
                self.assertFalse(hasattr(child, "__path__"))
        self.assertEqual(r.imageoptions.MultipageCreateOptions.__module__, "quarel.ruzuvud.imageoptions")
        self.assertIs(r.Image.__base__, r.DataStreamSupporter)
        self.assertIs(r.DataStreamSupporter.__base__, r.DisposableObject)
        self.assertIs(r.DisposableObject.__base__, object)

    def test_a_class_result_is_the_declared_type_not_the_runtime_one(self):
        self.gen.script(IMAGE, "call_001_Load", new_object="Quarel.Ruzuvud.StreamContainer")
        img = self.r.Image.load("a.bmp")
        self.assertIs(type(img), self.r.Image)


if __name__ == "__main__":
    unittest.main()
