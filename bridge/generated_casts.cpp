// The runtime of generated wrapper code: the cast helpers (`_type_of`,
// `_cast_to`, `_cast_from`, `_reinterpret_obj`, `_cast_as`, `_is_assignable`)
// and the to-CLR converters of wrapped classes, structs and interfaces.
#include "ruzuvud/bridge/generated.h"

#include "ruzuvud/seams.h"
#include "generated_internal.h"

using namespace rzv_gen_internal;

// ---- cast helpers -------------------------------------------------------------------

int rzv_gen_cast_arg_general(PyObject* obj, VariantArg* record, bool not_null) {
    if (obj == Py_None) {
        if (not_null) {
            return 0;
        }
        record->kind = HK_REFOBJ;
        record->value = nullptr;
        return 1;
    }
    int kind = 0;
    if (!fn_is_instance_has_host_markattr(obj, &kind)) {
        return 0;
    }
    if (is_empty_wrapper(obj)) {
        no_clr_object(obj);
        return -1;
    }
    record->kind = kind;
    record->value = fn_clr_handle_of(obj);
    return 1;
}

int rzv_gen_cast_arg_reference(PyObject* obj, void** handle) {
    if (!fn_is_refobj_has_host_markattr(obj)) {
        return 0;
    }
    if (is_empty_wrapper(obj)) {
        no_clr_object(obj);
        return -1;
    }
    *handle = fn_clr_handle_of(obj);
    return 1;
}

PyObject* rzv_gen_cast_none() {
    return PyShCastOpResult_New(0, nullptr);
}

PyObject* rzv_gen_cast_result(int32_t status, void* handle, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    if (status == 0) {
        release_handle(handle, false);
        return rzv_gen_cast_none();
    }
    return cast_with(status, rzv_gen_handle_to_py(handle, type));
}

PyObject* rzv_gen_type_of_result(int32_t rc, void* type_handle) {
    if (PyErr_Occurred()) {
        release_handle(type_handle, false);
        return nullptr;
    }
    if (rc == 0) {
        // a failure the CLR side did not explain is still a failure, not
        // the null Type (a handle written anyway is not ours to keep)
        release_handle(type_handle, false);
        PyErr_Format(PyExc_RuntimeError, "the CLR call failed without an exception (status %d)",
                     static_cast<int>(rc));
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type_handle);
}

PyObject* rzv_gen_assignable_result(int32_t rc) {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyBool_FromLong(rc != 0);
}

int rzv_gen_reinterpret_arg(PyObject* obj, void** handle) {
    if (wrpPyl_trancaps_py_to_clr_359C4ED8_Object(obj, handle)) {
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                 Py_TYPE(obj)->tp_name);
    return 0;
}

PyObject* rzv_gen_reinterpret_result(int32_t rc, PyObject* obj, void* handle, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    if (rc == 0) {
        // no reinterpretation exists: a failure, even when the CLR side said
        // nothing more (a handle written anyway is not ours to keep)
        release_handle(handle, false);
        return rzv_gen_reinterpret_refused(obj, type);
    }
    return rzv_gen_handle_to_py(handle, type);
}

PyObject* rzv_gen_reinterpret_refused(PyObject* obj, PyTypeObject* type) {
    PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'",
                 Py_TYPE(obj)->tp_name, type->tp_name);
    return nullptr;
}

int rzv_gen_cast_from_arg(PyObject* obj, void** type_handle) {
    if (wrpPyl_trancaps_py_to_clr_C08ECFAB_Type(obj, type_handle)) {
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "_cast_from() expects a .Net Type argument, got a %.100s object",
                 Py_TYPE(obj)->tp_name);
    return 0;
}

PyObject* rzv_gen_cast_from_result(int32_t status, void* handle) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    if (status == 0) {
        release_handle(handle, false);
        return rzv_gen_cast_none();
    }
    return cast_with(status, wrpPyl_convcaps_clr_to_py_359C4ED8_Object(handle));
}

