"""Members typed as typed lists and typed ILists across the format modules:
the object trees walked through them, elements of the declared or the
registered runtime type, changes that reach the CLR list, and the Python
forms the setters hand over."""
import sys
import unittest

import generated_case as gcase

FORMATS = "quarel.ruzuvud.fileformats."
GENERIC = "quarel.ruzuvud._wrpgen._generic"


def module(name):
    return sys.modules[FORMATS + name]


class TypedListMemberTest(gcase.GeneratedTestCase):

    def owner_class(self, obj, attr):
        """The CLR class whose entry point the property's getter calls."""
        self.gen.clear_calls()
        getattr(obj, attr)
        return self.gen.calls()[-1][0]

    def document(self):
        return self.gen.instance(module("cdr.objects").CdrDocument,
                                 "Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrDocument")

    def clr_list(self, contents, element):
        return self.control.clr_collection("list", contents=contents, element_type=element)

    def scripted(self, obj, attr, entry, contents, element):
        self.gen.script(self.owner_class(obj, attr), entry, self.clr_list(contents, element),
                        count=1)
        return getattr(obj, attr)

    def test_trees_walk_through_the_list_members(self):
        o, od, om = module("cdr.objects"), module("opendocument"), module("cmx.objectmodel")
        cases = [
            # object, property, entry point, elements, CLR element type,
            # result type, element types read back
            (self.document(), "childs", "get_Childs", [o.CdrRectangle(), o.CdrPage()],
             "Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrObject", "_ListWrapper_2FBEBD52",
             [o.CdrObject, o.CdrObject]),
            (od.OdObject(), "items", "get_Items", [od.OdObject()],
             "Quarel.Ruzuvud.FileFormats.OpenDocument.OdObject", "_ListWrapper_0F784858",
             [od.OdObject]),
            (om.CmxDocument(), "pages", "get_Pages", [om.CmxPage(), om.CmxPage()],
             "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.CmxPage", "_IListWrapper_2DD4EBDC",
             [om.CmxPage, om.CmxPage]),
            # interface elements come back as their registered runtime types
            (om.CmxGroup(), "elements", "get_Elements", [om.CmxObject(), om.CmxLayer()],
             "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.ICmxDocElement",
             "_IListWrapper_C1B6F79A", [om.CmxObject, om.CmxLayer]),
        ]
        for obj, attr, entry, contents, element, result, kinds in cases:
            with self.subTest(attr):
                got = self.scripted(obj, attr, entry, contents, element)
                self.assertEqual((type(got).__module__, type(got).__name__), (GENERIC, result))
                self.assertEqual([type(x) for x in got], kinds)
                self.assertEqual(len(got), len(contents))
                for read, given in zip(got, contents):
                    self.assertEqual(self.gen.object_of(read), self.gen.object_of(given))

    def test_an_element_of_an_unregistered_type_takes_the_declared_interface(self):
        om = module("cmx.objectmodel")
        stranger = self.control.clr_object(self.control.create_object("Quarel.Other.Thing"))
        got = self.scripted(om.CmxGroup(), "elements", "get_Elements", [om.CmxObject(), stranger],
                            "Quarel.Ruzuvud.FileFormats.Cmx.ObjectModel.ICmxDocElement")
        self.assertEqual([type(x) for x in got], [om.CmxObject, om.ICmxDocElement])

    def test_a_walked_list_changes_the_clr_list(self):
        o = module("cdr.objects")
        childs = self.scripted(self.document(), "childs", "get_Childs", [o.CdrRectangle()],
                               "Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrObject")
        rect = o.CdrRectangle._cast_as(childs[0])
        self.assertIs(type(rect.value), o.CdrRectangle)
        childs.append(o.CdrEllipse())
        del childs[0]
        self.assertEqual([self.gen.object_of(c)[0] for c in childs],
                         ["Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrEllipse"])

    def test_setters_take_python_lists_and_clr_lists(self):
        tiff, pr = module("tiff"), module("tiff.pathresources")
        frame = self.gen.instance(tiff.TiffFrame, "Quarel.Ruzuvud.FileFormats.Tiff.TiffFrame")
        resources = [pr.PathResource(), pr.PathResource()]
        frame.path_resources = resources
        self.assertEqual(self.gen.calls()[-1][1:3][1][1], ("python", 2, id(resources)))
        clr = self.clr_list([pr.PathResource()],
                            "Quarel.Ruzuvud.FileFormats.Tiff.PathResources.PathResource")
        frame.path_resources = clr
        back = frame.path_resources
        self.assertEqual(type(back).__name__, "_ListWrapper_32726122")
        self.assertEqual(self.gen.object_of(back), self.gen.object_of(clr))
        with self.assertRaises(TypeError) as cm:
            frame.path_resources = 5
        self.assertEqual(str(cm.exception), "can't build List value from 'int'")

    def test_a_python_list_given_to_a_setter_becomes_a_clr_list(self):
        o, t, tiff = module("cdr.objects"), module("cdr.types"), module("tiff")
        pr, vp = module("tiff.pathresources"), module("core.vectorpaths")
        mo = sys.modules["quarel.ruzuvud.masking.options"]
        stop, resource = t.CdrGradientStop(), pr.PathResource()
        knot, data = vp.BezierKnotRecord(), mo.AssumedObjectData()
        frame = self.gen.instance(tiff.TiffFrame, "Quarel.Ruzuvud.FileFormats.Tiff.TiffFrame")
        # (owner, property, the value given, its list type and CLR element type,
        # the elements read back)
        cases = [(o.CdrOutline(), "dash_array", [1, 2, 3], "A4A29720", "System.Int32", [1, 2, 3]),
                 (o.CdrOutline(), "dash_array", (4, -5), "A4A29720", "System.Int32", [4, -5]),
                 (o.CdrOutline(), "dash_array", [], "A4A29720", "System.Int32", []),
                 (self.document(), "clip_ids", [-2 ** 15, 2 ** 15 - 1], "A2718E40", "System.Int16",
                  [-2 ** 15, 2 ** 15 - 1]),
                 (t.CdrGradient(), "stops", [stop, None], "793CE1A2",
                  "Quarel.Ruzuvud.FileFormats.Cdr.Types.CdrGradientStop", [stop, None]),
                 (frame, "path_resources", (resource,), "32726122",
                  "Quarel.Ruzuvud.FileFormats.Tiff.PathResources.PathResource", [resource]),
                 (pr.PathResource(), "records", [knot], "A139325E",
                  "Quarel.Ruzuvud.FileFormats.Core.VectorPaths.VectorPathRecord", [knot]),
                 (mo.AutoMaskingGraphCutOptions(), "assumed_objects", [data, data], "35D0AC00",
                  "Quarel.Ruzuvud.Masking.Options.AssumedObjectData", [data, data])]
        for owner, attr, value, list_id, element, expected in cases:
            with self.subTest(attr, value=value):
                setattr(owner, attr, value)
                back = getattr(owner, attr)
                self.assertEqual((type(back).__module__, type(back).__name__),
                                 (GENERIC, "_ListWrapper_" + list_id))
                self.assertEqual(self.control.clr_info(back)["type_name"],
                                 "System.Collections.Generic.List`1[%s]" % element)
                got = list(back)
                if expected and not isinstance(expected[0], int):
                    got = [x if x is None else self.gen.object_of(x) for x in got]
                    expected = [x if x is None else self.gen.object_of(x) for x in expected]
                self.assertEqual(got, expected)
        # the list is read when it is set, and the CLR list is the one kept
        outline = o.CdrOutline()
        given = [1, 2]
        outline.dash_array = given
        given.append(3)
        stored = outline.dash_array
        stored.append(4)
        self.assertEqual((list(outline.dash_array), given), ([1, 2, 4], [1, 2, 3]))
        # an element its converter refuses fails the setter, which changes nothing
        for value, error, message in (
                ([1, "x"], TypeError, "integer argument expected, got 'str'"),
                ((2 ** 31,), OverflowError, "value '2147483648' is out of the INT32 range")):
            with self.subTest(value=value):
                with self.assertRaises(error) as cm:
                    outline.dash_array = value
                self.assertEqual(str(cm.exception), message)
                self.assertEqual(list(outline.dash_array), [1, 2, 4])

    def test_a_static_list_of_strings(self):
        info = module("dicom").DicomImageInfo
        self.gen.clear_calls()
        info.readonly_tags_list
        owner = self.gen.calls()[-1][0]
        self.gen.script(owner, "getsa_ReadonlyTagsList",
                        self.clr_list(["PatientName", "Modality"], "System.String"), count=1)
        tags = info.readonly_tags_list
        self.assertEqual(type(tags).__name__, "_IListWrapper_CBE911FC")
        self.assertEqual(list(tags), ["PatientName", "Modality"])


if __name__ == "__main__":
    unittest.main()
