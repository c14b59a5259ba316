"""The root module as a whole: its attributes in construction order, each of
its 88 types against the construction table (base, markers, interface sets,
registry entry, static members), the tree of child modules, and an import
that binds nothing of the CLR."""
import unittest

import support

CLASS, STATIC, STRUCT, IFC = "class", "static class", "struct", "interface"

# (Python name, kind, wrapped base, interface sets, has static members), in
# construction order.
TYPES = [
    ('Blend', CLASS, None, '', False),
    ('Brush', CLASS, 'DisposableObject', '_IDisposableWrapper', False),
    ('BuildVersionInfo', STATIC, None, '', True),
    ('Cache', STATIC, None, '', True),
    ('CmykColor', STRUCT, None, '', True),
    ('CmykColorHelper', STATIC, None, '', False),
    ('Color', STRUCT, None, '', True),
    ('ColorBlend', CLASS, None, '', False),
    ('ColorMap', CLASS, None, '', False),
    ('ColorMatrix', CLASS, None, '', True),
    ('ColorPalette', CLASS, None, 'IColorPalette', False),
    ('ColorPaletteHelper', STATIC, None, '', False),
    ('ColorTranslator', STATIC, None, '', False),
    ('CustomLineCap', CLASS, None, '', False),
    ('DataStreamSupporter', CLASS, 'DisposableObject', '_IDisposableWrapper', False),
    ('DisposableObject', CLASS, None, '_IDisposableWrapper', False),
    ('EmbeddedImage', CLASS, 'DisposableObject', '_IDisposableWrapper', False),
    ('Figure', CLASS, 'ObjectWithBounds', '', False),
    ('FileStreamContainer', CLASS, 'StreamContainer', '_IDisposableWrapper', False),
    ('Font', CLASS, None, '', False),
    ('FontSettings', STATIC, None, '', True),
    ('Graphics', CLASS, None, '', False),
    ('GraphicsPath', CLASS, 'ObjectWithBounds', '', False),
    ('IAdvancedBufferProcessor', IFC, None, 'IBufferProcessor', False),
    ('IAnimationFrame', IFC, None, '', False),
    ('IBufferProcessor', IFC, None, '', False),
    ('IColorConverter', IFC, None, '', False),
    ('IColorPalette', IFC, None, '', False),
    ('IHasMetadata', IFC, None, '', False),
    ('IImageCreator', IFC, None, '', False),
    ('IImageCreatorDescriptor', IFC, None, 'IImageDescriptor', False),
    ('IImageDescriptor', IFC, None, '', False),
    ('IImageExporter', IFC, None, '', False),
    ('IImageExporterDescriptor', IFC, None, 'IImageDescriptor', False),
    ('IImageLoader', IFC, None, '', False),
    ('IImageLoaderDescriptor', IFC, None, 'IImageDescriptor', False),
    ('IIndexedColorConverter', IFC, None, '', False),
    ('IKeyedObject', IFC, None, '', False),
    ('IMultipageImage', IFC, None, '', False),
    ('IMultipageImageExt', IFC, None, 'IMultipageImage', False),
    ('IObjectWithBounds', IFC, None, '', False),
    ('IOrderedShape', IFC, None, '', False),
    ('IPartialArgb32PixelLoader', IFC, None, '', False),
    ('IPartialArgb64PixelLoader', IFC, None, 'IPartialArgb32PixelLoader', False),
    ('IPartialPixelLoader', IFC, None, '', False),
    ('IPartialRawDataLoader', IFC, None, '', False),
    ('IRasterImageArgb32PixelLoader', IFC, None, 'IRasterImageRawDataLoader', False),
    ('IRasterImageArgb64PixelLoader', IFC, None, 'IRasterImageRawDataLoader', False),
    ('IRasterImagePixelLoader', IFC, None, 'IRasterImageRawDataLoader', False),
    ('IRasterImageRawDataLoader', IFC, None, '', False),
    ('Image', CLASS, 'DataStreamSupporter', 'IObjectWithBounds _IDisposableWrapper', False),
    ('ImageAttributes', CLASS, None, '', False),
    ('ImageCreatorsRegistry', STATIC, None, '', True),
    ('ImageExportersRegistry', STATIC, None, '', True),
    ('ImageLoadersRegistry', STATIC, None, '', True),
    ('ImageOptionsBase', CLASS, 'DisposableObject', 'IHasXmpData IHasMetadata _IDisposableWrapper', False),
    ('ImageResizeSettings', CLASS, None, '', False),
    ('IntRange', CLASS, None, '', False),
    ('LoadOptions', CLASS, None, '', False),
    ('Matrix', CLASS, None, '', True),
    ('NonGenericDictionary', CLASS, None, '_IColWrapper _IterableWrapper', False),
    ('NonGenericList', CLASS, None, '_IListWrapper _IColWrapper _IterableWrapper', False),
    ('ObjectWithBounds', CLASS, None, '', False),
    ('OpenTypeFontsCache', STATIC, None, '', False),
    ('Pen', CLASS, 'TransparencySupporter', '', False),
    ('PixelDataFormat', CLASS, None, '', True),
    ('Point', STRUCT, None, '', True),
    ('PointF', STRUCT, None, '', True),
    ('RasterCachedImage', CLASS, 'RasterImage', 'IObjectWithBounds IRasterImageArgb32PixelLoader IRasterImageRawDataLoader IHasXmpData IHasMetadata _IDisposableWrapper', False),
    ('RasterCachedMultipageImage', CLASS, 'RasterCachedImage', 'IObjectWithBounds IRasterImageArgb32PixelLoader IRasterImageRawDataLoader IHasXmpData IHasMetadata IMultipageImage _IDisposableWrapper', False),
    ('RasterImage', CLASS, 'Image', 'IObjectWithBounds IRasterImageArgb32PixelLoader IRasterImageRawDataLoader IHasXmpData IHasMetadata _IDisposableWrapper', False),
    ('RawDataSettings', CLASS, None, '', False),
    ('Rectangle', STRUCT, None, '', True),
    ('RectangleF', STRUCT, None, '', True),
    ('Region', CLASS, None, '', False),
    ('RemoveBackgroundSettings', CLASS, None, '', False),
    ('ResolutionSetting', CLASS, None, '', False),
    ('Shape', CLASS, 'ObjectWithBounds', '', False),
    ('ShapeSegment', CLASS, None, '', False),
    ('Size', STRUCT, None, '', True),
    ('SizeF', STRUCT, None, '', True),
    ('Source', CLASS, None, '', False),
    ('SplitStreamContainer', CLASS, 'StreamContainer', '_IDisposableWrapper', False),
    ('StreamContainer', CLASS, 'DisposableObject', '_IDisposableWrapper', True),
    ('StringFormat', CLASS, 'DisposableObject', '_IDisposableWrapper', True),
    ('TransparencySupporter', CLASS, None, '', False),
    ('VectorImage', CLASS, 'Image', 'IObjectWithBounds IObjectWithSizeF _IDisposableWrapper', False),
    ('VectorMultipageImage', CLASS, 'VectorImage', 'IObjectWithBounds IObjectWithSizeF IMultipageImage _IDisposableWrapper', False),
]

