"""The installation: the README's commands, `cmake --install` of the build
into a fresh venv of this interpreter (made with --copies), on this test
run's platform; the tree holds what docs/installing.md says, of the size it
says, and no link.  From there the venv's own
interpreter imports the module with no variable set at all (env -i), in a
folder of its own: the example prints what it prints from the build, the
host's trace shows that the runtime folder and the assembly folder are the
defaults, the venv's bin/, and worker processes of a pool import it
as well.  With the build folder, the runtime's cache and the checkout hidden
(a mount namespace of its own), the example prints the same: nothing of the
installation points back into them, and a copy of the venv elsewhere runs
as well.  A venv whose interpreter is a link imports it from its own bin/
too.  The install refuses a platform or an interpreter the build does not
have and a prefix without an interpreter.

The install's manifest lists every file it wrote; one platform installed
over the other, and a relative prefix, leave the tree a fresh install
leaves; a prefix that lost its runtime files says so at import.  An
interpreter out of the module's range is refused by the install and by
scripts/build --for with that range.  A venv with bin/python alone (as 3.6
to 3.8 make it, started as python) installs for it.  What pip makes of the
installation is test_pip_install's.

Every command runs in a session of its own, as support.run_python's
children do: the kernel shares the processors among sessions, and the
test run's own session holds every other file the run has started."""
import base64
import fcntl
import hashlib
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

INSTALLING = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "docs", "installing.md")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(TOP, "examples")
THIS = "%d.%d" % sys.version_info[:2]
BUILD_DIR = os.path.abspath(support.BUILD_DIR)
# What the sanitizer build's libraries need in every process that loads
# them, installed or not (scripts/pyrun sets them for that build alone);
# the install and the making of a venv load none of them.
SANITIZER = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


# The import, a first use that imports quarel.baselib (an argument that is
# no stream, which the conversion asks quarel.baselib about) and the
# example's loads and saves.
FIRST_USE = support.IMPORT_CHAIN + """
if failed:
    sys.exit(3)
from quarel.ruzuvud import Image
try:
    Image.load(12345)
except TypeError:
    print("TypeError")
exec(open("hello.py").read())
"""

# The files of an installation that the import goes on without, and the
# damages it takes as the file's absence: the runtime's tracing provider,
# which the runtime loads when it is there.
LOOKED_FOR = {
    os.path.join("bin", "libcoreclrtraceptprovider.so"): ("missing",),
}


def run(args, cwd, env=None, timeout=300):
    proc = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, start_new_session=True)
    return support.Result(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                          proc.stderr.decode("utf-8", "replace"))


def install(prefix, cwd, platform=support.PLATFORM):
    return run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--strip"], cwd,
               env=support.child_env({"RUZUVUD_PLATFORM": platform}, unset=SANITIZER))


def make_venv(path, pip=False, how="--copies"):
    made = run([sys.executable, "-m", "venv", how] + ([] if pip else ["--without-pip"]) + [path],
               os.path.dirname(path), env=support.child_env(unset=SANITIZER))
    if made.returncode != 0:
        raise AssertionError("no venv made: %r" % (made,))
    return os.path.join(path, "bin", "python" + THIS)


def tree(folder):
    """Every path below `folder`, relative, with what it is (a link, a
    folder or a file of its size); pip's own compiled files left out."""
    found = {}
    for root, dirs, files in os.walk(folder):
        dirs[:] = [name for name in dirs if name != "__pycache__"]
        for name in dirs + files:
            path = os.path.join(root, name)
            kind = ("link" if os.path.islink(path) else "folder" if os.path.isdir(path)
                    else os.path.getsize(path))
            found[os.path.relpath(path, folder)] = kind
    return found


def installed_names(venv):
    """The files below `venv` that the RECORD of its ruzuvud dist-info lists."""
    site = os.path.join(venv, "lib", "python" + THIS, "site-packages")
    info, = [name for name in os.listdir(site) if name.startswith("ruzuvud-")]
    with open(os.path.join(site, info, "RECORD")) as f:
        return sorted(os.path.relpath(os.path.normpath(os.path.join(site, line.rsplit(",", 2)[0])),
                                      venv) for line in f if line.strip())


