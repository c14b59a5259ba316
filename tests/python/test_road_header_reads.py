"""What the stand-in's image road reads of a file or stream: get_file_format
its first bytes, can_load and a load the image they start and no more, so
that what follows an image (another image in the same stream, the rest of
a file that never ends) is left unread, and a file the road cannot decode
still has its format."""
import io
import os
import socket
import struct
import subprocess
import sys
import textwrap
import unittest

import road_support as rs
import support
import test_generated_bmp as gbmp

PNG_OK = rs.png(3, 2, rs.RGB)[0]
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
    one_bit = rs.png(3, 2, rs.GRAY, depth=1)[0]
    colour_type_5 = (PNG_OK[:8] + rs.chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 5, 0, 0, 0)) +
                     rs.chunk(b"IEND", b""))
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
        second_png = rs.png(4, 1, rs.RGBA)[0]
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
            import road_support as rs
            print(r.Image.can_load("/dev/zero"), r.Image.get_file_format("/dev/zero") is r.FileFormat.UNKNOWN)
            try:
                r.Image.load("/dev/zero")
            except RuntimeError as e:
                print(str(e).split(": ", 1)[1])
            data = rs.png(3, 2, rs.RGB)[0]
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

        def sparse(name, data, size=cap + 4096):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
                f.truncate(size)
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
        # the same file as a stream that can seek: can_load says False as of
        # the path and leaves it where it was; a load refuses it
        for opened in (lambda: open(huge, "rb"), lambda: open(huge, "rb", buffering=0)):
            with opened() as f:
                f.seek(0)
                self.assertIs(self.r.Image.can_load(f), False)
                self.assertEqual(f.tell(), 0)
                with self.assertRaises(RuntimeError) as cm:
                    self.r.Image.load(f)
                self.assertEqual(str(cm.exception), "Proxy error(System.NotSupportedException): the stand-in "
                                                    "reads and writes only uncompressed BMP and 8-bit PNG images: "
                                                    "the stream is larger than the 1024 MiB the stand-in reads")
        # a file of exactly the cap is read whole: the chunk that runs past
        # its end is cut short, and damaged
        whole = sparse("whole.png", header + struct.pack(">I", cap) + b"IDAT", cap)
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image.load(whole)
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.InvalidDataException): damaged PNG file "
                                            "'%s': truncated chunk" % whole)
        # the same chunk in a short file is cut short, and damaged
        short = os.path.join(folder, "short.png")
        with open(short, "wb") as f:
            f.write(header + struct.pack(">I", cap) + b"IDAT" + bytes(100))
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image.load(short)
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.InvalidDataException): damaged PNG file "
                                            "'%s': truncated chunk" % short)


class Endless(io.RawIOBase):
    """A stream that cannot seek, as a pipe or a socket: `data`, then zeros
    that never end; it keeps how many bytes were read of it."""

    def __init__(self, data):
        io.RawIOBase.__init__(self)
        self.data, self.furthest = data, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        part = self.data[self.furthest:self.furthest + len(view)]
        view[:len(part)] = part
        view[len(part):] = bytes(len(view) - len(part))
        self.furthest += len(view)
        return len(view)


def bmp_of_header(size):
    """A 24-bit 5x3 BMP whose header is `size` bytes long, its pixel data
    right after it."""
    return gbmp.file_of(5, 3, 24, gbmp.bmp(5, 3, 24)[1], header=size)


