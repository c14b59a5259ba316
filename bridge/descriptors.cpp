// Static-member descriptors and method objects.
#include "ruzuvud/bridge/descriptors.h"

#include <cstddef>
#include <cstdint>

namespace {

struct PyShFieldDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyGetSetDef* def;
};

struct PyShStaticMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyMethodDef* def;
    PyObject* method;  // the method object without self
};

struct PyShInstanceMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyMethodDef* def;
};

struct PyShMixMethodDescrObject {
    PyObject_HEAD
    PyTypeObject* owner;
    PyObject* static_method;  // method object of the static definition
    PyMethodDef* instance_def;
};

struct PyShCMethodObject;
typedef PyObject* (*CMethodCall)(PyShCMethodObject* m, PyObject* args, PyObject* kwargs);

struct PyShCMethodObject {
    PyObject_HEAD
    PyMethodDef* def;
    PyObject* self;  // null for an unbound method object
    PyObject* weakreflist;
    PyTypeObject* owner;
    CMethodCall call;
};

PyObject* owner_obj(PyTypeObject* t) {
    return reinterpret_cast<PyObject*>(t);
}

PyObject* doc_of(const char* doc) {
    if (doc == nullptr || *doc == '\0') {
        Py_RETURN_NONE;
    }
    return PyUnicode_FromString(doc);
}

// The owner-type argument of a descriptor get: a type, else TypeError.
bool check_type_arg(const char* name, PyObject* type) {
    if (type != nullptr && PyType_Check(type)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "descriptor '%s' needs a type, not '%s', as arg 2", name,
                 Py_TYPE(type != nullptr ? type : Py_None)->tp_name);
    return false;
}

bool check_instance(const char* name, PyTypeObject* owner, PyObject* obj) {
    if (PyObject_TypeCheck(obj, owner)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object",
                 name, owner->tp_name, Py_TYPE(obj)->tp_name);
    return false;
}

// ---- method object calls -------------------------------------------------------

bool no_keywords(const char* name, PyObject* kwargs) {
    if (kwargs != nullptr && PyDict_Check(kwargs) && PyDict_Size(kwargs) != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", name);
        return false;
    }
    return true;
}

PyObject* call_varargs(PyMethodDef* def, PyObject* self, PyObject* args, PyObject* kwargs) {
    if (def->ml_flags & METH_KEYWORDS) {
        auto fn = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth));
        return fn(self, args, kwargs);
    }
    // A definition without keywords cannot receive them.
    if (!no_keywords(def->ml_name, kwargs)) {
        return nullptr;
    }
    return def->ml_meth(self, args);
}

PyObject* linked_varargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    return call_varargs(m->def, m->self, args, kwargs);
}

PyObject* linked_o(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)",
                     m->def->ml_name, n);
        return nullptr;
    }
    if (!no_keywords(m->def->ml_name, kwargs)) {
        return nullptr;
    }
    return m->def->ml_meth(m->self, PyTuple_GET_ITEM(args, 0));
}

PyObject* linked_noargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", m->def->ml_name, n);
        return nullptr;
    }
    if (!no_keywords(m->def->ml_name, kwargs)) {
        return nullptr;
    }
    return m->def->ml_meth(m->self, nullptr);
}

// The self of an unbound call: the first positional, an instance of the
// owner type; null with TypeError otherwise.
PyObject* unbound_self(PyShCMethodObject* m, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_Format(PyExc_TypeError, "unbound method %.200s() needs a 'self' argument",
                     m->def->ml_name);
        return nullptr;
    }
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    if (!check_instance(m->def->ml_name, m->owner, self)) {
        return nullptr;
    }
    return self;
}

PyObject* unbound_varargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    PyObject* self = unbound_self(m, args);
    if (self == nullptr) {
        return nullptr;
    }
    PyObject* rest = PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args));
    if (rest == nullptr) {
        return nullptr;
    }
    PyObject* result = call_varargs(m->def, self, rest, kwargs);
    Py_DECREF(rest);
    return result;
}

PyObject* unbound_o(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    PyObject* self = unbound_self(m, args);
    if (self == nullptr) {
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n != 2) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)",
                     m->def->ml_name, n - 1);
        return nullptr;
    }
    if (!no_keywords(m->def->ml_name, kwargs)) {
        return nullptr;
    }
    return m->def->ml_meth(self, PyTuple_GET_ITEM(args, 1));
}

PyObject* unbound_noargs(PyShCMethodObject* m, PyObject* args, PyObject* kwargs) {
    PyObject* self = unbound_self(m, args);
    if (self == nullptr) {
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", m->def->ml_name,
                     n - 1);
        return nullptr;
    }
    if (!no_keywords(m->def->ml_name, kwargs)) {
        return nullptr;
    }
    return m->def->ml_meth(self, nullptr);
}

