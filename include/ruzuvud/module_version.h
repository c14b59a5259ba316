// The module version type shared by the modules of the family.
#ifndef RUZUVUD_MODULE_VERSION_H
#define RUZUVUD_MODULE_VERSION_H

#include "ruzuvud/pycompat.h"
#include "ruzuvud/init_errors.h"

// The family's version object layout; the sibling modules' version objects
// have exactly this layout.
struct PyShVersionObject {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* view;
};

extern PyTypeObject wrpPye_tyds_FFFFFFFF_ModuleVersion;

PyObject* PyShVersionAttr_Create(int32_t major, int32_t minor, int32_t patch, int32_t sub,
                                 const char* text);
PyObject* PyShVersionAttr_GetView(PyObject* object);
int PyShVersionAttr_Compare(const RzvVersionNumbers& numbers, PyObject* object);
// True when the object has the family's version layout (this module's type,
// or a sibling's type of the same shape).
bool PyShVersionAttr_Check(PyObject* object);

#endif  // RUZUVUD_MODULE_VERSION_H
