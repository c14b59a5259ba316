"""The iterator, untyped collection, Python list and Python sequence
callbacks as the CLR side uses them (the stand-in's value probe): statuses,
the Python errors the CLR side collects, and reference ownership."""
import sys
import unittest

import quarel.ruzuvud  # noqa: F401  (starts the CLR side)
import quarel_standin as sc

PROBE = "Quarel.Standin.ValueProbe"


class Seq(object):
    """A sequence that is not a list or tuple; fetches can be made to fail."""

    def __init__(self, items, fail_at=None, error=IndexError):
        self.items = list(items)
        self.fail_at = fail_at
        self.error = error

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        if i == self.fail_at:
            raise self.error("fetch %d" % i)
        return self.items[i]


class BadEq(object):
    def __eq__(self, other):
        raise ArithmeticError("no comparison")

    __hash__ = object.__hash__


def op(name, target, index=0, value=None, **kw):
    return sc.clr_op(name, target, index, value, **kw)


class ListCallbackTest(unittest.TestCase):

    def test_get_item(self):
        data = [1, "x", None]
        self.assertEqual([op("get_item", data, i)["item"]["kind"] for i in range(3)], [6, 3, 0])
        for index in (3, -1):
            with self.subTest(index=index):
                r = op("get_item", data, index)
                self.assertEqual((r["status"], r["error"]),
                                 (-2, "IndexError: list index out of range\n"))

    def test_stores(self):
        data = [1, 2]
        self.assertEqual(op("set_item", data, 0, "a")["status"], 0)
        self.assertEqual(op("add", data, 0, "b")["status"], 3)
        self.assertEqual(op("insert", data, 1, "c")["status"], 0)
        self.assertEqual(op("insert", data, 100, "d")["status"], 0)
        self.assertEqual(op("insert", data, -100, "e")["status"], 0)
        self.assertEqual(data, ["e", "a", "c", 2, "b", "d"])
        r = op("set_item", data, 10, "z")
        self.assertEqual((r["status"], r["error"]),
                         (-2, "IndexError: list assignment index out of range\n"))

    def test_stores_consume_the_value_once(self):
        value = object()
        start = sys.getrefcount(value)
        data = []
        for _ in range(200):
            op("add", data, 0, value)
            op("insert", data, 0, value)
            op("set_item", data, 0, value)
            op("set_item", data, 10 ** 6, value)  # fails: still consumed
        self.assertEqual(sys.getrefcount(value), start + 400)
        del data[:]
        self.assertEqual(sys.getrefcount(value), start)

    def test_remove_contains_index_of(self):
        data = [1, 2, 3, 2]
        self.assertEqual(op("contains", data, 0, 2)["status"], 1)
        self.assertEqual(op("contains", data, 0, 9)["status"], 0)
        self.assertEqual(op("index_of", data, 0, 2)["status"], 1)
        r = op("index_of", data, 0, 9)
        self.assertEqual((r["status"], r["error"]), (-1, None))
        self.assertEqual(op("remove", data, 0, 2)["status"], 0)
        self.assertEqual(data, [1, 3, 2])
        r = op("remove", data, 0, 9)
        self.assertEqual(r["status"], -1)
        self.assertTrue(r["error"].startswith("ValueError: "), r)

    def test_comparison_failures(self):
        data = [BadEq()]
        for name, status in (("contains", -1), ("index_of", -2), ("remove", -1)):
            with self.subTest(name=name):
                r = op(name, data, 0, 5)
                self.assertEqual(r["status"], status)
                self.assertTrue(r["error"].endswith("ArithmeticError: no comparison\n"), r)

    def test_elements_are_borrowed(self):
        value = object()
        data = [value, (value,)]
        start = sys.getrefcount(value)
        for _ in range(500):
            op("get_item", data, 0)
            sc.clr_classify(data)
        self.assertEqual(sys.getrefcount(value), start)


