"""Dates and nullable values through generated members: the DateTime record
of a static field and of a method result, and the nullable properties of
RemoveBackgroundSettings (None both ways, the inner converters' refusals,
struct values without leaks)."""
import datetime as dt
import struct
import unittest

import generated_case as gcase

BUILD_INFO = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_BuildVer_BE1739FD"
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"
SETTINGS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RemoveBa_29550E59"

UTC = dt.timezone.utc
MAX_TICKS = 3155378975999999999


def ticks(value):
    """The CLR ticks of a naive datetime."""
    return (value - dt.datetime(1, 1, 1)) // dt.timedelta(microseconds=1) * 10


def record(ticks_and_kind, offset=0):
    """The two words of a DateTime result."""
    return struct.pack("<Qq", ticks_and_kind, offset)


class DateTimeResultTest(gcase.GeneratedTestCase):

    def test_release_date_converts_every_kind_of_the_record(self):
        when = dt.datetime(2024, 5, 6, 7, 8, 9, 123456)
        cases = [
            ("default", None, dt.datetime(1, 1, 1)),
            ("unspecified", record(ticks(when) + 7), when),
            ("utc", record(1 << 62 | ticks(when)), when.replace(tzinfo=UTC)),
            ("local", record(2 << 62 | ticks(when), 36000000000),
             when.replace(tzinfo=dt.timezone(dt.timedelta(hours=1)))),
            ("local, negative offset", record(2 << 62 | ticks(when), -18000000000),
             when.replace(tzinfo=dt.timezone(dt.timedelta(minutes=-30)))),
            ("last tick", record(MAX_TICKS), dt.datetime(9999, 12, 31, 23, 59, 59, 999999)),
        ]
        for label, value, expected in cases:
            with self.subTest(label):
                if value is not None:
                    self.gen.script(BUILD_INFO, "getsa_ReleaseDate", value, count=1)
                got = self.r.BuildVersionInfo.RELEASE_DATE
                self.assertIs(type(got), dt.datetime)
                self.assertEqual(got, expected)
                self.assertEqual(got.utcoffset(), expected.utcoffset())

    def test_get_modify_date_passes_its_flag_and_returns_the_date(self):
        img = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        when = dt.datetime(2001, 2, 3, 4, 5, 6)
        self.gen.script(RASTER, "call_000_GetModifyDate", record(1 << 62 | ticks(when)), count=1)
        self.assertEqual(img.get_modify_date(use_default=True), when.replace(tzinfo=UTC))
        (call,) = self.gen.calls()
        self.assertEqual(call[1], "call_000_GetModifyDate")
        self.assertIs(call[2][1], True)

    def test_get_modify_date_refusals_and_clr_failures(self):
        img = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        with self.assertRaises(TypeError) as cm:
            img.get_modify_date(1)
        self.assertEqual(str(cm.exception), "can't build bool from 'int'")
        self.assertEqual(self.gen.calls(), [])
        self.gen.script(RASTER, "call_000_GetModifyDate", record(ticks(dt.datetime(2000, 1, 1))),
                        count=1, exception=("System.IO.IOException", "no date"))
        with self.assertRaises(RuntimeError) as cm:
            img.get_modify_date(False)
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.IOException): no date")


class NullablePropertyTest(gcase.GeneratedTestCase):

    def settings(self):
        return self.r.RemoveBackgroundSettings()

    def sent(self, entry):
        return [c[2][1:] for c in self.gen.calls() if c[1] == entry]

    def test_every_property_starts_empty(self):
        s = self.settings()
        for name in ("detection_level", "bounds", "color1", "color2"):
            with self.subTest(name):
                self.assertIsNone(getattr(s, name))

    def test_detection_level_crosses_none_and_numbers_both_ways(self):
        # The stand-in refuses a value without its flag unless it is zero,
        # so a successful None also shows the value was zeroed.
        s = self.settings()
        for value in (5, 0, -2147483648, None, 2147483647, None):
            with self.subTest(value=value):
                self.gen.clear_calls()
                s.detection_level = value
                self.assertEqual(self.sent("set_DetectionLevel"), [(value,)])
                self.assertEqual(s.detection_level, value)

    def test_detection_level_refusals_leave_the_clr_value(self):
        s = self.settings()
        s.detection_level = 7
        cases = [(2147483648, OverflowError, "value '2147483648' is out of the INT32 range"),
                 (True, TypeError, "integer argument expected, got 'bool'"),
                 ("5", TypeError, "integer argument expected, got 'str'")]
        for value, error, text in cases:
            with self.subTest(value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    s.detection_level = value
                self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.sent("set_DetectionLevel"), [])
                self.assertEqual(s.detection_level, 7)

    def test_struct_properties_cross_none_and_values_both_ways(self):
        s = self.settings()
        for name, struct_type in (("bounds", "RectangleF"), ("color1", "Color"),
                                  ("color2", "Color")):
            with self.subTest(name):
                value = getattr(self.r, struct_type)()
                setattr(s, name, value)
                got = getattr(s, name)
                self.assertIs(type(got), type(value))
                self.assertEqual(self.gen.object_of(got)[0], "Quarel.Ruzuvud." + struct_type)
                setattr(s, name, None)
                self.assertIsNone(getattr(s, name))

    def test_struct_properties_refuse_other_values(self):
        s = self.settings()
        cases = [("bounds", self.r.Color(), "can't build RectangleF value from 'quarel.ruzuvud.Color'"),
                 ("bounds", 0, "can't build RectangleF value from 'int'"),
                 ("color1", self.r.RectangleF(), "can't build Color value from 'quarel.ruzuvud.RectangleF'")]
        for name, value, text in cases:
            with self.subTest(name=name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    setattr(s, name, value)
                self.assertEqual(str(cm.exception), text)
                self.assertEqual([c for c in self.gen.calls() if c[1].startswith("set_")], [])

    def test_struct_values_leak_no_handles(self):
        s = self.settings()
        value = self.r.RectangleF()
        before = self.control.handle_counts()
        for _ in range(300):
            s.bounds = value
            self.assertIsNotNone(s.bounds)
            s.bounds = None
            self.assertIsNone(s.bounds)
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


if __name__ == "__main__":
    unittest.main()
