// Slice unpacking and adjusting, used by every slicing operation of the
// module.  The builds for interpreters before 3.7 use the module's own
// functions (the semantics of PySlice_Unpack and PySlice_AdjustIndices);
// later builds use the interpreter's.
#ifndef RUZUVUD_BRIDGE_SLICE_H
#define RUZUVUD_BRIDGE_SLICE_H

#include "ruzuvud/pycompat.h"

// start, stop and step of a slice object: 0, or -1 with an exception set.
int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step);
// Clips start and stop to `length` in place; the number of elements the
// slice selects.  step is neither 0 nor below -PY_SSIZE_T_MAX.
Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop,
                                      Py_ssize_t step);

namespace rzv {

static inline int slice_unpack(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop,
                               Py_ssize_t* step) {
#if PY_VERSION_HEX < 0x03070000
    return PyShlSlice_Unpack35(slice, start, stop, step);
#else
    return PySlice_Unpack(slice, start, stop, step);
#endif
}

static inline Py_ssize_t slice_adjust(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop,
                                      Py_ssize_t step) {
#if PY_VERSION_HEX < 0x03070000
    return PyShlSlice_AdjustIndices35(length, start, stop, step);
#else
    return PySlice_AdjustIndices(length, start, stop, step);
#endif
}

}  // namespace rzv

#endif  // RUZUVUD_BRIDGE_SLICE_H
