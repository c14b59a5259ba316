"""The host marker is read only of the wrapper types that native code made
(this module's, told by their deallocators, and the siblings' static types),
and its read runs no Python code.

- A class whose dictionary holds a key of the marker's hash, a str subclass
  whose __eq__ moves the object being classified to another class and
  collects the old one, is read by no route: each answers as for any object
  that is no wrapper, and the key's __eq__ never runs.
- An object of a class statement that carries the marker and has a
  wrapper's size (`__slots__ = ("h",)`) is no wrapper either, whatever
  its name (one in the family's package included): its slot is never read
  as a handle nor handed to the CLR side, and it keeps what it holds.

Each case runs in a fresh interpreter with the debug memory allocator, which
fills freed memory: a read of a freed type's dictionary crashes it there.
"""
import textwrap
import unittest

import interop_helpers as ih
import support
from test_generated_bmp import bmp

BMP = bmp(3, 2, 24)[0]

# The routes that read the host marker of an argument, each printing what it
# makes of `o`: an equality with a struct wrapper, the Object
# classification, a list element the CLR side reads, a class parameter, an
# Object parameter, and the reference-handle reader of a cast helper.
ROUTES = """
import quarel.ruzuvud as r
import quarel_standin as sc
img = r.fileformats.cmx.CmxImage(None, None)

def outcome(call):
    try:
        return repr(call())
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)

def classified(seen):
    return (seen["status"], seen["error"])

ROUTES = [
    ("equality", lambda o: r.Point(1, 2) == o),
    ("classify", lambda o: classified(sc.clr_classify(o))),
    ("list element", lambda o: classified(sc.clr_op("get_item", [o], 0))),
    ("class parameter", lambda o: img.resize_by_settings(1, 2, o)),
    ("cast", lambda o: r.Image._cast_as(o)),  # CastResult(0, None): no wrapper
]
"""


def run_child(testcase, code):
    """The output lines of ROUTES and `code` run in a fresh interpreter with
    the debug allocator; fails the test unless it exits with 0."""
    res = support.run_python(ROUTES + textwrap.dedent(code),
                             env={"PYTHONMALLOC": ih.debug_allocator()})
    testcase.assertEqual(res.returncode, 0, res)
    return [line for line in res.stdout.splitlines() if line]


# What every route makes of an object that is no wrapper, of the class named.
def refusals(name):
    return [
        "equality False",
        "classify (-1, 'TypeError: unknown variant type\\n')",
        "list element (-1, 'TypeError: unknown variant type\\n')",
        "class parameter TypeError: can't build ImageResizeSettings value from '%s'" % name,
        "cast <quarel.collectlib.CastResult status=0 value=None>",
    ]


class MovingKeyTest(unittest.TestCase):

    def test_a_key_whose_eq_frees_the_class_being_read_is_never_compared(self):
        lines = run_child(self, """
            import gc
            MARK = "_quarel_clr_host"
            moving = []
            compared = []
            class Key(str):
                def __hash__(self):
                    return hash(MARK)
                def __eq__(self, other):
                    compared.append(1)
                    if moving:
                        o = moving.pop()
                        o.__class__ = Other
                        del o
                        gc.collect()
                    return False
                __ne__ = object.__ne__
            class Other(object):
                __slots__ = ("h",)
            for name, route in ROUTES:
                for _ in range(3):
                    X = type("X", (), {"__slots__": ("h",), Key("k"): 1})
                    o = X()
                    moving.append(o)
                    del X
                    print(name, outcome(lambda: route(o)))
                    del o
                    del moving[:]
            print("compared", len(compared))
        """)
        expected = [line for line in refusals("X") for _ in range(3)]
        self.assertEqual(lines, expected + ["compared 0"])

    def test_a_key_put_in_a_wrapper_types_own_dictionary_is_never_compared(self):
        # gc.get_referents gives the dictionary behind a static type's
        # mapping proxy, where Python code can put any key
        lines = run_child(self, """
            import gc
            MARK = "_quarel_clr_host"
            compared = []
            class Key(str):
                def __hash__(self):
                    return hash(MARK)
                def __eq__(self, other):
                    compared.append(1)
                    return False
                __ne__ = object.__ne__
            sibling = sc.clr_object(sc.create_object("Test.Hooks.Sibling"))
            for o in (r.Point(1, 2), sibling):
                answers = [outcome(lambda: route(o)) for _, route in ROUTES]
                own = gc.get_referents(type(o).__dict__)[0]
                # the key goes in before the marker's own, so that a look-up
                # of the marker meets it first
                marker = own.pop(MARK)
                own[Key("k")] = 1
                own[MARK] = marker
                del compared[:]
                again = [outcome(lambda: route(o)) for _, route in ROUTES]
                print(type(o).__name__, len(compared), again == answers)
        """)
        self.assertEqual(lines, ["Point 0 True", "Object 0 True"])


