"""Plain values, dates, decimals and GUIDs as the CLR side reads them through
the read and buffer callbacks and builds them through the write callbacks
and builders (the stand-in's value probe plays the CLR side)."""
import abc
import ctypes
import datetime as dt
import decimal
import enum
import sys
import unittest
import uuid
import warnings

import support

import quarel.ruzuvud  # noqa: F401  (starts the CLR side)
import quarel_standin as sc

D = decimal.Decimal
K_STR, K_BYTES, K_BOOL, K_INT, K_FLOAT, K_DECIMAL, K_DECIMAL_TUPLE = 3, 4, 5, 6, 7, 8, 9
K_DATETIME, K_DATE, K_TIME, K_TIMEDELTA, K_UUID = 10, 11, 12, 13, 14
TICKS_PER_DAY = 864000000000
HOUR = 36000000000
MAX_TICKS = 3155378975999999999
UTC_KIND = 1 << 62
LOCAL_KIND = 2 << 62


def ticks_of(value):
    """Ticks of a naive datetime, computed by Python's own calendar."""
    return (value - dt.datetime(1, 1, 1)) // dt.timedelta(microseconds=1) * 10


def tz(hours=0, minutes=0):
    return dt.timezone(dt.timedelta(hours=hours, minutes=minutes))


def utf16_units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return tuple(int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2))


def decimal_of(words):
    """The value of CLR decimal words, computed in Python."""
    lo, mid, hi, flags = words
    mantissa = lo | (mid << 32) | (hi << 64)
    scale = (flags >> 16) & 0xFF
    sign = flags >> 31
    return (mantissa, scale, sign)


class Color(enum.IntEnum):
    RED = 7


class StringReadTest(unittest.TestCase):

    def test_storage_kinds_and_code_units(self):
        cases = [("", 1), ("abc", 1), ("caf\u00e9", 1), ("a\u0101", 2), ("\ud800x", 2),
                 ("a\U0001F600", 4), ("\U0010FFFF", 4)]
        for text, kind in cases:
            with self.subTest(text=text):
                seen = sc.clr_read(K_STR, text)
                self.assertEqual((seen["status"], seen["length"], seen["str_kind"]),
                                 (1, len(text), kind))
                self.assertEqual(seen["units"], utf16_units(text))

    def test_str_subclass_and_refusal(self):
        class S(str):
            pass
        self.assertEqual(sc.clr_read(K_STR, S("xy"))["units"], (120, 121))
        seen = sc.clr_read(K_STR, 5)
        self.assertEqual(seen["status"], 0)
        self.assertEqual(seen["error"], "TypeError: can't build String from 'int'\n")

    @unittest.skipUnless(sys.version_info < (3, 12) and
                         hasattr(ctypes.pythonapi, "PyUnicode_FromUnicode"),
                         "the interpreter has no strings that are not ready")
    def test_string_not_ready_yet(self):
        make = ctypes.pythonapi.PyUnicode_FromUnicode
        make.restype = ctypes.py_object
        make.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
        units = ctypes.pythonapi.PyUnicode_AsUnicode
        units.restype = ctypes.c_void_p
        units.argtypes = [ctypes.py_object]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            s = make(None, 3)
        buf = (ctypes.c_wchar * 3).from_address(units(s))
        buf[0], buf[1], buf[2] = "a", "\u0101", "c"
        seen = sc.clr_read(K_STR, s)
        self.assertEqual((seen["length"], seen["str_kind"], seen["units"]), (3, 2, (97, 257, 99)))


