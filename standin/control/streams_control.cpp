// Stream functions of quarel_standin: stand-in CLR streams for Python
// (handed over as the reflection sibling's Object wrappers, which
// `_StreamWrapper._reinterpret_obj` turns into stream wrappers), the CLR
// side using Python file objects as streams through the raw I/O callbacks,
// and the transfer log of the interop class "Quarel.WrpGen.Interop.SiApiStream".
// Everything runs on the CLR side through delegates of the test class
// "Quarel.Standin.StreamControl" (standin/streams.h).
#include <string>
#include <vector>

#include "control_ext.h"
#include "control_helpers.h"
#include "standin/clr.h"
#include "standin/streams.h"

namespace {

namespace ss = standin::streams;

using standin_control::handle_arg;

// The delegate of a StreamControl method, looked up once.
template <typename Fn>
bool control_method(const char* name, Fn& slot) {
    return standin_control::delegate_of(ss::k_control_class, name, slot);
}

PyObject* handle_result(rzv_handle h) {
    if (PyErr_Occurred()) {  // the CLR exception, raised by the exception callback
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(h));
}

PyObject* clr_memory_stream(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"data", "readable", "writable", "seekable", "chunk", nullptr};
    Py_buffer data{};
    int readable = 1;
    int writable = 1;
    int seekable = 1;
    int chunk = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|y*pppi:clr_memory_stream",
                                     const_cast<char**>(kwlist), &data, &readable, &writable,
                                     &seekable, &chunk)) {
        return nullptr;
    }
    static ss::NewMemoryStreamFn fn = nullptr;
    if (!control_method("NewMemoryStream", fn)) {
        PyBuffer_Release(&data);
        return nullptr;
    }
    const int32_t flags = (readable ? ss::k_readable : 0) | (writable ? ss::k_writable : 0) |
                          (seekable ? ss::k_seekable : 0);
    rzv_handle h = fn(data.buf, data.obj != nullptr ? data.len : 0, flags, chunk);
    if (data.obj != nullptr) {
        PyBuffer_Release(&data);
    }
    return handle_result(h);
}

PyObject* clr_file_stream(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* path;
    const char* mode = "r";
    if (!PyArg_ParseTuple(args, "s|s:clr_file_stream", &path, &mode)) {
        return nullptr;
    }
    static ss::NewFileStreamFn fn = nullptr;
    if (!control_method("NewFileStream", fn)) {
        return nullptr;
    }
    return handle_result(fn(path, mode));
}

PyObject* clr_sink_stream(PyObject*, PyObject*) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static ss::NewSinkStreamFn fn = nullptr;
    if (!control_method("NewSinkStream", fn)) {
        return nullptr;
    }
    return handle_result(fn());
}

PyObject* hold_py_stream(PyObject*, PyObject* file) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static ss::HoldPyStreamFn fn = nullptr;
    if (!control_method("HoldPyStream", fn)) {
        return nullptr;
    }
    const VariantArg record{HK_PYOBJECT, 0, file};
    return handle_result(fn(&record));
}

// The reflection sibling's Object wrapper of a handle (it takes the handle
// over), through the sibling's capsule.
PyObject* clr_object(PyObject*, PyObject* arg) {
    rzv_handle h;
    if (!handle_arg(arg, h)) {
        return nullptr;
    }
    typedef PyObject* (*ToPy)(void*);
    static ToPy to_py = nullptr;
    if (to_py == nullptr) {
        void** api = static_cast<void**>(PyCapsule_Import("quarel.mirrorlib._C_APIT_Object", 0));
        if (api == nullptr) {
            return nullptr;
        }
        to_py = reinterpret_cast<ToPy>(api[1]);
    }
    return to_py(h);
}

PyObject* stream_info(PyObject*, PyObject* arg) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    rzv_handle h;
    if (!handle_arg(arg, h)) {
        return nullptr;
    }
    static ss::InfoFn fn = nullptr;
    if (!control_method("Info", fn)) {
        return nullptr;
    }
    ss::Info info;
    fn(h, &info);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    PyObject* contents = info.is_memory
                             ? PyBytes_FromStringAndSize(
                                   reinterpret_cast<const char*>(info.contents.data()),
                                   static_cast<Py_ssize_t>(info.contents.size()))
                             : (Py_INCREF(Py_None), Py_None);
    if (contents == nullptr) {
        return nullptr;
    }
    return Py_BuildValue("{sssOsNsLsKsKss}", "type_name", info.type_name.c_str(), "closed",
                         info.closed ? Py_True : Py_False, "contents", contents, "position",
                         static_cast<long long>(info.position), "count",
                         static_cast<unsigned long long>(info.count), "sum",
                         static_cast<unsigned long long>(info.sum), "clr_class",
                         info.clr_class.c_str());
}

