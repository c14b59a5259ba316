// quarel_standin: test control of the stand-in CLR platform.  It links the
// stand-in runtime and so shares its state with the wrapper library, the
// wrapper assembly and the siblings of the same process.  Importing it loads
// the runtime, never the wrapper library (host_as_first_user does that).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "control_ext.h"
#include "control_helpers.h"
#include "standin/clr.h"
#include "standin/managed.h"

namespace {

using standin_control::handle_arg;
using standin_control::list_of;
using standin_control::put;
using standin_control::registered_name;
using standin_control::text;

PyObject* text16(const std::u16string& s) {
    return text(standin::utf8(s));
}

PyObject* new_ref(PyObject* o) {
    Py_INCREF(o);
    return o;
}

PyObject* handle_result(rzv_handle h) {
    return PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(h));
}

// Runs f, turning a C++ exception into RuntimeError.
template <typename F>
PyObject* guarded(F&& f) {
    try {
        return f();
    } catch (const standin::ClrException& e) {
        PyErr_Format(PyExc_RuntimeError, "%s: %s", e.type_name().c_str(), e.message().c_str());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// ---- logs ----------------------------------------------------------------

PyObject* call_log(PyObject*, PyObject*) {
    return list_of(standin::call_log(), [](const standin::CallRecord& r) {
        return Py_BuildValue("(NNN)", text(r.type_name), text(r.method), text(r.args));
    });
}

PyObject* clear_call_log(PyObject*, PyObject*) {
    standin::clear_call_log();
    Py_RETURN_NONE;
}

PyObject* set_call_logging(PyObject*, PyObject* arg) {
    const int on = PyObject_IsTrue(arg);
    if (on < 0) {
        return nullptr;
    }
    return PyBool_FromLong(standin::set_call_logging(on == 1));
}

PyObject* delegate_lookups(PyObject*, PyObject*) {
    return list_of(standin::delegate_lookups(), [](const standin::LookupRecord& r) {
        return Py_BuildValue("(NNNi)", text(r.assembly), text(r.type_name), text(r.method),
                             r.code);
    });
}

PyObject* clear_delegate_lookups(PyObject*, PyObject*) {
    standin::clear_delegate_lookups();
    Py_RETURN_NONE;
}

PyObject* exception_log(PyObject*, PyObject*) {
    return list_of(standin::exception_log(), [](const standin::ExceptionRecord& r) {
        return Py_BuildValue("(NNNNO)", text(r.type_name), text(r.method), text(r.exception_type),
                             text(r.message), r.reported ? Py_True : Py_False);
    });
}

PyObject* clear_exception_log(PyObject*, PyObject*) {
    standin::clear_exception_log();
    Py_RETURN_NONE;
}

// ---- faults --------------------------------------------------------------

PyObject* set_missing(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"type_name", "method", "code", nullptr};
    const char* type_name;
    const char* method;
    int code = STANDIN_E_METHOD_NOT_FOUND;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss|i:set_missing", const_cast<char**>(kwlist),
                                     &type_name, &method, &code)) {
        return nullptr;
    }
    if (code == 0) {
        PyErr_SetString(PyExc_ValueError, "a missing method needs a non-zero code");
        return nullptr;
    }
    if (!registered_name(type_name, method)) {
        return nullptr;
    }
    standin::set_missing(type_name, method, code);
    Py_RETURN_NONE;
}

PyObject* restore_method(PyObject*, PyObject* args) {
    const char* type_name;
    const char* method;
    if (!PyArg_ParseTuple(args, "ss:restore_method", &type_name, &method) ||
        !registered_name(type_name, method)) {
        return nullptr;
    }
    standin::restore_method(type_name, method);
    Py_RETURN_NONE;
}

PyObject* throw_next(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"type_name", "method", "exception_type", "message", "count",
                                   nullptr};
    const char* type_name;
    const char* method;
    const char* exception_type;
    const char* message;
    int count = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ssss|i:throw_next", const_cast<char**>(kwlist),
                                     &type_name, &method, &exception_type, &message, &count) ||
        !registered_name(type_name, method)) {
        return nullptr;
    }
    standin::throw_next(type_name, method, exception_type, message, count);
    Py_RETURN_NONE;
}

