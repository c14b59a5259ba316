"""The stand-in's PNG road beside its BMP road: loading and detection of
8-bit grayscale, truecolour (with alpha) and palette PNGs, their key colours
and palette transparency, saving as a truecolour PNG with the file's
resolution and kept chunks, PngImage and BmpImage made through the road,
what fresh PngOptions and BmpOptions read and write, and what stays
refused."""
import io
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import zlib

import format_support as fs
import support
import test_generated_bmp as gbmp
from road_support import (CASES, CHANNELS, GRAY, PALETTE, PALETTE_BYTES, RGB, RGBA, Deflate, Trickle, argb, chunk,
                          chunks_of, decode, expected_rgba, filtered, png, zlib_wrapped)

def rgba_of(ctype, rows):
    if ctype == RGBA:
        return rows
    return [b"".join(r[i:i + 3] + b"\xff" for i in range(0, len(r), 3)) for r in rows]


# What the road says it reads when it refuses a PNG of another kind.
READ_KINDS = "it reads only 8-bit grayscale, truecolour, truecolour with alpha and palette PNG images"


class RoadCase(unittest.TestCase):
    """The module, the road's helpers and a temporary folder."""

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

    def saved(self, image, *options):
        out = io.BytesIO()
        image.save(out, *options)
        return out.getvalue()

    def refused(self, call, exception="System.NotSupportedException"):
        with self.assertRaises(RuntimeError) as cm:
            call()
        text = str(cm.exception)
        self.assertTrue(text.startswith("Proxy error(%s): " % exception), text)
        return text


