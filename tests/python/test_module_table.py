"""Every module of the package tree can be imported by its dotted name: start-up
enters each one in sys.modules (the generic module excepted), and a failed
import leaves none of the entries behind."""
import glob
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import unittest

import support

LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (%d)"
INJ = "MemoryError: injected failure: %s"
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
MODEL_PATH = os.path.join(support.BUILD_DIR, "generated", "model.json")
INTERNAL = ["quarel.ruzuvud._wrpgen", "quarel.ruzuvud._wrpgen._interop"]
# The test build's own modules, built by its start-up too.
TEST_BUILD = ["quarel.ruzuvud._wrpgen._interop._testhooks_objects",
              "quarel.ruzuvud._wrpgen._testhooks", "quarel.ruzuvud._wrpgen._testenums"]

# The test build's hooks, as paths from the root; the shipped module has none.
TEST_HOOKS = ["_wrpgen._testhooks", "_wrpgen._testenums", "_wrpgen._interop._testhooks_objects",
              "_wrpgen._interop._StreamWrapper._rzv_probe_convert",
              "_wrpgen._interop._StreamWrapper._rzv_probe_result",
              "_wrpgen._interop._StreamWrapper._rzv_probe_group",
              "_wrpgen._interop._StreamWrapper._rzv_probe_file_tests"]

# Walks the tree from the root through the attributes that are modules named
# "<parent>.<attribute>" and prints, as JSON, each module's name and whether
# sys.modules and importlib.import_module give that very module.
WALK = """
import importlib, json, sys, types
import quarel.ruzuvud as root
found = {}
def imported(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None
def walk(module):
    for key, value in vars(module).items():
        if isinstance(value, types.ModuleType) and value.__name__ == module.__name__ + "." + key:
            found[value.__name__] = [sys.modules.get(value.__name__) is value,
                                     imported(value.__name__) is value]
            walk(value)
walk(root)
print(json.dumps({"found": found, "left": sorted(m for m in sys.modules
                                                 if m.startswith("quarel.ruzuvud."))}))
"""


