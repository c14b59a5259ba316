"""What the stand-in's image road reads of a file or stream: get_file_format
its first bytes, can_load and a load the image they start and no more, so
that what follows an image (another image in the same stream, the rest of
a file that never ends) is left unread, and a file the road cannot decode
still has its format."""
import io
import os
import struct
import textwrap
import unittest

import support
import test_generated_bmp as gbmp
import test_png_road as tp

PNG_OK = tp.png(3, 2, tp.RGB)[0]
BMP_OK = gbmp.bmp(5, 3, 24)[0]


class Counted(io.BytesIO):
    """An in-memory stream that keeps the furthest position it was read to."""

    def __init__(self, data, at=0):
        io.BytesIO.__init__(self, data)
        self.seek(at)
        self.furthest = at

    def readinto(self, buffer):
        n = io.BytesIO.readinto(self, buffer)
        self.furthest = max(self.furthest, self.tell())
        return n

    def read(self, n=-1):
        data = io.BytesIO.read(self, n)
        self.furthest = max(self.furthest, self.tell())
        return data


# (name, the file's bytes, its format, whether the road loads it, how far
# can_load may read: an image it loads exactly to its end, one it refuses
# no further than its end, a cut one past it only to the empty chunk that
# the zeros after it make and the next chunk's length and type, and what
# is no image no further than its first 26 bytes)
def cases():
    one_bit = tp.png(3, 2, tp.GRAY, depth=1)[0]
    colour_type_5 = (PNG_OK[:8] + tp.chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 5, 0, 0, 0)) +
                     tp.chunk(b"IEND", b""))
    core_bmp = b"BM" + struct.pack("<IHHIIHhHH", 26 + 16, 0, 0, 26, 12, 2, 2, 1, 24) + bytes(range(16))
    rle = BMP_OK[:30] + struct.pack("<I", 1) + BMP_OK[34:]
    bm_text = b"BMW and other cars, " * 4
    return [("8-bit PNG", PNG_OK, "PNG", True, len(PNG_OK)),
            ("1-bit PNG", one_bit, "PNG", False, len(one_bit)),
            ("truncated PNG", PNG_OK[:-20], "PNG", False, len(PNG_OK)),
            ("PNG of colour type 5", colour_type_5, "PNG", False, len(colour_type_5)),
            ("PNG signature alone", PNG_OK[:8], "PNG", False, 26),
            ("24-bit BMP", BMP_OK, "BMP", True, len(BMP_OK)),
            ("RLE8 BMP", rle, "BMP", False, len(rle)),
            ("core-header BMP", core_bmp, "BMP", True, len(core_bmp)),
            ("text that starts BM", bm_text, "UNKNOWN", False, len(bm_text)),
            ("GIF", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "UNKNOWN", False, 26),
            ("zeros", bytes(64), "UNKNOWN", False, 26)]


class HeaderReadTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r

    def test_format_and_can_load_read_only_what_the_answer_needs(self):
        tail = b"\x00" * 200000
        for name, data, form, loads, read_to in cases():
            with self.subTest(name):
                f = Counted(b"ab" + data + tail, at=2)
                self.assertIs(self.r.Image.get_file_format(f), getattr(self.r.FileFormat, form))
                self.assertEqual(f.tell(), 2)
                self.assertLessEqual(f.furthest, 2 + 18)
                f = Counted(b"ab" + data + tail, at=2)
                self.assertIs(self.r.Image.can_load(f), loads)
                self.assertEqual(f.tell(), 2)
                if loads:
                    self.assertEqual(f.furthest, 2 + read_to)
                else:
                    self.assertLessEqual(f.furthest, 2 + read_to)
                path = os.path.join(support.mkdtemp(self), "image")
                with open(path, "wb") as out:
                    out.write(data + tail)
                self.assertIs(self.r.Image.get_file_format(path), getattr(self.r.FileFormat, form))
                self.assertIs(self.r.Image.can_load(path), loads)

    def test_a_stream_load_reads_the_image_and_leaves_what_follows(self):
        second_png = tp.png(4, 1, tp.RGBA)[0]
        stream = Counted(PNG_OK + BMP_OK + second_png + b"trailing bytes")
        sizes = []
        for end in (len(PNG_OK), len(PNG_OK) + len(BMP_OK), len(PNG_OK) + len(BMP_OK) + len(second_png)):
            image = self.r.Image.load(stream)
            sizes.append((image.width, image.height, image.file_format))
            self.assertEqual(stream.tell(), end)
            self.assertEqual(stream.furthest, end)
        self.assertEqual(sizes, [(3, 2, self.r.FileFormat.PNG), (5, 3, self.r.FileFormat.BMP),
                                 (4, 1, self.r.FileFormat.PNG)])
        self.assertEqual(stream.read(), b"trailing bytes")
        # the typed constructors read as far too
        stream = io.BytesIO(BMP_OK + PNG_OK)
        self.assertEqual(self.r.fileformats.bmp.BmpImage(stream).width, 5)
        self.assertEqual(self.r.fileformats.png.PngImage(stream).width, 3)
        self.assertEqual(stream.read(), b"")

    def test_a_file_that_never_ends_is_read_as_far_as_the_answer(self):
        # a pipe whose writer stays open never ends: reading on past the
        # image would wait for ever, so the child is given a time limit
        code = textwrap.dedent("""\
            import os, sys
            sys.path.insert(0, %r)
            import quarel.ruzuvud as r
            import test_png_road as tp
            print(r.Image.can_load("/dev/zero"), r.Image.get_file_format("/dev/zero") is r.FileFormat.UNKNOWN)
            try:
                r.Image.load("/dev/zero")
            except RuntimeError as e:
                print(str(e).split(": ", 1)[1])
            data = tp.png(3, 2, tp.RGB)[0]
            for call in ("get_file_format", "can_load", "load"):
                read, write = os.pipe()
                os.write(write, data + b"more that never ends")
                answer = getattr(r.Image, call)("/dev/fd/%%d" %% read)
                if call == "get_file_format":
                    answer = answer is r.FileFormat.PNG
                elif call == "load":
                    answer = (answer.width, answer.height)
                print(call, answer)
                os.close(read)
                os.close(write)
            """) % os.path.dirname(os.path.abspath(__file__))
        result = support.run_python(code, timeout=60)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout.splitlines(), [
            "False True",
            "the stand-in reads and writes only uncompressed BMP and 8-bit PNG images: the file '/dev/zero' is "
            "neither a BMP nor a PNG image",
            "get_file_format True", "can_load True", "load (3, 2)"])

    def test_a_file_over_the_cap_is_refused_only_when_its_image_needs_more(self):
        folder = support.mkdtemp(self)
        cap = 1 << 30

        def sparse(name, data):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
                f.truncate(cap + 4096)
            return path

        small = sparse("small.png", PNG_OK)
        self.assertIs(self.r.Image.can_load(small), True)
        self.assertEqual(self.r.Image.load(small).width, 3)
        self.assertIs(self.r.Image.get_file_format(small), self.r.FileFormat.PNG)
        # a chunk that runs past the cap, in a file that holds more
        header = PNG_OK[:33]
        huge = sparse("huge.png", header + struct.pack(">I", cap) + b"IDAT")
        self.assertIs(self.r.Image.can_load(huge), False)
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image.load(huge)
        self.assertEqual(str(cm.exception), "Proxy error(System.NotSupportedException): the stand-in reads and "
                                            "writes only uncompressed BMP and 8-bit PNG images: the file '%s' is "
                                            "larger than the 1024 MiB the stand-in reads" % huge)
        # the same chunk in a short file is cut short, and damaged
        short = os.path.join(folder, "short.png")
        with open(short, "wb") as f:
            f.write(header + struct.pack(">I", cap) + b"IDAT" + bytes(100))
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image.load(short)
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.InvalidDataException): damaged PNG file "
                                            "'%s': truncated chunk" % short)


if __name__ == "__main__":
    unittest.main()
