"""Type queries of generated types whose CLR call fails without an exception."""
import unittest

import generated_case as gcase
import test_generated_model as gm

SILENT = "the CLR call failed without an exception (status 0)"


class FailedTypeQueryTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.model = gm.load_model()

    def queries(self):
        """(kind, description, entry point, call) of every type query."""
        for t in self.model["types"]:
            yield t["kind"], t, "btp_TypeOf", gm.resolve(t["python"])._type_of
        for e in self.model["enums"]:
            cls = gm.resolve(e["python"])
            member = next(iter(cls))
            yield "enumeration", e, "btp_TypeOf", cls._type_of
            yield "enumeration member", e, "btp_GetType", member.get_type
            yield ("enumeration member (unbound)", e, "btp_GetType",
                   lambda cls=cls, member=member: cls.get_type(member))

    def test_a_zero_without_exception_raises_for_every_kind(self):
        kinds = set()
        for kind, desc, entry, call in self.queries():
            kinds.add(kind)
            with self.subTest(kind=kind, type=desc["python"]):
                self.gen.script(desc["clr_class"], entry, status=0, count=1)
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), SILENT)
                self.assertIsNone(cm.exception.__cause__)
                # the script is used up: the next query answers
                self.assertEqual(call().full_name, desc["clr"])
        self.assertEqual(kinds, {"class", "struct", "interface", "static class", "enumeration",
                                 "enumeration member", "enumeration member (unbound)"})

    def test_a_handle_written_beside_the_zero_is_released(self):
        before = self.control.handle_counts()["live"]
        self.gen.script(gcase.IMAGE, "btp_TypeOf", status=0, new_object="Quarel.Ruzuvud.Image",
                        count=1)
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image._type_of()
        self.assertEqual(str(cm.exception), SILENT)
        self.assertEqual(self.control.handle_counts()["live"], before)

    def test_a_zero_with_a_clr_exception_raises_that_exception(self):
        self.gen.script(gcase.IMAGE, "btp_TypeOf", status=0,
                        exception=("System.InvalidOperationException", "no type"), count=1)
        with self.assertRaises(RuntimeError) as cm:
            self.r.Image._type_of()
        self.assertEqual(str(cm.exception), "Proxy error(System.InvalidOperationException): no type")


if __name__ == "__main__":
    unittest.main()
