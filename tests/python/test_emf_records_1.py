"""The EMF record base and the header, control, OpenGL, escape and comment
records: the constructor lists and the order of their candidates, the
declared types of static results, the validity chains from the record base,
the nested comment identifier enumerations, the module's construction
failures, and handles that stay steady over failed and repeated
constructions."""
import enum
import gc
import struct
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_model as gm

MODULE = "quarel.ruzuvud.fileformats.emf.emf.records"
CLR_NS = "Quarel.Ruzuvud.FileFormats.Emf.Emf.Records."
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
WRAPPERS = ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Emf.WrpNs_Emf.WrpNs_Records."
            "WrpCs_")
COMMENT_ENUM = MODULE + ".EmfCommentRecordType.CommentIdentifierEnum"
SPOOL_ENUM = MODULE + ".EmfCommentEmfSpool.EmfSpoolRecordIdentifierEnum"

# The record classes of this family, in the module's order, with their kind:
# "abstract" has no public constructor.
ROWS = [
    ("EmfComment", "class"), ("EmfCommentBeginGroup", "class"), ("EmfCommentEmfPlus", "class"),
    ("EmfCommentEmfSpool", "class"), ("EmfCommentEndGroup", "class"),
    ("EmfCommentMultiFormats", "class"), ("EmfCommentPublicRecordType", "abstract"),
    ("EmfCommentRecordType", "abstract"), ("EmfCommentWindowsMetaFile", "class"),
    ("EmfControlRecordType", "abstract"), ("EmfDrawEscape", "class"), ("EmfEof", "class"),
    ("EmfEscapeRecordType", "abstract"), ("EmfExtEscape", "class"),
    ("EmfGlsBoundedRecord", "class"), ("EmfGlsRecord", "class"), ("EmfMetafileHeader", "class"),
    ("EmfMetafileHeaderExtension1", "class"), ("EmfMetafileHeaderExtension2", "class"),
    ("EmfNamedEscape", "class"), ("EmfOpenGlRecordType", "abstract"), ("EmfRecord", "class"),
]

# Python bases: the chains end in EmfRecord, then MetaObject.
BASES = {
    "EmfRecord": "MetaObject", "EmfMetafileHeader": "EmfRecord",
    "EmfMetafileHeaderExtension1": "EmfMetafileHeader",
    "EmfMetafileHeaderExtension2": "EmfMetafileHeaderExtension1",
    "EmfControlRecordType": "EmfRecord", "EmfEof": "EmfControlRecordType",
    "EmfOpenGlRecordType": "EmfRecord", "EmfGlsRecord": "EmfOpenGlRecordType",
    "EmfGlsBoundedRecord": "EmfOpenGlRecordType", "EmfEscapeRecordType": "EmfRecord",
    "EmfDrawEscape": "EmfEscapeRecordType", "EmfExtEscape": "EmfEscapeRecordType",
    "EmfNamedEscape": "EmfEscapeRecordType", "EmfCommentRecordType": "EmfRecord",
    "EmfComment": "EmfCommentRecordType", "EmfCommentPublicRecordType": "EmfCommentRecordType",
    "EmfCommentEmfPlus": "EmfCommentRecordType", "EmfCommentEmfSpool": "EmfCommentRecordType",
    "EmfCommentBeginGroup": "EmfCommentPublicRecordType",
    "EmfCommentEndGroup": "EmfCommentPublicRecordType",
    "EmfCommentMultiFormats": "EmfCommentPublicRecordType",
    "EmfCommentWindowsMetaFile": "EmfCommentPublicRecordType",
}


def clr_class(name):
    """The CLR wrapper class of a type of the records module."""
    return fs.clr_class(MODULE + "." + name)


