"""The installation: the README's commands, `cmake --install` of the build
into a fresh venv of this interpreter (made with --copies, so that its
interpreter's folder is the venv's bin/), on this test run's platform; the
tree holds what the README says, of the size it says.  From there the venv's own
interpreter imports the module with no variable set at all (env -i), in a
folder of its own: the example prints what it prints from the build, the
host's trace shows that the runtime folder and the assembly folder are the
defaults, the interpreter's folder, and worker processes of a pool import it
as well.  With the build folder, the runtime's cache and the checkout hidden
(a mount namespace of its own), the example prints the same: nothing of the
installation points back into them.  The install warns of a venv whose
interpreter is a link, and refuses a platform or an interpreter the build
does not have."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest

import support
from test_readme import code_blocks, section

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(TOP, "examples")
THIS = "%d.%d" % sys.version_info[:2]
BUILD_DIR = os.path.abspath(support.BUILD_DIR)
# What the sanitizer build's libraries need in every process that loads
# them, installed or not (scripts/pyrun sets them for that build alone);
# the install and the making of a venv load none of them.
SANITIZER = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


def run(args, cwd, env=None, timeout=300):
    proc = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return support.Result(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                          proc.stderr.decode("utf-8", "replace"))


def install(prefix, cwd, platform=support.PLATFORM):
    return run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--strip"], cwd,
               env=support.child_env({"RUZUVUD_PLATFORM": platform}, unset=SANITIZER))


def bare(command, env=None):
    """`command` run by env -i: nothing of this process's environment but
    the sanitizer's own variables, and `env`."""
    given = {name: os.environ[name] for name in SANITIZER if name in os.environ}
    given.update(env or {})
    return ["env", "-i"] + ["%s=%s" % item for item in sorted(given.items())] + command


def split_trace(out):
    """The host's trace lines (it ends them with "\\r\\n") and the others."""
    lines = out.split("\n")
    return ([line[:-1] for line in lines if line.endswith("\r")],
            "\n".join(line for line in lines if not line.endswith("\r")))


def readme_install(venv):
    """The README's installing block for `venv`, run on this interpreter."""
    block, = code_blocks(section("Installing"))
    venv_line = "python3.11 -m venv --copies /path/to/venv"
    install_line = "cmake --install build --prefix /path/to/venv --strip"
    if block.splitlines() != [venv_line, install_line]:
        raise AssertionError("the README installs otherwise: %r" % block)
    return "\n".join([
        " ".join([shlex.quote(sys.executable), "-m venv --copies --without-pip",
                  shlex.quote(venv)]),
        install_line.replace("build", shlex.quote(BUILD_DIR))
                    .replace("/path/to/venv", shlex.quote(venv))])


def framework():
    """The real runtime's folder that the build took its files from, or None."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("RZV_CORECLR_FRAMEWORK:"):
                return line.split("=", 1)[1].strip()
    return None


class InstalledCase(unittest.TestCase):
    """One venv of this interpreter with the installation in it, and the
    example's output from the build, for every test of the class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.realpath(tempfile.mkdtemp(prefix="rzv-install-"))
        try:
            cls.venv = os.path.join(cls.folder, "venv")
            # the README's commands, with this interpreter and without pip
            cls.installed = run(["bash", "-euc", readme_install(cls.venv)], cls.folder,
                                env=support.child_env({"RUZUVUD_PLATFORM": support.PLATFORM},
                                                      unset=SANITIZER))
            if cls.installed.returncode != 0:
                raise AssertionError("the install failed: %r" % (cls.installed,))
            cls.python = os.path.join(cls.venv, "bin", "python" + THIS)
            # the user's own folder, with the example in it
            cls.home = os.path.join(cls.folder, "home")
            os.mkdir(cls.home)
            for name in ("hello.py", "workers.py"):
                shutil.copy(os.path.join(EXAMPLES, name), cls.home)
            built = run([sys.executable, os.path.join(EXAMPLES, "hello.py")], cls.folder,
                        env=support.child_env())
            if built.returncode != 0 or not built.stdout:
                raise AssertionError("the example fails from the build: %r" % (built,))
            cls.expected = built.stdout
        except BaseException:
            shutil.rmtree(cls.folder, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)


