// get_pyinstaller_hook_dirs(): the PyInstaller hook folders of this module
// and of its siblings, relative to this module's file.
#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"
#include "ruzuvud/modules.h"

// Returns a new list of count + 1 paths, or null with an exception set. For a module file
// /x/quarel/m.so and the hook folder h, it starts with /x/quarel/h, followed by /x/quarel/<name>/h
// for each name.
PyObject* fn_get_pyinstaller_hook_dirs(PyModuleDef* definition, const char* const* names,
                                       int count, const char* hook_folder) {
    PyObject* module = PyState_FindModule(definition);
    if (module == nullptr) {
        // PyState_FindModule can return null without raising, and a null result with no exception
        // would itself be an error in Python. The module it does return is borrowed, so it is
        // never released here.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "module is not initialized");
        }
        return nullptr;
    }
    PyObject* file = PyModule_GetFilenameObject(module);
    if (file == nullptr) {
        return nullptr;
    }
    PyObject* ospath = PyImport_ImportModule("os.path");
    if (ospath == nullptr) {
        Py_DECREF(file);
        PyShlErr_UnableToImportModule("os.path");
        return nullptr;
    }
    PyObject* dirname = PyObject_GetAttr(ospath, PyWrpIdOsPath_DirName);
    PyObject* folder = nullptr;
    // If the lookup failed, folder stays null and the shared cleanup below handles both failures.
    if (dirname != nullptr) {
        folder = PyObject_CallFunctionObjArgs(dirname, file, nullptr);
    }
    Py_XDECREF(dirname);
    Py_DECREF(file);
    if (folder == nullptr) {
        Py_DECREF(ospath);
        return nullptr;
    }
    PyObject* result = nullptr;
    PyObject* join = PyObject_GetAttr(ospath, PyWrpIdOsPath_Join);
    PyObject* hook = PyUnicode_FromString(hook_folder);
    PyObject* list = PyList_New(count + 1);
    if (join != nullptr && hook != nullptr && list != nullptr) {
        bool ok = true;
        PyObject* item = PyObject_CallFunctionObjArgs(join, folder, hook, nullptr);
        if (item == nullptr) {
            ok = false;
        } else {
            // PyList_SET_ITEM takes over the reference to item, so there is no Py_DECREF. Slots
            // left null by an early stop are harmless when the list is released.
            PyList_SET_ITEM(list, 0, item);
        }
        for (int i = 0; ok && i < count; ++i) {
            PyObject* name = PyUnicode_FromString(names[i]);
            item = name != nullptr ? PyObject_CallFunctionObjArgs(join, folder, name, hook, nullptr)
                                   : nullptr;
            Py_XDECREF(name);
            if (item == nullptr) {
                ok = false;
            } else {
                PyList_SET_ITEM(list, i + 1, item);
            }
        }
        if (ok) {
            result = list;
            // Ownership has moved to result; clearing list keeps the cleanup from releasing it.
            list = nullptr;
        }
    }
    Py_XDECREF(list);
    Py_XDECREF(hook);
    Py_XDECREF(join);
    Py_DECREF(folder);
    Py_DECREF(ospath);
    return result;
}

PyObject* wrpPy_bltp_FFFFFFFF_get_pyinstaller_hook_dirs(PyObject*, PyObject*) {
    static const char* const names[] = {"ruzuvud", "mirrorlib", "streamlib", "collectlib",
                                        "baselib"};
    // The count must match the length of names.
    return fn_get_pyinstaller_hook_dirs(&wrpPy_mlds_EA2A999D_ruzuvud, names, 5, "__pyinstaller");
}
