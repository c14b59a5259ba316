"""The stand-in's PNG road beside its BMP road: loading and detection of
8-bit grayscale, truecolour (with alpha) and palette PNGs, saving as a
truecolour PNG, PngImage and BmpImage made through the road, and what stays
refused."""
import io
import os
import struct
import unittest
import zlib

import format_support as fs
import support
import test_generated_bmp as gbmp

GRAY, RGB, PALETTE, RGBA = 0, 2, 3, 6
CHANNELS = {GRAY: 1, RGB: 3, PALETTE: 1, 4: 2, RGBA: 4}


def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filtered(rows, bpp):
    """The scanlines, each with the next of the five filters in turn."""
    out, prior = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        line = bytearray()
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            line.append((v - pred) % 256)
        out += bytes([kind]) + bytes(line)
        prior = row
    return out


def png(width, height, colour_type, palette=b"", trns=b"", depth=8, interlace=0, extra=b"", span=None):
    """A PNG of a recognisable pattern of samples below span (by default the
    number of colours, or 256): (file, rows of samples)."""
    n = CHANNELS[colour_type]
    span = span or len(palette) // 3 or 256
    rows = [bytes(((y * 31 + x * 7 + k * 50) % span) for x in range(width) for k in range(n))
            for y in range(height)]
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    data = zlib.compress(filtered(rows, n))
    body = chunk(b"IHDR", ihdr) + extra
    if palette:
        body += chunk(b"PLTE", palette)
    if trns:
        body += chunk(b"tRNS", trns)
    # the image data split over two chunks
    body += chunk(b"IDAT", data[:5]) + chunk(b"IDAT", data[5:]) + chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body, rows


