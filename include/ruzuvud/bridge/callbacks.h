// The callback tables handed to the CLR side at start-up.  Order and arity of
// every table are part of the contract with the CLR side.
#ifndef RUZUVUD_BRIDGE_CALLBACKS_H
#define RUZUVUD_BRIDGE_CALLBACKS_H

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"

PyObject* fn_get_py_none();
void fn_xinc_ref(PyObject* obj);
void fn_xdec_ref(PyObject* obj);

// get None, xincref, xdecref.
extern void* const m_py_obj_api_callbacks[RZV_OBJ_API_COUNT];

// Nine static tables: read, write, buffer, type object, iterator, untyped
// collection, Python list, Python sequence, raw I/O.
const rzv_callback_table* get_all_py_wrapper_callbacks();
// 117 one-entry tables of typed element readers.
const rzv_callback_table* get_all_pygn_generic_callbacks();

#endif  // RUZUVUD_BRIDGE_CALLBACKS_H
