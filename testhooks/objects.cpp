// The test build's module quarel.ruzuvud._wrpgen._interop._testhooks_objects
// (an attribute of _interop, so that it goes with it when start-up fails):
// reaches the descriptor types, the slice functions, the interop converters
// and validity queries, and the wrapper construction directly, for units that
// no Python-facing member uses yet.
#include <cstring>
#include <string>

#include "ruzuvud/bridge/descriptors.h"
#include "ruzuvud/bridge/interop.h"
#include "ruzuvud/bridge/slice.h"
#include "ruzuvud/pycompat.h"
#include "rzvgen/arrays.h"
#include "testhooks.h"

namespace {

// ---- descriptor fixture ------------------------------------------------------------
//
// DescrOwner (instantiable, subclassable) carries:
//   FIELD        static field (getter returns ("field", closure text))
//   smeth_*      static methods; imeth_* instance methods; mixed
// Every method returns a tuple of what the C function received.

PyObject* received(const char* tag, PyObject* self, PyObject* args, PyObject* kwargs) {
    // A null pointer is reported as None, so the tuple shows None both when nothing was passed and
    // when None itself was. The "O" units take their own references, and the borrowed arguments
    // stay the caller's. fn_noargs called with a null self and a null argument gives ("noargs",
    // None, None, None).
    return Py_BuildValue("(sOOO)", tag, self != nullptr ? self : Py_None, args != nullptr ? args : Py_None,
                         kwargs != nullptr ? kwargs : Py_None);
}

// The closure is the C string in the last member of the PyGetSetDef, so it has to be a non-null,
// zero-terminated string. Read through FIELD with no instance, the result is ("field", None,
// "closure").
PyObject* field_get(PyObject* self, void* closure) {
    return Py_BuildValue("(sOs)", "field", self != nullptr ? self : Py_None, static_cast<const char*>(closure));
}

// CPython's convention passes null as the second argument of a METH_NOARGS function. It is
// reported anyway, so a descriptor that passed something else there would show in the tuple.
PyObject* fn_noargs(PyObject* self, PyObject* arg) {
    return received("noargs", self, arg, nullptr);
}
PyObject* fn_o(PyObject* self, PyObject* arg) {
    return received("o", self, arg, nullptr);
}
PyObject* fn_varargs(PyObject* self, PyObject* args) {
    return received("varargs", self, args, nullptr);
}
PyObject* fn_kw(PyObject* self, PyObject* args, PyObject* kwargs) {
    return received("kw", self, args, kwargs);
}
// Null together with a pending KeyError is the C API's failure protocol, which lets a test see
// whether the method's own exception comes through a descriptor call unchanged.
PyObject* fn_fail(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_KeyError, "raised by the method");
    return nullptr;
}

