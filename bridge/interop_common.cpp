// What the untyped interop wrapper kinds share: binding, validity records,
// the common type slots, and the pieces of tp_new, the cast helpers and the
// converters.
#include "ruzuvud/bridge/interop.h"

#include <climits>

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/generated.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/host/missing_method.h"
#include "ruzuvud/modules.h"

// ---- binding ---------------------------------------------------------------------

bool PyHostPhBinding::set_method_ptr(const char* clr_class, const char* method, void** slot) {
    int rc = HostEnvironment::instance().try_create_delegate(assembly_name, clr_class, method, slot);
    if (rc != 0) {
        error_msg = missing_method_error_message(assembly_name, clr_class, method, rc);
        not_valid = true;
        return false;
    }
    return true;
}

void PyHostPhBinding::bind(const char* clr_class, std::initializer_list<RzvEntryPoint> entries) {
    assembly_name = ExchangeHost::get_instance().get_assembly_name();
    for (const RzvEntryPoint& e : entries) {
        if (!set_method_ptr(clr_class, e.name, e.slot)) {
            return;
        }
    }
}

// ---- validity ------------------------------------------------------------------------

PyHostState fn_make_interop_host_state(bool own_not_valid, const std::string& own_message,
                                       std::initializer_list<wrpPye_validity_query> referenced) {
    PyHostState state;
    if (own_not_valid) {
        state.invalid = true;
        state.message = own_message;
        return state;
    }
    for (wrpPye_validity_query query : referenced) {
        if (query(state.message)) {
            state.invalid = true;
            state.referenced_invalid = true;
            break;
        }
    }
    return state;
}

bool fn_query_host_state(const PyHostState& state, std::string& message) {
    if (state.invalid) {
        message = state.message;
    }
    return state.invalid;
}

bool fn_query_binding(bool not_valid, const std::string& error, std::string& message) {
    if (not_valid) {
        message = error;
    }
    return not_valid;
}

bool fn_check_host_state(const PyHostState& state) {
    if (!state.invalid) {
        return true;
    }
    PyErr_SetString(PyExc_TypeError, state.message.c_str());
    if (state.referenced_invalid) {
        PyShlErr_ChainFormat(PyExc_TypeError, "one or more refereced type is not initialized");
    }
    return false;
}

bool fn_interop_check_index(Py_ssize_t index) {
    if (index < INT32_MIN || index > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return false;
    }
    return true;
}

// ---- types -----------------------------------------------------------------------------

void fn_init_interop_type(PyTypeObject* type, const char* name, Py_ssize_t basicsize,
                          newfunc tp_new) {
    rzv::init_type_object(type, name, basicsize);
    type->tp_dealloc = wrapClrObject_tp_dealloc;
    type->tp_hash = wrapClrObject_hash;
    type->tp_richcompare = wrapClrObject_tp_richcompare;
    type->tp_init = wrapClrObject_tp_init_fault;
    type->tp_alloc = PyType_GenericAlloc;
    type->tp_new = tp_new;
}

PyObject* fn_interop_alloc(PyTypeObject* type) {
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj != nullptr) {
        reinterpret_cast<PyClrObject*>(obj)->handle = nullptr;
    }
    return obj;
}

// ---- cast helpers ------------------------------------------------------------------------

namespace {

void release(rzv_handle handle) {
    if (handle != nullptr) {
        ExchangeHost::get_instance().free_instance(handle);
    }
}

// A new wrapper of exactly `type` for the handle (None for null); takes the
// handle over.
PyObject* wrap_declared(rzv_handle handle, PyTypeObject* type) {
    if (handle == nullptr) {
        Py_RETURN_NONE;
    }
    return fn_py_clr_type_generic_new(handle, type);
}

}  // namespace

// A pending exception after the entry point fails the helper, whatever it
// answered; a written out-handle is released.
PyObject* fn_interop_type_of_result(int32_t, rzv_handle type) {
    if (PyErr_Occurred()) {
        release(type);
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

int fn_interop_cast_record(PyObject* x, VariantArg* record) {
    record->_align = 0;
    return rzv_gen_cast_arg_general(x, record, false);
}

PyObject* fn_interop_cast_none() {
    return PyShCastOpResult_New(0, nullptr);
}

PyObject* fn_interop_cast_result(int32_t status, rzv_handle handle, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        release(handle);
        return nullptr;
    }
    if (status == 0) {
        release(handle);
        return fn_interop_cast_none();
    }
    PyObject* wrapper = wrap_declared(handle, type);
    if (wrapper == nullptr) {
        if (PyErr_Occurred()) {
            return nullptr;
        }
        return PyShCastOpResult_New(status, nullptr);
    }
    PyObject* result = PyShCastOpResult_New(status, wrapper == Py_None ? nullptr : wrapper);
    Py_DECREF(wrapper);
    return result;
}

PyObject* rzv_interop_cast_from(PyObject*, PyObject*) {
    return fn_interop_cast_none();
}

int fn_interop_assignable_record(PyObject* x, VariantArg* record) {
    record->_align = 0;
    return rzv_gen_cast_arg_general(x, record, true);
}

PyObject* fn_interop_reinterpret_refused(PyObject* x, PyTypeObject* type) {
    PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(x)->tp_name,
                 type->tp_name);
    return nullptr;
}

bool fn_interop_reinterpret_handle(PyObject* x, rzv_handle* handle) {
    void* h = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(x, &h)) {
        PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                     Py_TYPE(x)->tp_name);
        return false;
    }
    *handle = h;
    return true;
}

PyObject* fn_interop_reinterpret_result(int32_t, rzv_handle handle, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        release(handle);
        return nullptr;
    }
    return wrap_declared(handle, type);
}

// ---- converter pieces -------------------------------------------------------------------------

int fn_interop_conv_interface_direct(PyObject* obj, VariantArg* out, PyTypeObject* type) {
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    if (Py_TYPE(obj) == type) {
        out->kind = HK_REFOBJ;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    int kind = 0;
    if (fn_is_this_module_clr_instance(obj, &kind) && fn_contains_additional_ifc_markattr(obj, type)) {
        out->kind = kind;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    return 0;
}

int fn_interop_conv_array_direct(PyObject* obj, VariantArg* out, PyTypeObject* type) {
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    if (PyObject_TypeCheck(obj, type)) {
        out->kind = HK_REFOBJ;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    return 0;
}

int fn_interop_conv_sequence_fallback(PyObject* obj, VariantArg* out) {
    if (PyList_Check(obj)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    PySequenceMethods* sq = Py_TYPE(obj)->tp_as_sequence;
    if (PySequence_Check(obj) && sq != nullptr && sq->sq_length != nullptr) {
        out->kind = HK_PYSEQUENCE;
        out->value = obj;
        return 1;
    }
    return 0;
}

int fn_interop_conv_refuse(PyObject* obj, const char* message) {
    PyErr_Format(PyExc_TypeError, message, Py_TYPE(obj)->tp_name);
    return 0;
}