INTEROP = ("_IDisposableWrapper", "_IColWrapper", "_IterableWrapper", "_IListWrapper")
FOREIGN = {"IHasXmpData": "xmp", "IObjectWithSizeF": "interfaces"}

ENUM_NAMES = (
    "AnimationDisposalMethods CacheType CharacterSet ColorAdjustType ColorChannelFlag "
    "ColorCompareMethod ColorMatrixFlag ColorQuantizationMethod CompositingQuality DashCap "
    "DashStyle DataRecoveryMode DitheringMethod DitheringMethods FileFormat FillMode FontStyle "
    "GraphicsUnit HatchStyle HotkeyPrefix ImageFilterType InterpolationMode KnownColor LineCap "
    "LineJoin MatrixOrder PaletteMiningMethod PdfComplianceVersion PenAlignment PenType "
    "PixelFormat ProcessingType ResizeType ResolutionUnit RotateFlipType SeekOrigin "
    "SmoothingMode StringAlignment StringDigitSubstitute StringFormatFlags StringTrimming "
    "TextRenderingHint WarpMode WrapMode").split()

# The module tree: (attribute, package?, children) in construction order.
LEAF = ()


def _leaves(names):
    return [(n, LEAF) for n in names.split()]


# The format packages that hold element types of the typed arrays so far.
FORMAT_PACKAGES = {
    "bmp": _leaves("structures"),
    "cdr": _leaves("const enum objects types"),
    "cmx": [("objectmodel", _leaves("enums specs styles"))],
    "core": _leaves("vectorpaths"),
    "dng": _leaves("decoder"),
    "gif": _leaves("blocks"),
    "emf": [("dtyp", _leaves("commondatastructures")), ("emf", _leaves("consts objects records")),
            ("emfplus", _leaves("consts objects records")), ("emfspool", _leaves("records")),
            ("graphics", LEAF)],
    "eps": _leaves("consts"),
    "opendocument": [("enums", LEAF), ("objects", _leaves("brush font graphic pen"))],
    "svg": _leaves("graphics"),
    "tiff": [("enums", LEAF), ("filemanagement", _leaves("bigtiff")), ("instancefactory", LEAF),
             ("pathresources", LEAF), ("tifftagtypes", LEAF)],
    "wmf": [("consts", LEAF), ("graphics", LEAF), ("objects", _leaves("escaperecords"))],
}
TREE = [
    ("orvbuilder", [("dib", LEAF)]),
    ("asynctask", LEAF), ("brushes", LEAF), ("dithering", LEAF),
    ("exif", [("enums", LEAF)]),
    ("extensions", LEAF),
    ("fileformats", [(n, FORMAT_PACKAGES.get(n, LEAF)) for n in
                     "apng avif bigtiff bmp cdr cmx core dicom djvu dng emf eps gif ico jpeg "
                     "jpeg2000 opendocument pdf png psd svg tga tiff webp wmf".split()]),
    ("imagefilters", [("complexutils", LEAF), ("convolution", LEAF), ("filteroptions", LEAF)]),
    ("imageloadoptions", LEAF), ("imageoptions", LEAF), ("interfaces", LEAF),
    ("magicwand", [("imagemasks", LEAF)]),
    ("masking", [("options", LEAF), ("result", LEAF)]),
    ("memorymanagement", LEAF), ("multithreading", LEAF), ("palettehelper", LEAF),
    ("progressmanagement", LEAF), ("shapesegments", LEAF), ("shapes", LEAF), ("sources", LEAF),
    ("watermark", [("options", LEAF)]),
    ("xmp", [("schemas", [(m, LEAF) for m in ("dicom", "dublincore", "pdf", "photoshop",
                                              "xmpbaseschema", "xmpdm", "xmpmm", "xmprm")]),
             ("types", [("basic", LEAF),
                        ("complex", [(m, LEAF) for m in ("colorant", "dimensions", "font",
                                                         "resourceevent", "resourceref",
                                                         "thumbnail", "version")]),
                        ("derived", LEAF)])]),
]


