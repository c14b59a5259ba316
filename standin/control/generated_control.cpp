// quarel_standin_gen: test control of the generated stand-in CLR classes
// (standin/generated.h).  Like quarel_standin it links the stand-in runtime
// and shares its state.
//
// Values in the log: None, bool, int, float, str (decoded strings), bytes,
// ("object", CLR type name, serial) for CLR objects and
// ("python", record kind, id(obj)) for Python objects that crossed as such,
// and dates, times, decimals and GUIDs as the CLR decodes them (record_to_py).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "control_helpers.h"
#include "standin/generated.h"
#include "standin/tasks.h"

namespace {

using standin::gen::Value;

using standin_control::list_of;
using standin_control::registered_name;
using standin_control::text;

// A date, time, decimal or GUID as the CLR decoded it: ("DateTime", ticks,
// kind), ("TimeSpan", ticks), ("Decimal", "-1.50"), ("Guid", "0011...").
PyObject* record_to_py(const Value& v) {
    const std::string type = standin::utf8(v.s);
    if (type == "DateTime" || type == "TimeSpan") {
        int64_t word = 0;
        std::memcpy(&word, v.bytes.data(), std::min<std::size_t>(v.bytes.size(), sizeof(word)));
        if (type == "TimeSpan") {
            return Py_BuildValue("(sL)", "TimeSpan", static_cast<long long>(word));
        }
        const uint64_t bits = static_cast<uint64_t>(word);
        return Py_BuildValue("(sLi)", "DateTime",
                             static_cast<long long>(bits & 0x3FFFFFFFFFFFFFFFull),
                             static_cast<int>(bits >> 62));
    }
    return Py_BuildValue("(sN)", type.c_str(), text(standin::gen::record_text(v)));
}

PyObject* value_to_py(const Value& v) {
    switch (v.kind) {
    case Value::BOOL:
        return PyBool_FromLong(v.b);
    case Value::INT:
        return PyLong_FromLongLong(v.i);
    case Value::UINT:
        return PyLong_FromUnsignedLongLong(v.u);
    case Value::FLOAT:
        return PyFloat_FromDouble(v.d);
    case Value::STRING:
        return text(standin::utf8(v.s));
    case Value::BYTES:
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.bytes.data()),
                                         static_cast<Py_ssize_t>(v.bytes.size()));
    case Value::OBJECT:
        if (v.obj) {
            return Py_BuildValue("(sNK)", "object", text(v.obj->type->name),
                                 static_cast<unsigned long long>(v.obj->serial));
        }
        return Py_BuildValue("(sNK)", "object", text(standin::utf8(v.s)),
                             static_cast<unsigned long long>(v.u));
    case Value::PYTHON:
        return Py_BuildValue("(siN)", "python", static_cast<int>(v.py_kind),
                             PyLong_FromVoidPtr(v.py));
    case Value::RECORD:
        return record_to_py(v);
    case Value::NONE:
        break;
    }
    Py_RETURN_NONE;
}

standin::ObjectRef object_behind(PyObject* wrapper);

// A Python value as a stand-in value; false with TypeError.
bool value_of(PyObject* obj, Value& out) {
    if (obj == Py_None) {
        out = Value();
    } else if (obj == Py_Ellipsis) {
        out = Value();  // an output or result record the call leaves unwritten
        out.unwritten = true;
    } else if (PyBool_Check(obj)) {
        out = Value::of_bool(obj == Py_True);
    } else if (PyLong_Check(obj)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) {
                return false;
            }
            out = Value::of_int(v);
        } else {
            const unsigned long long u = PyLong_AsUnsignedLongLong(obj);
            if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                return false;
            }
            out = Value::of_uint(u);
        }
    } else if (PyFloat_Check(obj)) {
        out = Value::of_float(PyFloat_AsDouble(obj));
    } else if (PyUnicode_Check(obj)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
        if (s == nullptr) {
            return false;
        }
        out = Value::of_string(standin::utf16(std::string_view(s, static_cast<size_t>(n))));
    } else if (PyBytes_Check(obj)) {
        out = Value();
        out.kind = Value::BYTES;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(obj));
        out.bytes.assign(p, p + PyBytes_GET_SIZE(obj));
    } else if (standin::ObjectRef behind = object_behind(obj)) {
        out = Value::of_object(behind);  // a wrapper: its CLR object (a by-ref output)
    } else {
        PyErr_Format(PyExc_TypeError, "a scripted value is None, bool, int, float, str, bytes "
                     "or a wrapper, not '%s'", Py_TYPE(obj)->tp_name);
        return false;
    }
    return true;
}

