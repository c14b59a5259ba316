"""The EXIF and XMP metadata modules: structure against the model, overload
and conversion tables, the validity chains, construction failures through
the seams, and repeated use without leaks."""
import gc
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_binding as gb
import test_generated_model as gm


def clr_class(namespace, name, clr):
    levels = "".join("WrpNs_%s." % level for level in ("Quarel.Ruzuvud." + namespace).split("."))
    return "%sWrpCs_%s_%s" % (levels, name[:8], clr)


EXIF_DATA = clr_class("Exif", "ExifData", "6A904E84")
JPEG_EXIF = clr_class("Exif", "JpegExifData", "2A1D4324")
CONTROLLER = clr_class("Exif", "TiffDataTypeController", "69EFC871")
MAKER_NOTE = clr_class("Exif", "MakerNote", "A8AE4D16")
IHAS_EXIF = clr_class("Exif", "IHasExifData", "4159B8CA")
COLOR_SPACE = clr_class("Exif.Enums", "ExifColorSpace", "AD96E79A")

EXIF_MODULES = ("quarel.ruzuvud.exif", "quarel.ruzuvud.exif.enums")
CLASS_TAIL = ["btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]
INTERFACE_TAIL = ["btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"]
CHAINED = fs.CHAINED


class ExifStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.modules, cls.types, cls.enums = fs.model_tables()

    def test_modules_hold_their_children_enumerations_and_types(self):
        import quarel.ruzuvud.exif as exif
        self.assertIs(self.r.exif, exif)
        self.assertIs(exif.enums, sys.modules["quarel.ruzuvud.exif.enums"])
        self.assertEqual((exif.__package__, exif.__path__), ("quarel.ruzuvud.exif", []))
        self.assertEqual(exif.enums.__package__, "quarel.ruzuvud.exif")
        self.assertFalse(hasattr(exif.enums, "__path__"))
        expected = {"quarel.ruzuvud.exif": ["enums", "ExifProperties", "ExifData", "IHasExifData",
                                            "IHasJpegExifData", "JpegExifData", "MakerNote",
                                            "TiffDataTypeController"]}
        for name in EXIF_MODULES:
            with self.subTest(name):
                module = sys.modules[name]
                info = self.modules[name]
                own = [k for k in vars(module) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
                if name in expected:
                    self.assertEqual(own, expected[name])
        self.assertEqual(len(self.modules["quarel.ruzuvud.exif.enums"]["enums"]), 19)
        self.assertEqual(self.modules["quarel.ruzuvud.exif"]["foreign_interfaces"],
                         ["quarel.ruzuvud.IHasMetadata"])

    def test_bases_markers_and_interface_sets(self):
        from quarel.ruzuvud import exif
        r = self.r
        cases = [(exif.ExifData, exif.TiffDataTypeController, None),
                 (exif.JpegExifData, exif.ExifData, None),
                 (exif.TiffDataTypeController, object, None),
                 (exif.MakerNote, object, None),
                 (exif.IHasExifData, object, {r.IHasMetadata}),
                 (exif.IHasJpegExifData, object, {exif.IHasExifData, r.IHasMetadata})]
        for cls, base, interfaces in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                own = vars(cls)
                self.assertIsNone(own["_quarel_clr_host"])
                self.assertIsNone(own["_quarel_clr_castable_obj"])
                if interfaces is None:
                    self.assertNotIn("_additional_interfaces", own)
                    self.assertNotIn("_implicit_interfaces", own)
                else:
                    self.assertEqual(own["_additional_interfaces"], interfaces)
                    self.assertEqual(own["_implicit_interfaces"], interfaces)
                self.assertEqual(cls.__module__, "quarel.ruzuvud.exif")

    def test_binding_orders_end_with_the_kinds_tail(self):
        counts = {"ExifData": 227, "JpegExifData": 59, "TiffDataTypeController": 6,
                  "MakerNote": 7, "IHasExifData": 6, "IHasJpegExifData": 6}
        for name, count in counts.items():
            with self.subTest(name):
                t = self.types["quarel.ruzuvud.exif." + name]
                eps = t["entry_points"]
                self.assertEqual(len(eps), count)
                tail = INTERFACE_TAIL if t["kind"] == "interface" else CLASS_TAIL
                self.assertEqual(eps[-len(tail):], tail)
                self.assertNotIn("btp_CastFrom", eps)
        exif = self.types["quarel.ruzuvud.exif.ExifData"]["entry_points"]
        self.assertEqual(exif[:8], ["ctor_000_ExifData", "ctor_001_ExifData", "ctor_002_ExifData",
                                    "call_000_RemoveTag", "call_001_RemoveTag",
                                    "call_000_RemoveTagId", "get_IsBigEndian", "set_IsBigEndian"])
        self.assertEqual(exif.count("get_MakerNotes") + exif.count("set_MakerNotes"), 1)
        jpeg = self.types["quarel.ruzuvud.exif.JpegExifData"]["entry_points"]
        self.assertEqual(jpeg[4:7], ["call_000_SerializeExifData", "get_Artist", "set_Artist"])
        self.assertEqual(jpeg[-6], "getsa_MaxExifSegmentSize")

    def test_the_jpeg_interface_hides_the_parents_writable_property(self):
        t = self.types["quarel.ruzuvud.exif.IHasJpegExifData"]
        self.assertEqual(t["property_table"], ["exif_data"])
        self.assertEqual(t["referenced"], [])
        from quarel.ruzuvud import exif
        prop = vars(exif.IHasJpegExifData)["exif_data"]
        self.assertIsNot(prop, vars(exif.IHasExifData)["exif_data"])

    def test_the_tag_enumeration_keeps_its_order_and_spellings(self):
        from quarel.ruzuvud import exif
        tags = exif.ExifProperties
        members = list(tags)
        self.assertEqual(len(members), 132)
        self.assertEqual((members[0].name, members[-1].name),
                         ("IMAGE_WIDTH", "LENS_SPECIFICATION"))
        self.assertEqual(members.index(tags.GPS_VERSION_ID),
                         members.index(tags.IMAGE_UNIQUE_ID) + 1)
        for value, name in ((256, "IMAGE_WIDTH"), (0, "GPS_VERSION_ID"), (11, "GPSDOP"),
                            (42034, "LENS_SPECIFICATION"), (41989, "FOCAL_LENGTH_IN_35_MM_FILM"),
                            (34868, "ISO_SPEED_LATITUDE_YYY"), (42016, "IMAGE_UNIQUE_ID")):
            with self.subTest(name):
                self.assertIs(tags(value), getattr(tags, name))
        with self.assertRaises(ValueError):
            tags(1000)
        info = self.enums["quarel.ruzuvud.exif.ExifProperties"]
        self.assertEqual((info["underlying"], info["converters"]),
                         ("UInt16", {"to_clr": True, "to_py": False}))

    def test_the_value_enumerations(self):
        from quarel.ruzuvud.exif import enums
        sizes = [("ExifColorSpace", 3), ("ExifContrast", 3), ("ExifCustomRendered", 2),
                 ("ExifExposureMode", 3), ("ExifExposureProgram", 9), ("ExifFileSource", 4),
                 ("ExifFlash", 14), ("ExifGPSAltitudeRef", 2), ("ExifGainControl", 5),
                 ("ExifLightSource", 21), ("ExifMeteringMode", 8), ("ExifOrientation", 8),
                 ("ExifSaturation", 3), ("ExifSceneCaptureType", 4), ("ExifSensingMethod", 7),
                 ("ExifSubjectDistanceRange", 4), ("ExifUnit", 3), ("ExifWhiteBalance", 2),
                 ("ExifYCbCrPositioning", 2)]
        self.assertEqual(self.modules["quarel.ruzuvud.exif.enums"]["enums"],
                         [name for name, _ in sizes])
        for name, size in sizes:
            with self.subTest(name):
                e = getattr(enums, name)
                self.assertEqual(len(e), size)
                info = self.enums["quarel.ruzuvud.exif.enums." + name]
                width = "Byte" if name in ("ExifFileSource", "ExifGPSAltitudeRef") else "Int32"
                self.assertEqual(info["underlying"], width)
                self.assertEqual(info["converters"], {"to_clr": True, "to_py": True})
        spelled = [(enums.ExifExposureProgram, "NOTDEFINED", 0), (enums.ExifFlash, "NOFLASH", 0),
                   (enums.ExifLightSource, "IS_OSTUDIOTUNGSTEN", 24),
                   (enums.ExifLightSource, "STANDARDLIGHT_A", 17),
                   (enums.ExifMeteringMode, "CENTERWEIGHTEDAVERAGE", 2),
                   (enums.ExifSensingMethod, "COLORSEQUENTIALLINEAR", 8),
                   (enums.ExifColorSpace, "UNCALIBRATED", 65535),
                   (enums.ExifColorSpace, "S_RGB", 1), (enums.ExifYCbCrPositioning, "CO_SITED", 2)]
        for e, name, value in spelled:
            with self.subTest(name):
                self.assertEqual(int(getattr(e, name)), value)
        with self.assertRaises(ValueError):
            enums.ExifSensingMethod(6)


class ExifCallTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(ExifCallTest, cls).setUpClass()
        from quarel.ruzuvud import exif
        cls.exif = exif

    def last(self):
        return self.entries()[-1]

    def test_constructors_reach_their_attempt(self):
        exif = self.exif
        data = exif.ExifData()
        cases = [(lambda: exif.ExifData(), EXIF_DATA, "ctor_000_ExifData"),
                 (lambda: exif.ExifData([]), EXIF_DATA, "ctor_001_ExifData"),
                 (lambda: exif.ExifData(exifdata=None), EXIF_DATA, "ctor_001_ExifData"),
                 (lambda: exif.ExifData([], (), None), EXIF_DATA, "ctor_002_ExifData"),
                 (lambda: exif.ExifData(common_tags=[], exif_tags=[], gps_tags=[]), EXIF_DATA,
                  "ctor_002_ExifData"),
                 (lambda: exif.JpegExifData(), JPEG_EXIF, "ctor_000_JpegExifData"),
                 (lambda: exif.JpegExifData(None), JPEG_EXIF, "ctor_001_JpegExifData"),
                 (lambda: exif.JpegExifData([]), JPEG_EXIF, "ctor_001_JpegExifData"),
                 (lambda: exif.JpegExifData(()), JPEG_EXIF, "ctor_001_JpegExifData"),
                 (lambda: exif.JpegExifData([], [], []), JPEG_EXIF, "ctor_002_JpegExifData"),
                 (lambda: exif.JpegExifData(data), JPEG_EXIF, "ctor_003_JpegExifData"),
                 (lambda: exif.JpegExifData(exifdata=data), JPEG_EXIF, "ctor_003_JpegExifData"),
                 (lambda: exif.TiffDataTypeController(), CONTROLLER,
                  "ctor_000_TiffDataTypeController")]
        for call, owner, entry in cases:
            with self.subTest(entry):
                self.gen.clear_calls()
                call()
                self.assertEqual(self.last(), (owner, entry))

    def test_refused_arguments_list_every_attempt(self):
        exif = self.exif
        cases = [(lambda: exif.ExifData(1, 2), 3), (lambda: exif.ExifData(5), 3),
                 (lambda: exif.JpegExifData(5), 4), (lambda: exif.JpegExifData(1, 2), 4)]
        for call, count in cases:
            with self.subTest(count=count):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIsInstance(cm.exception.args[0], list)
                self.assertEqual(len(cm.exception.args[0]), count)
        for call in (lambda: exif.TiffDataTypeController(1), lambda: exif.MakerNote(),
                     lambda: exif.IHasExifData()):
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)

    def test_remove_tag_takes_a_member_then_a_number(self):
        exif = self.exif
        data = exif.ExifData()
        tags = exif.ExifProperties
        cases = [(lambda: data.remove_tag(tags.IMAGE_WIDTH), "call_000_RemoveTag", 256),
                 (lambda: data.remove_tag(tags.LENS_SPECIFICATION), "call_000_RemoveTag", 42034),
                 (lambda: data.remove_tag(256), "call_001_RemoveTag", 256),
                 (lambda: data.remove_tag(tag_id=5), "call_001_RemoveTag", 5),
                 (lambda: data.remove_tag_id(65535), "call_000_RemoveTagId", 65535),
                 # a member is an int: the number attempt takes it as one
                 (lambda: data.remove_tag_id(tags.GPS_DIFFERENTIAL), "call_000_RemoveTagId", 30)]
        for call, entry, value in cases:
            with self.subTest(entry, value=value):
                self.gen.clear_calls()
                call()
                record = self.gen.calls()[-1]
                self.assertEqual(record[1], entry)
                self.assertEqual(record[2][-1], value)
        with self.assertRaises(TypeError) as cm:
            data.remove_tag(True)
        self.assertEqual(len(cm.exception.args[0]), 2)
        self.assertIn("can't build ExifProperties value from 'bool'", cm.exception.args[0][0])
        refusals = [(65536, OverflowError, "value '65536' is out of the UINT16 range"),
                    (-1, OverflowError, None), (True, TypeError, "integer argument expected"),
                    ("1", TypeError, "integer argument expected")]
        for value, error, text in refusals:
            with self.subTest(value=value):
                with self.assertRaises(error) as cm:
                    data.remove_tag_id(value)
                if text:
                    self.assertIn(text, str(cm.exception))

    def test_property_values_keep_their_width_and_kind(self):
        exif, r = self.exif, self.r
        enums = exif.enums
        data, jpeg = exif.ExifData(), exif.JpegExifData()
        rational = self.gen.instance(r.fileformats.tiff.TiffRational,
                                     "Quarel.Ruzuvud.FileFormats.Tiff.TiffRational")
        raster = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        cases = [(data, "is_big_endian", True), (data, "scene_type", 255),
                 (data, "sharpness", 65535), (data, "iso_speed", 4294967295),
                 (data, "make", "Maker"), (data, "make", None), (data, "gpsdop", rational),
                 (data, "exif_version", bytearray(b"0230")), (data, "oecf", None),
                 (data, "color_space", enums.ExifColorSpace.UNCALIBRATED),
                 (data, "file_source", enums.ExifFileSource.DIGITAL_STILL_CAMERA),
                 (data, "gps_altitude_ref", enums.ExifGPSAltitudeRef.BELOW_SEA_LEVEL),
                 (data, "light_source", enums.ExifLightSource.IS_OSTUDIOTUNGSTEN),
                 (data, "gps_latitude", None),
                 (jpeg, "orientation", enums.ExifOrientation.LEFT_BOTTOM),
                 (jpeg, "resolution_unit", enums.ExifUnit.CM),
                 (jpeg, "compression", 65535), (jpeg, "image_width", 4294967295),
                 (jpeg, "artist", "someone"), (jpeg, "x_resolution", None),
                 (jpeg, "metering_mode", enums.ExifMeteringMode.OTHER)]
        for obj, name, value in cases:
            with self.subTest(name, value=value):
                setattr(obj, name, value)
                got = getattr(obj, name)
                if isinstance(value, r.fileformats.tiff.TiffRational):
                    self.assertIs(type(got), type(value))
                    self.assertEqual(self.gen.object_of(got), self.gen.object_of(value))
                    continue
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))
        jpeg.thumbnail = raster
        self.assertIs(type(jpeg.thumbnail), r.RasterImage)
        data.exif_version = b"0221"
        self.assertIs(type(data.exif_version), bytearray)
        refusals = [(data, "scene_type", 256, OverflowError),
                    (data, "sharpness", -1, OverflowError),
                    (data, "is_big_endian", 1, TypeError),
                    (data, "color_space", 1, TypeError),
                    (data, "color_space", True, TypeError),
                    (data, "color_space", enums.ExifContrast.LOW, TypeError),
                    (data, "make", 5, TypeError), (data, "exif_version", "0230", TypeError),
                    (data, "gps_latitude", 5, TypeError),
                    (data, "brightness_value", rational, TypeError),
                    (jpeg, "thumbnail", data, TypeError),
                    (data, "maker_notes", None, AttributeError)]
        for obj, name, value, error in refusals:
            with self.subTest(name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error):
                    setattr(obj, name, value)
                self.assertEqual([e for _, e in self.entries() if e.startswith("set_")], [])

    def test_array_properties_take_lists_and_sequences(self):
        data = self.exif.ExifData()
        jpeg = self.exif.JpegExifData()
        for value in ([1, 2, 65535], (4, 5), range(3)):
            with self.subTest(value=value):
                self.gen.clear_calls()
                data.subject_area = value
                self.assertEqual(self.gen.reads()[-1], [list(value)])
                self.assertEqual(list(data.subject_area), list(value))
        with self.assertRaises(OverflowError):
            jpeg.bits_per_sample = [65536]
        self.assertEqual(type(data.maker_notes).__name__, "_ArrayWrapper_A8AE4D16")
        self.assertEqual(type(data.properties).__name__, "_ArrayWrapper_6228A3B1")

    def test_static_field_is_read_at_every_access(self):
        jpeg = self.exif.JpegExifData
        self.gen.script(JPEG_EXIF, "getsa_MaxExifSegmentSize", value=65533)
        self.assertEqual(jpeg.MAX_EXIF_SEGMENT_SIZE, 65533)
        self.gen.script(JPEG_EXIF, "getsa_MaxExifSegmentSize", value=-1)
        self.assertEqual(self.exif.JpegExifData().MAX_EXIF_SEGMENT_SIZE, -1)
        self.assertIn("MAX_EXIF_SEGMENT_SIZE", vars(jpeg))
        for target, error in ((jpeg, TypeError), (jpeg(), AttributeError)):
            with self.assertRaises(error):
                target.MAX_EXIF_SEGMENT_SIZE = 5
        self.assertNotIn("MAX_EXIF_SEGMENT_SIZE", vars(self.exif.ExifData))

    def test_the_tag_enumerations_cast_helpers_make_their_members(self):
        tags = self.exif.ExifProperties
        clr = clr_class("Exif", "ExifProperties", "BB98F45D")
        data = self.exif.ExifData()
        # the status is handed on, -1 included; a value without a member is the
        # enum module's ValueError
        for status, value, member in ((-1, 256, tags.IMAGE_WIDTH), (1, 11, tags.GPSDOP),
                                      (1, 42034, tags.LENS_SPECIFICATION), (0, 0, None)):
            with self.subTest(status=status, value=value):
                self.gen.script(clr, "btp_CastTo", status=status, outs=[value])
                cast = tags._cast_to(data)
                self.assertEqual(cast.status, status)
                self.assertIs(cast.value, member)
        self.gen.script(clr, "btp_CastTo", status=1, outs=[65535])
        with self.assertRaises(ValueError):
            tags._cast_to(data)

    def test_interfaces_and_casts(self):
        exif = self.exif
        for iface in (exif.IHasExifData, exif.IHasJpegExifData):
            with self.subTest(iface.__name__):
                with self.assertRaises(TypeError) as cm:
                    iface._reinterpret_obj(5)
                self.assertEqual(str(cm.exception), "cannot convert from  'int' to '%s.%s'"
                                 % (iface.__module__, iface.__name__))
                self.assertFalse(iface._is_assignable("x"))
                cast = iface._cast_as(5)
                self.assertEqual((cast.status, cast.value), (0, None))
        data = exif.ExifData()
        self.assertFalse(exif.ExifData._is_assignable("x"))
        for obj in (data, exif.JpegExifData(), exif.ExifProperties.MAKE,
                    exif.enums.ExifUnit.CM):
            with self.subTest(type(obj).__name__):
                self.gen.clear_calls()
                cast = obj._cast_from(data)
                self.assertEqual((cast.status, cast.value), (0, None))
                self.assertEqual(self.entries(), [])
        controller = exif.TiffDataTypeController()
        jpeg = exif.JpegExifData()
        with self.assertRaises(TypeError) as cm:
            jpeg.__init__(controller)
        self.assertIn("can't build ExifData value from "
                      "'quarel.ruzuvud.exif.TiffDataTypeController'", str(cm.exception))

    def test_null_handle_instances_and_deletion_are_refused(self):
        exif = self.exif
        bare = exif.ExifData.__new__(exif.ExifData)
        for call in (lambda: bare.make, lambda: bare.remove_tag_id(1),
                     lambda: setattr(bare, "make", "x"),
                     lambda: exif.JpegExifData.__new__(exif.JpegExifData).serialize_exif_data()):
            self.gen.clear_calls()
            with self.assertRaises(Exception):
                call()
            self.assertEqual(self.entries(), [])
        data = exif.ExifData()
        for name in ("make", "exif_version", "color_space", "gps_latitude"):
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    delattr(data, name)

    def test_a_raising_constructor_and_a_second_init_keep_no_handle(self):
        exif = self.exif
        before = self.control.handle_counts()
        self.gen.script(EXIF_DATA, "ctor_000_ExifData", new_object="Quarel.Ruzuvud.Exif.ExifData",
                        count=1, exception=("System.ArgumentException", "bad"))
        obj = exif.ExifData.__new__(exif.ExifData)
        with self.assertRaises(RuntimeError):
            obj.__init__()
        self.assertIsNone(self.gen.object_of(obj))
        again = exif.JpegExifData()
        again.__init__()
        again.__init__([])
        del obj, again
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual(after["created"] - before["created"],
                         after["released"] - before["released"])
        self.assertEqual(after["double_frees"], before["double_frees"])

    def test_repeated_use_leaks_no_handle(self):
        exif, r = self.exif, self.r
        raster = self.gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")

        def once():
            data = exif.ExifData([], [], [])
            data.make = "m"
            data.make
            data.exif_version = b"x"
            data.exif_version
            data.subject_area = [1, 2]
            data.subject_area
            data.remove_tag(exif.ExifProperties.MAKE)
            data.remove_tag(5)
            try:
                data.remove_tag(True)
            except TypeError:
                pass
            jpeg = exif.JpegExifData(data)
            jpeg.thumbnail = raster
            jpeg.thumbnail
            jpeg.serialize_exif_data()
            jpeg.MAX_EXIF_SEGMENT_SIZE
            data.maker_notes
            exif.ExifProperties.MAKE._cast_from(None)

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class ExifValidityTest(unittest.TestCase):
    """Each case in a fresh interpreter with one entry point missing."""

    IMPORTS = """
        import quarel.ruzuvud as r
        from quarel.ruzuvud import exif
        import sys
    """

    def run_case(self, clr, entry, cases):
        return fs.by_label(fs.run_validity(self, [(clr, entry)], self.IMPORTS, cases))

    def test_the_base_failure_reaches_every_derived_type_chained(self):
        lines = self.run_case(CONTROLLER, "btp_CastAs", """
show("controller", lambda: exif.TiffDataTypeController())
show("exif", lambda: exif.ExifData())
show("jpeg", lambda: exif.JpegExifData())
show("jpeg-static", lambda: exif.JpegExifData.MAX_EXIF_SEGMENT_SIZE)
show("jpeg-cast", lambda: exif.JpegExifData._cast_to(None))
show("interface", lambda: exif.IHasExifData._is_assignable(None))
show("maker", lambda: exif.MakerNote._is_assignable(None))
""")
        message = gb.missing_message(CONTROLLER, "btp_CastAs")
        self.assertEqual(lines["controller"], [message, "None"])
        for label in ("exif", "jpeg", "jpeg-static", "jpeg-cast"):
            with self.subTest(label):
                self.assertEqual(lines[label], [CHAINED, "TypeError: " + message])
        for label in ("interface", "maker"):
            self.assertEqual(lines[label], ["ok"])

    def test_an_interface_failure_is_its_own(self):
        lines = self.run_case(IHAS_EXIF, "btp_TypeOf", """
show("own", lambda: exif.IHasExifData._type_of())
show("jpeg-interface", lambda: exif.IHasJpegExifData._is_assignable(None))
show("reinterpret", lambda: exif.IHasExifData._reinterpret_obj(1))
""")
        self.assertEqual(lines["own"], [gb.missing_message(IHAS_EXIF, "btp_TypeOf"), "None"])
        self.assertEqual(lines["jpeg-interface"], ["ok"])
        self.assertEqual(lines["reinterpret"][0],
                         "cannot convert from  'int' to 'quarel.ruzuvud.exif.IHasExifData'")

    def test_an_enumeration_with_a_failed_binding_keeps_members_and_converters(self):
        lines = self.run_case(COLOR_SPACE, "btp_GetType", """
e = exif.enums.ExifColorSpace
d = exif.ExifData()
d.color_space = e.ADOBE_RGB
print("values |", int(e.S_RGB), d.color_space is e.ADOBE_RGB)
show("helper", lambda: e.S_RGB.get_type())
show("cast-from", lambda: e.S_RGB._cast_from(None))
""")
        self.assertEqual(lines["values"], ["1 True"])
        self.assertEqual(lines["helper"], [gb.missing_message(COLOR_SPACE, "btp_GetType"), "None"])
        self.assertEqual(lines["cast-from"], ["ok"])


