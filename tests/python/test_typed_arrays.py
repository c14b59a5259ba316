"""Typed arrays (`_ArrayWrapper_<ID>` of quarel.ruzuvud._wrpgen._generic):
array results, the sequence operations, the argument kinds of array
parameters, the element readers through which the CLR side reads Python
lists and sequences during a call, arrays of float arrays, the typed
enumerable of IntRange.get_range, and their references and CLR handles."""
import gc
import os
import sys
import textwrap
import unittest

import generated_case as gcase
import support
from interop_helpers import missing_message

INT_RANGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_IntRange_70438DFB"
MATRIX = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Matrix_17B47EC0"
INT32_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_A4A29720"
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])


def generic():
    from quarel.ruzuvud._wrpgen import _generic
    return _generic


def interop():
    from quarel.ruzuvud._wrpgen import _interop
    return _interop


class Items(object):
    """A sized sequence that hands out the same items on every read and can
    fail at one index with a given exception."""

    def __init__(self, items, fail_at=None, error=None):
        self.items = items
        self.fail_at = fail_at
        self.error = error

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        if i == self.fail_at:
            raise self.error
        return self.items[i]


class TypedArrayCase(gcase.GeneratedTestCase):

    def ints(self, values):
        """A CLR Int32 array holding `values`, as IntRange keeps it."""
        return self.r.IntRange(list(values)).range

    def last_reads(self):
        return self.gen.reads()[-1]


class ResultTest(TypedArrayCase):

    def test_array_results_are_new_instances_of_exactly_the_declared_type(self):
        g = generic()
        path = self.r.GraphicsPath([self.r.Figure()])
        cases = [(lambda: self.ints([1]), g._ArrayWrapper_A4A29720),
                 (lambda: self.r.Matrix().get_elements(), g._ArrayWrapper_FCB07591),
                 (lambda: path.figures, g._ArrayWrapper_C63CF845),
                 (lambda: self.r.CmykColor.to_color([]), g._ArrayWrapper_4161C915),
                 (lambda: self.r.ColorMatrix().get_matrix(), g._ArrayWrapper_F25B175D)]
        for make, cls in cases:
            with self.subTest(cls=cls.__name__):
                first, second = make(), make()
                self.assertIs(type(first), cls)
                self.assertIsNot(first, second)
                self.assertIsInstance(first, interop()._ArrayWrapper)

    def test_a_null_array_is_none(self):
        self.gen.script(MATRIX, "call_000_GetElements", value=None, count=1)
        self.assertIsNone(self.r.Matrix().get_elements())

    def test_a_scripted_clr_array_reads_through_the_element_converter(self):
        source = self.control.clr_collection("array", contents=[4, -5], element_type="System.Int32")
        self.gen.script(INT_RANGE, "call_000_GetArrayOneItemFromIndex", value=source, count=1)
        got = self.r.IntRange([0]).get_array_one_item_from_index(0)
        self.assertIs(type(got), generic()._ArrayWrapper_A4A29720)
        self.assertEqual(list(got), [4, -5])
        self.assertEqual(self.gen.object_of(got), self.gen.object_of(source))

    def test_class_elements_come_back_as_wrappers_of_their_objects(self):
        f1, f2 = self.r.Figure(), self.r.Figure()
        figures = self.r.GraphicsPath([f1, None, f2]).figures
        got = list(figures)
        self.assertIs(type(got[0]), self.r.Figure)
        self.assertIsNone(got[1])
        self.assertEqual([self.gen.object_of(x) for x in (got[0], got[2])],
                         [self.gen.object_of(f1), self.gen.object_of(f2)])
        self.assertIn(f2, figures)
        self.assertEqual(figures.index(f2), 2)

    def test_the_types_cannot_be_called_and_sit_in_the_generic_module(self):
        g = generic()
        with self.assertRaises(TypeError) as cm:
            g._ArrayWrapper_A4A29720([1, 2])
        self.assertEqual(str(cm.exception), "type has no available constructor")
        empty = g._ArrayWrapper_A4A29720.__new__(g._ArrayWrapper_A4A29720)
        self.assertIsNone(self.gen.object_of(empty))
        # parameter-only element types have no Python type
        for array_id in ("F372CE9B", "AD9D9BA5"):
            self.assertFalse(hasattr(g, "_ArrayWrapper_" + array_id))
        i = interop()
        own = g._ArrayWrapper_4161C915.__dict__
        self.assertIsNone(own["_quarel_clr_host"])
        self.assertEqual(own["_additional_interfaces"],
                         {i._IListWrapper, i._IColWrapper, i._IterableWrapper})
        ints = g._ArrayWrapper_A4A29720.__dict__
        self.assertEqual(ints["_implicit_interfaces"],
                         {i._IListWrapper, i._IColWrapper, i._IterableWrapper,
                          g._IterableWrapper_A4A29720})


