"""The stand-in's CLR side of the typed arrays: scripted answers of their
entry points, struct elements copied in and out, byte-array lists read
through the module's readers, arrays of every element type made by the
test control, and the bulk slice assignment and index search as the CLR
classes answer them."""
import gc
import sys
import unittest

import generated_case as gcase

INT32_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_A4A29720"
STRING_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_CBE911FC"
BYTES_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_8A028265"
CREATOR_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_05212A6B"
BROKEN = ("System.InvalidOperationException", "broken")
PROXY_BROKEN = "Proxy error(System.InvalidOperationException): broken"


def generic():
    from quarel.ruzuvud._wrpgen import _generic
    return _generic


class StandinCase(gcase.GeneratedTestCase):

    def setUp(self):
        super().setUp()
        self.control.clear_call_log()

    def typed(self, array_id, contents=None, length=0):
        """A stand-in CLR array of the element type of `array_id`, as that
        typed array (through its _cast_to)."""
        t = getattr(generic(), "_ArrayWrapper_" + array_id)
        element = t._type_of().full_name[:-2]
        source = self.control.clr_collection("array", contents=contents, element_type=element,
                                             length=length)
        result = t._cast_to(source)
        self.assertEqual(result.status, 1)
        return result.value

    def ints(self, values):
        return self.typed("A4A29720", list(values))

    def array_calls(self, clr_class=INT32_ARRAY):
        return [c[1] for c in self.control.call_log() if c[0] == clr_class]