// The detour over void (*)() keeps compilers from warning about a cast between incompatible
// function types. The result may only be called with three arguments, so each definition that uses
// it must also carry METH_VARARGS | METH_KEYWORDS.
PyCFunction kwfn(PyCFunctionWithKeywords f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// field_get serves both field definitions and the closure text alone tells them apart, "closure"
// here and "other" for NODOC. The setter is null.
PyGetSetDef field_def = {const_cast<char*>("FIELD"), field_get, nullptr,
                         const_cast<char*>("the field's doc"), const_cast<char*>("closure")};
// The doc is an empty string and not null, which is a separate case for whatever turns it into
// __doc__.
PyGetSetDef nodoc_field_def = {const_cast<char*>("NODOC"), field_get, nullptr, const_cast<char*>(""),
                               const_cast<char*>("other")};

// There is no null row at the end, since fill_owner walks the array by its size. The table
// therefore can't be used as tp_methods. Its rows cover the three states of a doc: text, null and
// empty. smeth_varargs runs fn_kw, so its result starts with "kw".
PyMethodDef smeth_defs[] = {
    {"smeth_noargs", fn_noargs, METH_NOARGS | METH_STATIC, "static no-args doc"},
    {"smeth_o", fn_o, METH_O | METH_STATIC, nullptr},
    {"smeth_varargs", kwfn(fn_kw), METH_VARARGS | METH_KEYWORDS | METH_STATIC, ""},
};
// This table has no closing null row either. The rows go through the four calling conventions used
// here, and imeth_fail adds a method that raises.
PyMethodDef imeth_defs[] = {
    {"imeth_noargs", fn_noargs, METH_NOARGS, "instance doc"},
    {"imeth_o", fn_o, METH_O, nullptr},
    {"imeth_varargs", fn_varargs, METH_VARARGS, nullptr},
    {"imeth_kw", kwfn(fn_kw), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"imeth_fail", fn_fail, METH_NOARGS, nullptr},
};
// Both halves of the mixed method share the name "mixed" but run different functions. The first
// item of the result tells which one was chosen: "kw" for the static half, "o" for the instance
// half.
PyMethodDef mixed_static_def = {"mixed", kwfn(fn_kw), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
                                "mixed static doc"};
PyMethodDef mixed_instance_def = {"mixed", fn_o, METH_O, "mixed instance doc"};
// An unbound method object of a definition without METH_STATIC.
PyMethodDef unbound_def = {"unbound_kw", kwfn(fn_kw), METH_VARARGS | METH_KEYWORDS, nullptr};

struct OwnerObject {
    PyObject_HEAD
};

// The lambda runs during static initialization and only fills in the structure. PyType_Ready
// follows in wrpPye_register_testhooks_objects, and until then tp_dict is null.
PyTypeObject owner_type = [] {
    PyTypeObject t;
    rzv::init_type_object(&t, "quarel.ruzuvud._wrpgen._interop._testhooks_objects.DescrOwner", sizeof(OwnerObject));
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_new = PyType_GenericNew;
    return t;
}();

// Takes over the reference to value whatever happens, so a call that creates a descriptor can be
// written straight into the argument list. A null value means that the creation failed and left
// its exception set. The dictionary holds its own reference, hence the release after both success
// and failure.
bool put(PyObject* dict, const char* key, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    int rc = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return rc == 0;
}

// Needs a readied owner_type, as PyType_Ready creates the dictionary written to here. The first
// failure ends the filling with the exception still set.
bool fill_owner() {
    PyObject* d = owner_type.tp_dict;
    PyTypeObject* o = &owner_type;
    if (!put(d, "FIELD", PyShDescr_NewStaticField(o, &field_def)) ||
        !put(d, "NODOC", PyShDescr_NewStaticField(o, &nodoc_field_def)) ||
        !put(d, "mixed", PyShDescr_NewMixedMethod(o, &mixed_static_def, &mixed_instance_def))) {
        return false;
    }
    for (PyMethodDef& def : smeth_defs) {
        if (!put(d, def.ml_name, PyShDescr_NewStaticMethod(o, &def))) {
            return false;
        }
    }
    for (PyMethodDef& def : imeth_defs) {
        if (!put(d, def.ml_name, PyShDescr_NewInstanceMethod(o, &def))) {
            return false;
        }
    }
    // The entries went into tp_dict directly and not through the type's setattr, so the
    // interpreter has to be told to drop cached attribute lookups for the type.
    PyType_Modified(o);
    return true;
}

// A null self makes the method object unbound. bound_method uses the same definition with an
// object, so the two differ in self alone.
PyObject* unbound_method(PyObject*, PyObject*) {
    return PyShCMethod_New(&owner_type, &unbound_def, nullptr);
}

// Any object is accepted as self. Nothing here checks that it is a DescrOwner.
PyObject* bound_method(PyObject*, PyObject* self) {
    return PyShCMethod_New(&owner_type, &unbound_def, self);
}

PyObject* descriptor_types(PyObject*, PyObject*) {
    return Py_BuildValue("(OOOOO)", &PyShFieldDescr_Type, &PyShStaticMethodDescr_Type,
                         &PyShInstanceMethodDescr_Type, &PyShMixMethodDescr_Type, &PyShCMethod_Type);
}

// ---- wrapper probes -----------------------------------------------------------------
//
// ClassProbe and StructProbe: wrapper types with the shared slots of the
// class and the struct family (repr included) and the host marker;
// FailingProbe: a class-family type whose tp_new fails.

PyObject* probe_new(PyTypeObject* type, PyObject*, PyObject*) {
    // PyType_GenericAlloc zeroes the memory, so a probe made by calling its type from Python
    // starts with a null handle.
    return type->tp_alloc(type, 0);
}

PyObject* failing_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_LookupError, "tp_new refused");
    return nullptr;
}

