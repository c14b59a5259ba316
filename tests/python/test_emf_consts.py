"""The EMF constants module: its 37 enumerations in creation order, their
bases and widths, the shared and negative values, the unsigned widths on the
way back from the CLR, and a failed creation during the import."""
import enum
import sys
import textwrap
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

MODULE = "quarel.ruzuvud.fileformats.emf.emf.consts"
CLR_PREFIX = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_Emf.WrpNs_Consts."
              "WrpCs_")

# Creation order, with the flag enumerations marked.
ORDER = """EmfArcDirection EmfArmStyle EmfBackgroundMode EmfColorAdjustmentEnum
EmfColorMatchToTarget EmfColorSpace EmfContrast EmfDibColors EmfEmrComment
EmfExtTextOutOptions* EmfFamilyType EmfFloodFill EmfFormatSignature EmfGradientFill
EmfGraphicsMode EmfHatchStyle EmfIcmMode EmfIlluminant EmfLetterform EmfLogFontWeight
EmfMapMode EmfMetafileVersion EmfMidLine EmfModifyWorldTransformMode EmfPenStyle*
EmfPointEnum* EmfPolygonFillMode EmfProportion EmfRecordType EmfRegionMode EmfSerifStyle
EmfSerifType EmfStockObject EmfStretchMode EmfStrokeVariation EmfWeight EmfXHeight""".split()

BYTE = {"EmfArmStyle", "EmfContrast", "EmfFamilyType", "EmfLetterform", "EmfMidLine",
        "EmfPointEnum", "EmfProportion", "EmfSerifStyle", "EmfStrokeVariation", "EmfWeight",
        "EmfXHeight"}
NO_CONVERTERS = {"EmfMetafileVersion", "EmfSerifType", "EmfStockObject"}


def clr_class(cls):
    """The CLR wrapper class of an enumeration of the module."""
    return next(e["clr_class"] for e in gm.load_model()["enums"]
                if e["module"] == MODULE and e["name"] == cls.__name__)


class StructureTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = sys.modules[MODULE]

    def test_the_module_holds_the_enumerations_in_creation_order(self):
        names = [n for n in vars(self.m) if not n.startswith("__")]
        self.assertEqual(names, [n.rstrip("*") for n in ORDER])
        self.assertEqual(self.m.__package__, "quarel.ruzuvud.fileformats.emf.emf")
        self.assertIsNone(self.m.__doc__)
        self.assertFalse(hasattr(self.m, "__path__"))
        self.assertIs(self.r.fileformats.emf.emf.consts, self.m)

    def test_bases_widths_and_converters(self):
        model = dict((e["name"], e) for e in gm.load_model()["enums"] if e["module"] == MODULE)
        for entry in ORDER:
            name, flags = entry.rstrip("*"), entry.endswith("*")
            with self.subTest(name):
                cls = getattr(self.m, name)
                self.assertEqual(issubclass(cls, enum.IntFlag), flags)
                self.assertTrue(issubclass(cls, enum.IntEnum if not flags else enum.IntFlag))
                self.assertEqual((cls.__module__, cls.__qualname__), (MODULE, name))
                e = model[name]
                width = ("Byte" if name in BYTE else
                         "UInt32" if name == "EmfEmrComment" else "Int32")
                self.assertEqual(e["underlying"], width)
                self.assertEqual(e["converters"]["to_clr"], name not in NO_CONVERTERS)
                self.assertEqual(e["converters"]["to_py"], name not in NO_CONVERTERS)
                self.assertTrue(e["clr_class"].startswith(CLR_PREFIX + name[:8] + "_"))

    def test_names_as_written_and_shared_values(self):
        m = self.m
        pen = m.EmfPenStyle
        self.assertIs(pen(0), pen.PS_COSMETIC)
        for alias in ("PS_ENDCAP_ROUND", "PS_JOIN_ROUND", "PS_SOLID"):
            self.assertIs(pen[alias], pen.PS_COSMETIC)
        self.assertEqual((len(pen.__members__), len(set(pen.__members__.values()))), (21, 18))
        self.assertEqual(list(pen.__members__)[-4:],
                         ["STYLE_MASK", "END_CAP_MASK", "JOIN_MASK", "TYPE_MASK"])
        weight = m.EmfLogFontWeight
        self.assertEqual([w.name for w in weight],
                         ["FW_DONTCARE", "FW_THIN", "FW_EXTRALIGHT", "FW_LIGHT", "FW_NORMAL",
                          "FW_MEDIUM", "FW_SEMIBOLD", "FW_BOLD", "FW_EXTRABOLD", "FW_BLACK"])
        self.assertEqual(len(weight.__members__), 15)
        self.assertIs(weight.FW_HEAVY, weight.FW_BLACK)
        stock = m.EmfStockObject
        self.assertEqual((stock.WHITE_BRUSH, stock.DC_PEN), (-2 ** 31, -2147483629))
        self.assertNotIn(-2 ** 31 + 9, [s.value for s in stock])
        self.assertEqual(m.EmfEmrComment.EMR_COMMENT_WINDOWS_METAFILE, 0x80000001)
        self.assertEqual(m.EmfFormatSignature.ENHMETA_SIGNATURE, 0x464D4520)
        self.assertEqual(m.EmfPointEnum.MOVETO, m.EmfPointEnum.LINETO | m.EmfPointEnum.BEZIERTO)
        self.assertEqual([s.name for s in m.EmfSerifType], [s.name for s in m.EmfSerifStyle])
        self.assertEqual(m.EmfArcDirection(1).name, "AD_COUNTERCLOCKWISE")

    def test_the_record_types(self):
        rt = self.m.EmfRecordType
        values = [r.value for r in rt]
        self.assertEqual(len(values), 119)
        self.assertEqual(values, sorted(set(range(1, 123)) - {69, 107, 117}))
        self.assertEqual((rt.EMR_EOF, rt.EMR_CREATECOLORSPACEW, rt(70).name), (14, 122, "EMR_COMMENT"))
        for missing in (0, 69, 107, 117, 123):
            with self.subTest(missing), self.assertRaises(ValueError):
                rt(missing)