// The handle slot of a generated wrapper (its first field after the header).
void*& handle_slot(PyObject* wrapper) {
    struct Layout {
        PyObject_HEAD
        void* handle;
    };
    return reinterpret_cast<Layout*>(wrapper)->handle;
}

bool is_wrapper_type(PyTypeObject* type);

// The stand-in object behind a wrapper of this family (see is_wrapper_type),
// or null.  The test reads the types' own dictionaries and compares their
// keys as text (a str subclass's __eq__ is not asked), so no Python code
// runs between it and the read of the handle.
standin::ObjectRef object_behind(PyObject* wrapper) {
    if (!is_wrapper_type(Py_TYPE(wrapper))) {
        return standin::ObjectRef();
    }
    return standin::find_object(handle_slot(wrapper));
}

PyObject* calls(PyObject*, PyObject*) {
    return list_of(standin::gen::call_log(), [](const standin::gen::CallRecord& r) -> PyObject* {
        PyObject* args = PyTuple_New(static_cast<Py_ssize_t>(r.args.size()));
        for (std::size_t i = 0; args != nullptr && i < r.args.size(); ++i) {
            PyObject* v = value_to_py(r.args[i]);
            if (v == nullptr) {
                Py_CLEAR(args);
                break;
            }
            PyTuple_SET_ITEM(args, static_cast<Py_ssize_t>(i), v);
        }
        return args != nullptr ? Py_BuildValue("(NNNN)", text(r.clr_class), text(r.entry), args,
                                               value_to_py(r.result))
                               : nullptr;
    });
}

// reads() -> for each logged call, the list of the element lists read from
// the Python lists and sequences it was given for typed arrays.
PyObject* reads(PyObject*, PyObject*) {
    return list_of(standin::gen::call_log(), [](const standin::gen::CallRecord& r) {
        return list_of(r.reads, [](const std::vector<Value>& items) {
            return list_of(items, &value_to_py);
        });
    });
}

// read_iterator(iterator) -> [("object", CLR type name, serial) or None, ...]:
// the elements that the Point iterator reader (table 38 of the typed reader
// tables) takes from the iterator, as the CLR side reads them; the element
// references it hands over are released.  The reader's exception propagates.
PyObject* read_iterator(PyObject*, PyObject* iterator) {
    const standin::Callbacks& cb = standin::callbacks();
    rzv_callback_table table = cb.generic_tables_set ? cb.generic_tables[38] : nullptr;
    if (table == nullptr || table[0] == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no iterator reader was handed over");
        return nullptr;
    }
    auto next = reinterpret_cast<int32_t (*)(void*, void**, VariantArg*)>(table[0]);
    PyObject* list = PyList_New(0);
    while (list != nullptr) {
        void* item = nullptr;
        VariantArg record{0, 0, nullptr};
        const int32_t rc = next(iterator, &item, &record);
        if (rc == 1) {
            break;
        }
        if (rc != 0) {
            Py_CLEAR(list);
            break;
        }
        standin::ObjectRef obj = record.value != nullptr ? standin::find_object(record.value)
                                                         : standin::ObjectRef();
        PyObject* v = obj ? Py_BuildValue("(sNK)", "object", text(obj->type->name),
                                          static_cast<unsigned long long>(obj->serial))
                          : Py_BuildValue("");
        Py_DECREF(static_cast<PyObject*>(item));
        if (v == nullptr || PyList_Append(list, v) < 0) {
            Py_CLEAR(list);
        }
        Py_XDECREF(v);
    }
    return list;
}

PyObject* clear_calls(PyObject*, PyObject*) {
    standin::gen::clear_call_log();
    Py_RETURN_NONE;
}

PyObject* set_logging(PyObject*, PyObject* arg) {
    const int on = PyObject_IsTrue(arg);
    if (on < 0) {
        return nullptr;
    }
    return PyBool_FromLong(standin::gen::set_logging(on == 1));
}

