"""Typed arrays in the description: what the checker refuses, the counts of
api/generic.arrays, and the typed reader table and module order that the
generated code hands over."""
import os
import re
import unittest

from test_checks import ARRAYS, ROOT, errors, pipeline, run

API = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api")


def reader_table(source):
    body = source[source.index("m_all_py_generic_callbacks[RZV_GENERIC_TABLE_COUNT] = {"):]
    body = body[:body.index("};")]
    return re.findall(r"^    (\w+),  // (\d+)$", body, re.M)



def generic_source(outputs):
    """The generic module's units, element pieces first, as one text."""
    names = sorted((p for p in outputs if p.startswith("wrpgen/generic/arrays")),
                   key=lambda p: (p == "wrpgen/generic/arrays.cpp", p))
    return "".join(outputs[p] for p in names)

class ArrayCheckTest(unittest.TestCase):

    def test_arrays_the_generator_cannot_make(self):
        embedded = "\nclass Embedded 33333333\n  clr B51D2782\n"
        cases = [
            ("unknown nesting", ROOT + "  call_000_Do(x: String[][])\n", None,
             "api/ruzuvud.api:8: type Base: no typed-array identifier is known for 'String[][]' "
             "(in call_000_Do)"),
            ("parameter-only element type as a result", ROOT + "  call_000_Get() -> Object[]\n",
             None,
             "api/ruzuvud.api:8: type Base: 'Object[]' in call_000_Get: arrays of this element "
             "type are only parameters"),
            ("result-only element type as a parameter",
             ROOT + "  call_000_Put(x: Embedded[])\n" + embedded,
             ARRAYS + "array B51D2782 Embedded result\n",
             "api/ruzuvud.api:8: type Base: 'Embedded[]' in call_000_Put: arrays of this element "
             "type are only results"),
            ("typed enumerable as a parameter", ROOT + "  call_000_Take(x: IEnumerable<Int32>)\n",
             None,
             "api/ruzuvud.api:8: type Base: 'IEnumerable<Int32>' in call_000_Take: typed "
             "enumerables are only results"),
        ]
        for label, text, arrays, expected in cases:
            with self.subTest(label):
                files = {"ruzuvud.api": text}
                if arrays is not None:
                    files["generic.arrays"] = arrays
                self.assertIn(expected, errors(files))

    def test_typed_list_member_types(self):
        lists = ARRAYS + "list A4A29720 full\nilist CBE911FC\n"
        text = ROOT + "  call_000_Take(x: List<Int32>) -> IList<String>\n" \
                      "  call_001_Take() -> List<Int32>\n"
        outputs = dict((o.path, o.text) for o in run({"ruzuvud.api": text,
                                                      "generic.arrays": lists}))
        body = "".join(v for k, v in outputs.items() if k.startswith("ruzuvud/types_"))
        for name in ("wrpPygn_conv_py_to_clr_list_A4A29720", "wrpPygn_conv_clr_to_py_list_A4A29720",
                     "wrpPygn_conv_clr_to_py_ilist_CBE911FC"):
            self.assertIn(name, body)
        generic = generic_source(outputs)
        self.assertIn("RZV_GN_DEFINE_LIST_CONVERTER(A4A29720, gn_A4A29720)", generic)
        self.assertIn("RZV_GN_DEFINE_ILIST(CBE911FC, gn_CBE911FC)", generic)
        cases = [
            ("list parameter without a converter", "list A4A29720 result\nilist CBE911FC\n",
             "  call_000_Take(x: List<Int32>)\n",
             "api/ruzuvud.api:8: type Base: 'List<Int32>' in call_000_Take: the typed list "
             "_ListWrapper_A4A29720 has no argument converter"),
            ("IList parameter", "ilist CBE911FC\n", "  call_000_Take(x: IList<String>)\n",
             "api/ruzuvud.api:8: type Base: 'IList<String>' in call_000_Take: typed ILists are "
             "only results"),
            ("undeclared list", "", "  call_000_Give() -> List<Int32>\n",
             "api/ruzuvud.api:8: type Base: 'List<Int32>' in call_000_Give: the generic module "
             "has no typed list of A4A29720"),
            ("list of an undeclared element", "list 2FBEBD52 result\n", "",
             "api/generic.arrays:7: file api/generic.arrays: list 2FBEBD52: no declared element "
             "identifier"),
        ]
        for label, extra, member, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, errors({"ruzuvud.api": ROOT + member,
                                                "generic.arrays": ARRAYS + extra}))

    def test_wrong_array_declarations(self):
        enum = "\nenum Kind 55555555 : Int32\n  clr 66666666\n  A = 1\n"
        cases = [
            ("identifier of a wrapped element type", "array 11111112 Base full\nreaders 11111112\n",
             "api/generic.arrays:1: array 11111112: the identifier of an array of Base is its "
             "wrapper class identifier 22222222"),
            ("rows without their own array", "array F25B175D Single[] full\nreaders F25B175D\n",
             "api/generic.arrays:1: array F25B175D: the rows of 'Single[]' need a typed array "
             "with a converter declared before it"),
            ("enumeration without converters", "array 66666666 Kind full\nreaders 66666666\n",
             "api/generic.arrays:1: array 66666666: the elements need the 'to-clr' converter of "
             "enumeration Kind"),
            ("element type with readers left out of the order", "array A4A29720 Int32 full\n",
             "api/generic.arrays:1: array A4A29720: missing in the reader order"),
            ("a wrong stated count",
             "counts arrays=2 readers=1\narray A4A29720 Int32 full\nreaders A4A29720\n",
             "api/generic.arrays:1: file api/generic.arrays: arrays: the description has 1, "
             "not 2"),
        ]
        for label, arrays, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, errors({"ruzuvud.api": ROOT + enum,
                                                "generic.arrays": arrays}))