PyObject* cmethod_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyShCMethodObject* m = reinterpret_cast<PyShCMethodObject*>(self);
    return m->call(m, args, kwargs);
}

Py_hash_t pointer_hash(const void* p) {
    std::size_t y = reinterpret_cast<std::size_t>(p);
    y = (y >> 4) | (y << (8 * sizeof(void*) - 4));
    Py_hash_t x = static_cast<Py_hash_t>(y);
    return x == -1 ? -2 : x;
}

Py_hash_t cmethod_hash(PyObject* self) {
    PyShCMethodObject* m = reinterpret_cast<PyShCMethodObject*>(self);
    Py_hash_t x = m->self != nullptr ? pointer_hash(m->self) : 0;
    Py_hash_t y = pointer_hash(reinterpret_cast<const void*>(m->def->ml_meth));
    x ^= y;
    return x == -1 ? -2 : x;
}

PyObject* cmethod_richcompare(PyObject* a, PyObject* b, int op);

PyObject* cmethod_repr(PyObject* self) {
    PyShCMethodObject* m = reinterpret_cast<PyShCMethodObject*>(self);
    if (m->self != nullptr) {
        return PyUnicode_FromFormat("<extension method %s of %s object at %p>", m->def->ml_name,
                                    Py_TYPE(m->self)->tp_name, m->self);
    }
    return PyUnicode_FromFormat("<extension method %s of %s objects>", m->def->ml_name,
                                m->owner->tp_name);
}

int cmethod_traverse(PyObject* self, visitproc visit, void* arg) {
    PyShCMethodObject* m = reinterpret_cast<PyShCMethodObject*>(self);
    Py_VISIT(owner_obj(m->owner));
    Py_VISIT(m->self);
    return 0;
}

void cmethod_dealloc(PyObject* self) {
    PyShCMethodObject* m = reinterpret_cast<PyShCMethodObject*>(self);
    PyObject_GC_UnTrack(self);
    if (m->weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    Py_XDECREF(owner_obj(m->owner));
    Py_XDECREF(m->self);
    PyObject_GC_Del(self);
}

PyObject* cmethod_get_doc(PyObject* self, void*) {
    return doc_of(reinterpret_cast<PyShCMethodObject*>(self)->def->ml_doc);
}

// ---- descriptors -----------------------------------------------------------------

PyObject* field_get(PyObject* self, PyObject*, PyObject* type) {
    PyShFieldDescrObject* d = reinterpret_cast<PyShFieldDescrObject*>(self);
    if (!check_type_arg(d->def->name, type)) {
        return nullptr;
    }
    return d->def->get(nullptr, d->def->closure);
}

PyObject* field_repr(PyObject* self) {
    PyShFieldDescrObject* d = reinterpret_cast<PyShFieldDescrObject*>(self);
    return PyUnicode_FromFormat("<attribute '%s' of '%s' objects>", d->def->name, d->owner->tp_name);
}

PyObject* field_get_doc(PyObject* self, void*) {
    return doc_of(reinterpret_cast<PyShFieldDescrObject*>(self)->def->doc);
}

int field_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(owner_obj(reinterpret_cast<PyShFieldDescrObject*>(self)->owner));
    return 0;
}

void field_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    Py_XDECREF(owner_obj(reinterpret_cast<PyShFieldDescrObject*>(self)->owner));
    PyObject_GC_Del(self);
}

PyObject* static_get(PyObject* self, PyObject*, PyObject* type) {
    PyShStaticMethodDescrObject* d = reinterpret_cast<PyShStaticMethodDescrObject*>(self);
    if (!check_type_arg(d->def->ml_name, type)) {
        return nullptr;
    }
    return Py_NewRef(d->method);
}

PyObject* static_repr(PyObject* self) {
    PyShStaticMethodDescrObject* d = reinterpret_cast<PyShStaticMethodDescrObject*>(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->def->ml_name, d->owner->tp_name);
}

PyObject* static_get_doc(PyObject* self, void*) {
    return doc_of(reinterpret_cast<PyShStaticMethodDescrObject*>(self)->def->ml_doc);
}

int static_traverse(PyObject* self, visitproc visit, void* arg) {
    PyShStaticMethodDescrObject* d = reinterpret_cast<PyShStaticMethodDescrObject*>(self);
    Py_VISIT(owner_obj(d->owner));
    Py_VISIT(d->method);
    return 0;
}

void static_dealloc(PyObject* self) {
    PyShStaticMethodDescrObject* d = reinterpret_cast<PyShStaticMethodDescrObject*>(self);
    PyObject_GC_UnTrack(self);
    Py_XDECREF(owner_obj(d->owner));
    Py_XDECREF(d->method);
    PyObject_GC_Del(self);
}