class ClassStatementMarkerTest(unittest.TestCase):

    def test_an_object_of_a_class_statement_with_the_marker_is_no_wrapper(self):
        # named as any class, or in the family's package as a sibling's
        # wrapper type is: a class statement may take any name
        names = ["Marked", "MarkedValue", "quarel.X", "quarel.XValue",
                 "quarel.ruzuvud.Point", "quarel.mirrorlib.Object"]
        lines = run_child(self, """
            held = object()
            class Marked(object):
                __slots__ = ("h",)
                _quarel_clr_host = None
            class MarkedValue(object):
                __slots__ = ("h",)
                _quarel_clr_host = Ellipsis
            def named(name, marker):
                return type(name, (), {"__slots__": ("h",), "_quarel_clr_host": marker})
            classes = [Marked, MarkedValue, named("quarel.X", None),
                       named("quarel.XValue", Ellipsis), named("quarel.ruzuvud.Point", None),
                       named("quarel.mirrorlib.Object", Ellipsis)]
            for cls in classes:
                for name, route in ROUTES:
                    o = cls()
                    o.h = held
                    print(name, outcome(lambda: route(o)))
                    assert o.h is held
        """)
        self.assertEqual(lines, [line for name in names for line in refusals(name)])

    def test_a_static_type_of_a_wrappers_size_given_the_marker_is_no_wrapper(self):
        # A cell has a wrapper's size and a static type, whose dictionary
        # gc.get_referents gives: with the marker put there, it is still no
        # wrapper, and the object its slot holds is never taken for a handle.
        lines = run_child(self, """
            import gc
            def cell_of(value):
                return (lambda: value).__closure__[0]
            held = r.Size(1, 1)
            cell = cell_of(held)
            CellType = type(cell)
            d = [o for o in gc.get_referents(CellType.__dict__) if isinstance(o, dict)][0]
            d["_quarel_clr_host"] = None
            for name, route in ROUTES:
                print(name, outcome(lambda: route(cell)))
            assert cell.cell_contents is held
        """)
        self.assertEqual(lines, refusals("cell"))

    def test_a_sequence_handing_over_fresh_ones_keeps_them_whole(self):
        # The CLR side reads a Python sequence through the sequence
        # callback, which hands over the handle of a wrapper made for the
        # read: an object of a class statement with the marker is refused
        # as one without it is, and keeps what its slot holds.
        lines = run_child(self, """
            import gc, sys
            held = object()
            class Marked(object):
                __slots__ = ("h",)
                _quarel_clr_host = None
            class Plain(object):
                __slots__ = ("h",)
            class Fresh(object):
                def __init__(self, cls):
                    self.cls = cls
                def __len__(self):
                    return 2
                def __getitem__(self, i):
                    if not 0 <= i < 2:
                        raise IndexError(i)
                    o = self.cls()
                    o.h = held
                    return o
            for cls in (Marked, Plain):
                gc.collect()
                before = sc.handle_counts()
                refs = sys.getrefcount(held)
                for _ in range(50):
                    listed = outcome(lambda: len(r.NonGenericList(Fresh(cls))))
                    read = classified(sc.clr_op("seq_get_item", Fresh(cls), 0, None))
                gc.collect()
                after = sc.handle_counts()
                print(cls.__name__, listed.splitlines()[0], read)
                print(after["double_frees"] - before["double_frees"],
                      after["live"] - before["live"], sys.getrefcount(held) - refs)
        """)
        refused = ("RuntimeError: Proxy error(System.Exception): TypeError: unknown variant "
                   "type (-1, 'TypeError: unknown variant type\\n')")
        self.assertEqual(lines, ["Marked " + refused, "0 0 0", "Plain " + refused, "0 0 0"])

    def test_wrappers_of_this_module_and_a_sibling_still_are(self):
        lines = run_child(self, """
            sibling = sc.clr_object(sc.create_object("Test.Hooks.Sibling"))
            point = r.Point(1, 2)
            for o in (sibling, point):
                print(classified(sc.clr_classify(o)), sc.clr_classify(o)["kind"])
            print(r.Point(1, 2) == point)
        """)
        self.assertEqual(lines, ["(1, None) 1", "(1, None) 2", "True"])



class InterfaceMarkerTest(unittest.TestCase):
    """The interfaces a type of this module implements are its own record,
    which no Python code reaches: what is done to the set in the type's
    dictionary (which gc.get_referents gives) changes no answer, and no
    element of it is compared."""

    def test_the_set_in_the_dictionary_is_never_read(self):
        lines = run_child(self, """
            import gc, io
            from quarel.ruzuvud._wrpgen import _interop as I
            image = r.RasterImage._cast_to(r.Image.load(io.BytesIO(BMP))).value
            own = gc.get_referents(type(image).__dict__)[0]
            interfaces = own["_additional_interfaces"]
            assert I._IDisposableWrapper in interfaces, interfaces
            compared = []
            class Alike(object):
                # hashes as an interface type does, and says it is one
                def __init__(self, ifc):
                    self.ifc = ifc
                def __hash__(self):
                    return hash(self.ifc)
                def __eq__(self, other):
                    compared.append(1)
                    return True
            def answers():
                # an IList parameter, which the image does not implement
                return outcome(lambda: len(r.NonGenericList(image))).splitlines()[0]
            before = answers()
            for change in ("add the list interface", "add look-alikes", "empty it"):
                if change == "add the list interface":
                    interfaces.add(I._IListWrapper)
                elif change == "add look-alikes":
                    interfaces.clear()
                    interfaces.update(Alike(t) for t in (I._IListWrapper, I._IDisposableWrapper))
                else:
                    interfaces.clear()
                print(change, answers() == before, len(compared))
            print(before)
        """.replace("BMP", repr(BMP)))
        self.assertEqual(lines, ["add the list interface True 0", "add look-alikes True 0", "empty it True 0",
                                 "TypeError: can't build List value from 'quarel.ruzuvud.RasterImage'"])


if __name__ == "__main__":
    unittest.main()