class NumberReadTest(unittest.TestCase):

    def test_integer_widths(self):
        cases = [(0, 1), (-1, 1), (2 ** 31 - 1, 1), (-2 ** 31, 1), (2 ** 31, 2), (-2 ** 31 - 1, 2),
                 (2 ** 63 - 1, 2), (-2 ** 63, 2), (2 ** 63, 3), (2 ** 64 - 1, 3)]
        for value, status in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_INT, value)
                self.assertEqual((seen["status"], seen["value"], seen["error"]),
                                 (status, value, None))

    def test_integer_beyond_64_bits(self):
        for value in (2 ** 64, -2 ** 63 - 1, 10 ** 30):
            with self.subTest(value=value):
                seen = sc.clr_read(K_INT, value)
                self.assertEqual(seen["status"], 0)
                self.assertEqual(seen["error"], "TypeError: can't build integer value from 'int'\n")

    def test_integer_subclasses_read_as_their_value(self):
        class MyInt(int):
            pass
        self.assertEqual(sc.clr_read(K_INT, Color.RED)["value"], 7)
        self.assertEqual(sc.clr_read(K_INT, MyInt(2 ** 40))["value"], 2 ** 40)

    def test_double(self):
        class F(float):
            pass
        cases = [(1.5, 1.5), (F(2.5), 2.5), (3, 3.0), (2 ** 63, 9.223372036854775808e18),
                 (float("inf"), float("inf"))]
        for value, expected in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_FLOAT, value)
                self.assertEqual((seen["status"], seen["value"]), (1, expected))
        seen = sc.clr_read(K_FLOAT, "1.5")
        self.assertEqual(seen["status"], 0)
        self.assertTrue(seen["error"].startswith("TypeError: "), seen)

    def test_bool_truth_and_failing_truth_test(self):
        class Bad(object):
            def __bool__(self):
                raise ValueError("no truth")
        self.assertTrue(sc.clr_read(K_BOOL, True)["value"])
        self.assertFalse(sc.clr_read(K_BOOL, 0)["value"])
        self.assertTrue(sc.clr_read(K_BOOL, [1])["value"])
        seen = sc.clr_read(K_BOOL, Bad())
        self.assertEqual(seen["status"], 0)
        self.assertTrue(seen["error"].endswith("ValueError: no truth\n"), seen)


class BytesReadTest(unittest.TestCase):

    def test_exporters_of_contiguous_buffers(self):
        import array
        cases = [b"", b"abc", bytearray(b"\x00\xff"), memoryview(b"xyz"),
                 memoryview(b"abcdef")[1:3], array.array("h", [1, 2])]
        for value in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_BYTES, value)
                self.assertEqual((seen["status"], seen["bytes"]), (1, bytes(value)))

    def test_non_contiguous_view_is_refused(self):
        seen = sc.clr_read(K_BYTES, memoryview(b"abcdef")[::2])
        self.assertEqual(seen["status"], 0)
        self.assertTrue(seen["error"].startswith("BufferError: "), seen)
        self.assertEqual(seen["bytes"], b"")

    def test_no_buffer(self):
        seen = sc.clr_read(K_BYTES, "text")
        self.assertEqual(seen["error"], "BufferError: can't get internal buffer\n")

    def test_views_are_released(self):
        data = bytearray(b"abc")
        for _ in range(100):
            sc.clr_read(K_BYTES, data)
        data.extend(b"d")  # a bytearray with an exported view cannot be resized


