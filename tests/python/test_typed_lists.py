"""The typed lists _ListWrapper_<ID> and typed ILists _IListWrapper_<ID>:
their faces, reads and changes as live views of the CLR collection, the
slice removals each kind hands to the CLR side, the bulk paths, the
bindings of "SiApiList_<ID>", "SiApiCntCollection_<ID>" and
"SiApiCntList_<ID>" and what a missing entry point refuses."""
import gc
import sys
import textwrap
import unittest

import interop_helpers as ih
import support
from interop_helpers import missing_message
from test_typed_array_kinds import GENERIC, KindCase, generic, interop

LIST = "Quarel.WrpGen.Generic.SiApiList_%s"
ICOL = "Quarel.WrpGen.Generic.SiApiCntCollection_%s"
ILIST = "Quarel.WrpGen.Generic.SiApiCntList_%s"
LISTS = ["A139325E", "0F784858", "793CE1A2", "35D0AC00", "2FBEBD52", "32726122", "A2718E40",
         "A4A29720"]
ILISTS = ["CBE911FC", "C1B6F79A", "2DD4EBDC", "156DD088"]


class ListCase(KindCase):

    def setUp(self):
        super().setUp()
        self.control.clear_call_log()

    def typed_list(self, list_id, element, contents, kind="List"):
        """A stand-in CLR list of `element` holding `contents`, as the typed
        list (or IList) of `list_id` through its _cast_to."""
        source = self.control.clr_collection("list", contents=contents, element_type=element)
        result = getattr(generic(), "_%sWrapper_%s" % (kind, list_id))._cast_to(source)
        self.assertEqual(result.status, 1)
        return result.value

    def ints(self, values):
        return self.typed_list("A4A29720", "System.Int32", list(values))

    def strings(self, values):
        return self.typed_list("CBE911FC", "System.String", list(values), "IList")

    def calls(self, clr_class):
        return [(c[1], c[2]) for c in self.control.call_log() if c[0] == clr_class]


