"""The TIFF and BigTIFF modules: structure against the model, candidate
choice of constructors and groups, conversions of parameters and results,
validity chains, module construction failed through the test build's
seams, and the generator's mends on these types."""
import io
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

th = fs.testhooks()
# The tests of the hook module run in a child of the test build.
InTestBuild = support.hook_tests_in_test_build(__name__)

TIFF = "quarel.ruzuvud.fileformats.tiff"
MODULES = (TIFF, TIFF + ".enums", TIFF + ".filemanagement", TIFF + ".filemanagement.bigtiff",
           TIFF + ".instancefactory", TIFF + ".pathresources", TIFF + ".tifftagtypes",
           "quarel.ruzuvud.fileformats.bigtiff")
NS = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats."
IMAGE = NS + "WrpNs_Tiff.WrpCs_TiffImag_450D7030"
BIGIMAGE = NS + "WrpNs_BigTiff.WrpCs_BigTiffI_DD56A709"
FRAME = NS + "WrpNs_Tiff.WrpCs_TiffFram_B748930C"
DATATYPE = NS + "WrpNs_Tiff.WrpCs_TiffData_6228A3B1"
RATIONAL = NS + "WrpNs_Tiff.WrpCs_TiffRati_C89B66BC"
READER = NS + "WrpNs_Tiff.WrpNs_FileManagement.WrpCs_TiffStre_D0B6D7F8"
WRITER = NS + "WrpNs_Tiff.WrpNs_FileManagement.WrpCs_TiffStre_32A6D168"
FACTORY = NS + "WrpNs_Tiff.WrpNs_FileManagement.WrpCs_TiffStre_A96F0DEF"
TAGTYPES = NS + "WrpNs_Tiff.WrpNs_TiffTagTypes."
SHORT = TAGTYPES + "WrpCs_TiffShor_3AF1FF26"
LONG8 = TAGTYPES + "WrpCs_TiffLong_2A990C25"
COMMON = TAGTYPES + "WrpCs_TiffComm_045667AB"


def modules():
    import quarel.ruzuvud  # noqa: F401
    return dict((name, sys.modules[name]) for name in MODULES)


class ModuleStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.model, cls.types = fs.model_tables()[:2]
        cls.m = modules()

    def test_each_module_holds_children_then_enumerations_or_types(self):
        for name, module in self.m.items():
            with self.subTest(name):
                parent, _, last = name.rpartition(".")
                self.assertIs(getattr(sys.modules[parent], last), module)
                info = self.model[name]
                own = [k for k in vars(module) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
                self.assertEqual(list(vars(module))[-1],
                                 "__path__" if info["children"] else own[-1])
                if info["children"]:
                    self.assertEqual((module.__package__, module.__path__), (name, []))
                else:
                    self.assertEqual(module.__package__, parent)
                    self.assertFalse(hasattr(module, "__path__"))
        self.assertEqual(self.model[TIFF]["foreign_interfaces"][-3:],
                         ["quarel.ruzuvud.exif.IHasExifData", "quarel.ruzuvud.IMultipageImage",
                          "quarel.ruzuvud.IMultipageImageExt"])
        self.assertEqual(self.model["quarel.ruzuvud.fileformats.bigtiff"]["foreign_interfaces"][-3:],
                         ["quarel.ruzuvud.IMultipageImage", "quarel.ruzuvud.IMultipageImageExt",
                          "quarel.ruzuvud.exif.IHasExifData"])

    def test_bases_markers_and_member_tables_follow_the_model(self):
        for python, info in self.types.items():
            if not python.startswith((TIFF, "quarel.ruzuvud.fileformats.bigtiff")):
                continue
            cls = gm.resolve(python)
            with self.subTest(python):
                self.assertEqual(cls.__module__ + "." + cls.__name__, python)
                base = gm.resolve(info["base"]) if info["base"] else object
                self.assertIs(cls.__base__, base)
                d = vars(cls)
                names = info["method_table"] + info["property_table"]
                self.assertEqual([k for k in d if k in names], names)
                self.assertIn("_quarel_clr_host", d)
                self.assertIsNone(d["_quarel_clr_castable_obj"])
                if info["interfaces"]:
                    want = set(gm.resolve(i) for i in info["interfaces"])
                    self.assertEqual(d["_additional_interfaces"], want)
                    self.assertEqual(d["_implicit_interfaces"], want)
                else:
                    self.assertNotIn("_additional_interfaces", d)

    def test_interface_sets_and_refused_construction(self):
        m = self.m
        sets = [(m[TIFF].TiffFrame, 7), (m[TIFF].TiffImage, 9),
                (m["quarel.ruzuvud.fileformats.bigtiff"].BigTiffImage, 9)]
        for cls, count in sets:
            with self.subTest(cls.__name__):
                self.assertEqual(len(vars(cls)["_additional_interfaces"]), count)
        self.assertEqual(vars(sets[1][0])["_additional_interfaces"],
                         vars(sets[2][0])["_additional_interfaces"])
        refused = [m[TIFF].TiffDataType, m[TIFF + ".tifftagtypes"].TiffCommonArrayType,
                   m[TIFF + ".filemanagement"].TiffStreamFactory,
                   m[TIFF + ".instancefactory"].TiffTagFactory,
                   m[TIFF + ".instancefactory"].ITiffTagCreator,
                   m[TIFF + ".pathresources"].PathResourceConverter]
        for cls in refused:
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_enumerations_keep_width_members_and_aliases(self):
        e = self.m[TIFF + ".enums"]
        self.assertEqual(len([k for k in vars(e) if not k.startswith("__")]), 17)
        self.assertEqual(sum(len(getattr(e, k).__members__) for k in vars(e)
                             if not k.startswith("__")), 211)
        tags = list(e.TiffTags)
        self.assertLess(tags.index(e.TiffTags.ICC_PROFILE), tags.index(e.TiffTags.EXIF_IFD_POINTER))
        for name in ("OSUBFILE_TYPE", "JPEG_INERCHANGE_FORMAT"):
            self.assertIn(name, e.TiffTags.__members__)
        self.assertIn("TIFF_CCIT_RLE", e.TiffExpectedFormat.__members__)
        import enum
        self.assertTrue(issubclass(e.Group3Options, enum.IntFlag))
        self.assertFalse(issubclass(e.TiffNewSubFileTypes, enum.IntFlag))

    @support.needs_hooks
    def test_registry_names_give_the_tiff_types(self):
        names = (TIFF + ".TiffImage", TIFF + ".tifftagtypes.TiffIfd8Type",
                 TIFF + ".instancefactory.ITiffTagCreator",
                 "quarel.ruzuvud.fileformats.bigtiff.BigTiffImage")
        fs.assert_registry_gives(self, [(n, self.types[n]) for n in names],
                                 "Quarel.Ruzuvud.FileFormats.Tiff.Enums.TiffTags")


class TiffTestCase(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(TiffTestCase, cls).setUpClass()
        m = modules()
        cls.t = m[TIFF]
        cls.e = m[TIFF + ".enums"]
        cls.fm = m[TIFF + ".filemanagement"]
        cls.bt = m[TIFF + ".filemanagement.bigtiff"]
        cls.tags = m[TIFF + ".tifftagtypes"]
        cls.pr = m[TIFF + ".pathresources"]
        cls.inst = m[TIFF + ".instancefactory"]
        cls.big = m["quarel.ruzuvud.fileformats.bigtiff"]

    def frame(self):
        return self.gen.instance(self.t.TiffFrame, "Quarel.Ruzuvud.FileFormats.Tiff.TiffFrame")

    def image(self):
        return self.gen.instance(self.t.TiffImage, "Quarel.Ruzuvud.FileFormats.Tiff.TiffImage")

    def container(self):
        return self.r.StreamContainer(io.BytesIO(b"\0" * 16))

    def last(self, call):
        self.gen.clear_calls()
        call()
        return self.gen.calls()[-1]


class CandidateChoiceTest(TiffTestCase):

    def test_arguments_reach_their_entry_point(self):
        t, tags, fm, bt = self.t, self.tags, self.fm, self.bt
        f1, f2, img, big = self.frame(), self.frame(), self.image(), self.big.BigTiffImage(None)
        sc, r = self.container(), self.r
        color = r.Color.from_argb(1)
        wr = fm.TiffStreamWriter(sc)
        rd = fm.TiffStreamReader(b"abcd")
        own = "TiffImag_"
        cases = [
            (lambda: t.TiffImage(f1), "ctor_000_TiffImage"),
            (lambda: t.TiffImage([f1, f2]), "ctor_001_TiffImage"),
            (lambda: t.TiffImage(frames=(f1, f2)), "ctor_001_TiffImage"),
            (lambda: t.TiffImage(None), "ctor_000_TiffImage"),
            (lambda: self.big.BigTiffImage([f1]), "ctor_001_BigTiffImage"),
            (lambda: t.TiffFrame(io.BytesIO()), "ctor_000_TiffFrame"),
            (lambda: t.TiffFrame("a.tif", None), "ctor_003_TiffFrame"),
            (lambda: t.TiffFrame(None, 1, 2), "ctor_006_TiffFrame"),
            (lambda: t.TiffExifIfd(), "ctor_000_TiffExifIfd"),
            (lambda: t.TiffExifIfd(4294967295), "ctor_001_TiffExifIfd"),
            (lambda: t.TiffRational(1, 2), "ctor_002_TiffRational"),
            (lambda: tags.TiffShortType(self.e.TiffTags.MAKE), "ctor_000_TiffShortType"),
            (lambda: tags.TiffShortType(270), "ctor_001_TiffShortType"),
            (lambda: tags.TiffIfd8Type(5), "ctor_000_TiffIfd8Type"),
            (lambda: tags.TiffLong8Type(self.e.TiffTags.MAKE), "ctor_000_TiffLong8Type"),
            (lambda: fm.TiffStreamReader(b"ab", 8), "ctor_001_TiffStreamReader"),
            (lambda: fm.TiffStreamReader(b"ab", 8, 100), "ctor_002_TiffStreamReader"),
            (lambda: fm.TiffStreamReader(sc), "ctor_003_TiffStreamReader"),
            (lambda: fm.TiffStreamReader(None), "ctor_000_TiffStreamReader"),
            (lambda: bt.BigTiffReader(stream_container=sc), "ctor_001_BigTiffReader"),
            (lambda: bt.BigTiffReader(data=b"a", start_index=1), "ctor_002_BigTiffReader"),
            (lambda: img.remove_frame(0), "call_000_RemoveFrame"),
            (lambda: img.remove_frame(f1), "call_001_RemoveFrame"),
            (lambda: img.normalize_angle(), "call_000_NormalizeAngle"),
            (lambda: img.rotate(1, True, color), "call_000_Rotate"),
            (lambda: img.rotate(1.5), "call_001_Rotate"),
            (lambda: img.binarize_bradley(1.0), "call_001_BinarizeBradley"),
            (lambda: img.binarize_bradley(1.0, 3), "call_000_BinarizeBradley"),
            (lambda: img.resize(2, 3), "call_000_Resize"),
            (lambda: img.resize(2, 3, None), "call_001_Resize"),
            (lambda: img.resize_width_proportionally(3), "call_000_ResizeWidthProportionally"),
            (lambda: img.resize_width_proportionally(3, r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
             "call_000_ResizeWidthProportionally"),
            (lambda: img.resize_width_proportionally(3, r.ImageResizeSettings()),
             "call_002_ResizeWidthProportionally"),
            (lambda: img.crop(1, 2, 3, 4), "call_001_Crop"),
            (lambda: img.add(big), "call_000_Add"),
            (lambda: big.add_page(None), "call_000_AddPage"),
            (lambda: f1.resize(1, 2, None), "call_001_Resize"),
            (lambda: f1.crop(r.Rectangle(0, 0, 1, 1)), "call_000_Crop"),
            (lambda: t.TiffRational.approximate_fraction(0.5), "call_001_ApproximateFraction"),
            (lambda: t.TiffRational.approximate_fraction(value=0.5, epsilon=1),
             "call_000_ApproximateFraction"),
            (lambda: rd.read_bytes(0, 16), "call_001_ReadBytes"),
            (lambda: rd.read_bytes(position=0, count=16), "call_001_ReadBytes"),
            (lambda: rd.read_bytes(bytearray(4), 0, 0, 4), "call_000_ReadBytes"),
            (lambda: wr.write(5), "call_002_Write"),
            (lambda: wr.write([1, 2]), "call_003_Write"),
            (lambda: wr.write(b"ab"), "call_001_Write"),
            (lambda: wr.write(b"ab", 0, 1), "call_000_Write"),
            (lambda: wr.write(t.TiffSRational()), "call_007_Write"),
            (lambda: fm.TiffStreamFactory.get_tiff_reader(sc, self.e.TiffByteOrder.BIG_ENDIAN, True),
             "call_000_GetTiffReader"),
            (lambda: fm.TiffStreamFactory.get_tiff_reader(b"", 0, 0, self.e.TiffByteOrder.BIG_ENDIAN,
                                                          False), "call_001_GetTiffReader"),
        ]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.last(call)[1], entry)
        # own candidates call this type's wrapper class, inherited ones their owner's
        self.assertIn(own, self.last(lambda: img.crop(1, 2, 3, 4))[0])
        self.assertIn("WrpCs_RasterIm_", self.last(lambda: img.normalize_angle())[0])
        self.assertIn("WrpCs_Image_", self.last(lambda: img.resize(2, 3))[0])
        self.assertEqual(self.last(lambda: big.add_page(None))[0], BIGIMAGE)
        self.assertEqual(self.last(lambda: big.frames)[0], IMAGE)
        self.assertIn("WrpCs_RasterIm_", self.last(lambda: f1.rotate(2.0))[0])

    def test_no_candidate_gives_the_texts_in_candidate_order(self):
        t, tags, fm, e = self.t, self.tags, self.fm, self.e
        img, rd, wr = self.image(), fm.TiffStreamReader(b""), fm.TiffStreamWriter(None)
        cases = [
            (lambda: t.TiffImage(), 2, None),
            (lambda: self.big.BigTiffImage(), 2, None),
            (lambda: img.remove_frame(True),
             ["integer argument expected, got 'bool'", "can't build TiffFrame value from 'bool'"], None),
            (lambda: tags.TiffShortType("x"),
             ["can't build TiffTags value from 'str'", "integer argument expected, got 'str'"], None),
            (lambda: tags.TiffShortType(70000),
             ["can't build TiffTags value from 'int'", "value '70000' is out of the UINT16 range"], None),
            (lambda: tags.TiffLong8Type(70000),
             ["value '70000' is out of the UINT16 range", "can't build TiffTags value from 'int'"], None),
            (lambda: img.crop(), 2, None),
            (lambda: img.normalize_angle(1), 2, "can't build bool from 'int'"),
            (lambda: img.resize(), 3, None),
            (lambda: t.TiffFrame(), 7, None),
            (lambda: fm.TiffStreamReader(1, 2, 3, 4), 4, None),
            (lambda: rd.read_bytes(b"abcd", 0, 0, 4), 2,
             "argument must be read-write bytes-like object, not 'bytes'"),
            (lambda: wr.write(object()), 25, None),
            (lambda: t.TiffRational.approximate_fraction(), 4, None),
            (lambda: fm.TiffStreamFactory.get_tiff_reader(None, 1, True), 2,
             "can't build TiffByteOrder value from 'int'"),
        ]
        for call, want, first in cases:
            with self.subTest(want=want, first=first):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                texts = cm.exception.args[0]
                self.assertIsInstance(texts, list)
                if isinstance(want, list):
                    self.assertEqual(texts, want)
                else:
                    self.assertEqual(len(texts), want)
                if first is not None:
                    self.assertEqual(texts[0], first)
                self.assertEqual(self.gen.calls(), [])
        singles = [(lambda: img.binarize_fixed(256), OverflowError,
                    "value '256' is out of the UINT8 range"),
                   (lambda: tags.TiffShortType.create_with_tag(270), TypeError,
                    "can't build TiffTags value from 'int'"),
                   (lambda: self.pr.PathResource(1), TypeError, None),
                   (lambda: tags.TiffUnknownType(None, 70000, 1, 0, 0), OverflowError,
                    "value '70000' is out of the UINT16 range")]
        for call, error, text in singles:
            with self.subTest(error=error, text=text):
                with self.assertRaises(error) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], str)
                if text:
                    self.assertEqual(str(cm.exception), text)

    def test_a_candidate_that_parses_is_final_even_when_the_clr_raises(self):
        img = self.image()
        self.gen.script(IMAGE, "call_000_RemoveFrame", None, count=1,
                        exception=("System.ArgumentException", "no frame"))
        self.gen.clear_calls()
        with self.assertRaises(RuntimeError) as cm:
            img.remove_frame(7)
        self.assertEqual(str(cm.exception), "Proxy error(System.ArgumentException): no frame")
        self.assertEqual([e for _, e in self.entries()], ["call_000_RemoveFrame"])