class DateTimeReadTest(unittest.TestCase):

    def test_naive_datetimes_follow_the_calendar(self):
        cases = [dt.datetime(1, 1, 1), dt.datetime(1, 12, 31), dt.datetime(4, 2, 29),
                 dt.datetime(100, 3, 1), dt.datetime(400, 2, 29), dt.datetime(1600, 12, 31),
                 dt.datetime(1900, 2, 28, 12), dt.datetime(1900, 3, 1), dt.datetime(2000, 2, 29),
                 dt.datetime(2020, 1, 2, 3, 4, 5, 6), dt.datetime(2100, 3, 1, 0, 0, 0, 1),
                 dt.datetime(9999, 12, 31, 23, 59, 59, 999999)]
        for value in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_DATETIME, value)
                self.assertEqual((seen["status"], seen["ticks"], seen["dt_kind"], seen["offset"]),
                                 (1, ticks_of(value), 0, None))
        self.assertEqual(sc.clr_read(K_DATETIME, dt.datetime(9999, 12, 31, 23, 59, 59, 999999))["ticks"],
                         3155378975999999990)

    def test_aware_datetime_reads_as_datetimeoffset(self):
        cases = [(dt.datetime(2020, 5, 1, 12, tzinfo=tz(2)), 2 * HOUR),
                 (dt.datetime(2020, 5, 1, 12, tzinfo=tz(-5, -30)), -(5 * HOUR + 30 * 600000000)),
                 (dt.datetime(1, 1, 1, tzinfo=tz(1)), HOUR),
                 (dt.datetime(2020, 5, 1, tzinfo=dt.timezone.utc), 0)]
        for value, offset in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_DATETIME, value)
                self.assertEqual((seen["status"], seen["ticks"], seen["dt_kind"], seen["offset"]),
                                 (2, ticks_of(value.replace(tzinfo=None)), 0, offset))

    def test_tzinfo_without_offset_is_naive(self):
        class NoOffset(dt.tzinfo):
            def utcoffset(self, d):
                return None
        value = dt.datetime(2020, 1, 1, tzinfo=NoOffset())
        self.assertEqual(sc.clr_read(K_DATETIME, value)["status"], 1)

    def test_broken_utcoffset(self):
        class Raising(dt.tzinfo):
            def utcoffset(self, d):
                raise KeyError("offset")
        class Wrong(dt.tzinfo):
            def utcoffset(self, d):
                return 5
        for tzinfo, last_line in [(Raising(), "KeyError: 'offset'\n"),
                                  (Wrong(), "TypeError: ")]:
            with self.subTest(tzinfo=tzinfo):
                seen = sc.clr_read(K_DATETIME, dt.datetime(2020, 1, 1, tzinfo=tzinfo))
                self.assertEqual(seen["status"], 0)
                self.assertIn(last_line, seen["error"])

    def test_date_is_midnight(self):
        for value in (dt.date(1, 1, 1), dt.date(2000, 2, 29), dt.date(9999, 12, 31)):
            with self.subTest(value=value):
                seen = sc.clr_read(K_DATE, value)
                midnight = dt.datetime(value.year, value.month, value.day)
                self.assertEqual((seen["status"], seen["ticks"], seen["dt_kind"]),
                                 (1, ticks_of(midnight), 0))

    def test_time_of_day(self):
        seen = sc.clr_read(K_TIME, dt.time(23, 59, 59, 999999))
        self.assertEqual((seen["status"], seen["ticks"]), (1, TICKS_PER_DAY - 10))
        seen = sc.clr_read(K_TIME, dt.time(1, 0, tzinfo=tz(2)))
        self.assertEqual((seen["status"], seen["ticks"], seen["dt_kind"], seen["offset"]),
                         (2, HOUR, 0, 2 * HOUR))

    def test_timedelta_ticks(self):
        cases = [(dt.timedelta(0), 0), (dt.timedelta(microseconds=1), 10),
                 (dt.timedelta(microseconds=-1), -10), (dt.timedelta(days=-1), -TICKS_PER_DAY),
                 (dt.timedelta(days=-2, seconds=100, microseconds=5), -1726999999950),
                 (dt.timedelta(seconds=922337203685, microseconds=477580), 9223372036854775800),
                 (-dt.timedelta(seconds=922337203685, microseconds=477580), -9223372036854775800)]
        for value, ticks in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_TIMEDELTA, value)
                self.assertEqual((seen["status"], seen["ticks"]), (1, ticks))

    def test_timedelta_beyond_timespan(self):
        too_far = dt.timedelta(seconds=922337203685, microseconds=477581)
        for value in (dt.timedelta.max, dt.timedelta.min, too_far, -too_far):
            with self.subTest(value=value):
                seen = sc.clr_read(K_TIMEDELTA, value)
                self.assertEqual(seen["status"], 0)
                self.assertEqual(seen["error"],
                                 "OverflowError: value too large or too small for .Net TimeSpan\n")


