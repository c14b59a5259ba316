"""Object values as the CLR side keeps them: a value stored through an
Object property comes back as a new Python object built from the CLR value
(strings, byte arrays, booleans and numbers), or as the wrapper of the CLR
object's runtime type; kinds without a CLR value stay the Python object."""
import unittest

import quarel_standin
import quarel_standin_gen
import support

TAGTYPES = "quarel.ruzuvud.fileformats.tiff.tifftagtypes"
BYTETYPE = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Tiff.WrpNs_TiffTagTypes."
            "WrpCs_TiffByte_F2AF1613")


@support.logs_calls
class ObjectValueTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import importlib
        import quarel.ruzuvud as r
        cls.r = r
        cls.tags = importlib.import_module(TAGTYPES)
        cls.enums = importlib.import_module("quarel.ruzuvud.fileformats.tiff.enums")

    def setUp(self):
        quarel_standin_gen.clear_calls()
        quarel_standin_gen.clear_scripts()
        self.tag = self.tags.TiffByteType(7)

    def stored(self, value):
        self.tag.value = value
        return self.tag.value

    def test_plain_values_come_back_equal_and_rebuilt(self):
        text = "".join(["te", "xt"])
        big = -2 ** 40
        # (value, what reads back); booleans and small ints are shared objects
        cases = [(text, text), (True, True), (False, False), (7, 7), (big, big),
                 (2 ** 64 - 1, 2 ** 64 - 1), (1.5, 1.5), (b"ab", bytearray(b"ab")),
                 (memoryview(b"xy"), bytearray(b"xy")), (bytearray(), bytearray())]
        for value, want in cases:
            with self.subTest(value=value):
                got = self.stored(value)
                self.assertEqual(got, want)
                self.assertIs(type(got), type(want))
                if not isinstance(value, bool) and value != 7:
                    self.assertIsNot(got, value)

    def test_wrappers_come_back_as_their_runtime_types(self):
        r = self.r
        point = r.Point(3, 4)
        got = self.stored(point)
        self.assertIs(type(got), r.Point)
        self.assertEqual((got.x, got.y), (3, 4))
        # a struct is a value: the stored copy does not follow the original
        point.x = 9
        self.assertEqual(self.tag.value.x, 3)
        other = self.tags.TiffShortType(5)
        got = self.stored(other)
        self.assertIs(type(got), self.tags.TiffShortType)
        self.assertEqual(quarel_standin_gen.object_of(got), quarel_standin_gen.object_of(other))

    def test_an_unregistered_runtime_type_fails_the_read(self):
        quarel_standin_gen.script(BYTETYPE, "get_Value", new_object="Quarel.Other.Thing")
        with self.assertRaises(TypeError) as cm:
            self.tag.value
        self.assertEqual(str(cm.exception), "unknown wrapper type")

    def test_kinds_without_a_clr_value_stay_the_python_object(self):
        for value in ([1, 2], (1,)):
            with self.subTest(value=value):
                self.assertIs(self.stored(value), value)
        self.assertIsNone(self.stored(None))

    def test_the_call_log_keeps_the_variant_kind(self):
        self.tag.value = "abc"
        self.assertEqual(quarel_standin_gen.calls()[-1][2][1][:2], ("python", 3))

    def test_no_handle_or_reference_is_kept(self):
        import gc
        import sys
        point = self.r.Point(1, 2)
        values = ("s", 5, 1.5, b"b", point, self.tags.TiffShortType(1))

        def run():
            for value in values:
                self.stored(value)
            self.tag.value = None
            gc.collect()

        run()
        live = quarel_standin.handle_counts()["live"]
        refs = sys.getrefcount(point)
        for _ in range(200):
            run()
        self.assertEqual(quarel_standin.handle_counts()["live"], live)
        self.assertEqual(sys.getrefcount(point), refs)


if __name__ == "__main__":
    unittest.main()
