"""The module on the real .NET runtime: start-up with the real folders, a
wrapped call through a real delegate, and the start-up failures the real
runtime reports with its own codes.

Run by scripts/pyrun with RUZUVUD_PLATFORM=coreclr: the host finds the real
runtime's folder and the wrapper assembly in C#.  Each start runs in a child
interpreter (support.run_python)."""
import os
import re
import shutil
import subprocess
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))

import support  # noqa: E402

RUNTIME = os.path.join(support.RUNTIME_ROOT, "netcore2.0")
ASSEMBLIES = os.path.join(support.ASSEMBLY_ROOT, "quarel")
APPS = "%s:%s" % (ASSEMBLIES, RUNTIME)
LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1007)"
# The runtime's own codes, as the host's messages show them (signed).
TYPE_LOAD = -2146233054          # 0x80131522, COR_E_TYPELOAD
MISSING_METHOD = -2146233069     # 0x80131513, COR_E_MISSINGMETHOD
AMBIGUOUS = 0x8000211D - 2 ** 32  # an overloaded name
NOT_BOUND = ("TypeError: While initializing the host for the '%s (Assembly=WrpInterop.Quarel"
             ".Ruzuvud)' type, an error occurred - Method '%s' not found (error=%d)")
EXCHANGE = "Quarel.WrpGen.Interop.ExchangeHost"
COLOR_YUV = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpCs_ColorYUV_B09D477A"
CALL_COLOR_YUV = """
try:
    import quarel.ruzuvud
    from quarel.ruzuvud.magicwand import ColorYUV
    ColorYUV(1, 2, 3)
except BaseException as e:
    print("%s: %s" % (type(e).__name__, e))
"""


def trace_lines(stdout):
    assert stdout == "" or stdout.endswith("\r\n"), repr(stdout[-40:])
    return stdout.split("\r\n")[:-1]


def mapped_files(pid_code):
    """Python lines that print the files mapped into the child, one a line,
    after a marker."""
    return pid_code + """
print("--maps--")
with open("/proc/self/maps") as f:
    for path in sorted(set(l.split()[-1] for l in f if "/" in l)):
        print(path)
"""


def compile_assembly(testcase, sources, edit=None):
    """A folder holding a wrapper assembly compiled with mcs from the C#
    files given, the text of each changed by `edit` first, with the build's
    native/ (the stand-in's CLR side) beside it."""
    folder = support.mkdtemp(testcase)
    quarel = os.path.join(folder, "quarel")
    os.mkdir(quarel)
    os.symlink(os.path.join(ASSEMBLIES, "native"), os.path.join(quarel, "native"))
    files = []
    for path in sources:
        with open(path) as f:
            text = f.read()
        if edit is not None:
            text = edit(path, text)
        target = os.path.join(folder, os.path.basename(path))
        with open(target, "w") as f:
            f.write(text)
        files.append(target)
    subprocess.check_call(["mcs", "-nologo", "-target:library", "-unsafe",
                           "-out:" + os.path.join(quarel, "WrpInterop.Quarel.Ruzuvud.dll")] + files)
    return folder


def assembly_sources():
    folder = os.path.join(TOP, "coreclr", "assembly")
    hand = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".cs"))
    generated = []
    for root, _, names in os.walk(os.path.join(support.BUILD_DIR, "coreclr", "generated")):
        generated += [os.path.join(root, n) for n in names if n.endswith(".cs")]
    return hand + sorted(generated)


CALLS = """
import quarel.ruzuvud
from quarel.ruzuvud.magicwand import ColorYUV
made = ColorYUV(1, 2, -3)
print(made.y, made.u, made.v)
print(ColorYUV().y, ColorYUV().u)
print(str(made))
copy = ColorYUV._cast_to(made).value
print(type(copy).__name__, copy.v, copy is made)
print(ColorYUV._is_assignable(made), ColorYUV._is_assignable(None))
print(copy == made, copy == ColorYUV(1, 2, 3), ColorYUV() == ColorYUV())
# a value made without arguments reads as one made of zeros, and equals it
zeros = ColorYUV(0, 0, 0)
print(ColorYUV() == zeros, hash(ColorYUV()) == hash(zeros), ColorYUV() in {zeros},
      ColorYUV._cast_to(ColorYUV()).value == zeros, ColorYUV(0, 0, 1) == zeros)
"""


