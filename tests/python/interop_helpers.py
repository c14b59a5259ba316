"""Helpers of the tests of the wrapper objects, the descriptors and the
untyped interop wrappers: the stand-in's call log, handle counts, and child
interpreters of the test build with failure seams and test hooks."""
import os
import re
import sys
import textwrap

import support

SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
HAVE_SEAMS = os.path.isdir(SEAMS_DIR)

ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
NS = "Quarel.WrpGen.Interop."
OBJECT_HOST = NS + "ObjectHost"
LIST = NS + "SiApiCntList"
COLLECTION = NS + "SiApiCntCollection"
ARRAY = NS + "SiApiArray"
ARRAYLIST = NS + "SiApiArrayList"
INTEROP = "quarel.ruzuvud._wrpgen._interop."

_POINTER = re.compile(r"0x[0-9a-f]+")


def calls(s, cls=None):
    """The stand-in's calls since the last clear_call_log(): (method, args)
    of the class `cls` (all classes: (class, method, args)); pointers and
    handles read "P", null ones "null"."""
    out = []
    for c, m, a in s.call_log():
        a = _POINTER.sub("P", a)
        if cls is None:
            out.append((c, m, a))
        elif c == cls:
            out.append((m, a))
    return out


def methods(s, cls):
    return [m for m, _ in calls(s, cls)]


def missing_message(cls, method, code):
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - "
            "Method '%s' not found (error=%d)" % (cls, ASSEMBLY, method, code))


def debug_allocator():
    """PYTHONMALLOC for the debug memory allocator: the sanitizer build runs
    on malloc, and the debug hooks go on top of it."""
    return "malloc_debug" if os.environ.get("PYTHONMALLOC") == "malloc" else "debug"


def run_child(testcase, code, seams=False, env=None):
    """Runs `code` in a fresh interpreter (of the test build with seams and
    hooks when `seams`), with the call logs on; fails the test unless it
    exits with 0.  Returns its standard output lines."""
    env = dict(env or {})
    if seams:
        env["PYTHONPATH"] = os.pathsep.join(
            [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])
    prelude = textwrap.dedent("""
        import sys
        import quarel.ruzuvud
        import quarel_standin as s
        from quarel.ruzuvud._wrpgen import _interop as I
        s.set_call_logging(True)
    """)
    if seams:
        prelude += "from quarel.ruzuvud._wrpgen._interop import _testhooks_objects as H\n"
    res = support.run_python(prelude + textwrap.dedent(code), env=env)
    testcase.assertEqual(res.returncode, 0, res)
    return [line for line in res.stdout.splitlines() if line]


class LiveHandles(object):
    """Counts CLR handles: live handles before and after, and double frees."""

    def __init__(self, s):
        self.s = s
        self.before = s.handle_counts()

    def check(self, testcase, extra=0):
        after = self.s.handle_counts()
        testcase.assertEqual(after["double_frees"], self.before["double_frees"], after)
        testcase.assertEqual(after["live"], self.before["live"] + extra, (self.before, after))


BOUNDS = [None, -2 ** 40, -10, -7, -6, -3, -1, 0, 1, 2, 5, 6, 7, 10, 2 ** 40]
STEPS = [None, 1, 2, 3, -1, -2, -3, 2 ** 40, -2 ** 40]
SLICES = [slice(a, b, c) for a in BOUNDS for b in BOUNDS for c in STEPS]
# Steps near the machine size select one element at most: one step further
# lies beyond what a signed machine-size integer holds.
HUGE_STEPS = [sys.maxsize, sys.maxsize - 1, -sys.maxsize, -(sys.maxsize - 1), -sys.maxsize - 1]
HUGE_SLICES = [slice(a, b, c) for a in (None, 0, 1, 2, 5, -1, -6) for b in (None, 0, 6, -1)
               for c in HUGE_STEPS]


class SequenceModelMixin(object):
    """Compares a wrapper of a CLR sequence with a Python list over every
    slice of SLICES: reads, assignments of the slice's own length and, when
    the kind removes elements, deletions.  Subclasses give make(contents),
    the stand-in module `s` and `removes`."""

    removes = True
    start = list(range(6))

    def contents(self, w):
        return self.s.clr_contents(w)

    def test_indexes_like_a_list(self):
        model = list(self.start)
        w = self.make(model)
        for i in range(-8, 8):
            with self.subTest(i):
                if -6 <= i < 6:
                    self.assertEqual(w[i], model[i])
                else:
                    with self.assertRaises(IndexError) as cm:
                        w[i]
                    self.assertEqual(str(cm.exception), "list index out of range")

    def test_slices_read_like_a_list(self):
        model = list(self.start)
        w = self.make(model)
        for sl in SLICES:
            got = w[sl]
            self.assertIs(type(got), list)
            self.assertEqual(got, model[sl], sl)

    def test_slices_assign_like_a_list(self):
        for sl in SLICES:
            model = list(self.start)
            w = self.make(model)
            value = [100 + k for k in range(len(model[sl]))]
            model[sl] = value
            w[sl] = tuple(value) if sl.step == 2 else value
            self.assertEqual(self.contents(w), model, sl)

    def test_slices_delete_like_a_list(self):
        if not self.removes:
            return
        for sl in SLICES:
            model = list(self.start)
            w = self.make(model)
            del model[sl]
            del w[sl]
            self.assertEqual(self.contents(w), model, sl)

    def test_steps_near_the_machine_size(self):
        for sl in HUGE_SLICES:
            with self.subTest(sl):
                model = list(self.start)
                w = self.make(model)
                self.assertEqual(w[sl], model[sl])
                value = [100 + k for k in range(len(model[sl]))]
                model[sl] = value
                w[sl] = value
                self.assertEqual(self.contents(w), model)
                if self.removes:
                    del model[sl]
                    del w[sl]
                    self.assertEqual(self.contents(w), model)