XMP = "quarel.ruzuvud.xmp"
XMP_TYPE_BASE = clr_class("Xmp.Types", "XmpTypeBase", "5A23F8F8")
XMP_PACKAGE = clr_class("Xmp", "XmpPackage", "4893859B")
TYPED_ITERABLE = "Quarel.WrpGen.Generic.SiApiEnumerable_4893859B"
UNTYPED_ITERABLE = "Quarel.WrpGen.Interop.SiApiEnumerable"
PACKAGES = ["schemas.dicom.DicomPackage", "schemas.dublincore.DublinCorePackage",
            "schemas.pdf.PdfPackage", "schemas.photoshop.PhotoshopPackage",
            "schemas.xmpbaseschema.XmpBasicPackage", "schemas.xmpdm.XmpDynamicMediaPackage",
            "schemas.xmpmm.XmpMediaManagementPackage",
            "schemas.xmprm.XmpRightsManagementPackage"]


def by_name(full):
    module, _, name = full.rpartition(".")
    return getattr(sys.modules[module], name)


def xmp_type(dotted):
    return by_name(XMP + "." + dotted)


class XmpStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        model = gm.load_model()
        cls.modules = [m for m in model["modules"] if m["name"] == XMP or
                       m["name"].startswith(XMP + ".")]
        cls.types = dict((t["python"], t) for t in model["types"]
                         if t["module"] in [m["name"] for m in cls.modules])
        cls.enums = dict((e["python"], e) for e in model["enums"]
                         if e["module"] in [m["name"] for m in cls.modules])

    def test_the_module_tree(self):
        self.assertEqual(len(self.modules), 21)
        self.assertEqual((len(self.types), len(self.enums)), (53, 5))
        for info in self.modules:
            with self.subTest(info["name"]):
                module = sys.modules[info["name"]]
                parent, _, last = info["name"].rpartition(".")
                self.assertIs(getattr(sys.modules[parent], last), module)
                own = [k for k in vars(module) if not k.startswith("__")]
                children = [c.rpartition(".")[2] for c in info["children"]]
                self.assertEqual(own, children + info["enums"] + info["types"])
                if info["children"]:
                    self.assertEqual((module.__package__, module.__path__), (info["name"], []))
                else:
                    self.assertEqual(module.__package__, parent)
                    self.assertFalse(hasattr(module, "__path__"))
        schemas = sys.modules[XMP + ".schemas"]
        self.assertEqual([k for k in vars(schemas) if not k.startswith("__")],
                         ["dicom", "dublincore", "pdf", "photoshop", "xmpbaseschema", "xmpdm",
                          "xmpmm", "xmprm"])
        self.assertEqual([k for k in vars(sys.modules[XMP]) if not k.startswith("__")][:3],
                         ["schemas", "types", "XmpArrayType"])

    def test_interface_sets_and_bases(self):
        from quarel.ruzuvud._wrpgen import _interop
        xmp = sys.modules[XMP]
        ixmp = xmp_type("types.IXmpType")
        for name, t in self.types.items():
            with self.subTest(name):
                cls = by_name(name)
                own = vars(cls)
                self.assertIsNone(own["_quarel_clr_host"])
                chain = cls.__mro__
                if xmp_type("types.XmpTypeBase") in chain:
                    want = {ixmp}
                elif xmp.XmpPackage in chain:
                    want = {xmp.IXmlValue, _interop._IterableWrapper}
                elif name.rpartition(".")[2] in ("LangAlt", "XmpArray", "XmpHeaderPi", "XmpMeta",
                                                 "XmpRdfRoot", "XmpTrailerPi"):
                    want = {xmp.IXmlValue}
                elif name.endswith(".XmpPackageBaseCollection"):
                    want = {_interop._IterableWrapper}
                elif name.endswith(".IHasXmpData"):
                    want = {self.r.IHasMetadata}
                else:
                    want = None
                if want is None:
                    self.assertNotIn("_additional_interfaces", own)
                else:
                    self.assertEqual(own["_additional_interfaces"], want)
                    self.assertEqual(own["_implicit_interfaces"], want)
        bases = [("types.derived.XmpAgentName", "types.basic.XmpText"),
                 ("types.complex.version.Version", "types.complex.ComplexTypeBase"),
                 ("types.complex.colorant.ColorantLab", "types.complex.colorant.ColorantBase"),
                 ("schemas.photoshop.Layer", "types.XmpTypeBase"),
                 ("XmpMeta", "XmpElementBase"), ("schemas.xmpdm.TimeFormat", None)]
        bases += [(p, "XmpPackage") for p in PACKAGES]
        for name, base in bases:
            with self.subTest(name):
                self.assertIs(xmp_type(name).__base__,
                              object if base is None else xmp_type(base))

    def test_binding_orders_and_validity_records(self):
        counts = {"XmpPacketWrapper": 18, "XmpMeta": 12, "XmpRdfRoot": 9, "XmpPackage": 17,
                  "XmpPackageBaseCollection": 12, "IHasXmpData": 6, "IXmlValue": 5,
                  "XmpArray": 10, "XmpArrayHelper": 2, "LangAlt": 9, "Namespaces": 18,
                  "XmpElementBase": 9, "XmpHeaderPi": 11, "XmpTrailerPi": 11,
                  "types.IXmpType": 5, "types.XmpTypeBase": 6,
                  "types.complex.ComplexTypeBase": 9, "types.basic.XmpBoolean": 11,
                  "types.basic.XmpDate": 12, "types.basic.XmpInteger": 11,
                  "types.basic.XmpReal": 10, "types.basic.XmpText": 9,
                  "types.complex.colorant.ColorantBase": 11,
                  "types.complex.colorant.ColorantCmyk": 18,
                  "types.complex.colorant.ColorantLab": 20,
                  "types.complex.colorant.ColorantRgb": 14,
                  "types.complex.dimensions.Dimensions": 14,
                  "types.complex.thumbnail.Thumbnail": 14, "types.complex.font.Font": 24,
                  "types.complex.resourceevent.ResourceEvent": 19,
                  "types.complex.resourceref.ResourceRef": 14,
                  "types.complex.version.Version": 17, "types.derived.Rational": 11,
                  "types.derived.RenditionClass": 13, "types.derived.XmpAgentName": 6,
                  "types.derived.XmpGuid": 12, "schemas.dicom.DicomPackage": 20,
                  "schemas.dublincore.DublinCorePackage": 24, "schemas.pdf.PdfPackage": 11,
                  "schemas.photoshop.Layer": 13, "schemas.photoshop.PhotoshopPackage": 27,
                  "schemas.xmpbaseschema.XmpBasicPackage": 24,
                  "schemas.xmpdm.AudioChannelType": 11, "schemas.xmpdm.AudioSampleType": 12,
                  "schemas.xmpdm.TimeFormat": 16, "schemas.xmpdm.ProjectLink": 11,
                  "schemas.xmpdm.Time": 11, "schemas.xmpdm.Timecode": 12,
                  "schemas.xmpdm.XmpDynamicMediaPackage": 32,
                  "schemas.xmpmm.XmpMediaManagementPackage": 17,
                  "schemas.xmprm.XmpRightsManagementPackage": 12}
        for name, count in counts.items():
            with self.subTest(name):
                t = self.types["%s.%s" % (XMP, name)]
                eps = t["entry_points"]
                self.assertEqual(len(eps), count)
                tail = {"interface": INTERFACE_TAIL, "static class": ["btp_TypeOf"]}.get(
                    t["kind"], CLASS_TAIL)
                self.assertEqual(eps[-len(tail):], tail)
                self.assertNotIn("btp_CastFrom", eps)
        chains = [("schemas.dublincore.DublinCorePackage",
                   ["wrpPy_bltp_68EAF9EA_XmpPackage_is_not_valid",
                    "wrpPye_bltp_iterable_is_not_valid"]),
                  ("XmpPackage", ["wrpPye_bltp_iterable_is_not_valid"]),
                  ("XmpPackageBaseCollection", ["wrpPygn_bltp_4893859B_iterable_is_not_valid"]),
                  ("types.complex.colorant.ColorantCmyk",
                   ["wrpPy_bltp_D70FDA64_ColorantBase_is_not_valid"]),
                  ("XmpMeta", ["wrpPy_bltp_89B8D8B3_XmpElementBase_is_not_valid"]),
                  ("XmpArray", []), ("IXmlValue", []), ("IHasXmpData", [])]
        for name, refs in chains:
            with self.subTest(name):
                self.assertEqual(self.types["%s.%s" % (XMP, name)]["referenced"], refs)

    def test_enumerations_and_their_converters(self):
        cases = [("XmpArrayType", "Int32", [["UNORDERED", 0], ["ORDERED", 1], ["ALTERNATIVE", 2]],
                  {"to_clr": True, "to_py": False}),
                 ("types.complex.colorant.ColorMode", "Int32", [["CMYK", 1], ["RGB", 2], ["LAB", 3]],
                  {"to_clr": False, "to_py": True}),
                 ("types.complex.colorant.ColorType", "Int32", [["PROCESS", 1], ["SPOT", 2]],
                  {"to_clr": True, "to_py": True}),
                 ("schemas.photoshop.ColorMode", "Byte",
                  [["BITMAP", 0], ["GRAY_SCALE", 1], ["INDEXED_COLOR", 2], ["RGB", 3], ["CMYK", 4],
                   ["MULTI_CHANNEL", 7], ["DUOTONE", 8], ["LAB_COLOR", 9]],
                  {"to_clr": True, "to_py": False}),
                 ("schemas.xmpdm.ProjectType", "Int32",
                  [["MOVIE", 0], ["STILL", 1], ["AUDIO", 2], ["CUSTOM", 3]],
                  {"to_clr": True, "to_py": True})]
        for name, width, members, converters in cases:
            with self.subTest(name):
                info = self.enums["%s.%s" % (XMP, name)]
                self.assertEqual((info["underlying"], info["members"], info["converters"]),
                                 (width, members, converters))
                e = xmp_type(name)
                self.assertEqual([[m.name, int(m)] for m in e], members)
        self.assertIsNot(xmp_type("schemas.photoshop.ColorMode"),
                         xmp_type("types.complex.colorant.ColorMode"))


