"""Object parameters: every Python value classified into a variant record,
as the CLR side receives them through the list, sequence and iterator
callbacks; CLR objects written back through the type-object writers."""
import abc
import array
import collections
import datetime as dt
import decimal
import enum
import sys
import unittest
import uuid

import quarel.ruzuvud as r
import quarel_standin as sc
import quarel_standin_gen as gen

EXCHANGE = "Quarel.WrpGen.Interop.ExchangeHost"
UNKNOWN = "TypeError: unknown variant type\n"


class Color(enum.IntEnum):
    RED = 7


class Flags(enum.IntFlag):
    A = 1
    B = 2


class MyInt(int):
    pass


class MyFloat(float):
    pass


class MyStr(str):
    pass


class MyBytes(bytes):
    pass


class MyList(list):
    pass


class MyDateTime(dt.datetime):
    pass


class Pair(collections.namedtuple("Pair", "a b")):
    pass


class FakeWrapper(object):
    """Carries the host marker but not the wrapper layout."""
    _quarel_clr_host = None

    def __init__(self):
        self.handle = 0x1000


def kind_of(value):
    return sc.clr_classify(value)["kind"]


class ClassificationTest(unittest.TestCase):

    def test_kinds(self):
        cases = [(None, 0), (True, 5), (False, 5), (0, 6), (-2 ** 63, 6), (Color.RED, 6),
                 (Flags.A | Flags.B, 6), (MyInt(3), 6), (1.0, 7), (MyFloat(2.0), 7), ("a", 3),
                 (MyStr("s"), 3), (b"a", 4), (bytearray(b"a"), 4), (MyBytes(b"x"), 4),
                 (memoryview(b"m"), 4), (decimal.Decimal("1.5"), 8),
                 (decimal.Decimal("1.5").as_tuple(), 9), (dt.datetime(2020, 1, 1), 10),
                 (MyDateTime(2020, 1, 1), 10), (dt.date(2020, 1, 1), 11), (dt.time(1), 12),
                 (dt.timedelta(1), 13), (uuid.uuid4(), 14), ([1], 15), ((1,), 16), ([], 15),
                 ((), 16)]
        for value, kind in cases:
            with self.subTest(value=value):
                seen = sc.clr_classify(value)
                self.assertEqual((seen["kind"], seen["error"]), (kind, None))

    def test_int_beyond_64_bits_is_an_int_the_clr_cannot_read(self):
        seen = sc.clr_classify(2 ** 70)
        self.assertEqual((seen["kind"], seen["status"]), (6, 0))
        self.assertEqual(seen["error"], "TypeError: can't build integer value from 'int'\n")

    def test_values_behind_the_kinds(self):
        self.assertEqual(sc.clr_classify(Color.RED)["value"], 7)
        self.assertEqual(sc.clr_classify(Flags.A | Flags.B)["value"], 3)
        self.assertEqual(sc.clr_classify(MyFloat(2.5))["value"], 2.5)
        self.assertEqual(sc.clr_classify(MyStr("xy"))["units"], (120, 121))

    def test_unknown_values(self):
        for value in (MyList([1]), Pair(1, 2), array.array("b", b"ab"), object(), {1: 2},
                      {1}, 1j, FakeWrapper(), Color):
            with self.subTest(value=value):
                seen = sc.clr_classify(value)
                self.assertEqual((seen["status"], seen["error"]), (-1, UNKNOWN))

    def test_nested_containers(self):
        seen = sc.clr_classify([1, ("x", [None, 2.5]), []])
        self.assertEqual(seen["kind"], 15)
        first, pair, empty = seen["items"]
        self.assertEqual((first["kind"], first["value"]), (6, 1))
        self.assertEqual(pair["kind"], 16)
        self.assertEqual([i["kind"] for i in pair["items"]], [3, 15])
        self.assertEqual([i["kind"] for i in pair["items"][1]["items"]], [0, 7])
        self.assertEqual(empty["items"], [])

    def test_a_container_that_holds_itself_is_refused(self):
        a = [1]
        a.append(a)
        t = ([],)
        t[0].append(t)
        deep = []
        for _ in range(300):
            deep = [deep]
        cases = [("list", a, 15, "The collection contains itself."),
                 ("nested", [0, [a]], 15, "The collection contains itself."),
                 ("tuple", t, 16, "The collection contains itself."),
                 ("deep", deep, 15, "The collections are nested too deeply.")]
        for label, value, kind, message in cases:
            with self.subTest(label):
                with self.assertRaises(RuntimeError) as cm:
                    sc.clr_read(kind, value)
                self.assertEqual(str(cm.exception),
                                 "Proxy error(System.InvalidOperationException): " + message)
                with self.assertRaises(RuntimeError) as cm:
                    sc.clr_read_iterable([value])
                self.assertIn(message, str(cm.exception))
        # the same element twice is no cycle
        shared = [1]
        seen = sc.clr_read(15, [shared, shared, (shared,)])
        self.assertEqual([i["kind"] for i in seen["items"]], [15, 15, 16])

    def test_sibling_wrapper_is_a_clr_object(self):
        handle = sc.create_object("Test.Variant.Sibling", 5)
        wrapper = sc.clr_object(handle)  # the reflection sibling's Object wrapper
        seen = sc.clr_classify(wrapper)
        self.assertEqual((seen["kind"], seen["handle"], seen["type_name"]),
                         (1, handle, "Test.Variant.Sibling"))
        self.assertEqual(sc.clr_classify((wrapper,))["items"][0]["handle"], handle)


