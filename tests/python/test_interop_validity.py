"""Binding of the CLR interop classes and the validity of the interop kinds:
binding orders, a missing entry point, and a failing referenced kind."""
import textwrap
import unittest

import interop_helpers as ih
import support

BINDING_ORDERS = {
    "SiApiDisposable": ["btp_IsAssignable", "btp_TypeOf", "btp_CastTo", "btp_CastAs"],
    "SiApiEnumerator": ["MoveNext", "btp_IsAssignable", "btp_TypeOf", "btp_CastTo", "btp_CastAs"],
    "SiApiEnumerable": ["GetEnumerator", "CreateInstanceFromPyIterable", "btp_IsAssignable",
                        "btp_TypeOf", "btp_CastTo", "btp_CastAs"],
    "SiApiCntCollection": ["SqLength", "SqContains", "CountOf", "CreateInstanceFromPyList",
                           "CreateInstanceFromPyIterable", "btp_IsAssignable", "btp_TypeOf",
                           "btp_CastTo", "btp_CastAs"],
    "SiApiCntList": ["SqGetItem", "SqGetItemNoCheck", "SqSetItem", "SqSetItemNoCheck", "Add",
                     "Insert", "Remove", "RemoveAt", "Pop", "Clear", "SqInplaceConcat",
                     "SqInplaceRepeat", "MpSetItems", "MpRemoveItems", "Reverse", "Sort", "IndexBy",
                     "SqContains", "CountOf", "CreateInstanceFromPyList",
                     "CreateInstanceFromPySequence", "btp_IsAssignable", "btp_TypeOf", "btp_CastTo",
                     "btp_CastAs"],
    "SiApiArray": ["SqLength", "SqContains", "SqGetItem", "SqGetItemNoCheck", "SqSetItem",
                   "SqSetItemNoChek", "MpSetItems", "Reverse", "Sort", "IndexBy", "CountOf",
                   "CreateInstanceFromPyList", "CreateInstanceFromPySequence", "btp_IsAssignable",
                   "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs"],
    "SiApiArrayList": ["SqLength", "Add", "Remove", "Clear", "SqContains", "SqGetItem",
                       "SqGetItemNoCheck", "SqSetItem", "SqSetItemNoChek", "Insert", "RemoveAt",
                       "Pop", "SqInplaceConcat", "SqInplaceRepeat", "MpSetItems", "MpRemoveItems",
                       "Reverse", "Sort", "IndexBy", "CountOf", "EnsureCapacity",
                       "CreateInstanceFromPyList", "CreateInstanceFromPySequence",
                       "btp_IsAssignable", "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj",
                       "btp_CastAs"],
    "SiApiCollectionBase": ["CreateInstanceFromPyList", "CreateInstanceFromPySequence",
                            "btp_IsAssignable", "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj",
                            "btp_CastAs"],
}
BINDING_ORDERS["SiApiReadOnlyCollectionBase"] = BINDING_ORDERS["SiApiCollectionBase"]
TYPES = {"SiApiDisposable": "_IDisposableWrapper", "SiApiEnumerator": "_IterWrapper",
         "SiApiEnumerable": "_IterableWrapper", "SiApiCntCollection": "_IColWrapper",
         "SiApiCntList": "_IListWrapper", "SiApiArray": "_ArrayWrapper",
         "SiApiArrayList": "_ArrListWrapper", "SiApiCollectionBase": "_ColBaseWrapper",
         "SiApiReadOnlyCollectionBase": "_RoColBaseWrapper"}
REFERENCED = "one or more refereced type is not initialized"
CODE = -213  # the stand-in's "no such static method"


def with_helpers(code):
    return textwrap.dedent("""
        def lookups(cls):
            return [(m, code) for a, c, m, code in s.delegate_lookups() if c == "Quarel.WrpGen.Interop." + cls]
        def error(f):
            try:
                f()
            except TypeError as e:
                return e
            raise AssertionError("no TypeError")
    """) + textwrap.dedent(code)


