#include "ruzuvud/init_errors.h"

#include <cstring>

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/interned_ids.h"
#include "ruzuvud/module_version.h"

void PyShlErr_ModulePyInitError(const char* module_name, int code) {
    PyShlErr_ChainFormat(PyExc_ImportError,
                                "One or more errors occurred while loading the module '%s' (%i)",
                                module_name, code);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* name) {
    PyShlErr_ChainFormat(PyExc_ImportError, "Module initialization internal error (%i) <%s>",
                                code, name);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* name, const char* name2) {
    PyShlErr_ChainFormat(PyExc_ImportError,
                                "Module initialization internal error (%i) <%s,%s>", code, name,
                                name2);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* name) {
    PyShlErr_ChainFormat(PyExc_ImportError, "Type initialization internal error (%i) <%s>",
                                code, name);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* name, const char* name2) {
    PyShlErr_ChainFormat(PyExc_ImportError,
                                "Type initialization internal error (%i) <%s,%s>", code, name,
                                name2);
}

void PyShlErr_DependencyImportError(const char* module_name) {
    PyShlErr_ChainFormat(
        PyExc_ImportError,
        "Unable to import module dependencies. Cannot import the %s module. The module not "
        "found or errors occurred while initializing it.",
        module_name);
}

void PyShlErr_UnableToImportModule(const char* module_name) {
    PyShlErr_ChainFormat(
        PyExc_ImportError,
        "Unable to import the specified module %s. The module not found or errors occurred "
        "while initializing it.",
        module_name);
}

void PyShlErr_UnableToImportType(PyObject* attribute_name, const char* module_name) {
    PyShlErr_ChainFormat(
        PyExc_ImportError,
        "Unable to import the specified type %U from the module %s. The type not found or "
        "errors occurred while initializing it.",
        attribute_name, module_name);
}

void PyShlErr_CapsuleImportError(const char* capsule_name) {
    PyShlErr_ChainFormat(PyExc_ImportError, "can't import capsule '%s'", capsule_name);
}

namespace {

// Reads a version attribute of a sibling: a new reference to an object of
// the family's version layout, or null (no exception pending) when the
// attribute is missing or of another kind.
PyObject* read_version_attr(PyObject* module, PyObject* name) {
    PyObject* attr = PyObject_GetAttr(module, name);
    if (attr == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyShVersionAttr_Check(attr)) {
        Py_DECREF(attr);
        return nullptr;
    }
    return attr;
}

}  // namespace

PyObject* PyShImport_ImportRefModule(const char* importer_name, const char* sibling_name,
                                     const RzvVersionNumbers& ref) {
    PyObject* module = PyImport_ImportModule(sibling_name);
    if (module == nullptr) {
        PyShlErr_DependencyImportError(sibling_name);
        return nullptr;
    }
    PyObject* version = read_version_attr(module, PyWrpIdOwn_Version);
    if (version == nullptr) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s "
                     "module found does not have 'VERSION' attribute to check version "
                     "compatibility.",
                     sibling_name, sibling_name);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(ref, version) > 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s "
                     "module found has a version ('%U') that is lower than the referenced "
                     "version of that module ('%i.%i.%i.%i').",
                     sibling_name, sibling_name, PyShVersionAttr_GetView(version), ref.major,
                     ref.minor, ref.patch, ref.sub);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* threshold = read_version_attr(module, PyWrpIdOwn_BackwardCompatibilityThreshold);
    if (threshold == nullptr) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s "
                     "module found does not have 'BACKWARD_COMPATIBILITY_THRESHOLD' attribute to "
                     "check version compatibility.",
                     sibling_name, sibling_name);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(ref, threshold) < 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The "
                     "installed version of the module ('%U') is not compatible with the "
                     "referenced vesion of the module ('%i.%i.%i.%i'). The installed version of "
                     "the module is not compatible with the module versions < '%U'. Update "
                     "dendend module '%s' to a latest version.",
                     sibling_name, PyShVersionAttr_GetView(version), ref.major, ref.minor,
                     ref.patch, ref.sub, PyShVersionAttr_GetView(threshold), importer_name);
        Py_DECREF(threshold);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(threshold);
    Py_DECREF(version);
    return module;
}

