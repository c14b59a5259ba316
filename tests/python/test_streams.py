"""CLR streams used from Python as binary file objects (_StreamWrapper)."""
import array
import mmap
import os
import sys
import textwrap
import unittest

import support

import quarel.ruzuvud  # noqa: F401  (starts the CLR side)
import quarel_standin as sc
from quarel.ruzuvud._wrpgen import _interop

SW = _interop._StreamWrapper
SIAPI = "Quarel.WrpGen.Interop.SiApiStream"
MAX = 2 ** 31 - 1
CLOSED = "I/O operation on closed stream"
NOT_SEEKABLE = ("the operation supported only for seekable inner streams. "
                "the inner stream is not seekable")
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def wrap(handle):
    """The _StreamWrapper of a stand-in CLR stream, and the reflection
    sibling's Object wrapper that owns the original handle."""
    obj = sc.clr_object(handle)
    return SW._reinterpret_obj(obj), obj


def memory(data=b"", **flags):
    return wrap(sc.clr_memory_stream(data, **flags))


def calls(method):
    return [args for (t, m, args) in sc.call_log() if t == SIAPI and m == method]


class TransferLog(object):
    """The Read/Write calls of the interop class made inside the block."""

    def __enter__(self):
        sc.transfer_logging(True)
        return self

    def __exit__(self, *exc):
        self.log = sc.transfer_log()
        sc.transfer_logging(False)


class ReadTest(unittest.TestCase):

    def test_read_sizes(self):
        data = bytes(range(256)) * 20
        cases = [((), data), ((None,), data), ((-1,), data), ((10,), data[:10]),
                 ((0,), b""), ((len(data) + 5,), data)]
        for args, expected in cases:
            with self.subTest(args=args):
                w, _ = memory(data)
                self.assertEqual(w.read(*args), expected)
        w, _ = memory(data)
        self.assertEqual(w.readall(), data)
        self.assertEqual(w.read(), b"")

    def test_unbounded_read_grows_its_buffer(self):
        w, _ = memory(b"x" * 5000)
        with TransferLog() as t:
            self.assertEqual(w.read(), b"x" * 5000)
        self.assertEqual(t.log, [("R", 1024, 1024), ("R", 4096, 3976), ("R", 120, 0)])

    def test_bounded_read_makes_one_call(self):
        w, _ = memory(b"abcdefghij", chunk=3)
        with TransferLog() as t:
            self.assertEqual(w.read(8), b"abc")
            self.assertEqual(w.read(0), b"")
        self.assertEqual(t.log, [("R", 8, 3), ("R", 0, 0)])

    def test_readinto(self):
        cases = [bytearray(4), memoryview(bytearray(4)), array.array("b", [0] * 4)]
        for target in cases:
            with self.subTest(type(target).__name__):
                w, _ = memory(b"abcdef")
                self.assertEqual(w.readinto(target), 4)
                self.assertEqual(bytes(target), b"abcd")
                self.assertEqual(w.readinto(target), 2)
                self.assertEqual(bytes(target)[:2], b"ef")
        w, _ = memory(b"abcdefghij", chunk=3)
        with TransferLog() as t:
            self.assertEqual(w.readinto(bytearray(10)), 3)  # stops at a short answer
            self.assertEqual(w.readinto(bytearray(0)), 0)
        self.assertEqual(t.log, [("R", 10, 3), ("R", 0, 0)])

    def test_readinto_refusals(self):
        w, _ = memory(b"abc")
        cases = [(b"xyz", "readinto argument must be read-write bytes-like object, not 'bytes'"),
                 (None, "readinto argument must be read-write bytes-like object, not 'None'"),
                 (memoryview(bytearray(8))[::2],
                  "readinto argument must be read-write contiguous buffer, not 'memoryview'")]
        for target, message in cases:
            with self.subTest(message):
                with self.assertRaises(TypeError) as cm:
                    w.readinto(target)
                self.assertEqual(str(cm.exception), message)
        self.assertEqual(w.read(), b"abc")

    def test_size_arguments(self):
        w, _ = memory(b"abc")
        cases = [(w.read, (1, 2), "read() takes at most 1 argument (2 given)"),
                 (w.readline, (1, 2), "readline() takes at most 1 argument (2 given)"),
                 (w.readlines, (1, 2), "readlines() takes at most 1 argument (2 given)"),
                 (w.truncate, (1, 2), "truncate() takes at most 1 argument (2 given)"),
                 (w.read, ("x",), "argument should be integer or None, not 'str'"),
                 (w.readline, (1.5,), "argument should be integer or None, not 'float'")]
        for method, args, message in cases:
            with self.subTest(message):
                with self.assertRaises(TypeError) as cm:
                    method(*args)
                self.assertEqual(str(cm.exception), message)