class CollectionCallbackTest(unittest.TestCase):

    def test_lengths(self):
        cases = [("list_length", [1, 2], 2), ("list_longlength", [1, 2, 3], 3),
                 ("sequence_length", (1,), 1), ("sequence_length", Seq("abcd"), 4),
                 ("sequence_longlength", "abc", 3), ("object_length", {1: 2, 3: 4}, 2)]
        for name, target, length in cases:
            with self.subTest(name=name, target=target):
                r = op(name, target)
                self.assertEqual((r["status"], r["error"]), (length, None))

    def test_length_failures(self):
        for name, target in (("list_length", (1,)), ("sequence_length", {1: 2}),
                             ("object_length", 5), ("list_longlength", "x"),
                             ("sequence_longlength", 5)):
            with self.subTest(name=name):
                r = op(name, target)
                self.assertEqual(r["status"], -1)
                self.assertIsNotNone(r["error"])

    def test_remove_at_and_clear(self):
        data = [1, 2, 3]
        self.assertEqual(op("remove_at", data, 1)["status"], 0)
        self.assertEqual(data, [1, 3])
        r = op("remove_at", data, 5)
        self.assertEqual((r["status"], r["error"]), (-2, "IndexError: pop index out of range\n"))
        r = op("remove_at", (1, 2), 0)
        self.assertEqual(r["status"], -1)
        self.assertTrue(r["error"].startswith("AttributeError: "), r)
        self.assertEqual(op("clear", data)["status"], 0)
        self.assertEqual(data, [])
        self.assertEqual(op("clear", (1,))["status"], -1)

    def test_removed_element_is_released(self):
        value = object()
        start = sys.getrefcount(value)
        data = [value] * 100
        for _ in range(100):
            op("remove_at", data, 0)
        self.assertEqual((data, sys.getrefcount(value)), ([], start))

    def test_get_enumerator(self):
        r = op("get_enumerator", [1, 2])
        self.assertEqual(list(r["object"]), [1, 2])
        r = op("get_enumerator", 5)
        self.assertEqual(r["status"], -1)
        self.assertTrue(r["error"].startswith("TypeError: "), r)

    def test_fast_lists(self):
        for name in ("create_fast_list", "create_fast_longlist"):
            with self.subTest(name=name):
                empty = op(name, None, 0)
                self.assertEqual((empty["status"], empty["object"]), (0, []))
                empty["object"].append(1)
                made = op(name, None, 4, [1, "x", 2.5])["object"]
                self.assertEqual(made, [1, "x", 2.5, None])
                # a source that cannot be read fails the call, with its error
                failed = op(name, None, 2, 5)
                self.assertEqual(failed["status"], -1, failed)
                self.assertTrue(failed["error"], failed)

    def test_unicode_bytes(self):
        for text in ("", "a", "ab\u00e9", "\u0101\U0001F600z"):
            with self.subTest(text=text):
                r = op("get_unicode_bytes", text)
                units = text.encode("utf-16-le")
                expected = tuple(int.from_bytes(units[i:i + 2], "little")
                                 for i in range(0, len(units), 2))
                self.assertEqual((r["status"], r["count"], r["units"]), (1, len(expected), expected))
        r = op("get_unicode_bytes", 5)
        self.assertEqual((r["status"], r["error"]), (0, "TypeError: can't build Char from 'int'\n"))
        r = op("get_unicode_bytes", "a\ud800")
        self.assertEqual(r["status"], 0)
        self.assertTrue(r["error"].startswith("UnicodeEncodeError: "), r)


class SequenceCallbackTest(unittest.TestCase):

    def test_get_item(self):
        seq = Seq([1, "x"], fail_at=1, error=KeyError)
        self.assertEqual(op("seq_get_item", seq, 0)["item"]["value"], 1)
        r = op("seq_get_item", seq, 1)
        self.assertEqual(r["status"], -1)
        self.assertTrue(r["error"].endswith("KeyError: 'fetch 1'\n"), r)
        self.assertIn("Traceback (most recent call last)", r["error"])
        r = op("seq_get_item", seq, 2)
        self.assertEqual(r["status"], -2)
        self.assertTrue(r["error"].startswith("Traceback"), r)
        r = op("seq_get_item", Seq([object()]), 0)
        self.assertEqual((r["status"], r["error"]), (-1, "TypeError: unknown variant type\n"))

    def test_object_elements_are_released_by_the_clr_side(self):
        value = 10 ** 20  # a fresh int: not shared with the interpreter
        seq = (value, [value], "s")
        start = sys.getrefcount(value)
        for _ in range(500):
            op("seq_get_item", seq, 0)
            op("seq_get_item", Seq(seq), 1)
            sc.clr_classify(seq)
        self.assertEqual(sys.getrefcount(value), start)

    def test_wrapper_elements_of_held_sequences_are_not_kept(self):
        wrapper = sc.clr_object(sc.create_object("Test.Collections.Held"))
        seq = (wrapper,)
        start = sys.getrefcount(wrapper)
        for _ in range(500):
            self.assertEqual(op("seq_get_item", seq, 0)["item"]["kind"], 1)
            op("seq_get_item", Seq([wrapper]), 0)
        self.assertEqual(sys.getrefcount(wrapper), start)

    def test_fresh_wrapper_element_gives_its_handle_to_the_clr_side(self):
        made = []

        class Fresh(object):
            def __len__(self):
                return 1

            def __getitem__(self, i):
                if i:
                    raise IndexError(i)
                made.append(sc.create_object("Test.Collections.Fresh"))
                return sc.clr_object(made[-1])
        seen = op("seq_get_item", Fresh(), 0)["item"]
        self.assertEqual((seen["kind"], seen["handle"], seen["type_name"]),
                         (1, made[0], "Test.Collections.Fresh"))
        # the CLR side freed the handle once it had read the element
        self.assertFalse(sc.release(made[0]))

    def test_contains_and_index_of(self):
        seq = Seq([1, 2, 3])
        self.assertEqual(op("seq_contains", seq, 0, 3)["status"], 1)
        self.assertEqual(op("seq_contains", seq, 0, 9)["status"], 0)
        self.assertEqual(op("seq_index_of", seq, 0, 3)["status"], 2)
        r = op("seq_index_of", seq, 0, 9)
        self.assertEqual((r["status"], r["error"]), (-1, None))
        for name, status in (("seq_contains", -1), ("seq_index_of", -2)):
            with self.subTest(name=name):
                r = op(name, Seq([BadEq()]), 0, 1)
                self.assertEqual(r["status"], status)
                self.assertTrue(r["error"].endswith("ArithmeticError: no comparison\n"), r)
                r = op(name, Seq([0, 1], fail_at=1), 0, 5)
                self.assertEqual(r["status"], status)
                self.assertTrue(r["error"].endswith("IndexError: fetch 1\n"), r)

    def test_contains_asks_the_size_at_every_step(self):
        class Shrinking(Seq):
            def __getitem__(self, i):
                item = Seq.__getitem__(self, i)
                del self.items[-1]
                return item
        self.assertEqual(op("seq_contains", Shrinking([1, 2, 3, 4]), 0, 4)["status"], 0)
        self.assertEqual(op("seq_index_of", Shrinking([1, 2, 3, 4]), 0, 4)["status"], -2)