class ScriptTest(StandinCase):

    def test_counts_statuses_and_values_come_from_the_scripts(self):
        a = self.ints([1, 2, 3])

        def store(key, value):
            a[key] = value
        cases = [("SqLength", dict(value=7), lambda: len(a), 7),
                 ("SqLength", dict(value=-1, exception=BROKEN), lambda: len(a), PROXY_BROKEN),
                 ("SqContains", dict(value=1), lambda: 99 in a, True),
                 ("SqContains", dict(value=0, exception=BROKEN), lambda: 1 in a, PROXY_BROKEN),
                 ("SqGetItem", dict(value=42), lambda: a[0], 42),
                 ("SqGetItem", dict(value=42, status=2), lambda: a[0], IndexError),
                 ("SqGetItem", dict(status=5), lambda: a[0], RuntimeError),
                 ("SqGetItemNoCheck", dict(value=9), lambda: a[0:2], [9, 2]),
                 ("SqGetItemNoCheck", dict(value=9, exception=BROKEN), lambda: a[0:2],
                  PROXY_BROKEN),
                 ("SqSetItem", dict(status=2), lambda: store(0, 5), IndexError),
                 ("SqSetItem", dict(status=0), lambda: store(0, 5), None),
                 ("SqSetItemNoChek", dict(exception=BROKEN), lambda: store(slice(0, 2), [5, 6]),
                  PROXY_BROKEN),
                 ("MpSetItems", dict(value=1), lambda: store(slice(0, 3), self.ints([7, 8, 9])),
                  None),
                 ("IndexBy", dict(value=2), lambda: a.index(1), 2),
                 ("IndexBy", dict(value=-1), lambda: a.index(1), ValueError),
                 ("CountOf", dict(value=4), lambda: a.count(1), 4),
                 ("Reverse", dict(exception=BROKEN), a.reverse, PROXY_BROKEN),
                 ("Sort", dict(exception=BROKEN), a.sort, PROXY_BROKEN)]
        for entry, script, call, expected in cases:
            with self.subTest(entry=entry, script=script):
                self.gen.script(INT32_ARRAY, entry, count=1, **script)
                if isinstance(expected, str):
                    with self.assertRaises(RuntimeError) as cm:
                        call()
                    self.assertEqual(str(cm.exception), expected)
                elif isinstance(expected, type):
                    with self.assertRaises(expected):
                        call()
                else:
                    self.assertEqual(call(), expected)
                # the scripted call left the array as it was
                self.assertEqual(list(a), [1, 2, 3])

    def test_cast_entry_points_answer_their_scripts(self):
        t = generic()._ArrayWrapper_A4A29720
        a = self.ints([1])
        self.gen.script(INT32_ARRAY, "btp_CastTo", status=0, count=1)
        self.assertEqual((t._cast_to(a).status, t._cast_to(a).status), (0, 1))
        self.gen.script(INT32_ARRAY, "btp_CastAs", status=0, count=1)
        self.assertEqual(t._cast_as(a).status, 0)
        self.gen.script(INT32_ARRAY, "btp_IsAssignable", value=False, count=1)
        self.assertEqual((t._is_assignable(a), t._is_assignable(a)), (False, True))
        self.gen.script(INT32_ARRAY, "btp_CastTo", status=1, exception=BROKEN, count=1)
        with self.assertRaises(RuntimeError) as cm:
            t._cast_to(a)
        self.assertEqual(str(cm.exception), PROXY_BROKEN)

    def test_string_and_byte_array_elements_are_the_objects_handed_back(self):
        s = self.typed("CBE911FC", ["a", "b"])
        b = self.typed("8A028265", [b"x", None])
        self.gen.script(STRING_ARRAY, "SqGetItem", value="zz", count=1)
        self.assertEqual(s[0], "zz")
        self.gen.script(STRING_ARRAY, "SqGetItemNoCheck", py_object=None, count=1)
        self.assertEqual(s[0:2], [None, "b"])
        self.gen.script(BYTES_ARRAY, "SqGetItem", value=b"xy", count=1)
        self.assertEqual(b[1], bytearray(b"xy"))
        # value None: the null object, which fails the read
        for clr_class, arr in ((STRING_ARRAY, s), (BYTES_ARRAY, b)):
            with self.subTest(clr_class):
                self.gen.script(clr_class, "SqGetItemNoCheck", value=None, count=1)
                with self.assertRaises(RuntimeError):
                    arr[0:1]
        marker = "a string of its own %d" % id(self)
        gc.collect()
        before = sys.getrefcount(marker)
        for _ in range(100):
            self.gen.script(STRING_ARRAY, "SqGetItem", py_object=marker, count=1)
            self.assertIs(s[1], marker)
        self.gen.clear_scripts()
        gc.collect()
        self.assertEqual(sys.getrefcount(marker), before)

    def test_interface_elements_carry_their_object(self):
        a = self.typed("05212A6B", length=1)
        self.assertEqual(list(a), [None])
        # Image does not list the interface: the interface's own wrapper
        self.gen.script(CREATOR_ARRAY, "SqGetItem", new_object="Quarel.Ruzuvud.Image", count=1)
        element = a[0]
        self.assertIs(type(element), self.r.IImageCreatorDescriptor)
        self.assertEqual(self.gen.object_of(element)[0], "Quarel.Ruzuvud.Image")


class StructElementTest(StandinCase):

    def test_elements_are_copied_in_and_out(self):
        p = self.r.Point(1, 2)
        a = self.typed("D065E58A", [p, self.r.Point(3, 4)])
        p.x = 50  # the array holds a copy of what it was given
        reads = [("item", lambda: a[0]), ("slice", lambda: a[0:1][0]),
                 ("iteration", lambda: list(a)[0]), ("copy", lambda: a.copy()[0])]
        for label, read in reads:
            with self.subTest(label):
                element = read()
                self.assertEqual((element.x, element.y), (1, 2))
                element.x = 99
                self.assertEqual(a[0].x, 1)
        q = self.r.Point(5, 6)
        a[1] = q
        a[0:1] = [q]
        q.x = 70
        self.assertEqual([(e.x, e.y) for e in a], [(5, 6), (5, 6)])


