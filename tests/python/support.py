"""Helpers shared by the Python tests.

Start-up runs once per process, so every test of a start-up path runs its
code in a fresh interpreter: the same interpreter as the test run, with the
same module path and platform, plus the environment the test gives.
"""
import contextlib
import errno
import functools
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import threading
import unittest

BUILD_DIR = os.environ.get("RUZUVUD_BUILD_DIR", "")
# The test build of this interpreter, when the build made one (for one
# interpreter only): the module with failure seams and the hook module
# quarel.ruzuvud._wrpgen._testhooks.
SEAMS_DIR = os.path.join(BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
# CI runs every test the build can run (CI=true).
IN_CI = os.environ.get("CI", "").lower() == "true"
# The platform the tests run on, as scripts/pyrun names it in
# RUZUVUD_PLATFORM: "standin" (the default) or "coreclr", the real .NET
# runtime.  The children the tests start inherit it with the rest of the
# environment (child_env).
PLATFORM = os.environ.get("RUZUVUD_PLATFORM") or "standin"
ON_REAL_RUNTIME = PLATFORM == "coreclr"
RUNTIME_ROOT = os.environ.get("NETCORE_WRAPPER_NETCORE_DIR_quarel", "")
ASSEMBLY_ROOT = os.environ.get("NETCORE_WRAPPER_ASSEMBLY_DIR_quarel", "")
# The platform's runtime folder below RUNTIME_ROOT: the stand-in plays a
# runtime 8.0, the real one is CoreCLR 2.0.
RUNTIME_FOLDER = "netcore2.0" if ON_REAL_RUNTIME else "netcore8.0"
RUNTIME_DIR = os.path.join(RUNTIME_ROOT, RUNTIME_FOLDER)

# Python lines that make a child root started go on as uid and gid 65534,
# with no supplementary group of root's left.
AS_NOBODY = "os.setgid(65534)\nos.setgroups([])\nos.setuid(65534)\n"
WRAPPER_LIB = "libquarel.embed.coreclrwrap.so"
WRAPPER_DEBUG_LIB = "libquarel.embed.coreclrwrap.debug.so"

# A test run started with SIGINT ignored (`nohup ... &`, a shell's
# background job) takes it as a plain start does, as ctest gives it to every
# entry: the interpreter's own handler, KeyboardInterrupt.  The Ctrl-C rows
# need it, in the test's process and in the children it starts, whose exec
# gives them SIGINT at its default.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# Variables of the stand-in and of the host that a test must not inherit
# from the caller by accident.
_CLEARED = ("COREHOST_TRACE", "RZV_TEST_FAIL", "QUAREL_STANDIN_DELEGATE_LOG")


# Why a test means nothing on the real runtime: its control is one of the
# stand-in's own, which the real runtime has no counterpart of.
WRAPPER_SCRIPT = ("it scripts a result of the stand-in wrapper library "
                  "(QUAREL_STANDIN_WRAP_LOAD_RESULT, QUAREL_STANDIN_WRAP_INIT_RESULT); the "
                  "real runtime's wrapper library has no such switch")
LOOKUP_LOG = ("it reads the stand-in's log of delegate lookups (QUAREL_STANDIN_DELEGATE_LOG, "
              "quarel_standin.delegate_lookups()); on the real runtime the module's lookups "
              "go to CoreCLR")
MISSING_METHOD = ("it makes the stand-in runtime's delegate lookups fail "
                  "(quarel_standin.set_missing); on the real runtime the module's lookups go "
                  "to CoreCLR")


# Lines of a child's code that define used(): the bytes the process uses,
# its resident size, or under the sanitizers (whose quarantine of freed
# blocks swells the resident size) what the allocator has given out and
# not taken back.
USED_BYTES = """
import ctypes, os
PAGE = os.sysconf("SC_PAGE_SIZE")
allocated = getattr(ctypes.CDLL(None), "__sanitizer_get_current_allocated_bytes", None)
if allocated is not None:
    allocated.restype = ctypes.c_size_t

def used():
    if allocated is not None:
        return allocated()
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE
"""


def standin_only(reason):
    """Skips a test method or class on the real runtime, where its control
    (`reason`, one of the reasons above) cannot mean anything.
    docs/testing.md lists every test so marked, by reason (test_readme
    checks the list)."""
    return unittest.skipIf(ON_REAL_RUNTIME, "not on the real runtime: " + reason)


def child_env(env=None, unset=()):
    result = dict(os.environ)
    for name in list(result):
        if name in _CLEARED or name.startswith("QUAREL_STANDIN_"):
            del result[name]
    for name in unset:
        result.pop(name, None)
    result.update(env or {})
    return result


class Result(object):
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return "Result(rc=%r, stdout=%r, stderr=%r)" % (
            self.returncode, self.stdout, self.stderr)


# How long the output of a child that did not end in time, killed with its
# process group, is read further: a process that left the group may still
# hold the pipes.
_LAST_READ = 10


def _start_python(code, env, unset, flags, bufsize=-1):
    return subprocess.Popen(
        [sys.executable] + list(flags) + ["-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=bufsize,
        env=child_env(env, unset), start_new_session=True)


def run_python(code, env=None, unset=(), timeout=120, flags=()):
    """Runs `code` in a fresh interpreter (given the interpreter options
    `flags`, "-S" say), in a process group of its own; returns its exit code
    and output.  Past `timeout` seconds, or when the wait is interrupted,
    the group is killed and the wait ends."""
    proc = _start_python(code, env, unset, flags)
    try:
        out, err = proc.communicate(timeout=timeout)
    except BaseException:
        _end_group(proc)
        raise
    return Result(proc.returncode, out.decode("utf-8", "replace"),
                  err.decode("utf-8", "replace"))


# x86-64's numbers of the calls that make and signal a descriptor of a
# process, for interpreters whose os and signal modules lack them.
_PIDFD_OPEN, _PIDFD_SEND_SIGNAL = 434, 424


def _syscall(*args):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    answer = libc.syscall(*[ctypes.c_long(a) if isinstance(a, int) else a for a in args])
    if answer < 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))
    return answer


