// The callback tables handed to the CLR side at start-up.  Order and arity of
// every table are part of the contract with the CLR side.
#ifndef RUZUVUD_BRIDGE_CALLBACKS_H
#define RUZUVUD_BRIDGE_CALLBACKS_H

#include "ruzuvud/pycompat.h"
#include "ruzuvud/callback_entry.h"
#include "ruzuvud/clr_abi.h"

PyObject* fn_get_py_none();
void fn_xinc_ref(PyObject* obj);
void fn_xdec_ref(PyObject* obj);

// get None, xincref, xdecref.
extern const rzv::CallbackEntry m_py_obj_api_callbacks[RZV_OBJ_API_COUNT];

// The static tables, each defined beside its callbacks.  Every entry of a
// table is given (an entry has no null form), so that the arity stays fixed.
extern const rzv::CallbackEntry m_py_read_callbacks[RZV_READ_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_write_callbacks[RZV_WRITE_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_buffer_callbacks[RZV_BUFFER_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_tpo_api_callbacks[RZV_TPO_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_iter_callbacks[RZV_ITER_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_ucol_callbacks[RZV_UCOL_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_olist_callbacks[RZV_OLIST_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_oseq_callbacks[RZV_OSEQ_TABLE_SIZE];
extern const rzv::CallbackEntry m_py_rawio_callbacks[RZV_RAWIO_TABLE_SIZE];

// Writers of the Python list table that wrap a CLR handle in an interop
// wrapper type (new reference, or null with an exception set).
PyObject* fn_clbk_olist_write_clr_ilist(void* handle);
PyObject* fn_clbk_olist_write_clr_arrlist(void* handle);
PyObject* fn_clbk_olist_write_clr_array(void* handle);

// Nine static tables: read, write, buffer, type object, iterator, untyped
// collection, Python list, Python sequence, raw I/O.
const rzv::CallbackTable* get_all_py_wrapper_callbacks();
// 117 one-entry tables of typed element readers.
const rzv::CallbackTable* get_all_pygn_generic_callbacks();

#endif  // RUZUVUD_BRIDGE_CALLBACKS_H
