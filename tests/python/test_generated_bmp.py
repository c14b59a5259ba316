"""The stand-in's BMP road through the generated Image: loading, detection
and saving of uncompressed BMP files by path and through Python file
objects."""
import io
import os
import struct
import unittest

import support


def bmp(width, height, bits, top_down=False, colours=0, per_metre=(2835, 2835)):
    """An uncompressed BMP file with a recognisable pixel pattern."""
    stride = ((bits * width + 31) // 32) * 4
    rows = bytes((r * 7 + c) % 256 for r in range(height) for c in range(stride))
    palette = bytes((i * 5) % 256 if i % 4 != 3 else 0 for i in range(4 * colours))
    return (file_of(width, -height if top_down else height, bits, rows, palette=palette, per_metre=per_metre),
            rows, stride, palette)


def file_of(width, height, bits, rows, palette=b"", per_metre=(2835, 2835), compression=0, masks=(),
            header=40):
    """A BMP file of those rows; `masks` (bit fields) follow a 40-byte
    header or fill the first fields after it in a longer one."""
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(rows),
                       per_metre[0], per_metre[1], len(palette) // 4, 0)
    info += struct.pack("<%dI" % len(masks), *masks)
    info += bytes(max(0, header - len(info)))
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows


# The header, compression and masks of the BMP files the stand-in writes: 40
# bytes uncompressed, at 32 bits 108 bytes with bit fields and an alpha mask,
# or uncompressed with fourth bytes 0 for an image without alpha.
WRITTEN_HEADER = {32: (108, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000))}


def decode(data):
    """(width, height, bits, palette, bottom-up rows) of a BMP written by the stand-in."""
    assert data[:2] == b"BM"
    size, _, _, offset = struct.unpack_from("<IHHI", data, 2)
    assert size == len(data)
    header, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    opaque = bits == 32 and compression == 0 and not any(data[offset + 3::4])
    expected = (40, 0, ()) if opaque else WRITTEN_HEADER.get(bits, (40, 0, ()))
    masks = struct.unpack_from("<%dI" % len(expected[2]), data, 54)
    assert (header, planes, compression, masks) == (expected[0], 1, expected[1], expected[2]) and height > 0
    return width, height, bits, data[14 + header:offset], data[offset:]


def per_metre(data):
    """The horizontal and vertical pixels per metre of a BMP file."""
    return struct.unpack_from("<ii", data, 38)


class BmpRoadTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r

    def write(self, data):
        path = os.path.join(support.mkdtemp(self), "image.bmp")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_load_by_path_and_by_file_object(self):
        data = bmp(5, 3, 24)[0]
        path = self.write(data)
        with open(path, "rb") as f:
            sources = [path, f, io.BytesIO(data)]
            for source in sources:
                with self.subTest(type(source).__name__):
                    img = self.r.Image.load(source)
                    self.assertIs(type(img), self.r.Image)
                    self.assertEqual((img.width, img.height, img.bits_per_pixel), (5, 3, 24))
                    bounds = img.bounds
                    self.assertEqual((bounds.x, bounds.y, bounds.width, bounds.height), (0, 0, 5, 3))
                    self.assertIs(img.file_format, self.r.FileFormat.BMP)

    def test_detection_leaves_a_file_object_where_it_was(self):
        data = bmp(2, 2, 8, colours=256)[0]
        f = io.BytesIO(b"xx" + data)
        f.seek(2)
        self.assertIs(self.r.Image.can_load(f), True)
        self.assertIs(self.r.Image.get_file_format(f), self.r.FileFormat.BMP)
        self.assertEqual(f.tell(), 2)
        self.assertIs(self.r.Image.can_load(self.write(data)), True)
        for other in (io.BytesIO(b"GIF89a"), io.BytesIO(b"")):
            with self.subTest(other.getvalue()):
                self.assertIs(self.r.Image.can_load(other), False)
                self.assertIs(self.r.Image.get_file_format(other), self.r.FileFormat.UNKNOWN)
        self.assertIs(self.r.Image.can_load(os.path.join(support.mkdtemp(self), "none.bmp")), False)

    def test_what_is_no_uncompressed_bmp_does_not_load(self):
        data = bmp(2, 2, 24)[0]
        rle = data[:30] + struct.pack("<I", 1) + data[34:]
        paletted = bmp(2, 2, 8, colours=256)[0]
        refused, damaged = "System.NotSupportedException", "System.IO.InvalidDataException"
        cases = [(b"not an image", refused, "the stream is neither a BMP nor a PNG image"),
                 (rle, refused, "RLE8 pixel data (BMP compression 1)"),
                 (data[:60], damaged, "truncated pixel data"), (paletted[:100], damaged, "truncated palette"),
                 (data[:40], damaged, "truncated header")]
        # depths the road does not read, even where their rows would fit
        cases += [(bmp(4, 3, bits)[0], refused, "unsupported depth %d" % bits) for bits in (0, 2, 7, 48)]

        def at(content, offset):
            return content[:10] + struct.pack("<I", offset) + content[14:]

        # pixel data that would start inside the headers: the file header,
        # a 40-byte header, the masks after it, a 12-byte core header
        fields = file_of(2, 2, 16, bytes(16), compression=3, masks=(0x7C00, 0x03E0, 0x001F))
        core = b"BM" + struct.pack("<IHHIIHhHH", 26 + 16, 0, 0, 26, 12, 2, 2, 1, 24) + bytes(16)
        for content, offset in ((data, 0), (data, 13), (data, 53), (fields, 54), (fields, 65), (core, 25)):
            cases.append((at(content, offset), damaged, "bad pixel data offset %d" % offset))
        for content, exception, reason in cases:
            with self.subTest(reason):
                self.assertIs(self.r.Image.can_load(io.BytesIO(content)), False)
                with self.assertRaises(RuntimeError) as cm:
                    self.r.Image.load(io.BytesIO(content))
                self.assertTrue(str(cm.exception).startswith("Proxy error(%s): " % exception), cm.exception)
                self.assertIn(reason, str(cm.exception))
        # the headers' own end is where pixel data may start
        for content, offset in ((data, 54), (fields, 66), (core, 26)):
            with self.subTest(offset=offset):
                self.assertEqual(self.r.Image.load(io.BytesIO(at(content, offset))).width, 2)
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image.load(os.path.join(support.mkdtemp(self), "none.bmp"))
        self.assertIn("System.IO.FileNotFoundException", str(cm.exception))

    def test_save_writes_a_valid_bmp_to_a_path_and_to_a_file_object(self):
        cases = [(5, 3, 24, False, 0), (4, 2, 32, True, 0), (3, 3, 8, False, 256),
                 (9, 2, 1, False, 2)]
        for width, height, bits, top_down, colours in cases:
            with self.subTest(bits=bits, top_down=top_down):
                data, rows, stride, palette = bmp(width, height, bits, top_down, colours)
                img = self.r.Image.load(io.BytesIO(data))
                out = io.BytesIO()
                img.save(out)
                path = os.path.join(support.mkdtemp(self), "out.bmp")
                img.save(path)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), out.getvalue())
                w, h, b, saved_palette, pixels = decode(out.getvalue())
                self.assertEqual((w, h, b), (width, height, bits))
                self.assertEqual(saved_palette, palette)
                if top_down:
                    rows = b"".join(rows[i * stride:(i + 1) * stride] for i in reversed(range(height)))
                self.assertEqual(pixels, rows)
                again = self.r.Image.load(io.BytesIO(out.getvalue()))
                self.assertEqual((again.width, again.height, again.bits_per_pixel),
                                 (width, height, bits))

    def test_a_file_of_another_kind_is_neither_a_bmp_nor_a_png(self):
        refused = "Proxy error(System.NotSupportedException): the stand-in reads and writes only uncompressed BMP " \
                  "and 8-bit PNG images: "
        png = b"\x89PNG\r\n\x1a\n" + bytes(30)
        others = [("GIF", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;"), ("JPEG", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"),
                  ("ICO", b"\x00\x00\x01\x00\x01\x00\x10\x10" + bytes(30)), ("empty", b""), ("one byte", b"B")]
        for name, content in others:
            path = self.write(content)
            with self.subTest(name):
                self.assertIs(self.r.Image.can_load(io.BytesIO(content)), False)
                self.assertIs(self.r.Image.can_load(path), False)
                for source, what in ((io.BytesIO(content), "the stream"), (path, "the file '%s'" % path)):
                    with self.assertRaises(RuntimeError) as cm:
                        self.r.Image.load(source)
                    self.assertEqual(str(cm.exception), refused + what + " is neither a BMP nor a PNG image")
                with self.assertRaises(RuntimeError) as cm:
                    self.r.fileformats.bmp.BmpImage(path)
                self.assertEqual(str(cm.exception), refused + "the file '%s' is not a BMP image" % path)
        path = self.write(png)
        with self.assertRaises(RuntimeError) as cm:
            self.r.fileformats.bmp.BmpImage(path)
        self.assertEqual(str(cm.exception), refused + "the file '%s' is a PNG image, not a BMP image" % path)
        # a damaged file of a kind the road reads says so, naming the file
        path = self.write(bmp(2, 2, 24)[0][:60])
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image.load(path)
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.InvalidDataException): damaged BMP file '%s': "
                                            "truncated pixel data" % path)

    def test_resolution_is_read_from_the_file_and_written_back(self):
        R = self.r.Rectangle
        cases = [("300 and 150 dpi", (11811, 5906), (11811 * 0.0254, 5906 * 0.0254)),
                 ("none", (0, 0), (96.0, 96.0)), ("negative", (-5, 2835), (96.0, 2835 * 0.0254)),
                 ("one pixel per metre", (1, 2 ** 31 - 1), (0.0254, (2 ** 31 - 1) * 0.0254))]
        for name, fields, dpi in cases:
            with self.subTest(name):
                data = bmp(4, 2, 24, per_metre=fields)[0]
                path = self.write(data)
                for img in (self.r.fileformats.bmp.BmpImage(path), self.r.fileformats.bmp.BmpImage(io.BytesIO(data)),
                            self.r.fileformats.png.PngImage(self.r.fileformats.bmp.BmpImage(path))):
                    self.assertEqual((img.horizontal_resolution, img.vertical_resolution), dpi)
                written = tuple(f if f > 0 else 3780 for f in fields)  # 96 dpi where the file says none
                for save in (lambda img, out: img.save(out), lambda img, out: img.save(out, self.r.imageoptions.BmpOptions()),
                             lambda img, out: img.save(out, self.r.imageoptions.BmpOptions(), R(1, 0, 2, 2))):
                    out = io.BytesIO()
                    save(self.r.Image.load(path), out)
                    self.assertEqual(per_metre(out.getvalue()), written)
                self.r.Image.load(path).save()
                with open(path, "rb") as f:
                    self.assertEqual(per_metre(f.read()), written)
        # set, then written as pixels per metre, rounded
        img = self.r.fileformats.bmp.BmpImage(io.BytesIO(bmp(4, 2, 8, colours=256)[0]))
        img.set_resolution(300.0, 72.0)
        self.assertEqual((img.horizontal_resolution, img.vertical_resolution), (300.0, 72.0))
        img.vertical_resolution = 600.5
        out = io.BytesIO()
        img.save(out)
        self.assertEqual(per_metre(out.getvalue()), (11811, 23642))
        img.horizontal_resolution = 1.0
        self.assertEqual((img.horizontal_resolution, img.vertical_resolution), (1.0, 600.5))
        # a value no file can hold is refused, and the resolution stays
        for value in (0.0, -72.0, 0.01, float("nan"), float("inf"), 1e10):
            for name, call in (("setter", lambda: setattr(img, "horizontal_resolution", value)),
                               ("set_resolution", lambda: img.set_resolution(72.0, value)),
                               ("constructor", lambda: self.r.fileformats.bmp.BmpImage(
                                   4, 2, 24, None, self.r.fileformats.bmp.BitmapCompression.RGB, 72.0, value))):
                with self.subTest("refused", value=value, call=name):
                    with self.assertRaises(RuntimeError) as cm:
                        call()
                    self.assertTrue(str(cm.exception).startswith(
                        "Proxy error(System.ArgumentOutOfRangeException): "), cm.exception)
                    self.assertEqual((img.horizontal_resolution, img.vertical_resolution), (1.0, 600.5))

    def test_options_resolution_settings_are_written(self):
        """A save or Image.create with options whose resolution_settings are
        set writes that resolution (the image keeps its own); options without
        them write the image's."""
        fmt = self.r.fileformats
        img = fmt.png.PngImage(3, 2)
        for options, load in ((self.r.imageoptions.BmpOptions, fmt.bmp.BmpImage),
                              (self.r.imageoptions.PngOptions, fmt.png.PngImage)):
            with self.subTest(options.__name__):
                opts = options()
                out = io.BytesIO()
                img.save(out, opts)
                self.assertEqual(load(io.BytesIO(out.getvalue())).horizontal_resolution, 3780 * 0.0254)
                opts.resolution_settings = self.r.ResolutionSetting(300.0, 150.0)
                out = io.BytesIO()
                img.save(out, opts)
                saved = load(io.BytesIO(out.getvalue()))
                self.assertEqual((saved.horizontal_resolution, saved.vertical_resolution),
                                 (11811 * 0.0254, 5906 * 0.0254))
                self.assertEqual(img.horizontal_resolution, 96.0)
                path = self.write(b"")
                os.remove(path)
                opts.source = self.r.sources.FileCreateSource(path)
                made = self.r.RasterImage._cast_as(self.r.Image.create(opts, 2, 2)).value
                self.assertEqual((made.horizontal_resolution, load(path).vertical_resolution),
                                 (300.0, 5906 * 0.0254))

    def test_thirty_two_bit_pixels_are_opaque_unless_their_fourth_bytes_say_alpha(self):
        R = self.r.Rectangle
        colours = bytes([10, 20, 30, 0, 40, 50, 60, 0])  # blue, green, red, fourth byte
        some_alpha = bytes([10, 20, 30, 0, 40, 50, 60, 128])
        opaque = [argb_of(255, 30, 20, 10), argb_of(255, 60, 50, 40)]
        masks = (0xFF0000, 0xFF00, 0xFF)
        # has_alpha answers whether alpha is read
        cases = [("fourth bytes all 0", file_of(2, 1, 32, colours), opaque, False),
                 ("one fourth byte set", file_of(2, 1, 32, some_alpha),
                  [argb_of(0, 30, 20, 10), argb_of(128, 60, 50, 40)], True),
                 ("bit fields with an alpha mask", file_of(2, 1, 32, colours, compression=3,
                                                           masks=masks + (0xFF000000,), header=108),
                  [argb_of(0, 30, 20, 10), argb_of(0, 60, 50, 40)], True),
                 ("bit fields without alpha", file_of(2, 1, 32, some_alpha, compression=3, masks=masks), opaque,
                  False),
                 ("16-bit 5-5-5 bit fields", file_of(2, 1, 16, struct.pack("<HH", 0x7C00, 0x001F), compression=3,
                                                     masks=(0x7C00, 0x3E0, 0x1F)),
                  [argb_of(255, 255, 0, 0), argb_of(255, 0, 0, 255)], False)]
        for name, data, pixels, alpha in cases:
            with self.subTest(name):
                img = self.r.fileformats.bmp.BmpImage(io.BytesIO(data))
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 2, 1))), pixels)
                for image in (img, self.r.fileformats.bmp.BmpImage(self.write(data)),
                              self.r.fileformats.bmp.BmpImage(img)):
                    self.assertIs(image.has_alpha, alpha)
                # a save writes the image as it was read, opaque or with alpha,
                # in its own depth, at the 32 bits of fresh BmpOptions, and a
                # part of it
                bmp = self.r.imageoptions.BmpOptions
                for options, bits, part in (((), img.bits_per_pixel, pixels), ((bmp(),), 32, pixels),
                                            ((bmp(), R(1, 0, 1, 1)), 32, pixels[1:])):
                    out = io.BytesIO()
                    img.save(out, *options)
                    again = self.r.fileformats.bmp.BmpImage(io.BytesIO(out.getvalue()))
                    self.assertEqual((again.bits_per_pixel, again.has_alpha), (bits, alpha))
                    self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, len(part), 1))), part)
        # one read opaque keeps a pixel given alpha since
        img = self.r.fileformats.bmp.BmpImage(io.BytesIO(file_of(2, 1, 32, colours)))
        img.set_pixel(1, 0, self.r.Color.from_argb(argb_of(64, 1, 2, 3)))
        out = io.BytesIO()
        img.save(out)
        again = self.r.fileformats.bmp.BmpImage(io.BytesIO(out.getvalue()))
        self.assertIs(again.has_alpha, True)
        self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 2, 1))), [opaque[0], argb_of(64, 1, 2, 3)])
        # a PngImage of an image read opaque keeps the alpha it is given, and saves it
        copy = self.r.fileformats.png.PngImage(self.r.fileformats.bmp.BmpImage(io.BytesIO(file_of(2, 1, 32, colours))))
        copy.set_pixel(1, 0, self.r.Color.from_argb(argb_of(64, 1, 2, 3)))
        out = io.BytesIO()
        copy.save(out)
        self.assertEqual(list(self.r.fileformats.png.PngImage(io.BytesIO(out.getvalue())).load_argb_32_pixels(
            R(0, 0, 2, 1))), [opaque[0], argb_of(64, 1, 2, 3)])
        # the road's own images keep their alpha through a file, a fully transparent one too
        transparent = self.r.fileformats.png.PngImage(3, 2)
        half = self.r.fileformats.png.PngImage(3, 2)
        half.save_argb_32_pixels(R(0, 0, 3, 2), [argb_of(a, 1, 2, 3) for a in (0, 1, 127, 128, 254, 255)])
        for name, source in (("transparent", transparent), ("half", half)):
            image = self.r.fileformats.bmp.BmpImage(source)
            want = list(source.load_argb_32_pixels(R(0, 0, 3, 2)))
            path = os.path.join(support.mkdtemp(self), "alpha.bmp")
            image.save(path)
            out = io.BytesIO()
            image.save(out, self.r.imageoptions.BmpOptions())
            for again in (self.r.fileformats.bmp.BmpImage(path), self.r.fileformats.bmp.BmpImage(
                    io.BytesIO(out.getvalue()))):
                with self.subTest("kept", image=name):
                    self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 3, 2))), want)
        refusals = [("5-6-5", file_of(2, 1, 16, bytes(4), compression=3, masks=(0xF800, 0x7E0, 0x1F)),
                     "16-bit bit fields 0000F800 000007E0 0000001F"),
                    ("5-5-5 with an alpha bit", file_of(2, 1, 16, bytes(4), compression=6,
                                                        masks=(0x7C00, 0x3E0, 0x1F, 0x8000)),
                     "16-bit bit fields 00007C00 000003E0 0000001F 00008000"),
                    ("red and blue swapped", file_of(2, 1, 32, colours, compression=3, masks=(0xFF, 0xFF00, 0xFF0000)),
                     "32-bit bit fields 000000FF 0000FF00 00FF0000"),
                    ("bit fields at 24 bits", file_of(2, 1, 24, bytes(8), compression=3, masks=masks),
                     "24-bit bit fields"),
                    ("truncated masks", file_of(2, 1, 32, b"", compression=3)[:60], "truncated header")]
        for name, data, reason in refusals:
            with self.subTest("refused", case=name):
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), False)
                with self.assertRaises(RuntimeError) as cm:
                    self.r.Image.load(io.BytesIO(data))
                self.assertIn(reason, str(cm.exception))


def argb_of(a, r, g, b):
    v = a << 24 | r << 16 | g << 8 | b
    return v - (1 << 32) if v & 0x80000000 else v


if __name__ == "__main__":
    unittest.main()
