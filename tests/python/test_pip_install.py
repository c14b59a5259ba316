"""pip and the installation: docs/installing.md's commands as written, pip
install of the checkout and pip wheel with the wheel installed into another
venv (on this run's platform, from the build that is there, which `scripts/build
--for` finds built), pip show and pip uninstall back to the fresh venv, for
an install by pip as by cmake, each RECORD row of the file's hash and size;
the stand-in's wheel and version carry their own label, and each platform's
wheel replaces the other's; from a folder of both, pip takes the real
runtime's and an upgrade keeps it; a prefix that lost its runtime files is
mended by the --force-reinstall its import names; pip's user scheme (a HOME
of the test's own) installs a wheel that runs and uninstalls, and one that
lost its runtime files is mended by the --user --force-reinstall its import
names; pip install --target puts a wheel into a folder that runs from the
program's path, and is mended by the --upgrade its import names.

Each pip build of the checkout builds in the build folder, which builds
take in turns (cmake/install/wheel_backend.py): ctest runs this file's
entries one at a time (RESOURCE_LOCK), so that none waits inside its own
timeout for another's builds.  The sanitizer build runs none of it: its
wheel holds what `cmake --install` installs, which test_install runs under
the sanitizers, and the sanitizers check nothing of pip's."""
import os
import re
import shlex
import shutil
import sys
import sysconfig
import tempfile
import unittest
import zipfile

import support
from test_install import (BUILD_DIR, EXAMPLES, INSTALLING, SANITIZER, THIS, TOP, bare,
                          check_installed_record, check_record, framework, installed_names,
                          install, make_venv, run, run_hidden, split_trace, tree)
from test_readme import code_blocks, section

SANITIZED = os.path.exists(os.path.join(BUILD_DIR, "sanitizer-preload"))


def dist_version(version, platform=support.PLATFORM):
    """The version pip knows an installation of `platform` by: the stand-in's
    sorts below the real runtime's."""
    return version + ".dev0+standin" if platform == "standin" else version


def pip_env(extra=None):
    # "off" turns the cache off in every pip: pip 18.1 (3.6's) fails on "1"
    env = {"PIP_NO_CACHE_DIR": "off", "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_INPUT": "1",
           "RUZUVUD_BUILD_DIR": BUILD_DIR, "RUZUVUD_PLATFORM": support.PLATFORM}
    env.update(extra or {})
    return support.child_env(env, unset=SANITIZER)


def doc_commands(title, lines, **paths):
    """The one block of docs/installing.md's section `title`, which must read
    `lines`, with this interpreter and `paths` in place of the ones it names."""
    block, = code_blocks(section(title, INSTALLING))
    if block.splitlines() != lines:
        raise AssertionError("docs/installing.md's %r reads otherwise: %r" % (title, block))
    block = block.replace("python3.11 ", shlex.quote(sys.executable) + " ")
    block = block.replace("cp311-cp311", "cp%d%d-cp%d%d%s" % (sys.version_info[:2] * 2 + (
        getattr(sys, "abiflags", ""),)))
    for name, path in sorted(paths.items(), key=lambda item: -len(item[0])):
        block = block.replace(name, shlex.quote(path))
    return block



@unittest.skipIf(SANITIZED, "the sanitizer build: the install that its wheel holds is "
                            "test_install's, and the sanitizers check nothing of pip's")