class StartTest(unittest.TestCase):

    def test_trace_shows_the_real_folders_and_the_real_runtime_is_mapped(self):
        res = support.run_python(mapped_files("import quarel.ruzuvud\n"),
                                 env={"COREHOST_TRACE": "1"})
        self.assertEqual(res.returncode, 0, res)
        trace, _, maps = res.stdout.partition("--maps--\n")
        exe = os.path.realpath(sys.executable)
        self.assertEqual(trace_lines(trace), [
            "CLR host tracing enabled",
            "Initializing .NET Core host...",
            "NETCORE_DIR: '%s'" % RUNTIME,
            "PRODUCT_ASSEMBLY_DIR: '%s'" % APPS,
            "Loading: '%s/%s'" % (RUNTIME, support.WRAPPER_LIB),
            "Try get module...",
            "No existed module...",
            "wrap dll loaded",
            "Loading2: '%s/libcoreclr.so'" % RUNTIME,
            ".NET Core host ready.",
            "Creating default AppDomain...",
            "APP_PATH: '%s'" % APPS,
            "APP_NI_PATHS: '%s'" % APPS,
            "NATIVE_DLL_SEARCH_DIRECTORIES: '%s'" % APPS,
            "HOST_EXE_PATH: '%s'" % exe,
            "Default AppDomain ready.",
        ])
        # the runtime that runs is the real one, with its own library beside it
        mapped = set(maps.splitlines())
        real = os.path.realpath(os.path.join(RUNTIME, "libcoreclr.so"))
        self.assertNotEqual(real, os.path.join(RUNTIME, "libcoreclr.so"))
        for name in ("libcoreclr.so", "System.Private.CoreLib.dll"):
            path = os.path.join(RUNTIME, name)
            self.assertTrue({path, os.path.realpath(path)} & mapped, (name, sorted(mapped)))
        self.assertIn(os.path.join(RUNTIME, support.WRAPPER_LIB), mapped)

    def test_the_runtime_shuts_down_at_exit(self):
        res = support.run_python("import quarel.ruzuvud\nprint('end')",
                                 env={"COREHOST_TRACE": "1"})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.replace("\r\n", "\n").splitlines()[-3:],
                         ["end", "Shutdowning .NET Core host...", ".NET Core host is down: 0"])