class RecordTestCase(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = sys.modules[MODULE]

    def record(self, name="EmfRecord"):
        return self.gen.instance(getattr(self.m, name), CLR_NS + name)

    def entry(self):
        """(class simple name, entry point, arguments) of the only CLR call made."""
        calls = self.gen.calls()
        self.assertEqual(len(calls), 1, calls)
        clr, entry, args, _ = calls[0]
        return clr.rpartition(".WrpCs_")[2], entry, args


class ModuleTableTest(RecordTestCase):

    def test_the_family_stands_in_code_point_order_with_its_bases_and_markers(self):
        own = [n for n in vars(self.m) if not n.startswith("__")]
        names = [n for n, _ in ROWS]
        self.assertEqual([n for n in own if n in names], names)
        self.assertEqual(names, sorted(names))
        self.assertEqual(self.m.__package__, "quarel.ruzuvud.fileformats.emf.emf")
        self.assertFalse(hasattr(self.m, "__path__"))
        self.assertIs(self.r.fileformats.emf.emf.records, self.m)
        meta = self.r.fileformats.emf.MetaObject
        for name, kind in ROWS:
            with self.subTest(name):
                cls = getattr(self.m, name)
                self.assertEqual(cls.__module__, MODULE)
                base = BASES[name]
                self.assertIs(cls.__base__, meta if base == "MetaObject" else getattr(self.m, base))
                own_dict = vars(cls)
                self.assertIsNone(own_dict["_quarel_clr_host"])
                self.assertIsNone(own_dict["_quarel_clr_castable_obj"])
                self.assertNotIn("_additional_interfaces", own_dict)
                clr = CLR_NS + name
                w = self.control.clr_write("tpo", self.control.create_object(clr),
                                           self.control.type_id(clr))
                self.assertIs(type(w), cls)

    def test_the_record_bases_have_no_public_constructor(self):
        for name in [n for n, kind in ROWS if kind == "abstract"]:
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    getattr(self.m, name)()
                self.assertEqual(str(cm.exception), "type has no available constructor")


class ConstructorListTest(RecordTestCase):
    """The candidates of each constructor, in order: the first that parses is
    called, even where a later one was declared for the argument."""

    def test_each_call_reaches_its_candidate(self):
        m = self.m
        rec = self.record()
        h0 = self.record("EmfMetafileHeader")
        h1 = self.record("EmfMetafileHeaderExtension1")
        h2 = self.record("EmfMetafileHeaderExtension2")
        header_type = self.r.fileformats.emf.emf.consts.EmfRecordType.EMR_HEADER
        cases = [
            (m.EmfRecord, (), {}, ("EmfRecor_E767468C", "ctor_000_EmfRecord", ())),
            (m.EmfRecord, (rec,), {}, ("EmfRecor_E767468C", "ctor_001_EmfRecord", (rec,))),
            (m.EmfRecord, (), {"source": h2}, ("EmfRecor_E767468C", "ctor_001_EmfRecord", (h2,))),
            (m.EmfRecord, (None,), {}, ("EmfRecor_E767468C", "ctor_001_EmfRecord", (None,))),
            (m.EmfRecord, (header_type,), {}, ("EmfRecor_E767468C", "ctor_002_EmfRecord", (1,))),
            (m.EmfRecord, (), {"type": header_type},
             ("EmfRecor_E767468C", "ctor_002_EmfRecord", (1,))),
            (m.EmfMetafileHeader, (), {}, ("EmfMetaf_D6DF2EEB", "ctor_001_EmfMetafileHeader", ())),
            (m.EmfMetafileHeader, (rec,), {},
             ("EmfMetaf_D6DF2EEB", "ctor_000_EmfMetafileHeader", (rec,))),
            # a header given positionally is a record first
            (m.EmfMetafileHeader, (h0,), {},
             ("EmfMetaf_D6DF2EEB", "ctor_000_EmfMetafileHeader", (h0,))),
            (m.EmfMetafileHeader, (None,), {},
             ("EmfMetaf_D6DF2EEB", "ctor_000_EmfMetafileHeader", (None,))),
            (m.EmfMetafileHeader, (), {"header": h1},
             ("EmfMetaf_D6DF2EEB", "ctor_002_EmfMetafileHeader", (h1,))),
            # the wider first candidate takes every derived header
            (m.EmfMetafileHeaderExtension1, (h1,), {},
             ("EmfMetaf_3E8C480B", "ctor_000_EmfMetafileHeaderExtension1", (h1,))),
            (m.EmfMetafileHeaderExtension1, (), {"header": h2},
             ("EmfMetaf_3E8C480B", "ctor_000_EmfMetafileHeaderExtension1", (h2,))),
            (m.EmfMetafileHeaderExtension2, (h1,), {},
             ("EmfMetaf_D51146E5", "ctor_000_EmfMetafileHeaderExtension2", (h1,))),
            (m.EmfMetafileHeaderExtension2, (h2,), {},
             ("EmfMetaf_D51146E5", "ctor_000_EmfMetafileHeaderExtension2", (h2,))),
            (m.EmfEof, (), {}, ("EmfEof_7E0A400F", "ctor_001_EmfEof", ())),
            (m.EmfEof, (rec,), {}, ("EmfEof_7E0A400F", "ctor_000_EmfEof", (rec,))),
            (m.EmfEof, (), {"record": rec}, ("EmfEof_7E0A400F", "ctor_000_EmfEof", (rec,))),
            (m.EmfEof, (None,), {}, ("EmfEof_7E0A400F", "ctor_000_EmfEof", (None,))),
            (m.EmfCommentEmfSpool, (), {},
             ("EmfComme_A80A8075", "ctor_001_EmfCommentEmfSpool", ())),
            (m.EmfCommentEmfSpool, (rec,), {},
             ("EmfComme_A80A8075", "ctor_000_EmfCommentEmfSpool", (rec,))),
            (m.EmfNamedEscape, (), {"source": rec},
             ("EmfNamed_78DD7344", "ctor_000_EmfNamedEscape", (rec,))),
            (m.EmfComment, (None,), {}, ("EmfComme_B1C4003C", "ctor_000_EmfComment", (None,))),
            (m.EmfGlsBoundedRecord, (rec,), {},
             ("EmfGlsBo_D40A1597", "ctor_000_EmfGlsBoundedRecord", (rec,))),
        ]
        for cls, args, kwargs, (clr, entry, sent) in cases:
            with self.subTest(type=cls.__name__, args=args, kwargs=kwargs):
                self.gen.clear_calls()
                obj = cls(*args, **kwargs)
                self.assertIs(type(obj), cls)
                logged = tuple(gm.logged_object(a) if isinstance(a, self.m.EmfRecord) else a
                               for a in sent)
                self.assertEqual(self.entry(), (clr, entry, logged))

    def test_no_candidate_parses_gives_the_list_of_messages_in_candidate_order(self):
        m = self.m
        record = "can't build EmfRecord value from 'int'"
        cases = [
            (m.EmfRecord, (5,), {}, [None, record, "can't build EmfRecordType value from 'int'"]),
            (m.EmfMetafileHeader, (5,), {},
             [record, None, "can't build EmfMetafileHeader value from 'int'"]),
            (m.EmfMetafileHeaderExtension1, (5,), {},
             ["can't build EmfMetafileHeader value from 'int'",
              "can't build EmfMetafileHeaderExtension1 value from 'int'"]),
            (m.EmfMetafileHeaderExtension2, (5,), {},
             ["can't build EmfMetafileHeaderExtension1 value from 'int'",
              "can't build EmfMetafileHeaderExtension2 value from 'int'"]),
            (m.EmfEof, (5,), {}, [record, None]),
            (m.EmfCommentEmfSpool, (5,), {}, [record, None]),
        ]
        for cls, args, kwargs, expected in cases:
            with self.subTest(cls.__name__):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    cls(*args, **kwargs)
                self.assertEqual(len(cm.exception.args), 1)
                messages = cm.exception.args[0]
                self.assertIsInstance(messages, list)
                self.assertEqual(len(messages), len(expected))
                for got, want in zip(messages, expected):
                    if want is None:
                        # the parameterless candidate's argument-count message
                        self.assertIn("argument", got)
                    else:
                        self.assertEqual(got, want)
                self.assertEqual(self.gen.calls(), [])

    def test_keywords_that_no_candidate_takes(self):
        m = self.m
        rec = self.record()
        for cls, kwargs, length in ((m.EmfEof, {"source": rec}, 2),
                                    (m.EmfMetafileHeaderExtension1, {}, 2),
                                    (m.EmfCommentEmfSpool, {"record": rec}, 2)):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError) as cm:
                    cls(**kwargs)
                self.assertEqual(len(cm.exception.args[0]), length)
                self.assertEqual(self.gen.calls(), [])

    def test_a_single_candidate_raises_its_own_message(self):
        m = self.m
        for cls in (m.EmfNamedEscape, m.EmfComment, m.EmfGlsRecord, m.EmfCommentEndGroup):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError) as cm:
                    cls(5)
                self.assertEqual(cm.exception.args, ("can't build EmfRecord value from 'int'",))
                with self.assertRaises(TypeError) as cm:
                    cls()
                self.assertIsInstance(cm.exception.args[0], str)
                self.assertIn("source", cm.exception.args[0])
                self.assertEqual(self.gen.calls(), [])