class PngRoadTest(RoadCase):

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
                 ("16 bits", png(3, 2, RGB, depth=16)[0], refused, READ_KINDS + ", not the 16-bit truecolour image"),
                 ("4-bit palette", png(3, 2, PALETTE, palette=PALETTE_BYTES, depth=4)[0], refused,
                  READ_KINDS + ", not the 4-bit palette image"),
                 ("grey with alpha", png(3, 2, 4)[0], refused,
                  READ_KINDS + ", not the 8-bit grayscale with alpha image"),
                 ("unknown critical chunk", png(3, 2, RGB, extra=chunk(b"ABCD", b""))[0], refused,
                  "unknown critical chunk ABCD"),
                 ("checksum", bytes(bad_crc), damaged, "chunk checksum mismatch"),
                 ("truncated", good[:-20], damaged, "truncated chunk"),
                 ("no palette", png(3, 2, PALETTE, span=2)[0], damaged, "palette image without a palette"),
                 ("no image data", good[:8] + header + chunk(b"IEND", b""), damaged, "damaged image data")]
        for name, data, exception, reason in cases:
            with self.subTest(name):
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), False)
                # a PNG the road does not decode is a PNG all the same
                self.assertIs(self.r.Image.get_file_format(io.BytesIO(data)), self.r.FileFormat.PNG)
                with self.assertRaises(RuntimeError) as cm:
                    self.r.Image.load(io.BytesIO(data))
                self.assertTrue(str(cm.exception).startswith("Proxy error(%s): " % exception), cm.exception)
                self.assertIn(reason, str(cm.exception))
        # by path, the refusal names the file
        for name, data in (("16-bit truecolour image", png(3, 2, RGB, depth=16)[0]),
                           ("8-bit grayscale with alpha image", png(3, 2, 4)[0])):
            with self.subTest("by path", kind=name):
                path = self.write(data)
                self.assertEqual(self.refused(lambda: self.r.Image.load(path)),
                                 "Proxy error(System.NotSupportedException): the stand-in reads and writes only "
                                 "uncompressed BMP and 8-bit PNG images: %s, not the %s in the file '%s'"
                                 % (READ_KINDS, name, path))
        # an ancillary chunk of no known kind is skipped
        img = self.r.Image.load(io.BytesIO(png(3, 2, RGB, extra=chunk(b"teXt", b"a\0b"))[0]))
        self.assertEqual(img.width, 3)

    def test_a_chunk_type_is_shown_whole_with_its_bytes_escaped(self):
        """The refusal of an unknown critical chunk shows each byte of its
        type, a NUL among them, and goes on to name the file."""
        for kind, shown in ((b"A\0CD", "A\\x00CD"), (b"\x00\x01\x7f\xff", "\\x00\\x01\\x7f\\xff"),
                            (b"AB\\D", "AB\\x5cD"), (b"ABCD", "ABCD")):
            with self.subTest(shown):
                path = self.write(png(3, 2, RGB, extra=chunk(kind, b""))[0])
                self.assertEqual(self.refused(lambda: self.r.Image.load(path)),
                                 "Proxy error(System.NotSupportedException): the stand-in reads and writes only "
                                 "uncompressed BMP and 8-bit PNG images: unknown critical chunk %s in the file "
                                 "'%s'" % (shown, path))

    def test_image_data_past_the_rows_and_a_file_without_iend_are_read(self):
        """Image data past the scanlines is not read, and a file whose chunks
        end without IEND is read when its image data is whole, as other
        decoders read them; a stream or file cut short stays refused."""
        R = self.r.Rectangle
        rows = png(3, 2, RGB)[1]
        raw = filtered(rows, 3)
        start = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, RGB, 0, 0, 0))
        end, text = chunk(b"IEND", b""), chunk(b"tEXt", b"a\0b")

        def idat(*parts):
            return b"".join(chunk(b"IDAT", p) for p in parts)

        packed = zlib.compress(raw)

        def wrapped(method, flags, body=packed[2:]):
            """The deflate data of `body` behind a zlib header of these
            bytes, its check bits made to fit."""
            flags = flags & 0xE0
            return bytes([method, flags + (31 - (method << 8 | flags) % 31) % 31]) + body

        small_window = zlib.compressobj(wbits=9)
        small_window = small_window.compress(raw) + small_window.flush()
        read = [("more scanline data than the rows", idat(zlib.compress(raw + bytes(range(40)))) + end),
                ("the checksum in a chunk of its own", idat(packed[:-4], packed[-4:]) + end),
                ("the image data a byte to a chunk", idat(*[packed[i:i + 1] for i in range(len(packed))]) + end),
                ("a header of a 512-byte window", idat(small_window) + end),
                ("bytes after the end of the stream", idat(packed, b"\x01\x02\x03") + end),
                ("no IEND after the image data", idat(packed[:5], packed[5:])),
                ("no IEND after a chunk past the image data", idat(packed) + text),
                ("no IEND, more scanline data than the rows", idat(zlib.compress(raw + bytes(7))))]
        want = [argb(255, *r[x * 3:x * 3 + 3]) for r in rows for x in range(3)]
        for name, body in read:
            with self.subTest(name):
                data = start + body
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), True)
                img = self.png.PngImage(self.write(data))
                self.assertEqual((img.width, img.height, img.bits_per_pixel), (3, 2, 24))
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 3, 2))), want)
                self.assertEqual(rgba_of(RGB, decode(self.saved(img))[3]), rgba_of(RGB, rows))
        short = zlib.compress(raw[:-1])
        damaged = [("a stream that ends before the rows", idat(short) + end, "damaged image data"),
                   ("a stream without its checksum", idat(packed[:-4]) + end, "damaged image data"),
                   ("a checksum that does not match", idat(packed[:-1] + bytes([packed[-1] ^ 1])) + end,
                    "damaged image data"),
                   ("a header that fails its check", idat(bytes([packed[0], packed[1] ^ 1]) + packed[2:]) + end,
                    "damaged image data"),
                   ("a method other than deflate", idat(wrapped(0x79, 0)) + end, "damaged image data"),
                   ("a window past 32 KiB", idat(wrapped(0x88, 0)) + end, "damaged image data"),
                   ("a preset dictionary", idat(wrapped(0x78, 0x20, b"\0\0\0\1" + packed[2:])) + end,
                    "damaged image data"),
                   # deflate data that would inflate whole without the flag
                   ("the flag of a preset dictionary", idat(wrapped(0x78, 0x20)) + end, "damaged image data"),
                   ("no IEND, a stream cut in its checksum", idat(packed[:-2]), "truncated chunk"),
                   ("no IEND, a stream that ends before the rows", idat(short), "truncated chunk"),
                   ("no IEND, a stream cut short", idat(packed[:-6]), "truncated chunk"),
                   ("no IEND, a chunk cut short", idat(packed) + text[:-1], "truncated chunk"),
                   ("no image data and no IEND", text, "truncated chunk"),
                   # a length whose end lies past 2**32 when the chunk's 12
                   # other bytes are counted
                   ("a chunk of length 0xFFFFFFF8", idat(packed) + struct.pack(">I", 0xFFFFFFF8) + b"tEXtabc",
                    "truncated chunk")]
        for name, body, reason in damaged:
            with self.subTest(name):
                self.assertIs(self.r.Image.can_load(io.BytesIO(start + body)), False)
                text_of = self.refused(lambda: self.r.Image.load(io.BytesIO(start + body)),
                                       "System.IO.InvalidDataException")
                self.assertIn(reason, text_of)

    def test_a_stream_past_the_scanlines_loads_wherever_it_ends(self):
        """A stream that holds more than the scanlines loads once they are
        filled, whatever follows them and wherever its data ends: with or
        without its checksum, the data past them inflated in the chunk that
        ends the scanlines or in the next, zlib holding the rest when the
        last scanline fills or not yet having read it."""
        R = self.r.Rectangle
        width, height = 5552, 3
        raw = bytes((width + 1) * height)
        start = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, GRAY, 0, 0, 0))

        def past(extra):
            return zlib.compress(raw + bytes(extra))

        def idat(packed, *cuts):
            ends = list(cuts) + [len(packed)]
            return b"".join(chunk(b"IDAT", packed[a:b]) for a, b in zip([0] + ends, ends))

        # 7 zero bytes past the zero scanlines: one match runs past their
        # end, and zlib has taken in every byte of the stream but its
        # checksum when the last scanline fills, the rest of that match held
        seven, more = past(7)[:-4], past(300)[:-4]
        rows = [("7 bytes past them, no checksum", idat(seven)),
                ("7 bytes past them, no checksum, in two chunks", idat(seven, len(seven) // 2)),
                ("7 bytes past them, no checksum, its last byte a chunk of its own", idat(seven, len(seven) - 1)),
                ("7 bytes past them, no checksum, a byte to a chunk", idat(seven, *range(1, len(seven)))),
                ("7 bytes past them, a byte of the checksum", idat(past(7)[:-3])),
                ("7 bytes past them, with the checksum", idat(past(7))),
                ("300 bytes past them, no checksum", idat(more)),
                ("300 bytes past them, no checksum, its last byte a chunk of its own", idat(more, len(more) - 1)),
                ("300 bytes past them, a byte of the checksum", idat(past(300)[:-3]))]
        want = [argb(255, 0, 0, 0)] * (width * height)
        for name, body in rows:
            for end in ("IEND", "no IEND"):
                with self.subTest(name, end=end):
                    data = start + body + (chunk(b"IEND", b"") if end == "IEND" else b"")
                    self.assertIs(self.r.Image.can_load(io.BytesIO(data)), True)
                    img = self.png.PngImage(self.write(data))
                    self.assertEqual((img.width, img.height), (width, height))
                    self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, width, height))), want)

    def test_a_match_past_the_scanlines_is_not_read(self):
        """A match right after the scanlines is data past them, which is not
        read, even where it reaches back before the stream's start (which
        zlib refuses to copy): the file loads at each size of scanlines a
        match can reach past, wherever the stream then ends and however its
        chunks split it, from a path and from streams, which are left just
        after the image."""
        # width, height, colour type, and how far back the match reaches
        sizes = [(1, 1, GRAY, 100),
                 (3, 2, RGB, 21),  # a byte before the stream's start
                 (60, 60, RGBA, 20000),
                 (180, 180, GRAY, 32768)]  # as far as deflate reaches, past 32,580 bytes of scanlines
        for width, height, ctype, distance in sizes:
            rows = png(width, height, ctype)[1]
            raw = filtered(rows, CHANNELS[ctype])
            coded = Deflate().block().literals(raw).match(3, distance)
            # the stream's bytes up to the one that holds the match's last bit
            cut = 2 + (len(coded.bits) + 7) // 8
            whole = zlib_wrapped(coded.end().data(), raw)
            with self.assertRaisesRegex(zlib.error, "invalid distance too far back"):
                zlib.decompress(whole)
            start = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, ctype, 0, 0, 0))

            def idat(packed, *cuts):
                ends = list(cuts) + [len(packed)]
                return b"".join(chunk(b"IDAT", packed[a:b]) for a, b in zip([0] + ends, ends))

            streams = [("the block's end and the checksum after it", idat(whole)),
                       ("the match the last of its chunk", idat(whole, cut)),
                       ("the stream's last 16 bytes a byte to a chunk",
                        idat(whole, *range(len(whole) - 16, len(whole)))),
                       ("the stream ending with the match", idat(whole[:cut])),
                       ("the stream ending with the match, its last byte a chunk of its own",
                        idat(whole[:cut], cut - 1))]
            want = expected_rgba(ctype, rows)
            for name, body in streams:
                for end in ("IEND", "no IEND"):
                    with self.subTest(name, size=(width, height), end=end):
                        data = start + body + (chunk(b"IEND", b"") if end == "IEND" else b"")
                        self.assertIs(self.r.Image.can_load(io.BytesIO(data)), True)
                        sources = [self.write(data), io.BytesIO(data)]
                        if end == "IEND":
                            sources += [io.BytesIO(data + b"after"), Trickle(data + b"after", 5)]
                        for source in sources:
                            img = self.png.PngImage(source)
                            self.assertEqual((img.width, img.height), (width, height))
                            if isinstance(source, io.BytesIO):
                                self.assertEqual(source.tell(), len(data))
                            elif isinstance(source, Trickle):
                                self.assertEqual(source.at, len(data))
                            saved_type, saved = decode(self.saved(img))[2:]
                            self.assertTrue(rgba_of(saved_type, saved) == want)

    def test_the_codes_before_the_first_byte_past_the_scanlines_are_read(self):
        """What the stream holds before the first byte it gives past the
        scanlines is read, as a single inflate into them reads it and as
        other decoders do: a block header or a code there that deflate does
        not have is damaged image data.  A match within the scanlines that
        reaches back before the stream's start is too."""
        rows = png(3, 2, RGB)[1]
        raw = filtered(rows, 3)
        start = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, RGB, 0, 0, 0))

        def block_after(kind):
            """The scanlines in a block that is not the last, and after it a
            block of the type `kind`."""
            return Deflate().block(last=False).literals(raw).end().block(kind=kind)

        stored = block_after(0)
        stored.put(0, -len(stored.bits) % 8).put(5, 16).put(5, 16)  # its length's complement is not 5
        streams = [("a block of a type deflate does not have", block_after(3).end()),
                   ("a stored block whose lengths do not match", stored.literals(bytes(5))),
                   ("a distance code deflate does not have",
                    Deflate().block().literals(raw).symbol(257).code(30, 5).end()),
                   ("a length code deflate does not have", Deflate().block().literals(raw).symbol(286).end()),
                   ("a match within the scanlines that reaches before the stream's start",
                    Deflate().block().literals(raw[:-1]).match(3, 100).end())]
        for name, coded in streams:
            with self.subTest(name):
                packed = zlib_wrapped(coded.data(), raw)
                with self.assertRaises(zlib.error):
                    zlib.decompress(packed)
                data = start + chunk(b"IDAT", packed) + chunk(b"IEND", b"")
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), False)
                text = self.refused(lambda: self.r.Image.load(io.BytesIO(data)), "System.IO.InvalidDataException")
                self.assertIn("damaged image data", text)

    def test_every_filter_at_widths_around_a_register(self):
        """Random samples through each of the five filters, at widths whose
        scanlines end before, at and past each 16 bytes the decoder takes
        together, load as they were."""
        import random
        rng = random.Random(76)
        every_index = bytes(range(256)) * 3
        # samples of a few values too, where every tie of Paeth's distances comes often
        for ctype, span in [(c, s) for c in (GRAY, RGB, RGBA, PALETTE) for s in (256, 4)]:
            extra = {"palette": every_index} if ctype == PALETTE else {}
            for width in (1, 4, 5, 6, 10, 11, 16, 21, 37):
                with self.subTest(colour_type=ctype, span=span, width=width):
                    n = CHANNELS[ctype]
                    rows = [bytes(rng.randrange(span) for _ in range(width * n)) for _ in range(10)]
                    data = png(width, len(rows), ctype, rows=rows, **extra)[0]
                    img = self.r.Image.load(io.BytesIO(data))
                    saved_type, saved = decode(self.saved(img))[2:]
                    self.assertEqual(rgba_of(saved_type, saved), expected_rgba(ctype, rows, **extra))

    def test_the_padding_of_each_row_is_cleared(self):
        """Rows of a loaded PNG whose width leaves padding in a BMP row carry
        zeros there, whatever the memory they were decoded into held."""
        for width, ctype, bits in [(1, RGB, 24), (2, RGB, 24), (3, RGB, 24), (1, GRAY, 8), (3, GRAY, 8)]:
            with self.subTest(width=width, colour_type=ctype):
                height = 400
                data = png(width, height, ctype)[0]
                stride = (width * bits // 8 + 3) // 4 * 4
                # blocks of junk about the size of the pixels, let go of
                # just before the load, so that it may take one of them
                junk = [b"\xa5" * n for n in range(stride * height - 64, stride * height + 16)]
                del junk
                img = self.r.Image.load(io.BytesIO(data))
                own_depth = self.o.BmpOptions()
                own_depth.bits_per_pixel = 0
                w, h, b, _, rows = gbmp.decode(self.saved(img, own_depth))
                self.assertEqual((w, h, b), (width, height, bits))
                used = width * bits // 8
                padding = set(rows[y * stride + used:(y + 1) * stride] for y in range(height))
                self.assertEqual(padding, {bytes(stride - used)})

    def test_the_padding_is_cleared_where_a_key_colour_is_dropped(self):
        """A truecolour image placed with its key colour, whose later tRNS
        chunk PNG does not allow takes the key away, is given 24-bit rows
        again: their pixels as the file has them and zeros in their
        padding, at widths that end a row in each place of the 64 pixels
        taken together and of the 4 the processor swaps at once."""
        for width in (5, 69, 70, 73, 133):
            with self.subTest(width=width):
                rows = [bytes((x * 7 + y * 13 + k * 5) % 251 + 1 for x in range(width) for k in range(3))
                        for y in range(3)]
                key = b"".join(bytes([0, v]) for v in rows[0][:3])
                data = png(width, 3, RGB, rows=rows, trns=key, after=chunk(b"tRNS", b"\x00\x01"))[0]
                img = self.r.Image.load(io.BytesIO(data))
                self.assertEqual(img.bits_per_pixel, 24)
                own_depth = self.o.BmpOptions()
                own_depth.bits_per_pixel = 0
                w, h, b, _, pixels = gbmp.decode(self.saved(img, own_depth))
                self.assertEqual((w, h, b), (width, 3, 24))
                stride, used = (width * 3 + 3) // 4 * 4, width * 3
                self.assertEqual([pixels[y * stride:y * stride + used] for y in range(3)],
                                 [b"".join(r[x * 3:x * 3 + 3][::-1] for x in range(width)) for r in rows[::-1]])
                self.assertEqual(set(pixels[y * stride + used:(y + 1) * stride] for y in range(3)),
                                 {bytes(stride - used)})

    def test_a_trns_chunk_png_does_not_allow_is_dropped(self):
        """A key colour tRNS chunk of the wrong length or with a sample past 8
        bits holds no key: the image loads opaque and saves as RGB."""
        grey = [bytes([7, 8, 7])]
        # the key's low bytes are the first pixel's samples
        rgb = [bytes([7, 57, 107, 7, 57, 108, 0, 0, 0])]
        cases = [("grayscale key past 8 bits", GRAY, grey, b"\x01\x07", 8),
                 ("truecolour key, blue past 8 bits", RGB, rgb, b"\x00\x07\x00\x39\x01\x6b", 24),
                 ("truecolour key of one sample", RGB, rgb, b"\x00\x07", 24),
                 ("grayscale key of three samples", GRAY, grey, b"\x00\x07\x00\x07\x00\x07", 8)]
        for name, ctype, rows, trns, bits in cases:
            with self.subTest(name):
                data = png(3, 1, ctype, trns=trns, rows=rows)[0]
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), True)
                img = self.png.PngImage(self.write(data))
                self.assertEqual((img.bits_per_pixel, img.has_alpha), (bits, False))
                opaque = expected_rgba(ctype, rows)
                self.assertEqual([img.get_argb_32_pixel(x, 0) for x in range(3)],
                                 [argb(255, *opaque[0][x * 4:x * 4 + 3]) for x in range(3)])
                w, h, saved_type, saved = decode(self.saved(img))
                self.assertEqual((saved_type, rgba_of(RGB, saved)), (RGB, opaque))

    def test_a_palette_reads_what_its_plte_holds(self):
        """An index past PLTE reads as opaque black, which the image takes
        back and saves; tRNS alpha past PLTE belongs to no colour."""
        R, Color = self.r.Rectangle, self.r.Color
        colours = bytes([10, 20, 30, 40, 50, 60])
        clear, half, black = argb(0, 10, 20, 30), argb(128, 40, 50, 60), argb(255, 0, 0, 0)
        cases = [("indexes past PLTE", b"", [0, 1, 2, 255],
                  [argb(255, 10, 20, 30), argb(255, 40, 50, 60), black, black]),
                 ("tRNS longer than PLTE", b"\x00\x80\x40\x20", [0, 1, 1, 0], [clear, half, half, clear]),
                 ("both", b"\x00\x80\x40\x20", [0, 1, 2, 3], [clear, half, black, black])]
        for name, trns, row, want in cases:
            with self.subTest(name):
                data = png(4, 1, PALETTE, palette=colours, trns=trns, rows=[bytes(row)])[0]
                self.assertIs(self.r.Image.can_load(io.BytesIO(data)), True)
                img = self.png.PngImage(io.BytesIO(data))
                self.assertEqual((img.bits_per_pixel, img.has_alpha), (8, bool(trns)))
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 1))), want)
                # what is read is taken back, and saved as truecolour
                img.set_pixel(3, 0, Color.from_argb(want[2]))
                img.save_argb_32_pixels(R(0, 0, 3, 1), want[:3])
                want[3] = want[2]
                written = self.saved(img)
                self.assertEqual(decode(written)[2], RGBA if trns else RGB)
                again = self.png.PngImage(io.BytesIO(written))
                self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 4, 1))), want)

    def test_a_header_png_does_not_allow_is_damaged(self):
        def headed(depth, colour_type, compression=0, filter_method=0, interlace=0):
            """A truecolour file whose IHDR says otherwise."""
            return png(3, 2, RGB)[0].replace(
                chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, RGB, 0, 0, 0)),
                chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, depth, colour_type, compression, filter_method,
                                           interlace)))

        damaged, refused = "System.IO.InvalidDataException", "System.NotSupportedException"
        cases = [("colour type 1", headed(8, 1), damaged, "unknown colour type 1"),
                 ("colour type 5", headed(8, 5), damaged, "unknown colour type 5"),
                 ("colour type 7", headed(8, 7), damaged, "unknown colour type 7"),
                 ("3-bit grayscale", headed(3, GRAY), damaged, "bad bit depth 3 for a grayscale image"),
                 ("16-bit palette", headed(16, PALETTE), damaged, "bad bit depth 16 for a palette image"),
                 ("4-bit truecolour", headed(4, RGB), damaged, "bad bit depth 4 for a truecolour image"),
                 ("interlace method 2", headed(8, RGB, interlace=2), damaged, "unknown interlace method 2"),
                 # damaged before it is of a kind the road does not read
                 ("compression method 1", headed(16, RGB, compression=1), damaged,
                  "unknown compression or filter method"),
                 ("filter method 1", headed(16, RGB, filter_method=1), damaged,
                  "unknown compression or filter method"),
                 ("16 bits, interlace method 2", headed(16, RGB, interlace=2), damaged, "unknown interlace method 2"),
                 # allowed, but not read
                 ("2-bit grayscale", headed(2, GRAY), refused, READ_KINDS + ", not the 2-bit grayscale image"),
                 ("16-bit grayscale with alpha", headed(16, 4), refused,
                  READ_KINDS + ", not the 16-bit grayscale with alpha image"),
                 ("interlaced", headed(8, RGB, interlace=1), refused,
                  "it reads only PNG images that are not interlaced, not the interlaced 8-bit truecolour image")]
        for name, data, exception, reason in cases:
            with self.subTest(name):
                path = self.write(data)
                self.assertIs(self.r.Image.can_load(path), False)
                self.assertIs(self.r.Image.get_file_format(io.BytesIO(data)), self.r.FileFormat.PNG)
                text = self.refused(lambda: self.r.Image.load(path), exception)
                if exception == damaged:
                    self.assertEqual(text, "Proxy error(%s): damaged PNG file '%s': %s" % (damaged, path, reason))
                else:
                    self.assertEqual(text, "Proxy error(%s): the stand-in reads and writes only uncompressed BMP and "
                                           "8-bit PNG images: %s in the file '%s'" % (refused, reason, path))

    def test_options_choose_the_written_format(self):
        data, rows, stride, _ = gbmp.bmp(3, 2, 24)
        from_bmp = self.r.Image.load(io.BytesIO(data))
        from_png = self.r.Image.load(io.BytesIO(png(3, 2, RGBA)[0]))
        ct = self.png.PngColorType
        cases = [(from_bmp, {}, RGBA), (from_png, {}, RGBA), (from_bmp, {"color_type": ct.TRUECOLOR}, RGB),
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
            self.assertEqual(saved[y], b"".join(bmp_row[i:i + 3][::-1] + b"\xff" for i in range(0, 9, 3)))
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
                self.refused(lambda: from_png.save(out, options))
                self.assertEqual(out.getvalue(), b"")
        self.refused(lambda: from_png.save(io.BytesIO(), self.o.JpegOptions()))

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
        self.refused(lambda: self.png.PngImage(io.BytesIO(gbmp.bmp(2, 2, 24)[0])))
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
                self.refused(call)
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


class KeyColourTest(RoadCase):

    def test_only_the_key_colour_itself_is_transparent(self):
        # the key (10, 20, 30) beside pixels sharing one or two of its samples
        key = (10, 20, 30)
        near = [(10, 0, 0), (10, 20, 0), (0, 20, 30), (10, 0, 30), (0, 20, 0), (0, 0, 30), (10, 20, 31)]
        rgb = [key] + near
        grey = [20, 19, 21, 0, 255, 20]
        cases = [("truecolour", RGB, b"".join(bytes(p) for p in rgb), b"\x00\x0a\x00\x14\x00\x1e",
                  [argb(0, *key)] + [argb(255, *p) for p in near]),
                 ("grayscale", GRAY, bytes(grey), b"\x00\x14",
                  [argb(0 if v == 20 else 255, v, v, v) for v in grey])]
        for name, ctype, row, trns, want in cases:
            with self.subTest(name):
                data = png(len(want), 1, ctype, trns=trns, rows=[row])[0]
                img = self.png.PngImage(io.BytesIO(data))
                self.assertEqual(list(img.load_argb_32_pixels(self.r.Rectangle(0, 0, len(want), 1))), want)
                self.assertEqual([img.get_argb_32_pixel(x, 0) for x in range(len(want))], want)
                w, h, saved_type, rows = decode(self.saved(img))
                self.assertEqual(saved_type, RGBA)
                self.assertEqual([rows[0][x * 4 + 3] for x in range(w)], [(v >> 24) & 255 for v in want])


class PaletteRuleTest(RoadCase):
    """Every image held as palette indexes takes only colours of its
    palette, each with the alpha of its entry."""

    # (10, 20, 30) clear, (40, 50, 60) half, (70, 80, 90) opaque
    COLOURS = bytes([10, 20, 30, 40, 50, 60, 70, 80, 90])
    ROW = bytes([0, 1, 2, 1])

    def kinds(self):
        """(name, image, its pixels, an entry colour none of them holds, colours it refuses)."""
        clear, half, opaque = argb(0, 10, 20, 30), argb(128, 40, 50, 60), argb(255, 70, 80, 90)
        with_trns = png(4, 1, PALETTE, palette=self.COLOURS + bytes([1, 2, 3]), trns=b"\x00\x80",
                        rows=[self.ROW])[0]
        yield ("PNG palette with tRNS", self.png.PngImage(io.BytesIO(with_trns)), [clear, half, opaque, half],
               argb(255, 1, 2, 3),
               # absent, an entry's colour with another entry's or no alpha
               [argb(255, 9, 9, 9), argb(255, 40, 50, 60), argb(255, 10, 20, 30), argb(128, 70, 80, 90)])
        plain = png(4, 1, PALETTE, palette=self.COLOURS + bytes([1, 2, 3]), rows=[self.ROW])[0]
        yield ("PNG palette", self.png.PngImage(io.BytesIO(plain)),
               [argb(255, 10, 20, 30), argb(255, 40, 50, 60), argb(255, 70, 80, 90), argb(255, 40, 50, 60)],
               argb(255, 1, 2, 3), [argb(255, 9, 9, 9), argb(128, 40, 50, 60), argb(0, 10, 20, 30)])
        keyed = png(4, 1, GRAY, trns=b"\x00\x07", rows=[bytes([7, 8, 9, 8])])[0]
        yield ("PNG grayscale with a key colour", self.png.PngImage(io.BytesIO(keyed)),
               [argb(0, 7, 7, 7), argb(255, 8, 8, 8), argb(255, 9, 9, 9), argb(255, 8, 8, 8)],
               argb(255, 200, 200, 200), [argb(255, 7, 7, 7), argb(255, 1, 2, 3), argb(128, 8, 8, 8)])
        data = gbmp.bmp(4, 1, 8, colours=256)[0]
        bmp = self.bmp.BmpImage(io.BytesIO(data))
        pixels = [bmp.get_argb_32_pixel(x, 0) for x in range(4)]
        entry = argb(255, *gbmp.bmp(1, 1, 8, colours=256)[3][4 * 9:4 * 9 + 3][::-1])
        yield "BMP palette", bmp, pixels, entry, [argb(255, 1, 2, 3), pixels[0] & 0x7FFFFFFF]

    def test_pixel_reads_give_each_entry_its_alpha(self):
        R = self.r.Rectangle
        for name, img, pixels, _, _ in self.kinds():
            with self.subTest(name):
                self.assertEqual(img.bits_per_pixel, 8)
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 1))), pixels)
                for x, want in enumerate(pixels):
                    self.assertEqual(img.get_argb_32_pixel(x, 0), want)
                    c = img.get_pixel(x, 0)
                    self.assertEqual(argb(c.a, c.r, c.g, c.b), want)

    def test_a_colour_of_no_entry_is_refused_and_the_pixel_kept(self):
        R, Color = self.r.Rectangle, self.r.Color
        for name, img, pixels, entry, outside in self.kinds():
            for colour in outside:
                with self.subTest(name, colour="%08X" % (colour & 0xFFFFFFFF)):
                    a, rgb = (colour >> 24) & 255, colour & 0xFFFFFF
                    text = "the colour #%s is not in the image's palette" % (
                        "%06X" % rgb if a == 255 else "%08X" % (colour & 0xFFFFFFFF))
                    for call in (lambda: img.set_pixel(1, 0, Color.from_argb(colour)),
                                 lambda: img.save_argb_32_pixels(R(0, 0, 2, 1), [entry, colour])):
                        self.assertTrue(self.refused(call).endswith(text))
                        self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 1))), pixels)
            with self.subTest(name, colour="entry"):
                self.assertNotIn(entry, pixels)
                img.set_pixel(1, 0, Color.from_argb(entry))
                img.save_argb_32_pixels(R(3, 0, 1, 1), [entry])
                self.assertEqual(list(img.load_argb_32_pixels(R(0, 0, 4, 1))),
                                 [pixels[0], entry, pixels[2], entry])

    def test_transparency_of_a_palette_survives_every_save(self):
        R = self.r.Rectangle
        data = png(4, 1, PALETTE, palette=self.COLOURS, trns=b"\x00\x80", rows=[self.ROW])[0]
        want = [argb(0, 10, 20, 30), argb(128, 40, 50, 60), argb(255, 70, 80, 90), argb(128, 40, 50, 60)]
        img = self.png.PngImage(io.BytesIO(data))
        self.assertIs(img.has_alpha, True)
        own_depth = self.o.BmpOptions()
        own_depth.bits_per_pixel = 0
        saves = [("PNG", lambda: self.saved(img), self.png.PngImage),
                 ("PngOptions", lambda: self.saved(img, self.o.PngOptions()), self.png.PngImage),
                 ("BmpOptions", lambda: self.saved(img, self.o.BmpOptions()), self.bmp.BmpImage),
                 ("BmpOptions at the image's depth", lambda: self.saved(img, own_depth), self.bmp.BmpImage),
                 ("BmpImage of it", lambda: self.saved(self.bmp.BmpImage.create_from_image(img)),
                  self.bmp.BmpImage),
                 ("PngImage of it", lambda: self.saved(self.png.PngImage(img)), self.png.PngImage)]
        for name, save, kind in saves:
            with self.subTest(name):
                written = save()
                if kind is self.bmp.BmpImage:
                    self.assertEqual(gbmp.decode(written)[2], 32)
                else:
                    self.assertEqual(decode(written)[2], RGBA)
                again = kind(io.BytesIO(written))
                self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 4, 1))), want)
        # a BMP palette holds no alpha: its fourth bytes stay 0
        opaque = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 1, 8, colours=256)[0]))
        palette = gbmp.decode(self.saved(opaque, own_depth))[3]
        self.assertEqual((len(palette), set(palette[3::4])), (1024, {0}))


