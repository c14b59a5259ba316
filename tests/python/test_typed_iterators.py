"""The typed iterators _IterWrapper_<ID> and typed enumerables
_IterableWrapper_<ID>: iteration of typed collections over every element
kind, the end and failures of an enumeration, the cast helpers, the
bindings of "SiApiEnumerator_<ID>" and "SiApiEnumerable_<ID>" and what a
missing entry point refuses, and the order of the generic module."""
import gc
import os
import re
import struct
import sys
import textwrap
import unittest

import support
from interop_helpers import missing_message
from test_typed_array_kinds import GENERIC, KindCase, generic, interop

ENUMERATOR = "Quarel.WrpGen.Generic.SiApiEnumerator_%s"
ENUMERABLE = "Quarel.WrpGen.Generic.SiApiEnumerable_%s"
ARRAYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api",
                      "generic.arrays")


class IterationTest(KindCase):

    def test_every_element_kind_comes_through_the_typed_iterator(self):
        g = generic()
        fig = self.r.Figure()
        row = self.control.clr_collection("array", contents=[1, 2], element_type="System.Int32")
        tiff = self.r.fileformats.tiff.enums.TiffSampleFormats
        single = struct.unpack("f", struct.pack("f", 0.1))[0]
        cases = [("CF33F510", "System.SByte", [-1, 127], [-1, 127]),
                 ("57AC8DC4", "System.UInt16", [65535], [65535]),
                 ("A4A29720", "System.Int32", [-2 ** 31, 7], [-2 ** 31, 7]),
                 ("72D20219", "System.UInt64", [2 ** 64 - 1], [2 ** 64 - 1]),
                 ("E7C32114", "System.Int64", [-2 ** 63], [-2 ** 63]),
                 ("FCB07591", "System.Single", [0.1], [single]),
                 ("1BA766B5", "System.Double", [0.1], [0.1]),
                 ("CBE911FC", "System.String", ["a", None], ["a", None]),
                 ("8A028265", "System.Byte[]", [None], [None]),
                 ("5A71E0F9", "Quarel.Ruzuvud.FileFormats.Tiff.Enums.TiffSampleFormats", [1],
                  [tiff.UINT])]
        for array_id, element, contents, expected in cases:
            with self.subTest(element):
                it = iter(self.typed(array_id, element, contents))
                self.assertIs(type(it), getattr(g, "_IterWrapper_" + array_id))
                got = list(it)
                self.assertEqual(got, expected)
                self.assertEqual([type(x) for x in got], [type(x) for x in expected])
        # reference elements: wrappers of the declared type, None for null
        figures = list(self.typed("C63CF845", "Quarel.Ruzuvud.Figure", [fig, None]))
        self.assertIs(type(figures[0]), self.r.Figure)
        self.assertEqual(self.gen.object_of(figures[0]), self.gen.object_of(fig))
        self.assertIsNone(figures[1])
        rows = list(self.typed("DAF680C1", "System.Int32[]", [row, None]))
        self.assertIs(type(rows[0]), g._ArrayWrapper_A4A29720)
        self.assertEqual((list(rows[0]), rows[1]), ([1, 2], None))
        points = list(self.typed("D065E58A", "Quarel.Ruzuvud.Point", [self.r.Point()]))
        self.assertIs(type(points[0]), self.r.Point)

    def test_element_types_without_a_typed_array(self):
        g = generic()
        cmx = self.r.fileformats.cmx.objectmodel
        layer = self.gen.instance(cmx.CmxLayer, "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxLayer")
        cases = [("156DD088", cmx.CmxLayer), ("2DD4EBDC", cmx.CmxPage),
                 ("C1B6F79A", cmx.CmxLayer),  # CmxLayer lists ICmxDocElement
                 ("2FBEBD52", self.r.fileformats.cdr.objects.CdrObject)]
        for array_id, declared in cases:
            with self.subTest(array_id):
                t = getattr(g, "_IterWrapper_" + array_id)
                source = self.control.clr_collection("enumerator", contents=[layer, None])
                cast = t._cast_to(source)
                self.assertEqual(cast.status, 1)
                got = list(cast.value)
                # the declared type, whatever the runtime type (an interface
                # element: the registered type only when it lists the interface)
                self.assertEqual([type(x) for x in got], [declared, type(None)])
                self.assertEqual(self.gen.object_of(got[0]), self.gen.object_of(layer))

    def test_the_end_is_reported_on_every_step_after_it(self):
        it = iter(self.typed("A4A29720", "System.Int32", [4]))
        self.assertIs(iter(it), it)
        self.assertEqual(next(it), 4)
        for _ in range(2):
            with self.assertRaises(StopIteration) as cm:
                next(it)
            self.assertEqual(cm.exception.args, ())
        self.assertEqual(list(iter(self.typed("A4A29720", "System.Int32", []))), [])

    def test_a_failed_step_raises_the_clr_exception_and_the_iterator_goes_on(self):
        it = iter(self.typed("A4A29720", "System.Int32", [1, 2]))
        self.control.throw_next(ENUMERATOR % "A4A29720", "MoveNext",
                                "System.InvalidOperationException", "enumeration broke")
        with self.assertRaises(RuntimeError) as cm:
            next(it)
        self.assertIn("enumeration broke", str(cm.exception))
        self.assertEqual(list(it), [1, 2])
        self.control.throw_next(ENUMERABLE % "A4A29720", "GetEnumerator",
                                "System.InvalidOperationException", "no enumerator")
        with self.assertRaises(RuntimeError) as cm:
            iter(self.typed("A4A29720", "System.Int32", [1]))
        self.assertIn("no enumerator", str(cm.exception))

    def test_with_disposes_the_enumerator_and_passes_exceptions_on(self):
        it = iter(self.typed("A4A29720", "System.Int32", [1, 2]))
        with it as entered:
            self.assertIs(entered, it)
            self.assertEqual(next(it), 1)
        self.assertTrue(self.control.clr_info(it)["disposed"])
        with self.assertRaises(KeyError):
            with iter(self.typed("A4A29720", "System.Int32", [1])):
                raise KeyError("inside")

    def test_objects_without_a_clr_object_are_refused(self):
        g = generic()
        t = g._IterWrapper_A4A29720
        with self.assertRaises(TypeError) as cm:
            t()
        self.assertEqual(str(cm.exception), "type has no available constructor")
        for kind in ("_IterWrapper_A4A29720", "_ArrayWrapper_A4A29720",
                     "_IterableWrapper_A4A29720"):
            cls = getattr(g, kind)
            empty = cls.__new__(cls)
            call = next if kind.startswith("_IterWrapper") else iter
            with self.subTest(kind):
                with self.assertRaises(TypeError) as cm:
                    call(empty)
                self.assertEqual(str(cm.exception),
                                 "'%s%s' object holds no CLR object" % (GENERIC, kind))

    def test_no_reference_or_handle_is_left_behind(self):
        fig = self.r.Figure()
        figures = self.typed("C63CF845", "Quarel.Ruzuvud.Figure", [fig, None, fig])
        strings = self.typed("CBE911FC", "System.String", ["abc", None])
        gc.collect()
        refs = sys.getrefcount(fig)
        live = self.control.handle_counts()["live"]
        self.gen.set_logging(False)
        try:
            for _ in range(200):
                self.assertEqual(len(list(figures)), 3)
                self.assertEqual(list(strings), ["abc", None])
                it = iter(figures)
                next(it)
                del it
        finally:
            self.gen.set_logging(True)
        gc.collect()
        self.assertEqual(sys.getrefcount(fig), refs)
        self.assertEqual(self.control.handle_counts()["live"], live)