def decode(data):
    """(width, height, colour type, rows of samples) of a PNG the road wrote."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, []
    while at < len(data):
        length, = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF
        chunks.append((kind, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b"")
    width, height, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, comp, filt, inter) == (8, 0, 0, 0) and ctype in (RGB, RGBA)
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    line = width * CHANNELS[ctype] + 1
    assert len(raw) == line * height and all(raw[y * line] == 0 for y in range(height))
    return width, height, ctype, [raw[y * line + 1:(y + 1) * line] for y in range(height)]


PALETTE_BYTES = bytes((i * 37 + k * 11) % 256 for i in range(5) for k in range(3))


def expected_rgba(colour_type, rows, palette=b"", trns=b""):
    """The rows as red, green, blue, alpha samples."""
    out = []
    for row in rows:
        line = bytearray()
        for x in range(len(row) // CHANNELS[colour_type]):
            s = row[x * CHANNELS[colour_type]:(x + 1) * CHANNELS[colour_type]]
            if colour_type == GRAY:
                line += bytes([s[0]] * 3 + [0 if trns and s[0] == trns[1] else 255])
            elif colour_type == PALETTE:
                i = s[0]
                line += palette[i * 3:i * 3 + 3] + bytes([trns[i] if i < len(trns) else 255])
            elif colour_type == RGB:
                line += s + (b"\x00" if trns and s == trns[1::2] else b"\xff")
            else:
                line += s
        out.append(bytes(line))
    return out


def rgba_of(ctype, rows):
    if ctype == RGBA:
        return rows
    return [b"".join(r[i:i + 3] + b"\xff" for i in range(0, len(r), 3)) for r in rows]


CASES = [("grayscale", GRAY, {}, 8, False),
         ("truecolour", RGB, {}, 24, False),
         ("truecolour with alpha", RGBA, {}, 32, True),
         ("palette", PALETTE, {"palette": PALETTE_BYTES}, 8, False),
         ("palette with transparency", PALETTE, {"palette": PALETTE_BYTES, "trns": b"\x00\x80"}, 8, True),
         # the key colour of the sample pattern's pixel (1, 0): 7 (grey), 7, 57, 107 (red, green, blue)
         ("grayscale with a key colour", GRAY, {"trns": b"\x00\x07"}, 8, True),
         ("truecolour with a key colour", RGB, {"trns": b"\x00\x07\x00\x39\x00\x6b"}, 24, True)]


class PngRoadTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        from quarel.ruzuvud import imageoptions
        cls.r, cls.o = r, imageoptions
        cls.png = r.fileformats.png
        cls.bmp = r.fileformats.bmp

    def write(self, data, name="image.png"):
        path = os.path.join(support.mkdtemp(self), name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assertRefused(self, call):
        with self.assertRaises(RuntimeError) as cm:
            call()
        self.assertTrue(str(cm.exception).startswith("Proxy error(System.NotSupportedException): "),
                        cm.exception)

    def test_each_kind_loads_and_saves_as_truecolour(self):
        for name, ctype, extra, bits, alpha in CASES:
            with self.subTest(name):
                data, rows = png(7, 6, ctype, **extra)
                path = self.write(data)
                for source in (path, io.BytesIO(data)):
                    img = self.r.Image.load(source)
                    self.assertEqual((img.width, img.height, img.bits_per_pixel), (7, 6, bits))
                    self.assertIs(img.file_format, self.r.FileFormat.PNG)
                    b = img.bounds
                    self.assertEqual((b.x, b.y, b.width, b.height), (0, 0, 7, 6))
                out = io.BytesIO()
                img.save(out)
                w, h, saved_type, saved = decode(out.getvalue())
                self.assertEqual((w, h, saved_type), (7, 6, RGBA if alpha else RGB))
                self.assertEqual(rgba_of(saved_type, saved), expected_rgba(ctype, rows, **extra))
                target = os.path.join(support.mkdtemp(self), "out.png")
                img.save(target)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), out.getvalue())

    def test_detection_of_png_files(self):
        data = png(2, 2, RGB)[0]
        f = io.BytesIO(b"xyz" + data)
        f.seek(3)
        self.assertIs(self.r.Image.can_load(f), True)
        self.assertIs(self.r.Image.get_file_format(f), self.r.FileFormat.PNG)
        self.assertEqual(f.tell(), 3)
        self.assertIs(self.r.Image.can_load(self.write(data)), True)
        self.assertIs(self.r.Image.get_file_format(self.write(data)), self.r.FileFormat.PNG)

    def test_what_the_road_does_not_read_is_refused(self):
        good = png(3, 2, RGB)[0]
        bad_crc = bytearray(good)
        bad_crc[30] ^= 1                    # inside IHDR
        header = chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, RGB, 0, 0, 0))
        refused, damaged = "System.NotSupportedException", "System.IO.InvalidDataException"
        cases = [("interlaced", png(3, 2, RGB, interlace=1)[0], refused, "interlaced"),
                 ("16 bits", png(3, 2, RGB, depth=16)[0], refused, "only 8-bit"),
                 ("grey with alpha", png(3, 2, 4)[0], refused, "only 8-bit"),
                 ("unknown critical chunk", png(3, 2, RGB, extra=chunk(b"ABCD", b""))[0], refused,
                  "unknown critical chunk ABCD"),
                 ("checksum", bytes(bad_crc), damaged, "chunk checksum mismatch"),
                 ("truncated", good[:-20], damaged, "truncated chunk"),
                 ("no palette", png(3, 2, PALETTE, span=2)[0], damaged, "palette image without a palette"),
                 ("index beyond the palette", png(9, 9, PALETTE, palette=PALETTE_BYTES[:6], span=5)[0], damaged,
                  "palette index out of range"),
                 ("no image data", good[:8] + header + chunk(b"IEND", b""), damaged, "damaged image data"),
                 ("short key colour", png(3, 2, RGB, trns=b"\x00\x07")[0], damaged, "bad tRNS chunk"),
                 ("key colour beyond 8 bits", png(3, 2, GRAY, trns=b"\x01\x07")[0], damaged, "bad tRNS chunk")]
        for name, data, exception, reason in cases:
            with self.subTest(name):
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), False)
                self.assertIs(self.r.Image.get_file_format(io.BytesIO(data)), self.r.FileFormat.UNKNOWN)
                with self.assertRaises(RuntimeError) as cm:
                    self.r.Image.load(io.BytesIO(data))
                self.assertTrue(str(cm.exception).startswith("Proxy error(%s): " % exception), cm.exception)
                self.assertIn(reason, str(cm.exception))
        # an ancillary chunk of no known kind is skipped
        img = self.r.Image.load(io.BytesIO(png(3, 2, RGB, extra=chunk(b"teXt", b"a\0b"))[0]))
        self.assertEqual(img.width, 3)

    def test_options_choose_the_written_format(self):
        data, rows, stride, _ = gbmp.bmp(3, 2, 24)
        from_bmp = self.r.Image.load(io.BytesIO(data))
        from_png = self.r.Image.load(io.BytesIO(png(3, 2, RGBA)[0]))
        ct = self.png.PngColorType
        cases = [(from_bmp, {}, RGB), (from_png, {}, RGBA),
                 (from_bmp, {"color_type": ct.TRUECOLOR_WITH_ALPHA}, RGBA),
                 (from_png, {"color_type": ct.TRUECOLOR}, RGB),
                 (from_png, {"bit_depth": 8}, RGBA)]
        for image, settings, want in cases:
            with self.subTest(settings, bits=image.bits_per_pixel):
                options = self.o.PngOptions()
                for k, v in settings.items():
                    setattr(options, k, v)
                out = io.BytesIO()
                image.save(out, options)
                w, h, ctype, saved = decode(out.getvalue())
                self.assertEqual((w, h, ctype), (3, 2, want))
        # the BMP's pixels, blue-green-red bottom-up, as red-green-blue top-down
        out = io.BytesIO()
        from_bmp.save(out, self.o.PngOptions())
        saved = decode(out.getvalue())[3]
        for y in range(2):
            bmp_row = rows[(1 - y) * stride:(1 - y) * stride + 9]
            self.assertEqual(saved[y], b"".join(bmp_row[i:i + 3][::-1] for i in range(0, 9, 3)))
        # and the PNG as a BMP
        out = io.BytesIO()
        from_png.save(out, self.o.BmpOptions())
        self.assertEqual(gbmp.decode(out.getvalue())[:3], (3, 2, 32))
        refusals = [{"color_type": ct.GRAYSCALE}, {"color_type": ct.INDEXED_COLOR}, {"bit_depth": 16}]
        for settings in refusals:
            with self.subTest("refused", settings=settings):
                options = self.o.PngOptions()
                for k, v in settings.items():
                    setattr(options, k, v)
                out = io.BytesIO()
                self.assertRefused(lambda: from_png.save(out, options))
                self.assertEqual(out.getvalue(), b"")
        self.assertRefused(lambda: from_png.save(io.BytesIO(), self.o.JpegOptions()))

    def test_png_images_made_through_the_road(self):
        data, rows = png(4, 3, RGB)
        path = self.write(data)
        for make in (lambda: self.png.PngImage(path), lambda: self.png.PngImage(io.BytesIO(data))):
            img = make()
            self.assertEqual((img.width, img.height, img.bits_per_pixel, img.has_alpha), (4, 3, 24, False))
            out = io.BytesIO()
            img.save(out)
            self.assertEqual(decode(out.getvalue())[3], rows)
        canvas = self.png.PngImage(5, 2)
        self.assertEqual((canvas.width, canvas.height, canvas.bits_per_pixel), (5, 2, 32))
        self.assertIs(canvas.file_format, self.r.FileFormat.PNG)
        out = io.BytesIO()
        canvas.save(out)
        self.assertEqual(decode(out.getvalue()), (5, 2, RGBA, [bytes(20)] * 2))
        self.assertRefused(lambda: self.png.PngImage(io.BytesIO(gbmp.bmp(2, 2, 24)[0])))
        with self.assertRaises(RuntimeError):
            self.png.PngImage(0, 5)

    def test_bmp_images_made_through_the_road(self):
        data, rows, stride, palette = gbmp.bmp(5, 3, 8, colours=256)
        path = self.write(data, "image.bmp")
        bmp, rgb = self.bmp.BmpImage, self.bmp.BitmapCompression.RGB
        cases = [(lambda: bmp(path), 8), (lambda: bmp(io.BytesIO(data)), 8),
                 (lambda: bmp.create_from_stream(io.BytesIO(data)), 8),
                 (lambda: bmp(path, 24, rgb, 96.0, 96.0), 24),
                 (lambda: bmp.create_from_stream_with_params(io.BytesIO(data), 32, rgb, 72.0, 72.0), 32),
                 (lambda: bmp.create_from_file_with_params(path, 8, rgb, 72.0, 72.0), 8),
                 (lambda: bmp.create_from_image(self.r.Image.load(path)), 8),
                 (lambda: bmp.create_from_image_with_params(self.r.Image.load(path), 24, rgb, 1.0, 2.0), 24)]
        for make, bits in cases:
            with self.subTest(bits=bits):
                img = make()
                self.assertIs(type(img), bmp)
                self.assertEqual((img.width, img.height, img.bits_per_pixel), (5, 3, bits))
                out = io.BytesIO()
                img.save(out)
                w, h, b, saved_palette, pixels = gbmp.decode(out.getvalue())
                self.assertEqual((w, h, b), (5, 3, bits))
                if bits == 8:
                    self.assertEqual((pixels, saved_palette), (rows, palette))
        deep = bmp(path, 24, rgb, 96.0, 48.0)
        self.assertEqual((deep.horizontal_resolution, deep.vertical_resolution), (96.0, 48.0))
        for make, bits in ((lambda: bmp(4, 2), 24), (lambda: bmp(4, 2, 8, None), 8),
                           (lambda: bmp(4, 2, 32, None, rgb, 72.0, 72.0), 32)):
            with self.subTest("canvas", bits=bits):
                img = make()
                out = io.BytesIO()
                img.save(out)
                w, h, b, _, pixels = gbmp.decode(out.getvalue())
                self.assertEqual((w, h, b), (4, 2, bits))
                self.assertEqual(pixels, bytes(len(pixels)))
        png_data = png(2, 2, RGB)[0]
        refusals = [lambda: bmp(io.BytesIO(png_data)),
                    lambda: bmp(4, 2, 24, None, self.bmp.BitmapCompression.RLE8, 1.0, 1.0),
                    lambda: bmp(4, 2, 8, self.r.ColorPalette([0, -1])),
                    lambda: bmp(4, 2, 3, None), lambda: bmp(path, 16, rgb, 1.0, 1.0)]
        for i, call in enumerate(refusals):
            with self.subTest("refused", case=i):
                self.assertRefused(call)
        # a PNG image of the road becomes a BMP one
        converted = bmp.create_from_image(self.png.PngImage(2, 2))
        self.assertEqual((converted.bits_per_pixel, converted.file_format), (32, self.r.FileFormat.BMP))


    def test_repeated_use_keeps_no_handle(self):
        import gc
        import quarel_standin
        data = png(3, 3, PALETTE, palette=PALETTE_BYTES)[0]
        bmp_data = gbmp.bmp(3, 2, 24)[0]

        def once():
            img = self.r.Image.load(io.BytesIO(data))
            img.save(io.BytesIO())
            img.save(io.BytesIO(), self.o.BmpOptions())
            self.png.PngImage(2, 2).save(io.BytesIO(), self.o.PngOptions())
            self.bmp.BmpImage.create_from_image(self.bmp.BmpImage(io.BytesIO(bmp_data)))
            try:
                self.r.Image.load(io.BytesIO(data[:-20]))
            except RuntimeError:
                pass

        fs.assert_repeats_keep_handles(self, once)


if __name__ == "__main__":
    unittest.main()
