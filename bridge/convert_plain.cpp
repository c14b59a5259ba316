// Converters of the plain CLR types: Boolean, the integers, Single, Double,
// String, Char, Byte[], and the size and argument-count helpers.
#include <climits>
#include <cstdint>

#include "ruzuvud/bridge/convert.h"

int rzv_refuse_bool(const char* type_name) {
    PyErr_Format(PyExc_TypeError, "can't build bool from '%s'", type_name);
    return 0;
}

int rzv_refuse_integer(const char* type_name) {
    PyErr_Format(PyExc_TypeError, "integer argument expected, got '%s'", type_name);
    return 0;
}

int rzv_refuse_numeric(const char* type_name) {
    PyErr_Format(PyExc_TypeError, "numeric argument expected, got '%s'", type_name);
    return 0;
}

int rzv_refuse_string(const char* type_name) {
    PyErr_Format(PyExc_TypeError, "can't build String from '%s'", type_name);
    return 0;
}

int rzv_refuse_value(const char* name, const char* type_name) {
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", name, type_name);
    return 0;
}

namespace {

int refuse_integer(PyObject* obj) {
    return rzv_refuse_integer(Py_TYPE(obj)->tp_name);
}

// The reading the signed integer converters share: 1 with the value, or 0.
int read_signed(PyObject* obj, long long* value) {
    const int accepted = PyShLong_Check(obj);
    if (accepted <= 0) {
        return accepted == 0 ? refuse_integer(obj) : 0;
    }
    const long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) {
        return 0;
    }
    *value = v;
    return 1;
}

int read_unsigned(PyObject* obj, unsigned long long* value) {
    const int accepted = PyShLong_Check(obj);
    if (accepted <= 0) {
        return accepted == 0 ? refuse_integer(obj) : 0;
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return 0;
    }
    *value = v;
    return 1;
}

template <typename T>
int convert_signed(PyObject* obj, T* target, long long min, long long max, const char* message) {
    long long v = 0;
    if (!read_signed(obj, &v)) {
        return 0;
    }
    if (v < min || v > max) {
        PyErr_Format(PyExc_OverflowError, message, static_cast<long>(v));
        return 0;
    }
    *target = static_cast<T>(v);
    return 1;
}

template <typename T>
int convert_unsigned(PyObject* obj, T* target, unsigned long long max, const char* message) {
    unsigned long long v = 0;
    if (!read_unsigned(obj, &v)) {
        return 0;
    }
    if (v > max) {
        PyErr_Format(PyExc_OverflowError, message, static_cast<unsigned long>(v));
        return 0;
    }
    *target = static_cast<T>(v);
    return 1;
}

// The floating-point converters' reading of non-floats: the int as
// a signed, else unsigned, 64-bit value.  1 signed, 2 unsigned, 0 failure.
int read_float_integer(PyObject* obj, long long* s, unsigned long long* u) {
    const int accepted = PyShLong_Check(obj);
    if (accepted <= 0) {
        if (accepted == 0) {
            rzv_refuse_numeric(Py_TYPE(obj)->tp_name);
        }
        return 0;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
        if (v == -1 && PyErr_Occurred()) {
            return 0;
        }
        *s = v;
        return 1;
    }
    const unsigned long long w = PyLong_AsUnsignedLongLong(obj);
    if (w == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return 0;
    }
    *u = w;
    return 2;
}

