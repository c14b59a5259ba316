#include "ruzuvud/bridge/errors.h"

#include <cstdarg>

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/interned_ids.h"

void fn_write_unraisable_format_callback() {
    if (PyErr_Occurred()) {
        PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    }
}

namespace {

// The failure of a raw I/O callback, kept per thread (in the thread state's
// dict, which the interpreter clears with the thread): a tuple (exception,
// text), the text None until the CLR side has collected the exception
// through the catch-and-clear callback.  The CLR call that comes back with
// a proxy error carrying that text reports the exception itself.
const char k_failure_key[] = "quarel.ruzuvud.callback_failure";

// This thread's entry (a new reference), or null.  Raises nothing.  The
// entry is held: the look-up compares keys, which can run Python code that
// replaces the entry (gc.get_objects reaches the thread's dict).
PyObject* kept_failure() {
    PyObject* dict = PyThreadState_GetDict();
    PyObject* entry = nullptr;
    if (dict != nullptr && PyDict_GetItemStringRef(dict, k_failure_key, &entry) < 0) {
        PyErr_Clear();
    }
    return entry;
}

// Replaces this thread's entry by (exception, text), or drops it when
// `exception` is null.  Called with no exception pending; what fails here
// only loses the entry.
void keep_failure(PyObject* exception, PyObject* text) {
    PyObject* dict = PyThreadState_GetDict();
    if (dict == nullptr) {
        return;
    }
    if (exception == nullptr) {
        // a missing entry is no failure
        if (PyDict_DelItemString(dict, k_failure_key) != 0) {
            PyErr_Clear();
        }
        return;
    }
    PyObject* entry = PyTuple_Pack(2, exception, text != nullptr ? text : Py_None);
    if (entry == nullptr || PyDict_SetItemString(dict, k_failure_key, entry) != 0) {
        PyErr_Clear();
        keep_failure(nullptr, nullptr);
    }
    Py_XDECREF(entry);
}

// Takes this thread's entry: a new reference to its exception when the CLR
// side collected it and `message` carries the text it got, else null.  The
// entry is gone afterwards either way.  Raises nothing.
PyObject* take_reported_failure(PyObject* message) {
    PyObject* entry = kept_failure();
    if (entry == nullptr) {
        return nullptr;
    }
    PyObject* exception = PyTuple_GET_ITEM(entry, 0);
    PyObject* text = PyTuple_GET_ITEM(entry, 1);
    int found = 0;
    if (message != nullptr && PyUnicode_Check(message) && PyUnicode_Check(text)) {
        found = PyUnicode_Contains(message, text);
        if (found < 0) {
            PyErr_Clear();
            found = 0;
        }
    }
    if (found) {
        Py_INCREF(exception);
    }
    Py_DECREF(entry);
    keep_failure(nullptr, nullptr);
    return found ? exception : nullptr;
}

}  // namespace

void fn_note_callback_failure() {
    rzv::FetchedError e;
    e.fetch();
    if (e.value != nullptr) {
        keep_failure(e.value, nullptr);
    }
    e.restore();
}

std::atomic<unsigned> rzv_clr_exceptions_raised{0};

void on_clr_exception(PyObject* first, PyObject* second) {
    rzv_clr_exceptions_raised.fetch_add(1, std::memory_order_relaxed);
    PyErr_Clear();  // replaced in any case
    PyObject* original = take_reported_failure(second);
    if (original != nullptr && !PyErr_GivenExceptionMatches(original, PyExc_Exception)) {
        // An interrupt or an exit that a file object's method raised: the
        // CLR call ends with it, not with a proxy error.
        rzv::FetchedError e;
        e.type = reinterpret_cast<PyObject*>(Py_TYPE(original));
        Py_INCREF(e.type);
        e.value = original;
        e.traceback = PyException_GetTraceback(original);
        e.restore();
    } else {
        PyErr_Format(PyExc_RuntimeError, "Proxy error(%U): %U",
                     first != nullptr ? first : PyWrpIdTraceBack_Unknown,
                     second != nullptr ? second : PyWrpIdTraceBack_Unknown);
        if (original != nullptr) {
            rzv::FetchedError raised;
            raised.fetch();
            if (raised.value != nullptr) {
                PyException_SetCause(raised.value, original);  // steals
                original = nullptr;
            }
            raised.restore();
            Py_XDECREF(original);
        }
    }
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
    // The failure of a raw I/O callback is the one kept for this thread.
    PyObject* entry = kept_failure();
    PyObject* kept = nullptr;
    if (entry != nullptr && e.value != nullptr && PyTuple_GET_ITEM(entry, 0) == e.value) {
        kept = e.value;
        Py_INCREF(kept);
    }
    Py_XDECREF(entry);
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
    {
        rzv::FetchedError pending;  // a formatting failure, reported below
        pending.fetch();
        keep_failure(result == 0 ? kept : nullptr, result == 0 ? text : nullptr);
        pending.restore();
    }
    Py_XDECREF(kept);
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