class ByteArrayListTest(StandinCase):

    def test_lists_and_sequences_of_byte_arrays_are_read(self):
        t = generic()._ArrayWrapper_8A028265
        data = bytearray(b"cd")
        items = [b"ab", None, data, memoryview(b"ef")]
        for sequence in (False, True):
            with self.subTest(sequence=sequence):
                source = tuple(items) if sequence else items
                read = self.control.read_typed_argument("8A028265", source, sequence=sequence)
                self.assertEqual(list(t._cast_to(read).value),
                                 [bytearray(b"ab"), None, bytearray(b"cd"), bytearray(b"ef")])
                data.extend(b"!")  # no buffer view of it is held
                del data[-1]
        with self.assertRaises(TypeError) as cm:
            self.control.read_typed_argument("8A028265", [b"ab", 5])
        self.assertEqual(str(cm.exception), "can't build byte[] from 'int'")

    def test_parameter_only_and_readers_only_identifiers_are_read(self):
        tags = self.r.fileformats.tiff.enums.TiffTags
        tag = list(tags)[0]
        cases = [("70438DFB", [self.r.IntRange([1]), None], "Quarel.Ruzuvud.IntRange[]",
                  ["<Quarel.Ruzuvud.IntRange>", None]),
                 ("AD4C5CC9", [tag], "Quarel.Ruzuvud.FileFormats.Tiff.Enums.TiffTags[]",
                  [int(tag)]),
                 ("793CE1A2", [], "Quarel.Ruzuvud.FileFormats.Cdr.Types.CdrGradientStop[]", []),
                 ("F372CE9B", [1, "a", None], "System.Object[]", [1, "a", None])]
        for array_id, items, clr_type, contents in cases:
            with self.subTest(array_id):
                read = self.control.read_typed_argument(array_id, items)
                self.assertEqual((self.control.clr_info(read)["type_name"],
                                  self.control.clr_contents(read)), (clr_type, contents))
        with self.assertRaises(TypeError) as cm:
            self.control.read_typed_argument("793CE1A2", [5])
        self.assertEqual(str(cm.exception), "can't build CdrGradientStop value from 'int'")

    def test_no_reference_or_view_is_left_behind(self):
        data = bytearray(b"payload")
        items = (data, b"x")
        gc.collect()
        refs = (sys.getrefcount(data), sys.getrefcount(items))
        live = self.control.handle_counts()["live"]
        for _ in range(200):
            self.control.read_typed_argument("8A028265", items, sequence=True)
            self.control.read_typed_argument("8A028265", list(items))
            with self.assertRaises(TypeError):
                self.control.read_typed_argument("8A028265", items + (1,), sequence=True)
        data.extend(b"!")
        gc.collect()
        self.assertEqual((sys.getrefcount(data), sys.getrefcount(items)), refs)
        self.assertEqual(self.control.handle_counts()["live"], live)


