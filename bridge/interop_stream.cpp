// `_StreamWrapper`: a CLR Stream used from Python as a raw binary file
// object, every operation carried out by a static method of
// "Quarel.WrpGen.Interop.SiApiStream"; the stream converter; Stream results.
//
// There is no Python-side buffer: the CLR stream's position is the only read
// position.  Line reads read ahead in blocks and seek back behind the line,
// so they need a seekable stream.  Every transfer is split into CLR calls of
// at most RZV_STREAM_MAX_CHUNK bytes.
#include <climits>
#include <cstring>

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/streams.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"
#include "ruzuvud/seams.h"
#include "ruzuvud/bridge/convert.h"

// ---- binding and validity ---------------------------------------------------------

PyHost_ph_Stream::PyHost_ph_Stream() {
    m_binding.bind(RZV_SIAPI_STREAM_CLASS,
                   {
                       rzv_entry("CanRead", &m_can_read),
                       rzv_entry("CanSeek", &m_can_seek),
                       rzv_entry("CanWrite", &m_can_write),
                       rzv_entry("Length", &m_length),
                       rzv_entry("Position", &m_position),
                       rzv_entry("Close", &m_close),
                       rzv_entry("Flush", &m_flush),
                       rzv_entry("Read", &m_read),
                       rzv_entry("Seek", &m_seek),
                       rzv_entry("SetLength", &m_set_length),
                       rzv_entry("Write", &m_write),
                       rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                       rzv_entry("btp_CastTo", &m_btp_CastTo),
                       rzv_entry("btp_ReInterpretObj", &m_btp_ReInterpretObj),
                       rzv_entry("btp_CastAs", &m_btp_CastAs),
                   });
}

const PyHost_ph_Stream& PyHost_ph_Stream::get_instance() {
    static const PyHost_ph_Stream instance;
    return instance;
}

const PyHostState& wrpPye_uafn_stream_get_aggregate_host_state() {
    static const PyHostState host_state =
        fn_make_interop_host_state(PyHost_ph_Stream::get_instance(), {});
    return host_state;
}

bool wrpPye_bltp_stream_is_not_valid(std::string& message) {
    return fn_query_host_state(wrpPye_uafn_stream_get_aggregate_host_state(), message);
}

namespace {

struct StreamKind {
    using Host = PyHost_ph_Stream;
    static PyTypeObject* type() { return &wrpPye_tyds_StreamWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_stream_get_aggregate_host_state(); }
};

constexpr Py_ssize_t k_max_chunk = RZV_STREAM_MAX_CHUNK;
constexpr Py_ssize_t k_first_buffer = 1024;
constexpr Py_ssize_t k_unlimited = PY_SSIZE_T_MAX;  // 2^63 - 1

PyShStreamObject* as_stream(PyObject* self) {
    return reinterpret_cast<PyShStreamObject*>(self);
}

void* handle_of(PyObject* self) {
    return as_stream(self)->base.handle;
}

const PyHost_ph_Stream& host() {
    return PyHost_ph_Stream::get_instance();
}

// The closed check: false with ValueError when the wrapper was closed.
bool check_open(PyObject* self) {
    if (as_stream(self)->closed != 0) {
        PyErr_SetString(PyExc_ValueError, "I/O operation on closed stream");
        return false;
    }
    return true;
}

// "Read" of at most k_max_chunk bytes.  The count, or -1 with an exception
// pending: a CLR failure, or a count outside 0..want (which would make us
// trust bytes the stream never stored).
Py_ssize_t read_chunk(PyObject* self, char* dest, Py_ssize_t want) {
    const int32_t got = host().read(handle_of(self), dest, static_cast<int32_t>(want));
    if (PyErr_Occurred()) {
        return -1;
    }
    if (got < 0 || got > want) {
        PyErr_Format(PyExc_OSError,
                     "the CLR stream reported %d bytes read for a request of %zd bytes", got, want);
        return -1;
    }
    return got;
}

// The size a full read buffer of n bytes grows to.
Py_ssize_t grown_size(Py_ssize_t n) {
    Py_ssize_t add;
    if (n <= 8192) {
        add = 4096;
    } else if (n <= 65536) {
        add = 2 * n;
    } else {
        add = n / 8 > 65536 ? n / 8 : 65536;
    }
    return n > k_unlimited - add ? k_unlimited : n + add;
}

PyObject* too_many_bytes() {
    PyErr_SetString(PyExc_OverflowError,
                    "unbounded read returned more bytes than a Python bytes buffer can hold");
    return nullptr;
}

// Gives back the bytes object cut to n bytes (null on failure; `buffer`
// is then released).
PyObject* finish_bytes(PyObject* buffer, Py_ssize_t n) {
    if (PyBytes_GET_SIZE(buffer) != n && _PyBytes_Resize(&buffer, n) < 0) {
        return nullptr;
    }
    return buffer;
}

// Chunked read up to `target` bytes, or to the end when target < 0.
PyObject* fn_stream_read_bytes_impl(PyObject* self, Py_ssize_t target) {
    Py_ssize_t size = target < 0 ? k_first_buffer : target;
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, size);
    if (buffer == nullptr) {
        return nullptr;
    }
    Py_ssize_t n = 0;
    for (;;) {
        const Py_ssize_t want = size - n < k_max_chunk ? size - n : k_max_chunk;
        const Py_ssize_t got = read_chunk(self, PyBytes_AS_STRING(buffer) + n, want);
        if (got < 0) {
            Py_DECREF(buffer);
            return nullptr;
        }
        if (got == 0) {
            break;
        }
        n += got;
        if (n == target) {
            break;
        }
        if (n == size) {
            if (n == k_unlimited) {
                Py_DECREF(buffer);
                return too_many_bytes();
            }
            size = grown_size(n);
            if (_PyBytes_Resize(&buffer, size) < 0) {
                return nullptr;
            }
        }
    }
    return finish_bytes(buffer, n);
}