class FaceTest(ListCase):

    def test_types_tables_and_marker_sets(self):
        g, i = generic(), interop()
        list_methods = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
                        "_is_assignable", "get_type", "extend", "append", "insert", "remove",
                        "pop", "clear", "index", "count", "sort", "reverse", "copy", "contains"]
        ilist_methods = list_methods[:8] + ["insert", "pop", "index", "count", "sort", "reverse",
                                            "copy", "append", "remove", "clear", "contains"]
        untyped = {i._IterableWrapper, i._IListWrapper, i._IColWrapper}
        cases = [("_ListWrapper_" + x, list_methods,
                  untyped | ({g._IterableWrapper_A4A29720} if x == "A4A29720" else set()))
                 for x in LISTS]
        cases += [("_IListWrapper_" + x, ilist_methods, {i._IterableWrapper}) for x in ILISTS]
        for name, methods, interfaces in cases:
            with self.subTest(name):
                t = getattr(g, name)
                self.assertEqual((t.__mro__, t.__module__), ((t, object), GENERIC[:-1]))
                self.assertEqual([m for m in t.__dict__ if not m.startswith("__")][:19], methods)
                self.assertIn("length", t.__dict__)
                self.assertEqual(t.__dict__["_additional_interfaces"], interfaces)
                self.assertEqual(t.__dict__["_implicit_interfaces"], interfaces)
                self.assertIsNot(t.__dict__["_additional_interfaces"],
                                 t.__dict__["_implicit_interfaces"])
                self.assertNotIn("__repr__", t.__dict__)
                with self.assertRaises(TypeError) as cm:
                    t()
                self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_casts_and_reinterpretation(self):
        g = generic()
        lst, strs = self.ints([1]), self.strings(["a"])
        t, it = g._ListWrapper_A4A29720, g._IListWrapper_CBE911FC
        self.assertEqual((t._cast_to(5).status, t._cast_to(5).value), (0, None))
        self.assertEqual((t._is_assignable(None), t._is_assignable(lst)), (False, True))
        self.assertEqual(t._is_assignable(self.strings(["x"])), False)
        with self.assertRaises(TypeError) as cm:
            t._reinterpret_obj(lst)
        self.assertEqual(str(cm.exception), "_reinterpret_obj() expects a .Net Object argument, "
                         "got a %s_ListWrapper_A4A29720 object" % GENERIC)
        with self.assertRaises(RuntimeError):
            t._reinterpret_obj(t._type_of())  # a Type is no list of Int32
        self.assertEqual(t._cast_as(lst).status, 1)
        self.assertEqual(lst._cast_from(5).status, 0)
        self.assertEqual(it._cast_as(strs).status, 1)
        self.assertIs(type(it._cast_as(strs).value), it)
        with self.assertRaises(TypeError) as cm:
            it._reinterpret_obj(strs)
        self.assertEqual(str(cm.exception), "cannot convert from  '%s' to '%s'" % (
            GENERIC + "_IListWrapper_CBE911FC", GENERIC + "_IListWrapper_CBE911FC"))
        # an array of strings is an IList of strings, not a List
        arr = self.control.clr_collection("array", contents=["q"], element_type="System.String")
        self.assertEqual(it._cast_to(arr).status, 1)
        self.assertEqual(g._ListWrapper_A4A29720._cast_to(arr).status, 0)

    def test_a_wrapper_without_a_clr_list_is_refused(self):
        g = generic()
        for t in (g._ListWrapper_A4A29720, g._IListWrapper_CBE911FC):
            empty = t.__new__(t)
            for call in (len, list, lambda x: x.append(1 if t is g._ListWrapper_A4A29720 else "a"),
                         lambda x: x.pop(), lambda x: x.extend([]), lambda x: x.__delitem__(0)):
                with self.subTest(t=t.__name__, call=call):
                    with self.assertRaises(TypeError) as cm:
                        call(empty)
                    self.assertIn("object holds no CLR object", str(cm.exception))


    def test_a_parse_failure_names_the_method_in_the_untyped_kinds_only(self):
        untyped = [self.control.clr_collection(kind, [1, 2]) for kind in ("list", "arraylist")]
        untyped.append(self.control.clr_collection("array", [1, 2], element_type="System.Int32"))
        typed = [self.ints([1, 2]), self.strings(["a"]), self.typed("A4A29720", "System.Int32", [1])]
        calls = [("index", lambda w: w.index(), "takes at least 1 argument (0 given)"),
                 ("insert", lambda w: w.insert(0), "takes exactly 2 arguments (1 given)"),
                 ("sort", lambda w: w.sort(None, False, 1), "takes at most 2 arguments (3 given)")]
        for w, named in [(w, True) for w in untyped] + [(w, False) for w in typed]:
            for name, call, text in calls:
                if not hasattr(w, name):
                    continue  # an array inserts nothing
                with self.subTest(type=type(w).__name__, method=name):
                    with self.assertRaises(TypeError) as cm:
                        call(w)
                    self.assertEqual(str(cm.exception),
                                     "%s %s" % (name + "()" if named else "function", text))