PyObject* rzv_gen_cast_from_none(PyObject*, PyObject*) {
    return rzv_gen_cast_none();
}

// ---- converters of wrapped types -------------------------------------------------------

// Out of line, so that the test build's seam reaches the converters that
// generated code instantiates: there a yes can come with an exception
// (seam "assignable.yes"), as from a CLR side that failed after answering.
int fn_assignable_answer(int32_t answer) {
    if (answer == 0) {
        PyErr_Clear();
        return 0;
    }
    (void)RZV_SEAM("assignable.yes");
    return PyErr_Occurred() != nullptr ? -1 : 1;
}

int rzv_gen_class_to_clr(PyObject* obj, void** out, PyTypeObject* type, const char* name,
                         rzv_gen_invalidate_fn invalidate, int32_t (*is_assignable)(void*)) {
    if (obj == Py_None) {
        *out = nullptr;
        return 1;
    }
    if (PyObject_TypeCheck(obj, type)) {
        if (!rzv_gen_has_handle(obj)) {
            return 0;
        }
        *out = fn_clr_handle_of(obj);
        return 1;
    }
    void* handle = nullptr;
    const int rc = rzv_gen_cast_arg_reference(obj, &handle);
    if (rc < 0) {
        return 0;
    }
    if (rc > 0) {
        if (invalidate()) {
            return 0;
        }
        const int answer = fn_assignable_answer(is_assignable(handle));
        if (answer < 0) {
            return 0;
        }
        if (answer > 0) {
            *out = handle;
            return 1;
        }
    }
    return refuse(obj, name);
}

// The slow path shared by the struct and interface converters: another
// CLR wrapper is accepted when the type is valid and the CLR side says it is
// assignable; anything else is refused.
static int assignable_to_clr(PyObject* obj, VariantArg* out, const char* name,
                             rzv_gen_invalidate_fn invalidate,
                             int32_t (*is_assignable)(const VariantArg*)) {
    VariantArg record = {0, 0, nullptr};
    const int rc = rzv_gen_cast_arg_general(obj, &record, true);
    if (rc < 0) {
        return 0;
    }
    if (rc > 0) {
        if (invalidate()) {
            return 0;
        }
        const int answer = fn_assignable_answer(is_assignable(&record));
        if (answer < 0) {
            return 0;
        }
        if (answer > 0) {
            *out = record;
            return 1;
        }
    }
    return refuse(obj, name);
}

int rzv_gen_struct_to_clr(PyObject* obj, VariantArg* out, PyTypeObject* type, const char* name,
                          rzv_gen_invalidate_fn invalidate,
                          int32_t (*is_assignable)(const VariantArg*)) {
    if (Py_TYPE(obj) == type) {
        if (!rzv_gen_has_handle(obj)) {
            return 0;
        }
        out->kind = HK_VALUE;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    return assignable_to_clr(obj, out, name, invalidate, is_assignable);
}

int rzv_gen_interface_to_clr(PyObject* obj, VariantArg* out, PyTypeObject* type,
                             const char* name, rzv_gen_invalidate_fn invalidate,
                             int32_t (*is_assignable)(const VariantArg*)) {
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    int kind = 0;
    if (Py_TYPE(obj) == type ||
        (fn_is_this_module_clr_instance(obj, &kind) && fn_contains_additional_ifc_markattr(obj, type))) {
        if (!rzv_gen_has_handle(obj)) {
            return 0;
        }
        out->kind = Py_TYPE(obj) == type ? HK_REFOBJ : kind;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    return assignable_to_clr(obj, out, name, invalidate, is_assignable);
}

PyObject* rzv_gen_handle_to_py(void* handle, PyTypeObject* type) {
    if (handle == nullptr) {
        Py_RETURN_NONE;
    }
    return fn_py_clr_type_generic_new(handle, type);
}
