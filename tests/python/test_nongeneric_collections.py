"""NonGenericList and NonGenericDictionary: construction from the IList
argument, the sequence, mapping and iteration slots taken from the interop
list and collection wrappers, the dictionary's own members and its Keys and
Values collections."""
import gc
import textwrap
import unittest

import support
import test_generated_model as gm

LIST = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_NonGener_F836DD40"
DICT = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_NonGener_6A8D81B0"


@support.logs_calls
class NonGenericTestCase(unittest.TestCase):
    # The stand-in's own behaviour of the two classes (its overrides) stays on.

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        import quarel_standin
        cls.r = r
        cls.gen = gm.gen()
        cls.control = quarel_standin

    def setUp(self):
        self.gen.use_overrides(True)
        self.gen.clear_calls()
        self.gen.clear_scripts()
        self.addCleanup(self.gen.clear_scripts)

    def calls(self, entry):
        return [c for c in self.gen.calls() if c[1] == entry]

    def dictionary(self, **items):
        d = self.gen.instance(self.r.NonGenericDictionary, "Quarel.Ruzuvud.NonGenericDictionary")
        for key in sorted(items):
            d.add(key, items[key])
        return d


class ListConstructionTest(NonGenericTestCase):

    def test_the_ilist_argument_crosses_by_its_kind(self):
        other = self.r.NonGenericList([8])
        items, seq, numbers = [1, "a"], (1, "a"), range(2)
        cases = [("list", items, ("python", 2, id(items)), [1, "a"]),
                 ("tuple", seq, ("python", 3, id(seq)), [1, "a"]),
                 ("other sequence", numbers, ("python", 3, id(numbers)), [0, 1]),
                 ("another list wrapper", other,
                  ("object", "Quarel.Ruzuvud.NonGenericList", self.gen.object_of(other)[1]), [8]),
                 ("None", None, None, [])]
        for label, arg, sent, elements in cases:
            with self.subTest(label):
                self.gen.clear_calls()
                lst = self.r.NonGenericList(list=arg)
                (call,) = self.calls("ctor_000_NonGenericList")
                self.assertEqual(call[2], (sent,))
                self.assertEqual(list(lst), elements)

    def test_a_refused_argument_calls_nothing(self):
        for arg, text in ((5, "can't build List value from 'int'"),
                          ({1: 2}.keys(), "can't build List value from 'dict_keys'")):
            with self.subTest(arg=arg):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    self.r.NonGenericList(arg)
                self.assertEqual(str(cm.exception), text)
                self.assertEqual(self.gen.calls(), [])


