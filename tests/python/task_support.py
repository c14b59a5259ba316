"""What the task tests share: the programs' prelude (the task helpers,
and end_of, the end of a child process on this process's clock), the case
runner, and the busy loops beside which the fork rows run."""
import concurrent.futures
import os
import subprocess
import sys
import textwrap
import time
import unittest

import support

# When the child `pid` ended, on this process's clock, and the seconds its
# main thread had run and waited for a processor by then, from its
# /proc/PID/schedstat, looked at before it is reaped (None: it has not ended
# within `limit` seconds).  The end is seen a look later, less what this
# thread waited for a processor since the look before.  (Here and in the
# programs the tests run.)
END_OF = """
def schedstat(path):
    with open(path) as f:
        return [int(n) / 1e9 for n in f.read().split()[:2]]

def end_of(pid, limit=None):
    deadline = limit and time.monotonic() + limit
    waited = schedstat("/proc/thread-self/schedstat")[1]
    while True:
        found = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        seen, now_waited = time.monotonic(), schedstat("/proc/thread-self/schedstat")[1]
        if found is not None:
            return [seen - (now_waited - waited)] + schedstat("/proc/%d/schedstat" % pid)
        if deadline and seen > deadline:
            return None
        waited = now_waited
        time.sleep(0.005)
"""
exec(END_OF)

PRELUDE = """
import gc, io, os, sys, tempfile, threading, time
import quarel.ruzuvud as r
import quarel_standin
import quarel_standin_gen as gen
from quarel.ruzuvud import masking
from quarel.ruzuvud.masking import options

TASK = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_AsyncTask.WrpCs_IAsyncTa_8BE3D947"

def image_masking():
    return masking.ImageMasking(gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage"))

def new_task():
    return image_masking().decompose_async(options.MaskingOptions())

def log_of(task):
    serial = gen.object_of(task)[1]
    (entry,) = [e for e in gen.task_log() if e["serial"] == serial]
    return entry
""" + END_OF + """
def sigint_in_the_wait(after=0.3):
    # SIGINT to the process `after` seconds once the event answered is set,
    # which the main thread sets in its try just before it waits: never
    # before the try, however late the main thread gets there
    import signal
    waiting = threading.Event()
    def send():
        waiting.wait(20)
        time.sleep(after)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=send).start()
    return waiting

def settle_for_fork():
    # the sanitizer's allocator is not made fork-safe as the C library's
    # is: a child forked while another thread allocates (one still starting,
    # say) waits for its lock for ever.  Under the sanitizers a fork waits
    # until no other thread has run for a while; elsewhere it does not wait
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        return
    def others_running():
        me = str(threading.get_native_id())
        for name in os.listdir("/proc/self/task"):
            try:
                with open("/proc/self/task/%s/stat" % name) as f:
                    if name != me and f.read().rpartition(")")[2].split()[0] == "R":
                        return True
            except OSError:
                pass
        return False
    quiet, deadline = 0, time.monotonic() + 20
    while quiet < 10 and time.monotonic() < deadline:
        quiet = 0 if others_running() else quiet + 1
        time.sleep(0.01)
"""

TIMEOUT = 60

# The sanitizer build preloads the sanitizers' libraries.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

# The fork rows in full, beside busy loops: on the real runtime, on one
# interpreter.
FULL_FORK_ROWS = support.ON_REAL_RUNTIME and sys.version_info[:2] == (3, 11)


def _outcome(code, timeout):
    """What the case `code` gave in a fresh interpreter, after the prelude:
    its Result, or the TimeoutExpired of one that did not end in time."""
    try:
        return support.run_python(textwrap.dedent(PRELUDE) + textwrap.dedent(code),
                                  env={"QUAREL_STANDIN_CALL_LOG": "1"}, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return e


class TaskCase(unittest.TestCase):
    """Runs each case in a fresh interpreter, after the prelude."""

    def run_case(self, code, timeout=TIMEOUT):
        return self.answer_of(_outcome(code, timeout), timeout)

    def run_cases(self, codes, timeout=TIMEOUT, lanes=3):
        """Runs the cases `codes` as run_case does, `lanes` of them at a time
        (each a process of its own); each one's outcome, for answer_of."""
        with concurrent.futures.ThreadPoolExecutor(lanes) as pool:
            return list(pool.map(lambda code: _outcome(code, timeout), codes))

    def answer_of(self, res, timeout=TIMEOUT):
        """The lines a case printed, once it has ended well."""
        if isinstance(res, subprocess.TimeoutExpired):
            self.fail("no answer within %d seconds (a deadlock)" % timeout)
        self.assertEqual(res.returncode, 0, res)
        # nor a word from a child (a refused child lets go of its objects
        # without one)
        self.assertNotIn("Exception ignored", res.stderr, res.stderr[-3000:])
        return res.stdout.splitlines()

    @unittest.skipIf(UNDER_ASAN, "the sanitizers' allocator is not kept across fork: a child "
                                 "forked while another thread allocates waits for its lock")
    def busy_loops(self, count=8):
        # processes that keep processors busy for the rest of the test, on
        # the real runtime, whose fork children are at stake, and one
        # interpreter (CI runs the file on each, in parallel); each in a
        # session of its own, as the cases' children are: the kernel shares
        # the processors among sessions, and in the test run's session the
        # loops would take that session's share from every other file the
        # run has started, and little from the children they are beside
        if not FULL_FORK_ROWS:
            return
        loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                  start_new_session=True)
                 for _ in range(count)]
        for loop in loops:
            self.addCleanup(loop.wait)
            self.addCleanup(loop.kill)