// The ops of `held`, a tuple of tuples that the caller keeps until the ops
// have run: a write op's bytes are borrowed from it, and the __index__ of an
// argument or the file object's methods run Python code that could take them
// out of a list.
bool parse_ops(PyObject* held, std::vector<ss::Op>& ops) {
    const Py_ssize_t n = PyTuple_GET_SIZE(held);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(held, i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) < 1 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(item, 0))) {
            PyErr_SetString(PyExc_TypeError, "each op is a tuple (name, args...)");
            return false;
        }
        ss::Op op;
        const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(item, 0));
        if (name == nullptr) {
            return false;
        }
        op.name = name;
        int64_t* ints[2] = {&op.a, &op.b};
        for (Py_ssize_t k = 1; k < PyTuple_GET_SIZE(item) && k <= 2; ++k) {
            PyObject* v = PyTuple_GET_ITEM(item, k);
            if (op.name == "write" && k == 1) {
                op.data = v;  // borrowed: `held` keeps it
                continue;
            }
            *ints[k - 1] = PyLong_AsLongLong(v);
            if (*ints[k - 1] == -1 && PyErr_Occurred()) {
                return false;
            }
        }
        ops.push_back(std::move(op));
    }
    return true;
}

PyObject* result_to_py(const ss::OpResult& r) {
    switch (r.kind) {
        case ss::OpResult::k_none:
            Py_RETURN_NONE;
        case ss::OpResult::k_int:
            return PyLong_FromLongLong(r.value);
        case ss::OpResult::k_bool:
            return PyBool_FromLong(static_cast<long>(r.value));
        case ss::OpResult::k_bytes:
            return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(r.bytes.data()),
                                             static_cast<Py_ssize_t>(r.bytes.size()));
        case ss::OpResult::k_error:
            return Py_BuildValue("(ss)", "error", r.error.c_str());
    }
    Py_RETURN_NONE;
}

// Runs the ops of `held` (see parse_ops) on the target of stream_ops.
PyObject* run_ops(PyObject* target, PyObject* held) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    std::vector<ss::Op> ops;
    if (!parse_ops(held, ops)) {
        return nullptr;
    }
    std::vector<ss::OpResult> results;
    if (PyLong_Check(target)) {
        rzv_handle h;
        if (!handle_arg(target, h)) {
            return nullptr;
        }
        static ss::RunOpsFn fn = nullptr;
        if (!control_method("RunOps", fn)) {
            return nullptr;
        }
        fn(h, &ops, &results);
    } else {
        static ss::RunPyOpsFn fn = nullptr;
        if (!control_method("RunPyOps", fn)) {
            return nullptr;
        }
        const VariantArg record{HK_PYOBJECT, 0, target};
        fn(&record, &ops, &results);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(results.size()));
    for (size_t i = 0; list != nullptr && i < results.size(); ++i) {
        PyObject* v = result_to_py(results[i]);
        if (v == nullptr) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
    }
    return list;
}

// stream_ops(target, ops): target is the handle of a stand-in CLR stream, or
// a Python file object that the CLR side receives as a Stream argument
// (kind 2, borrowed for the call); the ops are taken as a tuple first.
PyObject* stream_ops(PyObject*, PyObject* args) {
    PyObject* target;
    PyObject* seq;
    if (!PyArg_ParseTuple(args, "OO:stream_ops", &target, &seq)) {
        return nullptr;
    }
    PyObject* held = PySequence_Tuple(seq);
    if (held == nullptr) {
        return nullptr;
    }
    PyObject* list = run_ops(target, held);
    Py_DECREF(held);
    return list;
}

// A Stream argument of the control functions: a handle (an int) or a Python
// file object (kind 2, borrowed for the call).
bool stream_record(PyObject* arg, VariantArg& out) {
    if (PyLong_Check(arg)) {
        rzv_handle h;
        if (!handle_arg(arg, h)) {
            return false;
        }
        out = VariantArg{HK_REFOBJ, 0, h};
    } else {
        out = VariantArg{HK_PYOBJECT, 0, arg};
    }
    return true;
}