class ConversionTest(TiffTestCase):

    def args_of(self, call):
        return self.last(call)[2]

    def test_parameters_reach_the_clr_as_their_kind(self):
        t, tags, fm, e = self.t, self.tags, self.fm, self.e
        img, wr, short = self.image(), fm.TiffStreamWriter(None), tags.TiffShortType(1)
        f, byte, reader, res = self.frame(), tags.TiffByteType(1), fm.TiffStreamReader(None), \
            self.pr.PathResource()
        # (call, the logged argument after the instance, its value)
        cases = [
            (lambda: wr.write_ulong(2 ** 64 - 1), 2 ** 64 - 1),
            (lambda: wr.write_long(-2 ** 63), -2 ** 63),
            (lambda: wr.write_s_byte(-128), -128),
            (lambda: wr.write_ushort(65535), 65535),
            (lambda: wr.write_uint(4294967295), 4294967295),
            (lambda: wr.write_float(0.1), 0.10000000149011612),
            (lambda: wr.write_double(3), 3.0),
            (lambda: wr.write_bytes(memoryview(b"xy")), b"xy"),
            (lambda: wr.write_bytes(None), None),
            (lambda: setattr(img, "byte_order", e.TiffByteOrder.LITTLE_ENDIAN), 18761),
            (lambda: setattr(img, "active_frame", None), None),
            (lambda: setattr(short, "value", None), None),
            (lambda: setattr(short, "value", 7), ("python", 6)),
            (lambda: setattr(short, "value", [1]), ("python", 15)),
            (lambda: t.TiffExifIfd(4294967295), 4294967295),
            (lambda: t.TiffSRational(-5, 2), 2),
        ]
        for call, want in cases:
            with self.subTest(want=want):
                got = self.args_of(call)[-1]
                self.assertEqual(got[:2] if isinstance(want, tuple) else got, want)
        self.assertEqual(self.args_of(lambda: tags.TiffUnknownType(None, 65535, 1, 2 ** 64 - 1, 0)),
                         (None, 65535, 1, 2 ** 64 - 1, 0))
        refusals = [
            (lambda: wr.write_ulong(-1), OverflowError),
            (lambda: wr.write_s_byte(128), OverflowError),
            (lambda: wr.write_int(True), TypeError),
            (lambda: wr.write_bytes([1, 2]), TypeError),
            (lambda: wr.write_doubles({}), TypeError),
            (lambda: setattr(img, "byte_order", 1), TypeError),
            (lambda: setattr(short, "value", object()), TypeError),
            (lambda: setattr(short, "values", {}), TypeError),
            (lambda: setattr(byte, "values", [1, 2]), TypeError),
            (lambda: setattr(reader, "throw_exceptions", 1), TypeError),
            (lambda: setattr(res, "block_id", 40000), OverflowError),
            (lambda: setattr(res, "name", 5), TypeError),
            (lambda: self.pr.PathResourceConverter.to_graphics_path([], None), TypeError),
            (lambda: img.add_frame(5), TypeError),
            (lambda: f.copy_frame(img), TypeError),
        ]
        for call, error in refusals:
            with self.subTest(error=error):
                self.gen.clear_calls()
                with self.assertRaises(error):
                    call()
                self.assertEqual(self.gen.calls(), [])

    def test_sequences_pass_as_themselves(self):
        wr, f1 = self.fm.TiffStreamWriter(None), self.frame()
        cases = [(lambda: wr.write_shorts([1, -2]), ("python", 2)),
                 (lambda: wr.write_shorts((1, -2)), ("python", 3)),
                 (lambda: self.t.TiffImage.create_with_frames([f1]), ("python", 2)),
                 (lambda: setattr(self.tags.TiffShortType(1), "values", (1, 2)), ("python", 3)),
                 (lambda: self.pr.PathResourceConverter.to_graphics_path(
                     [self.pr.PathResource()], self.r.Size(1, 2)), ("python", 2))]
        for call, want in cases:
            with self.subTest(want=want):
                args = self.args_of(call)
                arg = args[-1] if args[-1][0] == "python" else args[0]
                self.assertEqual(arg[:2], want)

    def test_results_come_back_as_their_declared_kinds(self):
        t, tags, fm, e = self.t, self.tags, self.fm, self.e
        from quarel.ruzuvud._wrpgen import _generic, _interop
        img, rd, short, ifd8 = self.image(), fm.TiffStreamReader(b""), tags.TiffShortType(1), tags.TiffIfd8Type(1)
        self.gen.script(READER, "call_000_ReadSByte", -1, count=1)
        self.assertEqual(rd.read_s_byte(0), -1)
        self.gen.script(READER, "call_000_ReadULong", 2 ** 64 - 1, count=1)
        self.assertEqual(rd.read_u_long(0), 2 ** 64 - 1)
        self.gen.script(READER, "call_000_ReadFloat", 0.1, count=1)
        self.assertEqual(rd.read_float(0), 0.10000000149011612)
        self.gen.script(DATATYPE, "get_TagId", 270, count=1)
        self.assertIs(short.tag_id, e.TiffTags.IMAGE_DESCRIPTION)
        self.gen.script(DATATYPE, "get_TagId", 1, count=1)
        with self.assertRaises(ValueError):
            short.tag_id
        self.gen.script(COMMON, "get_Count", 2 ** 40, count=1)
        self.assertEqual(short.count, 2 ** 40)
        unscripted = [(lambda: img.frames, _generic._ArrayWrapper_B748930C),
                      (lambda: img.pages, _generic._ArrayWrapper_4B725488),
                      (lambda: rd.read_u_int_array(0, 2), _generic._ArrayWrapper_110A8374),
                      (lambda: tags.TiffIfdType(1).values, _generic._ArrayWrapper_110A8374),
                      (lambda: ifd8.values, _generic._ArrayWrapper_72D20219)]
        for call, kind in unscripted:
            with self.subTest(kind=kind.__name__):
                self.assertIs(type(call()), kind)
        # class results are wrapped as the declared type, whatever the CLR made
        made = "Quarel.Ruzuvud.FileFormats.Tiff.TiffTagTypes.TiffShortType"
        tagf = NS + "WrpNs_Tiff.WrpNs_InstanceFactory.WrpCs_TiffTagF_0F3C2365"
        ifd8c = TAGTYPES + "WrpCs_TiffIfd8_8B2905A9"
        scripted = [(SHORT, "get_ValuesContainer", lambda: short.values_container, _interop._ArrayWrapper),
                    (IMAGE, "call_000_GetOriginalOptions", lambda: img.get_original_options(),
                     self.r.ImageOptionsBase),
                    (DATATYPE, "call_000_DeepClone", lambda: short.deep_clone(), t.TiffDataType),
                    (DATATYPE, "call_000_ReadTag", lambda: t.TiffDataType.read_tag(rd, 0), t.TiffDataType),
                    (tagf, "call_000_CreateInstance",
                     lambda: self.inst.TiffTagFactory.create_instance(3, 270), t.TiffDataType),
                    (ifd8c, "call_000_CreateWithTagID", lambda: ifd8.create_with_tag_id(1),
                     tags.TiffIfd8Type),
                    (BIGIMAGE, "call_000_CreateWithFrame",
                     lambda: self.big.BigTiffImage.create_with_frame(None), self.big.BigTiffImage),
                    (IMAGE, "call_000_CreateWithFrames", lambda: t.TiffImage.create_with_frames([]),
                     t.TiffImage),
                    (FACTORY, "call_000_GetTiffWriter",
                     lambda: fm.TiffStreamFactory.get_tiff_writer(None, e.TiffByteOrder.BIG_ENDIAN, True),
                     fm.TiffStreamWriter)]
        for clr, entry, call, kind in scripted:
            with self.subTest(entry):
                self.assertIsNone(call())
                self.gen.script(clr, entry, new_object=made, count=1)
                self.assertIs(type(call()), kind)
        # the runtime type of a CLR result does not choose the wrapper
        self.gen.script(FACTORY, "call_000_GetTiffReader",
                        new_object="Quarel.Ruzuvud.FileFormats.Tiff.FileManagement.BigTiff.BigTiffReaderBE",
                        count=1)
        got = fm.TiffStreamFactory.get_tiff_reader(None, e.TiffByteOrder.BIG_ENDIAN, True)
        self.assertIs(type(got), fm.TiffStreamReader)
        self.assertEqual(self.gen.object_of(got)[0],
                         "Quarel.Ruzuvud.FileFormats.Tiff.FileManagement.BigTiff.BigTiffReaderBE")
        for entry in ("call_000_ReadRational", "call_000_ReadDoubleArray"):
            self.gen.script(READER, entry, None, count=1)
        self.assertIsNone(rd.read_rational(0))
        self.assertIsNone(rd.read_double_array(0, 1))
        self.assertIsInstance(t.TiffRational.EPSILON, float)
        self.assertEqual(t.TiffRational.EPSILON, t.TiffRational(1, 2).EPSILON)

    def test_cast_helpers_per_kind(self):
        t, fm = self.t, self.fm
        frame = self.frame()
        cases = [(t.TiffFrame, "class"), (fm.TiffStreamFactory, "static"),
                 (self.inst.ITiffTagCreator, "interface")]
        for cls, kind in cases:
            with self.subTest(kind):
                self.control.clear_call_log()
                result = cls._cast_as(None)
                self.assertEqual((result.status, result.value), (0, None))
                self.assertIs(cls._is_assignable(5), False)
                self.assertEqual(frame._cast_from(5).status, 0)
                self.assertEqual([c for c in self.control.call_log() if c[1].startswith("btp_")], [])
                if kind == "class":
                    with self.assertRaisesRegex(TypeError, "expects a .Net Object argument, got a int"):
                        cls._reinterpret_obj(5)
                else:
                    with self.assertRaises(TypeError) as cm:
                        cls._reinterpret_obj(5)
                    self.assertEqual(str(cm.exception), "cannot convert from  'int' to '%s.%s'"
                                     % (cls.__module__, cls.__name__))
                self.assertIsNotNone(cls._type_of())
        self.assertIs(fm.TiffStreamFactory._is_assignable(frame), False)
        self.assertEqual(fm.TiffStreamFactory._cast_to(frame).status, 0)
        result = t.TiffFrame._cast_to(None)
        self.assertEqual(result.status, 1)
        # a status of -1 with no exception pending is a success like any other
        self.gen.script(FRAME, "btp_CastTo", new_object="Quarel.Ruzuvud.FileFormats.Tiff.TiffFrame",
                        status=-1, count=1)
        result = t.TiffFrame._cast_to(frame)
        self.assertEqual(result.status, -1)
        self.assertIs(type(result.value), t.TiffFrame)
        self.gen.script(FRAME, "btp_CastTo", new_object="Quarel.Ruzuvud.FileFormats.Tiff.TiffFrame",
                        status=-1, count=1, exception=("System.InvalidCastException", "no"))
        with self.assertRaises(RuntimeError):
            t.TiffFrame._cast_to(frame)


