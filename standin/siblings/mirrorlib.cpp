// quarel.mirrorlib, the stand-in reflection sibling: Python wrappers of CLR
// objects (Object), boxed enumeration values (Enum) and CLR types (Type).
//
// Each wrapper is the family's wrapper layout (object header, one handle),
// owns its handle and releases it through the stand-in runtime when it is
// deallocated; its type dict carries "_quarel_clr_host" = None.  None of the
// three types can be instantiated from Python.
//
// Capsules (arrays of void*):
//   "quarel.mirrorlib._C_APIT_Object": [Object type,
//        PyObject* (*)(void* handle)        handle -> new Object wrapper (None
//                                           for null; the wrapper owns the handle),
//        bool (*)(PyObject*, void** handle) true and the handle for any wrapper
//                                           of this module, else false (no error)]
//   "quarel.mirrorlib._C_APIT_Enum":   [Enum type, handle -> Enum wrapper, reverse]
//   "quarel.mirrorlib._C_APIT_Type":   [Type type, handle of a CLR Type -> Type
//                                      wrapper, reverse for Type wrappers only]
// A converter that fails releases the handle and returns null with an
// exception set.
//
// Python attributes: Object.handle, Object.type_name; Enum.type_name,
// Enum.value, int(Enum); Type.full_name, str(Type) (the full name), Type
// equality and hash by full name.
#include "family.h"
#include "standin/clr.h"

