"""XMP packages and package collections on the stand-in CLR side: what a
package keeps under its keys and how it enumerates them, what a collection
keeps and how its typed iterator hands the packages back, and the
enumerators that the CLR side refuses to give."""
import gc
import sys
import unittest

import support
import test_generated_model as gm

XMP = "quarel.ruzuvud.xmp"
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Xmp."
PACKAGE = NS + "WrpCs_XmpPacka_4893859B"
COLLECTION = NS + "WrpCs_XmpPacka_33A3D343"
DUBLIN_CORE = NS + "WrpNs_Schemas.WrpNs_DublinCore.WrpCs_DublinCo_F70CF59F"
NULL_KEY = "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'key')"
MODIFIED = ("Proxy error(System.InvalidOperationException): "
            "Collection was modified; enumeration operation may not execute.")
NO_ITERATOR = "iter() returned non-iterator of type 'NoneType'"
# (module, class) of every schema package; the first has no add_value of its own
SCHEMA_PACKAGES = [("dicom", "DicomPackage"), ("dublincore", "DublinCorePackage"),
                   ("pdf", "PdfPackage"), ("photoshop", "PhotoshopPackage"),
                   ("xmpbaseschema", "XmpBasicPackage"), ("xmpdm", "XmpDynamicMediaPackage"),
                   ("xmpmm", "XmpMediaManagementPackage"),
                   ("xmprm", "XmpRightsManagementPackage")]


@support.logs_calls
class XmpTestCase(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud  # noqa: F401
        import quarel_standin
        cls.xmp = sys.modules[XMP]
        cls.schemas = sys.modules[XMP + ".schemas"]
        cls.gen = gm.gen()
        cls.control = quarel_standin

    def setUp(self):
        self.gen.clear_scripts()
        self.addCleanup(self.gen.clear_scripts)

    def package(self, module="dublincore", name="DublinCorePackage"):
        return getattr(getattr(self.schemas, module), name)()

    def clr_package(self):
        return self.gen.instance(self.xmp.XmpPackage, "Quarel.Ruzuvud.Xmp.XmpPackage")


class PackageEntriesTest(XmpTestCase):

    def test_every_package_keeps_what_it_is_given(self):
        lang = self.xmp.LangAlt("x")
        values = [None, True, 7, -2 ** 40, 2 ** 64 - 1, 0.5, "text", lang]
        packages = [(name, self.package(module, name)) for module, name in SCHEMA_PACKAGES]
        packages.append(("XmpPackage", self.clr_package()))
        for name, pkg in packages:
            with self.subTest(name):
                pkg.add_value("added", "v")
                for n, value in enumerate(values):
                    pkg.set_prop_value("k%d" % n, value)
                self.assertEqual(pkg.get_prop_value("added"), "v")
                self.assertTrue(pkg.contains_key("added"))
                got = [pkg.get_prop_value("k%d" % n) for n in range(len(values))]
                self.assertEqual(got[:-1], values[:-1])
                self.assertEqual([type(v) for v in got[:-1]], [type(v) for v in values[:-1]])
                # a CLR object comes back as the wrapper of its runtime type
                self.assertIs(type(got[-1]), self.xmp.LangAlt)
                self.assertEqual(self.gen.object_of(got[-1]), self.gen.object_of(lang))
                self.assertFalse(pkg.contains_key("missing"))
                self.assertFalse(pkg.contains_key("ADDED"))
                self.assertIsNone(pkg.get_prop_value("missing"))

    def test_add_value_refuses_a_key_set_prop_value_replaces_its_value(self):
        pkg = self.package()
        pkg.add_value("a", "1")
        pkg.add_value("b", None)
        with self.assertRaises(RuntimeError) as cm:
            pkg.add_value("a", "2")
        self.assertEqual(str(cm.exception), "Proxy error(System.ArgumentException): "
                         "An item with the same key has already been added. Key: a")
        self.assertEqual(pkg.get_prop_value("a"), "1")
        pkg.set_prop_value("a", 3)
        pkg.set_prop_value("c", "new")
        self.assertEqual([(k, pkg.get_prop_value(k)) for k in pkg],
                         [("a", 3), ("b", None), ("c", "new")])
        self.assertTrue(pkg.contains_key("b"))

    def test_remove_and_clear_forget_keys_and_values(self):
        pkg = self.package("xmpbaseschema", "XmpBasicPackage")
        for key in ("a", "b", "c"):
            pkg.set_prop_value(key, key * 2)
        self.assertIs(pkg.remove("b"), True)
        self.assertIs(pkg.remove("b"), False)
        self.assertIs(pkg.remove("other"), False)
        self.assertEqual(list(pkg), ["a", "c"])
        self.assertIsNone(pkg.get_prop_value("b"))
        pkg.add_value("b", "again")
        self.assertEqual(list(pkg), ["a", "c", "b"])
        self.assertEqual(pkg.get_prop_value("b"), "again")
        self.assertIsNone(pkg.clear())
        self.assertEqual(list(pkg), [])
        for key in ("a", "b", "c"):
            self.assertFalse(pkg.contains_key(key))
            self.assertIsNone(pkg.get_prop_value(key))
        pkg.add_value("a", "fresh")
        self.assertEqual(pkg.get_prop_value("a"), "fresh")

    def test_a_null_key_is_refused(self):
        pkg = self.package()
        pkg.add_value("k", "v")
        calls = [lambda: pkg.contains_key(None), lambda: pkg.get_prop_value(None),
                 lambda: pkg.set_prop_value(None, 1), lambda: pkg.add_value(None, "v"),
                 lambda: pkg.remove(None)]
        for n, call in enumerate(calls):
            with self.subTest(n):
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), NULL_KEY)
        self.assertEqual(list(pkg), ["k"])

    def test_keys_are_exact_strings(self):
        pkg = self.package("pdf", "PdfPackage")
        keys = ["", "k", "K", "k ", "\u00e9", "e\u0301", "\U0001f600", "a\0b"]
        for n, key in enumerate(keys):
            pkg.add_value(key, str(n))
        self.assertEqual(list(pkg), keys)
        self.assertEqual([pkg.get_prop_value(k) for k in keys], [str(n) for n in range(len(keys))])

    def test_own_and_inherited_members_share_the_entries(self):
        pkg = self.package()
        self.gen.clear_calls()
        pkg.add_value("own", "1")
        pkg.set_prop_value("base", 2)
        self.assertEqual([c[0] for c in self.gen.calls()], [DUBLIN_CORE, PACKAGE])
        self.assertTrue(pkg.contains_key("own"))
        with self.assertRaises(RuntimeError):
            self.xmp.XmpPackage.add_value(pkg, "own", "2")
        self.assertEqual(sorted(pkg), ["base", "own"])
        # packages keep their own entries
        other = self.package()
        self.assertEqual(list(other), [])
        self.assertFalse(other.contains_key("own"))