PyObject* clear_faults(PyObject*, PyObject*) {
    standin::clear_faults();
    Py_RETURN_NONE;
}

// ---- objects -------------------------------------------------------------

PyObject* handle_counts(PyObject*, PyObject*) {
    const standin::HandleCounts c = standin::handle_counts();
    return Py_BuildValue("{sKsKsKsK}", "created", static_cast<unsigned long long>(c.created),
                         "released", static_cast<unsigned long long>(c.released), "double_frees",
                         static_cast<unsigned long long>(c.double_frees), "live",
                         static_cast<unsigned long long>(c.live));
}

// The payload of a Python value; false with TypeError for other objects.
bool payload_of(PyObject* value, standin::Payload& out) {
    if (value == Py_None) {
        out = std::monostate();
    } else if (PyBool_Check(value)) {
        out = value == Py_True;
    } else if (PyLong_Check(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) {
                return false;
            }
            out = static_cast<int64_t>(v);
        } else {
            const unsigned long long u = PyLong_AsUnsignedLongLong(value);
            if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                return false;
            }
            out = static_cast<uint64_t>(u);
        }
    } else if (PyFloat_Check(value)) {
        out = PyFloat_AsDouble(value);
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(value, &n);
        if (s == nullptr) {
            return false;
        }
        out = standin::utf16(std::string_view(s, static_cast<size_t>(n)));
    } else if (PyBytes_Check(value) || PyByteArray_Check(value)) {
        Py_buffer view;
        if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) {
            return false;
        }
        const uint8_t* p = static_cast<const uint8_t*>(view.buf);
        out = standin::Bytes(p, p + view.len);
        PyBuffer_Release(&view);
    } else {
        PyErr_Format(PyExc_TypeError, "can't store '%s' in a stand-in CLR object (use py_object=)",
                     Py_TYPE(value)->tp_name);
        return false;
    }
    return true;
}

PyObject* create_object(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"type_name", "value", "value_type", "py_object", nullptr};
    const char* type_name;
    PyObject* value = Py_None;
    PyObject* value_type = Py_None;
    PyObject* py_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|OOO:create_object",
                                     const_cast<char**>(kwlist), &type_name, &value, &value_type,
                                     &py_object)) {
        return nullptr;
    }
    standin::Payload payload;
    if (py_object == nullptr && !payload_of(value, payload)) {
        return nullptr;
    }
    int want_value_type = -1;
    if (value_type != Py_None) {
        want_value_type = PyObject_IsTrue(value_type);
        if (want_value_type < 0) {
            return nullptr;
        }
    }
    return guarded([&]() -> PyObject* {
        const standin::TypeInfo* t = &standin::type_named(type_name);
        if (want_value_type >= 0 && t->value_type != (want_value_type == 1)) {
            const char* base = t->base != nullptr && t->base->name != "System.Object" &&
                                       t->base->name != "System.ValueType"
                                   ? t->base->name.c_str()
                                   : nullptr;
            t = &standin::define_type(type_name, want_value_type == 1, base, t->hooks);
        }
        if (py_object != nullptr) {
            payload = standin::PyRef(py_object);
        }
        return handle_result(standin::new_handle(standin::new_object(*t, std::move(payload))));
    });
}

PyObject* type_object(PyObject*, PyObject* args) {
    const char* type_name;
    if (!PyArg_ParseTuple(args, "s:type_object", &type_name)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        return handle_result(standin::type_handle(standin::type_named(type_name)));
    });
}

PyObject* release(PyObject*, PyObject* arg) {
    rzv_handle h;
    if (!handle_arg(arg, h)) {
        return nullptr;
    }
    return PyBool_FromLong(standin::release_handle(h));
}

