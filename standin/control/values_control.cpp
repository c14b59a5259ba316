// Value functions of quarel_standin: the CLR side reading Python values
// through the read, buffer, list, sequence, iterator and collection
// callbacks, and building them through the write callbacks and builders.
// Everything runs on the CLR side through delegates of the test class
// "Quarel.Standin.ValueProbe" (standin/value_probe.h); this file only turns
// its records into Python values.
#include <cstring>
#include <string>

#include "control_ext.h"
#include "control_helpers.h"
#include "standin/clr.h"
#include "standin/value_probe.h"

namespace {

namespace pr = standin::probe;

using standin_control::handle_arg;
using standin_control::put;

template <typename Fn>
bool probe_method(const char* name, Fn& slot) {
    return standin_control::delegate_of(pr::k_class, name, slot);
}

pr::ReadAsFn g_read_as = nullptr;
pr::ReadIterableFn g_read_iterable = nullptr;
pr::CollectionOpFn g_collection_op = nullptr;
pr::WriteFn g_write = nullptr;
pr::TryWriteTpoFn g_try_write_tpo = nullptr;
pr::BuildFn g_build = nullptr;

PyObject* text16(const std::u16string& s) {
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(s.data()),
                                 static_cast<Py_ssize_t>(s.size() * 2), "surrogatepass", nullptr);
}

PyObject* optional_text(const std::optional<std::u16string>& s) {
    if (!s) {
        Py_RETURN_NONE;
    }
    return text16(*s);
}

PyObject* units_tuple(const std::u16string& s) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(s.size()));
    for (std::size_t i = 0; t != nullptr && i < s.size(); ++i) {
        PyObject* u = PyLong_FromLong(s[i]);
        if (u == nullptr) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), u);
    }
    return t;
}

PyObject* seen_to_py(const pr::Seen& s);

PyObject* items_list(const std::vector<pr::Seen>& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    for (std::size_t i = 0; list != nullptr && i < items.size(); ++i) {
        PyObject* item = seen_to_py(items[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// Ticks, DateTime kind and (for the second status) offset of a date or time.
bool put_ticks(PyObject* d, const pr::Seen& s) {
    const uint64_t w = static_cast<uint64_t>(s.words[0]);
    return put(d, "ticks", PyLong_FromUnsignedLongLong(w & ((uint64_t(1) << 62) - 1))) &&
           put(d, "dt_kind", PyLong_FromUnsignedLongLong(w >> 62)) &&
           put(d, "offset", s.status == 2 ? PyLong_FromLongLong(s.words[1])
                                          : (Py_INCREF(Py_None), Py_None));
}

PyObject* seen_to_py(const pr::Seen& s) {
    PyObject* d = PyDict_New();
    if (d == nullptr || !put(d, "kind", PyLong_FromLong(s.kind)) ||
        !put(d, "status", PyLong_FromLong(s.status)) || !put(d, "error", optional_text(s.error))) {
        Py_XDECREF(d);
        return nullptr;
    }
    bool ok = true;
    switch (s.kind) {
    case VK_CLR_OBJECT:
    case VK_CLR_VALUE:
        ok = put(d, "handle", PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(s.handle))) &&
             put(d, "type_name", PyUnicode_FromString(s.type_name.c_str()));
        break;
    case VK_STR:
        ok = put(d, "length", PyLong_FromLong(s.str_length)) &&
             put(d, "str_kind", PyLong_FromLong(s.str_kind)) && put(d, "units", units_tuple(s.units));
        break;
    case VK_BYTES:
        ok = put(d, "bytes", PyBytes_FromStringAndSize(reinterpret_cast<const char*>(s.bytes.data()),
                                                        static_cast<Py_ssize_t>(s.bytes.size())));
        break;
    case VK_BOOL:
        ok = put(d, "value", PyBool_FromLong(s.truth));
        break;
    case VK_INT:
        ok = put(d, "value", s.status == 3
                                 ? PyLong_FromUnsignedLongLong(static_cast<uint64_t>(s.words[0]))
                                 : PyLong_FromLongLong(s.words[0]));
        break;
    case VK_FLOAT:
        ok = put(d, "value", PyFloat_FromDouble(s.number));
        break;
    case VK_DECIMAL:
    case VK_DECIMAL_TUPLE:
        ok = put(d, "words", Py_BuildValue("(kkkk)", static_cast<unsigned long>(s.decimal[0]),
                                           static_cast<unsigned long>(s.decimal[1]),
                                           static_cast<unsigned long>(s.decimal[2]),
                                           static_cast<unsigned long>(s.decimal[3])));
        break;
    case VK_DATETIME:
    case VK_DATE:
    case VK_TIME:
        ok = put_ticks(d, s);
        break;
    case VK_TIMEDELTA:
        ok = put(d, "ticks", PyLong_FromLongLong(s.words[0]));
        break;
    case VK_UUID:
        ok = put(d, "bytes", PyBytes_FromStringAndSize(reinterpret_cast<const char*>(s.guid), 16));
        break;
    case VK_LIST:
    case VK_TUPLE:
        ok = put(d, "items", items_list(s.items));
        break;
    default:
        break;
    }
    if (!ok) {
        Py_DECREF(d);
        return nullptr;
    }
    return d;
}

int32_t flags_of(int rethrow) {
    return rethrow ? pr::k_rethrow : 0;
}

// clr_read(kind, value, rethrow=False)
PyObject* clr_read(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"kind", "value", "rethrow", nullptr};
    int kind = 0;
    PyObject* value = nullptr;
    int rethrow = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "iO|p:clr_read", const_cast<char**>(kwlist),
                                     &kind, &value, &rethrow) ||
        !probe_method("ReadAs", g_read_as)) {
        return nullptr;
    }
    pr::Seen seen;
    g_read_as(value, kind, flags_of(rethrow), &seen);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return seen_to_py(seen);
}