def phys(x, y, unit):
    return chunk(b"pHYs", struct.pack(">IIB", x, y, unit))


def kinds_of(data):
    return [k for k, _ in chunks_of(data)]


class PngMetadataTest(RoadCase):
    """What a PNG says beside its pixels: resolution and ancillary chunks."""

    def test_phys_in_metres_is_kept_and_written_always(self):
        # 96 dpi, the road's default, is 3780 pixels per metre
        cases = [("300 by 150 dpi", phys(11811, 5906, 1), (11811, 5906)),
                 ("odd counts", phys(1, 123457, 1), (1, 123457)),
                 ("no pHYs", b"", (3780, 3780)),
                 ("aspect ratio only", phys(2, 1, 0), (3780, 3780)),
                 ("no count", phys(0, 2835, 1), (3780, 3780))]
        for name, extra, want in cases:
            with self.subTest(name):
                data = png(3, 2, RGB, extra=extra)[0]
                for image in (self.r.Image.load(io.BytesIO(data)), self.png.PngImage(self.write(data))):
                    written = self.saved(image)
                    found = [struct.unpack(">IIB", b) for k, b in chunks_of(written) if k == b"pHYs"]
                    self.assertEqual(found, [want + (1,)])
                    self.assertLess(kinds_of(written).index(b"pHYs"), kinds_of(written).index(b"IDAT"))
                    # and again, unchanged
                    again = self.saved(self.r.Image.load(io.BytesIO(written)), self.o.PngOptions())
                    self.assertEqual([b for k, b in chunks_of(again) if k == b"pHYs"], [struct.pack(">IIB", *want, 1)])

    def test_a_count_no_file_holds_reads_as_a_file_that_says_none(self):
        """A pHYs count of 2**31 or more, which no BMP or PNG file holds, and a
        negative BMP field read 96 dpi, as a file that says none does: the
        image saves back to its own file and in either format, and
        set_resolution takes the resolution it reports."""
        none = (3780 * 0.0254,) * 2  # 96 dpi written and read back

        def load(source):
            return self.r.RasterImage._cast_as(self.r.Image.load(source)).value
        cases = [("pHYs 2**31", png(3, 2, RGB, extra=phys(2 ** 31, 2 ** 31, 1))[0], "image.png"),
                 ("pHYs 2**32 - 1", png(3, 2, RGB, extra=phys(2 ** 32 - 1, 2 ** 32 - 1, 1))[0], "image.png"),
                 ("pHYs 2**31 on one axis", png(3, 2, RGB, extra=phys(11811, 2 ** 31, 1))[0], "image.png"),
                 ("BMP fields -1 and -2**31", gbmp.bmp(3, 2, 24, per_metre=(-1, -2 ** 31))[0], "image.bmp")]
        for name, data, file_name in cases:
            with self.subTest(name):
                path = self.write(data, file_name)
                img = load(path)
                self.assertEqual((img.horizontal_resolution, img.vertical_resolution), (96.0, 96.0))
                img.set_resolution(img.horizontal_resolution, img.vertical_resolution)
                img.save()
                again = load(path)
                self.assertEqual((again.horizontal_resolution, again.vertical_resolution), none)
                for options in (self.o.BmpOptions(), self.o.PngOptions()):
                    written = load(io.BytesIO(self.saved(img, options)))
                    self.assertEqual((written.horizontal_resolution, written.vertical_resolution), none)

    def test_kept_chunks_are_written_again_where_they_were(self):
        text = chunk(b"tEXt", b"Title\0A picture")
        ztext = chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"long words"))
        itext = chunk(b"iTXt", "Author\0\0\0en\0Autor\0Zoë".encode())
        gamma = chunk(b"gAMA", struct.pack(">I", 45455))
        srgb = chunk(b"sRGB", b"\x00")
        exif = chunk(b"eXIf", b"MM\0*\0\0\0\x08\0\0")
        private = chunk(b"prVt", b"kept: safe to copy")
        dropped = [chunk(b"bKGD", b"\0\1\0\2\0\3"), chunk(b"tIME", bytes(7)), chunk(b"prVT", b"unsafe"),
                   chunk(b"acTL", bytes(8)), chunk(b"sBIT", b"\x08\x08\x08"), chunk(b"a1bc", b"no type")]
        before = gamma + srgb + text + b"".join(dropped[:2]) + exif + private + dropped[2]
        after = ztext + dropped[3] + itext + dropped[4] + dropped[5]
        data = png(3, 2, RGB, extra=before, after=after)[0]
        want = [b"IHDR", b"gAMA", b"sRGB", b"tEXt", b"eXIf", b"prVt", b"pHYs", b"IDAT", b"zTXt", b"iTXt", b"IEND"]
        bodies = dict(chunks_of(data))
        keep_off = self.o.PngOptions()
        keep_off.keep_metadata = False
        saves = [("save", lambda img: self.saved(img)),
                 ("PngOptions", lambda img: self.saved(img, self.o.PngOptions())),
                 ("a PngImage of it", lambda img: self.saved(self.png.PngImage(img)))]
        for name, save in saves:
            with self.subTest(name):
                written = save(self.png.PngImage(io.BytesIO(data)))
                self.assertEqual(kinds_of(written), want)
                for kind, body in chunks_of(written):
                    if kind not in (b"IHDR", b"pHYs", b"IDAT", b"IEND"):
                        self.assertEqual(body, bodies[kind], kind)
                # a second round keeps them as they are
                self.assertEqual(self.saved(self.r.Image.load(io.BytesIO(written))), written)
        without = self.saved(self.png.PngImage(io.BytesIO(data)), keep_off)
        self.assertEqual(kinds_of(without), [b"IHDR", b"pHYs", b"IDAT", b"IEND"])
        # an ICC profile is kept for colour, not for grey, which the road writes as colour
        profile = chunk(b"iCCP", b"icc\0\0" + zlib.compress(b"profile"))
        for ctype, want in ((RGB, [b"iCCP"]), (PALETTE, [b"iCCP"]), (GRAY, [])):
            with self.subTest("iCCP", colour_type=ctype):
                image = self.r.Image.load(io.BytesIO(png(2, 2, ctype, palette=PALETTE_BYTES * (ctype == PALETTE),
                                                         extra=profile)[0]))
                self.assertEqual([k for k in kinds_of(self.saved(image)) if k == b"iCCP"], want)
        # a palette image's own chunks come from the image as it is now
        palette = png(2, 1, PALETTE, palette=bytes(range(6)), trns=b"\x80", extra=text, rows=[b"\x00\x01"])[0]
        self.assertEqual(kinds_of(self.saved(self.r.Image.load(io.BytesIO(palette)))),
                         [b"IHDR", b"tEXt", b"pHYs", b"IDAT", b"IEND"])


