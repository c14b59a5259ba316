"""Enumerations nested in a class: how member lines name them, what the
checker refuses, and where the generated construction puts them."""
import json
import unittest

from test_checks import errors, run

ROOT = """\
module Quarel.Ruzuvud EA2A999D
  children records

class Base 11111111
  clr 22222222
  ctor_000_Base()
"""

RECORDS = """\
module Quarel.Ruzuvud.Records 0A0A0A0A

class Owner 33333333
  clr 44444444
  ctor_000_Owner()
  prop Kind: Owner.Kind set

enum Owner.Kind 55555555 : Int32
  clr 66666666
  converters to-clr to-py
  First = 0
  Second = 1

enum Owner.Flags 57575757 : Byte flags
  clr 68686868
  A = 1

class Plain 77777777
  clr 88888888
"""

USER = """\
  call_000_Turn(kind: Owner.Kind) -> Quarel.Ruzuvud.Records.Owner.Kind
"""


def outputs(files):
    return dict((o.path, o.text) for o in run(files))


class NestedEnumerationTest(unittest.TestCase):

    def test_placed_in_the_owner_and_not_in_the_module(self):
        out = outputs({"ruzuvud.api": ROOT, "ruzuvud.records.api": RECORDS})
        module = out["records/module.cpp"]
        self.assertIn('const RzvGenEnumEntry nested_33333333_Owner[] = '
                      '{{wrpPy_eypi_55555555_Kind, "Kind"}, {wrpPy_eypi_57575757_Flags, "Flags"}};',
                      module)
        self.assertIn('{&wrpPy_tyds_33333333_Owner, "Owner", u"Quarel.Ruzuvud.Records.Owner", '
                      'false, nullptr, 0, nullptr, nested_33333333_Owner, 2},', module)
        self.assertIn('{&wrpPy_tyds_77777777_Plain, "Plain", u"Quarel.Ruzuvud.Records.Plain", '
                      'false, nullptr, 0, nullptr, nullptr, 0},', module)
        # no module enumeration table
        self.assertIn("types, 2, nullptr, 0,", module)
        # named simply, reported dotted, its __module__ and __qualname__
        self.assertIn('RzvGenEnumInfo info = {"Kind", "quarel.ruzuvud.records.Owner.Kind", '
                      '"quarel.ruzuvud.records", "Owner.Kind",', out["records/enums.cpp"])
        # the stand-in serves its entry points under the wrapper class of the rule
        self.assertIn('"WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Records.WrpCs_Kind_66666666"',
                      out["standin/records/enums.cpp"])
        self.assertIn("wrpPy_conv_py_to_clr_55555555_Kind", out["include/rzvgen/records.h"])

    def test_the_model_names_owner_and_qualified_name(self):
        model = json.loads(outputs({"ruzuvud.api": ROOT, "ruzuvud.records.api": RECORDS})
                           ["model.json"])
        kind = next(e for e in model["enums"] if e["name"] == "Kind")
        self.assertEqual((kind["python"], kind["qualname"], kind["owner"], kind["module"],
                          kind["clr"]),
                         ("quarel.ruzuvud.records.Owner.Kind", "Owner.Kind",
                          "quarel.ruzuvud.records.Owner", "quarel.ruzuvud.records",
                          "Quarel.Ruzuvud.Records.Owner+Kind"))
        owner = next(t for t in model["types"] if t["name"] == "Owner")
        self.assertEqual(owner["nested_enums"], ["Kind", "Flags"])
        records = next(m for m in model["modules"] if m["name"] == "quarel.ruzuvud.records")
        self.assertEqual(records["enums"], [])
        prop = owner["properties"][0]
        self.assertEqual(prop["type"]["python"], "quarel.ruzuvud.records.Owner.Kind")

    def test_member_lines_of_another_module_name_it_through_its_owner(self):
        model = json.loads(outputs({"ruzuvud.api": ROOT + USER,
                                    "ruzuvud.records.api": RECORDS})["model.json"])
        turn = next(t for t in model["types"] if t["name"] == "Base")["methods"][0]
        self.assertEqual([turn["candidates"][0]["params"][0]["type"]["python"],
                          turn["candidates"][0]["result"]["python"]],
                         ["quarel.ruzuvud.records.Owner.Kind"] * 2)

    def test_refusals(self):
        other = RECORDS.replace("Quarel.Ruzuvud.Records 0A0A0A0A", "Quarel.Ruzuvud.Other 0B0B0B0B")
        other = other.replace("33333333", "93939393").replace("55555555", "95959595")
        other = other.replace("57575757", "97979797").replace("77777777", "99999999")
        cases = [
            ("the owner is no type of the module",
             {"ruzuvud.records.api": RECORDS.replace("enum Owner.Flags", "enum Base.Flags")},
             "api/ruzuvud.records.api:14: enum Base.Flags: nested in 'Base', which is no type "
             "of Quarel.Ruzuvud.Records"),
            ("not right after its owner",
             {"ruzuvud.records.api": RECORDS + "\nenum Owner.Late 59595959 : Int32\n"
                                               "  clr 6A6A6A6A\n  X = 0\n"},
             "api/ruzuvud.records.api:21: enum Owner.Late: a nested enumeration stands right "
             "after the block of its type Owner (api/ruzuvud.records.api:3)"),
            ("twice in one owner",
             {"ruzuvud.records.api": RECORDS.replace("enum Owner.Flags", "enum Owner.Kind")},
             "api/ruzuvud.records.api:14: enum Owner.Kind: a second type of this name in "
             "Quarel.Ruzuvud.Records"),
            ("the simple name alone",
             {"ruzuvud.api": ROOT + "  call_000_Turn(kind: Kind)\n",
              "ruzuvud.records.api": RECORDS},
             "api/ruzuvud.api:7: type Base: unknown type 'Kind' in call_000_Turn"),
            ("the short form of two modules",
             {"ruzuvud.api": ROOT.replace("records", "records other") +
              "  call_000_Turn(kind: Owner.Kind)\n",
              "ruzuvud.records.api": RECORDS, "ruzuvud.other.api": other},
             "api/ruzuvud.api:7: type Base: ambiguous type 'Owner.Kind' in call_000_Turn"),
            ("an undeclared converter",
             {"ruzuvud.api": ROOT + "  call_000_Set(flags: Owner.Flags)\n",
              "ruzuvud.records.api": RECORDS},
             "api/ruzuvud.api:7: type Base: call_000_Set needs the Python-to-CLR converter of "
             "enumeration Owner.Flags, which its block does not declare ('converters to-clr')"),
        ]
        for label, files, expected in cases:
            with self.subTest(label):
                files = dict({"ruzuvud.api": ROOT}, **files)
                self.assertIn(expected, errors(files))

    def test_the_full_name_settles_the_short_form_of_two_modules(self):
        other = RECORDS.replace("Quarel.Ruzuvud.Records 0A0A0A0A", "Quarel.Ruzuvud.Other 0B0B0B0B")
        other = other.replace("33333333", "93939393").replace("55555555", "95959595")
        other = other.replace("57575757", "97979797").replace("77777777", "99999999")
        model = json.loads(outputs({
            "ruzuvud.api": ROOT.replace("records", "records other") +
            "  call_000_Turn(kind: Quarel.Ruzuvud.Other.Owner.Kind)\n",
            "ruzuvud.records.api": RECORDS, "ruzuvud.other.api": other})["model.json"])
        turn = next(t for t in model["types"] if t["name"] == "Base")["methods"][0]
        self.assertEqual(turn["candidates"][0]["params"][0]["type"]["python"],
                         "quarel.ruzuvud.other.Owner.Kind")


if __name__ == "__main__":
    unittest.main()
