"""The converters' classes (uuid.UUID, io.RawIOBase, decimal.Decimal, ...) are
imported on every call as PyImport_ImportModule imports their module: the
builtins' __import__ is asked with an empty fromlist of its own, so that no
submodule is imported (any callable but the interpreter's own function is
called, and that function's answer is given without calling it, within the
same recursion limit), the module is read from sys.modules afterwards, a
module that another thread is still initialising is waited for, and the
class is held while the argument is tested against it.

Each case runs in a fresh interpreter with the debug memory allocator; the
converter seen is the Guid parameter of
XmpMediaManagementPackage.set_document_id_as_guid unless a case says
otherwise.
"""
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import interop_helpers as ih

PRELUDE = """
import abc, ctypes, gc, io, os, sys, threading, types
r = quarel.ruzuvud
mm = r.xmp.schemas.xmpmm.XmpMediaManagementPackage()

def outcome(call, arg):
    try:
        call(arg)
        return "ok"
    except BaseException as e:
        return type(e).__name__ + " " + " ".join(str(e).split())

def guid(arg):
    return outcome(mm.set_document_id_as_guid, arg)

class Plain(object):
    bytes_le = bytes(range(16))
"""


class TypeImportTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def run_child(self, code, files=()):
        for name, text in files:
            path = os.path.join(self.folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text))
        code = "FOLDER = %r\n" % self.folder + PRELUDE + textwrap.dedent(code)
        return ih.run_child(self, code, env={"PYTHONMALLOC": ih.debug_allocator()})

    def test_a_package_without_the_class_gets_no_submodule_imported(self):
        # a package "uuid" without UUID, whose submodule uuid.UUID exists:
        # the import reads the attribute only, imported fresh or through a
        # hook that passes the call on
        package = [("uuid/__init__.py", ""), ("uuid/UUID.py", "")]
        cases = [
            ("imported fresh", ""),
            ("a hook passing the call on", """
                import builtins, uuid
                original = builtins.__import__
                builtins.__import__ = lambda *args, **kwargs: original(*args, **kwargs)
            """),
        ]
        for label, setup in cases:
            with self.subTest(label):
                out = self.run_child("""
                    sys.modules.pop("uuid", None)
                    sys.path.insert(0, FOLDER)
                    %s
                    print(guid(Plain()))
                    print("uuid.UUID" in sys.modules, type(sys.modules["uuid"].__dict__.get("UUID")))
                """ % textwrap.indent(textwrap.dedent(setup), "                    "),
                    files=package)
                self.assertEqual(out, [
                    "ImportError Unable to import the specified type UUID from the module uuid. "
                    "The type not found or errors occurred while initializing it.",
                    "False <class 'NoneType'>"])

    def test_the_module_is_that_of_PyImport_ImportModule(self):
        # uuid's __spec__ puts another module in sys.modules when it is
        # read, with the module said to be initialised or still
        # initialising: the class is read of the module that
        # PyImport_ImportModule gives, and __spec__ is read as often
        for initializing in (False, True):
            with self.subTest(initializing=initializing):
                out = self.run_child("""
                    import uuid
                    first = uuid
                    second = types.ModuleType("uuid")
                    class Fake(abc.ABC):
                        pass
                    Fake.register(Plain)
                    second.UUID = Fake
                    spec = first.__spec__
                    reads = []
                    class Swapping(types.ModuleType):
                        @property
                        def __spec__(self):
                            reads.append(1)
                            if len(reads) == 1:
                                sys.modules["uuid"] = second
                                spec._initializing = %r
                            else:
                                spec._initializing = False
                            return spec
                    first.__class__ = Swapping
                    import_module = ctypes.pythonapi.PyImport_ImportModule
                    import_module.restype = ctypes.py_object
                    import_module.argtypes = [ctypes.c_char_p]
                    for run in ("converter", "PyImport_ImportModule"):
                        sys.modules["uuid"] = first
                        del reads[:]
                        if run == "converter":
                            print(guid(Plain()) == "ok", len(reads))
                        else:
                            print(import_module(b"uuid") is second, len(reads))
                """ % initializing)
                self.assertEqual(out[0], out[1])
                self.assertEqual(out[1], "True 1")

    def test_the_builtins_are_those_of_the_globals_at_the_call(self):
        # the globals' __builtins__, rebound while the functions run whose
        # own builtins stay the interpreter's, is a copy whose __import__ is
        # a hook: the converter asks the hook as PyImport_ImportModule does
        out = self.run_child("""
            import builtins, uuid
            own = globals()
            asked = []
            def hook(name, globals=None, locals=None, fromlist=(), level=0):
                asked.append((name, fromlist, level, globals is own))
                return builtins.__import__(name, globals, locals, fromlist, level)
            import_module = ctypes.pythonapi.PyImport_ImportModule
            import_module.restype = ctypes.py_object
            import_module.argtypes = [ctypes.c_char_p]
            def with_hook(call):
                saved = own["__builtins__"]
                own["__builtins__"] = dict(vars(builtins), __import__=hook)
                try:
                    return call()
                finally:
                    own["__builtins__"] = saved
            for call in (lambda: guid(Plain()), lambda: import_module(b"uuid")):
                del asked[:]
                with_hook(call)
                print(asked)
        """)
        self.assertEqual(out, ["[('uuid', [], 0, True)]"] * 2)

    def test_any_import_but_the_interpreters_own_function_is_called(self):
        # builtins.__import__ replaced by callables of Python and of C, a
        # function of C among them (a list's append, which takes one
        # argument): each is called as PyImport_ImportModule calls it, and
        # the import fails or succeeds alike
        cases = [
            ("a Python function", """
                def hook(name, globals=None, locals=None, fromlist=(), level=0):
                    asked.append((name, fromlist, level))
                    return original(name, globals, locals, fromlist, level)
            """, "[('uuid', [], 0)]", "ok"),
            ("a callable object", """
                class Hook(object):
                    def __call__(self, name, globals=None, locals=None, fromlist=(), level=0):
                        asked.append((name, fromlist, level))
                        return original(name, globals, locals, fromlist, level)
                hook = Hook()
            """, "[('uuid', [], 0)]", "ok"),
            ("a function of C", """
                hook = asked.append
            """,
             "[]", "append() takes exactly one argument (5 given)"),
        ]
        for label, setup, asked, last in cases:
            with self.subTest(label):
                out = self.run_child("""
                    import builtins, uuid
                    original = builtins.__import__
                    asked = []
                    %s
                    import_module = ctypes.pythonapi.PyImport_ImportModule
                    import_module.restype = ctypes.py_object
                    import_module.argtypes = [ctypes.c_char_p]
                    def chain(call):
                        try:
                            call()
                            return "ok"
                        except BaseException as e:
                            texts = []
                            while e is not None:
                                texts.append(type(e).__name__ + " " + str(e))
                                e = e.__cause__ or e.__context__
                            return texts[-1]
                    for call in (lambda: mm.set_document_id_as_guid(uuid.UUID(int=1)),
                                 lambda: import_module(b"uuid")):
                        del asked[:]
                        builtins.__import__ = hook
                        try:
                            last = chain(call)
                        finally:
                            builtins.__import__ = original
                        print(asked, last)
                """ % textwrap.indent(textwrap.dedent(setup), "                    "))
                self.assertEqual(out[0], out[1])
                self.assertTrue(out[0].startswith(asked + " "), out)
                self.assertTrue(out[0].endswith(last), out)

    @unittest.skipIf(sys.version_info >= (3, 12), "from 3.12 a call of C counts against a "
                     "recursion limit of its own, which Python code's depth does not reach")
    def test_the_interpreters_own_import_counts_against_the_recursion_limit(self):
        # the Guid call made at each depth close to the recursion limit: at
        # one of them the import is refused (an ImportError chained onto the
        # RecursionError), as the call of the interpreter's own __import__
        # is refused there
        out = self.run_child("""
            import uuid
            arg = uuid.UUID(int=1)
            def at_depth(n, leaf):
                return leaf() if n == 0 else at_depth(n - 1, leaf)
            def leaf():
                # the failure is read once the stack is shallow again
                try:
                    mm.set_document_id_as_guid(arg)
                except BaseException as e:
                    return e
            def named(e):
                chain = []
                while e is not None:
                    chain.append(type(e).__name__)
                    e = e.__cause__ or e.__context__
                return "/".join(chain) or "ok"
            deepest = 0
            while True:
                try:
                    at_depth(deepest + 1, lambda: None)
                except RecursionError:
                    break
                deepest += 1
            outcomes = []
            for k in range(12):
                outcomes.append(named(at_depth(deepest - k, leaf)))
            print(outcomes)
        """)
        outcomes = eval(out[0])
        self.assertIn("ImportError/RecursionError", outcomes)
        self.assertEqual(outcomes[-1], "ok")

    def test_every_import_is_given_an_empty_list_of_its_own(self):
        # a hook keeps the fromlist it is given, or fills it, or both: each
        # import gives an empty list that no earlier import gave, as
        # PyImport_ImportModule gives it from 3.10 on (before, it gives one
        # list to every import, which such a hook fills)
        cases = [("kept", True, False), ("filled", False, True),
                 ("filled and kept", True, True)]
        for label, keep, fill in cases:
            with self.subTest(label):
                out = self.run_child("""
                    import builtins, uuid
                    original = builtins.__import__
                    kept = []
                    seen = []
                    def hook(name, globals=None, locals=None, fromlist=(), level=0):
                        if name == "uuid":
                            seen.append((list(fromlist), any(fromlist is k for k in kept)))
                            if %r:
                                kept.append(fromlist)
                            if %r:
                                fromlist.append("UUID")
                        return original(name, globals, locals, (), level)
                    import_module = ctypes.pythonapi.PyImport_ImportModule
                    import_module.restype = ctypes.py_object
                    import_module.argtypes = [ctypes.c_char_p]
                    for call in (lambda: guid(uuid.UUID(int=1)),
                                 lambda: import_module(b"uuid") and "ok"):
                        del kept[:], seen[:]
                        builtins.__import__ = hook
                        try:
                            outcomes = [call() for _ in range(3)]
                        finally:
                            builtins.__import__ = original
                        print(outcomes, seen)
                """ % (keep, fill))
                fresh = "['ok', 'ok', 'ok'] [([], False), ([], False), ([], False)]"
                self.assertEqual(out[0], fresh)
                if sys.version_info >= (3, 10):
                    self.assertEqual(out[1], fresh)

    def test_globals_without_builtins_fail_as_PyImport_ImportModule_fails(self):
        # a function whose globals have no __builtins__ calls the converter
        # and PyImport_ImportModule: the import fails alike in both, and the
        # converter's ImportError is chained onto that failure
        out = self.run_child("""
            import_module = ctypes.pythonapi.PyImport_ImportModule
            import_module.restype = ctypes.py_object
            import_module.argtypes = [ctypes.c_char_p]
            def body():
                return call(arg)
            def chain(call, arg):
                try:
                    types.FunctionType(body.__code__, {"call": call, "arg": arg})()
                    return ["ok"]
                except BaseException as e:
                    texts = []
                    while e is not None:
                        texts.append(type(e).__name__ + " " + str(e))
                        e = e.__cause__ or e.__context__
                    return texts
            print(chain(mm.set_document_id_as_guid, Plain()))
            print(chain(import_module, b"uuid"))
        """)
        self.assertEqual(out[1], "[\"KeyError '__builtins__'\"]")
        self.assertEqual(out[0], "['ImportError Unable to import the specified module uuid. The "
                                 "module not found or errors occurred while initializing it.', "
                                 "\"KeyError '__builtins__'\"]")

    def test_a_module_another_thread_initialises_is_waited_for(self):
        # while a thread imports uuid, a Guid call of another thread waits
        # for the import to end, as the import statement waits, and tests
        # against the class the whole module defines
        out = self.run_child("""
            sys.modules.pop("uuid", None)
            sys.path.insert(0, FOLDER)
            started = threading.Event()
            caller = threading.current_thread()
            def waiting():
                frame = sys._current_frames().get(caller.ident)
                while frame is not None:
                    if frame.f_code.co_name == "_lock_unlock_module":
                        return True
                    frame = frame.f_back
                return False
            importer = threading.Thread(target=lambda: __import__("uuid"))
            importer.start()
            started.wait()
            print(guid(Plain()))
            importer.join()
            print(sys.modules["uuid"].waited)
        """, files=[("uuid.py", """
            import sys, time
            main = sys.modules["__main__"]
            main.started.set()
            # until the Guid call waits for this import, at most half a minute
            waited = False
            for _ in range(30000):
                waited = main.waiting()
                if waited:
                    break
                time.sleep(0.001)
            class UUID(object):
                pass
        """)])
        self.assertEqual(out, ["TypeError can't build Guid from 'Plain'", "True"])

    def test_the_class_is_held_while_the_argument_is_tested(self):
        # the class imported is a tuple of 31 classes that only its module
        # holds; the argument's __class__, read by the first class's test,
        # takes it out of its module before the other 30 are tested (for an
        # Object parameter, after decimal's classes have been tested)
        cases = [
            ("io", "RawIOBase", "lambda arg: quarel_standin_gen.instance("
             "r.Image, 'Quarel.Ruzuvud.Image').save(arg, None)",
             "TypeError ["),
            ("uuid", "UUID", "guid_call", "TypeError can't build Guid from 'Leaving'"),
            ("uuid", "UUID", "lambda arg: quarel_standin.clr_classify(arg)",
             "ok"),
        ]
        for module, name, call, expected in cases:
            with self.subTest(module + "." + name, call=call):
                out = self.run_child("""
                    import importlib, quarel_standin, quarel_standin_gen
                    quarel_standin_gen.use_overrides(False)
                    guid_call = mm.set_document_id_as_guid
                    module = importlib.import_module(%r)
                    class Leaving(object):
                        armed = []
                        @property
                        def __class__(self):
                            # read by the first class's own test
                            caller = sys._getframe(1).f_code.co_name
                            if Leaving.armed and caller == "__instancecheck__":
                                del Leaving.armed[:]
                                delattr(module, %r)
                                gc.collect()
                            return Leaving
                    original = getattr(module, %r)
                    setattr(module, %r, tuple(abc.ABCMeta("C%%d" %% i, (), {}) for i in range(31)))
                    Leaving.armed.append(1)
                    print(outcome(%s, Leaving()))
                    print(Leaving.armed)
                    setattr(module, %r, original)
                """ % (module, name, name, name, call, name))
                self.assertTrue(out[0].startswith(expected), out)
                self.assertEqual(out[1], "[]")


if __name__ == "__main__":
    unittest.main()