// clr_classify(value, rethrow=False): the value as element 0 of a list.
PyObject* clr_classify(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"value", "rethrow", nullptr};
    PyObject* value = nullptr;
    int rethrow = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:clr_classify", const_cast<char**>(kwlist),
                                     &value, &rethrow) ||
        !probe_method("ReadAs", g_read_as)) {
        return nullptr;
    }
    PyObject* list = PyList_New(1);
    if (list == nullptr) {
        return nullptr;
    }
    Py_INCREF(value);
    PyList_SET_ITEM(list, 0, value);
    pr::Seen seen;
    g_read_as(list, VK_LIST, flags_of(rethrow), &seen);
    Py_DECREF(list);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (seen.items.size() != 1) {
        PyErr_SetString(PyExc_AssertionError, "the CLR side did not read one element");
        return nullptr;
    }
    return seen_to_py(seen.items[0]);
}

// clr_read_iterable(obj, rethrow=False)
PyObject* clr_read_iterable(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"obj", "rethrow", nullptr};
    PyObject* obj = nullptr;
    int rethrow = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:clr_read_iterable",
                                     const_cast<char**>(kwlist), &obj, &rethrow) ||
        !probe_method("ReadIterable", g_read_iterable)) {
        return nullptr;
    }
    pr::Seen seen;
    seen.kind = VK_LIST;
    g_read_iterable(obj, flags_of(rethrow), &seen);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return seen_to_py(seen);
}

const char* const k_op_names[pr::OP_COUNT] = {
    "list_length", "list_longlength", "remove_at",   "clear",       "sequence_length",
    "sequence_longlength", "get_enumerator", "object_length", "create_fast_list",
    "create_fast_longlist", "get_unicode_bytes", "get_item", "set_item", "add", "insert",
    "remove", "contains", "index_of", "seq_get_item", "seq_contains", "seq_index_of",
    "iter_next",
};

