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
# bytes uncompressed, at 32 bits 108 bytes with bit fields and an alpha mask.
WRITTEN_HEADER = {32: (108, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000))}


def decode(data):
    """(width, height, bits, palette, bottom-up rows) of a BMP written by the stand-in."""
    assert data[:2] == b"BM"
    size, _, _, offset = struct.unpack_from("<IHHI", data, 2)
    assert size == len(data)
    header, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    expected = WRITTEN_HEADER.get(bits, (40, 0, ()))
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
                 (rle, refused, "compressed pixel data"),
                 (data[:60], damaged, "truncated pixel data"), (paletted[:100], damaged, "truncated palette"),
                 (data[:40], damaged, "truncated header")]
        for content, exception, reason in cases:
            with self.subTest(reason):
                with self.assertRaises(RuntimeError) as cm:
                    self.r.Image.load(io.BytesIO(content))
                self.assertTrue(str(cm.exception).startswith("Proxy error(%s): " % exception), cm.exception)
                self.assertIn(reason, str(cm.exception))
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


if __name__ == "__main__":
    unittest.main()
