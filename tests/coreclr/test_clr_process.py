"""The process around the real runtime: Ctrl-C still interrupts Python once
the runtime has started (also while a call tests an argument in Python
code), a SIGTERM held pending by the start's mask ends the process by the
signal, a Python exception raised in a stream that the CLR side reads
arrives as on the stand-in, sys.exit(n) exits with n, a process that ends
with images, task threads (one of them in a Python read) and wrappers
still alive ends cleanly, a child of os.fork() works or is refused
clearly, never hanging or crashing, and multiprocessing's spawn and
forkserver start methods give workers that call into the CLR.  Every case
runs in a fresh interpreter (or a child of one) with a timeout."""
import os
import select
import signal
import subprocess
import sys
import textwrap
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))

import support  # noqa: E402
import test_generated_bmp as gbmp  # noqa: E402
import test_real_runtime  # noqa: E402

TIMEOUT = 60
STANDIN = {
    "NETCORE_WRAPPER_NETCORE_DIR_quarel": os.path.join(support.BUILD_DIR, "runtime"),
    "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": os.path.join(support.BUILD_DIR, "assemblies"),
}

# Calls into the CLR of several kinds, with answers that depend on their
# arguments: a value, a struct, an image loaded from a byte stream.
CALLS = """
import io
import quarel.ruzuvud as r
from quarel.ruzuvud.magicwand import ColorYUV

DATA = %r

def calls(k):
    img = r.fileformats.bmp.BmpImage(io.BytesIO(DATA))
    return (ColorYUV(k, 2 * k, 3).u, r.Rectangle(k, 1, 5, 6).right, img.width,
            img.get_argb_32_pixel(1, 1))
""" % gbmp.bmp(6, 4, 24)[0]
# pixel (1, 1) of that image: file row 2 of the bottom-up rows, bytes 3 to 5
_, _ROWS, _STRIDE, _ = gbmp.bmp(6, 4, 24)
_B, _G, _R = _ROWS[2 * _STRIDE + 3:2 * _STRIDE + 6]
PIXEL = (255 << 24 | _R << 16 | _G << 8 | _B) - (1 << 32)


def answers(k):
    """What calls(k) prints."""
    return "(%r, %d, 6, %d)" % (2.0 * k, k + 5, PIXEL)