class PackageIterationTest(XmpTestCase):

    def test_a_package_iterates_its_keys_in_order(self):
        pkg = self.package("photoshop", "PhotoshopPackage")
        self.assertEqual(list(pkg), [])
        pkg.add_value("z", "1")
        pkg.set_prop_value("a", 2)
        it = iter(pkg)
        self.assertEqual(type(it).__name__, "_IterWrapper")
        self.assertEqual(list(it), ["z", "a"])
        with self.assertRaises(StopIteration):
            next(it)
        self.assertIn("a", pkg)
        self.assertNotIn("b", pkg)

    def test_an_enumerator_fails_once_a_key_comes_or_goes(self):
        pkg = self.package()
        pkg.add_value("a", "1")
        pkg.add_value("b", "2")
        changes = [lambda: pkg.add_value("c", "3"), lambda: pkg.remove("a"),
                   lambda: pkg.clear()]
        for n, change in enumerate(changes):
            with self.subTest(n):
                pkg.clear()
                pkg.add_value("a", "1")
                pkg.add_value("b", "2")
                it = iter(pkg)
                self.assertEqual(next(it), "a")
                change()
                with self.assertRaises(RuntimeError) as cm:
                    next(it)
                self.assertEqual(str(cm.exception), MODIFIED)
        # a new value under a key already there changes no key
        pkg.add_value("a", "1")
        pkg.add_value("b", "2")
        it = iter(pkg)
        pkg.set_prop_value("a", "other")
        self.assertEqual(list(it), ["a", "b"])

    def test_no_enumerator_ends_in_the_interpreters_type_error(self):
        pkg = self.package()
        pkg.add_value("a", "1")
        for target in (pkg, self.package("dicom", "DicomPackage"), self.clr_package()):
            with self.subTest(type(target).__name__):
                self.gen.script(PACKAGE, "GetEnumerator", None, count=1)
                with self.assertRaises(TypeError) as cm:
                    iter(target)
                self.assertEqual(str(cm.exception), NO_ITERATOR)
                self.assertEqual(list(target), ["a"] if target is pkg else [])
        self.gen.script(PACKAGE, "GetEnumerator", None, count=1,
                        exception=("System.InvalidOperationException", "no keys"))
        with self.assertRaises(RuntimeError) as cm:
            iter(pkg)
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.InvalidOperationException): no keys")
        self.assertEqual(list(pkg), ["a"])


