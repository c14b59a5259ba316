"""Start-up of quarel.ruzuvud: the finished module and every failing step."""
import concurrent.futures
import os
import signal
import sys
import unittest

import support

LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (%d)"
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
TREE_LEFT = """
print("left:", sorted(m for m in sys.modules if m.startswith("quarel.ruzuvud")))
"""
# 3.12 makes sub-interpreters that refuse single-phase extension modules
# (the isolated configuration, _xxsubinterpreters.create()'s default).
try:
    import _testcapi
    import _xxsubinterpreters
    HAVE_ISOLATED = sys.version_info >= (3, 12)
except ImportError:
    HAVE_ISOLATED = False
# Imports the module in an interpreter named `where` ("main", "isolated"
# or "legacy") and prints what it got.
IMPORT_IN = r"""
import sys
try:
    import quarel.ruzuvud as r
except BaseException as e:
    print(%(where)r, type(e) is ImportError, e)
else:
    print(%(where)r, "imported", r.VERSION, r.Image.__module__)
sys.stdout.flush()
"""


# A child that imports the module with a finder first on sys.meta_path,
# which counts the find_spec calls made after the one for quarel.ruzuvud
# itself (the module's own imports: the siblings' and those of the
# standard modules the import reaches) and, at call number `at`, does
# `kind`: "sigint" raises SIGINT, "alarm" SIGALRM, whose handler raises
# TimeoutError, "raise" raises RuntimeError of its own, "none" nothing.
# It prints each name asked, the chain of a failed import ("chain: <type>:
# <text>" from the outermost down), the modules of the tree left in
# sys.modules and what a second import gives, then lets the failure go
# uncaught.  Each of these lines is written whole, by one write and a
# flush: a Ctrl-C that comes in the middle of a print's pieces would leave
# the line's start for the next one to be glued to.  Run without site
# (-S), so that the import itself reaches the standard modules it needs.
COUNTED_FINDER = r"""
import os, signal, sys
at, kind = %r, %r
def say(*words):
    sys.stdout.write(" ".join(str(word) for word in words) + "\n")
    sys.stdout.flush()
def on_alarm(signum, frame):
    raise TimeoutError("the alarm rang")
signal.signal(signal.SIGALRM, on_alarm)
send = getattr(signal, "raise_signal", lambda number: os.kill(os.getpid(), number))
asked = []
started = []
class Finder(object):
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if not started:
            if name == "quarel.ruzuvud":
                started.append(name)
            return None
        asked.append(name)
        say("asked:", name)
        if len(asked) == at:
            if kind == "sigint":
                send(signal.SIGINT)
            elif kind == "alarm":
                send(signal.SIGALRM)
            elif kind == "raise":
                raise RuntimeError("the finder failed")
        return None
sys.meta_path.insert(0, Finder)
"""
IMPORT_TWICE = r"""
def chain(e):
    while e is not None:
        say("chain: %s: %s" % (type(e).__name__, e))
        e = e.__cause__
def second():
    try:
        import quarel.ruzuvud as r
    except BaseException as e:
        say("second: failed with", type(e).__name__)
    else:
        say("second:", r.VERSION, r._BACKWARD_COMPATIBILITY_THRESHOLD, r.Image.__module__,
            r._wrpgen._interop.__name__)
try:
    import quarel.ruzuvud
except BaseException as e:
    chain(e)
    say("left:", sorted(m for m in sys.modules if m.startswith("quarel.ruzuvud")))
    sys.meta_path.remove(Finder)
    second()
    sys.stdout.flush()
    raise
say("imported")
"""


def counted_finder(at, kind):
    return COUNTED_FINDER % (at, kind) + IMPORT_TWICE


# A whole module, as a second import gives it.
WHOLE = "second: 24.11.0.0 22.6.0.0 quarel.ruzuvud quarel.ruzuvud._wrpgen._interop"


class ImportedModuleTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud
        cls.r = quarel.ruzuvud

    def test_version_attributes(self):
        cases = [("VERSION", (24, 11, 0, 0), "24.11.0.0"),
                 ("_BACKWARD_COMPATIBILITY_THRESHOLD", (22, 6, 0, 0), "22.6.0.0")]
        for name, numbers, text in cases:
            with self.subTest(name):
                v = getattr(self.r, name)
                self.assertIs(type(v), self.r._ModuleVersionType)
                self.assertEqual((v.major, v.minor, v.patch, v.sub), numbers)
                self.assertEqual(str(v), text)
                self.assertEqual(v.view, text)
                self.assertEqual(repr(v), "<quarel.ruzuvud._ModuleVersionType: %s>" % text)

    def test_package_attributes(self):
        self.assertEqual(self.r.__package__, "quarel.ruzuvud")
        self.assertEqual(self.r.__path__, [])
        self.assertEqual(self.r.__name__, "quarel.ruzuvud")

    def test_internal_modules_are_reachable_by_import(self):
        import quarel.ruzuvud._wrpgen._interop as interop
        from quarel.ruzuvud._wrpgen import _generic
        self.assertIs(interop, self.r._wrpgen._interop)
        self.assertIs(_generic, self.r._wrpgen._generic)
        self.assertEqual(interop.__name__, "quarel.ruzuvud._wrpgen._interop")
        self.assertEqual(_generic.__name__, "quarel.ruzuvud._wrpgen._generic")
        self.assertIs(sys.modules["quarel.ruzuvud._wrpgen"], self.r._wrpgen)
        # the generic module is reached through its parent only
        self.assertNotIn("quarel.ruzuvud._wrpgen._generic", sys.modules)

    def test_siblings_stay_imported(self):
        for name in ("quarel.mirrorlib", "quarel.streamlib", "quarel.collectlib"):
            with self.subTest(name):
                self.assertIn(name, sys.modules)

    def test_hook_dirs(self):
        dirs = self.r.get_pyinstaller_hook_dirs()
        base = os.path.dirname(self.r.__file__)
        expected = [os.path.join(base, "__pyinstaller")] + [
            os.path.join(base, n, "__pyinstaller")
            for n in ("ruzuvud", "mirrorlib", "streamlib", "collectlib", "baselib")]
        self.assertEqual(dirs, expected)
        self.assertIsNot(dirs, self.r.get_pyinstaller_hook_dirs())
        with self.assertRaises(TypeError):
            self.r.get_pyinstaller_hook_dirs(1)
        self.assertEqual(self.r.get_pyinstaller_hook_dirs.__doc__,
                         "Function required by PyInstaller. Returns paths to module\n"
                         "PyInstaller hooks. Not intended to be called explicitly.\n\n")

    def test_hook_dirs_without_os_path(self):
        res = support.run_python("""
            import sys
            import quarel.ruzuvud as r
            sys.modules["os.path"] = None
            try:
                r.get_pyinstaller_hook_dirs()
            except ImportError as e:
                print(e)
        """)
        self.assertEqual(res.stdout.strip(),
                         "Unable to import the specified module os.path. The module not found "
                         "or errors occurred while initializing it.", res)


