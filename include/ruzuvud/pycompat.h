// Small helpers over the differences between the CPython versions this
// module is built for (3.5 to 3.12): the porter's page.  Callers use these
// and never test PY_VERSION_HEX themselves; the only other version tests
// are the two slice helpers of ruzuvud/bridge/slice.h, which choose between
// the interpreter's slice functions and the module's own ones for 3.5 and
// 3.6.  The build looks for the interpreters of the minors listed in
// cmake/Interpreters.cmake (_rzv_minors); a new minor goes there too, and
// into the bound below.
//
// Internals of the interpreter the module uses, each where it is used:
// - _PyInterpreterState_HasFeature (refuses_single_phase_modules below,
//   3.12 only): whether an isolated sub-interpreter refuses single-phase
//   modules.  3.13 no longer declares it, so a 3.13 build needs another
//   way to tell (or a multi-phase start-up).
// - _PyDateTime_BaseTZInfo (bridge/convert_datetime.cpp): its hastzinfo
//   field tells whether a datetime or time has a tzinfo, which no public
//   macro tells before 3.10.  From 3.10 PyDateTime_DATE_GET_TZINFO and
//   PyDateTime_TIME_GET_TZINFO give it (None for none).
// - _Py_HashPointer (bridge/generated_objects.cpp): the hash of a wrapper
//   without a handle, the address hash object.__hash__ gives.  3.13 names
//   it Py_HashPointer.
// - PyListObject's ob_item (bridge/callbacks_collections.cpp): the item
//   array of a list just made, handed to the CLR side, which stores the
//   new references of a fast list into it before any Python code sees the
//   list.  A build without the interpreter lock (3.13t) would need the
//   items stored through PyList_SET_ITEM instead.
// - The builtins module's method table (PyShImport_Start,
//   bridge/type_import.cpp): the C function of the interpreter's own
//   __import__ is read once at start-up as the entry "__import__" of the
//   table of the builtins module's definition (PyModule_GetDef), so that an
//   import whose __import__ is a function object of it calls what that
//   function calls, PyImport_ImportModuleLevelObject with the same
//   arguments, under the same recursion check, without making the call's
//   arguments.  Public calls reach the table, but that the builtins module
//   is made of a definition whose table holds __import__, and that this
//   function does no more than that call, is the interpreter's own
//   arrangement (3.5 to 3.12 keep it).  Where the entry is not found,
//   every import calls the __import__ it finds: slower, with the same
//   answer.  A hook, or any other callable, is always called.
// Two reads of a reference count take a count of one for "nothing else
// holds this object"; a port checks that this still holds (a build without
// the interpreter lock shares the count between threads):
// - bridge/callbacks_collections.cpp (fn_clbk_oseq_get_item): a wrapper
//   element that a sequence made for the read and nothing else holds hands
//   its handle to the CLR side.
// - bridge/buffer_view.cpp (fn_invalidate_shlbuffer_view): a buffer view
//   that nobody kept gives its memory back at once.
// _PyBytes_Resize (bridge/interop_stream.cpp) is documented and kept; an
// iterator is told by PyIter_Check (bridge/interop_iter.cpp), whose test
// of the iteration slot is the interpreter's own on every version.
#ifndef RUZUVUD_PYCOMPAT_H
#define RUZUVUD_PYCOMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The last interpreter this page is written for.  A newer one changes the
// internals named above (3.13 removes _PyInterpreterState_HasFeature): port
// them here first, then raise this bound.
#if PY_VERSION_HEX >= 0x030D0000
#error "ruzuvud is ported to CPython 3.5 to 3.12; a newer interpreter needs the internals named at the head of ruzuvud/pycompat.h ported first"
#endif

#include <cstring>

// Methods take their arguments as a vector (METH_FASTCALL | METH_KEYWORDS)
// from 3.7 on.
#if PY_VERSION_HEX >= 0x03070000
#define RZV_PY_FASTCALL_KEYWORDS 1
#else
#define RZV_PY_FASTCALL_KEYWORDS 0
#endif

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

// The strong-reference readers of 3.13, for the versions before it.  A
// borrowed item is safe only while no Python code runs: any conversion,
// instance test, look-up or allocation (a collection runs finalizers) may
// take it out of its container and free it.  These return a reference of
// the caller's own.
#if PY_VERSION_HEX < 0x030D0000
// The item at `index`, or null with IndexError (SystemError for a
// non-list), as PyList_GetItem refuses.
static inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t index) {
    return Py_XNewRef(PyList_GetItem(list, index));
}