class StaticResultTest(RecordTestCase):

    def test_static_methods_return_the_declaring_type_whatever_the_clr_object(self):
        m = self.m
        ext2 = CLR_NS + "EmfMetafileHeaderExtension2"
        h2 = self.record("EmfMetafileHeaderExtension2")
        cases = [
            (m.EmfRecord.create_from_type, "EmfRecor_E767468C", "call_000_CreateFromType",
             m.EmfRecord),
            (m.EmfEof.create_from_record, "EmfRecor_E767468C", "call_000_CreateFromRecord",
             m.EmfRecord),
            (m.EmfMetafileHeaderExtension2.create_from_record, "EmfMetaf_D6DF2EEB",
             "call_000_CreateFromRecord", m.EmfMetafileHeader),
            (m.EmfMetafileHeaderExtension2.create_from_header, "EmfMetaf_3E8C480B",
             "call_000_CreateFromHeader", m.EmfMetafileHeaderExtension1),
            (m.EmfMetafileHeaderExtension2.create_from_header_extension1, "EmfMetaf_D51146E5",
             "call_000_CreateFromHeaderExtension1", m.EmfMetafileHeaderExtension2),
            (m.EmfMetafileHeader.create_from_header, "EmfMetaf_D6DF2EEB",
             "call_000_CreateFromHeader", m.EmfMetafileHeader),
        ]
        record_type = self.r.fileformats.emf.emf.consts.EmfRecordType.EMR_EOF
        for call, clr, entry, declared in cases:
            with self.subTest(entry=entry, declared=declared.__name__):
                arg = record_type if entry == "call_000_CreateFromType" else h2
                self.gen.clear_calls()
                self.assertIsNone(call(arg))  # a null result
                self.gen.script(WRAPPERS + clr, entry, new_object=ext2, count=1)
                self.gen.clear_calls()
                result = call(arg)
                self.assertIs(type(result), declared)
                got_clr, got_entry, _ = self.entry()
                self.assertEqual((got_clr, got_entry), (clr, entry))
                self.assertEqual(self.gen.object_of(result)[0], ext2)


