"""A damaged library in the runtime folder ends the import, not the process."""
import os
import shutil
import unittest

import support

LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (-1007)"
CORECLR = "libcoreclr.so"
FILES = (support.WRAPPER_LIB, support.WRAPPER_DEBUG_LIB, CORECLR)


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


class DamagedRuntimeFolderTest(unittest.TestCase):

    def runtime_root(self, damaged, write):
        """A runtime root whose runtime folder, named as the platform's,
        holds the platform's libraries with `damaged` replaced by what
        `write` makes of it."""
        root = support.mkdtemp(self)
        folder = os.path.join(root, support.RUNTIME_FOLDER)
        os.mkdir(folder)
        for name in FILES:
            source = os.path.join(support.RUNTIME_DIR, name)
            target = os.path.join(folder, name)
            if name == damaged:
                write(source, target)
            else:
                os.symlink(source, target)
        return root, os.path.join(folder, damaged)

    def test_each_damaged_library_fails_the_import(self):
        damaged_line = "Damaged library (%s): '%s'"
        cases = [
            # library, damage, cause of the ImportError, trace line or None
            (support.WRAPPER_LIB, "cut to 4 kB", cut(4096), "RuntimeError: DynamicLibrary::load",
             "loadable segment outside the file"),
            (support.WRAPPER_LIB, "cut after the ELF header", cut(64),
             "RuntimeError: DynamicLibrary::load", "program header table outside the file"),
            (support.WRAPPER_LIB, "empty", cut(0), "RuntimeError: DynamicLibrary::load",
             "not an ELF file"),
            (support.WRAPPER_LIB, "tiny", cut(10), "RuntimeError: DynamicLibrary::load",
             "not an ELF file"),
            (support.WRAPPER_LIB, "not ELF", text, "RuntimeError: DynamicLibrary::load",
             "not an ELF file"),
            (support.WRAPPER_LIB, "the runtime renamed", other(CORECLR),
             "RuntimeError: No such symbol: coreclr_wrap_initialize", None),
            (CORECLR, "cut to 4 kB", cut(4096), "RuntimeError: init coreclr wap",
             "loadable segment outside the file"),
            (CORECLR, "all but the last byte", cut(-1), "RuntimeError: init coreclr wap",
             "section header table outside the file"),
            (CORECLR, "empty", cut(0), "RuntimeError: init coreclr wap", "not an ELF file"),
            (CORECLR, "tiny", cut(10), "RuntimeError: init coreclr wap", "not an ELF file"),
            (CORECLR, "not ELF", text, "RuntimeError: init coreclr wap", "not an ELF file"),
            (CORECLR, "the wrapper renamed", other(support.WRAPPER_LIB),
             "RuntimeError: init coreclr wap", None),
        ]
        for library, label, write, cause, fault in cases:
            with self.subTest(library=library, damage=label):
                root, path = self.runtime_root(library, write)
                res, _ = support.import_chain(env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root,
                                                   "COREHOST_TRACE": "1"})
                self.assertEqual(res.returncode, 3, res)
                # trace lines end in CR LF, the exception chain in LF
                raw = res.stdout.split("\n")
                lines = [l[:-1] for l in raw if l.endswith("\r")]
                chain = [l for l in raw if l and not l.endswith("\r")]
                self.assertEqual(chain, [LOAD, cause], res)
                if fault is not None:
                    self.assertIn(damaged_line % (fault, path), lines, res)
                    if library == support.WRAPPER_LIB:
                        # then as a file the loader refused
                        at = lines.index(damaged_line % (fault, path))
                        self.assertEqual(lines[at + 1:at + 3], ["No module...", "No: '%s'" % path])
                self.assertNotIn(".NET Core host ready.", lines, res)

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
        self.assertEqual(chain, [LOAD, "RuntimeError: DynamicLibrary::load",
                                 "second: DynamicLibrary::load"], res)


if __name__ == "__main__":
    unittest.main()