class CollectionTest(StandinCase):

    def test_arrays_of_every_element_type(self):
        g = generic()
        names = sorted(k for k in vars(g) if k.startswith("_ArrayWrapper_"))
        for name in names:
            with self.subTest(name):
                a = self.typed(name[-8:], length=2)
                self.assertIs(type(a), getattr(g, name))
                self.assertEqual(len(a), 2)
        numbers = [("CF33F510", 0), ("57AC8DC4", 0), ("110A8374", 0), ("72D20219", 0),
                   ("FCB07591", 0.0), ("1BA766B5", 0.0)]
        for array_id, zero in numbers:
            with self.subTest(array_id):
                self.assertEqual(list(self.typed(array_id, length=2)), [zero, zero])
        points = self.typed("D065E58A", length=1)
        self.assertEqual((points[0].x, points[0].y), (0, 0))
        self.assertEqual(list(self.typed("4B725488", length=1)), [None])

    def test_contents_of_every_element_kind(self):
        cases = [("FCB07591", [1.5, 2], [1.5, 2.0]),
                 ("110A8374", [7, 2 ** 32 - 1], [7, 2 ** 32 - 1]),
                 ("8A028265", [b"a", None, bytearray(b"b")], [bytearray(b"a"), None,
                                                              bytearray(b"b")]),
                 ("CBE911FC", ["x", None], ["x", None])]
        for array_id, contents, expected in cases:
            with self.subTest(array_id):
                self.assertEqual(list(self.typed(array_id, contents)), expected)
        enum = self.r.fileformats.tiff.enums.TiffSampleFormats
        # every number and enumeration element takes small values and the
        # bounds of its width
        numbers = [("CF33F510", [1, 0, -2 ** 7, 2 ** 7 - 1]),
                   ("A2718E40", [1, 0, -2 ** 15, 2 ** 15 - 1]),
                   ("57AC8DC4", [1, 0, 2 ** 16 - 1]),
                   ("A4A29720", [1, 0, -2 ** 31, 2 ** 31 - 1]),
                   ("110A8374", [1, 0, 2 ** 32 - 1]),
                   ("E7C32114", [1, 0, -2 ** 63, 2 ** 63 - 1]),
                   ("72D20219", [1, 0, 2 ** 63 - 1, 2 ** 63, 2 ** 64 - 1]),
                   ("FCB07591", [1, 0]), ("1BA766B5", [1, 0]),
                   ("5A71E0F9", [1, 2])]
        for array_id, contents in numbers:
            with self.subTest(array_id, contents=contents):
                got = list(self.typed(array_id, contents))
                self.assertEqual(got, contents)
                if array_id == "5A71E0F9":
                    self.assertEqual(got, [enum(1), enum(2)])
        with self.assertRaises(RuntimeError) as cm:
            self.typed("72D20219", [1, -1])
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.InvalidCastException): Specified cast is not valid.")
        colors = self.typed("4161C915", [self.r.Color.from_argb(1, 2, 3, 4)]
                            if hasattr(self.r.Color, "from_argb") else [self.r.Color()])
        self.assertIs(type(colors[0]), self.r.Color)


class BulkAssignmentTest(StandinCase):

    def test_an_array_of_its_own_element_type_is_assigned_in_one_call(self):
        a = self.ints([1, 2, 3, 4, 5])
        a[0:5:2] = self.ints([7, 8, 9])
        self.assertEqual(list(a), [7, 2, 8, 4, 9])
        self.assertNotIn("SqSetItemNoChek", self.array_calls())
        a[::-1] = a
        self.assertEqual(list(a), [9, 4, 8, 2, 7])
        a[2:2] = self.ints([])
        self.assertEqual(list(a), [9, 4, 8, 2, 7])
        self.assertNotIn("SqSetItemNoChek", self.array_calls())

    def test_other_sources_are_declined_and_written_element_by_element(self):
        a = self.ints([1, 2, 3])
        self.control.clear_call_log()
        a[0:2] = self.typed("E7C32114", [5, 6])
        self.assertEqual(list(a), [5, 6, 3])
        calls = self.array_calls()
        self.assertEqual(calls.count("SqSetItemNoChek"), 2)
        self.assertLess(calls.index("MpSetItems"), calls.index("SqSetItemNoChek"))

    def test_index_applies_its_bounds_as_list_index(self):
        values = [4, 5, 4, 6, 4]
        a = self.ints(values)
        cases = [(4,), (4, 1), (4, 1, 3), (4, -1), (4, -2, -1), (4, -100), (4, 3, 100),
                 (4, 100), (4, 3, 1), (5, -100, 2), (6, 0, -2), (4, 2, 2)]
        for args in cases:
            with self.subTest(args=args):
                try:
                    expected = values.index(*args)
                except ValueError:
                    with self.assertRaises(ValueError):
                        a.index(*args)
                else:
                    self.assertEqual(a.index(*args), expected)


if __name__ == "__main__":
    unittest.main()
