"""A process that imports the module takes signals as it would without it:
each signal sent to the process itself or to a child of os.fork(), with
the interpreter's own disposition, a Python handler or the signal ignored
(each set before the import), and the workers of a fork Pool ended by
terminate(), give the exit status, handler and atexit output of the same
program that never imports the module."""
import concurrent.futures
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

import support

TIMEOUT = 60
SIGNALS = ("SIGTERM", "SIGHUP", "SIGINT", "SIGUSR1", "SIGALRM", "SIGQUIT")
MODES = ("default", "handled", "ignored")
TARGETS = ("self", "fork child")

# One line either way, so that a traceback's line numbers are the same.
WITH_MODULE = "import quarel.ruzuvud as r; r.Color.from_argb(255, 1, 2, 3)"
WITHOUT_MODULE = "pass"

PRELUDE = """
import atexit, os, resource, signal, sys, time, warnings
# 3.12 warns of a fork in a process with threads, which the real runtime has
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
atexit.register(lambda: print("atexit ran", flush=True))
"""

# The signal is sent once the process (or the child) is ready; a child
# that lives through it reads the parent's word that it was sent (a
# handler has run by then: the signal came first and broke the read).
# Where it may arrive is one line, so that a KeyboardInterrupt's traceback
# names the same line however the signal and the word cross.
SIGNAL_PROGRAM = PRELUDE + """
SIG = signal.%(signal)s
def handler(signum, frame):
    print("handled", signal.Signals(signum).name, flush=True)
if %(mode)r == "handled":
    signal.signal(SIG, handler)
elif %(mode)r == "ignored":
    signal.signal(SIG, signal.SIG_IGN)
%(import)s
if %(target)r == "self":
    print("sending", flush=True)
    os.kill(os.getpid(), SIG); time.sleep(0.1)
else:
    ready_r, ready_w = os.pipe()
    sent_r, sent_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_r)
        os.close(sent_w)
        os.write(ready_w, b"r"); os.read(sent_r, 1); time.sleep(0.05)
        print("child goes on", flush=True)
        os._exit(7)
    os.close(ready_w)
    os.close(sent_r)
    os.read(ready_r, 1)
    print("sending", flush=True)
    os.kill(pid, SIG)
    try:
        os.write(sent_w, b"s")
    except BrokenPipeError:
        pass  # the signal ended the child
    _, status = os.waitpid(pid, 0)
    print("child", "signal %%d" %% os.WTERMSIG(status) if os.WIFSIGNALED(status)
          else "exit %%d" %% os.WEXITSTATUS(status), flush=True)
print("goes on", flush=True)
"""

# Leaving the with block terminates the pool: SIGTERM to each worker.  A
# worker that took it through the runtime's handler could end its parent,
# in some runs rarely (one pool in ten), so the program makes many pools.
POOL_ROUNDS = 30
POOL_PROGRAM = PRELUDE + """
import multiprocessing
%(import)s
def work(k):
    return k * k
for _ in range(%(rounds)d):
    with multiprocessing.get_context("fork").Pool(4) as pool:
        total = sum(pool.map(work, range(8)))
print("pools", %(rounds)d, total, flush=True)
print("goes on", flush=True)
"""


def run_program(code):
    """Exit code, stdout and stderr of `code` in a fresh interpreter.  Its
    output goes to files, and what it leaves running when it ends (a child
    whose parent was ended under it) is killed, so that neither holds up
    the answer."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=out,
                                stderr=err, env=support.child_env(), start_new_session=True)
        try:
            returncode = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            returncode = "no answer within %d seconds (a hang)" % TIMEOUT
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "replace"))
    return (returncode,) + tuple(texts)


def outcome(program, **values):
    """The outcome of `program` with the module, and without it."""
    return tuple(run_program(program % dict(values, **{"import": line}))
                 for line in (WITH_MODULE, WITHOUT_MODULE))


class ProcessSignalTest(unittest.TestCase):

    def test_signals_as_without_the_module(self):
        rows = [(sig, target, mode) for sig in SIGNALS for target in TARGETS for mode in MODES]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            futures = [pool.submit(outcome, SIGNAL_PROGRAM, signal=sig, target=target, mode=mode)
                       for sig, target, mode in rows]
            for (sig, target, mode), future in zip(rows, futures):
                with self.subTest(signal=sig, target=target, mode=mode):
                    with_module, without = future.result()
                    # the program got as far as the signal
                    self.assertTrue(without[1].startswith("sending\n"), without)
                    self.assertEqual(with_module, without)

    def test_a_fork_pools_terminate(self):
        with_module, without = outcome(POOL_PROGRAM, rounds=POOL_ROUNDS)
        self.assertEqual(without, (0, "pools %d 140\ngoes on\natexit ran\n" % POOL_ROUNDS, ""))
        self.assertEqual(with_module, without)


if __name__ == "__main__":
    unittest.main()
