"""What the generator derives from the description in api/: candidates and
their order, exported attempts, binding orders, validity references, names
of generated functions and the output files."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CODEGEN = os.path.join(HERE, "..", "..", "codegen")
API = os.environ.get("RZV_API_DIR", os.path.join(HERE, "..", "..", "api"))
sys.path.insert(0, CODEGEN)

from rzvgen import check, derive, loader  # noqa: E402


def model():
    api = loader.load(API, "api")
    check.check(api)
    return derive.derive(api)


class DeriveTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.api = model()
        cls.types = dict((t.name, t) for t in cls.api.all_types())

    def method(self, type_name, py_name):
        return [m for m in self.types[type_name].methods if m.py_name == py_name][0]

    def test_the_save_group_of_image(self):
        save = self.method("Image", "save")
        self.assertTrue(save.is_group)
        self.assertEqual([(o.owner.name, o.entry) for o in save.candidates],
                         [("Image", "call_%03d_Save" % n) for n in range(6)] +
                         [("DataStreamSupporter", "call_001_Save"),
                          ("DataStreamSupporter", "call_003_Save")])
        self.assertEqual([o.attempt_fn for o in save.candidates[6:]],
                         ["wrpPy_htgn_00FC66BF_DataStreamSupporter_000_save",
                          "wrpPy_htgn_00FC66BF_DataStreamSupporter_001_save"])
        self.assertEqual(save.fn_name, "wrpPy_mgfn_4BA89469_Image_000_save")
        self.assertEqual([p.py_name for p in save.candidates[7].params], ["file_path", "over_write"])

    def test_exported_attempts_count_per_python_name(self):
        image = self.types["Image"]
        self.assertEqual([o.attempt_fn for o in image.exported_attempts],
                         ["wrpPy_htgn_4BA89469_Image_000_resize",
                          "wrpPy_htgn_4BA89469_Image_000_resize_width_proportionally",
                          "wrpPy_htgn_4BA89469_Image_001_resize_width_proportionally",
                          "wrpPy_htgn_4BA89469_Image_000_resize_height_proportionally",
                          "wrpPy_htgn_4BA89469_Image_001_resize_height_proportionally"] +
                         ["wrpPy_htgn_4BA89469_Image_%03d_save" % n for n in range(5)])

    def test_binding_orders(self):
        supporter = self.types["DataStreamSupporter"]
        self.assertEqual([e.name for e in supporter.entry_points],
                         ["call_000_Save", "call_001_Save", "call_002_Save", "call_003_Save",
                          "call_000_CacheData", "call_000_SaveToStream", "get_DataStreamContainer",
                          "get_IsCached", "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj",
                          "btp_CastAs", "btp_IsAssignable"])
        self.assertEqual([e.name for e in self.types["DisposableObject"].entry_points],
                         ["ctor_000_DisposableObject", "get_Disposed", "btp_TypeOf", "btp_CastTo",
                          "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"])
        image = [e.name for e in self.types["Image"].entry_points]
        self.assertEqual(len(image), 82)
        self.assertEqual(image[-25:-19], ["get_BitsPerPixel", "get_Bounds", "get_Container",
                                             "get_Height", "get_Palette", "set_Palette"])
        stream = [e.name for e in self.types["StreamContainer"].entry_points]
        self.assertEqual(len(stream), 43)
        self.assertEqual(stream[-7:], ["getsa_ReadWriteBytesCount", "btp_TypeOf", "btp_CastTo",
                                       "btp_CastFrom", "btp_ReInterpretObj", "btp_CastAs",
                                       "btp_IsAssignable"])
        # an interface binds four cast entry points, after its members
        self.assertEqual([e.name for e in self.types["IColorPalette"].entry_points][-4:],
                         ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"])

    def test_validity_references(self):
        def names(t):
            return [getattr(r, "name", None) if hasattr(r, "type_id") else r.kind
                    for r in self.types[t].referenced]
        self.assertEqual(names("Image"), ["DataStreamSupporter", "idisposable"])
        self.assertEqual(names("DataStreamSupporter"), ["DisposableObject", "idisposable"])
        self.assertEqual(names("DisposableObject"), ["idisposable"])
        self.assertEqual(names("Rectangle"), [])

    def test_method_table_and_mixed_methods(self):
        image = self.types["Image"]
        table = [m.py_name for m in image.methods]
        self.assertEqual(table[:10], ["can_load", "create", "get_file_format",
                                      "get_fitting_rectangle", "load", "resize",
                                      "resize_width_proportionally",
                                      "resize_height_proportionally", "save",
                                      "can_load_with_options"])
        self.assertEqual(table[-1], "set_palette")
        flags = dict((m.py_name, m.table_flags) for m in image.methods)
        self.assertEqual(flags["can_load"], "METH_VARARGS | METH_KEYWORDS | METH_STATIC")
        self.assertEqual(flags["remove_metadata"], "METH_NOARGS")
        rect = self.types["Rectangle"]
        # a mixed method has no entry in the method table
        self.assertNotIn("inflate", [m.py_name for m in rect.methods])
        instance_part, static_part = [m for m in rect.mixed if m[0].py_name == "inflate"][0]
        self.assertEqual((static_part.fn_name, instance_part.fn_name),
                         ("wrpPy_mtfn_655F11A5_Rectangle_000_inflate",
                          "wrpPy_mgfn_655F11A5_Rectangle_000_inflate"))

    def test_converters_exist_where_members_use_them(self):
        t = self.types
        self.assertEqual((t["Image"].has_to_clr, t["Image"].has_to_py), (True, True))
        self.assertEqual((t["DataStreamSupporter"].has_to_clr, t["DataStreamSupporter"].has_to_py),
                         (False, False))
        self.assertEqual((t["Size"].has_to_clr, t["Size"].has_to_py), (True, True))
        enums = dict((e.name, e) for e in self.api.all_enums())
        self.assertEqual((enums["RotateFlipType"].has_to_clr, enums["RotateFlipType"].has_to_py),
                         (True, False))
        self.assertEqual((enums["SeekOrigin"].has_to_clr, enums["SeekOrigin"].has_to_py),
                         (True, False))
        # a "converters" line exports them all the same
        self.assertEqual((enums["FileFormat"].has_to_clr, enums["FileFormat"].has_to_py),
                         (True, True))

    def test_interop_results_take_their_converter_by_kind(self):
        def result(type_name, py_name):
            return [p for p in self.types[type_name].properties if p.py_name == py_name][0].shape
        # an Array is never a ready Python object: the declared wrapper, or the
        # registered type of a value-kind object
        cases = [(("TiffCommonArrayType", "values_container"), "fn_conv_clr_btpobj_to_py_btpobj",
                  "wrpPye_tyds_ArrayWrapper"),
                 (("TiffShortType", "values_container"), "fn_conv_clr_btpobj_to_py_btpobj",
                  "wrpPye_tyds_ArrayWrapper")]
        for (type_name, py_name), convert, declared in cases:
            with self.subTest(type_name):
                shape = result(type_name, py_name)
                self.assertEqual((shape.convert, shape.type_object), (convert, declared))
        read = self.method("TiffStreamReader", "read_bytes").candidates[0].params[0].shape
        self.assertEqual((read.converter, read.standin),
                         ("rzv_gen_conv_py_to_clr_writable_bytes", "wbytes"))


FAMILY = """\
module Quarel.Ruzuvud EA2A999D