def record_rows(site, record):
    """RECORD's rows (name, hash, size) of the dist-info `record` in `site`."""
    with open(os.path.join(site, record)) as f:
        return [tuple(line.rstrip("\n").rsplit(",", 2)) for line in f if line.strip()]


def digest(data):
    """A file's hash as RECORD writes it."""
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(
        b"=").decode("ascii")


def check_record(test, rows, read, record):
    """Every row of a RECORD gives the hash and size of the bytes `read`
    returns for its name, but the RECORD's own, which gives neither; no name
    is listed twice."""
    names = [name for name, _, _ in rows]
    test.assertEqual(len(names), len(set(names)), names)
    test.assertIn((record, "", ""), rows)
    for name, hashed, size in rows:
        if name == record:
            continue
        data = read(name)
        test.assertEqual((hashed, size), (digest(data), str(len(data))), name)


def check_installed_record(test, venv):
    """The RECORD of the installation in `venv` against the files it lists."""
    site = os.path.join(venv, "lib", "python" + THIS, "site-packages")
    info, = [name for name in os.listdir(site) if name.startswith("ruzuvud-")]
    record = os.path.join(info, "RECORD")

    def read(name):
        with open(os.path.normpath(os.path.join(site, name)), "rb") as f:
            return f.read()
    rows = record_rows(site, record)
    test.assertIn(os.path.relpath(os.path.join(venv, "bin", "libcoreclr.so"), site),
                  [name for name, _, _ in rows])
    check_record(test, rows, read, record)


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


