"""Python file objects driven by the CLR side as streams, through the raw
I/O callbacks, and the buffer view they see."""
import io
import os
import sys
import textwrap
import unittest

import support

import quarel.ruzuvud  # noqa: F401  (hands the callback tables over)
import quarel.baselib
import quarel_standin as sc
from quarel.ruzuvud._wrpgen._interop import _ShlBufferView


def ops(target, *operations):
    return sc.stream_ops(target, list(operations))


def error_text(result):
    """The CLR exception text of a failed operation."""
    assert isinstance(result, tuple) and result[0] == "error", result
    return result[1]


class Recorder(io.RawIOBase):
    """An in-memory raw file that records the methods the CLR side calls."""

    def __init__(self, data=b""):
        super().__init__()
        self.data = bytearray(data)
        self.pos = 0
        self.log = []

    def readable(self):
        self.log.append("readable")
        return True

    def writable(self):
        self.log.append("writable")
        return True

    def seekable(self):
        self.log.append("seekable")
        return True

    def readinto(self, b):
        with memoryview(b) as m:
            self.log.append(("readinto", m.nbytes))
            chunk = self.data[self.pos:self.pos + m.nbytes]
            m[:len(chunk)] = chunk
        self.pos += len(chunk)
        return len(chunk)

    def write(self, b):
        b = bytes(b)
        self.log.append(("write", len(b)))
        self.data[self.pos:self.pos + len(b)] = b
        self.pos += len(b)
        return len(b)

    def seek(self, offset, whence=0):
        self.log.append(("seek", offset, whence) if whence else ("seek", offset))
        self.pos = [0, self.pos, len(self.data)][whence] + offset
        return self.pos

    def tell(self):
        self.log.append("tell")
        return self.pos

    def truncate(self, size=None):
        self.log.append(("truncate", size))
        del self.data[size:]
        return size


class FileKindsTest(unittest.TestCase):

    def roundtrip(self, f):
        return ops(f, ("write", b"hello "), ("write", bytearray(b"world")), ("writebyte", 33),
                   ("seek", 0, 0), ("read", 5), ("readbyte",), ("tell",), ("length",),
                   ("read_to_end",), ("readbyte",), ("flush",),
                   ("readable",), ("writable",), ("seekable",))

    def test_file_kinds(self):
        folder = support.mkdtemp(self)
        path = os.path.join(folder, "f.bin")
        expected = [None, None, None, 0, b"hello", 32, 6, 12, b"world!", -1, None,
                    True, True, True]
        makers = [("BytesIO", io.BytesIO),
                  ("BytesAsStream", quarel.baselib.BytesAsStream),
                  ("raw file", lambda: open(path, "w+b", buffering=0)),
                  ("buffered file", lambda: open(path, "w+b")),
                  ("recorder", Recorder)]
        for name, make in makers:
            with self.subTest(name):
                f = make()
                self.assertEqual(self.roundtrip(f), expected)
                self.assertEqual(ops(f, ("close",)), [None])
                self.assertTrue(f.closed)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"hello world!")

    def test_one_way_files(self):
        folder = support.mkdtemp(self)
        path = os.path.join(folder, "f.bin")
        with open(path, "wb") as w:
            self.assertEqual(ops(w, ("write", b"abc"), ("readable",), ("writable",)), [None, False, True])
            self.assertIn("UnsupportedOperation", error_text(ops(w, ("read", 1))[0]))
        with open(path, "rb") as r:
            self.assertEqual(ops(r, ("read", 10), ("writable",)), [b"abc", False])
            self.assertIn("UnsupportedOperation", error_text(ops(r, ("write", b"x"))[0]))

    def test_unseekable_and_closed_files(self):
        class Pipe(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, b):
                memoryview(b)[:1] = b"p"
                return 1

        p = Pipe()
        self.assertEqual(ops(p, ("seekable",), ("read", 4), ("readbyte",)), [False, b"p", 0x70])
        self.assertEqual(error_text(ops(p, ("length",))[0]),
                         "System.NotSupportedException: Stream does not support seeking.")
        f = Recorder(b"abc")
        f.close()
        res = ops(f, ("readable",), ("writable",), ("seekable",), ("length",))
        self.assertEqual(res[:3], [False, False, False])
        self.assertEqual(error_text(res[3]),
                         "System.ObjectDisposedException: Cannot access a closed Stream.")
        self.assertEqual(f.log, [])  # no method but `closed` was asked