class ListBehaviourTest(NonGenericTestCase):

    def make(self, *items):
        return self.r.NonGenericList(list(items))

    def test_method_table_and_length(self):
        names = [n for n in vars(self.r.NonGenericList) if not n.startswith("__")]
        self.assertEqual(names[:13], ["append", "insert", "extend", "remove", "pop", "clear",
                                      "index", "count", "contains", "sort", "reverse", "copy",
                                      "get_type"])
        lst = self.make(1, 2, 3)
        self.assertEqual((len(lst), lst.length), (3, 3))

    def test_reading_by_index_and_slice(self):
        lst = self.make(10, 20, 30, 40)
        self.assertEqual((lst[0], lst[-1], lst[1:3], lst[::-2], lst[5:2]),
                         (10, 40, [20, 30], [40, 20], []))
        for key, error, text in ((4, IndexError, "list index out of range"),
                                 (-5, IndexError, "list index out of range"),
                                 (2 ** 31, OverflowError, "the index (2147483648) is out of the INT32 range"),
                                 ("a", TypeError, "list indices must be integers or slices, not str")):
            with self.subTest(key=key):
                with self.assertRaises(error) as cm:
                    lst[key]
                self.assertEqual(str(cm.exception), text)

    def test_writing_and_deleting(self):
        lst = self.make(1, 2, 3, 4, 5, 6)
        lst[0] = "x"
        lst[::2] = ("a", "b", "c")
        del lst[1:5:2]
        self.assertEqual(list(lst), ["a", "b", "c", 6])
        with self.assertRaises(ValueError) as cm:
            lst[0:2] = [7, 8, 9]
        self.assertEqual(str(cm.exception),
                         "attempt to assign sequence of size 3 to extended slice of size 2")
        with self.assertRaises(IndexError):
            lst[4] = 1
        del lst[-1]
        self.assertEqual(list(lst), ["a", "b", "c"])

    def test_list_methods(self):
        lst = self.make(3, 1, 2)
        lst.append(4)
        lst.insert(0, 0)
        lst.extend((5, 6))
        lst.extend(lst)
        self.assertEqual(len(lst), 14)
        self.assertEqual((lst.pop(), lst.pop(0), lst.index(2), lst.count(3), lst.contains(9)),
                         (6, 0, 2, 2, False))
        lst.remove(3)
        lst.clear()
        lst.extend([3, 1, 2])
        lst.sort(reverse=True)
        self.assertEqual(list(lst), [3, 2, 1])
        lst.reverse()
        self.assertEqual(lst.copy(), [1, 2, 3])
        for call, error, text in ((lambda: lst.remove(9), ValueError, "list.remove(x): x not in list"),
                                  (lambda: lst.index(9), ValueError, "value is not in list"),
                                  (lambda: lst.sort(key=len), ValueError, "custom sorting key is not supported"),
                                  (lambda: lst.extend(5), ValueError, "argument must be iterable or sequence"),
                                  (lambda: lst.append(object()), TypeError, "unknown variant type")):
            with self.subTest(text=text):
                with self.assertRaises(error) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)
        self.assertEqual(list(lst), [1, 2, 3])

    def test_byte_array_elements_come_back_as_bytearrays(self):
        # every way an element comes back builds a byte array element through
        # the byte-array builder
        reads = [("index", lambda l: l[0]), ("slice", lambda l: l[0:1][0]),
                 ("iteration", lambda l: list(l)[0]), ("copy", lambda l: l.copy()[0]),
                 ("pop", lambda l: l.pop()), ("pop(0)", lambda l: l.pop(0))]
        for value in (b"x", bytearray(b"\x00\xff"), memoryview(b"ab"), b""):
            for label, read in reads:
                with self.subTest(value=bytes(value), read=label):
                    lst = self.gen.instance(self.r.NonGenericList, "Quarel.Ruzuvud.NonGenericList")
                    lst.append(value)
                    got = read(lst)
                    self.assertIs(type(got), bytearray)
                    self.assertEqual(got, bytes(value))

    def test_operators_give_python_lists_and_in_place_ones_the_wrapper(self):
        lst = self.make(1, 2)
        self.assertEqual((lst + (3,), lst * 2, 0 * lst, 2 in lst, 5 in lst),
                         ([1, 2, 3], [1, 2, 1, 2], [], True, False))
        same = lst
        lst += [3]
        lst *= 2
        self.assertIs(lst, same)
        self.assertEqual(list(lst), [1, 2, 3, 1, 2, 3])
        with self.assertRaises(OverflowError) as cm:
            lst *= 2 ** 31
        self.assertEqual(str(cm.exception), "the value of 'count' (2147483648) is out of the INT32 range")

    def test_repeated_use_leaks_nothing(self):
        gc.collect()
        before = self.control.handle_counts()
        for _ in range(200):
            lst = self.make(1, "a", 2.5)
            lst.append(len(lst.copy()))
            self.assertEqual(lst[1:3], ["a", 2.5])
            del lst[0:2]
            lst += (1, 2)
            del lst
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


class DictionaryTest(NonGenericTestCase):

    def test_it_has_no_constructor(self):
        with self.assertRaises(TypeError) as cm:
            self.r.NonGenericDictionary()
        self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_add_and_remove_pass_their_records_in_order(self):
        d = self.dictionary()
        key, value = "k", 2
        d.add(value=value, key=key)
        d.remove(key=key)
        # Object parameters: ("python", variant kind, id) of str and int
        self.assertEqual([c[2][1:] for c in self.gen.calls()],
                         [(("python", 3, id(key)), ("python", 6, id(value))),
                          (("python", 3, id(key)),)])
        with self.assertRaises(TypeError) as cm:
            d.add(object(), 1)
        self.assertEqual(str(cm.exception), "unknown variant type")
        self.assertEqual(len(self.gen.calls()), 2)

    def test_collection_slots_and_methods(self):
        d = self.dictionary(a=1, b=2)
        self.assertEqual((len(d), d.length, list(d), "a" in d, "z" in d),
                         (2, 2, ["a", "b"], True, False))
        self.assertEqual((d + ("c",), d * 2, d.count("a"), d.contains("b"), d.copy()),
                         (["a", "b", "c"], ["a", "b", "a", "b"], 1, True, ["a", "b"]))
        with self.assertRaises(TypeError):
            d[0]
        self.assertFalse(hasattr(d, "append"))
        d.remove("a")
        self.assertEqual(list(d), ["b"])
        d.clear()
        self.assertEqual(len(d), 0)
        self.assertEqual((d.is_fixed_size, d.is_read_only), (False, False))

    def test_keys_and_values_are_collections(self):
        d = self.dictionary(a=1, b=2.5)
        keys, values = d.keys, d.values
        self.assertIs(type(keys), self.r._wrpgen._interop._IColWrapper)
        self.assertEqual((list(keys), list(values), len(values), 2.5 in values),
                         (["a", "b"], [1, 2.5], 2, True))

    def test_a_result_takes_its_registered_type_only_when_that_lists_the_collection(self):
        d = self.dictionary()
        mine = ["k"]
        self.gen.script(DICT, "get_Keys", py_object=mine, count=1)
        self.assertIs(d.keys, mine)  # a Python object handed back is itself
        icol = self.r._wrpgen._interop._IColWrapper
        for clr_type, python_type in (("Quarel.Ruzuvud.NonGenericList", self.r.NonGenericList),
                                      ("Quarel.Ruzuvud.Image", icol),
                                      ("Quarel.Ruzuvud.Color", icol)):  # a value, boxed first
            with self.subTest(clr_type):
                self.gen.script(DICT, "get_Values", new_object=clr_type, count=1)
                got = d.values
                self.assertIs(type(got), python_type)
                self.assertEqual(self.gen.object_of(got)[0], clr_type)
        self.gen.script(DICT, "get_Values", None, count=1)
        self.assertIsNone(d.values)

    def test_repeated_use_leaks_nothing(self):
        d = self.dictionary()
        gc.collect()
        before = self.control.handle_counts()
        for i in range(200):
            d.add(i, str(i))
            self.assertEqual(list(d.values), [str(i)])
            self.assertEqual(d.keys.copy(), [i])
            d.remove(i)
            self.gen.script(DICT, "get_Values", new_object="Quarel.Ruzuvud.Color", count=1)
            self.assertIsNotNone(d.values)  # a value handle exchanged for a boxed one
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])