def shared_sources():
    """The files of bin/ that both platforms install, each name with the
    file of this run's platform in the build that the install copies."""
    sources = {name: os.path.join(support.RUNTIME_DIR, name) for name in (
        "libcoreclr.so", "libquarel.embed.coreclrwrap.so", "libquarel.embed.coreclrwrap.debug.so")}
    sources["WrpInterop.Quarel.Ruzuvud.dll"] = os.path.join(
        support.ASSEMBLY_ROOT, "quarel", "WrpInterop.Quarel.Ruzuvud.dll")
    return sources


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
        # libcoreclr.so, in bin/native/ or else bin/: the same file that the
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
            expected.append(os.path.join(bin_dir, "native", "libcoreclr.so"))
        self.assertEqual(res.stdout.strip(), repr(expected), res)

    def test_the_workers_of_a_pool_import_it_too(self):
        res = run(bare([self.python, "workers.py", "pool"], {"TMPDIR": self.folder}), self.home)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(len(res.stdout.splitlines()), 8, res)
        self.assertNotIn("Traceback", res.stderr, res)

    def test_the_tree_holds_what_the_docs_say(self):
        said = " ".join(" ".join(section("Sizes", INSTALLING)).split())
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
                "WrpInterop.Quarel.Ruzuvud.so", "libcoreclr.so"])
            size = re.search(r"All copies, (\d+) MB on the real runtime", said)
        else:
            self.assertFalse(os.path.exists(native))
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

    def test_the_record_gives_each_installed_files_hash_and_size(self):
        check_installed_record(self, self.venv)

    def test_the_installation_holds_no_link(self):
        # a wheel can hold none, and a copy of the venv keeps what it has
        installed = set(installed_names(self.venv))
        self.assertIn(os.path.join("bin", "libcoreclr.so"), installed)
        links = []
        for root, dirs, files in os.walk(self.venv):
            for name in dirs + files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    links.append(path)
                    self.assertTrue(os.path.realpath(path).startswith(self.venv + os.sep),
                                    (path, os.readlink(path)))
                    self.assertTrue(os.path.exists(path), path)
        # the venv's own lib64, none of the installation's
        self.assertEqual([path for path in links if os.path.relpath(path, self.venv) in installed],
                         [])

    def test_a_copy_of_the_venv_elsewhere_runs_as_well(self):
        # docs/installing.md: cp -a, which keeps the venv's own links
        copy = os.path.join(self.folder, "copied", "elsewhere")
        os.mkdir(os.path.dirname(copy))
        res = run(["cp", "-a", self.venv, copy], self.folder)
        self.assertEqual(res.returncode, 0, res)
        try:
            res = run(bare([os.path.join(copy, "bin", "python" + THIS), "hello.py"],
                           {"COREHOST_TRACE": "1"}), self.home)
            self.assertEqual(res.returncode, 0, res)
            trace, out = split_trace(res.stdout)
            self.assertEqual(out, self.expected, res)
            self.assertIn("NETCORE_DIR: '%s'" % os.path.join(copy, "bin"), trace)
        finally:
            shutil.rmtree(os.path.dirname(copy), True)

    def damaged_run(self, name, damage, code=None):
        """The outcome of `code` (the import and a first use that imports
        quarel.baselib) in a copy of the venv whose files are hard links to
        the installed ones, with the file `name` (relative to the venv)
        replaced as `damage` says; the path of that file in the copy."""
        copy = os.path.join(self.folder, "damaged")
        made = run(["cp", "-al", self.venv, copy], self.folder)
        self.assertEqual(made.returncode, 0, made)
        try:
            path = os.path.join(copy, name)
            with open(path, "rb") as f:
                data = f.read()
            os.unlink(path)  # the installed file, linked, stays whole
            if damage == "folder":
                os.mkdir(path)
            elif damage != "missing":
                with open(path, "wb") as f:
                    f.write({"cut": data[:len(data) // 2], "zeroed": bytes(len(data)),
                             "text": b"not a library\n" * 400}[damage])
            res = run(bare([os.path.join(copy, "bin", "python" + THIS), "-c", code or FIRST_USE]),
                      self.home)
        finally:
            shutil.rmtree(copy, True)
        return res, path

    def assert_named(self, name, damage, res, path):
        """The import failed with its chain, never in a signal, and the chain
        names the damaged file: its cause as the file's fault, or, for a file
        of bin/ that is missing, the prefix's own line that says to install
        the module again."""
        lines = res.stdout.splitlines()
        self.assertEqual((res.returncode, res.stderr), (3, ""), (name, damage, res))
        self.assertRegex(lines[0], r"^ImportError: One or more errors occurred while loading the "
                                   r"module 'quarel\.ruzuvud' \(-100[789]\)$", res)
        fault = {"cut": r"[a-z ]+ outside the file", "zeroed": r"not an? (ELF|PE) file",
                 "text": r"not an? (ELF|PE) file", "folder": "not a file",
                 "missing": "missing"}[damage]
        cause = r"^RuntimeError: (DynamicLibrary::load: )?Runtime file not loadable \(%s\): '%s'$" % (
            fault, re.escape(path))
        if name.startswith("bin" + os.sep):
            bin_folder = os.path.dirname(path)
            while os.path.basename(bin_folder) != "bin":
                bin_folder = os.path.dirname(bin_folder)
            note = " %s is not in '%s' " % (os.path.relpath(path, bin_folder), bin_folder)
            noted = [line for line in lines if note in line]
            for line in noted:
                self.assertIn("install the module again", line)
            if damage == "missing":
                self.assertEqual(len(noted), 1, (name, damage, res))
                if not re.match(cause, lines[-1]):
                    return  # the loader's own reason below it (it found another file)
        self.assertRegex(lines[-1], cause, (name, damage, res))

    def test_a_damaged_file_of_the_installation_is_named_before_it_is_loaded(self):
        # each kind of file that the import or a first use loads, in a copy
        # of the venv, cut in half, zeroed, replaced by text, missing or a
        # folder: a sibling (quarel.baselib is imported at its first use),
        # the stand-in runtime that quarel.mirrorlib links (bin/native/ on
        # the real runtime), the wrapper library, the wrapper assembly, the
        # runtime's own files and the stand-in's assembly in bin/native/;
        # never a SIGBUS of the loader mapping it
        site = os.path.join("lib", "python" + THIS, "site-packages", "quarel")
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        files = [os.path.join(site, "baselib" + suffix), os.path.join(site, "mirrorlib" + suffix),
                 os.path.join("bin", support.WRAPPER_LIB),
                 os.path.join("bin", "WrpInterop.Quarel.Ruzuvud.dll"),
                 os.path.join("bin", "libcoreclr.so")]
        if support.ON_REAL_RUNTIME:
            files += [os.path.join("bin", "native", "libcoreclr.so"),
                      os.path.join("bin", "native", "WrpInterop.Quarel.Ruzuvud.so")] + [
                os.path.join("bin", name) for name in (
                    "libclrjit.so", "libcoreclrtraceptprovider.so", "System.Private.CoreLib.dll",
                    "mscorlib.dll", "System.Runtime.dll")]
        for name in files:
            for damage in ("cut", "zeroed", "text", "missing", "folder"):
                with self.subTest(name=name, damage=damage):
                    res, path = self.damaged_run(name, damage)
                    if damage in LOOKED_FOR.get(name, ()):
                        self.assertEqual((res.returncode, res.stdout, res.stderr),
                                         (0, "imported\nTypeError\n" + self.expected, ""), res)
                    elif damage in ("missing", "folder") and name.startswith(site):
                        # a sibling not found is named by its module, also
                        # quarel.baselib, which the import does not import
                        self.assertEqual(res.returncode, 3, res)
                        self.assertIn("Cannot import the quarel.%s module"
                                      % os.path.basename(name).split(".")[0], res.stdout)
                    else:
                        self.assert_named(name, damage, res, path)

    @unittest.skipUnless(shutil.which("strace"), "strace is needed here")
    def test_every_installed_file_a_run_opens_is_named_when_cut_or_missing(self):
        # the files of the installation that the example's run, after the
        # first use that imports quarel.baselib, maps or opens as the
        # runtime probes for its assemblies (without O_CLOEXEC), as strace
        # shows them, not as any list of the host's names them
        log = os.path.join(self.folder, "opened.log")
        res = run(["strace", "-f", "-qq", "-o", log, "-e", "trace=open,openat,mmap"] +
                  bare([self.python, "-c", FIRST_USE]), self.home)
        if res.returncode != 0 and "ptrace" in res.stderr:
            self.skipTest("strace may not trace here: %s" % res.stderr.strip())
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout, "imported\nTypeError\n" + self.expected)
        descriptors = {}
        opened = set()
        with open(log) as f:
            for line in f:
                pid = line.split(None, 1)[0]
                found = re.search(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]+)", ([A-Z_|]+).*\) = (\d+)$',
                                  line)
                if found:
                    descriptors[pid, found.group(3)] = found.group(1)
                    if "O_CLOEXEC" not in found.group(2):
                        opened.add(found.group(1))
                    continue
                found = re.search(r"mmap\([^,]+, [^,]+, [^,]+, [^,]+, (\d+),", line)
                if found and (pid, found.group(1)) in descriptors:
                    opened.add(descriptors[pid, found.group(1)])
        installed = set(installed_names(self.venv))
        # but the module's own file, which the interpreter maps before any
        # code of the module runs
        site = os.path.join("lib", "python" + THIS, "site-packages", "quarel")
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        installed.discard(os.path.join(site, "ruzuvud" + suffix))
        names = sorted(name for name in (os.path.relpath(os.path.normpath(path), self.venv)
                                         for path in opened if os.path.isabs(path))
                       if name in installed)
        for name in ("bin/libcoreclr.so", "bin/" + support.WRAPPER_LIB,
                     "bin/WrpInterop.Quarel.Ruzuvud.dll", os.path.join(site, "baselib" + suffix)):
            self.assertIn(name, names)
        for name in names:
            for damage in ("cut", "missing"):
                with self.subTest(name=name, damage=damage):
                    res, path = self.damaged_run(name, damage)
                    if damage in LOOKED_FOR.get(name, ()):
                        self.assertEqual((res.returncode, res.stdout, res.stderr),
                                         (0, "imported\nTypeError\n" + self.expected, ""), res)
                    elif damage == "missing" and os.path.basename(name).startswith(
                            ("mirrorlib.", "streamlib.", "collectlib.", "baselib.")):
                        self.assertEqual(res.returncode, 3, res)
                        self.assertIn("Cannot import the quarel.%s module"
                                      % os.path.basename(name).split(".")[0], res.stdout)
                    else:
                        self.assert_named(name, damage, res, path)

    def test_it_runs_with_the_build_the_runtimes_cache_and_the_checkout_hidden(self):
        res = run_hidden(self, self.python, self.home, self.folder)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout, self.expected, res)


