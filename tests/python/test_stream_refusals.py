"""The refusals of stream arguments that overload groups know without running
the file-object tests: whatever Python code changes in the io classes, their
metaclass, the abc module or the caches, a call read directly answers as the
parser does (the module's test switch rzv_gen_parser_only), and knowing runs
no Python code.

Each case runs in a fresh interpreter with the debug memory allocator: it
changes the abc machinery beyond undoing.  There `img.save(arg, None)` is
refused three times (the refusal is then known), the case changes what the
io classes' tests answer, and the call is made again, read directly, then
through the parser."""
import os
import sys
import textwrap
import unittest

import interop_helpers as ih

PRELUDE = """
import abc, ctypes, gc, io, sys, types, weakref
import quarel_standin_gen as gen
r = quarel.ruzuvud
switch = ctypes.c_int.in_dll(ctypes.CDLL(r.__file__), "rzv_gen_parser_only")
img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
raw = io.RawIOBase

def outcome(arg, parser_only=0):
    # what the call raised, if anything, and the entry points it called
    switch.value = parser_only
    gen.clear_calls()
    try:
        img.save(arg, None)
        out = "ok"
    except BaseException as e:
        out = type(e).__name__ + " " + " ".join(str(e).split())
    finally:
        switch.value = 0
    return out + " | " + " ".join(c[1] for c in gen.calls())

def refused(arg):
    for _ in range(3):
        out = outcome(arg)
        assert out.startswith("TypeError") and out.endswith("| "), out

def compare(arg):
    print(outcome(arg))
    print(outcome(arg, 1))

def cache_holding(cls, kind):
    # the abc module's real set (of `cls`) that holds a weak reference to
    # `kind`, found through the callback of its entries
    for copy in abc._get_dump(cls)[1:3]:
        for ref in copy:
            if ref() is kind and ref.__callback__ is not None:
                return ref.__callback__.__self__()
    raise AssertionError("no cache holds it")

class Accepting(abc.ABC):
    pass

def claim(kind):
    # what a user's comparison does inside the abc module's test: `kind`
    # is registered and leaves the negative cache, so that test takes it
    raw.register(kind)
    for ref in abc._get_dump(raw)[2]:
        if ref.__callback__ is not None:
            negative = ref.__callback__.__self__()
            for entry in [e for e in negative if e() is kind]:
                negative.discard(entry)
            break

class Colliding(type):
    # classes of this metaclass hash as `kind` does; comparing them records
    # the Python frame that asked, and claims `kind` once `acting` is set
    kind = None
    asked = []
    acting = []
    def __hash__(cls):
        return hash(Colliding.kind)
    def __eq__(cls, other):
        Colliding.asked.append(sys._getframe(1).f_code.co_name)
        if Colliding.acting:
            del Colliding.acting[:]
            claim(Colliding.kind)
        return cls is other

class Key(object):
    # a dictionary key that hashes as the text `name`, so that a look-up of
    # that name compares it: once `acting` is set, the comparison runs
    # `act` (asked from the Python frame named `caller` only, when given;
    # "outcome": from C code with no frame of the tests in between).  A
    # failing key makes the look-up fail, which the type cache keeps no
    # answer of: every later look-up compares it again.
    def __init__(self, name, act, caller=None, fails=False):
        self.name, self.act, self.caller, self.fails = name, act, caller, fails
        self.acting = []
    def __hash__(self):
        return hash(self.name)
    def __eq__(self, other):
        if self.acting and self.caller in (None, sys._getframe(1).f_code.co_name):
            del self.acting[:]
            self.act()
        if self.fails:
            raise LookupError(self.name)
        return False

def renamed(code, name):
    # `code` whose one global name is `name`
    if sys.version_info >= (3, 8):
        return code.replace(co_names=(name,))
    return types.CodeType(code.co_argcount, code.co_kwonlyargcount, code.co_nlocals,
                          code.co_stacksize, code.co_flags, code.co_code, code.co_consts,
                          (name,), code.co_varnames, code.co_filename, code.co_name,
                          code.co_firstlineno, code.co_lnotab, code.co_freevars,
                          code.co_cellvars)
"""

