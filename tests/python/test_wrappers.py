"""The shared slots of the wrappers of CLR objects: deallocation, hash, repr,
equality, get_type, the refused constructor and the construction from a
handle."""
import gc
import unittest

import interop_helpers as ih
import support
import quarel.ruzuvud  # noqa: F401  (starts the CLR host)
import quarel_standin as s
from quarel.ruzuvud._wrpgen import _interop as I


@support.logs_calls
class InteropWrapperSlotsTest(unittest.TestCase):
    """The class-family slots, through the interop wrapper types."""

    def setUp(self):
        self.l = s.clr_collection("list", [1, 2])
        s.clear_faults()
        s.clear_call_log()

    def tearDown(self):
        s.clear_faults()

    def test_equality_with_itself_asks_nothing(self):
        self.assertTrue(self.l == self.l)
        self.assertFalse(self.l != self.l)
        self.assertEqual(ih.calls(s), [])

    def test_other_objects_and_operators_are_not_implemented(self):
        self.assertIs(self.l.__eq__(1), NotImplemented)
        self.assertIs(self.l.__ne__("x"), NotImplemented)
        self.assertIs(self.l.__lt__(self.l), NotImplemented)
        self.assertFalse(self.l == 1)
        self.assertTrue(self.l != 1)
        with self.assertRaises(TypeError):
            self.l < self.l
        self.assertEqual(ih.calls(s), [])

    def test_none_asks_equals_with_a_null_handle(self):
        self.assertFalse(self.l == None)  # noqa: E711
        self.assertTrue(self.l != None)  # noqa: E711
        self.assertEqual(ih.calls(s, ih.OBJECT_HOST),
                         [("IsEqualsOfObj", "P, {0,null}")] * 2)

    def test_two_wrappers_of_one_object(self):
        other = I._IColWrapper._cast_to(self.l).value
        self.assertIsNot(other, self.l)
        self.assertTrue(self.l == other)
        self.assertFalse(self.l != other)
        self.assertEqual(hash(self.l), hash(other))
        self.assertFalse(self.l == s.clr_collection("list", [1, 2]))

    def test_get_type_is_the_reflection_siblings_type(self):
        t = self.l.get_type()
        self.assertEqual(type(t).__name__, "Type")
        self.assertEqual(t.full_name, "Quarel.Standin.ObjectList")
        self.assertEqual(ih.methods(s, ih.OBJECT_HOST), ["GetObjType"])

    def test_clr_failures_fail_the_slot(self):
        cases = [("GetHashOfObj", lambda: hash(self.l)),
                 ("IsEqualsOfObj", lambda: self.l == None),  # noqa: E711
                 ("GetObjType", lambda: self.l.get_type())]
        for method, op in cases:
            with self.subTest(method):
                s.throw_next(ih.OBJECT_HOST, method, "System.Exception", "no " + method)
                with self.assertRaises(RuntimeError) as cm:
                    op()
                self.assertEqual(str(cm.exception), "Proxy error(System.Exception): no " + method)

    def test_no_type_can_be_called(self):
        for name in ("_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper",
                     "_IListWrapper", "_RoColBaseWrapper", "_ColBaseWrapper", "_ArrayWrapper",
                     "_ArrListWrapper", "_StreamWrapper"):
            with self.subTest(name):
                live = ih.LiveHandles(s)
                with self.assertRaises(TypeError) as cm:
                    getattr(I, name)(1, x=2)
                self.assertEqual(str(cm.exception), "type has no available constructor")
                live.check(self)

    def test_deallocation_releases_each_handle_once(self):
        live = ih.LiveHandles(s)
        for _ in range(300):
            w = s.clr_collection("list", [1])
            other = I._IColWrapper._cast_to(w).value
            self.assertEqual(len(other), 1)
            del w, other
        gc.collect()
        live.check(self)


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
class ProbeSlotsTest(unittest.TestCase):
    """Both families through the probe types of the test build."""

    def test_hash_of_minus_one(self):
        ih.run_child(self, """
            for probe in (H.ClassProbe, H.StructProbe):
                for value, expected in ((-1, -2), (-2, -2), (5, 5), (0, 0)):
                    h = s.create_object("Quarel.Standin.Number", value=value, value_type=True)
                    assert hash(H.wrap(probe, h)) == expected, (probe, value)
        """, seams=True)

    def test_repr(self):
        ih.run_child(self, """
            text = H.wrap(H.ClassProbe, s.create_object("System.String", value="the text"))
            assert repr(text) == str(text) == "the text"
            null = H.wrap(H.ClassProbe, s.create_object("Quarel.Standin.NullText"))
            expected = "<quarel.ruzuvud._wrpgen._interop._testhooks_objects.ClassProbe object at 0x%x>" % id(null)
            assert repr(null) == expected, repr(null)
            boxed = H.wrap(H.StructProbe, s.create_object("Quarel.Standin.Number", value=7, value_type=True))
            s.clear_call_log()
            assert repr(boxed) == "7"
            assert [m for _, m, _ in s.call_log()] == ["ToStringOfStc"], s.call_log()
            s.throw_next("Quarel.WrpGen.Interop.ObjectHost", "ToStringOfObj", "System.Exception", "boom")
            try:
                repr(text)
                raise AssertionError("no error")
            except RuntimeError as e:
                assert str(e) == "Proxy error(System.Exception): boom", e
        """, seams=True)

    def test_repr_while_an_exception_is_pending(self):
        ih.run_child(self, """
            seen = []
            sys.unraisablehook = lambda u: seen.append((u.exc_type, str(u.exc_value), u.object))
            text = H.wrap(H.ClassProbe, s.create_object("System.String", value="the text"))
            result, pending = H.repr_pending(text)
            assert result == "the text" and repr(pending) == "KeyError('earlier')", (result, pending)
            assert seen == []
            s.throw_next("Quarel.WrpGen.Interop.ObjectHost", "ToStringOfObj", "System.Exception", "boom")
            result, pending = H.repr_pending(text)
            assert result is None and repr(pending) == "KeyError('earlier')", (result, pending)
            assert seen == [(RuntimeError, "Proxy error(System.Exception): boom",
                             "FormatCallbackException")], seen
        """, seams=True)

    def test_struct_family_uses_the_struct_operations(self):
        lines = ih.run_child(self, """
            def boxed(v):
                return H.wrap(H.StructProbe, s.create_object("Quarel.Standin.Number", value=v, value_type=True))
            a, b, c = boxed(3), boxed(3), boxed(4)
            s.clear_call_log()
            print(a == b, a != c, a == None, a.get_type().full_name)
            print([m for _, m, _ in s.call_log()])
        """, seams=True)
        self.assertEqual(lines, [
            "True True False Quarel.Standin.Number",
            "['IsEqualsOfStc', 'IsEqualsOfStc', 'IsEqualsOfStc', 'GetStcType']"])

    def test_construction_from_a_handle(self):
        ih.run_child(self, """
            before = s.handle_counts()
            h = s.create_object("Quarel.Standin.Thing")
            try:
                H.wrap(H.FailingProbe, h)
                raise AssertionError("no error")
            except LookupError as e:
                assert str(e) == "tp_new refused"
            assert s.object_info(h) is None, "the handle is released"
            w = H.wrap(H.ClassProbe, s.create_object("Quarel.Standin.Thing"))
            null = H.wrap(H.ClassProbe, 0)
            s.clear_call_log()
            del null
            assert s.call_log() == [], s.call_log()
            del w
            after = s.handle_counts()
            assert after["live"] == before["live"] and after["double_frees"] == 0, (before, after)
        """, seams=True)

    def test_recognises_only_this_modules_wrappers(self):
        lines = ih.run_child(self, """
            import quarel.mirrorlib
            class Marked(object):
                _quarel_clr_host = None
            lst = s.clr_collection("list", [])
            sibling = s.clr_collection("disposable")
            for x in (H.wrap(H.ClassProbe, 0), H.wrap(H.StructProbe, 0), lst, sibling, Marked(), 1):
                print(H.is_clr_instance(x))
        """, seams=True)
        self.assertEqual(lines, ["0", "1", "0", "None", "None", "None"])


if __name__ == "__main__":
    unittest.main()
