"""The README and its docs/ as a newcomer follows them: the shell block of
"Using the module from your own code", taken from README.md as it stands,
runs in a folder outside the checkout and prints what the README says it
prints; the example prints the output docs/building.md shows;
docs/testing.md lists the tests skipped on the real runtime; scripts/pyrun takes its
version in both forms, refuses a -V without one and a version whose folder
holds no module, naming the build command that makes one, and prints its
environment for a program of the user's own.  The README's blocks name Python 3.11, so
the tests that run them run on 3.11 alone."""
import ast
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(TOP, "README.md")
BUILDING = os.path.join(TOP, "docs", "building.md")
TESTING = os.path.join(TOP, "docs", "testing.md")
PYRUN = os.path.join(TOP, "scripts", "pyrun")
THIS = "%d.%d" % sys.version_info[:2]
# What the README's block stands for the checkout with.
CHECKOUT = "/path/to/ruzuvud"
# What scripts/pyrun sets: a child that is to set them itself starts
# without them.
PYRUN_SETS = ("PYTHONPATH", "NETCORE_WRAPPER_NETCORE_DIR_quarel",
              "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel", "RUZUVUD_PLATFORM", "LD_PRELOAD",
              "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC", "RUZUVUD_PYTHON")
on_the_readmes_interpreter = unittest.skipUnless(
    THIS == "3.11", "the README's blocks run on Python 3.11")


def section(title, path=README):
    """The lines of the section headed `title` of the file `path` (the
    README, or a page of docs/), up to the next heading."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    heads = [i for i, line in enumerate(lines) if line.startswith("#")]
    start = [i for i in heads if lines[i].lstrip("#").strip() == title]
    if len(start) != 1:
        raise AssertionError("%s has %d sections %r"
                             % (os.path.relpath(path, TOP), len(start), title))
    end = [i for i in heads if i > start[0]] + [len(lines)]
    return lines[start[0] + 1:end[0]]


def code_blocks(lines):
    """The indented code blocks of `lines`, each as its text without the
    indentation."""
    blocks, current = [], None
    for i, line in enumerate(lines):
        if line.startswith("    ") and (current is not None or i == 0 or not lines[i - 1].strip()):
            if current is None:
                current = []
                blocks.append(current)
            current.append(line[4:])
        elif line.strip():
            current = None
        elif current is not None:
            current.append("")
    return ["\n".join(block).rstrip("\n") for block in blocks]


def block_with(title, text, path=README):
    """The one code block of section `title` of `path` that holds `text`, and
    the block after it."""
    blocks = code_blocks(section(title, path))
    found = [i for i, block in enumerate(blocks) if text in block]
    if len(found) != 1:
        raise AssertionError("section %r has %d blocks with %r" % (title, len(found), text))
    after = blocks[found[0] + 1] if found[0] + 1 < len(blocks) else None
    return blocks[found[0]], after


def run(args, cwd, env=None, unset=()):
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=support.child_env(env, unset=PYRUN_SETS + tuple(unset)))
    out, err = proc.communicate(timeout=300)
    return support.Result(proc.returncode, out.decode("utf-8", "replace"),
                          err.decode("utf-8", "replace"))


class FolderCase(unittest.TestCase):
    """Each test runs in a folder of its own outside the checkout."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ruzuvud-readme-")
        self.addCleanup(shutil.rmtree, self.folder, True)


