"""The 66 typed array types over their element kinds: the face they share,
elements that cross by value (numbers of every width, enumerations,
strings, byte arrays), arrays of arrays, and the order of work of the
sequence operations (keys and operands settled before elements are read,
a declined bulk assignment reading its source first, wrappers without a
CLR array refused)."""
import gc
import sys
import unittest

import interop_helpers as ih
import generated_case as gcase

GENERIC = "quarel.ruzuvud._wrpgen._generic."
INT32_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_A4A29720"
NOT_TYPES = ("F372CE9B", "AD9D9BA5", "AD4C5CC9", "70438DFB", "793CE1A2", "35D0AC00")
TYPED_INTERFACES = {"4B725488": "_IterableWrapper_4B725488",
                    "A4A29720": "_IterableWrapper_A4A29720",
                    "D065E58A": "_IterableWrapper_D065E58A",
                    "CBE911FC": "_IListWrapper_CBE911FC"}


def generic():
    from quarel.ruzuvud._wrpgen import _generic
    return _generic


def interop():
    from quarel.ruzuvud._wrpgen import _interop
    return _interop


class KindCase(gcase.GeneratedTestCase):

    def typed(self, array_id, element_type, contents):
        """A CLR array of `element_type` holding `contents`, as the typed
        array of `array_id` (through its _cast_to)."""
        source = self.control.clr_collection("array", contents=contents, element_type=element_type)
        result = getattr(generic(), "_ArrayWrapper_" + array_id)._cast_to(source)
        self.assertEqual(result.status, 1)
        return result.value

    def ints(self, values):
        return self.r.IntRange(list(values)).range


class FaceTest(KindCase):

    def test_the_66_types(self):
        g, i = generic(), interop()
        names = sorted(k for k in vars(g) if k.startswith("_ArrayWrapper_"))
        self.assertEqual(len(names), 66)
        for name in names:
            with self.subTest(name):
                t = getattr(g, name)
                self.assertEqual((t.__name__, t.__module__), (name, GENERIC[:-1]))
                self.assertEqual(t.__mro__, (t, i._ArrayWrapper, object))
                for own in ("length", "index", "count", "sort", "reverse", "copy", "contains",
                            "_cast_as", "_is_assignable"):
                    self.assertIn(own, t.__dict__)
                typed = TYPED_INTERFACES.get(name[-8:])
                expected = {i._IListWrapper, i._IColWrapper, i._IterableWrapper}
                if typed is not None:
                    expected.add(getattr(g, typed))
                self.assertEqual(t.__dict__["_implicit_interfaces"], expected)
                self.assertEqual(t.__dict__["_additional_interfaces"], expected)
        for array_id in NOT_TYPES:
            self.assertFalse(hasattr(g, "_ArrayWrapper_" + array_id))
        # the typed enumerables and the typed IList stand alone
        self.assertEqual(g._IterableWrapper_D065E58A.__mro__, (g._IterableWrapper_D065E58A, object))
        self.assertEqual(g._IListWrapper_CBE911FC.__mro__, (g._IListWrapper_CBE911FC, object))

    def test_a_wrapper_without_a_clr_array_is_refused(self):
        t = generic()._ArrayWrapper_A4A29720
        empty = t.__new__(t)
        message = "'%s_ArrayWrapper_A4A29720' object holds no CLR object" % GENERIC

        def store():
            empty[0] = 1
        cases = [("len", lambda: len(empty)), ("length", lambda: empty.length),
                 ("item", lambda: empty[0]), ("store", store), ("in", lambda: 1 in empty),
                 ("count", lambda: empty.count(1)), ("index", lambda: empty.index(1)),
                 ("sort", empty.sort), ("reverse", empty.reverse), ("copy", empty.copy),
                 ("concat", lambda: empty + []), ("repeat", lambda: empty * 2),
                 ("_cast_as", lambda: t._cast_as(empty)),
                 ("_is_assignable", lambda: t._is_assignable(empty))]
        for label, call in cases:
            with self.subTest(label):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), message)