// One line, at most `limit` bytes (limit < 0 or 2^63 - 1: no limit); the
// stream is left just behind the line.
PyObject* fn_stream_read_line_impl(PyObject* self, Py_ssize_t limit) {
    const bool unlimited = limit < 0 || limit == k_unlimited;
    const Py_ssize_t cap = unlimited ? k_unlimited : limit;
    Py_ssize_t size = unlimited || limit >= k_first_buffer ? k_first_buffer : limit;
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, size);
    if (buffer == nullptr) {
        return nullptr;
    }
    Py_ssize_t n = 0;
    Py_ssize_t line = 0;
    for (;;) {
        const Py_ssize_t want = size - n < k_max_chunk ? size - n : k_max_chunk;
        char* data = PyBytes_AS_STRING(buffer);
        const Py_ssize_t got = read_chunk(self, data + n, want);
        if (got < 0) {
            Py_DECREF(buffer);
            return nullptr;
        }
        if (got == 0) {
            line = n;
            break;
        }
        const Py_ssize_t searched = n;
        n += got;
        const void* eol = std::memchr(data + searched, '\n', static_cast<size_t>(n - searched));
        if (eol != nullptr) {
            line = static_cast<const char*>(eol) - data + 1;
            if (n > line) {
                host().seek(handle_of(self), static_cast<int64_t>(line - n), 1);
                if (PyErr_Occurred()) {
                    Py_DECREF(buffer);
                    return nullptr;
                }
            }
            break;
        }
        if (n == limit) {
            line = n;
            break;
        }
        if (n == size) {
            if (n == k_unlimited) {
                Py_DECREF(buffer);
                return too_many_bytes();
            }
            size = grown_size(n);
            if (size > cap) {
                size = cap;
            }
            if (_PyBytes_Resize(&buffer, size) < 0) {
                return nullptr;
            }
        }
    }
    return finish_bytes(buffer, line);
}

// The seekability check of the line operations.
bool check_seekable(PyObject* self) {
    const bool seekable = host().can_seek(handle_of(self));
    if (PyErr_Occurred()) {
        PyShlErr_ChainFormat(PyExc_TypeError,
                             "the operation supported only for seekable inner streams. an "
                             "exception was thrown during 'CanSeek' check");
        return false;
    }
    if (!seekable) {
        PyErr_SetString(PyExc_TypeError,
                        "the operation supported only for seekable inner streams. the inner "
                        "stream is not seekable");
        return false;
    }
    return true;
}

// The optional size argument of read, readline and readlines: -1 when
// absent or None.
bool optional_size(PyObject* args, const char* name, Py_ssize_t* size) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, name, 0, 1)) {
        return false;
    }
    *size = -1;
    return given == 0 || fn_conv_py_optional_to_ssize_t(args, size) != 0;
}

// ---- methods ------------------------------------------------------------------------

PyObject* stream_read(PyObject* self, PyObject* args) {
    Py_ssize_t size;
    if (!optional_size(args, "read", &size) || !check_open(self)) {
        return nullptr;
    }
    if (size < 0) {
        return fn_stream_read_bytes_impl(self, -1);
    }
    if (size > k_max_chunk) {
        return fn_stream_read_bytes_impl(self, size);
    }
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, size);
    if (buffer == nullptr) {
        return nullptr;
    }
    const Py_ssize_t got = read_chunk(self, PyBytes_AS_STRING(buffer), size);
    if (got < 0) {
        Py_DECREF(buffer);
        return nullptr;
    }
    return finish_bytes(buffer, got);
}

