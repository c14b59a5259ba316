"""Helpers shared by the tests of the format modules.

The format tests check the same few things of every module:
- a failed step of building the modules ends the import with its code and
  names, and a second import builds everything (`run_seam`,
  `assert_seam_reports`, `run_failed_import`, all under the build with
  failure seams);
- using the module's types over and over, or initialising an object again,
  keeps no handle (`assert_repeats_keep_handles`,
  `assert_init_again_releases`);
- a type whose binding fails is unusable, and so is every type built on it,
  while the others stay usable; seen in a fresh interpreter, as a failed
  binding lasts for the process (`run_validity`, `by_label`, `check_shows`).
They share the texts they compare with (`missing_message`, CHAINED, LOAD,
MODULE_ERROR, TYPE_ERROR), the lookups in the description of the wrapped
types (`model_tables`, `clr_class`) and the optional hook module
(`testhooks`).  Keeping the one way here makes every module's tests read the
same, and a change to the way is made once.
"""
import gc
import os
import sys
import textwrap
import unittest

import support
import test_generated_model as gm

# The test build whose modules fail on request: RZV_TEST_FAIL=<point> makes the
# named step of building the modules fail with an injected MemoryError.
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])

needs_seams = unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")

# An epilogue for `run_seam`: prints the quarel.ruzuvud modules that a failed
# import left in sys.modules, as "left: [...]".
LEFT = """
print("left:", sorted(m for m in sys.modules if m.startswith("quarel.ruzuvud")))
"""


