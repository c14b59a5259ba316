"""Python files as streams of the CLR side on the real runtime: a Python file
object that the CLR side takes as a stream is a System.IO.Stream of the C#
side (Quarel.WrpGen.Interop.PyStream) that drives the module's raw I/O
callbacks; the stand-in's stream object and the image roads go through it.
What a load or a save writes, what a failing file raises and when the file
is released are as on the stand-in.

Run by scripts/pyrun with RUZUVUD_PLATFORM=coreclr; each case runs in a child
interpreter (support.run_python), the stand-in's answers in one of the
stand-in platform."""
import os
import sys
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))

import support  # noqa: E402


def run(testcase, parts, platform="coreclr"):
    """What the script of `parts` (each dedented) prints."""
    env = {"RUZUVUD_PLATFORM": platform}
    if platform == "standin":
        # the stand-in platform of the same build, as scripts/pyrun sets it
        env["NETCORE_WRAPPER_NETCORE_DIR_quarel"] = os.path.join(support.BUILD_DIR, "runtime")
        env["NETCORE_WRAPPER_ASSEMBLY_DIR_quarel"] = os.path.join(support.BUILD_DIR, "assemblies")
    code = "".join(textwrap.dedent(part) for part in parts)
    res = support.run_python(code, env=env, timeout=300)
    testcase.assertEqual(res.returncode, 0, res)
    return res.stdout.splitlines()


def on_both(testcase, parts):
    """The lines the code prints on the real runtime, checked equal to the
    stand-in's but for what they say of the C# side's counts ("via ...")."""
    real = run(testcase, parts)
    stand_in = run(testcase, parts, "standin")
    testcase.assertEqual([l.partition("via")[0] for l in real if not l.startswith("via ")],
                         [l.partition("via")[0] for l in stand_in if not l.startswith("via ")])
    return real


# Runs `call`, printing "via N" when it ran N > 0 operations of the C# side's
# streams and each of them left again (its finally ran); else what it saw.
THROUGH = """
def through(call):
    before = s.clr_stream_counts()
    try:
        return call()
    finally:
        after = s.clr_stream_counts()
        if before is not None:
            ran = after[0] - before[0]
            print("via", "some" if ran > 0 and after[0] == after[1] else (before, after))
"""


# The files of the test: a BMP that the stand-in's road reads.
FILES = """
import io, os, sys, tempfile
sys.path.insert(0, %r)
import test_generated_bmp as gbmp
import quarel.ruzuvud as r
import quarel_standin as s
BMP = gbmp.bmp(7, 5, 24)[0]
""" % os.path.join(TOP, "tests", "python")


class StreamClassTest(unittest.TestCase):

    def test_a_python_file_is_a_stream_of_the_csharp_side(self):
        out = run(self, (FILES, """
            h = s.hold_py_stream(io.BytesIO(b"kept"))
            info = s.stream_info(h)
            print(info["type_name"], info["clr_class"])
            print(s.stream_ops(h, [("read", 10), ("length",), ("seekable",)]))
            s.release(h)
        """))
        self.assertEqual(out, ["Quarel.Standin.PythonFileStream Quarel.WrpGen.Interop.PyStream",
                               "[b'kept', 4, True]"])

    def test_the_stand_in_has_no_csharp_stream(self):
        out = run(self, (FILES, """
            h = s.hold_py_stream(io.BytesIO(b"kept"))
            print(repr(s.stream_info(h)["clr_class"]), s.clr_stream_counts())
        """), "standin")
        self.assertEqual(out, ["'' None"])


class LoadAndSaveTest(unittest.TestCase):

    def test_loads_and_saves_through_python_files_match_the_stand_in(self):
        out = on_both(self, (FILES, THROUGH, """
            import hashlib
            folder = tempfile.mkdtemp()
            path = os.path.join(folder, "in.bmp")
            with open(path, "wb") as f:
                f.write(BMP)
            options = {"bmp": r.imageoptions.BmpOptions, "png": r.imageoptions.PngOptions}
            for name in ("BytesIO", "file"):
                src = io.BytesIO(BMP) if name == "BytesIO" else open(path, "rb")
                img = through(lambda: r.Image.load(src))
                for fmt in ("bmp", "png"):
                    if name == "BytesIO":
                        target = io.BytesIO()
                        through(lambda: img.save(target, options[fmt]()))
                        data = target.getvalue()
                    else:
                        out_path = os.path.join(folder, "out." + fmt)
                        with open(out_path, "wb") as target:
                            through(lambda: img.save(target, options[fmt]()))
                        with open(out_path, "rb") as f:
                            data = f.read()
                    print(name, fmt, len(data), hashlib.sha256(data).hexdigest())
                src.close()
        """))
        self.assertEqual([l for l in out if l.startswith("via ")], ["via some"] * 6)
        self.assertEqual(len(out), 10)