class PngOptionsTest(RoadCase):
    """A fresh PngOptions or BmpOptions reads back what a save with it writes."""

    def test_fresh_options_read_what_a_save_writes(self):
        ct, ft = self.png.PngColorType, self.png.PngFilterType
        png_options, bmp_options = self.o.PngOptions(), self.o.BmpOptions()
        self.assertEqual((png_options.color_type, png_options.bit_depth, png_options.filter_type,
                          png_options.compression_level, png_options.progressive, png_options.keep_metadata),
                         (ct.TRUECOLOR_WITH_ALPHA, 8, ft.NONE, 6, False, True))
        self.assertEqual(self.o.PngOptions.DEFAULT_COMPRESSION_LEVEL, 6)
        self.assertEqual((bmp_options.bits_per_pixel, bmp_options.compression),
                         (32, self.bmp.BitmapCompression.RGB))
        apng = self.o.ApngOptions()
        self.assertEqual((apng.color_type, apng.bit_depth), (ct.TRUECOLOR_WITH_ALPHA, 8))
        sources = [("PNG with alpha", png(3, 2, RGBA, extra=chunk(b"tEXt", b"a\0b"))[0]),
                   ("BMP", gbmp.bmp(3, 2, 24)[0]), ("PNG palette", png(3, 2, PALETTE, palette=PALETTE_BYTES)[0])]
        for name, data in sources:
            image = self.r.Image.load(io.BytesIO(data))
            written = self.saved(image, self.o.PngOptions())
            ihdr = chunks_of(written)[0][1]
            self.assertEqual((ihdr[8], ihdr[9]), (8, int(ct.TRUECOLOR_WITH_ALPHA)))
            self.assertEqual(gbmp.decode(self.saved(image, self.o.BmpOptions()))[2], 32)
            for kind, prop in (("PNG", "color_type"), ("PNG", "bit_depth"), ("PNG", "filter_type"),
                               ("PNG", "compression_level"), ("PNG", "progressive"), ("PNG", "keep_metadata"),
                               ("BMP", "bits_per_pixel"), ("BMP", "compression")):
                with self.subTest(name, property=prop):
                    fresh = self.o.PngOptions() if kind == "PNG" else self.o.BmpOptions()
                    options = self.o.PngOptions() if kind == "PNG" else self.o.BmpOptions()
                    setattr(options, prop, getattr(fresh, prop))
                    self.assertEqual(self.saved(image, options), self.saved(image, fresh))
                    copied = type(options)(options)
                    self.assertEqual(getattr(copied, prop), getattr(fresh, prop))

    def test_settings_are_copied_and_used(self):
        ct = self.png.PngColorType
        image = self.r.Image.load(io.BytesIO(png(4, 3, RGBA)[0]))
        options = self.o.PngOptions()
        options.color_type = ct.TRUECOLOR
        options.compression_level = 0
        copied = self.o.PngOptions(options)
        self.assertEqual((copied.color_type, copied.compression_level), (ct.TRUECOLOR, 0))
        for name, o in (("set", options), ("copied", copied)):
            with self.subTest(name):
                written = self.saved(image, o)
                self.assertEqual(decode(written)[2], RGB)
                # level 0 stores the scanlines as they are
                idat = b"".join(b for k, b in chunks_of(written) if k == b"IDAT")
                self.assertIn(decode(written)[3][1], idat)
        bmp_options = self.o.BmpOptions()
        bmp_options.bits_per_pixel = 24
        self.assertEqual(self.o.BmpOptions(bmp_options).bits_per_pixel, 24)
        self.refused(lambda: self.o.PngOptions(None), "System.ArgumentNullException")

    def test_what_the_road_cannot_write_is_refused_by_name(self):
        ct, ft = self.png.PngColorType, self.png.PngFilterType
        image = self.r.Image.load(io.BytesIO(png(3, 2, RGBA)[0]))
        cases = [("color_type", ct.GRAYSCALE, "color type 0"), ("color_type", ct.INDEXED_COLOR, "color type 3"),
                 ("bit_depth", 16, "bit depth 16"), ("filter_type", ft.PAETH, "filter type 4"),
                 ("compression_level", 10, "compression level 10"), ("progressive", True, "progressive"),
                 ("xmp_data", self.r.xmp.XmpPacketWrapper(), "the options' XmpData"),
                 ("palette", self.r.ColorPalette([0, -1]), "the options' Palette")]
        for prop, value, reason in cases:
            with self.subTest(prop, value=value):
                options = self.o.PngOptions()
                setattr(options, prop, value)
                out = io.BytesIO()
                self.assertIn(reason, self.refused(lambda: image.save(out, options)))
                self.assertEqual(out.getvalue(), b"")