def seams_env(point):
    """The environment of a fresh interpreter that imports from the build
    with failure seams and makes the step `point` fail."""
    return {"RZV_TEST_FAIL": point,
            "PYTHONPATH": os.pathsep.join(
                [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}


def run_seam(point, code=""):
    """Imports quarel.ruzuvud in a fresh interpreter from the build with
    failure seams, with the step `point` made to fail, then runs `code`
    (which may clear RZV_TEST_FAIL and import again).  Returns what
    support.import_chain returns: (result, the lines of the exception chain
    and of the epilogue); the exit code is 3 when the import failed."""
    return support.import_chain(env=seams_env(point), epilogue=code)


def assert_seam_reports(testcase, cases, then="", left=False, tail=(), returncode=3, second=None):
    """For each (point, reports) of `cases`: the import with the step `point`
    made to fail (run_seam, epilogue `then`) ends with the exit code
    `returncode` (None: not checked) and the chain LOAD (-1006), the lines
    `reports` (the ImportErrors the failure raised), the injected
    MemoryError of `point`, then the lines `tail` that `then` prints.  With
    `left`, the epilogue starts with LEFT and the chain goes on after the
    MemoryError with "left: []": a failed import leaves no module behind.
    With `second` (for a `then` that imports again and prints on), the chain
    need only begin with those lines, and the output must hold `second`."""
    inj = "MemoryError: injected failure: %s"
    epilogue = (LEFT if left else "") + then
    after = (["left: []"] if left else []) + list(tail)
    for point, reports in cases:
        with testcase.subTest(point):
            res, chain = run_seam(point, epilogue)
            if returncode is not None:
                testcase.assertEqual(res.returncode, returncode, res)
            expected = [LOAD % -1006] + reports + [inj % point] + after
            if second is None:
                testcase.assertEqual(chain, expected, res)
            else:
                testcase.assertEqual(chain[:len(expected)], expected, res)
                testcase.assertIn(second, res.stdout, res)


_FAILED_IMPORT = """
import os, sys
def chain(e):
    out = []
    while e is not None:
        out.append(str(e))
        e = e.__cause__
    return out
try:
    import quarel.ruzuvud
    print("imported")
except ImportError as e:
    print(any(%r in c for c in chain(e)))
print(sorted(n for n in sys.modules if n.startswith(%r)))
os.environ.pop("RZV_TEST_FAIL")
"""


def run_failed_import(point, text, prefix, then=""):
    """Imports quarel.ruzuvud in a fresh interpreter from the build with
    failure seams, with the step `point` made to fail.  The script prints
    "imported" if the import worked, else whether a text of the exception
    chain holds `text`; then the sorted names in sys.modules that start with
    `prefix`; then it clears RZV_TEST_FAIL and runs `then`.  Returns the
    result of support.run_python."""
    return support.run_python(_FAILED_IMPORT % (text, prefix) + textwrap.dedent(then),
                              env=seams_env(point))


def assert_repeats_keep_handles(testcase, once, times=20, counts=("live",)):
    """Runs `once` a first time, so that what is made once per process (bound
    types, cached enumerations, interned names) exists, then `times` times
    more; after each pass a garbage collection.  The stand-in's handle
    counts named in `counts` must read after the repeats as they read after
    the first run: a handle kept per call shows as growth of "live"."""
    import quarel_standin
    once()
    gc.collect()
    before = quarel_standin.handle_counts()
    for _ in range(times):
        once()
    gc.collect()
    after = quarel_standin.handle_counts()
    for name in counts:
        testcase.assertEqual(after[name], before[name], name)


def assert_registry_gives(testcase, types, unwrapped):
    """The type registry hands each CLR type its wrapper: `types` are
    (python name, model entry) pairs, whose CLR objects must wrap as those
    Python types; the CLR type `unwrapped` (an enumeration) has no wrapper
    type, so the requested default comes back.  Needs the test hook module."""
    import quarel_standin as sc
    import test_generated_model as gm
    th = testhooks()
    for python, info in types:
        with testcase.subTest(python):
            handle = sc.create_object(info["clr"])
            w = th.wrap("absobj", 0, handle, sc.type_id(info["clr"]), th.TestStruct)
            testcase.assertIs(type(w), gm.resolve(python))
    w = th.wrap("absobj", 0, sc.create_object(unwrapped), sc.type_id(unwrapped), th.TestStruct)
    testcase.assertIs(type(w), th.TestStruct)


def assert_setters_refuse(testcase, cases, label=lambda obj, name: name):
    """Each (object, property, value, error, text) case: assigning the value
    raises the error (with that text unless it is None) before any CLR
    entry point is called."""
    import quarel_standin_gen as gen
    for obj, name, value, error, text in cases:
        with testcase.subTest(label(obj, name), value=value):
            gen.clear_calls()
            with testcase.assertRaises(error) as cm:
                setattr(obj, name, value)
            if text is not None:
                testcase.assertEqual(str(cm.exception), text)
            testcase.assertEqual(gen.calls(), [])


def assert_init_again_releases(testcase, cases):
    """For each (class, constructor arguments) of `cases`: an object made and
    then initialised again with the same arguments holds a new CLR object;
    once the objects are gone, the stand-in has as many live handles as
    before.  `testcase` is a GeneratedTestCase."""
    import quarel_standin
    live = quarel_standin.handle_counts()["live"]
    for cls, args in cases:
        obj = cls(*args)
        first = testcase.gen.object_of(obj)
        obj.__init__(*args)
        testcase.assertNotEqual(testcase.gen.object_of(obj), first)
        del obj
    gc.collect()
    testcase.assertEqual(quarel_standin.handle_counts()["live"], live)


# How `show` in a validity script prints the cause of a TypeError: its type
# name and text, its text alone, or the last " - " part of its text.
TYPED = '"%s: %s" % (type(cause).__name__, cause)'
TEXT = "str(cause)"
TAIL = 'str(cause).split(" - ")[-1]'

_SHOW = """
def show(label, call):
    try:
        call()
        print(label, %(ok)r)
    except TypeError as e:
        cause = e.__cause__
        print(label, "|", %(text)s, "|", "None" if cause is None else %(cause)s)
"""


def validity_script(missing, imports, cause=TYPED, text="e", ok="| ok"):
    """The start of a script for a fresh interpreter that sees a binding fail.

    It marks each (CLR class, method) of `missing` as absent from the
    stand-in, before anything is bound, then runs the statements `imports`
    and defines show(label, call): that calls call() and prints
    "<label> <ok>", or for a TypeError "<label> | <text> | <cause>", where
    <text> is the expression `text` of the error `e` and <cause> is "None"
    for an error without cause, else the expression `cause` of it (TYPED,
    TEXT, TAIL or another one over `cause`)."""
    head = "import quarel_standin\n" + "".join(
        "quarel_standin.set_missing(%r, %r)\n" % (clr, method) for clr, method in missing)
    return head + textwrap.dedent(imports) + _SHOW % {"ok": ok, "text": text, "cause": cause}


def run_validity(testcase, missing, imports, cases, env=None, **show):
    """Runs validity_script(missing, imports, **show) and then the
    statements `cases` (which call show) in a fresh interpreter, as a binding
    failure lasts for the process; checks that it exits with 0 and returns
    its output, each line split at " | "."""
    res = support.run_python(validity_script(missing, imports, **show) + textwrap.dedent(cases),
                             env=env)
    testcase.assertEqual(res.returncode, 0, res)
    return [line.split(" | ") for line in res.stdout.splitlines()]


def by_label(rows):
    """The rows of run_validity that show printed a " | " in, as a dict:
    label -> the rest of the row."""
    return dict((row[0], row[1:]) for row in rows if len(row) > 1)


# The TypeError of a type whose binding failed because a type it is built on
# (a base, a parent) failed; its cause is that type's own TypeError.
CHAINED = "one or more refereced type is not initialized"


def check_shows(testcase, lines, message, own, chained, fine, complete=True):
    """Checks the labels of `lines` (from by_label): those of `own` failed
    with `message` and no cause, those of `chained` with CHAINED caused by
    a TypeError with `message`, those of `fine` worked; with `complete`,
    these are all the labels there are."""
    if complete:
        testcase.assertEqual(sorted(lines), sorted(own + chained + fine))
    for label in own:
        testcase.assertEqual(lines[label], [message, "None"], label)
    for label in chained:
        testcase.assertEqual(lines[label], [CHAINED, "TypeError: " + message], label)
    for label in fine:
        testcase.assertEqual(lines[label], ["ok"], label)


# The lines of the exception chain of a failed construction (see run_seam).
LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (%d)"
MODULE_ERROR = "ImportError: Module initialization internal error (%d) <%s>"
TYPE_ERROR = "ImportError: Type initialization internal error (%d) <%s>"

ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"


def missing_message(clr_class, method):
    """The TypeError text of the type of the CLR wrapper class `clr_class`
    whose binding failed because `method` is missing from the stand-in."""
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - "
            "Method '%s' not found (error=-213)" % (clr_class, ASSEMBLY, method))


def model_tables():
    """The description of the wrapped types as the build wrote it, indexed:
    (modules by name, types by Python name, enumerations by Python name)."""
    model = gm.load_model()
    return (dict((m["name"], m) for m in model["modules"]),
            dict((t["python"], t) for t in model["types"]),
            dict((e["python"], e) for e in model["enums"]))


def clr_class(python_name):
    """The CLR wrapper class of the described type of that full Python name."""
    return next(t["clr_class"] for t in gm.load_model()["types"] if t["python"] == python_name)


def testhooks():
    """The generator's test hooks module, which only the build with failure
    seams has; None elsewhere."""
    try:
        from quarel.ruzuvud._wrpgen import _testhooks
    except ImportError:
        return None
    return _testhooks
