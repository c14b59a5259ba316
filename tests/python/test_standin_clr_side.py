"""What the stand-in's CLR side makes of what the module hands it: the
elements of Object[] arguments as the variant records they cross as, path
strings with a null character, array properties set to null, the test
control's instances of wrapper types, and the names its scripts and faults
are refused for."""
import os
import unittest

import generated_case as gcase
import support
from test_generated_bmp import bmp


class ObjectArrayElementsTest(gcase.GeneratedTestCase):
    """Image.get_default_options(args: Object[]) reads its elements during
    the call; the call log keeps what it read."""

    def read(self, elements):
        image = self.image()
        self.gen.clear_calls()
        image.get_default_options(elements)
        return self.gen.reads()[-1]

    def test_each_element_reads_as_its_value(self):
        image = self.image()
        point = self.r.Point(1, 2)
        cases = [(None, None), ("text", "text"), ("", ""), (u"\u00e9\U0001f600", u"\u00e9\U0001f600"),
                 (0, 0), (-7, -7), (2 ** 40, 2 ** 40), (2 ** 63, 2 ** 63), (2.5, 2.5), (True, True),
                 (False, False), (b"a\x00b", b"a\x00b"), (b"", b""),
                 (image, ("object",) + self.gen.object_of(image)),
                 (point, ("object",) + self.gen.object_of(point))]
        for value, expected in cases:
            for shape in (list, tuple):
                with self.subTest(value=value, shape=shape.__name__):
                    self.assertEqual(self.read(shape([value])), [[expected]])

    def test_mixed_elements_keep_their_order(self):
        self.assertEqual(self.read([1, None, "x", 1.0, False]), [[1, None, "x", 1.0, False]])

    def test_an_element_of_another_kind_is_refused_by_the_clr_side(self):
        with self.assertRaises(RuntimeError) as cm:
            self.read([1, [2]])
        self.assertEqual(str(cm.exception), "Proxy error(System.NotSupportedException): "
                         "Object elements of variant kind 15 are not supported")


class PathWithNullCharacterTest(unittest.TestCase):

    MESSAGE = "Proxy error(System.ArgumentException): Null character in path. (Parameter 'path')"

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r

    def test_every_path_is_refused_whole(self):
        folder = support.mkdtemp(self)
        source = os.path.join(folder, "in.bmp")
        with open(source, "wb") as f:
            f.write(bmp(2, 2, 24)[0])
        image = self.r.Image.load(source)
        target = os.path.join(folder, "out.bmp")
        cases = [("save", lambda: image.save(target + "\0.txt")),
                 ("load", lambda: self.r.Image.load(source + "\0.txt")),
                 ("can_load", lambda: self.r.Image.can_load(source + "\0")),
                 ("get_file_format", lambda: self.r.Image.get_file_format("\0" + source))]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), self.MESSAGE)
        self.assertEqual(sorted(os.listdir(folder)), ["in.bmp"])
        image.save(target)  # the same path without the null character
        self.assertEqual(sorted(os.listdir(folder)), ["in.bmp", "out.bmp"])


class NullArrayTest(gcase.GeneratedTestCase):

    def test_a_stored_null_array_reads_back_as_none(self):
        set_later = self.r.IntRange([1, 2])
        set_later.range = None
        cases = [("set", set_later), ("constructed", self.r.IntRange(None))]
        for name, ir in cases:
            with self.subTest(name):
                self.assertIsNone(ir.range)
        set_later.range = [3]
        self.assertEqual(list(set_later.range), [3])

    def test_an_array_never_stored_reads_as_an_empty_array(self):
        self.assertEqual(list(self.r.IntRange(0, 3).range), [])
        self.assertEqual(list(self.r.Matrix().get_elements()), [])


class InstanceTest(gcase.GeneratedTestCase):
    """quarel_standin_gen.instance sets the handle of a new wrapper: a type
    whose instances have no handle is refused."""

    def test_only_wrapper_types_are_made(self):
        class Posing(object):
            __slots__ = ("handle",)
            _quarel_clr_host = None

        for cls in (int, object, bytes, tuple, list, Posing, type):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError) as cm:
                    self.gen.instance(cls, "Quarel.Ruzuvud.Figure")
                self.assertEqual(str(cm.exception),
                                 "instance() expects a CLR wrapper type, not '%s'" % cls.__name__)
        for cls, clr in ((self.r.Figure, "Quarel.Ruzuvud.Figure"),
                         (self.r.Point, "Quarel.Ruzuvud.Point"),
                         (self.r.NonGenericList, "Quarel.Ruzuvud.NonGenericList")):
            with self.subTest(cls.__name__):
                obj = self.gen.instance(cls, clr)
                self.assertIs(type(obj), cls)
                self.assertEqual(self.gen.object_of(obj)[0], clr)


class MisspeltNameTest(gcase.GeneratedTestCase):
    """A script or fault whose class or method no loaded assembly registers
    is refused: it would never be found, and the calls would answer as if
    none were set."""

    def test_a_name_no_assembly_registers_is_refused(self):
        image = self.image()
        names = [("class", gcase.IMAGE + "_", "get_Width"),
                 ("method", gcase.IMAGE, "get_width"),
                 ("type for class", "Quarel.Ruzuvud.Image", "get_Width"),
                 ("another class's method", gcase.SUPPORTER, "get_Width"),
                 ("empty", "", "")]
        controls = [
            ("script", lambda clr, method: self.gen.script(clr, method, 12)),
            ("throw_next", lambda clr, method: self.control.throw_next(
                clr, method, "System.Exception", "thrown")),
            ("set_missing", lambda clr, method: self.control.set_missing(clr, method)),
            ("restore_method", lambda clr, method: self.control.restore_method(clr, method)),
        ]
        for control, set_up in controls:
            for misspelt, clr, method in names:
                with self.subTest(control=control, misspelt=misspelt):
                    with self.assertRaises(LookupError) as cm:
                        set_up(clr, method)
                    self.assertEqual(str(cm.exception),
                                     "no method %s.%s is registered in the loaded assemblies"
                                     % (clr, method))
                    self.assertEqual(image.width, 0)
        # spelt right, each is taken
        self.gen.script(gcase.IMAGE, "get_Width", 12, count=1)
        self.assertEqual(image.width, 12)
        self.control.throw_next(gcase.IMAGE, "get_Width", "System.Exception", "thrown")
        with self.assertRaises(RuntimeError):
            image.width
        self.control.set_missing(gcase.IMAGE, "get_Width")
        self.control.restore_method(gcase.IMAGE, "get_Width")

    def test_before_any_assembly_is_loaded_a_fault_takes_any_name(self):
        # a start-up test sets its faults before the module loads its
        # assembly, when no name can be told yet; once it is loaded, the same
        # name is refused
        res = support.run_python("""
            import quarel_standin as s
            s.set_missing("No.Such.Class", "Method")
            s.throw_next("No.Such.Class", "Method", "System.Exception", "thrown")
            import quarel.ruzuvud
            try:
                s.set_missing("No.Such.Class", "Method")
            except LookupError as e:
                print(e)
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(),
                         ["no method No.Such.Class.Method is registered in the loaded assemblies"])


if __name__ == "__main__":
    unittest.main()
