// Marker attributes in a wrapper type's own dictionary.
#ifndef RUZUVUD_BRIDGE_MARKERS_H
#define RUZUVUD_BRIDGE_MARKERS_H

#include "ruzuvud/pycompat.h"

bool fn_set_obj_type_host_markattr(PyTypeObject* type);
bool fn_set_stc_type_host_markattr(PyTypeObject* type);
bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value);
bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int count, ...);
bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int count, ...);

bool fn_is_refobj_has_host_markattr(PyObject* obj);
bool fn_is_instance_has_host_markattr(PyObject* obj, int* kind);
bool fn_contains_additional_ifc_markattr(PyObject* obj, PyTypeObject* interface_type);
bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* interface_type);

#endif  // RUZUVUD_BRIDGE_MARKERS_H
