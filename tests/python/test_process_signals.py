"""A process that imports the module takes signals as it would without it:
each signal sent to the process itself or to a child of os.fork(), with
the interpreter's own disposition, a Python handler or the signal ignored
(each set before the import), and the workers of a fork Pool ended by
terminate(), give the exit status, handler and atexit output of the same
program that never imports the module.  So do the fault and trap signals
that the runtime keeps for itself, when they are sent (SIGRTMIN with its
disposition set before the import and after it, which stays the program's
while it goes on calling); a signal that the
program blocks stays pending for its sigwait while a task's thread runs; and
a fault in any thread reaches faulthandler."""
import concurrent.futures
import os
import re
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
# The signals of faults and traps, and SIGRTMIN, which the real runtime
# takes for its own work; here they are sent.
KEPT_SIGNALS = ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGTRAP", "SIGRTMIN")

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

# The signal's disposition, set before the import: the interpreter's, a
# Python handler, or ignored.
DISPOSITION = """
SIG = signal.%(signal)s
def handler(signum, frame):
    print("handled", signal.Signals(signum).name, flush=True)
if %(mode)r == "handled":
    signal.signal(SIG, handler)
elif %(mode)r == "ignored":
    signal.signal(SIG, signal.SIG_IGN)
%(import)s
"""

# The signal is sent once the process (or the child) is ready; a child
# that lives through it reads the parent's word that it was sent (a
# handler has run by then: the signal came first and broke the read).
# Where it may arrive is one line, so that a KeyboardInterrupt's traceback
# names the same line however the signal and the word cross.
SIGNAL_PROGRAM = PRELUDE + DISPOSITION + """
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

# The program blocks the signal in its main thread while a task's thread
# runs, and sends it: it stays pending until the program takes it with
# sigtimedwait, and no handler runs.
WITH_TASK = ("import quarel.ruzuvud as r, quarel_standin_gen as gen; "
             "from quarel.ruzuvud import masking; from quarel.ruzuvud.masking import options; "
             "gen.script_task(seconds=None, count=1); "
             "task = masking.ImageMasking(gen.instance(r.RasterImage, 'Quarel.Ruzuvud.RasterImage'))"
             ".decompose_async(options.MaskingOptions()); task.run_async()")
WITHOUT_TASK = "task = None"
BLOCKED_PROGRAM = PRELUDE + DISPOSITION + """
signal.pthread_sigmask(signal.SIG_BLOCK, {SIG})
print("sending", flush=True)
os.kill(os.getpid(), SIG)
time.sleep(0.2)
print("pending", sorted(signal.Signals(s).name for s in signal.sigpending()), flush=True)
got = signal.sigtimedwait({SIG}, 5)
print("waited", got and signal.Signals(got.si_signo).name, flush=True)
signal.pthread_sigmask(signal.SIG_UNBLOCK, {SIG})
if task is not None:
    task.cancel()
print("goes on", flush=True)
"""

# Every signal but the six the runtime keeps (and SIGKILL, SIGSTOP) blocked
# in the main thread once a task's thread runs: each one sent stays pending
# for sigtimedwait, none taken by another thread.
ALL_BLOCKED_PROGRAM = PRELUDE + """
KEPT = {%(kept)s}
names = {s: (s.name if isinstance(s, signal.Signals) else "SIG%%d" %% s)
         for s in (signal.valid_signals() if hasattr(signal, "valid_signals") else
                   # before 3.8: the C library's full set, which leaves out its own two
                   {s for s in range(1, signal.NSIG) if s not in (32, 33)})
         if s not in KEPT | {signal.SIGKILL, signal.SIGSTOP}}
%(import)s
signal.pthread_sigmask(signal.SIG_BLOCK, set(names))
for s in sorted(names):
    os.kill(os.getpid(), s)
    got = signal.sigtimedwait({s}, 5)
    print(names[s], got is not None and got.si_signo == s, flush=True)
if task is not None:
    task.cancel()
"""

# A real fault, in the main thread or in a thread of the program's own
# (that called the CLR, or never did), with faulthandler enabled before the
# import: its dump is the same.
WITH_CALL = "import quarel.ruzuvud as r; call = lambda: r.Color.from_argb(255, 1, 2, 3); call()"
WITHOUT_CALL = "call = lambda: None"
FAULT_PROGRAM = PRELUDE + """
import ctypes, faulthandler, threading
faulthandler.enable()
%(import)s
def fault():
    if %(called)r:
        call()
    ctypes.string_at(0)