def run(testcase, code, env=None, timeout=TIMEOUT):
    try:
        return support.run_python(CALLS + textwrap.dedent(code), env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        testcase.fail("no answer within %d seconds (a hang)" % timeout)


class SignalTest(unittest.TestCase):

    def test_ctrl_c_raises_keyboard_interrupt_after_start_up(self):
        # The signal comes from outside, to the process (any thread of it
        # may take it, the runtime's own included), twice: each raises
        # KeyboardInterrupt in the main thread, whether that is calling into
        # the CLR or sleeping, and the calls go on answering after it.
        code = CALLS + textwrap.dedent("""
            import sys, time
            print(calls(1), flush=True)
            img = r.fileformats.bmp.BmpImage(io.BytesIO(DATA))
            def plain_calls(k):
                # no Python code runs inside these calls' conversions
                return ColorYUV(k, 2 * k, 3).u, r.Rectangle(k, 1, 5, 6).right, img.width
            for what in ("calling", "sleeping"):
                try:
                    print("ready", what, flush=True)
                    end = time.monotonic() + 30
                    while time.monotonic() < end:
                        if what == "calling":
                            plain_calls(2)
                        else:
                            time.sleep(0.01)
                    print("not interrupted", what, flush=True)
                except KeyboardInterrupt:
                    print("interrupted", what, flush=True)
            print(calls(3), flush=True)
        """)
        proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True,
                                env=support.child_env())
        lines = []
        try:
            for _ in range(2):
                while True:
                    line = proc.stdout.readline()
                    lines.append(line)
                    if line.startswith("ready") or not line:
                        break
                time.sleep(0.3)
                proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("no answer within %d seconds: %r" % (TIMEOUT, lines))
        lines = "".join(lines + [out]).splitlines()
        self.assertEqual((proc.returncode, err), (0, ""), lines)
        self.assertEqual(lines, [answers(1), "ready calling", "interrupted calling",
                                 "ready sleeping", "interrupted sleeping", answers(3)])

    def test_the_interpreters_own_sigint_disposition_stays_after_start_up(self):
        # The runtime puts a SIGINT handler of its own in front at start-up;
        # with it there a Ctrl-C took the runtime for ending, was sent again
        # on some other thread, and now and then never raised anything.
        # What the process had before the module's import is what it has
        # after the calls.
        for before in ("handler", "ignored"):
            with self.subTest(before):
                code = textwrap.dedent("""
                    import ctypes, signal
                    libc = ctypes.CDLL(None)

                    class Action(ctypes.Structure):
                        _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ubyte * 128),
                                    ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]

                    def disposition():
                        action = Action()
                        assert libc.sigaction(signal.SIGINT, None, ctypes.byref(action)) == 0
                        return action.handler, action.flags

                    if %r == "ignored":
                        signal.signal(signal.SIGINT, signal.SIG_IGN)
                    host = disposition()
                """ % before) + CALLS + textwrap.dedent("""
                    calls(1)
                    print(disposition() == host, host[0] not in (None, 0))
                """)
                res = support.run_python(code, timeout=TIMEOUT)
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (0, "True True\n", ""), res)

    def test_the_runtime_keeps_only_the_faults_and_its_suspension_signal(self):
        # Of every signal's disposition, start-up and calls change only
        # those that the runtime needs: the faults it turns into exceptions
        # and the signal with which it suspends a thread.  (It changed
        # SIGTERM, SIGQUIT and SIGPIPE's too.)
        code = textwrap.dedent("""
            import ctypes, signal
            libc = ctypes.CDLL(None)
            RESTORER = 0x04000000  # what libc adds to a disposition it sets

            class Action(ctypes.Structure):
                _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ubyte * 128),
                            ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]

            def dispositions():
                found = {}
                for number in range(1, signal.SIGRTMAX + 1):
                    action = Action()
                    if libc.sigaction(number, None, ctypes.byref(action)) == 0:
                        # the kernel's mask of 64 signals: libc's sigset_t
                        # beyond it is not set
                        found[number] = (action.handler, action.flags & ~RESTORER,
                                         bytes(action.mask[:8]))
                return found

            before = dispositions()
        """) + CALLS + textwrap.dedent("""
            calls(1)
            calls(2)
            after = dispositions()
            changed = sorted(n for n in before if after[n] != before[n])
            print(" ".join(signal.Signals(n).name for n in changed))
        """)
        res = support.run_python(code, timeout=TIMEOUT)
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        self.assertEqual(res.stdout.split(),
                         ["SIGILL", "SIGTRAP", "SIGBUS", "SIGFPE", "SIGSEGV", "SIGRTMIN"])

    def test_a_sigterm_that_comes_during_the_start_ends_the_process_by_the_signal(self):
        # A SIGTERM that comes while the runtime starts waits, pending, under
        # the start's mask; the host's disposition is back before the mask
        # ends, so the signal ends the process by SIGTERM as it would without
        # the runtime, not through the runtime's handler (exit code 0).  The
        # process is stopped once its thread is seen with SIGTERM blocked in
        # its import (before it, nothing blocks a signal), and is sent the
        # signal only where it still has it blocked; else it is let go, and
        # the next process is watched.
        code = "import sys\n" + CALLS + "print(calls(1), flush=True)\nsys.stdin.read()\n"

        def status(pid, key):
            with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
                for line in f:
                    if line.startswith(key + ":"):
                        return line.split()[1]
            return ""

        def blocks_sigterm(pid):
            try:
                return int(status(pid, "SigBlk"), 16) >> (signal.SIGTERM - 1) & 1 == 1
            except (OSError, ValueError):
                return False

        def stopped(pid):
            try:
                return status(pid, "State") in ("T", "t")
            except OSError:
                return True  # ended

        for _ in range(20):
            proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    universal_newlines=True, env=support.child_env())
            sent = False
            try:
                # until it blocks SIGTERM, or has come through its start
                # unseen (its line written)
                while (proc.poll() is None and not blocks_sigterm(proc.pid) and
                       not select.select([proc.stdout], [], [], 0)[0]):
                    pass
                if proc.poll() is None and blocks_sigterm(proc.pid):
                    os.kill(proc.pid, signal.SIGSTOP)
                    while not stopped(proc.pid):
                        time.sleep(0.001)
                    sent = blocks_sigterm(proc.pid)
                    if sent:
                        os.kill(proc.pid, signal.SIGTERM)
                    os.kill(proc.pid, signal.SIGCONT)
                out, err = proc.communicate("", timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                self.fail("no end within %d seconds (a hang)" % TIMEOUT)
            if sent:
                self.assertEqual((proc.returncode, out, err), (-signal.SIGTERM, "", ""))
                return
            self.assertEqual((proc.returncode, out, err), (0, answers(1) + "\n", ""))
        self.fail("the start was never seen with SIGTERM blocked")

    def test_faults_in_managed_code_become_their_clr_exceptions(self):
        # A null reference and an integer division by zero in C# code are
        # faults of the processor that the runtime's own handlers turn into
        # the CLR's exceptions: with the host's disposition given back in
        # their place, the process would die of the signal.  The forwarders
        # of ColorYUV's y and u read a field of a null object and divide by
        # zero before their native call; the process goes on after each.
        probe = "global::Quarel.WrpGen.Interop.FaultProbe"
        faulting = {"r = s_get_Y(a0);": "r = %s.None.Field + s_get_Y(a0);" % probe,
                    "r = s_get_U(a0);": "r = 1 / %s.Zero + s_get_U(a0);" % probe}
        edited = []

        def edit(path, text):
            start = text.find("class WrpCs_ColorYUV_B09D477A ")
            if start < 0:
                return text
            end = text.find("\n}\n", start)
            body = text[start:end]
            for plain, fault in faulting.items():
                self.assertEqual(body.count(plain), 1, plain)
                body = body.replace(plain, fault)
            edited.append(os.path.basename(path))
            # fields that nothing sets: the compiler and the JIT cannot know
            # them null and zero, so the machine code reads and divides
            return (text[:start] + body + text[end:] +
                    "\nnamespace Quarel.WrpGen.Interop {\n"
                    "public sealed class FaultProbe {\n"
                    "    public int Field;\n"
                    "    public static FaultProbe None;\n"
                    "    public static int Zero;\n"
                    "}\n}\n")

        folder = test_real_runtime.compile_assembly(self, test_real_runtime.assembly_sources(), edit)
        self.assertEqual(len(edited), 1, edited)
        res = support.run_python(textwrap.dedent("""
            from quarel.ruzuvud.magicwand import ColorYUV
            colour = ColorYUV(1, 2, 3)
            for name in ("y", "u", "y", "u"):
                try:
                    print(name, getattr(colour, name))
                except RuntimeError as e:
                    print(name, e)
            print(colour.v)
        """), env={"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": folder}, timeout=TIMEOUT)
        null = "y Proxy error(System.NullReferenceException): Object reference not set to an instance of an object."
        zero = "u Proxy error(System.DivideByZeroException): Attempted to divide by zero."
        self.assertEqual((res.returncode, res.stdout.splitlines(), res.stderr),
                         (0, [null, zero, null, zero, "3.0"], ""), res)

    def test_a_signal_raised_by_the_process_itself(self):
        res = run(self, """
            import os, signal, time
            calls(1)
            try:
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(10)
                print("not interrupted")
            except KeyboardInterrupt:
                print("interrupted")
            print(calls(4)[:2])
        """)
        self.assertEqual((res.returncode, res.stdout, res.stderr),
                         (0, "interrupted\n(8.0, 9)\n", ""), res)

    def test_ctrl_c_while_an_argument_runs_python_code_is_not_lost(self):
        # Ctrl-C that comes while a call tests its argument for a stream,
        # in Python code that the instance test runs (the argument's
        # __class__): the call raises KeyboardInterrupt, as the builtin
        # isinstance does, in an overload group as elsewhere
        res = run(self, """
            import os, signal
            class Interrupting(object):
                @property
                def __class__(self):
                    os.kill(os.getpid(), signal.SIGINT)
                    for _ in range(3):
                        pass
                    return Interrupting
            cases = [("isinstance", lambda: isinstance(Interrupting(), io.RawIOBase)),
                     ("Image.load", lambda: r.Image.load(Interrupting())),
                     ("BmpImage", lambda: r.fileformats.bmp.BmpImage(Interrupting()))]
            for name, call in cases:
                try:
                    call()
                    print(name, "not interrupted")
                except BaseException as e:
                    print(name, type(e).__name__)
        """)
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        self.assertEqual(res.stdout.splitlines(), ["isinstance KeyboardInterrupt",
                                                   "Image.load KeyboardInterrupt",
                                                   "BmpImage KeyboardInterrupt"])


class StreamFailureTest(unittest.TestCase):

    CODE = """
        import io
        class Failing(io.RawIOBase):
            def __init__(self, error):
                self.error = error
            def readable(self):
                return True
            def readinto(self, b):
                raise self.error

        def failures():
            return [(lambda: r.Image.load(Failing(ValueError("the read failed"))), "load"),
                    (lambda: r.fileformats.bmp.BmpImage(Failing(OSError(5, "no medium"))), "bmp"),
                    (lambda: r.Image.can_load(Failing(ZeroDivisionError("odd"))), "can_load")]

        for call, name in failures():
            try:
                print(name, "answered", call())
            except BaseException as e:
                print(name, type(e).__name__, repr(str(e)), repr(e.__cause__), repr(e.__context__))
        print(calls(5)[:2])
    """

    def test_a_python_exception_in_a_read_arrives_as_on_the_stand_in(self):
        real = run(self, self.CODE)
        standin = run(self, self.CODE, env=STANDIN)
        self.assertEqual((real.returncode, real.stderr), (0, ""), real)
        self.assertEqual((standin.returncode, standin.stderr), (0, ""), standin)
        self.assertEqual(real.stdout, standin.stdout)
        lines = real.stdout.splitlines()
        self.assertTrue(lines[0].startswith("load RuntimeError 'Proxy error(System.Exception): "),
                        lines)
        self.assertIn("ValueError: the read failed", lines[0])
        self.assertEqual(lines[-1], "(10.0, 10)")


class FewDescriptorsTest(unittest.TestCase):

    # The process's first CLR failure comes with `left` descriptors left
    # under RLIMIT_NOFILE, every other one taken: a missing file's load, a
    # property of a disposed image, or a load from a Python stream whose read
    # fails (which the C# side's stream throws as its CLR exception), as the
    # first failure since the import.
    CODE = """
        import errno, os, resource, sys, traceback
        how, left = sys.argv[1], int(sys.argv[2])
        class Failing(io.RawIOBase):
            def readable(self):
                return True
            def readinto(self, b):
                raise ValueError("the read failed")
        image = r.fileformats.bmp.BmpImage(io.BytesIO(DATA))
        image.__exit__(None, None, None)
        if "libasan" in os.environ.get("LD_PRELOAD", ""):
            # The undefined-behaviour sanitizer checks the type of the
            # native side's exception object once, through a pipe of its
            # own, which no descriptor left would fail: one failure first.
            try:
                image.height
            except RuntimeError:
                pass
        lower_descriptor_limit()
        fillers = fill_descriptors(left)
        try:
            if how == "load":
                r.Image.load("/nonexistent/none.bmp")
            elif how == "stream":
                r.Image.load(Failing())
            else:
                image.width
        except RuntimeError as e:
            print(how, left, str(e).splitlines()[0], flush=True)
        for fd in fillers:
            os.close(fd)
        print(calls(3)[:2])
    """

    def test_the_first_clr_failure_arrives_as_on_the_stand_in(self):
        for how in ("load", "disposed", "stream"):
            for left in (0, 1):
                with self.subTest(how=how, left=left):
                    code = "import sys; sys.argv[1:] = [%r, '%d']\n" % (how, left)
                    code += support.FILL_DESCRIPTORS + textwrap.dedent(self.CODE)
                    real = run(self, code)
                    standin = run(self, code, env=STANDIN)
                    self.assertEqual((standin.returncode, standin.stderr), (0, ""), standin)
                    self.assertTrue(standin.stdout.startswith("%s %d Proxy error(" % (how, left)),
                                    standin)
                    self.assertEqual((real.returncode, real.stdout, real.stderr),
                                     (0, standin.stdout, ""), real)


class ExitTest(unittest.TestCase):

    def test_sys_exit_exits_with_its_code(self):
        for code in (0, 3, 42):
            for where in ("main", "after a task started"):
                with self.subTest(code=code, where=where):
                    res = run(self, """
                        import sys
                        import quarel_standin_gen as gen
                        from quarel.ruzuvud import masking
                        from quarel.ruzuvud.masking import options
                        print(calls(1)[0])
                        if %r != "main":
                            gen.script_task(seconds=None)
                            raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
                            task = masking.ImageMasking(raster).decompose_async(options.MaskingOptions())
                            task.run_async()
                        sys.exit(%d)
                    """ % (where, code))
                    self.assertEqual((res.returncode, res.stdout, res.stderr), (code, "2.0\n", ""),
                                     res)

    def test_a_process_ending_with_everything_alive_ends_cleanly(self):
        # images never disposed, a task whose thread still waits, a task
        # that has not run, wrappers held by globals and by a reference
        # cycle; the runtime is shut down at exit with them alive
        res = run(self, """
            import quarel_standin_gen as gen
            from quarel.ruzuvud import masking
            from quarel.ruzuvud.masking import options
            from quarel.ruzuvud.fileformats.png import PngImage
            images = [r.fileformats.bmp.BmpImage(io.BytesIO(%r)), PngImage(5, 4),
                      r.Image.load(io.BytesIO(%r))]
            gen.script_task(seconds=None)
            raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
            session = masking.ImageMasking(raster).load_session(io.BytesIO(b"session"))
            running = session.improve_decomposition_async(None)
            running.run_async()
            waiting = masking.ImageMasking(raster).decompose_async(options.MaskingOptions())
            class Cycle(object):
                pass
            cycle = Cycle()
            cycle.self, cycle.colour, cycle.rect = cycle, ColorYUV(1, 2, 3), r.Rectangle(1, 2, 3, 4)
            del cycle
            print(running.is_busy, waiting.is_busy, [img.width for img in images])
        """ % (gbmp.bmp(3, 2, 24)[0], gbmp.bmp(7, 2, 24)[0]))
        self.assertEqual((res.returncode, res.stdout, res.stderr), (0, "True False [3, 5, 7]\n", ""),
                         res)


# Forks after start-up, once the runtime's collector has run (a hundred
# reads of a text of a million characters, each a new System.String); the
# child calls into the CLR, as much again, then exits through sys.exit.  The
# parent waits for it with a timeout and prints what the child printed and
# how it ended.
FORK = """
import os, signal, sys, time, warnings
# 3.12 warns of any fork in a process with threads: the runtime's own are
# why this test forks
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
from quarel.ruzuvud.fileformats.tiff.tifftagtypes import TiffByteType
print(calls(1), flush=True)
tag = TiffByteType(7)
tag.value = "x" * 1000000
print(sum(len(tag.value) for _ in range(100)), flush=True)
read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    # a child that hangs ends by itself even where its parent does not
    # live to end it (the alarm's default action), so that it holds no
    # pipe of the test's
    signal.alarm(%d + 10)
    os.close(read_end)
    try:
        answers = [calls(k) for k in range(2, 4)]
        for k in range(20000):
            ColorYUV(k, 1, 2)
        answers.append(sum(len(tag.value) for _ in range(100)))
        text = "works %%r" %% (answers,)
    except BaseException as e:
        text = "raised %%s: %%s" %% (type(e).__name__, e)
    os.write(write_end, text.encode())
    os.close(write_end)
    sys.exit(0)
os.close(write_end)
deadline = time.monotonic() + %d
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.05)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    status = None
said = os.read(read_end, 1 << 16).decode()
print("child said:", said)
print("child ended:", "hung" if status is None else
      "signal %%d" %% os.WTERMSIG(status) if os.WIFSIGNALED(status) else
      "exit %%d" %% os.WEXITSTATUS(status))
print(calls(4)[:2])
"""


class ForkTest(unittest.TestCase):

    def test_a_forked_child_works_or_is_refused_clearly(self):
        # a bound against a hang alone, far past what a child takes even
        # under the sanitizers on a loaded machine
        res = run(self, FORK % (120, 120), timeout=300)
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        lines = res.stdout.splitlines()
        self.assertEqual(lines[:2], [answers(1), "100000000"], res)
        self.assertEqual(lines[-2:], ["child ended: exit 0", "(8.0, 9)"], res)
        said = lines[-3][len("child said: "):]
        if said != "works [%s, %s, 100000000]" % (answers(2), answers(3)):
            # a refusal on the first call, as a Python exception with a text
            self.assertRegex(said, r"^raised [A-Za-z]+Error: \S", res)

    def test_multiprocessing_with_spawn_or_forkserver(self):
        folder = support.mkdtemp(self)
        with open(os.path.join(folder, "clrwork.py"), "w") as f:
            f.write("from quarel.ruzuvud.magicwand import ColorYUV\n\n"
                    "def work(k):\n    return ColorYUV(k, 2 * k, 3).u\n")
        for method in ("spawn", "forkserver"):
            with self.subTest(method):
                res = run(self, """
                    import multiprocessing, sys
                    sys.path.insert(0, %r)
                    import clrwork
                    print(clrwork.work(1))
                    if __name__ == "__main__":
                        with multiprocessing.get_context(%r).Pool(2) as pool:
                            print(pool.map(clrwork.work, range(5)))
                """ % (folder, method), timeout=120)
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (0, "2.0\n[0.0, 2.0, 4.0, 6.0, 8.0]\n", ""), res)


if __name__ == "__main__":
    unittest.main()