@support.logs_calls
class LineTest(unittest.TestCase):

    def test_readline_seeks_back_behind_the_line(self):
        w, _ = memory(b"ab\ncd")
        sc.clear_call_log()
        self.assertEqual(w.readline(), b"ab\n")
        self.assertEqual(calls("Seek")[-1].split(", ")[1:], ["-2", "1"])
        self.assertEqual(w.tell(), 3)
        self.assertEqual(w.readline(), b"cd")
        self.assertEqual(w.readline(), b"")

    def test_readline_limits(self):
        w, _ = memory(b"abcdef")
        sc.clear_call_log()
        self.assertEqual(w.readline(2), b"ab")
        self.assertEqual(calls("Seek"), [])
        self.assertEqual(w.tell(), 2)
        self.assertEqual(w.readline(0), b"")
        self.assertEqual(w.readline(None), b"cdef")

    def test_long_lines_grow_the_buffer(self):
        first = b"a" * 3000 + b"\n"
        second = b"b" * 70000 + b"\n"
        w, _ = memory(first + second + b"tail")
        self.assertEqual(w.readline(), first)
        self.assertEqual(w.tell(), len(first))
        self.assertEqual(w.readline(), second)
        self.assertEqual(w.readline(5000), b"tail")
        w.seek(0)
        self.assertEqual(w.readline(2000), b"a" * 2000)
        self.assertEqual(w.tell(), 2000)

    def test_readlines_and_iteration(self):
        data = b"a\nbb\nccc\n"
        w, _ = memory(data)
        self.assertEqual(w.readlines(4), [b"a\n", b"bb\n"])
        self.assertEqual(w.readlines(), [b"ccc\n"])
        for hint in (None, -1, 0):
            with self.subTest(hint=hint):
                w.seek(0)
                self.assertEqual(w.readlines(hint), [b"a\n", b"bb\n", b"ccc\n"])
        w.seek(0)
        self.assertIs(iter(w), w)
        self.assertEqual(list(w), [b"a\n", b"bb\n", b"ccc\n"])
        self.assertEqual(list(w), [])

    def test_line_operations_need_a_seekable_stream(self):
        w, _ = memory(b"a\nb\n", seekable=False)
        for op in (iter, lambda s: s.readline(), lambda s: s.readlines()):
            with self.assertRaises(TypeError) as cm:
                op(w)
            self.assertEqual(str(cm.exception), NOT_SEEKABLE)
        self.assertEqual(w.read(), b"a\nb\n")

    def test_cansseek_failure_is_chained(self):
        w, _ = memory(b"a\n")
        sc.throw_next(SIAPI, "CanSeek", "System.IO.IOException", "device gone")
        with self.assertRaises(TypeError) as cm:
            w.readline()
        self.assertEqual(str(cm.exception),
                         "the operation supported only for seekable inner streams. "
                         "an exception was thrown during 'CanSeek' check")
        self.assertIsInstance(cm.exception.__cause__, RuntimeError)
        self.assertEqual(str(cm.exception.__cause__),
                         "Proxy error(System.IO.IOException): device gone")


class WriteTest(unittest.TestCase):

    def test_write_kinds(self):
        w, obj = memory()
        self.assertEqual(w.write(b"ab"), 2)
        self.assertEqual(w.write(bytearray(b"cd")), 2)
        self.assertEqual(w.write(memoryview(b"xefx")[1:3]), 2)
        self.assertEqual(w.write(array.array("h", [0x4847])), 2)
        self.assertIsNone(w.writelines([b"i", bytearray(b"j"), memoryview(b"k")]))
        self.assertEqual(sc.stream_info(obj.handle)["contents"], b"abcdefGHijk")

    def test_empty_write_calls_the_clr_once(self):
        w, obj = memory()
        with TransferLog() as t:
            self.assertEqual(w.write(b""), 0)
        self.assertEqual(t.log, [("W", 0, 0)])

    def test_write_refusals(self):
        w, obj = memory()
        cases = [(None, "write argument must be bytes-like object, not 'None'"),
                 ("text", "write argument must be bytes-like object, not 'str'"),
                 (memoryview(b"abcdef")[::2], "write argument must be contiguous buffer, not 'memoryview'")]
        for source, message in cases:
            with self.subTest(message):
                with self.assertRaises(TypeError) as cm:
                    w.write(source)
                self.assertEqual(str(cm.exception), message)
        with self.assertRaises(TypeError):
            w.writelines([b"ok", 5, b"never"])
        with self.assertRaises(TypeError):
            w.writelines(5)
        self.assertEqual(sc.stream_info(obj.handle)["contents"], b"ok")

    def test_clr_failures_surface_as_runtime_errors(self):
        w, _ = memory(b"abc", writable=False)
        with self.assertRaises(RuntimeError) as cm:
            w.write(b"x")
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.NotSupportedException): Stream does not support writing.")
        sc.throw_next(SIAPI, "Read", "System.IO.IOException", "read failed")
        with self.assertRaises(RuntimeError) as cm:
            w.read()
        self.assertEqual(str(cm.exception), "Proxy error(System.IO.IOException): read failed")
        self.assertEqual(w.read(), b"abc")  # the failed read kept nothing