class RequestTest(unittest.TestCase):

    def test_the_python_file_is_asked_for_what_the_road_asks_for(self):
        # The C# stream forwards each request as it comes: it reads no more
        # than it is asked for (no read-ahead into a buffer of its own), and
        # moves the file no further, so what the Python file sees, request by
        # request, is what it sees through the stand-in's own stream.
        out = on_both(self, (FILES, THROUGH, """
            class Logged(io.BytesIO):
                def __init__(self, data):
                    super().__init__(data)
                    self.log = []
                def readinto(self, b):
                    n = super().readinto(b)
                    self.log.append(("readinto", memoryview(b).nbytes, n, self.tell()))
                    return n
                def read(self, *args):
                    data = super().read(*args)
                    self.log.append(("read", args, len(data), self.tell()))
                    return data
                def seek(self, *args):
                    pos = super().seek(*args)
                    self.log.append(("seek", args, pos))
                    return pos
            def requests(call):
                f = Logged(BMP + b"trailing bytes")
                through(lambda: call(f))
                return f.log
            def ops_of(ops):
                return lambda f: s.stream_ops(f, ops)
            calls = [
                ("load", lambda f: r.Image.load(f)),
                ("format", lambda f: r.Image.get_file_format(f)),
                ("can_load", lambda f: r.Image.can_load(f)),
                ("reads", ops_of([("read", 3), ("readbyte",), ("read", 5), ("tell",)])),
                ("seek and read", ops_of([("seek", 10, 0), ("read", 2), ("readbyte",),
                                        ("tell",)])),
            ]
            for name, call in calls:
                log = requests(call)
                print(name, len(log), log)
        """))
        lines = [l for l in out if not l.startswith("via ")]
        self.assertEqual([l.split()[0] for l in lines],
                         ["load", "format", "can_load", "reads", "seek"])
        # the hand-given requests reach the file as given
        self.assertIn("('readinto', 3, 3, 3), ('readinto', 1, 1, 4), ('readinto', 5, 5, 9)",
                      lines[3])


# A BytesIO whose read, write or seek fails, as a file on a failing disk.
FAILING = """
class Failing(io.BytesIO):
    def __init__(self, data=b"", fail=None):
        super().__init__(data)
        self.fail = fail
    def check(self, op):
        if self.fail == op:
            raise OSError("the %s failed" % op)
    def read(self, *args):
        self.check("read")
        return super().read(*args)
    def readinto(self, b):
        self.check("read")
        return super().readinto(b)
    def write(self, b):
        self.check("write")
        return super().write(b)
    def seek(self, *args):
        self.check("seek")
        return super().seek(*args)
    def tell(self):
        self.check("seek")
        return super().tell()
def held_ops(f, ops):
    h = s.hold_py_stream(f)
    try:
        return s.stream_ops(h, ops)
    finally:
        s.release(h)
def shown(call):
    try:
        result = call()
    except Exception as e:
        return "%s: %s (%r)" % (type(e).__name__, e, e.__cause__ or e.__context__)
    return repr(result)
"""


