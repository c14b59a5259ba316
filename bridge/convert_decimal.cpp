// The CLR decimal and Guid to and from decimal.Decimal (and its
// DecimalTuple) and uuid.UUID.
#include <cstring>

#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/value_builders.h"
#include "ruzuvud/interned_ids.h"
#include "std_types.h"

namespace {

int refuse(const char* format, PyObject* obj) {
    PyErr_Format(PyExc_TypeError, format, Py_TYPE(obj)->tp_name);
    return 0;
}

// The exponent of a decimal tuple: 1 with the value, 0 with an exception.
int read_exponent(PyObject* tuple, int64_t* exponent) {
    PyObject* e = PyObject_GetAttr(tuple, PyWrpIdDecimal_Exponent);
    if (e == nullptr) {
        return 0;
    }
    int ok = 0;
    if (PyUnicode_Check(e)) {
        // Special values: "F" infinity, "n" and "N" the two NaNs.
        if (PyUnicode_CompareWithASCIIString(e, "F") == 0) {
            PyErr_Format(PyExc_OverflowError, "value too large for .Net '%s'", "Decimal");
        } else if (PyUnicode_CompareWithASCIIString(e, "n") == 0 ||
                   PyUnicode_CompareWithASCIIString(e, "N") == 0) {
            PyErr_SetString(PyExc_OverflowError, "value is not a number");
        } else {
            PyErr_Format(PyExc_TypeError, "can't build '%s' from exponent value '%U'", "Decimal", e);
        }
    } else if (PyLong_Check(e)) {
        const long long v = PyLong_AsLongLong(e);
        if (!(v == -1 && PyErr_Occurred())) {
            *exponent = v;
            ok = 1;
        }
    } else {
        PyErr_Format(PyExc_TypeError, "unknown exponent type '%s'", Py_TYPE(e)->tp_name);
    }
    Py_DECREF(e);
    return ok;
}

int read_sign(PyObject* tuple, int32_t* sign) {
    PyObject* s = PyObject_GetAttr(tuple, PyWrpIdDecimal_Sign);
    if (s == nullptr) {
        return 0;
    }
    const long v = PyLong_AsLong(s);
    Py_DECREF(s);
    if (v == -1 && PyErr_Occurred()) {
        return 0;
    }
    *sign = v != 0 ? 1 : 0;
    return 1;
}

// The digits of a decimal tuple as a tuple: the digits' own tuple, or a
// tuple of the items the sequence held when it was read.  Reading a digit
// may run its __index__ (or its __int__ where it has none, before 3.10),
// which may change a list; the
// tuple holds every digit meanwhile.  New reference, or null.
PyObject* digits_tuple(PyObject* tuple) {
    PyObject* d = PyObject_GetAttr(tuple, PyWrpIdDecimal_Digits);
    if (d == nullptr) {
        return nullptr;
    }
    PyObject* seq = PySequence_Fast(d, "decimal digits must be a sequence");
    Py_DECREF(d);
    if (seq == nullptr || PyTuple_Check(seq)) {
        return seq;
    }
    PyObject* items = PyList_AsTuple(seq);
    Py_DECREF(seq);
    return items;
}

// The digit count and the leading digits (at most as many as the builder
// reads) of a decimal tuple.
int read_digits(PyObject* tuple, uint8_t* digits, int64_t* count) {
    PyObject* seq = digits_tuple(tuple);
    if (seq == nullptr) {
        return 0;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(seq);
    const Py_ssize_t read = n < DecimalArgOutBuilder::k_digits_read ? n : DecimalArgOutBuilder::k_digits_read;
    for (Py_ssize_t i = 0; i < read; ++i) {
        const long v = PyLong_AsLong(PyTuple_GET_ITEM(seq, i));
        if (v == -1 && PyErr_Occurred()) {
            Py_DECREF(seq);
            return 0;
        }
        if (v < 0 || v > 9) {
            Py_DECREF(seq);
            PyErr_Format(PyExc_ValueError, "decimal digit %ld is not in the range 0 to 9", v);
            return 0;
        }
        digits[i] = static_cast<uint8_t>(v);
    }
    Py_DECREF(seq);
    *count = n;
    return 1;
}

}  // namespace

int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* obj, uint32_t words[4]) {
    int64_t exponent = 0;
    int32_t sign = 0;
    int64_t count = 0;
    uint8_t digits[DecimalArgOutBuilder::k_digits_read];
    if (!read_exponent(obj, &exponent) || !read_sign(obj, &sign) ||
        !read_digits(obj, digits, &count)) {
        return 0;
    }
    DecimalArgOutBuilder builder(words);
    if (!builder.build(sign, digits, count, exponent)) {
        PyErr_SetString(PyExc_OverflowError, "value too large for .Net decimal");
        return 0;
    }
    return 1;
}

