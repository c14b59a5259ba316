#include "ruzuvud/bridge/builders.h"

#include "ruzuvud/bridge/errors.h"

int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out) {
    if (rzv::unicode_ready(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
    const int kind = static_cast<int>(PyUnicode_KIND(str));
    if (kind != 1 && kind != 2 && kind != 4) {
        PyErr_Format(PyExc_TypeError, "unknown unicode encoding '%i'", kind);
        return 0;
    }
    out->length = static_cast<int32_t>(PyUnicode_GET_LENGTH(str));
    out->kind = kind;
    out->data = PyUnicode_DATA(str);
    return 1;
}

PyObject* fn_conv_clr_string_to_py_string_value(const char* data, long count) {
    int byteorder = -1;  // little-endian, a leading U+FEFF stays a character
    return PyUnicode_DecodeUTF16(data, static_cast<Py_ssize_t>(count) * 2, "strict", &byteorder);
}

PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int count) {
    return fn_conv_clr_string_to_py_string_value(reinterpret_cast<const char*>(data), count);
}

PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int count) {
    PyObject* s = fn_conv_clr_string_to_py_string(data, count);
    if (s == nullptr) {
        fn_write_unraisable_format_callback();
    }
    return s;
}

PyObject* fn_conv_clr_bytes_to_py_bytes(const void* data, int length) {
    return PyByteArray_FromStringAndSize(static_cast<const char*>(data), length);
}

void* fn_create_u16_buffer(const char16_t* src, int count) {
    try {
        if (count <= 0 || src == nullptr) {
            return new RzvU16String();
        }
        return new RzvU16String(src, static_cast<size_t>(count));
    } catch (...) {
        return nullptr;
    }
}
