// Marker attributes in a wrapper type's own dictionary.
#ifndef RUZUVUD_BRIDGE_MARKERS_H
#define RUZUVUD_BRIDGE_MARKERS_H

#include "ruzuvud/pycompat.h"

bool fn_set_obj_type_host_markattr(PyTypeObject* type);
bool fn_set_stc_type_host_markattr(PyTypeObject* type);
bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value);
bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int count, ...);
bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int count, ...);

// The readers of the host marker answer true only for objects whose layout
// lets the handle be read (fn_has_clr_object_layout): the marker alone is
// not trusted.  No marker read runs Python code: this module's own types'
// markers are those it recorded when it set them, and a sibling's type's
// dictionary keys are compared as text.
bool fn_is_refobj_has_host_markattr(PyObject* obj);
bool fn_is_instance_has_host_markattr(PyObject* obj, int* kind);
bool fn_contains_additional_ifc_markattr(PyObject* obj, PyTypeObject* interface_type);
bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* interface_type);

// True when the object is a wrapper made by native code, whose memory is
// the wrapper layout (the object header, then the CLR handle): one of this
// module's, told by its type's deallocator (fn_is_this_module_clr_instance),
// which may add fields behind the handle; or an instance of a static type
// (one that native code made, as the sibling modules make theirs) of item
// size 0 and the basic size of PyClrObject.  An object of a class statement
// is never one, whatever its size and its dictionary.
bool fn_has_clr_object_layout(PyObject* obj);

#endif  // RUZUVUD_BRIDGE_MARKERS_H