# (label, the argument, code before the refusals, the change, what the
# direct call answers): the change makes the io classes answer otherwise,
# or arms code of the user's that runs while a refusal is asked or read.
# A stream candidate that takes the call passes the None options on, which
# the CLR side refuses with ArgumentNullException.
CLAIMING = ("def __instancecheck__(cls, instance):\n"
            "    return type(instance).__name__ == 'complex' or _abc_instancecheck(cls, instance)\n")
CASES = [
    ("__instancecheck__ replaced", "complex(1, 2)", "",
     "abc.ABCMeta.__instancecheck__ = "
     "lambda cls, i, o=abc.ABCMeta.__instancecheck__: type(i) is complex or o(cls, i)", "ArgumentNullException"),
    ("its code replaced", "complex(1, 2)", "",
     "abc.ABCMeta.__dict__['__instancecheck__'].__code__ = "
     "[c for c in compile(%r, 'x', 'exec').co_consts if hasattr(c, 'co_code')][0]" % CLAIMING,
     "ArgumentNullException"),
    ("the C test replaced in the abc module", "complex(1, 2)", "",
     "abc._abc_instancecheck = lambda cls, i, o=abc._abc_instancecheck: "
     "type(i) is complex or o(cls, i)", "ArgumentNullException"),
    ("a test that only calls the C test", "complex(1, 2)",
     "ns = {'_abc_instancecheck': abc._abc_instancecheck, 'accepted': []}\n"
     "exec('def check(cls, i):\\n    return type(i) in accepted or _abc_instancecheck(cls, i)\\n',"
     " ns)\n"
     "abc.ABCMeta.__instancecheck__ = ns['check']",
     "ns['accepted'].append(complex)", "ArgumentNullException"),
    ("the metaclass's attribute lookup", "complex(1, 2)",
     "Accepting.register(complex)\nassert isinstance(1j, Accepting)",
     "abc.ABCMeta.__getattribute__ = lambda cls, name: (Accepting.__dict__['_abc_impl'] "
     "if cls is raw and name == '_abc_impl' else type.__getattribute__(cls, name))", "ArgumentNullException"),
    ("the ABC data through the metaclass", "complex(1, 2)",
     "Accepting.register(complex)\nassert isinstance(1j, Accepting)",
     "abc.ABCMeta._abc_impl = property(lambda cls: Accepting.__dict__['_abc_impl'])", "ArgumentNullException"),
    ("the class's ABC data replaced", "complex(1, 2)",
     "Accepting.register(complex)\nassert isinstance(1j, Accepting)",
     "raw._abc_impl = Accepting.__dict__['_abc_impl']", "ArgumentNullException"),
    ("a registration, asked directly first", "complex(1, 2)", "", "raw.register(complex)", "ArgumentNullException"),
    ("the caches cleared under a new hook", "slice(1)", "",
     "raw.__subclasshook__ = classmethod(lambda cls, sub: True if cls is raw and sub is slice "
     "else NotImplemented)\nraw._abc_caches_clear()", "ArgumentNullException"),
    ("the type put in the positive cache", "complex(1, 2)",
     "class Sub(raw):\n    pass\nassert isinstance(Sub(), raw)",
     "cache_holding(raw, Sub).add(weakref.ref(complex))", "ArgumentNullException"),
    ("a registration made by a tracing function", "complex(1, 2)", "",
     "def tracer(frame, event, arg):\n"
     "    if event == 'call' and frame.f_code.co_name == '__instancecheck__':\n"
     "        sys.settrace(None)\n"
     "        raw.register(complex)\n"
     "sys.settrace(tracer)", "ArgumentNullException"),
    ("an object that claims a class through __getattribute__", "Claims()",
     "class Claims(object):\n"
     "    claim = []\n"
     "    def __getattribute__(self, name):\n"
     "        if name == '__class__' and Claims.claim:\n"
     "            return io.BytesIO\n"
     "        return object.__getattribute__(self, name)",
     "Claims.claim.append(1)", "ArgumentNullException"),
    ("a type whose metaclass compares", "Compared()",
     "class ComparingMeta(type):\n"
     "    acting = []\n"
     "    __hash__ = type.__hash__\n"
     "    def __eq__(cls, other):\n"
     "        if ComparingMeta.acting:\n"
     "            del ComparingMeta.acting[:]\n"
     "            claim(cls)\n"
     "            return False\n"
     "        return cls is other\n"
     "Compared = ComparingMeta('Compared', (), {})",
     "ComparingMeta.acting.append(1)", "ArgumentNullException"),
    ("a colliding entry before the type's", "complex(1, 2)",
     "Colliding.kind = complex\nX = Colliding('X', (), {})\nassert not isinstance(X(), raw)",
     "Colliding.acting.append(1)", "ArgumentNullException"),
    ("a colliding entry in place of the type's", "complex(1, 2)", "",
     "Colliding.kind = complex\nX = Colliding('X', (), {})\nassert not isinstance(X(), raw)\n"
     "cache_holding(raw, complex).discard(weakref.ref(complex))\nColliding.acting.append(1)",
     "ArgumentNullException"),
    ("an entry of a weak reference subclass", "complex(1, 2)",
     "class Ref(weakref.ref):\n"
     "    acting = []\n"
     "    __hash__ = weakref.ref.__hash__\n"
     "    def __eq__(self, other):\n"
     "        if Ref.acting:\n"
     "            del Ref.acting[:]\n"
     "            claim(complex)\n"
     "        return False",
     "keep = Ref(complex)\nneg = cache_holding(raw, complex)\n"
     "neg.discard(weakref.ref(complex))\nneg.add(keep)\nRef.acting.append(1)",
     "ArgumentNullException"),
    # code run by the look-ups of the interpreter itself: a key of a class
    # dictionary that compares with the name looked up
    ("the argument's class changed by a key of its type", "T()",
     "class Other(object):\n    pass\nraw.register(Other)\n"
     "key = Key('__class__', lambda: setattr(arg, '__class__', Other))\n"
     "T = type('T', (), {key: 1})",
     "key.acting.append(1)\nsys._clear_type_cache()", "ArgumentNullException"),
    ("the interpreter's end run by a key of the argument's type", "T()",
     "import atexit\nkey = Key('__class__', atexit._run_exitfuncs)\nT = type('T', (), {key: 1})",
     "key.acting.append(1)\nsys._clear_type_cache()", "TypeError"),
    ("the interpreter's end run by a key put in a static type's dictionary", "complex(1, 2)",
     "import atexit\nkey = Key('__class__', atexit._run_exitfuncs)\n"
     "gc.get_referents(complex.__dict__)[0][key] = 1",
     "key.acting.append(1)\nsys._clear_type_cache()", "TypeError"),
    ("the instance test and the ABC data replaced by a key of the metaclass", "complex(1, 2)",
     "def replace():\n"
     "    abc.ABCMeta.__instancecheck__ = types.FunctionType(\n"
     "        abc.ABCMeta.__instancecheck__.__code__, vars(abc))\n"
     "    abc._abc_init(raw)\n"
     "key = Key('_abc_impl', replace, caller='outcome', fails=True)\n"
     "raw.__class__ = type('Meta', (abc.ABCMeta,), {key: 1})\n"
     "key.acting.append(1)",
     "raw.register(complex)", "ArgumentNullException"),
    ("the C test replaced by a key of the metaclass", "complex(1, 2)",
     "space = {'_abc_instancecheck': abc._abc_instancecheck}\n"
     "def accept():\n"
     "    space['_abc_instancecheck'] = lambda cls, i, o=abc._abc_instancecheck: "
     "type(i) is complex or o(cls, i)\n"
     "key = Key('_abc_impl', accept, caller='outcome', fails=True)\n"
     "code = abc.ABCMeta.__instancecheck__.__code__\n"
     "Meta = type('Meta', (abc.ABCMeta,), {key: 1, '__instancecheck__': types.FunctionType(code, space)})\n"
     "raw.__class__ = Meta",
     "key.acting.append(1)\nMeta.__instancecheck__ = types.FunctionType(code, space)\n"
     "outcome(slice(1))", "TypeError"),
    # a collection inside the reading: a finalizer gives the ABC new data
    # and refuses again (the plain type's test, the last, asks the
    # argument's class from C code)
    ("new ABC data and a refusal from a finalizer", "Telling()",
     "class Cycle(object):\n"
     "    def __init__(self):\n"
     "        self.me = self\n"
     "    def __del__(self):\n"
     "        gc.set_threshold(700)\n"
     "        abc._abc_init(raw)\n"
     "        try:\n"
     "            img.save(7, None)\n"
     "        except TypeError:\n"
     "            pass\n"
     "class Telling(object):\n"
     "    acting = []\n"
     "    @property\n"
     "    def __class__(self):\n"
     "        if Telling.acting and sys._getframe(1).f_code.co_name == 'outcome':\n"
     "            del Telling.acting[:]\n"
     "            Cycle()\n"
     "            gc.set_threshold(1)\n"
     "        return Telling",
     "Telling.acting.append(1)\nabc._abc_init(raw)", "TypeError"),
    # the io class tested first is held by the module's table alone (3.7),
    # which the interpreter's end releases; a collection follows in the
    # next class's test
    ("the tested class released in the middle of a call", "Leaving()",
     "import atexit\n"
     "class Leaving(object):\n"
     "    acting = []\n"
     "    @property\n"
     "    def __class__(self):\n"
     "        if Leaving.acting:\n"
     "            if Leaving.acting.pop(0) == 'end':\n"
     "                del io.RawIOBase\n"
     "                atexit._run_exitfuncs()\n"
     "            else:\n"
     "                gc.collect()\n"
     "        return Leaving\n"
     "del raw",
     "Leaving.acting[:] = ['end', 'collect']\noutcome(arg)", "TypeError"),
    # functions that only look like the abc module's own
    ("a copy whose one global has another name", "complex(1, 2)",
     "space = {'_abc_instancecheck': abc._abc_instancecheck, 'other': abc._abc_instancecheck}\n"
     "abc.ABCMeta.__instancecheck__ = types.FunctionType(\n"
     "    renamed(abc.ABCMeta.__instancecheck__.__code__, 'other'), space)",
     "space['other'] = lambda cls, i: type(i) is complex or abc._abc_instancecheck(cls, i)\n"
     "outcome(slice(1))", "ArgumentNullException"),
    ("a copy whose globals are a dict subclass", "complex(1, 2)",
     "class Space(dict):\n"
     "    accepted = []\n"
     "    def __getitem__(self, name):\n"
     "        if Space.accepted and name == '_abc_instancecheck':\n"
     "            return lambda cls, i: type(i) in Space.accepted or abc._abc_instancecheck(cls, i)\n"
     "        return dict.__getitem__(self, name)\n"
     "abc.ABCMeta.__instancecheck__ = types.FunctionType(\n"
     "    abc.ABCMeta.__instancecheck__.__code__, Space(_abc_instancecheck=abc._abc_instancecheck))",
     "Space.accepted.append(complex)", "ArgumentNullException"),
    ("a copy whose globals hold a key that compares", "complex(1, 2)",
     "key = Key('_abc_instancecheck', lambda: claim(complex))\n"
     "abc.ABCMeta.__instancecheck__ = types.FunctionType(\n"
     "    abc.ABCMeta.__instancecheck__.__code__, {key: 0, '_abc_instancecheck': abc._abc_instancecheck})",
     "key.acting.append(1)", "ArgumentNullException"),
    # the reading releases what it replaces, whose release asks again
    ("a replaced instance test whose release asks again", "complex(1, 2)",
     "class Asking(object):\n"
     "    def __del__(self):\n"
     "        try:\n"
     "            img.save(complex(1, 2), None)\n"
     "        except TypeError:\n"
     "            pass\n"
     "check = types.FunctionType(abc.ABCMeta.__instancecheck__.__code__, vars(abc))\n"
     "check.asking = Asking()\n"
     "abc.ABCMeta.__instancecheck__ = check\n"
     "del check",
     "abc.ABCMeta.__instancecheck__ = types.FunctionType(\n"
     "    abc.ABCMeta.__instancecheck__.__code__, vars(abc))", "TypeError"),
]