interface IChild 11111111
  clr 11111112
  interfaces IParent
  call_000_Run()
  prop Own: Int32

interface IGrand 33333333
  clr 33333334
  call_000_Go(n: Int32)
  prop Size: Int32

interface IParent 22222222
  clr 22222223
  interfaces IGrand
  call_000_Run(n: Int32)
  call_000_Stop()
  prop Name: String
  prop Size: Int32
"""


class RepeatedInterfaceMembersTest(unittest.TestCase):

    def test_the_described_interfaces(self):
        types = dict((t.name, t) for t in model().all_types())
        advanced = types["IAdvancedBufferProcessor"]
        self.assertEqual([m.fn_name for m in advanced.repeated_methods],
                         ["wrpPy_htfn_9B747A89_IBufferProcessor_000_process_buffer"])
        ext = types["IMultipageImageExt"]
        self.assertEqual([p.getter_fn for p in ext.repeated_properties],
                         ["wrpPy_phfn_D05AE153_IMultipageImage_000_get_page_count",
                          "wrpPy_phfn_D05AE153_IMultipageImage_000_get_pages"])
        self.assertEqual([r.name for r in ext.referenced], ["IMultipageImage"])
        # an interface that nobody extends keeps its ordinary functions
        self.assertEqual([m.fn_name for m in types["IImageLoader"].methods],
                         ["wrpPy_mtfn_6B6E14E2_IImageLoader_000_load"])

    def test_grandparents_follow_and_own_names_hide(self):
        folder = tempfile.mkdtemp(prefix="rzv-api-")
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "ruzuvud.api"), "w") as f:
            f.write(FAMILY)
        api = loader.load(folder, "api")
        check.check(api)
        types = dict((t.name, t) for t in derive.derive(api).all_types())
        child, parent = types["IChild"], types["IParent"]
        self.assertEqual([(m.py_name, m.fn_name) for m in child.repeated_methods],
                         [("stop", "wrpPy_htfn_22222222_IParent_000_stop"),
                          ("go", "wrpPy_htfn_33333333_IGrand_000_go")])
        # Size of IParent hides the grandparent's
        self.assertEqual([(p.py_name, p.getter_fn) for p in child.repeated_properties],
                         [("name", "wrpPy_phfn_22222222_IParent_000_get_name"),
                          ("size", "wrpPy_phfn_22222222_IParent_000_get_size")])
        self.assertEqual([r.name for r in child.referenced], ["IParent", "IGrand"])
        self.assertEqual([m.py_name for m in parent.repeated_methods], ["go"])
        self.assertEqual([r.name for r in parent.referenced], ["IGrand"])
        self.assertEqual(child.methods[0].fn_name, "wrpPy_mtfn_11111111_IChild_000_run")


class OutputTest(unittest.TestCase):

    def generate(self, *extra):
        return subprocess.run([sys.executable, os.path.join(CODEGEN, "generate.py"), "--api", API,
                               "--out", self.out] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="rzv-gen-")
        self.addCleanup(shutil.rmtree, self.out)

    def test_listed_outputs_are_written_and_unchanged_files_left_alone(self):
        listed = self.generate("--list-outputs").stdout.decode().split("\n")
        self.assertEqual(os.listdir(self.out), [])
        paths = sorted(line.split(" ", 1)[1] for line in listed if line)
        kinds = set(line.split(" ", 1)[0] for line in listed if line)
        self.assertEqual(kinds, {"module", "header", "standin", "other"})
        self.generate()
        written = sorted(os.path.join(root, f) for root, _, files in os.walk(self.out)
                         for f in files)
        self.assertEqual(written, paths)
        stamps = dict((p, os.stat(p).st_mtime_ns) for p in paths)
        report = self.generate().stdout.decode()
        self.assertEqual(report, "codegen: %d files, 0 rewritten\n" % len(paths))
        self.assertEqual(dict((p, os.stat(p).st_mtime_ns) for p in paths), stamps)


if __name__ == "__main__":
    unittest.main()
