"""The stand-in's generic call path: scripts reach exactly the entry points
they name whatever was called before, and calls keep their checks, effects
and references with the call log on and off."""
import io
import os
import sys
import tempfile
import unittest

import generated_case as gcase
import test_generated_bmp as gb
import test_generated_model as gm
from road_support import bmp_pixels

IMAGE = gcase.IMAGE
RECTANGLE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Rectangl_6569C051"
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"


class DispatchTestCase(gcase.GeneratedTestCase):

    def logging_states(self):
        """Runs the body once with the call log on and once with it off."""
        self.addCleanup(self.gen.set_logging, True)
        for on in (True, False):
            self.gen.set_logging(on)
            self.gen.clear_scripts()
            yield on


class ScriptLookupTest(DispatchTestCase):

    def test_scripts_reach_the_entry_points_they_name_whatever_was_called_before(self):
        def width_and_hint(img):
            return (img.width, img.buffer_size_hint)

        # (scripts to add first as (entry, value, count), clear first?, reads expected)
        steps = [
            ([("get_BufferSizeHint", 7, 0)], False, [(0, 7)]),
            ([("get_Width", 5, 0)], False, [(5, 7), (5, 7)]),
            ([("get_Width", 9, 1)], False, [(9, 7), (0, 7)]),  # replaces, then runs out
            ([], True, [(0, 0)]),
            ([("get_Width", 3, 2)], False, [(3, 0), (3, 0), (0, 0)]),
            ([("get_BufferSizeHint", 4, 1), ("get_Width", 6, 1)], False, [(6, 4), (0, 0)]),
        ]
        for on in self.logging_states():
            img = self.image()
            for n, (scripts, clear, reads) in enumerate(steps):
                with self.subTest(logging=on, step=n):
                    if clear:
                        self.gen.clear_scripts()
                    for entry, value, count in scripts:
                        self.gen.script(IMAGE, entry, value, count=count)
                    self.assertEqual([width_and_hint(img) for _ in reads], reads)

    def test_a_script_names_the_entry_point_of_one_class(self):
        rect_type = getattr(self.r, "Rectangle")
        for on in self.logging_states():
            with self.subTest(logging=on):
                img = self.image()
                rect = self.gen.instance(rect_type, "Quarel.Ruzuvud.Rectangle")
                self.assertEqual((img.width, rect.width), (0, 0))
                self.gen.script(RECTANGLE, "get_Width", 11)
                self.assertEqual((img.width, rect.width), (0, 11))
                self.gen.script(IMAGE, "get_Width", 12, count=1)
                self.assertEqual((img.width, rect.width), (12, 11))
                self.assertEqual((img.width, rect.width), (0, 11))

    def test_a_scripted_exception_still_comes_with_every_call_it_is_scripted_for(self):
        for on in self.logging_states():
            with self.subTest(logging=on):
                img = self.image()
                self.assertEqual(img.width, 0)
                self.gen.script(IMAGE, "get_Width", 4, count=2,
                                exception=("System.IO.IOException", "gone"))
                for _ in range(2):
                    with self.assertRaises(RuntimeError) as cm:
                        img.width
                    self.assertEqual(str(cm.exception), "Proxy error(System.IO.IOException): gone")
                self.assertEqual(img.width, 0)