def own_names(module):
    return [k for k in vars(module) if not k.startswith("__")]


class RootModuleTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        import quarel_standin
        cls.r = r
        cls.sc = quarel_standin

    def interface(self, name):
        if name in INTEROP:
            return getattr(self.r._wrpgen._interop, name)
        if name in FOREIGN:
            return getattr(getattr(self.r, FOREIGN[name]), name)
        return getattr(self.r, name)

    def test_attributes_in_construction_order(self):
        # in a fresh interpreter: other tests may rebind attributes of the module
        res = support.run_python("""
            import quarel.ruzuvud as r
            keys = list(vars(r))
            print(" ".join(k for k in keys if not k.startswith("__")))
            print(keys.index("VectorMultipageImage") < keys.index("__path__"))
            print(r.__package__, r.__path__)
        """)
        self.assertEqual(res.returncode, 0, res)
        names, path_last, package = res.stdout.splitlines()
        expected = (["get_pyinstaller_hook_dirs", "_FieldDescrType", "_MixMethodDescrType"] +
                    [c for c, _ in TREE] + ENUM_NAMES + [t[0] for t in TYPES] +
                    ["_wrpgen", "_ModuleVersionType", "VERSION",
                     "_BACKWARD_COMPATIBILITY_THRESHOLD"])
        self.assertEqual(names.split(), expected)
        self.assertEqual((path_last, package), ("True", "quarel.ruzuvud []"))

    def test_each_type_against_the_table(self):
        for name, kind, base, interfaces, statics in TYPES:
            with self.subTest(name):
                t = getattr(self.r, name)
                own = vars(t)
                self.assertEqual(t.__module__ + "." + t.__name__, "quarel.ruzuvud." + name)
                self.assertIs(t.__bases__[0], getattr(self.r, base) if base else object)
                self.assertIs(own["_quarel_clr_host"], Ellipsis if kind == STRUCT else None)
                self.assertIs(own["_quarel_clr_castable_obj"], None)
                if interfaces:
                    expected = set(self.interface(i) for i in interfaces.split())
                    self.assertEqual(own["_additional_interfaces"], expected)
                    self.assertEqual(own["_implicit_interfaces"], expected)
                else:
                    self.assertNotIn("_additional_interfaces", own)
                    self.assertNotIn("_implicit_interfaces", own)
                # static members are installed after the markers
                keys = list(own)
                after = keys[max(keys.index("_quarel_clr_host"),
                                 keys.index("_quarel_clr_castable_obj")) + 1:]
                self.assertEqual(bool(after), statics, after)
                for key in after:
                    self.assertIn(type(own[key]).__name__,
                                  ("_FieldDescrType", "_MixMethodDescrType"))

    def test_the_registry_resolves_every_clr_name(self):
        for name, kind, _, _, _ in TYPES:
            with self.subTest(name):
                clr = "Quarel.Ruzuvud." + name
                w = self.sc.clr_write("tpo", self.sc.create_object(clr), self.sc.type_id(clr))
                self.assertIs(type(w), getattr(self.r, name))

    def test_enumerations_are_neither_registered_nor_host_marked(self):
        for name in ENUM_NAMES:
            with self.subTest(name):
                e = getattr(self.r, name)
                self.assertNotIn("_quarel_clr_host", vars(e))
                clr = "Quarel.Ruzuvud." + name
                with self.assertRaisesRegex(TypeError, "unknown wrapper type"):
                    self.sc.clr_write("tpo", self.sc.create_object(clr, 0), self.sc.type_id(clr))

    def test_the_module_tree(self):
        def walk(module, full, children, package):
            self.assertEqual(module.__name__, full)
            if children:
                self.assertEqual(module.__package__, full)
                self.assertEqual(module.__path__, [])
            else:
                self.assertEqual(module.__package__, package)
                self.assertFalse(hasattr(module, "__path__"))
            self.assertEqual(own_names(module)[:len(children)], [c for c, _ in children])
            for name, grand in children:
                walk(getattr(module, name), full + "." + name, grand, full)
        for name, children in TREE:
            with self.subTest(name):
                walk(getattr(self.r, name), "quarel.ruzuvud." + name, children, "quarel.ruzuvud")

    def test_foreign_interfaces_live_in_their_own_modules(self):
        for name, module in FOREIGN.items():
            with self.subTest(name):
                t = getattr(getattr(self.r, module), name)
                self.assertEqual(t.__module__, "quarel.ruzuvud." + module)
                self.assertNotIn(name, vars(self.r))