class WritableBufferTest(TiffTestCase):

    def test_read_bytes_hands_the_clr_a_writable_view(self):
        rd = self.fm.TiffStreamReader(b"")
        buf = bytearray(b"....")
        self.gen.script(READER, "call_000_ReadBytes", 2, outs=[b"ab"], count=1)
        self.assertEqual(rd.read_bytes(buf, 1, 0, 2), 2)
        self.assertEqual(buf, bytearray(b".ab."))
        self.gen.script(READER, "call_000_ReadBytes", 2, outs=[b"abc"], count=1)
        with self.assertRaises(RuntimeError):
            rd.read_bytes(buf, 2, 0, 3)
        self.assertEqual(buf, bytearray(b".ab."))
        for ro in (b"abcd", memoryview(b"abcd")):
            with self.assertRaises(TypeError) as cm:
                rd.read_bytes(ro, 0, 0, 4)
            self.assertEqual(len(cm.exception.args[0]), 2)

    def test_readers_keep_a_copy_of_their_bytes(self):
        data = bytearray(b"abcd")
        self.fm.TiffStreamReader(data)
        data[0:1] = b"z"
        self.assertEqual(self.gen.calls()[-1][2], (b"abcd",))


class MendTest(TiffTestCase):

    def test_a_raising_constructor_keeps_no_handle(self):
        t, tags, fm = self.t, self.tags, self.fm
        sc = self.container()
        cases = [(t.TiffImage, IMAGE, "ctor_000_TiffImage", (None,)),
                 (self.big.BigTiffImage, BIGIMAGE, "ctor_001_BigTiffImage", ([],)),
                 (t.TiffFrame, FRAME, "ctor_002_TiffFrame", ("a.tif",)),
                 (t.TiffRational, RATIONAL, "ctor_000_TiffRational", ()),
                 (tags.TiffShortType, SHORT, "ctor_001_TiffShortType", (5,)),
                 (fm.TiffStreamReader, READER, "ctor_003_TiffStreamReader", (sc,)),
                 (fm.TiffStreamWriter, WRITER, "ctor_000_TiffStreamWriter", (sc,))]
        for cls, clr, entry, args in cases:
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)

    def test_init_again_releases_the_earlier_handle(self):
        fs.assert_init_again_releases(self, ((self.t.TiffImage, (None,)),
                                             (self.t.TiffExifIfd, ()),
                                             (self.tags.TiffShortType, (1,))))

    def test_empty_instances_and_deleted_properties_are_refused(self):
        t = self.t
        for cls, call in ((t.TiffImage, lambda o: o.frames), (t.TiffFrame, lambda o: o.resize(1, 2)),
                          (self.tags.TiffShortType, lambda o: o.values),
                          (self.fm.TiffStreamWriter, lambda o: o.write(1))):
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call(cls.__new__(cls))
                self.assertEqual(str(cm.exception), "'%s.%s' object holds no CLR object"
                                 % (cls.__module__, cls.__name__))
                self.assertEqual(self.gen.calls(), [])
        objs = [(self.image(), "byte_order"), (self.frame(), "exif_data"),
                (self.tags.TiffShortType(1), "value"), (self.fm.TiffStreamReader(None), "throw_exceptions"),
                (self.pr.PathResource(), "name")]
        for obj, name in objs:
            with self.subTest(name):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    delattr(obj, name)
                self.assertEqual(str(cm.exception), "can't delete a property of a CLR object")
                self.assertEqual(self.gen.calls(), [])

    def test_null_results_give_none(self):
        img = self.image()
        for entry, call in (("get_ActiveFrame", lambda: img.active_frame),
                            ("call_000_RemoveFrame", lambda: img.remove_frame(0)),
                            ("get_Frames", lambda: img.frames)):
            with self.subTest(entry):
                self.gen.script(IMAGE, entry, None, count=1)
                self.assertIsNone(call())

    def test_repeated_use_leaks_no_handle(self):
        t, tags, fm = self.t, self.tags, self.fm

        def once():
            f = self.frame()
            img = t.TiffImage([f, f])
            img.frames
            img.remove_frame(0)
            try:
                img.remove_frame(True)
            except TypeError:
                pass
            s = tags.TiffShortType(270)
            s.values = [1, 2]
            s.values
            s.values_container
            s.deep_clone()
            rd = fm.TiffStreamReader(b"abcd")
            rd.read_bytes(bytearray(4), 0, 0, 4)
            rd.read_rational_array(0, 2)
            fm.TiffStreamWriter(None).write([1.0])
            self.big.BigTiffImage.create_with_frames((f,))
            t.TiffRational.approximate_fraction(0.25)

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class ValidityTest(unittest.TestCase):
    """A missing entry point, seen from the type and the types built on it.
    Each case runs in a fresh interpreter."""

    IMPORTS = """
        import quarel.ruzuvud as r
        from quarel.ruzuvud.fileformats import tiff, bigtiff
        tags = tiff.tifftagtypes
    """

    def run_case(self, clr, entry, cases):
        return fs.by_label(fs.run_validity(self, [(clr, entry)], self.IMPORTS, cases,
                                           cause=fs.TEXT))

    def message(self, clr, entry):
        return ("While initializing the host for the '%s (Assembly=WrpInterop.Quarel.Ruzuvud)' "
                "type, an error occurred - Method '%s' not found (error=%d)"
                % (clr, entry, __import__("quarel_standin").E_METHOD_NOT_FOUND))

    def test_nothing_binds_at_import_and_a_base_failure_reaches_every_descendant(self):
        lines = self.run_case(DATATYPE, "get_IsValid", """
            print("import | ok")
            show("own", lambda: tiff.TiffDataType._type_of())
            show("byte", lambda: tags.TiffByteType(1))
            show("common", lambda: tags.TiffCommonArrayType._cast_to(None))
            show("ifd8", lambda: tags.TiffIfd8Type.create_with_tag_id(1))
            show("ascii", lambda: tags.TiffASCIIType._is_assignable(None))
            show("frame", lambda: tiff.TiffFrame(None))
        """)
        msg = self.message(DATATYPE, "get_IsValid")
        chained = ["one or more refereced type is not initialized", msg]
        self.assertEqual(lines["import"], ["ok"])
        self.assertEqual(lines["own"], [msg, "None"])
        for label in ("byte", "common", "ifd8", "ascii"):
            self.assertEqual(lines[label], chained, label)
        self.assertEqual(lines["frame"], ["ok"])

    def test_image_failures_reach_bigtiff_and_frames_stand_alone(self):
        lines = self.run_case(IMAGE, "btp_CastTo", """
            show("create", lambda: bigtiff.BigTiffImage.create_with_frame(5))
            show("own", lambda: tiff.TiffImage.create_with_frames(None))
        """)
        msg = self.message(IMAGE, "btp_CastTo")
        self.assertEqual(lines["create"], ["one or more refereced type is not initialized", msg])
        self.assertEqual(lines["own"], [msg, "None"])
        lines = self.run_case(FRAME, "get_Width", """
            show("frame", lambda: tiff.TiffFrame._cast_as(None))
            show("image", lambda: tiff.TiffImage._type_of())
        """)
        self.assertEqual(lines["frame"], [self.message(FRAME, "get_Width"), "None"])
        # an image takes frames but does not build on their type
        self.assertEqual(lines["image"], ["ok"])