class DateTimeWriteTest(unittest.TestCase):

    DATES = [dt.datetime(1, 1, 1), dt.datetime(4, 2, 29, 1, 2, 3), dt.datetime(100, 12, 31),
             dt.datetime(400, 12, 31, 23), dt.datetime(1600, 2, 29), dt.datetime(1900, 2, 28),
             dt.datetime(1900, 3, 1), dt.datetime(2000, 2, 29, 12, 30), dt.datetime(2000, 12, 31),
             dt.datetime(2001, 1, 1), dt.datetime(2004, 3, 1, 0, 0, 0, 999999),
             dt.datetime(2100, 2, 28), dt.datetime(9999, 12, 31, 23, 59, 59, 999999)]

    def test_naive_from_ticks(self):
        for value in self.DATES:
            with self.subTest(value=value):
                result = sc.clr_write("date_time", ticks_of(value))
                self.assertEqual(result, value)
                self.assertIsNone(result.tzinfo)
        # The last tick digit is below a microsecond.
        self.assertEqual(sc.clr_write("date_time", 19), dt.datetime(1, 1, 1, 0, 0, 0, 1))

    def test_every_day_of_a_leap_cycle(self):
        start = dt.datetime(1896, 1, 1)
        for day in range(0, 366 * 8, 7):
            value = start + dt.timedelta(days=day, hours=day % 24)
            self.assertEqual(sc.clr_write("date_time", ticks_of(value)), value)

    def test_kinds(self):
        ticks = ticks_of(dt.datetime(2020, 1, 2, 3, 4, 5))
        utc = sc.clr_write("date_time", ticks | UTC_KIND, 12345)
        self.assertIs(utc.tzinfo, dt.timezone.utc)
        self.assertEqual(utc.replace(tzinfo=None), dt.datetime(2020, 1, 2, 3, 4, 5))
        for kind in (LOCAL_KIND, 3 << 62):
            with self.subTest(kind=kind):
                local = sc.clr_write("date_time", ticks | kind, -2 * HOUR)
                self.assertEqual(local.utcoffset(), dt.timedelta(hours=-2))
                self.assertEqual(local.tzname(), "UTC-02:00")
                self.assertEqual(local.replace(tzinfo=None), dt.datetime(2020, 1, 2, 3, 4, 5))

    def test_datetimeoffset_ignores_the_kind_bits(self):
        ticks = ticks_of(dt.datetime(2020, 1, 1, 1))
        for kind in (0, UTC_KIND, LOCAL_KIND):
            with self.subTest(kind=kind):
                value = sc.clr_write("date_time_offset", ticks | kind, 90 * 600000000)
                self.assertEqual(value, dt.datetime(2020, 1, 1, 1, tzinfo=tz(1, 30)))
                self.assertEqual(value.utcoffset(), dt.timedelta(minutes=90))

    def test_beyond_the_calendar(self):
        with self.assertRaises(ValueError):
            sc.clr_write("date_time", MAX_TICKS + TICKS_PER_DAY)

    def test_timespan(self):
        cases = [(0, dt.timedelta(0)), (-1, dt.timedelta(0)), (9, dt.timedelta(0)),
                 (-10, dt.timedelta(microseconds=-1)), (-TICKS_PER_DAY, dt.timedelta(days=-1)),
                 (-TICKS_PER_DAY - 10, dt.timedelta(days=-1, microseconds=-1)),
                 (2 ** 63 - 1, dt.timedelta(days=10675199, seconds=10085, microseconds=477580)),
                 (-2 ** 63, -dt.timedelta(days=10675199, seconds=10085, microseconds=477580))]
        for ticks, value in cases:
            with self.subTest(ticks=ticks):
                self.assertEqual(sc.clr_write("datetimedelta", ticks), value)

    def test_timezone(self):
        unnamed = sc.clr_write("timezone", None, HOUR)
        self.assertEqual(unnamed, dt.timezone(dt.timedelta(hours=1)))
        self.assertEqual(unnamed.tzname(None), "UTC+01:00")
        named = sc.clr_write("timezone", "CET", HOUR)
        self.assertEqual((named.tzname(None), named.utcoffset(None)), ("CET", dt.timedelta(hours=1)))
        self.assertEqual(sc.clr_write("timezone", "", 0).tzname(None), "")
        with self.assertRaises(UnicodeDecodeError):
            sc.clr_write("timezone", (0xD800,), HOUR)
        with self.assertRaises(ValueError):
            sc.clr_write("timezone", None, TICKS_PER_DAY)


