// quarel.baselib, the stand-in base-types sibling: BytesAsStream, an
// in-memory binary stream with the file-object methods that a CLR stream
// driven through Python needs: readinto, read, write, seek, tell, flush,
// close, closed, readable, writable, seekable, truncate and getvalue.  It is
// not an io.RawIOBase or io.BufferedIOBase subclass.
//
//   BytesAsStream(initial_bytes=None)   any bytes-like object; position 0
//
// Semantics follow io.BytesIO: writing past the end fills the gap with zero
// bytes; truncate does not move the position; seek clamps relative targets at
// 0 and refuses negative absolute ones; every method of a closed stream
// raises ValueError "I/O operation on closed file.".
#include <cstring>

#include "family.h"

namespace {

struct Stream {
    PyObject_HEAD
    char* data;
    Py_ssize_t size;
    Py_ssize_t capacity;
    Py_ssize_t pos;
    int closed;
};

PyTypeObject g_stream_type;

Stream* as_stream(PyObject* self) {
    return reinterpret_cast<Stream*>(self);
}

bool check_open(Stream* s) {
    if (s->closed) {
        PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
        return false;
    }
    return true;
}

bool reserve(Stream* s, Py_ssize_t needed) {
    if (needed <= s->capacity) {
        return true;
    }
    Py_ssize_t cap = s->capacity > 0 ? s->capacity : 64;
    while (cap < needed) {
        cap = cap > PY_SSIZE_T_MAX / 2 ? needed : cap * 2;
    }
    char* grown = static_cast<char*>(PyMem_Realloc(s->data, static_cast<size_t>(cap)));
    if (grown == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    s->data = grown;
    s->capacity = cap;
    return true;
}

// Writes the bytes at the position; the stream grows as needed.
bool write_at(Stream* s, const void* bytes, Py_ssize_t n) {
    if (s->pos > PY_SSIZE_T_MAX - n) {
        PyErr_SetString(PyExc_OverflowError, "new position too large");
        return false;
    }
    const Py_ssize_t end = s->pos + n;
    if (!reserve(s, end)) {
        return false;
    }
    if (s->pos > s->size) {
        std::memset(s->data + s->size, 0, static_cast<size_t>(s->pos - s->size));
    }
    if (n > 0) {
        std::memcpy(s->data + s->pos, bytes, static_cast<size_t>(n));
    }
    s->pos = end;
    if (end > s->size) {
        s->size = end;
    }
    return true;
}

void stream_dealloc(PyObject* self) {
    PyMem_Free(as_stream(self)->data);
    Py_TYPE(self)->tp_free(self);
}

int stream_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"initial_bytes", nullptr};
    PyObject* initial = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:BytesAsStream",
                                     const_cast<char**>(kwlist), &initial)) {
        return -1;
    }
    Stream* s = as_stream(self);
    s->size = 0;
    s->pos = 0;
    s->closed = 0;
    if (initial != Py_None) {
        // held: it may be a value of the caller's own dictionary of keywords,
        // and the buffer request may run Python code (a __buffer__)
        Py_INCREF(initial);
        Py_buffer view;
        const bool viewed = PyObject_GetBuffer(initial, &view, PyBUF_SIMPLE) == 0;
        const bool ok = viewed && write_at(s, view.buf, view.len);
        if (viewed) {
            PyBuffer_Release(&view);
        }
        Py_DECREF(initial);
        if (!ok) {
            return -1;
        }
        s->pos = 0;
    }
    return 0;
}

PyObject* stream_readinto(PyObject* self, PyObject* target) {
    Stream* s = as_stream(self);
    if (!check_open(s)) {
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(target, &view, PyBUF_WRITABLE) < 0) {
        return nullptr;
    }
    Py_ssize_t n = s->pos < s->size ? s->size - s->pos : 0;
    if (n > view.len) {
        n = view.len;
    }
    if (n > 0) {
        std::memcpy(view.buf, s->data + s->pos, static_cast<size_t>(n));
        s->pos += n;
    }
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(n);
}

// A size argument: None or negative means "all".
bool size_arg(PyObject* arg, Py_ssize_t& out) {
    if (arg == nullptr || arg == Py_None) {
        out = -1;
        return true;
    }
    out = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    return !(out == -1 && PyErr_Occurred());
}

PyObject* stream_read(PyObject* self, PyObject* args) {
    PyObject* size_obj = nullptr;
    if (!PyArg_ParseTuple(args, "|O:read", &size_obj)) {
        return nullptr;
    }
    Stream* s = as_stream(self);
    Py_ssize_t size;
    if (!check_open(s) || !size_arg(size_obj, size)) {
        return nullptr;
    }
    Py_ssize_t n = s->pos < s->size ? s->size - s->pos : 0;
    if (size >= 0 && size < n) {
        n = size;
    }
    PyObject* result = PyBytes_FromStringAndSize(n > 0 ? s->data + s->pos : "", n);
    if (result != nullptr) {
        s->pos += n;
    }
    return result;
}

PyObject* stream_write(PyObject* self, PyObject* data) {
    Stream* s = as_stream(self);
    if (!check_open(s)) {
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) {
        return nullptr;
    }
    const bool ok = write_at(s, view.buf, view.len);
    const Py_ssize_t n = view.len;
    PyBuffer_Release(&view);
    return ok ? PyLong_FromSsize_t(n) : nullptr;
}

