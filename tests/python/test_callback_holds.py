"""What the CLR side hands to a callback stays alive for the call, and what a
callback hands to the CLR side is given back once the CLR side is done.

- A buffer request (a __buffer__ of 3.12) may empty the list whose element
  the CLR side reads as bytes: the element lives on until the read is over.
- A sequence whose __getitem__ makes a new wrapper at every read leaves no
  wrapper and no CLR handle behind, like a tuple of the same wrappers.
(The by-reference reader's hold of a list's first element is tested with
the other by-reference reads, in test_convert_hooks.)
"""
import gc
import sys
import textwrap
import unittest

import interop_helpers as ih
import support

import quarel.ruzuvud  # noqa: F401  (starts the CLR side)
import quarel_standin as sc


def run_child(testcase, code):
    """The output lines of `code` run after the module's start-up in a fresh
    interpreter with the debug allocator (a read of freed memory crashes it
    there); fails the test unless it exits with 0."""
    res = support.run_python("import quarel.ruzuvud\n" + textwrap.dedent(code),
                             env={"PYTHONMALLOC": ih.debug_allocator()})
    testcase.assertEqual(res.returncode, 0, res)
    return [line for line in res.stdout.splitlines() if line]


@unittest.skipIf(sys.version_info < (3, 12), "__buffer__ is read from 3.12 on")
class BufferReadTest(unittest.TestCase):

    def test_an_element_whose_buffer_request_empties_its_list_is_read_whole(self):
        lines = run_child(self, """
            import quarel.ruzuvud as r
            import quarel.ruzuvud.fileformats.cmx as cmx
            class B(bytes):
                def __buffer__(self, flags):
                    del data[:]
                    return memoryview(bytes(self))
            img = cmx.CmxImage(None, None)
            reads = [("object array", lambda: img.get_default_options(data)),
                     ("list", lambda: [bytes(e) for e in r.NonGenericList(data)])]
            for name, read in reads:
                data = [B(b"abc" * 7)]
                print(name, read(), data)
        """)
        self.assertEqual(lines, ["object array None []",
                                 "list [b'%s'] []" % ("abc" * 7)])


class FreshSequenceElementTest(unittest.TestCase):
    """The CLR side reads a sequence through the sequence callback: each
    element of a wrapper kind that the sequence made for the read hands its
    handle over, and the CLR side frees it once it has read it."""

    def fresh_sequence(self, make):
        class Fresh(object):
            def __len__(self):
                return 3

            def __getitem__(self, i):
                if not 0 <= i < 3:
                    raise IndexError(i)
                return make()
        return Fresh()

    def test_reads_keep_nothing(self):
        makes = {
            "class": lambda: sc.clr_object(sc.create_object("Test.Collections.Fresh")),
            "struct": lambda: quarel.ruzuvud.Point(1, 2),
        }
        for family, make in makes.items():
            held = tuple(make() for _ in range(3))
            for name, seq in (("tuple", held), ("fresh", self.fresh_sequence(make))):
                with self.subTest(family=family, sequence=name):
                    gc.collect()
                    before = sc.handle_counts()
                    for _ in range(200):
                        items = [op_item(seq, i) for i in range(3)]
                        self.assertEqual(len(quarel.ruzuvud.NonGenericList(seq)), 3)
                    del items
                    gc.collect()
                    after = sc.handle_counts()
                    self.assertEqual((after["live"], after["double_frees"]),
                                     (before["live"], before["double_frees"]))


def op_item(seq, index):
    r = sc.clr_op("seq_get_item", seq, index, None)
    assert r["status"] == 0, r
    return r["item"]


if __name__ == "__main__":
    unittest.main()
