"""The stream converter imports io.RawIOBase, io.BufferedIOBase and
quarel.baselib.BytesAsStream and runs the interpreter's instance test on every
call, and the Guid converter imports uuid.UUID on every call: whatever Python
code changes in the io classes, their metaclass, the abc module, the caches or
the modules themselves, between calls or inside the tests, the next call
answers as those tests do now, and a call that takes the short way answers
as the argument parser's reading does (the module's test switch rzv_gen_parser_only).

Each case that changes the abc machinery runs in a fresh interpreter with the
debug memory allocator.  There `img.save(arg, None)` is refused three times,
the case changes what the tests answer, and the call is made again, read
directly, then through the parser.  The image is a generic one of the
stand-in's, which answers a call of any candidate and logs it.
"""
import sys
import textwrap
import unittest

import interop_helpers as ih

PRELUDE = """
import abc, ctypes, gc, io, sys, types, weakref
import quarel_standin_gen as gen
r = quarel.ruzuvud
switch = ctypes.c_int.in_dll(ctypes.CDLL(r.__file__), "rzv_gen_parser_only")
gen.use_overrides(False)  # the generic answers, logged, not the image road's
img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
raw = io.RawIOBase

def outcome(arg, parser_only=0, call=lambda arg: img.save(arg, None)):
    # what the call raised, if anything, and the entry points it called
    switch.value = parser_only
    gen.clear_calls()
    try:
        call(arg)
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
    # classes of this metaclass hash as `kind` does; once `acting` is set,
    # comparing one with `kind` claims `kind`
    kind = None
    acting = []
    def __hash__(cls):
        return hash(Colliding.kind)
    def __eq__(cls, other):
        if Colliding.acting:
            del Colliding.acting[:]
            claim(Colliding.kind)
        return cls is other
"""

# (label, the argument, code before the refusals, the change, what the
# direct call answers): the change makes the io classes answer otherwise,
# or arms code of the user's that runs inside the tests of the next call.
CLAIMING = ("def __instancecheck__(cls, instance):\n"
            "    return type(instance).__name__ == 'complex' or _abc_instancecheck(cls, instance)\n")