@on_the_readmes_interpreter
class ReadmeTest(FolderCase):

    def test_the_own_code_block_runs_from_any_folder_and_writes_only_in_a_new_one(self):
        block, output = block_with("Using the module from your own code", "scripts/pyrun --env")
        self.assertIn(CHECKOUT, block)
        self.assertIsNotNone(output, "no output block after the own-code block")
        # the real runtime's environment, which the text gives in place of
        # the block's first line
        real = re.search(r'`(eval "\$\(RUZUVUD_PLATFORM=coreclr [^`]*)`',
                         "\n".join(section("Using the module from your own code")))
        self.assertIsNotNone(real, "no line for the real runtime's environment")
        first, _, rest = block.partition("\n")
        self.assertEqual(real.group(1).replace("RUZUVUD_PLATFORM=coreclr ", ""), first)
        for what, line in [("stand-in", first), ("real runtime", real.group(1))]:
            with self.subTest(what):
                self.runs_in_a_new_folder(line + "\n" + rest, output)

    def runs_in_a_new_folder(self, block, output):
        folder = tempfile.mkdtemp(prefix="ruzuvud-readme-", dir=self.folder)
        # the user's own files of the names it writes, in the folder it starts in
        mine = {name: b"the user's own " + name.encode() for name in ("made.png", "made.bmp", "pixels.py")}
        for name, data in mine.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        temp = os.path.join(folder, "temp")  # where mktemp makes its folder
        os.mkdir(temp)
        res = run(["bash", "-euc", block.replace(CHECKOUT, TOP)], folder, env={"TMPDIR": temp})
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.rstrip("\n"), output, res)
        for name, data in mine.items():
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        # the images it writes land in the new folder it went into
        made = os.listdir(temp)
        self.assertEqual(len(made), 1, made)
        with open(os.path.join(temp, made[0], "made.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(temp, made[0], "made.bmp"), "rb") as f:
            self.assertEqual(f.read(2), b"BM")

    def test_the_example_prints_what_the_docs_show(self):
        # scripts/example runs it so, on the real runtime
        sample, _ = block_with("The example", "CLR host tracing enabled", BUILDING)
        res = run([PYRUN, "-V", "3.11", os.path.join(TOP, "examples", "hello.py")], self.folder,
                  env={"COREHOST_TRACE": "1", "RUZUVUD_PLATFORM": "coreclr"})
        self.assertEqual(res.returncode, 0, res)
        with open(os.path.join(support.BUILD_DIR, "py3.11", "interpreter")) as f:
            interpreter = f.read().strip()
        # the host ends its trace lines with "\r\n", which a terminal shows as
        # it shows "\n"
        out = res.stdout.replace("\r\n", "\n")
        for path in {interpreter, os.path.realpath(interpreter)}:
            out = out.replace("'%s'" % path, "'<python3.11>'")
        for path in {os.path.abspath(support.BUILD_DIR), os.path.realpath(support.BUILD_DIR)}:
            out = out.replace(path, "<checkout>/build")
        self.assertEqual(out.rstrip("\n"), sample, res)


def marked_standin_only():
    """The tests of tests/python that support.standin_only marks, as sets of
    (file, "Class" or "Class.test"), one set a reason (the name of its
    constant in support)."""
    folder = os.path.dirname(os.path.abspath(__file__))
    marked = {}

    def walk(name, body, prefix):
        for node in body:
            if not isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                continue
            for mark in node.decorator_list:
                if isinstance(mark, ast.Call) and getattr(mark.func, "attr", "") == "standin_only":
                    marked.setdefault(mark.args[0].attr, set()).add((name, prefix + node.name))
            if isinstance(node, ast.ClassDef):
                walk(name, node.body, node.name + ".")
    for file in sorted(os.listdir(folder)):
        if file.startswith("test_") and file.endswith(".py"):
            with open(os.path.join(folder, file), encoding="utf-8") as f:
                walk(file[:-3], ast.parse(f.read()).body, "")
    return marked


def listed_standin_only():
    """docs/testing.md's list of the tests skipped on the real runtime: per
    reason's item, the set of (file, "Class" or "Class.test") it names after
    its reason, each `test_<file>` followed by its tests."""
    lines = section("Skipped on the real runtime, by reason", TESTING)
    start = [i for i, line in enumerate(lines) if "support.standin_only" in line]
    if len(start) != 1:
        raise AssertionError("no one paragraph names support.standin_only: %r" % start)
    items, at = [], start[0]
    while lines[at].strip():
        at += 1
    for line in lines[at + 1:]:
        if line.startswith("- "):
            items.append(line[2:])
        elif line.startswith("  ") and items:
            items[-1] += " " + line.strip()
        else:
            break
    listed = []
    for item in items:
        reason, colon, names = item.partition(": `test_")
        if not colon:
            raise AssertionError("an item without its tests: %r" % item)
        tests, file = set(), None
        for name in re.findall(r"`([^`]+)`", "`test_" + names):
            if re.match(r"test_\w+$", name):
                file = name
            else:
                tests.add((file, name))
        listed.append(tests)
    return listed


class SkipListTest(unittest.TestCase):

    def test_the_docs_list_the_tests_skipped_on_the_real_runtime_by_reason(self):
        marked = sorted(sorted(tests) for tests in marked_standin_only().values())
        listed = sorted(sorted(tests) for tests in listed_standin_only())
        self.assertTrue(marked)
        self.assertEqual(listed, marked)


class PyrunTest(FolderCase):
    """scripts/pyrun's own options."""

    def test_the_version_in_both_forms(self):
        code = "import sys; print('%d.%d' % sys.version_info[:2])"
        for args in (["-V", THIS], ["-V" + THIS]):
            with self.subTest(args):
                res = run([PYRUN] + args + ["-c", code], self.folder)
                self.assertEqual((res.returncode, res.stdout), (0, THIS + "\n"), res)

    def test_refusals(self):
        usage = "usage: pyrun [-V X.Y] ARGS... | pyrun [-V X.Y] --env)\n"
        cases = [
            (["-V"], "pyrun: -V needs a version such as 3.11 (" + usage),
            (["-V", "-c", "print(1)"], "pyrun: -V needs a version such as 3.11 (" + usage),
            (["-V", ""], "pyrun: -V needs a version such as 3.11 (" + usage),
            (["--env", "x.py"], "pyrun: --env takes no further arguments (" + usage),
            (["-V3.13", "-c", "print(1)"], "pyrun: no build for Python 3.13 in %s (the build makes "
             "none for Python 3.13, only for 3.5 to 3.12 and 3.11-seams)\n"
             % os.path.abspath(support.BUILD_DIR)),
        ]
        for args, message in cases:
            with self.subTest(args):
                res = run([PYRUN] + args, self.folder)
                self.assertEqual((res.returncode, res.stdout, res.stderr), (2, "", message))

    def test_a_version_folder_without_its_module_is_no_build(self):
        # Configuring makes a folder, with its interpreter recorded, for every
        # interpreter found; only a build puts the module's file in it.
        build = os.path.join(self.folder, "build")
        cases = [
            ("3.99", [], False),
            ("3.99-seams", [], False),
            ("3.99", ["ruzuvud.cpython-311-x86_64-linux-gnu.so"], False),
            ("3.99", ["ruzuvud.cpython-399-x86_64-linux-gnu.so"], True),
            ("3.99-seams", ["ruzuvud.cpython-399d-x86_64-linux-gnu.so"], True),
        ]
        for version, files, built in cases:
            shutil.rmtree(build, True)
            package = os.path.join(build, "py" + version, "quarel")
            os.makedirs(package)
            with open(os.path.join(build, "py" + version, "interpreter"), "w") as f:
                f.write(sys.executable)
            for name in files:
                open(os.path.join(package, name), "wb").close()
            for args in (["-c", "print('ran')"], ["--env"]):
                with self.subTest(version=version, files=files, args=args):
                    res = run([PYRUN, "-V", version] + args, self.folder,
                              env={"RUZUVUD_BUILD_DIR": build})
                    if not built:
                        self.assertEqual((res.returncode, res.stdout, res.stderr), (
                            2, "", "pyrun: no build for Python %s in %s (the build makes none for "
                            "Python %s, only for 3.5 to 3.12 and 3.11-seams)\n"
                            % (version, build, version)))
                    elif args == ["--env"]:
                        self.assertEqual(res.returncode, 0, res)
                        self.assertIn("export RUZUVUD_PYTHON=", res.stdout, res)
                    else:
                        self.assertEqual((res.returncode, res.stdout), (0, "ran\n"), res)

    def test_a_missing_build_names_the_command_that_makes_it(self):
        # A checkout of pyrun and the interpreter list, with build folders
        # as configuring leaves them: the CMake cache and a folder with the
        # interpreter recorded per version found, no module built.
        top = os.path.join(os.path.realpath(self.folder), "checkout")
        elsewhere = os.path.join(os.path.realpath(self.folder), "elsewhere")
        for name in ("scripts/pyrun", "cmake/Interpreters.cmake"):
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            shutil.copy2(os.path.join(TOP, name), os.path.join(top, name))
        os.makedirs(elsewhere)
        # The machine's interpreters as the build looks for them, in a pyenv
        # root: pythonX.Y answers the version and include folder it is asked
        # for, or fails.  3.5's fails, 3.7's is a 3.8, 3.8's has no C API
        # headers and the newest 3.9 fails (an older one would not be used).
        pyenv = os.path.join(self.folder, "pyenv")
        include = os.path.join(self.folder, "include")
        os.makedirs(include)
        open(os.path.join(include, "Python.h"), "w").close()
        def answers(version, headers=include):
            return "printf '%%s\\n' %s %s" % (version, headers)
        machine = [("3.5.10", "exit 1"), ("3.6.15", answers("3.6")), ("3.7.16", answers("3.8")),
                   ("3.8.18", answers("3.8", self.folder)), ("3.9.10", "exit 1"),
                   ("3.9.2", answers("3.9")), ("3.10.13", answers("3.10")),
                   ("3.11.7", answers("3.11")), ("3.12.1", answers("3.12"))]
        for full, script in machine:
            name = os.path.join(pyenv, "versions", full, "bin", "python" + full.rpartition(".")[0])
            os.makedirs(os.path.dirname(name))
            with open(name, "w") as f:
                f.write("#!/bin/sh\n%s\n" % script)
            os.chmod(name, 0o755)
        every = "RZV_BUILD_TESTS:BOOL=ON\n"
        only_311 = "RZV_PYTHON_VERSIONS:UNINITIALIZED=3.11\nRZV_BUILD_TESTS:BOOL=OFF\n"
        only_312 = "RZV_PYTHON_VERSIONS:STRING=3.12\nRZV_BUILD_TESTS:BOOL=off\n"
        none_for = "the build makes none for Python %s, only for 3.5 to 3.12 and 3.11-seams"
        not_here = "the build finds no Python %s on this machine: install one, then run "
        # folder (None: build/ by default), its cache (None: not configured),
        # the versions configuring found, the version asked for, the folder
        # pyrun runs in, what pyrun says in place of the build
        cases = [
            (None, None, [], "3.12", top, "run the build first: scripts/build"),
            (None, every, ["3.11", "3.12"], "3.12", top, "run the build first: scripts/build"),
            (None, every, ["3.11", "3.12"], "3.11-seams", top, "run the build first: scripts/build"),
            (None, only_311, ["3.11"], "3.12", top,
             'run the build first: scripts/build build -DRZV_PYTHON_VERSIONS="3.11;3.12"'),
            ("build-3.6", None, [], "3.6", top,
             "run the build first: scripts/build build-3.6 -DRZV_PYTHON_VERSIONS=3.6"),
            ("build-3.11", only_311, ["3.11"], "3.11-seams", top,
             "run the build first: scripts/build build-3.11 -DRZV_BUILD_TESTS=ON"),
            ("build-3.11", only_312, ["3.12"], "3.11-seams", top,
             'run the build first: scripts/build build-3.11 -DRZV_PYTHON_VERSIONS="3.11;3.12" '
             "-DRZV_BUILD_TESTS=ON"),
            ("build-3.11", only_311, ["3.11"], "3.10", elsewhere,
             'run the build first: {top}/scripts/build {top}/build-3.11 '
             '-DRZV_PYTHON_VERSIONS="3.10;3.11"'),
            (None, only_311, ["3.11"], "3.5", top,
             not_here % "3.5" + 'scripts/build build -DRZV_PYTHON_VERSIONS="3.5;3.11"'),
            (None, only_311, ["3.11"], "3.9", top,
             not_here % "3.9" + 'scripts/build build -DRZV_PYTHON_VERSIONS="3.9;3.11"'),
            ("build-3.7", None, [], "3.7", top,
             not_here % "3.7" + "scripts/build build-3.7 -DRZV_PYTHON_VERSIONS=3.7"),
            (None, None, [], "3.8", top, not_here % "3.8" + "scripts/build"),
            (None, every, ["3.11"], "3.5", top,
             "the build found no Python 3.5 when it configured {build}: install one, then run "
             "scripts/build"),
            (None, every, ["3.11"], "3.13", top, none_for % "3.13"),
            (None, every, ["3.11", "3.6"], "3.6-seams", top, none_for % "3.6-seams"),
            (None, every, ["3.11"], "3.11-debug", top, none_for % "3.11-debug"),
        ]
        for folder, cache, found, version, cwd, hint in cases:
            with self.subTest(folder=folder, cache=cache, version=version, cwd=cwd):
                for name in os.listdir(top):
                    if name.startswith("build"):
                        shutil.rmtree(os.path.join(top, name))
                build = os.path.join(top, folder or "build")
                if cache is not None:
                    os.makedirs(build)
                    with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                        f.write("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n" + cache)
                    for ver in found:
                        os.makedirs(os.path.join(build, "py" + ver, "quarel"))
                        with open(os.path.join(build, "py" + ver, "interpreter"), "w") as f:
                            f.write(sys.executable)
                env = {"PYENV_ROOT": pyenv}
                if folder:
                    env["RUZUVUD_BUILD_DIR"] = folder if cwd == top else build
                shown = build if cache is not None or not folder or cwd != top else folder
                res = run([os.path.join(top, "scripts", "pyrun"), "-V", version, "-c", "1"], cwd,
                          env=env, unset=["RUZUVUD_BUILD_DIR"])
                self.assertEqual((res.returncode, res.stdout, res.stderr), (
                    2, "", "pyrun: no build for Python %s in %s (%s)\n"
                    % (version, shown, hint.format(top=top, build=build))))

    def test_the_environment_it_prints_runs_a_program_from_any_folder(self):
        with open(os.path.join(support.BUILD_DIR, "py" + THIS, "interpreter")) as f:
            interpreter = f.read().strip()
        res = run([PYRUN, "-V" + THIS, "--env"], self.folder)
        self.assertEqual(res.returncode, 0, res)
        lines = res.stdout.splitlines()
        names = [line.partition("=")[0] for line in lines]
        self.assertEqual(names[:3] + names[-1:], [
            "export PYTHONPATH", "export NETCORE_WRAPPER_NETCORE_DIR_quarel",
            "export NETCORE_WRAPPER_ASSEMBLY_DIR_quarel", "export RUZUVUD_PYTHON"])
        self.assertEqual(lines[-1], "export RUZUVUD_PYTHON=" + interpreter)
        for line in lines[:3]:
            for path in line.partition("=")[2].split(":"):
                self.assertTrue(os.path.isabs(path) and os.path.isdir(path), line)
        # a program run in another folder on that interpreter, with that
        # environment, finds the module
        program = ("import quarel.ruzuvud as r, sys; "
                   "print('%d.%d' % sys.version_info[:2], r.Image.__module__)")
        res = run(["bash", "-euc", 'eval "$(%s -V %s --env)"; cd /; "$RUZUVUD_PYTHON" -c "%s"'
                   % (PYRUN, THIS, program)], self.folder)
        self.assertEqual((res.returncode, res.stdout), (0, THIS + " quarel.ruzuvud\n"), res)


if __name__ == "__main__":
    unittest.main()
