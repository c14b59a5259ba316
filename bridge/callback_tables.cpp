#include "ruzuvud/bridge/callbacks.h"

PyObject* fn_get_py_none() {
    return Py_NewRef(Py_None);
}

void fn_xinc_ref(PyObject* obj) {
    Py_XINCREF(obj);
}

void fn_xdec_ref(PyObject* obj) {
    Py_XDECREF(obj);
}

void* const m_py_obj_api_callbacks[RZV_OBJ_API_COUNT] = {
    reinterpret_cast<void*>(&fn_get_py_none),
    reinterpret_cast<void*>(&fn_xinc_ref),
    reinterpret_cast<void*>(&fn_xdec_ref),
};

namespace {

// The static tables.  Entries are filled in as their callbacks are built;
// an empty entry is a null pointer, so the arity stays fixed.
void* const m_py_read_callbacks[RZV_READ_TABLE_SIZE] = {};
void* const m_py_write_callbacks[RZV_WRITE_TABLE_SIZE] = {};
void* const m_py_buffer_callbacks[RZV_BUFFER_TABLE_SIZE] = {};
void* const m_py_tpo_api_callbacks[RZV_TPO_TABLE_SIZE] = {};
void* const m_py_iter_callbacks[RZV_ITER_TABLE_SIZE] = {};
void* const m_py_ucol_callbacks[RZV_UCOL_TABLE_SIZE] = {};
void* const m_py_olist_callbacks[RZV_OLIST_TABLE_SIZE] = {};
void* const m_py_oseq_callbacks[RZV_OSEQ_TABLE_SIZE] = {};
void* const m_py_rawio_callbacks[RZV_RAWIO_TABLE_SIZE] = {};

const rzv_callback_table m_all_py_wrapper_callbacks[RZV_STATIC_TABLE_COUNT] = {
    m_py_read_callbacks,  m_py_write_callbacks, m_py_buffer_callbacks,
    m_py_tpo_api_callbacks, m_py_iter_callbacks, m_py_ucol_callbacks,
    m_py_olist_callbacks, m_py_oseq_callbacks,  m_py_rawio_callbacks,
};

// One-entry reader tables of the typed collections, by element type.
void* const m_pygn_reader_slots[RZV_GENERIC_TABLE_COUNT][1] = {};

struct GenericTables {
    rzv_callback_table tables[RZV_GENERIC_TABLE_COUNT];
    GenericTables() {
        for (int i = 0; i < RZV_GENERIC_TABLE_COUNT; ++i) {
            tables[i] = m_pygn_reader_slots[i];
        }
    }
};

const GenericTables m_all_py_generic_callbacks;

}  // namespace

const rzv_callback_table* get_all_py_wrapper_callbacks() {
    return m_all_py_wrapper_callbacks;
}

const rzv_callback_table* get_all_pygn_generic_callbacks() {
    return m_all_py_generic_callbacks.tables;
}