class InstalledTest(InstalledCase):

    def test_the_example_runs_with_no_variable_from_a_folder_of_its_own(self):
        res = run(bare([self.python, "hello.py"], {"COREHOST_TRACE": "1"}), self.home)
        self.assertEqual(res.returncode, 0, res)
        trace, out = split_trace(res.stdout)
        self.assertEqual(out, self.expected, res)
        bin_dir = os.path.join(self.venv, "bin")
        self.assertIn("NETCORE_DIR: '%s'" % bin_dir, trace)
        self.assertIn("PRODUCT_ASSEMBLY_DIR: '%s'" % bin_dir, trace)

    def test_one_stand_in_runtime_serves_the_siblings_the_host_and_the_clr_side(self):
        # quarel.mirrorlib links the stand-in runtime by the name
        # libcoreclr.so, which bin/native/ gives it: the same file that the
        # host loads on the stand-in, and that the C# side loads on the real
        # runtime
        maps = ("import quarel.ruzuvud\n"
                "print(sorted({line.split()[-1] for line in open('/proc/self/maps')"
                " if line.rstrip().endswith(('/libcoreclr.so', '/libstandin-clr.so'))}))\n")
        res = run(bare([self.python, "-c", maps]), self.home)
        self.assertEqual(res.returncode, 0, res)
        bin_dir = os.path.join(self.venv, "bin")
        expected = [os.path.join(bin_dir, "libcoreclr.so")]
        if support.ON_REAL_RUNTIME:
            expected.append(os.path.join(bin_dir, "native", "libstandin-clr.so"))
        self.assertEqual(res.stdout.strip(), repr(expected), res)

    def test_the_workers_of_a_pool_import_it_too(self):
        res = run(bare([self.python, "workers.py", "pool"], {"TMPDIR": self.folder}), self.home)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(len(res.stdout.splitlines()), 8, res)
        self.assertNotIn("Traceback", res.stderr, res)

    def test_the_tree_holds_what_the_readme_says(self):
        said = " ".join(" ".join(section("Installing")).split())
        copied = [line[len("-- Installing: "):] for line in self.installed.stdout.splitlines()
                  if line.startswith("-- Installing: ") and " -> " not in line]
        site = os.path.join(self.venv, "lib", "python" + THIS, "site-packages", "quarel")
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        self.assertEqual(sorted(os.listdir(site)),
                         sorted(name + suffix for name in
                                ("ruzuvud", "mirrorlib", "streamlib", "collectlib", "baselib")))
        native = os.path.join(self.venv, "bin", "native")
        if support.ON_REAL_RUNTIME:
            files = int(re.search(r"CoreCLR 2\.0\.0's (\d+) files", said).group(1))
            self.assertEqual(len(os.listdir(framework())), files)
            self.assertEqual(sorted(os.listdir(native)), [
                "WrpInterop.Quarel.Ruzuvud.so", "libcoreclr.so", "libstandin-clr.so"])
            size = re.search(r"All copies, (\d+) MB on the real runtime", said)
        else:
            self.assertEqual(os.listdir(native), ["libcoreclr.so"])
            size = re.search(r"RUZUVUD_PLATFORM=standin cmake --install \.\.\.` installs the "
                             r"stand-in \((\d+) MB\)", said)
        self.assertIsNotNone(size, said)
        if os.path.exists(os.path.join(BUILD_DIR, "sanitizer-preload")):
            return  # the sizes said are the normal build's
        total = sum(os.path.getsize(path) for path in copied)
        self.assertAlmostEqual(total / 1e6, int(size.group(1)), delta=int(size.group(1)) / 10)
        modules = sum(os.path.getsize(os.path.join(site, name)) for name in os.listdir(site))
        said_modules = int(re.search(r"quarel/` \((\d+) MB\)", said).group(1))
        self.assertAlmostEqual(modules / 1e6, said_modules, delta=said_modules / 10)

    def test_no_installed_file_names_the_build_or_the_runtimes_cache(self):
        # a search path left in a library would load from there while they
        # are still about; a library may name its sources (the sanitizer's
        # do), which is no path it loads from
        names = [os.path.realpath(path) + "/" for path in (BUILD_DIR, framework()) if path]
        for root, dirs, files in os.walk(self.venv):
            for name in files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                if data.startswith(b"\x7fELF"):
                    dynamic = run(["readelf", "-d", path], self.folder)
                    self.assertEqual(dynamic.returncode, 0, dynamic)
                    said = "\n".join(line for line in dynamic.stdout.splitlines()
                                     if "PATH" in line or "NEEDED" in line)
                else:
                    said = data.decode("latin-1")
                for folder in names:
                    self.assertFalse(folder in said, (path, folder, said[:2000]))

    def test_every_link_of_the_installation_stays_inside_it(self):
        links = []
        for root, dirs, files in os.walk(self.venv):
            for name in dirs + files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    links.append(path)
                    self.assertTrue(os.path.realpath(path).startswith(self.venv + os.sep),
                                    (path, os.readlink(path)))
                    self.assertTrue(os.path.exists(path), path)
        # the venv's own lib64, and bin/native/libcoreclr.so
        self.assertIn(os.path.join(self.venv, "bin", "native", "libcoreclr.so"), links)

    def test_it_runs_with_the_build_the_runtimes_cache_and_the_checkout_hidden(self):
        probe = run(["unshare", "--mount", "true"], self.folder)
        if probe.returncode != 0:
            self.skipTest("no mount namespace of its own to hide the build in "
                          "(unshare --mount: %s)" % probe.stderr.strip())
        hidden = []
        for path in sorted({os.path.realpath(p) for p in (TOP, BUILD_DIR, framework())
                            if p}):
            if not any(path.startswith(h + os.sep) for h in hidden):
                hidden.append(path)
        for path in hidden:
            self.assertFalse((self.folder + os.sep).startswith(path + os.sep), path)
        empty = os.path.join(self.folder, "empty")
        os.mkdir(empty)
        # each hidden folder is an empty one in the child's own mount
        # namespace; nothing changes for anyone else
        script = ('empty="$1"; shift\n'
                  'while [ "$1" != -- ]; do mount --bind "$empty" "$1"; shift; done\n'
                  'shift\n'
                  'for folder in %s; do [ -z "$(ls -A "$folder")" ]; done\n'
                  'exec "$@"\n' % " ".join("'%s'" % path for path in hidden))
        res = run(["unshare", "--mount", "--propagation", "private", "sh", "-ec", script, "sh",
                   empty] + hidden + ["--"] + bare([self.python, "hello.py"]), self.home)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout, self.expected, res)