class SequenceTest(TypedArrayCase):

    def test_reads_like_a_list(self):
        a = self.ints([5, 6, 7, 6])
        self.assertEqual(len(a), 4)
        self.assertEqual(a.length, 4)
        self.assertEqual((a[0], a[-1], a[1:3], a[::-2], list(a)), (5, 6, [6, 7], [6, 6], [5, 6, 7, 6]))
        self.assertEqual((6 in a, 8 in a, a.contains(7)), (True, False, True))
        self.assertEqual((a.index(6), a.index(6, 2), a.count(6)), (1, 3, 2))
        self.assertEqual((a.copy(), a * 2, a + [1]), ([5, 6, 7, 6], [5, 6, 7, 6] * 2, [5, 6, 7, 6, 1]))
        with self.assertRaises(ValueError):
            a.index(8)

    def test_an_index_outside_the_array(self):
        a = self.ints([1, 2])
        for index in (2, -3):
            with self.subTest(index=index):
                with self.assertRaises(IndexError) as cm:
                    a[index]
                self.assertEqual(str(cm.exception), "list index out of range")
                with self.assertRaises(IndexError) as cm:
                    a[index] = 0
                self.assertEqual(str(cm.exception), "list index out of range")
        with self.assertRaises(OverflowError):
            a[2 ** 40]

    def test_stores_convert_with_the_element_converter(self):
        a = self.ints([1, 2, 3])
        a[0] = 9
        a[-1] = 8
        a[1:3] = (4, 5)
        self.assertEqual(list(a), [9, 4, 5])
        cases = [("x", TypeError, "integer argument expected, got 'str'"),
                 (True, TypeError, "integer argument expected, got 'bool'"),
                 (2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range")]
        for value, error, message in cases:
            with self.subTest(value=value):
                with self.assertRaises(error) as cm:
                    a[0] = value
                self.assertEqual(str(cm.exception), message)
                with self.assertRaises(error):
                    a.count(value)
        self.assertEqual(list(a), [9, 4, 5])
        with self.assertRaises(ValueError):
            a[0:2] = [1]
        with self.assertRaises(ValueError):
            del a[0]
        self.assertEqual(list(a), [9, 4, 5])

    def test_sort_and_reverse_in_place(self):
        a = self.ints([3, 1, 2])
        a.sort()
        self.assertEqual(list(a), [1, 2, 3])
        a.sort(reverse=True)
        self.assertEqual(list(a), [3, 2, 1])
        a.reverse()
        self.assertEqual(list(a), [1, 2, 3])


class CastTest(TypedArrayCase):

    def test_the_cast_helpers_answer_for_the_element_type(self):
        g = generic()
        ints = self.ints([1, 2])
        floats = self.r.Matrix().elements
        cls = g._ArrayWrapper_A4A29720
        for helper in ("_cast_to", "_cast_as"):
            with self.subTest(helper):
                result = getattr(cls, helper)(ints)
                self.assertEqual(result.status, 1)
                self.assertIs(type(result.value), cls)
                self.assertEqual(self.gen.object_of(result.value), self.gen.object_of(ints))
                self.assertEqual(list(result.value), [1, 2])
                self.assertEqual((getattr(cls, helper)(floats).status,
                                  getattr(cls, helper)(5).status), (0, 0))
        self.assertEqual([cls._is_assignable(x) for x in (ints, floats, 5, None)],
                         [True, False, False, False])
        with self.assertRaises(TypeError) as cm:
            cls._reinterpret_obj(ints)
        self.assertEqual(str(cm.exception), "_reinterpret_obj() expects a .Net Object argument, "
                         "got a quarel.ruzuvud._wrpgen._generic._ArrayWrapper_A4A29720 object")
        clr_type = cls._type_of()  # a .Net object of the reflection sibling
        with self.assertRaises(RuntimeError):
            cls._reinterpret_obj(clr_type)  # a Type is no Int32 array
        self.assertEqual((ints._cast_from(floats).status, ints._cast_from(floats).value), (0, None))


class ParameterTest(TypedArrayCase):

    def test_the_argument_kinds(self):
        ir = self.r.IntRange([0])
        values = [1, 2, 3]
        own = self.ints([4])
        cases = [(values, ("python", 2, id(values)), [[1, 2, 3]]),
                 (tuple(values), None, [[1, 2, 3]]),
                 (None, None, []),
                 (own, ("object", "System.Int32[]", self.gen.object_of(own)[1]), [])]
        for value, logged, reads in cases:
            with self.subTest(value=value):
                self.gen.clear_calls()
                ir.range = value
                args = self.gen.calls()[-1][2]
                if logged is not None:
                    self.assertEqual(args[1], logged)
                elif value is not None:
                    self.assertEqual(args[1][:2], ("python", 3))
                self.assertEqual(self.last_reads(), reads)
        self.assertEqual(list(ir.range), [4])

    def test_refused_objects(self):
        ir = self.r.IntRange([0])
        names = [({}, "dict"), (set(), "set"), (1, "int"), ((x for x in ()), "generator"),
                 (self.r.Point(), "quarel.ruzuvud.Point"),
                 (self.r.Matrix().elements, "quarel.ruzuvud._wrpgen._generic._ArrayWrapper_FCB07591")]
        for value, name in names:
            with self.subTest(name=name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    ir.range = value
                self.assertEqual(str(cm.exception), "can't build Array value from '%s'" % name)
                self.assertEqual(self.gen.calls(), [])

    def test_items_refused_during_the_call_end_it_with_the_readers_exception(self):
        ir = self.r.IntRange([7])
        cases = [([1, "x"], TypeError, "integer argument expected, got 'str'", [1]),
                 ([1, 2 ** 31], OverflowError, "value '2147483648' is out of the INT32 range", [1]),
                 (Items([1, 2], 1, KeyError("k")), KeyError, "'k'", [1]),
                 (Items([1, 2], 0, IndexError("short")), IndexError, "short", [])]
        for value, error, message, read in cases:
            with self.subTest(message=message):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    ir.range = value
                self.assertEqual(str(cm.exception), message)
                self.assertEqual(self.gen.calls()[-1][1], "set_Range")
                self.assertEqual(self.last_reads(), [read])
        self.assertEqual(list(ir.range), [7])  # nothing was stored

    def test_element_readers_of_classes_strings_and_structs(self):
        fig = self.r.Figure()
        self.r.GraphicsPath([fig, None])
        self.assertEqual(self.last_reads(), [[("object",) + self.gen.object_of(fig), None]])
        self.r.FontSettings.set_fonts_folders(("a", None), True)
        self.assertEqual(self.last_reads(), [["a", None]])
        cases = [(lambda: self.r.GraphicsPath([fig, 1]), "can't build Figure value from 'int'"),
                 (lambda: self.r.FontSettings.set_fonts_folders(["a", 1], True),
                  "can't build String from 'int'"),
                 (lambda: self.r.CmykColor.to_color([None]),
                  "can't build CmykColor value from 'NoneType'")]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), message)

    @unittest.skipIf(sys.version_info < (3, 12), "no __buffer__ before 3.12")
    def test_items_that_empty_their_list_while_it_is_read(self):
        # a buffer request runs Python code: the list reader holds the item
        # through it, and the next read finds the list empty
        items = []

        class Exporter(object):
            def __buffer__(self, flags):
                del items[:]
                return memoryview(b"ab")
        items.extend([Exporter(), Exporter()])
        record = self.r.fileformats.emf.emf.records.EmfCommentMultiFormats(None)
        with self.assertRaises(IndexError) as cm:
            record.format_data = items
        self.assertEqual(str(cm.exception), "list index out of range")
        self.assertEqual(self.last_reads(), [[b"ab"]])

    def test_arrays_of_float_arrays_read_their_rows_through_the_row_readers(self):
        row = self.r.Matrix().elements
        self.r.ColorMatrix([[1.0, 2], (3.5,), row])
        rows = self.gen.calls()[-1][2][0]
        self.assertEqual(rows[:2], ("python", 2))
        outer = self.last_reads()
        self.assertEqual([r[1] for r in outer[0]], ["System.Single[]"] * 3)
        self.assertEqual(outer[0][2][2], self.gen.object_of(row)[1])
        with self.assertRaises(TypeError) as cm:
            self.r.ColorMatrix([[1.0], [2.0, "x"]])
        self.assertEqual(str(cm.exception), "numeric argument expected, got 'str'")
        with self.assertRaises(TypeError) as cm:
            self.r.ColorMatrix([[1.0], 5])
        self.assertEqual(str(cm.exception), "can't build Array value from 'int'")


class IteratorReaderTest(TypedArrayCase):
    """The Point iterator reader at position 38 of the typed reader table."""

    def test_it_takes_and_converts_until_exhausted_or_failing(self):
        p1, p2 = self.r.Point(), self.r.Point()
        refs = sys.getrefcount(p1)
        got = self.gen.read_iterator(iter([p1, p2]))
        self.assertEqual(got, [("object",) + self.gen.object_of(p) for p in (p1, p2)])
        self.assertEqual(self.gen.read_iterator(iter(())), [])

        def failing():
            yield p1
            raise KeyError("gone")
        cases = [(iter([p1, 1]), TypeError, "can't build Point value from 'int'"),
                 (iter([None]), TypeError, "can't build Point value from 'NoneType'"),
                 (failing(), KeyError, "'gone'")]
        for iterator, error, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(error) as cm:
                    self.gen.read_iterator(iterator)
                self.assertEqual(str(cm.exception), message)
        del cm, cases
        gc.collect()
        self.assertEqual(sys.getrefcount(p1), refs)


class GetRangeTest(TypedArrayCase):

    def test_the_typed_enumerable_and_a_python_object_handed_back(self):
        g = generic()
        self.assertIsNone(self.r.IntRange.get_range(0, 3, 1))  # the stand-in returns null
        source = self.control.clr_collection("array", contents=[3, 4, 5], element_type="System.Int32")
        self.gen.script(INT_RANGE, "call_000_GetRange", value=source, count=1)
        result = self.r.IntRange.get_range(3, 3, 1)
        self.assertIs(type(result), g._IterableWrapper_A4A29720)
        self.assertEqual(list(result), [3, 4, 5])
        self.assertEqual(self.gen.calls()[-1][2], (3, 3, 1))
        marker = object()
        self.gen.script(INT_RANGE, "call_000_GetRange", py_object=marker, count=1)
        self.assertIs(self.r.IntRange.get_range(0, 1, 1), marker)


class ReferenceTest(TypedArrayCase):

    def test_no_reference_or_handle_is_left_behind(self):
        item = 12345678
        bad = object()
        items = Items([item, item])
        failing = Items([item, bad])
        fig = self.r.Figure()
        ir = self.r.IntRange([0])
        gc.collect()
        refs = (sys.getrefcount(item), sys.getrefcount(bad), sys.getrefcount(fig))
        live = self.control.handle_counts()["live"]
        self.gen.set_logging(False)
        try:
            for _ in range(200):
                ir.range = items
                with self.assertRaises(TypeError):
                    ir.range = failing
                a = ir.range
                a[0] = 5
                list(a[0:2])
                self.r.GraphicsPath((fig, fig)).figures[1]
                del a
        finally:
            self.gen.set_logging(True)
        ir.range = None
        gc.collect()
        self.assertEqual((sys.getrefcount(item), sys.getrefcount(bad), sys.getrefcount(fig)), refs)
        self.assertEqual(self.control.handle_counts()["live"], live)


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """A typed array whose CLR class misses an entry point."""

    def test_a_missing_entry_point_makes_the_typed_array_unusable(self):
        code = """
            import quarel_standin
            quarel_standin.set_missing(%r, "SqSetItemNoChek", -7)
            import quarel.ruzuvud as r
            from quarel.ruzuvud._wrpgen import _generic as g
            ir = r.IntRange([1, 2])
            def show(label, call):
                try:
                    call()
                    print(label, "ok")
                except TypeError as e:
                    print(label, "|", e, "|", e.__cause__)
            show("result", lambda: ir.range)
            show("again", lambda: ir.range)
            show("call", lambda: g._ArrayWrapper_A4A29720())
            show("cast", lambda: g._ArrayWrapper_A4A29720._is_assignable(None))
            show("list", lambda: setattr(ir, "range", [3]))
            show("wrapper", lambda: setattr(ir, "range", r.Matrix().elements))
            show("other", lambda: r.Matrix().elements)
        """ % INT32_ARRAY
        res = support.run_python(textwrap.dedent(code))
        self.assertEqual(res.returncode, 0, res)
        message = missing_message(INT32_ARRAY, "SqSetItemNoChek", -7)
        lines = [line.split(" | ") for line in res.stdout.splitlines()]
        refused = [message, "None"]
        self.assertEqual(lines, [["result"] + refused, ["again"] + refused, ["call"] + refused,
                                 ["cast"] + refused, ["list ok"], ["wrapper"] + refused,
                                 ["other ok"]])
        self.assertEqual(lines[0][1].count("Quarel.WrpGen.Generic.SiApiArray_A4A29720"), 1)


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class GenericModuleFailureTest(unittest.TestCase):
    """Each step of the construction of _generic, failed through the seams."""

    def test_each_step_reports_its_code(self):
        name = "quarel.ruzuvud._wrpgen._generic._ArrayWrapper_A4A29720"
        it = "quarel.ruzuvud._wrpgen._generic._IterWrapper_1106F36B"
        load = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1005)"
        error = "ImportError: Type initialization internal error (%d) <%s>"
        cases = [("gn.ready:" + name, -1015, name), ("gn.interfaces:" + name, -1017, name),
                 ("gn.implicit:" + name, -1018, name), ("gn.host:" + name, -1016, name),
                 ("gn.castable:" + name, -1021, name),
                 ("gn.ready:" + it, -1015, it), ("gn.implicit:" + it, -1018, it),
                 ("gn.add:_IterableWrapper_A4A29720", -1014,
                  "quarel.ruzuvud._wrpgen._generic,_IterableWrapper_A4A29720")]
        for point, code, names in cases:
            with self.subTest(point):
                env = {"RZV_TEST_FAIL": point, "PYTHONPATH": os.pathsep.join(
                    [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
                res, chain = support.import_chain(env=env)
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain, [load, error % (code, names),
                                         "MemoryError: injected failure: %s" % point], res)


if __name__ == "__main__":
    unittest.main()
