"""A type too large for one translation unit is split over several, each
method defined in exactly one of them and named by the first unit's method
table, each stand-in entry point registered in exactly one; static classes
list get_type only when their description says so."""
import json
import re
import unittest

from test_checks import errors, run

HEADER = """\
module Quarel.Ruzuvud EA2A999D

class Big 11111111
  clr 22222222
  ctor_000_Big()
"""


def big(methods):
    lines = [HEADER]
    for i in range(methods):
        lines.append("  call_000_Draw%d(x: Int32)\n" % i)
        lines.append("  call_000_Fill%d(x: Single)\n" % i)
        lines.append("  call_001_Fill%d(x: Int32, y: Int32)\n" % i)
    lines.append("  static call_000_Make(x: Int32) -> Big\n")
    lines.append("  prop Width: Int32 set\n")
    return "".join(lines)


class SplitTest(unittest.TestCase):

    def units(self, text):
        outputs = run({"ruzuvud.api": text})
        return dict((o.path, o.text) for o in outputs
                    if o.path.startswith("ruzuvud/types_11111111_Big"))

    def test_a_small_type_stays_in_one_unit(self):
        self.assertEqual(list(self.units(big(10))), ["ruzuvud/types_11111111_Big.cpp"])

    def test_every_method_is_defined_once_and_the_first_unit_names_them(self):
        units = self.units(big(60))  # 181 method entry points
        names = sorted(units)
        self.assertEqual(names[0], "ruzuvud/types_11111111_Big.cpp")
        self.assertGreater(len(names), 2)
        first = units[names[0]]
        defined = {}
        for path, text in units.items():
            for fn in re.findall(r"^PyObject\* (wrpPy_m\w+)\(.*\) \{$", text, re.M):
                defined.setdefault(fn, []).append(path)
        self.assertEqual(len(defined), 121)  # 60 plain methods, 60 groups and make
        self.assertTrue(all(len(paths) == 1 for paths in defined.values()), defined)
        table = first[first.index("PyMethodDef wrpPy_tymd_11111111_Big[]"):]
        for fn, paths in defined.items():
            self.assertIn(fn, table)
            if paths[0] != names[0]:
                self.assertRegex(first, r"\nPyObject\* %s\([^)]*\);\n" % fn)
        for path in names[1:]:
            text = units[path]
            # the binding class is repeated, its constructor defined only in the first unit
            self.assertIn("class PyHost_cs_11111111_Big {", text)
            self.assertNotIn("PyHost_cs_11111111_Big::PyHost_cs_11111111_Big()", text)
            self.assertNotIn("PyTypeObject wrpPy_tyds_11111111_Big", text)
        self.assertIn("PyHost_cs_11111111_Big::PyHost_cs_11111111_Big()", first)
        # the host class text is the same in every unit
        host = [re.search(r"class PyHost_cs_11111111_Big \{.*?\n\};", units[p], re.S).group(0)
                for p in names]
        self.assertEqual(len(set(host)), 1)


    def test_the_stand_in_class_registers_every_entry_point_once(self):
        outputs = run({"ruzuvud.api": big(60)})
        units = dict((o.path, o.text) for o in outputs
                     if o.path.startswith("standin/ruzuvud/types_11111111_Big"))
        self.assertGreater(len(units), 1)
        registered = []
        for path, text in units.items():
            registered += re.findall(r'^        standin::method<.*>\("(\w+)"\),$', text, re.M)
            self.assertIn("extern const standin::gen::TypeDesc k_type_11111111_Big;", text)
        model = json.loads([o for o in outputs if o.path == "model.json"][0].text)
        eps = [t for t in model["types"] if t["name"] == "Big"][0]["entry_points"]
        self.assertEqual(sorted(registered), sorted(eps))
        defined = [p for p, text in units.items()
                   if "const standin::gen::TypeDesc k_type_11111111_Big = {" in text]
        self.assertEqual(defined, ["standin/ruzuvud/types_11111111_Big.cpp"])


class StaticGetTypeTest(unittest.TestCase):

    def table(self, text, name):
        outputs = run({"ruzuvud.api": text})
        model = json.loads([o for o in outputs if o.path == "model.json"][0].text)
        return [t for t in model["types"] if t["name"] == name][0]["method_table"]

    def test_only_when_written(self):
        base = "module Quarel.Ruzuvud EA2A999D\n\nstatic class S 11111111\n  clr 22222222\n"
        self.assertNotIn("get_type", self.table(base + "  static call_000_Go()\n", "S"))
        self.assertEqual(self.table(base + "  get_type\n  static call_000_Go()\n", "S")[:2],
                         ["go", "get_type"])
        self.assertEqual(errors({"ruzuvud.api": HEADER + "  get_type\n"}),
                         ["api/ruzuvud.api:3: type Big: only a static class is given get_type "
                          "by its own line"])


if __name__ == "__main__":
    unittest.main()
