// The marker attributes of wrapper types (ruzuvud/bridge/markers.h): the
// host marker, which tells a wrapper of a CLR object (None) or of a static
// class (Ellipsis), the castable marker, and the sets of additional and
// implicit interfaces.  Markers are set in a type's own dictionary; those
// this module sets on its own types are also recorded here, and read from
// that record, so that no reader runs Python code: a sibling module's
// types are read in their dictionaries, their keys compared as text.
#include "ruzuvud/bridge/markers.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ruzuvud/bridge/object.h"
#include "ruzuvud/interned_ids.h"

namespace {

// The interface types of an interfaces marker as this module stored it: a
// copy of its own, held, which no Python code reaches.  The set in the
// dictionary is a mutable object that gc.get_referents gives out, and what
// Python code adds to it or takes from it is never read.
struct OwnInterfaces {
    std::vector<PyObject*> types;
};

// The markers this module stored in its own types' dictionaries, by type:
// the values it stored, held.  These types are static, whose dictionaries
// Python code cannot write through the type (setting an attribute of one
// raises TypeError), so what is recorded here is what the dictionary
// holds; it is read here in place of a look-up, which costs a scan (see
// read_marker).  Kept for the life of the process, as the types are.
struct OwnMarkers {
    PyObject* host = nullptr;
    OwnInterfaces additional;
    OwnInterfaces implicit;
};

std::unordered_map<const PyTypeObject*, OwnMarkers>& own_markers() {
    static auto* markers = new std::unordered_map<const PyTypeObject*, OwnMarkers>();
    return *markers;
}

// The record of the interfaces marker `key`, or null for another key.
OwnInterfaces* own_interfaces(OwnMarkers& markers, PyObject* key) {
    if (key == PyWrpIdMarkattr_AdditionalInterfaces) {
        return &markers.additional;
    }
    if (key == PyWrpIdMarkattr_ImplicitInterfaces) {
        return &markers.implicit;
    }
    return nullptr;
}

bool store_marker(PyTypeObject* type, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(type->tp_dict, key, value) < 0) {
        return false;
    }
    PyType_Modified(type);
    return true;
}

bool set_marker(PyTypeObject* type, PyObject* key, PyObject* value) {
    if (!store_marker(type, key, value)) {
        return false;
    }
    OwnMarkers& markers = own_markers()[type];  // the type is this module's from now on
    if (key == PyWrpIdMarkattr_QuarelClrHost) {
        PyObject* old = markers.host;
        markers.host = Py_NewRef(value);
        Py_XDECREF(old);
    }
    return true;
}

bool fn_set_any_ifcs_markattr(PyTypeObject* type, PyObject* key, int count, va_list args) {
    PyObject* set = PySet_New(nullptr);
    if (set == nullptr) {
        return false;
    }
    std::vector<PyObject*> types;
    for (int i = 0; i < count; ++i) {
        PyObject* ifc = va_arg(args, PyObject*);
        if (PySet_Add(set, ifc) < 0) {
            Py_DECREF(set);
            return false;
        }
        if (std::find(types.begin(), types.end(), ifc) == types.end()) {
            types.push_back(ifc);
        }
    }
    const bool ok = store_marker(type, key, set);
    Py_DECREF(set);
    if (!ok) {
        return false;
    }
    OwnInterfaces& own = *own_interfaces(own_markers()[type], key);
    for (PyObject* ifc : types) {
        Py_INCREF(ifc);
    }
    std::vector<PyObject*> old;
    old.swap(own.types);
    own.types = std::move(types);
    for (PyObject* ifc : old) {
        Py_DECREF(ifc);
    }
    return true;
}

// The value under `key` in the type's own dictionary, borrowed, or null.
// Never raises, and runs no Python code.  A dictionary look-up would
// compare a key of the same hash through its __eq__ when that key is a str
// subclass, which a class statement (or type()) can put in a type's
// dictionary, and gc.get_referents in a static type's too; that __eq__ may
// move the object being classified to another class and free the type and
// dictionary being read.  So the keys are compared as text, and only exact
// str keys count: native code puts the markers there as exact str.
PyObject* read_dict_marker(PyTypeObject* type, PyObject* key) {
    PyObject* dict = type->tp_dict;
    if (dict == nullptr || !PyDict_Check(dict)) {
        return nullptr;
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    Py_ssize_t pos = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &name, &value)) {
        if (name == key) {
            return value;
        }
        if (PyUnicode_CheckExact(name) && rzv::unicode_ready(name) == 0 &&
            PyUnicode_GET_LENGTH(name) == length && PyUnicode_Compare(name, key) == 0) {
            return value;
        }
    }
    return nullptr;
}

// The host marker of a type, borrowed, or null: every reader of it comes
// here.  The markers of this module's own types are those it recorded; a
// sibling's type is read in its dictionary.  The callers compare the value
// with None or Ellipsis.
PyObject* read_marker(PyTypeObject* type, PyObject* key) {
    const auto& markers = own_markers();
    const auto own = markers.find(type);
    if (own != markers.end()) {
        return key == PyWrpIdMarkattr_QuarelClrHost ? own->second.host : nullptr;
    }
    return read_dict_marker(type, key);
}

// Whether the interfaces marker `key` of a type holds the interface type
// `ifc`: this module's own types answer from their record, a sibling's
// from the set in its dictionary.  The elements are compared by identity,
// as types compare, so that no element's __eq__ runs; nothing here runs
// Python code.
bool fn_contains_any_ifc_markattr(PyTypeObject* type, PyObject* key, PyTypeObject* ifc) {
    PyObject* wanted = reinterpret_cast<PyObject*>(ifc);
    auto& markers = own_markers();
    const auto own = markers.find(type);
    if (own != markers.end()) {
        const OwnInterfaces* recorded = own_interfaces(own->second, key);
        return recorded != nullptr &&
               std::find(recorded->types.begin(), recorded->types.end(), wanted) !=
                   recorded->types.end();
    }
    PyObject* set = read_dict_marker(type, key);
    if (set == nullptr || !PySet_Check(set)) {
        return false;
    }
    Py_ssize_t pos = 0;
    PyObject* element = nullptr;
    Py_hash_t hash = 0;
    while (_PySet_NextEntry(set, &pos, &element, &hash)) {
        if (element == wanted) {
            return true;
        }
    }
    return false;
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
    int kind = 0;
    if (fn_is_this_module_clr_instance(obj, &kind)) {
        return true;
    }
    // A sibling's wrapper type is static, and named in the family's package:
    // no class statement makes one, and Python code can set neither its
    // attributes nor its name.  A class statement with `__slots__ = ("h",)`
    // has the same basic size, and so do static types of the interpreter or
    // of other extensions (cell, say) whose dictionary gc.get_referents can
    // give a marker; their slots are no handles.
    const PyTypeObject* type = Py_TYPE(obj);
    static constexpr char k_family[] = "quarel.";
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 && type->tp_itemsize == 0 &&
           type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyClrObject)) &&
           std::strncmp(type->tp_name, k_family, sizeof(k_family) - 1) == 0;
}

// The layout is tested first: it is a few comparisons, and it refuses every
// object that is no wrapper made by native code (a class statement's
// included, whatever its dictionary holds) before the marker is read.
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