@support.logs_calls
class PositionTest(unittest.TestCase):

    def test_seek_and_tell(self):
        w, _ = memory(b"0123456789")
        self.assertEqual(w.seek(4), 4)
        self.assertEqual(w.read(2), b"45")
        self.assertEqual(w.seek(-1, 1), 5)
        self.assertEqual(w.seek(-3, 2), 7)
        self.assertEqual(w.tell(), 7)
        self.assertEqual(w.read(), b"789")

    def test_seek_argument_errors_come_before_the_closed_check(self):
        w, _ = memory(b"abc")
        w.close()
        cases = [((-1,), "negative seek value -1"),
                 ((0, 3), "invalid whence (3, should be 0, 1 or 2)"),
                 ((0, -1), "invalid whence (-1, should be 0, 1 or 2)")]
        for args, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(ValueError) as cm:
                    w.seek(*args)
                self.assertEqual(str(cm.exception), message)
        with self.assertRaises(TypeError) as cm:
            w.seek(True)
        self.assertEqual(str(cm.exception), "integer argument expected, got 'bool'")

    def test_truncate(self):
        cases = [((), "1, 0", 3), ((None,), "1, 0", 3), ((5,), "0, 5", 5)]
        for args, record, length in cases:
            with self.subTest(args=args):
                w, obj = memory(b"0123456789")
                w.seek(3)
                sc.clear_call_log()
                self.assertEqual(w.truncate(*args), length)
                self.assertTrue(calls("SetLength")[0].endswith(", " + record))
                self.assertEqual(sc.stream_info(obj.handle)["contents"], b"0123456789"[:length])


@support.logs_calls
class StateTest(unittest.TestCase):

    def test_capabilities(self):
        cases = [({}, (True, True, True)),
                 ({"writable": False}, (True, False, True)),
                 ({"readable": False, "seekable": False}, (False, True, False))]
        for flags, expected in cases:
            with self.subTest(flags):
                w, _ = memory(b"", **flags)
                self.assertEqual((w.readable(), w.writable(), w.seekable()), expected)
                self.assertIs(w.isatty(), False)

    def test_close(self):
        w, obj = memory(b"abc")
        self.assertIs(w.closed, False)
        w.flush()
        sc.clear_call_log()
        self.assertIsNone(w.close())
        self.assertIsNone(w.close())
        self.assertEqual(len(calls("Close")), 1)
        self.assertIs(w.closed, True)
        self.assertTrue(sc.stream_info(obj.handle)["closed"])
        ops = [("read", ()), ("readall", ()), ("readinto", (bytearray(1),)), ("readline", ()),
               ("readlines", ()), ("write", (b"",)), ("writelines", ([],)), ("seek", (0,)),
               ("tell", ()), ("truncate", ()), ("flush", ()), ("readable", ()),
               ("writable", ()), ("seekable", ()), ("isatty", ())]
        sc.clear_call_log()
        for name, args in ops:
            with self.subTest(name):
                with self.assertRaises(ValueError) as cm:
                    getattr(w, name)(*args)
                self.assertEqual(str(cm.exception), CLOSED)
        with self.assertRaises(ValueError) as cm:
            iter(w)
        self.assertEqual(str(cm.exception), CLOSED)
        self.assertEqual([c for c in sc.call_log() if c[0] == SIAPI], [])

    def test_failed_close_still_closes(self):
        w, _ = memory(b"abc")
        sc.throw_next(SIAPI, "Close", "System.IO.IOException", "flush on close failed")
        with self.assertRaises(RuntimeError):
            w.close()
        self.assertIs(w.closed, True)
        self.assertIsNone(w.close())

    def test_fileno(self):
        w, _ = memory()
        for _ in range(2):
            with self.assertRaises(ValueError) as cm:
                w.fileno()
            self.assertEqual(str(cm.exception), "fileno method is not supported")
            w.close()

    def test_context_manager_disposes(self):
        w, obj = memory(b"abc")
        with w as s:
            self.assertIs(s, w)
            self.assertEqual(s.read(1), b"a")
        self.assertIs(w.closed, True)
        self.assertTrue(sc.object_info(obj.handle)["disposed"])
        sc.clear_call_log()
        self.assertIsNone(w.close())
        self.assertEqual(calls("Close"), [])
        with self.assertRaises(ValueError):
            w.read()

    def test_cannot_be_instantiated(self):
        with self.assertRaises(TypeError) as cm:
            SW()
        self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_markers_and_interfaces(self):
        self.assertIsNone(SW.__dict__["_quarel_clr_host"])
        self.assertEqual(SW.__dict__["_additional_interfaces"], {_interop._IDisposableWrapper})
        self.assertEqual(SW.__dict__["_implicit_interfaces"], {_interop._IDisposableWrapper})