@support.standin_only(support.MISSING_METHOD)
class ValidityChainTest(unittest.TestCase):
    """A type whose binding fails is unusable, and so is every record class
    below it, with the failure chained; types beside it stay usable.
    Bindings are made once per process, so each case runs in a fresh one."""

    IMPORTS = """
        import quarel.ruzuvud as r
        m = r.fileformats.emf.emf.records
    """

    @classmethod
    def setUpClass(cls):
        cls.model = gm.load_model()

    def run_case(self, clr, method, cases):
        return fs.by_label(fs.run_validity(self, [(clr, method)], self.IMPORTS, cases))

    def test_the_chains(self):
        meta = next(t["clr_class"] for t in self.model["types"]
                    if t["python"] == "quarel.ruzuvud.fileformats.emf.MetaObject")
        cases = [
            # the record base makes every record class unusable
            (clr_class("EmfRecord"), "btp_IsAssignable", """
                show("own", lambda: m.EmfRecord._type_of())
                show("own-static", lambda: m.EmfRecord.create_from_type(None))
                show("header", lambda: m.EmfMetafileHeader())
                show("ext2", lambda: m.EmfMetafileHeaderExtension2.create_from_header_extension2(None))
                show("eof", lambda: m.EmfEof())
                show("gls", lambda: m.EmfGlsBoundedRecord._cast_to(None))
                show("escape", lambda: m.EmfNamedEscape(None))
                show("group", lambda: m.EmfCommentBeginGroup._type_of())
                show("control", lambda: m.EmfControlRecordType())
                show("meta", lambda: r.fileformats.emf.MetaObject._type_of())
             """, ["own", "own-static"],
             ["header", "ext2", "eof", "gls", "escape", "group", "control"], ["meta"]),
            # and its own base makes it unusable in turn
            (meta, "btp_CastAs", """
                show("meta", lambda: r.fileformats.emf.MetaObject._type_of())
                show("record", lambda: m.EmfRecord())
                show("eof", lambda: m.EmfEof._is_assignable(None))
             """, ["meta"], ["record", "eof"], []),
            # a base in the middle reaches only the classes below it
            (clr_class("EmfCommentPublicRecordType"), "get_PublicCommentIdentifier", """
                show("public", lambda: m.EmfCommentPublicRecordType._type_of())
                show("end", lambda: m.EmfCommentEndGroup(None))
                show("wmf", lambda: m.EmfCommentWindowsMetaFile._cast_as(None))
                show("comment", lambda: m.EmfComment(None))
                show("base", lambda: m.EmfCommentRecordType._type_of())
             """, ["public"], ["end", "wmf"], ["comment", "base"]),
            (clr_class("EmfMetafileHeaderExtension1"), "set_EmfPixelFormatBuffer", """
                show("ext1", lambda: m.EmfMetafileHeaderExtension1.create_from_header(None))
                show("ext2", lambda: m.EmfMetafileHeaderExtension2(None))
                show("inherited", lambda: m.EmfMetafileHeaderExtension2.create_from_header(None))
                show("header", lambda: m.EmfMetafileHeader(header=None))
             """, ["ext1", "inherited"], ["ext2"], ["header"]),
            # an abstract base reports its own failure before refusing construction
            (clr_class("EmfOpenGlRecordType"), "btp_TypeOf", """
                show("gl", lambda: m.EmfOpenGlRecordType())
                show("gls", lambda: m.EmfGlsRecord(None))
                show("control", lambda: m.EmfControlRecordType._type_of())
             """, ["gl"], ["gls"], ["control"]),
        ]
        for clr, method, code, own, chained, fine in cases:
            with self.subTest(clr=clr, method=method):
                lines = self.run_case(clr, method, code)
                fs.check_shows(self, lines, fs.missing_message(clr, method), own, chained, fine,
                               complete=False)