@support.standin_only(support.LOOKUP_LOG)
class ImportBindsNothingTest(unittest.TestCase):

    def test_no_delegate_of_a_wrapped_type_or_enumeration_at_import(self):
        res = support.run_python("""
            import quarel_standin as sc
            import quarel.ruzuvud as r
            bound = sorted(set(l[1] for l in sc.delegate_lookups() if "WrpCs_" in l[1]))
            print(len(bound), bound[:3])
            r.RotateFlipType._type_of()
            print(sorted(set(l[2] for l in sc.delegate_lookups() if "RotateFl" in l[1])))
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), [
            "0 []", "['btp_AsUniEnum', 'btp_CastAs', 'btp_CastTo', 'btp_GetType', "
            "'btp_IsAssignable', 'btp_ReInterpretObj', 'btp_TypeOf']"])


class CapsuleImportTest(unittest.TestCase):

    def test_a_missing_reflection_capsule_stops_before_the_io_sibling(self):
        for omit in ("_C_APIT_Object", "_C_APIT_Enum", "_C_APIT_Type"):
            with self.subTest(omit):
                res = support.run_python("""
                    import sys
                    import quarel.mirrorlib
                    before = sys.getrefcount(sys.modules["quarel.mirrorlib"])
                    for _ in range(5):
                        try:
                            import quarel.ruzuvud
                        except ImportError as e:
                            text = str(e.__cause__)
                    print(text)
                    print("quarel.streamlib" in sys.modules,
                          sys.getrefcount(sys.modules["quarel.mirrorlib"]) - before)
                """, env={"QUAREL_STANDIN_MIRRORLIB_OMIT": omit})
                self.assertEqual(res.returncode, 0, res)
                self.assertEqual(res.stdout.splitlines(), [
                    "can't import capsule 'quarel.mirrorlib.%s'" % omit, "False 0"])

    def test_an_import_after_the_io_sibling_was_missing_succeeds(self):
        res = support.run_python("""
            import sys
            blocked = {"quarel.streamlib": None}
            sys.modules.update(blocked)   # importing it fails
            try:
                import quarel.ruzuvud
            except ImportError as e:
                print(e)
            del sys.modules["quarel.streamlib"]
            import quarel.ruzuvud as r
            print(r.RotateFlipType.ROTATE_90_FLIP_X._as_uni_enum().value,
                  r.RotateFlipType._type_of().full_name)
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), [
            "One or more errors occurred while loading the module 'quarel.ruzuvud' (-1009)",
            "5 Quarel.Ruzuvud.RotateFlipType"])


if __name__ == "__main__":
    unittest.main()