PyObject* stream_copy(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    PyObject* source;
    PyObject* target;
    int chunk = 81920;
    if (!PyArg_ParseTuple(args, "OO|i:stream_copy", &source, &target, &chunk)) {
        return nullptr;
    }
    VariantArg from;
    VariantArg to;
    if (!stream_record(source, from) || !stream_record(target, to)) {
        return nullptr;
    }
    static ss::CopyFn fn = nullptr;
    if (!control_method("Copy", fn)) {
        return nullptr;
    }
    const int64_t total = fn(&from, &to, chunk);
    if (PyErr_Occurred()) {  // the CLR exception, raised by the exception callback
        return nullptr;
    }
    return PyLong_FromLongLong(total);
}

PyObject* transfer_logging(PyObject*, PyObject* arg) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const int on = PyObject_IsTrue(arg);
    if (on < 0) {
        return nullptr;
    }
    static ss::SetTransferLoggingFn fn = nullptr;
    if (!control_method("SetTransferLogging", fn)) {
        return nullptr;
    }
    fn(on);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* transfer_log(PyObject*, PyObject*) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static ss::TransferLogFn fn = nullptr;
    if (!control_method("TransferLog", fn)) {
        return nullptr;
    }
    std::vector<ss::Transfer> log;
    fn(&log);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(log.size()));
    for (size_t i = 0; list != nullptr && i < log.size(); ++i) {
        const char op[2] = {log[i].op, 0};
        PyObject* t = Py_BuildValue("(sii)", op, log[i].requested, log[i].returned);
        if (t == nullptr) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), t);
    }
    return list;
}

PyMethodDef g_stream_functions[] = {
    {"clr_memory_stream",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(clr_memory_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "clr_memory_stream(data=b'', readable=True, writable=True, seekable=True, chunk=0) -> handle\n"
     "    a System.IO.MemoryStream; chunk > 0 caps the bytes one Read returns"},
    {"clr_file_stream", clr_file_stream, METH_VARARGS,
     "clr_file_stream(path, mode='r') -> handle   a System.IO.FileStream ('r', 'r+', 'w', 'w+')"},
    {"clr_sink_stream", clr_sink_stream, METH_NOARGS,
     "clr_sink_stream() -> handle   write-only, unseekable; keeps the count and byte sum"},
    {"clr_object", clr_object, METH_O,
     "clr_object(handle) -> the quarel.mirrorlib Object wrapper that takes the handle over"},
    {"hold_py_stream", hold_py_stream, METH_O,
     "hold_py_stream(file) -> handle of a CLR stream that keeps the Python file object\n"
     "    referenced (through the object table) until the handle is released"},
    {"stream_info", stream_info, METH_O,
     "stream_info(handle) -> {'type_name', 'closed', 'contents' (memory streams, else None),\n"
     "    'position', 'count', 'sum' (sink streams), 'clr_class' (a stream of the C# side:\n"
     "    its CLR class, else '')}"},
    {"stream_ops", stream_ops, METH_VARARGS,
     "stream_ops(target, ops) -> [result]   the CLR side runs ops on the stream of a handle,\n"
     "    or on a Python file object passed as a Stream argument: ('read', n), ('read_to_end',),\n"
     "    ('readbyte',), ('write', bytes_like), ('writebyte', v), ('seek', off, whence),\n"
     "    ('tell',), ('length',), ('truncate', n), ('flush',), ('close',), ('readable',),\n"
     "    ('writable',), ('seekable',); a failed op gives ('error', text)"},
    {"stream_copy", stream_copy, METH_VARARGS,
     "stream_copy(source, target, chunk=81920) -> int   the CLR side copies source to target\n"
     "    (Stream.CopyTo) through one buffer of chunk bytes; each a handle or a Python file object"},
    {"transfer_logging", transfer_logging, METH_O,
     "transfer_logging(on)   starts (clearing the log) or stops logging SiApiStream transfers"},
    {"transfer_log", transfer_log, METH_NOARGS,
     "transfer_log() -> [(op, requested, returned)]   'R' Read, 'W' Write calls of SiApiStream"},
    {nullptr, nullptr, 0, nullptr},
};

const standin_control::Functions k_functions{g_stream_functions};

}  // namespace
