"""A damaged library in the runtime folder ends the import, not the process."""
import os
import re
import shutil
import subprocess
import unittest

import support

LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1007)"
CORECLR = "libcoreclr.so"
# The real runtime's files beside libcoreclr.so that a start and the first
# calls open (docs/real-runtime.md lists them): its JIT and core library,
# the framework's native libraries, and the framework's assemblies that the
# wrapper assembly's code reaches.  Each of them missing is named before
# the start; the runtime itself would fail the start, or a first call, with
# a code or an exception that names no file.
OPENED_FILES = (
    "libclrjit.so", "System.Private.CoreLib.dll", "System.Native.so",
    "System.Globalization.Native.so", "mscorlib.dll", "System.Runtime.dll",
    "System.Runtime.Extensions.dll", "System.Collections.dll", "System.Collections.Concurrent.dll",
    "System.IO.FileSystem.dll", "System.Threading.dll", "System.Threading.Thread.dll",
    "System.Runtime.InteropServices.dll")


def cut(size):
    """The first `size` bytes; a negative size counts from the end."""
    def write(source, target):
        with open(source, "rb") as f:
            data = f.read()
        data = data[:size]
        with open(target, "wb") as f:
            f.write(data)
    return write


def text(source, target):
    with open(target, "w") as f:
        f.write("not a library\n" * 400)


def other(name):
    def write(source, target):
        shutil.copyfile(os.path.join(support.RUNTIME_DIR, name), target)
    return write


def gone(source, target):
    """No file at all."""