def run_hidden(test, python, home, folder):
    """The example run by `python` in `home` with the build, the runtime's
    cache and the checkout hidden: each an empty folder in a mount
    namespace of the child's own, so that nothing changes for anyone else."""
    probe = run(["unshare", "--mount", "true"], folder)
    if probe.returncode != 0:
        test.skipTest("no mount namespace of its own to hide the build in "
                      "(unshare --mount: %s)" % probe.stderr.strip())
    hidden = []
    for path in sorted({os.path.realpath(p) for p in (TOP, BUILD_DIR, framework()) if p}):
        if not any(path.startswith(h + os.sep) for h in hidden):
            hidden.append(path)
    for path in hidden:
        test.assertFalse((folder + os.sep).startswith(path + os.sep), path)
    empty = tempfile.mkdtemp(dir=folder)
    script = ('empty="$1"; shift\n'
              'while [ "$1" != -- ]; do mount --bind "$empty" "$1"; shift; done\n'
              'shift\n'
              'for folder in %s; do [ -z "$(ls -A "$folder")" ]; done\n'
              'exec "$@"\n' % " ".join("'%s'" % path for path in hidden))
    return run(["unshare", "--mount", "--propagation", "private", "sh", "-ec", script, "sh",
                empty] + hidden + ["--"] + bare([python, "hello.py"]), home)


