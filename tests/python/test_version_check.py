"""Sibling imports and their version check, as start-up sees them."""
import glob
import os
import unittest

import support

LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (%d)"
PREFIX = "ImportError: Unable to import module dependencies. Cannot import the %s module. "


class SiblingVersionTest(unittest.TestCase):

    def check(self, env, code, expected):
        res, chain = support.import_chain(env=env)
        self.assertEqual(res.returncode, 3, res)
        self.assertEqual(chain[0], LOAD % code, res)
        self.assertEqual(chain[1], expected, res)
        return chain

    def test_accepted_range_is_threshold_to_version(self):
        cases = [
            ("24.5.1.0", "24.5.1.0"),
            ("30.0.0.0", "1.0.0.0"),
            ("24.5.1.1", "24.5.1.0"),
        ]
        for version, threshold in cases:
            with self.subTest(version=version, threshold=threshold):
                res, chain = support.import_chain(env={
                    "QUAREL_STANDIN_MIRRORLIB_VERSION": version,
                    "QUAREL_STANDIN_MIRRORLIB_THRESHOLD": threshold})
                self.assertEqual(chain, ["imported"], res)

    def test_refusals_name_the_sibling_and_step(self):
        name = "quarel.mirrorlib"
        cases = [
            ("version lower than referenced",
             {"QUAREL_STANDIN_MIRRORLIB_VERSION": "24.5.0.9"},
             PREFIX % name + "The %s module found has a version ('24.5.0.9') that is lower "
             "than the referenced version of that module ('24.5.1.0')." % name),
            ("threshold above referenced",
             {"QUAREL_STANDIN_MIRRORLIB_VERSION": "25.1.0.0",
              "QUAREL_STANDIN_MIRRORLIB_THRESHOLD": "24.6.0.0"},
             PREFIX % name + "The installed version of the module ('25.1.0.0') is not "
             "compatible with the referenced vesion of the module ('24.5.1.0'). The installed "
             "version of the module is not compatible with the module versions < '24.6.0.0'. "
             "Update dendend module 'quarel.ruzuvud' to a latest version."),
            ("no VERSION",
             {"QUAREL_STANDIN_MIRRORLIB_OMIT": "VERSION"},
             PREFIX % name + "The %s module found does not have 'VERSION' attribute to check "
             "version compatibility." % name),
            ("no threshold",
             {"QUAREL_STANDIN_MIRRORLIB_OMIT": "_BACKWARD_COMPATIBILITY_THRESHOLD"},
             PREFIX % name + "The %s module found does not have "
             "'BACKWARD_COMPATIBILITY_THRESHOLD' attribute to check version compatibility."
             % name),
        ]
        for label, env, expected in cases:
            with self.subTest(label):
                chain = self.check(env, -1009, expected)
                # The version texts are raised plainly, not chained.
                self.assertEqual(len(chain), 2)

    def test_a_class_statement_in_the_shape_of_a_version_is_no_version(self):
        # the name and size of the family's version type, slots where its
        # numbers are, and a version text where its view is
        prelude = """
            import quarel.mirrorlib
            Fake = type("quarel.mirrorlib._ModuleVersionType", (),
                        {"__slots__": ("numbers", "more", "view")})
            fake = Fake()
            fake.numbers, fake.more, fake.view = object(), object(), "24.5.1.0"
            quarel.mirrorlib.VERSION = fake
        """
        name = "quarel.mirrorlib"
        res, chain = support.import_chain(prelude=prelude)
        self.assertEqual(res.returncode, 3, res)
        self.assertEqual(chain, [LOAD % -1009, PREFIX % name + "The %s module found does not "
                                 "have 'VERSION' attribute to check version compatibility." % name],
                         res)

    def test_each_sibling_has_its_code(self):
        cases = [
            ("STREAMLIB", "quarel.streamlib", -1009),
            ("COLLECTLIB", "quarel.collectlib", -1008),
        ]
        for env_name, module, code in cases:
            with self.subTest(module):
                self.check({"QUAREL_STANDIN_%s_VERSION" % env_name: "1.0.0.0"}, code,
                           PREFIX % module + "The %s module found has a version ('1.0.0.0') "
                           "that is lower than the referenced version of that module "
                           "('24.5.1.0')." % module)

    def test_sibling_failing_at_import_is_a_dependency_error(self):
        chain = self.check({"QUAREL_STANDIN_COLLECTLIB_FAIL": "1"}, -1008,
                           PREFIX % "quarel.collectlib" +
                           "The module not found or errors occurred while initializing it.")
        self.assertEqual(len(chain), 3)
        self.assertTrue(chain[2].startswith("ImportError: "), chain)


class MissingSiblingTest(unittest.TestCase):
    """A sibling that is not installed at all."""

    def path_without(self, sibling):
        tmp = support.mkdtemp(self)
        os.mkdir(os.path.join(tmp, "quarel"))
        sib_dir = None
        for entry in os.environ["PYTHONPATH"].split(os.pathsep):
            if glob.glob(os.path.join(entry, "quarel", "mirrorlib*")):
                sib_dir = os.path.join(entry, "quarel")
        self.assertIsNotNone(sib_dir)
        for path in glob.glob(os.path.join(sib_dir, "*")):
            if not os.path.basename(path).startswith(sibling):
                os.symlink(path, os.path.join(tmp, "quarel", os.path.basename(path)))
        entries = [e for e in os.environ["PYTHONPATH"].split(os.pathsep)
                   if os.path.join(e, "quarel") != sib_dir]
        return os.pathsep.join(entries + [tmp])

    def test_missing_sibling_chains_onto_module_not_found(self):
        cases = [("mirrorlib", -1009), ("streamlib", -1009), ("collectlib", -1008)]
        for sibling, code in cases:
            with self.subTest(sibling):
                res, chain = support.import_chain(
                    env={"PYTHONPATH": self.path_without(sibling), "COREHOST_TRACE": "1"})
                # the host is started only after every sibling was accepted
                self.assertNotIn("CLR host tracing enabled", res.stdout)
                self.assertEqual(chain[0], LOAD % code, res)
                self.assertEqual(chain[1], PREFIX % ("quarel." + sibling) +
                                 "The module not found or errors occurred while initializing it.")
                self.assertTrue(chain[2].startswith("ModuleNotFoundError: "), chain)


class CapsuleTest(unittest.TestCase):

    def test_missing_capsule(self):
        cases = [
            ("MIRRORLIB", "_C_APIT_Object", "quarel.mirrorlib._C_APIT_Object", -1009),
            ("MIRRORLIB", "_C_APIT_Enum", "quarel.mirrorlib._C_APIT_Enum", -1009),
            ("MIRRORLIB", "_C_APIT_Type", "quarel.mirrorlib._C_APIT_Type", -1009),
            ("STREAMLIB", "_C_APIT_FileMode", "quarel.streamlib._C_APIT_FileMode", -1009),
            ("COLLECTLIB", "_C_APIF", "quarel.collectlib._C_APIF", -1008),
        ]
        for sibling, omit, capsule, code in cases:
            with self.subTest(capsule):
                res, chain = support.import_chain(
                    env={"QUAREL_STANDIN_%s_OMIT" % sibling: omit})
                self.assertEqual(chain[0], LOAD % code, res)
                self.assertEqual(chain[1], "ImportError: can't import capsule '%s'" % capsule)
                # chained onto the interpreter's own error
                self.assertEqual(len(chain), 3, chain)


if __name__ == "__main__":
    unittest.main()