class CastTest(unittest.TestCase):

    def test_cast_helpers(self):
        w, obj = memory(b"abc")
        self.assertEqual(SW._type_of().full_name, "System.IO.Stream")
        self.assertIs(SW._is_assignable(obj), True)
        self.assertIs(SW._is_assignable("abc"), False)
        other = sc.clr_object(sc.create_object("System.Version", "1.0"))
        self.assertIs(SW._is_assignable(other), False)
        with self.assertRaises(RuntimeError):
            SW._reinterpret_obj(other)
        with self.assertRaises(TypeError) as cm:
            SW._reinterpret_obj(5)
        self.assertEqual(str(cm.exception),
                         "_reinterpret_obj() expects a .Net Object argument, got a int object")
        again = SW._reinterpret_obj(obj)
        self.assertEqual(again.read(), b"abc")  # one CLR stream behind both wrappers
        self.assertEqual(w.read(), b"")


class FileStreamTest(unittest.TestCase):

    def test_clr_file_stream(self):
        folder = support.mkdtemp(self)
        path = os.path.join(folder, "data.bin")
        w, _ = wrap(sc.clr_file_stream(path, "w+"))
        w.writelines([b"line one\n", b"line two\n"])
        w.flush()
        w.seek(0)
        self.assertEqual(list(w), [b"line one\n", b"line two\n"])
        self.assertEqual(w.truncate(4), 4)
        w.close()
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"line")
        with self.assertRaises(RuntimeError) as cm:
            sc.clr_file_stream(os.path.join(folder, "missing"), "r")
        self.assertIn("System.IO.FileNotFoundException", str(cm.exception))


class ChunkingTest(unittest.TestCase):

    def test_large_read_is_split(self):
        w, _ = memory(b"0123456789")
        with TransferLog() as t:
            self.assertEqual(w.read(3 * 2 ** 30), b"0123456789")
        self.assertEqual(t.log, [("R", MAX, 10), ("R", MAX, 0)])

    @unittest.skipIf(UNDER_ASAN, "a transfer of more than 2 GiB is too slow under the sanitizers")
    @unittest.skipUnless(sys.version_info[:2] == (3, 11), "run on one interpreter")
    def test_transfer_above_2_gib(self):
        size = 2 ** 31 + 4096
        marker = b"the end of the file"
        folder = support.mkdtemp(self)
        path = os.path.join(folder, "sparse.bin")
        with open(path, "wb") as f:
            f.truncate(size)
            f.seek(size - len(marker))
            f.write(marker)
        source, _ = wrap(sc.clr_file_stream(path, "r"))
        sink, sink_obj = wrap(sc.clr_sink_stream())
        buffer = mmap.mmap(-1, size)
        try:
            with TransferLog() as t:
                self.assertEqual(source.readinto(buffer), size)
                self.assertEqual(sink.write(buffer), size)
            self.assertEqual(buffer[size - len(marker):], marker)
        finally:
            buffer.close()
        rest = size - MAX
        self.assertEqual(t.log, [("R", MAX, MAX), ("R", rest, rest), ("W", MAX, MAX), ("W", rest, rest)])
        info = sc.stream_info(sink_obj.handle)
        self.assertEqual((info["count"], info["sum"]), (size, sum(marker)))