PyObject* instance_get(PyObject* self, PyObject* obj, PyObject* type) {
    PyShInstanceMethodDescrObject* d = reinterpret_cast<PyShInstanceMethodDescrObject*>(self);
    if (obj != nullptr) {
        if (!check_instance(d->def->ml_name, d->owner, obj)) {
            return nullptr;
        }
        return PyShCMethod_New(d->owner, d->def, obj);
    }
    if (!check_type_arg(d->def->ml_name, type)) {
        return nullptr;
    }
    return PyShCMethod_New(d->owner, d->def, nullptr);
}

PyObject* instance_repr(PyObject* self) {
    PyShInstanceMethodDescrObject* d = reinterpret_cast<PyShInstanceMethodDescrObject*>(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->def->ml_name, d->owner->tp_name);
}

PyObject* instance_get_doc(PyObject* self, void*) {
    return doc_of(reinterpret_cast<PyShInstanceMethodDescrObject*>(self)->def->ml_doc);
}

int instance_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(owner_obj(reinterpret_cast<PyShInstanceMethodDescrObject*>(self)->owner));
    return 0;
}

void instance_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    Py_XDECREF(owner_obj(reinterpret_cast<PyShInstanceMethodDescrObject*>(self)->owner));
    PyObject_GC_Del(self);
}

PyObject* mixed_get(PyObject* self, PyObject* obj, PyObject* type) {
    PyShMixMethodDescrObject* d = reinterpret_cast<PyShMixMethodDescrObject*>(self);
    if (obj != nullptr) {
        if (!check_instance(d->instance_def->ml_name, d->owner, obj)) {
            return nullptr;
        }
        return PyShCMethod_New(d->owner, d->instance_def, obj);
    }
    if (!check_type_arg(d->instance_def->ml_name, type)) {
        return nullptr;
    }
    return Py_NewRef(d->static_method);
}

PyObject* mixed_repr(PyObject* self) {
    PyShMixMethodDescrObject* d = reinterpret_cast<PyShMixMethodDescrObject*>(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->instance_def->ml_name,
                                d->owner->tp_name);
}

PyObject* mixed_get_doc(PyObject* self, void*) {
    return doc_of(reinterpret_cast<PyShMixMethodDescrObject*>(self)->instance_def->ml_doc);
}

int mixed_traverse(PyObject* self, visitproc visit, void* arg) {
    PyShMixMethodDescrObject* d = reinterpret_cast<PyShMixMethodDescrObject*>(self);
    Py_VISIT(owner_obj(d->owner));
    Py_VISIT(d->static_method);
    return 0;
}

void mixed_dealloc(PyObject* self) {
    PyShMixMethodDescrObject* d = reinterpret_cast<PyShMixMethodDescrObject*>(self);
    PyObject_GC_UnTrack(self);
    Py_XDECREF(owner_obj(d->owner));
    Py_XDECREF(d->static_method);
    PyObject_GC_Del(self);
}

#define RZV_DOC_GETSET(getter)                                                      \
    {{const_cast<char*>("__doc__"), getter, nullptr, nullptr, nullptr},             \
     {nullptr, nullptr, nullptr, nullptr, nullptr}}

PyGetSetDef field_getset[] = RZV_DOC_GETSET(field_get_doc);
PyGetSetDef static_getset[] = RZV_DOC_GETSET(static_get_doc);
PyGetSetDef instance_getset[] = RZV_DOC_GETSET(instance_get_doc);
PyGetSetDef mixed_getset[] = RZV_DOC_GETSET(mixed_get_doc);
PyGetSetDef cmethod_getset[] = RZV_DOC_GETSET(cmethod_get_doc);

PyTypeObject make_type(const char* name, Py_ssize_t size, destructor dealloc, reprfunc repr,
                       traverseproc traverse, PyGetSetDef* getset, descrgetfunc get) {
    PyTypeObject t;
    rzv::init_type_object(&t, name, size);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_dealloc = dealloc;
    t.tp_repr = repr;
    t.tp_traverse = traverse;
    t.tp_getset = getset;
    t.tp_descr_get = get;
    t.tp_getattro = PyObject_GenericGetAttr;
    return t;
}

// The unpublished types are readied on first use.
bool ensure_ready(PyTypeObject* t) {
    return (t->tp_flags & Py_TPFLAGS_READY) != 0 || PyType_Ready(t) == 0;
}

template <typename T>
T* new_descr(PyTypeObject* type, PyTypeObject* owner) {
    if (!ensure_ready(type)) {
        return nullptr;
    }
    T* d = PyObject_GC_New(T, type);
    if (d == nullptr) {
        return nullptr;
    }
    Py_INCREF(owner_obj(owner));
    d->owner = owner;
    return d;
}