if %(where)r == "main":
    fault()
else:
    thread = threading.Thread(target=fault)
    thread.start()
    thread.join()
print("goes on", flush=True)
"""

# A disposition that Python's signal module cannot set, set with sigaction
# before the import: SIG_IGN with SA_SIGINFO for SIGSEGV, which a fault in
# C code then meets (the kernel takes an ignored fault as under the
# default, however the handler's field was set), or a handler for once
# (SA_RESETHAND) for SIGTRAP, a C function that does nothing of note, which
# the first SIGTRAP sent runs and the second finds gone; or a handler
# without SA_ONSTACK for SIGSEGV whose work needs a deep stack (Python code
# that recurses through a C function, a stack frame of C at each level),
# which the kernel runs on the interrupted code's stack: a thread's small
# alternate signal stack would overflow under it.
RAW_DISPOSITION_PROGRAM = PRELUDE + """
import ctypes
class SigAction(ctypes.Structure):
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16),
                ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]
libc = ctypes.CDLL(None, use_errno=True)
def deep(k):
    return k if k == 0 else 1 + sorted([k - 1], key=deep)[0]
@ctypes.CFUNCTYPE(None, ctypes.c_int)
def deep_handler(signum):
    print("handled at depth", deep(400), flush=True)
sys.setrecursionlimit(max(sys.getrecursionlimit(), 5000))
if %(case)r == "ignored with SA_SIGINFO":
    number, action = signal.SIGSEGV, SigAction(1, flags=4)
elif %(case)r == "a handler without SA_ONSTACK":
    number = signal.SIGSEGV
    action = SigAction(ctypes.cast(deep_handler, ctypes.c_void_p).value, flags=0)
else:
    handler = ctypes.cast(libc.getpid, ctypes.c_void_p).value
    number, action = signal.SIGTRAP, SigAction(handler, flags=-0x80000000)
assert libc.sigaction(number, ctypes.byref(action), None) == 0, ctypes.get_errno()
%(import)s
print("set", flush=True)
if %(case)r == "ignored with SA_SIGINFO":
    ctypes.string_at(0)
elif number == signal.SIGSEGV:
    os.kill(os.getpid(), number)
    print("sent", flush=True)
else:
    for i in range(2):
        os.kill(os.getpid(), number); time.sleep(0.05)
        print("sent", i, flush=True)
"""

# A handler for each kept signal, or SIG_IGN, set before the import, takes
# the signal sent; then a null reference in managed code, which the CLR side
# catches, still becomes a CLR exception (the string that its text builder
# makes from address 8 fails, and it answers no text) rather than the
# process's fault.
NULL_AFTER_SENT_PROGRAM = PRELUDE + """
import ctypes
SIGNALS = %(signals)r
def handler(signum, frame):
    print("handled", signal.Signals(signum).name, flush=True)
for name in SIGNALS:
    signal.signal(getattr(signal, name), handler if %(mode)r == "handled" else signal.SIG_IGN)
%(import)s
for name in SIGNALS:
    os.kill(os.getpid(), getattr(signal, name)); time.sleep(0.05)
wrap = ctypes.CDLL(%(wrapper)r)
entry = ctypes.c_void_p()
print("bound", wrap.coreclr_wrap_create_delegate(
    b"WrpInterop.Quarel.Ruzuvud", b"Quarel.WrpGen.Interop.Core", b"BuildText",
    ctypes.byref(entry)), flush=True)
build_text = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                              ctypes.c_int)(entry.value)
print("built", build_text(None, 8, 1), flush=True)
"""

# faulthandler enabled after the import stands in front of the front: its
# handler takes the null reference in managed code first, dumps it and
# raises the signal again, which then reaches the front as one sent.
# Enabled before the import (as -X faulthandler and PYTHONFAULTHANDLER do),
# an enable after it keeps the handlers in place, and the runtime's handler
# makes the CLR exception.
FAULTHANDLER_ORDER_PROGRAM = PRELUDE + """
import ctypes, faulthandler
if %(before)r == "enable()":
    faulthandler.enable()
