"""The CLR host: tracing, runtime discovery, application folders."""
import os
import sys
import unittest

import support

R = support.RUNTIME_DIR
A = "%s:%s" % (os.path.join(support.ASSEMBLY_ROOT, "quarel"), R)


def first_start_lines(runtime=R, apps=A):
    exe = os.path.realpath(sys.executable)
    return [
        "CLR host tracing enabled",
        "Initializing .NET Core host...",
        "NETCORE_DIR: '%s'" % runtime,
        "PRODUCT_ASSEMBLY_DIR: '%s'" % apps,
        "Loading: '%s/%s'" % (runtime, support.WRAPPER_LIB),
        "Try get module...",
        "No existed module...",
        "wrap dll loaded",
        "Loading2: '%s/libcoreclr.so'" % runtime,
        ".NET Core host ready.",
        "Creating default AppDomain...",
        "APP_PATH: '%s'" % apps,
        "APP_NI_PATHS: '%s'" % apps,
        "NATIVE_DLL_SEARCH_DIRECTORIES: '%s'" % apps,
        "HOST_EXE_PATH: '%s'" % exe,
        "Default AppDomain ready.",
    ]


def trace_lines(stdout):
    """The trace lines of a child's standard output; each must end in CR LF."""
    assert stdout == "" or stdout.endswith("\r\n"), repr(stdout[-20:])
    return stdout.split("\r\n")[:-1]


def run_traced(env=None, code="import quarel.ruzuvud"):
    full = {"COREHOST_TRACE": "1"}
    full.update(env or {})
    return support.run_python(code, env=full)


class TracingTest(unittest.TestCase):

    def test_lines_of_a_first_start_and_its_shutdown(self):
        res = run_traced()
        self.assertEqual(res.returncode, 0, res)
        lines = trace_lines(res.stdout)
        self.assertEqual(lines[:-2], first_start_lines())
        self.assertEqual(lines[-2], "Shutdowning .NET Core host...")
        self.assertRegex(lines[-1], r"^\.NET Core host is down: -?\d+$")

    def test_switch_values(self):
        cases = [("1", True), ("2", True), ("0", False), ("-1", False), ("", False),
                 ("abc", False), ("3abc", True)]
        for value, on in cases:
            with self.subTest(value=value):
                res = run_traced({"COREHOST_TRACE": value})
                self.assertEqual(res.returncode, 0, res)
                if on:
                    self.assertTrue(res.stdout.startswith("CLR host tracing enabled\r\n"), res)
                else:
                    self.assertEqual(res.stdout, "", res)

    def test_unset_writes_nothing(self):
        res = support.run_python("import quarel.ruzuvud")
        self.assertEqual((res.returncode, res.stdout), (0, ""), res)