def seams_env(point=None):
    env = {"PYTHONPATH": os.pathsep.join([SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
    if point:
        env["RZV_TEST_FAIL"] = point
    return env


def described_modules():
    """The modules below the root that the description declares."""
    with open(MODEL_PATH) as f:
        model = json.load(f)
    return model, sorted(m["name"] for m in model["modules"] if m["name"] != "quarel.ruzuvud")


def walk(env=None, prelude=""):
    res = support.run_python(prelude + WALK, env=env)
    lines = res.stdout.splitlines()
    return res, (json.loads(lines[-1]) if res.returncode == 0 and lines else None)


def check_tree(test, res, out):
    """Every described module and the internal ones are entered, and are the
    modules the attributes hold; the generic module is not entered."""
    _, described = described_modules()
    test.assertIsNotNone(out, res)
    extra = TEST_BUILD if "quarel.ruzuvud._wrpgen._testhooks" in out["found"] else []
    expected = sorted(described + INTERNAL + extra)
    test.assertEqual(sorted(out["found"]), sorted(expected + ["quarel.ruzuvud._wrpgen._generic"]))
    entered = {name: flags for name, flags in out["found"].items()
               if name != "quarel.ruzuvud._wrpgen._generic"}
    test.assertEqual(entered, {name: [True, True] for name in expected})
    # the generic module is reached through its parent only
    test.assertEqual(out["found"]["quarel.ruzuvud._wrpgen._generic"], [False, False])
    test.assertEqual(out["left"], expected)


class ModuleTableTest(unittest.TestCase):

    def test_every_module_of_the_tree_is_entered(self):
        res, out = walk()
        check_tree(self, res, out)

    def test_only_the_test_build_carries_the_test_hooks(self):
        cases = [("shipped module", None, [])]
        if os.path.isdir(SEAMS_DIR):
            cases.append(("test build", seams_env(), TEST_HOOKS))
        for label, env, expected in cases:
            with self.subTest(label):
                # each step looks in the object's own namespace, not in its bases
                res = support.run_python("""
                    import quarel.ruzuvud as r
                    def holds(path):
                        obj = r
                        for part in path.split("."):
                            if part not in vars(obj):
                                return False
                            obj = vars(obj)[part]
                        return True
                    print([path for path in %r if holds(path)])
                """ % TEST_HOOKS, env=env)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.strip(), repr(expected), res)

    def test_the_module_files_export_their_init_function_and_the_parser_switch_only(self):
        # What ctypes or a program could find in the file by name, the
        # implementation's own names aside: the C++ library's template
        # instances (_Z...) and the sanitizer's (__...); and what the CLR
        # side's native code looks up around a call that blocks.
        nm = shutil.which("nm")
        if nm is None:
            self.skipTest("no nm on this machine")
        files = [("shipped module", importlib.util.find_spec("quarel.ruzuvud").origin)]
        if os.path.isdir(SEAMS_DIR):
            files += [("test build", path)
                      for path in glob.glob(os.path.join(SEAMS_DIR, "quarel", "ruzuvud.*.so"))]
        for label, path in files:
            with self.subTest(label):
                out = subprocess.check_output([nm, "-D", "--defined-only", path],
                                              universal_newlines=True)
                names = sorted(name for name in (line.split()[-1] for line in out.splitlines())
                               if not name.startswith(("_Z", "__")))
                self.assertEqual(names, ["PyInit_ruzuvud", "ruzuvud_clr_lets_go",
                                         "ruzuvud_clr_runs_handlers", "ruzuvud_clr_takes_back",
                                         "ruzuvud_clr_wait_begins",
                                         "ruzuvud_clr_wait_ends", "rzv_gen_parser_only"])

    def test_import_statement_forms_in_a_fresh_interpreter(self):
        cases = [
            ("import quarel.ruzuvud.imageoptions\n"
             "print(quarel.ruzuvud.imageoptions is quarel.ruzuvud.imageoptions)",
             "True"),
            ("import quarel.ruzuvud.fileformats.png as png\nprint(png.__name__)",
             "quarel.ruzuvud.fileformats.png"),
            ("from quarel.ruzuvud.xmp import IHasXmpData\nprint(IHasXmpData)",
             "<class 'quarel.ruzuvud.xmp.IHasXmpData'>"),
            ("from quarel.ruzuvud.fileformats import png, jpeg\nprint(png.__name__, jpeg.__package__)",
             "quarel.ruzuvud.fileformats.png quarel.ruzuvud.fileformats"),
            ("import importlib\n"
             "m = importlib.import_module('quarel.ruzuvud.orvbuilder.dib')\n"
             "import quarel.ruzuvud\nprint(m is quarel.ruzuvud.orvbuilder.dib)",
             "True"),
            ("from quarel.ruzuvud._wrpgen._interop import _StreamWrapper\nprint(_StreamWrapper)",
             "<class 'quarel.ruzuvud._wrpgen._interop._StreamWrapper'>"),
            ("from quarel.ruzuvud.imageoptions import *\nprint('MultipageCreateOptions' in dir())",
             "True"),
        ]
        for code, expected in cases:
            with self.subTest(code.splitlines()[0]):
                res = support.run_python(code)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.strip(), expected, res)

    def test_the_generic_module_is_not_importable_by_name(self):
        res = support.run_python("""
            import quarel.ruzuvud
            try:
                import quarel.ruzuvud._wrpgen._generic
            except ImportError as e:
                print(type(e).__name__)
        """)
        self.assertEqual(res.stdout.strip(), "ModuleNotFoundError", res)

    def test_members_of_child_module_enumerations_pickle_by_reference(self):
        model, _ = described_modules()
        def last_canonical(members):
            # an alias pickles as the member it names, so take the last name
            # that is the first for its value
            first = {}
            for name, value in members:
                first.setdefault(value, name)
            return [n for n, v in members if first[v] == n][-1]
        # an enumeration nested in a type is reached through it ("Owner.Kind")
        members = [(e["module"], e.get("qualname") or e["name"], last_canonical(e["members"]))
                   for e in model["enums"] if e["module"] != "quarel.ruzuvud"]
        env = None
        if os.path.isdir(SEAMS_DIR):
            # the test build's own child module holds an enumeration
            members.append(("quarel.ruzuvud._wrpgen._testenums", "Level", "HIGH"))
            env = seams_env()
        if not members:
            self.skipTest("no child module has an enumeration")
        # one interpreter pickles every member, a fresh one unpickles them:
        # the first load imports the tree by its module name alone
        dumped = support.run_python("""
            import importlib, json, pickle, sys
            import quarel.ruzuvud
            out = []
            for module, enum, member in json.loads(%r):
                E = importlib.import_module(module)
                for part in enum.split("."):
                    E = getattr(E, part)
                out.append(pickle.dumps(getattr(E, member), 2).hex())
            sys.stdout.write(json.dumps(out))
        """ % json.dumps(members), env=env)
        self.assertEqual(dumped.returncode, 0, dumped)
        pickles = json.loads(dumped.stdout)
        self.assertEqual(len(pickles), len(members), dumped)
        loaded = support.run_python("""
            import importlib, json, pickle, sys
            out = []
            for data, (module, enum, member) in zip(*json.loads(%r)):
                m = pickle.loads(bytes.fromhex(data))
                E = importlib.import_module(module)
                for part in enum.split("."):
                    E = getattr(E, part)
                out.append("%%s %%s" %% (m is getattr(E, member), m.name))
            sys.stdout.write(json.dumps(out))
        """ % json.dumps([pickles, members]), env=env)
        self.assertEqual(loaded.returncode, 0, loaded)
        results = json.loads(loaded.stdout)
        self.assertEqual(len(results), len(members), loaded)
        for (module, enum, member), data, result in zip(members, pickles, results):
            with self.subTest("%s.%s.%s" % (module, enum, member)):
                self.assertIn(module.encode(), bytes.fromhex(data))
                self.assertEqual(result, "True %s" % member)


# For every module of the tree in sys.modules: whether its spec has its name,
# the root's loader and origin, its "__path__" as search locations and its
# loader as "__loader__", and whether find_spec gives it; then, for each name
# of CASES, what reload gives and what it leaves of the module.
SPECS = """
import importlib, importlib.util, json, sys
import quarel.ruzuvud as root
out = {"specs": {}, "cases": {}}
for name, m in sorted(sys.modules.items()):
    if name.startswith("quarel.ruzuvud."):
        s = m.__spec__
        out["specs"][name] = [s.name == name, s.loader == root.__spec__.loader,
                              s.origin == root.__spec__.origin,
                              s.submodule_search_locations is m.__dict__.get("__path__"),
                              m.__loader__ is s.loader, importlib.util.find_spec(name) is s]
for name in CASES:
    m = sys.modules[name]
    spec, before = m.__spec__, dict(vars(m))
    again = importlib.reload(m)
    out["cases"][name] = [again is m, m.__spec__ is spec, vars(m) == before,
                          m.__package__, m.__dict__.get("__path__", "none"), spec.parent]
out["missing"] = importlib.util.find_spec("quarel.ruzuvud.fileformats.nothing") is None
print(json.dumps(out))
"""


class ModuleSpecTest(unittest.TestCase):
    """Every module entered has a spec, which find_spec answers and reload
    uses without changing the module."""

    def test_specs_find_spec_and_reload(self):
        cases = {
            # a package module, a leaf below it, a leaf of the root
            "quarel.ruzuvud.fileformats":
                ["quarel.ruzuvud.fileformats", [], "quarel.ruzuvud.fileformats"],
            "quarel.ruzuvud.fileformats.png":
                ["quarel.ruzuvud.fileformats", "none", "quarel.ruzuvud.fileformats"],
            "quarel.ruzuvud.imageoptions": ["quarel.ruzuvud", "none", "quarel.ruzuvud"],
        }
        res = support.run_python("CASES = %r\n" % sorted(cases) + SPECS)
        self.assertEqual(res.returncode, 0, res)
        out = json.loads(res.stdout.splitlines()[-1])
        _, described = described_modules()
        self.assertEqual(sorted(out["specs"]), sorted(described + INTERNAL))
        for name, flags in out["specs"].items():
            with self.subTest(name):
                self.assertEqual(flags, [True] * 6)
        for name, attributes in cases.items():
            with self.subTest(name):
                self.assertEqual(out["cases"][name], [True, True, True] + attributes)
        self.assertIs(out["missing"], True)



class ModuleFinderTest(unittest.TestCase):
    """The module's finder, last on sys.meta_path, is asked about every name
    the import system's own finders do not know: it answers None for each
    that is not a module of the tree, so such an import fails as it would
    without the module."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud.imageoptions
        cls.finder = [f for f in sys.meta_path if getattr(f, "__name__", "") == "_ModuleFinder"][0]
        cls.imageoptions = quarel.ruzuvud.imageoptions

    def test_a_name_of_no_module_fails_to_import_as_not_found(self):
        import importlib.util
        for name in ["x\udc80", "quarel.ruzuvud.x\udc80", "no_such_module_of_any_kind"]:
            with self.subTest(ascii(name)):
                with self.assertRaises(ModuleNotFoundError):
                    importlib.import_module(name)
                with self.assertRaises(ImportError):
                    __import__(name)
                self.assertIsNone(importlib.util.find_spec(name))

    def test_the_finder_answers_none_for_every_other_name(self):
        class Name(str):
            def __hash__(self):
                raise AssertionError("the finder ran the name's __hash__")

            def __eq__(self, other):
                raise AssertionError("the finder ran the name's __eq__")
        cases = ["x\udc80", Name("quarel.ruzuvud.\udc80"), "quarel.ruzuvud._wrpgen._generic",
                 "sys", 42, None, b"quarel.ruzuvud.imageoptions"]
        for name in cases:
            with self.subTest(ascii(name)):
                self.assertIsNone(self.finder.find_spec(name))
                self.assertIsNone(self.finder.find_spec(name, None, None))
        # a str subclass that spells a module's name names that module
        self.assertIs(self.finder.find_spec(Name("quarel.ruzuvud.imageoptions")),
                      self.imageoptions.__spec__)


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class FailedImportTest(unittest.TestCase):

    def test_a_failed_import_leaves_no_entry(self):
        cases = [
            # the first entry, the last one of the root module's step, and
            # the entries of the internal package's step
            ("modules.add:quarel.ruzuvud.orvbuilder", [LOAD % -1006]),
            ("modules.add:quarel.ruzuvud.xmp.types", [LOAD % -1006]),
            ("modules.add:quarel.ruzuvud._wrpgen", [LOAD % -1005]),
            ("modules.add:quarel.ruzuvud._wrpgen._interop", [LOAD % -1005]),
            ("modules.add:quarel.ruzuvud._wrpgen._testenums", [LOAD % -1005]),
            # steps after every entry is made
            ("versiontype.add", [LOAD % -1004]),
            ("_BACKWARD_COMPATIBILITY_THRESHOLD", [LOAD % -1019]),
        ]
        for point, reports in cases:
            with self.subTest(point):
                res, chain = support.import_chain(env=seams_env(point), epilogue="""
print("left:", sorted(m for m in sys.modules if m.startswith("quarel.ruzuvud")))
""")
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain, reports + [INJ % point, "left: []"], res)

    def test_a_failed_import_leaves_no_finder_and_a_later_one_gives_specs(self):
        epilogue = """
import importlib.util, os
def finders():
    return [f.__name__ for f in sys.meta_path if f.__module__.startswith("quarel.ruzuvud")]
print("finders:", finders())
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud.fileformats.png as png
print("again:", finders(), importlib.util.find_spec(png.__name__) is png.__spec__,
      importlib.reload(png) is png)
failed = False
"""
        cases = [
            # the module spec of the root's second child, after the finder came; one
            # of the internal package's step; a step after every spec is made
            ("modules.spec:quarel.ruzuvud.asynctask", LOAD % -1006),
            ("modules.spec:quarel.ruzuvud._wrpgen._interop", LOAD % -1005),
            ("versiontype.add", LOAD % -1004),
        ]
        for point, report in cases:
            with self.subTest(point):
                res, chain = support.import_chain(env=seams_env(point), epilogue=epilogue)
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(chain, [report, INJ % point, "finders: []",
                                         "again: ['_ModuleFinder'] True True"], res)

    def test_a_later_attempt_enters_every_module(self):
        res, out = walk(env=seams_env(), prelude="""
import os
try:
    os.environ["RZV_TEST_FAIL"] = "modules.add:quarel.ruzuvud._wrpgen._interop"
    import quarel.ruzuvud
except ImportError:
    pass
os.environ.pop("RZV_TEST_FAIL")
""")
        check_tree(self, res, out)
        self.assertIn("quarel.ruzuvud._wrpgen._testenums", out["found"])


if __name__ == "__main__":
    unittest.main()
