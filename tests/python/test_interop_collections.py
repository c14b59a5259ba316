"""The disposable, enumerator, enumerable, collection and collection-base
wrappers, the cast helpers of every kind and the interop converters."""
import gc
import sys
import unittest

import interop_helpers as ih
import support
import quarel.ruzuvud  # noqa: F401
import quarel_standin as s
from quarel.ruzuvud._wrpgen import _interop as I

ENUMERATOR = ih.NS + "SiApiEnumerator"
ENUMERABLE = ih.NS + "SiApiEnumerable"


def cast(kind_type, kind, contents=None):
    """A wrapper of the given type around a new stand-in object, made by the
    type's _cast_to from the reflection sibling's Object wrapper."""
    result = kind_type._cast_to(s.clr_collection(kind, contents))
    assert result.status == 1, result
    return result.value


def collection(contents):
    return cast(I._IColWrapper, "collection", list(contents))


@support.logs_calls
class DisposableTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()
        self.w = cast(I._IDisposableWrapper, "disposable")
        s.clear_call_log()

    def disposals(self):
        return ih.methods(s, ih.OBJECT_HOST).count("Dispose")

    def test_with_disposes_once(self):
        with self.w as x:
            self.assertIs(x, self.w)
            self.assertFalse(s.clr_info(self.w)["disposed"])
        self.assertEqual(self.disposals(), 1)
        self.assertTrue(s.clr_info(self.w)["disposed"])
        self.assertTrue(self.w == self.w and self.w.get_type() is not None, "still usable")

    def test_the_blocks_exception_propagates(self):
        with self.assertRaises(KeyError):
            with self.w:
                raise KeyError("inside")
        self.assertEqual(self.disposals(), 1)

    def test_a_failing_dispose_wins(self):
        s.throw_next(ih.OBJECT_HOST, "Dispose", "System.ObjectDisposedException", "gone")
        with self.assertRaises(RuntimeError) as cm:
            with self.w:
                raise KeyError("inside")
        self.assertEqual(str(cm.exception), "Proxy error(System.ObjectDisposedException): gone")

    def test_exit_takes_any_positional_arguments(self):
        self.assertIsNone(self.w.__exit__())
        self.assertIsNone(self.w.__exit__(1, 2, 3, 4))
        self.assertEqual(self.disposals(), 2)


@support.logs_calls
class EnumerationTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()

    def test_iterator(self):
        it = cast(I._IterWrapper, "enumerator", [1, "b"])
        self.assertIs(iter(it), it)
        s.clear_call_log()
        self.assertEqual(list(it), [1, "b"])
        for _ in range(2):
            with self.assertRaises(StopIteration):
                next(it)
        self.assertEqual(ih.methods(s, ENUMERATOR), ["MoveNext"] * 5)

    def test_enumerable(self):
        c = cast(I._IterableWrapper, "enumerable", [1, 2, 3])
        s.clear_call_log()
        self.assertEqual(list(c), [1, 2, 3])
        self.assertEqual(ih.methods(s, ENUMERABLE), ["GetEnumerator"])
        self.assertEqual(ih.methods(s, ENUMERATOR), ["MoveNext"] * 4)
        self.assertEqual(list(c), [1, 2, 3], "every loop starts again")
        self.assertIs(type(iter(c)), I._IterWrapper)

    def test_failures(self):
        c = cast(I._IterableWrapper, "list", [1, 2])
        s.throw_next(ENUMERABLE, "GetEnumerator", "System.Exception", "no enumerator")
        self.assertRaisesRegex(RuntimeError, r"^Proxy error\(System.Exception\): no enumerator$", iter, c)
        it = iter(c)
        s.throw_next(ENUMERATOR, "MoveNext", "System.Exception", "no next")
        self.assertRaisesRegex(RuntimeError, r"^Proxy error\(System.Exception\): no next$", next, it)
        lst = I._IListWrapper._cast_to(c).value
        it = iter(lst)
        next(it)
        lst.append(3)
        with self.assertRaises(RuntimeError) as cm:
            next(it)
        self.assertIn("Collection was modified", str(cm.exception))

    def test_no_leaked_references_or_handles(self):
        c = cast(I._IterableWrapper, "list", [7, 7, 7])
        gc.collect()
        live = ih.LiveHandles(s)
        before = (sys.getrefcount(7), sys.getrefcount(c))
        for _ in range(300):
            self.assertEqual(list(c), [7, 7, 7])
            it = iter(c)
            next(it)
            del it
        gc.collect()
        self.assertEqual((sys.getrefcount(7), sys.getrefcount(c)), before)
        live.check(self)