CASES = [
    ("__instancecheck__ replaced", "complex(1, 2)", "",
     "abc.ABCMeta.__instancecheck__ = "
     "lambda cls, i, o=abc.ABCMeta.__instancecheck__: type(i) is complex or o(cls, i)",
     "ok | call_004_Save"),
    ("its code replaced", "complex(1, 2)", "",
     "abc.ABCMeta.__dict__['__instancecheck__'].__code__ = "
     "[c for c in compile(%r, 'x', 'exec').co_consts if hasattr(c, 'co_code')][0]" % CLAIMING,
     "ok | call_004_Save"),
    ("the C test replaced in the abc module", "complex(1, 2)", "",
     "abc._abc_instancecheck = lambda cls, i, o=abc._abc_instancecheck: "
     "type(i) is complex or o(cls, i)", "ok | call_004_Save"),
    ("the metaclass's attribute lookup", "complex(1, 2)",
     "Accepting.register(complex)\nassert isinstance(1j, Accepting)",
     "abc.ABCMeta.__getattribute__ = lambda cls, name: (Accepting.__dict__['_abc_impl'] "
     "if cls is raw and name == '_abc_impl' else type.__getattribute__(cls, name))",
     "ok | call_004_Save"),
    ("the class's ABC data replaced", "complex(1, 2)",
     "Accepting.register(complex)\nassert isinstance(1j, Accepting)",
     "raw._abc_impl = Accepting.__dict__['_abc_impl']", "ok | call_004_Save"),
    ("a registration between calls", "complex(1, 2)", "", "raw.register(complex)",
     "ok | call_004_Save"),
    ("the caches cleared under a new hook", "slice(1)", "",
     "raw.__subclasshook__ = classmethod(lambda cls, sub: True if cls is raw and sub is slice "
     "else NotImplemented)\nraw._abc_caches_clear()", "ok | call_004_Save"),
    ("the type put in the positive cache", "complex(1, 2)",
     "class Sub(raw):\n    pass\nassert isinstance(Sub(), raw)",
     "cache_holding(raw, Sub).add(weakref.ref(complex))", "ok | call_004_Save"),
    ("a registration made by a tracing function", "complex(1, 2)", "",
     "def tracer(frame, event, arg):\n"
     "    if event == 'call' and frame.f_code.co_name == '__instancecheck__':\n"
     "        sys.settrace(None)\n"
     "        raw.register(complex)\n"
     "sys.settrace(tracer)", "ok | call_004_Save"),
    ("an object that claims a class through __getattribute__", "Claims()",
     "class Claims(object):\n"
     "    claim = []\n"
     "    def __getattribute__(self, name):\n"
     "        if name == '__class__' and Claims.claim:\n"
     "            return io.BytesIO\n"
     "        return object.__getattribute__(self, name)",
     "Claims.claim.append(1)", "ok | call_004_Save"),
    # registrations made inside the real test, by the comparisons of its
    # cache look-ups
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
     "ComparingMeta.acting.append(1)", "ok | call_004_Save"),
    ("a colliding entry before the type's", "complex(1, 2)",
     "Colliding.kind = complex\nX = Colliding('X', (), {})\nassert not isinstance(X(), raw)",
     "Colliding.acting.append(1)", "ok | call_004_Save"),
    # a collection inside the tests: a finalizer gives the ABC new data and
    # refuses again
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
    # the io class tested first is taken out of its module and the
    # interpreter's exit functions run in the middle of its test, a
    # collection in the next class's test: the classes tested are held for
    # their tests, and the next candidate finds no io.RawIOBase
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
     "Leaving.acting[:] = ['end', 'collect']\noutcome(arg)\nio.RawIOBase = raw = abc.ABCMeta('RawIOBase', (), {})",
     "TypeError"),
]


def run_child(testcase, code):
    return ih.run_child(testcase, PRELUDE + textwrap.dedent(code),
                        env={"PYTHONMALLOC": ih.debug_allocator()})