PyObject* use_overrides(PyObject*, PyObject* arg) {
    const int on = PyObject_IsTrue(arg);
    if (on < 0) {
        return nullptr;
    }
    standin::gen::enable_overrides(on == 1);
    Py_RETURN_NONE;
}

// script_layers(n): the element entry points ("btp_SqGetItem") of every
// masking result give n layers, numbered 1 ... n.
PyObject* script_layers(PyObject*, PyObject* arg) {
    const long n = PyLong_AsLong(arg);
    if (n == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    standin::gen::set_scripted_layers(static_cast<int32_t>(n));
    Py_RETURN_NONE;
}

// script_task(seconds=None, fault=None, read=0, count=0, spin_waits=False):
// the next count tasks (0: all until the next script) end after seconds
// (None: when cancelled or aborted), then fault with fault=(type, message),
// and read `read` bytes of their session's file on their thread first; with
// spin_waits, a wait on one of them spins in the CLR side until it ends.
PyObject* script_task(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"seconds", "fault", "read", "count", "spin_waits", nullptr};
    PyObject* seconds = Py_None;
    PyObject* fault = Py_None;
    long long read = 0;
    int count = 0;
    int spin_waits = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOLip", const_cast<char**>(kwlist), &seconds,
                                     &fault, &read, &count, &spin_waits)) {
        return nullptr;
    }
    standin::tasks::TaskScript script;
    script.seconds.reset();
    if (seconds != Py_None) {
        const double d = PyFloat_AsDouble(seconds);
        if (d == -1.0 && PyErr_Occurred()) {
            return nullptr;
        }
        script.seconds = d;
    }
    if (fault != Py_None) {
        const char* type = nullptr;
        const char* message = nullptr;
        if (!PyArg_ParseTuple(fault, "ss", &type, &message)) {
            return nullptr;
        }
        script.fault_type = type;
        script.fault_message = message;
    }
    script.read = read;
    script.spin_waits = spin_waits != 0;
    standin::tasks::script_tasks(script, count);
    Py_RETURN_NONE;
}

// task_log() -> [{serial, end, read, own_thread, waiting}]: the tasks
// made, oldest first (the last 100,000); end is None while it runs (or before it starts);
// waiting counts the waits on it now (spinning, or blocked out of the
// CLR's code).
PyObject* task_log(PyObject*, PyObject*) {
    const std::vector<standin::tasks::TaskRecord> log = standin::tasks::task_log();
    PyObject* out = PyList_New(0);
    if (out == nullptr) {
        return nullptr;
    }
    for (const standin::tasks::TaskRecord& r : log) {
        PyObject* end = Py_None;
        if (r.end.empty()) {
            Py_INCREF(end);
        } else {
            end = text(r.end);
        }
        PyObject* item = end == nullptr ? nullptr
                         : Py_BuildValue("{sKsNsy#sOsi}", "serial", static_cast<unsigned long long>(r.serial),
                                         "end", end, "read", reinterpret_cast<const char*>(r.read.data()),
                                         static_cast<Py_ssize_t>(r.read.size()), "own_thread",
                                         r.own_thread ? Py_True : Py_False, "waiting", r.waiting);
        if (item == nullptr || PyList_Append(out, item) < 0) {
            Py_XDECREF(item);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return out;
}

PyObject* script(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"clr_class", "entry", "value", "new_object", "outs", "count",
                                   "exception", "status", "py_object", nullptr};
    const char* clr_class;
    const char* entry;
    PyObject* value = Py_None;
    const char* new_object = nullptr;
    PyObject* outs = nullptr;
    int count = 0;
    const char* exception_type = "";
    const char* exception_message = "";
    PyObject* status = Py_None;
    PyObject* py_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss|OzOi(ss)OO:script",
                                     const_cast<char**>(kwlist), &clr_class, &entry, &value,
                                     &new_object, &outs, &count, &exception_type,
                                     &exception_message, &status, &py_object) ||
        !(standin::gen::script_entry_declared(clr_class, entry) ||
          registered_name(clr_class, entry))) {
        return nullptr;
    }
    int status_value = 0;
    if (status != Py_None) {
        status_value = static_cast<int>(PyLong_AsLong(status));
        if (status_value == -1 && PyErr_Occurred()) {
            return nullptr;
        }
    }
    Value result;
    if (py_object != nullptr) {
        // handed back as the Python object itself (a record of kind 2)
        result.kind = Value::PYTHON;
        result.py = py_object;
        result.py_kind = HK_PYOBJECT;
        result.keep = std::make_shared<standin::PyRef>(py_object);
    } else if (new_object != nullptr) {
        result = Value::of_object(standin::new_object(standin::type_named(new_object)));
    } else if (standin::ObjectRef obj = value != Py_None ? object_behind(value) : standin::ObjectRef()) {
        result = Value::of_object(obj);  // the CLR object behind a wrapper
    } else if (!value_of(value, result)) {
        return nullptr;
    }
    std::vector<Value> out_values;
    if (outs != nullptr) {
        // held, whatever reading a value does to the caller's list
        PyObject* items = standin_control::own_items(outs, "outs must be a sequence");
        if (items == nullptr) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); ++i) {
            Value v;
            if (!value_of(PyTuple_GET_ITEM(items, i), v)) {
                Py_DECREF(items);
                return nullptr;
            }
            out_values.push_back(std::move(v));
        }
        Py_DECREF(items);
    }
    standin::gen::script_result(clr_class, entry, std::move(result), std::move(out_values), count,
                                exception_type, exception_message, status != Py_None,
                                status_value);
    Py_RETURN_NONE;
}