@unittest.skipUnless(HAVE_ISOLATED, "no isolated sub-interpreters before 3.12")
class IsolatedSubInterpreterTest(unittest.TestCase):
    """An interpreter that refuses single-phase extension modules refuses
    this one as it does once the main interpreter has imported it, whichever
    imports first, and starts nothing of the host; legacy sub-interpreters
    and the main one import it as before."""

    def test_refused_in_either_order(self):
        run = {"main": "exec(%r)",
               "isolated": "i = _xxsubinterpreters.create()\n"
                           "_xxsubinterpreters.run_string(i, %r)\n"
                           "_xxsubinterpreters.destroy(i)",
               "legacy": "print('legacy rc', _testcapi.run_in_subinterp(%r))"}
        imported = "%s imported 24.11.0.0 quarel.ruzuvud"
        refused = ("isolated True module quarel.ruzuvud does not support loading in "
                   "subinterpreters")
        for order in (["isolated", "main", "legacy", "isolated"], ["main", "isolated", "legacy"],
                      ["legacy", "isolated"]):
            with self.subTest(order):
                steps = [run[where] % (IMPORT_IN % {"where": where}) for where in order]
                res = support.run_python("import sys, _testcapi, _xxsubinterpreters\n" +
                                         "\nsys.stdout.flush()\n".join(steps) + "\n",
                                         env={"COREHOST_TRACE": "1"})
                self.assertEqual(res.returncode, 0, res)
                expected = [refused if where == "isolated" else imported % where
                            for where in order]
                if "legacy" in order:
                    expected.insert(order.index("legacy") + 1, "legacy rc 0")
                lines = [line for line in res.stdout.splitlines()
                         if line.startswith(tuple(order))]
                self.assertEqual(lines, expected, res)
                # the host starts once, in the first interpreter that imports
                self.assertEqual(res.stdout.count("Initializing .NET Core host..."), 1, res)
                self.assertNotIn("Traceback", res.stderr, res)


class HostFailureTest(unittest.TestCase):
    """Step 4: the CLR host fails to start; the process goes on."""

    def check(self, env, expected_cause, unset=()):
        res, chain = support.import_chain(env=env, unset=unset, epilogue=TREE_LEFT)
        self.assertEqual(res.returncode, 3, res)
        self.assertEqual(chain[0], LOAD % -1007, res)
        self.assertEqual(chain[1:], [expected_cause, "left: []"], res)
        return res

    def test_wrapper_library_not_found(self):
        empty = support.mkdtemp(self)
        # looked for in the interpreter's folder, then, and named there
        wrapper = os.path.join(os.path.dirname(os.path.realpath(sys.executable)),
                               support.WRAPPER_LIB)
        self.check({"NETCORE_WRAPPER_NETCORE_DIR_quarel": empty},
                   "RuntimeError: DynamicLibrary::load: Runtime file not loadable (missing): "
                   "'%s'" % wrapper)

    @support.standin_only(support.WRAPPER_SCRIPT)
    def test_runtime_not_loadable(self):
        self.check({"QUAREL_STANDIN_WRAP_LOAD_RESULT": "0"}, "RuntimeError: init coreclr wap")

    @support.standin_only(support.WRAPPER_SCRIPT)
    def test_app_domain_not_created(self):
        exe = os.path.realpath(sys.executable)
        apps = "%s:%s" % (os.path.join(support.ASSEMBLY_ROOT, "quarel"), support.RUNTIME_DIR)
        self.check({"QUAREL_STANDIN_WRAP_INIT_RESULT": "-5"},
                   "RuntimeError: coreclr_initialize failed (0xfffffffb) "
                   "[<APP_DOMAIN_NAME>='QuarelCLRHostDomain',<HOST_EXE_PATH>='%s',"
                   "<TRUSTED_PLATFORM_ASSEMBLIES>='',<APP_PATHS>='%s',<APP_NI_PATHS>='%s',"
                   "<NATIVE_DLL_SEARCH_DIRECTORIES>='%s',"
                   "<AppDomainCompatSwitch>='UseLatestBehaviorWhenTFMNotSpecified']"
                   % (exe, apps, apps, apps))

    def test_assembly_not_found(self):
        # an assembly root without a folder: the runtime folder, the only
        # application folder left, is where the assembly was looked for
        empty = support.mkdtemp(self)
        res, chain = support.import_chain(env={"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": empty})
        self.assertEqual(chain, [LOAD % -1007, "RuntimeError: Runtime file not loadable (missing): "
                                 "'%s'" % os.path.join(support.RUNTIME_DIR,
                                                       "WrpInterop.Quarel.Ruzuvud.dll")], res)