namespace {

using family::ClrWrapper;

PyTypeObject g_object_type;
PyTypeObject g_enum_type;
PyTypeObject g_type_type;

void* handle_of(PyObject* self) {
    return reinterpret_cast<ClrWrapper*>(self)->handle;
}

void wrapper_dealloc(PyObject* self) {
    ClrWrapper* w = reinterpret_cast<ClrWrapper*>(self);
    if (w->handle != nullptr) {
        standin::release_handle(w->handle);
        w->handle = nullptr;
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* text(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// The object behind a wrapper, or null with RuntimeError set.
standin::ObjectRef live_object(PyObject* self) {
    standin::ObjectRef obj = standin::find_object(handle_of(self));
    if (!obj) {
        PyErr_SetString(PyExc_RuntimeError, "the wrapper holds no live CLR object");
    }
    return obj;
}

PyObject* wrap(PyTypeObject* type, void* handle) {
    if (handle == nullptr) {
        Py_RETURN_NONE;
    }
    PyObject* o = type->tp_alloc(type, 0);
    if (o == nullptr) {
        standin::release_handle(handle);
        return nullptr;
    }
    reinterpret_cast<ClrWrapper*>(o)->handle = handle;
    return o;
}

// ---- Object --------------------------------------------------------------

PyObject* object_to_py(void* handle) {
    return wrap(&g_object_type, handle);
}

bool object_from_py(PyObject* obj, void** handle) {
    if (obj == nullptr || !(PyObject_TypeCheck(obj, &g_object_type) ||
                            PyObject_TypeCheck(obj, &g_enum_type) ||
                            PyObject_TypeCheck(obj, &g_type_type))) {
        return false;
    }
    *handle = handle_of(obj);
    return true;
}

PyObject* get_handle(PyObject* self, void*) {
    return PyLong_FromVoidPtr(handle_of(self));
}

PyObject* get_type_name(PyObject* self, void*) {
    standin::ObjectRef obj = live_object(self);
    return obj ? text(obj->type->name) : nullptr;
}

PyObject* object_repr(PyObject* self) {
    standin::ObjectRef obj = standin::find_object(handle_of(self));
    return PyUnicode_FromFormat("<%s of CLR type '%s'>", Py_TYPE(self)->tp_name,
                                obj ? obj->type->name.c_str() : "?");
}

PyGetSetDef g_object_getset[] = {
    {const_cast<char*>("handle"), get_handle, nullptr, nullptr, nullptr},
    {const_cast<char*>("type_name"), get_type_name, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Enum ----------------------------------------------------------------

PyObject* enum_to_py(void* handle) {
    return wrap(&g_enum_type, handle);
}

bool enum_from_py(PyObject* obj, void** handle) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, &g_enum_type)) {
        return false;
    }
    *handle = handle_of(obj);
    return true;
}

PyObject* get_enum_value(PyObject* self, void*) {
    standin::ObjectRef obj = live_object(self);
    if (!obj) {
        return nullptr;
    }
    if (const int64_t* v = std::get_if<int64_t>(&obj->value)) {
        return PyLong_FromLongLong(*v);
    }
    if (const uint64_t* v = std::get_if<uint64_t>(&obj->value)) {
        return PyLong_FromUnsignedLongLong(*v);
    }
    PyErr_Format(PyExc_TypeError, "the CLR object of type '%s' holds no enumeration value",
                 obj->type->name.c_str());
    return nullptr;
}

PyObject* enum_int(PyObject* self) {
    return get_enum_value(self, nullptr);
}

PyObject* enum_repr(PyObject* self) {
    PyObject* value = get_enum_value(self, nullptr);
    if (value == nullptr) {
        return nullptr;
    }
    standin::ObjectRef obj = standin::find_object(handle_of(self));
    PyObject* r = PyUnicode_FromFormat("<%s %s: %R>", Py_TYPE(self)->tp_name,
                                       obj ? obj->type->name.c_str() : "?", value);
    Py_DECREF(value);
    return r;
}

PyGetSetDef g_enum_getset[] = {
    {const_cast<char*>("type_name"), get_type_name, nullptr, nullptr, nullptr},
    {const_cast<char*>("value"), get_enum_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods g_enum_number;

// ---- Type ----------------------------------------------------------------

PyObject* type_to_py(void* handle) {
    if (handle == nullptr) {
        Py_RETURN_NONE;
    }
    standin::ObjectRef obj = standin::find_object(handle);
    if (!obj) {
        PyErr_SetString(PyExc_RuntimeError, "unknown or released CLR object handle");
        return nullptr;
    }
    if (standin::described_type(*obj) == nullptr) {
        standin::release_handle(handle);
        PyErr_Format(PyExc_TypeError, "the CLR object of type '%s' is not a System.Type",
                     obj->type->name.c_str());
        return nullptr;
    }
    return wrap(&g_type_type, handle);
}

bool type_from_py(PyObject* obj, void** handle) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, &g_type_type)) {
        return false;
    }
    *handle = handle_of(obj);
    return true;
}

PyObject* get_full_name(PyObject* self, void*) {
    standin::ObjectRef obj = live_object(self);
    if (!obj) {
        return nullptr;
    }
    const standin::TypeInfo* t = standin::described_type(*obj);
    return text(t != nullptr ? t->name : obj->type->name);
}

PyObject* type_str(PyObject* self) {
    return get_full_name(self, nullptr);
}

PyObject* type_repr(PyObject* self) {
    PyObject* name = get_full_name(self, nullptr);
    if (name == nullptr) {
        return nullptr;
    }
    PyObject* r = PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, name);
    Py_DECREF(name);
    return r;
}

Py_hash_t type_hash(PyObject* self) {
    PyObject* name = get_full_name(self, nullptr);
    if (name == nullptr) {
        return -1;
    }
    const Py_hash_t h = PyObject_Hash(name);
    Py_DECREF(name);
    return h;
}

PyObject* type_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, &g_type_type) ||
        !PyObject_TypeCheck(b, &g_type_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    PyObject* x = get_full_name(a, nullptr);
    if (x == nullptr) {
        return nullptr;
    }
    PyObject* y = get_full_name(b, nullptr);
    if (y == nullptr) {
        Py_DECREF(x);
        return nullptr;
    }
    PyObject* r = PyObject_RichCompare(x, y, op);
    Py_DECREF(x);
    Py_DECREF(y);
    return r;
}

