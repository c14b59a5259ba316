"""`order code-point` in a module block: the checker verifies that the
module's types, and apart from them its enumerations, stand in ascending
code-point order of their names."""
import unittest

from test_checks import errors, run

ROOT = """\
module Quarel.Ruzuvud EA2A999D
  children objects
"""

HEAD = """\
module Quarel.Ruzuvud.Objects 0A0A0A0A
  order code-point
"""


def blocks(*names):
    """A class or enumeration block per name ("enum X" for an enumeration),
    with identifiers of their own."""
    out = []
    for n, name in enumerate(names, 1):
        if name.startswith("enum "):
            out.append("enum %s %08X : Int32\n  clr %08X\n  A = 0\n" % (name[5:], n, n + 0x100))
        else:
            out.append("class %s %08X\n  clr %08X\n" % (name, n, n + 0x100))
    return "\n".join(out)


class ModuleOrderTest(unittest.TestCase):

    def test_code_point_orders_are_accepted(self):
        # upper case before lower case, digits before letters, byte by byte;
        # the enumerations apart from the types, the nested one in no table
        text = HEAD + blocks("EmfPolyTextOutW", "EmfPolygon", "Owner", "enum Owner.Zeta",
                             "WmfBitBlt", "WmfBitmap16", "WmfPolyPolygon", "WmfPolygon",
                             "enum Beta", "enum Gamma")
        outputs = run({"ruzuvud.api": ROOT, "ruzuvud.objects.api": text})
        self.assertIn("objects/module.cpp", [o.path for o in outputs])

    def test_out_of_order_blocks_are_refused(self):
        cases = [
            ("types", blocks("WmfBitmap16", "WmfBitBlt"),
             "api/ruzuvud.objects.api:6: type WmfBitBlt: out of order in Quarel.Ruzuvud.Objects: "
             "its module block lists its types and enumerations by name (WmfBitBlt comes before "
             "WmfBitmap16)"),
            ("case", blocks("EmfPolygon", "EmfPolyTextOutW"),
             "api/ruzuvud.objects.api:6: type EmfPolyTextOutW: out of order in "
             "Quarel.Ruzuvud.Objects: its module block lists its types and enumerations by "
             "name (EmfPolyTextOutW comes before EmfPolygon)"),
            ("enumerations", blocks("enum Mode", "Zeta", "enum Kind"),
             "api/ruzuvud.objects.api:10: enum Kind: out of order in Quarel.Ruzuvud.Objects: "
             "its module block lists its types and enumerations by name (Kind comes before "
             "Mode)"),
        ]
        for label, body, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, errors({"ruzuvud.api": ROOT,
                                                "ruzuvud.objects.api": HEAD + body}))

    def test_without_the_line_the_written_order_stands(self):
        text = HEAD.replace("  order code-point\n", "") + blocks("WmfBitmap16", "WmfBitBlt")
        run({"ruzuvud.api": ROOT, "ruzuvud.objects.api": text})
        self.assertIn("api/ruzuvud.objects.api:2: module Quarel.Ruzuvud.Objects: unknown module "
                      "line 'order by-name'",
                      errors({"ruzuvud.api": ROOT, "ruzuvud.objects.api":
                              HEAD.replace("code-point", "by-name") + blocks("A")}))


if __name__ == "__main__":
    unittest.main()
