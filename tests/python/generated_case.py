"""The base of the tests that drive the generated types against the
stand-in's scripted entry points (`GeneratedTestCase`), and the CLR wrapper
classes of Image and of the type it inherits Save from, which many of them
script."""
import gc
import unittest

import support
import test_generated_model as gm

IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"
SUPPORTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_DataStre_00263B36"


@support.logs_calls
class GeneratedTestCase(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        import quarel_standin
        cls.r = r
        cls.gen = gm.gen()
        cls.control = quarel_standin
        cls.gen.use_overrides(False)

    @classmethod
    def tearDownClass(cls):
        cls.gen.use_overrides(True)

    def setUp(self):
        self.gen.clear_calls()
        self.gen.clear_scripts()
        self.addCleanup(self.control.clear_faults)
        self.addCleanup(self.gen.clear_scripts)

    def image(self):
        return self.gen.instance(self.r.Image, "Quarel.Ruzuvud.Image")

    def entries(self):
        return [(c[0], c[1]) for c in self.gen.calls()]

    def assert_raising_constructor_keeps_no_handle(self, cls, clr_class, entry, args):
        """A constructor whose CLR call raises after making its object stores
        nothing and leaves no handle alive."""
        before = self.control.handle_counts()
        self.gen.script(clr_class, entry, new_object="Quarel.Ruzuvud.Image", count=1,
                        exception=("System.ArgumentException", "refused"))
        obj = cls.__new__(cls)
        with self.assertRaises(RuntimeError):
            obj.__init__(*args)
        self.assertIsNone(self.gen.object_of(obj))
        del obj
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["live"], before["live"])
        self.assertEqual(after["double_frees"], before["double_frees"])