def resplit(data, sizes):
    """The PNG with its image data in chunks of those sizes, the last one
    holding the rest."""
    chunks = chunks_of(data)
    packed = b"".join(b for k, b in chunks if k == b"IDAT")
    parts = []
    for size in sizes:
        parts.append(packed[:size])
        packed = packed[size:]
    parts.append(packed)
    out, placed = b"\x89PNG\r\n\x1a\n", False
    for kind, body in chunks:
        if kind != b"IDAT":
            out += chunk(kind, body)
        elif not placed:
            out += b"".join(chunk(b"IDAT", p) for p in parts)
            placed = True
    return out


def file_of_random_scanlines(width, height, ctype, rng, extras=b"", bad_row=None, sizes=(4093, 70000, 9000)):
    """A PNG whose scanlines are random bytes behind the five filters in
    turn (a filter PNG does not have at `bad_row`), its image data in
    chunks of several sizes, `extras` (PLTE, tRNS) before it."""
    line = width * CHANNELS[ctype]
    raw = bytearray(rng.getrandbits(8 * (line + 1) * height).to_bytes((line + 1) * height, "little"))
    raw[::line + 1] = bytes(y % 5 for y in range(height))
    if bad_row is not None:
        raw[bad_row * (line + 1)] = 5
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, ctype, 0, 0, 0))
    return resplit(b"\x89PNG\r\n\x1a\n" + ihdr + extras + chunk(b"IDAT", zlib.compress(bytes(raw), 1)) +
                   chunk(b"IEND", b""), sizes)


