// The read and write callbacks of the plain values: the CLR side reading a
// Python value it has classified, and building a Python result.
#include <climits>

#include "ruzuvud/bridge/convert.h"

int32_t fn_read_py_string(PyObject* obj, PyStringArg* out) {
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    return fn_conv_py_string_to_clr_string_value(obj, out);
}

uint8_t fn_read_py_bool(PyObject* obj) {
    const int truth = PyObject_IsTrue(obj);
    return truth > 0 ? 1 : 0;
}

int32_t fn_read_py_vers_long(PyObject* obj, int64_t* out) {
    const long v = PyLong_AsLong(obj);
    if (!(v == -1 && PyErr_Occurred())) {
        if (v >= INT32_MIN && v <= INT32_MAX) {
            *out = v;
            return 1;
        }
    }
    PyErr_Clear();
    const long long w = PyLong_AsLongLong(obj);
    if (!(w == -1 && PyErr_Occurred())) {
        *out = w;
        return 2;
    }
    PyErr_Clear();
    const unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        *out = static_cast<int64_t>(u);
        return 3;
    }
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "can't build integer value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

int32_t fn_read_py_double(PyObject* obj, double* out) {
    const double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) {
        return 0;
    }
    *out = d;
    return 1;
}

PyObject* fn_write_py_bool(uint8_t value) {
    return PyBool_FromLong(value != 0);
}

PyObject* fn_write_py_long(int32_t value) {
    return PyLong_FromLong(value);
}

PyObject* fn_write_py_ulong(uint32_t value) {
    return PyLong_FromUnsignedLong(value);
}

PyObject* fn_write_py_longlong(int64_t value) {
    return PyLong_FromLongLong(value);
}

PyObject* fn_write_py_ulonglong(uint64_t value) {
    return PyLong_FromUnsignedLongLong(value);
}

PyObject* fn_write_py_double(double value) {
    return PyFloat_FromDouble(value);
}

PyObject* fn_write_py_char(uint16_t unit) {
    return fn_conv_clr_char_to_py_string(unit);
}