def at_once_cases():
    """(name, first bytes, refusal of a file, refusal of a stream that cannot
    tell its length): files whose header or first chunks already tell that
    they are not loaded, however much follows."""
    png_ihdr = PNG_OK[:33]
    huge = rs.chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, rs.RGB, 0, 0, 0))
    damaged = "System.IO.InvalidDataException"
    larger = ("System.NotSupportedException", "the stream is larger than the 1024 MiB the stand-in reads")
    return [
        ("BMP pixel data at 4 GiB", BMP_OK[:10] + struct.pack("<I", 0xFFFFFF00) + BMP_OK[14:54],
         (damaged, "truncated pixel data"), larger),
        ("a chunk of 2**31 - 1 bytes", png_ihdr + struct.pack(">I", 0x7FFFFFFF) + b"tEXt",
         (damaged, "truncated chunk"), larger),
        ("a first chunk of 1 GiB that is IDAT", PNG_OK[:8] + struct.pack(">I", 1 << 30) + b"IDAT",
         (damaged, "no IHDR chunk first"), (damaged, "no IHDR chunk first")),
        ("a first chunk that is no IHDR", PNG_OK[:8] + struct.pack(">I", 0x7FFFFFFF) + b"tEXt",
         (damaged, "no IHDR chunk first"), (damaged, "no IHDR chunk first")),
        ("an unknown critical chunk", png_ihdr + struct.pack(">I", 500 << 20) + b"ABCD",
         ("System.NotSupportedException", "unknown critical chunk ABCD"),
         ("System.NotSupportedException", "unknown critical chunk ABCD")),
        ("an image of 100000 x 100000", PNG_OK[:8] + huge + rs.chunk(b"tEXt", bytes(5 << 20)),
         ("System.NotSupportedException", "image too large"), ("System.NotSupportedException", "image too large"))]


class AtOnceTest(unittest.TestCase):
    """A header or chunk that already refuses the file answers before the
    data it announces is read, whatever source holds it."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r

    def refusal(self, call):
        with self.assertRaises(RuntimeError) as cm:
            call()
        return str(cm.exception)

    def test_a_stream_answers_from_the_first_bytes(self):
        for name, start, _, (exception, reason) in at_once_cases():
            with self.subTest(name):
                # the first read's 26 bytes, or the length and type of a
                # chunk past the ones read, at most
                most = max(26, len(start) + 8)
                stream = Endless(start)
                text = self.refusal(lambda: self.r.Image.load(stream))
                self.assertTrue(text.startswith("Proxy error(%s): " % exception), text)
                self.assertTrue(text.endswith(reason), text)
                self.assertLessEqual(stream.furthest, most)
                # an image over what the road reads is no image it loads
                stream = Endless(start)
                self.assertIs(self.r.Image.can_load(stream), False)
                self.assertLessEqual(stream.furthest, most)

    def test_a_large_file_answers_without_reading_it(self):
        # the figures come from a child, whose peak memory tells how much of
        # each file was read
        folder = support.mkdtemp(self)
        paths = []
        for n, (name, start, (exception, reason), _) in enumerate(at_once_cases()):
            path = os.path.join(folder, "file%d" % n)
            with open(path, "wb") as f:
                f.write(start)
                f.truncate(900 << 20)
            paths.append((path, exception, reason))
        code = textwrap.dedent("""\
            import resource, sys
            import quarel.ruzuvud as r
            r.Image.can_load(sys.argv[0])
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            for path in sys.argv[1:]:
                print(r.Image.can_load(path))
                try:
                    r.Image.load(path)
                except RuntimeError as e:
                    print(e)
            print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
            """)
        result = subprocess.run([sys.executable, "-c", code] + [p for p, _, _ in paths], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True, env=support.child_env(),
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        for n, (path, exception, reason) in enumerate(paths):
            with self.subTest(reason):
                self.assertEqual(lines[2 * n], "False")
                self.assertTrue(lines[2 * n + 1].startswith("Proxy error(%s): " % exception), lines[2 * n + 1])
                self.assertIn(reason, lines[2 * n + 1])
                self.assertIn(path, lines[2 * n + 1])
        self.assertLess(int(lines[-1]), 64, "MiB the calls took")


class OneHeaderRuleTest(unittest.TestCase):
    """get_file_format, can_load and a load follow one list of the header
    sizes that BMP has."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r

    def test_every_answer_follows_the_header_size(self):
        folder = support.mkdtemp(self)
        with_size = [(size, BMP_OK[:14] + struct.pack("<I", size) + BMP_OK[18:])
                     for size in (13, 39, 41, 44, 48, 100, 125, 200, 2 ** 32 - 1)]
        cases = ([(size, bmp_of_header(size), "BMP", True, None) for size in (40, 52, 56, 64, 108, 124)] +
                 [(16, BMP_OK[:14] + struct.pack("<I", 16) + BMP_OK[18:], "BMP", False,
                   "Proxy error(System.NotSupportedException): the stand-in reads and writes only uncompressed BMP "
                   "and 8-bit PNG images: unknown header in the file '%s'")] +
                 [(size, data, "UNKNOWN", False,
                   "Proxy error(System.IO.InvalidDataException): damaged BMP file '%%s': bad header size %d" % size)
                  for size, data in with_size])
        for size, data, form, loads, refusal in cases:
            with self.subTest(size=size):
                path = os.path.join(folder, "h%d.bmp" % size)
                with open(path, "wb") as f:
                    f.write(data)
                for source in (path, io.BytesIO(data)):
                    self.assertIs(self.r.Image.get_file_format(source), getattr(self.r.FileFormat, form))
                    self.assertIs(self.r.Image.can_load(source), loads)
                if loads:
                    image = self.r.Image.load(path)
                    self.assertEqual((image.width, image.height, image.file_format), (5, 3, self.r.FileFormat.BMP))
                else:
                    with self.assertRaises(RuntimeError) as cm:
                        self.r.Image.load(path)
                    self.assertEqual(str(cm.exception), refusal % path)


