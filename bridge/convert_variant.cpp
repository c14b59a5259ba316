// Object parameters (any Python value classified into a VariantArg), the
// handle converters of CLR wrappers, nullable and by-reference parameters,
// and the reader of a Python list's element handed to the CLR side (the
// by-reference converter and the list callbacks read through it).
#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/bridge/object.h"
#include "std_types.h"

namespace {

int classify(int kind, VariantArg* out) {
    out->kind = kind;
    return 1;
}

// A CLR wrapper with a handle: one of this module's, or a sibling's whose
// type carries the host marker (never an object of a class statement).
int classify_wrapper(PyObject* obj, VariantArg* out) {
    int kind = 0;
    if ((fn_is_this_module_clr_instance(obj, &kind) || fn_is_instance_has_host_markattr(obj, &kind)) &&
        fn_clr_handle_of(obj) != nullptr) {
        out->kind = kind == 0 ? VK_CLR_OBJECT : VK_CLR_VALUE;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    PyErr_SetString(PyExc_TypeError, "unknown variant type");
    return 0;
}

}  // namespace

// The tests run in this order for every value, a wrapper of this module
// included: the standard classes are imported and tested before the
// wrappers' own test, so that a failing import, or a class put in a
// standard class's place that claims a wrapper, decides for it too.
int fn_conv_py_variant_to_clr_variant(PyObject* obj, VariantArg* out) {
    out->value = obj;
    if (obj == Py_None) {
        return classify(VK_NONE, out);
    }
    if (PyBool_Check(obj)) {
        return classify(VK_BOOL, out);
    }
    const int is_int = PyShLong_Check(obj);
    if (is_int < 0) {
        return 0;
    }
    if (is_int > 0) {
        return classify(VK_INT, out);
    }
    if (PyFloat_Check(obj)) {
        return classify(VK_FLOAT, out);
    }
    int is = rzv_std_is_instance(obj, &rzv_std_decimal_tuple_type);
    if (is != 0) {
        return is > 0 ? classify(VK_DECIMAL_TUPLE, out) : 0;
    }
    is = rzv_std_is_instance(obj, &rzv_std_decimal_type);
    if (is != 0) {
        return is > 0 ? classify(VK_DECIMAL, out) : 0;
    }
    is = rzv_std_is_uuid(obj);
    if (is != 0) {
        return is > 0 ? classify(VK_UUID, out) : 0;
    }
    const int date_kind = rzv_std_datetime_kind(obj);
    if (date_kind != 0) {
        return date_kind > 0 ? classify(date_kind, out) : 0;
    }
    if (PyUnicode_Check(obj)) {
        return classify(VK_STR, out);
    }
    if ((PyBytes_Check(obj) || PyByteArray_Check(obj) || PyMemoryView_Check(obj)) &&
        Py_TYPE(obj)->tp_as_buffer != nullptr && Py_TYPE(obj)->tp_as_buffer->bf_getbuffer != nullptr) {
        return classify(VK_BYTES, out);
    }
    if (PyList_CheckExact(obj)) {
        return classify(VK_LIST, out);
    }
    if (PyTuple_CheckExact(obj)) {
        return classify(VK_TUPLE, out);
    }
    return classify_wrapper(obj, out);
}

bool fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* obj, void** out) {
    if (!fn_is_refobj_has_host_markattr(obj)) {
        return false;
    }
    *out = fn_clr_handle_of(obj);
    return true;
}

bool fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* obj, VariantArg* out) {
    int kind = 0;
    if (!fn_is_instance_has_host_markattr(obj, &kind)) {
        return false;
    }
    out->kind = kind;
    out->value = fn_clr_handle_of(obj);
    return true;
}

bool fn_conv_py_obj_to_clr_gen_handle(PyObject* obj, VariantArg* out) {
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return true;
    }
    return fn_conv_py_obj_to_clr_gen_not_null_handle(obj, out);
}

int fn_conv_py_nullable_to_clr_nullable(PyObject* obj, PyNullableArg* arg) {
    if (obj == Py_None) {
        return 1;
    }
    if (arg->converter(obj, arg->target) != 1) {
        return 0;
    }
    arg->has_value = 1;
    return 1;
}

PyObject* fn_py_return_none() {
    return Py_NewRef(Py_None);
}

int32_t fn_read_list_item(PyObject* list, int32_t index, int (*convert)(PyObject*, void*),
                          void* target) {
    // An instance test, an __index__ or a finalizer run by the conversion
    // may take the element out of the list and free it: the reader holds
    // its own reference.
    PyObject* item = PyList_GetItemRef(list, index);
    if (item == nullptr) {
        return PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
    }
    int32_t rc = convert(item, target) == 1 ? 0 : -1;
    // Only the element's identity is compared: no Python code runs here.
    if (rc == 0 && (index >= PyList_GET_SIZE(list) || PyList_GET_ITEM(list, index) != item)) {
        PyErr_SetString(PyExc_RuntimeError, "list changed while its element was read");
        rc = -1;
    }
    Py_DECREF(item);
    return rc;
}

int fn_conv_py_parbyref_to_clr_parbyref(PyObject* obj, PyParamByRef* ref) {
    if (!PyList_CheckExact(obj)) {
        PyErr_Format(PyExc_TypeError,
                     "argument should be empty list or list contains default value, not '%.200s'",
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    ref->list = obj;
    if (PyList_GET_SIZE(obj) == 0) {
        return 1;
    }
    // Only compared with None: no Python code runs while it is borrowed.
    PyObject* first = PyList_GET_ITEM(obj, 0);
    if (first == Py_None) {
        return 1;
    }
    // read as a list's element handed to the CLR side: held while the
    // converter runs Python code, and refused when the list no longer holds
    // it, since the target may point at it
    return fn_read_list_item(obj, 0, ref->converter, ref->target) == 0 ? 1 : 0;
}

int fn_push_parbyref_outvalue(PyObject* list, PyObject* value) {
    if (!PyList_Check(list)) {
        PyErr_BadInternalCall();
        return -1;
    }
    if (PyList_GET_SIZE(list) > 0) {
        // PyList_SetItem takes a reference even when it fails; on failure
        // the caller's stays the caller's.
        Py_INCREF(value);
        if (PyList_SetItem(list, 0, value) < 0) {
            return -1;
        }
        Py_DECREF(value);
        return 0;
    }
    if (PyList_Append(list, value) < 0) {
        return -1;
    }
    Py_DECREF(value);
    return 0;
}

bool PyShlObject_HasLength(PyObject* obj) {
    const PyTypeObject* t = Py_TYPE(obj);
    return (t->tp_as_sequence != nullptr && t->tp_as_sequence->sq_length != nullptr) ||
           (t->tp_as_mapping != nullptr && t->tp_as_mapping->mp_length != nullptr);
}

bool PyShlObject_HasIter(PyObject* obj) {
    return Py_TYPE(obj)->tp_iter != nullptr || PySequence_Check(obj);
}
