// The type import: an attribute of a module, the module imported on every
// call as PyImport_ImportModule imports it.  The converters import the
// standard classes they test against through it, and the creation of
// enumerations their bases.
#ifndef RUZUVUD_TYPE_IMPORT_H
#define RUZUVUD_TYPE_IMPORT_H

#include "ruzuvud/pycompat.h"

// New reference to module.attribute, or null with ImportError set (chained
// onto the import's or the attribute read's error).  The module is imported
// on every call through the __import__ of the running code's builtins, an
// import hook included, with an empty fromlist, so that no submodule is
// imported; the attribute is read of the module that sys.modules then holds
// under the name.  The interpreter's own __import__ is not called, but what
// it calls with those arguments is, with the same answer.
PyObject* PyShImport_ImportType(const char* module_name, PyObject* attribute_name);
// The same with the module's name as a str (an interned one on hot paths).
PyObject* PyShImport_ImportTypeObject(PyObject* module_name, PyObject* attribute_name);
// Finds the interpreter's own __import__; start-up calls it before anything
// is imported through the functions above.
void PyShImport_Start();

#endif  // RUZUVUD_TYPE_IMPORT_H