class CastTest(KindCase):

    def test_the_cast_helpers_of_the_iterators(self):
        g = generic()
        t = g._IterWrapper_A4A29720
        a = self.typed("A4A29720", "System.Int32", [1, 2])
        it = iter(a)
        cast = t._cast_as(it)
        self.assertEqual(cast.status, 1)
        self.assertIs(type(cast.value), t)
        self.assertEqual(next(cast.value), 1)  # the same CLR enumerator
        self.assertEqual(next(it), 2)
        cases = [("_cast_to None", lambda: t._cast_to(None), (1, None)),
                 ("_cast_as None", lambda: t._cast_as(None), (0, None)),
                 ("_cast_to int", lambda: t._cast_to(42), (0, None)),
                 ("_cast_as str", lambda: t._cast_as("x"), (0, None)),
                 ("_cast_as array", lambda: t._cast_as(a), (0, None)),
                 ("_cast_from", lambda: it._cast_from(it), (0, None))]
        for label, call, expected in cases:
            with self.subTest(label):
                r = call()
                self.assertEqual((r.status, r.value), expected)
        self.assertEqual((t._is_assignable(it), t._is_assignable(a), t._is_assignable(None),
                          t._is_assignable([1])), (True, False, False, False))
        with self.assertRaises(TypeError) as cm:
            t._reinterpret_obj(it)
        self.assertEqual(str(cm.exception), "cannot convert from  '%s_IterWrapper_A4A29720' to "
                         "'%s_IterWrapper_A4A29720'" % (GENERIC, GENERIC))
        self.assertIsNotNone(t._type_of())
        with self.assertRaises(TypeError) as cm:
            t._is_assignable(t.__new__(t))
        self.assertIn("holds no CLR object", str(cm.exception))

    def test_the_typed_enumerables(self):
        g = generic()
        t = g._IterableWrapper_A4A29720
        self.assertEqual(t.__mro__, (t, object))
        a = self.typed("A4A29720", "System.Int32", [3, 4])
        self.assertEqual((t._is_assignable(a), t._is_assignable([3]), t._is_assignable(None)),
                         (True, False, False))
        cast = t._cast_to(a)
        self.assertEqual(cast.status, 1)
        self.assertIs(type(cast.value), t)
        it = iter(cast.value)
        self.assertIs(type(it), g._IterWrapper_A4A29720)
        self.assertEqual(list(it), [3, 4])
        with self.assertRaises(TypeError):
            next(cast.value)
        self.assertEqual((t._cast_as(None).status, t._cast_to(42).status), (0, 0))
        for array_id in ("4B725488", "D065E58A"):
            own = getattr(g, "_IterableWrapper_" + array_id)
            self.assertEqual(own.__mro__, (own, object))
            self.assertIs(type(iter(own._cast_to(self.typed(array_id, *{
                "4B725488": ("Quarel.Ruzuvud.Image", []),
                "D065E58A": ("Quarel.Ruzuvud.Point", [])}[array_id])).value)),
                getattr(g, "_IterWrapper_" + array_id))


