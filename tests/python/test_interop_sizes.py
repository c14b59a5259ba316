"""Result sizes of the untyped collection wrappers and the typed arrays that
cannot be reached: a concatenation or extension with a sequence that reports
an enormous length, and repetitions whose result would not fit, fail with
MemoryError before a list is made or the CLR side is asked to grow."""
import sys
import unittest

import generated_case as gcase
import interop_helpers as ih
import support
import quarel.ruzuvud  # noqa: F401
import quarel_standin as s
from quarel.ruzuvud._wrpgen import _interop as I

INT32_ARRAY = "Quarel.WrpGen.Generic.SiApiArray_A4A29720"


class Huge(object):
    """A sequence whose length is `length`; its items are 0, 1, 2, then it
    ends with IndexError."""

    def __init__(self, length=sys.maxsize):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i < 3:
            return i
        raise IndexError(i)


def make(kind, contents):
    if kind == "array":
        return s.clr_collection("array", list(contents), element_type="System.Int32")
    w = s.clr_collection(kind, list(contents))
    if kind == "colbase":
        return I._ColBaseWrapper._reinterpret_obj(w)
    if kind == "rocolbase":
        return I._RoColBaseWrapper._reinterpret_obj(w)
    return w


def concat(w, other):
    return w + other


def inplace_concat(w, other):
    w += other
    return w


def extend(w, other):
    return w.extend(other)


@support.logs_calls
class UntypedSizesTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()

    def check_refused(self, kind, op, other):
        w = make(kind, [1, 2])
        s.clear_call_log()
        with self.assertRaises(MemoryError):
            op(w, other)
        # nothing was added, and no element was read or added for it
        self.assertEqual(s.clr_contents(w), [1, 2])
        called = [m for _, m, _ in ih.calls(s)]
        for method in ("SqGetItemNoCheck", "Add", "EnsureCapacity", "MoveNext"):
            self.assertNotIn(method, called)

    def test_a_sum_beyond_the_largest_size(self):
        cases = [(kind, concat) for kind in ("list", "colbase", "rocolbase", "array", "arraylist")]
        # without in-place slots += is the concatenation
        cases += [(kind, inplace_concat) for kind in ("rocolbase", "array")]
        for kind, op in cases:
            with self.subTest(kind=kind, op=op.__name__):
                self.check_refused(kind, op, Huge())

    def test_an_extension_beyond_what_a_clr_list_holds(self):
        for kind in ("list", "colbase", "arraylist"):
            for op in (inplace_concat, extend):
                for length in (sys.maxsize, 2 ** 31):
                    with self.subTest(kind=kind, op=op.__name__, length=length):
                        self.check_refused(kind, op, Huge(length))
                        self.check_refused(kind, op, range(length))

    def test_a_batch_that_fits_is_added(self):
        # the largest batch a CLR list holds passes the check: its items are
        # asked one by one, and this sequence ends early
        for kind in ("list", "colbase"):
            with self.subTest(kind=kind):
                w = make(kind, [7])
                with self.assertRaises(IndexError):
                    w.extend(Huge(2 ** 31 - 1))
                self.assertEqual(s.clr_contents(w), [7, 0, 1, 2])

    def test_an_in_place_repetition_beyond_what_a_clr_list_holds(self):
        cases = [(2, 2 ** 30), (3, 2 ** 30), (2, 2 ** 31 - 1), (65536, 32768)]
        for kind in ("list", "colbase", "arraylist"):
            for length, count in cases:
                with self.subTest(kind=kind, length=length, count=count):
                    w = make(kind, range(length))
                    s.clear_call_log()
                    with self.assertRaises(MemoryError):
                        w *= count
                    self.assertNotIn("SqInplaceRepeat", [m for _, m, _ in ih.calls(s)])
                    self.assertEqual(len(w), length)

    def test_an_in_place_repetition_that_fits(self):
        for kind in ("list", "colbase", "arraylist"):
            with self.subTest(kind=kind):
                w = make(kind, [1, 2])
                w2 = w
                w2 *= 3
                self.assertIs(w2, w)
                self.assertEqual(s.clr_contents(w), [1, 2] * 3)
                # counts of 1 and below do not grow the list: no length is asked
                for count, expected in ((1, [1, 2] * 3), (0, []), (-5, [])):
                    s.clear_call_log()
                    w *= count
                    self.assertEqual(s.clr_contents(w), expected)
                    self.assertNotIn("SqLength", [m for _, m, _ in ih.calls(s)])

    def test_the_count_check_comes_first(self):
        w = make("list", [1, 2])
        with self.assertRaises(OverflowError) as cm:
            w *= 2 ** 31
        self.assertEqual(str(cm.exception), "the value of 'count' (2147483648) is out of the INT32 range")


class TypedArraySizesTest(gcase.GeneratedTestCase):

    def ints(self, values):
        return self.r.IntRange(list(values)).range

    def test_results_beyond_the_largest_size_fail_before_any_fetch(self):
        cases = [("concatenation", lambda a: a + Huge()),
                 ("range", lambda a: a + range(sys.maxsize)),
                 ("repetition", lambda a: a * (2 ** 62)),
                 ("reflected repetition", lambda a: (2 ** 62) * a)]
        for name, op in cases:
            with self.subTest(name):
                a = self.ints([1, 2, 3, 4])
                s.clear_call_log()
                with self.assertRaises(MemoryError):
                    op(a)
                self.assertNotIn("SqGetItemNoCheck", ih.methods(s, INT32_ARRAY))

    def test_concatenation_and_repetition_build_lists(self):
        a = self.ints([1, 2])
        cases = [(a + Huge(3), [1, 2, 0, 1, 2]), (a + (5,), [1, 2, 5]), (a + {9: 0}, [1, 2, 9]),
                 (a + iter("x"), [1, 2, "x"]), (a * 2, [1, 2, 1, 2]), (a * -1, []), (a.copy(), [1, 2])]
        for got, expected in cases:
            with self.subTest(expected=expected):
                self.assertIs(type(got), list)
                self.assertEqual(got, expected)
        with self.assertRaises(IndexError):
            a + Huge(4)  # the sequence is shorter than its length


if __name__ == "__main__":
    unittest.main()
