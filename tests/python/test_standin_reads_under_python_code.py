"""What the stand-in reads of a Python object stays alive while it reads it,
whatever Python code the reading runs: an element of a list that the CLR
side reads through the list callbacks, the values of a test-control call
given as keywords from a dictionary of the caller, the ops and bytes a CLR
stream runs, a scripted value of the generated classes' control and the
items of a fast list made from a list.

Each case empties the container that held the object from a __class__
property, an __index__ or a file method, with nothing else left to keep it,
and runs in a fresh interpreter with the debug memory allocator: a read of
the freed object crashes there or reads the allocator's fill bytes.
"""
import sys
import textwrap
import unittest

import generated_case as gcase
import interop_helpers as ih

PRELUDE = """
import gc, io
import quarel_standin_gen as gen

class Emptying(object):
    # its instance test asks for __class__, which empties `box` first
    box = []

    @property
    def __class__(self):
        Emptying.box.clear()
        return Emptying


class Index(object):
    # an int whose __index__ empties `box` first
    box = []

    def __index__(self):
        Index.box.clear()
        return 0

    __int__ = __index__


def fresh(text):
    # a str of its own, which only its container will hold
    return "".join(list(text))
"""


def run_child(testcase, code):
    return ih.run_child(testcase, PRELUDE + textwrap.dedent(code),
                        env={"PYTHONMALLOC": ih.debug_allocator()})


class ListElementsTest(unittest.TestCase):
    """A list element that the CLR side reads is held while it is read."""

    def test_a_nested_list_emptied_out_of_its_list_while_read(self):
        # reading the inner list classifies its elements with instance tests,
        # and the first one takes the inner list out of the outer one
        out = run_child(self, """
            for how in ("read", "get_item"):
                outer = [[Emptying(), 1, "x"]]
                Emptying.box = outer
                if how == "read":
                    seen = s.clr_read(15, outer)["items"][0]
                else:
                    seen = s.clr_op("get_item", outer, 0)["item"]
                print(how, seen["kind"], [item["kind"] for item in seen["items"]], outer)
        """)
        self.assertEqual(out, ["read 15 [-1, 6, 3] []", "get_item 15 [-1, 6, 3] []"])

    def test_a_fast_list_grown_while_its_elements_are_read(self):
        # the elements' instance tests find the fast list being made and grow
        # it, which moves its item array
        out = run_child(self, """
            count = 100003
            class Growing(str):
                @property
                def __class__(self):
                    for o in gc.get_objects():
                        if type(o) is list and len(o) == count:
                            o.extend([0] * 10)
                    return str
            made = s.clr_op("create_fast_list", None, count, [Growing("a"), 5])["object"]
            print(type(made[0]).__name__, made[1], made[2], len(made))
        """)
        self.assertEqual(out, ["Growing 5 None 100003"])


class ControlArgumentsTest(unittest.TestCase):
    """The test-control functions read their keyword values from a
    dictionary of their own, whatever a conversion does to the caller's."""

    def test_keyword_values_taken_out_of_the_callers_dictionary(self):
        # f(**given) hands `given` itself to the function up to 3.8; a
        # conversion after the value's empties it
        out = run_child(self, """
            class Clearing(object):
                def __bool__(self):
                    given.clear()
                    return False
            class Plain(object):
                pass
            given = {"value": Plain(), "rethrow": Clearing()}
            print(s.clr_classify(**given)["kind"])
            given = {"op": fresh("list_length"), "target": [1, 2, 3], "index": Index()}
            Index.box = given
            print(s.clr_op(**given)["status"])
        """)
        self.assertEqual(out, ["-1", "3"])

    def test_stream_ops_emptied_while_they_run(self):
        # the ops list loses its items to an argument's __index__, and to the
        # Python file's write while the CLR side writes the first op's bytes
        out = run_child(self, """
            ops = [("seek", Index(), 0), ("tell",)]
            Index.box = ops
            print(s.stream_ops(s.clr_memory_stream(b"abc"), ops))

            class EmptyingFile(io.BytesIO):
                def write(self, data):
                    del ops[:]
                    return io.BytesIO.write(self, data)
            target = EmptyingFile()
            ops = [("write", bytes(bytearray(b"ab"))), ("write", bytes(bytearray(range(200))))]
            print(s.stream_ops(target, ops), target.getvalue() == b"ab" + bytes(range(200)))
        """)
        self.assertEqual(out, ["[0, 0]", "[None, None] True"])

    def test_a_scripted_value_whose_class_empties_its_list(self):
        # a scripted output value that is no wrapper is told from a wrapper
        # by its types' dictionaries, their keys compared as text: neither
        # the metaclass's property nor a str subclass key's __eq__, each of
        # which would empty the list of outputs, runs
        classes = {
            "a metaclass property": """
                class Meta(type):
                    @property
                    def _quarel_clr_host(cls):
                        del outs[:]
                        return None
                Odd = Meta("Odd", (), {})
            """,
            "a str subclass key": """
                class Key(str):
                    __hash__ = str.__hash__
                    def __eq__(self, other):
                        del outs[:]
                        return str.__eq__(self, other)
                Odd = type("Odd", (), {Key("_quarel_clr_host"): None})
            """,
        }
        for label, define in classes.items():
            with self.subTest(label):
                out = run_child(self, textwrap.dedent(define) + textwrap.dedent("""
                    outs = [Odd()]
                    try:
                        gen.script(%r, "get_Width", outs=outs)
                    except TypeError as e:
                        print(e)
                    print(len(outs))
                """ % gcase.IMAGE))
                self.assertEqual(out, ["a scripted value is None, bool, int, float, str, bytes "
                                       "or a wrapper, not 'Odd'", "1"])

    def test_code_units_emptied_out_of_their_list(self):
        # a code unit's __int__ (read by PyLong_AsLong up to 3.9; a TypeError
        # from 3.10, which reads __index__ only) empties the list of units
        out = run_child(self, """
            import warnings
            warnings.simplefilter("ignore")
            class Unit(object):
                box = []
                def __int__(self):
                    Unit.box.clear()
                    return 0x41
            def units():
                Unit.box = [Unit(), Unit()]
                return Unit.box
            for read in (lambda: s.clr_build("str", units()),
                         lambda: s.clr_write("timezone", units(), 0)):
                try:
                    print(repr(read()))
                except TypeError:
                    print("TypeError")
        """)
        if sys.version_info < (3, 10):
            self.assertEqual(out[0], "'AA'")
            self.assertIn("'AA'", out[1])
        else:
            self.assertEqual(out, ["TypeError", "TypeError"])

class TypedArgumentsTest(unittest.TestCase):
    """The stand-in's typed-argument reader holds a nested list or sequence
    that the outer list lends while it reads it."""

    def test_a_nested_sequence_that_empties_its_outer_list(self):
        out = run_child(self, """
            class Seq(object):
                def __init__(self, n):
                    self.n = n
                def __len__(self):
                    return self.n
                def __getitem__(self, i):
                    del outer[:]
                    gc.collect()
                    if i >= self.n:
                        raise IndexError(i)
                    return i * 10
            from quarel.ruzuvud._wrpgen import _generic
            rows = _generic._ArrayWrapper_DAF680C1
            for n in (1, 3):
                outer = [Seq(n)]
                read = s.read_typed_argument("DAF680C1", outer)
                print([list(row) for row in rows._cast_to(read).value], outer)
        """)
        self.assertEqual(out, ["[[0]] []", "[[0, 10, 20]] []"])


if __name__ == "__main__":
    unittest.main()
