#include "std_types.h"

#include <cstdint>
#include <vector>

#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"

namespace {

#if PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x03080000
struct KeptDict {
    int64_t interpreter;
    PyObject* dict;  // held until the interpreter ends
};
std::vector<KeptDict> g_kept_dicts;
#endif

// The slot keeps its class once the import succeeded.
PyObject* imported(PyObject*& slot, const char* module, PyObject* name) {
    if (slot == nullptr) {
        slot = PyShImport_ImportType(module, name);
    }
    return slot;
}

// The dictionary that holds what is kept per interpreter (borrowed): the
// interpreter's own from 3.8; before it, one kept in the interpreter's sys
// module, made unless `make` is false (then null when there is none).
PyObject* interpreter_dict(bool make = true) {
#if PY_VERSION_HEX >= 0x03090000
    (void)make;  // the interpreter always has its dictionary
    return PyInterpreterState_GetDict(PyThreadState_GetInterpreter(PyThreadState_Get()));
#elif PY_VERSION_HEX >= 0x03080000
    (void)make;
    return PyInterpreterState_GetDict(PyThreadState_Get()->interp);
#elif PY_VERSION_HEX >= 0x03070000
    // one of our own per interpreter, which no Python code reaches (released
    // as the interpreter ends): a class once kept is never replaced (an interpreter's number is never reused;
    // a new start of the runtime starts with an empty table, see
    // rzv_interpreter_classes_forget)
    (void)make;
    const int64_t id = PyInterpreterState_GetID(PyThreadState_Get()->interp);
    for (const KeptDict& kept : g_kept_dicts) {
        if (kept.interpreter == id) {
            return kept.dict;
        }
    }
    PyObject* dict = PyDict_New();
    if (dict != nullptr) {
        g_kept_dicts.push_back({id, dict});
    }
    return dict;
#else
    static const char name[] = "_quarel_ruzuvud_classes";
    PyObject* dict = PySys_GetObject(name);
    if (dict != nullptr && PyDict_Check(dict)) {
        return dict;
    }
    if (!make) {
        return nullptr;
    }
    dict = PyDict_New();
    if (dict == nullptr) {
        return nullptr;
    }
    const int rc = PySys_SetObject(name, dict);
    Py_DECREF(dict);  // the sys module keeps it
    return rc < 0 ? nullptr : PySys_GetObject(name);
#endif
}

#if PY_VERSION_HEX >= 0x03070000
std::vector<void (*)()> g_end_hooks;

// Run by atexit as the calling interpreter ends (sub-interpreters run their
// own atexit callbacks): what is held for it outside its own dictionary is
// released while it still runs.
PyObject* interpreter_ends(PyObject*, PyObject*) {
    for (void (*hook)() : g_end_hooks) {
        hook();
    }
#if PY_VERSION_HEX < 0x03080000
    const int64_t id = PyInterpreterState_GetID(PyThreadState_Get()->interp);
    for (std::size_t i = 0; i < g_kept_dicts.size(); ++i) {
        if (g_kept_dicts[i].interpreter == id) {
            PyObject* dict = g_kept_dicts[i].dict;
            g_kept_dicts.erase(g_kept_dicts.begin() + static_cast<std::ptrdiff_t>(i));
            Py_DECREF(dict);
            break;
        }
    }
#endif
    Py_RETURN_NONE;
}
PyMethodDef g_interpreter_ends = {"_quarel_ruzuvud_interpreter_ends", &interpreter_ends,
                                  METH_NOARGS, nullptr};

// Once per interpreter, before its first class is kept in `dict`: asks
// atexit to call interpreter_ends.  A failure leaves no exception; what is
// held for the interpreter then stays until the process ends.
void watch_interpreter_end(PyObject* dict) {
    static PyObject* marker = nullptr;
    if (marker == nullptr && (marker = PyUnicode_InternFromString("quarel.ruzuvud:end")) == nullptr) {
        PyErr_Clear();
        return;
    }
    if (PyDict_GetItemWithError(dict, marker) != nullptr || PyErr_Occurred() ||
        PyDict_SetItem(dict, marker, Py_True) < 0) {
        PyErr_Clear();
        return;
    }
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* fn = atexit != nullptr ? PyCFunction_NewEx(&g_interpreter_ends, nullptr, nullptr)
                                     : nullptr;
    PyObject* done = fn != nullptr ? PyObject_CallMethod(atexit, "register", "O", fn) : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(fn);
    Py_XDECREF(atexit);
    PyErr_Clear();
}
#else
void watch_interpreter_end(PyObject*) {}
#endif

}  // namespace

void rzv_at_interpreter_end(void (*hook)()) {
#if PY_VERSION_HEX >= 0x03070000
    for (void (*known)() : g_end_hooks) {
        if (known == hook) {
            return;
        }
    }
    g_end_hooks.push_back(hook);
#else
    (void)hook;
#endif
}

PyObject* rzv_interpreter_class(RzvInterpreterClass& cls) {
    if (cls.key_str == nullptr) {
        cls.key_str = PyUnicode_InternFromString(cls.key);
        if (cls.key_str == nullptr) {
            return nullptr;
        }
    }
    PyObject* dict = interpreter_dict();
    if (dict == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "no interpreter dictionary");
        }
        return nullptr;
    }
    PyObject* found = PyDict_GetItemWithError(dict, cls.key_str);
    if (found != nullptr || PyErr_Occurred()) {
        return found;
    }
    watch_interpreter_end(dict);
    PyObject* type = PyShImport_ImportType(cls.module, *cls.name);
    if (type == nullptr) {
        return nullptr;
    }
    const int rc = PyDict_SetItem(dict, cls.key_str, type);
    Py_DECREF(type);  // the dictionary keeps it
    return rc < 0 ? nullptr : PyDict_GetItemWithError(dict, cls.key_str);
}

PyObject* rzv_interpreter_class_kept(const RzvInterpreterClass& cls) {
    if (cls.key_str == nullptr) {
        return nullptr;
    }
    PyObject* dict = interpreter_dict(false);
    PyObject* found = dict != nullptr ? PyDict_GetItemWithError(dict, cls.key_str) : nullptr;
    if (found == nullptr) {
        PyErr_Clear();
    }
    return found;
}

void rzv_interpreter_classes_forget() {
#if PY_VERSION_HEX >= 0x03070000 && PY_VERSION_HEX < 0x03080000
    g_kept_dicts.clear();  // an earlier runtime's, never released
#endif
}

PyObject* rzv_std_decimal_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "decimal", PyWrpIdTypeName_Decimal);
}

PyObject* rzv_std_decimal_tuple_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "decimal", PyWrpIdTypeName_DecimalTuple);
}

PyObject* rzv_std_uuid_type() {
    static RzvInterpreterClass cls{"quarel.ruzuvud:uuid.UUID", "uuid", &PyWrpIdTypeName_Uuid,
                                   nullptr};
    return rzv_interpreter_class(cls);
}

PyObject* rzv_std_timezone_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "datetime", PyWrpIdTypeName_TimeZone);
}

PyObject* rzv_std_timezone_utc() {
    static PyObject* slot = nullptr;
    if (slot == nullptr) {
        PyObject* tz = rzv_std_timezone_type();
        if (tz != nullptr) {
            slot = PyObject_GetAttr(tz, PyWrpIdDateTime_Utc);
        }
    }
    return slot;
}

int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)()) {
    PyObject* type = cls();
    if (type == nullptr) {
        return -1;
    }
    if (PyType_Check(type)) {
        return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type)) ? 1 : 0;
    }
    return PyObject_IsInstance(obj, type);
}
