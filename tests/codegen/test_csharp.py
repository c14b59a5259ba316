"""The C# of the real runtime's wrapper assembly: which types get a class,
what its entry points keep and answer, and that it compiles with the
hand-written runtime of standin/coreclr/assembly/."""
import os
import shutil
import subprocess
import tempfile
import unittest

from rzvgen import emit_csharp
from test_checks import run

HERE = os.path.dirname(os.path.abspath(__file__))
CLR_ASSEMBLY = os.path.join(HERE, "..", "..", "standin", "coreclr", "assembly")

ROOT = """\
module Quarel.Ruzuvud EA2A999D

struct Spot 11111111
  clr 22222222
  ctor_000_Spot(x: Int32, depth: Double)
  ctor_001_Spot(other: Spot)
  ctor_002_Spot()
  prop X: Int32
  prop Depth: Double set

class Tool 33333333
  clr 44444444
  ctor_000_Tool()
  call_000_Run() -> Int32
"""


def csharp(wanted):
    saved = emit_csharp.CSHARP_TYPES
    emit_csharp.CSHARP_TYPES = wanted
    try:
        return dict((o.path, o.text) for o in run({"ruzuvud.api": ROOT}) if o.kind == "clr")
    finally:
        emit_csharp.CSHARP_TYPES = saved


class CSharpTest(unittest.TestCase):

    def test_classes_of_the_types_asked_for_that_have_every_entry_point(self):
        out = csharp(("quarel.ruzuvud.Spot", "quarel.ruzuvud.Tool"))
        # Tool's method has no form in C# yet: a class without it would fail
        # at its first use, so it gets none
        self.assertEqual(sorted(out), ["clr/ruzuvud/types_11111111_Spot.cs"])
        spot = out["clr/ruzuvud/types_11111111_Spot.cs"]
        for line in [
            "namespace Quarel.Ruzuvud {",
            "public struct Spot : IGenObject {",
            "public static class WrpCs_Spot_22222222 {",
            # a constructor keeps what names a property; a record it is given
            # is not kept
            'static readonly string[] K_ctor_000_Spot = new string[] {"X", "Depth"};',
            "static readonly string[] K_ctor_001_Spot = new string[] {null};",
            "public static IntPtr ctor_000_Spot(int a0, double a1) {",
            "public static IntPtr ctor_001_Spot(IntPtr a0) {",
            'return Values.Int32(a0, "X");',
            'return Values.Double(a0, "Depth");',
            "public static void set_Depth(IntPtr a0, double a1) {",
            'Values.Set(a0, "Depth", a1);',
            "return Casts.CastRecord(T, a0, a1);",
        ]:
            self.assertIn(line, spot)
        # every entry point reports what it throws
        self.assertEqual(spot.count("    public static "), spot.count("Errors.Report(e);"))

    def test_types_not_asked_for_get_no_class(self):
        self.assertEqual(csharp(()), {})

    @unittest.skipUnless(shutil.which("mcs"), "no mcs")
    def test_it_compiles_with_the_hand_written_runtime(self):
        folder = tempfile.mkdtemp(prefix="rzv-cs-")
        self.addCleanup(shutil.rmtree, folder, True)
        generated = os.path.join(folder, "Spot.cs")
        with open(generated, "w") as f:
            f.write(csharp(("quarel.ruzuvud.Spot",))["clr/ruzuvud/types_11111111_Spot.cs"])
        hand = sorted(os.path.join(CLR_ASSEMBLY, n) for n in os.listdir(CLR_ASSEMBLY)
                      if n.endswith(".cs"))
        res = subprocess.run(["mcs", "-nologo", "-target:library", "-unsafe", "-warnaserror+",
                              "-out:" + os.path.join(folder, "out.dll")] + hand + [generated],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        self.assertEqual(res.returncode, 0, res.stdout)


if __name__ == "__main__":
    unittest.main()
