// quarel.collectlib, the stand-in collections sibling: the result objects of
// cast operations, type quarel.collectlib.CastResult (attributes `status`
// and `value`, None when there is no object; not constructible from Python).
//
// Capsule "quarel.collectlib._C_APIF" (array of void*):
//   [PyObject* (*)(int32_t status, PyObject* obj_or_null)]  a new CastResult;
//   it takes its own reference to the object.
#include "family.h"

namespace {

struct CastResult {
    PyObject_HEAD
    int32_t status;
    PyObject* value;
};

PyTypeObject g_cast_result_type;

int cast_result_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<CastResult*>(self)->value);
    return 0;
}

int cast_result_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<CastResult*>(self)->value);
    return 0;
}

void cast_result_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    cast_result_clear(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject* cast_result_value(CastResult* r) {
    return family::new_ref(r->value != nullptr ? r->value : Py_None);
}

PyObject* get_status(PyObject* self, void*) {
    return PyLong_FromLong(reinterpret_cast<CastResult*>(self)->status);
}

PyObject* get_value(PyObject* self, void*) {
    return cast_result_value(reinterpret_cast<CastResult*>(self));
}

PyObject* cast_result_repr(PyObject* self) {
    CastResult* r = reinterpret_cast<CastResult*>(self);
    PyObject* value = cast_result_value(r);
    PyObject* text = PyUnicode_FromFormat("<%s status=%d value=%R>", Py_TYPE(self)->tp_name,
                                          static_cast<int>(r->status), value);
    Py_DECREF(value);
    return text;
}

PyGetSetDef g_getset[] = {
    {const_cast<char*>("status"), get_status, nullptr, nullptr, nullptr},
    {const_cast<char*>("value"), get_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* new_cast_result(int32_t status, PyObject* obj) {
    CastResult* r = PyObject_GC_New(CastResult, &g_cast_result_type);
    if (r == nullptr) {
        return nullptr;
    }
    r->status = status;
    Py_XINCREF(obj);
    r->value = obj;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(r));
    return reinterpret_cast<PyObject*>(r);
}

void* g_api[] = {reinterpret_cast<void*>(&new_cast_result)};

int ready_type() {
    if (g_cast_result_type.tp_flags & Py_TPFLAGS_READY) {
        return 0;
    }
    family::init_type(&g_cast_result_type, "quarel.collectlib.CastResult", sizeof(CastResult));
    g_cast_result_type.tp_flags |= Py_TPFLAGS_HAVE_GC;
    g_cast_result_type.tp_dealloc = cast_result_dealloc;
    g_cast_result_type.tp_traverse = cast_result_traverse;
    g_cast_result_type.tp_clear = cast_result_clear;
    g_cast_result_type.tp_repr = cast_result_repr;
    g_cast_result_type.tp_getset = g_getset;
    return PyType_Ready(&g_cast_result_type);
}

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quarel.collectlib",
                        "Stand-in collections sibling: cast-result objects.",
                        -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

STANDIN_PYINIT(collectlib) {
    const family::Options opt("COLLECTLIB");
    if (family::check_fail(opt) || ready_type() < 0) {
        return nullptr;
    }
    PyObject* m = PyModule_Create(&g_module);
    if (m == nullptr) {
        return nullptr;
    }
    if (family::add_versions(m, "quarel.collectlib", opt) < 0 ||
        family::add_object(m, opt, "CastResult",
                           family::new_ref(reinterpret_cast<PyObject*>(&g_cast_result_type))) < 0 ||
        family::add_capsule(m, opt, "quarel.collectlib._C_APIF", g_api) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
