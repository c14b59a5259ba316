// The raw I/O callbacks: the CLR side driving a Python binary file object
// that was passed for a Stream parameter.  Each callback calls one or more
// methods of the file object, turns its results into plain values and its
// failures into status codes, leaving the Python exception pending for the
// CLR side to collect (close alone diverts its failure to the unraisable
// hook).  The CLR side hands the file object over without a reference (the
// caller's argument, or the CLR stream that holds it, keeps it); each
// callback holds one of its own for the call (the entry form,
// rzv::locked_entry), as the file object's methods run Python code that may
// drop the others, and keeps none once it has returned.
//
// The CLR memory itself is never shown to readinto and write: they get a
// `_ShlBufferView` of its own memory (a copy of the bytes to write; for
// readinto a zeroed block whose first n bytes, n the count the method
// reports, are copied to the CLR side afterwards), so that a view or export
// kept by the file object reaches nothing of the CLR side once the callback
// has returned.
#include <climits>

#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/streams.h"
#include "ruzuvud/interned_ids.h"

namespace {

// The view of one callback, ended (further exports refused) when the
// callback returns.
struct CallbackView {
    PyObject* view;
    CallbackView(const void* data, Py_ssize_t count, int readonly)
        : view(fn_create_shlbuffer_view(data, count, readonly)) {}
    ~CallbackView() {
        if (view != nullptr) {
            fn_invalidate_shlbuffer_view(view);
        }
    }
    CallbackView(const CallbackView&) = delete;
    CallbackView& operator=(const CallbackView&) = delete;

    // f.<name>(view): new reference, or null with an exception set.
    PyObject* call(PyObject* f, PyObject* name) const {
        return view != nullptr ? PyObject_CallMethodObjArgs(f, name, view, nullptr) : nullptr;
    }
};

// The count a readinto or write reported: None gives 0; an int must lie in
// 0..limit, since the CLR side trusts it as the number of bytes moved.
// -1 (exception pending) otherwise.  Consumes `result`.
int32_t transfer_count(PyObject* result, int32_t limit, const char* method) {
    if (result == nullptr) {
        return -1;
    }
    if (result == Py_None) {
        Py_DECREF(result);
        return 0;
    }
    int value = 0;
    const int ok = fn_conv_py_long_to_clr_int32(result, &value);
    Py_DECREF(result);
    if (!ok) {
        return -1;
    }
    if (value < 0 || value > limit) {
        PyErr_Format(PyExc_OSError,
                     "raw %s() returned invalid length %d (should have been between 0 and %d)",
                     method, value, limit);
        return -1;
    }
    return value;
}

// A 64-bit result (seek, tell); -1 with an exception pending on failure.
// Consumes `result`.
int64_t int64_result(PyObject* result) {
    if (result == nullptr) {
        return -1;
    }
    long value = 0;
    const int ok = fn_conv_py_long_to_clr_int64(result, &value);
    Py_DECREF(result);
    return ok ? static_cast<int64_t>(value) : -1;
}

// f.closed: 1 closed, 0 open, -1 with the chained TypeError pending.
int closed_state(PyObject* f) {
    PyObject* closed = PyObject_GetAttr(f, PyWrpIdRawIo_Closed);
    bool value = false;
    const bool ok = closed != nullptr && fn_conv_py_bool_to_clr_bool(closed, &value);
    Py_XDECREF(closed);
    if (!ok) {
        PyShlErr_ChainFormat(PyExc_TypeError,
                             "An error occurred while checking if the stream is closed");
        return -1;
    }
    return value ? 1 : 0;
}

// f.<name>() that must answer exactly a bool: 1, 0, or -1 with the method's
// or the bool converter's exception pending.
int32_t bool_method(PyObject* f, PyObject* name) {
    PyObject* result = PyObject_CallMethodObjArgs(f, name, nullptr);
    if (result == nullptr) {
        return -1;
    }
    bool value = false;
    const int ok = fn_conv_py_bool_to_clr_bool(result, &value);
    Py_DECREF(result);
    if (!ok) {
        return -1;
    }
    return value ? 1 : 0;
}

int32_t capability(PyObject* f, PyObject* name) {
    const int closed = closed_state(f);
    if (closed != 0) {
        return closed < 0 ? -1 : 0;
    }
    return bool_method(f, name);
}

// f.seek(offset, whence): new reference, or null.
PyObject* call_seek(PyObject* f, int64_t offset, int32_t whence) {
    PyObject* py_offset = PyLong_FromLongLong(offset);
    if (py_offset == nullptr) {
        return nullptr;
    }
    PyObject* py_whence = PyLong_FromLong(whence);
    if (py_whence == nullptr) {
        Py_DECREF(py_offset);
        return nullptr;
    }
    PyObject* result = PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Seek, py_offset, py_whence,
                                                  nullptr);
    Py_DECREF(py_whence);
    Py_DECREF(py_offset);
    return result;
}

// A failure status (negative) with an exception pending: the exception is
// kept as this thread's callback failure (errors.h), for the CLR call that
// reports it.
template <typename Status>
Status noted(Status status) {
    if (status < 0 && PyErr_Occurred()) {
        fn_note_callback_failure();
    }
    return status;
}

int64_t length_failed() {
    PyShlErr_ChainFormat(PyExc_TypeError, "While calculating the length of the stream, an error occurred.");
    return -1;
}

int32_t write_impl(PyObject* f, const void* data, int32_t count) {
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, "negative byte count %d", count);
        return -1;
    }
    const CallbackView view(data, count, 1);
    return transfer_count(view.call(f, PyWrpIdRawIo_Write), count, "write");
}