class PipTest(unittest.TestCase):
    """pip install of the checkout, pip wheel and its wheel in another venv,
    and pip uninstall of each, as docs/installing.md writes them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.realpath(tempfile.mkdtemp(prefix="rzv-pip-"))
        try:
            cls.home = os.path.join(cls.folder, "home")
            os.mkdir(cls.home)
            shutil.copy(os.path.join(EXAMPLES, "hello.py"), cls.home)
            built = run([sys.executable, os.path.join(EXAMPLES, "hello.py")], cls.folder,
                        env=support.child_env())
            if built.returncode != 0 or not built.stdout:
                raise AssertionError("the example fails from the build: %r" % (built,))
            cls.expected = built.stdout
            probe = ("import quarel.ruzuvud as r\nprint(r.VERSION)\n")
            cls.version = run([sys.executable, "-c", probe], cls.folder,
                              env=support.child_env()).stdout.strip()
            cls.dist_version = dist_version(cls.version)
        except BaseException:
            shutil.rmtree(cls.folder, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def venv(self, name):
        path = os.path.join(self.folder, name)
        python = make_venv(path, pip=True)
        return path, python, tree(path)

    def builds_the_checkout(self, python):
        """Skips where the venv's pip cannot build with the checkout's
        in-tree backend: pip before 20 (3.6 comes with 18.1)."""
        asked = run([python, "-c", "import pip; print(pip.__version__)"], self.folder,
                    env=pip_env())
        if int(asked.stdout.split(".")[0]) < 20:
            self.skipTest("pip %s builds no in-tree backend (pip 20 or later does)"
                          % asked.stdout.strip())

    def knows_it(self, venv, python):
        """pip and importlib.metadata know the module at the version it
        reports (with the label +standin on the stand-in), with every file it
        has installed, each of the hash and size its RECORD gives."""
        pip = os.path.join(venv, "bin", "pip")
        shown = run([pip, "show", "-f", "ruzuvud"], self.folder, env=pip_env())
        self.assertEqual(shown.returncode, 0, shown)
        self.assertIn("Version: %s\n" % self.dist_version, shown.stdout, shown)
        listed = {line.strip() for line in shown.stdout.splitlines()[1:]}
        site = os.path.join(venv, "lib", "python" + THIS, "site-packages")
        for name in installed_names(venv):
            self.assertIn(os.path.relpath(os.path.join(venv, name), site), listed)
        self.assertIn(os.path.join("quarel", "ruzuvud" + sysconfig.get_config_var("EXT_SUFFIX")),
                      listed)
        got = run([pip, "list"], self.folder, env=pip_env())
        self.assertRegex(got.stdout, r"(?m)^ruzuvud +%s$" % re.escape(self.dist_version), got)
        if sys.version_info >= (3, 8):
            asked = run(bare([python, "-c", "import importlib.metadata as m; "
                              "print(m.version('ruzuvud'))"]), self.home)
            self.assertEqual(asked.stdout, self.dist_version + "\n", asked)
        check_installed_record(self, venv)
        res = run(bare([python, "hello.py"]), self.home)
        self.assertEqual((res.returncode, res.stdout), (0, self.expected), res)

    def uninstalls_to(self, venv, fresh):
        command = doc_commands("Uninstalling", ["/path/to/venv/bin/pip uninstall -y ruzuvud"],
                               **{"/path/to/venv": venv})
        res = run(["bash", "-euc", command], self.folder, env=pip_env())
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(tree(venv), fresh)

    def test_pip_install_of_the_checkout_and_its_uninstall(self):
        venv, python, fresh = self.venv("venv")
        self.builds_the_checkout(python)
        shutil.rmtree(venv)
        command = doc_commands("With pip", [
            "python3.11 -m venv --copies /path/to/venv",
            "/path/to/venv/bin/pip install --no-index /path/to/ruzuvud"],
            **{"/path/to/venv": venv, "/path/to/ruzuvud": TOP})
        res = run(["bash", "-euc", command], self.folder, env=pip_env())
        self.assertEqual(res.returncode, 0, res)
        self.knows_it(venv, python)
        self.uninstalls_to(venv, fresh)

    def test_the_wheel_installs_into_another_venv(self):
        wheels = os.path.join(self.folder, "wheels")
        other, python, fresh = self.venv("other")
        self.builds_the_checkout(python)
        command = doc_commands("A wheel", [
            "/path/to/venv/bin/pip wheel --no-index -w /path/to/wheels /path/to/ruzuvud",
            "/path/to/other/bin/pip install --no-index "
            "/path/to/wheels/ruzuvud-%s-cp311-cp311-linux_x86_64.whl" % self.version],
            **{"/path/to/venv": other, "/path/to/other": other, "/path/to/wheels": wheels,
               "/path/to/ruzuvud": TOP,
               "ruzuvud-%s-cp" % self.version: "ruzuvud-%s-cp" % self.dist_version})
        res = run(["bash", "-euc", command], self.folder, env=pip_env())
        self.assertEqual(res.returncode, 0, res)
        made_name, = os.listdir(wheels)
        self.assertTrue(made_name.startswith("ruzuvud-%s-cp" % self.dist_version), made_name)
        with zipfile.ZipFile(os.path.join(wheels, made_name)) as made:
            names = made.namelist()
            record = "ruzuvud-%s.dist-info/RECORD" % self.dist_version
            rows = [tuple(line.rsplit(",", 2))
                    for line in made.read(record).decode("utf-8").splitlines() if line]
            check_record(self, rows, made.read, record)
            self.assertEqual(sorted(name for name, _, _ in rows), sorted(names))
        data = "ruzuvud-%s.data/data/bin/" % self.dist_version
        self.assertIn(data + "libcoreclr.so", names)
        self.assertIn(data + "libquarel.embed.coreclrwrap.debug.so", names)
        self.assertEqual(support.ON_REAL_RUNTIME, data + "native/libcoreclr.so" in names)
        self.knows_it(other, python)
        hidden = run_hidden(self, python, self.home, self.folder)
        self.assertEqual((hidden.returncode, hidden.stdout), (0, self.expected), hidden)
        self.uninstalls_to(other, fresh)

    def both_wheels(self):
        """The two platforms' wheels of this interpreter's module in one
        folder, made once for the class: the folder, and each platform's
        wheel's name.  Neither wheel overwrites the other."""
        cls = type(self)
        if framework() is None:
            self.skipTest("the build has the stand-in alone (-DRZV_CORECLR=OFF)")
        if getattr(cls, "wheels", None) is None:
            venv, python, _ = self.venv("wheel-maker")
            self.builds_the_checkout(python)
            pip = os.path.join(venv, "bin", "pip")
            wheels = os.path.join(self.folder, "both-wheels")
            made = {}
            for platform in ("coreclr", "standin"):
                res = run([pip, "wheel", "--no-index", "-w", wheels, TOP], self.folder,
                          env=pip_env({"RUZUVUD_PLATFORM": platform}))
                self.assertEqual(res.returncode, 0, res)
                made[platform], = [name for name in os.listdir(wheels)
                                   if name not in made.values()]
            cls.wheels = (wheels, made)
        return cls.wheels

    def installed_platform(self, venv):
        """The platform pip knows installed in `venv`, by its version and by
        the tree."""
        shown = run([os.path.join(venv, "bin", "pip"), "show", "ruzuvud"], self.folder,
                    env=pip_env())
        found = re.search(r"(?m)^Version: (.*)$", shown.stdout)
        self.assertIsNotNone(found, shown)
        platform = "standin" if found.group(1) == dist_version(self.version, "standin") \
            else "coreclr"
        self.assertEqual(found.group(1), dist_version(self.version, platform))
        self.assertEqual(os.path.isdir(os.path.join(venv, "bin", "native")),
                         platform == "coreclr")
        return platform

    def test_the_two_platforms_wheels_have_names_of_their_own_and_replace_each_other(self):
        # a plain pip install of the one takes the place of the other
        wheels, made = self.both_wheels()
        venv, python, fresh = self.venv("both")
        for platform, name in made.items():
            self.assertTrue(name.startswith("ruzuvud-%s-cp" % dist_version(self.version, platform)),
                            made)
        pip = os.path.join(venv, "bin", "pip")
        other = "standin" if support.ON_REAL_RUNTIME else "coreclr"
        for platform in (other, support.PLATFORM):
            res = run([pip, "install", "--no-index", os.path.join(wheels, made[platform])],
                      self.folder, env=pip_env())
            self.assertEqual(res.returncode, 0, res)
            self.assertEqual(self.installed_platform(venv), platform)
        self.knows_it(venv, python)
        self.uninstalls_to(venv, fresh)

    def test_from_a_folder_of_both_wheels_pip_takes_the_real_runtime_and_upgrades_keep_it(self):
        wheels, made = self.both_wheels()
        venv, python, fresh = self.venv("choice")
        pip = os.path.join(venv, "bin", "pip")
        alone = os.path.join(self.folder, "standin-wheels")
        os.mkdir(alone)
        shutil.copy(os.path.join(wheels, made["standin"]), alone)
        # in turn, into one venv, as docs/installing.md gives them
        rows = [
            ("a plain install", ["--find-links", wheels, "ruzuvud"], "coreclr"),
            ("an upgrade of the real runtime", ["--upgrade", "--find-links", wheels, "ruzuvud"],
             "coreclr"),
            ("the stand-in by its wheel", [os.path.join(wheels, made["standin"])], "standin"),
            ("an upgrade of the stand-in from its own folder",
             ["--upgrade", "--find-links", alone, "ruzuvud"], "standin"),
            ("an upgrade of the stand-in from the folder of both",
             ["--upgrade", "--find-links", wheels, "ruzuvud"], "coreclr"),
        ]
        for what, args, platform in rows:
            with self.subTest(what):
                res = run([pip, "install", "--no-index"] + args, self.folder, env=pip_env())
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(self.installed_platform(venv), platform)
        self.uninstalls_to(venv, fresh)

    def test_a_prefix_that_lost_its_runtime_files_is_mended_as_its_import_says(self):
        # the import's ImportError says to install again with
        # --force-reinstall: a plain pip install of the same wheel, or an
        # upgrade, changes nothing
        wheels, made = self.both_wheels()
        venv, python, fresh = self.venv("mended")
        pip = os.path.join(venv, "bin", "pip")
        wheel = os.path.join(wheels, made[support.PLATFORM])
        res = run([pip, "install", "--no-index", wheel], self.folder, env=pip_env())
        self.assertEqual(res.returncode, 0, res)
        for name in installed_names(venv):
            if name.startswith("bin" + os.sep):
                os.remove(os.path.join(venv, name))
        # docs/installing.md's command for a wheel installed again
        again = doc_commands("Upgrading, and the other platform", [
            "/path/to/venv/bin/pip install --force-reinstall --no-index "
            "/path/to/wheels/ruzuvud-%s-cp311-cp311-linux_x86_64.whl" % self.version],
            **{"/path/to/venv": venv, "/path/to/wheels": wheels,
               "ruzuvud-%s-cp" % self.version: "ruzuvud-%s-cp" % dist_version(self.version)})
        self.assertIn(shlex.quote(wheel), again)
        for how, command, mended in (
                ("a plain install", [pip, "install", "--no-index", wheel], False),
                ("an upgrade", [pip, "install", "--upgrade", "--no-index", wheel], False),
                ("the docs' install again", ["bash", "-euc", again], True)):
            with self.subTest(how):
                res = run(command, self.folder, env=pip_env())
                self.assertEqual(res.returncode, 0, res)
                res = run(bare([python, "-c", "import quarel.ruzuvud"]), self.folder)
                self.assertEqual(res.returncode == 0, mended, res)
                if not mended:
                    self.assertIn("by cmake --install or by pip install --force-reinstall",
                                  " ".join(res.stderr.split()), res)
        self.uninstalls_to(venv, fresh)

    def test_a_user_install_of_the_wheel_runs_and_uninstalls(self):
        # pip's user scheme puts the module below ~/.local/lib and the
        # wheel's data part into ~/.local/bin, far from the interpreter's
        # executable: the host takes the bin/ of the prefix the module lies in
        if sys.prefix != getattr(sys, "base_prefix", sys.prefix):
            self.skipTest("the interpreter of a venv has no user scheme")
        wheels, made = self.both_wheels()
        home = os.path.join(self.folder, "user-home")
        os.mkdir(home)
        env = {"HOME": home, "PATH": os.environ.get("PATH", os.defpath), "PIP_NO_CACHE_DIR": "off",
               "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_INPUT": "1"}
        if run([sys.executable, "-m", "pip", "--version"], self.folder, env=env).returncode != 0:
            self.skipTest("%s has no pip" % sys.executable)
        res = run([sys.executable, "-m", "pip", "install", "--user", "--no-index",
                   os.path.join(wheels, made[support.PLATFORM])], self.folder, env=env)
        self.assertEqual(res.returncode, 0, res)
        user_bin = os.path.join(home, ".local", "bin")
        self.assertTrue(os.path.isfile(os.path.join(user_bin, "libcoreclr.so")), tree(home))
        probe = "import quarel.ruzuvud as r; print(r.__file__)"
        res = run(bare([sys.executable, "-c", probe], {"HOME": home, "COREHOST_TRACE": "1"}),
                  self.home)
        self.assertEqual(res.returncode, 0, res)
        trace, out = split_trace(res.stdout)
        self.assertTrue(out.startswith(os.path.join(home, ".local", "lib", "")), res)
        self.assertIn("NETCORE_DIR: '%s'" % user_bin, trace)
        self.assertIn("PRODUCT_ASSEMBLY_DIR: '%s'" % user_bin, trace)
        res = run(bare([sys.executable, "hello.py"], {"HOME": home}), self.home)
        self.assertEqual((res.returncode, res.stdout), (0, self.expected), res)
        res = run([sys.executable, "-m", "pip", "uninstall", "-y", "ruzuvud"], self.folder,
                  env=env)
        self.assertEqual(res.returncode, 0, res)
        left = tree(os.path.join(home, ".local"))
        self.assertEqual({name: kind for name, kind in left.items() if kind != "folder"}, {})

    def user_env(self, home):
        """pip's environment for the user scheme of the HOME `home`; skips
        where this interpreter has none."""
        if sys.prefix != getattr(sys, "base_prefix", sys.prefix):
            self.skipTest("the interpreter of a venv has no user scheme")
        env = {"HOME": home, "PATH": os.environ.get("PATH", os.defpath), "PIP_NO_CACHE_DIR": "off",
               "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_INPUT": "1"}
        if run([sys.executable, "-m", "pip", "--version"], self.folder, env=env).returncode != 0:
            self.skipTest("%s has no pip" % sys.executable)
        return env

    def test_a_user_install_that_lost_its_runtime_files_is_mended_as_its_import_says(self):
        # the user installs of two interpreters share ~/.local/bin, which
        # the other's uninstall empties: cmake --install refuses that
        # prefix (no interpreter in it), and pip without --user installs
        # elsewhere; the import names pip's --user --force-reinstall, which
        # mends it, and a plain install of the same wheel does not
        wheels, made = self.both_wheels()
        home = os.path.join(self.folder, "user-lost-home")
        os.mkdir(home)
        env = self.user_env(home)
        wheel = os.path.join(wheels, made[support.PLATFORM])
        res = run([sys.executable, "-m", "pip", "install", "--user", "--no-index", wheel],
                  self.folder, env=env)
        self.assertEqual(res.returncode, 0, res)
        base = os.path.join(home, ".local")
        for name in installed_names(base):
            if name.startswith("bin" + os.sep):
                os.remove(os.path.join(base, name))
        res = run(bare([sys.executable, "-c", "import quarel.ruzuvud"], {"HOME": home}),
                  self.folder)
        said = " ".join(res.stderr.split())
        self.assertNotEqual(res.returncode, 0, res)
        self.assertIn("the runtime files are missing from the prefix '%s' the module is "
                      "installed in: libcoreclr.so, " % base, said)
        self.assertIn("install the module again, by pip install --user --force-reinstall "
                      "(without --force-reinstall, pip answers that the same wheel is "
                      "installed already)", said)
        self.assertNotIn("cmake --install", said)
        for how, args, mended in (
                ("a plain user install", ["--user"], False),
                ("the import's install again", ["--user", "--force-reinstall"], True)):
            with self.subTest(how):
                res = run([sys.executable, "-m", "pip", "install", "--no-index"] + args +
                          [wheel], self.folder, env=env)
                self.assertEqual(res.returncode, 0, res)
                res = run(bare([sys.executable, "hello.py"], {"HOME": home}), self.home)
                self.assertEqual(res.returncode == 0, mended, res)
                if mended:
                    self.assertEqual(res.stdout, self.expected, res)
        res = run([sys.executable, "-m", "pip", "uninstall", "-y", "ruzuvud"], self.folder,
                  env=env)
        self.assertEqual(res.returncode, 0, res)

    def test_a_target_install_of_the_wheel_runs_and_is_mended_as_its_import_says(self):
        # pip install --target puts quarel/ and the wheel's data part, bin/,
        # side by side into the folder, which the program puts on its path:
        # the host takes that bin/, and quarel.mirrorlib finds its runtime
        # there.  A bin/ that lost a file is named at the import, with the
        # install again that mends it (a plain one keeps the bin/ there)
        wheels, made = self.both_wheels()
        venv, python, _ = self.venv("target-pip")
        pip = os.path.join(venv, "bin", "pip")
        target = os.path.join(self.folder, "target")
        wheel = os.path.join(wheels, made[support.PLATFORM])
        res = run([pip, "install", "--no-index", "--target", target, wheel], self.folder,
                  env=pip_env())
        self.assertEqual(res.returncode, 0, res)
        bin_folder = os.path.join(target, "bin")
        self.assertTrue(os.path.isfile(os.path.join(bin_folder, "libcoreclr.so")), tree(target))
        probe = "import quarel.ruzuvud as r; print(r.__file__)"
        res = run(bare([python, "-c", probe], {"PYTHONPATH": target, "COREHOST_TRACE": "1"}),
                  self.home)
        self.assertEqual(res.returncode, 0, res)
        trace, out = split_trace(res.stdout)
        self.assertTrue(out.startswith(os.path.join(target, "quarel", "")), res)
        self.assertIn("NETCORE_DIR: '%s'" % bin_folder, trace)
        self.assertIn("PRODUCT_ASSEMBLY_DIR: '%s'" % bin_folder, trace)
        res = run(bare([python, "hello.py"], {"PYTHONPATH": target}), self.home)
        self.assertEqual((res.returncode, res.stdout), (0, self.expected), res)
        # a file of bin/ lost
        os.remove(os.path.join(bin_folder, "libcoreclr.so"))
        res = run(bare([python, "-c", "import quarel.ruzuvud"], {"PYTHONPATH": target}),
                  self.home)
        said = " ".join(res.stderr.split())
        self.assertNotEqual(res.returncode, 0, res)
        self.assertIn("the runtime files are missing from the folder '%s' that pip install "
                      "--target installed the module in: libcoreclr.so is not in '%s/bin': "
                      "install the module again, by pip install --target '%s' --upgrade "
                      "(without --upgrade, pip keeps the folders that are there already)"
                      % (target, target, target), said)
        for how, args, mended in (("a plain install", [], False),
                                  ("the import's install again", ["--upgrade"], True)):
            with self.subTest(how):
                res = run([pip, "install", "--no-index", "--target", target] + args + [wheel],
                          self.folder, env=pip_env())
                self.assertEqual(res.returncode, 0, res)
                res = run(bare([python, "hello.py"], {"PYTHONPATH": target}), self.home)
                self.assertEqual(res.returncode == 0, mended, res)
                if mended:
                    self.assertEqual(res.stdout, self.expected, res)

    def test_pip_uninstalls_what_cmake_installed(self):
        venv, python, fresh = self.venv("cmake")
        res = install(venv, self.folder)
        self.assertEqual(res.returncode, 0, res)
        self.knows_it(venv, python)
        self.uninstalls_to(venv, fresh)


if __name__ == "__main__":
    unittest.main()