class ElementKindTest(KindCase):

    def test_numbers_of_every_width(self):
        cases = [("CF33F510", "System.SByte", [-128, 127], 128, "INT8"),
                 ("A2718E40", "System.Int16", [-32768, 32767], 32768, "INT16"),
                 ("57AC8DC4", "System.UInt16", [0, 65535], 65536, "UINT16"),
                 ("A4A29720", "System.Int32", [-2 ** 31, 2 ** 31 - 1], 2 ** 31, "INT32"),
                 ("110A8374", "System.UInt32", [0, 2 ** 32 - 1], 2 ** 32, "UINT32"),
                 ("E7C32114", "System.Int64", [-2 ** 63, 2 ** 63 - 1], None, None),
                 ("72D20219", "System.UInt64", [2 ** 63, 2 ** 64 - 1], None, None)]
        for array_id, element, values, too_big, width in cases:
            with self.subTest(element):
                a = self.typed(array_id, element, values)
                self.assertEqual(list(a), values)
                a[0] = values[1]
                self.assertEqual((a[0], a.count(values[1]), values[1] in a), (values[1], 2, True))
                if too_big is not None:
                    with self.assertRaises(OverflowError) as cm:
                        a[0] = too_big
                    self.assertIn("is out of the %s range" % width, str(cm.exception))
                with self.assertRaises(TypeError):
                    a[0] = True
        floats = self.typed("FCB07591", "System.Single", [1.5, 2])
        self.assertEqual(list(floats), [1.5, 2.0])
        self.assertIs(type(floats[1]), float)
        floats[0] = 3
        self.assertEqual(floats[0], 3.0)

    def test_enumeration_elements_are_members(self):
        tiff = self.r.fileformats.tiff.enums.TiffSampleFormats
        emf = self.r.fileformats.emf.emf.consts.EmfPointEnum
        a = self.typed("5A71E0F9", "Quarel.Ruzuvud.FileFormats.Tiff.Enums.TiffSampleFormats",
                       [1, 6])
        self.assertEqual(list(a), [tiff.UINT, tiff.COMPLEX_IEEE_FP])
        self.assertIs(type(a[0]), tiff)
        a[0] = tiff.IEEE_FP
        self.assertEqual((a[0], a.index(tiff.IEEE_FP), tiff.IEEE_FP in a), (tiff.IEEE_FP, 0, True))
        points = self.typed("A57BD1E8", "Quarel.Ruzuvud.FileFormats.Emf.Emf.Consts.EmfPointEnum",
                            [6, 3])
        self.assertEqual((points[0], points[1]), (emf.MOVETO, emf.CLOSEFIGURE | emf.LINETO))
        self.assertIsInstance(points[1], emf)
        for arr, name in ((a, "TiffSampleFormats"), (points, "EmfPointEnum")):
            message = "can't build %s value from 'int'" % name
            for call in (lambda: arr.__setitem__(0, 1), lambda: 1 in arr, lambda: arr.count(1)):
                with self.subTest(name=name):
                    with self.assertRaises(TypeError) as cm:
                        call()
                    self.assertEqual(str(cm.exception), message)

    def test_strings_and_byte_arrays(self):
        s = self.typed("CBE911FC", "System.String", ["a", None])
        self.assertEqual(list(s), ["a", None])
        s[1] = "\u00e9\U0001f600"
        self.assertEqual(s[1], "\u00e9\U0001f600")
        b = self.typed("8A028265", "System.Byte[]", [None, None])
        self.assertEqual(list(b), [None, None])
        data = bytearray(b"ab")
        b[0] = data
        b[1] = memoryview(b"xyz")
        got = b[0:2]
        self.assertEqual(got, [bytearray(b"ab"), bytearray(b"xyz")])
        self.assertIs(type(got[0]), bytearray)
        with self.assertRaises(TypeError) as cm:
            b[0] = 5
        self.assertEqual(str(cm.exception), "can't build byte[] from 'int'")
        # searches take a view of the value and give it back
        self.assertEqual((b.count(data), data in b, b.index(data)), (1, True, 0))
        with self.assertRaises(ValueError):
            b.index(bytearray(b"zz"))
        data.extend(b"c")  # no buffer view of it is left behind
        self.assertEqual(b[0], bytearray(b"ab"))

    def test_arrays_of_arrays(self):
        g = generic()
        row = self.control.clr_collection("array", contents=[1, 2], element_type="System.Int32")
        a = self.typed("DAF680C1", "System.Int32[]", [row, None])
        self.assertIs(type(a[0]), g._ArrayWrapper_A4A29720)
        self.assertEqual((list(a[0]), a[1]), ([1, 2], None))
        a[1] = [5, 6]
        self.assertEqual(list(a[1]), [5, 6])
        # the stand-in's CLR side takes the row reader's exception and reports it
        with self.assertRaises(RuntimeError) as cm:
            a[1] = [5, "x"]
        self.assertIn("TypeError: integer argument expected, got 'str'", str(cm.exception))
        self.assertEqual(list(a[1]), [5, 6])
        points = self.typed("8E76FE13", "Quarel.Ruzuvud.Point[]", [None])
        points[0] = [self.r.Point()]
        self.assertIs(type(points[0]), g._ArrayWrapper_D065E58A)
        self.assertIs(type(points[0][0]), self.r.Point)


