"""The C# forwarders written from the stand-in's method list: the C# type of
each signature letter, the class of a class's methods, the faults of a list
that cannot be written, and that the result compiles with the hand-written
C# of coreclr/assembly/."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from rzvgen import emit_forwarders

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
CLR_ASSEMBLY = os.path.join(TOP, "coreclr", "assembly")
CLI = os.path.join(TOP, "codegen", "forwarders.py")
ASM = "WrpInterop.Quarel.Ruzuvud"

DUMP = "".join("\t".join(fields) + "\n" for fields in [
    (ASM, "Quarel.WrpGen.Interop.ExchangeHost", "FreeInstance", "vp"),
    (ASM, "Quarel.WrpGen.Interop.ExchangeHost", "GetTypeName", "pp"),
    (ASM, "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Spot_22222222", "ctor_000_Spot", "pid"),
    (ASM, "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Spot_22222222", "get_Depth", "dp"),
    (ASM, "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Spot_22222222", "btp_IsAssignable", "bp"),
    # a name that is a C# keyword, and the same signature in another class
    (ASM, "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Tool_44444444", "checked", "bp"),
])

# the two functions of the module that the C# side keeps for itself, beside
# a third of the same signature
KEPT_DUMP = DUMP + "".join("\t".join((ASM, "Quarel.WrpGen.Interop.ExchangeHost", name, "vp")) + "\n"
                           for name in ("SetExceptionCallback", "SetPyStrBuilderCallback",
                                        "SetCatchAndClearErrorCallback"))


def written(dump=DUMP):
    return dict(emit_forwarders.emit(emit_forwarders.parse(dump)))


class LettersTest(unittest.TestCase):

    def test_each_letter_has_its_csharp_type(self):
        cases = [
            ("v", "void"), ("p", "IntPtr"), ("b", "byte"), ("c", "sbyte"), ("h", "short"),
            ("H", "ushort"), ("i", "int"), ("I", "uint"), ("l", "long"), ("L", "ulong"),
            ("f", "float"), ("d", "double"),
        ]
        for letter, cs in cases:
            with self.subTest(letter):
                delegates = written("%s\tA.B\tM\t%sp%s\n" % (ASM, letter, letter if letter != "v"
                                                             else ""))["Delegates.cs"]
                if letter == "v":
                    self.assertIn("public delegate void Fn_v_p(IntPtr a0);", delegates)
                else:
                    self.assertIn("public delegate %s Fn_%s_p%s(IntPtr a0, %s a1);"
                                  % (cs, letter, letter, cs), delegates)

    def test_a_native_bool_is_a_byte_never_a_csharp_bool(self):
        text = written()["WrpNs_Quarel.WrpNs_Ruzuvud.cs"]
        self.assertIn("public static byte btp_IsAssignable(__Ptr a0) {", text)
        self.assertNotIn("bool", text)

    def test_one_delegate_type_a_signature(self):
        delegates = written()["Delegates.cs"]
        self.assertEqual(delegates.count("public delegate "), 5)
        self.assertEqual(delegates.count(" Fn_b_p("), 1)


class ClassTest(unittest.TestCase):

    def test_a_class_binds_its_methods_once_and_forwards_each(self):
        out = written()
        self.assertEqual(sorted(out), ["Delegates.cs", "Quarel.WrpGen.Interop.cs",
                                       "WrpNs_Quarel.WrpNs_Ruzuvud.cs"])
        text = out["WrpNs_Quarel.WrpNs_Ruzuvud.cs"]
        for line in [
            "namespace WrpNs_Quarel.WrpNs_Ruzuvud {",
            "public static unsafe class WrpCs_Spot_22222222 {",
            '    static readonly __Ptr[] s_entries = __Core.Bind("WrpInterop.Quarel.Ruzuvud", '
            '"WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Spot_22222222",',
            '        new string[] {"ctor_000_Spot", "get_Depth", "btp_IsAssignable"});',
            "    static readonly __Fn.Fn_d_p s_get_Depth = (__Fn.Fn_d_p)__Core.Entry(s_entries[1], "
            "typeof(__Fn.Fn_d_p));",
            "    public static __Ptr ctor_000_Spot(int a0, double a1) {",
            "        __Ptr r = __Ptr.Zero;",
            "        try { r = s_ctor_000_Spot(a0, a1); if (*__Core.Pending != 0) __Core.Raise(); }",
            "    public static double get_Depth(__Ptr a0) {",
            "        double r = 0;",
            # a keyword is a C# name through @
            "    public static byte @checked(__Ptr a0) {",
            "        try { r = s_checked(a0); if (*__Core.Pending != 0) __Core.Raise(); }",
        ]:
            self.assertIn(line, text.splitlines())
        host = out["Quarel.WrpGen.Interop.cs"]
        self.assertIn("\n".join([
            "    public static void FreeInstance(__Ptr a0) {",
            "        try { s_FreeInstance(a0); if (*__Core.Pending != 0) __Core.Raise(); }",
            "        catch (__Exception e) { __Errors.Report(e); }",
            "    }"]), host)
        # every method catches and reports; every one that answers returns
        # what the entry returned
        for body in (text, host):
            self.assertEqual(body.count("    public static "),
                             body.count("catch (__Exception e) { __Errors.Report(e); }"))
        self.assertEqual(text.count("        return r;"), 4)

    def test_the_callbacks_the_csharp_side_reports_with_are_kept_before_forwarding(self):
        # so that a C# side whose native side cannot start still reports
        # that to Python; nothing else is kept
        host = written(KEPT_DUMP)["Quarel.WrpGen.Interop.cs"]
        self.assertIn("\n".join([
            "    public static void SetExceptionCallback(__Ptr a0) {",
            "        __Errors.KeepExceptionCallback(a0);",
            "        try { s_SetExceptionCallback(a0); if (*__Core.Pending != 0) __Core.Raise(); }"]),
            host)
        self.assertIn("\n".join([
            "    public static void SetPyStrBuilderCallback(__Ptr a0) {",
            "        __Errors.KeepStrBuilder(a0);",
            "        try { s_SetPyStrBuilderCallback(a0); "]), host)
        self.assertEqual(host.count("__Errors.Keep"), 2)

    def test_a_large_namespace_is_split_into_parts(self):
        saved = emit_forwarders.CLASSES_PER_FILE
        emit_forwarders.CLASSES_PER_FILE = 2
        self.addCleanup(setattr, emit_forwarders, "CLASSES_PER_FILE", saved)
        dump = "".join("%s\tN.C%d\tM\tv\n" % (ASM, i) for i in range(5))
        out = written(dump)
        self.assertEqual(sorted(out), ["Delegates.cs", "N.1.cs", "N.2.cs", "N.3.cs"])
        self.assertEqual([out["N.%d.cs" % n].count("public static unsafe class ")
                          for n in (1, 2, 3)], [2, 2, 1])


class FaultTest(unittest.TestCase):

    def test_a_list_that_cannot_be_written_names_each_fault(self):
        cases = [
            ("fields", "%s\tA.B\tM\n" % ASM,
             "the method list:1: expected 4 tab-separated fields (assembly, class, method, "
             "signature), found 3"),
            ("letter", "%s\tA.B\tM\tiqZ\n" % ASM,
             "the method list:1: A.B.M has the signature 'iqZ': unknown letters 'Z', 'q'"),
            ("empty signature", "%s\tA.B\tM\t\n" % ASM,
             "the method list:1: A.B.M has the signature '': empty"),
            ("void parameter", "%s\tA.B\tM\tiv\n" % ASM,
             "the method list:1: A.B.M has the signature 'iv': a parameter cannot be void"),
            ("class name", "%s\tA.B-C\tM\tv\n" % ASM,
             "the method list:1: the class name 'A.B-C' is no C# name"),
            ("keyword in a class name", "%s\tA.class\tM\tv\n" % ASM,
             "the method list:1: the class name 'A.class' is no C# name"),
            ("alias name", "%s\tA.__Core\tM\tv\n" % ASM,
             "the method list:1: the class name 'A.__Core' is no C# name"),
            ("method name", "%s\tA.B\tget Count\tv\n" % ASM,
             "the method list:1: the method name 'get Count' of A.B is no C# method name"),
            ("field name", "%s\tA.B\ts_entries\tv\n" % ASM,
             "the method list:1: the method name 's_entries' of A.B is no C# method name"),
            ("twice", "%s\tA.B\tM\tv\n\n%s\tA.B\tM\ti\n" % (ASM, ASM),
             "the method list:3: A.B.M is listed twice"),
            ("two assemblies", "%s\tA.B\tM\tv\nOther\tA.B\tN\tv\n" % ASM,
             "the method list:2: the class A.B is in two assemblies (%s, Other)" % ASM),
        ]
        for what, dump, error in cases:
            with self.subTest(what):
                with self.assertRaises(emit_forwarders.DumpError) as caught:
                    emit_forwarders.parse(dump)
                self.assertEqual(caught.exception.errors, [error])

    def test_every_bad_line_is_named_at_once(self):
        with self.assertRaises(emit_forwarders.DumpError) as caught:
            emit_forwarders.parse("x\n%s\tA.B\tM\tv\ny\n" % ASM, "methods.txt")
        self.assertEqual([e.split(":")[:2] for e in caught.exception.errors],
                         [["methods.txt", "1"], ["methods.txt", "3"]])


class CommandTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="rzv-fw-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.out = os.path.join(self.folder, "out")
        self.dump = os.path.join(self.folder, "methods.txt")

    def run_cli(self, dump):
        with open(self.dump, "w") as f:
            f.write(dump)
        return subprocess.run([sys.executable, CLI, "--dump", self.dump, "--out", self.out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)

    def test_the_folder_holds_exactly_the_forwarders_of_the_list(self):
        res = self.run_cli(DUMP + "%s\tGone.Space\tM\tv\n" % ASM)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("Gone.cs", os.listdir(self.out))
        stamp = os.stat(os.path.join(self.out, "Quarel.WrpGen.Interop.cs")).st_mtime_ns
        res = self.run_cli(DUMP)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout, "forwarders: 3 classes, 6 methods, 3 files, 1 rewritten\n")
        self.assertEqual(sorted(os.listdir(self.out)), sorted(written()))
        self.assertEqual(os.stat(os.path.join(self.out, "Quarel.WrpGen.Interop.cs")).st_mtime_ns,
                         stamp)

    def test_a_bad_list_fails_with_its_faults(self):
        cases = [
            ("fault", "%s\tA.B\tM\tiZ\n" % ASM,
             "forwarders: %s:1: A.B.M has the signature 'iZ': unknown letters 'Z'\n"),
            ("nothing", "\n", "forwarders: %s lists no method\n"),
        ]
        for what, dump, error in cases:
            with self.subTest(what):
                res = self.run_cli(dump)
                self.assertEqual((res.returncode, res.stderr), (1, error % self.dump))
                self.assertFalse(os.path.exists(self.out))

    @unittest.skipUnless(shutil.which("mcs"), "no mcs")
    def test_it_compiles_with_the_hand_written_csharp(self):
        # a class named as what the forwarders use changes nothing
        res = self.run_cli(KEPT_DUMP + "%s\tQuarel.Ruzuvud.IntPtr\tException\tpp\n"
                           "%s\tWrpNs_Quarel.Core\tErrors\tvpL\n"
                           "%s\tWrpNs_Quarel.Exception\tIntPtr\tp\n" % (ASM, ASM, ASM))
        self.assertEqual(res.returncode, 0, res.stderr)
        hand = sorted(os.path.join(CLR_ASSEMBLY, n) for n in os.listdir(CLR_ASSEMBLY)
                      if n.endswith(".cs"))
        res = subprocess.run(["mcs", "-nologo", "-target:library", "-unsafe", "-warnaserror+",
                              "-out:" + os.path.join(self.folder, "out.dll")] + hand +
                             ["-recurse:" + os.path.join(self.out, "*.cs")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        self.assertEqual(res.returncode, 0, res.stdout)


if __name__ == "__main__":
    unittest.main()