class MendTest(RecordTestCase):
    """Failed and repeated constructions, instances without a CLR object and
    null results leave no handle behind and never reach the CLR with a null
    instance."""

    def live(self):
        return self.control.handle_counts()["live"]

    def test_a_constructor_that_raises_keeps_no_handle(self):
        m = self.m
        cases = [(m.EmfRecord, "ctor_000_EmfRecord", ()),
                 (m.EmfMetafileHeader, "ctor_001_EmfMetafileHeader", ()),
                 (m.EmfMetafileHeaderExtension2, "ctor_000_EmfMetafileHeaderExtension2",
                  (self.record("EmfMetafileHeaderExtension2"),)),
                 (m.EmfEof, "ctor_000_EmfEof", (None,)),
                 (m.EmfGlsRecord, "ctor_000_EmfGlsRecord", (None,)),
                 (m.EmfNamedEscape, "ctor_000_EmfNamedEscape", (None,)),
                 (m.EmfCommentEmfSpool, "ctor_001_EmfCommentEmfSpool", ())]
        for cls, entry, args in cases:
            with self.subTest(entry):
                for _ in range(3):
                    self.assert_raising_constructor_keeps_no_handle(
                        cls, clr_class(cls.__name__), entry, args)

    def test_init_again_releases_the_earlier_handle_and_a_failure_keeps_it(self):
        m = self.m
        for cls, args in ((m.EmfEof, ()), (m.EmfMetafileHeader, (None,)),
                          (m.EmfCommentMultiFormats, (None,))):
            with self.subTest(cls.__name__):
                obj = cls(*args)
                live = self.live()
                for _ in range(3):
                    first = self.gen.object_of(obj)
                    obj.__init__(*args)
                    self.assertNotEqual(self.gen.object_of(obj), first)
                    self.assertEqual(self.live(), live)
                kept = self.gen.object_of(obj)
                entry = self.gen.calls()[-1][1]
                self.control.throw_next(clr_class(cls.__name__), entry, "System.Exception", "no")
                with self.assertRaises(RuntimeError):
                    obj.__init__(*args)
                self.assertEqual(self.gen.object_of(obj), kept)
                self.assertEqual(self.live(), live)

    def test_an_instance_without_a_clr_object_is_refused_before_the_clr(self):
        m = self.m
        escape = m.EmfNamedEscape.__new__(m.EmfNamedEscape)
        eof = m.EmfEof.__new__(m.EmfEof)
        group = m.EmfCommentBeginGroup.__new__(m.EmfCommentBeginGroup)
        cases = [
            ("EmfNamedEscape", lambda: escape.driver_name),
            ("EmfNamedEscape", lambda: setattr(escape, "data", b"ab")),
            ("EmfNamedEscape", lambda: escape.size),
            ("EmfNamedEscape", lambda: escape.get_type()),
            ("EmfEof", lambda: eof.palette_argb_32_entries),
            ("EmfEof", lambda: setattr(eof, "type", None)),
            ("EmfCommentBeginGroup", lambda: group.data_size),
            ("EmfCommentBeginGroup", lambda: group.public_comment_identifier),
            ("EmfCommentBeginGroup", lambda: m.EmfNamedEscape(group)),
            ("EmfCommentBeginGroup", lambda: m.EmfCommentBeginGroup._cast_to(group)),
        ]
        before = self.control.handle_counts()
        for name, case in cases:
            with self.subTest(name=name, case=case):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    case()
                self.assertEqual(str(cm.exception),
                                 "'%s.%s' object holds no CLR object" % (MODULE, name))
                self.assertEqual(self.gen.calls(), [])
        del escape, eof, group
        gc.collect()
        self.assertEqual(self.control.handle_counts(), before)

    def test_null_strings_and_byte_arrays_read_as_none(self):
        rec = self.record("EmfNamedEscape")
        header = self.record("EmfMetafileHeader")
        clr = clr_class("EmfNamedEscape")
        before = self.control.handle_counts()
        for _ in range(3):
            for obj, name in ((rec, "driver_name"), (rec, "data"), (header, "emf_description"),
                              (header, "emf_header_record_buffer")):
                with self.subTest(name):
                    self.assertIsNone(getattr(obj, name))
            self.gen.script(clr, "get_Data", b"ab", count=1)
            self.assertEqual(rec.data, bytearray(b"ab"))
            self.gen.script(clr, "get_DriverName", "drv", count=1)
            self.assertEqual(rec.driver_name, "drv")
        gc.collect()
        after = self.control.handle_counts()
        self.assertEqual((after["live"], after["double_frees"]),
                         (before["live"], before["double_frees"]))