PyObject* payload_to_py(const standin::Object& obj) {
    struct Visitor {
        PyObject* operator()(std::monostate) const { return new_ref(Py_None); }
        PyObject* operator()(bool b) const { return PyBool_FromLong(b); }
        PyObject* operator()(int64_t v) const { return PyLong_FromLongLong(v); }
        PyObject* operator()(uint64_t v) const { return PyLong_FromUnsignedLongLong(v); }
        PyObject* operator()(double d) const { return PyFloat_FromDouble(d); }
        PyObject* operator()(const std::u16string& s) const { return text16(s); }
        PyObject* operator()(const standin::Bytes& b) const {
            return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                             static_cast<Py_ssize_t>(b.size()));
        }
        PyObject* operator()(const standin::ObjectList& list) const {
            PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(list.size()));
            for (std::size_t i = 0; t != nullptr && i < list.size(); ++i) {
                PyObject* name = list[i] ? text(list[i]->type->name) : new_ref(Py_None);
                if (name == nullptr) {
                    Py_DECREF(t);
                    return nullptr;
                }
                PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), name);
            }
            return t;
        }
        PyObject* operator()(const standin::PyRef& r) const {
            return new_ref(r.get() != nullptr ? static_cast<PyObject*>(r.get()) : Py_None);
        }
        PyObject* operator()(const standin::TypeInfo*) const { return new_ref(Py_None); }
    };
    return std::visit(Visitor{}, obj.value);
}

PyObject* object_info(PyObject*, PyObject* arg) {
    rzv_handle h;
    if (!handle_arg(arg, h)) {
        return nullptr;
    }
    standin::ObjectRef obj = standin::find_object(h);
    if (!obj) {
        Py_RETURN_NONE;
    }
    PyObject* d = PyDict_New();
    const standin::TypeInfo* described = standin::described_type(*obj);
    if (d == nullptr || !put(d, "type_name", text(obj->type->name)) ||
        !put(d, "type_id", PyLong_FromLongLong(obj->type->id)) ||
        !put(d, "value_type", PyBool_FromLong(obj->type->value_type)) ||
        !put(d, "disposed", PyBool_FromLong(obj->disposed)) ||
        !put(d, "value", payload_to_py(*obj)) ||
        !put(d, "describes", described != nullptr ? text(described->name) : new_ref(Py_None))) {
        Py_XDECREF(d);
        return nullptr;
    }
    return d;
}

PyObject* type_id(PyObject*, PyObject* args) {
    const char* type_name;
    if (!PyArg_ParseTuple(args, "s:type_id", &type_name)) {
        return nullptr;
    }
    return PyLong_FromLongLong(standin::type_id_of(type_name));
}

// ---- domain, services, assemblies ----------------------------------------

PyObject* domain_exists(PyObject*, PyObject*) {
    return PyBool_FromLong(standin::domain_info().exists);
}

PyObject* domain(PyObject*, PyObject*) {
    const standin::DomainInfo info = standin::domain_info();
    if (info.created == 0) {
        Py_RETURN_NONE;
    }
    PyObject* props =
        list_of(info.properties, [](const std::pair<std::string, std::string>& kv) {
            return Py_BuildValue("(NN)", text(kv.first), text(kv.second));
        });
    if (props == nullptr) {
        return nullptr;
    }
    PyObject* d = PyDict_New();
    if (d == nullptr || !put(d, "exists", PyBool_FromLong(info.exists)) ||
        !put(d, "name", text(info.name)) || !put(d, "exe_path", text(info.exe_path)) ||
        !put(d, "wrapper", text(info.wrapper)) || !put(d, "properties", new_ref(props)) ||
        !put(d, "created", PyLong_FromLong(info.created)) ||
        !put(d, "shutdowns", PyLong_FromLong(info.shutdowns))) {
        Py_XDECREF(d);
        Py_XDECREF(props);
        return nullptr;
    }
    Py_DECREF(props);
    return d;
}

PyObject* service_calls(PyObject*, PyObject*) {
    const std::map<std::string, int> calls = standin::service_calls();
    PyObject* d = PyDict_New();
    for (const auto& kv : calls) {
        if (d == nullptr || !put(d, kv.first.c_str(), PyLong_FromLong(kv.second))) {
            Py_XDECREF(d);
            return nullptr;
        }
    }
    return d;
}