class HugeStepTest(KindCase):
    """Slices whose step is near the machine size, on a typed array of each
    element kind and on a typed IList: read, assigned and (the IList)
    deleted as a Python list would be."""

    def kinds(self):
        """(label, a maker of a new wrapper of six elements, whether it
        removes elements)."""
        control, r = self.control, self.r

        def row(value):
            return control.clr_collection("array", contents=[value], element_type="System.Int32")

        def strings():
            source = control.clr_collection("list", contents=list("abcdef"),
                                            element_type="System.String")
            return generic()._IListWrapper_CBE911FC._cast_to(source).value
        return [
            ("Int32", lambda: self.ints(range(6)), False),
            ("Figure", lambda: r.GraphicsPath([r.Figure() for _ in range(6)]).figures, False),
            ("String", lambda: self.typed("CBE911FC", "System.String", list("abcdef")), False),
            ("Byte[]", lambda: self.typed("8A028265", "System.Byte[]", [bytes([k]) for k in range(6)]),
             False),
            ("enumeration", lambda: self.typed(
                "5A71E0F9", "Quarel.Ruzuvud.FileFormats.Tiff.Enums.TiffSampleFormats",
                [1, 2, 3, 1, 2, 3]), False),
            ("Int32[]", lambda: self.typed("DAF680C1", "System.Int32[]", [row(k) for k in range(6)]),
             False),
            ("IList of String", strings, True),
        ]

    def test_steps_near_the_machine_size(self):
        for label, make, removes in self.kinds():
            for sl in ih.HUGE_SLICES:
                with self.subTest(label, slice=sl):
                    seq = make()
                    model = list(seq)
                    self.assertEqual(seq[sl], model[sl])
                    other = model[::-1]
                    model[sl] = other[sl]
                    seq[sl] = other[sl]
                    self.assertEqual(list(seq), model)
                    if removes:
                        del model[sl]
                        del seq[sl]
                        self.assertEqual(list(seq), model)


class OrderOfWorkTest(KindCase):

    def test_keys_are_read_before_a_deletion_is_refused(self):
        a = self.ints([1, 2, 3])
        cases = [(lambda: a.__delitem__(slice(None, None, 0)), ValueError,
                  "slice step cannot be zero"),
                 (lambda: a.__delitem__(2 ** 63), IndexError, None),
                 (lambda: a.__delitem__("x"), TypeError,
                  "list indices must be integers or slices, not str"),
                 (lambda: a.__delitem__(0), ValueError, "elements removing not supported"),
                 (lambda: a.__delitem__(slice(0, 1)), ValueError, "elements removing not supported")]
        for call, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as cm:
                    call()
                if message is not None:
                    self.assertEqual(str(cm.exception), message)
        self.assertEqual(list(a), [1, 2, 3])

    def test_concatenation_and_repetition(self):
        a = self.ints([1, 2])
        self.assertEqual((a + (3,), a + [3], a + iter([3]), a + Sized([3])),
                         ([1, 2, 3],) * 4)
        self.assertEqual((a * 0, a * -1, 2 * a), ([], [], [1, 2, 1, 2]))
        for other in (5, None, object()):
            with self.subTest(other=other):
                with self.assertRaises(ValueError) as cm:
                    a + other
                self.assertEqual(str(cm.exception), "argument must be iterable or sequence")
        with self.assertRaises(MemoryError):
            a * (2 ** 62)

    def test_an_assignment_from_itself_reads_the_source_first(self):
        a = self.ints([10, 20, 30, 40, 50])
        a[::-1] = a
        self.assertEqual(list(a), [50, 40, 30, 20, 10])
        a[1:3] = a[3:5]
        self.assertEqual(list(a), [50, 20, 10, 20, 10])

    def test_index_parses_its_value_first_and_checks_the_bounds(self):
        a = self.ints([4, 5, 4])
        self.assertEqual((a.index(4), a.index(4, 1), a.index(4, 1, 3), a.index(4, -1)), (0, 2, 2, 2))
        cases = [((), TypeError, None), ((4, 0, 3, 1), TypeError, None),
                 (("x",), TypeError, "integer argument expected, got 'str'"),
                 ((4, 1.5), TypeError, None),
                 ((4, 2 ** 31), OverflowError, "the index (2147483648) is out of the INT32 range"),
                 ((4, 0, -2 ** 31 - 1), OverflowError,
                  "the index (-2147483649) is out of the INT32 range"),
                 ((4, 2 ** 31, 2 ** 31), OverflowError,
                  "the index (2147483648) is out of the INT32 range"),
                 ((6,), ValueError, "value is not in list")]
        for args, error, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(error) as cm:
                    a.index(*args)
                if message is not None:
                    self.assertEqual(str(cm.exception), message)
        with self.assertRaises(TypeError):
            a.index(4, start=1)

    def test_sort_takes_key_and_reverse_by_position_or_name(self):
        a = self.ints([2, 3, 1])
        a.sort(None, True)
        self.assertEqual(list(a), [3, 2, 1])
        a.sort(key=None, reverse=[])
        self.assertEqual(list(a), [1, 2, 3])
        a.sort(reverse="yes")
        self.assertEqual(list(a), [3, 2, 1])
        cases = [(lambda: a.sort(key=len), ValueError, "custom sorting key is not supported"),
                 (lambda: a.sort(None, False, 1), TypeError, None),
                 (lambda: a.sort(order=1), TypeError, None),
                 (lambda: a.sort(None, key=None), TypeError, None),
                 (lambda: a.sort(key=len, reverse=Untrue()), ZeroDivisionError, None)]
        for call, error, message in cases:
            with self.subTest(error=error, message=message):
                with self.assertRaises(error) as cm:
                    call()
                if message is not None:
                    self.assertEqual(str(cm.exception), message)
        self.assertEqual(list(a), [3, 2, 1])