PyObject* clear_scripts(PyObject*, PyObject*) {
    standin::gen::clear_scripts();
    Py_RETURN_NONE;
}

PyObject* object_of(PyObject*, PyObject* wrapper) {
    standin::ObjectRef obj = object_behind(wrapper);
    if (!obj) {
        Py_RETURN_NONE;
    }
    return Py_BuildValue("(NK)", text(obj->type->name), static_cast<unsigned long long>(obj->serial));
}

PyObject* properties(PyObject*, PyObject* wrapper) {
    standin::ObjectRef obj = object_behind(wrapper);
    if (!obj) {
        Py_RETURN_NONE;
    }
    PyObject* d = PyDict_New();
    for (const auto& kv : standin::gen::properties_of(*obj)) {
        PyObject* v = d != nullptr ? value_to_py(kv.second) : nullptr;
        if (v == nullptr || PyDict_SetItemString(d, kv.first.c_str(), v) < 0) {
            Py_XDECREF(v);
            Py_XDECREF(d);
            return nullptr;
        }
        Py_DECREF(v);
    }
    return d;
}

// The wrapper assembly's delegate (class, entry); LookupError when there is
// none.
void* delegate_of(const char* clr_class, const char* entry) {
    void* delegate = nullptr;
    if (standin::create_delegate("WrpInterop.Quarel.Ruzuvud", clr_class, entry, &delegate) != 0) {
        PyErr_Format(PyExc_LookupError, "no delegate %s.%s", clr_class, entry);
        return nullptr;
    }
    return delegate;
}

// The value of the host marker in a type's own dictionary, borrowed, or
// null.  A dictionary look-up would run the __eq__ of a key that is a str
// subclass (a class statement may make one), so the keys are compared as
// text instead: no Python code runs, and a key of the marker's text counts
// as the marker whatever its class says.
PyObject* own_host_marker(PyObject* dict) {
    static const char marker[] = "_quarel_clr_host";
    if (dict == nullptr || !PyDict_Check(dict)) {
        return nullptr;
    }
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, marker) == 0) {
            return value;
        }
    }
    return nullptr;
}

// Is `type` a CLR wrapper type, or a subclass of one?  The nearest type of
// its MRO whose own dictionary holds the host marker must be one that the
// modules made (not a class statement, which may set any attribute), with
// the wrapper layout: the object header, then the handle.  No Python code
// runs here, so the types of the MRO and the marker stay as they are read.
bool is_wrapper_type(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    if (type->tp_itemsize != 0 || mro == nullptr || !PyTuple_Check(mro)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyTypeObject* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        PyObject* marker = own_host_marker(base->tp_dict);
        if (marker != nullptr) {
            return (marker == Py_None || marker == Py_Ellipsis) &&
                   (base->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 && base->tp_itemsize == 0 &&
                   base->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(PyObject) + sizeof(void*));
        }
    }
    return false;
}