class NestedEnumerationTest(RecordTestCase):

    def test_members_values_and_markers(self):
        m = self.m
        comment = m.EmfCommentRecordType.CommentIdentifierEnum
        spool = m.EmfCommentEmfSpool.EmfSpoolRecordIdentifierEnum
        cases = [(comment, [("EMR_COMMENT_EMFSPOOL", 0), ("EMR_COMMENT_EMFPLUS", 726027589),
                            ("EMR_COMMENT_PUBLIC", 1128875079)]),
                 (spool, [("EMF_SPOOL_FONT_DEFINITION", 1414483526)])]
        for e, members in cases:
            with self.subTest(e.__name__):
                self.assertTrue(issubclass(e, enum.IntEnum))
                self.assertFalse(issubclass(e, enum.IntFlag))
                self.assertEqual([(x.name, x.value) for x in e], members)
                self.assertIs(vars(e)["_quarel_clr_castable_obj"], Ellipsis)
                self.assertNotIn("_quarel_clr_host", vars(e))
                self.assertFalse(hasattr(m, e.__name__))
        # the non-zero values spell their identifiers as little-endian words
        self.assertEqual(struct.pack("<I", comment.EMR_COMMENT_EMFPLUS), b"EMF+")
        self.assertEqual(struct.pack("<I", comment.EMR_COMMENT_PUBLIC), b"GDIC")
        self.assertEqual(struct.pack("<I", spool.EMF_SPOOL_FONT_DEFINITION), b"FNOT")
        self.assertFalse(comment.EMR_COMMENT_EMFSPOOL)

    def test_comment_identifier_takes_only_its_own_members(self):
        m = self.m
        comment = m.EmfCommentRecordType.CommentIdentifierEnum
        spool = m.EmfCommentEmfSpool.EmfSpoolRecordIdentifierEnum
        rec = self.record("EmfCommentBeginGroup")
        rec.comment_identifier = comment.EMR_COMMENT_PUBLIC
        clr, entry, args = self.entry()
        self.assertEqual((clr, entry, args[1]),
                         ("EmfComme_05B7BEBA", "set_CommentIdentifier", 1128875079))
        for value, name in ((726027589, "int"), (spool.EMF_SPOOL_FONT_DEFINITION,
                                                 "EmfSpoolRecordIdentifierEnum")):
            with self.subTest(name):
                with self.assertRaises(TypeError) as cm:
                    rec.comment_identifier = value
                self.assertEqual(str(cm.exception),
                                 "can't build CommentIdentifierEnum value from '%s'" % name)
        spooled = self.record("EmfCommentEmfSpool")
        with self.assertRaises(TypeError) as cm:
            spooled.emf_spool_record_identifier = comment.EMR_COMMENT_EMFSPOOL
        self.assertEqual(str(cm.exception),
                         "can't build EmfSpoolRecordIdentifierEnum value from 'CommentIdentifierEnum'")

    def test_a_value_without_a_member_raises_value_error(self):
        rec = self.record("EmfCommentEmfPlus")
        self.gen.script(clr_class("EmfCommentEmfPlus"), "get_CommentIdentifier", 1, count=1)
        with self.assertRaises(ValueError):
            rec.comment_identifier
        self.gen.script(clr_class("EmfCommentEmfPlus"), "get_CommentIdentifier", 726027589,
                        count=1)
        self.assertIs(rec.comment_identifier,
                      self.m.EmfCommentRecordType.CommentIdentifierEnum.EMR_COMMENT_EMFPLUS)

    def test_the_converters_keep_the_type_when_its_class_lets_it_go(self):
        res = support.run_python("""
            import ctypes, gc
            import quarel.ruzuvud as r
            import quarel_standin_gen as gen
            m = r.fileformats.emf.emf.records
            owner = m.EmfCommentRecordType
            own = gc.get_referents(vars(owner))[0]
            del own["CommentIdentifierEnum"]
            ctypes.pythonapi.PyType_Modified(ctypes.py_object(owner))
            gc.collect()
            rec = gen.instance(m.EmfCommentEmfPlus, %r)
            for _ in range(3):
                gen.script(%r, "get_CommentIdentifier", 726027589, count=1)
                v = rec.comment_identifier
                gc.collect()
                print(type(v).__qualname__, v.name, int(v))
                rec.comment_identifier = v
        """ % (CLR_NS + "EmfCommentEmfPlus", clr_class("EmfCommentEmfPlus")))
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(),
                         ["EmfCommentRecordType.CommentIdentifierEnum EMR_COMMENT_EMFPLUS "
                          "726027589"] * 3)