class InstallRoundsTest(unittest.TestCase):
    """The manifest, one platform over the other and a relative prefix."""

    def setUp(self):
        self.folder = os.path.realpath(support.mkdtemp(self))

    def test_the_manifest_lists_every_installed_file(self):
        venv = os.path.join(self.folder, "venv")
        make_venv(venv)
        fresh = tree(venv)
        # every install from the build writes its install_manifest.txt; the
        # one component there is, named, writes a manifest of its own name,
        # the same list, which the tests of other interpreters and platforms
        # write in turns
        manifest_path = os.path.join(BUILD_DIR, "install_manifest_Unspecified.txt")
        with open(os.path.join(BUILD_DIR, "install-manifest.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            res = run(["cmake", "--install", BUILD_DIR, "--component", "Unspecified", "--prefix",
                       venv, "--strip"], self.folder,
                      env=support.child_env({"RUZUVUD_PLATFORM": support.PLATFORM},
                                            unset=SANITIZER))
            with open(manifest_path) as f:
                manifest = f.read().splitlines()
        self.assertEqual(res.returncode, 0, res)
        made = {os.path.join(venv, name) for name, kind in tree(venv).items()
                if kind != "folder" and name not in fresh}
        self.assertEqual(set(manifest), made)
        listed = os.path.join(self.folder, "install_manifest.txt")
        with open(listed, "w") as f:
            f.write("".join(line + "\n" for line in manifest))
        removed = run(["sh", "-c", 'xargs rm < "$1"', "sh", listed], self.folder)
        self.assertEqual(removed.returncode, 0, removed)
        self.assertEqual({name: kind for name, kind in tree(venv).items() if kind != "folder"},
                         {name: kind for name, kind in fresh.items() if kind != "folder"})

    def test_one_platform_over_the_other_leaves_a_fresh_install(self):
        if framework() is None:
            self.skipTest("the build has the stand-in alone (-DRZV_CORECLR=OFF)")
        other = "standin" if support.ON_REAL_RUNTIME else "coreclr"
        trees = []
        for name, platforms in (("fresh", [support.PLATFORM]),
                                ("over", [other, support.PLATFORM])):
            # the same length of path, so that the venvs' own files match
            venv = os.path.join(self.folder, name + "-" * (5 - len(name)))
            make_venv(venv)
            for platform in platforms:
                res = install(venv, self.folder, platform=platform)
                self.assertEqual(res.returncode, 0, res)
                if platform != support.PLATFORM:
                    # the other platform's files of the names both have,
                    # of the times of this platform's built ones: an
                    # install takes a file of the same time for the same
                    # file and keeps it
                    for name, source in shared_sources().items():
                        built = os.stat(source)
                        os.utime(os.path.join(venv, "bin", name),
                                 ns=(built.st_atime_ns, built.st_mtime_ns))
            installed = installed_names(venv)
            found = tree(venv)
            # every name, and what each installed file is (the venv's own
            # scripts name the venv)
            trees.append((installed, sorted(found), {name: kind for name, kind in found.items()
                                                     if name in installed}))
        self.assertEqual(trees[1], trees[0])

    def test_an_import_whose_prefix_lost_its_runtime_files_says_so_and_to_install_again(self):
        # the interpreters of a prefix share its bin/: uninstalling the
        # module for one of them removes the files that its RECORD lists
        # there, which the others' imports load as well
        venv = os.path.join(self.folder, "venv")
        python = make_venv(venv)
        res = install(venv, self.folder)
        self.assertEqual(res.returncode, 0, res)
        shared = [name for name in installed_names(venv) if name.startswith("bin" + os.sep)]
        for name in shared:
            os.remove(os.path.join(venv, name))
        res = run(bare([python, "-c", "import quarel.ruzuvud"]), self.folder)
        self.assertNotEqual(res.returncode, 0, res)
        said = res.stderr
        self.assertIn("ImportError: One or more errors occurred while loading the module "
                      "'quarel.ruzuvud' (-1009)", said)
        self.assertIn("the runtime files are missing from the prefix '%s' the module is "
                      "installed in: libcoreclr.so, libquarel.embed.coreclrwrap.so, "
                      "libquarel.embed.coreclrwrap.debug.so and WrpInterop.Quarel.Ruzuvud.dll "
                      "are not in '%s/bin'" % (venv, venv), said)
        self.assertIn("install the module again, by cmake --install or by pip install "
                      "--force-reinstall (without --force-reinstall, pip answers that the same "
                      "wheel is installed already)", said)
        # the cause below it stays: the sibling that could not load
        self.assertIn("Cannot import the quarel.mirrorlib module", said)
        # one file lost is named alone
        res = install(venv, self.folder)
        self.assertEqual(res.returncode, 0, res)
        os.remove(os.path.join(venv, "bin", "libcoreclr.so"))
        res = run(bare([python, "-c", "import quarel.ruzuvud"]), self.folder)
        self.assertIn(": libcoreclr.so is not in '%s/bin'" % venv, res.stderr)
        # and installing again, as it says, mends it
        res = install(venv, self.folder)
        self.assertEqual(res.returncode, 0, res)
        res = run(bare([python, "-c", "import quarel.ruzuvud"]), self.folder)
        self.assertEqual(res.returncode, 0, res)

    def test_a_relative_prefix_installs_for_the_prefixs_interpreter_alone(self):
        venv = os.path.join(self.folder, "venv")
        make_venv(venv)
        fresh = set(os.listdir(os.path.join(venv, "lib")))
        res = install("venv", self.folder, platform="standin")
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(set(os.listdir(os.path.join(venv, "lib"))), fresh)
        self.assertIn(os.path.join("bin", "libcoreclr.so"), installed_names(venv))
        self.assertIn("for Python %s on" % THIS, res.stdout, res)


