// The runtime of generated wrapper code (ruzuvud/bridge/generated.h): the
// generated objects: host binding classes, instances and their shared slots,
// parameters, element access and results.  Argument reading and overload
// groups, the cast helpers and converters, the enumerations, module
// construction and the waits have files of their own (generated_calls.cpp,
// generated_casts.cpp, generated_enums.cpp, generated_modules.cpp,
// waits.cpp).
#include "ruzuvud/bridge/generated.h"

#include <new>

#include "ruzuvud/bridge/slice.h"
#include "ruzuvud/host/missing_method.h"
#include "generated_internal.h"

using namespace rzv_gen_internal;

namespace {
PyObject* fallback_repr(PyObject* self) {
    return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
}

PyObject* identity_compare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool same = self == other;
    return Py_NewRef((same == (op == Py_EQ)) ? Py_True : Py_False);
}
}  // namespace

// ---- host binding classes ----------------------------------------------------

bool rzv_gen_set_method_ptr(HostEnvironment& environment, const char* assembly,
                            const char* clr_class, const char* name, void** slot, bool& failed,
                            std::string& message) {
    const int code = environment.try_create_delegate(assembly, clr_class, name, slot);
    if (code == 0) {
        return true;
    }
    message = missing_method_error_message(assembly, clr_class, name, code);
    failed = true;
    return false;
}

// ---- instances ---------------------------------------------------------------

bool rzv_gen_has_handle(PyObject* self) {
    if (fn_clr_handle_of(self) != nullptr) {
        return true;
    }
    no_clr_object(self);
    return false;
}

PyObject* rzv_gen_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (type->tp_alloc != PyType_GenericAlloc || PyType_IS_GC(type) || type->tp_itemsize != 0 ||
        type->tp_free != PyObject_Free) {
        return PyType_GenericNew(type, args, kwargs);
    }
    // what the generic allocation does for such a type, without its general
    // steps
    return fn_clr_wrapper_alloc(type);
}

int rzv_gen_store_new_handle(PyObject* self, void* handle, bool value_type) {
    if (PyErr_Occurred()) {
        release_handle(handle, value_type);
        return -1;
    }
    PyClrObject* o = reinterpret_cast<PyClrObject*>(self);
    void* earlier = o->handle;
    o->handle = handle;
    release_handle(earlier, value_type);
    return 0;
}

int rzv_gen_refuse_delete() {
    PyErr_SetString(PyExc_TypeError, "can't delete a property of a CLR object");
    return -1;
}

PyObject* rzv_gen_object_repr(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrObject_str(self) : fallback_repr(self);
}

PyObject* rzv_gen_struct_repr(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrStruct_str(self) : fallback_repr(self);
}

Py_hash_t rzv_gen_object_hash(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrObject_hash(self) : _Py_HashPointer(self);
}

Py_hash_t rzv_gen_struct_hash(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrStruct_hash(self) : _Py_HashPointer(self);
}

PyObject* rzv_gen_object_richcompare(PyObject* self, PyObject* other, int op) {
    if (fn_clr_handle_of(self) == nullptr || is_empty_wrapper(other)) {
        return identity_compare(self, other, op);
    }
    return wrapClrObject_tp_richcompare(self, other, op);
}

PyObject* rzv_gen_struct_richcompare(PyObject* self, PyObject* other, int op) {
    if (fn_clr_handle_of(self) == nullptr || is_empty_wrapper(other)) {
        return identity_compare(self, other, op);
    }
    return wrapClrStruct_tp_richcompare(self, other, op);
}

PyObject* rzv_gen_object_get_type(PyObject* self, PyObject* ignored) {
    return rzv_gen_has_handle(self) ? wrapClrObject_get_type(self, ignored) : nullptr;
}

PyObject* rzv_gen_struct_get_type(PyObject* self, PyObject* ignored) {
    return rzv_gen_has_handle(self) ? wrapClrStruct_get_type(self, ignored) : nullptr;
}

PyObject* rzv_gen_disposable_exit(PyObject* self, PyObject* args) {
    return rzv_gen_has_handle(self) ? wrpPye_bltp_idisposable_exit(self, args) : nullptr;
}

void rzv_gen_init_type(PyTypeObject* type, const char* name, RzvGenTypeKind family) {
    rzv::init_type_object(type, name, sizeof(PyClrObject));
    if (family == RZV_GEN_STRUCT_FAMILY) {
        type->tp_dealloc = wrapClrStruct_tp_dealloc;
        type->tp_repr = rzv_gen_struct_repr;
        type->tp_hash = rzv_gen_struct_hash;
        type->tp_richcompare = rzv_gen_struct_richcompare;
    } else {
        type->tp_dealloc = wrapClrObject_tp_dealloc;
        type->tp_repr = rzv_gen_object_repr;
        type->tp_hash = rzv_gen_object_hash;
        type->tp_richcompare = rzv_gen_object_richcompare;
    }
    type->tp_alloc = PyType_GenericAlloc;
}

