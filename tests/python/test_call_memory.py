"""A program that only uses the module keeps its memory flat over many
member calls on a road image (the stand-in's call logs are off unless the
test controls or QUAREL_STANDIN_CALL_LOG turn them on) and over thousands
of short threads that make objects."""
from concurrent import futures
import io
import os
import unittest

import support
import test_generated_bmp as gbmp

UNDER_SANITIZERS = "libasan" in os.environ.get("LD_PRELOAD", "")

# Runs in a fresh interpreter that imports quarel.ruzuvud and nothing of the
# test controls, and makes CALLS calls of one kind after a warm-up whose
# first round is far shorter than a log's 100000 records.  Prints the bytes grown over them: of
# the process's resident size, or under the sanitizers (whose quarantine of
# freed blocks swells the resident size) of what the allocator has given
# out and not taken back.
MEASURE = """
import ctypes, io, os
import quarel.ruzuvud as r

img = r.fileformats.bmp.BmpImage(io.BytesIO(%(data)r))
%(used)s
def failing():
    try:
        img.get_pixel(%(width)d, 0)
    except RuntimeError:
        pass
    else:
        raise AssertionError("get_pixel outside the image was taken")

call = {"width": lambda: img.width,
        "get_pixel": lambda: img.get_pixel(1, 1),
        "get_argb_32_pixel": lambda: img.get_argb_32_pixel(2, 1),
        "failing call": failing}[%(kind)r]
# The warm-up runs in rounds until a round no longer grows the process: a
# real CLR's heap grows once by its first generation's budget (some
# megabytes of the objects that the calls' results are made of) before its
# first collection, the stand-in not at all.  A leak grows every round, and
# then the measured calls grow as well.
for _ in range(50):
    start = used()
    for _ in range(%(round)d):
        call()
    if used() - start < (256 << 10):
        break
before = used()
for _ in range(%(calls)d):
    call()
print(used() - before)
"""

KINDS = ("width", "get_pixel", "get_argb_32_pixel", "failing call")


class CallMemoryTest(unittest.TestCase):

    def test_memory_stays_flat_over_many_member_calls(self):
        # A logged call keeps some 800 bytes: a log on would grow by tens of
        # megabytes.  One process per kind, side by side, so that a log
        # filled by one kind cannot hide another's growth.
        calls = 100000 if UNDER_SANITIZERS else 1000000
        data = gbmp.bmp(16, 8, 24)[0]

        def measure(kind):
            # a real CLR exception costs tens of microseconds: the failing
            # calls are fewer there
            count = calls // 10 if kind == "failing call" and support.ON_REAL_RUNTIME else calls
            return support.run_python(MEASURE % {"used": support.USED_BYTES, "data": data,
                                                 "width": 16, "calls": count,
                                                 "round": 2000 if kind == "failing call" else 20000,
                                                 "kind": kind}, timeout=900)

        with futures.ThreadPoolExecutor(len(KINDS)) as pool:
            results = list(pool.map(measure, KINDS))
        for kind, res in zip(KINDS, results):
            with self.subTest(kind):
                self.assertEqual(res.returncode, 0, res)
                grown = int(res.stdout.split()[-1])
                self.assertLess(grown, 3 << 20, "%s: %d calls grew the process by %d bytes"
                                % (kind, calls, grown))


# Makes and drops objects in %(threads)d short threads, 20 at a time, after a
# warm-up in rounds as above (the threads' stacks that the C library keeps
# for new threads, and on a real CLR its records of threads, settle in the
# first rounds).  Each thread frees more objects than the runtime keeps
# blocks of for the thread's next objects.  Prints the bytes grown over the
# measured threads.
THREADS_MEASURE = """
import threading
import quarel.ruzuvud as r
%(used)s
def work():
    made = [r.Color.from_argb(i, 2, 3) for i in range(100)]
    if made[99].r != 99:
        raise AssertionError(made[99])

def threads(n):
    for _ in range(n // 20):
        started = [threading.Thread(target=work) for _ in range(20)]
        for t in started:
            t.start()
        for t in started:
            t.join()

for _ in range(8):
    start = used()
    threads(300)
    if used() - start < (256 << 10):
        break
before = used()
threads(%(threads)d)
print(used() - before)
"""


class ThreadMemoryTest(unittest.TestCase):

    def test_memory_stays_flat_over_thousands_of_short_threads_that_make_objects(self):
        # A thread's blocks kept for its next objects (some 8 KiB) go back
        # to the heap at its end: kept for good, 3000 threads would hold
        # some 25 MB.
        res = support.run_python(THREADS_MEASURE % {"used": support.USED_BYTES, "threads": 3000},
                                 timeout=600)
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        grown = int(res.stdout.split()[-1])
        self.assertLess(grown, 6 << 20, "3000 threads grew the process by %d bytes" % grown)


# Makes calls that each log would record, then reads the logs: whether each
# has records, and what the switch answers about the state it found.
LOGS = """
import io
import quarel.ruzuvud as r

img = r.fileformats.bmp.BmpImage(io.BytesIO(%(data)r))
img.width
try:
    img.get_pixel(%(width)d, 0)
except RuntimeError:
    pass
import quarel_standin
import quarel_standin_gen
print(bool(quarel_standin.call_log()), bool(quarel_standin_gen.calls()),
      bool(quarel_standin.exception_log()), quarel_standin.set_call_logging(False))
"""


class CallLogSwitchTest(unittest.TestCase):

    def test_the_logs_are_on_from_the_start_only_when_the_environment_asks(self):
        # 0, no, false and off, in any case, say no, as unset and empty do;
        # any other value says yes
        data = gbmp.bmp(4, 2, 24)[0]
        cases = [("unset", {}, False)] + [
            (value, {"QUAREL_STANDIN_CALL_LOG": value}, on) for value, on in (
                ("1", True), ("yes", True), ("on", True), ("2", True), ("nope", True),
                ("0", False), ("", False), ("no", False), ("NO", False), ("false", False),
                ("False", False), ("off", False), ("OFF", False), ("oFf", False))]
        for label, env, on in cases:
            with self.subTest(label):
                res = support.run_python(LOGS % {"data": data, "width": 4}, env=env)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.split(), [str(on)] * 4, res)

    def test_the_switches_of_both_control_modules_turn_both_logs(self):
        import quarel.ruzuvud as r
        import quarel_standin
        import quarel_standin_gen
        img = r.fileformats.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 2, 24)[0]))
        was = quarel_standin.set_call_logging(False)
        self.addCleanup(quarel_standin.set_call_logging, was)
        for switch in (quarel_standin.set_call_logging, quarel_standin_gen.set_logging):
            for on in (True, False):
                with self.subTest(switch.__name__, on=on):
                    support.clear_call_logs()
                    self.assertEqual(switch(on), not on)
                    img.width
                    self.assertEqual(bool(quarel_standin.call_log()), on)
                    self.assertEqual(bool(quarel_standin_gen.calls()), on)


if __name__ == "__main__":
    unittest.main()
