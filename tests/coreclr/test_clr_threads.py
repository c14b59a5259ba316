"""Threads on the real runtime: many Python threads calling into the CLR at
once, with the interpreter switching between them every microsecond, each
get the answers of their own arguments; the asynchronous tasks' CLR threads
call back into Python while Python threads run; and a task that calls back
(into Python, and from there into the CLR again) while its caller waits for
it does not deadlock.  Every case runs in a fresh interpreter with a
timeout."""
import os
import subprocess
import sys
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))

import support  # noqa: E402

TIMEOUT = 240

PRELUDE = """
import io, sys, threading, time
import quarel.ruzuvud as r
import quarel_standin_gen as gen
from quarel.ruzuvud import masking
from quarel.ruzuvud.magicwand import ColorYUV
from quarel.ruzuvud.masking import options

def image_masking():
    return masking.ImageMasking(gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage"))

def log_of(task):
    serial = gen.object_of(task)[1]
    (entry,) = [e for e in gen.task_log() if e["serial"] == serial]
    return entry

def argb(a, red, green, blue):
    value = a << 24 | red << 16 | green << 8 | blue
    return value - (1 << 32) if value & 0x80000000 else value

def checked_calls(k, calls, problems):
    # six calls a round (and the releases of what they made), each answer
    # made of this thread's arguments
    rect = r.Rectangle(k, 2 * k, 1, 1)
    made = 0
    i = 0
    while made < calls:
        colour = r.Color.from_argb(255, k, i & 255, (i >> 8) & 255)
        if colour.to_argb() != argb(255, k, i & 255, (i >> 8) & 255):
            problems.append(("colour", k, i))
        rect.width = i
        if rect.right != k + i:
            problems.append(("rectangle", k, i))
        if ColorYUV(k, i, -k).u != i:
            problems.append(("yuv", k, i))
        made += 6
        i += 1
"""


def run_case(testcase, code, env=None):
    try:
        res = support.run_python(textwrap.dedent(PRELUDE) + textwrap.dedent(code), env=env,
                                 timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        testcase.fail("no answer within %d seconds (a deadlock)" % TIMEOUT)
    testcase.assertEqual((res.returncode, res.stderr), (0, ""), res)
    return res.stdout.splitlines()


class PythonThreadsTest(unittest.TestCase):

    def test_eight_threads_switching_every_microsecond_get_their_own_answers(self):
        out = run_case(self, """
            sys.setswitchinterval(1e-6)
            problems = []
            threads = [threading.Thread(target=checked_calls, args=(k, 100000, problems))
                       for k in range(1, 9)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            print(len(problems), problems[:5])
        """)
        self.assertEqual(out, ["0 []"])


class TaskThreadsTest(unittest.TestCase):

    def test_task_threads_read_python_streams_while_python_threads_call(self):
        # Four tasks read their sessions' Python streams on their CLR
        # threads (threads that Python did not start) while three Python
        # threads call into the CLR and check every answer.
        out = run_case(self, """
            gen.script_task(seconds=0, read=20000)
            problems = []
            readers = {}
            lock = threading.Lock()

            class Recording(io.RawIOBase):
                def __init__(self, k):
                    self.k, self.pos = k, 0
                def readable(self):
                    return True
                def readinto(self, b):
                    me = threading.current_thread()
                    with lock:
                        readers.setdefault(self.k, set()).add(
                            (threading.get_ident(), isinstance(me, threading._DummyThread)))
                    with memoryview(b) as m:
                        n = min(m.nbytes, 3000)
                        m[:n] = bytes((self.k + self.pos + j) & 255 for j in range(n))
                    self.pos += n
                    return n

            stop = threading.Event()
            def loop(k):
                n = 0
                while not stop.is_set() or n < 2000:
                    checked_calls(k, 6, problems)
                    n += 1

            callers = [threading.Thread(target=loop, args=(k,), daemon=True) for k in (11, 12, 13)]
            for t in callers:
                t.start()
            python_threads = set(t.ident for t in callers) | {threading.get_ident()}
            tasks = [image_masking().load_session(Recording(k)).improve_decomposition_async(None)
                     for k in range(4)]
            for task in tasks:
                task.run_async()
            for task in tasks:
                task.wait_on_done()
            stop.set()
            for t in callers:
                t.join()
            for k, task in enumerate(tasks):
                entry = log_of(task)
                want = bytes((k + j) & 255 for j in range(20000))
                print(k, entry["end"], entry["own_thread"], entry["read"] == want,
                      len(readers[k]), [dummy for _, dummy in readers[k]],
                      any(ident in python_threads for ident, _ in readers[k]))
            print(problems)
        """)
        self.assertEqual(out, ["%d done True True 1 [True] False" % k for k in range(4)] + ["[]"])

    def test_a_task_calling_back_while_its_caller_waits_does_not_deadlock(self):
        # The caller waits in wait_on_done(), which lets go of the
        # interpreter lock; the task's thread calls the stream's readinto,
        # which sleeps (so that the caller is surely waiting) and calls into
        # the CLR from the task's thread before it gives its bytes.
        cases = [
            ("a byte stream", "io.BytesIO(bytes(range(256)) * 40)", "bytes(range(256)) * 20"),
            ("Python code calling into the CLR", "CallingBack()",
             "bytes(int(ColorYUV(0, j % 100, 0).u) for j in range(5120))"),
        ]
        for name, stream, want in cases:
            with self.subTest(name):
                out = run_case(self, """
                    class CallingBack(io.RawIOBase):
                        pos = 0
                        def readable(self):
                            return True
                        def readinto(self, b):
                            time.sleep(0.05)
                            with memoryview(b) as m:
                                n = min(m.nbytes, 1000)
                                m[:n] = bytes(int(ColorYUV(0, j % 100, 0).u)
                                              for j in range(self.pos, self.pos + n))
                            self.pos += n
                            return n

                    gen.script_task(seconds=0, read=5120, count=3)
                    for round in range(3):
                        task = image_masking().load_session(STREAM).improve_decomposition_async(None)
                        task.run_async()
                        task.wait_on_done()
                        entry = log_of(task)
                        print(entry["end"], entry["own_thread"], entry["read"] == WANT,
                              task.is_busy)
                """.replace("STREAM", stream).replace("WANT", want))
                self.assertEqual(out, ["done True True False"] * 3)


if __name__ == "__main__":
    unittest.main()