BROKEN = ("System.InvalidOperationException", "broken")
PROXY_BROKEN = "Proxy error(System.InvalidOperationException): broken"


def no_exception(status):
    return "the CLR call failed without an exception (status %d)" % status


class ScriptTest(KindCase):
    """The enumerator and enumerable classes answer scripts, so that what the
    module makes of each of their answers is seen from Python."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.gen.clear_scripts)

    def test_steps_and_enumerators_follow_their_scripts(self):
        enumerator, enumerable = ENUMERATOR % "A4A29720", ENUMERABLE % "A4A29720"
        strings = ENUMERATOR % "CBE911FC"
        a = self.typed("A4A29720", "System.Int32", [1, 2])
        s = self.typed("CBE911FC", "System.String", ["a"])
        made = self.control.clr_collection("enumerator", contents=[7])
        # (class, entry, script, what the step or iter() gives)
        cases = [(enumerator, "MoveNext", dict(value=9), lambda: next(iter(a)), 9),
                 (enumerator, "MoveNext", dict(value=9, status=1), lambda: next(iter(a)),
                  StopIteration),
                 (enumerator, "MoveNext", dict(status=2), lambda: next(iter(a)),
                  no_exception(2)),
                 (enumerator, "MoveNext", dict(status=-1), lambda: next(iter(a)),
                  no_exception(-1)),
                 (enumerator, "MoveNext", dict(value=9, exception=BROKEN), lambda: next(iter(a)),
                  PROXY_BROKEN),
                 (strings, "MoveNext", dict(value="zz"), lambda: next(iter(s)), "zz"),
                 (strings, "MoveNext", dict(py_object=None), lambda: next(iter(s)), None),
                 (enumerable, "GetEnumerator", dict(status=-1), lambda: iter(a),
                  no_exception(-1)),
                 (enumerable, "GetEnumerator", dict(status=-3), lambda: iter(a),
                  no_exception(-3)),
                 (enumerable, "GetEnumerator", dict(status=0, exception=BROKEN), lambda: iter(a),
                  PROXY_BROKEN),
                 (enumerable, "GetEnumerator", dict(value=made), lambda: list(iter(a)), [7])]
        for clr_class, entry, script, call, expected in cases:
            with self.subTest(entry=entry, script=script):
                self.gen.script(clr_class, entry, count=1, **script)
                if isinstance(expected, type):
                    with self.assertRaises(expected):
                        call()
                elif isinstance(expected, str) and expected.startswith(("the CLR", "Proxy")):
                    with self.assertRaises(RuntimeError) as cm:
                        call()
                    self.assertEqual(str(cm.exception), expected)
                else:
                    self.assertEqual(call(), expected)
                # the script was used once: the array enumerates as it is
                self.assertEqual(list(a), [1, 2])

    def test_a_scripted_step_leaves_the_enumerator_where_it_was(self):
        it = iter(self.typed("A4A29720", "System.Int32", [1, 2, 3]))
        self.assertEqual(next(it), 1)
        self.gen.script(ENUMERATOR % "A4A29720", "MoveNext", status=5, count=1)
        with self.assertRaises(RuntimeError):
            next(it)
        self.gen.script(ENUMERATOR % "A4A29720", "MoveNext", value=8, count=1)
        self.assertEqual(list(it), [8, 2, 3])

    def test_cast_entry_points_answer_their_scripts(self):
        g = generic()
        a = self.typed("A4A29720", "System.Int32", [1])
        kinds = [(ENUMERATOR % "A4A29720", g._IterWrapper_A4A29720, iter(a)),
                 (ENUMERABLE % "D065E58A", g._IterableWrapper_D065E58A,
                  self.typed("D065E58A", "Quarel.Ruzuvud.Point", []))]
        for clr_class, t, obj in kinds:
            # (entry, script, call, (status, object kept) or a message)
            cases = [("btp_CastTo", dict(status=0), lambda: t._cast_to(obj), (0, False)),
                     ("btp_CastTo", dict(status=2, new_object=self.gen.object_of(obj)[0]),
                      lambda: t._cast_to(obj), (2, True)),
                     ("btp_CastAs", dict(status=0), lambda: t._cast_as(obj), (0, False)),
                     ("btp_CastAs", dict(status=3, new_object=self.gen.object_of(obj)[0]),
                      lambda: t._cast_as(obj), (3, True)),
                     ("btp_CastTo", dict(status=1, exception=BROKEN), lambda: t._cast_to(obj),
                      PROXY_BROKEN),
                     ("btp_IsAssignable", dict(value=False), lambda: t._is_assignable(obj),
                      False),
                     ("btp_IsAssignable", dict(value=1, exception=BROKEN),
                      lambda: t._is_assignable(obj), PROXY_BROKEN),
                     ("btp_TypeOf", dict(status=1, exception=BROKEN), t._type_of, PROXY_BROKEN)]
            for entry, script, call, expected in cases:
                with self.subTest(clr_class=clr_class, entry=entry, script=script):
                    self.gen.script(clr_class, entry, count=1, **script)
                    if isinstance(expected, str):
                        with self.assertRaises(RuntimeError) as cm:
                            call()
                        self.assertEqual(str(cm.exception), expected)
                    elif isinstance(expected, bool):
                        self.assertIs(call(), expected)
                    else:
                        r = call()
                        self.assertEqual((r.status, r.value is not None), expected)
                        if r.value is not None:
                            self.assertIs(type(r.value), t)
                    # unscripted again: the object's own answer
                    self.assertIs(t._is_assignable(obj), True)


def module_order():
    """The generic module's types as the description lists them."""
    with open(ARRAYS) as f:
        words = [w for line in f if line.startswith("order ") for w in line.split()[1:]]
    return ["_%sWrapper_%s" % tuple(w.split("_")) for w in words]