class EmptyInstanceTest(NonGenericTestCase):
    """T.__new__(T) without __init__ holds no CLR object: every slot, method
    and property taken from the interop wrappers refuses it before the CLR."""

    def test_every_borrowed_member_refuses_it(self):
        cases = [(len, "NonGenericList"), (iter, "NonGenericList"),
                 (lambda x: x[0], "NonGenericList"), (lambda x: x[0:1], "NonGenericList"),
                 (lambda x: x.__setitem__(0, 1), "NonGenericList"),
                 (lambda x: x.__delitem__(slice(0, 1)), "NonGenericList"),
                 (lambda x: 1 in x, "NonGenericList"), (lambda x: x + [1], "NonGenericList"),
                 (lambda x: x * 2, "NonGenericList"), (lambda x: x.__iadd__([1]), "NonGenericList"),
                 (lambda x: x.__imul__(2), "NonGenericList"), (lambda x: x.append(1), "NonGenericList"),
                 (lambda x: x.pop(), "NonGenericList"), (lambda x: x.sort(reverse=True), "NonGenericList"),
                 (lambda x: x.copy(), "NonGenericList"), (lambda x: x.length, "NonGenericList"),
                 (len, "NonGenericDictionary"), (iter, "NonGenericDictionary"),
                 (lambda x: 1 in x, "NonGenericDictionary"), (lambda x: x * 2, "NonGenericDictionary"),
                 (lambda x: x.count(1), "NonGenericDictionary"),
                 (lambda x: x.copy(), "NonGenericDictionary"),
                 (lambda x: x.length, "NonGenericDictionary")]
        for case, name in cases:
            with self.subTest(name=name, case=case):
                cls = getattr(self.r, name)
                empty = cls.__new__(cls)
                self.control.clear_call_log()
                with self.assertRaises(TypeError) as cm:
                    case(empty)
                self.assertEqual(str(cm.exception),
                                 "'quarel.ruzuvud.%s' object holds no CLR object" % name)
                self.assertEqual(self.control.call_log(), [])


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):

    def test_a_missing_interop_entry_point_invalidates_the_types_that_use_its_kind(self):
        res = support.run_python(textwrap.dedent("""
            import quarel_standin
            quarel_standin.set_missing("Quarel.WrpGen.Interop.SiApiCntList", "SqGetItem")
            import quarel.ruzuvud as r
            for name in ("NonGenericList", "NonGenericDictionary"):
                try:
                    getattr(r, name)([])
                except TypeError as e:
                    print(name, "|", e, "|", e.__cause__)
        """))
        self.assertEqual(res.returncode, 0, res)
        lines = [line.split(" | ") for line in res.stdout.splitlines()]
        self.assertEqual(lines[0][:2], ["NonGenericList",
                                        "one or more refereced type is not initialized"])
        self.assertIn("Quarel.WrpGen.Interop.SiApiCntList", lines[0][2])
        self.assertIn("'SqGetItem' not found", lines[0][2])
        # the dictionary does not use the list kind: it fails only as
        # a type without a constructor
        self.assertEqual(lines[1][:2], ["NonGenericDictionary", "type has no available constructor"])


if __name__ == "__main__":
    unittest.main()