%(import)s
faulthandler.enable()
wrap = ctypes.CDLL(%(wrapper)r)
entry = ctypes.c_void_p()
wrap.coreclr_wrap_create_delegate(b"WrpInterop.Quarel.Ruzuvud", b"Quarel.WrpGen.Interop.Core",
                                  b"BuildText", ctypes.byref(entry))
build_text = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                              ctypes.c_int)(entry.value)
print("built", build_text(None, 8, 1), flush=True)
"""

# SIGRTMIN sent by the program to one of its own threads: on the real
# runtime the front cannot tell it from the runtime's own signal that
# suspends a thread (both come from this process by tgkill), and the
# runtime takes it while its handler is there: no handler set before the
# import runs.  Sent to the process, it is the program's.  A disposition
# set after the import takes the place of the runtime's handler and gets
# it however it is sent.
RTMIN_PROGRAM = PRELUDE + """
import ctypes, threading
def handler(signum, frame):
    print("handled", flush=True)
def set_disposition():
    signal.signal(signal.SIGRTMIN, handler if %(mode)r == "handled" else signal.SIG_DFL)
if %(order)r == "before":
    set_disposition()
%(import)s
if %(order)r == "after":
    set_disposition()
if %(how)r == "pthread_kill":
    signal.pthread_kill(threading.get_ident(), signal.SIGRTMIN)
elif %(how)r == "raise_signal":
    if hasattr(signal, "raise_signal"):
        signal.raise_signal(signal.SIGRTMIN)
    else:  # before 3.8: the C library's raise
        getattr(ctypes.CDLL(None), "raise")(signal.SIGRTMIN)
else:
    os.kill(os.getpid(), signal.SIGRTMIN)
time.sleep(0.05)
print("goes on", flush=True)
"""

# A disposition set for SIGRTMIN after the import stays the program's while
# the program goes on calling into the CLR: the signal, sent as
# RTMIN_PROGRAM sends it, comes once the calls have gone on for half a
# second from the disposition's change (as the program's clock shows), and,
# handled, again and again before, each once the one before was handled.
# Handled, the program says whether each was, within a guard of 10
# seconds; with the default action the signal ends it.
RTMIN_KEPT_PROGRAM = PRELUDE + """
import ctypes, threading
%(import)s
call = (lambda: r.Color.from_argb(255, 1, 2, 3)) if "r" in globals() else (lambda: None)
handled = []
def handler(signum, frame):
    handled.append(signum)
def send():
    if %(how)r == "pthread_kill":
        signal.pthread_kill(threading.get_ident(), signal.SIGRTMIN)
    elif %(how)r == "raise_signal":
        if hasattr(signal, "raise_signal"):
            signal.raise_signal(signal.SIGRTMIN)
        else:  # before 3.8: the C library's raise
            getattr(ctypes.CDLL(None), "raise")(signal.SIGRTMIN)
    else:
        os.kill(os.getpid(), signal.SIGRTMIN)
sent = 0
def sent_and_handled():
    global sent
    send()
    sent += 1
    guard = time.monotonic() + 10
    while len(handled) < sent and time.monotonic() < guard:
        call()
    return len(handled) >= sent
signal.signal(signal.SIGRTMIN, handler if %(mode)r == "handled" else signal.SIG_DFL)
changed = time.monotonic()
each = True
while time.monotonic() < changed + 0.5:
    call()
    if %(mode)r == "handled":
        each = sent_and_handled() and each
each = sent_and_handled() and each
print("each handled", each, flush=True)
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


def run_program(code, inherit_ignored=None, env=None):
    """Exit code, stdout and stderr of `code` in a fresh interpreter, which
    inherits the signal `inherit_ignored` (a name) ignored through exec and
    the variables of `env`.
    Its output goes to files, and what it leaves running when it ends (a
    child whose parent was ended under it) is killed, so that neither holds
    up the answer."""
    ignore = None
    if inherit_ignored is not None:
        number = getattr(signal, inherit_ignored)
        ignore = lambda: signal.signal(number, signal.SIG_IGN)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=out,
                                stderr=err, env=support.child_env(env), start_new_session=True,
                                preexec_fn=ignore)
        # its group killed before it is reaped, while no other group can
        # have its number
        ended = support.ended_unreaped(proc, TIMEOUT)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        returncode = proc.wait() if ended else "no answer within %d seconds (a hang)" % TIMEOUT
        proc.wait()
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "replace"))
    return (returncode,) + tuple(texts)