// A new instance of the wrapper type around a new stand-in object of the CLR
// type, made through the type's tp_new (its validity check included); any
// other type is refused, as its instances have no handle to set.
PyObject* instance(PyObject*, PyObject* args) {
    PyTypeObject* type;
    const char* clr_type;
    if (!PyArg_ParseTuple(args, "O!s:instance", &PyType_Type, &type, &clr_type)) {
        return nullptr;
    }
    if (!is_wrapper_type(type)) {
        PyErr_Format(PyExc_TypeError, "instance() expects a CLR wrapper type, not '%s'",
                     type->tp_name);
        return nullptr;
    }
    PyObject* empty = PyTuple_New(0);
    PyObject* obj = empty != nullptr ? type->tp_new(type, empty, nullptr) : nullptr;
    Py_XDECREF(empty);
    if (obj == nullptr) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(obj, type)) {
        PyErr_Format(PyExc_TypeError, "instance(): %s.__new__ made a '%s'", type->tp_name,
                     Py_TYPE(obj)->tp_name);
        Py_DECREF(obj);
        return nullptr;
    }
    handle_slot(obj) =
        standin::new_handle(standin::new_object(standin::type_named(clr_type)));
    return obj;
}

// Calls the Int32 getter delegate (class, entry) `count` times on the
// wrapper's CLR object, from C: the stand-in's own share of a property
// read, for the benchmark.  The seconds it took.
PyObject* time_int_getter(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* clr_class;
    const char* entry;
    PyObject* wrapper;
    long count;
    if (!PyArg_ParseTuple(args, "ssOl:time_int_getter", &clr_class, &entry, &wrapper, &count)) {
        return nullptr;
    }
    void* delegate = delegate_of(clr_class, entry);
    if (delegate == nullptr) {
        return nullptr;
    }
    void* handle = handle_slot(wrapper);
    auto getter = reinterpret_cast<int (*)(void*)>(delegate);
    volatile int sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        sink = sink + getter(handle);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return PyFloat_FromDouble(took.count());
}