class Process(object):
    """A process that is not this one's to reap (a child of a child, a
    member of a session), held by a descriptor of its own (a pidfd) once
    `is_it(pid)` holds while it lives: a signal sent through it reaches that
    process while it lives, and nothing once it has ended, never another
    process that came to have its number.  ProcessLookupError: `pid` was
    not that process (or had ended) when it was looked at."""

    def __init__(self, pid, is_it=lambda pid: True):
        self.pid = pid
        try:
            self.fd = os.pidfd_open(pid) if hasattr(os, "pidfd_open") else _syscall(_PIDFD_OPEN, pid, 0)
        except OSError as e:
            raise ProcessLookupError(e.errno, "no process %d: %s" % (pid, e.strerror))
        # what is_it() read is of the process held only where that one still
        # lives after the look
        if not is_it(pid) or not self.signal(0):
            self.close()
            raise ProcessLookupError("%d is not the process meant" % pid)

    def signal(self, number):
        """Sends the signal `number` to the process; whether it was still
        there (a zombie is, until it is reaped)."""
        try:
            if hasattr(signal, "pidfd_send_signal"):
                signal.pidfd_send_signal(self.fd, number)
            else:
                _syscall(_PIDFD_SEND_SIGNAL, self.fd, number, None, 0)
            return True
        except ProcessLookupError:
            return False
        except OSError as e:
            if e.errno == errno.ESRCH:
                return False
            raise

    def ended(self):
        """Whether the process has ended (its descriptor is readable from its
        exit on, a zombie's too)."""
        import select
        return bool(select.select([self.fd], [], [], 0)[0])

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def parent_of(pid):
    """The parent of the process `pid` (None: no such process)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("PPid:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        return None


def ended_unreaped(proc, timeout):
    """Waits until the child `proc` has ended, without reaping it, so that
    its number, and the process group and session it leads, stay its own
    until proc.wait() reaps it; whether it ended within `timeout` seconds
    (a guard against a hang)."""
    deadline = time.monotonic() + timeout
    while os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True
def run_python_seen(code, seen, then, env=None, unset=(), timeout=120, flags=()):
    """Runs `code` as run_python does and reads its output as it comes: at
    the first line (without its line end) for which `seen(line)` is true,
    calls `then(proc)` with the child's Popen while the child goes on, then
    reads the rest.  Past `timeout` seconds the group is killed, and the
    exit code says so: a child that never prints the line or never ends
    hangs."""
    # unbuffered, so that the lines read one by one leave nothing read
    # ahead that the read of the rest, of the pipe itself, would miss
    proc = _start_python(code, env, unset, flags, bufsize=0)
    hung = []

    def kill():
        hung.append(True)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    guard = threading.Timer(timeout, kill)
    guard.start()
    try:
        head = []
        for raw in iter(proc.stdout.readline, b""):
            head.append(raw)
            if seen(raw.decode("utf-8", "replace").rstrip("\r\n")):
                then(proc)
                break
        out, err = proc.communicate()
    except BaseException:
        _end_group(proc)
        raise
    finally:
        guard.cancel()
    returncode = "killed after %d seconds (a hang)" % timeout if hung else proc.returncode
    return Result(returncode, b"".join(head + [out]).decode("utf-8", "replace"),
                  err.decode("utf-8", "replace"))


def _end_group(proc):
    """Kills the process group of `proc`, then reads what is left of its
    output for _LAST_READ seconds at most, and reaps it.  The group is
    killed only while its leader is not yet reaped (a wait interrupted just
    after it reaped it leaves it): until then no other group can have its
    number."""
    if proc.returncode is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        proc.communicate(timeout=_LAST_READ)
    except subprocess.TimeoutExpired:
        proc.stdout.close()
        proc.stderr.close()
        try:
            proc.wait(timeout=_LAST_READ)
        except subprocess.TimeoutExpired:
            pass


# Python code of a raw file, Slow, each read of which sets the event
# `reading`, then sleeps 10 ms (the interpreter lock released) and gives one
# byte: a program ends while a thread reads it, coming back from one of its
# sleeps while the interpreter finalizes.
SLOW_READS = """
import io, threading, time
reading = threading.Event()
class Slow(io.RawIOBase):
    def readable(self):
        return True
    def readinto(self, b):
        reading.set()
        time.sleep(0.01)
        with memoryview(b) as m:
            m[:1] = b"x"
        return 1