class LargePngTest(RoadCase):
    """Images of many batches of scanlines, in files of many pieces, read as
    their bytes arrive: from a path, a stream, and a stream of short reads
    with image data chunks cut anywhere."""

    def test_every_kind_reads_its_scanlines_whole(self):
        key = None
        kinds = [("grayscale", GRAY, 601, {}), ("truecolour", RGB, 203, {}),
                 ("truecolour with a key colour", RGB, 203, "key"),
                 ("truecolour with alpha", RGBA, 151, {}),
                 ("palette with transparency", PALETTE, 601, {"palette": PALETTE_BYTES, "trns": b"\x00\x80\x40"})]
        for name, ctype, width, extra in kinds:
            with self.subTest(name):
                n, height = CHANNELS[ctype], 1000
                span = 5 if ctype == PALETTE else 256
                # samples that meet every Paeth choice and every sum's overflow
                rows = [bytes(((x * 2654435761 + y * 40503 + k * 977) >> 11) % span for x in range(width)
                              for k in range(n)) for y in range(height)]
                if extra == "key":
                    key = rows[3][n:2 * n]  # a pixel of the image is the key colour
                    extra = {"trns": b"".join(bytes([0, v]) for v in key)}
                data = resplit(png(width, height, ctype, rows=rows, **extra)[0], (1, 7, 4093, 70000))
                want = expected_rgba(ctype, rows, **extra)
                for source in (self.write(data), io.BytesIO(data + b"after"), Trickle(data + b"after")):
                    img = self.png.PngImage(source)
                    self.assertEqual((img.width, img.height), (width, height))
                    if not isinstance(source, str):
                        self.assertEqual(source.tell() if isinstance(source, io.BytesIO) else source.at, len(data))
                    saved_type, saved = decode(self.saved(img))[2:]
                    self.assertTrue(rgba_of(saved_type, saved) == want)

    def test_a_path_reads_as_a_stream_reads(self):
        """Images of over a megabyte of scanlines, each scanline random bytes
        behind the next of the five filters, give the same pixels from a
        path as from a stream, and a filter PNG does not have, or image
        data cut short, far into one is refused alike."""
        rng = random.Random(76)
        kinds = [("grayscale", GRAY, 1000, b""), ("palette", PALETTE, 1000, chunk(b"PLTE", bytes(range(256)) * 3)),
                 ("truecolour", RGB, 400, b""), ("truecolour with a key colour", RGB, 400, chunk(b"tRNS", bytes(6))),
                 ("truecolour with alpha", RGBA, 300, b"")]
        for name, ctype, width, extras in kinds:
            state = rng.getstate()
            data = file_of_random_scanlines(width, 1100, ctype, rng, extras)
            rng.setstate(state)
            bad = file_of_random_scanlines(width, 1100, ctype, rng, extras, bad_row=700)
            with self.subTest(name):
                self.assertEqual(self.saved(self.r.Image.load(self.write(data))),
                                 self.saved(self.r.Image.load(io.BytesIO(data))))
            cut = data[:len(data) * 3 // 5]
            for case, body, why in [("a filter PNG does not have", bad, "unknown scanline filter"),
                                    ("cut in the image data", cut, "truncated chunk")]:
                with self.subTest(name, case=case):
                    for source in (self.write(body), io.BytesIO(body)):
                        text = self.refused(lambda: self.r.Image.load(source), "System.IO.InvalidDataException")
                        self.assertTrue(text.endswith(why), text)

    @unittest.skipUnless(hasattr(os, "fork"), "no fork")
    def test_a_child_forked_in_a_read_loads_the_whole_image(self):
        """A Python stream whose read forks midway through a large image:
        parent and child each finish the load with every pixel, as a path
        load gives them."""
        # image data in chunks of 64 KiB, each one read on its own
        path = self.write(file_of_random_scanlines(1000, 1100, GRAY, random.Random(5), sizes=(65536,) * 16))
        result = support.run_python("""
            import io, os, sys
            import quarel.ruzuvud as r
            path = sys.argv[1] if len(sys.argv) > 1 else %r
            def saved(img):
                out = io.BytesIO()
                img.save(out)
                return out.getvalue()
            want = saved(r.Image.load(path))

            class Forking(io.BytesIO):
                reads, child = 0, None
                def counted(self):
                    self.reads += 1
                    if self.reads == 10:
                        self.child = os.fork()
                        if self.child == 0:
                            # the child's output is its status alone
                            null = os.open(os.devnull, os.O_WRONLY)
                            os.dup2(null, 1)
                            os.dup2(null, 2)
                def read(self, *n):
                    self.counted()
                    return super().read(*n)
                def readinto(self, b):
                    self.counted()
                    return super().readinto(b)
            with open(path, "rb") as f:
                source = Forking(f.read())
            try:
                same = saved(r.Image.load(source)) == want
            except BaseException as e:
                same = repr(e)
            if source.child == 0:
                os._exit(0 if same is True else 1)
            _, status = os.waitpid(source.child, 0)
            print(same, source.reads > 16, status)
        """ % path)
        self.assertEqual((result.returncode, result.stdout.split()), (0, ["True", "True", "0"]), result)

    def test_a_large_file_cut_short_or_damaged_is_refused(self):
        rows = [bytes(((x * 2654435761 + y * 40503) >> 11) % 256 for x in range(600)) for y in range(600)]
        data = resplit(png(200, 600, RGB, rows=rows)[0], (1, 7, 300000))
        chunks = chunks_of(data)
        last = len(data) - 12 - 12 - len(chunks[-2][1])  # where the last IDAT chunk starts
        broken = data[:last + 20] + bytes([data[last + 20] ^ 1]) + data[last + 21:]
        cases = [("cut in the image data", data[:len(data) * 3 // 5], "damaged PNG file: truncated chunk"),
                 ("a checksum that does not match", broken, "damaged PNG file: chunk checksum mismatch")]
        for name, body, why in cases:
            for source in (io.BytesIO(body), Trickle(body)):
                with self.subTest(name, source=type(source).__name__):
                    text = self.refused(lambda: self.r.Image.load(source), "System.IO.InvalidDataException")
                    self.assertTrue(text.endswith(why), text)

    def test_a_trns_chunk_after_the_image_data_gives_the_key(self):
        rows = [bytes((x * 3 + y * 5 + k) % 7 for x in range(7) for k in range(3)) for y in range(6)]
        first, second = rows[0][3:6], rows[1][0:3]
        trns = lambda key: chunk(b"tRNS", b"".join(bytes([0, v]) for v in key))  # noqa: E731
        cases = [("a key after the image data", b"", trns(first), first),
                 ("a key before and another after", trns(first)[8:-4], trns(second), second),
                 ("a key before and one PNG does not allow after", trns(first)[8:-4],
                  chunk(b"tRNS", b"\x00\x01"), None)]
        for name, before, after, key in cases:
            with self.subTest(name):
                data = png(7, 6, RGB, rows=rows, trns=before, after=after)[0]
                img = self.png.PngImage(io.BytesIO(data))
                self.assertEqual(img.bits_per_pixel, 24)
                want = [argb(0 if key is not None and r[x * 3:x * 3 + 3] == key else 255, *r[x * 3:x * 3 + 3])
                        for r in rows for x in range(7)]
                self.assertEqual(list(img.load_argb_32_pixels(self.r.Rectangle(0, 0, 7, 6))), want)


# The signals every thread the module starts lets through (the faults, the
# traps and SIGRTMIN), and some of those it blocks for the program's own
# threads.
KEPT_SIGNALS = {signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGRTMIN}
HELD_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                signal.SIGCHLD, signal.SIGPIPE}


def task_status(tid, pid="self"):
    """The fields of /proc/<pid>/task/<tid>/status; None once it is gone."""
    try:
        with open("/proc/%s/task/%s/status" % (pid, tid)) as f:
            return dict((k, v.strip()) for k, _, v in (line.partition(":") for line in f))
    except (FileNotFoundError, ProcessLookupError):
        return None


def blocked_signals(mask):
    bits = int(mask, 16)
    return set(s for s in range(1, 65) if bits >> (s - 1) & 1)


class PlacingThreadTest(RoadCase):
    """The thread that places a large image's rows while the next ones are
    inflated: its signals, and a load where it cannot start."""

    def large_file(self):
        # image data in chunks of 64 KiB, a read for each from a stream
        return file_of_random_scanlines(1000, 1100, GRAY, random.Random(5), sizes=(65536,) * 16)

    def test_the_placing_thread_lets_the_faults_through(self):
        """Seen from the reads of a stream while it waits for its next
        batch, the placing thread blocks what every thread the module
        starts blocks: a fault or trap on it reaches the handlers (and
        faulthandler), and the program's own signals wait for its threads."""
        data = self.large_file()
        want = self.saved(self.r.Image.load(self.write(data)))
        before = set(os.listdir("/proc/self/task"))
        name = task_status(os.getpid())["Name"]
        seen = {}

        class Watched(io.BytesIO):
            def readinto(self, b):
                for tid in set(os.listdir("/proc/self/task")) - before:
                    fields = task_status(tid)
                    if fields is not None and fields["Name"] == name:
                        seen.setdefault(tid, blocked_signals(fields["SigBlk"]))
                return super().readinto(b)
        self.assertEqual(self.saved(self.r.Image.load(Watched(data))), want)
        self.assertTrue(seen)
        for tid, blocked in seen.items():
            self.assertEqual((blocked & KEPT_SIGNALS, HELD_SIGNALS - blocked), (set(), set()), tid)

    def test_a_load_a_stream_ends_mid_way_ends_its_placing_thread(self):
        """A stream whose read raises once the placing thread has batches:
        the load ends with its thread, so that five such loads leave none
        of their placing threads."""
        data = self.large_file()
        before = set(os.listdir("/proc/self/task"))
        name = task_status(os.getpid())["Name"]
        placing = set()

        class Failing(io.BytesIO):
            reads = 0
            placed_aside = False

            def readinto(self, b):
                self.reads += 1
                if self.reads == 8:
                    raise OSError("the stream broke")
                new = set(tid for tid in set(os.listdir("/proc/self/task")) - before
                          if (task_status(tid) or {}).get("Name") == name)
                self.placed_aside = self.placed_aside or bool(new - placing)
                placing.update(new)
                return super().readinto(b)
        for _ in range(5):
            source = Failing(data)
            with self.assertRaises(Exception) as caught:
                self.r.Image.load(source)
            self.assertIn("the stream broke", str(caught.exception))
            self.assertTrue(source.placed_aside, "no placing thread seen in the reads")
        # a joined thread may be seen for a moment after its end; one left
        # waiting for a batch stays (the guard is for a hang only)
        deadline = time.monotonic() + 60
        while placing & set(os.listdir("/proc/self/task")) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(placing & set(os.listdir("/proc/self/task")), set())

    @unittest.skipUnless(shutil.which("strace"), "strace is needed here")
    def test_where_no_thread_starts_the_load_places_the_rows_itself(self):
        """Every thread start refused (clone3 answering EAGAIN, injected by
        strace once the module is imported): a large image still loads
        whole from a path and from a stream, its rows placed by the load,
        and each load tries the placing thread once, not once a batch."""
        path = self.write(self.large_file())
        child = subprocess.Popen([sys.executable, "-c", """if True:
            import io, sys
            import quarel.ruzuvud as r
            def saved(img):
                out = io.BytesIO()
                img.save(out)
                return out.getvalue()
            path = sys.argv[1]
            want = saved(r.Image.load(path))
            with open(path, "rb") as f:
                data = f.read()
            print("ready", flush=True)
            sys.stdin.readline()
            print(saved(r.Image.load(path)) == want, saved(r.Image.load(io.BytesIO(data))) == want, flush=True)
            """, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=support.child_env())
        self.addCleanup(lambda: child.poll() is None and child.kill())
        self.assertEqual(child.stdout.readline(), b"ready\n", child.stderr.read() if child.poll() else "")
        log = os.path.join(support.mkdtemp(self), "trace")
        tracer = subprocess.Popen([shutil.which("strace"), "-f", "-qq", "-p", str(child.pid), "-o", log,
                                   "-e", "trace=clone3", "-e", "inject=clone3:error=EAGAIN"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: tracer.poll() is None and tracer.kill())

        def traced():
            tasks = os.listdir("/proc/%d/task" % child.pid)
            fields = [task_status(t, child.pid) for t in tasks]
            return all(f is not None and f["TracerPid"] == str(tracer.pid) for f in fields)
        while not traced():
            if tracer.poll() is not None:
                self.skipTest("strace may not attach here: %s" % tracer.stderr.read().decode().strip())
            time.sleep(0.01)
        out, err = child.communicate(b"go\n", timeout=300)
        tracer.wait(timeout=60)
        self.assertEqual((child.returncode, out.split()), (0, [b"True", b"True"]), err.decode()[-3000:])
        with open(log) as f:
            lines = f.read().splitlines()
        refused = [line for line in lines if line.startswith("%d " % child.pid) and "clone3" in line and
                   "INJECTED" in line]
        self.assertEqual(len(refused), 2, lines[-3:])

    @unittest.skipUnless(hasattr(os, "fork") and shutil.which("strace"), "fork and strace are needed here")
    def test_a_fork_in_a_read_finds_every_handed_batch_placed(self):
        """A Python stream whose read forks while the placing thread is held
        (strace holds each of its futex calls on the way out, so that a
        batch handed to it waits): the read comes only once every batch
        handed off is placed, and the child finishes the load with every
        pixel, as its parent does."""
        # image data in chunks of 256 KiB, several batches handed off in each read's bytes
        path = self.write(file_of_random_scanlines(1000, 1100, GRAY, random.Random(8), sizes=(262144,) * 4))
        result = support.run_python("""
            import io, os, subprocess, sys, time
            import quarel.ruzuvud as r
            path, strace = %r, %r
            def saved(img):
                out = io.BytesIO()
                img.save(out)
                return out.getvalue()
            want = saved(r.Image.load(path))
            def status(tid):
                try:
                    with open("/proc/self/task/%%s/status" %% tid) as f:
                        return dict((k, v.strip()) for k, _, v in (line.partition(":") for line in f))
                except FileNotFoundError:
                    return {}
            before, name = set(os.listdir("/proc/self/task")), status(os.getpid())["Name"]

            class Forking(io.BytesIO):
                reads, child, tracer, fork_at = 0, None, None, None
                def readinto(self, b):
                    self.reads += 1
                    if self.tracer is None:
                        placing = [t for t in set(os.listdir("/proc/self/task")) - before
                                   if status(t).get("Name") == name]
                        if placing:
                            self.tracer = subprocess.Popen(
                                [strace, "-qq", "-p", placing[0], "-o", os.devnull, "-e", "trace=futex",
                                 "-e", "inject=futex:delay_exit=200000"], stderr=subprocess.PIPE)
                            while status(placing[0]).get("TracerPid") != str(self.tracer.pid):
                                if self.tracer.poll() is not None:
                                    print("untraced", self.tracer.stderr.read().decode().strip())
                                    sys.exit(0)
                                time.sleep(0.01)
                            self.fork_at = self.reads + 1
                    elif self.reads == self.fork_at:
                        self.child = os.fork()
                        if self.child == 0:
                            # the child's output is its status alone
                            null = os.open(os.devnull, os.O_WRONLY)
                            os.dup2(null, 1)
                            os.dup2(null, 2)
                    return super().readinto(b)
            with open(path, "rb") as f:
                source = Forking(f.read())
            try:
                same = saved(r.Image.load(source)) == want
            except BaseException as e:
                same = repr(e)
            if source.child == 0:
                os._exit(0 if same is True else 1)
            _, status = os.waitpid(source.child, 0)
            source.tracer.wait()
            print(same, status)
        """ % (path, shutil.which("strace")))
        if result.stdout.startswith("untraced"):
            self.skipTest("strace may not attach here: %s" % result.stdout)
        self.assertEqual((result.returncode, result.stdout.split()), (0, ["True", "0"]), result)


class StreamReadCostTest(RoadCase):
    """What the reads of a Python stream cost a load."""

    def test_a_read_costs_what_it_brings(self):
        """A stream that gives 64 bytes a read: a load costs about what its
        reads bring, whatever they were asked for.  A PNG whose image data
        is one chunk of a megabyte, of which each read asks for all that is
        left, loads in about the CPU time of the same data in chunks of
        4 KiB."""
        one = file_of_random_scanlines(1000, 1000, GRAY, random.Random(11), sizes=())
        small = resplit(one, (4096,) * (len(one) // 4096))
        want = self.saved(self.r.Image.load(io.BytesIO(one)))
        times = {}
        for _ in range(3):
            for name, data in (("one chunk", one), ("chunks of 4 KiB", small)):
                source = Trickle(data, 64)
                start = time.process_time()
                img = self.r.Image.load(source)
                times.setdefault(name, []).append(time.process_time() - start)
                self.assertEqual((source.at, self.saved(img)), (len(data), want))
        self.assertLess(min(times["one chunk"]), 2 * min(times["chunks of 4 KiB"]), times)

    def test_short_reads_of_every_length_up_to_a_chunk_header(self):
        """Streams that give 1 to 13 bytes a read, so that a read ends
        inside every chunk header and checksum: each image loads as from a
        path, the stream read up to its end, and a checksum that does not
        match is still found."""
        rows = [bytes(((x * 2654435761 + y * 40503) >> 11) % 256 for x in range(60)) for y in range(40)]
        data = resplit(png(20, 40, RGB, rows=rows, extra=chunk(b"tEXt", b"a\0b"), after=chunk(b"zzZz", b""))[0],
                       (1, 7, 12, 300))
        chunks = chunks_of(data)
        last = len(data) - 12 - 12 - 12 - len(chunks[-3][1])  # where the last IDAT chunk starts
        broken = data[:last + 20] + bytes([data[last + 20] ^ 1]) + data[last + 21:]
        want = self.saved(self.r.Image.load(self.write(data)))
        for most in range(1, 14):
            with self.subTest(bytes_a_read=most):
                source = Trickle(data, most)
                self.assertEqual(self.saved(self.png.PngImage(source)), want)
                self.assertEqual(source.at, len(data))
                text = self.refused(lambda: self.r.Image.load(Trickle(broken, most)),
                                    "System.IO.InvalidDataException")
                self.assertTrue(text.endswith("damaged PNG file: chunk checksum mismatch"), text)

    def test_a_large_chunk_is_held_a_piece_at_a_time(self):
        """A load reads a large chunk of image data a piece at a time, each
        piece inflated as it comes: from a path or a stream, its peak memory
        (in a process of its own that has made no large block before) is the
        image's pixels and little more, never those and the chunk."""
        # random samples, so that the one chunk of image data is as large as the pixels
        path = self.write(file_of_random_scanlines(4000, 3000, GRAY, random.Random(3), sizes=()))
        small = self.write(png(3, 3, GRAY)[0], "small.png")
        for how in ("path", "stream"):
            with self.subTest(how):
                result = support.run_python("""
                    import io
                    import quarel.ruzuvud as r
                    path, small, how = %r, %r, %r
                    with open(path, "rb") as f:
                        data = f.read()
                    r.Image.load(small)
                    def status(field):
                        with open("/proc/self/status") as f:
                            return next(int(l.split()[1]) * 1024 for l in f if l.startswith(field + ":"))
                    source = path if how == "path" else io.BytesIO(data)
                    before = status("VmRSS")
                    with open("/proc/self/clear_refs", "w") as f:
                        f.write("5")  # the peak set back to what is resident now
                    img = r.Image.load(source)
                    print((status("VmHWM") - before) / (4000 * 3000), img.width)
                """ % (path, small, how))
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                peak, width = result.stdout.split()
                self.assertEqual(width, "4000")
                self.assertLess(float(peak), 1.6, result.stdout)


class Sse2FormsTest(unittest.TestCase):
    """The codec's SSE2 forms, which a processor without SSSE3 and SSE4.1
    takes (the stand-in's test control QUAREL_STANDIN_ROAD_SSE2 keeps it to
    them), decode as the others do."""

    def test_the_filters_and_large_images_in_sse2_forms(self):
        tests = ["PngRoadTest.test_every_filter_at_widths_around_a_register",
                 "PngRoadTest.test_image_data_past_the_rows_and_a_file_without_iend_are_read",
                 "LargePngTest.test_every_kind_reads_its_scanlines_whole",
                 "LargePngTest.test_a_path_reads_as_a_stream_reads"]
        result = support.run_python("""
            import sys, unittest
            sys.path.insert(0, %r)
            run = unittest.main(module="test_png_road", argv=["sse2"] + %r, exit=False)
            sys.exit(0 if run.result.wasSuccessful() and run.result.testsRun == %d else 1)
        """ % (os.path.dirname(os.path.abspath(__file__)), tests, len(tests)), env={"QUAREL_STANDIN_ROAD_SSE2": "1"})
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
