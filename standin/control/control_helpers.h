// Small helpers that the source files of quarel_standin and
// quarel_standin_gen share.
#ifndef STANDIN_CONTROL_HELPERS_H
#define STANDIN_CONTROL_HELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "standin/clr.h"

namespace standin_control {

// A str of UTF-8 text, undecodable bytes replaced.
inline PyObject* text(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// Whether a fault or a script may name the method (type, method): false
// with LookupError when the loaded assemblies register no such method, as a
// misspelt name would never be found and the calls would answer as if no
// fault or script were set.  Before any assembly is loaded (a fault that a
// start-up test sets), every name is taken.
inline bool registered_name(const char* type_name, const char* method) {
    if (standin::method_registered(type_name, method) != 0) {
        return true;
    }
    PyErr_Format(PyExc_LookupError, "no method %s.%s is registered in the loaded assemblies",
                 type_name, method);
    return false;
}

// A new list of build(r) for every record r, in order; nullptr with an
// exception set when the list or an item (a new reference from build) fails.
template <typename Record, typename Build>
PyObject* list_of(const std::vector<Record>& records, Build build) {
    PyObject* list = PyList_New(0);
    for (const auto& r : records) {
        PyObject* item = list != nullptr ? build(r) : nullptr;
        if (item == nullptr || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            Py_XDECREF(list);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return list;
}

// The items of a sequence in a tuple of the caller's own (a list's are
// copied), or null with TypeError(`message`) for no sequence.  Reading an
// item can run Python code (its __index__ or __int__, an instance test, a
// collection's finalizers) that empties the caller's list; the tuple keeps
// every item alive until it is released.
inline PyObject* own_items(PyObject* obj, const char* message) {
    // A list's or tuple's items are copied as they are stored, a subclass's
    // too (its own __iter__ is not asked, and no Python code runs in the
    // copy); any other sequence is read through its iterator.
    if (PyList_Check(obj)) {
        return PyList_AsTuple(obj);
    }
    if (PyTuple_Check(obj)) {
        return PyTuple_GetSlice(obj, 0, PyTuple_GET_SIZE(obj));
    }
    PyObject* seq = PySequence_Fast(obj, message);
    if (seq == nullptr) {
        return nullptr;
    }
    PyObject* items = PySequence_Tuple(seq);
    Py_DECREF(seq);
    return items;
}

// The keyword function F called with a dictionary of its own.  A caller's
// dictionary can reach a METH_KEYWORDS function as it is (f(**d) before
// 3.9, PyObject_Call from C), and the objects and str buffers that
// PyArg_ParseTupleAndKeywords hands out are borrowed from it: the Python
// code that a later conversion (__index__, __bool__) or the CLR side runs
// could take them out of it while they are read.  Test control only: the
// copy costs a dictionary per call.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyObject* with_own_keywords(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (kwargs == nullptr) {
        return F(self, args, nullptr);
    }
    PyObject* own = PyDict_Copy(kwargs);
    if (own == nullptr) {
        return nullptr;
    }
    PyObject* result = F(self, args, own);
    Py_DECREF(own);
    return result;
}

// The method table entry of a keyword function (through with_own_keywords).
#define STANDIN_KEYWORDS_METHOD(name, function, doc)                                          \
    {                                                                                         \
        name,                                                                                 \
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(                   \
                &standin_control::with_own_keywords<function>)),                              \
            METH_VARARGS | METH_KEYWORDS, doc                                                 \
    }

// Sets dict[key] = value, consuming value; false on failure.
inline bool put(PyObject* dict, const char* key, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    const int rc = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return rc == 0;
}

// A handle passed as an int; false with the exception set.
inline bool handle_arg(PyObject* arg, rzv_handle& out) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(arg);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return false;
    }
    out = reinterpret_cast<rzv_handle>(static_cast<uintptr_t>(v));
    return true;
}

// The delegate of a method of a test class of the wrapper assembly, looked
// up once into slot; false with RuntimeError when the lookup fails.
template <typename Fn>
bool delegate_of(const char* clr_class, const char* name, Fn& slot) {
    if (slot != nullptr) {
        return true;
    }
    void* fn = nullptr;
    const int rc = standin::create_delegate("WrpInterop.Quarel.Ruzuvud", clr_class, name, &fn);
    if (rc != 0) {
        PyErr_Format(PyExc_RuntimeError, "no delegate for %s.%s (error %d); import quarel.ruzuvud first",
                     clr_class, name, rc);
        return false;
    }
    slot = reinterpret_cast<Fn>(fn);
    return true;
}

}  // namespace standin_control

#endif  // STANDIN_CONTROL_HELPERS_H