class CastArgumentTest(KindCase):

    def test_only_reference_wrappers_are_cast_or_tested(self):
        t = generic()._ArrayWrapper_A4A29720
        for value in (None, self.r.Point(), 5, t):
            with self.subTest(value=value):
                result = t._cast_as(value)
                self.assertEqual((result.status, result.value), (0, None))
                self.assertIs(t._is_assignable(value), False)


    def test_a_clr_failure_of_the_assignability_test(self):
        # _is_assignable raises it; the argument converter refuses the value
        # with its own TypeError in place of it
        t = generic()._ArrayWrapper_A4A29720
        ints = self.ints([1])
        ir = self.r.IntRange([0])
        floats = self.r.Matrix().elements
        cases = [("_is_assignable", lambda: t._is_assignable(ints), RuntimeError, "broken"),
                 ("argument", lambda: setattr(ir, "range", floats), TypeError,
                  "can't build Array value from '%s_ArrayWrapper_FCB07591'" % GENERIC)]
        for label, call, error, text in cases:
            with self.subTest(label):
                self.control.throw_next(INT32_ARRAY, "btp_IsAssignable",
                                        "System.InvalidOperationException", "broken", 1)
                with self.assertRaises(error) as cm:
                    call()
                self.assertIn(text, str(cm.exception))
        self.assertIs(t._is_assignable(ints), True)


class ReferenceTest(KindCase):

    def test_no_reference_view_or_handle_is_left_behind(self):
        tiff = self.r.fileformats.tiff.enums.TiffSampleFormats
        data = bytearray(b"payload")
        item = 123456789
        row = [item, item]
        b = self.typed("8A028265", "System.Byte[]", [None])
        e = self.typed("5A71E0F9", "Quarel.Ruzuvud.FileFormats.Tiff.Enums.TiffSampleFormats", [1])
        nested = self.typed("DAF680C1", "System.Int32[]", [None])
        ints = self.ints([1, 2, 3])
        gc.collect()
        refs = (sys.getrefcount(data), sys.getrefcount(item), sys.getrefcount(row))
        live = self.control.handle_counts()["live"]
        for _ in range(200):
            b[0] = data
            b.count(data)
            with self.assertRaises(TypeError):
                b[0] = 1
            e[0] = tiff.VOID
            e[0:1] = [tiff.INT]
            nested[0] = row
            nested[0][1]
            ints + row
            ints * 3
            ints[::-1] = ints
            with self.assertRaises(ValueError):
                ints + 5
        data.extend(b"!")  # no buffer view of it is held
        gc.collect()
        self.assertEqual((sys.getrefcount(data), sys.getrefcount(item), sys.getrefcount(row)), refs)
        self.assertEqual(self.control.handle_counts()["live"], live)


class Sized(object):
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class Untrue(object):
    def __bool__(self):
        raise ZeroDivisionError("no truth")


if __name__ == "__main__":
    unittest.main()