bool is_surrogate(Py_UCS4 c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

int PyShLong_Check(PyObject* obj) {
    if (PyLong_CheckExact(obj)) {
        return 1;
    }
    // bool cannot be subclassed: every other int subclass is accepted.
    return PyLong_Check(obj) && !PyBool_Check(obj) ? 1 : 0;
}

int fn_conv_py_bool_to_clr_bool(PyObject* obj, bool* target) {
    if (!PyBool_Check(obj)) {
        return rzv_refuse_bool(Py_TYPE(obj)->tp_name);
    }
    *target = obj == Py_True;
    return 1;
}

int fn_conv_py_long_to_clr_int8(PyObject* obj, signed char* target) {
    return convert_signed(obj, target, SCHAR_MIN, SCHAR_MAX, "value '%li' is out of the INT8 range");
}

int fn_conv_py_ulong_to_clr_uint8(PyObject* obj, unsigned char* target) {
    return convert_unsigned(obj, target, UCHAR_MAX, "value '%lu' is out of the UINT8 range");
}

int fn_conv_py_long_to_clr_int16(PyObject* obj, short* target) {
    return convert_signed(obj, target, SHRT_MIN, SHRT_MAX, "value '%li' is out of the INT16 range");
}

int fn_conv_py_ulong_to_clr_uint16(PyObject* obj, unsigned short* target) {
    return convert_unsigned(obj, target, USHRT_MAX, "value '%lu' is out of the UINT16 range");
}

int fn_conv_py_long_to_clr_int32(PyObject* obj, int* target) {
    return convert_signed(obj, target, INT_MIN, INT_MAX, "value '%li' is out of the INT32 range");
}

int fn_conv_py_ulong_to_clr_uint32(PyObject* obj, unsigned int* target) {
    return convert_unsigned(obj, target, UINT_MAX, "value '%lu' is out of the UINT32 range");
}

int fn_conv_py_long_to_clr_int64(PyObject* obj, long* target) {
    long long v = 0;
    if (!read_signed(obj, &v)) {
        return 0;
    }
    *target = static_cast<long>(v);
    return 1;
}

int fn_conv_py_ulong_to_clr_uint64(PyObject* obj, unsigned long* target) {
    unsigned long long v = 0;
    if (!read_unsigned(obj, &v)) {
        return 0;
    }
    *target = static_cast<unsigned long>(v);
    return 1;
}

static_assert(sizeof(long) == 8, "Int64 and UInt64 travel as long and unsigned long");

namespace {

// A float, or an integer the float converters accept, as T: each source
// value is cast to T once (no detour through double for a float target).
template <typename T>
int read_floating(PyObject* obj, T* target) {
    if (PyFloat_Check(obj)) {
        const double d = PyFloat_AsDouble(obj);
        if (d == -1.0 && PyErr_Occurred()) {
            return 0;
        }
        *target = static_cast<T>(d);
        return 1;
    }
    long long s = 0;
    unsigned long long u = 0;
    switch (read_float_integer(obj, &s, &u)) {
    case 1:
        *target = static_cast<T>(s);
        return 1;
    case 2:
        *target = static_cast<T>(u);
        return 1;
    default:
        return 0;
    }
}

}  // namespace

int fn_conv_py_float_to_clr_double(PyObject* obj, double* target) {
    return read_floating(obj, target);
}

int fn_conv_py_float_to_clr_float(PyObject* obj, float* target) {
    return read_floating(obj, target);
}

int fn_conv_py_string_to_clr_string(PyObject* obj, PyStringArg* target) {
    if (obj == Py_None) {
        target->length = -1;
        return 1;
    }
    if (!PyUnicode_Check(obj)) {
        return rzv_refuse_string(Py_TYPE(obj)->tp_name);
    }
    return fn_conv_py_string_to_clr_string_value(obj, target);
}

int fn_conv_py_string_to_clr_char(PyObject* obj, unsigned short* target) {
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "can't build Char from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    if (rzv::unicode_ready(obj) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
    // One code point of the Basic Multilingual Plane outside the surrogates
    // is its own code unit; everything else takes the encoder's road, which
    // gives its own answer (a lone surrogate fails there).
    if (PyUnicode_GET_LENGTH(obj) == 1) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(obj, 0);
        if (c < 0x10000 && !is_surrogate(c)) {
            *target = static_cast<unsigned short>(c);
            return 1;
        }
    }
    PyObject* encoded = PyUnicode_AsUTF16String(obj);
    if (encoded == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, "cannot convert unicode object to byte string");
        }
        return 0;
    }
    if (PyBytes_GET_SIZE(encoded) != 4) {
        Py_DECREF(encoded);
        PyErr_SetString(PyExc_TypeError, "string must contain one UTF-16 code unit");
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(encoded));
    // The byte order mark tells the order of the unit behind it.
    const bool little = p[0] == 0xFF && p[1] == 0xFE;
    *target = little ? static_cast<unsigned short>(p[2] | (p[3] << 8))
                     : static_cast<unsigned short>((p[2] << 8) | p[3]);
    Py_DECREF(encoded);
    return 1;
}

int fn_conv_py_bytes_to_clr_bytes(PyObject* obj, PyBytesArgBuilder* builder) {
    return fn_conv_py_bytes_to_clr_bytes_value(obj, builder->get_view(), builder->get_info());
}

int fn_conv_py_bytes_to_clr_bytes_value(PyObject* obj, Py_buffer* view, PyBytesArg* info) {
    if (obj == Py_None) {
        info->length = -1;
        return 1;
    }
    const PyBufferProcs* procs = Py_TYPE(obj)->tp_as_buffer;
    if (procs == nullptr || procs->bf_getbuffer == nullptr) {
        PyErr_Format(PyExc_TypeError, "can't build byte[] from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    return fn_read_py_buffer(obj, view, info);
}

int fn_read_py_buffer(PyObject* obj, Py_buffer* view, PyBytesArg* info) {
    if (PyObject_GetBuffer(obj, view, PyBUF_SIMPLE) < 0) {
        PyErr_SetString(PyExc_BufferError, "can't get internal buffer");
        return 0;
    }
    info->acquired = 1;
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyErr_SetString(PyExc_BufferError, "buffer is not contiguous");
        return 0;
    }
    if (view->len > INT32_MAX) {
        PyErr_SetString(PyExc_BufferError, "buffer is too long");
        return 0;
    }
    info->length = static_cast<int32_t>(view->len);
    info->data = view->buf;
    return 1;
}

int fn_conv_py_obj_to_ssize_t(PyObject* obj, Py_ssize_t* target) {
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'",
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    const Py_ssize_t v = PyNumber_AsSsize_t(obj, PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) {
        return 0;
    }
    *target = v;
    return 1;
}

int fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* target) {
    // An empty tuple is as good as None: nothing to store.
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 1) {
        return 1;
    }
    PyObject* first = PyTuple_GET_ITEM(args, 0);
    if (first == Py_None) {
        return 1;
    }
    return fn_conv_py_obj_to_ssize_t(first, target);
}

bool fn_check_args_count_out_of_range(Py_ssize_t given, const char* name, Py_ssize_t min,
                                      Py_ssize_t max) {
    const bool too_few = given < min;
    if (!too_few && given <= max) {
        return false;
    }
    const Py_ssize_t bound = too_few ? min : max;
    PyErr_Format(PyExc_TypeError, "%.150s%s takes %s %d argument%s (%zd given)",
                 name != nullptr ? name : "function", name != nullptr ? "()" : "",
                 min == max ? "exactly" : (too_few ? "at least" : "at most"),
                 static_cast<int>(bound), bound == 1 ? "" : "s", given);
    return true;
}

PyObject* fn_conv_clr_char_to_py_string(unsigned short unit) {
    if (!is_surrogate(unit)) {
        return PyUnicode_FromOrdinal(unit);
    }
    // A lone surrogate: the decoder raises its own error.
    const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return fn_conv_clr_string_to_py_string_value(bytes, 1);
}