// ---- parameters ------------------------------------------------------------------

int rzv_gen_conv_py_to_clr_writable_bytes(PyObject* obj, PyBytesArgBuilder* builder) {
    // The byte[] converter's refusals come first; of what it takes, only a
    // buffer the CLR may write into is kept.
    if (!fn_conv_py_bytes_to_clr_bytes(obj, builder)) {
        return 0;
    }
    if (obj != Py_None && builder->get_view()->readonly) {
        PyErr_Format(PyExc_TypeError, "argument must be read-write bytes-like object, not '%s'",
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    return 1;
}

// ---- element access ------------------------------------------------------------

namespace {

// One element by "btp_SqGetItem" (or the unchecked form): status 2 is
// IndexError, another failure the error the CLR side left pending or, when
// it left none, a SystemError of its own.
PyObject* item_at(void* handle, Py_ssize_t index, rzv_gen_item_fn get,
                  rzv_gen_item_convert_fn convert) {
    if (index < INT32_MIN || index > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return nullptr;
    }
    PyObjectOutArg out = {nullptr, 0};
    const int32_t status = get(handle, static_cast<int32_t>(index), &out);
    if (status == 0 && !PyErr_Occurred()) {
        return convert(out);
    }
    if (out.handle != nullptr) {
        ExchangeHost::get_instance().free_instance(out.handle);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    } else {
        PyErr_Format(PyExc_SystemError, "reading the element at %zi failed (status %d)", index,
                     static_cast<int>(status));
    }
    return nullptr;
}

}  // namespace

PyObject* rzv_gen_items_sq_item(PyObject* self, Py_ssize_t index, const RzvGenItems& items) {
    if (!rzv_gen_has_handle(self)) {
        return nullptr;
    }
    return item_at(fn_clr_handle_of(self), index, items.get, items.convert);
}

PyObject* rzv_gen_items_mp_subscript(PyObject* self, PyObject* key, const RzvGenItems& items) {
    if (!rzv_gen_has_handle(self)) {
        return nullptr;
    }
    void* const handle = fn_clr_handle_of(self);
    const int32_t length = items.length(handle);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (index == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (index < 0) {
            index += length;
        }
        return item_at(handle, index, items.get, items.convert);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0;
        Py_ssize_t stop = 0;
        Py_ssize_t step = 0;
        if (rzv::slice_unpack(key, &start, &stop, &step) < 0) {
            return nullptr;
        }
        const Py_ssize_t count = rzv::slice_adjust(length, &start, &stop, step);
        PyObject* list = PyList_New(count > 0 ? count : 0);
        if (list == nullptr) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            // the unchecked read's status counts as the checked one's
            PyObject* element = item_at(handle, start + i * step, items.get_nocheck, items.convert);
            if (element == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, i, element);
        }
        return list;
    }
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
}

int rzv_gen_conv_py_to_clr_filemode(PyObject* obj, int32_t* value) {
    if (wrpPyl_convcaps_py_to_clr_54938D61_FileMode == nullptr) {
        PyErr_SetString(PyExc_SystemError, "the FileMode converter is not loaded");
        return 0;
    }
    return wrpPyl_convcaps_py_to_clr_54938D61_FileMode(obj, value);
}

// ---- results -------------------------------------------------------------------

PyObject* rzv_gen_void_result() {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* rzv_gen_object_result(PyObject* result) {
    if (PyErr_Occurred()) {
        Py_XDECREF(result);
        return nullptr;
    }
    if (result == nullptr) {
        Py_RETURN_NONE;
    }
    return result;
}

PyObject* rzv_gen_handle_result(void* handle, PyObject* (*to_py)(void*)) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    return to_py(handle);
}

void rzv_gen_release_record(const PyObjectOutArg& record) {
    release_handle(record.handle, false);
}

void rzv_gen_release_record(const PyCollectionArg& record) {
    if (record.kind == HK_REFOBJ || record.kind == HK_VALUE) {
        release_handle(record.value, false);
    }
}

PyObject* rzv_gen_interface_result(const PyObjectOutArg& record,
                                   PyObject* (*to_py)(const PyObjectOutArg&)) {
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return to_py(record);
}

PyObject* rzv_gen_stream_result(const PyCollectionArg& record) {
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return wrpPye_conv_clr_to_py_stream(record);
}
