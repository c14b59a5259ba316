"""quarel.ruzuvud._ModuleVersionType."""
import operator
import unittest

import quarel.ruzuvud as r


class ModuleVersionTest(unittest.TestCase):

    def test_hash_is_fnv1a_of_the_numbers(self):
        self.assertEqual(hash(r.VERSION), -1993982522)
        self.assertEqual(hash(r._BACKWARD_COMPATIBILITY_THRESHOLD), -310175499)

    def test_order_is_numeric_field_by_field(self):
        v, t = r.VERSION, r._BACKWARD_COMPATIBILITY_THRESHOLD
        table = [
            (operator.lt, v, t, False), (operator.gt, v, t, True),
            (operator.le, v, v, True), (operator.ge, t, v, False),
            (operator.eq, v, v, True), (operator.ne, v, t, True),
            (operator.eq, v, t, False), (operator.ne, t, t, False),
        ]
        for op, a, b, expected in table:
            with self.subTest(op=op.__name__, a=str(a), b=str(b)):
                self.assertIs(op(a, b), expected)

    def test_other_operands_are_not_implemented(self):
        for other in ((24, 11, 0, 0), "24.11.0.0", 24):
            with self.subTest(other=other):
                self.assertIs(r.VERSION.__eq__(other), NotImplemented)
                self.assertIs(r.VERSION.__lt__(other), NotImplemented)
                self.assertFalse(r.VERSION == other)
                with self.assertRaises(TypeError):
                    r.VERSION < other

    def test_not_constructible_or_subclassable(self):
        with self.assertRaises(TypeError):
            r._ModuleVersionType()
        with self.assertRaises(TypeError):
            class Sub(r._ModuleVersionType):
                pass

    def test_attributes_are_read_only(self):
        for name in ("major", "minor", "patch", "sub", "view"):
            with self.subTest(name):
                with self.assertRaises(AttributeError):
                    setattr(r.VERSION, name, 1)


if __name__ == "__main__":
    unittest.main()
