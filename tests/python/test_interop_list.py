"""_IListWrapper and _ColBaseWrapper (the IList functions): sequence and
mapping behaviour, the list methods, and what reaches the CLR side."""
import datetime
import gc
import sys
import unittest

import interop_helpers as ih
import support
import quarel.ruzuvud  # noqa: F401
import quarel_standin as s
from quarel.ruzuvud._wrpgen import _interop as I


def ilist(contents):
    return s.clr_collection("list", list(contents))


def colbase(contents):
    return I._ColBaseWrapper._reinterpret_obj(s.clr_collection("colbase", list(contents)))


class IListModelTest(ih.SequenceModelMixin, unittest.TestCase):
    s = s

    def make(self, contents):
        return ilist(contents)


class ColBaseModelTest(ih.SequenceModelMixin, unittest.TestCase):
    s = s

    def make(self, contents):
        return colbase(contents)


@support.logs_calls
class IListCallsTest(unittest.TestCase):
    """What each operation hands to "Quarel.WrpGen.Interop.SiApiCntList"."""

    def setUp(self):
        s.clear_faults()

    def ops(self, contents, op):
        w = ilist(contents)
        s.clear_call_log()
        op(w)
        return [c for c in ih.calls(s, ih.LIST)], w

    def test_negative_index_is_adjusted_by_the_length(self):
        calls, _ = self.ops([1, 2, 3], lambda w: w[-1])
        self.assertEqual(calls, [("SqGetItem", "P, 2, P")])
        with self.assertRaises(IndexError):
            self.ops([1, 2, 3], lambda w: w[-4])
        self.assertEqual(ih.calls(s, ih.LIST), [("SqGetItem", "P, -1, P")])
        self.assertEqual(ih.methods(s, ih.COLLECTION), ["SqLength"])

    def test_extended_slice_assignment_sets_each_element(self):
        calls, w = self.ops([0, 1, 2, 3], lambda w: w.__setitem__(slice(None, None, 2), (7, 8)))
        self.assertEqual(calls, [("SqSetItemNoCheck", "P, 0, {6,P}"), ("SqSetItemNoCheck", "P, 2, {6,P}")])
        self.assertEqual(s.clr_contents(w), [7, 1, 8, 3])

    def test_slice_assignment_from_a_clr_list(self):
        source = ilist(["a", "b"])
        calls, w = self.ops([0, 1, 2, 3], lambda w: w.__setitem__(slice(3, 0, -2), source))
        self.assertEqual(calls, [("MpSetItems", "P, {0,P}, 3, 2, -2")])
        self.assertEqual(s.clr_contents(w), [0, "b", 2, "a"])

    def test_slice_deletion_passes_a_negative_step(self):
        cases = [(slice(1, 5, 2), 6, "P, 3, 2, -2"), (slice(None, None, -1), 4, "P, 3, 4, -1"),
                 (slice(5, 2), 6, "P, 4, 0, -1"), (slice(1, 4), 6, "P, 3, 3, -1"),
                 (slice(None, None, 2 ** 40), 6, "P, 0, 1, -1")]
        for sl, n, args in cases:
            with self.subTest(sl):
                calls, _ = self.ops(range(n), lambda w: w.__delitem__(sl))
                self.assertEqual(calls, [("MpRemoveItems", args)])

    def test_pop_arguments(self):
        cases = [((), "P, 0, 0, P", 4), ((-1,), "P, 1, -1, P", 4), ((None,), "P, 1, 0, P", 1),
                 ((1,), "P, 1, 1, P", 2)]
        for args, passed, result in cases:
            with self.subTest(args):
                got = []
                calls, _ = self.ops([1, 2, 3, 4], lambda w: got.append(w.pop(*args)))
                self.assertEqual(calls, [("Pop", passed)])
                self.assertEqual(got, [result])

    def test_index_arguments(self):
        cases = [((3,), "P, 0, 0, 0, 0, {6,P}", 3), ((3, 2), "P, 1, 2, 0, 0, {6,P}", 3),
                 ((3, 1, 5), "P, 1, 1, 1, 5, {6,P}", 3)]
        for args, passed, result in cases:
            with self.subTest(args):
                got = []
                calls, _ = self.ops([0, 1, 2, 3, 4, 5], lambda w: got.append(w.index(*args)))
                self.assertEqual(calls, [("IndexBy", passed)])
                self.assertEqual(got, [result])

    def test_sort_and_reverse(self):
        calls, w = self.ops([3, 1, 2], lambda w: (w.sort(), w.sort(key=None, reverse=True), w.reverse()))
        self.assertEqual(calls, [("Sort", "P, 0"), ("Sort", "P, 1"), ("Reverse", "P")])
        self.assertEqual(s.clr_contents(w), [1, 2, 3])

    def test_extend(self):
        calls, w = self.ops([1], lambda w: w.extend(w))
        self.assertEqual(calls, [("SqInplaceConcat", "P, {0,P}")])
        self.assertEqual(s.clr_contents(w), [1, 1])
        calls, w = self.ops([], lambda w: w.extend("ab"))
        self.assertEqual(calls, [("Add", "P, {3,P}")] * 2)
        self.assertEqual(s.clr_contents(w), ["a", "b"])
        for source in ([1, 2], (1, 2), range(1, 3), iter([1, 2]), {1: 0, 2: 0}):
            with self.subTest(type(source)):
                _, w = self.ops([0], lambda w: w.extend(source))
                self.assertEqual(s.clr_contents(w), [0, 1, 2])

    def test_insert_passes_its_index(self):
        calls, w = self.ops([1, 2], lambda w: (w.insert(-1, 9), w.insert(0, "x")))
        self.assertEqual(calls, [("Insert", "P, -1, {6,P}"), ("Insert", "P, 0, {3,P}")])
        self.assertEqual(s.clr_contents(w), ["x", 1, 9, 2])

    def test_in_place_operations_return_the_wrapper(self):
        w = ilist([1, 2])
        w2 = w
        w2 += (3,)
        self.assertIs(w2, w)
        w2 *= 2
        self.assertIs(w2, w)
        self.assertEqual(s.clr_contents(w), [1, 2, 3, 1, 2, 3])
        w2 *= 0
        self.assertEqual(s.clr_contents(w), [])

    def test_results_are_python_lists(self):
        w = ilist([1, "a"])
        cases = [(w + (1, 2), [1, "a", 1, 2]), (w + [None], [1, "a", None]),
                 (w + range(2), [1, "a", 0, 1]), (w + iter([5]), [1, "a", 5]),
                 (w * 2, [1, "a", 1, "a"]), (2 * w, [1, "a", 1, "a"]), (w * -1, []),
                 (w.copy(), [1, "a"]), (w[:], [1, "a"])]
        for got, expected in cases:
            self.assertIs(type(got), list)
            self.assertEqual(got, expected)

    def test_membership_and_count(self):
        w = ilist([1, "a", 1, None])
        self.assertTrue(1 in w and "a" in w and None in w)
        self.assertFalse(2 in w)
        self.assertIs(w.contains("a"), True)
        self.assertIs(w.contains("b"), False)
        self.assertEqual((w.count(1), w.count(2)), (2, 0))
        self.assertEqual((len(w), w.length), (4, 4))
        w.remove(1)
        w.clear()
        self.assertEqual(s.clr_contents(w), [])

    def test_refusals(self):
        w = ilist([1, 2, 3])
        big = 2 ** 31
        cases = [
            (lambda: w[big], OverflowError, "the index (2147483648) is out of the INT32 range"),
            (lambda: w.__setitem__(-big - 4, 0), OverflowError,
             "the index (-2147483649) is out of the INT32 range"),
            (lambda: w.insert(big, 1), OverflowError, "the index (2147483648) is out of the INT32 range"),
            (lambda: w.pop(big), OverflowError, "the index (2147483648) is out of the INT32 range"),
            (lambda: w.index(1, 0, big), OverflowError, "the index (2147483648) is out of the INT32 range"),
            (lambda: w.__imul__(big), OverflowError,
             "the value of 'count' (2147483648) is out of the INT32 range"),
            (lambda: w[10], IndexError, "list index out of range"),
            (lambda: w.__setitem__(10, 1), IndexError, "list index out of range"),
            (lambda: w.__delitem__(-4), IndexError, "list index out of range"),
            (lambda: w["x"], TypeError, "list indices must be integers or slices, not str"),
            (lambda: w.__setitem__(1.5, 1), TypeError, "list indices must be integers or slices, not float"),
            (lambda: w.__setitem__(slice(1, 3), [7, 8, 9]), ValueError,
             "attempt to assign sequence of size 3 to extended slice of size 2"),
            (lambda: w.__setitem__(slice(None), range(2)), ValueError,
             "attempt to assign sequence of size 2 to extended slice of size 3"),
            (lambda: w.__setitem__(slice(None), 5), TypeError, "must assign iterable to extended slice"),
            (lambda: w.__setitem__(slice(None), {1, 2, 3}), TypeError, "must assign iterable to extended slice"),
            (lambda: w.__setitem__(0, object()), TypeError, "unknown variant type"),
            (lambda: w.append(object()), TypeError, "unknown variant type"),
            (lambda: w.remove(9), ValueError, "list.remove(x): x not in list"),
            (lambda: w.index(9), ValueError, "value is not in list"),
            (lambda: w.sort(key=len), ValueError, "custom sorting key is not supported"),
            (lambda: w.pop(1, 2), TypeError, "pop() takes at most 1 argument (2 given)"),
            (lambda: w.pop("x"), TypeError, "argument should be integer or None, not 'str'"),
            (lambda: w.extend(5), ValueError, "argument must be iterable or sequence"),
            (lambda: w + 5, ValueError, "argument must be iterable or sequence"),
            (lambda: w[1:2:0], ValueError, "slice step cannot be zero"),
            (lambda: w["a":2], TypeError, "slice indices must be integers or None or have an __index__ method"),
        ]
        for op, error, message in cases:
            with self.subTest(message):
                with self.assertRaises(error) as cm:
                    op()
                self.assertEqual(str(cm.exception), message)
        self.assertEqual(s.clr_contents(w), [1, 2, 3])
        self.assertRaisesRegex(IndexError, "^pop from empty list$", ilist([]).pop)
        self.assertRaisesRegex(IndexError, "^pop index out of range$", w.pop, 5)

    def test_a_failed_slice_assignment_keeps_what_was_set(self):
        w = ilist([1, 2, 3])
        with self.assertRaises(TypeError):
            w[:] = [7, object(), 9]
        self.assertEqual(s.clr_contents(w), [7, 2, 3])
        with self.assertRaises(TypeError):
            w.extend([8, object(), 9])
        self.assertEqual(s.clr_contents(w), [7, 2, 3, 8])

    def test_clr_failures_surface(self):
        w = ilist([1, 2])
        for method, op in (("SqGetItem", lambda: w[0]), ("SqGetItemNoCheck", lambda: w[0:2]),
                           ("Add", lambda: w.append(1)), ("SqSetItemNoCheck", lambda: w.__setitem__(slice(0, 1), [5])),
                           ("Pop", lambda: w.pop()), ("MpRemoveItems", lambda: w.__delitem__(slice(0, 1)))):
            with self.subTest(method):
                s.throw_next(ih.LIST, method, "System.InvalidOperationException", "refused")
                with self.assertRaises(RuntimeError) as cm:
                    op()
                self.assertEqual(str(cm.exception), "Proxy error(System.InvalidOperationException): refused")
        self.assertEqual(s.clr_contents(w), [1, 2])
        with self.assertRaises(RuntimeError) as cm:
            w.append(datetime.timedelta(1))  # an element the stand-in cannot store
        self.assertTrue(str(cm.exception).startswith("Proxy error(System.NotSupportedException)"))
        self.assertEqual(len(w), 2)

    def test_no_leaked_references_or_handles(self):
        probe = "probe-%d" % id(self)
        w = ilist([7, 7, 7])
        other = ilist([7])
        gc.collect()
        live = ih.LiveHandles(s)
        before = (sys.getrefcount(7), sys.getrefcount(probe), sys.getrefcount(w))
        for _ in range(300):
            w.append(probe)
            w[0] = probe
            w[1:3] = [probe, 7]
            w[::2] = w[::2]
            probe in w
            w.count(probe)
            w.index(probe)
            w + [probe]
            w * 2
            list(w)
            w.extend(other)
            w.extend((probe, 7))
            w.pop()
            w.remove(probe)
            del w[3:]
            w[:] = [7, 7, 7]
            try:
                w[9]
            except IndexError:
                pass
            try:
                w.remove(object())
            except TypeError:
                pass
        gc.collect()
        self.assertEqual(s.clr_contents(w), [7, 7, 7])
        self.assertEqual((sys.getrefcount(7), sys.getrefcount(probe), sys.getrefcount(w)), before)
        live.check(self)


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
class SliceFunctionTest(unittest.TestCase):
    """The slice functions of the builds before 3.7, compared directly with
    the interpreter's."""

    def test_unpack_and_adjust(self):
        lines = ih.run_child(self, """
            big = 2 ** 63
            cases = [(None, None, None), (None, None, -1), (None, None, -big), (-10, 10 ** 30, None),
                     (2, -2, 2), (-1, None, -3), (10 ** 30, -10 ** 30, -1), (True, 5, None)]
            for length in (0, 1, 5, 17):
                for a, b, c in cases + [(x, y, z) for x in (None, -6, 0, 4, 9) for y in (None, -1, 3, 8)
                                        for z in (None, 1, -1, 2, -4)]:
                    sl = slice(a, b, c)
                    start, stop, step = H.slice_unpack35(sl)
                    got = H.slice_adjust35(length, start, stop, step)
                    want = sl.indices(length)
                    assert got[:2] == want[:2] and (step == want[2] or want[2] == -big), (sl, length, got, want)
                    assert got[2] == len(range(*want)), (sl, length)
            print(H.slice_unpack35(slice(None, None, -big)), H.slice_unpack35(slice(None, 10 ** 30)))
            print(H.slice_adjust35(5, *H.slice_unpack35(slice(-10, 10 ** 30))))
            for sl in (slice(1, 2, 0), slice("a", 2), slice(1, 2.0), slice(1, 2, "x")):
                try:
                    H.slice_unpack35(sl)
                except (TypeError, ValueError) as e:
                    print(type(e).__name__, e)
        """, seams=True)
        self.assertEqual(lines, [
            "(9223372036854775807, -9223372036854775808, -9223372036854775807) (0, 9223372036854775807, 1)",
            "(0, 5, 5)",
            "ValueError slice step cannot be zero",
            "TypeError slice indices must be integers or None or have an __index__ method",
            "TypeError slice indices must be integers or None or have an __index__ method",
            "TypeError slice indices must be integers or None or have an __index__ method"])


if __name__ == "__main__":
    unittest.main()
