"""_ArrayWrapper and _ArrListWrapper: sequences over their own CLR interop
classes, the array's refusal to remove elements, and the array list's
capacity calls and contiguous deletions."""
import gc
import sys
import unittest

import interop_helpers as ih
import support
import quarel.ruzuvud  # noqa: F401
import quarel_standin as s
from quarel.ruzuvud._wrpgen import _interop as I


def array(contents, element_type="System.Int32"):
    return s.clr_collection("array", list(contents), element_type=element_type)


def arraylist(contents):
    return s.clr_collection("arraylist", list(contents))


class ArrayModelTest(ih.SequenceModelMixin, unittest.TestCase):
    s = s
    removes = False

    def make(self, contents):
        return array(contents)


class ObjectArrayModelTest(ih.SequenceModelMixin, unittest.TestCase):
    s = s
    removes = False
    start = [0, "one", 2.5, None, True, 5]

    def make(self, contents):
        return array(contents, "System.Object")


class ArrayListModelTest(ih.SequenceModelMixin, unittest.TestCase):
    s = s

    def make(self, contents):
        return arraylist(contents)


@support.logs_calls
class ArrayTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()

    def test_elements_cannot_be_removed(self):
        a = array([1, 2, 3])
        for key in (0, 10, -1, slice(1, 2), slice(None), 2 ** 40):
            with self.subTest(key):
                with self.assertRaises(ValueError) as cm:
                    del a[key]
                self.assertEqual(str(cm.exception), "elements removing not supported")
        with self.assertRaises(TypeError) as cm:
            del a["x"]
        self.assertEqual(str(cm.exception), "list indices must be integers or slices, not str")
        self.assertEqual(s.clr_contents(a), [1, 2, 3])
        for name in ("append", "insert", "extend", "remove", "pop", "clear"):
            self.assertFalse(hasattr(a, name), name)

    def test_slice_assignment_uses_the_arrays_own_setter(self):
        a = array([0, 0, 0, 0])
        s.clear_call_log()
        a[1:3] = [4, 5]
        self.assertEqual(ih.calls(s, ih.ARRAY), [("SqLength", "P"), ("SqSetItemNoChek", "P, 1, {6,P}"),
                                                 ("SqSetItemNoChek", "P, 2, {6,P}")])
        with self.assertRaises(ValueError) as cm:
            a[1:3] = [4]
        self.assertEqual(str(cm.exception), "attempt to assign sequence of size 1 to extended slice of size 2")
        s.clear_call_log()
        a[0:2] = array([8, 9])
        self.assertEqual(ih.methods(s, ih.ARRAY), ["SqLength", "SqLength", "MpSetItems"])
        self.assertEqual(s.clr_contents(a), [8, 9, 5, 0])

    def test_in_place_operators_build_python_lists(self):
        a = array([1, 2])
        b = a
        b += [3]
        self.assertEqual(b, [1, 2, 3])
        b = a
        b *= 2
        self.assertEqual(b, [1, 2, 1, 2])
        self.assertEqual(s.clr_contents(a), [1, 2])

    def test_typed_arrays(self):
        self.assertEqual(s.clr_contents(s.clr_collection("array", element_type="System.String", length=3)),
                         [None, None, None])
        ints = s.clr_collection("array", element_type="System.Int32", length=2)
        self.assertEqual(list(ints), [0, 0])
        self.assertEqual(s.clr_info(ints)["type_name"], "System.Int32[]")
        with self.assertRaises(RuntimeError) as cm:
            ints[0] = "text"
        self.assertEqual(str(cm.exception), "Proxy error(System.InvalidCastException): Specified cast is not valid.")
        doubles = array([1, 2.5], "System.Double")
        self.assertEqual(list(doubles), [1.0, 2.5])
        self.assertIs(type(doubles[0]), float)

    def test_methods(self):
        a = array([3, 1, 2, 1])
        self.assertEqual((a.index(1), a.index(1, 2), a.count(1), a.contains(2), 5 in a), (1, 3, 2, True, False))
        a.sort()
        self.assertEqual(list(a), [1, 1, 2, 3])
        a.sort(reverse=True)
        a.reverse()
        self.assertEqual(a.copy(), [1, 1, 2, 3])
        self.assertEqual((len(a), a.length), (4, 4))
        self.assertRaisesRegex(ValueError, "^value is not in list$", a.index, 7)
        self.assertRaisesRegex(OverflowError, r"^the index \(2147483648\) is out of the INT32 range$",
                               a.__getitem__, 2 ** 31)

    def test_reinterpretation(self):
        mirror = s.clr_object(s.clr_collection("array", [1, 2], element_type="System.Int32", wrap=False))
        a = I._ArrayWrapper._reinterpret_obj(mirror)
        self.assertIs(type(a), I._ArrayWrapper)
        self.assertEqual(list(a), [1, 2])
        self.assertTrue(a == mirror)
        other = s.clr_object(s.clr_collection("list", [], wrap=False))
        with self.assertRaises(RuntimeError) as cm:
            I._ArrayWrapper._reinterpret_obj(other)
        self.assertTrue(str(cm.exception).startswith("Proxy error(System.InvalidCastException)"))
        cases = [(5, "int"), (a, ih.INTEROP + "_ArrayWrapper")]
        for x, name in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    I._ArrayWrapper._reinterpret_obj(x)
                self.assertEqual(str(cm.exception),
                                 "_reinterpret_obj() expects a .Net Object argument, got a %s object" % name)