"""


# Prints the chain of exceptions of a failed import of quarel.ruzuvud, one
# line per exception from the outermost down: "<type name>: <text>"; then
# runs the epilogue; exits with 3 when the import failed.
IMPORT_CHAIN = """
import sys
def chain(e):
    while e is not None:
        print("%s: %s" % (type(e).__name__, e))
        e = e.__cause__
failed = False
try:
    import quarel.ruzuvud
    print("imported")
except BaseException as e:
    chain(e)
    failed = True
"""


# Python code of two calls for a child that runs itself short of
# descriptors: lower_descriptor_limit() sets RLIMIT_NOFILE to 8 above the
# descriptors open now, and fill_descriptors(left) takes every descriptor
# under the limit and frees `left` of them again, giving back those it
# holds, for the child to close.
FILL_DESCRIPTORS = """
import errno, os, resource
def lower_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + 8, hard))
def fill_descriptors(left=0):
    fillers = []
    while True:
        try:
            fillers.append(os.open("/dev/null", os.O_RDONLY))
        except OSError as e:
            if e.errno != errno.EMFILE:
                raise
            break
    for _ in range(left):
        os.close(fillers.pop())
    return fillers
"""


def import_chain(env=None, unset=(), prelude="", epilogue=""):
    """Imports the module in a fresh interpreter: (result, chain lines)."""
    code = (textwrap.dedent(prelude) + IMPORT_CHAIN + textwrap.dedent(epilogue) +
            "\nsys.exit(3 if failed else 0)\n")
    res = run_python(code, env=env, unset=unset)
    lines = [l for l in res.stdout.splitlines() if l]
    return res, lines


def clear_call_logs():
    import quarel_standin
    import quarel_standin_gen
    quarel_standin.clear_call_log()
    quarel_standin.clear_exception_log()
    quarel_standin_gen.clear_calls()


@contextlib.contextmanager
def calls_logged():
    """The stand-in's call logs (quarel_standin.call_log(), its
    exception_log() and quarel_standin_gen.calls(), off at start-up) on
    inside, each starting empty; afterwards as they were, and emptied when
    they were off (the records of thousands of calls take megabytes)."""
    import quarel_standin
    was = quarel_standin.set_call_logging(True)
    clear_call_logs()
    try:
        yield
    finally:
        quarel_standin.set_call_logging(was)
        if not was:
            clear_call_logs()


def logs_calls(cls):
    """A class decorator for the tests that read the call logs: the logs are
    on, and start empty, from the class's setUpClass on, and as they were
    after its tearDownClass, so that the class stands on its own."""
    own_set_up = cls.__dict__.get("setUpClass")
    own_tear_down = cls.__dict__.get("tearDownClass")
    logging = {}  # per class run, the logs' context

    def setUpClass(klass):
        logging[klass] = calls_logged()
        logging[klass].__enter__()
        try:
            if own_set_up is not None:
                own_set_up.__func__(klass)
            else:
                super(cls, klass).setUpClass()
        except BaseException:
            logging.pop(klass).__exit__(None, None, None)
            raise

    def tearDownClass(klass):
        try:
            if own_tear_down is not None:
                own_tear_down.__func__(klass)
            else:
                super(cls, klass).tearDownClass()
        finally:
            context = logging.pop(klass, None)
            if context is not None:
                context.__exit__(None, None, None)

    cls.setUpClass = classmethod(setUpClass)
    cls.tearDownClass = classmethod(tearDownClass)
    return cls


def mkdtemp(testcase):
    path = tempfile.mkdtemp(prefix="rzv-")

    def cleanup():
        import shutil
        shutil.rmtree(path, ignore_errors=True)
    testcase.addCleanup(cleanup)
    return path


def testhooks():
    """The hook module of the test build, or None in any other build."""
    try:
        from quarel.ruzuvud._wrpgen import _testhooks
    except ImportError:
        return None
    return _testhooks


# Per test file (module name): the tests that need the hook module, as
# "Class" or "Class.method", noted where the hook module is missing; and the
# files that run theirs in a child of the test build.
_hook_tests = {}
_hook_files_rerun = set()


def _without_hooks(module):
    if module in _hook_files_rerun and os.path.isdir(SEAMS_DIR):
        raise unittest.SkipTest("runs in a child of the test build")
    if IN_CI and os.path.isdir(SEAMS_DIR):
        raise AssertionError(
            "needs the hook module: this interpreter has a test build, and %s does not run "
            "its hook tests there (support.hook_tests_in_test_build)" % module)
    raise unittest.SkipTest("no hook module in this build")


def needs_hooks(test):
    """Marks a test method or class that calls the hook module.  In the test
    build it runs; elsewhere it does not, and is skipped, unless this
    interpreter has a test build: then the file's hook_tests_in_test_build
    runs it in a child of that build, and under CI a file without one fails
    instead, so that no test CI should run is skipped unseen."""
    if testhooks() is not None:
        return test
    module = test.__module__
    _hook_tests.setdefault(module, []).append(test.__qualname__)
    if isinstance(test, type):
        def setUpClass(cls):
            _without_hooks(module)
        test.setUpClass = classmethod(setUpClass)
        return test

    @functools.wraps(test)
    def without_hooks(self, *args, **kwargs):
        _without_hooks(module)
    return without_hooks


def hook_tests_in_test_build(module):
    """A test case for the file `module` (its __name__): where the hook
    module is missing and this interpreter has a test build, it runs the
    file's needs_hooks tests in a child interpreter of that build, and
    fails when any of them fails there, or is skipped for want of hooks."""
    _hook_files_rerun.add(module)
    path = os.path.abspath(sys.modules[module].__file__)
    name = os.path.splitext(os.path.basename(path))[0]

    class InTestBuild(unittest.TestCase):

        @unittest.skipUnless(testhooks() is None and os.path.isdir(SEAMS_DIR),
                             "runs in the test build itself")
        def test_hooks_in_the_test_build(self):
            tests = ["%s.%s" % (name, test) for test in _hook_tests.get(module, [])]
            self.assertTrue(tests, "no test of %s needs the hook module" % name)
            env = dict(os.environ)
            env["PYTHONPATH"] = os.pathsep.join(
                [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])
            proc = subprocess.Popen(
                [sys.executable, "-m", "unittest", "-v"] + tests,
                cwd=os.path.dirname(path), env=env,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = proc.communicate(timeout=900)[0].decode("utf-8", "replace")
            self.assertEqual(proc.returncode, 0, out)
            self.assertNotIn("skipped 'no hook module", out)
            self.assertNotIn("needs the hook module", out)

    InTestBuild.__module__ = module
    InTestBuild.__qualname__ = "InTestBuild"
    return InTestBuild