class FixtureTableTest(unittest.TestCase):

    def test_results_make_types_and_the_module_lists_them(self):
        outputs = dict((o.path, o.text) for o in run({
            "ruzuvud.api": ROOT + "  call_000_Get() -> Int32[]\n"
                                  "  static call_000_Range() -> IEnumerable<Int32>\n"}))
        source = generic_source(outputs)
        self.assertIn("RZV_GN_DEFINE_ARRAY(A4A29720, gn_A4A29720)", source)
        self.assertIn("RZV_GN_DEFINE_OWN_ITERABLE(A4A29720, gn_A4A29720)", source)
        self.assertIn("RZV_GN_DEFINE_ITERATOR(A4A29720, gn_A4A29720)", source)
        self.assertIn("{&wrpPygn_tyds_A4A29720_ArrayWrapper, RZV_GN_ARRAY, "
                      "&wrpPygn_tyds_A4A29720_IterableWrapper},", source)
        # the rows of an array of float arrays convert with the float-array converter
        self.assertIn("return wrpPygn_conv_py_to_clr_array_FCB07591(obj, target);", source)


class TypedEnumerableTest(unittest.TestCase):

    def test_results_of_each_typed_enumerable_and_one_not_declared(self):
        point = "\nstruct Point D09B256C\n  clr D065E58A\n  partial\n"
        arrays = ("array A4A29720 Int32 full\narray D065E58A Point full _IterableWrapper_D065E58A\n"
                  "readers A4A29720 D065E58A\n")
        outputs = dict((o.path, o.text) for o in run({
            "ruzuvud.api": ROOT + "  static call_000_Points() -> IEnumerable<Point>\n" + point,
            "generic.arrays": arrays}))
        self.assertIn("wrpPygn_conv_clr_to_py_iterable_D065E58A(",
                      "".join(t for p, t in outputs.items() if "Base" in p))
        self.assertIn("{&wrpPygn_tyds_D065E58A_IterableWrapper, RZV_GN_ENUMERABLE, nullptr},",
                      generic_source(outputs))
        self.assertIn("api/ruzuvud.api:8: type Base: 'IEnumerable<Int32>' in call_000_Ints: the "
                      "generic module has no typed enumerable _IterableWrapper_A4A29720",
                      errors({"ruzuvud.api": ROOT + "  static call_000_Ints() -> IEnumerable<Int32>\n"
                              + point, "generic.arrays": arrays}))