def debug_allocator():
    # the sanitizer build runs on malloc; the debug hooks go on top of it
    return "malloc_debug" if os.environ.get("PYTHONMALLOC") == "malloc" else "debug"


def run_case(testcase, setup, change, arg, seams=False, extra=""):
    code = PRELUDE + setup + "\narg = " + arg + "\nrefused(arg)\n" + extra + change + "\n"
    return ih.run_child(testcase, code + "compare(arg)\n", seams=seams,
                        env={"PYTHONMALLOC": debug_allocator()})


@unittest.skipIf(sys.version_info < (3, 7), "nothing is known before 3.7")
class KnownRefusalTest(unittest.TestCase):

    def test_every_change_of_the_tests_answer_is_seen(self):
        for label, arg, setup, change, expected in CASES:
            with self.subTest(label):
                direct, parsed = run_case(self, setup, change, arg)
                self.assertEqual(direct, parsed)
                self.assertIn(expected, direct)

    @unittest.skipUnless((3, 8) <= sys.version_info < (3, 11),
                         "types are given their old version tags again on 3.8 to 3.10")
    def test_a_new_instance_test_with_the_old_version_tags(self):
        # the type cache's tags start again from the same number, so the
        # same lookups give the metaclass and the io classes back the tags
        # they had when the refusal was read
        tag = ("def tag():\n"
               "    return (abc.ABCMeta.__instancecheck__, raw.__instancecheck__,\n"
               "            io.BufferedIOBase.__instancecheck__)\n"
               "sys._clear_type_cache()\n"
               "tag()\n")
        change = ("abc.ABCMeta.__instancecheck__ = "
                  "lambda cls, i, o=abc.ABCMeta.__instancecheck__: type(i) is complex or o(cls, i)\n"
                  "sys._clear_type_cache()\n"
                  "tag()")
        direct, parsed = run_case(self, tag, change, "complex(1, 2)")
        self.assertEqual(direct, parsed)
        self.assertIn("ArgumentNullException", direct)

    ASKING = ("asked = []\n"
              "class Asking(object):\n"
              "    def __init__(self, name):\n"
              "        self.name = name\n"
              "    def __hash__(self):\n"
              "        return hash(self.name)\n"
              "    def __eq__(self, other):\n"
              "        asked.append(sys._getframe(1).f_code.co_name)\n"
              "        raise LookupError(self.name)\n")

    def test_knowing_runs_no_code_of_the_users(self):
        ASKING = self.ASKING
        # code of the user's that the abc module's own tests run, and that
        # records the Python frame that ran it: none of the test's own
        cases = [
            # a class hashing as the refused type does sits before it in the
            # negative cache: only the abc module's tests may compare them
            ("a colliding entry",
             "Colliding.kind = complex\nX = Colliding('X', (), {})\n"
             "assert not isinstance(X(), raw)\nasked = Colliding.asked", ""),
            # the class's ABC data is a descriptor's answer
            ("the ABC data behind a descriptor",
             "asked = []\n"
             "class Data(object):\n"
             "    __slots__ = ('a', 'b', 'c', 'd')\n"
             "    def __get__(self, instance, owner, data=raw.__dict__['_abc_impl']):\n"
             "        asked.append(sys._getframe(1).f_code.co_name)\n"
             "        return data\n"
             "raw._abc_impl = Data()", ""),
            # keys that compare, in the dictionaries that the look-ups of the
            # argument's type and of the metaclass read; each comparison
            # fails, so that the type cache keeps no answer and every
            # look-up compares again
            ("a key in the argument's static type", ASKING,
             "gc.get_referents(complex.__dict__)[0][Asking('__class__')] = 1\n"
             "sys._clear_type_cache()"),
            ("a key in type's dictionary, read by the metaclass's look-ups", ASKING,
             "gc.get_referents(type.__dict__)[0][Asking('_abc_impl')] = 1\n"
             "sys._clear_type_cache()"),
        ]
        for label, setup, change in cases:
            with self.subTest(label):
                # the change comes once the refusal is read
                out = run_case(self, setup, "", "complex(1, 2)",
                               extra=change + "\ndel asked[:]\nfor _ in range(3): outcome(arg)\n"
                                     "print(' '.join(sorted(set(asked))))\n")
                self.assertLessEqual(set(out[0].split()), {"__instancecheck__",
                                                           "__subclasscheck__"})
                self.assertEqual(out[1], out[2])

    def test_reading_a_refusal_imports_nothing(self):
        # an import hook that replaces the instance test would free the
        # function a reading holds
        setup = ("import builtins\n"
                 "imported = []\n"
                 "code, space = abc.ABCMeta.__instancecheck__.__code__, vars(abc)\n"
                 "def hook(name, *args, **kwargs):\n"
                 "    imported.append(name)\n"
                 "    abc.ABCMeta.__instancecheck__ = types.FunctionType(code, space)\n"
                 "    return original(name, *args, **kwargs)\n"
                 "original = builtins.__import__\n"
                 "outcome(complex(1, 2))\n"
                 "builtins.__import__ = hook\n"
                 # the refusals that follow are read again, under the hook
                 "abc.ABCMeta.__instancecheck__ = types.FunctionType(code, space)\n")
        for parser_only in (0, 1):
            with self.subTest(parser_only=parser_only):
                out = ih.run_child(self, PRELUDE + setup + textwrap.dedent("""
                    for kind in (complex(1, 2), slice(1), range(2)):
                        for _ in range(3):
                            outcome(kind, %d)
                    print(imported)
                """ % parser_only), env={"PYTHONMALLOC": debug_allocator()})
                self.assertEqual(out, ["[]"])

    @unittest.skipUnless(ih.HAVE_SEAMS, "no test build with test hooks")
    def test_a_refusal_is_known_while_nothing_changes(self):
        out = ih.run_child(self, PRELUDE + textwrap.dedent("""
            known = I._StreamWrapper._rzv_probe_refusal_known
            class Plain(object):
                pass
            import quarel.baselib
            for arg in (complex(1, 2), Plain(), 7, quarel.baselib.BytesAsStream(b"")):
                before = known(arg)
                for _ in range(3):
                    outcome(arg)
                print(type(arg).__name__, before, known(arg))
        """), seams=True)
        # an instance of a class of the user's is never known: its class's
        # dictionary and bases can change under a look-up
        self.assertEqual(out, ["complex False True", "Plain False False", "int False True",
                               "BytesAsStream False False"])

    @unittest.skipUnless(ih.HAVE_SEAMS, "no test build with test hooks")
    def test_an_interpreter_that_ends_leaves_nothing_held(self):
        # each sub-interpreter reads the io classes of its own for the
        # refusals it knows; they are released as it ends, also those read
        # by an atexit function that runs after the module's own
        # (registered before the module's first use)
        for label, ending in [("refusals while it runs", ""),
                              ("refusals as it ends", "atexit.register(refuse)\\n")]:
            with self.subTest(label):
                out = ih.run_child(self, PRELUDE + textwrap.dedent("""
                    import _testcapi
                    held = I._StreamWrapper._rzv_probe_refusal_interpreters
                    refused(7)
                    for _ in range(6):
                        assert _testcapi.run_in_subinterp(
                            "import atexit\\n"
                            "import quarel.ruzuvud as r, quarel_standin_gen as gen\\n"
                            "img = gen.instance(r.Image, 'Quarel.Ruzuvud.Image')\\n"
                            "def refuse():\\n"
                            "    for _ in range(3):\\n"
                            "        try:\\n"
                            "            img.save(7, None)\\n"
                            "        except TypeError:\\n"
                            "            pass\\n"
                            "%s"
                            "refuse()\\n") == 0
                        print(held())
                """ % ending), seams=True, env={"PYTHONMALLOC": debug_allocator()})
                self.assertEqual(out, ["1"] * 6)

    def test_interpreters_taking_turns_hold_no_more_references(self):
        # five sub-interpreters, alive together (each in a thread of its
        # own, waiting on a pipe), refuse a stream argument in turn; the
        # references of each one's readings do not grow with the rounds
        out = ih.run_child(self, PRELUDE + textwrap.dedent("""
            import os, threading, _testcapi
            SUB = (
                "import abc, os, sys\\n"
                "import quarel.ruzuvud as r, quarel_standin_gen as gen\\n"
                "img = gen.instance(r.Image, 'Quarel.Ruzuvud.Image')\\n"
                "check = abc.ABCMeta.__dict__['__instancecheck__']\\n"
                "counts = []\\n"
                "while os.read(%d, 1) == b'r':\\n"
                "    try:\\n"
                "        img.save(7, None)\\n"
                "    except TypeError:\\n"
                "        pass\\n"
                "    counts.append(sys.getrefcount(check))\\n"
                "    os.write(%d, b'.')\\n"
                "os.write(%d, str(counts[-1] - counts[4]).encode())\\n")
            def run(code, answer_out):
                _testcapi.run_in_subinterp(code)
                os.close(answer_out)  # its end, also by a failure
            subs = []
            for _ in range(5):
                ask_in, ask = os.pipe()
                answer, answer_out = os.pipe()
                code = SUB % (ask_in, answer_out, answer_out)
                thread = threading.Thread(target=run, args=(code, answer_out), daemon=True)
                thread.start()
                subs.append((ask, answer, thread))
            for _ in range(30):
                for ask, answer, _ in subs:
                    os.write(ask, b"r")
                    assert os.read(answer, 1) == b"."
            growth = []
            for ask, answer, thread in subs:
                os.write(ask, b"q")
                thread.join()
                growth.append(os.read(answer, 20).decode())
            print(" ".join(growth))
        """), env={"PYTHONMALLOC": debug_allocator()})
        self.assertEqual(out, ["0 0 0 0 0"])

    def test_an_interpreter_that_ends_releases_the_io_classes(self):
        # the io classes kept for a sub-interpreter's calls are its own,
        # released with it: the C base classes, which every interpreter
        # shares, are referred to no more than before
        out = ih.run_child(self, PRELUDE + textwrap.dedent("""
            import _io, _testcapi
            def sub():
                assert _testcapi.run_in_subinterp(
                    "import quarel.ruzuvud as r, quarel_standin_gen as gen\\n"
                    "img = gen.instance(r.Image, 'Quarel.Ruzuvud.Image')\\n"
                    "try:\\n"
                    "    img.save(7, None)\\n"
                    "except TypeError:\\n"
                    "    pass\\n") == 0
            refused(7)
            sub()
            def counts():
                return [sys.getrefcount(b) for b in (_io._RawIOBase, _io._BufferedIOBase)]
            before = counts()
            for _ in range(5):
                sub()
            print([n - m for n, m in zip(counts(), before)])
        """), env={"PYTHONMALLOC": debug_allocator()})
        self.assertEqual(out, ["[0, 0]"])

    @unittest.skipUnless(ih.HAVE_SEAMS, "no test build with test hooks")
    def test_only_the_abc_modules_own_test_is_trusted(self):
        # functions that do what the abc module's test does, or less, but
        # are not it: their refusals are never known
        # (the classes themselves are refused: the abc module's subclass
        # test puts them in the negative caches)
        cases = [
            "abc._abc_instancecheck = abc._abc_subclasscheck",
            "abc.ABCMeta.__instancecheck__ = types.FunctionType("
            "abc.ABCMeta.__instancecheck__.__code__, {'_abc_instancecheck': lambda c, i: False})",
            "abc.ABCMeta.__instancecheck__ = lambda cls, instance: False",
        ]
        for change in cases:
            with self.subTest(change):
                out = ih.run_child(self, PRELUDE + change + textwrap.dedent("""
                    known = I._StreamWrapper._rzv_probe_refusal_known
                    for _ in range(3):
                        outcome(complex(1, 2))
                        outcome(complex)
                    print(known(complex(1, 2)))
                """), seams=True)
                self.assertEqual(out, ["False"])


if __name__ == "__main__":
    unittest.main()