class InstallChoiceTest(unittest.TestCase):

    def setUp(self):
        self.folder = os.path.realpath(support.mkdtemp(self))

    def test_a_venv_whose_interpreter_is_a_link_is_warned_of(self):
        venv = os.path.join(self.folder, "linked")
        made = run([sys.executable, "-m", "venv", "--symlinks", "--without-pip", venv],
                   self.folder, env=support.child_env(unset=SANITIZER))
        self.assertEqual(made.returncode, 0, made)
        res = install(venv, self.folder, platform="standin")
        self.assertEqual(res.returncode, 0, res)
        said = " ".join(res.stderr.split())
        self.assertIn("%s/bin/python%s is a link to" % (venv, THIS), said)
        self.assertIn("python%s -m venv --copies %s" % (THIS, venv), said)

    def test_refusals(self):
        cases = [
            ("a platform of no name known", "other", None,
             "RUZUVUD_PLATFORM=other: the platforms are standin and coreclr"),
            ("an interpreter the build is not for", support.PLATFORM, "python3.99",
             "python3.99 is not one the build is configured for"),
        ]
        for what, platform, interpreter, message in cases:
            with self.subTest(what):
                prefix = tempfile.mkdtemp(dir=self.folder)
                if interpreter:
                    os.mkdir(os.path.join(prefix, "bin"))
                    open(os.path.join(prefix, "bin", interpreter), "w").close()
                res = install(prefix, self.folder, platform=platform)
                self.assertNotEqual(res.returncode, 0, res)
                self.assertIn(message, " ".join(res.stderr.split()), res)
                # refused before anything is copied
                self.assertEqual(sorted(os.listdir(prefix)), ["bin"] if interpreter else [])


if __name__ == "__main__":
    unittest.main()
