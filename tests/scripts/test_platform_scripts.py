"""The platform that scripts/pyrun --env and scripts/example run on, and
the sanitizer options pyrun gives each.

Both run here in a checkout of their own with a build folder as the build
leaves it (the module's file, the recorded interpreter, each platform's
runtime folder with its wrapper library), made of empty files: the
interpreter is a script that prints what it was started with, and
scripts/example finds a cmake that records its calls and makes that folder,
and an install-deps that has nothing to do."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What the scripts read from the caller: a test starts without them.
CLEARED = ("RUZUVUD_PLATFORM", "RUZUVUD_BUILD_DIR", "NETCORE_WRAPPER_NETCORE_DIR_quarel",
           "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel", "PYTHONPATH", "RZV_JOBS", "COREHOST_TRACE",
           "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")
# The interpreter: one line of what a program would see.
INTERPRETER = """#!/bin/sh
echo "ran $* | $RUZUVUD_PLATFORM | $NETCORE_WRAPPER_NETCORE_DIR_quarel | \
$NETCORE_WRAPPER_ASSEMBLY_DIR_quarel | ${COREHOST_TRACE-unset}"
"""
# cmake: configuring makes the build folder, with RZV_CORECLR as
# $FAKE_CORECLR in its cache; every call is recorded in $CMAKE_LOG.
CMAKE = """#!/bin/sh
echo "$*" >> "$CMAKE_LOG"
if [ "$1" = "-S" ]; then
    build="$4"
    mkdir -p "$build/py3.11/quarel"
    printf 'RZV_CORECLR:BOOL=%s\\n' "$FAKE_CORECLR" > "$build/CMakeCache.txt"
    echo "$FAKE_PYTHON" > "$build/py3.11/interpreter"
    : > "$build/py3.11/quarel/ruzuvud.cpython-311-x86_64-linux-gnu.so"
    for folder in runtime/netcore6.0 runtime/netcore8.0 coreclr/runtime/netcore2.0; do
        mkdir -p "$build/$folder"
        : > "$build/$folder/libquarel.embed.coreclrwrap.so"
    done
    mkdir -p "$build/assemblies" "$build/coreclr/assemblies"
