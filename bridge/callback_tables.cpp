#include "ruzuvud/bridge/callbacks.h"

#include "ruzuvud/bridge/callback_lock.h"

// The typed element-reader tables, by position (generated with the typed
// arrays, wrpgen/generic/arrays.cpp).
extern const rzv::CallbackTable m_all_py_generic_callbacks[RZV_GENERIC_TABLE_COUNT];

PyObject* fn_get_py_none() {
    return Py_NewRef(Py_None);
}

void fn_xinc_ref(PyObject* obj) {
    Py_XINCREF(obj);
}

void fn_xdec_ref(PyObject* obj) {
    Py_XDECREF(obj);
}

// Each takes the interpreter lock when its thread lacks it (a reference
// released on a CLR thread).
const rzv::CallbackEntry m_py_obj_api_callbacks[RZV_OBJ_API_COUNT] = {
    rzv::locked_entry<&fn_get_py_none>(),
    rzv::locked_entry<&fn_xinc_ref>(),
    rzv::locked_entry<&fn_xdec_ref>(),
};

namespace {

const rzv::CallbackTable m_all_py_wrapper_callbacks[RZV_STATIC_TABLE_COUNT] = {
    m_py_read_callbacks,  m_py_write_callbacks, m_py_buffer_callbacks,
    m_py_tpo_api_callbacks, m_py_iter_callbacks, m_py_ucol_callbacks,
    m_py_olist_callbacks, m_py_oseq_callbacks,  m_py_rawio_callbacks,
};

}  // namespace

const rzv::CallbackTable* get_all_py_wrapper_callbacks() {
    return m_all_py_wrapper_callbacks;
}

const rzv::CallbackTable* get_all_pygn_generic_callbacks() {
    return m_all_py_generic_callbacks;
}