PyGetSetDef g_type_getset[] = {
    {const_cast<char*>("full_name"), get_full_name, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- module --------------------------------------------------------------

void* g_object_api[] = {&g_object_type, reinterpret_cast<void*>(&object_to_py),
                        reinterpret_cast<void*>(&object_from_py)};
void* g_enum_api[] = {&g_enum_type, reinterpret_cast<void*>(&enum_to_py),
                      reinterpret_cast<void*>(&enum_from_py)};
void* g_type_api[] = {&g_type_type, reinterpret_cast<void*>(&type_to_py),
                      reinterpret_cast<void*>(&type_from_py)};

// Readies a wrapper type whose slots the caller filled, and marks it as a
// CLR wrapper type.
int ready_wrapper_type(PyTypeObject* t) {
    if (PyType_Ready(t) < 0) {
        return -1;
    }
    if (PyDict_SetItemString(t->tp_dict, "_quarel_clr_host", Py_None) < 0) {
        return -1;
    }
    PyType_Modified(t);
    return 0;
}

int ready_types() {
    if (!(g_object_type.tp_flags & Py_TPFLAGS_READY)) {
        family::init_type(&g_object_type, "quarel.mirrorlib.Object", sizeof(ClrWrapper));
        g_object_type.tp_dealloc = wrapper_dealloc;
        g_object_type.tp_repr = object_repr;
        g_object_type.tp_getset = g_object_getset;
        if (ready_wrapper_type(&g_object_type) < 0) {
            return -1;
        }
    }
    if (!(g_enum_type.tp_flags & Py_TPFLAGS_READY)) {
        family::init_type(&g_enum_type, "quarel.mirrorlib.Enum", sizeof(ClrWrapper));
        g_enum_number.nb_int = enum_int;
        g_enum_type.tp_dealloc = wrapper_dealloc;
        g_enum_type.tp_repr = enum_repr;
        g_enum_type.tp_as_number = &g_enum_number;
        g_enum_type.tp_getset = g_enum_getset;
        if (ready_wrapper_type(&g_enum_type) < 0) {
            return -1;
        }
    }
    if (!(g_type_type.tp_flags & Py_TPFLAGS_READY)) {
        family::init_type(&g_type_type, "quarel.mirrorlib.Type", sizeof(ClrWrapper));
        g_type_type.tp_dealloc = wrapper_dealloc;
        g_type_type.tp_repr = type_repr;
        g_type_type.tp_str = type_str;
        g_type_type.tp_hash = type_hash;
        g_type_type.tp_richcompare = type_richcompare;
        g_type_type.tp_getset = g_type_getset;
        if (ready_wrapper_type(&g_type_type) < 0) {
            return -1;
        }
    }
    return 0;
}

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quarel.mirrorlib",
                        "Stand-in reflection sibling: CLR Object, Enum and Type wrappers.",
                        -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

STANDIN_PYINIT(mirrorlib) {
    const family::Options opt("MIRRORLIB");
    if (family::check_fail(opt) || ready_types() < 0) {
        return nullptr;
    }
    PyObject* m = PyModule_Create(&g_module);
    if (m == nullptr) {
        return nullptr;
    }
    using family::new_ref;
    if (family::add_versions(m, "quarel.mirrorlib", opt) < 0 ||
        family::add_object(m, opt, "Object", new_ref(reinterpret_cast<PyObject*>(&g_object_type))) <
            0 ||
        family::add_object(m, opt, "Enum", new_ref(reinterpret_cast<PyObject*>(&g_enum_type))) < 0 ||
        family::add_object(m, opt, "Type", new_ref(reinterpret_cast<PyObject*>(&g_type_type))) < 0 ||
        family::add_capsule(m, opt, "quarel.mirrorlib._C_APIT_Object", g_object_api) < 0 ||
        family::add_capsule(m, opt, "quarel.mirrorlib._C_APIT_Enum", g_enum_api) < 0 ||
        family::add_capsule(m, opt, "quarel.mirrorlib._C_APIT_Type", g_type_api) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