class DecimalTest(unittest.TestCase):

    def assertWords(self, value, mantissa, scale, sign):
        seen = sc.clr_read(K_DECIMAL, value)
        self.assertEqual((seen["status"], seen["error"]), (1, None))
        self.assertEqual(decimal_of(seen["words"]), (mantissa, scale, sign))

    def test_exact_values(self):
        cases = [("1.00", 100, 2, 0), ("-1.5", 15, 1, 1), ("0", 0, 0, 0), ("-0", 0, 0, 0),
                 ("0E+10", 0, 0, 0), ("-0.000", 0, 0, 0), ("12E+3", 12000, 0, 0),
                 (str(2 ** 96 - 1), 2 ** 96 - 1, 0, 0), ("-" + str(2 ** 96 - 1), 2 ** 96 - 1, 0, 1),
                 ("1E+28", 10 ** 28, 0, 0), ("1E-28", 1, 28, 0),
                 ("7.9228162514264337593543950335", 2 ** 96 - 1, 28, 0)]
        for text, mantissa, scale, sign in cases:
            with self.subTest(text=text):
                self.assertWords(D(text), mantissa, scale, sign)

    def test_rounding_below_the_smallest_scale(self):
        cases = [("5E-29", 0, 0), ("6E-29", 1, 28), ("9E-30", 0, 0), ("1.5E-28", 2, 28),
                 ("2.5E-28", 2, 28), ("3.5E-28", 4, 28),
                 # only the first dropped digit decides
                 ("2.51E-28", 2, 28), ("0.12345678901234567890123456785", 1234567890123456789012345678, 28),
                 ("0.12345678901234567890123456795", 1234567890123456789012345680, 28)]
        for text, mantissa, scale in cases:
            with self.subTest(text=text):
                self.assertWords(D(text), mantissa, scale, 0)

    def test_more_than_29_digits(self):
        # 2^96 with the point after the first digit: 29 digits do not fit,
        # the last one is rounded off.
        self.assertWords(D("7.9228162514264337593543950336"), 7922816251426433759354395034, 27, 0)
        self.assertWords(D("1.234567890123456789012345678949"), 12345678901234567890123456789, 28, 0)
        self.assertWords(D("1" * 40 + "E-20"), int("1" * 29), 9, 0)
        self.assertWords(D("-" + "9" * 28 + ".96"), 10 ** 28, 0, 1)

    def test_values_beyond_the_clr_decimal(self):
        cases = [(str(2 ** 96), "OverflowError: value too large for .Net decimal\n"),
                 ("1E+29", "OverflowError: value too large for .Net decimal\n"),
                 ("8E+28", "OverflowError: value too large for .Net decimal\n"),
                 ("1" * 30 + ".5", "OverflowError: value too large for .Net decimal\n"),
                 ("Infinity", "OverflowError: value too large for .Net 'Decimal'\n"),
                 ("-Infinity", "OverflowError: value too large for .Net 'Decimal'\n"),
                 ("NaN", "OverflowError: value is not a number\n"),
                 ("sNaN", "OverflowError: value is not a number\n")]
        for text, error in cases:
            with self.subTest(text=text):
                seen = sc.clr_read(K_DECIMAL, D(text))
                self.assertEqual((seen["status"], seen["error"]), (0, error))

    def test_decimal_tuples(self):
        T = decimal.DecimalTuple
        seen = sc.clr_read(K_DECIMAL_TUPLE, T(1, (1, 2, 3), -2))
        self.assertEqual(decimal_of(seen["words"]), (123, 2, 1))
        cases = [(T(0, (1,), "x"), "TypeError: can't build 'Decimal' from exponent value 'x'\n"),
                 (T(0, (1,), 1.5), "TypeError: unknown exponent type 'float'\n"),
                 (T(0, (), "F"), "OverflowError: value too large for .Net 'Decimal'\n"),
                 (T(0, (1, 12), 0), None)]
        for value, error in cases:
            with self.subTest(value=value):
                seen = sc.clr_read(K_DECIMAL_TUPLE, value)
                self.assertEqual(seen["status"], 0)
                if error is not None:
                    self.assertEqual(seen["error"], error)

    def test_decimal_reader_refuses_other_values(self):
        seen = sc.clr_read(K_DECIMAL, 1.5)
        self.assertEqual(seen["error"], "TypeError: can't build Decimal from 'float'\n")

    def test_results(self):
        cases = [((100, 0, 0, 2 << 16), "1.00"), ((15, 0, 0, (1 << 31) | (1 << 16)), "-1.5"),
                 ((0, 0, 0, 0), "0"), ((0, 0, 0, 3 << 16), "0.000"),
                 ((0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0), str(2 ** 96 - 1)),
                 ((0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 28 << 16), "7.9228162514264337593543950335"),
                 ((1, 0, 0, (1 << 31) | (28 << 16)), "-1E-28")]
        for words, text in cases:
            with self.subTest(words=words):
                result = sc.clr_write("decimal", *words)
                self.assertIsInstance(result, D)
                self.assertEqual(str(result), text)

    def test_round_trip(self):
        for text in ("1.00", "-0", "123456789.987654321", "-7.9228162514264337593543950335", "1E-28"):
            with self.subTest(text=text):
                words = sc.clr_read(K_DECIMAL, D(text))["words"]
                self.assertEqual(sc.clr_write("decimal", *words), D(text))
        self.assertEqual(str(sc.clr_write("decimal", *sc.clr_read(K_DECIMAL, D("-0"))["words"])), "0")