int fn_conv_py_decimal_to_clr_decimal(PyObject* obj, uint32_t words[4]) {
    int is = rzv_std_is_instance(obj, &rzv_std_decimal_tuple_type);
    if (is < 0) {
        return 0;
    }
    if (is > 0) {
        return fn_conv_py_decimal_tuple_to_clr_decimal(obj, words);
    }
    is = rzv_std_is_instance(obj, &rzv_std_decimal_type);
    if (is < 0) {
        return 0;
    }
    if (is == 0) {
        return refuse("can't build Decimal from '%s'", obj);
    }
    PyObject* tuple = PyObject_CallMethodObjArgs(obj, PyWrpIdDecimal_AsTuple, nullptr);
    if (tuple == nullptr) {
        return 0;
    }
    const int ok = fn_conv_py_decimal_tuple_to_clr_decimal(tuple, words);
    Py_DECREF(tuple);
    return ok;
}

PyObject* fn_conv_clr_decimal_to_py_decimal(const uint32_t words[4]) {
    const DecimalArgInBuilder b(words);
    PyObject* digits = PyTuple_New(b.length());
    if (digits == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < b.length(); ++i) {
        PyObject* d = PyLong_FromLong(b.digits()[i]);
        if (d == nullptr) {
            Py_DECREF(digits);
            return nullptr;
        }
        PyTuple_SET_ITEM(digits, i, d);
    }
    PyObject* value = Py_BuildValue("(iNi)", b.sign(), digits, -b.exponent());
    if (value == nullptr) {
        return nullptr;
    }
    // the class as its module holds it now
    PyObject* cls = rzv_std_decimal_type();
    PyObject* result = cls != nullptr ? PyObject_CallFunctionObjArgs(cls, value, nullptr) : nullptr;
    Py_XDECREF(cls);
    Py_DECREF(value);
    return result;
}

int32_t fn_read_py_decimal(PyObject* obj, uint32_t words[4]) {
    return fn_conv_py_decimal_to_clr_decimal(obj, words);
}

int32_t fn_read_py_decimal_tuple(PyObject* obj, uint32_t words[4]) {
    return fn_conv_py_decimal_tuple_to_clr_decimal(obj, words);
}

PyObject* fn_write_py_decimal(const uint32_t words[4]) {
    return fn_conv_clr_decimal_to_py_decimal(words);
}

// ---- Guid -------------------------------------------------------------------------

int fn_conv_py_uuid_to_clr_guid(PyObject* obj, uint8_t bytes[16]) {
    const int is = rzv_std_is_uuid(obj);
    if (is < 0) {
        return 0;
    }
    if (is == 0) {
        return refuse("can't build Guid from '%s'", obj);
    }
    return fn_conv_py_uuid_to_clr_guid_value(obj, bytes);
}

int fn_conv_py_uuid_to_clr_guid_value(PyObject* obj, uint8_t bytes[16]) {
    PyObject* le = PyObject_GetAttr(obj, PyWrpIdUuid_BytesLe);
    if (le == nullptr) {
        return 0;
    }
    // Sixteen bytes are copied: anything else is no Guid.
    if (!PyBytes_Check(le) || PyBytes_GET_SIZE(le) != 16) {
        Py_DECREF(le);
        return refuse("can't build Guid from '%s'", obj);
    }
    std::memcpy(bytes, PyBytes_AS_STRING(le), 16);
    Py_DECREF(le);
    return 1;
}

void fn_read_py_guid(PyObject* obj, uint8_t bytes[16]) {
    if (!fn_conv_py_uuid_to_clr_guid_value(obj, bytes)) {
        std::memset(bytes, 0, 16);
    }
}

PyObject* fn_conv_clr_guid_to_py_uuid(const void* bytes16) {
    PyObject* cls = rzv_std_uuid_type();
    if (cls == nullptr) {
        return nullptr;
    }
    PyObject* le = PyBytes_FromStringAndSize(static_cast<const char*>(bytes16), 16);
    PyObject* kwargs = le != nullptr ? PyDict_New() : nullptr;
    PyObject* args = kwargs != nullptr && PyDict_SetItem(kwargs, PyWrpIdUuid_BytesLe, le) == 0
                         ? PyTuple_New(0)
                         : nullptr;
    PyObject* result = args != nullptr ? PyObject_Call(cls, args, kwargs) : nullptr;
    Py_XDECREF(args);
    Py_XDECREF(kwargs);
    Py_XDECREF(le);
    Py_DECREF(cls);
    return result;
}

PyObject* fn_write_py_guid(const void* bytes16) {
    return fn_conv_clr_guid_to_py_uuid(bytes16);
}