class LeakTest(unittest.TestCase):

    def test_no_leaked_reference_or_handle(self):
        data = b"line\n" * 50

        def once():
            w, obj = memory(data)
            w.readline()
            w.readlines(10)
            w.read(7)
            w.readinto(bytearray(16))
            w.seek(0)
            list(w)
            w.write(b"more")
            w.truncate()
            try:
                w.fileno()
            except ValueError:
                pass
            with w:
                pass
            try:
                w.read()
            except ValueError:
                pass
            again = SW._reinterpret_obj(obj)
            again.close()

        for _ in range(50):
            once()
        before_handles = sc.handle_counts()
        before_blocks = sys.getallocatedblocks()
        for _ in range(2000):
            once()
        after_handles = sc.handle_counts()
        self.assertEqual(after_handles["live"], before_handles["live"])
        self.assertEqual(after_handles["double_frees"], before_handles["double_frees"])
        self.assertLess(sys.getallocatedblocks() - before_blocks, 200)


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with the probes")
class ConverterTest(unittest.TestCase):
    """The stream converter and the Stream result conversion, through the
    probes of the test build."""

    def run_probe(self, code, env=None):
        env = dict(env or {})
        env["PYTHONPATH"] = os.pathsep.join(
            [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])
        prelude = """
            import io, os, sys, tempfile
            import quarel.ruzuvud
            import quarel.baselib
            import quarel_standin as sc
            from quarel.ruzuvud._wrpgen._interop import _StreamWrapper as SW
            def wrap(h):
                return SW._reinterpret_obj(sc.clr_object(h))
            def refusal(obj):
                try:
                    SW._rzv_probe_convert(obj)
                except TypeError as e:
                    return str(e)
        """
        res = support.run_python(textwrap.dedent(prelude) + textwrap.dedent(code), env=env)
        self.assertEqual(res.returncode, 0, res)
        return res.stdout.splitlines()

    def test_converter(self):
        out = self.run_probe("""
            w = wrap(sc.clr_memory_stream(b"abc"))
            kind, handle = SW._rzv_probe_convert(w)
            print(kind, sc.object_info(handle)["type_name"])
            obj = sc.clr_object(sc.clr_memory_stream(b"xyz"))
            print(SW._rzv_probe_convert(obj) == (0, obj.handle))
            print(SW._rzv_probe_convert(None))
            folder = tempfile.mkdtemp()
            path = os.path.join(folder, "f")
            with open(path, "wb") as f:
                f.write(b"x")
            files = [io.BytesIO(), open(path, "rb"), open(path, "rb", buffering=0),
                     quarel.baselib.BytesAsStream(b"abc")]
            print([SW._rzv_probe_convert(f) == (2, f) for f in files])
            text = open(path, "r")
            print(refusal(text))
            print(refusal(5))
            print(refusal(sc.clr_object(sc.create_object("System.Version", "1.0"))))
        """)
        self.assertEqual(out, [
            "0 System.IO.MemoryStream", "True", "(0, None)", "[True, True, True, True]",
            "can't build Stream from '_io.TextIOWrapper'", "can't build Stream from 'int'",
            "can't build Stream from 'quarel.mirrorlib.Object'"])

    def test_results(self):
        out = self.run_probe("""
            f = io.BytesIO()
            print(SW._rzv_probe_result(2, f, 0) is f)
            print(SW._rzv_probe_result(0, None, 0))
            h = sc.clr_memory_stream(b"abc")
            r = SW._rzv_probe_result(0, h, sc.type_id("System.IO.MemoryStream"))
            print(type(r).__name__, r.read())
            del r
            print(sc.object_info(h))
        """)
        self.assertEqual(out, ["True", "None", "_StreamWrapper b'abc'", "None"])

    @support.standin_only(support.MISSING_METHOD)
    def test_missing_entry_point(self):
        # The stand-in's missing-method fault is set before the kind binds.
        out = self.run_probe("""
            sc.set_missing("Quarel.WrpGen.Interop.SiApiStream", "btp_CastAs")
            try:
                SW._type_of()
            except TypeError as e:
                print(e)
            print(refusal(sc.clr_object(sc.clr_memory_stream(b""))))
            print(SW._rzv_probe_convert(io.BytesIO())[0])
            bound = [m for (a, t, m, code) in sc.delegate_lookups()
                     if t == "Quarel.WrpGen.Interop.SiApiStream" and code == 0]
            print(bound)
        """)
        message = ("While initializing the host for the 'Quarel.WrpGen.Interop.SiApiStream "
                   "(Assembly=WrpInterop.Quarel.Ruzuvud)' type, an error occurred - Method "
                   "'btp_CastAs' not found (error=-213)")
        self.assertEqual(out[:3], [message, message, "2"])
        self.assertEqual(out[3], str(["CanRead", "CanSeek", "CanWrite", "Length", "Position",
                                      "Close", "Flush", "Read", "Seek", "SetLength", "Write",
                                      "btp_IsAssignable", "btp_TypeOf", "btp_CastTo",
                                      "btp_ReInterpretObj"]))


if __name__ == "__main__":
    unittest.main()