def half(source, target):
    """The first half of the file, as a copy that stopped."""
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data[:len(data) // 2])


def zeroed(source, target):
    """As many bytes as the file has, all zero (a file whose blocks were lost)."""
    with open(target, "wb") as f:
        f.write(bytes(os.path.getsize(source)))


def folder(source, target):
    os.mkdir(target)


def other_machine(source, target):
    """The file with its ELF header's machine changed to another one."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    machine = int.from_bytes(data[18:20], "little")
    data[18:20] = (3 if machine != 3 else 40).to_bytes(2, "little")  # EM_386 or EM_ARM
    with open(target, "wb") as f:
        f.write(data)


class DamagedRuntimeFolderTest(unittest.TestCase):

    def runtime_root(self, damaged, write):
        """A runtime root whose runtime folder, named as the platform's,
        holds the platform's files with `damaged` replaced by what `write`
        makes of it."""
        root = support.mkdtemp(self)
        folder = os.path.join(root, support.RUNTIME_FOLDER)
        os.mkdir(folder)
        for name in set(os.listdir(support.RUNTIME_DIR)) | {damaged}:
            source = os.path.join(support.RUNTIME_DIR, name)
            target = os.path.join(folder, name)
            if name == damaged:
                write(source, target)
            else:
                os.symlink(source, target)
        return root, os.path.join(folder, damaged)

    def test_each_damaged_library_fails_the_import(self):
        damaged_line = "Damaged library (%s): '%s'"
        runtime_line = "Damaged runtime file (%s): '%s'"
        runtime_cause = "RuntimeError: Runtime file not loadable (%s): '%s'"
        # the runtime's own files, beside libcoreclr.so, that it loads as it
        # starts: only the real runtime has them
        own = [(name, "missing", gone, "missing") for name in OPENED_FILES] + [
            ("libclrjit.so", "cut to 4 kB", cut(4096), "loadable segment outside the file"),
            ("libclrjit.so", "empty", cut(0), "not an ELF file"),
            ("libclrjit.so", "of another machine", other_machine, "wrong machine"),
            ("System.Native.so", "cut to 4 kB", cut(4096), "loadable segment outside the file"),
            ("System.Globalization.Native.so", "of another machine", other_machine,
             "wrong machine"),
            # a framework assembly that the wrapper assembly loads
            ("System.Runtime.dll", "all but the last byte", cut(-1), "section outside the file"),
            ("System.Private.CoreLib.dll", "cut to 100 kB", cut(100000),
             "section outside the file"),
            ("System.Private.CoreLib.dll", "all but the last byte", cut(-1),
             "section outside the file"),
            ("System.Private.CoreLib.dll", "cut after the DOS header", cut(64),
             "PE header outside the file"),
            ("System.Private.CoreLib.dll", "not PE", text, "not a PE file"),
            # mapped as the runtime starts, when it is there (its tracing
            # provider; without it the runtime goes on)
            ("libcoreclrtraceptprovider.so", "cut in half", half,
             "loadable segment outside the file"),
            ("libcoreclrtraceptprovider.so", "zeroed", zeroed, "not an ELF file"),
            # mscorlib.dll, which the wrapper assembly references
            ("mscorlib.dll", "zeroed", zeroed, "not a PE file"),
        ] if support.ON_REAL_RUNTIME else []
        wrapper_cause = "RuntimeError: DynamicLibrary::load: Runtime file not loadable (%s): '%%s'"
        cases = [
            # library, damage, cause of the ImportError, trace line or None
            (support.WRAPPER_LIB, "cut to 4 kB", cut(4096),
             wrapper_cause % "loadable segment outside the file",
             damaged_line % ("loadable segment outside the file", "%s")),
            (support.WRAPPER_LIB, "cut after the ELF header", cut(64),
             wrapper_cause % "program header table outside the file",
             damaged_line % ("program header table outside the file", "%s")),
            (support.WRAPPER_LIB, "empty", cut(0), wrapper_cause % "not an ELF file",
             damaged_line % ("not an ELF file", "%s")),
            (support.WRAPPER_LIB, "tiny", cut(10), wrapper_cause % "not an ELF file",
             damaged_line % ("not an ELF file", "%s")),
            (support.WRAPPER_LIB, "not ELF", text, wrapper_cause % "not an ELF file",
             damaged_line % ("not an ELF file", "%s")),
            # what the loader refuses by itself is named with its reason
            (support.WRAPPER_LIB, "a folder", lambda source, target: os.mkdir(target),
             wrapper_cause % "not a file", None),
            (support.WRAPPER_LIB, "the runtime renamed", other(CORECLR),
             "RuntimeError: No such symbol: coreclr_wrap_initialize", None),
            # a whole library of this machine: the wrapper library loads it,
            # and says it is no runtime
            (CORECLR, "the wrapper renamed", other(support.WRAPPER_LIB),
             "RuntimeError: init coreclr wap", None),
        ]
        # the real runtime's wrapper library, which names the files beside
        # it, loads the runtime at that path: one that is not there, or no
        # file, is named; the stand-in's says it could not load it
        not_there = [
            (CORECLR, "missing", gone, "missing"),
            (CORECLR, "a folder", lambda source, target: os.mkdir(target), "not a file"),
            (CORECLR, "a link loop", lambda source, target: os.symlink(target, target),
             "not readable: Too many levels of symbolic links")]
        if not support.ON_REAL_RUNTIME:
            cases += [(library, label, write, "RuntimeError: init coreclr wap", None)
                      for library, label, write, _ in not_there]
        for library, label, write, fault in (not_there if support.ON_REAL_RUNTIME else []) + [
                (CORECLR, "of another machine", other_machine, "wrong machine"),
                (CORECLR, "cut to 4 kB", cut(4096), "loadable segment outside the file"),
                (CORECLR, "all but the last byte", cut(-1), "section header table outside the file"),
                (CORECLR, "empty", cut(0), "not an ELF file"),
                (CORECLR, "tiny", cut(10), "not an ELF file"),
                (CORECLR, "not ELF", text, "not an ELF file")] + own:
            cases.append((library, label, write, runtime_cause % (fault, "%s"),
                          runtime_line % (fault, "%s")))
        for library, label, write, cause, line in cases:
            with self.subTest(library=library, damage=label):
                root, path = self.runtime_root(library, write)
                res, _ = support.import_chain(env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root,
                                                   "COREHOST_TRACE": "1"})
                self.assertEqual(res.returncode, 3, res)
                # trace lines end in CR LF, the exception chain in LF
                raw = res.stdout.split("\n")
                lines = [l[:-1] for l in raw if l.endswith("\r")]
                chain = [l for l in raw if l and not l.endswith("\r")]
                self.assertEqual(chain, [LOAD, cause.replace("%s", path)], res)
                self.assertEqual(res.stderr, "", res)
                if line is not None:
                    line = line % path
                    self.assertIn(line, lines, res)
                    if library == support.WRAPPER_LIB:
                        # then as a file the loader refused
                        at = lines.index(line)
                        self.assertEqual(lines[at + 1:at + 3], ["No module...", "No: '%s'" % path])
                self.assertNotIn(".NET Core host ready.", lines, res)

    def test_a_damaged_file_of_the_assembly_folder_fails_the_import(self):
        # the wrapper assembly (the real runtime's a PE file, the stand-in's
        # an ELF shared library that its runtime loads with the loader), and
        # the native libraries in native/ beside the real runtime's, which
        # it loads
        cause = "RuntimeError: Runtime file not loadable (%s): '%s'"
        assembly = "WrpInterop.Quarel.Ruzuvud.dll"
        if support.ON_REAL_RUNTIME:
            cases = [(assembly, "cut in half", half, "section outside the file"),
                     (assembly, "all but the last byte", cut(-1), "section outside the file"),
                     (assembly, "zeroed", zeroed, "not a PE file"),
                     (assembly, "not PE", text, "not a PE file"),
                     ("native/libstandin-clr.so", "cut to 4 kB", cut(4096),
                      "loadable segment outside the file"),
                     ("native/WrpInterop.Quarel.Ruzuvud.so", "all but the last byte", cut(-1),
                      "section header table outside the file"),
                     ("native/WrpInterop.Quarel.Ruzuvud.so", "zeroed", zeroed, "not an ELF file"),
                     ("native/libstandin-clr.so", "of another machine", other_machine,
                      "wrong machine"),
                     ("native/libstandin-clr.so", "a folder", folder, "not a file")]
        else:
            # (the build's unstripped file holds its loadable segments in
            # its first half)
            cases = [(assembly, "cut to 4 kB", cut(4096), "loadable segment outside the file"),
                     (assembly, "cut in half", half, "section header table outside the file"),
                     (assembly, "zeroed", zeroed, "not an ELF file"),
                     (assembly, "not ELF", text, "not an ELF file"),
                     (assembly, "of another machine", other_machine, "wrong machine")]
        # missing from every application folder: named where the runtime
        # looks first
        cases += [(assembly, "missing", gone, "missing"), (assembly, "a folder", folder, "not a file")]
        source = os.path.join(support.ASSEMBLY_ROOT, "quarel")
        for name, label, write, fault in cases:
            with self.subTest(name=name, damage=label):
                root = support.mkdtemp(self)
                folder_copy = os.path.join(root, "quarel")
                for sub in ("", "native"):
                    if not os.path.isdir(os.path.join(source, sub)):
                        continue
                    os.mkdir(os.path.join(folder_copy, sub))
                    for entry in os.listdir(os.path.join(source, sub)):
                        if entry != "native":
                            os.symlink(os.path.join(source, sub, entry),
                                       os.path.join(folder_copy, sub, entry))
                path = os.path.join(folder_copy, name)
                os.unlink(path)
                write(os.path.realpath(os.path.join(source, name)), path)
                res, chain = support.import_chain(env={"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": root})
                self.assertEqual((res.returncode, chain, res.stderr),
                                 (3, [LOAD, cause % (fault, path)], ""), res)

    def test_a_whole_copy_of_the_runtime_folder_imports(self):
        # the same copy as above, nothing damaged: a link to the same file
        root, _ = self.runtime_root(CORECLR, other(CORECLR))
        res, chain = support.import_chain(env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        self.assertEqual((res.returncode, chain), (0, ["imported"]), res)

    @unittest.skipUnless(support.ON_REAL_RUNTIME, "only the real runtime's folder holds its debugger's libraries")
    def test_a_damaged_library_that_the_runtime_never_loads_is_left_alone(self):
        # its debugger's (libsos.so), which only a debugger maps: the
        # runtime runs without looking at it
        root, _ = self.runtime_root("libsos.so", half)
        res, chain = support.import_chain(env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        self.assertEqual((res.returncode, chain), (0, ["imported"]), res)

    def test_a_second_attempt_after_a_damaged_wrapper_fails_again(self):
        root, _ = self.runtime_root(support.WRAPPER_LIB, cut(4096))
        res, chain = support.import_chain(
            env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root},
            epilogue="""
                try:
                    import quarel.ruzuvud
                except ImportError as e:
                    print("second:", e.__cause__)
            """)
        self.assertEqual(res.returncode, 3, res)
        cause = ("DynamicLibrary::load: Runtime file not loadable (loadable segment outside "
                 "the file): '%s'" % os.path.join(root, support.RUNTIME_FOLDER, support.WRAPPER_LIB))
        self.assertEqual(chain, [LOAD, "RuntimeError: " + cause, "second: " + cause], res)


class DamagedSiblingTest(unittest.TestCase):
    """The interpreter hands a sibling module's file to the loader, which
    maps it and the libraries it links: a damaged one ends the import,
    named, before it is mapped."""

    SIBLING = "quarel.mirrorlib"
    DEPENDENCY = ("ImportError: Unable to import module dependencies. Cannot import the %s "
                  "module. The module not found or errors occurred while initializing it."
                  % SIBLING)
    CAUSE = "RuntimeError: Runtime file not loadable (%s): '%s'"

    def sibling_file(self, sibling=SIBLING):
        res = support.run_python("import importlib.util\n"
                                 "print(importlib.util.find_spec(%r).origin)" % sibling)
        self.assertEqual(res.returncode, 0, res)
        return res.stdout.strip()

    def test_a_damaged_sibling_file_fails_the_import(self):
        # a copy earlier on the path, found in its place; quarel.baselib,
        # which the first stream argument imports, is looked at by the
        # import as well, before anything maps it
        for sibling in (self.SIBLING, "quarel.baselib"):
            original = self.sibling_file(sibling)
            dependency = self.DEPENDENCY.replace(self.SIBLING, sibling)
            for label, write, fault in [
                    ("cut to 4 kB", cut(4096), "loadable segment outside the file"),
                    ("cut in half", half, "section header table outside the file"),
                    ("zeroed", zeroed, "not an ELF file"),
                    ("of another machine", other_machine, "wrong machine"),
                    ("not ELF", text, "not an ELF file")]:
                with self.subTest(sibling=sibling, damage=label):
                    folder = support.mkdtemp(self)
                    os.mkdir(os.path.join(folder, "quarel"))
                    path = os.path.join(folder, "quarel", os.path.basename(original))
                    write(original, path)
                    res, chain = support.import_chain(
                        prelude="import sys\nsys.path.insert(0, %r)\n" % folder)
                    self.assertEqual((res.returncode, chain, res.stderr),
                                     (3, [LOAD.replace("-1007", "-1009"), dependency,
                                          self.CAUSE % (fault, path)], ""), res)

    def test_a_sibling_imported_at_its_first_use_is_looked_for_by_the_import(self):
        # the siblings from a folder of their own in place of the build's,
        # quarel.baselib among them or not: the import, which does not
        # import it, ends naming it when no finder finds it, as it names a
        # sibling it imports
        siblings = os.path.dirname(self.sibling_file())
        dependency = self.DEPENDENCY.replace(self.SIBLING, "quarel.baselib")
        for label, left_out, expected in [
                ("all there", None, ["imported"]),
                ("quarel.baselib missing", "baselib.",
                 [LOAD.replace("-1007", "-1009"), dependency,
                  "ModuleNotFoundError: No module named 'quarel.baselib'"])]:
            with self.subTest(label):
                folder = support.mkdtemp(self)
                os.mkdir(os.path.join(folder, "quarel"))
                for name in os.listdir(siblings):
                    if left_out is None or not name.startswith(left_out):
                        os.symlink(os.path.join(siblings, name),
                                   os.path.join(folder, "quarel", name))
                res, chain = support.import_chain(prelude=(
                    "import sys\nsys.path[:] = [%r if p == %r else p for p in sys.path]\n"
                    % (folder, os.path.dirname(siblings))))
                self.assertEqual((res.returncode, chain, res.stderr),
                                 (3 if left_out else 0, expected, ""), res)

    def test_a_damaged_library_that_a_sibling_links_fails_the_import(self):
        # the stand-in runtime that quarel.mirrorlib links, found first in
        # LD_LIBRARY_PATH as a cut copy
        res = subprocess.run(["readelf", "-d", self.sibling_file()], stdout=subprocess.PIPE,
                             universal_newlines=True)
        needed = re.findall(r"\(NEEDED\).*\[(.*)\]", res.stdout)
        self.assertIn(CORECLR, needed, res.stdout)
        for label, write, fault in [("cut to 100 kB", cut(100000),
                                     "loadable segment outside the file"),
                                    ("all but the last byte", cut(-1),
                                     "section header table outside the file")]:
            with self.subTest(label):
                folder = support.mkdtemp(self)
                path = os.path.join(folder, CORECLR)
                write(os.path.join(support.BUILD_DIR, "runtime", "netcore8.0", CORECLR), path)
                res, chain = support.import_chain(env={"LD_LIBRARY_PATH": folder})
                self.assertEqual((res.returncode, chain, res.stderr),
                                 (3, [LOAD.replace("-1007", "-1009"), self.DEPENDENCY,
                                      self.CAUSE % (fault, path)], ""), res)


if __name__ == "__main__":
    unittest.main()