@support.logs_calls
class CollectionTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()

    def test_sized_container(self):
        c = collection([1, "a", 1])
        self.assertEqual((len(c), c.length), (3, 3))
        self.assertTrue(1 in c and "a" in c)
        self.assertFalse(2 in c)
        self.assertEqual((c.count(1), c.contains("a"), c.contains(5)), (2, True, False))
        s.clear_call_log()
        len(c)
        self.assertEqual(ih.calls(s, ih.COLLECTION), [("SqLength", "P")])

    def test_repetition_walks_the_collection(self):
        c = collection(["a", "b", "c"])
        s.clear_call_log()
        self.assertEqual(c * 0, [])
        self.assertEqual(ih.methods(s, ENUMERATOR), ["MoveNext"] * 4)
        self.assertEqual(collection(["a", "b"]) * 2, ["a", "b", "a", "b"])
        self.assertEqual(2 * collection(["a"]), ["a", "a"])
        self.assertEqual(c.copy(), ["a", "b", "c"])

    def test_concatenation(self):
        c = collection([1, 2])
        cases = [((3, 4), [1, 2, 3, 4]), ([3], [1, 2, 3]), (range(3, 5), [1, 2, 3, 4]),
                 (iter([9]), [1, 2, 9]), ({5: 0}, [1, 2, 5]), ("ab", [1, 2, "a", "b"])]
        for other, expected in cases:
            with self.subTest(type(other)):
                got = c + other
                self.assertIs(type(got), list)
                self.assertEqual(got, expected)
        with self.assertRaises(ValueError) as cm:
            c + 5
        self.assertEqual(str(cm.exception), "argument must be iterable or sequence")

    def test_a_failing_walk_fails(self):
        c = collection([1, 2])
        s.throw_next(ENUMERATOR, "MoveNext", "System.Exception", "stop")
        self.assertRaisesRegex(RuntimeError, "stop", c.copy)
        s.throw_next(ENUMERABLE, "GetEnumerator", "System.Exception", "none")
        self.assertRaisesRegex(RuntimeError, "none", lambda: c + [1])


@support.logs_calls
class CollectionBaseTest(unittest.TestCase):

    def test_collection_base_reaches_the_list_classes(self):
        cb = I._ColBaseWrapper._reinterpret_obj(s.clr_collection("colbase", [1]))
        s.clear_call_log()
        cb.append(2)
        self.assertEqual(len(cb), 2)
        I._ColBaseWrapper._type_of()
        self.assertEqual([(c, m) for c, m, _ in ih.calls(s)],
                         [(ih.LIST, "Add"), (ih.COLLECTION, "SqLength"),
                          (ih.NS + "SiApiCollectionBase", "btp_TypeOf")])
        self.assertEqual(s.clr_contents(cb), [1, 2])
        self.assertEqual(cb[-1], 2)

    def test_read_only_collection_base(self):
        ro = I._RoColBaseWrapper._reinterpret_obj(s.clr_collection("rocolbase", [1, 2]))
        s.clear_call_log()
        self.assertEqual((len(ro), list(ro), 2 in ro, ro.count(1), ro.copy(), ro * 2),
                         (2, [1, 2], True, 1, [1, 2], [1, 2, 1, 2]))
        self.assertEqual(I._RoColBaseWrapper._type_of().full_name, "System.Collections.ReadOnlyCollectionBase")
        classes = set(c for c, _, _ in ih.calls(s)) - {ih.NS + "ExchangeHost"}
        self.assertEqual(classes, {ih.COLLECTION, ENUMERABLE, ENUMERATOR,
                                   ih.NS + "SiApiReadOnlyCollectionBase"})
        for name in ("append", "__getitem__", "__setitem__"):
            self.assertFalse(hasattr(ro, name), name)