class ImportInterruptTest(unittest.TestCase):
    """A signal's handler's exception during the import (Ctrl-C's
    KeyboardInterrupt, an alarm handler's TimeoutError) ends it as itself,
    and an uncaught Ctrl-C ends the process as the interpreter's own does; a
    finder's exception during the module's own imports ends the import,
    itself or as the cause of the start-up's ImportError.  None of them is
    cleared, at any moment of the import, and a failed import leaves no
    part of the tree in sys.modules: a second import gives the whole module
    or fails again."""

    @classmethod
    def setUpClass(cls):
        # what this interpreter does with a Ctrl-C nothing catches
        cls.interrupted = support.run_python("raise KeyboardInterrupt").returncode
        res = support.run_python(counted_finder(0, "none"), flags=("-S",))
        if res.returncode != 0 or "imported" not in res.stdout.splitlines():
            raise AssertionError("the import without a failure failed: %r" % res)
        cls.asked = [line.split(" ", 1)[1] for line in res.stdout.splitlines()
                     if line.startswith("asked: ")]

    def check_second(self, res):
        second = [line for line in res.stdout.splitlines() if line.startswith("second:")]
        self.assertEqual(len(second), 1, res)
        if not second[0].startswith("second: failed with "):
            self.assertEqual(second[0], WHOLE, res)

    def test_the_names_asked(self):
        # the siblings, and the standard modules start-up imports, which a
        # run without site has not imported yet
        for name in ("quarel.mirrorlib", "quarel.streamlib", "quarel.collectlib",
                     "quarel.baselib", "atexit", "importlib.util", "importlib.machinery"):
            with self.subTest(name):
                self.assertIn(name, self.asked)

    def test_a_finder_at_each_call(self):
        expected = {
            "sigint": (["KeyboardInterrupt: "], self.interrupted),
            "alarm": (["TimeoutError: the alarm rang"], 1),
            "raise": (["RuntimeError: the finder failed"], 1),
        }
        cases = [(at, name, kind) for at, name in enumerate(self.asked, 1) for kind in expected]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(
                lambda case: support.run_python(counted_finder(case[0], case[2]),
                                                flags=("-S",)), cases))
        for (at, name, kind), res in zip(cases, results):
            with self.subTest(at=at, name=name, kind=kind):
                lines = res.stdout.splitlines()
                chain = [line[len("chain: "):] for line in lines if line.startswith("chain: ")]
                own, returncode = expected[kind]
                if kind == "raise" and len(chain) > 1:
                    # below the start-up's ImportError, which names the module
                    self.assertTrue(chain[0].startswith(LOAD.split("%d")[0]), res)
                    chain = chain[-1:]
                self.assertEqual(chain, own, res)
                self.assertEqual(res.returncode, returncode, res)
                self.assertIn("left: []", lines, res)
                self.check_second(res)

    def test_a_sigint_sent_at_each_step_of_the_start(self):
        # Each line of the host's trace is a moment at which the child is
        # seen; the signal, sent then, comes somewhere after it.  Without
        # site the import of atexit runs the next Python code after the
        # host's start; with it, the root module's construction does.
        env = {"COREHOST_TRACE": "1"}
        # a Ctrl-C that comes after the import ends the wait that follows it
        code = counted_finder(0, "none") + (
            "sys.stdout.flush()\nimport threading\nthreading.Event().wait()\n")
        for flags in (("-S",), ()):
            clean = support.run_python(counted_finder(0, "none"), env=env, flags=flags)
            self.assertEqual(clean.returncode, 0, clean)
            lines = clean.stdout.splitlines()
            trace = [line for line in lines[:lines.index("imported")]
                     if line and not line.startswith("asked: ")]
            self.assertIn("Default AppDomain ready.", trace)
            for line in trace:
                with self.subTest(flags=flags, after=line):
                    res = support.run_python_seen(
                        code, lambda seen: seen == line,
                        lambda proc: os.kill(proc.pid, signal.SIGINT), env=env, flags=flags)
                    self.assertEqual(res.returncode, self.interrupted, res)
                    lines = res.stdout.splitlines()
                    chain = [l[len("chain: "):] for l in lines if l.startswith("chain: ")]
                    if "imported" not in lines:
                        # the import ended with it; otherwise the wait after it did
                        self.assertEqual(chain, ["KeyboardInterrupt: "], res)
                        self.check_second(res)
                    self.assertNotIn("ImportError", res.stdout + res.stderr, res)