class XmpCallTest(gcase.GeneratedTestCase):

    def reached(self, call):
        self.gen.clear_calls()
        call()
        return self.gen.calls()[-1]

    def test_constructor_and_method_candidates(self):
        import datetime as dt
        import uuid
        xmp = sys.modules[XMP]
        t = lambda name: xmp_type(name)  # noqa: E731
        u = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
        dc = t("schemas.dublincore.DublinCorePackage")()
        basic = t("schemas.xmpbaseschema.XmpBasicPackage")()
        mm = t("schemas.xmpmm.XmpMediaManagementPackage")()
        meta = xmp.XmpMeta()
        root = xmp.XmpRdfRoot()
        when = dt.datetime(2021, 2, 3, 4, 5, 6)
        cases = [(lambda: xmp.XmpArray(xmp.XmpArrayType.ORDERED), "ctor_001_XmpArray"),
                 (lambda: xmp.XmpArray(type=xmp.XmpArrayType.ALTERNATIVE, items=["a", "b"]),
                  "ctor_000_XmpArray"),
                 (lambda: xmp.XmpArray(xmp.XmpArrayType.UNORDERED, None), "ctor_000_XmpArray"),
                 (lambda: xmp.LangAlt(), "ctor_001_LangAlt"),
                 (lambda: xmp.LangAlt(None), "ctor_000_LangAlt"),
                 (lambda: xmp.XmpHeaderPi(), "ctor_000_XmpHeaderPi"),
                 (lambda: xmp.XmpHeaderPi(guid=None), "ctor_001_XmpHeaderPi"),
                 (lambda: xmp.XmpTrailerPi(True), "ctor_000_XmpTrailerPi"),
                 (lambda: xmp.XmpTrailerPi(), "ctor_001_XmpTrailerPi"),
                 (lambda: xmp.XmpMeta("toolkit"), "ctor_000_XmpMeta"),
                 (lambda: meta.equals(xmp.XmpMeta()), "call_000_Equals", "XmpMeta_"),
                 (lambda: meta.equals(root), "call_000_Equals", "XmpEleme_"),
                 (lambda: root.equals(None), "call_000_Equals", "XmpEleme_"),
                 (lambda: meta.add_attribute("a", "b"), "call_000_AddAttribute", "XmpMeta_"),
                 (lambda: t("types.basic.XmpBoolean")(True), "ctor_000_XmpBoolean"),
                 (lambda: t("types.basic.XmpBoolean")(), "ctor_001_XmpBoolean"),
                 (lambda: t("types.basic.XmpBoolean")("true"), "ctor_002_XmpBoolean"),
                 (lambda: t("types.basic.XmpInteger")(2 ** 40), "ctor_000_XmpInteger"),
                 (lambda: t("types.basic.XmpInteger")(5), "ctor_000_XmpInteger"),
                 (lambda: t("types.basic.XmpInteger")("5"), "ctor_002_XmpInteger"),
                 (lambda: t("types.basic.XmpReal")(0.5), "ctor_000_XmpReal"),
                 (lambda: t("types.basic.XmpDate")(when), "ctor_000_XmpDate"),
                 (lambda: t("types.basic.XmpDate")(date_string="2021"), "ctor_001_XmpDate"),
                 (lambda: t("types.derived.XmpGuid")("abc"), "ctor_000_XmpGuid"),
                 (lambda: t("types.derived.XmpGuid")(u), "ctor_001_XmpGuid"),
                 (lambda: t("types.derived.XmpGuid")(guid=u), "ctor_001_XmpGuid"),
                 (lambda: t("types.derived.RenditionClass")(None, "b"), "ctor_001_RenditionClass"),
                 (lambda: t("schemas.photoshop.Layer")(layer_name="a", layer_text="b"),
                  "ctor_000_Layer"),
                 (lambda: dc.set_title("x"), "call_000_SetTitle"),
                 (lambda: dc.set_title(None), "call_000_SetTitle"),
                 (lambda: dc.set_title(xmp.LangAlt()), "call_001_SetTitle"),
                 (lambda: dc.set_subject(["a"]), "call_001_SetSubject"),
                 (lambda: dc.add_value("k", "v"), "call_000_AddValue", "DublinCo_"),
                 (lambda: dc.contains_key("k"), "call_000_ContainsKey", "XmpPacka_"),
                 (lambda: basic.set_created_date(when), "call_000_SetCreatedDate"),
                 (lambda: basic.set_created_date("2021"), "call_001_SetCreatedDate"),
                 (lambda: basic.set_identifier(idenfifier=("a", "b")), "call_000_SetIdentifier"),
                 (lambda: basic.set_rating(choise=3), "call_000_SetRating"),
                 (lambda: mm.set_document_id(u), "call_000_SetDocumentId"),
                 (lambda: mm.set_document_id("x"), "call_001_SetDocumentId"),
                 (lambda: t("schemas.xmpdm.XmpDynamicMediaPackage")().set_alblum(album="x"),
                  "call_000_SetAlblum")]
        for case in cases:
            call, entry = case[0], case[1]
            with self.subTest(entry, owner=case[2:]):
                record = self.reached(call)
                self.assertEqual(record[1], entry)
                if case[2:]:
                    self.assertIn(case[2], record[0])

    def test_refusals_list_the_candidates_or_raise_the_parsers_error(self):
        import uuid
        xmp = sys.modules[XMP]
        t = xmp_type
        lists = [(lambda: xmp.XmpArray(1), ["can't build XmpArrayType value from 'int'"] * 2),
                 (lambda: t("types.derived.XmpGuid")(b"0" * 16),
                  ["can't build String from 'bytes'", "can't build Guid from 'bytes'"]),
                 (lambda: xmp.LangAlt(5), None), (lambda: xmp.XmpTrailerPi(1), None),
                 (lambda: t("types.derived.RenditionClass")("a"), None),
                 (lambda: t("schemas.photoshop.Layer")("a"), None)]
        for call, messages in lists:
            with self.subTest(messages=messages):
                with self.assertRaises(TypeError) as cm:
                    call()
                got = cm.exception.args[0]
                self.assertIsInstance(got, list)
                self.assertEqual(len(got), 2)
                if messages:
                    for m, want in zip(got, messages):
                        self.assertIn(want, m)
        singles = [lambda: xmp.XmpArrayHelper.get_rdf_code(0), lambda: xmp.XmpRdfRoot(1),
                   lambda: t("types.derived.Rational")(3),
                   lambda: t("types.derived.Rational")(True, 4),
                   lambda: t("schemas.xmpdm.Time")(None, True),
                   lambda: t("schemas.photoshop.PhotoshopPackage")().set_urgency(True),
                   lambda: t("schemas.xmpbaseschema.XmpBasicPackage")().set_rating(False),
                   lambda: xmp.XmpPackageBaseCollection(1),
                   lambda: t("schemas.dublincore.DublinCorePackage")().add_value("k", 1)]
        for call in singles:
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIsInstance(cm.exception.args[0], str)
        for cls in (xmp.XmpPackage, xmp.IXmlValue, xmp.XmpArrayHelper, xmp.Namespaces,
                    xmp.XmpElementBase, t("types.IXmpType"), t("types.XmpTypeBase"),
                    t("types.complex.colorant.ColorantBase"), t("schemas.xmpdm.TimeFormat")):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()
        # an int subclass other than bool passes where an int is taken
        unit = sys.modules["quarel.ruzuvud.exif.enums"].ExifUnit.CM
        record = self.reached(lambda: t("schemas.photoshop.PhotoshopPackage")().set_urgency(unit))
        self.assertEqual(record[2][-1], 3)

    def test_values_round_trip_per_width(self):
        import datetime as dt
        import uuid
        t = xmp_type
        real = t("types.basic.XmpReal")(1.0)
        rgb = t("types.complex.colorant.ColorantRgb")()
        lab = t("types.complex.colorant.ColorantLab")()
        event = t("types.complex.resourceevent.ResourceEvent")()
        date = t("types.basic.XmpDate")("x")
        guid = t("types.derived.XmpGuid")("x")
        number = t("types.basic.XmpInteger")(1)
        ctype = t("types.complex.colorant.ColorType")
        u = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
        utc = dt.datetime(2020, 5, 6, 7, 8, 9, tzinfo=dt.timezone.utc)
        cases = [(real, "value", 0.1, 0.10000000149011612), (real, "value", 1e39, float("inf")),
                 (rgb, "red", 255, 255), (lab, "a", -2 ** 31, -2 ** 31),
                 (lab, "l", 0.5, 0.5), (number, "value", -2 ** 63, -2 ** 63),
                 (rgb, "color_type", ctype.SPOT, ctype.SPOT), (rgb, "swatch_name", None, None),
                 (event, "instance_id", u, u), (guid, "value", u, u),
                 (event, "sofware_agent_name", "agent", "agent"),
                 (date, "value", dt.datetime(2020, 1, 2, 3, 4, 5), dt.datetime(2020, 1, 2, 3, 4, 5)),
                 (date, "value", utc, utc), (event, "action_date", utc, utc),
                 # an offset crosses as the same instant in UTC; a date or a time alone
                 # as a naive date and time
                 (date, "value", dt.datetime(2020, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=2))),
                  dt.datetime(2019, 12, 31, 22, 0, tzinfo=dt.timezone.utc)),
                 (date, "value", dt.date(2020, 3, 4), dt.datetime(2020, 3, 4)),
                 (date, "value", dt.time(5, 6), dt.datetime(1, 1, 1, 5, 6))]
        for obj, name, value, expected in cases:
            with self.subTest(name, value=value):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, expected)
                self.assertIs(type(got), type(expected))
        self.gen.clear_calls()
        guid.value = u
        # the CLR reads the 16 bytes in the order of bytes_le
        self.assertEqual(self.gen.calls()[-1][2][-1], ("Guid", str(u)))
        # a record getter whose CLR side writes nothing gives the zeroed record
        self.gen.script(clr_class("Xmp.Types.Basic", "XmpDate", "67F8EF78"), "get_Value", value=None)
        self.gen.script(clr_class("Xmp.Types.Derived", "XmpGuid", "D3D2C783"), "get_Value",
                        value=None)
        self.assertEqual((date.value, guid.value), (dt.datetime(1, 1, 1), uuid.UUID(int=0)))
        self.gen.clear_scripts()
        refusals = [(rgb, "red", 256, OverflowError), (rgb, "red", True, TypeError),
                    (lab, "a", 2 ** 31, OverflowError), (rgb, "color_type", 2, TypeError),
                    (rgb, "mode", None, AttributeError), (real, "value", "1", TypeError),
                    (date, "value", "2020", TypeError), (guid, "value", "x", TypeError),
                    (event, "software_agent_name", "x", None)]
        for obj, name, value, error in refusals:
            with self.subTest(name, value=value):
                if error is None:
                    with self.assertRaises(AttributeError):
                        getattr(obj, name)
                    continue
                with self.assertRaises(error):
                    setattr(obj, name, value)

    def test_static_values_are_read_anew(self):
        t = xmp_type
        xmp = sys.modules[XMP]
        channel = t("schemas.xmpdm.AudioChannelType")
        self.gen.script(clr_class("Xmp.Schemas.XmpDm", "AudioChannelType", "F4D5729D"),
                        "getsa_Mono", new_object="Quarel.Ruzuvud.Xmp.Schemas.XmpDm.AudioChannelType")
        first, second = channel.mono, channel.mono
        self.assertIs(type(first), channel)
        self.assertIsNot(first, second)
        self.gen.script(clr_class("Xmp", "Namespaces", "67C71E4E"), "getsa_XmpDm",
                        value="http://ns.example/xmpDM/")
        self.assertEqual(xmp.Namespaces.XMP_DM, "http://ns.example/xmpDM/")
        self.gen.script(clr_class("Xmp", "Namespaces", "67C71E4E"), "getsa_XmpDm", value="other")
        self.assertEqual(xmp.Namespaces.XMP_DM, "other")
        self.assertIsNone(t("types.basic.XmpDate").ISO_8601_FORMAT)
        self.assertEqual(type(t("types.derived.RenditionClass").defined_values).__name__,
                         "_ArrayWrapper_CBE911FC")
        self.assertEqual(sorted(k for k in vars(t("types.complex.colorant.ColorantLab"))
                                if k.isupper()),
                         ["MAX_A", "MAX_B", "MAX_L", "MIN_A", "MIN_B", "MIN_L"])
        self.assertNotIn("set_mono", vars(channel))

    def test_packages_and_their_iteration(self):
        xmp = sys.modules[XMP]
        dc = xmp_type("schemas.dublincore.DublinCorePackage")()
        self.assertIsInstance(dc, xmp.XmpPackage)
        for call in (lambda: len(dc), lambda: dc["k"]):
            with self.assertRaises(TypeError):
                call()
        collection = xmp.XmpPackageBaseCollection()
        self.assertEqual(collection.count, 0)
        with self.assertRaises(TypeError):
            len(collection)
        self.assertEqual(type(collection.get_packages()).__name__, "_ArrayWrapper_4893859B")
        bare = xmp.XmpPackageBaseCollection.__new__(xmp.XmpPackageBaseCollection)
        self.gen.clear_calls()
        with self.assertRaises(Exception):
            iter(bare)
        self.assertEqual(self.entries(), [])
        for obj, value in ((dc, xmp.XmpArray(xmp.XmpArrayType.ORDERED)), (dc, xmp.LangAlt()),
                           (dc, None)):
            with self.subTest(type(value).__name__):
                self.gen.clear_calls()
                dc.set_value("k", value)
                self.assertEqual(self.entries()[-1][1], "call_000_SetValue")
        with self.assertRaises(TypeError):
            dc.set_value("k", xmp.XmpPacketWrapper())
        # a str as an array of strings is its characters
        self.gen.clear_calls()
        dc.set_subject_array("ab")
        self.assertEqual(self.gen.reads()[-1], [["a", "b"]])
        dc.set_xmp_type_value("k", None)
        with self.assertRaises(TypeError):
            dc.set_xmp_type_value("k", dc)

    def test_deletion_null_handles_and_repeated_use(self):
        xmp = sys.modules[XMP]
        t = xmp_type
        for obj, name in ((xmp.XmpPacketWrapper(), "meta"), (xmp.XmpTrailerPi(), "is_writable"),
                          (t("types.basic.XmpText")("x"), "value"),
                          (t("types.complex.resourceref.ResourceRef")(), "alternate_paths")):
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    delattr(obj, name)
        bare = xmp.LangAlt.__new__(xmp.LangAlt)
        self.gen.clear_calls()
        with self.assertRaises(Exception):
            bare.get_xml_value()
        self.assertEqual(self.entries(), [])

        def once():
            packet = xmp.XmpPacketWrapper(xmp.XmpHeaderPi(), xmp.XmpTrailerPi(), xmp.XmpMeta())
            packet.meta = xmp.XmpMeta()
            packet.meta
            packet.packages
            dc = t("schemas.dublincore.DublinCorePackage")()
            dc.set_subject(["a", "b"])
            dc.set_title(xmp.LangAlt("x"))
            packet.add_package(dc)
            packet.get_package("uri")
            font = t("types.complex.font.Font")("f")
            font.child_font_files = ["a"]
            font.child_font_files
            v = t("types.complex.version.Version")()
            v.version_event = t("types.complex.resourceevent.ResourceEvent")()
            v.version_event
            t("schemas.xmpdm.Time")(t("types.derived.Rational")(1, 2), 3).scale
            try:
                xmp.XmpArray(1)
            except TypeError:
                pass

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class XmpValidityTest(ExifValidityTest):

    def test_the_colorants_reach_the_value_base(self):
        lines = self.run_case(XMP_TYPE_BASE, "btp_CastAs", """
c = sys.modules["quarel.ruzuvud.xmp.types.complex.colorant"]
show("cmyk", lambda: c.ColorantCmyk())
show("cmyk-static", lambda: c.ColorantCmyk.COLOR_VALUE_MAX)
show("base", lambda: sys.modules["quarel.ruzuvud.xmp.types"].XmpTypeBase._type_of())
show("interface", lambda: sys.modules["quarel.ruzuvud.xmp.types"].IXmpType._type_of())
show("package", lambda: r.xmp.schemas.pdf.PdfPackage())
""")
        message = gb.missing_message(XMP_TYPE_BASE, "btp_CastAs")
        self.assertEqual(lines["cmyk"], [CHAINED, "TypeError: " + message])
        self.assertEqual(lines["cmyk-static"], [CHAINED, "TypeError: " + message])
        self.assertEqual(lines["base"], [message, "None"])
        self.assertEqual(lines["interface"], ["ok"])
        self.assertEqual(lines["package"], ["ok"])

    def test_the_packages_reach_the_package_base(self):
        lines = self.run_case(XMP_PACKAGE, "get_Prefix", """
show("dublincore", lambda: r.xmp.schemas.dublincore.DublinCorePackage())
show("photoshop-static", lambda: r.xmp.schemas.photoshop.PhotoshopPackage.URGENCY_MAX)
show("collection", lambda: r.xmp.XmpPackageBaseCollection())
""")
        message = gb.missing_message(XMP_PACKAGE, "get_Prefix")
        self.assertEqual(lines["dublincore"], [CHAINED, "TypeError: " + message])
        self.assertEqual(lines["photoshop-static"], [CHAINED, "TypeError: " + message])
        self.assertEqual(lines["collection"], ["ok"])

    def test_the_collection_consults_the_typed_enumerable(self):
        lines = self.run_case(TYPED_ITERABLE, "GetEnumerator", """
show("collection", lambda: r.xmp.XmpPackageBaseCollection())
show("package", lambda: r.xmp.schemas.pdf.PdfPackage())
""")
        self.assertEqual(lines["collection"][0], CHAINED)
        self.assertIn(TYPED_ITERABLE, lines["collection"][1])
        self.assertEqual(lines["package"], ["ok"])


MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR


@fs.needs_seams
class MetadataConstructionFailureTest(unittest.TestCase):

    def test_each_step_reports_its_code_and_a_second_import_builds_everything(self):
        again = """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
print("second:", int(r.exif.ExifProperties.GPSDOP), r.exif.JpegExifData.MAX_EXIF_SEGMENT_SIZE,
      r.exif.enums.ExifFlash.NOFLASH.name)
"""
        cases = [
            ("create:quarel.ruzuvud.exif.enums", [MODULE % (-1003, "quarel.ruzuvud.exif.enums")]),
            ("child:enums", [MODULE % (-1002, "quarel.ruzuvud.exif,quarel.ruzuvud.exif.enums")]),
            ("enum:ExifColorSpace", [TYPE % (-1013, "quarel.ruzuvud.exif.enums.ExifColorSpace")]),
            ("enum:ExifProperties", [TYPE % (-1013, "quarel.ruzuvud.exif.ExifProperties")]),
            ("enum.add:ExifYCbCrPositioning",
             [TYPE % (-1014, "quarel.ruzuvud.exif.enums,"
                      "quarel.ruzuvud.exif.enums.ExifYCbCrPositioning")]),
            ("ready:quarel.ruzuvud.exif.MakerNote", [TYPE % (-1015, "quarel.ruzuvud.exif.MakerNote")]),
            ("interfaces:IHasJpegExifData",
             [TYPE % (-1017, "quarel.ruzuvud.exif.IHasJpegExifData")]),
            ("static:MAX_EXIF_SEGMENT_SIZE",
             [TYPE % (-1020, "quarel.ruzuvud.exif.JpegExifData,MAX_EXIF_SEGMENT_SIZE")]),
            ("package:quarel.ruzuvud.exif.enums", [MODULE % (-1022, "quarel.ruzuvud.exif.enums")]),
            ("child:schemas", [MODULE % (-1002, "quarel.ruzuvud.xmp,quarel.ruzuvud.xmp.schemas")]),
            # a failing child reports for itself alone
            ("create:quarel.ruzuvud.xmp.schemas.dicom",
             [MODULE % (-1003, "quarel.ruzuvud.xmp.schemas.dicom")]),
            ("enum:ColorMode", [TYPE % (-1013, "quarel.ruzuvud.xmp.schemas.photoshop.ColorMode")]),
            ("enum:ProjectType", [TYPE % (-1013, "quarel.ruzuvud.xmp.schemas.xmpdm.ProjectType")]),
            ("static:ISO_8601_FORMAT",
             [TYPE % (-1020, "quarel.ruzuvud.xmp.types.basic.XmpDate,ISO_8601_FORMAT")]),
            ("static:mono",
             [TYPE % (-1020, "quarel.ruzuvud.xmp.schemas.xmpdm.AudioChannelType,mono")]),
        ]
        fs.assert_seam_reports(self, cases, then=again, returncode=None,
                               second="second: 11 0 NOFLASH")


if __name__ == "__main__":
    unittest.main()