@support.logs_calls
class ArrayListTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()

    def ops(self, contents, op):
        w = arraylist(contents)
        s.clear_call_log()
        op(w)
        return ih.calls(s, ih.ARRAYLIST), w

    def test_contiguous_deletion_passes_the_lowest_index(self):
        cases = [(slice(2, 5), "P, 2, 3, -1"), (slice(None, None, 2), "P, 4, 3, -2"),
                 (slice(4, 1, -1), "P, 2, 3, -1"), (slice(5, 2), "P, 5, 0, -1"),
                 (slice(None, None, -3), "P, 5, 2, -3")]
        for sl, args in cases:
            with self.subTest(sl):
                calls, _ = self.ops(range(6), lambda w: w.__delitem__(sl))
                self.assertEqual(calls, [("SqLength", "P"), ("MpRemoveItems", args)])

    def test_extend_asks_for_capacity(self):
        cases = [([1, 2, 3], ["EnsureCapacity P, 3"] + ["Add P, {6,P}"] * 3),
                 (range(2), ["EnsureCapacity P, 2"] + ["Add P, {6,P}"] * 2),
                 (iter([1]), ["Add P, {6,P}"]),
                 ((), ["EnsureCapacity P, 0"])]
        for source, expected in cases:
            with self.subTest(type(source)):
                calls, w = self.ops([], lambda w: w.extend(source))
                self.assertEqual(["%s %s" % c for c in calls], expected)
        calls, w = self.ops([1], lambda w: w.extend(w))
        self.assertEqual(calls, [("SqInplaceConcat", "P, {0,P}")])
        self.assertEqual(s.clr_contents(w), [1, 1])

    def test_a_failing_capacity_call_adds_nothing(self):
        w = arraylist([1])
        s.throw_next(ih.ARRAYLIST, "EnsureCapacity", "System.OutOfMemoryException", "no room")
        with self.assertRaises(RuntimeError):
            w.extend([2, 3])
        self.assertEqual(s.clr_contents(w), [1])

    def test_list_methods(self):
        w = arraylist([1, 2, 3])
        w.append(4)
        w.insert(0, 0)
        self.assertEqual(w.pop(), 4)
        self.assertEqual(w.pop(0), 0)
        w.remove(2)
        self.assertEqual((w.index(3), w.count(3), w.contains(1), len(w), w.length), (1, 1, True, 2, 2))
        w[0] = "a"
        del w[1]
        self.assertEqual(s.clr_contents(w), ["a"])
        w2 = w
        w2 += [5]
        w2 *= 2
        self.assertIs(w2, w)
        self.assertEqual(s.clr_contents(w), ["a", 5, "a", 5])
        w.clear()
        self.assertRaisesRegex(IndexError, "^pop from empty list$", w.pop)
        for op in (lambda: w.__setitem__(3, 1), lambda: w.__delitem__(0)):
            self.assertRaisesRegex(IndexError, "^list index out of range$", op)

    def test_no_leaked_references_or_handles(self):
        a = array([7, 7, 7], "System.Object")
        al = arraylist([7, 7])
        gc.collect()
        live = ih.LiveHandles(s)
        before = (sys.getrefcount(7), sys.getrefcount(a), sys.getrefcount(al))
        for _ in range(300):
            a[0:2] = [7, 7]
            a[::2] = al
            a + al[:]
            al.extend(a)
            al.extend(iter([7]))
            del al[2:]
            al *= 1
            al.pop()
            al.append(7)
            list(a)
            a.index(7)
            try:
                del a[0]
            except ValueError:
                pass
        gc.collect()
        self.assertEqual(s.clr_contents(al), [7, 7])
        self.assertEqual((sys.getrefcount(7), sys.getrefcount(a), sys.getrefcount(al)), before)
        live.check(self)


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
class CapacityCountTest(unittest.TestCase):

    def test_count_is_clamped_to_32_bits(self):
        lines = ih.run_child(self, """
            print([H.capacity_count(n) for n in (0, 5, 2 ** 31 - 1, 2 ** 31, 2 ** 40, 2 ** 63 - 1)])
        """, seams=True)
        self.assertEqual(lines, ["[0, 5, 2147483647, 2147483647, 2147483647, 2147483647]"])


if __name__ == "__main__":
    unittest.main()