PyObject* callbacks_received(PyObject*, PyObject*) {
    const standin::Callbacks& cb = standin::callbacks();
    return Py_BuildValue(
        "{sOsOsOsOsOsOsOsOsO}", "exception", cb.exception ? Py_True : Py_False,
        "catch_and_clear", cb.catch_and_clear ? Py_True : Py_False, "u16_builder",
        cb.u16_builder ? Py_True : Py_False, "str_builder", cb.str_builder ? Py_True : Py_False,
        "unraisable_str_builder", cb.unraisable_str_builder ? Py_True : Py_False, "bytes_builder",
        cb.bytes_builder ? Py_True : Py_False, "obj_api", cb.obj_api_set ? Py_True : Py_False,
        "static_tables", cb.static_tables_set ? Py_True : Py_False, "generic_tables",
        cb.generic_tables_set ? Py_True : Py_False);
}

PyObject* assemblies(PyObject*, PyObject*) {
    return list_of(standin::assemblies(), [](const standin::AssemblyRecord& a) -> PyObject* {
        PyObject* classes = PyTuple_New(static_cast<Py_ssize_t>(a.classes.size()));
        for (std::size_t i = 0; classes != nullptr && i < a.classes.size(); ++i) {
            PyObject* name = text(a.classes[i]);
            if (name == nullptr) {
                Py_CLEAR(classes);
                break;
            }
            PyTuple_SET_ITEM(classes, static_cast<Py_ssize_t>(i), name);
        }
        return classes != nullptr ? Py_BuildValue("(NNN)", text(a.name), text(a.path), classes)
                                  : nullptr;
    });
}

PyObject* last_assembly_error(PyObject*, PyObject*) {
    return text(standin::last_assembly_error());
}

// ---- managed mode --------------------------------------------------------

PyObject* live_gc_handles(PyObject*, PyObject*) {
    const std::optional<int64_t> count = standin::live_gc_handles();
    if (!count) {
        Py_RETURN_NONE;
    }
    return PyLong_FromLongLong(*count);
}

PyObject* clr_stream_counts(PyObject*, PyObject*) {
    const standin_managed_stream_hooks* hooks = standin_managed_streams();
    if (hooks == nullptr) {
        Py_RETURN_NONE;
    }
    int64_t entered = 0, left = 0, live = 0;
    hooks->counts(&entered, &left, &live);
    return Py_BuildValue("(LLL)", static_cast<long long>(entered), static_cast<long long>(left),
                         static_cast<long long>(live));
}

PyObject* managed_elements_read(PyObject*, PyObject*) {
    const std::optional<int64_t> count = standin::managed_elements_read();
    if (!count) {
        Py_RETURN_NONE;
    }
    return PyLong_FromLongLong(*count);
}

PyObject* platform(PyObject*, PyObject*) {
    return text(standin_managed_attached() != 0 ? "coreclr" : "standin");
}

// ---- a family sibling hosting the CLR first --------------------------------

std::string exe_path() {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

PyObject* host_as_first_user(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"runtime_dir", "app_paths", "debug", nullptr};
    const char* runtime_dir;
    const char* app_paths_arg = nullptr;
    int debug = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|zp:host_as_first_user",
                                     const_cast<char**>(kwlist), &runtime_dir, &app_paths_arg,
                                     &debug)) {
        return nullptr;
    }
    std::string dir = runtime_dir;
    if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    const std::string lib_path = dir + (debug ? "/libquarel.embed.coreclrwrap.debug.so"
                                              : "/libquarel.embed.coreclrwrap.so");
    // Never closed: a sibling that hosted the CLR keeps the library loaded.
    void* lib = ::dlopen(lib_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
        const char* err = ::dlerror();
        PyErr_Format(PyExc_OSError, "cannot load %s: %s", lib_path.c_str(), err ? err : "?");
        return nullptr;
    }
    auto load = reinterpret_cast<coreclr_wrap_load_fn>(::dlsym(lib, "coreclr_wrap_load"));
    auto init =
        reinterpret_cast<coreclr_wrap_initialize_fn>(::dlsym(lib, "coreclr_wrap_initialize"));
    if (load == nullptr || init == nullptr) {
        PyErr_Format(PyExc_OSError, "%s lacks the wrapper entry points", lib_path.c_str());
        return nullptr;
    }
    const int load_rc = load((dir + "/libcoreclr.so").c_str());
    if (load_rc == 0) {
        return Py_BuildValue("(iO)", load_rc, Py_None);
    }
    std::string app_paths;
    if (app_paths_arg != nullptr) {
        app_paths = app_paths_arg;
    } else {
        const char* root = std::getenv("NETCORE_WRAPPER_ASSEMBLY_DIR_quarel");
        if (root != nullptr && *root != '\0') {
            app_paths = std::string(root) + "/quarel:";
        }
        app_paths += dir;
    }
    const std::string exe = exe_path();
    const char* keys[] = {"TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS",
                          "NATIVE_DLL_SEARCH_DIRECTORIES", "AppDomainCompatSwitch"};
    const char* values[] = {"", app_paths.c_str(), app_paths.c_str(), app_paths.c_str(),
                            "UseLatestBehaviorWhenTFMNotSpecified"};
    const int init_rc = init(exe.c_str(), "QuarelCLRHostDomain", 5, keys, values);
    return Py_BuildValue("(ii)", load_rc, init_rc);
}