class PackageCollectionTest(XmpTestCase):

    def test_a_collection_keeps_its_packages_in_order(self):
        xmp = self.xmp
        col = xmp.XmpPackageBaseCollection()
        dc, dicom, plain = self.package(), self.package("dicom", "DicomPackage"), self.clr_package()
        for pkg in (dc, dicom, None, plain, dc):
            col.add(pkg)
        self.assertEqual(col.count, 5)
        self.assertIs(type(col.count), int)

        def ids(items):
            return [None if p is None else self.gen.object_of(p) for p in items]

        want = ids([dc, dicom, None, plain, dc])
        array = col.get_packages()
        self.assertEqual(type(array).__name__, "_ArrayWrapper_4893859B")
        self.assertEqual(ids(array), want)
        # the typed iterator hands back XmpPackage wrappers, whatever the package
        it = iter(col)
        self.assertEqual(type(it).__name__, "_IterWrapper_4893859B")
        got = list(it)
        self.assertEqual(ids(got), want)
        self.assertEqual([type(p) for p in got if p is not None], [xmp.XmpPackage] * 4)
        self.assertIn(dicom, col)
        self.assertNotIn(self.package(), col)
        col.remove(dc)
        col.remove(self.package())
        col.remove(None)
        self.assertEqual(ids(col), want[1:2] + want[3:])
        # the array is a copy: later changes leave it as it was
        self.assertEqual(ids(array), want)
        col.clear()
        self.assertEqual((col.count, list(col), len(col.get_packages())), (0, [], 0))
        with self.assertRaises(StopIteration):
            next(iter(col))

    def test_a_collection_enumerator_fails_once_the_collection_changes(self):
        col = self.xmp.XmpPackageBaseCollection()
        col.add(self.package())
        col.add(self.package())
        for change in (lambda: col.add(None), lambda: col.clear()):
            it = iter(col)
            next(it)
            change()
            with self.assertRaises(RuntimeError) as cm:
                next(it)
            self.assertEqual(str(cm.exception), MODIFIED)

    def test_no_collection_enumerator_ends_in_the_interpreters_type_error(self):
        col = self.xmp.XmpPackageBaseCollection()
        col.add(self.package())
        self.gen.script(COLLECTION, "GetEnumerator", None, count=1)
        with self.assertRaises(TypeError) as cm:
            iter(col)
        self.assertEqual(str(cm.exception), NO_ITERATOR)
        self.assertEqual(len(list(col)), 1)
        # a package's script is not the collection's
        self.gen.script(PACKAGE, "GetEnumerator", None, count=1)
        self.assertEqual(len(list(col)), 1)

    def test_repeated_use_leaks_no_handle(self):
        xmp = self.xmp

        def once():
            col = xmp.XmpPackageBaseCollection()
            pkg = self.package()
            pkg.add_value("a", "1")
            pkg.set_prop_value("b", xmp.LangAlt())
            pkg.get_prop_value("b")
            list(pkg)
            col.add(pkg)
            col.add(None)
            list(col)
            col.get_packages()
            col.remove(pkg)
            pkg.clear()

        once()
        gc.collect()
        live = self.control.handle_counts()["live"]
        for _ in range(20):
            once()
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)


if __name__ == "__main__":
    unittest.main()
