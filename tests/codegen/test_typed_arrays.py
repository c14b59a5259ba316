"""Typed arrays in the description: what the checker refuses, and the typed
reader table that the generated code hands to the CLR."""
import re
import unittest

from test_checks import ROOT, errors, run


class ArrayCheckTest(unittest.TestCase):

    def test_arrays_the_generator_cannot_make(self):
        embedded = "\nclass Embedded 33333333\n  clr B51D2782\n"
        cases = [
            ("unknown nesting", ROOT + "  call_000_Do(x: String[][])\n",
             "api/ruzuvud.api:8: type Base: no typed-array identifier is known for 'String[][]' "
             "(in call_000_Do)"),
            ("parameter-only element type as a result", ROOT + "  call_000_Get() -> Object[]\n",
             "api/ruzuvud.api:8: type Base: 'Object[]' in call_000_Get: arrays of this element "
             "type are only parameters"),
            ("result-only element type as a parameter",
             ROOT + "  call_000_Put(x: Embedded[])\n" + embedded,
             "api/ruzuvud.api:8: type Base: 'Embedded[]' in call_000_Put: arrays of this element "
             "type are only results"),
            ("typed enumerable as a parameter", ROOT + "  call_000_Take(x: IEnumerable<Int32>)\n",
             "api/ruzuvud.api:8: type Base: 'IEnumerable<Int32>' in call_000_Take: typed "
             "enumerables are only results"),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, errors({"ruzuvud.api": text}))


class ReaderTableTest(unittest.TestCase):

    def table(self, text):
        outputs = dict((o.path, o.text) for o in run({"ruzuvud.api": text}))
        source = outputs["wrpgen/generic/arrays.cpp"]
        body = source[source.index("m_all_py_generic_callbacks[RZV_GENERIC_TABLE_COUNT] = {"):]
        return re.findall(r"^    (\w+),  // (\d+)$", body, re.M), source

    def test_readers_sit_at_their_fixed_positions(self):
        entries, source = self.table(ROOT + "  call_000_Put(a: Int32[], b: String[], c: Single[][])\n")
        self.assertEqual([int(n) for _, n in entries], list(range(117)))
        filled = dict((int(n), e) for e, n in entries if e != "k_no_reader")
        self.assertEqual(filled, {
            48: "m_pygn_pylist_A4A29720_callbacks", 106: "m_pygn_pyseq_A4A29720_callbacks",
            55: "m_pygn_pylist_CBE911FC_callbacks", 113: "m_pygn_pyseq_CBE911FC_callbacks",
            53: "m_pygn_pylist_FCB07591_callbacks", 111: "m_pygn_pyseq_FCB07591_callbacks",
            54: "m_pygn_pylist_F25B175D_callbacks", 112: "m_pygn_pyseq_F25B175D_callbacks"})
        # the rows of an array of float arrays convert with the float-array converter
        self.assertIn("return wrpPygn_conv_py_to_clr_array_FCB07591(obj, target);", source)

    def test_results_make_types_and_the_module_lists_them(self):
        _, source = self.table(ROOT + "  call_000_Get() -> Int32[]\n"
                                      "  static call_000_Range() -> IEnumerable<Int32>\n")
        self.assertIn("RZV_GN_DEFINE_ARRAY(A4A29720, gn_A4A29720)", source)
        self.assertIn("RZV_GN_DEFINE_ITERABLE(A4A29720)", source)
        self.assertIn("{&wrpPygn_tyds_A4A29720_ArrayWrapper, false, "
                      "&wrpPygn_tyds_A4A29720_IterableWrapper},\n"
                      "    {&wrpPygn_tyds_A4A29720_IterableWrapper, true, nullptr},", source)


if __name__ == "__main__":
    unittest.main()