class IteratorCallbackTest(unittest.TestCase):

    def test_walk(self):
        seen = sc.clr_read_iterable([1, "a", None])
        self.assertEqual((seen["status"], [i["kind"] for i in seen["items"]]), (1, [6, 3, 0]))
        it = iter([5])
        self.assertEqual(op("iter_next", it)["item"]["value"], 5)
        r = op("iter_next", it)
        self.assertEqual((r["status"], r["error"], r["item"]), (1, None, None))

    def test_failures(self):
        def failing():
            yield 1
            raise LookupError("gone")
        seen = sc.clr_read_iterable(failing())
        self.assertEqual((seen["status"], len(seen["items"])), (2, 1))
        self.assertTrue(seen["error"].endswith("LookupError: gone\n"), seen)
        r = op("iter_next", iter([object()]))
        self.assertEqual((r["status"], r["error"]), (2, "TypeError: unknown variant type\n"))
        r = op("iter_next", [1])
        self.assertEqual(r["status"], 2)
        seen = sc.clr_read_iterable(5)
        self.assertEqual(seen["status"], -1)
        self.assertTrue(seen["error"].startswith("TypeError: "), seen)

    def test_elements_are_released(self):
        value = 10 ** 20
        unknown = object()
        data = [value] * 10
        start = (sys.getrefcount(value), sys.getrefcount(unknown))
        for _ in range(100):
            sc.clr_read_iterable(data)
            op("iter_next", iter([unknown]))
        self.assertEqual((sys.getrefcount(value), sys.getrefcount(unknown)), start)


class ErrorCrossingTest(unittest.TestCase):

    def test_python_error_thrown_on_by_the_clr_side(self):
        with self.assertRaises(RuntimeError) as cm:
            op("remove", [1], 0, 2, rethrow=True)
        text = str(cm.exception)
        self.assertTrue(text.startswith("Proxy error(System.Exception): ValueError: "), text)
        self.assertIsNone(sys.exc_info()[0])

    def test_clr_exception(self):
        sc.throw_next(PROBE, "ReadAs", "System.InvalidOperationException", "probe failed")
        try:
            with self.assertRaises(RuntimeError) as cm:
                sc.clr_classify(1)
        finally:
            sc.clear_faults()
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.InvalidOperationException): probe failed")

    def test_no_handle_leaks_over_many_reads(self):
        wrapper = sc.clr_object(sc.create_object("Test.Collections.Counted"))
        data = [wrapper, (wrapper, 1), "x"]
        before = sc.handle_counts()
        for _ in range(300):
            sc.clr_classify(data)
            sc.clr_read_iterable(data)
        after = sc.handle_counts()
        self.assertEqual((after["live"], after["double_frees"]),
                         (before["live"], before["double_frees"]))


if __name__ == "__main__":
    unittest.main()