class CallTest(unittest.TestCase):

    def test_wrapped_calls_answer_as_on_the_stand_in(self):
        """The same calls on both platforms: the real runtime runs the C#
        wrapper class of ColorYUV through its delegates."""
        real = support.run_python(CALLS)
        standin_env = {
            "NETCORE_WRAPPER_NETCORE_DIR_quarel": os.path.join(support.BUILD_DIR, "runtime"),
            "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": os.path.join(support.BUILD_DIR, "assemblies"),
        }
        standin = support.run_python(CALLS, env=standin_env)
        self.assertEqual(real.returncode, 0, real)
        self.assertEqual(standin.returncode, 0, standin)
        self.assertEqual(real.stdout, standin.stdout)
        self.assertEqual(real.stdout.splitlines()[0], "1.0 2.0 -3.0")

    def test_exceptions_arrive_once_the_runtime_folder_cannot_be_read(self):
        """A process that gives up its rights after start-up (or whose
        runtime folder goes) still gets each CLR exception with its type
        and message: the runtime loads framework files when first needed,
        and the way of an exception needs them."""
        root = support.mkdtemp(self)
        folder = os.path.join(root, "netcore2.0")
        os.mkdir(folder)
        for name in os.listdir(RUNTIME):
            os.symlink(os.path.join(RUNTIME, name), os.path.join(folder, name))
        missing = os.path.join(root, "missing.bmp")
        res = support.run_python("""
import os
import quarel.ruzuvud as r
from quarel.ruzuvud.magicwand import ColorYUV
print(ColorYUV(1, 2, 3).u)
os.rename(%r, %r)
try:
    r.Image.load(%r)
except RuntimeError as e:
    print(e)
""" % (folder, os.path.join(root, "gone"), missing),
            env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        self.assertEqual(res.stdout.splitlines(), [
            "2.0", "Proxy error(System.IO.FileNotFoundException): Could not find file '%s'." % missing])


class ForkTest(unittest.TestCase):

    def test_a_forked_child_exits(self):
        # the child of a fork has the runtime's memory but none of its
        # threads: its exit does not wait for them
        res = support.run_python("""
            import os, sys, time
            import quarel.ruzuvud
            from quarel.ruzuvud.magicwand import ColorYUV
            ColorYUV(1, 2, 3)
            pid = os.fork()
            if pid == 0:
                sys.exit(7)
            for _ in range(1000):
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    print(os.WEXITSTATUS(status))
                    break
                time.sleep(0.05)
            else:
                os.kill(pid, 9)
                print("the child still ran after 50 s")
        """.replace("\n            ", "\n"), timeout=120)
        self.assertEqual((res.returncode, res.stdout.strip()), (0, "7"), res)


class StartFailureTest(unittest.TestCase):
    """What the real runtime answers when start-up cannot complete: the
    import fails with the host's messages and the runtime's codes, and the
    process goes on."""

    def import_chain(self, env, prelude=""):
        res, chain = support.import_chain(env=env, prelude=prelude)
        self.assertEqual(res.returncode, 3, res)
        return res, chain

    def test_missing_wrapper_assembly(self):
        # named before the runtime looks for it, where it would look first
        # (the runtime folder, the only application folder left)
        empty = support.mkdtemp(self)
        res, chain = self.import_chain({"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": empty})
        self.assertEqual(chain, [LOAD, "RuntimeError: Runtime file not loadable (missing): '%s'"
                                 % os.path.join(support.RUNTIME_DIR,
                                                "WrpInterop.Quarel.Ruzuvud.dll")], res)

    def test_service_class_or_method_not_in_the_assembly(self):
        def without_class(path, text):
            return text.replace("class ExchangeHost", "class ExchangeHostGone")

        def without_method(path, text):
            return text.replace("__Ptr BoxStcTarget(", "__Ptr BoxStcTargetGone(")

        def overloaded(path, text):
            # a name the runtime cannot bind: two methods have it
            return text.replace("    public static void InitServices() {",
                                "    public static void InitServices(int unused) {\n    }\n\n"
                                "    public static void InitServices() {")
        cases = [
            ("class", without_class, NOT_BOUND % (EXCHANGE, "GetTypeName", TYPE_LOAD)),
            ("method", without_method, NOT_BOUND % (EXCHANGE, "BoxStcTarget", MISSING_METHOD)),
            ("overloaded", overloaded,
             NOT_BOUND % (EXCHANGE, "InitServices", AMBIGUOUS)),
        ]
        for what, edit, cause in cases:
            with self.subTest(what):
                folder = compile_assembly(self, assembly_sources(), edit)
                res, chain = self.import_chain({"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": folder})
                self.assertEqual(chain, [LOAD, cause], res)

    def test_generated_class_without_a_method(self):
        def edit(path, text):
            return text.replace("double get_V(", "double get_V_gone(")
        folder = compile_assembly(self, assembly_sources(), edit)
        res = support.run_python(CALL_COLOR_YUV, env={"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": folder})
        self.assertEqual(res.returncode, 0, res)
        self.assertIn("While initializing the host for the 'WrpNs_Quarel.WrpNs_Ruzuvud."
                      "WrpNs_MagicWand.WrpCs_ColorYUV_B09D477A (Assembly=WrpInterop.Quarel.Ruzuvud)'"
                      " type, an error occurred - Method 'get_V' not found (error=%d)"
                      % MISSING_METHOD, res.stdout)

    def test_a_release_through_the_forwarder_answers_as_the_direct_one(self):
        """An assembly that names no native entry in place of a method (no
        Direct class) has the module release through the C# forwarder of
        FreeInstance, whose failures arrive as those of the native entry
        the wrapper assembly names."""
        import test_services

        edited = []

        def edit(path, text):
            changed = text.replace("public static class Direct {", "static class NoDirect {")
            if changed != text:
                edited.append(os.path.basename(path))
            return changed
        folder = compile_assembly(self, assembly_sources(), edit)
        self.assertEqual(edited, ["Core.cs"])
        res = support.run_python(test_services.RELEASES,
                                 env={"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": folder})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), test_services.RELEASED, res)

    def test_a_class_whose_native_side_lacks_a_method_fails_naming_it(self):
        """The C# class binds every method of its class at its first use: a
        method the native side does not have fails every call of the class
        with the type initializer's exception, which names it."""
        def edit(path, text):
            return text.replace('"get_V"', '"get_V_gone"')
        folder = compile_assembly(self, assembly_sources(), edit)
        res = support.run_python(CALL_COLOR_YUV, env={"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": folder})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines()[0],
                         "RuntimeError: Proxy error(System.TypeInitializationException): The type "
                         "initializer for '%s' threw an exception. (System.MissingMethodException: "
                         "the stand-in runtime has no method 'get_V_gone' of '%s' (Assembly="
                         "WrpInterop.Quarel.Ruzuvud))" % (COLOR_YUV, COLOR_YUV), res)

    def test_an_assembly_without_its_native_side_fails_the_import_naming_it(self):
        """The wrapper assembly copied without native/, beside it in its own
        folder or into the runtime's folder, or with a native/ that lacks the
        stand-in's assembly: the C# side cannot start, and the import (each
        attempt) fails naming the file it looked for."""
        alone = compile_assembly(self, assembly_sources())
        os.remove(os.path.join(alone, "quarel", "native"))
        part = compile_assembly(self, assembly_sources())
        native = os.path.join(part, "quarel", "native")
        os.remove(native)
        os.mkdir(native)
        os.symlink(os.path.join(ASSEMBLIES, "native", "libstandin-clr.so"),
                   os.path.join(native, "libstandin-clr.so"))
        library = os.path.join(native, "WrpInterop.Quarel.Ruzuvud.so")
        root = support.mkdtemp(self)
        runtime = os.path.join(root, "netcore2.0")
        os.mkdir(runtime)
        for name in os.listdir(RUNTIME):
            os.symlink(os.path.join(RUNTIME, name), os.path.join(runtime, name))
        shutil.copy(os.path.join(alone, "quarel", "WrpInterop.Quarel.Ruzuvud.dll"), runtime)
        empty = support.mkdtemp(self)
        os.mkdir(os.path.join(empty, "quarel"))
        again = """
            print("again")
            try:
                import quarel.ruzuvud as r
                print(r.Image.load("/nonexistent.png"))
            except BaseException as e:
                chain(e)
        """
        def no_runtime(where):
            return ("System.DllNotFoundException: cannot load the stand-in runtime '%s': no such "
                    "file" % os.path.join(where, "native", "libstandin-clr.so"))
        cases = [
            ("alone", {"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": alone},
             no_runtime(os.path.join(alone, "quarel"))),
            ("in the runtime folder", {"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": empty,
                                       "NETCORE_WRAPPER_NETCORE_DIR_quarel": root},
             no_runtime(runtime)),
            ("a part of native/", {"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": part},
             "System.IO.FileLoadException: the stand-in runtime cannot load the assembly '%s' "
             "(-210)" % library),
        ]
        for what, env, missing in cases:
            with self.subTest(what):
                cause = ("RuntimeError: Proxy error(System.TypeInitializationException): The type "
                         "initializer for '%s' threw an exception. (%s)" % (EXCHANGE, missing))
                res, chain = support.import_chain(env=env, epilogue=again)
                self.assertEqual(res.returncode, 3, res)
                self.assertEqual(chain, [LOAD, cause, "again", LOAD, cause], res)
                self.assertEqual(res.stderr, "", res)

    def test_no_usable_icu_is_a_start_up_error_not_an_abort(self):
        res, chain = self.import_chain({"CLR_ICU_VERSION_OVERRIDE": "99.9"})
        self.assertEqual(chain[0], LOAD, res)
        self.assertTrue(chain[1].startswith("RuntimeError: coreclr_initialize failed (0x80070002) "
                                            "[<APP_DOMAIN_NAME>='QuarelCLRHostDomain',"), res)
        self.assertIn("CLR_ICU_VERSION_OVERRIDE=99.9 names no ICU that loads", res.stderr)

    def test_icu_found_or_named_starts_the_runtime(self):
        call = "from quarel.ruzuvud.magicwand import ColorYUV\nprint(ColorYUV(7, 8, 9).u)\n"
        cases = [
            ("found", {}),
            ("named", {"CLR_ICU_VERSION_OVERRIDE": self.installed_icu()}),
        ]
        for what, env in cases:
            with self.subTest(what):
                res = support.run_python(call, env=env)
                self.assertEqual((res.returncode, res.stdout), (0, "8.0\n"), res)

    @staticmethod
    def installed_icu():
        for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"):
            if os.path.isdir(folder):
                for name in sorted(os.listdir(folder)):
                    m = re.match(r"^libicuuc\.so\.(\d+\.\d+)$", name)
                    if m:
                        return m.group(1)
        raise unittest.SkipTest("no ICU found")

    def test_runtime_with_another_assembly_as_its_core_library(self):
        """The real runtime's own refusal, passed on as its code: the core
        library is a whole PE file (a missing or cut one is named before
        the start), but another assembly."""
        root = support.mkdtemp(self)
        folder = os.path.join(root, "netcore2.0")
        os.mkdir(folder)
        for name in os.listdir(RUNTIME):
            source = os.path.join(RUNTIME, name if name != "System.Private.CoreLib.dll"
                                  else "mscorlib.dll")
            os.symlink(source, os.path.join(folder, name))
        res, chain = self.import_chain({"NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        self.assertEqual(chain[0], LOAD, res)
        self.assertRegex(chain[1], r"^RuntimeError: coreclr_initialize failed \(0x8[0-9a-f]{7}\) ")


class FamilyTest(unittest.TestCase):
    """A sibling that hosted the runtime first: the module neither loads the
    runtime nor creates the AppDomain, and binds through it."""

    # The sibling modules come first, as they would in a sibling's own
    # start; it then hosts the runtime through the wrapper library.
    SIBLING = """
import ctypes, os, sys
import quarel.mirrorlib, quarel.streamlib, quarel.collectlib, quarel.baselib
runtime = %r
wrap = ctypes.CDLL(os.path.join(runtime, %r), mode=os.RTLD_NOW | os.RTLD_GLOBAL)
assert wrap.coreclr_wrap_load(os.path.join(runtime, "libcoreclr.so").encode()) == 1
apps = (%r).encode()
keys = (ctypes.c_char_p * 5)(b"TRUSTED_PLATFORM_ASSEMBLIES", b"APP_PATHS", b"APP_NI_PATHS",
                             b"NATIVE_DLL_SEARCH_DIRECTORIES", b"AppDomainCompatSwitch")
values = (ctypes.c_char_p * 5)(b"", apps, apps, apps, b"UseLatestBehaviorWhenTFMNotSpecified")
print("sibling", wrap.coreclr_wrap_initialize(sys.executable.encode(), b"Sibling", 5, keys, values))
"""

    def sibling_then_module(self, library, more=""):
        code = (self.SIBLING % (RUNTIME, library, APPS) + more +
                "from quarel.ruzuvud.magicwand import ColorYUV\n"
                "print(ColorYUV(4, 5, 6).v)\n")
        res = support.run_python(code, env={"COREHOST_TRACE": "1"})
        lines = res.stdout.replace("\r\n", "\n").splitlines()
        self.assertEqual(lines[0], "sibling 0", res)
        return res, lines

    def test_module_uses_the_runtime_a_sibling_started(self):
        res, lines = self.sibling_then_module(support.WRAPPER_LIB)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(lines[-1], "6.0", res)
        self.assertIn("Using existed module...", lines, res)
        for line in ("Loading2: '%s/libcoreclr.so'" % RUNTIME, "Creating default AppDomain...",
                     "Shutdowning .NET Core host..."):
            self.assertNotIn(line, lines, res)

    def test_module_binds_through_the_twin_that_hosts(self):
        """The sibling hosted through the debug twin and had the release
        library loaded too, without starting anything through it: the
        module's copy finds the AppDomain and binds through the twin."""
        res, lines = self.sibling_then_module(
            support.WRAPPER_DEBUG_LIB,
            "ctypes.CDLL(os.path.join(runtime, %r), mode=os.RTLD_NOW | os.RTLD_GLOBAL)\n"
            % support.WRAPPER_LIB)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(lines[-1], "6.0", res)
        self.assertIn("Using existed module...", lines, res)
        self.assertNotIn("Creating default AppDomain...", lines, res)

    def test_no_second_app_domain_beside_the_twin_that_hosts(self):
        """A sibling hosted through the debug twin: the module's own copy of
        the release library is a first load, and the runtime refuses the
        second AppDomain it asks for with its own code."""
        res, lines = self.sibling_then_module(support.WRAPPER_DEBUG_LIB)
        self.assertEqual(res.returncode, 1, res)
        self.assertIn("RuntimeError: coreclr_initialize failed (0x80131022) "
                      "[<APP_DOMAIN_NAME>='QuarelCLRHostDomain',", res.stderr)


if __name__ == "__main__":
    unittest.main()
