"""Helpers shared by the Python tests.

Start-up runs once per process, so every test of a start-up path runs its
code in a fresh interpreter: the same interpreter as the test run, with the
same module path and stand-in platform, plus the environment the test gives.
"""
import contextlib
import os
import subprocess
import sys
import tempfile
import textwrap

BUILD_DIR = os.environ.get("RUZUVUD_BUILD_DIR", "")
RUNTIME_ROOT = os.environ.get("NETCORE_WRAPPER_NETCORE_DIR_quarel", "")
ASSEMBLY_ROOT = os.environ.get("NETCORE_WRAPPER_ASSEMBLY_DIR_quarel", "")
RUNTIME_DIR = os.path.join(RUNTIME_ROOT, "netcore8.0")

# Python lines that make a child root started go on as uid and gid 65534,
# with no supplementary group of root's left.
AS_NOBODY = "os.setgid(65534)\nos.setgroups([])\nos.setuid(65534)\n"
WRAPPER_LIB = "libquarel.embed.coreclrwrap.so"
WRAPPER_DEBUG_LIB = "libquarel.embed.coreclrwrap.debug.so"

# Variables of the stand-in and of the host that a test must not inherit
# from the caller by accident.
_CLEARED = ("COREHOST_TRACE", "RZV_TEST_FAIL", "QUAREL_STANDIN_DELEGATE_LOG")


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


def run_python(code, env=None, unset=(), timeout=120):
    """Runs `code` in a fresh interpreter; returns its exit code and output."""
    proc = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=child_env(env, unset))
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise
    return Result(proc.returncode, out.decode("utf-8", "replace"),
                  err.decode("utf-8", "replace"))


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
