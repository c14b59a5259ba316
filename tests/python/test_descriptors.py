"""The static-member descriptors and method objects, through the descriptor
fixture of the test build (generated types that use them come later)."""
import textwrap
import unittest

import interop_helpers as ih
import quarel.ruzuvud

OWNER = "quarel.ruzuvud._wrpgen._interop._testhooks_objects.DescrOwner"

FIXTURE = """
OWNER = "%s"
O = H.DescrOwner
o = O()
class Sub(O):
    pass
def error(f):
    try:
        f()
    except TypeError as e:
        return str(e)
    raise AssertionError("no TypeError")
""" % OWNER


class PublishedTypesTest(unittest.TestCase):

    def test_only_two_types_are_root_attributes(self):
        r = quarel.ruzuvud
        self.assertEqual(r._FieldDescrType.__name__, "_FieldDescrType")
        self.assertEqual(r._FieldDescrType.__module__, "quarel.ruzuvud")
        self.assertEqual(r._MixMethodDescrType.__name__, "_MixMethodDescrType")
        for name in ("_StaticMethodDescrType", "_InstanceMethodDescrType", "_MethodObjectType"):
            self.assertFalse(hasattr(r, name), name)
        for t in (r._FieldDescrType, r._MixMethodDescrType):
            with self.assertRaises(TypeError):
                t()


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with the test hooks")
class DescriptorTest(unittest.TestCase):

    def run_fixture(self, code):
        return ih.run_child(self, FIXTURE + textwrap.dedent(code), seams=True)

    def test_types(self):
        lines = self.run_fixture("""
            for t in H.descriptor_types():
                print(t.__module__ + "." + t.__name__)
            print(type(O.__dict__["FIELD"]).__name__, type(O.__dict__["smeth_o"]).__name__,
                  type(O.__dict__["imeth_o"]).__name__, type(O.__dict__["mixed"]).__name__,
                  type(O.smeth_o).__name__)
        """)
        self.assertEqual(lines, [
            "quarel.ruzuvud._FieldDescrType", "quarel.ruzuvud._StaticMethodDescrType",
            "quarel.ruzuvud._InstanceMethodDescrType", "quarel.ruzuvud._MixMethodDescrType",
            "quarel.ruzuvud._MethodObjectType",
            "_FieldDescrType _StaticMethodDescrType _InstanceMethodDescrType "
            "_MixMethodDescrType _MethodObjectType"])

    def test_static_field(self):
        self.run_fixture("""
            expected = ("field", None, "closure")
            assert O.FIELD == expected and o.FIELD == expected and Sub().FIELD == expected
            d = O.__dict__["FIELD"]
            assert repr(d) == "<attribute 'FIELD' of '" + OWNER + "' objects>", repr(d)
            assert d.__doc__ == "the field's doc" and O.__dict__["NODOC"].__doc__ is None
            assert error(lambda: d.__get__(o, None)) == \\
                "descriptor 'FIELD' needs a type, not 'NoneType', as arg 2"
            assert error(lambda: d.__get__(None, 5)) == \\
                "descriptor 'FIELD' needs a type, not 'int', as arg 2"
            try:
                d.__set__
                raise AssertionError("a set slot")
            except AttributeError:
                pass
        """)

    def test_static_methods(self):
        self.run_fixture("""
            m = O.smeth_varargs
            assert m is O.smeth_varargs and m is o.smeth_varargs, "one stored method object"
            assert m(1, 2, k=3) == ("kw", None, (1, 2), {"k": 3})
            assert O.smeth_o(5) == ("o", None, 5, None)
            assert O.smeth_noargs() == ("noargs", None, None, None)
            assert error(lambda: O.smeth_o()) == "smeth_o() takes exactly one argument (0 given)"
            assert error(lambda: O.smeth_o(1, 2)) == "smeth_o() takes exactly one argument (2 given)"
            assert error(lambda: O.smeth_o(1, k=2)) == "smeth_o() takes no keyword arguments"
            assert error(lambda: O.smeth_noargs(1)) == "smeth_noargs() takes no arguments (1 given)"
            assert error(lambda: O.smeth_noargs(k=1)) == "smeth_noargs() takes no keyword arguments"
            d = O.__dict__["smeth_o"]
            assert repr(d) == "<method 'smeth_o' of '" + OWNER + "' objects>", repr(d)
            assert error(lambda: d.__get__(None, 3)) == \\
                "descriptor 'smeth_o' needs a type, not 'int', as arg 2"
            assert repr(m) == "<extension method smeth_varargs of " + OWNER + " objects>", repr(m)
            assert O.smeth_noargs.__doc__ == "static no-args doc"
            assert O.smeth_o.__doc__ is None and m.__doc__ is None
        """)

    def test_instance_methods(self):
        self.run_fixture("""
            assert o.imeth_o(5) == ("o", o, 5, None)
            sub = Sub()
            assert sub.imeth_noargs() == ("noargs", sub, None, None)
            assert o.imeth_varargs(1, 2) == ("varargs", o, (1, 2), None)
            assert o.imeth_kw(1, k=2) == ("kw", o, (1,), {"k": 2})
            assert o.imeth_o is not o.imeth_o, "a new bound method object per access"
            assert O.imeth_o is not O.imeth_o, "a new unbound method object per class access"
            d = O.__dict__["imeth_o"]
            assert error(lambda: d.__get__(5, O)) == \\
                "descriptor 'imeth_o' for '" + OWNER + "' objects doesn't apply to a 'int' object"
            assert error(lambda: o.imeth_o()) == "imeth_o() takes exactly one argument (0 given)"
            assert error(lambda: o.imeth_noargs(1)) == "imeth_noargs() takes no arguments (1 given)"
            assert error(lambda: o.imeth_varargs(k=1)) == "imeth_varargs() takes no keyword arguments"
            try:
                o.imeth_fail()
                raise AssertionError("no error")
            except KeyError as e:
                assert str(e) == "'raised by the method'"
            b = o.imeth_o
            assert repr(b) == "<extension method imeth_o of %s object at 0x%x>" % (OWNER, id(o)), repr(b)
            assert b.__doc__ is None and o.imeth_noargs.__doc__ == "instance doc"
        """)

    def test_unbound_calls(self):
        self.run_fixture("""
            u = O.imeth_varargs
            assert u(o, 1, 2) == ("varargs", o, (1, 2), None)
            assert O.imeth_kw(o, 1, k=2) == ("kw", o, (1,), {"k": 2})
            assert O.imeth_o(o, 7) == ("o", o, 7, None)
            assert O.imeth_noargs(o) == ("noargs", o, None, None)
            cases = [
                (lambda: u(), "unbound method imeth_varargs() needs a 'self' argument"),
                (lambda: u(1), "descriptor 'imeth_varargs' for '" + OWNER + "' objects doesn't apply to a 'int' object"),
                (lambda: O.imeth_o(o), "imeth_o() takes exactly one argument (0 given)"),
                (lambda: O.imeth_o(o, 1, 2), "imeth_o() takes exactly one argument (2 given)"),
                (lambda: O.imeth_o(o, 1, k=2), "imeth_o() takes no keyword arguments"),
                (lambda: O.imeth_noargs(o, 1), "imeth_noargs() takes no arguments (1 given)"),
                (lambda: O.imeth_noargs(), "unbound method imeth_noargs() needs a 'self' argument"),
            ]
            for call, message in cases:
                assert error(call) == message, (error(call), message)
            assert repr(u) == "<extension method imeth_varargs of " + OWNER + " objects>", repr(u)
            ub = H.unbound_method()
            assert ub(o, 1, x=2) == ("kw", o, (1,), {"x": 2})
            assert H.bound_method(o)(3) == ("kw", o, (3,), None)
        """)

    def test_mixed_method(self):
        self.run_fixture("""
            m = O.mixed
            assert m is O.mixed, "the stored static method object"
            assert m(1, x=2) == ("kw", None, (1,), {"x": 2})
            assert o.mixed is not o.mixed
            assert o.mixed(3) == ("o", o, 3, None)
            d = O.__dict__["mixed"]
            assert repr(d) == "<method 'mixed' of '" + OWNER + "' objects>", repr(d)
            assert d.__doc__ == "mixed instance doc" and m.__doc__ == "mixed static doc"
            assert error(lambda: d.__get__(5, O)) == \\
                "descriptor 'mixed' for '" + OWNER + "' objects doesn't apply to a 'int' object"
            assert error(lambda: d.__get__(None, 5)) == \\
                "descriptor 'mixed' needs a type, not 'int', as arg 2"
        """)

    def test_method_object_equality_hash_and_weak_references(self):
        self.run_fixture("""
            import gc, weakref
            a, b = o.imeth_o, o.imeth_o
            assert a == b and not (a != b) and hash(a) == hash(b)
            other = O()
            assert a != other.imeth_o and not (a == other.imeth_o)
            assert a != o.imeth_noargs, "another C function"
            assert O.imeth_o == O.imeth_o, "unbound: both without self"
            assert a.__eq__(1) is NotImplemented and a.__lt__(b) is NotImplemented
            assert hash(O.smeth_o) != -1
            w = weakref.ref(a)
            assert w() is a
            del a
            gc.collect()
            assert w() is None
        """)

    def test_no_leaks_over_many_accesses(self):
        self.run_fixture("""
            import gc
            gc.collect()
            before_o, before_type = sys.getrefcount(o), sys.getrefcount(O)
            for _ in range(2000):
                o.imeth_o(1); O.imeth_o(o, 1); o.mixed(1); O.mixed(1); O.FIELD; O.smeth_noargs()
                try:
                    O.imeth_o(5, 1)
                except TypeError:
                    pass
            gc.collect()
            assert sys.getrefcount(o) == before_o and sys.getrefcount(O) == before_type, \\
                (sys.getrefcount(o), before_o, sys.getrefcount(O), before_type)
        """)


if __name__ == "__main__":
    unittest.main()