// Calls the delegate (class, entry) of an instance method taking two Int32
// arguments `count` times with (1, 2), from C; its Int32 result is dropped,
// a handle result (handle=True) released.  The stand-in's own share of such
// a call, for the benchmark.  The seconds it took.
PyObject* time_pair_call(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* clr_class;
    const char* entry;
    PyObject* wrapper;
    long count;
    int handle_result = 0;
    if (!PyArg_ParseTuple(args, "ssOl|p:time_pair_call", &clr_class, &entry, &wrapper, &count,
                          &handle_result)) {
        return nullptr;
    }
    void* delegate = delegate_of(clr_class, entry);
    if (delegate == nullptr) {
        return nullptr;
    }
    void* handle = handle_slot(wrapper);
    const auto start = std::chrono::steady_clock::now();
    if (handle_result) {
        auto call = reinterpret_cast<void* (*)(void*, int, int)>(delegate);
        for (long i = 0; i < count; ++i) {
            standin::release_handle(call(handle, 1, 2));
        }
    } else {
        auto call = reinterpret_cast<int (*)(void*, int, int)>(delegate);
        volatile int sink = 0;
        for (long i = 0; i < count; ++i) {
            sink = sink + call(handle, 1, 2);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return PyFloat_FromDouble(took.count());
}

// Calls the delegate (class, entry) of a static method taking three Int32
// arguments `count` times with (1, 2, 3), from C; its Int32 result is
// dropped, a handle result (handle=True) released.  The seconds it took.
PyObject* time_static_call(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* clr_class;
    const char* entry;
    long count;
    int handle_result = 0;
    if (!PyArg_ParseTuple(args, "ssl|p:time_static_call", &clr_class, &entry, &count,
                          &handle_result)) {
        return nullptr;
    }
    void* delegate = delegate_of(clr_class, entry);
    if (delegate == nullptr) {
        return nullptr;
    }
    const auto start = std::chrono::steady_clock::now();
    if (handle_result) {
        auto call = reinterpret_cast<void* (*)(int, int, int)>(delegate);
        for (long i = 0; i < count; ++i) {
            standin::release_handle(call(1, 2, 3));
        }
    } else {
        auto call = reinterpret_cast<int (*)(int, int, int)>(delegate);
        volatile int sink = 0;
        for (long i = 0; i < count; ++i) {
            sink = sink + call(1, 2, 3);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return PyFloat_FromDouble(took.count());
}

// Calls the delegate (class, entry) of a void instance method taking a
// String and a Boolean `count` times with ("a.bmp", True), from C.  The
// seconds it took.
PyObject* time_path_flag_call(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* clr_class;
    const char* entry;
    PyObject* wrapper;
    long count;
    if (!PyArg_ParseTuple(args, "ssOl:time_path_flag_call", &clr_class, &entry, &wrapper,
                          &count)) {
        return nullptr;
    }
    void* delegate = delegate_of(clr_class, entry);
    if (delegate == nullptr) {
        return nullptr;
    }
    void* handle = handle_slot(wrapper);
    static const char path[] = "a.bmp";
    const PyStringArg view{static_cast<int32_t>(sizeof(path) - 1), 1, path};
    auto call = reinterpret_cast<void (*)(void*, const PyStringArg*, bool)>(delegate);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        call(handle, &view, true);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return PyFloat_FromDouble(took.count());
}

// Calls an entry point the way no module path does: an instance member
// (one handle argument) with the null handle, or, with a record kind, an
// entry point taking one handle record with that kind and no value.  The
// CLR exception it reports is raised here.
PyObject* call_without_object(PyObject*, PyObject* args) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    const char* clr_class;
    const char* entry;
    PyObject* record_kind = Py_None;
    if (!PyArg_ParseTuple(args, "ss|O:call_without_object", &clr_class, &entry, &record_kind)) {
        return nullptr;
    }
    void* delegate = delegate_of(clr_class, entry);
    if (delegate == nullptr) {
        return nullptr;
    }
    long long result = 0;
    if (record_kind == Py_None) {
        result = reinterpret_cast<int (*)(void*)>(delegate)(nullptr);
    } else {
        VariantArg record{};
        record.kind = static_cast<int32_t>(PyLong_AsLong(record_kind));
        if (record.kind == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        void* handle = reinterpret_cast<void* (*)(const VariantArg*)>(delegate)(&record);
        result = static_cast<long long>(reinterpret_cast<uintptr_t>(handle));
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLongLong(result);
}

PyMethodDef g_methods[] = {
    {"call_without_object", call_without_object, METH_VARARGS, nullptr},
    {"time_int_getter", time_int_getter, METH_VARARGS, nullptr},
    {"time_pair_call", time_pair_call, METH_VARARGS, nullptr},
    {"time_static_call", time_static_call, METH_VARARGS, nullptr},
    {"time_path_flag_call", time_path_flag_call, METH_VARARGS, nullptr},
    {"instance", instance, METH_VARARGS, nullptr},
    {"calls", calls, METH_NOARGS, nullptr},
    {"reads", reads, METH_NOARGS, nullptr},
    {"read_iterator", read_iterator, METH_O, nullptr},
    {"clear_calls", clear_calls, METH_NOARGS, nullptr},
    {"set_logging", set_logging, METH_O, nullptr},
    {"use_overrides", use_overrides, METH_O, nullptr},
    STANDIN_KEYWORDS_METHOD("script", script, nullptr),
    {"clear_scripts", clear_scripts, METH_NOARGS, nullptr},
    {"script_layers", script_layers, METH_O, nullptr},
    STANDIN_KEYWORDS_METHOD("script_task", script_task, nullptr),
    {"task_log", task_log, METH_NOARGS, nullptr},
    {"object_of", object_of, METH_O, nullptr},
    {"properties", properties, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const char k_doc[] =
    "Test control of the generated stand-in CLR classes.\n"
    "\n"
    "calls() -> [(clr_class, entry, args, result)]   calls of generated entry points\n"
    "    made while calls are logged (set_logging), the latest 100000, oldest first;\n"
    "    args with the instance first; values as described in the module source\n"
    "    (None, numbers, str, bytes, ('object', type, serial),\n"
    "    ('python', kind, id)); an enumeration's entry points log the value\n"
    "    received and the value given back when they report success\n"
    "reads() -> [[[element, ...], ...]]   per logged call, the elements read from\n"
    "    each Python list or sequence passed for a typed array (logged values)\n"
    "read_iterator(iterator) -> the elements the Point iterator reader takes from it\n"
    "clear_calls()\n"
    "set_logging(on) -> whether calls were logged   the switch of quarel_standin's\n"
    "    set_call_logging, for this log and the runtime's (off at start-up unless\n"
    "    QUAREL_STANDIN_CALL_LOG is set to a value other than empty, 0, no, false or\n"
    "    off, in any case); off, nothing is recorded\n"
    "use_overrides(on)   off: the hand-written behaviours (the BMP road) stand aside\n"
    "script(clr_class, entry, value=None, new_object=None, outs=(), count=0,\n"
    "       exception=None, status=None, py_object=None)   the next calls give value (or a new object of the CLR\n"
    "    type new_object) and write outs to the by-reference outputs; count calls, 0\n"
    "    until cleared; exception=(type, message) also reports that CLR exception.\n"
    "    outs after the by-reference ones are bytes written into the writable\n"
    "    byte[] views, at the Int32 start index that follows a view (0 without);\n"
    "    bytes beyond the view's end raise System.ArgumentException instead, a\n"
    "    negative start index System.ArgumentOutOfRangeException.\n"
    "    The cast entry points (btp_TypeOf, btp_CastTo, btp_CastAs, btp_CastFrom,\n"
    "    btp_ReInterpretObj, btp_IsAssignable) take scripts too: they return\n"
    "    status (default: 1 with new_object, else value) and hand out a copy of\n"
    "    new_object.  py_object: the entry point hands back that Python object\n"
    "    (an Object result, or a result record of kind 2).  Ellipsis as value or\n"
    "    as an element of outs: the call leaves that result record or output\n"
    "    unwritten, as the caller handed it over.  The typed arrays', lists',\n"
    "    enumerators' and enumerables' classes Quarel.WrpGen.Generic.SiApi*_<ID>\n"
    "    take scripts for all their entry points (standin/typed_arrays.h,\n"
    "    typed_lists.h, typed_iterators.h).  An entry point that no loaded assembly\n"
    "    registers is refused with LookupError (before any is loaded: taken)\n"
    "clear_scripts()\n"
    "script_task(seconds=None, fault=None, read=0, count=0, spin_waits=False)   the\n"
    "    next count tasks of decompose_async / improve_decomposition_async (0: all\n"
    "    until scripted again) end seconds after run_async() (None: on cancel or\n"
    "    abort), then fault with fault=(type, message), after reading `read` bytes of\n"
    "    their session's file on their thread; unscripted tasks end at once; with\n"
    "    spin_waits a wait on one spins in the CLR side, never blocking, until it ends\n"
    "task_log() -> [{'serial', 'end', 'read', 'own_thread', 'waiting'}]   the tasks\n"
    "    made, oldest first (the last 100,000): end None, 'done', 'canceled', 'aborted', 'faulted' or\n"
    "    'released'; waiting, the waits on it now (spinning, or blocked outside the\n"
    "    CLR's code)\n"
    "object_of(wrapper) -> (CLR type name, serial) or None\n"
    "instance(type, clr_type) -> a wrapper of type around a new stand-in object of\n"
    "    the CLR type clr_type, made through the type's tp_new\n"
    "properties(wrapper) -> {name: value} stored on the CLR object\n"
    "call_without_object(clr_class, entry, record_kind=None) -> the result of the\n"
    "    entry point called with the null handle (an instance member), or with one\n"
    "    handle record of that kind holding no value; the CLR exception raised\n"
    "time_int_getter(clr_class, entry, wrapper, count) -> seconds that count calls of\n"
    "    the Int32 getter delegate on the wrapper's object take, called from C\n"
    "time_pair_call(clr_class, entry, wrapper, count, handle=False) -> the same for\n"
    "    an instance method taking two Int32 (called with 1, 2); a handle result is\n"
    "    released\n"
    "time_static_call(clr_class, entry, count, handle=False) -> the same for a\n"
    "    static method taking three Int32 (called with 1, 2, 3)\n"
    "time_path_flag_call(clr_class, entry, wrapper, count) -> the same for a void\n"
    "    instance method taking a String and a Boolean (called with 'a.bmp', True)\n";

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quarel_standin_gen", k_doc, -1, g_methods,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quarel_standin_gen(void) {
    return PyModule_Create(&g_module);
}