class StandardClassesFirstTest(unittest.TestCase):
    """A wrapper of this module is classified after the standard classes'
    imports and instance tests, as every other value that is no None, bool,
    int or float."""

    def setUp(self):
        self.wrapper = gen.instance(r.Image, "Quarel.Ruzuvud.Image")

    def test_a_failing_import_fails_a_wrapper_too(self):
        self.assertEqual(sc.clr_classify(self.wrapper)["kind"], 1)
        saved = sys.modules["decimal"]
        sys.modules["decimal"] = None
        try:
            seen = [sc.clr_classify(value) for value in (self.wrapper, "a")]
        finally:
            sys.modules["decimal"] = saved
        for value in seen:
            self.assertEqual(value["status"], -1)
            self.assertIn("ImportError: Unable to import the specified module decimal.",
                          value["error"])

    def test_a_standard_class_that_claims_a_wrapper_takes_it(self):
        class Claiming(abc.ABC):
            pass
        Claiming.register(type(self.wrapper))
        saved, uuid.UUID = uuid.UUID, Claiming
        try:
            kind = sc.clr_classify(self.wrapper)["kind"]
        finally:
            uuid.UUID = saved
        self.assertEqual(kind, 14)
        self.assertEqual(sc.clr_classify(self.wrapper)["kind"], 1)


class TypeObjectWriterTest(unittest.TestCase):
    """Runtime types that no module registered (the registered ones are
    covered with the test build's wrapper types)."""

    def test_unknown_runtime_type_releases_the_handle(self):
        before = sc.handle_counts()
        handle = sc.create_object("Test.Variant.Unregistered")
        with self.assertRaises(TypeError) as cm:
            sc.clr_write("tpo", handle, sc.type_id("Test.Variant.Unregistered"))
        self.assertEqual(str(cm.exception), "unknown wrapper type")
        self.assertIsNone(sc.object_info(handle))
        after = sc.handle_counts()
        self.assertEqual((after["live"], after["double_frees"]),
                         (before["live"], before["double_frees"]))

    def test_try_writer_reports_unknown_types_quietly(self):
        before = sc.handle_counts()
        handle = sc.create_object("Test.Variant.Unregistered2")
        self.assertEqual(sc.clr_try_write_tpo(handle, sc.type_id("Test.Variant.Unregistered2")),
                         (0, None))
        self.assertIsNone(sc.object_info(handle))
        self.assertEqual(sc.handle_counts()["live"], before["live"])

    def test_null_handle_is_none(self):
        self.assertIsNone(sc.clr_write("tpo", 0, 0))
        self.assertEqual(sc.clr_try_write_tpo(0, 0), (1, None))

    def test_failing_type_name_query(self):
        before = sc.handle_counts()
        handle = sc.create_object("Test.Variant.NameFails")
        sc.throw_next(EXCHANGE, "GetTypeName", "System.InvalidOperationException", "no name")
        try:
            with self.assertRaises(RuntimeError) as cm:
                sc.clr_write("tpo", handle, sc.type_id("Test.Variant.NameFails"))
        finally:
            sc.clear_faults()
        self.assertEqual(str(cm.exception), "Proxy error(System.InvalidOperationException): no name")
        self.assertEqual(sc.handle_counts()["live"], before["live"])


if __name__ == "__main__":
    unittest.main()
