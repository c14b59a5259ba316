// Small helpers over the differences between the CPython versions this
// module is built for (3.5 to 3.12).  Callers use these and never test
// PY_VERSION_HEX themselves.
#ifndef RUZUVUD_PYCOMPAT_H
#define RUZUVUD_PYCOMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* o) {
    Py_INCREF(o);
    return o;
}
static inline PyObject* Py_XNewRef(PyObject* o) {
    Py_XINCREF(o);
    return o;
}
#endif

namespace rzv {

// Starts a static type object: all slots zero, the object header as the
// interpreter's own static types have it (immortal from 3.12 on).
static inline void init_type_object(PyTypeObject* t, const char* name, Py_ssize_t basicsize) {
    struct Head {
        PyVarObject head;
        int end;
    };
    static const Head proto = {PyVarObject_HEAD_INIT(nullptr, 0) 0};
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->ob_base = proto.head;
    t->tp_name = name;
    t->tp_basicsize = basicsize;
    t->tp_flags = Py_TPFLAGS_DEFAULT;
}

// A fetched Python exception: type, value and traceback, normalised.
// Owns its references until restored or destroyed.
struct FetchedError {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;

    FetchedError() = default;
    FetchedError(const FetchedError&) = delete;
    FetchedError& operator=(const FetchedError&) = delete;
    ~FetchedError() { clear(); }

    bool empty() const { return type == nullptr; }

    // Takes the pending exception (if any) and normalises it; afterwards no
    // exception is pending.
    void fetch() {
        clear();
#if PY_VERSION_HEX >= 0x030C0000
        PyObject* exc = PyErr_GetRaisedException();
        if (exc != nullptr) {
            value = exc;
            type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
            traceback = PyException_GetTraceback(exc);
        }
#else
        PyErr_Fetch(&type, &value, &traceback);
        if (type != nullptr) {
            PyErr_NormalizeException(&type, &value, &traceback);
            if (traceback != nullptr && value != nullptr) {
                PyException_SetTraceback(value, traceback);
            }
        }
#endif
    }

    // Makes the exception pending again and gives up the references.
    void restore() {
        if (type == nullptr) {
            return;
        }
#if PY_VERSION_HEX >= 0x030C0000
        if (value != nullptr && traceback != nullptr) {
            PyException_SetTraceback(value, traceback);
        }
        Py_XDECREF(traceback);
        Py_DECREF(type);
        PyErr_SetRaisedException(value);
#else
        PyErr_Restore(type, value, traceback);
#endif
        type = value = traceback = nullptr;
    }

    void clear() {
        Py_CLEAR(type);
        Py_CLEAR(value);
        Py_CLEAR(traceback);
    }
};

// Makes a str ready where the interpreter still has non-ready strings.
static inline int unicode_ready(PyObject* s) {
#if PY_VERSION_HEX >= 0x030C0000
    (void)s;
    return 0;
#else
    return PyUnicode_READY(s);
#endif
}

}  // namespace rzv

#endif  // RUZUVUD_PYCOMPAT_H