PyObject* track(void* obj) {
    PyObject* o = static_cast<PyObject*>(obj);
    PyObject_GC_Track(o);
    return o;
}

}  // namespace

PyTypeObject PyShFieldDescr_Type =
    make_type("quarel.ruzuvud._FieldDescrType", sizeof(PyShFieldDescrObject), field_dealloc,
              field_repr, field_traverse, field_getset, field_get);
PyTypeObject PyShStaticMethodDescr_Type =
    make_type("quarel.ruzuvud._StaticMethodDescrType", sizeof(PyShStaticMethodDescrObject),
              static_dealloc, static_repr, static_traverse, static_getset, static_get);
PyTypeObject PyShInstanceMethodDescr_Type =
    make_type("quarel.ruzuvud._InstanceMethodDescrType", sizeof(PyShInstanceMethodDescrObject),
              instance_dealloc, instance_repr, instance_traverse, instance_getset, instance_get);
PyTypeObject PyShMixMethodDescr_Type =
    make_type("quarel.ruzuvud._MixMethodDescrType", sizeof(PyShMixMethodDescrObject),
              mixed_dealloc, mixed_repr, mixed_traverse, mixed_getset, mixed_get);
PyTypeObject PyShCMethod_Type = [] {
    PyTypeObject t = make_type("quarel.ruzuvud._MethodObjectType", sizeof(PyShCMethodObject),
                               cmethod_dealloc, cmethod_repr, cmethod_traverse, cmethod_getset,
                               nullptr);
    t.tp_call = cmethod_call;
    t.tp_hash = cmethod_hash;
    t.tp_richcompare = cmethod_richcompare;
    t.tp_weaklistoffset = offsetof(PyShCMethodObject, weakreflist);
    return t;
}();

namespace {

PyObject* cmethod_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != &PyShCMethod_Type ||
        Py_TYPE(b) != &PyShCMethod_Type) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    PyShCMethodObject* x = reinterpret_cast<PyShCMethodObject*>(a);
    PyShCMethodObject* y = reinterpret_cast<PyShCMethodObject*>(b);
    const bool equal = x->self == y->self && x->def->ml_meth == y->def->ml_meth;
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

}  // namespace

PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* def) {
    auto* d = new_descr<PyShFieldDescrObject>(&PyShFieldDescr_Type, owner);
    if (d == nullptr) {
        return nullptr;
    }
    d->def = def;
    return track(d);
}

PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* def) {
    PyObject* method = PyShCMethod_New(owner, def, nullptr);
    if (method == nullptr) {
        return nullptr;
    }
    auto* d = new_descr<PyShStaticMethodDescrObject>(&PyShStaticMethodDescr_Type, owner);
    if (d == nullptr) {
        Py_DECREF(method);
        return nullptr;
    }
    d->def = def;
    d->method = method;
    return track(d);
}

PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* def) {
    auto* d = new_descr<PyShInstanceMethodDescrObject>(&PyShInstanceMethodDescr_Type, owner);
    if (d == nullptr) {
        return nullptr;
    }
    d->def = def;
    return track(d);
}

PyObject* PyShDescr_NewMixedMethod(PyTypeObject* owner, PyMethodDef* static_def,
                                   PyMethodDef* instance_def) {
    PyObject* method = PyShCMethod_New(owner, static_def, nullptr);
    if (method == nullptr) {
        return nullptr;
    }
    auto* d = new_descr<PyShMixMethodDescrObject>(&PyShMixMethodDescr_Type, owner);
    if (d == nullptr) {
        Py_DECREF(method);
        return nullptr;
    }
    d->static_method = method;
    d->instance_def = instance_def;
    return track(d);
}

PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* def, PyObject* self) {
    if (!ensure_ready(&PyShCMethod_Type)) {
        return nullptr;
    }
    PyShCMethodObject* m = PyObject_GC_New(PyShCMethodObject, &PyShCMethod_Type);
    if (m == nullptr) {
        return nullptr;
    }
    const bool linked = self != nullptr || (def->ml_flags & METH_STATIC) != 0;
    if (def->ml_flags & METH_NOARGS) {
        m->call = linked ? linked_noargs : unbound_noargs;
    } else if (def->ml_flags & METH_O) {
        m->call = linked ? linked_o : unbound_o;
    } else {
        m->call = linked ? linked_varargs : unbound_varargs;
    }
    m->def = def;
    Py_XINCREF(self);
    m->self = self;
    m->weakreflist = nullptr;
    Py_INCREF(owner_obj(owner));
    m->owner = owner;
    return track(m);
}