#define NOARGS(name) {#name, reinterpret_cast<PyCFunction>(name), METH_NOARGS, nullptr}
#define VARARGS(name) {#name, reinterpret_cast<PyCFunction>(name), METH_VARARGS, nullptr}
#define KWARGS(name) STANDIN_KEYWORDS_METHOD(#name, name, nullptr)
#define ONEARG(name) {#name, reinterpret_cast<PyCFunction>(name), METH_O, nullptr}

PyMethodDef g_methods[] = {
    NOARGS(call_log),
    NOARGS(clear_call_log),
    ONEARG(set_call_logging),
    NOARGS(delegate_lookups),
    NOARGS(clear_delegate_lookups),
    NOARGS(exception_log),
    NOARGS(clear_exception_log),
    KWARGS(set_missing),
    VARARGS(restore_method),
    KWARGS(throw_next),
    NOARGS(clear_faults),
    NOARGS(handle_counts),
    KWARGS(create_object),
    VARARGS(type_object),
    ONEARG(release),
    ONEARG(object_info),
    VARARGS(type_id),
    NOARGS(domain_exists),
    NOARGS(domain),
    NOARGS(service_calls),
    NOARGS(callbacks_received),
    NOARGS(assemblies),
    NOARGS(last_assembly_error),
    NOARGS(live_gc_handles),
    NOARGS(clr_stream_counts),
    NOARGS(managed_elements_read),
    NOARGS(platform),
    KWARGS(host_as_first_user),
    {nullptr, nullptr, 0, nullptr},
};