class EscapeTest(RecordTestCase):

    def test_escape_drops_the_leading_i_and_takes_only_members(self):
        m = self.m
        escapes = self.r.fileformats.wmf.consts.WmfMetafileEscapes
        rec = self.record("EmfExtEscape")
        for cls in (m.EmfEscapeRecordType, m.EmfDrawEscape, m.EmfExtEscape, m.EmfNamedEscape):
            with self.subTest(cls.__name__):
                self.assertTrue(hasattr(cls, "escape"))
                self.assertFalse(hasattr(cls, "i_escape"))
        rec.escape = escapes.PASSTHROUGH
        clr, entry, args = self.entry()
        self.assertEqual((clr, entry, args[1]), ("EmfEscap_964AD29D", "set_IEscape", 19))
        with self.assertRaises(TypeError) as cm:
            rec.escape = 19
        self.assertEqual(str(cm.exception), "can't build WmfMetafileEscapes value from 'int'")
        self.gen.script(clr_class("EmfEscapeRecordType"), "get_IEscape", 36, count=1)
        with self.assertRaises(ValueError):
            rec.escape


@fs.needs_seams
class ModuleConstructionFailureTest(unittest.TestCase):

    MODULE_ERROR = "ImportError: Module initialization internal error (%d) <%s>"
    TYPE_ERROR = "ImportError: Type initialization internal error (%d) <%s>"

    def test_each_step_reports_its_code_and_names(self):
        cases = [
            ("create:" + MODULE, self.MODULE_ERROR % (-1003, MODULE)),
            ("ready:%s.EmfRecord" % MODULE, self.TYPE_ERROR % (-1015, MODULE + ".EmfRecord")),
            ("ready:%s.EmfCommentEndGroup" % MODULE,
             self.TYPE_ERROR % (-1015, MODULE + ".EmfCommentEndGroup")),
            ("add:EmfEof", self.TYPE_ERROR % (-1014, MODULE + "," + MODULE + ".EmfEof")),
            ("nested:" + COMMENT_ENUM, self.TYPE_ERROR % (-1013, COMMENT_ENUM)),
            ("nested:" + SPOOL_ENUM, self.TYPE_ERROR % (-1013, SPOOL_ENUM)),
            ("nested.add:" + COMMENT_ENUM, self.TYPE_ERROR % (
                -1014, MODULE + ".EmfCommentRecordType," + COMMENT_ENUM)),
        ]
        fs.assert_seam_reports(self, [(point, [report]) for point, report in cases])

    def test_a_second_import_builds_the_module(self):
        code = """
import os, gc
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
import quarel_standin
m = r.fileformats.emf.emf.records
eof = m.EmfEof(m.EmfRecord())
before = quarel_standin.handle_counts()["live"]
for _ in range(3):
    m.EmfMetafileHeaderExtension1(header=m.EmfMetafileHeader())
gc.collect()
comment = vars(m.EmfCommentRecordType)["CommentIdentifierEnum"]
print("second:", m.EmfEof.__base__.__name__, m.EmfRecord.__base__.__name__,
      quarel_standin.handle_counts()["live"] - before, m.EmfComment.CommentIdentifierEnum is comment,
      int(m.EmfCommentEmfSpool.EmfSpoolRecordIdentifierEnum.EMF_SPOOL_FONT_DEFINITION))
"""
        for point in ("ready:%s.EmfRecord" % MODULE, "nested:" + COMMENT_ENUM,
                      "add:EmfCommentWindowsMetaFile"):
            with self.subTest(point):
                res, _ = fs.run_seam(point, code)
                self.assertIn("second: EmfControlRecordType MetaObject 0 True 1414483526",
                              res.stdout, res)


if __name__ == "__main__":
    unittest.main()