class StreamConverterTest(unittest.TestCase):

    @unittest.skipIf(sys.version_info < (3, 7), "the cases change the data of the abc "
                     "module's C implementation, which came with 3.7")
    def test_every_change_of_the_tests_answer_is_seen(self):
        for label, arg, setup, change, expected in CASES:
            with self.subTest(label):
                code = setup + "\narg = " + arg + "\nrefused(arg)\n" + change + "\ncompare(arg)\n"
                direct, parsed = run_child(self, code)
                self.assertEqual(direct, parsed)
                self.assertIn(expected, direct)

    def test_a_group_refuses_with_the_converters_own_text(self):
        # the texts of the stream candidates' refusals in the group's list
        # are those of the converter's TypeError, read through the parser,
        # whatever the type's name
        out = run_child(self, """
            class Plain(object):
                pass
            Named = type("N\\u00e4med", (), {})
            Long = type("L" * 300, (), {})
            def streams(arg, parser_only):
                switch.value = parser_only
                try:
                    img.save(arg, None)
                except TypeError as e:
                    return [t for t in e.args[0] if t.startswith("can't build Stream")]
                finally:
                    switch.value = 0
            for arg in (7, b"a.bmp", Plain(), Named(), Long(), io.StringIO()):
                direct, parsed = streams(arg, 0), streams(arg, 1)
                assert direct == parsed, (direct, parsed)
                print(ascii(direct))
        """)
        names = ["int", "bytes", "Plain", "N\u00e4med", "L" * 300, "_io.StringIO"]
        self.assertEqual(out, [ascii(["can't build Stream from '%s'" % name] * 2)
                               for name in names])

    def test_each_refusal_is_what_its_candidate_said_at_its_turn(self):
        # the argument's class is renamed, or another argument's class
        # changed, by the stream tests of the group's later candidates: the
        # list holds what each candidate's reading said at its turn, as the
        # parser's reading of every candidate in turn says it
        out = run_child(self, """
            class Renamed(object):
                count = [0]
                @property
                def __class__(self):
                    Renamed.count[0] += 1
                    Renamed.__name__ = "Renamed%d" % Renamed.count[0]
                    return Renamed
            import enum
            bmp = r.fileformats.bmp
            class Path(str):
                number = None
                @property
                def __class__(self):
                    if Path.number is not None:
                        Path.number.__class__ = bmp.BitmapCompression
                    return Path
            def listed(parser_only, make):
                switch.value = parser_only
                try:
                    make()
                except TypeError as e:
                    return e.args[0]
                finally:
                    switch.value = 0
            def save():
                Renamed.count[0] = 0
                # a name only the class holds: the renaming frees it, so a
                # text made later must have been made of a copy
                Renamed.__name__ = "".join(["Fresh", "Name"])
                img.save(Renamed(), None)
            def construct():
                Path.number = enum.IntEnum("Other", "ONE").ONE
                bmp.BmpImage(Path("a.bmp"), 24, Path.number, 96.0, 96.0)
            for make in (save, construct):
                direct, parsed = listed(0, make), listed(1, make)
                assert direct == parsed, (direct, parsed)
                print(ascii(direct))
        """)
        saved = eval(out[0])
        self.assertEqual(saved[2:6], ["can't build String from 'FreshName'"] * 2 +
                         ["can't build Stream from 'Renamed3'",
                          "can't build Stream from 'Renamed6'"])
        self.assertEqual(saved[7], "can't build String from 'Renamed6'")
        constructed = eval(out[1])
        self.assertIn("can't build BitmapCompression value from 'Other'", constructed)
        self.assertNotIn("an overload candidate passed over took the call", constructed)

    def test_an_exception_that_is_no_exception_ends_the_group(self):
        # Ctrl-C or an exit raised while a candidate tests its argument for a
        # stream (the argument's __class__) is the caller's: the group ends
        # with it, under both readings, and no later candidate tests it; an
        # Exception there stays that candidate's refusal
        out = run_child(self, """
            class Raising(object):
                error = None
                tests = 0
                @property
                def __class__(self):
                    Raising.tests += 1
                    raise Raising.error
            for error in (KeyboardInterrupt, SystemExit(3), GeneratorExit, ValueError("v")):
                Raising.error = error
                for parser_only in (0, 1):
                    Raising.tests = 0
                    switch.value = parser_only
                    try:
                        img.save(Raising(), None)
                    except BaseException as e:
                        print(type(e).__name__, ascii(str(e)[:1]), Raising.tests)
                    finally:
                        switch.value = 0
        """)
        self.assertEqual(out[:6], ["KeyboardInterrupt '' 1"] * 2 + ["SystemExit '3' 1"] * 2 +
                         ["GeneratorExit '' 1"] * 2, out)
        for line in out[6:]:
            name, first, tests = line.split()
            self.assertEqual((name, first), ("TypeError", "'['"), out)
            self.assertGreater(int(tests), 1, out)

    def test_a_clr_stream_known_only_as_an_object_is_taken(self):
        # a CLR MemoryStream that comes back as a quarel.mirrorlib.Object
        # is asked of the CLR, whatever the io classes' tests answered of it
        # and of other arguments before
        out = run_child(self, """
            obj = s.clr_object(s.create_object("System.IO.MemoryStream"))
            print(type(obj).__module__ + "." + type(obj).__name__, isinstance(obj, io.IOBase))
            refused(7j)
            compare(obj)
            print(outcome(I._StreamWrapper._cast_to(obj).value))
        """)
        self.assertEqual(out, ["quarel.mirrorlib.Object False"] + ["ok | call_004_Save"] * 3)

    def test_a_class_put_in_its_modules_place_is_seen_at_the_next_call(self):
        # an ABC with the argument's class registered, put in place of the
        # class the converter imports, takes the argument at the next call;
        # the class put back refuses it again
        cases = [
            ("io", "RawIOBase", "lambda arg: img.save(arg, None)", "call_004_Save"),
            ("io", "BufferedIOBase", "lambda arg: img.save(arg, None)", "call_004_Save"),
            ("quarel.baselib", "BytesAsStream", "lambda arg: img.save(arg, None)", "call_004_Save"),
            ("uuid", "UUID", "lambda arg: mm.set_document_id_as_guid(arg)",
             "call_000_SetDocumentIdAsGuid"),
        ]
        for module, name, call, entry in cases:
            with self.subTest(module + "." + name):
                out = run_child(self, """
                    import importlib, uuid, quarel.baselib
                    mm = r.xmp.schemas.xmpmm.XmpMediaManagementPackage()
                    module = importlib.import_module(%r)
                    call = %s
                    class Plain(object):
                        bytes_le = bytes(range(16))
                    arg = Plain()
                    class Fake(abc.ABC):
                        pass
                    Fake.register(Plain)
                    original = getattr(module, %r)
                    print(outcome(arg, 0, call))
                    setattr(module, %r, Fake)
                    print(outcome(arg, 0, call))
                    print(outcome(arg, 1, call))
                    setattr(module, %r, original)
                    print(outcome(arg, 0, call))
                """ % (module, call, name, name, name))
                self.assertTrue(out[0].startswith("TypeError"), out)
                self.assertEqual(out[1], "ok | " + entry)
                self.assertEqual(out[1], out[2])
                self.assertEqual(out[3], out[0])

    def test_an_import_hook_is_asked_for_each_class(self):
        # the builtins' __import__ is asked for each class as
        # PyImport_ImportModule asks it (the caller's globals as its locals,
        # an empty fromlist, level 0), and the class is read of the module
        # that sys.modules holds afterwards, whatever the hook returned
        out = run_child(self, """
            import builtins
            original = builtins.__import__
            asked = []
            class Fake(abc.ABC):
                pass
            Fake.register(complex)
            fake_io = types.ModuleType("io")
            fake_io.RawIOBase = Fake
            put = []
            def hook(name, globals=None, locals=None, fromlist=(), level=0):
                if name in ("io", "quarel.baselib"):
                    asked.append((name, fromlist, level, locals is globals))
                if name == "io":
                    if put:
                        sys.modules["io"] = fake_io
                    return fake_io
                return original(name, globals, locals, fromlist, level)
            refused(1j)
            builtins.__import__ = hook
            print(outcome(1j))
            print(asked[:3])
            put.append(1)
            print(outcome(1j))
            sys.modules["io"] = io
            builtins.__import__ = original
            del asked[:]
            print(outcome(1j))
            print(asked)
        """)
        self.assertTrue(out[0].startswith("TypeError"), out)
        self.assertEqual(out[1], "[('io', [], 0, True), ('io', [], 0, True), "
                                 "('quarel.baselib', [], 0, True)]")
        self.assertTrue(out[2].endswith("ok | call_004_Save"), out)
        self.assertTrue(out[3].startswith("TypeError"), out)
        self.assertEqual(out[4], "[]")

    def test_a_missing_class_fails_the_conversion_with_the_import_error(self):
        out = run_child(self, """
            import quarel.baselib
            del quarel.baselib.BytesAsStream
            print(outcome(1j))
            print(outcome(1j, 1))
            sys.modules["io"] = None
            print(outcome(1j))
        """)
        self.assertEqual(out[0], out[1])
        self.assertIn("Unable to import the specified type BytesAsStream from the module "
                      "quarel.baselib.", out[0])
        self.assertIn("Unable to import the specified module io.", out[2])


if __name__ == "__main__":
    unittest.main()