PyObject* stream_seek(PyObject* self, PyObject* args) {
    long long offset;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "L|i:seek", &offset, &whence)) {
        return nullptr;
    }
    Stream* s = as_stream(self);
    if (!check_open(s)) {
        return nullptr;
    }
    long long target;
    if (whence == 0) {
        if (offset < 0) {
            PyErr_Format(PyExc_ValueError, "negative seek value %lld", offset);
            return nullptr;
        }
        target = offset;
    } else if (whence == 1 || whence == 2) {
        const long long base = whence == 1 ? s->pos : s->size;
        if (offset > 0 && base > PY_SSIZE_T_MAX - offset) {
            PyErr_SetString(PyExc_OverflowError, "new position too large");
            return nullptr;
        }
        target = base + offset;
        if (target < 0) {
            target = 0;
        }
    } else {
        PyErr_Format(PyExc_ValueError, "invalid whence (%d, should be 0, 1 or 2)", whence);
        return nullptr;
    }
    if (target > PY_SSIZE_T_MAX) {
        PyErr_SetString(PyExc_OverflowError, "new position too large");
        return nullptr;
    }
    s->pos = static_cast<Py_ssize_t>(target);
    return PyLong_FromSsize_t(s->pos);
}

PyObject* stream_tell(PyObject* self, PyObject*) {
    Stream* s = as_stream(self);
    return check_open(s) ? PyLong_FromSsize_t(s->pos) : nullptr;
}

PyObject* stream_flush(PyObject* self, PyObject*) {
    if (!check_open(as_stream(self))) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* stream_close(PyObject* self, PyObject*) {
    as_stream(self)->closed = 1;
    Py_RETURN_NONE;
}

PyObject* stream_true_if_open(PyObject* self, PyObject*) {
    if (!check_open(as_stream(self))) {
        return nullptr;
    }
    Py_RETURN_TRUE;
}

PyObject* stream_truncate(PyObject* self, PyObject* args) {
    PyObject* size_obj = nullptr;
    if (!PyArg_ParseTuple(args, "|O:truncate", &size_obj)) {
        return nullptr;
    }
    Stream* s = as_stream(self);
    if (!check_open(s)) {
        return nullptr;
    }
    Py_ssize_t size;
    if (size_obj == nullptr || size_obj == Py_None) {
        size = s->pos;
    } else {
        size = PyNumber_AsSsize_t(size_obj, PyExc_OverflowError);
        if (size == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (size < 0) {
            PyErr_Format(PyExc_ValueError, "negative size value %zd", size);
            return nullptr;
        }
    }
    if (size < s->size) {
        s->size = size;
    }
    return PyLong_FromSsize_t(size);
}

PyObject* stream_getvalue(PyObject* self, PyObject*) {
    Stream* s = as_stream(self);
    if (!check_open(s)) {
        return nullptr;
    }
    return PyBytes_FromStringAndSize(s->size > 0 ? s->data : "", s->size);
}

PyObject* stream_enter(PyObject* self, PyObject*) {
    if (!check_open(as_stream(self))) {
        return nullptr;
    }
    return family::new_ref(self);
}

PyObject* stream_exit(PyObject* self, PyObject*) {
    as_stream(self)->closed = 1;
    Py_RETURN_FALSE;
}

PyObject* get_closed(PyObject* self, void*) {
    return PyBool_FromLong(as_stream(self)->closed);
}

PyMethodDef g_methods[] = {
    {"readinto", stream_readinto, METH_O, nullptr},
    {"read", stream_read, METH_VARARGS, nullptr},
    {"write", stream_write, METH_O, nullptr},
    {"seek", stream_seek, METH_VARARGS, nullptr},
    {"tell", stream_tell, METH_NOARGS, nullptr},
    {"flush", stream_flush, METH_NOARGS, nullptr},
    {"close", stream_close, METH_NOARGS, nullptr},
    {"readable", stream_true_if_open, METH_NOARGS, nullptr},
    {"writable", stream_true_if_open, METH_NOARGS, nullptr},
    {"seekable", stream_true_if_open, METH_NOARGS, nullptr},
    {"truncate", stream_truncate, METH_VARARGS, nullptr},
    {"getvalue", stream_getvalue, METH_NOARGS, nullptr},
    {"__enter__", stream_enter, METH_NOARGS, nullptr},
    {"__exit__", stream_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {const_cast<char*>("closed"), get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int ready_type() {
    if (g_stream_type.tp_flags & Py_TPFLAGS_READY) {
        return 0;
    }
    family::init_type(&g_stream_type, "quarel.baselib.BytesAsStream", sizeof(Stream));
    g_stream_type.tp_flags |= Py_TPFLAGS_BASETYPE;
    g_stream_type.tp_dealloc = stream_dealloc;
    g_stream_type.tp_methods = g_methods;
    g_stream_type.tp_getset = g_getset;
    g_stream_type.tp_init = stream_init;
    g_stream_type.tp_new = PyType_GenericNew;
    return PyType_Ready(&g_stream_type);
}

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quarel.baselib",
                        "Stand-in base-types sibling: BytesAsStream.",
                        -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

STANDIN_PYINIT(baselib) {
    const family::Options opt("BASELIB");
    if (family::check_fail(opt) || ready_type() < 0) {
        return nullptr;
    }
    PyObject* m = PyModule_Create(&g_module);
    if (m == nullptr) {
        return nullptr;
    }
    if (family::add_versions(m, "quarel.baselib", opt) < 0 ||
        family::add_object(m, opt, "BytesAsStream",
                           family::new_ref(reinterpret_cast<PyObject*>(&g_stream_type))) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