fi
"""


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class CheckoutCase(unittest.TestCase):

    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="rzv-platform-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.top = os.path.join(self.folder, "checkout")
        os.makedirs(os.path.join(self.top, "scripts"))
        for name in ("pyrun", "example", "test-all"):
            shutil.copy2(os.path.join(TOP, "scripts", name), os.path.join(self.top, "scripts", name))
        executable(os.path.join(self.top, "scripts", "install-deps"), "#!/bin/sh\n")
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        executable(os.path.join(self.bin, "cmake"), CMAKE)
        self.python = os.path.join(self.folder, "python3.11")
        executable(self.python, INTERPRETER)
        self.build = os.path.join(self.top, "build")
        self.cmake_log = os.path.join(self.folder, "cmake.log")

    def run_script(self, args, env=None, coreclr="ON"):
        full = dict(os.environ)
        for name in CLEARED:
            full.pop(name, None)
        full.update({"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""),
                     "CMAKE_LOG": self.cmake_log, "FAKE_CORECLR": coreclr,
                     "FAKE_PYTHON": self.python})
        full.update(env or {})
        return subprocess.run(args, cwd=self.folder, env=full, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=120)

    def configure(self):
        """The build folder as configuring leaves it."""
        res = self.run_script(["cmake", "-S", self.top, "-B", self.build])
        self.assertEqual(res.returncode, 0, res)
        os.remove(self.cmake_log)

    def cmake_calls(self):
        if not os.path.exists(self.cmake_log):
            return []
        with open(self.cmake_log) as f:
            return f.read().splitlines()


class PyrunEnvTest(CheckoutCase):

    def test_the_printed_environment_keeps_its_platform_for_a_later_pyrun(self):
        # a later pyrun in that environment, given no platform, runs on the
        # one the environment was printed for, with that one's folders
        self.configure()
        pyrun = os.path.join(self.top, "scripts", "pyrun")
        folders = {"standin": ("runtime", "assemblies"),
                   "coreclr": ("coreclr/runtime", "coreclr/assemblies")}
        for asked, platform in ((None, "standin"), ("standin", "standin"),
                                ("coreclr", "coreclr")):
            with self.subTest(asked):
                env = {"RUZUVUD_BUILD_DIR": self.build}
                if asked:
                    env["RUZUVUD_PLATFORM"] = asked
                res = self.run_script([pyrun, "--env"], env=env)
                self.assertEqual(res.returncode, 0, res)
                self.assertIn("export RUZUVUD_PLATFORM=%s\n" % platform, res.stdout)
                res = self.run_script(["bash", "-euc", 'eval "$(%s --env)"; %s -c x'
                                       % (pyrun, pyrun)], env=env)
                runtime, assemblies = folders[platform]
                self.assertEqual((res.returncode, res.stdout), (0, "ran -c x | %s | %s | %s | unset\n" % (
                    platform, os.path.join(self.build, runtime),
                    os.path.join(self.build, assemblies))), res)


    def test_the_sanitizer_options_of_each_platform(self):
        # in a sanitizer build; options the caller gives are kept
        self.configure()
        with open(os.path.join(self.build, "sanitizer-preload"), "w") as f:
            f.write("/lib/libasan.so:/lib/libubsan.so")
        pyrun = os.path.join(self.top, "scripts", "pyrun")
        cases = [
            ("standin", None, "detect_leaks=0:abort_on_error=1"),
            ("coreclr", None, "detect_leaks=0:abort_on_error=1:use_sigaltstack=0"),
            ("coreclr", "halt_on_error=0", "halt_on_error=0"),
        ]
        for platform, given, options in cases:
            with self.subTest(platform, given=given):
                env = {"RUZUVUD_BUILD_DIR": self.build, "RUZUVUD_PLATFORM": platform}
                if given is not None:
                    env["ASAN_OPTIONS"] = given
                res = self.run_script([pyrun, "--env"], env=env)
                self.assertEqual(res.returncode, 0, res)
                self.assertIn("export ASAN_OPTIONS=%s\n" % options, res.stdout)


class ExampleTest(CheckoutCase):

    def example(self, env=None, coreclr="ON"):
        full = {"RZV_JOBS": "3"}
        full.update(env or {})
        return self.run_script([os.path.join(self.top, "scripts", "example")], env=full,
                               coreclr=coreclr)

    def test_it_runs_on_the_real_runtime_unless_the_stand_in_is_named(self):
        hello = os.path.join(self.top, "examples", "hello.py")
        cases = [
            # platform asked for, the targets it builds, its line, the folders it runs with
            (None, ["ruzuvud_py311", "standin_platform_py311", "coreclr_platform"],
             "the real .NET runtime (RUZUVUD_PLATFORM=coreclr)", "coreclr",
             "coreclr/runtime/netcore2.0", ("coreclr/runtime", "coreclr/assemblies")),
            ("coreclr", ["ruzuvud_py311", "standin_platform_py311", "coreclr_platform"],
             "the real .NET runtime (RUZUVUD_PLATFORM=coreclr)", "coreclr",
             "coreclr/runtime/netcore2.0", ("coreclr/runtime", "coreclr/assemblies")),
            ("standin", ["ruzuvud_py311", "standin_platform_py311"],
             "the stand-in platform (RUZUVUD_PLATFORM=standin)", "standin",
             "runtime/netcore8.0", ("runtime", "assemblies")),
        ]
        for asked, targets, what, platform, folder, roots in cases:
            with self.subTest(asked):
                shutil.rmtree(self.build, True)
                if os.path.exists(self.cmake_log):
                    os.remove(self.cmake_log)
                res = self.example({"RUZUVUD_PLATFORM": asked} if asked else None)
                self.assertEqual(res.returncode, 0, res)
                calls = self.cmake_calls()
                self.assertEqual(calls[0], "-S %s -B %s" % (self.top, self.build))
                self.assertEqual(calls[1:], ["--build %s -j 3 --target %s" % (
                    self.build, " ".join(targets))])
                self.assertEqual(res.stdout.splitlines(), [
                    "example: runs on %s in %s" % (what, os.path.join(self.build, folder)),
                    "ran %s | %s | %s | %s | 1" % (hello, platform,
                                                    os.path.join(self.build, roots[0]),
                                                    os.path.join(self.build, roots[1]))], res)

    def test_refusals(self):
        cases = [
            ({}, "OFF", "example: %s is configured without the real runtime (-DRZV_CORECLR=OFF); "
             "RUZUVUD_PLATFORM=standin runs the example on the stand-in\n"),
            ({"RUZUVUD_PLATFORM": "dotnet"}, "ON",
             "example: RUZUVUD_PLATFORM=dotnet: the platforms are standin and coreclr\n"),
        ]
        for env, coreclr, message in cases:
            with self.subTest(env=env, coreclr=coreclr):
                shutil.rmtree(self.build, True)
                res = self.example(env, coreclr=coreclr)
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (2, "", message.replace("%s", self.build, 1)), res)
                # nothing is built
                self.assertFalse([c for c in self.cmake_calls() if c.startswith("--build")])


class TestAllTest(CheckoutCase):
    """test-all with a build script that makes the folder it is given and
    a ctest that records its arguments."""

    def test_the_platform_picks_the_tests_run(self):
        scripts = os.path.join(self.top, "scripts")
        executable(os.path.join(scripts, "borrowed-reads"), "#!/bin/sh\n")
        executable(os.path.join(scripts, "build"), '#!/bin/sh\nmkdir -p "$1"\n')
        executable(os.path.join(self.bin, "ctest"),
                   '#!/bin/sh\necho "$(basename "$PWD"): $*" >> "$CTEST_LOG"\n')
        log = os.path.join(self.folder, "ctest.log")
        cases = [(None, ""), ("standin", " -LE coreclr"), ("coreclr", " -LE standin")]
        for asked, chosen in cases:
            with self.subTest(asked):
                if os.path.exists(log):
                    os.remove(log)
                env = {"CTEST_LOG": log}
                if asked:
                    env["RUZUVUD_PLATFORM"] = asked
                res = self.run_script([os.path.join(scripts, "test-all")], env=env)
                self.assertEqual(res.returncode, 0, res)
                with open(log) as f:
                    runs = f.read().splitlines()
                jobs = str(len(os.sched_getaffinity(0)))  # as nproc counts
                self.assertEqual(runs, ["%s: --output-on-failure -j %s%s" % (folder, jobs, chosen)
                                        for folder in ("build", "build-asan")])
        res = self.run_script([os.path.join(scripts, "test-all")],
                              env={"CTEST_LOG": log, "RUZUVUD_PLATFORM": "dotnet"})
        self.assertEqual((res.returncode, res.stderr), (
            2, "test-all: RUZUVUD_PLATFORM=dotnet: the platforms are standin and coreclr\n"), res)


if __name__ == "__main__":
    unittest.main()
