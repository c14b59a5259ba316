"""The images of the stand-in's image road behave as images: their decoded
pixels are read and written, the disposed flag is theirs, a bounds rectangle
is saved, PngImage and Image.create are made through the road, colours carry
their values, and every member the road does not do is refused by name."""
import io
import os
import struct
import unittest

import road_support as rs
import support
import test_generated_bmp as gbmp
from road_support import argb, bmp_pixels

RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"
PNG_IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Png.WrpCs_PngImage_CDB20F7F"


def signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


def png_pixels(rgba_rows):
    return [[argb(row[i + 3], row[i], row[i + 1], row[i + 2]) for i in range(0, len(row), 4)]
            for row in rgba_rows]


def flat(rows):
    return [v for row in rows for v in row]


class RoadImageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        import quarel_standin_gen
        from quarel.ruzuvud import imageoptions, sources
        cls.r, cls.o, cls.sources, cls.gen = r, imageoptions, sources, quarel_standin_gen
        cls.png = r.fileformats.png
        cls.bmp = r.fileformats.bmp

    def tearDown(self):
        self.gen.clear_scripts()

    def refused(self, exception, call):
        with self.assertRaises(RuntimeError) as cm:
            call()
        text = str(cm.exception)
        self.assertTrue(text.startswith("Proxy error(%s): " % exception), text)
        return text

    def every_kind(self):
        """(name, image, pixels as ARGB rows, colours the image can hold: at
        least two)."""
        for bits, colours in ((1, 2), (4, 16), (8, 256), (16, 0), (24, 0), (32, 0)):
            data, _, _, palette = gbmp.bmp(9, 3, bits, top_down=bits == 8, colours=colours)
            pixels = bmp_pixels(data)
            held = ([argb(255, palette[i + 2], palette[i + 1], palette[i]) for i in range(0, len(palette), 4)]
                    if colours else [argb(128 if bits == 32 else 255, r, g, b) for r, g, b in ((8, 16, 24),
                                                                                             (48, 32, 16))])
            yield "BMP %d" % bits, self.bmp.BmpImage(io.BytesIO(data)), pixels, held
        for name, ctype, extra, _, alpha in rs.CASES:
            data, rows = rs.png(9, 3, ctype, **extra)
            pixels = png_pixels(rs.expected_rgba(ctype, rows, **extra))
            # the colours of a palette or grey image are those it shows
            held = (sorted(set(flat(pixels))) if ctype in (rs.GRAY, rs.PALETTE)
                    else [argb(128 if alpha else 255, 1, 2, 3), argb(255, 3, 2, 1)])
            yield "PNG " + name, self.png.PngImage(io.BytesIO(data)), pixels, held

    def test_pixels_are_read_and_written_at_every_depth(self):
        R = self.r.Rectangle
        for name, img, pixels, held in self.every_kind():
            with self.subTest(name):
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 9, 3))), flat(pixels))
                self.assertEqual(list(img.load_argb_32_pixels(R(2, 1, 3, 2))),
                                 pixels[1][2:5] + pixels[2][2:5])
                for x, y in ((0, 0), (8, 2), (3, 1)):
                    self.assertEqual(img.get_argb_32_pixel(x, y), pixels[y][x])
                    c = img.get_pixel(x, y)
                    self.assertEqual(c.to_argb(), pixels[y][x])
                    self.assertEqual(argb(c.a, c.r, c.g, c.b), pixels[y][x])
                # each write gives a pixel a colour it does not have
                points = ((8, 0), (0, 2), (1, 2))
                changed = [next(c for c in held if c != pixels[y][x]) for x, y in points]
                for c, (x, y) in zip(changed, points):
                    self.assertNotEqual(c, pixels[y][x])
                img.set_pixel(8, 0, self.r.Color.from_argb(changed[0]))
                img.save_argb_32_pixels(R(0, 2, 2, 1), changed[1:])
                pixels[0][8], pixels[2][0], pixels[2][1] = changed
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 9, 3))), flat(pixels))
                out = io.BytesIO()
                img.save(out)
                again = type(img)(io.BytesIO(out.getvalue()))
                self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 9, 3))), flat(pixels))

    def test_pixel_arguments_are_checked_before_anything_is_written(self):
        R, Color = self.r.Rectangle, self.r.Color
        data = gbmp.bmp(4, 2, 8, colours=256)[0]
        img = self.bmp.BmpImage(io.BytesIO(data))
        before = list(img.load_argb_32_pixels(R(0, 0, 4, 2)))
        outside = argb(255, 1, 2, 3)  # not in the palette
        cases = [("System.ArgumentOutOfRangeException", lambda: img.get_pixel(4, 0)),
                 ("System.ArgumentOutOfRangeException", lambda: img.get_argb_32_pixel(0, -1)),
                 ("System.ArgumentOutOfRangeException", lambda: img.set_pixel(0, 2, Color.from_argb(0))),
                 ("System.ArgumentOutOfRangeException", lambda: img.load_argb_32_pixels(R(3, 0, 2, 1))),
                 ("System.ArgumentOutOfRangeException", lambda: img.save_argb_32_pixels(R(-1, 0, 1, 1), [0])),
                 ("System.ArgumentException", lambda: img.save_argb_32_pixels(R(0, 0, 2, 1), [before[5]])),
                 ("System.ArgumentNullException", lambda: img.save_argb_32_pixels(R(0, 0, 1, 1), None)),
                 ("System.NotSupportedException", lambda: img.set_pixel(0, 0, Color.from_argb(outside))),
                 ("System.NotSupportedException",
                  lambda: img.save_argb_32_pixels(R(0, 0, 2, 1), [before[5], outside]))]
        for exception, call in cases:
            with self.subTest(exception):
                self.refused(exception, call)
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 2))), before)

    def test_argument_refusals_name_their_parameter(self):
        R, rgb = self.r.Rectangle, self.bmp.BitmapCompression.RGB
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 2, 24)[0]))
        out_of_range = ("System.ArgumentOutOfRangeException",
                        "Specified argument was out of the range of valid values.")
        null = ("System.ArgumentNullException", "Value cannot be null.")
        cases = [(lambda: img.get_pixel(4, 0), out_of_range, "x"),
                 (lambda: img.get_argb_32_pixel(0, 2), out_of_range, "y"),
                 (lambda: img.load_argb_32_pixels(R(3, 0, 2, 1)), out_of_range, "rectangle"),
                 (lambda: img.save(io.BytesIO(), self.o.BmpOptions(), R(0, 0, 0, 1)), out_of_range, "boundsRectangle"),
                 (lambda: img.set_resolution(96.0, 0.0), out_of_range, "dpiY"),
                 (lambda: setattr(img, "horizontal_resolution", -1.0), out_of_range, "value"),
                 (lambda: self.bmp.BmpImage(4, 2, 24, None, rgb, float("nan"), 96.0), out_of_range,
                  "horizontalResolution"),
                 (lambda: self.bmp.BmpImage(0, 2), out_of_range, None),
                 (lambda: img.save_argb_32_pixels(R(0, 0, 1, 1), None), null, "pixels"),
                 (lambda: self.r.fileformats.cdr.CdrImage(None, self.r.imageloadoptions.CdrLoadOptions()), null,
                  "stream"),
                 (lambda: self.bmp.BmpImage.create_from_image(None), null, None)]
        for call, (exception, text), parameter in cases:
            with self.subTest(exception, parameter=parameter):
                named = "" if parameter is None else " (Parameter '%s')" % parameter
                self.assertEqual(self.refused(exception, call), "Proxy error(%s): %s%s" % (exception, text, named))

    def test_a_canvas_of_8_bits_or_less_holds_a_grey_palette(self):
        R, rgb = self.r.Rectangle, self.bmp.BitmapCompression.RGB
        for bits in (1, 4, 8):
            colours = 1 << bits
            greys = [i * 255 // (colours - 1) for i in range(colours)]
            for form, make in (("BmpImage(width, height, bits, palette)",
                                lambda: self.bmp.BmpImage(colours, 1, bits, None)),
                               ("BmpImage(..., compression, resolution)",
                                lambda: self.bmp.BmpImage(colours, 1, bits, None, rgb, 96.0, 96.0))):
                with self.subTest(form, bits=bits):
                    img = make()
                    self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, colours, 1))), [argb(255, 0, 0, 0)] * colours)
                    # every entry is taken, at its index
                    every = [argb(255, g, g, g) for g in greys]
                    img.save_argb_32_pixels(R(0, 0, colours, 1), every)
                    self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, colours, 1))), every)
                    out = io.BytesIO()
                    img.save(out)
                    _, _, saved_bits, palette, rows = gbmp.decode(out.getvalue())
                    self.assertEqual(saved_bits, bits)
                    self.assertEqual(palette, bytes(v for g in greys for v in (g, g, g, 0)))
                    self.assertEqual([(rows[x * bits // 8] >> (8 - bits - x * bits % 8)) & (colours - 1)
                                      for x in range(colours)], list(range(colours)))

    def test_an_index_past_a_short_palette_reads_black_and_writes_back(self):
        R = self.r.Rectangle
        black = argb(255, 0, 0, 0)
        # palettes of 3 and 2 colours at 8 and 4 bits, and a sound file with a short palette
        cases = [("8 bits, indexes past the palette", 8, 3, [[0, 1, 2, 3], [7, 200, 255, 1]]),
                 ("4 bits, indexes past the palette", 4, 2, [[0, 1, 2, 15], [9, 1, 0, 3]]),
                 ("8 bits, every index in the palette", 8, 3, [[0, 1, 2, 2], [1, 0, 0, 1]]),
                 ("8 bits, indexes short of the palette's end", 8, 6, [[0, 1, 2, 2], [1, 0, 0, 1]]),
                 # the top line is the last row of the file
                 ("4 bits, an index past the palette in the top line only", 4, 2, [[0, 1, 1, 7], [1, 0, 0, 1]])]
        # a header that gives no count of colours (all 256 of the depth): the
        # palette is what lies before the pixel data, 4 entries, in a small
        # file and in one with bytes enough for 256 entries after the header
        cases += [("8 bits, no count, room for 4 entries", 8, 4, [[0, 1, 4, 3], [5, 200, 2, 1]], b""),
                  ("8 bits, no count, room for 4 entries, a long file", 8, 4, [[0, 1, 4, 3], [5, 200, 2, 1]],
                   b"\xff" * 1024)]
        for name, bits, count, indexes, *tail in cases:
            with self.subTest(name):
                palette = bytes((i * 70 + k * 20 + 10) % 256 if k < 3 else 0 for i in range(count) for k in range(4))
                stride = (bits * 4 + 31) // 32 * 4
                rows = b""
                for line in reversed(indexes):  # bottom-up
                    packed = bytearray(stride)
                    for x, i in enumerate(line):
                        packed[x * bits // 8] |= i << (8 - bits - x * bits % 8)
                    rows += bytes(packed)
                data = gbmp.file_of(4, 2, bits, rows, palette=palette)
                if tail:
                    data = data[:46] + struct.pack("<I", 0) + data[50:] + tail[0]
                colour = [argb(255, palette[i * 4 + 2], palette[i * 4 + 1], palette[i * 4]) for i in range(count)]
                shown = [colour[i] if i < count else black for line in indexes for i in line]
                img = self.bmp.BmpImage(io.BytesIO(data))
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 2))), shown)
                self.assertEqual(img.get_pixel(3, 0).to_argb(), shown[3])
                # saved as loaded, the indexes and the palette's colours are kept
                out = io.BytesIO()
                img.save(out)
                _, _, saved_bits, saved_palette, saved_rows = gbmp.decode(out.getvalue())
                self.assertEqual((saved_bits, saved_rows, saved_palette[:len(palette)]), (bits, rows, palette))
                if max(flat(indexes)) < count:
                    self.assertEqual(saved_palette, palette)
                # what is read is written back, pixel by pixel and as a whole, and saved
                img.set_pixel(3, 0, img.get_pixel(3, 0))
                img.save_argb_32_pixels(R(0, 0, 4, 2), shown)
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 2))), shown)
                out = io.BytesIO()
                img.save(out)
                again = self.bmp.BmpImage(io.BytesIO(out.getvalue()))
                self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 4, 2))), shown)

    def test_colours_carry_their_values(self):
        Color = self.r.Color
        base = Color.from_argb(10, 20, 30)
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(2, 1, 32)[0]))
        img.set_pixel(1, 0, base)
        cases = [Color.from_argb(argb(255, 10, 20, 30)), Color.from_argb(255, 10, 20, 30),
                 Color.from_argb(255, base), base, Color.from_argb(alpha=255, red=10, green=20, blue=30),
                 img.get_pixel(1, 0)]
        for c in cases:
            with self.subTest(c):
                self.assertEqual((c.a, c.r, c.g, c.b), (255, 10, 20, 30))
                self.assertEqual(c.to_argb(), argb(255, 10, 20, 30))
                self.assertEqual(c, base)
                self.assertEqual(hash(c), hash(base))
                self.assertEqual(str(c), str(base))
                self.assertEqual(self.gen.properties(c), {"A": 255, "B": 30, "G": 20, "R": 10})
        half = Color.from_argb(128, base)
        self.assertEqual((half.a, half.r, half.to_argb()), (128, 10, argb(128, 10, 20, 30)))
        self.assertEqual(Color.from_argb(half.to_argb()), half)
        self.assertNotEqual(half, base)
        self.assertNotEqual(Color.from_argb(10, 20, 31), base)
        for call in (lambda: Color.from_argb(256, 0, 0), lambda: Color.from_argb(-1, 0, 0, 0),
                     lambda: Color.from_argb(300, base)):
            self.refused("System.ArgumentException", call)

    def test_pixels_and_colours_answer_alike_with_the_call_log_on_and_off(self):
        # With the call log on, every call decodes its arguments and logs
        # them; with it off, the road's pixel members and colours answer
        # their number arguments without that: each answer, refusal and
        # effect must be the same either way, with the overrides on and off,
        # for a scripted answer and for a disposed image.
        Color = self.r.Color
        data = gbmp.bmp(5, 3, 32)[0]

        def outcome(call):
            try:
                value = call()
            except RuntimeError as e:
                return ("refused", str(e))
            if isinstance(value, Color):
                return ("colour", value.a, value.r, value.g, value.b, value.to_argb(), str(value))
            return ("value", value)

        def run(logged, overrides):
            img = self.bmp.BmpImage(io.BytesIO(data))
            disposed = self.bmp.BmpImage(io.BytesIO(data))
            with disposed:
                pass
            opaque = Color.from_argb(7, 8, 9)
            cases = [lambda: img.get_pixel(4, 2), lambda: img.get_pixel(0, 0),
                     lambda: img.get_argb_32_pixel(3, 1), lambda: img.get_argb_32_pixel(0, 2),
                     lambda: img.get_pixel(5, 0), lambda: img.get_pixel(0, -1),
                     lambda: img.get_argb_32_pixel(-1, 0), lambda: img.get_argb_32_pixel(0, 3),
                     lambda: (img.set_pixel(1, 1, opaque), img.get_argb_32_pixel(1, 1)),
                     lambda: disposed.get_pixel(0, 0), lambda: disposed.get_argb_32_pixel(0, 0),
                     lambda: Color.from_argb(argb(128, 1, 2, 3)), lambda: Color.from_argb(-1),
                     lambda: Color.from_argb(1, 2, 3, 4), lambda: Color.from_argb(255, 0, 0, 256),
                     lambda: Color.from_argb(-1, 0, 0, 0), lambda: Color.from_argb(10, 20, 30),
                     lambda: Color.from_argb(10, 256, 30), lambda: Color.from_argb(0, 0, -1),
                     lambda: Color.from_argb(red=1, green=2, blue=3)]
            was_logged = self.gen.set_logging(logged)
            self.gen.use_overrides(overrides)
            try:
                answers = [outcome(call) for call in cases]
                self.gen.script(RASTER, "call_000_GetArgb32Pixel", 77, count=1)
                self.gen.script(RASTER, "call_000_GetPixel", new_object="Quarel.Ruzuvud.Color", count=1)
                answers += [outcome(lambda: img.get_argb_32_pixel(0, 0)), outcome(lambda: img.get_pixel(0, 0)),
                            outcome(lambda: img.get_argb_32_pixel(0, 0))]
            finally:
                self.gen.use_overrides(True)
                self.gen.set_logging(was_logged)
                support.clear_call_logs()
            return answers

        for overrides in (True, False):
            with self.subTest(overrides=overrides):
                off = run(False, overrides)
                self.assertEqual(off, run(True, overrides))
        # the answers of the road themselves, which the generic ones are not
        answers = run(False, True)
        self.assertEqual(answers[2], ("value", bmp_pixels(data)[1][3]))
        self.assertEqual(answers[8], ("value", (None, argb(255, 7, 8, 9))))
        self.assertEqual(answers[-3:-1], [("value", 77), ("colour", 0, 0, 0, 0, 0, "Quarel.Ruzuvud.Color")])

    def test_the_call_log_holds_each_pixel_read_of_a_loaded_image(self):
        # The road answers its pixel reads a short way while the log is off;
        # with it on, each read is a logged call, with its arguments and its
        # answer, for an image of either kind loaded from a stream.
        bmp_data = gbmp.bmp(5, 3, 24)[0]
        png_data, rows = rs.png(5, 3, rs.RGBA)
        cases = [("BMP", lambda: self.bmp.BmpImage(io.BytesIO(bmp_data)), bmp_pixels(bmp_data)),
                 ("PNG", lambda: self.png.PngImage(io.BytesIO(png_data)),
                  png_pixels(rs.expected_rgba(rs.RGBA, rows)))]
        points = ((0, 0), (4, 2), (3, 1))
        for name, load, pixels in cases:
            with self.subTest(name):
                img = load()
                with support.calls_logged():
                    read = []
                    for x, y in points:
                        read += [img.get_argb_32_pixel(x, y), img.get_pixel(x, y)]
                    logged = self.gen.calls()
                self.assertEqual([v if isinstance(v, int) else v.to_argb() for v in read],
                                 [pixels[y][x] for x, y in points for _ in range(2)])
                # the instance by its serial; a colour given out is a copy of
                # the one logged: by its type
                this = ("object",) + self.gen.object_of(img)
                expected = []
                for (x, y), number in zip(points, read[::2]):
                    expected += [(RASTER, "call_000_GetArgb32Pixel", (this, x, y), number),
                                 (RASTER, "call_000_GetPixel", (this, x, y), ("object", "Quarel.Ruzuvud.Color"))]
                self.assertEqual([c[:3] + (c[3] if isinstance(c[3], int) else c[3][:2],) for c in logged],
                                 expected)

    def test_a_disposed_image_says_so_and_refuses_its_members(self):
        R = self.r.Rectangle
        data = rs.png(3, 2, rs.RGB)[0]
        img = self.png.PngImage(io.BytesIO(data))
        self.assertIs(img.disposed, False)
        with img:
            pass
        self.assertIs(img.disposed, True)
        out = io.BytesIO()
        cases = [lambda: img.save(out), lambda: img.save(out, self.o.PngOptions()),
                 lambda: img.save(out, self.o.PngOptions(), R(0, 0, 1, 1)),
                 lambda: img.get_pixel(0, 0), lambda: img.load_argb_32_pixels(R(0, 0, 1, 1)),
                 lambda: img.width, lambda: img.rotate(90.0),
                 lambda: self.bmp.BmpImage.create_from_image(img), lambda: self.png.PngImage(img)]
        for i, call in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(self.refused("System.ObjectDisposedException", call),
                                 "Proxy error(System.ObjectDisposedException): Cannot access a disposed object. "
                                 "Object name: 'Quarel.Ruzuvud.FileFormats.Png.PngImage'.")
        self.assertEqual(out.getvalue(), b"")
        # a generic stand-in image keeps its default answers
        generic = self.gen.instance(self.png.PngImage, "Quarel.Ruzuvud.FileFormats.Png.PngImage")
        with generic:
            pass
        self.assertIs(generic.disposed, False)
        self.assertEqual(generic.get_argb_32_pixel(0, 0), 0)

    def test_save_writes_the_bounds_rectangle(self):
        R = self.r.Rectangle
        folder = support.mkdtemp(self)
        path = os.path.join(folder, "area")
        area = R(3, 1, 5, 2)

        def via_path(save):
            def run(img, options):
                save(img, path, options)
                with open(path, "rb") as f:
                    return f.read()
            return run

        def via_stream(save):
            def run(img, options):
                out = io.BytesIO()
                save(img, out, options)
                return out.getvalue()
            return run

        forms = [("save(path, options, rect)", via_path(lambda i, t, o: i.save(t, o, area))),
                 ("save(stream, options, rect)", via_stream(lambda i, t, o: i.save(t, o, area))),
                 ("save_with_options_rect", via_path(lambda i, t, o: i.save_with_options_rect(t, o, area))),
                 ("save_to_stream_with_options_rect",
                  via_stream(lambda i, t, o: i.save_to_stream_with_options_rect(t, o, area)))]
        def own_depth():
            options = self.o.BmpOptions()
            options.bits_per_pixel = 0
            return options

        sources = [("BMP 4", gbmp.bmp(9, 3, 4, colours=16)[0], own_depth),
                   ("BMP 24", gbmp.bmp(9, 3, 24)[0], self.o.BmpOptions),
                   ("PNG with alpha", rs.png(9, 3, rs.RGBA)[0], self.o.PngOptions)]
        for name, data, options in sources:
            for loaded in (self.r.Image.load, self.bmp.BmpImage if name.startswith("BMP") else self.png.PngImage):
                img = loaded(io.BytesIO(data))
                whole = [list(img.load_argb_32_pixels(R(0, 0, 9, 3)))] if hasattr(img, "load_argb_32_pixels") \
                    else None
                for form, run in forms:
                    with self.subTest(name, form=form, type=type(img).__name__):
                        written = run(img, options())
                        saved = self.r.Image.load(io.BytesIO(written))
                        self.assertEqual((saved.width, saved.height), (5, 2))
                        if name == "BMP 4":
                            self.assertEqual(saved.bits_per_pixel, 4)
                        kind = self.bmp.BmpImage if name.startswith("BMP") else self.png.PngImage
                        got = list(kind(io.BytesIO(written)).load_argb_32_pixels(R(0, 0, 5, 2)))
                        source = kind(io.BytesIO(data))
                        self.assertEqual(got, list(source.load_argb_32_pixels(area)))
                        if whole:
                            self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 9, 3))), whole[0])
        img = self.r.Image.load(io.BytesIO(sources[1][1]))
        for rect in (R(5, 0, 5, 1), R(0, 0, 0, 1), R(-1, 0, 2, 2), R(0, 2, 1, 2)):
            with self.subTest("refused", x=rect.x, width=rect.width):
                out = io.BytesIO()
                self.refused("System.ArgumentOutOfRangeException",
                             lambda: img.save(out, self.o.BmpOptions(), rect))
                self.assertEqual(out.getvalue(), b"")

    def test_a_rectangle_refusal_names_the_parameter_of_the_member_called(self):
        R = self.r.Rectangle
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 2, 24)[0]))
        path = os.path.join(support.mkdtemp(self), "area.bmp")
        saves = [("save(path, options, rect)", lambda rect: img.save(path, self.o.BmpOptions(), rect)),
                 ("save(stream, options, rect)", lambda rect: img.save(io.BytesIO(), self.o.BmpOptions(), rect)),
                 ("save_with_options_rect", lambda rect: img.save_with_options_rect(path, self.o.BmpOptions(), rect)),
                 ("save_to_stream_with_options_rect",
                  lambda rect: img.save_to_stream_with_options_rect(io.BytesIO(), self.o.BmpOptions(), rect))]
        pixels = [("load_argb_32_pixels", img.load_argb_32_pixels),
                  ("save_argb_32_pixels", lambda rect: img.save_argb_32_pixels(rect, [0] * 2))]
        cases = ([(name, call, rect, "boundsRectangle") for name, call in saves
                  for rect in (R(3, 0, 2, 1), R(0, 1, 1, 2), R(0, 0, 0, 1))] +
                 [(name, call, R(0, 1, 1, 2), "rectangle") for name, call in pixels])
        for name, call, rect, parameter in cases:
            with self.subTest(name, rect=(rect.x, rect.y, rect.width, rect.height)):
                # a save to a path names the file after the parameter
                self.assertIn("Specified argument was out of the range of valid values. (Parameter '%s')" % parameter,
                              self.refused("System.ArgumentOutOfRangeException", lambda: call(rect)))
        self.assertFalse(os.path.exists(path))
        for rect, values, text in ((R(0, 0, 1, 1), [0, 0], "the rectangle holds 1 pixel, the array 2"),
                                   (R(0, 0, 2, 1), [0], "the rectangle holds 2 pixels, the array 1")):
            with self.subTest(text):
                text_given = self.refused("System.ArgumentException", lambda: img.save_argb_32_pixels(rect, values))
                self.assertEqual(text_given, "Proxy error(System.ArgumentException): " + text)

    def test_a_large_bmp_reads_its_pixels_as_their_bytes_arrive(self):
        # more than a read's piece of pixel data, from a path, a stream and a
        # stream of short reads; at 32 bits the fourth bytes are alpha only
        # when one of them is not 0, which may come last
        width, height = 601, 600
        pattern = bytes((i * 2654435761 >> 13) % 251 for i in range(width * 4 * height))

        def with_alpha(alpha):
            rows = bytearray(pattern)
            rows[3::4] = bytes(width * height)
            for at, value in alpha:
                rows[at * 4 + 3] = value
            return bytes(rows)

        def argb32(rows, opaque, top_down=False):
            values = struct.unpack("<%dI" % (width * height), rows)
            lines = [values[y * width:(y + 1) * width] for y in range(height)]
            return [signed(v | 0xFF000000 if opaque else v) for line in (lines if top_down else lines[::-1])
                    for v in line]

        late = with_alpha([(width * height - 1, 7)])  # the top row's last pixel, read last
        zeros = with_alpha([])
        stride = (width * 3 + 3) // 4 * 4
        rgb = pattern[:stride * height]
        masks = (0xFF0000, 0xFF00, 0xFF)
        cases = [("32 bits, one fourth byte not 0, read last", gbmp.file_of(width, height, 32, late),
                  argb32(late, False)),
                 ("32 bits, every fourth byte 0", gbmp.file_of(width, height, 32, zeros), argb32(zeros, True)),
                 ("32-bit bit fields without an alpha mask", gbmp.file_of(width, height, 32, pattern, compression=3,
                                                                          masks=masks), argb32(pattern, True)),
                 ("32 bits top-down, one fourth byte not 0", gbmp.file_of(width, -height, 32, late),
                  argb32(late, False, top_down=True)),
                 ("24 bits top-down", gbmp.file_of(width, -height, 24, rgb),
                  [argb(255, rgb[y * stride + x * 3 + 2], rgb[y * stride + x * 3 + 1], rgb[y * stride + x * 3])
                   for y in range(height) for x in range(width)])]
        folder = support.mkdtemp(self)
        for name, data, want in cases:
            path = os.path.join(folder, "large.bmp")
            with open(path, "wb") as f:
                f.write(data)
            for source in (path, io.BytesIO(data + b"after"), rs.Trickle(data + b"after", most=65521)):
                with self.subTest(name, source=type(source).__name__):
                    img = self.bmp.BmpImage(source)
                    self.assertEqual((img.width, img.height), (width, height))
                    got = list(img.load_argb_32_pixels(self.r.Rectangle(0, 0, width, height)))
                    self.assertTrue(got == want, name)
                    if not isinstance(source, str):
                        self.assertEqual(source.tell() if isinstance(source, io.BytesIO) else source.at, len(data))
        # cut short in its pixel data
        data = cases[0][1][:-5]
        for source in (io.BytesIO(data), rs.Trickle(data, most=65521)):
            with self.subTest("cut short", source=type(source).__name__):
                self.assertEqual(self.refused("System.IO.InvalidDataException", lambda: self.r.Image.load(source)),
                                 "Proxy error(System.IO.InvalidDataException): damaged BMP file: "
                                 "truncated pixel data")

    def test_a_bmp_compression_the_road_does_not_read_is_refused_by_name(self):
        rows = gbmp.bmp(2, 2, 24)[1]
        cases = [(1, 40, "RLE8 pixel data (BMP compression 1)"), (2, 40, "RLE4 pixel data (BMP compression 2)"),
                 (4, 108, "JPEG pixel data (BMP compression 4)"), (5, 124, "PNG pixel data (BMP compression 5)"),
                 (11, 40, "CMYK pixel data (BMP compression 11)"),
                 (12, 40, "CMYK RLE8 pixel data (BMP compression 12)"),
                 (13, 40, "CMYK RLE4 pixel data (BMP compression 13)"),
                 (0x31545844, 40, "DXT1 pixel data (BMP compression 827611204)"),
                 (7, 40, "pixel data of the unknown BMP compression 7"),
                 (2 ** 32 - 1, 40, "pixel data of the unknown BMP compression 4294967295"),
                 # an OS/2 2.x header gives 3 and 4 other meanings
                 (3, 64, "OS/2 Huffman 1D pixel data (BMP compression 3)"),
                 (4, 64, "OS/2 RLE24 pixel data (BMP compression 4)")]
        folder = support.mkdtemp(self)
        for compression, header, reason in cases:
            with self.subTest(reason, header=header):
                data = gbmp.file_of(2, 2, 24, rows, compression=compression, header=header)
                path = os.path.join(folder, "compressed.bmp")
                with open(path, "wb") as f:
                    f.write(data)
                self.assertIs(self.r.Image.can_load(path), False)
                self.assertEqual(self.refused("System.NotSupportedException", lambda: self.r.Image.load(path)),
                                 "Proxy error(System.NotSupportedException): the stand-in reads and writes only "
                                 "uncompressed BMP and 8-bit PNG images: %s in the file '%s'" % (reason, path))

    def test_a_rectangle_holds_one_value_that_the_road_reads(self):
        r = self.r

        def made(kind, start, *changes):
            def make():
                rect = kind(*start)
                for name, value in changes:
                    setattr(rect, name, value)
                return rect
            return make

        # every way of making or changing one ends at x, y, width, height
        for R, P, S, (x, y, w, h) in ((r.Rectangle, r.Point, r.Size, (1, 2, 3, 4)),
                                      (r.RectangleF, r.PointF, r.SizeF, (1.5, 2.25, 3.5, 4.75))):
            cases = [("four numbers", made(R, (x, y, w, h))),
                     ("location and size", made(R, (P(x, y), S(w, h)))),
                     ("by keyword", lambda: R(location=P(x, y), size=S(w, h))),
                     ("x, y, width, height set", made(R, (), ("x", x), ("y", y), ("width", w), ("height", h))),
                     ("location and size set", made(R, (9, 9, 9, 9), ("location", P(x, y)), ("size", S(w, h)))),
                     # an edge moves alone: left and top keep right and bottom
                     ("left and top set", made(R, (0, 0, x + w, y + h), ("left", x), ("top", y))),
                     ("right and bottom set", made(R, (x, y, 0, 0), ("right", x + w), ("bottom", y + h)))]
            for name, make in cases:
                with self.subTest(name, type=R.__name__):
                    rect = make()
                    self.assertEqual((rect.x, rect.y, rect.width, rect.height), (x, y, w, h))
                    self.assertEqual((rect.left, rect.top, rect.right, rect.bottom), (x, y, x + w, y + h))
                    self.assertEqual((rect.location.x, rect.location.y, rect.size.width, rect.size.height),
                                     (x, y, w, h))
                    self.assertIs(type(rect.location), P)
                    self.assertEqual(rect, R(x, y, w, h))
        self.assertEqual(r.Rectangle(2 ** 31 - 1, 0, 1, 0).right, -2 ** 31)  # as the CLR's Int32 wraps
        # the road reads a rectangle's four numbers, however it was made
        data = gbmp.bmp(9, 3, 24)[0]
        img = self.bmp.BmpImage(io.BytesIO(data))
        area = r.Rectangle(r.Point(3, 1), r.Size(5, 2))
        self.assertEqual(list(img.load_argb_32_pixels(area)), flat(row[3:8] for row in bmp_pixels(data)[1:3]))
        out = io.BytesIO()
        img.save(out, self.o.BmpOptions(), area)
        saved = self.bmp.BmpImage(io.BytesIO(out.getvalue()))
        self.assertEqual(list(saved.load_argb_32_pixels(r.Rectangle(0, 0, 5, 2))),
                         list(img.load_argb_32_pixels(area)))
        bounds = img.bounds
        self.assertEqual((bounds.right, bounds.bottom, bounds.size.width), (9, 3, 9))

    def test_png_images_are_made_through_the_road(self):
        R, ct, PngImage = self.r.Rectangle, self.png.PngColorType, self.png.PngImage
        bmp_data = gbmp.bmp(4, 3, 8, colours=256)[0]
        source = self.bmp.BmpImage(io.BytesIO(bmp_data))
        from_bmp = flat(bmp_pixels(bmp_data))
        png_data, rows = rs.png(4, 3, rs.RGBA)
        path = os.path.join(support.mkdtemp(self), "in.png")
        with open(path, "wb") as f:
            f.write(png_data)
        from_png = flat(png_pixels(rows))
        opaque = [argb(255, (v >> 16) & 255, (v >> 8) & 255, v & 255) for v in from_png]
        options = self.o.PngOptions()
        cases = [("image", lambda: PngImage(source), 24, from_bmp),
                 ("image with alpha", lambda: PngImage(PngImage(path)), 32, from_png),
                 ("image, colour type", lambda: PngImage(source, ct.TRUECOLOR_WITH_ALPHA), 32, from_bmp),
                 ("create_from_image", lambda: PngImage.create_from_image(source), 24, from_bmp),
                 ("create_from_image_with_color_type",
                  lambda: PngImage.create_from_image_with_color_type(PngImage(path), ct.TRUECOLOR), 24, opaque),
                 ("path, colour type", lambda: PngImage(path, ct.TRUECOLOR), 24, opaque),
                 ("create_from_file_with_color_type",
                  lambda: PngImage.create_from_file_with_color_type(path, ct.TRUECOLOR_WITH_ALPHA), 32, from_png),
                 ("create_from_stream", lambda: PngImage.create_from_stream(io.BytesIO(png_data)), 32, from_png),
                 ("size, colour type", lambda: PngImage(4, 3, ct.TRUECOLOR), 24, [argb(255, 0, 0, 0)] * 12),
                 ("create_with_width_height", lambda: PngImage.create_with_width_height(4, 3), 32, [0] * 12),
                 ("create_with_width_height_color_type",
                  lambda: PngImage.create_with_width_height_color_type(4, 3, ct.TRUECOLOR), 24,
                  [argb(255, 0, 0, 0)] * 12),
                 ("options, size", lambda: PngImage(options, 4, 3), 32, [0] * 12),
                 ("create_with_width_height_options",
                  lambda: PngImage.create_with_width_height_options(options, 4, 3), 32, [0] * 12)]
        for name, make, bits, pixels in cases:
            with self.subTest(name):
                img = make()
                self.assertIs(type(img), PngImage)
                self.assertEqual((img.width, img.height, img.bits_per_pixel), (4, 3, bits))
                self.assertIs(img.file_format, self.r.FileFormat.PNG)
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 3))), pixels)
                out = io.BytesIO()
                img.save(out)
                self.assertEqual(rs.decode(out.getvalue())[:3], (4, 3, rs.RGBA if bits == 32 else rs.RGB))
        generic = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        for call in (lambda: PngImage(source, ct.GRAYSCALE), lambda: PngImage(4, 3, ct.INDEXED_COLOR),
                     lambda: PngImage(path, ct.GRAYSCALE_WITH_ALPHA), lambda: PngImage(generic),
                     lambda: PngImage(io.BytesIO(bmp_data))):
            self.refused("System.NotSupportedException", call)

    def test_image_create_makes_the_image_and_its_file(self):
        folder = support.mkdtemp(self)
        FileCreateSource = self.sources.FileCreateSource

        def bmp_options(bits):
            options = self.o.BmpOptions()
            if bits:
                options.bits_per_pixel = bits
            return options

        def png_options(color_type=None):
            options = self.o.PngOptions()
            if color_type is not None:
                options.color_type = color_type
            return options

        ct, FileFormat = self.png.PngColorType, self.r.FileFormat
        cases = [("BmpOptions", bmp_options(0), 32, FileFormat.BMP),
                 ("BmpOptions 8 bits", bmp_options(8), 8, FileFormat.BMP),
                 ("PngOptions", png_options(), 32, FileFormat.PNG),
                 ("PngOptions truecolour", png_options(ct.TRUECOLOR), 24, FileFormat.PNG)]
        for name, options, bits, file_format in cases:
            with self.subTest(name):
                path = os.path.join(folder, name)
                options.source = FileCreateSource(path)
                img = self.r.Image.create(options, 5, 4)
                self.assertIs(type(img), self.r.Image)
                self.assertEqual((img.width, img.height, img.bits_per_pixel), (5, 4, bits))
                self.assertIs(img.file_format, file_format)
                written = self.r.Image.load(path)
                self.assertEqual((written.width, written.height, written.bits_per_pixel, written.file_format),
                                 (5, 4, bits, file_format))
        # an image made on a file saves itself to it, also when it was named
        # relative to a working folder that has changed since
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        elsewhere = support.mkdtemp(self)
        for name in (os.path.join(folder, "drawn.png"), "drawn by name.png"):
            with self.subTest("saved to its file", name=name):
                os.chdir(folder)
                options = png_options()
                options.source = FileCreateSource(name)
                img = self.png.PngImage(options, 3, 2)
                os.chdir(elsewhere)
                img.set_pixel(2, 1, self.r.Color.from_argb(200, 1, 2, 3))
                img.save()
                path = os.path.join(folder, name)
                self.assertEqual(self.png.PngImage(path).get_argb_32_pixel(2, 1), argb(200, 1, 2, 3))
                self.assertEqual(os.listdir(elsewhere), [])
        self.refused("System.NotSupportedException", lambda: self.png.PngImage(3, 2).save())
        refusals = [("no source", None), ("temporal", FileCreateSource(os.path.join(folder, "t"), True)),
                    ("stream source", self.sources.StreamSource(io.BytesIO()))]
        for name, source in refusals:
            with self.subTest("refused", name=name):
                options = bmp_options(0)
                if source is not None:
                    options.source = source
                self.refused("System.NotSupportedException", lambda: self.r.Image.create(options, 5, 4))
        self.assertFalse(os.path.exists(os.path.join(folder, "t")))
        jpeg = self.o.JpegOptions()
        jpeg.source = FileCreateSource(os.path.join(folder, "j"))
        self.refused("System.NotSupportedException", lambda: self.r.Image.create(jpeg, 5, 4))
        self.assertFalse(os.path.exists(os.path.join(folder, "j")))

    def test_other_members_are_refused_by_name(self):
        img = self.png.PngImage(io.BytesIO(rs.png(3, 2, rs.RGB)[0]))
        cases = [(lambda: img.rotate(90.0), "Quarel.Ruzuvud.RasterImage.Rotate"),
                 (lambda: img.resize(2, 2), "Quarel.Ruzuvud.Image.Resize"),
                 (lambda: img.set_argb_32_pixel(0, 0, 0), "Quarel.Ruzuvud.RasterImage.SetArgb32Pixel"),
                 (lambda: img.cache_data(), ".CacheData"),
                 (lambda: img.palette, "the getter of Quarel.Ruzuvud.Image.Palette"),
                 (lambda: img.interlaced, "the getter of Quarel.Ruzuvud.FileFormats.Png.PngImage.Interlaced"),
                 (lambda: setattr(img, "background_color", self.r.Color.from_argb(0)),
                  "the setter of Quarel.Ruzuvud.FileFormats.Png.PngImage.BackgroundColor"),
                 # members of other types do no work on a road image either
                 (lambda: self.r.Graphics(img), "the constructor of Quarel.Ruzuvud.Graphics with its images"),
                 (lambda: self.r.ColorPaletteHelper.get_uniform_color_palette(img),
                  "Quarel.Ruzuvud.ColorPaletteHelper.GetUniformColorPalette with its images")]
        for call, member in cases:
            with self.subTest(member):
                self.assertIn(member, self.refused("System.NotSupportedException", call))
        # stored properties read back, and a script still comes first
        bounds = img.bounds
        self.assertEqual((img.width, img.height, img.has_alpha, bounds.width, bounds.height), (3, 2, False, 3, 2))
        self.gen.script(RASTER, "call_001_Rotate", count=1)
        self.assertIsNone(img.rotate(90.0))
        self.refused("System.NotSupportedException", lambda: img.rotate(90.0))
        self.gen.script(PNG_IMAGE, "get_Width", 7, count=1)
        self.assertEqual(img.width, 7)
        self.assertEqual(img.width, 3)

    def test_bmp_sizes_beyond_the_cap_are_refused_without_overflow(self):
        def header(width, height, bits, size=40):
            if size == 12:
                info = struct.pack("<IHHHH", 12, width, height, 1, bits)
            else:
                info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, 0, 0)
            return b"BM" + struct.pack("<IHHI", 14 + len(info), 0, 0, 14 + len(info)) + info

        cases = [("16 bits, width 2**31-1", header(2 ** 31 - 1, 1, 16), "NotSupported"),
                 ("1 bit, width and height 2**31-1", header(2 ** 31 - 1, 2 ** 31 - 1, 1), "NotSupported"),
                 ("32 bits, 65536 x 65536", header(65536, 65536, 32), "NotSupported"),
                 ("24 bits, top-down 2**31-1 high", header(3, -(2 ** 31 - 1), 24), "NotSupported"),
                 ("old header, 65535 x 32767", header(65535, 32767, 24, size=12), "NotSupported"),
                 ("height -2**31", header(1, -2 ** 31, 24), "IO.InvalidData"),
                 ("width 0", header(0, 1, 24), "IO.InvalidData")]
        for name, data, kind in cases:
            with self.subTest(name):
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), False)
                text = self.refused("System.%sException" % kind, lambda: self.r.Image.load(io.BytesIO(data)))
                self.assertIn("image too large" if kind == "NotSupported" else "bad dimensions", text)
        self.refused("System.OutOfMemoryException", lambda: self.bmp.BmpImage(2 ** 31 - 1, 2, 16, None))

    def test_size_reads_back_on_every_road_image(self):
        bmp_data = gbmp.bmp(5, 3, 8, colours=256)[0]
        images = [self.r.Image.load(io.BytesIO(bmp_data)), self.bmp.BmpImage(io.BytesIO(bmp_data)),
                  self.bmp.BmpImage(5, 3), self.png.PngImage(5, 3),
                  self.png.PngImage(io.BytesIO(rs.png(5, 3, rs.PALETTE, palette=rs.PALETTE_BYTES)[0])),
                  self.png.PngImage(self.bmp.BmpImage(io.BytesIO(bmp_data)))]
        for img in images:
            with self.subTest(type(img).__name__):
                size = img.size
                self.assertIs(type(size), self.r.Size)
                self.assertEqual((size.width, size.height), (5, 3))
                self.assertEqual(size, self.r.Size(5, 3))


if __name__ == "__main__":
    unittest.main()