class BindingTest(unittest.TestCase):

    @support.standin_only(support.LOOKUP_LOG)
    def test_binding_orders(self):
        lines = ih.run_child(self, with_helpers("""
            for cls, name in %r:
                getattr(I, name)._type_of()
                print(cls, lookups(cls))
        """ % sorted(TYPES.items())))
        got = dict(line.split(" ", 1) for line in lines)
        for cls, order in BINDING_ORDERS.items():
            with self.subTest(cls):
                self.assertEqual(eval(got[cls]), [(m, 0) for m in order])

    @support.standin_only(support.MISSING_METHOD)
    def test_a_missing_last_entry_point(self):
        for cls, name in sorted(TYPES.items()):
            with self.subTest(cls):
                last = BINDING_ORDERS[cls][-1]
                lines = ih.run_child(self, with_helpers("""
                    s.set_missing("Quarel.WrpGen.Interop.%s", "%s")
                    for attempt in range(2):
                        print(repr(str(error(I.%s._type_of))))
                    print(lookups("%s"))
                """ % (cls, last, name, cls)))
                message = ih.missing_message(ih.NS + cls, last, CODE)
                self.assertEqual(lines[:2], [repr(message)] * 2, "never retried")
                self.assertEqual(eval(lines[2]), [(m, 0) for m in BINDING_ORDERS[cls][:-1]] + [(last, CODE)])

    @support.standin_only(support.MISSING_METHOD)
    def test_binding_stops_at_the_first_failure(self):
        lines = ih.run_child(self, with_helpers("""
            s.set_missing("Quarel.WrpGen.Interop.SiApiArrayList", "Remove")
            e = error(I._ArrListWrapper._type_of)
            print(e.__cause__, lookups("SiApiArrayList"))
            e = error(lambda: s.clr_collection("arraylist", [1]))
            print(str(e) == str(error(I._ArrListWrapper._type_of)))
        """))
        self.assertEqual(lines, ["None [('SqLength', 0), ('Add', 0), ('Remove', %d)]" % CODE, "True"])


@support.standin_only(support.MISSING_METHOD)
class ReferencedKindTest(unittest.TestCase):

    def test_a_failing_enumerable_kind(self):
        message = ih.missing_message(ih.NS + "SiApiEnumerable", "GetEnumerator", CODE)
        lines = ih.run_child(self, with_helpers("""
            s.set_missing("Quarel.WrpGen.Interop.SiApiEnumerable", "GetEnumerator")
            own = error(I._IterableWrapper._type_of)
            print(own, own.__cause__)
            for name in ("_IColWrapper", "_IListWrapper", "_ArrayWrapper", "_ArrListWrapper",
                         "_ColBaseWrapper", "_RoColBaseWrapper"):
                e = error(getattr(I, name)._type_of)
                assert e.__cause__ is e.__context__ and e.__cause__ is not None, name
                print(name, e, "|", e.__cause__)
            before = s.handle_counts()
            e = error(lambda: s.clr_collection("list", [1, 2]))
            print(e, "|", e.__cause__)
            after = s.handle_counts()
            print(after["live"] - before["live"], after["double_frees"])
            print(I._IDisposableWrapper._type_of().full_name, I._IterWrapper._type_of().full_name)
        """))
        self.assertEqual(lines[0], message + " None")
        for line in lines[1:8]:
            self.assertEqual(line.split(" ", 1)[1] if line.startswith("_") else line,
                             REFERENCED + " | " + message)
        self.assertEqual(lines[8:], ["0 0", "System.IDisposable System.Collections.IEnumerator"])

    def test_a_failing_list_kind(self):
        message = ih.missing_message(ih.NS + "SiApiCntList", "btp_CastAs", CODE)
        lines = ih.run_child(self, with_helpers("""
            s.set_missing("Quarel.WrpGen.Interop.SiApiCntList", "btp_CastAs")
            e = error(lambda: I._ColBaseWrapper._reinterpret_obj(s.clr_collection("colbase", [1])))
            print(e, "|", e.__cause__)
            ro = I._RoColBaseWrapper._reinterpret_obj(s.clr_collection("rocolbase", [1, 2]))
            print(len(ro), list(ro))
        """))
        self.assertEqual(lines, [REFERENCED + " | " + message, "2 [1, 2]"])

    @unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
    def test_direct_and_cached_queries(self):
        message = ih.missing_message(ih.NS + "SiApiEnumerable", "GetEnumerator", CODE)
        lines = ih.run_child(self, with_helpers("""
            s.set_missing("Quarel.WrpGen.Interop.SiApiEnumerable", "GetEnumerator")
            for kind in ("idisposable", "iter", "iterable", "icollection", "ilist", "array", "arrlist",
                         "colbase", "rocolbase"):
                print(kind, H.is_not_valid(kind))
            sibling = s.clr_object(s.clr_collection("list", [], wrap=False))
            e = error(lambda: H.convert("ilist", sibling))
            print(e, "|", e.__cause__)
            print(H.convert("ilist", (1,))[0], H.convert("array", [1])[0])
        """), seams=True)
        self.assertEqual(lines, [
            "idisposable None", "iter None", "iterable " + message, "icollection None",
            "ilist None", "array " + message, "arrlist " + message, "colbase " + message,
            "rocolbase " + message, REFERENCED + " | " + message, "3 2"])


if __name__ == "__main__":
    unittest.main()