def outcome(program, lines=(WITH_MODULE, WITHOUT_MODULE), inherit_ignored=None, **values):
    """The outcome of `program` with the module, and without it."""
    return tuple(run_program(program % dict(values, **{"import": line}), inherit_ignored)
                 for line in lines)


# The sanitizer build preloads the sanitizers' libraries.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def without_sanitizer_report(result):
    """The outcome without the report that AddressSanitizer, in the
    sanitizer build, gives of a fault signal that reaches its handler (its
    addresses and process id differ from run to run)."""
    returncode, out, err = result
    return returncode, out, re.split(r"(?m)^(?:==\d+==|AddressSanitizer:DEADLYSIGNAL)", err)[0]


def fault_dump(result):
    """The outcome of a fault that faulthandler dumps, without what differs
    from run to run (the thread ids, a sanitizer's report) and the list of
    extension modules that 3.10 on add."""
    returncode, out, err = without_sanitizer_report(result)
    if UNDER_ASAN and returncode in (-signal.SIGSEGV, -signal.SIGABRT):
        # After the dump, the signal raised again goes to the sanitizer's
        # handler, which ends the process with SIGABRT, or dies of SIGSEGV
        # where it runs out of the small alternate stack that the runtime
        # gives a thread that called the CLR.
        returncode = "a fault signal"
    err = re.sub(r"0x[0-9a-f]+", "0x?", err)
    return returncode, out, re.sub(r"\n*Extension modules: [^\n]*\n", "\n", err)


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

    def test_sent_fault_signals_as_without_the_module(self):
        # "inherited": ignored by the parent, through exec
        rows = [(sig, mode) for sig in KEPT_SIGNALS for mode in MODES + ("inherited",)]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            futures = [pool.submit(outcome, SIGNAL_PROGRAM, signal=sig, target="self", mode=mode,
                                   inherit_ignored=sig if mode == "inherited" else None)
                       for sig, mode in rows]
            for (sig, mode), future in zip(rows, futures):
                with self.subTest(signal=sig, mode=mode):
                    with_module, without = map(without_sanitizer_report, future.result())
                    self.assertTrue(without[1].startswith("sending\n"), without)
                    self.assertEqual(with_module, without)

    def test_a_blocked_signal_stays_pending_for_sigwait(self):
        rows = [(sig, mode) for sig in SIGNALS for mode in MODES]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            futures = [pool.submit(outcome, BLOCKED_PROGRAM, (WITH_TASK, WITHOUT_TASK), signal=sig,
                                   mode=mode) for sig, mode in rows]
            for (sig, mode), future in zip(rows, futures):
                with self.subTest(signal=sig, mode=mode):
                    with_module, without = future.result()
                    # (a signal blocked is kept pending also while it is ignored)
                    self.assertEqual(without, (0, "sending\npending ['%s']\nwaited %s\ngoes on\n"
                                               "atexit ran\n" % (sig, sig), ""))
                    self.assertEqual(with_module, without)

    def test_every_signal_but_the_kept_ones_stays_blocked_in_a_tasks_thread(self):
        with_module, without = outcome(ALL_BLOCKED_PROGRAM, (WITH_TASK, WITHOUT_TASK),
                                       kept=", ".join("signal." + s for s in KEPT_SIGNALS))
        names = without[1].splitlines()[:-1]
        self.assertGreater(len(names), 50, without)
        self.assertEqual(without, (0, "".join(line.split()[0] + " True\n" for line in names) +
                                   "atexit ran\n", ""))
        self.assertEqual(with_module, without)

    def test_faulthandler_dumps_a_fault_in_any_thread(self):
        rows = [("main", False), ("thread", False), ("thread", True)]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            futures = [pool.submit(outcome, FAULT_PROGRAM, (WITH_CALL, WITHOUT_CALL), where=where,
                                   called=called) for where, called in rows]
            for (where, called), future in zip(rows, futures):
                with self.subTest(where=where, called_the_clr=called):
                    with_module, without = map(fault_dump, future.result())
                    self.assertEqual(without[1], "")
                    self.assertIn("Fatal Python error: Segmentation fault", without[2])
                    self.assertIn("in fault", without[2])
                    self.assertEqual(with_module, without)

    def test_dispositions_set_with_sigaction_as_without_the_module(self):
        expected = {
            "ignored with SA_SIGINFO": (-signal.SIGSEGV, "set\n"),
            "a handler for once": (-signal.SIGTRAP, "set\nsent 0\n"),
            "a handler without SA_ONSTACK": (0, "set\nhandled at depth 400\nsent\natexit ran\n"),
        }
        for case, start in expected.items():
            with self.subTest(case):
                with_module, without = map(without_sanitizer_report,
                                           outcome(RAW_DISPOSITION_PROGRAM, case=case))
                self.assertEqual(without[:2], start, without)
                self.assertEqual(with_module, without)

    @unittest.skipUnless(support.ON_REAL_RUNTIME, "the stand-in runs no managed code")
    def test_a_null_reference_in_managed_code_after_sent_fault_signals(self):
        for mode in ("handled", "ignored"):
            with self.subTest(mode=mode):
                res = run_program(NULL_AFTER_SENT_PROGRAM % {
                    "signals": KEPT_SIGNALS, "mode": mode, "import": WITH_MODULE,
                    "wrapper": os.path.join(support.RUNTIME_DIR, support.WRAPPER_LIB)})
                handled = "".join("handled %s\n" % s for s in KEPT_SIGNALS)
                self.assertEqual(res, (0, (handled if mode == "handled" else "") +
                                       "bound 0\nbuilt None\natexit ran\n", ""))

    @unittest.skipUnless(support.ON_REAL_RUNTIME, "the stand-in runs no managed code")
    def test_faulthandler_enabled_after_the_import_takes_managed_faults(self):
        for before in (None, "enable()", "PYTHONFAULTHANDLER"):
            with self.subTest(enabled_before_the_import=before):
                returncode, out, err = without_sanitizer_report(run_program(
                    FAULTHANDLER_ORDER_PROGRAM % {
                        "before": before, "import": WITH_MODULE,
                        "wrapper": os.path.join(support.RUNTIME_DIR, support.WRAPPER_LIB)},
                    env={"PYTHONFAULTHANDLER": "1"} if before == "PYTHONFAULTHANDLER" else None))
                if before:
                    self.assertEqual((returncode, out, err), (0, "built None\natexit ran\n", ""))
                else:
                    self.assertIn(returncode, (-signal.SIGSEGV, -signal.SIGABRT))
                    self.assertEqual(out, "")
                    self.assertIn("Fatal Python error: Segmentation fault", err)

    def test_sigrtmin_sent_to_a_thread_of_the_program(self):
        # only the runtime takes a SIGRTMIN that a thread of the process
        # sends to a thread for its own, and only while its handler is the
        # one in place: a disposition set after the import replaces it
        rows = [(order, how, mode) for order in ("before", "after")
                for how in ("pthread_kill", "raise_signal", "kill")
                for mode in ("handled", "default")]
        for order, how, mode in rows:
            with self.subTest(order=order, how=how, mode=mode):
                with_module, without = outcome(RTMIN_PROGRAM, order=order, how=how, mode=mode)
                self.assertEqual(without, (0, "handled\ngoes on\natexit ran\n", "")
                                 if mode == "handled" else (-signal.SIGRTMIN, "", ""))
                if support.ON_REAL_RUNTIME and order == "before" and how != "kill":
                    self.assertEqual(with_module, (0, "goes on\natexit ran\n", ""))
                else:
                    self.assertEqual(with_module, without)

    def test_a_sigrtmin_disposition_set_after_the_import_stays(self):
        # the program's, however the signal is sent, for as long as the
        # program goes on calling: never the runtime's handler put back
        for how in ("pthread_kill", "raise_signal", "kill"):
            for mode in ("handled", "default"):
                with self.subTest(how=how, mode=mode):
                    with_module, without = outcome(RTMIN_KEPT_PROGRAM, how=how, mode=mode)
                    self.assertEqual(without, (0, "each handled True\natexit ran\n", "")
                                     if mode == "handled" else (-signal.SIGRTMIN, "", ""))
                    self.assertEqual(with_module, without)

    def test_a_fork_pools_terminate(self):
        with_module, without = outcome(POOL_PROGRAM, rounds=POOL_ROUNDS)
        self.assertEqual(without, (0, "pools %d 140\ngoes on\natexit ran\n" % POOL_ROUNDS, ""))
        self.assertEqual(with_module, without)


if __name__ == "__main__":
    unittest.main()