class DescriptionTest(unittest.TestCase):
    """The whole description of api/: all 72 element identifiers."""

    @classmethod
    def setUpClass(cls):
        outputs = dict((o.path, o.text) for o in pipeline.run(API, "api"))
        cls.source = generic_source(outputs)
        cls.header = outputs["include/rzvgen/arrays.h"]

    def test_the_reader_table_has_its_fixed_positions(self):
        entries = reader_table(self.source)
        self.assertEqual([int(n) for _, n in entries], list(range(117)))
        at = dict((int(n), e) for e, n in entries)
        for position, entry in [
                (0, "m_pygn_pylist_6DB53617_callbacks"), (37, "m_pygn_pylist_35D0AC00_callbacks"),
                (38, "m_pygn_pyiter_D065E58A_callbacks"), (39, "m_pygn_pylist_D065E58A_callbacks"),
                (45, "m_pygn_pylist_8A028265_callbacks"), (48, "m_pygn_pylist_A4A29720_callbacks"),
                (58, "m_pygn_pylist_72D20219_callbacks"), (59, "m_pygn_pyseq_6DB53617_callbacks"),
                (103, "m_pygn_pyseq_8A028265_callbacks"), (116, "m_pygn_pyseq_72D20219_callbacks")]:
            with self.subTest(position=position):
                self.assertEqual(at[position], entry)

    def test_forms_of_the_identifiers(self):
        types = re.findall(r"\{&wrpPygn_tyds_(\w{8})_ArrayWrapper, RZV_GN_ARRAY, (\S+)\}",
                           self.source)
        self.assertEqual(len(types), 66)
        self.assertEqual(types[:3], [("4B725488", "&wrpPygn_tyds_4B725488_IterableWrapper"),
                                     ("A4A29720", "&wrpPygn_tyds_A4A29720_IterableWrapper"),
                                     ("4161C915", "nullptr")])
        self.assertEqual(types[-1], ("1106F36B", "nullptr"))
        self.assertEqual(dict(types)["CBE911FC"], "&wrpPygn_tyds_CBE911FC_IListWrapper")
        converters = re.findall(r"int wrpPygn_conv_py_to_clr_array_(\w{8})\(", self.header)
        self.assertEqual(len(converters), 56)
        params = re.findall(r"RZV_GN_DEFINE_PARAM_ARRAY\((\w{8}),", self.source)
        self.assertEqual(sorted(params), ["70438DFB", "AD4C5CC9", "AD9D9BA5", "F372CE9B"])
        readers = set(re.findall(r"RZV_GN_DEFINE_(?:BYTES_)?READERS\((\w{8})", self.source))
        self.assertEqual(len(readers), 58)
        self.assertIn("793CE1A2", readers)
        self.assertNotIn("793CE1A2", converters)

    def test_element_kinds(self):
        for array_id, elem in [("A57BD1E8", "rzv_gn::EnumElem<uint8_t>"),
                               ("5A71E0F9", "rzv_gn::EnumElem<int32_t>"),
                               ("8A028265", "rzv_gn::BytesElem"),
                               ("DAF680C1", "rzv_gn::RecordElem"),
                               ("A74044EE", "rzv_gn::IfcElem")]:
            with self.subTest(array_id):
                self.assertIn("struct gn_%s {\n    using Elem = %s;" % (array_id, elem),
                              self.source)
        self.assertIn("RZV_GN_DEFINE_BYTES_READERS(8A028265)", self.source)
        self.assertIn("return wrpPygn_conv_py_to_clr_array_D065E58A(obj, target);", self.source)


if __name__ == "__main__":
    unittest.main()
