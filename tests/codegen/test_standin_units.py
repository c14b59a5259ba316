"""The stand-in's typed collection classes are spread over several
translation units; each unit describes every typed array it refers to."""
import re
import unittest

from test_checks import ROOT, run
from rzvgen import emit_generic


class StandinUnitTest(unittest.TestCase):

    def units(self, per_unit):
        saved = emit_generic.ELEMENTS_PER_UNIT
        emit_generic.ELEMENTS_PER_UNIT = per_unit
        try:
            outputs = run({"ruzuvud.api": ROOT})
        finally:
            emit_generic.ELEMENTS_PER_UNIT = saved
        return dict((o.path, o.text) for o in outputs
                    if o.path.startswith("standin/wrpgen/generic/"))

    def test_each_class_once_and_every_referenced_array_described_in_its_unit(self):
        for per_unit in (1, 2, 8):
            with self.subTest(per_unit=per_unit):
                units = self.units(per_unit)
                # the fixture declares five element types
                self.assertEqual(len(units), (5 + per_unit - 1) // per_unit)
                registered = []
                for path, text in units.items():
                    registered += re.findall(r"ClassRegistration (\w+)\{", text)
                    defined = set(re.findall(r"ArrayDesc (k_array_\w+) =", text))
                    used = set(re.findall(r"[&<](k_array_\w+)\b", text))
                    self.assertLessEqual(used, defined, path)
                self.assertEqual(len(registered), len(set(registered)))
                # Single[][] (F25B175D) reads its rows through the Single[] desc
                self.assertIn("k_register_F25B175D", registered)
                self.assertIn("k_register_FCB07591", registered)


if __name__ == "__main__":
    unittest.main()
