// Collection functions of quarel_standin: stand-in CLR collections for the
// tests of the module's untyped interop wrappers (standin/collections.h).
//
// clr_collection(kind, contents=None, element_type=None, length=0, wrap=True)
//     kind: "disposable", "enumerator", "enumerable", "collection", "list",
//     "array", "arraylist", "colbase", "rocolbase".  The CLR side builds the
//     object, reading `contents` (a list) through the module's callbacks.
//     With wrap, a list, array or arraylist comes back through the module's
//     own writer callbacks (an _IListWrapper, _ArrayWrapper or
//     _ArrListWrapper, as a CLR result arrives) and any other kind as the
//     reflection sibling's Object wrapper; without, as a handle (int).
// read_typed_argument(array_id, obj, sequence=False) -> the array the CLR
//     side reads from a Python list or sequence passed for a typed array
// clr_contents(obj) -> list of the CLR elements of a wrapper or handle
//     (None, bool, int, float, str; other CLR objects as '<type name>')
// clr_info(obj) -> {'type_name', 'disposed', 'version', 'capacity',
//     'element_type'} of a wrapper's or handle's CLR object
// The runtime type "Quarel.Standin.NullText" (create_object) has a ToString
// that returns null.
#include <cstring>
#include <string>

#include "control_ext.h"
#include "control_helpers.h"
#include "standin/clr.h"
#include "standin/collections.h"

namespace {

namespace sc = standin::collections;

struct WrapperLayout {
    PyObject_HEAD
    void* handle;
};

template <typename Fn>
bool control_method(const char* name, Fn& slot) {
    return standin_control::delegate_of(sc::k_control_class, name, slot);
}

bool kind_of(const char* name, int32_t* kind) {
    static const struct {
        const char* name;
        sc::Kind kind;
    } kinds[] = {
        {"disposable", sc::k_disposable}, {"enumerator", sc::k_enumerator},
        {"enumerable", sc::k_enumerable}, {"collection", sc::k_collection},
        {"list", sc::k_list},             {"array", sc::k_array},
        {"arraylist", sc::k_arraylist},   {"colbase", sc::k_colbase},
        {"rocolbase", sc::k_rocolbase},
    };
    for (const auto& k : kinds) {
        if (std::strcmp(k.name, name) == 0) {
            *kind = k.kind;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown collection kind '%s'", name);
    return false;
}

PyObject* object_wrapper(rzv_handle h) {
    typedef PyObject* (*ToPy)(void*);
    static ToPy to_py = nullptr;
    if (to_py == nullptr) {
        void** api = static_cast<void**>(PyCapsule_Import("quarel.mirrorlib._C_APIT_Object", 0));
        if (api == nullptr) {
            standin::release_handle(h);
            return nullptr;
        }
        to_py = reinterpret_cast<ToPy>(api[1]);
    }
    return to_py(h);
}

PyObject* clr_collection(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"kind", "contents", "element_type", "length", "wrap", nullptr};
    const char* kind_name = nullptr;
    PyObject* contents = Py_None;
    const char* element_type = nullptr;
    int length = 0;
    int wrap = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|Ozip:clr_collection", const_cast<char**>(kwlist),
                                     &kind_name, &contents, &element_type, &length, &wrap)) {
        return nullptr;
    }
    int32_t kind = 0;
    if (!kind_of(kind_name, &kind)) {
        return nullptr;
    }
    if (contents != Py_None && !PyList_Check(contents)) {
        PyErr_SetString(PyExc_TypeError, "contents must be a list or None");
        return nullptr;
    }
    static sc::NewFn new_fn = nullptr;
    static sc::WrapFn wrap_fn = nullptr;
    if (!control_method("New", new_fn) || !control_method("Wrap", wrap_fn)) {
        return nullptr;
    }
    const VariantArg record{HK_PYOBJECT, 0, contents};
    rzv_handle h = new_fn(kind, contents != Py_None ? &record : nullptr, element_type, length);
    if (PyErr_Occurred()) {  // the CLR exception, raised by the exception callback
        return nullptr;
    }
    if (!wrap) {
        return PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(h));
    }
    switch (kind) {
        case sc::k_list:
            return static_cast<PyObject*>(wrap_fn(h, sc::k_write_ilist));
        case sc::k_array:
            return static_cast<PyObject*>(wrap_fn(h, sc::k_write_array));
        case sc::k_arraylist:
            return static_cast<PyObject*>(wrap_fn(h, sc::k_write_arrlist));
        default:
            return object_wrapper(h);
    }
}

// The CLR object of a handle (int) or of a wrapper's handle; null with
// LookupError set for an unknown handle.
standin::ObjectRef object_arg(PyObject* arg) {
    void* h = nullptr;
    if (PyLong_Check(arg)) {
        h = reinterpret_cast<void*>(static_cast<uintptr_t>(PyLong_AsUnsignedLongLong(arg)));
        if (PyErr_Occurred()) {
            return nullptr;
        }
    } else if (Py_TYPE(arg)->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(WrapperLayout))) {
        h = reinterpret_cast<WrapperLayout*>(arg)->handle;
    }
    standin::ObjectRef obj = standin::find_object(h);
    if (!obj) {
        PyErr_SetString(PyExc_LookupError, "no live CLR object");
    }
    return obj;
}