// clr_op(op, target, index=0, value=None, rethrow=False)
PyObject* clr_op(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"op", "target", "index", "value", "rethrow", nullptr};
    const char* name = nullptr;
    PyObject* target = nullptr;
    long long index = 0;
    PyObject* value = Py_None;
    int rethrow = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|LOp:clr_op", const_cast<char**>(kwlist),
                                     &name, &target, &index, &value, &rethrow) ||
        !probe_method("CollectionOp", g_collection_op)) {
        return nullptr;
    }
    int op = -1;
    for (int i = 0; i < pr::OP_COUNT; ++i) {
        if (std::strcmp(name, k_op_names[i]) == 0) {
            op = i;
        }
    }
    if (op < 0) {
        PyErr_Format(PyExc_ValueError, "unknown operation '%s'", name);
        return nullptr;
    }
    // The fast-list operations copy a list; None: nothing to copy.
    if ((op == pr::OP_CREATE_FAST_LIST || op == pr::OP_CREATE_FAST_LONGLIST) && value == Py_None) {
        value = nullptr;
    }
    pr::OpResult r;
    g_collection_op(op, target, index, value, flags_of(rethrow), &r);
    PyObject* object = static_cast<PyObject*>(r.object);
    if (PyErr_Occurred()) {
        Py_XDECREF(object);
        return nullptr;
    }
    PyObject* d = PyDict_New();
    if (d == nullptr || !put(d, "status", PyLong_FromLongLong(r.status)) ||
        !put(d, "error", optional_text(r.error)) ||
        !put(d, "item", r.has_item ? seen_to_py(r.item) : (Py_INCREF(Py_None), Py_None)) ||
        !put(d, "object", object != nullptr ? object : (Py_INCREF(Py_None), Py_None)) ||
        !put(d, "units", units_tuple(r.units)) || !put(d, "count", PyLong_FromLong(r.count))) {
        Py_XDECREF(d);
        return nullptr;
    }
    return d;
}

// A str, or a tuple of UTF-16 code units (to pass lone surrogates).
bool units_arg(PyObject* obj, std::u16string& out) {
    if (PyUnicode_Check(obj)) {
        PyObject* b = PyUnicode_AsEncodedString(obj, "utf-16-le", "surrogatepass");
        if (b == nullptr) {
            return false;
        }
        const char* p = PyBytes_AS_STRING(b);
        out.assign(reinterpret_cast<const char16_t*>(p),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(b) / 2));
        Py_DECREF(b);
        return true;
    }
    // the units are held: an item's __int__ or __index__ may empty the list
    PyObject* units = standin_control::own_items(obj, "expected a str or a sequence of code units");
    if (units == nullptr) {
        return false;
    }
    out.clear();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(units); ++i) {
        const long u = PyLong_AsLong(PyTuple_GET_ITEM(units, i));
        if (u == -1 && PyErr_Occurred()) {
            Py_DECREF(units);
            return false;
        }
        out.push_back(static_cast<char16_t>(u));
    }
    Py_DECREF(units);
    return true;
}

const char* const k_writer_names[pr::W_COUNT] = {
    "tpo",          "bool",          "long",     "ulong",    "longlong",
    "ulonglong",    "double",        "decimal",  "date_time", "date_time_offset",
    "datetimedelta", "timezone",     "guid",     "char",
};