class GuidTest(unittest.TestCase):

    def test_byte_order(self):
        value = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
        seen = sc.clr_read(K_UUID, value)
        self.assertEqual(seen["bytes"], bytes.fromhex("33221100554477668899aabbccddeeff"))
        self.assertEqual(sc.clr_write("guid", seen["bytes"]), value)

    def test_bad_bytes_le(self):
        class Short(uuid.UUID):
            @property
            def bytes_le(self):
                return b"\x01" * 15
        seen = sc.clr_read(K_UUID, Short(int=1))
        self.assertEqual(seen["status"], 0)
        self.assertEqual(seen["error"], "TypeError: can't build Guid from 'Short'\n")
        self.assertEqual(seen["bytes"], bytes(16))


class PlainWriteTest(unittest.TestCase):

    def test_integers_and_doubles(self):
        cases = [("bool", 0, False), ("bool", 1, True), ("bool", 255, True),
                 ("long", -2 ** 31, -2 ** 31), ("long", 2 ** 31 - 1, 2 ** 31 - 1),
                 ("ulong", 2 ** 32 - 1, 2 ** 32 - 1), ("longlong", -2 ** 63, -2 ** 63),
                 ("longlong", 2 ** 63 - 1, 2 ** 63 - 1), ("ulonglong", 2 ** 64 - 1, 2 ** 64 - 1),
                 ("double", 1.5, 1.5), ("double", -0.0, -0.0)]
        for writer, value, expected in cases:
            with self.subTest(writer=writer, value=value):
                result = sc.clr_write(writer, value)
                self.assertEqual((type(result), result), (type(expected), expected))

    def test_char(self):
        cases = [(0x41, "A"), (0xE9, "\u00e9"), (0, "\x00"), (0xFEFF, "\ufeff"), (0xFFFF, "\uffff")]
        for unit, text in cases:
            with self.subTest(unit=unit):
                self.assertEqual(sc.clr_write("char", unit), text)
        for unit in (0xD800, 0xDFFF):
            with self.subTest(unit=unit):
                with self.assertRaises(UnicodeDecodeError):
                    sc.clr_write("char", unit)