PyObject* stream_readall(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    return fn_stream_read_bytes_impl(self, -1);
}

const char* type_name_for_message(PyObject* obj) {
    return obj == Py_None ? "None" : Py_TYPE(obj)->tp_name;
}

PyObject* stream_readinto(PyObject* self, PyObject* target) {
    if (!check_open(self)) {
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(target, &view, PyBUF_STRIDES | PyBUF_WRITABLE) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "readinto argument must be read-write bytes-like object, not '%s'",
                     type_name_for_message(target));
        return nullptr;
    }
    if (!PyBuffer_IsContiguous(&view, 'C')) {
        PyBuffer_Release(&view);
        PyErr_Format(PyExc_TypeError,
                     "readinto argument must be read-write contiguous buffer, not '%s'",
                     type_name_for_message(target));
        return nullptr;
    }
    char* data = static_cast<char*>(view.buf);
    Py_ssize_t done = 0;
    for (;;) {
        const Py_ssize_t remaining = view.len - done;
        const Py_ssize_t want = remaining < k_max_chunk ? remaining : k_max_chunk;
        const Py_ssize_t got = read_chunk(self, data + done, want);
        if (got < 0) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        done += got;
        if (got < want || done == view.len) {
            break;
        }
    }
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(done);
}

PyObject* stream_write(PyObject* self, PyObject* source) {
    if (!check_open(self)) {
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(source, &view, PyBUF_STRIDES) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "write argument must be bytes-like object, not '%s'",
                     type_name_for_message(source));
        return nullptr;
    }
    if (!PyBuffer_IsContiguous(&view, 'C')) {
        PyBuffer_Release(&view);
        PyErr_Format(PyExc_TypeError, "write argument must be contiguous buffer, not '%s'",
                     type_name_for_message(source));
        return nullptr;
    }
    const char* data = static_cast<const char*>(view.buf);
    Py_ssize_t done = 0;
    do {
        const Py_ssize_t remaining = view.len - done;
        const Py_ssize_t chunk = remaining < k_max_chunk ? remaining : k_max_chunk;
        host().write(handle_of(self), data + done, static_cast<int32_t>(chunk));
        if (PyErr_Occurred()) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        done += chunk;
    } while (done < view.len);
    const Py_ssize_t length = view.len;
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(length);
}

PyObject* stream_writelines(PyObject* self, PyObject* lines) {
    if (!check_open(self)) {
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(lines);
    if (it == nullptr) {
        return nullptr;
    }
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        PyObject* written = stream_write(self, item);
        Py_DECREF(item);
        if (written == nullptr) {
            Py_DECREF(it);
            return nullptr;
        }
        Py_DECREF(written);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* stream_readline(PyObject* self, PyObject* args) {
    Py_ssize_t size;
    if (!optional_size(args, "readline", &size) || !check_open(self) || !check_seekable(self)) {
        return nullptr;
    }
    return fn_stream_read_line_impl(self, size);
}

PyObject* stream_readlines(PyObject* self, PyObject* args) {
    Py_ssize_t hint;
    if (!optional_size(args, "readlines", &hint) || !check_open(self) || !check_seekable(self)) {
        return nullptr;
    }
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        return nullptr;
    }
    if (hint < 1) {
        PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdList_Extend, self, nullptr);
        if (r == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(r);
        return list;
    }
    Py_ssize_t total = 0;
    while (total < hint) {
        PyObject* line = fn_stream_read_line_impl(self, -1);
        if (line == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        const Py_ssize_t length = PyBytes_GET_SIZE(line);
        if (length == 0) {
            Py_DECREF(line);
            break;
        }
        const int rc = PyList_Append(list, line);
        Py_DECREF(line);
        if (rc < 0) {
            Py_DECREF(list);
            return nullptr;
        }
        total += length;
    }
    return list;
}

PyObject* stream_iter(PyObject* self) {
    if (!check_open(self) || !check_seekable(self)) {
        return nullptr;
    }
    return Py_NewRef(self);
}

PyObject* stream_iternext(PyObject* self) {
    PyObject* line = fn_stream_read_line_impl(self, -1);
    if (line != nullptr && PyBytes_GET_SIZE(line) == 0) {
        Py_DECREF(line);
        return nullptr;  // the end: no exception
    }
    return line;
}

PyObject* stream_seek(PyObject* self, PyObject* args) {
    long offset = 0;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "O&|i:seek", &fn_conv_py_long_to_clr_int64, &offset, &whence)) {
        return nullptr;
    }
    if (static_cast<unsigned int>(whence) > 2) {
        PyErr_Format(PyExc_ValueError, "invalid whence (%i, should be 0, 1 or 2)", whence);
        return nullptr;
    }
    if (offset < 0 && whence == 0) {
        PyErr_Format(PyExc_ValueError, "negative seek value %zd", static_cast<Py_ssize_t>(offset));
        return nullptr;
    }
    if (!check_open(self)) {
        return nullptr;
    }
    const int64_t position = host().seek(handle_of(self), offset, whence);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLongLong(position);
}