@fs.needs_seams
class ModuleFailureTest(unittest.TestCase):

    def test_each_failure_reports_its_code_then_a_second_import_builds_all(self):
        t = "ImportError: Type initialization internal error (%d) <%s>"
        e = TIFF + ".enums"
        cases = [("enum:TiffTags", [t % (-1013, e + ".TiffTags")]),
                 ("enum.add:TiffByteOrder", [t % (-1014, e + "," + e + ".TiffByteOrder")]),
                 ("static:EPSILON", [t % (-1020, TIFF + ".TiffRational,EPSILON")]),
                 ("ready:%s.tifftagtypes.TiffShortType" % TIFF,
                  [t % (-1015, TIFF + ".tifftagtypes.TiffShortType")]),
                 ("add:TiffImage", [t % (-1014, TIFF + "," + TIFF + ".TiffImage")]),
                 ("add:BigTiffImage", [t % (-1014, "quarel.ruzuvud.fileformats.bigtiff,"
                                           "quarel.ruzuvud.fileformats.bigtiff.BigTiffImage")])]
        second = """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
from quarel.ruzuvud.fileformats import tiff
print("second:", int(tiff.enums.TiffByteOrder.BIG_ENDIAN), tiff.TiffRational.EPSILON is not None,
      tiff.tifftagtypes.TiffShortType.__name__)
failed = False
"""
        fs.assert_seam_reports(self, cases, then=second, returncode=None,
                               second="second: 19789 True TiffShortType")


if __name__ == "__main__":
    unittest.main()
