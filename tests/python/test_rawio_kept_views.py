"""A file object that keeps the buffer view of a readinto or write callback
(or a memoryview of it) beyond the callback reaches nothing of the CLR side
through it: reads show what the view held, writes go nowhere."""
import io
import unittest

import support  # noqa: F401  (the build's module path)

import quarel.ruzuvud as r
import quarel_standin as sc

from test_generated_bmp import bmp


class Keeper(io.RawIOBase):
    """A raw file over `data` that keeps a memoryview of every view it is
    given; `during` runs at each call with the views kept so far."""

    def __init__(self, data=b"", during=None):
        super().__init__()
        self.data = bytearray(data)
        self.pos = 0
        self.kept = []
        self.during = during

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self.pos

    def seek(self, offset, whence=0):
        self.pos = [0, self.pos, len(self.data)][whence] + offset
        return self.pos

    def _keep(self, b):
        m = memoryview(b)
        if self.during is not None:
            self.during(self, m)
        self.kept.append(m)
        return m

    def readinto(self, b):
        m = self._keep(b)
        chunk = self.data[self.pos:self.pos + len(m)]
        m[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(chunk)

    def write(self, b):
        m = self._keep(b)
        self.data[self.pos:self.pos + len(m)] = m
        self.pos += len(m)
        return len(m)


class KeptViewTest(unittest.TestCase):

    def setUp(self):
        self.handles = []

    def tearDown(self):
        for h in self.handles:
            sc.release(h)

    def memory_stream(self, data=b""):
        h = sc.clr_memory_stream(data)
        self.handles.append(h)
        return h

    def test_kept_write_views_hold_what_was_written(self):
        # The CLR side copies through one buffer: the view of the first
        # write still shows its bytes when the buffer holds the next chunk.
        seen = []
        f = Keeper(during=lambda f, m: seen.append([bytes(k) for k in f.kept]))
        self.assertEqual(sc.stream_copy(self.memory_stream(b"abcdefghij"), f, 4), 10)
        self.assertEqual(bytes(f.data), b"abcdefghij")
        self.assertEqual(seen, [[], [b"abcd"], [b"abcd", b"efgh"]])
        self.assertEqual([bytes(k) for k in f.kept], [b"abcd", b"efgh", b"ij"])
        self.assertTrue(all(k.readonly for k in f.kept))

    def test_writes_through_kept_readinto_views_go_nowhere(self):
        fresh = []

        def during(f, m):
            fresh.append(bytes(m))  # what a new view shows before it is filled
            for k in f.kept:
                k[:] = b"\xee" * len(k)

        target = self.memory_stream()
        f = Keeper(b"abcdefghij", during)
        self.assertEqual(sc.stream_copy(f, target, 4), 10)
        self.assertEqual(sc.stream_info(target)["contents"], b"abcdefghij")
        self.assertEqual(fresh, [b"\0" * 4] * 4)
        # Once the copy is over too.
        for k in f.kept:
            k[:] = b"\xdd" * len(k)
        self.assertEqual(sc.stream_info(target)["contents"], b"abcdefghij")
        self.assertEqual(sc.stream_ops(target, [("seek", 0, 0), ("read", 20)])[1], b"abcdefghij")

    def test_new_views_show_nothing_of_earlier_ones(self):
        # Views nobody kept may hand their memory on to the next callback.
        fresh = []

        class Plain(io.BytesIO):
            def readinto(self, b):
                fresh.append(bytes(b))
                return super().readinto(b)

        f = Plain()
        self.assertEqual(sc.stream_copy(self.memory_stream(b"secret" * 100), f, 600), 600)
        f.seek(0)
        self.assertEqual(sc.stream_copy(f, self.memory_stream(), 600), 600)
        self.assertEqual(fresh, [b"\0" * 600] * 2)

    def test_views_kept_past_the_clr_call(self):
        # The CLR memory behind these views is freed when the call returns
        # (AddressSanitizer reports any use of it).
        data = bmp(5, 3, 24)[0]
        img = r.Image.load(io.BytesIO(data))
        saved = Keeper()
        img.save(saved)
        self.assertEqual(b"".join(bytes(k) for k in saved.kept), bytes(saved.data))
        self.assertEqual(bytes(saved.data[:2]), b"BM")

        reader = Keeper(b"0123456789")
        self.assertEqual(sc.stream_ops(reader, [("read", 8)]), [b"01234567"])
        reader.kept[0][:] = b"\xee" * 8
        self.assertEqual(bytes(reader.kept[0]), b"\xee" * 8)

        loaded = Keeper(data)
        img = r.Image.load(loaded)
        for k in loaded.kept:
            k[:] = b"\xee" * len(k)
        out = io.BytesIO()
        img.save(out)
        self.assertEqual(r.Image.load(io.BytesIO(out.getvalue())).width, 5)


if __name__ == "__main__":
    unittest.main()