KINDS = [
    # type, a stand-in kind it applies to, one it does not, the CLR class, the type's CLR name
    (I._IDisposableWrapper, "disposable", "list", "SiApiDisposable", "System.IDisposable"),
    (I._IterWrapper, "enumerator", "list", "SiApiEnumerator", "System.Collections.IEnumerator"),
    (I._IterableWrapper, "list", "disposable", "SiApiEnumerable", "System.Collections.IEnumerable"),
    (I._IColWrapper, "collection", "enumerable", "SiApiCntCollection", "System.Collections.ICollection"),
    (I._IListWrapper, "list", "collection", "SiApiCntList", "System.Collections.IList"),
    (I._ArrayWrapper, "array", "list", "SiApiArray", "System.Array"),
    (I._ArrListWrapper, "arraylist", "list", "SiApiArrayList", "System.Collections.ArrayList"),
    (I._ColBaseWrapper, "colbase", "list", "SiApiCollectionBase", "System.Collections.CollectionBase"),
    (I._RoColBaseWrapper, "rocolbase", "list", "SiApiReadOnlyCollectionBase",
     "System.Collections.ReadOnlyCollectionBase"),
]
REINTERPRETS = (I._ArrayWrapper, I._ArrListWrapper, I._ColBaseWrapper, I._RoColBaseWrapper)