int32_t write_byte_impl(PyObject* f, int32_t value) {
    unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    return write_impl(f, &byte, 1);
}

int32_t read_impl(PyObject* f, void* data, int32_t count) {
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, "negative byte count %d", count);
        return -1;
    }
    const CallbackView view(data, count, 0);
    const int32_t n = transfer_count(view.call(f, PyWrpIdRawIo_ReadInto), count, "readinto");
    if (n > 0) {
        fn_copy_from_shlbuffer_view(view.view, data, n);
    }
    return n;
}

int32_t readbyte_impl(PyObject* f) {
    unsigned char byte = 0;
    const CallbackView view(&byte, 1, 0);
    PyObject* result = view.call(f, PyWrpIdRawIo_ReadInto);
    if (result == nullptr) {
        return -2;
    }
    if (result == Py_None) {
        Py_DECREF(result);
        PyErr_SetString(PyExc_OSError, "no bytes are available for reading");
        return -2;
    }
    const int32_t n = transfer_count(result, 1, "readinto");
    if (n < 0) {
        return -2;
    }
    if (n == 0) {
        return -1;
    }
    fn_copy_from_shlbuffer_view(view.view, &byte, 1);
    return static_cast<int32_t>(byte);
}

int64_t seek_impl(PyObject* f, int64_t offset, int32_t whence) {
    return int64_result(call_seek(f, offset, whence));
}

int32_t truncate_impl(PyObject* f, int64_t size) {
    PyObject* py_size = PyLong_FromLongLong(size);
    if (py_size == nullptr) {
        return -1;
    }
    PyObject* result = PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Truncate, py_size, nullptr);
    Py_DECREF(py_size);
    if (result == nullptr) {
        return -1;
    }
    Py_DECREF(result);
    // Keep the file position from lying beyond the new end; what fails here
    // does not undo the truncation.
    const int64_t position = int64_result(PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Tell, nullptr));
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    if (position >= 0 && size >= 0 && size < position) {
        PyObject* moved = call_seek(f, size, 0);
        if (moved == nullptr) {
            PyErr_Clear();
        } else {
            Py_DECREF(moved);
        }
    }
    return 0;
}

int32_t flush_impl(PyObject* f) {
    PyObject* result = PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Flush, nullptr);
    if (result == nullptr) {
        return -1;
    }
    Py_DECREF(result);
    return 0;
}

int32_t readable_impl(PyObject* f) {
    return capability(f, PyWrpIdRawIo_Readable);
}

int32_t writable_impl(PyObject* f) {
    return capability(f, PyWrpIdRawIo_Writable);
}

int32_t seekable_impl(PyObject* f) {
    return capability(f, PyWrpIdRawIo_Seekable);
}

int64_t tell_impl(PyObject* f) {
    return int64_result(PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Tell, nullptr));
}

int64_t length_impl(PyObject* f) {
    const int closed = closed_state(f);
    if (closed != 0) {
        return closed < 0 ? -1 : -3;
    }
    const int32_t seekable = bool_method(f, PyWrpIdRawIo_Seekable);
    if (seekable < 0) {
        return length_failed();
    }
    if (seekable == 0) {
        return -2;
    }
    PyObject* position = call_seek(f, 0, 1);
    if (position == nullptr) {
        return length_failed();
    }
    PyObject* end = call_seek(f, 0, 2);
    if (end == nullptr) {
        Py_DECREF(position);
        return length_failed();
    }
    PyObject* back = PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Seek, position, nullptr);
    Py_DECREF(position);
    if (back == nullptr) {
        Py_DECREF(end);
        return length_failed();
    }
    Py_DECREF(back);
    const int64_t length = int64_result(end);
    if (PyErr_Occurred()) {
        return length_failed();
    }
    return length;
}

}  // namespace

extern "C" {

int32_t fn_clbk_rawio_write(PyObject* f, const void* data, int32_t count) {
    return noted(write_impl(f, data, count));
}

int32_t fn_clbk_rawio_write_byte(PyObject* f, int32_t value) {
    return noted(write_byte_impl(f, value));
}

int32_t fn_clbk_rawio_read(PyObject* f, void* data, int32_t count) {
    return noted(read_impl(f, data, count));
}

int32_t fn_clbk_rawio_readbyte(PyObject* f) {
    return noted(readbyte_impl(f));
}

int64_t fn_clbk_rawio_seek(PyObject* f, int64_t offset, int32_t whence) {
    return noted(seek_impl(f, offset, whence));
}

int32_t fn_clbk_rawio_truncate(PyObject* f, int64_t size) {
    return noted(truncate_impl(f, size));
}

int32_t fn_clbk_rawio_flush(PyObject* f) {
    return noted(flush_impl(f));
}

void fn_clbk_rawio_close(PyObject* f) {
    rzv::FetchedError pending;
    pending.fetch();
    PyObject* result = PyObject_CallMethodObjArgs(f, PyWrpIdRawIo_Close, nullptr);
    if (result == nullptr) {
        PyErr_WriteUnraisable(f);
    } else {
        Py_DECREF(result);
    }
    pending.restore();
}

int32_t fn_clbk_rawio_readable(PyObject* f) {
    return noted(readable_impl(f));
}

int32_t fn_clbk_rawio_writable(PyObject* f) {
    return noted(writable_impl(f));
}

int32_t fn_clbk_rawio_seekable(PyObject* f) {
    return noted(seekable_impl(f));
}

int64_t fn_clbk_rawio_tell(PyObject* f) {
    return noted(tell_impl(f));
}

int64_t fn_clbk_rawio_length(PyObject* f) {
    return noted(length_impl(f));
}

}  // extern "C"
