// The type import: a class (or any attribute) of a module, imported on every
// call as PyImport_ImportModule imports the module, and the standard-library
// classes that the converters import through it (std_types.h).
#include "ruzuvud/type_import.h"

#include <cstring>

#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"
#include "std_types.h"

namespace {

// The C function of the interpreter's own __import__, found at start-up in
// the builtins module's method table (pycompat.h names the dependence), or
// null when it was not found there: every import then calls the __import__
// it finds.
PyCFunction g_builtin_import = nullptr;

// Is `import` a function object of the interpreter's own __import__?  Any
// other callable, a hook of C or of Python, is called.
bool is_builtin_import(PyObject* import) {
    return g_builtin_import != nullptr && PyCFunction_Check(import) &&
           PyCFunction_GetFunction(import) == g_builtin_import;
}

// sys.modules[name]: a new reference, or null with KeyError (or the error of
// the look-up).
PyObject* module_of_sys_modules(PyObject* name) {
    PyObject* modules = Py_NewRef(PyImport_GetModuleDict());
    PyObject* module = nullptr;
    if (PyDict_CheckExact(modules)) {
        (void)PyDict_GetItemRef(modules, name, &module);
    } else {
        module = PyObject_GetItem(modules, name);
        if (module == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
        }
    }
    Py_DECREF(modules);
    if (module == nullptr && !PyErr_Occurred()) {
        PyErr_SetObject(PyExc_KeyError, name);
    }
    return module;
}

// dict[key] as PyObject_GetItem reads it (an exact dictionary is read in
// place): a new reference, or null with KeyError or the error of the read.
PyObject* item_of(PyObject* dict, PyObject* key) {
    if (!PyDict_CheckExact(dict)) {
        return PyObject_GetItem(dict, key);
    }
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, key, &value) == 0) {
        PyErr_SetObject(PyExc_KeyError, key);
    }
    return value;
}

// module.name as PyObject_GetAttr reads it: the type of an exact module has
// no attribute of such a name, so its dictionary answers first.
PyObject* attribute_of(PyObject* module, PyObject* name) {
    if (PyModule_CheckExact(module)) {
        PyObject* value = nullptr;
        const int found = PyDict_GetItemRef(PyModule_GetDict(module), name, &value);
        if (found != 0) {
            return value;  // null with the look-up's error
        }
    }
    return PyObject_GetAttr(module, name);
}

// The __import__ that the import statement of the running code would call:
// that of the builtins of its globals, or of the builtins module when no
// Python code runs (*globals is then a dictionary made of those builtins).
// A new reference and a new reference in *globals, or null with the error.
PyObject* current_import(PyObject** globals) {
    PyObject* builtins = nullptr;
    *globals = Py_XNewRef(PyEval_GetGlobals());
    if (*globals != nullptr) {
        builtins = item_of(*globals, PyWrpIdImport_Builtins);
    } else {
        builtins = PyImport_ImportModuleLevelObject(PyWrpIdModule_Builtins, nullptr, nullptr,
                                                    nullptr, 0);
        *globals = builtins != nullptr ? Py_BuildValue("{OO}", PyWrpIdImport_Builtins, builtins)
                                       : nullptr;
    }
    PyObject* import = nullptr;
    if (builtins != nullptr && *globals != nullptr) {
        if (PyDict_Check(builtins)) {
            import = item_of(builtins, PyWrpIdImport_Import);
            if (import == nullptr) {
                PyErr_SetObject(PyExc_KeyError, PyWrpIdImport_Import);
            }
        } else {
            import = attribute_of(builtins, PyWrpIdImport_Import);
        }
    }
    Py_XDECREF(builtins);
    if (import == nullptr) {
        Py_CLEAR(*globals);
    }
    return import;
}

// __import__(name, globals, globals, [], 0) where __import__ is the
// interpreter's own: the function it calls with those arguments, under the
// recursion check that its call passes.
PyObject* builtin_import(PyObject* name, PyObject* globals, PyObject* fromlist) {
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        return nullptr;
    }
    PyObject* imported = PyImport_ImportModuleLevelObject(name, globals, globals, fromlist, 0);
    Py_LeaveRecursiveCall();
    return imported;
}