// clr_write(writer, *arguments) -> the Python object the write callback made.
PyObject* clr_write(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n < 1 || !PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
        PyErr_SetString(PyExc_TypeError, "clr_write(writer, *arguments)");
        return nullptr;
    }
    const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
    if (name == nullptr || !probe_method("Write", g_write)) {
        return nullptr;
    }
    int writer = -1;
    for (int i = 0; i < pr::W_COUNT; ++i) {
        if (std::strcmp(name, k_writer_names[i]) == 0) {
            writer = i;
        }
    }
    PyObject* rest = PyTuple_GetSlice(args, 1, n);
    if (rest == nullptr) {
        return nullptr;
    }
    pr::WriteArgs a;
    bool ok = true;
    switch (writer) {
    case pr::W_TPO: {
        PyObject* h = nullptr;
        long long id = 0;
        ok = PyArg_ParseTuple(rest, "OL", &h, &id) && handle_arg(h, a.handle);
        a.type_id = id;
        break;
    }
    case pr::W_BOOL:
    case pr::W_ULONG:
    case pr::W_ULONGLONG:
    case pr::W_CHAR: {
        unsigned long long v = 0;
        ok = PyArg_ParseTuple(rest, "K", &v);
        a.u64 = v;
        break;
    }
    case pr::W_LONG:
    case pr::W_LONGLONG:
    case pr::W_DATETIMEDELTA: {
        long long v = 0;
        ok = PyArg_ParseTuple(rest, "L", &v);
        a.i64[0] = v;
        break;
    }
    case pr::W_DOUBLE:
        ok = PyArg_ParseTuple(rest, "d", &a.number);
        break;
    case pr::W_DECIMAL: {
        unsigned int w[4] = {0, 0, 0, 0};
        ok = PyArg_ParseTuple(rest, "IIII", &w[0], &w[1], &w[2], &w[3]);
        for (int i = 0; i < 4; ++i) {
            a.words[i] = w[i];
        }
        break;
    }
    case pr::W_DATE_TIME:
    case pr::W_DATE_TIME_OFFSET: {
        // Any int, taken as the 64 bits of the word (kind bits included).
        unsigned long long w0 = 0;
        unsigned long long w1 = 0;
        ok = PyArg_ParseTuple(rest, "K|K", &w0, &w1);
        a.i64[0] = static_cast<int64_t>(w0);
        a.i64[1] = static_cast<int64_t>(w1);
        break;
    }
    case pr::W_TIMEZONE: {
        PyObject* tzname = nullptr;
        long long offset = 0;
        ok = PyArg_ParseTuple(rest, "OL", &tzname, &offset);
        a.i64[0] = offset;
        if (ok && tzname != Py_None) {
            ok = units_arg(tzname, a.text);
            a.length = static_cast<int32_t>(a.text.size());
        }
        break;
    }
    case pr::W_GUID: {
        Py_buffer b{};
        ok = PyArg_ParseTuple(rest, "y*", &b);
        if (ok) {
            if (b.len != 16) {
                PyErr_SetString(PyExc_ValueError, "a Guid has 16 bytes");
                ok = false;
            } else {
                std::memcpy(a.bytes, b.buf, 16);
            }
            PyBuffer_Release(&b);
        }
        break;
    }
    default:
        PyErr_Format(PyExc_ValueError, "unknown writer '%s'", name);
        ok = false;
    }
    Py_DECREF(rest);
    if (!ok) {
        return nullptr;
    }
    return static_cast<PyObject*>(g_write(writer, &a));
}

// clr_try_write_tpo(handle, type_id) -> (status, object or None)
PyObject* clr_try_write_tpo(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    PyObject* h = nullptr;
    long long id = 0;
    rzv_handle handle = nullptr;
    if (!PyArg_ParseTuple(args, "OL:clr_try_write_tpo", &h, &id) || !handle_arg(h, handle) ||
        !probe_method("TryWriteTpo", g_try_write_tpo)) {
        return nullptr;
    }
    rzv_pyobj out = nullptr;
    const int32_t status = g_try_write_tpo(handle, id, &out);
    PyObject* obj = static_cast<PyObject*>(out);
    if (PyErr_Occurred()) {
        Py_XDECREF(obj);
        return nullptr;
    }
    return Py_BuildValue("(iN)", status, obj != nullptr ? obj : (Py_INCREF(Py_None), Py_None));
}

// clr_build(builder, data): "str" and "unraisable_str" with a str or a
// tuple of UTF-16 code units, "bytes" with a bytes-like object.
PyObject* clr_build(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* name = nullptr;
    PyObject* data = nullptr;
    if (!PyArg_ParseTuple(args, "sO:clr_build", &name, &data) || !probe_method("Build", g_build)) {
        return nullptr;
    }
    rzv_pyobj result = nullptr;
    if (std::strcmp(name, "bytes") == 0) {
        Py_buffer b{};
        if (PyObject_GetBuffer(data, &b, PyBUF_SIMPLE) < 0) {
            return nullptr;
        }
        result = g_build(pr::B_BYTES, b.buf, static_cast<int32_t>(b.len));
        PyBuffer_Release(&b);
    } else {
        const int32_t builder = std::strcmp(name, "str") == 0              ? pr::B_STR
                                : std::strcmp(name, "unraisable_str") == 0 ? pr::B_UNRAISABLE_STR
                                                                           : -1;
        if (builder < 0) {
            PyErr_Format(PyExc_ValueError, "unknown builder '%s'", name);
            return nullptr;
        }
        std::u16string units;
        if (!units_arg(data, units)) {
            return nullptr;
        }
        result = g_build(builder, units.data(), static_cast<int32_t>(units.size()));
    }
    PyObject* obj = static_cast<PyObject*>(result);
    if (obj == nullptr && !PyErr_Occurred()) {
        Py_RETURN_NONE;  // the unraisable builder's failure: nothing pending
    }
    return obj;
}