# A child's alarm, SIGALRM, whose handler raises TimeoutError "the alarm
# rang" and is of the kind named by `handler` (HANDLERS), and send(number),
# which raises a signal in the process.  attempt() imports the module and
# prints "failed: " and the chain of its exception ("<type>: <text>", from
# the outermost down, joined by " <- ") or "whole: " and a whole module's
# attributes.
ALARM = r"""
import functools, os, signal, sys
handler = %r
def raise_timeout(text, *rest):
    raise TimeoutError(text)
class Alarm(object):
    def __call__(self, signum, frame):
        raise_timeout("the alarm rang")
    def ring(self, signum, frame):
        raise_timeout("the alarm rang")
signal.signal(signal.SIGALRM, {
    "function": lambda signum, frame: raise_timeout("the alarm rang"),
    "method": Alarm().ring,
    "partial": functools.partial(raise_timeout, "the alarm rang"),
    "object with __call__": Alarm(),
    "partial of an object with __call__": functools.partial(Alarm()),
}[handler])
send = getattr(signal, "raise_signal", lambda number: os.kill(os.getpid(), number))
def attempt():
    try:
        import quarel.ruzuvud as r
    except BaseException as e:
        links = []
        while e is not None:
            links.append("%%s: %%s" %% (type(e).__name__, e))
            e = e.__cause__
        print("failed:", " <- ".join(links))
    else:
        print("whole:", r.VERSION, r._BACKWARD_COMPATIBILITY_THRESHOLD, r.Image.__module__,
              r._wrpgen._interop.__name__)
    sys.stdout.flush()
"""
HANDLERS = ("function", "method", "partial", "object with __call__",
            "partial of an object with __call__")
# The signal `kind` ("sigint" or "alarm") raised once, right after the
# interpreter has made the extension module `made` (its _imp.create_dynamic
# has returned, the module is in sys.modules) and before its import ends;
# then three imports.
MADE_THEN_SIGNAL = r"""
import _imp
made, kind = %r, %r
create = _imp.create_dynamic
def create_dynamic(spec, *rest):
    module = create(spec, *rest)
    if spec.name == made:
        _imp.create_dynamic = create
        print("made:", spec.name)
        send(signal.SIGINT if kind == "sigint" else signal.SIGALRM)
    return module
_imp.create_dynamic = create_dynamic
for _ in range(3):
    attempt()
"""
# The alarm raised once at the line of enum's code that makes a member's
# value by its type, in a try whose except raises TypeError in place of
# what failed; armed at once (`armed` None) or once the module `armed` is in
# sys.modules.
ALARM_IN_ENUM = r"""
import enum, linecache
armed = %r
rang = []
def in_enum(frame, event, arg):
    if (event == "line" and not rang and
            "_member_type_(*args)" in linecache.getline(frame.f_code.co_filename, frame.f_lineno)):
        rang.append(frame.f_lineno)
        print("rang")
        send(signal.SIGALRM)
    return in_enum
def calls(frame, event, arg):
    if (not rang and (armed is None or armed in sys.modules) and
            frame.f_code.co_filename == enum.__file__):
        return in_enum
    return None
sys.settrace(calls)
attempt()
sys.settrace(None)
for _ in range(2):
    attempt()
"""
# A finder that, asked for `name` the first time, catches the alarm and
# raises LookupError in its place: `how` "cause" from it, "context" while
# handling it, "from None" so.
FINDER_TURNS_ALARM = r"""
name, how = %r, %r
class Finder(object):
    turned = False
    @classmethod
    def find_spec(cls, asked, path=None, target=None):
        if asked != name or cls.turned:
            return None
        cls.turned = True
        print("turned:", asked)
        try:
            send(signal.SIGALRM)
        except TimeoutError as e:
            if how == "cause":
                raise LookupError("the finder failed") from e
            elif how == "context":
                raise LookupError("the finder failed")
            raise LookupError("the finder failed") from None
sys.meta_path.insert(0, Finder)
for _ in range(3):
    attempt()
"""
FAILED_AS_ALARM = "failed: TimeoutError: the alarm rang"
WHOLE_ATTEMPT = "whole: 24.11.0.0 22.6.0.0 quarel.ruzuvud quarel.ruzuvud._wrpgen._interop"
SIBLINGS_MADE = ("quarel.mirrorlib", "quarel.streamlib", "quarel.collectlib")