class ClrValueTest(gcase.GeneratedTestCase):
    """A value the CLR writes becomes a member through the enumeration's own
    width: unsigned widths are never sign-extended, flags combine, and the
    enumerations without converters make the member themselves."""

    def test_cast_results_by_width(self):
        m = sys.modules[MODULE]
        pto = m.EmfExtTextOutOptions
        pe = m.EmfPointEnum
        cases = [
            (m.EmfEmrComment, 0x80000001, m.EmfEmrComment.EMR_COMMENT_WINDOWS_METAFILE),
            (m.EmfFormatSignature, 0x464D4520, m.EmfFormatSignature.ENHMETA_SIGNATURE),
            (m.EmfStockObject, -2 ** 31, m.EmfStockObject.WHITE_BRUSH),
            (m.EmfSerifType, 8, m.EmfSerifType.PAN_SERIF_BONE),
            (m.EmfMetafileVersion, 0x10000, m.EmfMetafileVersion.META_FORMAT_ENHANCED),
            (m.EmfLogFontWeight, 400, m.EmfLogFontWeight.FW_NORMAL),
            (pto, 6, pto.ETO_OPAQUE | pto.ETO_CLIPPED),
            (pe, 3, pe.CLOSEFIGURE | pe.LINETO),
            (m.EmfArmStyle, 200, ValueError),
            (m.EmfColorAdjustmentEnum, 3, ValueError),
            (m.EmfRecordType, 69, ValueError),
        ]
        for cls, out, expected in cases:
            with self.subTest(cls.__name__, out=out):
                self.gen.script(clr_class(cls), "btp_CastTo", 1, outs=[out], count=1)
                boxed = list(cls)[0]._as_uni_enum()
                if expected is ValueError:
                    with self.assertRaises(ValueError):
                        cls._cast_to(boxed)
                    continue
                result = cls._cast_to(boxed)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.value, expected)
                self.assertIs(type(result.value), cls)
                if expected in list(cls):
                    self.assertIs(result.value, expected)

    def test_members_reach_the_clr_as_their_width(self):
        m = sys.modules[MODULE]
        cases = [(m.EmfEmrComment.EMR_COMMENT_WINDOWS_METAFILE, 0x80000001),
                 (m.EmfStockObject.DC_PEN, -2147483629),
                 (m.EmfWeight.PAN_WEIGHT_NORD, 11),
                 (m.EmfPenStyle.PS_SOLID, 0)]
        for member, sent in cases:
            with self.subTest(member.name):
                boxed = member._as_uni_enum()
                self.assertEqual((boxed.type_name, boxed.value),
                                 ("Quarel.Ruzuvud.FileFormats.Emf.Emf.Consts." +
                                  type(member).__name__, sent))


@fs.needs_seams
class CreationFailureTest(unittest.TestCase):

    def test_a_failed_enumeration_fails_the_import_with_its_full_name(self):
        code = textwrap.dedent("""
            try:
                import quarel.ruzuvud
            except ImportError as e:
                chain = []
                while e is not None:
                    chain.append(str(e))
                    e = e.__cause__ or e.__context__
                print(any("(-1013) <%s.EmfExtTextOutOptions>" in c for c in chain))
            import sys
            print(sorted(n for n in sys.modules if n.endswith("emf.consts")))
        """ % MODULE)
        res = support.run_python(code, env=fs.seams_env("enum:EmfExtTextOutOptions"))
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), ["True", "[]"])


if __name__ == "__main__":
    unittest.main()