// Each family has its own get_type function, hence two tables. They become tp_methods, which
// PyType_Ready reads up to the null row.
PyMethodDef class_probe_methods[] = {
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef struct_probe_methods[] = {
    {"get_type", wrapClrStruct_get_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Runs during static initialization and returns the type by value, which works because it is not
// readied yet. The slots have to come from one family throughout: is_struct picks all of them
// together with the method table. The name should be a literal, as a type object keeps a pointer
// to its name and no copy.
PyTypeObject make_probe(const char* name, bool is_struct, newfunc tp_new) {
    PyTypeObject t;
    rzv::init_type_object(&t, name, sizeof(PyClrObject));
    t.tp_dealloc = is_struct ? wrapClrStruct_tp_dealloc : wrapClrObject_tp_dealloc;
    t.tp_hash = is_struct ? wrapClrStruct_hash : wrapClrObject_hash;
    t.tp_repr = is_struct ? wrapClrStruct_str : wrapClrObject_str;
    t.tp_richcompare = is_struct ? wrapClrStruct_tp_richcompare : wrapClrObject_tp_richcompare;
    t.tp_methods = is_struct ? struct_probe_methods : class_probe_methods;
    // Both families get the same tp_init. Calling a probe type from Python runs tp_new first and
    // then this slot, while a failing tp_new never reaches it.
    t.tp_init = wrapClrObject_tp_init_fault;
    t.tp_alloc = PyType_GenericAlloc;
    t.tp_new = tp_new;
    return t;
}

PyTypeObject class_probe = make_probe("quarel.ruzuvud._wrpgen._interop._testhooks_objects.ClassProbe", false, probe_new);
PyTypeObject struct_probe = make_probe("quarel.ruzuvud._wrpgen._interop._testhooks_objects.StructProbe", true, probe_new);
PyTypeObject failing_probe =
    make_probe("quarel.ruzuvud._wrpgen._interop._testhooks_objects.FailingProbe", false, failing_new);

bool ready_probes() {
    PyTypeObject* types[] = {&class_probe, &struct_probe, &failing_probe};
    for (PyTypeObject* t : types) {
        // PyType_Ready has to come first, since it creates the tp_dict that receives the marker.
        // The marker's value gives the family: Ellipsis for StructProbe, None for the two
        // class-family types.
        if (PyType_Ready(t) < 0 ||
            PyDict_SetItemString(t->tp_dict, "_quarel_clr_host", t == &struct_probe ? Py_Ellipsis : Py_None) < 0) {
            return false;
        }
        PyType_Modified(t);
    }
    return true;
}

// ---- slices --------------------------------------------------------------------------

PyObject* slice_unpack35(PyObject*, PyObject* slice) {
    if (!PySlice_Check(slice)) {
        PyErr_SetString(PyExc_TypeError, "a slice is required");
        return nullptr;
    }
    // The three values are filled in by the call and mean something only when it does not return a
    // negative number.
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PyShlSlice_Unpack35(slice, &start, &stop, &step) < 0) {
        return nullptr;
    }
    return Py_BuildValue("(nnn)", start, stop, step);
}

PyObject* slice_adjust35(PyObject*, PyObject* args) {
    Py_ssize_t length = 0, start = 0, stop = 0, step = 0;
    if (!PyArg_ParseTuple(args, "nnnn", &length, &start, &stop, &step)) {
        return nullptr;
    }
    // start and stop are passed by address and come back adjusted, while step goes in by value.
    // The result is therefore the new start, the new stop and the returned count, without the
    // step.
    Py_ssize_t count = PyShlSlice_AdjustIndices35(length, &start, &stop, step);
    return Py_BuildValue("(nnn)", start, stop, count);
}

PyObject* capacity_count(PyObject*, PyObject* arg) {
    // With an exception type given, PyNumber_AsSsize_t raises for an integer that is too large
    // instead of clipping it. -1 is also a valid number, so only a pending exception tells an
    // error from the argument -1.
    Py_ssize_t n = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLong(fn_interop_capacity_count(n));
}

// ---- interop converters and validity queries ------------------------------------------

struct KindHooks {
    const char* name;
    int (*convert)(PyObject*, VariantArg*);
    bool (*is_not_valid)(std::string&);
};

// Each row must pair the converter and the query of the same kind, because convert() and
// is_not_valid() find both through the one name.
const KindHooks kinds[] = {
    {"idisposable", wrpPye_conv_py_to_clr_idisposable, wrpPye_bltp_idisposable_is_not_valid},
    {"iter", wrpPye_conv_py_to_clr_iter, wrpPye_bltp_iter_is_not_valid},
    {"iterable", wrpPye_conv_py_to_clr_iterable, wrpPye_bltp_iterable_is_not_valid},
    {"icollection", wrpPye_conv_py_to_clr_icollection, wrpPye_bltp_icollection_is_not_valid},
    {"ilist", wrpPye_conv_py_to_clr_ilist, wrpPye_bltp_ilist_is_not_valid},
    {"array", wrpPye_conv_py_to_clr_array, wrpPye_bltp_array_is_not_valid},
    {"arrlist", wrpPye_conv_py_to_clr_arrlist, wrpPye_bltp_arrlist_is_not_valid},
    {"colbase", wrpPye_conv_py_to_clr_colbase, wrpPye_bltp_colbase_is_not_valid},
    {"rocolbase", wrpPye_conv_py_to_clr_rocolbase, wrpPye_bltp_rocolbase_is_not_valid},
    // converters of the generic module: two typed lists and the enumerable of Point
    {"list_A4A29720", wrpPygn_conv_py_to_clr_list_A4A29720, wrpPygn_bltp_A4A29720_list_is_not_valid},
    {"list_A2718E40", wrpPygn_conv_py_to_clr_list_A2718E40, wrpPygn_bltp_A2718E40_list_is_not_valid},
    {"iterable_D065E58A", wrpPygn_conv_py_to_clr_iterable_D065E58A,
     wrpPygn_bltp_D065E58A_iterable_is_not_valid},
};

const KindHooks* kind_named(const char* name) {
    for (const KindHooks& k : kinds) {
        // Whole names are compared, so "iter" does not stop at "iterable" or the other way round.
        // An unknown name leaves a ValueError and gives null, which callers pass on.
        if (std::strcmp(k.name, name) == 0) {
            return &k;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown kind '%s'", name);
    return nullptr;
}

// convert(kind, obj) -> (record kind, value): the object itself for
// Python-object records, else the handle as an int.
PyObject* convert(PyObject*, PyObject* args) {
    const char* name = nullptr;
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "sO", &name, &obj)) {
        return nullptr;
    }
    const KindHooks* k = kind_named(name);
    if (k == nullptr) {
        return nullptr;
    }
    // The kind starts at -1, so a converter that reports success without setting it shows up as -1
    // in the result.
    VariantArg out{-1, 0, nullptr};
    if (k->convert(obj, &out) != 1) {
        return nullptr;
    }
    // For these two kinds value points to a Python object, and "O" adds the reference that the
    // result tuple needs. For the others the pointer goes through uintptr_t to an unsigned number,
    // so a null handle reads as 0.
    if (out.kind == HK_PYOBJECT || out.kind == HK_PYSEQUENCE) {
        return Py_BuildValue("(iO)", out.kind, static_cast<PyObject*>(out.value));
    }
    return Py_BuildValue("(iK)", out.kind, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(out.value)));
}

// is_not_valid(kind) -> None, or the message the query reports.
PyObject* is_not_valid(PyObject*, PyObject* arg) {
    const char* name = PyUnicode_AsUTF8(arg);
    if (name == nullptr) {
        return nullptr;
    }
    const KindHooks* k = kind_named(name);
    if (k == nullptr) {
        return nullptr;
    }
    // This text is the mark for a query that wrote nothing. A usable kind must leave it alone,
    // which is checked below, while an unusable kind replaces it with its message.
    std::string message = "untouched";
    if (!k->is_not_valid(message)) {
        if (message != "untouched") {
            PyErr_SetString(PyExc_AssertionError, "a usable kind changed the message");
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    return PyUnicode_FromString(message.c_str());
}

// wrap(type, handle): fn_py_clr_type_generic_new (takes the handle over).
PyObject* wrap(PyObject*, PyObject* args) {
    PyObject* type = nullptr;
    unsigned long long handle = 0;
    // "O!" lets only type objects through. "K" converts without an overflow check, so -1 arrives
    // as a handle with all bits set. The type must be a wrapper type, which is not checked here.
    if (!PyArg_ParseTuple(args, "O!K", &PyType_Type, &type, &handle)) {
        return nullptr;
    }
    return fn_py_clr_type_generic_new(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)),
                                      reinterpret_cast<PyTypeObject*>(type));
}

// is_clr_instance(obj) -> None, 0 (class family) or 1 (struct family).
PyObject* is_clr_instance(PyObject*, PyObject* obj) {
    int kind = -1;
    // kind is used only after a true answer. An object that is no instance gives None and not a
    // number.
    if (!fn_is_this_module_clr_instance(obj, &kind)) {
        Py_RETURN_NONE;
    }
    return PyLong_FromLong(kind);
}

// repr_pending(obj) -> (repr or None, the exception pending afterwards):
// the repr slot called while a KeyError("earlier") is pending.
PyObject* repr_pending(PyObject*, PyObject* obj) {
    PyErr_SetString(PyExc_KeyError, "earlier");
    // The slot is called directly because PyObject_Repr must not be entered with an exception
    // pending. A repr that clears or replaces the earlier KeyError is seen in the second item of
    // the result.
    PyObject* r = Py_TYPE(obj)->tp_repr(obj);
    rzv::FetchedError pending;
    // The exception has to be taken out before the tuple is built. A function that returns a value
    // while an exception is pending makes the interpreter raise SystemError.
    pending.fetch();
    PyObject* result = Py_BuildValue("(OO)", r != nullptr ? r : Py_None,
                                     pending.value != nullptr ? pending.value : Py_None);
    // The tuple took its own reference through "O", so the one from tp_repr is released here. It
    // is null when the repr failed.
    Py_XDECREF(r);
    return result;
}

PyMethodDef functions[] = {
    {"unbound_method", unbound_method, METH_NOARGS, nullptr},
    {"bound_method", bound_method, METH_O, nullptr},
    {"descriptor_types", descriptor_types, METH_NOARGS, nullptr},
    {"slice_unpack35", slice_unpack35, METH_O, nullptr},
    {"slice_adjust35", slice_adjust35, METH_VARARGS, nullptr},
    {"capacity_count", capacity_count, METH_O, nullptr},
    {"convert", convert, METH_VARARGS, nullptr},
    {"is_not_valid", is_not_valid, METH_O, nullptr},
    {"wrap", wrap, METH_VARARGS, nullptr},
    {"is_clr_instance", is_clr_instance, METH_O, nullptr},
    {"repr_pending", repr_pending, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._interop._testhooks_objects", nullptr, -1, functions,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

int wrpPye_register_testhooks_objects(PyObject* interop) {
    // The types are static and outlive any module made here. A later call that finds the flag set
    // builds a new module around the same type objects.
    if (!(owner_type.tp_flags & Py_TPFLAGS_READY)) {
        if (PyType_Ready(&owner_type) < 0 || !fill_owner() || !ready_probes()) {
            return -1;
        }
    }
    PyObject* module = PyModule_Create2(&module_def, 1013);
    if (module == nullptr) {
        return -1;
    }
    const struct {
        const char* name;
        PyTypeObject* type;
    } types[] = {{"DescrOwner", &owner_type},
                 {"ClassProbe", &class_probe},
                 {"StructProbe", &struct_probe},
                 {"FailingProbe", &failing_probe}};
    for (const auto& t : types) {
        // PyModule_AddObject takes over a reference only when it succeeds. The extra reference is
        // for the module, and the failure path has to give it back.
        Py_INCREF(t.type);
        if (PyModule_AddObject(module, t.name, reinterpret_cast<PyObject*>(t.type)) < 0) {
            Py_DECREF(t.type);
            Py_DECREF(module);
            return -1;
        }
    }
    // On success interop owns the module, so it is not released afterwards. On failure the
    // reference is still held here.
    if (PyModule_AddObject(interop, "_testhooks_objects", module) < 0) {
        Py_DECREF(module);
        return -1;
    }
    return 0;
}
