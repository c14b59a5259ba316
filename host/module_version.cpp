// quarel.ruzuvud._ModuleVersionType: four numbers and the text form.
#include "ruzuvud/module_version.h"

#include <cstring>
#include <structmember.h>

namespace {

void moduleversion_dealloc(PyObject* self) {
    PyShVersionObject* v = reinterpret_cast<PyShVersionObject*>(self);
    // The object owns one reference to its text, taken over in PyShVersionAttr_Create, and it has
    // to go before the memory does.
    Py_CLEAR(v->view);
    Py_TYPE(self)->tp_free(self);
}

PyObject* moduleversion_repr(PyObject* self) {
    PyShVersionObject* v = reinterpret_cast<PyShVersionObject*>(self);
    return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, v->view);
}

PyObject* moduleversion_str(PyObject* self) {
    // Returns the stored text with a new reference. Nothing is formatted from the numbers, so the
    // text agrees with them only if the creator passed a matching pair.
    return Py_NewRef(reinterpret_cast<PyShVersionObject*>(self)->view);
}

// 32-bit FNV-1a over the four numbers, little-endian, in field order.
Py_hash_t moduleversion_hash(PyObject* self) {
    const PyShVersionObject* v = reinterpret_cast<PyShVersionObject*>(self);
    // The casts to unsigned keep the shifts below well defined for a negative number.
    const uint32_t fields[4] = {static_cast<uint32_t>(v->major), static_cast<uint32_t>(v->minor),
                                static_cast<uint32_t>(v->patch), static_cast<uint32_t>(v->sub)};
    uint32_t h = 2166136261u;
    for (uint32_t f : fields) {
        for (int i = 0; i < 4; ++i) {
            // Takes the lowest byte first: 24 feeds in 24, 0, 0, 0. The multiplication is
            // unsigned, so it wraps modulo 2^32.
            h ^= (f >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    }
    // Going through int32_t sign-extends the upper half of the range to negative values. A tp_hash
    // result of -1 signals an exception to Python, so that one value is moved to -2.
    Py_hash_t result = static_cast<int32_t>(h);
    return result == -1 ? -2 : result;
}

int compare_numbers(const PyShVersionObject* a, const PyShVersionObject* b) {
    const int32_t left[4] = {a->major, a->minor, a->patch, a->sub};
    const int32_t right[4] = {b->major, b->minor, b->patch, b->sub};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

PyObject* moduleversion_richcompare(PyObject* self, PyObject* other, int op) {
    // Both operands must have exactly this type. Subclasses and the version types of sibling
    // modules get NotImplemented, after which Python tries the other operand and, for == and !=,
    // falls back to identity.
    if (Py_TYPE(self) != &wrpPye_tyds_FFFFFFFF_ModuleVersion ||
        Py_TYPE(other) != &wrpPye_tyds_FFFFFFFF_ModuleVersion) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    int c = compare_numbers(reinterpret_cast<PyShVersionObject*>(self),
                            reinterpret_cast<PyShVersionObject*>(other));
    bool r = false;
    switch (op) {
        case Py_LT: r = c < 0; break;
        case Py_LE: r = c <= 0; break;
        case Py_EQ: r = c == 0; break;
        case Py_NE: r = c != 0; break;
        case Py_GT: r = c > 0; break;
        case Py_GE: r = c >= 0; break;
        default: Py_RETURN_NOTIMPLEMENTED;
    }
    return Py_NewRef(r ? Py_True : Py_False);
}

// The field is a template argument, so each number gets its own getter function and the closure
// pointer stays unused.
template <int32_t PyShVersionObject::*Field>
PyObject* moduleversion_get_number(PyObject* self, void*) {
    return PyLong_FromLong(reinterpret_cast<PyShVersionObject*>(self)->*Field);
}

PyObject* moduleversion_get_view(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<PyShVersionObject*>(self)->view);
}

// The setter slots are null, which makes these attributes read-only from Python. The all-null
// entry ends the table.
PyGetSetDef moduleversion_getset[] = {
    {const_cast<char*>("major"), moduleversion_get_number<&PyShVersionObject::major>, nullptr,
     nullptr, nullptr},
    {const_cast<char*>("minor"), moduleversion_get_number<&PyShVersionObject::minor>, nullptr,
     nullptr, nullptr},
    {const_cast<char*>("patch"), moduleversion_get_number<&PyShVersionObject::patch>, nullptr,
     nullptr, nullptr},
    {const_cast<char*>("sub"), moduleversion_get_number<&PyShVersionObject::sub>, nullptr, nullptr,
     nullptr},
    {const_cast<char*>("view"), moduleversion_get_view, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject make_version_type() {
    PyTypeObject t;
    rzv::init_type_object(&t, "quarel.ruzuvud._ModuleVersionType", sizeof(PyShVersionObject));
    t.tp_dealloc = moduleversion_dealloc;
    t.tp_repr = moduleversion_repr;
    t.tp_hash = moduleversion_hash;
    t.tp_str = moduleversion_str;
    t.tp_richcompare = moduleversion_richcompare;
    t.tp_getset = moduleversion_getset;
    return t;
}

}  // namespace

// Only fills in the slots. PyType_Ready runs later, in PyShVersionAttr_Create, before the first
// object is made.
PyTypeObject wrpPye_tyds_FFFFFFFF_ModuleVersion = make_version_type();

PyObject* PyShVersionAttr_Create(int32_t major, int32_t minor, int32_t patch, int32_t sub,
                                 const char* text) {
    // Repeating this for each new object is cheap, since PyType_Ready returns at once for a type
    // that is already ready.
    if (PyType_Ready(&wrpPye_tyds_FFFFFFFF_ModuleVersion) < 0) {
        return nullptr;
    }
    PyObject* view = PyUnicode_FromString(text);
    if (view == nullptr) {
        return nullptr;
    }
    // PyObject_New sets up the object header only, so every field must be assigned below before
    // the object can be used or released. The reference to view moves into the object, hence no
    // Py_DECREF on success.
    PyShVersionObject* v = PyObject_New(PyShVersionObject, &wrpPye_tyds_FFFFFFFF_ModuleVersion);
    if (v == nullptr) {
        Py_DECREF(view);
        return nullptr;
    }
    v->major = major;
    v->minor = minor;
    v->patch = patch;
    v->sub = sub;
    v->view = view;
    return reinterpret_cast<PyObject*>(v);
}

// The result is a borrowed reference. The cast is unchecked, so the caller must know that the
// object has this layout, for example from PyShVersionAttr_Check.
PyObject* PyShVersionAttr_GetView(PyObject* object) {
    return reinterpret_cast<PyShVersionObject*>(object)->view;
}

int PyShVersionAttr_Compare(const RzvVersionNumbers& n, PyObject* object) {
    const PyShVersionObject* v = reinterpret_cast<PyShVersionObject*>(object);
    const int32_t left[4] = {n.major, n.minor, n.patch, n.sub};
    const int32_t right[4] = {v->major, v->minor, v->patch, v->sub};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

bool PyShVersionAttr_Check(PyObject* object) {
    PyTypeObject* t = Py_TYPE(object);
    if (t == &wrpPye_tyds_FFFFFFFF_ModuleVersion) {
        return true;
    }
    // A sibling's version type: same layout, named "<module>._ModuleVersionType",
    // and made by native code (a static type).  A class statement may take
    // that name and, through __slots__, that size, but its slots hold no
    // version numbers.
    static const char suffix[] = "._ModuleVersionType";
    const size_t len = std::strlen(t->tp_name);
    // Leaves out the terminating null. The test len < slen comes before strcmp in the condition,
    // so the pointer never starts ahead of the name.
    const size_t slen = sizeof suffix - 1;
    if ((t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 ||
        t->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyShVersionObject)) ||
        t->tp_itemsize != 0 || len < slen ||
        std::strcmp(t->tp_name + len - slen, suffix) != 0) {
        return false;
    }
    // Read only after the size has matched, because a smaller object would have no such field.
    PyObject* view = reinterpret_cast<PyShVersionObject*>(object)->view;
    return view != nullptr && PyUnicode_Check(view);
}
