// The module's own slice unpacking and adjusting, for the interpreters
// before 3.7 (compiled into every build so that tests can compare it with
// the interpreter's functions).
#include "ruzuvud/bridge/slice.h"

namespace {

// A slice member as a signed size, clipped to the signed 64-bit limits.
bool member_to_ssize(PyObject* v, Py_ssize_t* out) {
    if (!PyIndex_Check(v)) {
        PyErr_SetString(PyExc_TypeError,
                        "slice indices must be integers or None or have an __index__ method");
        return false;
    }
    // With a null exception argument, an integer out of range is clipped instead of raising
    // OverflowError: 2**100 becomes PY_SSIZE_T_MAX.
    Py_ssize_t x = PyNumber_AsSsize_t(v, nullptr);
    // -1 is also a valid member, so only a pending exception marks failure.
    if (x == -1 && PyErr_Occurred()) {
        return false;
    }
    *out = x;
    return true;
}

}  // namespace

// Reads the step first, because its sign picks the defaults for a missing start or stop. On -1 an
// exception is set and some outputs may already be written.
int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step) {
    const PySliceObject* r = reinterpret_cast<const PySliceObject*>(slice);
    if (r->step == Py_None) {
        *step = 1;
    } else {
        if (!member_to_ssize(r->step, step)) {
            return -1;
        }
        if (*step == 0) {
            PyErr_SetString(PyExc_ValueError, "slice step cannot be zero");
            return -1;
        }
        // PY_SSIZE_T_MIN has no positive counterpart, so this keeps the later -step from
        // overflowing.
        if (*step < -PY_SSIZE_T_MAX) {
            *step = -PY_SSIZE_T_MAX;
        }
    }
    if (r->start == Py_None) {
        *start = *step < 0 ? PY_SSIZE_T_MAX : 0;
    } else if (!member_to_ssize(r->start, start)) {
        return -1;
    }
    if (r->stop == Py_None) {
        *stop = *step < 0 ? PY_SSIZE_T_MIN : PY_SSIZE_T_MAX;
    } else if (!member_to_ssize(r->stop, stop)) {
        return -1;
    }
    return 0;
}

// Needs a nonzero step of at least -PY_SSIZE_T_MAX. For [::-1] on length 5, start drops from
// PY_SSIZE_T_MAX to 4, stop rises to -1, and the count is (4 + 1 - 1) / 1 + 1 = 5.
Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop,
                                      Py_ssize_t step) {
    if (*start < 0) {
        *start += length;
        if (*start < 0) {
            *start = step < 0 ? -1 : 0;
        }
    } else if (*start >= length) {
        *start = step < 0 ? length - 1 : length;
    }
    if (*stop < 0) {
        *stop += length;
        if (*stop < 0) {
            *stop = step < 0 ? -1 : 0;
        }
    } else if (*stop >= length) {
        *stop = step < 0 ? length - 1 : length;
    }
    if (step < 0) {
        if (*stop < *start) {
            return (*start - *stop - 1) / (-step) + 1;
        }
    } else if (*start < *stop) {
        // Counts a partial last stride too: 0 to 5 by 2 gives 4 / 2 + 1 = 3.
        return (*stop - *start - 1) / step + 1;
    }
    return 0;
}
