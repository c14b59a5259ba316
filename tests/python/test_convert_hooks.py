"""The value converters as generated code calls them ("O&" converters,
handle converters, nullable and by-reference parameters, CLR-object
results), through the hidden hook module of the test build.

The hook module exists only in the build with failure seams: on the
interpreter of that build these tests run once more in a child interpreter
that imports it (support.hook_tests_in_test_build); elsewhere they are
skipped."""
import datetime as dt
import decimal
import enum
import sys
import textwrap
import unittest
import uuid

import interop_helpers as ih
import support

import quarel.ruzuvud  # noqa: F401  (starts the CLR side)
import quarel_standin as sc

try:
    from quarel.ruzuvud._wrpgen import _testhooks as th
except ImportError:
    th = None

EXCHANGE = "Quarel.WrpGen.Interop.ExchangeHost"
HOUR = 36000000000
TICKS_PER_DAY = 864000000000
UTC_KIND = 1 << 62
needs_hooks = support.needs_hooks


class Color(enum.IntEnum):
    RED = 7


class MyInt(int):
    pass


def ticks_of(value):
    return (value - dt.datetime(1, 1, 1)) // dt.timedelta(microseconds=1) * 10


def tz(hours=0, minutes=0):
    return dt.timezone(dt.timedelta(hours=hours, minutes=minutes))


InTestBuild = support.hook_tests_in_test_build(__name__)


