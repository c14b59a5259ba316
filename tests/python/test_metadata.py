"""The EXIF and XMP metadata modules: structure against the model, overload
and conversion tables, the validity chains, construction failures through
the seams, and repeated use without leaks."""
import datetime
import gc
import os
import sys
import textwrap
import unittest

import support
import test_generated_anatomy as ga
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
CHAINED = "one or more refereced type is not initialized"


class ExifStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        model = gm.load_model()
        cls.modules = dict((m["name"], m) for m in model["modules"])
        cls.types = dict((t["python"], t) for t in model["types"])
        cls.enums = dict((e["python"], e) for e in model["enums"])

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


class ExifCallTest(ga.GeneratedTestCase):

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
        self.assertNotIn("MAX_EXIF_SEGMENT_SIZE", vars(self.exif.ExifData))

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

        once()
        gc.collect()
        live = self.control.handle_counts()["live"]
        for _ in range(20):
            once()
        gc.collect()
        self.assertEqual(self.control.handle_counts()["live"], live)


class ExifValidityTest(unittest.TestCase):
    """Each case in a fresh interpreter with one entry point missing."""

    SCRIPT = """
        import quarel_standin
        quarel_standin.set_missing(%r, %r)
        import quarel.ruzuvud as r
        from quarel.ruzuvud import exif
        def show(label, call):
            try:
                call()
                print(label, "| ok")
            except TypeError as e:
                cause = e.__cause__
                print(label, "|", e, "|", cause if cause is None else "%%s: %%s" %% (
                    type(cause).__name__, cause))
    """

    def run_case(self, clr, entry, cases):
        res = support.run_python(textwrap.dedent(self.SCRIPT % (clr, entry)) + cases)
        self.assertEqual(res.returncode, 0, res)
        return dict((line.split(" | ")[0], line.split(" | ")[1:])
                    for line in res.stdout.splitlines())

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


SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])
LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (%d)"
MODULE = "ImportError: Module initialization internal error (%d) <%s>"
TYPE = "ImportError: Type initialization internal error (%d) <%s>"


@unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")
class MetadataConstructionFailureTest(unittest.TestCase):

    def run_seam(self, point, code=""):
        env = {"RZV_TEST_FAIL": point,
               "PYTHONPATH": os.pathsep.join([SEAMS_DIR] +
                                             os.environ["PYTHONPATH"].split(os.pathsep)[1:])}
        return support.import_chain(env=env, epilogue=code)

    def test_each_step_reports_its_code_and_a_second_import_builds_everything(self):
        inj = "MemoryError: injected failure: %s"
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
        ]
        for point, reports in cases:
            with self.subTest(point):
                res, chain = self.run_seam(point, again)
                self.assertEqual(chain[:len(reports) + 2], [LOAD % -1006] + reports + [inj % point],
                                 res)
                self.assertIn("second: 11 0 NOFLASH", res.stdout, res)


if __name__ == "__main__":
    unittest.main()
