"""What the module reads while Python code runs stays its own: a digit's
__index__, the instance tests of a class put in decimal.DecimalTuple's place
and the ModuleSpec class start-up calls may empty, change or free the list or module
being read, and the reading goes on with what it holds, or refuses.

Each case runs in a fresh interpreter with the debug memory allocator, which
fills freed memory: a read of a freed element or item array crashes it
there, where the test sees the exit code.
"""
import textwrap
import unittest

import interop_helpers as ih
import support

# A class for decimal.DecimalTuple's place whose instance test runs `act`
# (set by the case) on the element tested.
TAKING = """
import decimal
class Meta(type):
    act = None
    def __instancecheck__(cls, obj):
        if Meta.act is not None:
            Meta.act(obj)
        return False
class Taking(metaclass=Meta):
    pass
def fresh_text():
    # a str held by nothing but the list it is put in
    return "".join(["ab", "cd"]) * 5
"""


def run_child(testcase, code, setup="", started=True):
    """The output lines of `setup` and `code` run in a fresh interpreter with
    the debug allocator, after the module's start-up unless `started` is
    false; fails the test unless it exits with 0."""
    prelude = "import sys\n" + ("import quarel.ruzuvud\n" if started else "")
    res = support.run_python(prelude + setup + textwrap.dedent(code),
                             env={"PYTHONMALLOC": ih.debug_allocator()})
    testcase.assertEqual(res.returncode, 0, res)
    return [line for line in res.stdout.splitlines() if line]


class DecimalDigitsTest(unittest.TestCase):

    def test_a_digit_that_empties_its_list_leaves_the_digits_as_they_were_read(self):
        lines = run_child(self, """
            import decimal
            import quarel_standin as sc
            class Emptying(object):
                def __init__(self, value, digits):
                    self.value, self.digits = value, digits
                def __index__(self):
                    del self.digits[:]
                    return self.value
                __int__ = __index__  # read through __int__ before 3.8
            class Listed(decimal.Decimal):
                def as_tuple(self):
                    return tuple_of(self.digits)
            def tuple_of(digits):
                digits.extend(Emptying(v, digits) for v in (1, 2, 3))
                return decimal.DecimalTuple(1, digits, -1)
            digits = []
            seen = sc.clr_read(9, tuple_of(digits))
            print(seen["status"], seen["words"], seen["error"], digits)
            d = Listed("0")
            d.digits = []
            seen = sc.clr_read(8, d)
            print(seen["status"], seen["words"], seen["error"], d.digits)
        """)
        self.assertEqual(lines, ["1 (123, 0, 0, %d) None []" % ((1 << 31) | (1 << 16))] * 2)


class ListElementTest(unittest.TestCase):
    """The element of a Python list that the CLR side reads is classified
    while the list may change: taken out, it is refused."""

    # what the instance test does to the list: empties it, replaces the
    # element, leaves it
    CHANGES = ["del data[:]", "data[0] = fresh_text()", "pass"]

    def test_an_element_the_classification_takes_out_of_its_list_is_refused(self):
        lines = run_child(self, setup=TAKING, code="""
            import quarel_standin as sc
            for change in %r:
                data = [fresh_text()]
                Meta.act = lambda obj: exec(change)
                decimal.DecimalTuple = Taking
                seen = sc.clr_op("get_item", data, 0)
                item = seen["item"] or {}
                print(seen["status"], repr(seen["error"]), item.get("kind"), item.get("length"))
        """ % self.CHANGES)
        refused = "-1 'RuntimeError: list changed while its element was read\\n' None None"
        self.assertEqual(lines, [refused, refused, "0 None 3 20"])

    def test_a_typed_list_reader_refuses_an_element_taken_out(self):
        lines = run_child(self, setup=TAKING, code="""
            import quarel.ruzuvud.fileformats.cmx as cmx
            img = cmx.CmxImage(None, None)
            for change in ("del data[:]", "pass"):
                data = [fresh_text()]
                Meta.act = lambda obj: exec(change)
                decimal.DecimalTuple = Taking
                try:
                    print(img.get_default_options(data))
                except RuntimeError as e:
                    print("RuntimeError", e)
        """)
        self.assertEqual(lines, ["RuntimeError list changed while its element was read", "None"])


class StartUpTest(unittest.TestCase):

    def test_a_module_taken_out_of_its_parent_while_it_is_entered_is_entered(self):
        # The ModuleSpec class that start-up's module table calls takes the first module
        # entered below the root out of its parent and collects it.
        lines = run_child(self, """
            import gc, types
            import importlib.machinery as real
            taken = []
            def ModuleSpec(name, loader, origin=None):
                if not taken and name.startswith("quarel.ruzuvud."):
                    parent_name, _, child = name.rpartition(".")
                    for o in gc.get_objects():
                        if isinstance(o, types.ModuleType) and o.__name__ == parent_name:
                            delattr(o, child)
                            taken.append((name, child))
                    gc.collect()
                return real.ModuleSpec(name, loader, origin=origin)
            fake = types.ModuleType("importlib.machinery")
            fake.ExtensionFileLoader = real.ExtensionFileLoader
            fake.ModuleSpec = ModuleSpec
            sys.modules["importlib.machinery"] = fake
            import quarel.ruzuvud as root
            sys.modules["importlib.machinery"] = real
            name, child = taken[0]
            print(hasattr(root, child), sys.modules[name].__spec__.name == name)
        """, started=False)
        self.assertEqual(lines, ["False True"])


if __name__ == "__main__":
    unittest.main()