// The module `name` as PyImport_ImportModule gives it: the current
// __import__, the interpreter's own or a hook, is asked as
// __import__(name, globals, globals, [], 0), which imports no submodule,
// and what it returns is dropped; the module is then read from
// sys.modules.  A hook, or any callable but the interpreter's own
// function, is called; that function is not, but what it calls is.  A new
// reference, or null with the import's error set.
PyObject* import_module(PyObject* name) {
    PyObject* globals = nullptr;
    PyObject* import = current_import(&globals);
    if (import == nullptr) {
        return nullptr;
    }
    // an empty fromlist made for this import, in the calling interpreter,
    // that no one else holds, as PyImport_ImportModule gives it (one kept
    // across imports would outlive the sub-interpreter that made it)
    PyObject* fromlist = PyList_New(0);
    PyObject* imported = nullptr;
    if (fromlist != nullptr) {
        if (is_builtin_import(import)) {
            imported = builtin_import(name, globals, fromlist);
        } else {
            PyObject* zero = PyLong_FromLong(0);
            if (zero != nullptr) {
                PyObject* const args[] = {name, globals, globals, fromlist, zero};
                imported = rzv::call_positional(import, args, 5);
                Py_DECREF(zero);
            }
        }
        Py_DECREF(fromlist);
    }
    PyObject* module = nullptr;
    if (imported != nullptr) {
        Py_DECREF(imported);
        module = module_of_sys_modules(name);
    }
    Py_DECREF(import);
    Py_DECREF(globals);
    return module;
}

}  // namespace

// The C function of __import__ is read of the builtins module's method
// table, not of the module, whose __import__ a hook may already have
// replaced.  The module is that of sys.modules when its dictionary is the
// interpreter's builtins; nothing is found of another.
void PyShImport_Start() {
    g_builtin_import = nullptr;
    PyObject* builtins = module_of_sys_modules(PyWrpIdModule_Builtins);
    PyModuleDef* def = builtins != nullptr && PyModule_Check(builtins) &&
                               PyModule_GetDict(builtins) == PyEval_GetBuiltins()
                           ? PyModule_GetDef(builtins)
                           : nullptr;
    if (def != nullptr && def->m_name != nullptr && std::strcmp(def->m_name, "builtins") == 0) {
        for (PyMethodDef* m = def->m_methods; m != nullptr && m->ml_name != nullptr; ++m) {
            if (std::strcmp(m->ml_name, "__import__") == 0) {
                g_builtin_import = m->ml_meth;
            }
        }
    }
    Py_XDECREF(builtins);
    PyErr_Clear();
}

PyObject* PyShImport_ImportTypeObject(PyObject* module_name, PyObject* attribute_name) {
    PyObject* module = import_module(module_name);
    if (module == nullptr) {
        PyShlErr_UnableToImportModule(PyUnicode_AsUTF8(module_name));
        return nullptr;
    }
    PyObject* attr = attribute_of(module, attribute_name);
    Py_DECREF(module);
    if (attr == nullptr) {
        PyShlErr_UnableToImportType(attribute_name, PyUnicode_AsUTF8(module_name));
        return nullptr;
    }
    return attr;
}

PyObject* PyShImport_ImportType(const char* module_name, PyObject* attribute_name) {
    PyObject* name = PyUnicode_FromString(module_name);
    if (name == nullptr) {
        PyShlErr_UnableToImportModule(module_name);
        return nullptr;
    }
    PyObject* attr = PyShImport_ImportTypeObject(name, attribute_name);
    Py_DECREF(name);
    return attr;
}

// ---- the standard-library classes ------------------------------------------------------

PyObject* rzv_std_decimal_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Decimal, PyWrpIdTypeName_Decimal);
}

PyObject* rzv_std_decimal_tuple_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Decimal, PyWrpIdTypeName_DecimalTuple);
}

PyObject* rzv_std_uuid_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Uuid, PyWrpIdTypeName_Uuid);
}

PyObject* rzv_std_timezone_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_DateTime, PyWrpIdTypeName_TimeZone);
}

PyObject* rzv_std_datetime_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_DateTime, PyWrpIdTypeName_DateTime);
}

PyObject* rzv_std_timezone_utc() {
    PyObject* tz = rzv_std_timezone_type();
    if (tz == nullptr) {
        return nullptr;
    }
    PyObject* utc = PyObject_GetAttr(tz, PyWrpIdDateTime_Utc);
    Py_DECREF(tz);
    return utc;
}

int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)()) {
    PyObject* type = cls();
    if (type == nullptr) {
        return -1;
    }
    // held for the test, which may run code that takes it out of its module
    const int rc = PyObject_IsInstance(obj, type);
    Py_DECREF(type);
    return rc;
}