PyObject* stream_tell(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    const int64_t position = host().position(handle_of(self));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLongLong(position);
}

PyObject* stream_truncate(PyObject* self, PyObject* args) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "truncate", 0, 1)) {
        return nullptr;
    }
    int32_t use_position = 1;
    long size = 0;
    if (given == 1 && PyTuple_GET_ITEM(args, 0) != Py_None) {
        if (!fn_conv_py_long_to_clr_int64(PyTuple_GET_ITEM(args, 0), &size)) {
            return nullptr;
        }
        use_position = 0;
    }
    if (!check_open(self)) {
        return nullptr;
    }
    const int64_t length = host().set_length(handle_of(self), use_position, size);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLongLong(length);
}

PyObject* stream_flush(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    host().flush(handle_of(self));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* stream_close(PyObject* self, PyObject*) {
    PyShStreamObject* s = as_stream(self);
    if (s->closed != 0) {
        Py_RETURN_NONE;
    }
    host().close(s->base.handle);
    s->closed = 1;
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* stream_closed(PyObject* self, void*) {
    return PyBool_FromLong(as_stream(self)->closed != 0);
}

PyObject* capability_result(PyObject* self, bool answer) {
    (void)self;
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyBool_FromLong(answer);
}

PyObject* stream_readable(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    return capability_result(self, host().can_read(handle_of(self)));
}

PyObject* stream_writable(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    return capability_result(self, host().can_write(handle_of(self)));
}

PyObject* stream_seekable(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    return capability_result(self, host().can_seek(handle_of(self)));
}

PyObject* stream_fileno(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_ValueError, "fileno method is not supported");
    return nullptr;
}

PyObject* stream_isatty(PyObject* self, PyObject*) {
    if (!check_open(self)) {
        return nullptr;
    }
    Py_RETURN_FALSE;
}

PyObject* stream_exit(PyObject* self, PyObject* args) {
    PyObject* result = wrpPye_bltp_idisposable_exit(self, args);
    as_stream(self)->closed = 1;
    return result;
}

PyMethodDef stream_methods[] = {
    {"close", &stream_close, METH_NOARGS, nullptr},
    {"flush", &stream_flush, METH_NOARGS, nullptr},
    {"readable", &stream_readable, METH_NOARGS, nullptr},
    {"seekable", &stream_seekable, METH_NOARGS, nullptr},
    {"writable", &stream_writable, METH_NOARGS, nullptr},
    {"tell", &stream_tell, METH_NOARGS, nullptr},
    {"seek", &stream_seek, METH_VARARGS, nullptr},
    {"truncate", &stream_truncate, METH_VARARGS, nullptr},
    {"write", &stream_write, METH_O, nullptr},
    {"writelines", &stream_writelines, METH_O, nullptr},
    {"readline", &stream_readline, METH_VARARGS, nullptr},
    {"readlines", &stream_readlines, METH_VARARGS, nullptr},
    {"readinto", &stream_readinto, METH_O, nullptr},
    {"read", &stream_read, METH_VARARGS, nullptr},
    {"readall", &stream_readall, METH_NOARGS, nullptr},
    {"fileno", &stream_fileno, METH_NOARGS, nullptr},
    {"isatty", &stream_isatty, METH_NOARGS, nullptr},
    RZV_INTEROP_GET_TYPE_METHOD,
    {"__enter__", &wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", &stream_exit, METH_VARARGS, nullptr},
    RZV_INTEROP_CAST_METHODS(stream),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef stream_getset[] = {
    {const_cast<char*>("closed"), &stream_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject make_stream_type() {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._StreamWrapper",
                         sizeof(PyShStreamObject), &wrpPye_tpsb_stream_tp_new);
    t.tp_iter = &stream_iter;
    t.tp_iternext = &stream_iternext;
    t.tp_methods = stream_methods;
    t.tp_getset = stream_getset;
    return t;
}

// The Python file object types that the CLR side can drive as a stream:
// module and class name.
struct FileClass {
    PyObject* const* module;
    PyObject* const* name;
};
const FileClass g_file_classes[] = {
    {&PyWrpIdModule_Io, &PyWrpIdTypeName_RawIOBase},
    {&PyWrpIdModule_Io, &PyWrpIdTypeName_BufferedIOBase},
    {&PyWrpIdModule_Baselib, &PyWrpIdTypeName_BytesAsStream},
};

}  // namespace

PyTypeObject wrpPye_tyds_StreamWrapper = make_stream_type();

int wrpPye_stream_is_file_object(PyObject* obj) {
    for (const FileClass& file : g_file_classes) {
        PyObject* cls = PyShImport_ImportTypeObject(*file.module, *file.name);
        if (cls == nullptr) {
            return -1;
        }
        const int rc = PyObject_IsInstance(obj, cls);
        Py_DECREF(cls);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

void wrpPye_init_fields_stream(PyShStreamObject* self) {
    self->closed = 0;
}

PyObject* wrpPye_tpsb_stream_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* self = rzv_interop_tp_new<StreamKind>(type, args, kwargs);
    if (self != nullptr) {
        wrpPye_init_fields_stream(as_stream(self));
    }
    return self;
}

PyObject* wrpPye_bltp_stream_type_of(PyObject* cls, PyObject* ignored) {
    return rzv_interop_type_of<StreamKind>(cls, ignored);
}

PyObject* wrpPye_bltp_stream_cast_to(PyObject* cls, PyObject* x) {
    return rzv_interop_cast_to<StreamKind>(cls, x);
}

PyObject* wrpPye_bltp_stream_cast_from(PyObject* self, PyObject* x) {
    return rzv_interop_cast_from(self, x);
}

PyObject* wrpPygn_bltp_stream_is_assignable(PyObject* cls, PyObject* x) {
    return rzv_interop_is_assignable<StreamKind>(cls, x);
}

PyObject* wrpPye_bltp_stream_reinterpret_obj(PyObject* cls, PyObject* x) {
    return rzv_interop_reinterpret<StreamKind>(cls, x);
}

PyObject* wrpPye_bltp_stream_cast_as(PyObject* cls, PyObject* x) {
    return rzv_interop_cast_as<StreamKind>(cls, x);
}

int wrpPye_stream_take(PyObject* obj, VariantArg* out) {
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    if (PyObject_TypeCheck(obj, &wrpPye_tyds_StreamWrapper)) {
        out->kind = HK_REFOBJ;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    rzv_handle handle = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &handle)) {
        if (!fn_check_host_state(StreamKind::host_state())) {
            return -1;
        }
        const int answer = fn_assignable_answer(host().btp_IsAssignable(handle));
        if (answer > 0) {
            out->kind = HK_REFOBJ;
            out->value = handle;
        }
        return answer;
    }
    const int rc = wrpPye_stream_is_file_object(obj);
    if (rc == 1) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
    }
    return rc;
}

PyObject* wrpPye_stream_refusal_text(const char* name) {
    // an ASCII type name is copied in place; any other goes through the
    // formatting of PyUnicode_FromFormat, which decodes it as UTF-8
    static const char prefix[] = "can't build Stream from '";
    constexpr std::size_t prefix_length = sizeof(prefix) - 1;
    const std::size_t length = std::strlen(name);
    bool ascii = true;
    for (std::size_t i = 0; ascii && i < length; ++i) {
        ascii = static_cast<unsigned char>(name[i]) < 0x80;
    }
    if (!ascii) {
        return PyUnicode_FromFormat("can't build Stream from '%s'", name);
    }
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(prefix_length + length + 1), 127);
    if (text != nullptr) {
        char* data = static_cast<char*>(PyUnicode_DATA(text));
        std::memcpy(data, prefix, prefix_length);
        std::memcpy(data + prefix_length, name, length);
        data[prefix_length + length] = '\'';
    }
    return text;
}

int wrpPye_conv_py_to_clr_stream(PyObject* obj, VariantArg* out) {
    const int rc = wrpPye_stream_take(obj, out);
    if (rc == 0) {
        PyObject* text = wrpPye_stream_refusal_text(Py_TYPE(obj)->tp_name);
        if (text != nullptr) {
            PyErr_SetObject(PyExc_TypeError, text);
            Py_DECREF(text);
        }
    }
    return rc > 0 ? 1 : 0;
}

PyObject* wrpPye_conv_clr_to_py_stream(const PyCollectionArg& result) {
    return fn_conv_clr_absobj_to_py_absobj(result, &wrpPye_tyds_StreamWrapper);
}
