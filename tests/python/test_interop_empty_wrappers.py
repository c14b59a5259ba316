"""The cast helpers of the ten untyped interop kinds refuse a wrapper that
holds no CLR object (made by T.__new__(T)) before any CLR call."""
import unittest

import generated_case as gcase

INTEROP = "quarel.ruzuvud._wrpgen._interop."
KINDS = ("_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper",
         "_IListWrapper", "_ArrayWrapper", "_ArrListWrapper", "_ColBaseWrapper",
         "_RoColBaseWrapper", "_StreamWrapper")


def interop():
    from quarel.ruzuvud._wrpgen import _interop
    return _interop


class EmptyWrapperTest(gcase.GeneratedTestCase):

    def test_cast_helpers_refuse_a_wrapper_without_a_clr_object(self):
        i = interop()
        image = self.r.Image.__new__(self.r.Image)
        for name in KINDS:
            t = getattr(i, name)
            empties = [(name, t.__new__(t)), ("Image", image)]
            for owner, empty in empties:
                for helper in ("_cast_to", "_cast_as", "_is_assignable"):
                    with self.subTest(kind=name, helper=helper, argument=owner):
                        self.control.clear_call_log()
                        with self.assertRaises(TypeError) as cm:
                            getattr(t, helper)(empty)
                        full = ("quarel.ruzuvud.Image" if owner == "Image"
                                else INTEROP + name)
                        self.assertEqual(str(cm.exception),
                                         "'%s' object holds no CLR object" % full)
                        self.assertEqual([c for c in self.control.call_log()
                                          if c[1].startswith("btp_")], [])

    def test_none_and_plain_objects_keep_their_answers(self):
        t = interop()._ArrayWrapper
        self.assertEqual(t._cast_as(object()).status, 0)
        self.assertIs(t._is_assignable(None), False)
        self.assertIs(t._is_assignable(object()), False)
        result = t._cast_to(None)
        self.assertIsNone(result.value)


if __name__ == "__main__":
    unittest.main()