const char k_doc[] =
    "Test control of the stand-in CLR platform (shares the stand-in runtime's state).\n"
    "\n"
    "Handles are ints.  Codes: the E_* constants (0 is success).\n"
    "\n"
    "call_log() -> [(type, method, args)]   CLR method calls made while calls are\n"
    "    logged (set_call_logging), oldest first; args is the formatted argument\n"
    "    list (ints, 0x... handles/pointers, {kind,value} records)\n"
    "clear_call_log()\n"
    "set_call_logging(on) -> whether calls were logged   the switch of the call logs\n"
    "    (this one, quarel_standin_gen.calls() and exception_log()): off at start-up\n"
    "    unless QUAREL_STANDIN_CALL_LOG is set to a value other than empty, 0, no,\n"
    "    false or off (in any case); each keeps its latest 100000 records\n"
    "delegate_lookups() -> [(assembly, type, method, code)]   every delegate request\n"
    "clear_delegate_lookups()\n"
    "exception_log() -> [(type, method, exception_type, message, reported)]   CLR\n"
    "    exceptions thrown by stand-in methods while calls are logged; reported is\n"
    "    False when no exception callback or str builder had been handed over\n"
    "clear_exception_log()\n"
    "set_missing(type_name, method, code=E_METHOD_NOT_FOUND)   delegate lookups of the\n"
    "    method fail with code\n"
    "restore_method(type_name, method)\n"
    "throw_next(type_name, method, exception_type, message, count=1)   the next count\n"
    "    calls throw that CLR exception (count <= 0 removes the fault)\n"
    "clear_faults()   removes every missing-method and throw fault\n"
    "    (set_missing, restore_method and throw_next refuse with LookupError a method\n"
    "    that no loaded assembly registers; before any is loaded, they take any name)\n"
    "handle_counts() -> {'created', 'released', 'double_frees', 'live'}\n"
    "create_object(type_name, value=None, value_type=None, py_object=None) -> handle\n"
    "    value: None, bool, int, float, str or bytes; py_object: a Python object the CLR\n"
    "    object keeps a reference to (through the handed-over object table);\n"
    "    value_type=True/False redefines the runtime type as a value/reference type\n"
    "type_object(type_name) -> handle of the System.RuntimeType object of the type\n"
    "release(handle) -> bool   False (and a double free counted) for unknown handles\n"
    "object_info(handle) -> None or {'type_name', 'type_id', 'value_type', 'disposed',\n"
    "    'value', 'describes'}   describes: the type a RuntimeType object stands for\n"
    "type_id(type_name) -> the 64-bit type id of the name\n"
    "domain_exists() -> bool\n"
    "domain() -> None (never created) or {'exists', 'name', 'exe_path', 'wrapper'\n"
    "    ('release' or 'debug'), 'properties' [(key, value)], 'created', 'shutdowns'}\n"
    "service_calls() -> {ExchangeHost method: count}   Set*, InitServices, FreePendingArgs\n"
    "callbacks_received() -> {name: bool}   what the CLR side holds\n"
    "assemblies() -> [(name, path, classes)]   path '' for assemblies made in memory\n"
    "last_assembly_error() -> the loader's text for the last assembly that failed to load\n"
    "platform() -> 'coreclr' when the C# side of a real CLR has attached the stand-in's\n"
    "    CLR behaviour (managed mode), else 'standin'\n"
    "live_gc_handles() -> the count of GC handles given out for objects and not\n"
    "    released yet, or None on the stand-in\n"
    "clr_stream_counts() -> (entered, left, live): the operations of the C# side's\n"
    "    streams over Python files begun and ended, and their GC handles not freed;\n"
    "    None on the stand-in\n"
    "managed_elements_read() -> the count of typed-argument elements the C# side has\n"
    "    read through the module's typed element readers, or None on the stand-in\n"
    "host_as_first_user(runtime_dir, app_paths=None, debug=False) -> (load_rc, init_rc)\n"
    "    loads the wrapper library of runtime_dir (kept loaded), then coreclr_wrap_load\n"
    "    and coreclr_wrap_initialize as a sibling hosting the CLR first would; app_paths\n"
    "    defaults to $NETCORE_WRAPPER_ASSEMBLY_DIR_quarel/quarel (when set) and\n"
    "    runtime_dir; init_rc is None when the load failed\n";

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quarel_standin", k_doc, -1, g_methods,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quarel_standin(void) {
    PyObject* m = PyModule_Create(&g_module);
    if (m == nullptr) {
        return nullptr;
    }
    if (standin_control::add_functions(m) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    const struct {
        const char* name;
        int value;
    } codes[] = {
        {"E_NOT_LOADED", STANDIN_E_NOT_LOADED},
        {"E_DOMAIN_EXISTS", STANDIN_E_DOMAIN_EXISTS},
        {"E_NO_DOMAIN", STANDIN_E_NO_DOMAIN},
        {"E_BAD_ARGUMENT", STANDIN_E_BAD_ARGUMENT},
        {"E_ASSEMBLY_NOT_FOUND", STANDIN_E_ASSEMBLY_NOT_FOUND},
        {"E_ASSEMBLY_LOAD", STANDIN_E_ASSEMBLY_LOAD},
        {"E_TYPE_NOT_FOUND", STANDIN_E_TYPE_NOT_FOUND},
        {"E_METHOD_NOT_FOUND", STANDIN_E_METHOD_NOT_FOUND},
    };
    for (const auto& c : codes) {
        if (PyModule_AddIntConstant(m, c.name, c.value) < 0) {
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