class CallbackTest(unittest.TestCase):

    def test_length_restores_the_position(self):
        f = Recorder(b"0123456789")
        f.pos = 4
        self.assertEqual(ops(f, ("length",)), [10])
        self.assertEqual(f.log, ["seekable", ("seek", 0, 1), ("seek", 0, 2), ("seek", 4)])
        self.assertEqual(f.pos, 4)

    def test_truncate_keeps_the_position_inside(self):
        for pos, expected_log in [(8, [("truncate", 5), "tell", ("seek", 5)]),
                                  (3, [("truncate", 5), "tell"])]:
            with self.subTest(pos=pos):
                f = Recorder(b"0123456789")
                f.pos = pos
                self.assertEqual(ops(f, ("truncate", 5)), [5])
                self.assertEqual(f.log, expected_log)
                self.assertEqual(bytes(f.data), b"01234")

    def test_failures_after_the_truncation_are_cleared(self):
        class BadTell(Recorder):
            def tell(self):
                raise OSError("tell failed")

        f = BadTell(b"0123456789")
        self.assertEqual(ops(f, ("truncate", 5), ("readbyte",)), [5, 0x30])

    def test_readinto_returning_none(self):
        class Empty(Recorder):
            def readinto(self, b):
                return None

        res = ops(Empty(), ("read", 4), ("readbyte",))
        self.assertEqual(res[0], b"")
        self.assertEqual(error_text(res[1]).rstrip(),
                         "System.Exception: OSError: no bytes are available for reading")

    def test_results_that_are_refused(self):
        class Odd(Recorder):
            def __init__(self, value):
                super().__init__(b"abc")
                self.value = value

            def write(self, b):
                return self.value

            def readinto(self, b):
                return self.value

        cases = [(True, ("write", b"x"), "TypeError: integer argument expected, got 'bool'"),
                 ("1", ("read", 1), "TypeError: integer argument expected, got 'str'"),
                 (2 ** 40, ("read", 1), "OverflowError: value '1099511627776' is out of the INT32 range"),
                 (5, ("read", 2), "OSError: raw readinto() returned invalid length 5 "
                                  "(should have been between 0 and 2)"),
                 (-1, ("write", b"ab"), "OSError: raw write() returned invalid length -1 "
                                        "(should have been between 0 and 2)"),
                 (2, ("readbyte",), "OSError: raw readinto() returned invalid length 2 "
                                    "(should have been between 0 and 1)")]
        for value, op, message in cases:
            with self.subTest(op=op, value=value):
                text = error_text(ops(Odd(value), op)[0])
                self.assertTrue(text.rstrip().endswith(message), text)

    def test_closed_must_be_a_bool(self):
        class Odd(Recorder):
            closed = 0

        f = Odd(b"abc")
        for op in ("readable", "writable", "seekable", "length"):
            with self.subTest(op):
                # (the text of an exception raised without a traceback is its
                # last line only, so the chained cause does not show)
                text = error_text(ops(f, (op,))[0])
                self.assertTrue(text.rstrip().endswith(
                    "TypeError: An error occurred while checking if the stream is closed"), text)

    def test_length_failures(self):
        class BadSeek(Recorder):
            def seek(self, offset, whence=0):
                if whence == 2:
                    raise OSError("cannot reach the end")
                return super().seek(offset, whence)

        class OddSeekable(Recorder):
            def seekable(self):
                return 1

        for f in [BadSeek(b"abc"), OddSeekable(b"abc")]:
            with self.subTest(type(f).__name__):
                text = error_text(ops(f, ("length",))[0])
                self.assertTrue(text.rstrip().endswith(
                    "TypeError: While calculating the length of the stream, an error occurred."), text)

    def test_python_errors_reach_the_clr_side_as_text(self):
        class Failing(Recorder):
            def readinto(self, b):
                raise ValueError("no data today")

            def flush(self):
                raise KeyError("flush")

            def close(self):
                pass

        res = ops(Failing(), ("read", 3), ("flush",), ("readable",))
        read_text = error_text(res[0])
        self.assertTrue(read_text.startswith("System.Exception: Traceback (most recent call last):"))
        self.assertTrue(read_text.rstrip().endswith("ValueError: no data today"), read_text)
        self.assertIn("in readinto", read_text)
        self.assertTrue(error_text(res[1]).rstrip().endswith("KeyError: 'flush'"))
        self.assertEqual(res[2], True)  # nothing was left pending in between

    def test_close_failure_goes_to_the_unraisable_hook(self):
        res = support.run_python("""
            import io
            import quarel.ruzuvud
            import quarel_standin as sc
            class F(io.BytesIO):
                def close(self):
                    raise OSError("close failed")
            print(sc.stream_ops(F(), [("close",), ("write", b"still open")]))
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.strip(), "[None, None]")
        self.assertIn("Exception ignored in", res.stderr)
        self.assertIn("OSError: close failed", res.stderr)


class BufferViewTest(unittest.TestCase):

    def test_views_show_the_clr_memory(self):
        seen = {}

        class Probe(Recorder):
            def write(self, b):
                seen["type"] = type(b)
                with memoryview(b) as m:
                    seen["write"] = (m.readonly, m.format, m.ndim, m.contiguous, bytes(b))
                seen["view"] = b
                return super().write(b)

            def readinto(self, b):
                with memoryview(b) as m:
                    seen["readinto"] = (m.readonly, len(m))
                    m[:2] = b"ok"
                return 2

        f = Probe()
        self.assertEqual(ops(f, ("write", b"abc"), ("read", 5)), [None, b"ok"])
        self.assertIs(seen["type"], _ShlBufferView)
        self.assertEqual(seen["write"], (True, "B", 1, True, b"abc"))
        self.assertEqual(seen["readinto"], (False, 5))
        # The memory belonged to the finished call: the kept view refuses.
        with self.assertRaises(BufferError):
            memoryview(seen["view"])
        with self.assertRaises(BufferError):
            bytes(seen["view"])
        self.assertEqual(sys.getrefcount(seen["view"]), 2)  # only ours

    def test_writing_into_a_read_only_view_is_refused(self):
        class Writer(Recorder):
            def write(self, b):
                memoryview(b)[0] = 0
                return 1

        text = error_text(ops(Writer(), ("write", b"abc"))[0])
        self.assertIn("TypeError: cannot modify read-only memory", text)

    def test_cannot_be_instantiated(self):
        with self.assertRaises(TypeError):
            _ShlBufferView()


class ReferenceTest(unittest.TestCase):

    def test_held_file_object(self):
        f = io.BytesIO(b"kept")
        before = sys.getrefcount(f)
        h = sc.hold_py_stream(f)
        self.assertEqual(sys.getrefcount(f), before + 1)
        self.assertEqual(sc.stream_ops(h, [("read", 10), ("length",)]), [b"kept", 4])
        self.assertTrue(sc.release(h))
        self.assertEqual(sys.getrefcount(f), before)

    def test_no_leaked_reference_over_many_calls(self):
        class Quiet(Recorder):
            def __init__(self):
                super().__init__(b"0123456789")
                self.log = _Sink()

        f = Quiet()
        payload = b"payload"
        sequence = [("write", payload), ("seek", 0, 0), ("read", 4), ("readbyte",),
                    ("writebyte", 7), ("tell",), ("length",), ("truncate", 12), ("flush",),
                    ("readable",), ("writable",), ("seekable",), ("read", 0)]
        for _ in range(50):
            sc.stream_ops(f, sequence)
        refs = (sys.getrefcount(f), sys.getrefcount(payload))
        live = sc.handle_counts()["live"]
        blocks = sys.getallocatedblocks()
        for _ in range(2000):
            sc.stream_ops(f, sequence)
        self.assertEqual((sys.getrefcount(f), sys.getrefcount(payload)), refs)
        self.assertEqual(sc.handle_counts()["live"], live)
        self.assertLess(sys.getallocatedblocks() - blocks, 200)


class ProgramEndTest(unittest.TestCase):

    def test_a_program_ending_while_a_daemon_thread_reads_for_a_load(self):
        # the daemon thread reads its stream, in Python code that lets go of
        # the interpreter lock, when the main thread ends the program: the
        # interpreter ends that thread as it takes the lock again, and its
        # unwinding passes the CLR side's frames as it must; the program
        # ends as it would without the module (three runs each, since the
        # thread must come back while the interpreter finalizes)
        for name, load in (("Image.load", "r.Image.load(Slow())"),
                           ("BmpImage", "r.fileformats.bmp.BmpImage(Slow())")):
            for run in range(3):
                with self.subTest(name, run=run):
                    res = support.run_python(support.SLOW_READS + textwrap.dedent("""
                        import quarel.ruzuvud as r
                        threading.Thread(target=lambda: %s, daemon=True).start()
                        reading.wait(10)
                        print("ending")
                    """ % load), timeout=60)
                    self.assertEqual((res.returncode, res.stdout, res.stderr), (0, "ending\n", ""),
                                     res)


class _Sink(object):
    def append(self, item):
        pass


if __name__ == "__main__":
    unittest.main()
