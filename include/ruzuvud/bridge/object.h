// The shared object-protocol slots of every wrapper of a CLR object.
//
// Every wrapper instance has the PyClrObject layout (ruzuvud/bridge/records.h):
// the object header and one owned CLR handle.  Wrapper types point their
// slots at these functions:
//
//   slot            class and interface wrappers   struct wrappers
//   tp_dealloc      wrapClrObject_tp_dealloc       wrapClrStruct_tp_dealloc
//   tp_hash         wrapClrObject_hash             wrapClrStruct_hash
//   tp_repr         wrapClrObject_str              wrapClrStruct_str
//   tp_richcompare  wrapClrObject_tp_richcompare   wrapClrStruct_tp_richcompare
//   "get_type"      wrapClrObject_get_type         wrapClrStruct_get_type
//                   (METH_NOARGS, in the type's method table)
//   tp_init         wrapClrObject_tp_init_fault    (own init)
//     (types without a public constructor)
//
// The interop wrapper types of _wrpgen._interop use the class family.
// Wrappers are made from a CLR handle by fn_py_clr_type_generic_new, never by
// calling the type from Python.
#ifndef RUZUVUD_BRIDGE_OBJECT_H
#define RUZUVUD_BRIDGE_OBJECT_H

#include "ruzuvud/pycompat.h"
#include "ruzuvud/bridge/records.h"

// Releases the handle (class family: ExchangeHost::free_instance, struct
// family: ExchangeHost::free_struct) when it is not null, then frees the
// object through its type's tp_free.
void wrapClrObject_tp_dealloc(PyObject* self);
void wrapClrStruct_tp_dealloc(PyObject* self);

// The CLR hash code (ObjectHost), sign-extended; -1 becomes -2; -1 when the
// CLR call left an exception pending.
Py_hash_t wrapClrObject_hash(PyObject* self);
Py_hash_t wrapClrStruct_hash(PyObject* self);

// The CLR ToString text, or "<%s object at %p>" when the CLR gives none
// without raising.  A pending exception on entry is kept: it is pending
// again on return, and a failure of the CLR call meanwhile goes to the
// unraisable hook ("FormatCallbackException").
PyObject* wrapClrObject_str(PyObject* self);
PyObject* wrapClrStruct_str(PyObject* self);

// == and != through the CLR Equals; `other is self` answers without a CLR
// call; NotImplemented for other operators and for operands that are
// neither None nor CLR wrappers.
PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op);
PyObject* wrapClrStruct_tp_richcompare(PyObject* self, PyObject* other, int op);

// get_type(): the CLR Type of the object as the reflection sibling's Type
// wrapper.
PyObject* wrapClrObject_get_type(PyObject* self, PyObject* ignored);
PyObject* wrapClrStruct_get_type(PyObject* self, PyObject* ignored);

// tp_init of types without a public constructor: -1 with TypeError
// "type has no available constructor".
int wrapClrObject_tp_init_fault(PyObject* self, PyObject* args, PyObject* kwargs);

// A new object of `type`, a type of a fixed size that the collector does
// not track and whose tp_free is the object allocator's: zeroed, with one
// reference; or null with MemoryError.  The memory of wrappers of the plain
// layout freed lately is used again.
PyObject* fn_clr_wrapper_alloc(PyTypeObject* type);

// New wrapper of `type` holding `handle`, made through the type's tp_new
// (null arguments).  Takes ownership of the handle in every case: when
// tp_new fails the handle is released (ExchangeHost::free_instance) and null
// is returned with tp_new's exception.
PyObject* fn_py_clr_type_generic_new(void* handle, PyTypeObject* type);

// True for a wrapper of this module, recognised by its type's tp_dealloc:
// *kind = 0 for the class family, 1 for the struct family.  Any other
// object: false, *kind not written.  Does not look at the handle.
bool fn_is_this_module_clr_instance(PyObject* obj, int* kind);

// The handle field of an object known to have the PyClrObject layout.
static inline void* fn_clr_handle_of(PyObject* obj) {
    return reinterpret_cast<PyClrObject*>(obj)->handle;
}

#endif  // RUZUVUD_BRIDGE_OBJECT_H