class UnseekableStreamTest(unittest.TestCase):
    """can_load and get_file_format of a pipe or socket read it as a load
    does, and leave it just after the bytes they read."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r

    def streams(self, data):
        """A pipe and a socket that hold `data` and then end."""
        read, write = os.pipe()
        with os.fdopen(write, "wb") as w:
            w.write(data)
        pipe = os.fdopen(read, "rb")
        self.addCleanup(pipe.close)
        near, far = socket.socketpair()
        far.sendall(data)
        far.close()
        sock = near.makefile("rb")
        self.addCleanup(near.close)
        self.addCleanup(sock.close)
        return [("pipe", pipe), ("socket", sock)]

    def test_answers_and_where_the_stream_is_left(self):
        rest = b"what follows"
        for data, form, image in ((PNG_OK, "PNG", True), (BMP_OK, "BMP", True),
                                  (b"GIF89a" + bytes(40), "UNKNOWN", False)):
            for kind, stream in self.streams(data + rest):
                with self.subTest(form, stream=kind, call="get_file_format"):
                    self.assertIs(self.r.Image.get_file_format(stream), getattr(self.r.FileFormat, form))
                    self.assertEqual(stream.read(), (data + rest)[18:])
            for kind, stream in self.streams(data + rest):
                with self.subTest(form, stream=kind, call="can_load"):
                    self.assertIs(self.r.Image.can_load(stream), image)
                    # an image is read to its end, what is none to its 26th byte
                    self.assertEqual(stream.read(), rest if image else (data + rest)[26:])
            for kind, stream in self.streams(data + rest):
                with self.subTest(form, stream=kind, call="load"):
                    if image:
                        self.assertEqual(self.r.Image.load(stream).file_format, getattr(self.r.FileFormat, form))
                    else:
                        self.assertRaises(RuntimeError, self.r.Image.load, stream)
                    # a failed load leaves it just after the bytes it read, as can_load
                    self.assertEqual(stream.read(), rest if image else (data + rest)[26:])


class FailureTextTest(unittest.TestCase):

    def test_a_failure_text_with_a_nul_reaches_python_whole(self):
        import quarel.ruzuvud as r

        class Failing(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, buffer):
                raise ValueError("before\0after")

        with self.assertRaises(RuntimeError) as cm:
            r.Image.load(Failing())
        text = str(cm.exception)
        self.assertTrue(text.startswith("Proxy error(System.Exception): "), text)
        self.assertTrue(text.endswith("\nValueError: before\0after\n"), text)


if __name__ == "__main__":
    unittest.main()
