// Static-member descriptors and method objects of wrapped types.
//
// "quarel.ruzuvud._FieldDescrType"          static properties, fields, constants
// "quarel.ruzuvud._StaticMethodDescrType"   static methods
// "quarel.ruzuvud._InstanceMethodDescrType" instance methods added to types
//                                           built by other means (enumerations)
// "quarel.ruzuvud._MixMethodDescrType"      a name that is a static and an
//                                           instance method at once
// "quarel.ruzuvud._MethodObjectType"        the callable objects they hand out
//
// Module construction stores descriptors made by the constructors below in
// type dictionaries.  Only _FieldDescrType and _MixMethodDescrType are
// readied and added to the root module (which does so first of all).
#ifndef RUZUVUD_BRIDGE_DESCRIPTORS_H
#define RUZUVUD_BRIDGE_DESCRIPTORS_H

#include "ruzuvud/pycompat.h"

extern PyTypeObject PyShFieldDescr_Type;
extern PyTypeObject PyShStaticMethodDescr_Type;
extern PyTypeObject PyShInstanceMethodDescr_Type;
extern PyTypeObject PyShMixMethodDescr_Type;
extern PyTypeObject PyShCMethod_Type;

// Each returns a new reference (tracked by the garbage collector), or null
// with an exception set.  The definitions are static data, never owned.
PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* def);
PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* def);
PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* def);
PyObject* PyShDescr_NewMixedMethod(PyTypeObject* owner, PyMethodDef* static_def,
                                   PyMethodDef* instance_def);
// A method object: bound ("linked") when self is not null or the definition
// has METH_STATIC (called with a null self), unbound otherwise.
PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* def, PyObject* self);

#endif  // RUZUVUD_BRIDGE_DESCRIPTORS_H