class RuntimeDiscoveryTest(unittest.TestCase):
    """Which runtime folder the host takes, seen in its trace."""

    # Every file of the platform's runtime folder: the real runtime starts
    # only with its framework beside libcoreclr.so.
    FILES = tuple(sorted(os.listdir(R))) if os.path.isdir(R) else ()

    def make_root(self, folders, with_lib=None):
        root = support.mkdtemp(self)
        with_lib = folders if with_lib is None else with_lib
        for name in folders:
            os.mkdir(os.path.join(root, name))
            if name in with_lib:
                for f in self.FILES:
                    os.symlink(os.path.join(R, f), os.path.join(root, name, f))
        return root

    def netcore_dir(self, root):
        res = run_traced({"NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        for line in trace_lines(res.stdout):
            if line.startswith("NETCORE_DIR: "):
                return line[len("NETCORE_DIR: '"):-1], res
        self.fail(res)

    def test_newest_version_holding_the_library(self):
        exe_dir = os.path.dirname(os.path.realpath(sys.executable))
        cases = [
            ("numeric order", ["netcore6.0", "netcore8.0", "netcore10.0"], None, "netcore10.0"),
            ("library missing in newest", ["netcore6.0", "netcore8.0"], ["netcore6.0"],
             "netcore6.0"),
            ("minor decides", ["netcore8.0", "netcore8.10", "netcore8.9"], None, "netcore8.10"),
            ("leading zeros", ["netcore06.00"], None, "netcore06.00"),
            ("ignored names", ["netcore8", "netcore8.0.1", "Netcore8.0", "netcore8.x",
                               "netcore.0", "netcore99999999999.0", "netcore7.0"], None,
             "netcore7.0"),
            ("nothing qualifies", ["netcore8", "other"], None, None),
        ]
        for label, folders, with_lib, expected in cases:
            with self.subTest(label):
                root = self.make_root(folders, with_lib)
                got, res = self.netcore_dir(root)
                want = os.path.join(root, expected) if expected else exe_dir
                self.assertEqual(got, want, res)

    def test_trailing_slash_is_not_doubled(self):
        root = self.make_root(["netcore8.0"])
        got, _ = self.netcore_dir(root + "/")
        self.assertEqual(got, root + "/netcore8.0")

    def test_empty_variable_counts_as_unset(self):
        got, res = self.netcore_dir("")
        self.assertEqual(got, os.path.dirname(os.path.realpath(sys.executable)), res)

    def test_chosen_folder_is_where_the_runtime_is_loaded_from(self):
        root = self.make_root(["netcore6.0", "netcore9.0"])
        res = run_traced({"NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        self.assertEqual(res.returncode, 0, res)
        folder = os.path.join(root, "netcore9.0")
        apps = "%s:%s" % (os.path.join(support.ASSEMBLY_ROOT, "quarel"), folder)
        self.assertEqual(trace_lines(res.stdout)[:-2], first_start_lines(folder, apps))


class ApplicationFoldersTest(unittest.TestCase):

    def apps(self, env):
        res = run_traced(env)
        for line in trace_lines(res.stdout):
            if line.startswith("PRODUCT_ASSEMBLY_DIR: "):
                return line[len("PRODUCT_ASSEMBLY_DIR: '"):-1]
        self.fail(res)

    def test_root_without_sub_folders_gives_the_runtime_folder_only(self):
        root = support.mkdtemp(self)
        self.assertEqual(self.apps({"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": root}), R)

    def test_unset_gives_the_interpreter_folder_and_the_runtime_folder(self):
        exe_dir = os.path.dirname(os.path.realpath(sys.executable))
        self.assertEqual(self.apps({"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": ""}),
                         "%s:%s" % (exe_dir, R))

    def test_runtime_folder_already_listed_is_not_added(self):
        root = support.mkdtemp(self)
        os.mkdir(os.path.join(root, "netcore8.0"))
        for f in RuntimeDiscoveryTest.FILES:
            os.symlink(os.path.join(R, f), os.path.join(root, "netcore8.0", f))
        got = self.apps({"NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": root,
                         "NETCORE_WRAPPER_NETCORE_DIR_quarel": root})
        self.assertEqual(got, os.path.join(root, "netcore8.0"))


class RelativeFoldersTest(unittest.TestCase):
    """Both variables given as relative paths are taken relative to the
    current folder at the import, on either platform; the process may leave
    that folder afterwards."""

    def test_relative_variables_name_folders_below_the_current_folder(self):
        base = os.path.realpath(os.path.dirname(support.RUNTIME_ROOT))
        runtime = os.path.relpath(os.path.realpath(support.RUNTIME_ROOT), base)
        assemblies = os.path.relpath(os.path.realpath(support.ASSEMBLY_ROOT), base)
        code = ("import os\n"
                "os.chdir(%r)\n"
                "import quarel.ruzuvud as r\n"
                "os.chdir('/')\n"
                "print(r.Color.from_argb(1, 2, 3).to_argb())\n" % base)
        res = run_traced({"NETCORE_WRAPPER_NETCORE_DIR_quarel": runtime,
                          "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": assemblies}, code)
        self.assertEqual(res.returncode, 0, res)
        # trace lines end in CR LF, what the program prints in LF
        raw = res.stdout.split("\n")
        traced = [l[:-1] for l in raw if l.endswith("\r")]
        printed = [l for l in raw if l and not l.endswith("\r")]
        self.assertEqual(printed, [str(0xff010203 - (1 << 32))], res)
        folder = base + "/" + runtime + "/" + support.RUNTIME_FOLDER
        apps = "%s/%s/quarel:%s" % (base, assemblies, folder)
        self.assertIn("NETCORE_DIR: '%s'" % folder, traced, res)
        self.assertIn("PRODUCT_ASSEMBLY_DIR: '%s'" % apps, traced, res)


if __name__ == "__main__":
    unittest.main()
