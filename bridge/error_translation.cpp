#include "ruzuvud/bridge/errors.h"

#include <cstdarg>

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/interned_ids.h"

void fn_write_unraisable_format_callback() {
    if (PyErr_Occurred()) {
        PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    }
}

void on_clr_exception(PyObject* first, PyObject* second) {
    PyErr_Format(PyExc_RuntimeError, "Proxy error(%U): %U",
                 first != nullptr ? first : PyWrpIdTraceBack_Unknown,
                 second != nullptr ? second : PyWrpIdTraceBack_Unknown);
    Py_XDECREF(first);
    Py_XDECREF(second);
}

namespace {

void chain_onto(rzv::FetchedError& first, PyObject* type, const char* format, va_list args) {
    PyErr_FormatV(type, format, args);
    if (first.empty()) {
        return;
    }
    rzv::FetchedError raised;
    raised.fetch();
    if (raised.value != nullptr && first.value != nullptr) {
        Py_INCREF(first.value);
        PyException_SetCause(raised.value, first.value);  // steals; marks context suppressed
        Py_INCREF(first.value);
        PyException_SetContext(raised.value, first.value);  // steals
    }
    raised.restore();
}

// Full text of the exception through the traceback module.  New str, or
// null: on failure the exception raised by the failing step (if any) is
// moved into `saved`.
PyObject* format_full(const rzv::FetchedError& e, rzv::FetchedError& saved) {
    PyObject* result = nullptr;
    PyObject* func = nullptr;
    PyObject* lines = nullptr;
    PyObject* traceback = PyImport_ImportModule("traceback");
    if (traceback == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ImportError,
                         "Unable to import the specified module %s. The module not found or "
                         "errors occurred while initializing it.",
                         "traceback");
        }
        goto fail;
    }
    func = PyObject_GetAttr(traceback, e.traceback != nullptr
                                           ? PyWrpIdTraceBack_FormatException
                                           : PyWrpIdTraceBack_FormatExceptionOnly);
    if (func == nullptr) {
        goto fail;
    }
    if (!PyCallable_Check(func)) {
        goto fail;
    }
    if (e.traceback != nullptr) {
        lines = PyObject_CallFunctionObjArgs(func, e.type, e.value, e.traceback, nullptr);
    } else {
        lines = PyObject_CallFunctionObjArgs(func, e.type, e.value, nullptr);
    }
    if (lines == nullptr) {
        goto fail;
    }
    result = PyUnicode_Join(PyWrpIdStr_Empty, lines);
    if (result == nullptr) {
        goto fail;
    }
    Py_DECREF(lines);
    Py_DECREF(func);
    Py_DECREF(traceback);
    return result;
fail:
    if (PyErr_Occurred()) {
        saved.fetch();
    }
    Py_XDECREF(lines);
    Py_XDECREF(func);
    Py_XDECREF(traceback);
    return nullptr;
}

// Short text: "name: value\ntraceback", "name: value" or "name:".
PyObject* format_short(const rzv::FetchedError& e) {
    PyObject* name = nullptr;
    PyObject* qualname = PyObject_GetAttr(e.type, PyWrpIdType_Qualname);
    if (qualname != nullptr && PyUnicode_Check(qualname)) {
        name = qualname;
    } else {
        Py_XDECREF(qualname);
        PyErr_Clear();
        name = PyObject_Str(e.type);
        if (name == nullptr) {
            return nullptr;
        }
    }
    PyObject* value_text = nullptr;
    if (e.value != nullptr) {
        value_text = PyObject_Str(e.value);
        if (value_text == nullptr) {
            Py_DECREF(name);
            return nullptr;
        }
    }
    PyObject* tb_text = nullptr;
    if (e.traceback != nullptr) {
        tb_text = PyObject_Str(e.traceback);
        if (tb_text == nullptr) {
            PyErr_Clear();
        }
    }
    PyObject* result;
    if (value_text != nullptr && tb_text != nullptr && PyUnicode_GetLength(tb_text) > 0) {
        result = PyUnicode_FromFormat("%U: %U\n%U", name, value_text, tb_text);
    } else if (value_text != nullptr) {
        result = PyUnicode_FromFormat("%U: %U", name, value_text);
    } else {
        result = PyUnicode_FromFormat("%U:", name);
    }
    Py_XDECREF(tb_text);
    Py_XDECREF(value_text);
    Py_DECREF(name);
    return result;
}

}  // namespace

int fn_catch_and_clear_py_error(PyObject** out_text, PyStringArg* out_view) {
    if (!PyErr_Occurred()) {
        return -1;
    }
    rzv::FetchedError e;
    e.fetch();
    rzv::FetchedError saved;
    PyObject* text = nullptr;
    if (e.value != nullptr) {
        text = format_full(e, saved);
    }
    if (text == nullptr) {
        text = format_short(e);
    }
    e.clear();
    int result = -1;
    if (text != nullptr) {
        if (fn_conv_py_string_to_clr_string_value(text, out_view)) {
            *out_text = text;
            result = 0;
        } else {
            Py_DECREF(text);
        }
    }
    if (!saved.empty()) {
        if (PyErr_Occurred()) {
            saved.clear();
        } else {
            saved.restore();
        }
    }
    fn_write_unraisable_format_callback();
    return result;
}

void PyShlErr_ChainFormat(PyObject* type, const char* format, ...) {
    rzv::FetchedError first;
    first.fetch();
    va_list args;
    va_start(args, format);
    chain_onto(first, type, format, args);
    va_end(args);
}