@needs_hooks
class IntegerConverterTest(unittest.TestCase):

    RANGES = [("int8", -128, 127, "INT8"), ("uint8", 0, 255, "UINT8"),
              ("int16", -32768, 32767, "INT16"), ("uint16", 0, 65535, "UINT16"),
              ("int32", -2 ** 31, 2 ** 31 - 1, "INT32"), ("uint32", 0, 2 ** 32 - 1, "UINT32"),
              ("int64", -2 ** 63, 2 ** 63 - 1, None), ("uint64", 0, 2 ** 64 - 1, None)]

    def test_ranges(self):
        for name, low, high, label in self.RANGES:
            with self.subTest(name=name):
                self.assertEqual(th.convert(name, low), low)
                self.assertEqual(th.convert(name, high), high)
                if label is None:
                    continue
                for outside in ([low - 1, high + 1] if low < 0 else [high + 1]):
                    with self.assertRaises(OverflowError) as cm:
                        th.convert(name, outside)
                    self.assertEqual(str(cm.exception),
                                     "value '%d' is out of the %s range" % (outside, label))

    def test_interpreter_errors_pass_through(self):
        for name in ("uint8", "uint16", "uint32", "uint64"):
            with self.subTest(name=name):
                with self.assertRaises(OverflowError) as cm:
                    th.convert(name, -1)
                self.assertNotIn("range", str(cm.exception))
        for name, value in (("int64", 2 ** 63), ("int8", 2 ** 63), ("uint64", 2 ** 64),
                            ("int32", -2 ** 63 - 1)):
            with self.subTest(name=name, value=value):
                with self.assertRaises(OverflowError) as cm:
                    th.convert(name, value)
                self.assertNotIn("range", str(cm.exception))

    def test_all_ones_is_read_without_an_interpreter_error(self):
        with self.assertRaises(OverflowError) as cm:
            th.convert("uint8", 2 ** 64 - 1)
        self.assertEqual(str(cm.exception),
                         "value '18446744073709551615' is out of the UINT8 range")

    def test_bool_and_other_types_refused(self):
        for name, _, _, _ in self.RANGES:
            for value, type_name in ((True, "bool"), (1.0, "float"), ("1", "str"), (None, "NoneType")):
                with self.subTest(name=name, value=value):
                    with self.assertRaises(TypeError) as cm:
                        th.convert(name, value)
                    self.assertEqual(str(cm.exception),
                                     "integer argument expected, got '%s'" % type_name)

    def test_int_subclasses_pass_as_their_value(self):
        for name in ("int8", "uint32", "int64"):
            with self.subTest(name=name):
                self.assertEqual(th.convert(name, Color.RED), 7)
                self.assertEqual(th.convert(name, MyInt(5)), 5)
        with self.assertRaises(OverflowError):
            th.convert("int8", MyInt(300))

    def test_boolean(self):
        self.assertIs(th.convert("bool", True), True)
        self.assertIs(th.convert("bool", False), False)
        for value, type_name in ((1, "int"), (None, "NoneType"), (Color.RED, "Color")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    th.convert("bool", value)
                self.assertEqual(str(cm.exception), "can't build bool from '%s'" % type_name)

    def test_sizes(self):
        self.assertEqual(th.convert("ssize_t", 5), 5)
        self.assertEqual(th.convert("ssize_t", Color.RED), 7)
        with self.assertRaises(OverflowError):
            th.convert("ssize_t", 2 ** 70)
        with self.assertRaises(TypeError) as cm:
            th.convert("ssize_t", 1.5)
        self.assertEqual(str(cm.exception), "argument should be integer or None, not 'float'")
        self.assertEqual(th.convert("optional_ssize_t", (None,)), -7)
        self.assertEqual(th.convert("optional_ssize_t", (3, "ignored")), 3)
        with self.assertRaises(TypeError):
            th.convert("optional_ssize_t", ("x",))

    def test_argument_counts(self):
        cases = [((3, "pop", 0, 1), "pop() takes at most 1 argument (3 given)"),
                 ((1, "pop", 2, 2), "pop() takes exactly 2 arguments (1 given)"),
                 ((0, None, 1, 3), "function takes at least 1 argument (0 given)"),
                 ((5, "f", 0, 3), "f() takes at most 3 arguments (5 given)"),
                 ((0, "g", 2, 4), "g() takes at least 2 arguments (0 given)")]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(TypeError) as cm:
                    th.check_args(*args)
                self.assertEqual(str(cm.exception), text)
        self.assertIs(th.check_args(1, "pop", 0, 1), False)


@needs_hooks
class FloatConverterTest(unittest.TestCase):

    def test_values(self):
        class F(float):
            pass
        cases = [("double", 1.5, 1.5), ("double", F(2.5), 2.5), ("double", 3, 3.0),
                 ("double", Color.RED, 7.0), ("double", 2 ** 63, 9.223372036854775808e18),
                 ("double", 2 ** 64 - 1, 1.8446744073709552e19), ("double", -2 ** 63, -2.0 ** 63),
                 ("double", 2 ** 53 + 1, 2.0 ** 53),
                 ("float", 1e300, float("inf")), ("float", -1e300, float("-inf")),
                 ("float", 0.1, 0.10000000149011612), ("float", 2 ** 63, 2.0 ** 63),
                 # the integer is rounded to single precision in one step
                 ("float", 2 ** 54 + 2 ** 30 + 1, float(2 ** 54 + 2 ** 31))]
        for name, value, expected in cases:
            with self.subTest(name=name, value=value):
                self.assertEqual(th.convert(name, value), expected)

    def test_refusals(self):
        for name in ("float", "double"):
            with self.subTest(name=name):
                with self.assertRaises(TypeError) as cm:
                    th.convert(name, True)
                self.assertEqual(str(cm.exception), "numeric argument expected, got 'bool'")
                with self.assertRaises(TypeError):
                    th.convert(name, "1.5")
                with self.assertRaises(OverflowError):
                    th.convert(name, 2 ** 64)


@needs_hooks
class TextConverterTest(unittest.TestCase):

    def test_strings(self):
        class S(str):
            pass
        self.assertEqual(th.convert("string", None), (-1, 0, None, False))
        cases = [("", 0, 1), ("abc", 3, 1), ("\u00e9t\u00e9", 3, 1), ("a\u0101", 2, 2),
                 ("\U0001F600!", 2, 4), (S("sub"), 3, 1)]
        for text, length, kind in cases:
            with self.subTest(text=text):
                # A view of the str's own storage, nothing copied.
                self.assertEqual(th.convert("string", text), (length, kind, str(text), True))
        with self.assertRaises(TypeError) as cm:
            th.convert("string", b"abc")
        self.assertEqual(str(cm.exception), "can't build String from 'bytes'")

    def test_chars(self):
        class S(str):
            pass
        for text, unit in (("A", 0x41), ("\u00e9", 0xE9), ("\uffff", 0xFFFF), (S("z"), 0x7A)):
            with self.subTest(text=text):
                self.assertEqual(th.convert("char", text), unit)
        for text in ("", "ab", "\U0001F600"):
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as cm:
                    th.convert("char", text)
                self.assertEqual(str(cm.exception), "string must contain one UTF-16 code unit")
        with self.assertRaises(UnicodeEncodeError):
            th.convert("char", "\ud800")
        for value, type_name in ((None, "NoneType"), (65, "int")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    th.convert("char", value)
                self.assertEqual(str(cm.exception), "can't build Char from '%s'" % type_name)

    def test_byte_arrays(self):
        import array
        self.assertEqual(th.convert("bytes", None), (0, -1, None))
        cases = [b"", b"abc", bytearray(b"\x01\x02"), memoryview(b"view"),
                 array.array("i", [1, 2])]
        for value in cases:
            with self.subTest(value=value):
                self.assertEqual(th.convert("bytes", value), (1, len(bytes(value)), bytes(value)))
        with self.assertRaises(BufferError):
            th.convert("bytes", memoryview(b"abcdef")[::2])
        for value, type_name in (("abc", "str"), (5, "int")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    th.convert("bytes", value)
                self.assertEqual(str(cm.exception), "can't build byte[] from '%s'" % type_name)

    def test_byte_array_views_are_released(self):
        data = bytearray(b"abc")
        for _ in range(50):
            th.convert("bytes", data)
        data.extend(b"d")


@needs_hooks
class DateConverterTest(unittest.TestCase):

    def test_datetime_parameters(self):
        cases = [(dt.datetime(1, 1, 1), 0),
                 (dt.datetime(9999, 12, 31, 23, 59, 59, 999999), 3155378975999999990),
                 (dt.datetime(2020, 1, 1, 1, tzinfo=tz(1)), UTC_KIND | ticks_of(dt.datetime(2020, 1, 1))),
                 (dt.datetime(2020, 1, 1, tzinfo=tz(-3)), UTC_KIND | ticks_of(dt.datetime(2020, 1, 1, 3))),
                 (dt.datetime(9999, 12, 31, 23, tzinfo=tz(-1)) - dt.timedelta(microseconds=1),
                  UTC_KIND | ticks_of(dt.datetime(9999, 12, 31, 23, 59, 59, 999999))),
                 (dt.date(2000, 2, 29), ticks_of(dt.datetime(2000, 2, 29))),
                 (dt.time(1, 30), HOUR + HOUR // 2),
                 (dt.time(1, 0, tzinfo=tz(2)), UTC_KIND | 23 * HOUR),
                 (dt.time(23, 0, tzinfo=tz(-2)), UTC_KIND | HOUR),
                 (dt.time(0, 0, tzinfo=dt.timezone.utc), UTC_KIND)]
        for value, ticks in cases:
            with self.subTest(value=value):
                self.assertEqual(th.convert("datetime", value), ticks)

    def test_datetime_range(self):
        for value in (dt.datetime(1, 1, 1, tzinfo=tz(1)),
                      dt.datetime(9999, 12, 31, 23, 30, tzinfo=tz(-1))):
            with self.subTest(value=value):
                with self.assertRaises(OverflowError) as cm:
                    th.convert("datetime", value)
                self.assertEqual(str(cm.exception), "value too large or too small for .Net DateTime")
        self.assertEqual(th.convert("datetime", dt.datetime(1, 1, 1)), 0)

    def test_refusals(self):
        for name, value, text in (("datetime", "2020", "can't build DateTime from 'str'"),
                                  ("datetime", dt.timedelta(1), "can't build DateTime from 'datetime.timedelta'"),
                                  ("timespan", 5, "can't build TimeSpan from 'int'"),
                                  ("decimal", 1.5, "can't build Decimal from 'float'"),
                                  ("guid", "x", "can't build Guid from 'str'")):
            with self.subTest(name=name, value=value):
                with self.assertRaises(TypeError) as cm:
                    th.convert(name, value)
                self.assertEqual(str(cm.exception), text)

    def test_timespans_decimals_guids(self):
        self.assertEqual(th.convert("timespan", dt.timedelta(days=-1)), -TICKS_PER_DAY)
        with self.assertRaises(OverflowError):
            th.convert("timespan", dt.timedelta.max)
        self.assertEqual(th.convert("decimal", decimal.Decimal("-1.50")), (150, 0, 0, (1 << 31) | (2 << 16)))
        self.assertEqual(th.convert("decimal", decimal.Decimal("1.5").as_tuple()), (15, 0, 0, 1 << 16))
        self.assertEqual(th.convert("decimal_tuple", decimal.DecimalTuple(0, (4, 2), 0)), (42, 0, 0, 0))
        value = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
        self.assertEqual(th.convert("guid", value), bytes.fromhex("33221100554477668899aabbccddeeff"))


@needs_hooks
class HandleConverterTest(unittest.TestCase):

    def wrapper(self, type_, type_name="Test.Hooks.Plain"):
        return th.wrap("clsobj", 0, sc.create_object(type_name), 0, type_)

    def test_layout_and_marker(self):
        cases = [(th.TestObject, True), (th.TestStruct, True), (th.TestWide, True),
                 (th.TestForeign, False)]
        for type_, layout in cases:
            with self.subTest(type_=type_):
                self.assertIs(th.has_layout(type_()), layout)
        sibling = sc.clr_object(sc.create_object("Test.Hooks.Sibling"))
        self.assertTrue(th.has_layout(sibling))

    def test_handle_converters(self):
        obj = self.wrapper(th.TestObject)
        stc = self.wrapper(th.TestStruct)
        wide = self.wrapper(th.TestWide)
        foreign = th.TestForeign()
        sibling = sc.clr_object(sc.create_object("Test.Hooks.Sibling"))
        empty = th.TestObject()  # no CLR object attached
        self.assertEqual(th.convert("refobj_handle", obj)[0], True)
        self.assertEqual(th.convert("refobj_handle", sibling)[0], True)
        self.assertEqual(th.convert("refobj_handle", wide)[0], True)
        self.assertEqual(th.convert("refobj_handle", empty), (True, 0))
        for value in (stc, foreign, None, 5):
            with self.subTest(value=value):
                self.assertEqual(th.convert("refobj_handle", value), (False, 1))
        self.assertEqual(th.convert("gen_not_null_handle", stc)[:2], (True, 1))
        self.assertEqual(th.convert("gen_not_null_handle", obj)[:2], (True, 0))
        self.assertEqual(th.convert("gen_not_null_handle", None), (False, -1, 1))
        self.assertEqual(th.convert("gen_not_null_handle", foreign), (False, -1, 1))
        self.assertEqual(th.convert("gen_handle", None), (True, 0, 0))
        self.assertEqual(th.convert("gen_handle", stc)[:2], (True, 1))

    def test_variant_of_wrappers(self):
        obj = self.wrapper(th.TestObject)
        stc = self.wrapper(th.TestStruct)
        self.assertEqual(th.convert("variant", obj)[0], 1)
        self.assertEqual(th.convert("variant", stc)[0], 2)
        self.assertEqual(sc.clr_classify(stc)["kind"], 2)
        for value in (th.TestObject(), th.TestForeign()):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    th.convert("variant", value)
                self.assertEqual(str(cm.exception), "unknown variant type")
        self.assertEqual(th.convert("variant", None), (0, None))
        self.assertEqual(th.convert("variant", "s"), (3, "s"))


@needs_hooks
class NullableAndByRefTest(unittest.TestCase):

    def test_nullable(self):
        self.assertEqual(th.convert_nullable("int32", None), (0, None))
        self.assertEqual(th.convert_nullable("int32", 5), (1, 5))
        self.assertEqual(th.convert_nullable("double", 1), (1, 1.0))
        with self.assertRaises(TypeError):
            th.convert_nullable("int32", True)

    def test_by_reference_inputs(self):
        self.assertEqual(th.convert_byref("int32", []), (True, None))
        self.assertEqual(th.convert_byref("int32", [None]), (True, None))
        self.assertEqual(th.convert_byref("int32", [5, "more"]), (True, 5))
        self.assertEqual(th.convert_byref("string", ["x"]), (True, (1, 1, "x", True)))
        with self.assertRaises(OverflowError):
            th.convert_byref("int8", [1000])

        class L(list):
            pass
        for value, type_name in (((1,), "tuple"), (L([1]), "L"), (None, "NoneType")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    th.convert_byref("int32", value)
                self.assertEqual(
                    str(cm.exception),
                    "argument should be empty list or list contains default value, not '%s'" % type_name)

    def test_output_values(self):
        value = object()
        start = sys.getrefcount(value)
        empty, full = [], [5, 6]
        th.push_outvalue(empty, value)
        th.push_outvalue(full, value)
        self.assertEqual(empty, [value])
        self.assertEqual(full, [value, 6])
        self.assertEqual(sys.getrefcount(value), start + 2)
        with self.assertRaises(SystemError):
            th.push_outvalue((1,), value)
        self.assertEqual(sys.getrefcount(value), start + 2)
        del empty[:], full[:]
        self.assertEqual(sys.getrefcount(value), start)


@needs_hooks
class ByReferenceListTest(unittest.TestCase):

    def test_a_first_element_taken_out_by_its_conversion_is_refused(self):
        # the object converter's instance test of decimal.DecimalTuple runs
        # the change while the element is read; in a fresh interpreter with
        # the debug allocator, where a read of the freed element crashes
        res = support.run_python(textwrap.dedent("""
            import decimal
            import quarel.ruzuvud
            from quarel.ruzuvud._wrpgen import _testhooks as th
            class Meta(type):
                change = None
                def __instancecheck__(cls, obj):
                    exec(Meta.change, {"data": data})
                    return False
            class Taking(metaclass=Meta):
                pass
            real = decimal.DecimalTuple
            for change in ("del data[:]", "data[0] = 'other'", "data.append(1)", "pass"):
                Meta.change = change
                decimal.DecimalTuple = Taking
                data = ["".join(["ab", "cd"])]
                try:
                    print(th.convert_byref("variant", data))
                except RuntimeError as e:
                    print("RuntimeError", e)
                decimal.DecimalTuple = real
        """), env={"PYTHONMALLOC": ih.debug_allocator()})
        self.assertEqual(res.returncode, 0, res)
        refused = "RuntimeError list changed while its element was read"
        self.assertEqual([line for line in res.stdout.splitlines() if line],
                         [refused, refused, "(True, (3, 'abcd'))", "(True, (3, 'abcd'))"])


@needs_hooks
@support.logs_calls
class ResultConverterTest(unittest.TestCase):

    counter = 0

    def fresh_type_name(self):
        ResultConverterTest.counter += 1
        return "Test.Hooks.Runtime%d" % ResultConverterTest.counter

    def registered(self, type_):
        name = self.fresh_type_name()
        th.register(name, type_)
        return name

    def setUp(self):
        self.live = sc.handle_counts()["live"]

    def assertNoLeak(self):
        counts = sc.handle_counts()
        self.assertEqual((counts["live"], counts["double_frees"]), (self.live, 0))

    def test_declared_type(self):
        self.assertIsNone(th.wrap("clsobj", 0, 0, 0, th.TestObject))
        handle = sc.create_object("Test.Hooks.Plain")
        w = th.wrap("clsobj", 0, handle, 0, th.TestStruct)
        self.assertIs(type(w), th.TestStruct)
        self.assertEqual(th.convert("gen_handle", w), (True, 1, handle))
        del w
        self.assertIsNone(sc.object_info(handle))
        self.assertNoLeak()

    def test_failing_construction_releases_the_handle(self):
        handle = sc.create_object("Test.Hooks.Plain")
        with self.assertRaises(TypeError) as cm:
            th.wrap("clsobj", 0, handle, 0, th.TestInvalid)
        self.assertEqual(str(cm.exception), "TestInvalid is not initialized")
        self.assertIsNone(sc.object_info(handle))
        self.assertNoLeak()

    def test_runtime_type_lookups(self):
        name = self.registered(th.TestObject)
        tid = sc.type_id(name)
        unregistered = self.fresh_type_name()
        uid = sc.type_id(unregistered)
        cases = [("btpobj", 1, name, tid, th.TestStruct, th.TestObject),
                 ("btpobj", 0, name, tid, th.TestStruct, th.TestStruct),
                 ("btpobj", 1, unregistered, uid, th.TestStruct, th.TestStruct),
                 ("absobj", 0, name, tid, th.TestStruct, th.TestObject),
                 ("absobj", 1, unregistered, uid, th.TestStruct, th.TestStruct),
                 ("ifcimpl", 0, name, tid, th.TestIfc, th.TestObject),
                 ("ifcimpl", 0, unregistered, uid, th.TestIfc, th.TestIfc),
                 ("ifcimpl_wps", 0, name, tid, th.TestIfc, th.TestObject)]
        for conv, kind, type_name, type_id, declared, expected in cases:
            with self.subTest(conv=conv, kind=kind, type_name=type_name):
                handle = sc.create_object(type_name)
                w = th.wrap(conv, kind, handle, type_id, declared)
                self.assertIs(type(w), expected)
                self.assertEqual(th.convert("gen_handle", w)[2], handle)
                del w
        self.assertNoLeak()

    def test_interface_not_listed_as_implicit(self):
        name = self.registered(th.TestStruct)
        handle = sc.create_object(name)
        w = th.wrap("ifcimpl", 0, handle, sc.type_id(name), th.TestIfc)
        self.assertIs(type(w), th.TestIfc)
        del w
        self.assertNoLeak()

    def test_type_names_are_asked_once_per_type_id(self):
        name = self.registered(th.TestObject)
        sc.clear_call_log()
        for _ in range(5):
            th.wrap("btpobj", 1, sc.create_object(name), sc.type_id(name), th.TestStruct)
        asked = [c for c in sc.call_log() if c[0] == EXCHANGE and c[1] == "GetTypeName"]
        self.assertEqual(len(asked), 1)
        self.assertNoLeak()

    def test_python_objects_handed_back(self):
        value = object()
        start = sys.getrefcount(value)
        for conv in ("absobj", "ifcimpl_wps"):
            with self.subTest(conv=conv):
                self.assertIs(th.wrap(conv, 2, value, 0, th.TestIfc), value)
        self.assertEqual(sys.getrefcount(value), start)
        for conv in ("btpobj", "absobj", "ifcimpl_wps"):
            with self.subTest(conv=conv):
                self.assertIsNone(th.wrap(conv, 0, 0, 0, th.TestIfc))
        self.assertIsNone(th.wrap("ifcimpl", 0, 0, 0, th.TestIfc))

    def test_value_shown_as_interface_is_boxed_again(self):
        handle = sc.create_object("Test.Hooks.Value", 42, value_type=True)
        unregistered = sc.type_id("Test.Hooks.Value")
        sc.clear_call_log()
        w = th.wrap("ifcimpl_wps", 1, handle, unregistered, th.TestIfc)
        self.assertIs(type(w), th.TestIfc)
        boxed = th.convert("gen_handle", w)[2]
        self.assertNotEqual(boxed, handle)
        self.assertEqual(sc.object_info(boxed)["value"], 42)
        self.assertIsNone(sc.object_info(handle))  # the handle received is released
        self.assertIn((EXCHANGE, "BoxStcTarget"), [c[:2] for c in sc.call_log()])
        del w
        self.assertNoLeak()

    def test_type_object_writers(self):
        name = self.registered(th.TestObject)
        tid = sc.type_id(name)
        w = sc.clr_write("tpo", sc.create_object(name), tid)
        self.assertIs(type(w), th.TestObject)
        status, w2 = sc.clr_try_write_tpo(sc.create_object(name), tid)
        self.assertEqual(status, 1)
        self.assertIs(type(w2), th.TestObject)
        invalid = self.registered(th.TestInvalid)
        with self.assertRaises(TypeError):
            sc.clr_try_write_tpo(sc.create_object(invalid), sc.type_id(invalid))
        del w, w2
        self.assertNoLeak()

    def test_null_results(self):
        self.assertIsNone(th.null_result())

    def test_no_leaks_over_many_results(self):
        name = self.registered(th.TestObject)
        tid = sc.type_id(name)
        for _ in range(300):
            th.wrap("btpobj", 1, sc.create_object(name), tid, th.TestStruct)
            th.wrap("ifcimpl_wps", 1, sc.create_object("Test.Hooks.Value2", 1, value_type=True),
                    sc.type_id("Test.Hooks.Value2"), th.TestIfc)
            sc.clr_write("tpo", sc.create_object(name), tid)
        self.assertNoLeak()


@needs_hooks
class PredicateTest(unittest.TestCase):

    def test_length_and_iteration(self):
        class OnlyIter(object):
            def __iter__(self):
                return iter(())

        class OnlyGetitem(object):
            def __getitem__(self, i):
                raise IndexError

        cases = [([], True, True), ((), True, True), ({}, True, True), ("s", True, True),
                 (5, False, False), (OnlyIter(), False, True), (OnlyGetitem(), False, True),
                 (iter([]), False, True)]
        for value, length, iterable in cases:
            with self.subTest(value=value):
                self.assertEqual((th.has_length(value), th.has_iter(value)), (length, iterable))


if __name__ == "__main__":
    unittest.main()