class FailureTest(unittest.TestCase):

    def test_a_failing_file_raises_as_on_the_stand_in_and_the_finally_runs(self):
        out = on_both(self, (FILES, THROUGH, FAILING, """
            img = r.Image.load(io.BytesIO(BMP))
            for op in ("read", "write", "seek"):
                for ops in ([("read", 4)], [("write", b"abc")], [("seek", 1, 0)], [("tell",)],
                            [("length",)], [("readbyte",)], [("writebyte", 1)], [("truncate", 1)]):
                    print(op, ops[0][0], through(lambda: held_ops(Failing(BMP, op), ops)))
                print(op, "load", through(lambda: shown(lambda: r.Image.load(Failing(BMP, op)))))
                print(op, "save", through(lambda: shown(lambda: img.save(Failing(fail=op)))))
                print(op, "format", through(lambda: shown(
                    lambda: r.Image.get_file_format(Failing(BMP, op)))))
        """))
        vias = [l for l in out if l.startswith("via ")]
        self.assertEqual(vias, ["via some"] * len(vias))
        self.assertEqual(len(vias), 33)
        failed = [l for l in out if not l.startswith("via ") and "failed" in l]
        # each of the three ops fails some of the calls
        for op in ("read", "write", "seek"):
            self.assertTrue(any(l.startswith(op + " ") for l in failed), out)

    def test_what_the_stream_itself_refuses_arrives_as_on_the_stand_in(self):
        # the CLR exceptions of the C# stream (no seeking, closed, a file that
        # takes nothing) reach the native side with their types and texts
        out = on_both(self, (FILES, THROUGH, FAILING, """
            class NoSeek(io.BytesIO):
                def seekable(self):
                    return False
            class TakesNothing(io.BytesIO):
                def write(self, b):
                    return 0
            closed = io.BytesIO(BMP)
            closed.close()
            img = r.Image.load(io.BytesIO(BMP))
            files = [("noseek", lambda: NoSeek(BMP)), ("closed", lambda: closed),
                     ("nothing", lambda: TakesNothing())]
            for name, make in files:
                for ops in ([("length",)], [("write", b"abc")], [("writebyte", 1)]):
                    print(name, ops[0][0], through(lambda: held_ops(make(), ops)))
                print(name, "save", through(lambda: shown(lambda: img.save(make()))))
                print(name, "load", through(lambda: shown(lambda: r.Image.load(make()))))
        """))
        vias = [l for l in out if l.startswith("via ")]
        self.assertEqual(vias, ["via some"] * 15)
        for text in ("noseek length [('error', 'System.NotSupportedException: Stream does not "
                     "support seeking.')]",
                     "closed length [('error', 'System.ObjectDisposedException: Cannot access a "
                     "closed Stream.')]",
                     "nothing write [('error', 'System.IO.IOException: the Python file object "
                     "accepted no bytes')]"):
            self.assertIn(text, out)


class ReleaseTest(unittest.TestCase):

    def test_the_python_file_is_released_with_the_last_holder(self):
        out = on_both(self, (FILES, """
            import gc, weakref
            import quarel.ruzuvud.fileformats.cdr as cdr
            class File(io.BytesIO):
                pass
            gc.collect()
            counts = s.clr_stream_counts()
            base = counts and counts[2]
            def live():
                counts = s.clr_stream_counts()
                return counts and counts[2] - base
            # a CLR stream that holds the file: released with its handle
            f = File(b"kept")
            seen = weakref.ref(f)
            h = s.hold_py_stream(f)
            del f
            print(seen() is not None, "via", live())
            s.release(h)
            print(seen() is None, "via", live())
            # an image read from the file: it keeps nothing of it
            f = File(BMP)
            seen = weakref.ref(f)
            img = r.Image.load(f)
            del f
            print(seen() is None, "via", live())
            # an image that keeps its stream: released when it is disposed
            f = File(b"cdr")
            seen = weakref.ref(f)
            img = cdr.CdrImage(f, None)
            del f
            img.cache_data()
            print(seen() is not None, "via", live())
            with img:
                pass
            del img
            print(seen() is None, "via", live())
        """))
        self.assertEqual(out, ["True via 1", "True via 0", "True via 0", "True via 0",
                               "True via 0"])

    def test_many_loads_keep_the_gc_handles_flat(self):
        out = run(self, (FILES, """
            import gc
            def loads(n):
                for _ in range(n):
                    r.Image.load(io.BytesIO(BMP))
                gc.collect()
                return s.live_gc_handles(), s.clr_stream_counts()[2]
            base = loads(100)
            print(loads(10000) == base, base[1])
        """))
        self.assertEqual(out, ["True 0"])


if __name__ == "__main__":
    unittest.main()
