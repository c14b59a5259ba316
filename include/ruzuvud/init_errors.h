// Import and initialisation errors, the sibling version check and the
// adding of types to modules, which start-up and every module construction
// use; with them the type import (type_import.h) that module construction
// also uses.
#ifndef RUZUVUD_INIT_ERRORS_H
#define RUZUVUD_INIT_ERRORS_H

#include "ruzuvud/pycompat.h"
#include "ruzuvud/type_import.h"

// Initialisation codes, complete for the system.
enum RzvInitCode {
    RZV_ERR_ADD_VERSION = -1001,
    RZV_ERR_ADD_CHILD_MODULE = -1002,
    RZV_ERR_CREATE_MODULE = -1003,
    RZV_ERR_ADD_VERSION_TYPE = -1004,
    RZV_ERR_WRPGEN = -1005,
    RZV_ERR_ROOT_MODULE = -1006,
    RZV_ERR_CLR_HOST = -1007,
    RZV_ERR_COLLECTLIB = -1008,
    RZV_ERR_ROOT_CAPSULES = -1009,
    RZV_ERR_CREATE_ENUM = -1013,
    RZV_ERR_ADD_TYPE = -1014,
    RZV_ERR_READY_TYPE = -1015,
    RZV_ERR_HOST_MARKER = -1016,
    RZV_ERR_ADDITIONAL_IFCS = -1017,
    RZV_ERR_IMPLICIT_IFCS = -1018,
    RZV_ERR_ADD_THRESHOLD = -1019,
    RZV_ERR_STATIC_MEMBER = -1020,
    RZV_ERR_CASTABLE_MARKER = -1021,
    RZV_ERR_PACKAGE_ATTRS = -1022,
};

// Whether the pending exception ends an import as itself, never chained
// under an ImportError of a failed step: one that is no Exception
// (KeyboardInterrupt, SystemExit), or one that a signal's handler raised
// (a SIGALRM handler's TimeoutError), told by a frame of its traceback
// that runs the code of a handler the signal module holds (a Python
// function or method, a functools.partial of one, an object whose class
// defines __call__).  A handler's exception, or a KeyboardInterrupt, that
// Python code caught during the import and raised another in place of
// (its cause or context, or theirs) ends it too: it is made the pending
// exception in place of the one raised, and true is returned.  The chain
// of the exception that was being handled when the import began is not
// searched.  False when nothing is pending.  Runs no Python code.
bool PyShErr_PendingEndsAsItself();

// Each raises ImportError with its text, chained onto a pending exception
// when there is one; one that ends the import as itself
// (PyShErr_PendingEndsAsItself) is left pending as it is instead.
void PyShlErr_ModulePyInitError(const char* module_name, int code);
void PyShlErr_ModuleInitializationInternalError(int code, const char* name);
void PyShlErr_ModuleInitializationInternalError(int code, const char* name, const char* name2);
void PyShlErr_TypeInitializationInternalError(int code, const char* name);
void PyShlErr_TypeInitializationInternalError(int code, const char* name, const char* name2);
void PyShlErr_DependencyImportError(const char* module_name);
void PyShlErr_UnableToImportModule(const char* module_name);
void PyShlErr_UnableToImportType(PyObject* attribute_name, const char* module_name);
void PyShlErr_CapsuleImportError(const char* capsule_name);

// Four numbers of a referenced version.
struct RzvVersionNumbers {
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
};

// Imports a sibling and accepts it when its threshold <= referenced <= its
// version.  New reference, or null with ImportError set.
PyObject* PyShImport_ImportRefModule(const char* importer_name, const char* sibling_name,
                                     const RzvVersionNumbers& referenced);
// Looks at the files of a sibling that is imported later, at its first use,
// as PyShImport_ImportRefModule looks at them before its import, without
// importing it.  True, or false with that ImportError set.
bool PyShImport_CheckLaterModule(const char* sibling_name);
// Readies the type and adds it to the module.  0, or -1 with ImportError set.
int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name);

#endif  // RUZUVUD_INIT_ERRORS_H
