// What the runtime of generated wrapper code shares between its files:
// giving a CLR handle back, the refusal of a wrapper without an object, the
// result of a cast and the refusal of a converter.
#ifndef RUZUVUD_BRIDGE_GENERATED_INTERNAL_H
#define RUZUVUD_BRIDGE_GENERATED_INTERNAL_H

#include "ruzuvud/bridge/generated.h"

namespace rzv_gen_internal {

inline void release_handle(void* handle, bool value_type) {
    if (handle == nullptr) {
        return;
    }
    if (value_type) {
        ExchangeHost::get_instance().free_struct(handle);
    } else {
        ExchangeHost::get_instance().free_instance(handle);
    }
}

inline PyObject* no_clr_object(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object holds no CLR object", Py_TYPE(obj)->tp_name);
    return nullptr;
}

// A wrapper of this module whose handle is null.
inline bool is_empty_wrapper(PyObject* obj) {
    int kind = 0;
    return fn_is_this_module_clr_instance(obj, &kind) && fn_clr_handle_of(obj) == nullptr;
}

// (status, obj) for a new reference `obj` (None or null: no object).
inline PyObject* cast_with(int32_t status, PyObject* obj) {
    if (obj == nullptr) {
        return PyErr_Occurred() ? nullptr : PyShCastOpResult_New(status, nullptr);
    }
    PyObject* result = PyShCastOpResult_New(status, obj == Py_None ? nullptr : obj);
    Py_DECREF(obj);
    return result;
}

// The converters' refusal: 0 with TypeError "can't build <name> value from
// '<type>'".
inline int refuse(PyObject* obj, const char* name) {
    return rzv_refuse_value(name, Py_TYPE(obj)->tp_name);
}

}  // namespace rzv_gen_internal

#endif  // RUZUVUD_BRIDGE_GENERATED_INTERNAL_H