namespace {

// The interpreter's own __import__ (the C function of the builtins module),
// or null when start-up could not find it: every import then calls the
// __import__ of the builtins, as the import statement does for a hook.
PyCFunction g_builtin_import = nullptr;

bool is_builtin_import(PyObject* import) {
    return g_builtin_import != nullptr && PyCFunction_Check(import) &&
           PyCFunction_GET_FUNCTION(import) == g_builtin_import;
}

#if PY_VERSION_HEX < 0x03090000
// Is another thread still initialising the module?  Its __spec__ says so;
// a module without one, or a failing look-up, reads as initialised, as the
// import statement reads it.
bool initializing(PyObject* module) {
    int answer = 0;
    PyObject* spec = PyObject_GetAttr(module, PyWrpIdImport_Spec);
    if (spec != nullptr) {
        PyObject* value = PyObject_GetAttr(spec, PyWrpIdImport_Initializing);
        Py_DECREF(spec);
        if (value != nullptr) {
            answer = PyObject_IsTrue(value);
            Py_DECREF(value);
        }
    }
    PyErr_Clear();
    return answer > 0;
}
#endif

// The module of sys.modules, initialised: a new reference; null without an
// exception when the full import must find it (not there, None, or still
// being initialised: the import then waits for it), or with the error of
// the look-up.
PyObject* loaded_module(PyObject* name) {
#if PY_VERSION_HEX >= 0x03070000
    // from 3.9 this also waits for a module that another thread initialises
    PyObject* module = PyImport_GetModule(name);
#else
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* module = nullptr;
    if (PyDict_Check(modules)) {
        module = PyDict_GetItemWithError(modules, name);
        Py_XINCREF(module);
    } else {
        module = PyObject_GetItem(modules, name);
        if (module == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
        }
    }
#endif
    if (module == Py_None) {
        Py_DECREF(module);
        return nullptr;
    }
#if PY_VERSION_HEX < 0x03090000
    if (module != nullptr && initializing(module)) {
        Py_DECREF(module);
        return nullptr;
    }
#endif
    return module;
}

// The module `name` as the statement "from <name> import <attribute>"
// imports it: through the __import__ of the current builtins, where the
// interpreter's own one finds a module of sys.modules at once.  A new
// reference, or null with the import's error set.
PyObject* import_module(PyObject* name, PyObject* attribute) {
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* import = builtins != nullptr ? PyDict_GetItemWithError(builtins, PyWrpIdImport_Import)
                                           : nullptr;
    if (import == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "__import__ not found");
        }
        return nullptr;
    }
    if (is_builtin_import(import)) {
        PyObject* module = loaded_module(name);
        if (module != nullptr || PyErr_Occurred()) {
            return module;
        }
        PyObject* fromlist = PyTuple_Pack(1, attribute);
        if (fromlist == nullptr) {
            return nullptr;
        }
        module = PyImport_ImportModuleLevelObject(name, PyEval_GetGlobals(), nullptr, fromlist, 0);
        Py_DECREF(fromlist);
        return module;
    }
    // a hook, held from here: what allocates below may run code that takes
    // it out of the builtins
    Py_INCREF(import);
    PyObject* fromlist = PyTuple_Pack(1, attribute);
    PyObject* level = fromlist != nullptr ? PyLong_FromLong(0) : nullptr;
    PyObject* globals = PyEval_GetGlobals();
    PyObject* module = level != nullptr
                           ? PyObject_CallFunctionObjArgs(import, name,
                                                          globals != nullptr ? globals : Py_None,
                                                          Py_None, fromlist, level, nullptr)
                           : nullptr;
    Py_XDECREF(level);
    Py_XDECREF(fromlist);
    Py_DECREF(import);
    return module;
}

}  // namespace

void PyShImport_Start() {
    g_builtin_import = nullptr;
    PyObject* builtins = PyImport_AddModule("builtins");  // borrowed
    PyModuleDef* def = builtins != nullptr && PyModule_Check(builtins) ? PyModule_GetDef(builtins)
                                                                       : nullptr;
    if (def != nullptr && def->m_name != nullptr && std::strcmp(def->m_name, "builtins") == 0) {
        for (PyMethodDef* m = def->m_methods; m != nullptr && m->ml_name != nullptr; ++m) {
            if (std::strcmp(m->ml_name, "__import__") == 0) {
                g_builtin_import = m->ml_meth;
            }
        }
    }
    PyErr_Clear();
}

PyObject* PyShImport_ImportTypeObject(PyObject* module_name, PyObject* attribute_name) {
    PyObject* module = import_module(module_name, attribute_name);
    if (module == nullptr) {
        PyShlErr_UnableToImportModule(PyUnicode_AsUTF8(module_name));
        return nullptr;
    }
    PyObject* attr = PyObject_GetAttr(module, attribute_name);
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

int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name) {
    if (PyType_Ready(type) < 0) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_READY_TYPE, type->tp_name);
        return -1;
    }
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, PyModule_GetName(module),
                                                 type->tp_name);
        return -1;
    }
    return 0;
}
