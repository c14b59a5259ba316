"""The value forms that no member of api/ uses yet (TimeSpan, Decimal, Guid,
Char, nullable values of every kind, interop collection results, the
collection slot on its own and beside a list in one unit) in every position, generated from a small
description and compiled, module side and stand-in side, with the build's
warnings as errors.  The build gives the compiler and its arguments
(RZV_CXX, RZV_CXX_ARGS separated by "|"); without them the test is skipped."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATE = os.path.join(HERE, "..", "..", "codegen", "generate.py")

DESCRIPTION = """\
module Quarel.Ruzuvud EA2A999D

class Probe 11111111
  clr 22222222
  slots iterable collection
  ctor_000_Probe(span: TimeSpan, amount: Decimal, id: Guid, letter: Char, when: DateTime)
  call_000_Take(span: TimeSpan?, amount: Decimal?, id: Guid?, letter: Char?, when: DateTime?)
  call_000_Span() -> TimeSpan
  call_000_Amount() -> Decimal
  call_000_Id() -> Guid
  call_000_Letter() -> Char
  call_000_Level() -> Int32?
  call_000_When(total: out Int32) -> DateTime?
  call_000_Where() -> Spot?
  call_000_Total(total: out Int32) -> Decimal
  call_000_Mode(mode: Mode?) -> Mode?
  call_000_Items(n: out Int32) -> ICollection
  prop Flag: Boolean? set
  prop Ratio: Double? set
  prop Gap: TimeSpan? set
  prop Moment: DateTime? set
  prop Initial: Char? set
  prop Spot: Spot? set
  prop Keys: ICollection
  prop List: IList
  prop Walk: IEnumerable
  prop Steps: IEnumerator
  prop Disposable: IDisposable
  prop Array: Array
  prop Bases: CollectionBase
  prop Stamp: Guid set
  static prop Epoch: DateTime set
  static field Zero: Decimal

class Roster 77777777
  clr 88888888
  slots iterable list collection
  prop Size: Int32

struct Spot 33333333
  clr 44444444
  ctor_000_Spot()

enum Mode 55555555 : Int32
  clr 66666666
  converters to-clr to-py
  None = 0
  Some = 1
"""


class RecordShapesCompileTest(unittest.TestCase):

    def setUp(self):
        self.cxx = os.environ.get("RZV_CXX")
        if not self.cxx:
            self.skipTest("no compiler given (RZV_CXX)")
        self.args = [a for a in os.environ.get("RZV_CXX_ARGS", "").split("|") if a]
        self.folder = tempfile.mkdtemp(prefix="rzv-shapes-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def generate(self):
        api = os.path.join(self.folder, "api")
        out = os.path.join(self.folder, "out")
        os.mkdir(api)
        with open(os.path.join(api, "ruzuvud.api"), "w") as f:
            f.write(textwrap.dedent(DESCRIPTION))
        subprocess.check_call([sys.executable, GENERATE, "--api", api, "--out", out],
                              stdout=subprocess.DEVNULL)
        return out

    def test_every_form_compiles_on_both_sides(self):
        out = self.generate()
        units = []
        for sub in ("ruzuvud", os.path.join("standin", "ruzuvud")):
            folder = os.path.join(out, sub)
            units += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                      if n.endswith(".cpp") and n != "module.cpp"]
        self.assertTrue(units)
        for unit in units:
            with self.subTest(os.path.relpath(unit, out)):
                cmd = [self.cxx, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                       "-I" + os.path.join(out, "include")] + self.args + [unit]
                proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(proc.returncode, 0, proc.stdout.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