PyObject* element_to_py(const standin::ObjectRef& e) {
    if (!e) {
        Py_RETURN_NONE;
    }
    struct Visitor {
        const standin::Object& obj;
        PyObject* operator()(bool b) const { return PyBool_FromLong(b); }
        PyObject* operator()(int64_t v) const { return PyLong_FromLongLong(v); }
        PyObject* operator()(uint64_t v) const { return PyLong_FromUnsignedLongLong(v); }
        PyObject* operator()(double d) const { return PyFloat_FromDouble(d); }
        PyObject* operator()(const std::u16string& s) const {
            const std::string u = standin::utf8(s);
            return PyUnicode_DecodeUTF8(u.data(), static_cast<Py_ssize_t>(u.size()), "replace");
        }
        PyObject* other() const { return PyUnicode_FromFormat("<%s>", obj.type->name.c_str()); }
        PyObject* operator()(std::monostate) const { return other(); }
        PyObject* operator()(const standin::Bytes&) const { return other(); }
        PyObject* operator()(const standin::ObjectList&) const { return other(); }
        PyObject* operator()(const standin::PyRef&) const { return other(); }
        PyObject* operator()(const standin::TypeInfo*) const { return other(); }
    };
    return std::visit(Visitor{*e}, e->value);
}

PyObject* clr_contents(PyObject*, PyObject* arg) {
    standin::ObjectRef obj = object_arg(arg);
    if (!obj) {
        return nullptr;
    }
    const auto* list = std::get_if<standin::ObjectList>(&obj->value);
    if (list == nullptr) {
        PyErr_Format(PyExc_TypeError, "the CLR object of type '%s' holds no elements", obj->type->name.c_str());
        return nullptr;
    }
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(list->size()));
    if (out == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        PyObject* item = element_to_py((*list)[i]);
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

PyObject* clr_info(PyObject*, PyObject* arg) {
    standin::ObjectRef obj = object_arg(arg);
    if (!obj) {
        return nullptr;
    }
    const bool collection = std::holds_alternative<standin::ObjectList>(obj->value) && obj->state;
    const sc::CollectionState* st = collection ? static_cast<const sc::CollectionState*>(obj->state.get()) : nullptr;
    return Py_BuildValue("{s:s,s:O,s:K,s:L,s:s}", "type_name", obj->type->name.c_str(), "disposed",
                         obj->disposed ? Py_True : Py_False, "version",
                         static_cast<unsigned long long>(st != nullptr ? st->version : 0), "capacity",
                         static_cast<long long>(st != nullptr ? st->capacity : 0), "element_type",
                         st != nullptr && st->element != nullptr
                             ? static_cast<const standin::TypeInfo*>(st->element)->name.c_str()
                             : nullptr);
}

// read_typed_argument(array_id, obj, sequence=False) -> the CLR array that
// the stand-in reads from a Python list (a sequence: kind 3) passed for a
// typed array of that element identifier, through the module's typed
// element readers, as an untyped array wrapper (None for none); the
// reader's exception propagates.
PyObject* read_typed_argument(PyObject*, PyObject* args, PyObject* kwargs) {
    const standin::NativeCalls native_calls;  // the entries report as on the stand-in
    static const char* kwlist[] = {"array_id", "obj", "sequence", nullptr};
    const char* array_id = nullptr;
    PyObject* obj = nullptr;
    int sequence = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|p:read_typed_argument",
                                     const_cast<char**>(kwlist), &array_id, &obj, &sequence)) {
        return nullptr;
    }
    typedef void* (*ReadFn)(const VariantArg*);
    const std::string clr_class = std::string("Quarel.Standin.TypedArgument_") + array_id;
    void* fn = nullptr;
    const int rc = standin::create_delegate("WrpInterop.Quarel.Ruzuvud", clr_class.c_str(), "Read", &fn);
    if (rc != 0) {
        PyErr_Format(PyExc_LookupError, "no typed array reads the identifier '%s' (error %d)",
                     array_id, rc);
        return nullptr;
    }
    static sc::WrapFn wrap_fn = nullptr;
    if (!control_method("Wrap", wrap_fn)) {
        return nullptr;
    }
    const VariantArg record{sequence ? HK_PYSEQUENCE : HK_PYOBJECT, 0, obj};
    rzv_handle h = reinterpret_cast<ReadFn>(fn)(&record);
    if (PyErr_Occurred()) {
        if (h != nullptr) {
            standin::release_handle(h);
        }
        return nullptr;
    }
    if (h == nullptr) {
        Py_RETURN_NONE;
    }
    return static_cast<PyObject*>(wrap_fn(h, sc::k_write_array));
}

PyMethodDef g_defs[] = {
    STANDIN_KEYWORDS_METHOD("read_typed_argument", read_typed_argument, nullptr),
    STANDIN_KEYWORDS_METHOD("clr_collection", clr_collection, nullptr),
    {"clr_contents", &clr_contents, METH_O, nullptr},
    {"clr_info", &clr_info, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const standin_control::Functions k_functions{g_defs};

std::optional<std::u16string> null_text(const standin::Object&) {
    return std::nullopt;
}

const standin::TypeInfo& k_null_text = [] () -> const standin::TypeInfo& {
    standin::TypeHooks hooks;
    hooks.to_string = &null_text;
    return standin::define_type("Quarel.Standin.NullText", false, nullptr, hooks);
}();

}  // namespace
