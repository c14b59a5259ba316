"""Members typed as typed lists and typed ILists across the format modules:
the object trees walked through them, elements of the declared or the
registered runtime type, changes that reach the CLR list, and the Python
forms the setters hand over."""
import sys
import unittest

import test_generated_anatomy as ga

FORMATS = "quarel.ruzuvud.fileformats."
GENERIC = "quarel.ruzuvud._wrpgen._generic"


def module(name):
    return sys.modules[FORMATS + name]


class TypedListMemberTest(ga.GeneratedTestCase):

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
