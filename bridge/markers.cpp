#include "ruzuvud/bridge/markers.h"

#include <cstdarg>

#include "ruzuvud/bridge/object.h"
#include "ruzuvud/interned_ids.h"

namespace {

bool set_marker(PyTypeObject* type, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(type->tp_dict, key, value) < 0) {
        return false;
    }
    PyType_Modified(type);
    return true;
}

bool fn_set_any_ifcs_markattr(PyTypeObject* type, PyObject* key, int count, va_list args) {
    PyObject* set = PySet_New(nullptr);
    if (set == nullptr) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        PyObject* ifc = va_arg(args, PyObject*);
        if (PySet_Add(set, ifc) < 0) {
            Py_DECREF(set);
            return false;
        }
    }
    bool ok = set_marker(type, key, set);
    Py_DECREF(set);
    return ok;
}

// The marker of the object's exact type, borrowed, or null.  Never raises.
// A caller that only compares it with None or Ellipsis needs no reference;
// one that reads it takes its own first.
PyObject* read_marker(PyTypeObject* type, PyObject* key) {
    PyObject* dict = type->tp_dict;
    if (dict == nullptr) {
        return nullptr;
    }
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (value == nullptr) {
        PyErr_Clear();
    }
    return value;
}

bool fn_contains_any_ifc_markattr(PyTypeObject* type, PyObject* key, PyTypeObject* ifc) {
    PyObject* set = read_marker(type, key);
    if (set == nullptr || !PySet_Check(set)) {
        return false;
    }
    // held: the set's comparisons can run a metaclass's __eq__, which can
    // replace the marker and free the set
    Py_INCREF(set);
    int r = PySet_Contains(set, reinterpret_cast<PyObject*>(ifc));
    Py_DECREF(set);
    if (r < 0) {
        PyErr_Clear();
        return false;
    }
    return r == 1;
}

}  // namespace

bool fn_set_obj_type_host_markattr(PyTypeObject* type) {
    return set_marker(type, PyWrpIdMarkattr_QuarelClrHost, Py_None);
}

bool fn_set_stc_type_host_markattr(PyTypeObject* type) {
    return set_marker(type, PyWrpIdMarkattr_QuarelClrHost, Py_Ellipsis);
}

bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value) {
    return set_marker(type, PyWrpIdMarkattr_QuarelClrCastableObj, value);
}

bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int count, ...) {
    va_list args;
    va_start(args, count);
    bool ok = fn_set_any_ifcs_markattr(type, PyWrpIdMarkattr_AdditionalInterfaces, count, args);
    va_end(args);
    return ok;
}

bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int count, ...) {
    va_list args;
    va_start(args, count);
    bool ok = fn_set_any_ifcs_markattr(type, PyWrpIdMarkattr_ImplicitInterfaces, count, args);
    va_end(args);
    return ok;
}

bool fn_has_clr_object_layout(PyObject* obj) {
    const PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_itemsize != 0) {
        return false;
    }
    const Py_ssize_t size = type->tp_basicsize;
    if (size == static_cast<Py_ssize_t>(sizeof(PyClrObject))) {
        return true;
    }
    int kind = 0;
    return size > static_cast<Py_ssize_t>(sizeof(PyClrObject)) &&
           fn_is_this_module_clr_instance(obj, &kind);
}

// The layout is tested first: it is a few comparisons, and it refuses most
// objects that are no wrappers (those of a variable size, such as int, bool
// and tuple) before the marker's dictionary lookup.
bool fn_is_refobj_has_host_markattr(PyObject* obj) {
    return fn_has_clr_object_layout(obj) &&
           read_marker(Py_TYPE(obj), PyWrpIdMarkattr_QuarelClrHost) == Py_None;
}

bool fn_is_instance_has_host_markattr(PyObject* obj, int* kind) {
    if (!fn_has_clr_object_layout(obj)) {
        return false;
    }
    PyObject* marker = read_marker(Py_TYPE(obj), PyWrpIdMarkattr_QuarelClrHost);
    if (marker == nullptr) {
        return false;
    }
    if (marker == Py_None) {
        *kind = 0;
        return true;
    }
    if (marker == Py_Ellipsis) {
        *kind = 1;
        return true;
    }
    return false;
}

bool fn_contains_additional_ifc_markattr(PyObject* obj, PyTypeObject* interface_type) {
    return fn_contains_any_ifc_markattr(Py_TYPE(obj), PyWrpIdMarkattr_AdditionalInterfaces,
                                        interface_type);
}

bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* interface_type) {
    return fn_contains_any_ifc_markattr(type, PyWrpIdMarkattr_ImplicitInterfaces, interface_type);
}
