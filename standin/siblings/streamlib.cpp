// quarel.streamlib, the stand-in I/O sibling: the enumeration FileMode (an
// enum.IntEnum: CREATE_NEW=1, CREATE=2, OPEN=3, OPEN_OR_CREATE=4,
// TRUNCATE=5, APPEND=6) and its converter.
//
// Capsule "quarel.streamlib._C_APIT_FileMode" (array of void*):
//   [int (*)(PyObject*, int32_t*)]  an "O&" converter: a FileMode member
//   gives its value and 1; anything else TypeError "can't build FileMode
//   value from '%s'" (the argument's type name) and 0.
#include "family.h"

namespace {

PyObject* g_file_mode = nullptr;  // the enumeration type, kept for the process

// The argument is held while it is read: the instance test may run Python
// code (a __class__ property, a metaclass) that drops the caller's reference.
int file_mode_converter(PyObject* arg, int32_t* out) {
    PyObject* obj = family::new_ref(arg);
    int ok = 0;
    const int is_member = g_file_mode != nullptr ? PyObject_IsInstance(obj, g_file_mode) : 0;
    if (is_member == 0) {
        PyErr_Format(PyExc_TypeError, "can't build FileMode value from '%s'", Py_TYPE(obj)->tp_name);
    } else if (is_member > 0) {
        const long v = PyLong_AsLong(obj);
        if (v != -1 || !PyErr_Occurred()) {
            *out = static_cast<int32_t>(v);
            ok = 1;
        }
    }
    Py_DECREF(obj);
    return ok;
}

void* g_file_mode_api[] = {reinterpret_cast<void*>(&file_mode_converter)};

PyObject* create_file_mode() {
    PyObject* enum_module = PyImport_ImportModule("enum");
    if (enum_module == nullptr) {
        return nullptr;
    }
    PyObject* int_enum = PyObject_GetAttrString(enum_module, "IntEnum");
    Py_DECREF(enum_module);
    if (int_enum == nullptr) {
        return nullptr;
    }
    PyObject* result = nullptr;
    PyObject* members = Py_BuildValue("[(si)(si)(si)(si)(si)(si)]", "CREATE_NEW", 1, "CREATE", 2,
                                      "OPEN", 3, "OPEN_OR_CREATE", 4, "TRUNCATE", 5, "APPEND", 6);
    PyObject* args = members != nullptr ? Py_BuildValue("(sO)", "FileMode", members) : nullptr;
    PyObject* kwargs = args != nullptr ? Py_BuildValue("{ss}", "module", "quarel.streamlib") : nullptr;
    if (kwargs != nullptr) {
        result = PyObject_Call(int_enum, args, kwargs);
    }
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    Py_XDECREF(members);
    Py_DECREF(int_enum);
    return result;
}

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quarel.streamlib",
                        "Stand-in I/O sibling: FileMode and its converter.",
                        -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

STANDIN_PYINIT(streamlib) {
    const family::Options opt("STREAMLIB");
    if (family::check_fail(opt)) {
        return nullptr;
    }
    if (g_file_mode == nullptr) {
        g_file_mode = create_file_mode();
        if (g_file_mode == nullptr) {
            return nullptr;
        }
    }
    PyObject* m = PyModule_Create(&g_module);
    if (m == nullptr) {
        return nullptr;
    }
    if (family::add_versions(m, "quarel.streamlib", opt) < 0 ||
        family::add_object(m, opt, "FileMode", family::new_ref(g_file_mode)) < 0 ||
        family::add_capsule(m, opt, "quarel.streamlib._C_APIT_FileMode", g_file_mode_api) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