class ReadTest(ListCase):

    def test_reads_of_every_element_kind(self):
        cmx = self.r.fileformats.cmx.objectmodel
        page = self.gen.instance(cmx.CmxPage, "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxPage")
        cases = [("A2718E40", "System.Int16", "List", [-32768, 7], [-32768, 7]),
                 ("A4A29720", "System.Int32", "List", [-2 ** 31, 2 ** 31 - 1], None),
                 ("CBE911FC", "System.String", "IList", ["a", None], None)]
        for list_id, element, kind, contents, expected in cases:
            with self.subTest(list_id):
                w = self.typed_list(list_id, element, contents, kind)
                expected = contents if expected is None else expected
                self.assertEqual((w[0], w[-1], w[:], list(w), len(w), w.length),
                                 (expected[0], expected[-1], expected, expected, 2, 2))
        pages = self.typed_list("2DD4EBDC", "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxPage",
                                [page, None], "IList")
        got = pages[:]
        self.assertEqual([type(x) for x in got], [cmx.CmxPage, type(None)])
        self.assertEqual(self.gen.object_of(got[0]), self.gen.object_of(page))
        self.assertEqual([type(x) for x in pages], [cmx.CmxPage, type(None)])

    def test_keys_ranges_and_results(self):
        w = self.ints([1, 2, 3])
        overflow = "the index (2147483648) is out of the INT32 range"
        cases = [(lambda: w[-4], IndexError, "list index out of range"),
                 (lambda: w[2 ** 31], OverflowError, overflow),
                 (lambda: w[1.0], TypeError, "list indices must be integers or slices, not float"),
                 (lambda: "x" in w, TypeError, None),
                 (lambda: w + 5, ValueError, "argument must be iterable or sequence"),
                 (lambda: w.index(2, 2 ** 31), OverflowError, overflow),
                 (lambda: w.index(9), ValueError, "value is not in list"),
                 (lambda: w.sort(key=abs), ValueError, "custom sorting key is not supported")]
        for call, error, text in cases:
            with self.subTest(text):
                with self.assertRaises(error) as cm:
                    call()
                if text is not None:
                    self.assertEqual(str(cm.exception), text)
        results = [(w[::-1], [3, 2, 1]), (w[5:2], []), (w * 0, []), (-3 * w, []),
                   (w * 2, [1, 2, 3, 1, 2, 3]), (w + (4, "x"), [1, 2, 3, 4, "x"]),
                   (w + iter([7]), [1, 2, 3, 7]), (w.copy(), [1, 2, 3]),
                   (w.index(3), 2), (w.count(2), 1), (2 in w, True), (w.contains(9), False)]
        for got, expected in results:
            self.assertEqual(got, expected)
            self.assertIs(type(got), type(expected))
        # a live view: what the CLR side changes shows at once, nothing is cached
        other = generic()._ListWrapper_A4A29720._cast_to(w).value
        other.append(4)
        self.assertEqual((len(w), w[3]), (4, 4))

    def test_repetition_beyond_the_largest_list_reads_nothing(self):
        w = self.ints([1, 2])
        self.control.clear_call_log()
        with self.assertRaises(MemoryError):
            w * (sys.maxsize // 2 + 1)
        self.assertEqual([m for m, _ in self.calls(LIST % "A4A29720")], ["SqLength"])


class ChangeTest(ListCase):

    def test_changes_of_a_list(self):
        w = self.ints([1, 2, 3])

        def run(code):
            exec(code, {"w": w})
        cases = [("w.append(4)", [1, 2, 3, 4]), ("w.insert(-1, 9)", [1, 2, 9, 3]),
                 ("w.insert(99, 9)", [1, 2, 3, 9]), ("w.remove(2)", [1, 3]),
                 ("w.pop()", [1, 2]), ("w.pop(0)", [2, 3]), ("w.pop(None)", [2, 3]),
                 ("w.clear()", []), ("w.extend(x for x in (7, 8))", [1, 2, 3, 7, 8]),
                 ("w.extend((7,))", [1, 2, 3, 7]), ("w += [5]", [1, 2, 3, 5]),
                 ("w *= 2", [1, 2, 3, 1, 2, 3]), ("w *= 0", []), ("w[-1] = 7", [1, 2, 7]),
                 ("del w[0]", [2, 3]), ("w[0:2] = (5, 6)", [5, 6, 3]), ("w.sort(None, True)",
                                                                       [3, 2, 1]),
                 ("w.reverse()", [3, 2, 1])]
        for code, expected in cases:
            with self.subTest(code):
                w[:] = [1, 2, 3] if len(w) == 3 else [9] * len(w)
                w.clear()
                w.extend([1, 2, 3])
                run(code)
                self.assertEqual(self.control.clr_contents(w), expected)
        w.extend([1])
        errors = [("w.remove(5)", ValueError, "list.remove(x): x not in list"),
                  ("w.pop(1, 2)", TypeError, "pop() takes at most 1 argument (2 given)"),
                  ("w.pop(7)", IndexError, "pop index out of range"),
                  ("w.insert(2 ** 31, 1)", OverflowError,
                   "the index (2147483648) is out of the INT32 range"),
                  ("w *= 2 ** 31", OverflowError,
                   "the value of 'count' (2147483648) is out of the INT32 range"),
                  ("w[0:1] = 5", TypeError, "must assign iterable to extended slice"),
                  ("w[0:1] = [1, 2]", ValueError,
                   "attempt to assign sequence of size 2 to extended slice of size 1"),
                  ("w.extend(5)", ValueError, "argument must be iterable or sequence"),
                  ("del w[7]", IndexError, "list index out of range")]
        for code, error, text in errors:
            with self.subTest(code):
                with self.assertRaises(error) as cm:
                    run(code)
                self.assertEqual(str(cm.exception), text)
        w.clear()
        with self.assertRaises(IndexError) as cm:
            w.pop()
        self.assertEqual(str(cm.exception), "pop from empty list")

    def test_a_refused_item_leaves_the_earlier_ones_added(self):
        w = self.ints([])
        with self.assertRaises(TypeError):
            w.extend([1, 2, "x", 4])
        self.assertEqual(self.control.clr_contents(w), [1, 2])
        s = self.strings([])
        with self.assertRaises(TypeError):
            s.extend(["a", 5])
        self.assertEqual(self.control.clr_contents(s), ["a"])

    def test_each_source_path_and_the_bulk_answer(self):
        a, b, c = self.ints([1]), self.ints([2, 3]), self.ints([8, 9])
        cases = [(a, lambda: a.extend(b), ["SqInplaceConcat"]),
                 (a, lambda: a.extend(self.control.clr_collection("list", contents=[4])),
                  ["SqInplaceConcat", "EnsureCapacity", "Add"]),
                 (a, lambda: a.extend([4, 5]), ["EnsureCapacity", "Add", "Add"]),
                 (a, lambda: a.extend(range(2)), ["EnsureCapacity", "Add", "Add"]),
                 (a, lambda: a.extend(iter([4])), ["Add"]),
                 (b, lambda: b.__setitem__(slice(0, 2), c), ["MpSetItems"]),
                 (b, lambda: b.__setitem__(slice(0, 2), [8, 9]),
                  ["SqSetItemNoChek", "SqSetItemNoChek"])]
        for w, call, expected in cases:
            with self.subTest(expected):
                self.control.clear_call_log()
                call()
                got = [(m, a) for m, a in self.calls(LIST % "A4A29720") if m != "SqLength"]
                self.assertEqual([m for m, _ in got], expected)
                if expected[0] == "EnsureCapacity":
                    self.assertTrue(got[0][1].endswith(", 2"), got[0])

    def test_the_ilist_splits_its_calls_over_its_two_bindings(self):
        s = self.strings(["a", "b"])
        self.control.clear_call_log()
        len(s)
        s.append("c")
        "a" in s
        s.remove("a")
        s.extend(["d"])
        s.count("d")
        s[0]
        s *= 1
        self.assertEqual([m for m, _ in self.calls(ICOL % "CBE911FC")],
                         ["SqLength", "Add", "SqContains", "Remove", "Add", "SqLength"])
        self.assertEqual([m for m, _ in self.calls(ILIST % "CBE911FC")],
                         ["CountOf", "SqGetItem", "SqInplaceRepeat"])
        self.assertEqual(self.control.clr_contents(s), ["b", "c", "d"])

    def test_slice_removal_triples_differ_between_list_and_ilist(self):
        cases = [(slice(1, 4), (1, 3, -1), (3, 3, -1)), (slice(None, None, -1), (0, 5, -1),
                                                        (4, 5, -1)),
                 (slice(None, None, 2), (4, 3, -2), (4, 3, -2)),
                 (slice(3, None, -2), (3, 2, -2), (3, 2, -2)),
                 (slice(0, 0, 3), (0, 0, -3), (0, 0, -3)), (slice(3, 1), (3, 0, -1), (2, 0, -1))]
        for sl, in_list, in_ilist in cases:
            for w, clr_class, triple in ((self.ints(range(5)), LIST % "A4A29720", in_list),
                                         (self.strings("abcde"), ILIST % "CBE911FC", in_ilist)):
                with self.subTest(sl=sl, clr_class=clr_class):
                    self.control.clear_call_log()
                    model = list(w)
                    del model[sl]
                    del w[sl]
                    args = [a for m, a in self.calls(clr_class) if m == "MpRemoveItems"]
                    self.assertEqual(len(args), 1)
                    self.assertEqual(tuple(int(x) for x in args[0].split(", ")[1:]), triple)
                    self.assertEqual(self.control.clr_contents(w), model)

    def test_no_reference_or_handle_is_kept_over_many_rounds(self):
        live = ih.LiveHandles(self.control)
        marker = "a string of its own %d" % id(self)
        gc.collect()
        before = sys.getrefcount(marker)
        for _ in range(200):
            w = self.ints([1, 2, 3])
            w.append(4)
            w.extend(w)
            w[0:2] = [7, 8]
            del w[::2]
            w.pop()
            w * 2
            s = self.strings([marker])
            s.append(marker)
            s[0]
            list(s)
            s.extend([marker])
            s + [marker]
            del s[0]
            del w, s
        gc.collect()
        self.assertEqual(sys.getrefcount(marker), before)
        live.check(self)


class ListModelTest(ih.SequenceModelMixin, unittest.TestCase):
    """A typed list against a Python list over every slice."""

    @classmethod
    def setUpClass(cls):
        # the stand-in's collections need the module's delegates: import it first
        cls.lists = generic()
        import quarel_standin
        cls.s = quarel_standin

    def make(self, contents):
        source = self.s.clr_collection("list", contents=contents, element_type="System.Int32")
        return self.lists._ListWrapper_A4A29720._cast_to(source).value


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
class ConverterTest(unittest.TestCase):
    """The List<Int32> and IEnumerable<Point> argument converters (through the
    test hooks of the seams build)."""

    def test_the_argument_forms(self):
        out = ih.run_child(self, """
            from quarel.ruzuvud._wrpgen import _generic as g
            r = quarel.ruzuvud

            def form(kind, obj):
                try:
                    k, v = H.convert(kind, obj)
                except TypeError as e:
                    return "TypeError: %s" % e
                return (k, "self" if v is obj else "handle" if isinstance(v, int) and v else v)

            ints = g._ListWrapper_A4A29720._cast_to(
                s.clr_collection("list", contents=[1], element_type="System.Int32")).value
            shorts = g._ListWrapper_A2718E40._cast_to(
                s.clr_collection("list", contents=[1], element_type="System.Int16")).value
            points = g._ArrayWrapper_D065E58A._cast_to(s.clr_collection(
                "array", contents=[r.Point()], element_type="Quarel.Ruzuvud.Point")).value

            class Sub(list):
                pass
            cases = [("list_A4A29720", None), ("list_A4A29720", ints), ("list_A4A29720", shorts),
                     ("list_A4A29720", [1]), ("list_A4A29720", Sub()), ("list_A4A29720", (1,)),
                     ("list_A4A29720", 5), ("list_A4A29720", iter([1])),
                     ("iterable_D065E58A", None), ("iterable_D065E58A", points),
                     ("iterable_D065E58A", ints), ("iterable_D065E58A", iter([])),
                     ("iterable_D065E58A", "ab"), ("iterable_D065E58A", 1.5)]
            for kind, obj in cases:
                print(repr(form(kind, obj)))
            import quarel_standin_gen as sg
            print(repr(sg.read_iterator(iter([r.Point()]))))
            try:
                sg.read_iterator(iter([r.Point(), r.Color()]))
            except TypeError as e:
                print(repr(str(e)))
        """, seams=True)
        got = [eval(line) for line in out]
        self.assertEqual(got[:14], [
            (0, 0), (0, "handle"), "TypeError: can't build List value from '%s'"
            % (GENERIC + "_ListWrapper_A2718E40"), (2, "self"), (2, "self"), (3, "self"),
            "TypeError: can't build List value from 'int'",
            "TypeError: can't build List value from 'list_iterator'",
            (0, 0), (0, "handle"),
            "TypeError: can't build IEnumerable value from '%s'" % (GENERIC +
                                                                    "_ListWrapper_A4A29720"),
            (2, "self"), (2, "self"), "TypeError: can't build IEnumerable value from 'float'"])
        self.assertEqual(got[14][0][:2], ("object", "Quarel.Ruzuvud.Point"))
        self.assertEqual(got[15], "can't build Point value from 'quarel.ruzuvud.Color'")


class BindingTest(unittest.TestCase):
    """The bindings, each in a fresh interpreter."""

    def run_child(self, code):
        res = support.run_python(textwrap.dedent(code))
        self.assertEqual(res.returncode, 0, res)
        return [line.split(" | ") for line in res.stdout.splitlines()]

    @support.standin_only(support.LOOKUP_LOG)
    def test_entry_points_are_bound_on_first_use_in_their_order(self):
        lines = self.run_child("""
            import quarel_standin as s
            import quarel.ruzuvud as r
            from quarel.ruzuvud._wrpgen import _generic as g
            def classes(prefix):
                return [m for _, t, m, _ in s.delegate_lookups() if t.startswith(prefix)]
            print("import |", classes("Quarel.WrpGen.Generic.SiApi"))
            g._ListWrapper_A2718E40._is_assignable(None)
            print("list |", classes("Quarel.WrpGen.Generic.SiApiList_A2718E40"))
            g._IListWrapper_C1B6F79A._is_assignable(None)
            print("icol |", classes("Quarel.WrpGen.Generic.SiApiCntCollection_C1B6F79A"))
            print("ilist |", classes("Quarel.WrpGen.Generic.SiApiCntList_C1B6F79A"))
        """)
        self.assertEqual(lines[0], ["import", "[]"])
        self.assertEqual(eval(lines[1][1]), [
            "SqLength", "Add", "Remove", "Clear", "SqContains", "SqGetItem", "SqGetItemNoCheck",
            "SqSetItem", "SqSetItemNoChek", "Insert", "RemoveAt", "Pop", "SqInplaceConcat",
            "SqInplaceRepeat", "MpSetItems", "MpRemoveItems", "Reverse", "Sort", "IndexBy",
            "CountOf", "EnsureCapacity", "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj",
            "btp_CastAs", "btp_IsAssignable"])
        self.assertEqual(eval(lines[2][1]), ["SqLength", "Add", "Remove", "Clear",
                                             "SqInplaceConcat", "SqInplaceRepeat", "SqContains",
                                             "CountOf"])
        self.assertEqual(eval(lines[3][1]), [
            "SqGetItem", "SqGetItemNoCheck", "SqSetItem", "SqSetItemNoChek", "Insert", "RemoveAt",
            "Pop", "SqInplaceConcat", "SqInplaceRepeat", "MpSetItems", "MpRemoveItems", "Reverse",
            "Sort", "IndexBy", "CountOf", "btp_TypeOf", "btp_CastTo", "btp_CastAs",
            "btp_IsAssignable"])

    @support.standin_only(support.MISSING_METHOD)
    def test_a_missing_entry_point_refuses_what_needs_its_binding(self):
        code = """
            import quarel_standin as s
            s.set_missing(%r, %r, -7)
            import quarel.ruzuvud as r
            from quarel.ruzuvud._wrpgen import _generic as g
            def show(label, call):
                try:
                    print(label, "|", call())
                except TypeError as e:
                    print(label, "|", e, "|", e.__cause__)
            show("list", lambda: g._ListWrapper_A4A29720._type_of() is not None)
            show("ilist", lambda: g._IListWrapper_CBE911FC._type_of() is not None)
        """
        chained = "one or more refereced type is not initialized"
        no_list = missing_message(LIST % "A4A29720", "CountOf", -7)
        no_icol = missing_message(ICOL % "CBE911FC", "CountOf", -7)
        no_ilist = missing_message(ILIST % "CBE911FC", "SqSetItemNoChek", -7)
        no_enum = missing_message("Quarel.WrpGen.Generic.SiApiEnumerable_CBE911FC",
                                  "GetEnumerator", -7)
        cases = [(LIST % "A4A29720", "CountOf", [["list", no_list, "None"], ["ilist", "True"]]),
                 (ICOL % "CBE911FC", "CountOf", [["list", "True"], ["ilist", chained, no_icol]]),
                 (ILIST % "CBE911FC", "SqSetItemNoChek",
                  [["list", "True"], ["ilist", no_ilist, "None"]]),
                 ("Quarel.WrpGen.Generic.SiApiEnumerable_CBE911FC", "GetEnumerator",
                  [["list", "True"], ["ilist", chained, no_enum]])]
        for clr_class, method, expected in cases:
            with self.subTest(clr_class):
                self.assertEqual(self.run_child(code % (clr_class, method)), expected)


if __name__ == "__main__":
    unittest.main()