// 1 and the value in *result when `key` is in the dictionary, 0 and null
// when it is not, -1 and null with an exception when the look-up failed
// (the key's __hash__ or __eq__ raised, or `dict` is no dictionary).
static inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) {
    if (!PyDict_Check(dict)) {
        *result = nullptr;
        PyErr_BadInternalCall();
        return -1;
    }
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (value != nullptr) {
        *result = Py_NewRef(value);
        return 1;
    }
    *result = nullptr;
    return PyErr_Occurred() != nullptr ? -1 : 0;
}

static inline int PyDict_GetItemStringRef(PyObject* dict, const char* key, PyObject** result) {
    PyObject* key_obj = PyUnicode_FromString(key);
    if (key_obj == nullptr) {
        *result = nullptr;
        return -1;
    }
    const int found = PyDict_GetItemRef(dict, key_obj, result);
    Py_DECREF(key_obj);
    return found;
}

// The module `name` of sys.modules, made empty there when missing.
static inline PyObject* PyImport_AddModuleRef(const char* name) {
    return Py_XNewRef(PyImport_AddModule(name));
}

// 1 and the referent in *obj while it lives, 0 and null once it is gone,
// -1 and null with TypeError for an object that is no weak reference.
static inline int PyWeakref_GetRef(PyObject* ref, PyObject** obj) {
    if (ref == nullptr || !PyWeakref_Check(ref)) {
        *obj = nullptr;
        PyErr_SetString(PyExc_TypeError, "expected a weakref");
        return -1;
    }
    PyObject* referent = PyWeakref_GetObject(ref);
    if (referent == Py_None) {
        *obj = nullptr;
        return 0;
    }
    *obj = Py_NewRef(referent);
    return 1;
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

// The argument parser (PyArg_ParseTupleAndKeywords) before 3.7 refuses a
// keyword that names a parameter given by position as soon as it meets
// that parameter; from 3.7 it converts every argument first.
constexpr bool parser_refuses_doubled_argument_at_once = PY_VERSION_HEX < 0x03070000;

// The argument parser's refusal of a call that leaves out the parameter
// `name` at (1-based) position `position`, without a function name.
static inline void parser_missing_argument(const char* name, int position) {
#if PY_VERSION_HEX < 0x03070000
    PyErr_Format(PyExc_TypeError, "Required argument '%s' (pos %d) not found", name, position);
#else
    PyErr_Format(PyExc_TypeError, "function missing required argument '%s' (pos %d)", name,
                 position);
#endif
}

// enum.IntFlag exists from 3.6.
constexpr bool has_int_flag = PY_VERSION_HEX >= 0x03060000;

// From 3.11 an IntFlag member's value loses the sign bit of a signed
// width (a class whose highest flag is bit 14 makes -32768 of 0).
constexpr bool int_flag_drops_sign_bit = PY_VERSION_HEX >= 0x030B0000;

// Before 3.7 the interpreter lock exists only once some thread asked for
// it: makes it, so that other threads find it made.
static inline void init_threads() {
#if PY_VERSION_HEX < 0x03070000
    PyEval_InitThreads();
#endif
}

// Does the current interpreter refuse single-phase extension modules (an
// isolated sub-interpreter of 3.12)?  No interpreter before 3.12 does.
static inline bool refuses_single_phase_modules() {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    return _PyInterpreterState_HasFeature(PyInterpreterState_Get(),
                                          Py_RTFLAGS_MULTI_INTERP_EXTENSIONS) != 0;
#else
    return false;
#endif
}

// Calls `callable` with the `nargs` positional arguments of `args` and no
// keywords: as a vector from 3.9 on, through a tuple made of them before.
static inline PyObject* call_positional(PyObject* callable, PyObject* const* args,
                                        Py_ssize_t nargs) {
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    PyObject* tuple = PyTuple_New(nargs);
    if (tuple == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        PyTuple_SET_ITEM(tuple, i, Py_NewRef(args[i]));
    }
    PyObject* result = PyObject_Call(callable, tuple, nullptr);
    Py_DECREF(tuple);
    return result;
#endif
}

// The type the interpreter raises for a module that nothing finds:
// ModuleNotFoundError from 3.6 on, ImportError before.
static inline PyObject* module_not_found_type() {
#if PY_VERSION_HEX >= 0x03060000
    return PyExc_ModuleNotFoundError;
#else
    return PyExc_ImportError;
#endif
}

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