class BuilderTest(unittest.TestCase):

    def test_str_builder(self):
        self.assertEqual(sc.clr_build("str", (0xFEFF, 0x41, 0x42)), "\ufeffAB")
        self.assertEqual(sc.clr_build("str", (0xD83D, 0xDE00)), "\U0001F600")
        self.assertEqual(sc.clr_build("str", ()), "")
        with self.assertRaises(UnicodeDecodeError):
            sc.clr_build("str", (0x41, 0xDC00))

    def test_str_builder_reads_the_units_a_list_or_tuple_subclass_stores(self):
        # the code units are the items stored, not what an __iter__ of the
        # subclass would give
        class Units(list):
            def __iter__(self):
                return iter([0x5A])

        class UnitTuple(tuple):
            def __iter__(self):
                return iter([0x5A])

        self.assertEqual(sc.clr_build("str", Units([0x41, 0x42])), "AB")
        self.assertEqual(sc.clr_build("str", UnitTuple((0x41, 0x42))), "AB")

    def test_bytes_builder(self):
        self.assertEqual(sc.clr_build("bytes", b"a\x00b"), bytearray(b"a\x00b"))
        self.assertEqual(sc.clr_build("bytes", b""), bytearray())

    def test_unraisable_str_builder(self):
        res = support.run_python("""
            import quarel.ruzuvud, quarel_standin as sc
            print(sc.clr_build("unraisable_str", "fine"))
            print(sc.clr_build("unraisable_str", (0xD800,)))
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.split(), ["fine", "None"])
        self.assertIn("FormatCallbackException", res.stderr)
        self.assertIn("UnicodeDecodeError", res.stderr)


class ImportedOnEveryConversionTest(unittest.TestCase):
    """The decimal and datetime classes and the datetime C interface are
    imported on every conversion: a class put in a module's place, or an
    import hook, is seen at the next one."""

    def test_a_class_put_in_its_modules_place_is_seen(self):
        class Plain(object):
            def as_tuple(self):
                return decimal.DecimalTuple(1, (1, 5), -1)

        class FakeDecimal(abc.ABC):
            pass
        FakeDecimal.register(Plain)
        refused = "TypeError: can't build Decimal from 'Plain'\n"
        self.assertEqual(sc.clr_read(K_DECIMAL, Plain())["error"], refused)
        decimal.Decimal = FakeDecimal
        try:
            seen = sc.clr_read(K_DECIMAL, Plain())
        finally:
            decimal.Decimal = D
        self.assertEqual((seen["status"], decimal_of(seen["words"])), (1, (15, 1, 1)))
        self.assertEqual(sc.clr_read(K_DECIMAL, Plain())["error"], refused)

    def test_aware_datetimes_are_made_by_the_datetime_class(self):
        # naive results come from the C interface's constructor, aware ones
        # from calling whatever datetime.datetime is, with the fields and
        # the tzinfo
        made = []

        real = dt.datetime

        class Made(real):
            def __new__(cls, *args, **kwargs):
                made.append((args, kwargs))
                return real.__new__(cls, *args, **kwargs)
        ticks = ticks_of(dt.datetime(2020, 1, 2, 3, 4, 5, 6))
        dt.datetime = Made
        try:
            naive = sc.clr_write("date_time", ticks)
            utc = sc.clr_write("date_time", ticks | UTC_KIND, 0)
            local = sc.clr_write("date_time", ticks | LOCAL_KIND, HOUR)
            offset = sc.clr_write("date_time_offset", ticks, -HOUR)
        finally:
            dt.datetime = real
        self.assertIs(type(naive), dt.datetime)
        self.assertEqual([type(v) for v in (utc, local, offset)], [Made] * 3)
        self.assertEqual(made, [((2020, 1, 2, 3, 4, 5, 6, dt.timezone.utc), {}),
                                ((2020, 1, 2, 3, 4, 5, 6, tz(1)), {}),
                                ((2020, 1, 2, 3, 4, 5, 6, tz(-1)), {})])

    def test_the_timezone_class_is_imported_for_every_result(self):
        # a class put in datetime.timezone's place after results were made
        # makes the zones of the next ones, datetime.timezone.utc included
        made = []
        timezone = dt.timezone

        class Zone(object):
            utc = timezone(dt.timedelta(0), "made utc")

            def __new__(cls, *args):
                made.append(args)
                return timezone(*args)
        ticks = ticks_of(dt.datetime(2020, 1, 2))

        def results():
            return [sc.clr_write("date_time", ticks | UTC_KIND, 0).tzinfo,
                    sc.clr_write("date_time", ticks | LOCAL_KIND, HOUR).tzinfo,
                    sc.clr_write("date_time_offset", ticks, HOUR).tzinfo,
                    sc.clr_write("timezone", "CET", HOUR)]
        real = results()
        dt.timezone = Zone
        try:
            replaced = results()
        finally:
            dt.timezone = timezone
        self.assertIs(real[0], dt.timezone.utc)
        self.assertIs(replaced[0], Zone.utc)
        self.assertEqual(made, [(dt.timedelta(hours=1),)] * 2 + [(dt.timedelta(hours=1), "CET")])
        self.assertEqual(results(), real)

    def test_utc_results_hold_no_reference_of_their_own(self):
        # a thousand UTC results leave the reference count of the utc zone
        # where it was
        class Zone(object):
            utc = dt.timezone(dt.timedelta(0), "counted")
        ticks = ticks_of(dt.datetime(2020, 1, 2)) | UTC_KIND
        timezone, dt.timezone = dt.timezone, Zone
        try:
            sc.clr_write("date_time", ticks, 0)
            before = sys.getrefcount(Zone.utc)
            for _ in range(1000):
                sc.clr_write("date_time", ticks, 0)
            after = sys.getrefcount(Zone.utc)
        finally:
            dt.timezone = timezone
        self.assertEqual(after, before)

    def test_an_import_hook_is_asked_for_each_class(self):
        # each conversion asks for its module once per class it uses (a
        # datetime result: the C interface, then timezone and datetime for
        # an aware one), as PyImport_ImportModule asks: no submodule, no names
        import builtins
        original = builtins.__import__
        asked = []

        def hook(name, globals=None, locals=None, fromlist=(), level=0):
            asked.append((name, fromlist, level))
            return original(name, globals, locals, fromlist, level)
        ticks = ticks_of(dt.datetime(2020, 1, 2))
        cases = [
            ("Decimal argument", lambda: sc.clr_read(K_DECIMAL, D("1.5")), ["decimal"] * 2),
            ("Decimal result", lambda: sc.clr_write("decimal", 15, 0, 0, 1 << 16), ["decimal"]),
            ("DateTime argument", lambda: sc.clr_read(K_DATETIME, dt.datetime(2000, 1, 1)),
             ["datetime"]),
            ("unspecified DateTime result", lambda: sc.clr_write("date_time", ticks, 0),
             ["datetime"]),
            ("UTC DateTime result", lambda: sc.clr_write("date_time", ticks | UTC_KIND, 0),
             ["datetime"] * 3),
            ("DateTimeOffset result", lambda: sc.clr_write("date_time_offset", ticks, -HOUR),
             ["datetime"] * 3),
            ("TimeSpan result", lambda: sc.clr_write("datetimedelta", HOUR), ["datetime"]),
        ]
        for label, convert, modules in cases:
            with self.subTest(label):
                del asked[:]
                builtins.__import__ = hook
                try:
                    convert()
                finally:
                    builtins.__import__ = original
                self.assertEqual(asked, [(m, [], 0) for m in modules])


if __name__ == "__main__":
    unittest.main()