#define KWARGS(name, doc) STANDIN_KEYWORDS_METHOD(#name, name, doc)

// What the CLR side saw of one value ("seen" records): a dict with 'kind'
// (the variant kind), 'status' (what the callback returned), 'error' (the
// Python error's text collected with the catch-and-clear callback, or
// None) and by kind: 1, 2 'handle', 'type_name'; 3 'length', 'str_kind',
// 'units' (UTF-16 code units); 4 and 14 'bytes'; 5, 6, 7 'value'; 8, 9
// 'words' (low, middle, high, flags); 10, 11, 12 'ticks', 'dt_kind',
// 'offset' (None unless the status is 2); 13 'ticks'; 15, 16 'items'.
PyMethodDef g_defs[] = {
    KWARGS(clr_read,
           "clr_read(kind, value, rethrow=False) -> seen record\n"
           "    the CLR side reads value as a value of that variant kind (3 to 16) through the\n"
           "    read, buffer, list and sequence callbacks; rethrow: a failed callback becomes\n"
           "    the CLR exception System.Exception (RuntimeError 'Proxy error(...)')"),
    KWARGS(clr_classify,
           "clr_classify(value, rethrow=False) -> seen record of value as element 0 of a\n"
           "    Python list read through the list callbacks (the module classifies it)"),
    KWARGS(clr_read_iterable,
           "clr_read_iterable(obj, rethrow=False) -> {'status', 'error', 'items'}: obj\n"
           "    walked through the enumerator and iterator callbacks; status 1 the end,\n"
           "    2 a failed step, -1 no enumerator"),
    KWARGS(clr_op,
           "clr_op(op, target, index=0, value=None, rethrow=False) -> {'status', 'error',\n"
           "    'item' (seen record or None), 'object' (the iterator or list made), 'units',\n"
           "    'count'}: one collection callback; op is list_length, list_longlength,\n"
           "    remove_at, clear, sequence_length, sequence_longlength, get_enumerator,\n"
           "    object_length, create_fast_list, create_fast_longlist (index: the count,\n"
           "    value: a list to copy), get_unicode_bytes, get_item, set_item, add, insert,\n"
           "    remove, contains, index_of, seq_get_item, seq_contains, seq_index_of,\n"
           "    iter_next; values stored are handed over as new references"),
    {"clr_write", clr_write, METH_VARARGS,
     "clr_write(writer, *arguments) -> the object the write callback built: tpo(handle,\n"
     "    type_id), bool/ulong/ulonglong/char(unsigned), long/longlong/datetimedelta(int),\n"
     "    double(float), decimal(low, middle, high, flags), date_time/date_time_offset(word,\n"
     "    offset word), timezone(name or None or code-unit tuple, offset), guid(16 bytes)"},
    {"clr_try_write_tpo", clr_try_write_tpo, METH_VARARGS,
     "clr_try_write_tpo(handle, type_id) -> (status, object or None)"},
    {"clr_build", clr_build, METH_VARARGS,
     "clr_build(builder, data) -> the builder's result: str and unraisable_str with a str\n"
     "    or a tuple of UTF-16 code units (None for the unraisable builder's failure),\n"
     "    bytes with a bytes-like object"},
    {nullptr, nullptr, 0, nullptr},
};

const standin_control::Functions k_functions{g_defs};

}  // namespace