class ModuleTest(unittest.TestCase):

    def test_the_types_in_order_with_their_interface_sets(self):
        g, i = generic(), interop()
        names = [k for k in vars(g) if re.match(r"_\w+Wrapper_[0-9A-F]{8}$", k)]
        self.assertEqual(names, module_order())
        self.assertEqual(len([n for n in names if n.startswith("_IterWrapper_")]), 72)
        self.assertEqual(names.index("_IterWrapper_A74044EE") + 1,
                         names.index("_ArrayWrapper_A74044EE"))
        sets = {"_IterWrapper_": {i._IDisposableWrapper, i._IterWrapper},
                "_IterableWrapper_": {i._IterableWrapper}}
        for name in names:
            kind = name[:name.rindex("_") + 1]
            if kind not in sets:
                continue
            with self.subTest(name):
                t = getattr(g, name)
                additional = t.__dict__["_additional_interfaces"]
                implicit = t.__dict__["_implicit_interfaces"]
                self.assertEqual((additional, implicit), (sets[kind], sets[kind]))
                self.assertIsNot(additional, implicit)
                self.assertIsNone(t.__dict__["_quarel_clr_host"])
                self.assertIsNone(t.__dict__["_quarel_clr_castable_obj"])
        t = g._IterWrapper_A4A29720
        self.assertEqual(t.__mro__, (t, object))
        self.assertEqual([m for m in t.__dict__ if not m.startswith("__") or m in (
            "__enter__", "__exit__")][:9],
            ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
             "_is_assignable", "get_type", "__enter__", "__exit__"])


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
            def classes():
                return [(t, m) for _, t, m, _ in s.delegate_lookups()
                        if t.startswith("Quarel.WrpGen.Generic.")]
            print("import |", classes())
            s.clear_delegate_lookups()
            src = s.clr_collection("array", contents=[1], element_type="System.SByte")
            a = g._ArrayWrapper_CF33F510._cast_to(src).value
            s.clear_delegate_lookups()
            print("iterate |", list(a), "|", classes())
            s.clear_delegate_lookups()
            g._IterableWrapper_A4A29720._is_assignable(None)
            print("iterable |", classes())
        """)
        self.assertEqual(lines[0], ["import", "[]"])
        iterate = eval(lines[1][2])
        self.assertEqual(lines[1][1], "[1]")
        self.assertEqual(iterate, [(ENUMERATOR % "CF33F510", m) for m in (
            "MoveNext", "btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable")])
        self.assertEqual(eval(lines[2][1]), [(ENUMERABLE % "A4A29720", m) for m in (
            "GetEnumerator", "btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable")])

    @support.standin_only(support.MISSING_METHOD)
    def test_a_missing_entry_point_refuses_what_needs_its_binding(self):
        code = """
            import quarel_standin as s
            s.set_missing(%r, %r, -7)
            import quarel.ruzuvud as r
            from quarel.ruzuvud._wrpgen import _generic as g
            src = s.clr_collection("array", contents=[1], element_type="System.Int32")
            def show(label, call):
                try:
                    print(label, "|", call())
                except TypeError as e:
                    print(label, "|", e, "|", e.__cause__)
            show("array", lambda: list(g._ArrayWrapper_A4A29720._cast_to(src).value))
            show("iterator", lambda: g._IterWrapper_A4A29720._is_assignable(None))
            show("iterable", lambda: g._IterableWrapper_A4A29720._is_assignable(None))
            show("other", lambda: g._IterWrapper_A2718E40._is_assignable(None))
        """
        enumerator, enumerable = ENUMERATOR % "A4A29720", ENUMERABLE % "A4A29720"
        no_iterator = missing_message(enumerator, "btp_CastTo", -7)
        no_enumerable = missing_message(enumerable, "btp_CastAs", -7)
        chained = "one or more refereced type is not initialized"
        cases = [
            (enumerator, "btp_CastTo",
             [["array", no_iterator, "None"], ["iterator", no_iterator, "None"],
              ["iterable", "False"], ["other", "False"]]),
            (enumerable, "btp_CastAs",
             [["array", chained, no_enumerable], ["iterator", "False"],
              ["iterable", no_enumerable, "None"], ["other", "False"]]),
        ]
        for clr_class, method, expected in cases:
            with self.subTest(clr_class):
                self.assertEqual(self.run_child(code % (clr_class, method)), expected)


if __name__ == "__main__":
    unittest.main()