def enum_turns_failures():
    """Whether this interpreter's enum raises TypeError in place of the
    failure of the type that makes a member's value."""
    import enum
    with open(enum.__file__) as source:
        return "_member_type_(*args)" in source.read()


class ImportAfterAHandlersExceptionTest(unittest.TestCase):
    """A signal's handler's exception that ends the import just after the
    interpreter has made a sibling module (which it leaves in sys.modules,
    not yet an attribute of its package) leaves the next imports whole; one
    that Python code caught during the import and raised another in its
    place ends the import as itself, whatever kind of callable the handler
    is, and the next import is whole."""

    def run_child(self, code, handler="function", env=None):
        res = support.run_python(ALARM % handler + code, env=env)
        self.assertEqual(res.returncode, 0, res)
        return [line for line in res.stdout.splitlines() if line], res

    def test_a_signal_right_after_each_sibling_is_made(self):
        own = {"sigint": "failed: KeyboardInterrupt: ", "alarm": FAILED_AS_ALARM}
        cases = [(made, kind) for made in SIBLINGS_MADE for kind in own]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda case: self.run_child(MADE_THEN_SIGNAL % case), cases))
        for (made, kind), (lines, res) in zip(cases, results):
            with self.subTest(made=made, kind=kind):
                self.assertEqual(lines, ["made: " + made, own[kind], WHOLE_ATTEMPT, WHOLE_ATTEMPT],
                                 res)

    def test_each_kind_of_handler_after_a_sibling_is_made(self):
        for handler in HANDLERS:
            with self.subTest(handler=handler):
                lines, res = self.run_child(MADE_THEN_SIGNAL % ("quarel.mirrorlib", "alarm"),
                                            handler)
                self.assertEqual(lines, ["made: quarel.mirrorlib", FAILED_AS_ALARM,
                                         WHOLE_ATTEMPT, WHOLE_ATTEMPT], res)

    @unittest.skipUnless(enum_turns_failures(), "this interpreter's enum lets a member's "
                                                "failure through as itself")
    def test_an_alarm_that_enum_turns_into_its_type_error(self):
        # a sibling's enumeration (the first made), then the module's own
        cases = [(None, handler) for handler in HANDLERS] + [("quarel.collectlib", "function")]
        for armed, handler in cases:
            with self.subTest(armed=armed, handler=handler):
                lines, res = self.run_child(ALARM_IN_ENUM % armed, handler)
                self.assertEqual(lines, ["rang", FAILED_AS_ALARM, WHOLE_ATTEMPT, WHOLE_ATTEMPT],
                                 res)

    def test_an_alarm_that_a_finder_turns_into_its_own_error(self):
        cases = [(name, how, "function") for name in SIBLINGS_MADE
                 for how in ("cause", "context", "from None")]
        cases += [("quarel.mirrorlib", "cause", handler) for handler in HANDLERS[1:]]
        for name, how, handler in cases:
            with self.subTest(name=name, how=how, handler=handler):
                lines, res = self.run_child(FINDER_TURNS_ALARM % (name, how), handler)
                self.assertEqual(lines, ["turned: " + name, FAILED_AS_ALARM, WHOLE_ATTEMPT,
                                         WHOLE_ATTEMPT], res)

    def test_a_failure_in_the_handling_of_a_handlers_exception_is_its_own(self):
        # the import made in an except block of the program's, whose
        # exception every exception raised in it has as its context
        code = r"""
try:
    send(signal.SIGINT if %r == "sigint" else signal.SIGALRM)
except BaseException:
    attempt()
"""
        for kind in ("sigint", "alarm"):
            with self.subTest(kind=kind):
                lines, res = self.run_child(code % kind,
                                            env={"QUAREL_STANDIN_MIRRORLIB_FAIL": "1"})
                self.assertEqual(lines, [
                    "failed: " + " <- ".join([
                        LOAD % -1009,
                        "ImportError: Unable to import module dependencies. Cannot import the "
                        "quarel.mirrorlib module. The module not found or errors occurred while "
                        "initializing it.",
                        "ImportError: stand-in failure"])], res)


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class LaterStepFailureTest(unittest.TestCase):
    """Steps 5 to 9 and the module table entries, failed through the test seams."""

    def run_seam(self, point, code=""):
        env = {"RZV_TEST_FAIL": point,
               "PYTHONPATH": os.pathsep.join([SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
        return support.import_chain(env=env, epilogue=TREE_LEFT + code)

    def test_each_step_has_its_code_and_chain(self):
        inj = "MemoryError: injected failure: %s"
        cases = [
            ("root.create", [LOAD % -1006,
                             "ImportError: Module initialization internal error (-1003) <quarel.ruzuvud>",
                             inj % "root.create"]),
            ("root.package", [LOAD % -1006,
                              "ImportError: Module initialization internal error (-1022) <quarel.ruzuvud>",
                              inj % "root.package"]),
            ("wrpgen.create", [LOAD % -1005,
                               "ImportError: Module initialization internal error (-1003) "
                               "<quarel.ruzuvud._wrpgen>", inj % "wrpgen.create"]),
            ("wrpgen.add", [LOAD % -1005,
                            "ImportError: Module initialization internal error (-1002) "
                            "<quarel.ruzuvud,quarel.ruzuvud._wrpgen>", inj % "wrpgen.add"]),
            ("interop.create", [LOAD % -1005,
                                "ImportError: Module initialization internal error (-1003) "
                                "<quarel.ruzuvud._wrpgen._interop>", inj % "interop.create"]),
            ("interop.add", [LOAD % -1005,
                             "ImportError: Module initialization internal error (-1002) "
                             "<quarel.ruzuvud._wrpgen,quarel.ruzuvud._wrpgen._interop>",
                             inj % "interop.add"]),
            ("generic.create", [LOAD % -1005,
                                "ImportError: Module initialization internal error (-1003) "
                                "<quarel.ruzuvud._wrpgen._generic>", inj % "generic.create"]),
            ("generic.add", [LOAD % -1005,
                             "ImportError: Module initialization internal error (-1002) "
                             "<quarel.ruzuvud._wrpgen,quarel.ruzuvud._wrpgen._generic>",
                             inj % "generic.add"]),
            ("modules.add:quarel.ruzuvud._wrpgen",
             [LOAD % -1005, inj % "modules.add:quarel.ruzuvud._wrpgen"]),
            ("versiontype.add", [LOAD % -1004, inj % "versiontype.add"]),
            ("VERSION", [LOAD % -1001, inj % "VERSION"]),
            ("_BACKWARD_COMPATIBILITY_THRESHOLD",
             [LOAD % -1019, inj % "_BACKWARD_COMPATIBILITY_THRESHOLD"]),
            ("intern", [inj % "intern"]),
        ]
        for point, expected in cases:
            with self.subTest(point):
                res, chain = self.run_seam(point)
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain[:-1], expected, res)
                self.assertEqual(chain[-1], "left: []", res)

    def test_second_attempt_after_a_failure_builds_everything(self):
        res, chain = self.run_seam("generic.add", """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud._wrpgen._interop
print("second:", quarel.ruzuvud.VERSION)
failed = False
""")
        self.assertIn("second: 24.11.0.0", res.stdout, res)

    def test_failed_attempts_leak_nothing(self):
        # Every failure path after the host has started, taken many times in
        # one process: no object may stay behind per attempt.  The paths are
        # shared out among a few processes that run side by side, each with
        # the same rounds and limits.
        points = ["root.create", "root.package", "wrpgen.create", "wrpgen.add",
                  "interop.create", "interop.add", "generic.create", "generic.add",
                  "modules.add:quarel.ruzuvud._wrpgen", "modules.add:quarel.ruzuvud.xmp.types",
                  "versiontype.add", "VERSION",
                  "_BACKWARD_COMPATIBILITY_THRESHOLD"]
        shares = [points[k::4] for k in range(4)]
        with concurrent.futures.ThreadPoolExecutor(len(shares)) as pool:
            results = list(pool.map(self.attempt_failures, shares))
        for share, res in zip(shares, results):
            with self.subTest(points=share):
                self.assertEqual(res.returncode, 0, res)
                lines = dict(l.split(" ", 1) for l in res.stdout.splitlines())
                self.assertEqual(lines["objects"], "[]", res)
                # a leak of any object per attempt would leave at least one block
                self.assertLess(float(lines["blocks_per_attempt"]), 0.5, res)
                self.assertEqual(lines["sibling_refs"], "0", res)
                self.assertEqual(lines["left"], "[]")

    def attempt_failures(self, points):
        return support.run_python("""
            import collections, gc, os, sys
            points = %r
            def attempts(n):
                for _ in range(n):
                    for p in points:
                        os.environ["RZV_TEST_FAIL"] = p
                        try:
                            import quarel.ruzuvud
                        except ImportError:
                            pass
                        else:
                            raise SystemExit("import did not fail at " + p)
                gc.collect()
            def census():
                return collections.Counter(type(o).__name__ for o in gc.get_objects())
            attempts(20)
            sibling = sys.modules["quarel.mirrorlib"]
            refs = sys.getrefcount(sibling)
            before = census()
            attempts(10)
            # the lesser growth of two rounds: a leak of each attempt grows
            # both, a growth of one moment (seen in one round of a run
            # beside many other tests) one
            grown = []
            for _ in range(2):
                blocks = sys.getallocatedblocks()
                attempts(20)
                grown.append(sys.getallocatedblocks() - blocks)
            after = census()
            print("objects", sorted((k, v - before[k]) for k, v in after.items()
                                    if v - before[k] >= 50))
            print("blocks_per_attempt", min(grown) / (20.0 * len(points)))
            print("sibling_refs", sys.getrefcount(sibling) - refs)
            print("left", [m for m in sys.modules if m.startswith("quarel.ruzuvud")])
        """ % points, env={"PYTHONPATH": os.pathsep.join(
            [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])},
            # up to 280 imports of the whole tree: minutes under the sanitizers
            timeout=900)

    def test_second_attempt_does_not_start_the_host_again(self):
        res = support.run_python("""
            import os
            try:
                import quarel.ruzuvud
            except ImportError:
                pass
            os.environ.pop("RZV_TEST_FAIL")
            import quarel.ruzuvud
        """, env={"RZV_TEST_FAIL": "root.create", "COREHOST_TRACE": "1",
                  "PYTHONPATH": os.pathsep.join(
                      [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.count("Initializing .NET Core host..."), 1, res)
        self.assertEqual(res.stdout.count("wrap dll loaded"), 1, res)


if __name__ == "__main__":
    unittest.main()