class UnloggedCallTest(DispatchTestCase):

    def live(self):
        return self.control.handle_counts()["live"]

    def test_properties_store_and_checks_hold_with_the_log_off(self):
        for on in self.logging_states():
            with self.subTest(logging=on):
                img = self.image()
                for value in (5, 6, 0, -3):
                    img.buffer_size_hint = value
                    self.assertEqual(img.buffer_size_hint, value)
                with self.assertRaises(RuntimeError) as cm:
                    self.gen.call_without_object(IMAGE, "get_Width")
                self.assertTrue(str(cm.exception).startswith("Proxy error(System."),
                                cm.exception)

    def test_getters_of_every_number_kind_answer_alike_with_the_log_on_and_off(self):
        r = self.r
        # (wrapper type, CLR type, property, values to store; None: read-only)
        cases = [(r.Image, "Quarel.Ruzuvud.Image", "width", None),
                 (r.Image, "Quarel.Ruzuvud.Image", "file_format", None),
                 (r.Image, "Quarel.Ruzuvud.Image", "buffer_size_hint", (7, -2 ** 31, 2 ** 31 - 1)),
                 (r.Image, "Quarel.Ruzuvud.Image", "auto_adjust_palette", (True, False)),
                 (r.StringFormat, "Quarel.Ruzuvud.StringFormat", "first_tab_offset", None)]
        seen = {}
        for on in self.logging_states():
            for wrapper_type, clr_type, name, values in cases:
                obj = self.gen.instance(wrapper_type, clr_type)
                answers = [getattr(obj, name)]
                for value in values or ():
                    setattr(obj, name, value)
                    answers.append(getattr(obj, name))
                answers = [(type(a), a) for a in answers]
                with self.subTest(logging=on, name=name):
                    if values is not None:
                        self.assertEqual([a for _, a in answers[1:]], list(values))
                    self.assertEqual(answers, seen.setdefault(name, answers))

    def test_methods_with_number_and_string_arguments_answer_alike_with_the_log_on_and_off(self):
        # Such methods take a short way while the log is off: the same
        # defaults (a number, a struct, none, from instance and static
        # methods), the same refusal of a null instance, and scripts and the
        # road's hand-written behaviours still answer.
        r = self.r
        self.gen.use_overrides(True)
        self.addCleanup(self.gen.use_overrides, False)
        data = gb.bmp(5, 3, 24)[0]
        road = r.fileformats.bmp.BmpImage(io.BytesIO(data))
        raster = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")

        def refusal(call):
            with self.assertRaises(RuntimeError) as cm:
                call()
            return str(cm.exception).split(":")[0]

        def scripted():
            self.gen.script(RASTER, "call_000_GetArgb32Pixel", -5, count=1)
            return [raster.get_argb_32_pixel(1, 2), raster.get_argb_32_pixel(1, 2)]

        def generic_save():
            # the generic behaviour, not the road's refusal of an image it
            # did not make
            self.gen.use_overrides(False)
            try:
                return raster.save("a.bmp", True)
            finally:
                self.gen.use_overrides(True)

        def scripted_path():
            self.gen.script(IMAGE, "call_000_CanLoad", True, count=1)
            return [r.Image.can_load("a.bmp"), r.Image.can_load("a.bmp")]

        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)

        def road_save(on):
            # the road writes the file whatever the log does
            path = os.path.join(folder.name, "%s.bmp" % on)
            road.save(path)
            with open(path, "rb") as f:
                return f.read()

        cases = [
            ("number", lambda: raster.get_argb_32_pixel(1, 2)),
            ("struct", lambda: raster.get_pixel(4, 0)),
            ("static number", lambda: r.Image.get_proportional_width(1, 2, 3)),
            ("static struct", lambda: r.Color.from_argb(1, 2, 3)),
            ("null instance",
             lambda: refusal(lambda: self.gen.call_without_object(RASTER, "call_000_GetArgb32Pixel"))),
            ("string arguments", generic_save),
            ("static string", lambda: r.Image.can_load("a.bmp")),
            ("script", scripted),
            ("string script", scripted_path),
            ("road pixels", lambda: [road.get_argb_32_pixel(x, 1) for x in range(5)] +
                                    [road.get_pixel(x, 2).to_argb() for x in range(5)]),
            ("road save to a path", road_save),
        ]
        seen = {}
        for on in self.logging_states():
            for name, call in cases:
                answer = call(on) if call is road_save else call()
                with self.subTest(logging=on, case=name):
                    self.assertEqual((type(answer), answer), seen.setdefault(name, (type(answer), answer)))
        self.assertEqual(seen["null instance"][1], "Proxy error(System.NullReferenceException)")
        self.assertEqual(seen["script"][1], [-5, 0])
        self.assertEqual(seen["string script"][1], [True, False])
        self.assertIsNone(seen["string arguments"][1])
        self.assertEqual(seen["road save to a path"][1][:2], b"BM")
        pixels = bmp_pixels(data)
        self.assertEqual(seen["road pixels"][1], pixels[1] + pixels[2])

    def test_hand_written_behaviours_and_their_stored_properties_hold_with_the_log_off(self):
        self.gen.use_overrides(True)
        self.addCleanup(self.gen.use_overrides, False)
        data = gb.bmp(5, 3, 24)[0]
        for on in self.logging_states():
            with self.subTest(logging=on):
                img = self.r.Image.load(io.BytesIO(data))
                self.assertEqual((img.width, img.height, img.bits_per_pixel), (5, 3, 24))
                self.assertIs(self.r.Image.get_file_format(io.BytesIO(data)),
                              self.r.FileFormat.BMP)

    def test_unlogged_calls_leave_no_handles_or_references_behind(self):
        for on in self.logging_states():
            with self.subTest(logging=on):
                img = self.image()
                self.gen.script(IMAGE, "get_BufferSizeHint", 2)
                img.width, img.buffer_size_hint, img.save()
                live = self.live()
                refs = sys.getrefcount(img)
                for i in range(2000):
                    img.width
                    img.buffer_size_hint = i
                    img.save()
                self.assertEqual(self.live(), live)
                self.assertEqual(sys.getrefcount(img), refs)
                self.gen.clear_calls()

    def test_the_log_records_the_same_calls_after_it_was_off(self):
        self.addCleanup(self.gen.set_logging, True)
        img = self.image()
        obj = gm.logged_object(img)

        def run():
            self.gen.clear_calls()
            img.buffer_size_hint = 5
            img.buffer_size_hint
            img.width
            img.save("a.png")
            return self.gen.calls()

        first = run()
        self.assertEqual([c[:2] for c in first],
                         [(IMAGE, "set_BufferSizeHint"), (IMAGE, "get_BufferSizeHint"),
                          (IMAGE, "get_Width"), (IMAGE, "call_001_Save")])
        self.assertEqual(first[1][2:], ((obj,), 5))
        self.gen.set_logging(False)
        self.assertEqual(run(), [])
        self.gen.set_logging(True)
        self.assertEqual(run(), first)


if __name__ == "__main__":
    unittest.main()