@support.logs_calls
class CastHelperTest(unittest.TestCase):

    def setUp(self):
        s.clear_faults()

    def test_type_of(self):
        for t, _, _, cls, clr_name in KINDS:
            with self.subTest(t.__name__):
                s.clear_call_log()
                self.assertEqual(t._type_of().full_name, clr_name)
                self.assertEqual(ih.calls(s), [(ih.NS + cls, "btp_TypeOf", "P")])

    def test_casts(self):
        for t, yes, no, cls, _ in KINDS:
            with self.subTest(t.__name__):
                fits = s.clr_collection(yes, wrap=False)
                fits_obj = s.clr_object(fits)
                other = s.clr_object(s.clr_collection(no, wrap=False))
                s.clear_call_log()
                to, as_ = t._cast_to(fits_obj), t._cast_as(fits_obj)
                self.assertEqual((to.status, type(to.value), as_.status, type(as_.value)), (1, t, 1, t))
                self.assertTrue(to.value == fits_obj)
                self.assertEqual(ih.methods(s, ih.NS + cls), ["btp_CastTo", "btp_CastAs"])
                self.assertEqual((t._cast_as(other).status, t._cast_as(other).value), (0, None))
                self.assertRaisesRegex(RuntimeError, "InvalidCastException", t._cast_to, other)
                none = t._cast_to(None)
                self.assertEqual((none.status, none.value), (1, None))
                s.clear_call_log()
                for result in (t._cast_to(1), t._cast_as("x"), to.value._cast_from(1), to.value._cast_from(to.value)):
                    self.assertEqual((result.status, result.value), (0, None))
                self.assertEqual(ih.calls(s), [])

    def test_is_assignable(self):
        for t, yes, no, cls, _ in KINDS:
            with self.subTest(t.__name__):
                fits = s.clr_object(s.clr_collection(yes, wrap=False))
                other = s.clr_object(s.clr_collection(no, wrap=False))
                self.assertIs(t._is_assignable(fits), True)
                self.assertIs(t._is_assignable(other), False)
                s.clear_call_log()
                self.assertIs(t._is_assignable("x"), False)
                self.assertIs(t._is_assignable(None), False)
                self.assertEqual(ih.calls(s), [])

    def test_reinterpret(self):
        for t, yes, _, _, _ in KINDS:
            with self.subTest(t.__name__):
                obj = s.clr_object(s.clr_collection(yes, wrap=False))
                if t in REINTERPRETS:
                    self.assertIs(type(t._reinterpret_obj(obj)), t)
                    continue
                for x, name in ((5, "int"), (obj, "quarel.mirrorlib.Object")):
                    with self.assertRaises(TypeError) as cm:
                        t._reinterpret_obj(x)
                    self.assertEqual(str(cm.exception), "cannot convert from  '%s' to '%s%s'"
                                     % (name, ih.INTEROP, t.__name__))

    def test_no_leaked_handles(self):
        gc.collect()
        live = ih.LiveHandles(s)
        obj = s.clr_object(s.clr_collection("list", wrap=False))
        for _ in range(100):
            for t, _, _, _, _ in KINDS:
                t._cast_as(obj)
                t._is_assignable(obj)
                t._type_of()
                try:
                    t._cast_to(obj)
                except RuntimeError:
                    pass
                if t in REINTERPRETS:
                    try:
                        t._reinterpret_obj(obj)
                    except RuntimeError:
                        pass
        del obj
        gc.collect()
        live.check(self)


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
class ConverterTest(unittest.TestCase):

    def test_python_values(self):
        lines = ih.run_child(self, """
            class L(list):
                pass
            gen = (x for x in [])
            values = {"list": [1], "tuple": (1,), "set": {1}, "gen": gen, "none": None, "str": "ab",
                      "dict": {1: 2}, "sub": L(), "int": 5, "range": range(2)}
            for kind in ("idisposable", "iter", "iterable", "icollection", "ilist", "array", "arrlist",
                         "colbase", "rocolbase"):
                row = []
                for name in ("list", "tuple", "set", "gen", "none", "str", "dict", "sub", "int", "range"):
                    try:
                        k, v = H.convert(kind, values[name])
                        assert v is values[name] or (k == 0 and v == 0), (kind, name)
                        row.append("%s:%d" % (name, k))
                    except TypeError as e:
                        row.append("%s:%s" % (name, e))
                print(kind, " ".join(row))
        """, seams=True)
        self.assertEqual(lines, [
            "idisposable list:can't build IDisposable value from 'list' tuple:can't build IDisposable value from "
            "'tuple' set:can't build IDisposable value from 'set' gen:can't build IDisposable value from "
            "'generator' none:0 str:can't build IDisposable value from 'str' dict:can't build IDisposable "
            "value from 'dict' sub:can't build IDisposable value from 'L' int:can't build IDisposable value "
            "from 'int' range:can't build IDisposable value from 'range'",
            "iter list:can't build IEnumerator value from 'list' tuple:can't build IEnumerator value from "
            "'tuple' set:can't build IEnumerator value from 'set' gen:2 none:0 str:can't build IEnumerator "
            "value from 'str' dict:can't build IEnumerator value from 'dict' sub:can't build IEnumerator "
            "value from 'L' int:can't build IEnumerator value from 'int' range:can't build IEnumerator "
            "value from 'range'",
            "iterable list:2 tuple:2 set:2 gen:2 none:0 str:2 dict:2 sub:2 int:can't build IEnumerable "
            "value from 'int' range:2",
            "icollection list:2 tuple:2 set:2 gen:can't build List value from 'generator' none:0 str:2 "
            "dict:2 sub:2 int:can't build List value from 'int' range:2",
            "ilist list:2 tuple:3 set:can't build List value from 'set' gen:can't build List value from "
            "'generator' none:0 str:3 dict:can't build List value from 'dict' sub:2 int:can't build List "
            "value from 'int' range:3",
            "array list:2 tuple:3 set:can't build Array value from 'set' gen:can't build Array value from "
            "'generator' none:0 str:3 dict:can't build Array value from 'dict' sub:2 int:can't build Array "
            "value from 'int' range:3",
            "arrlist list:2 tuple:3 set:can't build ArrayList value from 'set' gen:can't build ArrayList "
            "value from 'generator' none:0 str:3 dict:can't build ArrayList value from 'dict' sub:2 "
            "int:can't build ArrayList value from 'int' range:3",
            "colbase list:2 tuple:3 set:can't build CollectionBase value from 'set' gen:can't build "
            "CollectionBase value from 'generator' none:0 str:3 dict:can't build CollectionBase value from "
            "'dict' sub:2 int:can't build CollectionBase value from 'int' range:3",
            "rocolbase list:2 tuple:3 set:can't build ReadOnlyCollectionBase value from 'set' gen:can't "
            "build ReadOnlyCollectionBase value from 'generator' none:0 str:3 dict:can't build "
            "ReadOnlyCollectionBase value from 'dict' sub:2 int:can't build ReadOnlyCollectionBase value "
            "from 'int' range:3",
        ])

    def test_clr_wrappers(self):
        ih.run_child(self, """
            lst = s.clr_collection("list", [1])
            cb = I._ColBaseWrapper._reinterpret_obj(s.clr_collection("colbase", []))
            s.clear_call_log()
            assert H.convert("ilist", lst)[0] == 0 and H.convert("ilist", cb)[0] == 0
            assert H.convert("icollection", cb)[0] == 0 and H.convert("iterable", lst)[0] == 0
            assert s.call_log() == [], s.call_log()
            sibling = s.clr_object(s.clr_collection("list", [], wrap=False))
            s.clear_call_log()
            assert H.convert("ilist", sibling)[0] == 0
            assert [m for _, m, _ in s.call_log()] == ["btp_IsAssignable"], s.call_log()
            other = s.clr_object(s.clr_collection("disposable", wrap=False))
            for kind, text in (("ilist", "List"), ("array", "Array"), ("iter", "IEnumerator")):
                try:
                    H.convert(kind, other)
                    raise AssertionError(kind)
                except TypeError as e:
                    assert str(e) == "can't build %s value from 'quarel.mirrorlib.Object'" % text, e
            array = s.clr_collection("array", [1])
            s.clear_call_log()
            assert H.convert("array", array)[0] == 0 and s.call_log() == []
        """, seams=True)

    def test_the_answers_of_a_failed_assignability_test(self):
        # A no beside a CLR failure is the converter's refusal; a yes beside
        # one (seam "assignable.yes" of the test build) is the failure.
        lines = ih.run_child(self, """
            import os
            def clr(kind, contents=(), **kw):
                return s.clr_object(s.clr_collection(kind, list(contents), wrap=False, **kw))
            stream = s.clr_object(s.clr_memory_stream(b"abc"))
            cases = [
                ("idisposable", "Interop.SiApiDisposable", clr("disposable")),
                ("iter", "Interop.SiApiEnumerator", clr("enumerator", [1])),
                ("iterable", "Interop.SiApiEnumerable", clr("enumerable", [1])),
                ("icollection", "Interop.SiApiCntCollection", clr("collection", [1])),
                ("ilist", "Interop.SiApiCntList", clr("list", [1])),
                ("array", "Interop.SiApiArray", clr("array", [1])),
                ("arrlist", "Interop.SiApiArrayList", clr("arraylist", [1])),
                ("colbase", "Interop.SiApiCollectionBase", clr("colbase", [1])),
                ("rocolbase", "Interop.SiApiReadOnlyCollectionBase", clr("rocolbase", [1])),
                ("stream", "Interop.SiApiStream", stream),
                ("list_A4A29720", "Generic.SiApiList_A4A29720",
                 clr("list", [1], element_type="System.Int32")),
                ("iterable_D065E58A", "Generic.SiApiEnumerable_D065E58A",
                 clr("list", [], element_type="Quarel.Ruzuvud.Point")),
            ]
            def convert(kind, obj):
                if kind == "stream":
                    return I._StreamWrapper._rzv_probe_convert(obj)
                return H.convert(kind, obj)
            def outcome(kind, obj):
                try:
                    return str(convert(kind, obj)[0])
                except Exception as e:
                    return "%s: %s" % (type(e).__name__, e)
            for kind, clr_class, obj in cases:
                yes = outcome(kind, obj)
                s.throw_next("Quarel.WrpGen." + clr_class, "btp_IsAssignable", "System.Exception",
                             "asked")
                no = outcome(kind, obj)
                os.environ["RZV_TEST_FAIL"] = "assignable.yes"
                failed = outcome(kind, obj)
                del os.environ["RZV_TEST_FAIL"]
                print("%s | %s | %s | %s" % (kind, yes, no, failed))
        """, seams=True)
        refusals = [("idisposable", "IDisposable value"), ("iter", "IEnumerator value"),
                    ("iterable", "IEnumerable value"), ("icollection", "List value"),
                    ("ilist", "List value"), ("array", "Array value"),
                    ("arrlist", "ArrayList value"), ("colbase", "CollectionBase value"),
                    ("rocolbase", "ReadOnlyCollectionBase value"), ("stream", "Stream"),
                    ("list_A4A29720", "List value"), ("iterable_D065E58A", "IEnumerable value")]
        self.assertEqual(lines, [
            "%s | 0 | TypeError: can't build %s from 'quarel.mirrorlib.Object' | "
            "MemoryError: injected failure: assignable.yes" % (kind, text)
            for kind, text in refusals])


if __name__ == "__main__":
    unittest.main()
