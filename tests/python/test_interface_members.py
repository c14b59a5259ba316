"""Interfaces repeat the members of their parent interfaces: an interface
wrapper has no base type, so its method and property tables list the
parents' methods and getters again after its own, and those call the
parent's binding class with the object's own handle."""
import textwrap
import unittest

import support
import test_generated_model as gm

BUFFER_PROCESSOR = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_IBufferP_9B6E3E2A"
MULTIPAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_IMultipa_D044C26D"
CASTS = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
         "_is_assignable"]


@support.logs_calls
class RepeatedMembersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.gen = gm.gen()
        cls.gen.use_overrides(False)

    @classmethod
    def tearDownClass(cls):
        cls.gen.use_overrides(True)

    def setUp(self):
        self.gen.clear_calls()

    def instance(self, name):
        return self.gen.instance(getattr(self.r, name), "Quarel.Ruzuvud." + name)

    def test_a_repeated_method_calls_the_parent_binding_with_the_own_handle(self):
        obj = self.instance("IAdvancedBufferProcessor")
        data = bytearray(b"abc")
        self.assertIsNone(obj.process_buffer(data, 3))
        calls = self.gen.calls()
        self.assertEqual(len(calls), 1, calls)
        clr_class, entry, args, _ = calls[0]
        self.assertEqual((clr_class, entry), (BUFFER_PROCESSOR, "call_000_ProcessBuffer"))
        self.assertEqual(args, (gm.logged_object(obj), b"abc", 3))
        # the buffer view is given back after the call
        data.extend(b"d")

    def test_repeated_property_getters_call_the_parent_binding(self):
        obj = self.instance("IMultipageImageExt")
        self.assertEqual(obj.page_count, 0)
        pages = obj.pages
        self.assertEqual(list(pages), [])
        self.assertEqual([(c[0], c[1], c[2]) for c in self.gen.calls()],
                         [(MULTIPAGE, "get_PageCount", (gm.logged_object(obj),)),
                          (MULTIPAGE, "get_Pages", (gm.logged_object(obj),))])
        with self.assertRaises(AttributeError):
            obj.page_count = 1

    def test_tables_list_own_members_then_the_parents(self):
        cases = [
            ("IAdvancedBufferProcessor", ["finish_row", "finish_rows", "process_buffer"], []),
            ("IPartialArgb64PixelLoader", ["process64", "process"], []),
            ("IRasterImageArgb32PixelLoader", ["load_partial_argb_32_pixels", "load_raw_data"],
             ["is_raw_data_available", "raw_data_settings"]),
            ("IRasterImagePixelLoader", ["load_partial_pixels", "load_raw_data"],
             ["is_raw_data_available", "raw_data_settings"]),
            ("IImageExporterDescriptor", ["can_export", "create_instance"], ["supported_format"]),
            ("IMultipageImageExt", ["add_page"], ["page_count", "pages"]),
            ("IBufferProcessor", ["process_buffer"], []),
        ]
        for name, methods, properties in cases:
            with self.subTest(name):
                cls = getattr(self.r, name)
                self.assertIs(cls.__base__, object)
                # the type's dictionary holds the tables' entries in table order
                kinds = [(k, type(v).__name__) for k, v in cls.__dict__.items()]
                self.assertEqual([k for k, kind in kinds
                                  if kind in ("method_descriptor", "staticmethod")],
                                 methods + CASTS)
                self.assertEqual([k for k, kind in kinds if kind == "getset_descriptor"],
                                 properties)


@support.standin_only(support.MISSING_METHOD)
class ParentBindingTest(unittest.TestCase):
    """A parent interface whose binding failed: the derived interface's
    record includes it, so no derived object exists whose repeated members
    could reach the parent's unbound entry points."""

    SCRIPT = """
        import quarel_standin
        import quarel_standin_gen as gen
        quarel_standin.set_missing(%r, %r)
        import quarel.ruzuvud as r
        def show(label, call):
            try:
                call()
                print(label, "| ok")
            except TypeError as e:
                cause = e.__cause__
                print(label, "|", e, "|", cause if cause is None else "%%s: %%s" %% (
                    type(cause).__name__, cause))
    """

    def run_case(self, clr_class, method, cases):
        res = support.run_python(textwrap.dedent(self.SCRIPT % (clr_class, method)) +
                                 textwrap.dedent(cases))
        self.assertEqual(res.returncode, 0, res)
        return [line.split(" | ") for line in res.stdout.splitlines()]

    def test_the_parent_failure_is_chained_onto_the_derived_interface(self):
        lines = self.run_case(BUFFER_PROCESSOR, "call_000_ProcessBuffer", """
            show("instance", lambda: gen.instance(r.IAdvancedBufferProcessor,
                                                  "Quarel.Ruzuvud.IAdvancedBufferProcessor"))
            show("cast", lambda: r.IAdvancedBufferProcessor._cast_to(None))
            show("parent", lambda: r.IBufferProcessor._type_of())
            show("unrelated", lambda: r.IMultipageImageExt._is_assignable(None))
        """)
        message = ("While initializing the host for the '%s (Assembly=WrpInterop.Quarel.Ruzuvud)'"
                   " type, an error occurred - Method 'call_000_ProcessBuffer' not found "
                   "(error=-213)" % BUFFER_PROCESSOR)
        chained = "one or more refereced type is not initialized"
        self.assertEqual(lines, [["instance", chained, "TypeError: " + message],
                                 ["cast", chained, "TypeError: " + message],
                                 ["parent", message, "None"],
                                 ["unrelated", "ok"]])


if __name__ == "__main__":
    unittest.main()