class InstallChoiceTest(unittest.TestCase):

    def setUp(self):
        self.folder = os.path.realpath(support.mkdtemp(self))

    def test_a_venv_whose_interpreter_is_a_link_takes_the_runtime_of_its_own_bin(self):
        # the executable's folder, links resolved, is the linked
        # interpreter's own installation's bin/, which holds no runtime
        venv = os.path.join(self.folder, "linked")
        python = make_venv(venv, how="--symlinks")
        self.assertNotEqual(os.path.dirname(os.path.realpath(python)), os.path.join(venv, "bin"))
        res = install(venv, self.folder)
        self.assertEqual(res.returncode, 0, res)
        self.assertNotIn("link", res.stderr, res)
        res = run(bare([python, "-c", "import quarel.ruzuvud as r; print(r.VERSION)"],
                       {"COREHOST_TRACE": "1"}), self.folder)
        self.assertEqual(res.returncode, 0, res)
        trace, out = split_trace(res.stdout)
        self.assertRegex(out, r"^[0-9.]+\n$")
        bin_dir = os.path.join(venv, "bin")
        self.assertIn("NETCORE_DIR: '%s'" % bin_dir, trace)
        self.assertIn("PRODUCT_ASSEMBLY_DIR: '%s'" % bin_dir, trace)

    def test_a_venv_with_bin_python_alone_installs_for_it(self):
        # the --copies venv that 3.6 to 3.8 make when started as python or
        # python3 (pyenv's) has bin/python and bin/python3 but no
        # bin/python3.X: its pyvenv.cfg gives the version
        venv = os.path.join(self.folder, "venv")
        os.remove(make_venv(venv))
        python = os.path.join(venv, "bin", "python")
        self.assertTrue(os.path.isfile(python) and not os.path.islink(python))
        res = install(venv, self.folder)
        self.assertEqual(res.returncode, 0, res)
        self.assertIn("for Python %s on" % THIS, res.stdout, res)
        self.assertIn(os.path.join("bin", "libcoreclr.so"), installed_names(venv))
        res = run(bare([python, "-c", "import quarel.ruzuvud as r; print(r.VERSION)"]),
                  self.folder)
        self.assertEqual(res.returncode, 0, res)
        self.assertRegex(res.stdout, r"^[0-9.]+\n$")

    def test_refusals(self):
        cases = [
            ("a platform of no name known", "other", None,
             "RUZUVUD_PLATFORM=other: the platforms are standin and coreclr"),
            ("an interpreter the build is not for", support.PLATFORM, "python3.99",
             "python3.99 is not one the build is configured for"),
            ("an interpreter no build makes a module for", support.PLATFORM, "python3.13",
             ("python3.13 is not one the build is configured for (",
              "), nor one it can be: the module is built for Python 3.5 to 3.12")),
            ("a prefix without an interpreter", support.PLATFORM, None,
             "holds no Python interpreter (bin/python3.X): give the prefix of the interpreter "
             "that is to import the module, a venv made with python3.X -m venv --copies"),
        ]
        for what, platform, interpreter, message in cases:
            with self.subTest(what):
                prefix = tempfile.mkdtemp(dir=self.folder)
                if interpreter:
                    os.mkdir(os.path.join(prefix, "bin"))
                    open(os.path.join(prefix, "bin", interpreter), "w").close()
                res = install(prefix, self.folder, platform=platform)
                self.assertNotEqual(res.returncode, 0, res)
                for piece in (message,) if isinstance(message, str) else message:
                    self.assertIn(piece, " ".join(res.stderr.split()), res)
                # refused before anything is copied
                self.assertEqual(sorted(os.listdir(prefix)), ["bin"] if interpreter else [])
                self.assertNotIn("-DRZV_PYTHON_VERSIONS=3.13", res.stderr)

    def test_a_build_for_an_interpreter_out_of_the_modules_range_is_refused(self):
        # before anything is configured: configuring for 3.13 would find
        # pyenv's 3.13 and still make nothing for it
        for version in ("3.13", "3.4"):
            with self.subTest(version):
                build = os.path.join(self.folder, "build-" + version)
                res = run([os.path.join(TOP, "scripts", "build"), "--for", version, build],
                          self.folder, env=support.child_env())
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (2, "", "build: the module is built for Python 3.5 to 3.12, "
                                         "not for %s\n" % version), res)
                self.assertFalse(os.path.exists(build))


if __name__ == "__main__":
    unittest.main()
