// Private to the interop wrapper sources: the element and status helpers and
// the sequence operations that the list, array and array-list kinds (and the
// collection kinds for what they share) instantiate over their own CLR
// interop classes.
#ifndef RUZUVUD_BRIDGE_INTEROP_DETAIL_H
#define RUZUVUD_BRIDGE_INTEROP_DETAIL_H

#include <climits>
#include <cstdint>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/bridge/interop.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/bridge/object.h"
#include "ruzuvud/bridge/slice.h"
#include "ruzuvud/bridge/convert.h"

// The sequence entry points that the untyped array class and every typed
// array class bind, in binding order, into the host's members of the same
// names.
#define RZV_IP_ARRAY_SEQUENCE_ENTRIES                   \
    rzv_entry("SqLength", &m_sq_length),                \
    rzv_entry("SqContains", &m_sq_contains),            \
    rzv_entry("SqGetItem", &m_sq_item),                 \
    rzv_entry("SqGetItemNoCheck", &m_sq_item_nocheck),  \
    rzv_entry("SqSetItem", &m_sq_ssitem),               \
    rzv_entry("SqSetItemNoChek", &m_sq_ssitem_nocheck), \
    rzv_entry("MpSetItems", &m_mp_subscript),           \
    rzv_entry("Reverse", &m_reverse),                   \
    rzv_entry("Sort", &m_sort),                         \
    rzv_entry("IndexBy", &m_index_by),                  \
    rzv_entry("CountOf", &m_count_of)

// The slot tables of the ICollection and IList wrappers; the collection base
// wrappers, which take their functions, take these tables as well.
extern PyGetSetDef wrpPye_icol_getset[];
extern PySequenceMethods wrpPye_icol_sequence;
extern PySequenceMethods wrpPye_ilist_sequence;
extern PyMappingMethods wrpPye_ilist_mapping;

// The list methods of the IList wrapper, which the collection base wrapper
// has as well (each table adds its own cast methods).
#define RZV_IP_ILIST_METHODS                                                                       \
    {"append", &wrpPye_bltp_ilist_append, METH_O, nullptr},                                        \
    {"insert", &wrpPye_bltp_ilist_insert, METH_VARARGS, nullptr},                                  \
    {"extend", &wrpPye_bltp_ilist_extend, METH_O, nullptr},                                        \
    {"remove", &wrpPye_bltp_ilist_remove, METH_O, nullptr},                                        \
    {"pop", &wrpPye_bltp_ilist_pop, METH_VARARGS, nullptr},                                        \
    {"clear", &wrpPye_bltp_ilist_clear, METH_NOARGS, nullptr},                                     \
    {"index", &wrpPye_bltp_ilist_index_by, METH_VARARGS, nullptr},                                 \
    {"count", &wrpPye_bltp_ilist_count, METH_O, nullptr},                                          \
    {"contains", &wrpPye_bltp_ilist_contains, METH_O, nullptr},                                    \
    {"sort", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&wrpPye_bltp_ilist_sort)), \
     METH_VARARGS | METH_KEYWORDS, nullptr},                                                       \
    {"reverse", &wrpPye_bltp_ilist_reverse, METH_NOARGS, nullptr},                                 \
    {"copy", &wrpPye_bltp_ilist_copy, METH_NOARGS, nullptr}

namespace rzv_ip {

inline rzv_handle handle_of(PyObject* self) {
    return reinterpret_cast<PyClrObject*>(self)->handle;
}

// After a CLR call whose status reports a failure: keeps the pending
// exception, or raises one when the CLR side reported none.
inline void ensure_error(int32_t status) {
    if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_RuntimeError, "the CLR call failed without an exception (status %d)",
                     static_cast<int>(status));
    }
}

// After an indexed CLR call that failed: status 2 is an index out of range,
// any other keeps or raises the exception as ensure_error does.
inline void index_failed(int32_t status) {
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    } else {
        ensure_error(status);
    }
}

// The position IndexBy found: ValueError when the value is not there.
inline PyObject* found_index(int32_t index) {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "value is not in list");
        return nullptr;
    }
    return PyLong_FromLong(index);
}

// An element handed back through an object out-pointer (status 0).  New
// reference, or null with an exception set.
inline PyObject* take_element(rzv_pyobj out) {
    PyObject* item = static_cast<PyObject*>(out);
    if (PyErr_Occurred()) {
        Py_XDECREF(item);
        return nullptr;
    }
    if (item == nullptr) {
        ensure_error(0);
    }
    return item;
}

// An element read with a "NoCheck" getter: null (or a pending exception)
// is a failure.
inline PyObject* take_nocheck(rzv_pyobj out) {
    PyObject* item = static_cast<PyObject*>(out);
    if (PyErr_Occurred()) {
        Py_XDECREF(item);
        return nullptr;
    }
    if (item == nullptr) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    }
    return item;
}

inline PyObject* none_unless_error() {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// A value handed to the CLR side: the variant record, or false with the
// converter's exception.
inline bool to_record(PyObject* value, VariantArg* record) {
    record->_align = 0;
    return fn_conv_py_variant_to_clr_variant(value, record) == 1;
}

// The record of a CLR wrapper (of this module, or any object whose type
// carries the host marker); false when `obj` is none.
inline bool clr_wrapper_record(PyObject* obj, VariantArg* record) {
    int kind = 0;
    if (!fn_is_instance_has_host_markattr(obj, &kind) && !fn_is_this_module_clr_instance(obj, &kind)) {
        return false;
    }
    record->kind = kind;
    record->_align = 0;
    record->value = fn_clr_handle_of(obj);
    return true;
}

inline bool is_sized_sequence(PyObject* obj) {
    PySequenceMethods* sq = Py_TYPE(obj)->tp_as_sequence;
    return sq != nullptr && sq->sq_length != nullptr && PySequence_Check(obj);
}

// A slice step handed to the CLR side: when the slice selects at most one
// element every step selects the same, so an out-of-range step becomes `unit`.
inline int32_t clr_step(Py_ssize_t step, Py_ssize_t count, int32_t unit) {
    if (step < INT32_MIN || step > INT32_MAX) {
        return count <= 1 ? unit : static_cast<int32_t>(step > 0 ? INT32_MAX : INT32_MIN);
    }
    return static_cast<int32_t>(step);
}

// ---- result sizes ------------------------------------------------------------------
//
// The sizes an operation computes from two others: the sum (concatenation,
// extension) or the product (repetition) of two sizes, or -1 with
// MemoryError when it does not fit `limit`: the largest size for a new
// Python list, clr_size_max for what a CLR collection holds (its length is
// a signed 32-bit value).

constexpr Py_ssize_t clr_size_max = INT32_MAX;

inline Py_ssize_t size_sum(Py_ssize_t a, Py_ssize_t b, Py_ssize_t limit = PY_SSIZE_T_MAX) {
    if (a < 0 || b < 0 || a > limit - b) {
        PyErr_NoMemory();
        return -1;
    }
    return a + b;
}

inline Py_ssize_t size_product(Py_ssize_t a, Py_ssize_t b, Py_ssize_t limit = PY_SSIZE_T_MAX) {
    if (a < 0 || b < 0 || (b != 0 && a > limit / b)) {
        PyErr_NoMemory();
        return -1;
    }
    return a * b;
}

// A batch of `n` elements about to be added to a CLR collection: false with
// MemoryError when no CLR collection holds that many.
inline bool clr_batch_fits(Py_ssize_t n) {
    return size_sum(0, n, clr_size_max) >= 0;
}

// ---- operations shared by the collection kinds ----------------------------------

// Fills slots i, i + L, ..., i + (m - 1)L of `list` (made for L·m
// elements) from get(i), a new reference or null with an exception set.
template <class Get>
bool fill_slots(PyObject* list, Py_ssize_t length, Py_ssize_t m, Get get) {
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject* item = get(i);
        if (item == nullptr) {
            return false;
        }
        if (m == 0) {
            Py_DECREF(item);
            continue;
        }
        for (Py_ssize_t j = 1; j < m; ++j) {
            Py_INCREF(item);
            PyList_SET_ITEM(list, i + j * length, item);
        }
        PyList_SET_ITEM(list, i, item);
    }
    return true;
}

// The same from the collection's own elements read by index.
template <class Ops>
bool fill_by_index(PyObject* self, PyObject* list, Py_ssize_t length, Py_ssize_t m) {
    rzv_handle h = handle_of(self);
    return fill_slots(list, length, m, [h](Py_ssize_t i) {
        return take_nocheck(Ops::get_item_nocheck(h, static_cast<int32_t>(i)));
    });
}

// The same from a walk of the collection's enumerator, which must yield
// exactly `length` elements.
bool fill_by_walk(PyObject* self, PyObject* list, Py_ssize_t length, Py_ssize_t m);

// Repetition: L * max(n, 0) elements; the elements are read even for n <= 0.
template <bool (*Fill)(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t)>
PyObject* repeat(PyObject* self, Py_ssize_t length, Py_ssize_t n) {
    if (length < 0) {
        return nullptr;
    }
    const Py_ssize_t m = n > 0 ? n : 0;
    const Py_ssize_t size = size_product(length, m);
    if (size < 0) {
        return nullptr;
    }
    PyObject* list = PyList_New(size);
    if (list == nullptr) {
        return nullptr;
    }
    if (!Fill(self, list, length, m)) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

// Concatenation `self + other`: always a new Python list.
template <bool (*Fill)(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t)>
PyObject* concat(PyObject* self, Py_ssize_t length, PyObject* other) {
    if (length < 0) {
        return nullptr;
    }
    PyObject* list = nullptr;
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        const Py_ssize_t s = Py_SIZE(other);
        const Py_ssize_t size = size_sum(length, s);
        if (size < 0) {
            return nullptr;
        }
        list = PyList_New(size);
        if (list == nullptr) {
            return nullptr;
        }
        if (!Fill(self, list, length, 1)) {
            Py_DECREF(list);
            return nullptr;
        }
        // The fill ran CLR code: take the size again and copy what is there.
        PyObject** items = PySequence_Fast_ITEMS(other);
        const Py_ssize_t now = Py_SIZE(other) < s ? Py_SIZE(other) : s;
        for (Py_ssize_t k = 0; k < now; ++k) {
            PyList_SET_ITEM(list, length + k, Py_NewRef(items[k]));
        }
        if (now < s) {
            Py_DECREF(list);
            PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
            return nullptr;
        }
        return list;
    }
    if (is_sized_sequence(other)) {
        const Py_ssize_t s = PySequence_Size(other);
        if (s < 0) {
            return nullptr;
        }
        const Py_ssize_t size = size_sum(length, s);
        if (size < 0) {
            return nullptr;
        }
        list = PyList_New(size);
        if (list == nullptr) {
            return nullptr;
        }
        if (!Fill(self, list, length, 1)) {
            Py_DECREF(list);
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < s; ++k) {
            PyObject* item = PySequence_GetItem(other, k);
            if (item == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, length + k, item);
        }
        return list;
    }
    if (PyShlObject_HasIter(other)) {
        list = PyList_New(length);
        if (list == nullptr) {
            return nullptr;
        }
        if (!Fill(self, list, length, 1)) {
            Py_DECREF(list);
            return nullptr;
        }
        PyObject* it = PyObject_GetIter(other);
        if (it == nullptr) {
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_ValueError, "argument must be iterable");
            }
            Py_DECREF(list);
            return nullptr;
        }
        PyObject* item;
        while ((item = PyIter_Next(it)) != nullptr) {
            int rc = PyList_Append(list, item);
            Py_DECREF(item);
            if (rc < 0) {
                break;
            }
        }
        Py_DECREF(it);
        if (PyErr_Occurred()) {
            Py_DECREF(list);
            return nullptr;
        }
        return list;
    }
    PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
    return nullptr;
}

// ---- list-like operations ---------------------------------------------------------
//
// Ops (all static):
//   int32_t length(h)
//   int32_t get_item(h, i, rzv_pyobj*)          status 0 / 2 / other
//   rzv_pyobj get_item_nocheck(h, i)
//   int32_t set_item(h, i, const VariantArg*)   status 0 / 2 / other
//   int32_t set_item_nocheck(h, i, const VariantArg*)
//   int32_t set_items(h, const VariantArg*, start, count, step)  1 = done
//   int32_t remove_at(h, i)                     (not for arrays)
//   int32_t remove_items(h, start, count, step) (not for arrays)
//   int32_t contains(h, rec), count_of(h, rec), index_by(...), sort(h, r),
//   reverse(h)
//   static constexpr int removal: 0 refused (arrays), 1 list, 2 array list

template <class Ops>
Py_ssize_t length_of(PyObject* self) {
    int32_t n = Ops::length(handle_of(self));
    if (n < 0) {
        ensure_error(n);
        return -1;
    }
    return PyErr_Occurred() ? -1 : n;
}

template <class Ops>
PyObject* length_property(PyObject* self, void*) {
    Py_ssize_t n = length_of<Ops>(self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

template <class Ops>
PyObject* item_at(PyObject* self, Py_ssize_t index) {
    if (!fn_interop_check_index(index)) {
        return nullptr;
    }
    rzv_pyobj out = nullptr;
    int32_t status = Ops::get_item(handle_of(self), static_cast<int32_t>(index), &out);
    if (status == 0) {
        return take_element(out);
    }
    Py_XDECREF(static_cast<PyObject*>(out));
    index_failed(status);
    return nullptr;
}

// A subscript index key: the signed size, plus the length when negative
// (the length is asked only then).  False with an exception set.
template <class Ops>
bool index_key(PyObject* self, PyObject* key, Py_ssize_t* index) {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) {
        return false;
    }
    if (i < 0) {
        Py_ssize_t length = length_of<Ops>(self);
        if (length < 0) {
            return false;
        }
        i += length;
    }
    *index = i;
    return true;
}

inline PyObject* bad_key(PyObject* key) {
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
}

// Unpacks and adjusts a slice to `length`: start, step and the slice length.
inline bool slice_of(PyObject* key, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* step,
                     Py_ssize_t* count) {
    Py_ssize_t stop = 0;
    if (rzv::slice_unpack(key, start, &stop, step) < 0) {
        return false;
    }
    *count = rzv::slice_adjust(length, start, &stop, *step);
    return true;
}

template <class Ops>
PyObject* subscript(PyObject* self, PyObject* key) {
    if (PyIndex_Check(key)) {
        Py_ssize_t i = 0;
        if (!index_key<Ops>(self, key, &i)) {
            return nullptr;
        }
        return item_at<Ops>(self, i);
    }
    if (!PySlice_Check(key)) {
        return bad_key(key);
    }
    Py_ssize_t length = length_of<Ops>(self);
    if (length < 0) {
        return nullptr;
    }
    Py_ssize_t start = 0, step = 0, count = 0;
    if (!slice_of(key, length, &start, &step, &count)) {
        return nullptr;
    }
    if (count < 1) {
        return PyList_New(0);
    }
    PyObject* list = PyList_New(count);
    if (list == nullptr) {
        return nullptr;
    }
    rzv_handle h = handle_of(self);
    for (Py_ssize_t k = 0; k < count; ++k) {
        const Py_ssize_t i = start + k * step;  // no step past the last: it may overflow
        PyObject* item = take_nocheck(Ops::get_item_nocheck(h, static_cast<int32_t>(i)));
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, k, item);
    }
    return list;
}

inline int refuse_removal() {
    PyErr_SetString(PyExc_ValueError, "elements removing not supported");
    return -1;
}

// Item assignment or deletion (value null) by an integer index.
template <class Ops>
int assign_at(PyObject* self, Py_ssize_t index, PyObject* value) {
    if constexpr (Ops::removal == 0) {
        if (value == nullptr) {
            return refuse_removal();
        }
    }
    if (!fn_interop_check_index(index)) {
        return -1;
    }
    rzv_handle h = handle_of(self);
    int32_t status;
    if (value == nullptr) {
        if constexpr (Ops::removal != 0) {
            status = Ops::remove_at(h, static_cast<int32_t>(index));
        } else {
            return refuse_removal();
        }
    } else {
        VariantArg record;
        if (!to_record(value, &record)) {
            return -1;
        }
        status = Ops::set_item(h, static_cast<int32_t>(index), &record);
    }
    if (status == 0) {
        return PyErr_Occurred() ? -1 : 0;
    }
    index_failed(status);
    return -1;
}

// Sets element k of the slice (start + k·step) from `value` for k < count,
// reading value[k] through `get`; stops at the first failure.
template <class Ops, class Get>
int assign_elements(rzv_handle h, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count, Get get) {
    for (Py_ssize_t k = 0; k < count; ++k) {
        const Py_ssize_t i = start + k * step;  // no step past the last: it may overflow
        PyObject* item = get(k);
        if (item == nullptr) {
            return -1;
        }
        VariantArg record;
        bool ok = to_record(item, &record);
        if (ok) {
            Ops::set_item_nocheck(h, static_cast<int32_t>(i), &record);
            ok = !PyErr_Occurred();
        }
        Py_DECREF(item);
        if (!ok) {
            return -1;
        }
    }
    return 0;
}

inline int size_mismatch(Py_ssize_t size, Py_ssize_t count) {
    PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd",
                 size, count);
    return -1;
}

template <class Ops>
int assign_slice(PyObject* self, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count,
                 PyObject* value) {
    rzv_handle h = handle_of(self);
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        if (Py_SIZE(value) != count) {
            return size_mismatch(Py_SIZE(value), count);
        }
        // The conversions may run code that changes a list: index it afresh.
        return assign_elements<Ops>(h, start, step, count, [value](Py_ssize_t k) -> PyObject* {
            if (k >= Py_SIZE(value)) {
                PyErr_SetString(PyExc_IndexError, "list index out of range");
                return nullptr;
            }
            return Py_NewRef(PySequence_Fast_ITEMS(value)[k]);
        });
    }
    if (!is_sized_sequence(value)) {
        PyErr_SetString(PyExc_TypeError, "must assign iterable to extended slice");
        return -1;
    }
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) {
        return -1;
    }
    if (size != count) {
        return size_mismatch(size, count);
    }
    VariantArg record;
    if (clr_wrapper_record(value, &record)) {
        int32_t done = Ops::set_items(h, &record, static_cast<int32_t>(start),
                                      static_cast<int32_t>(count), clr_step(step, count, 1));
        if (PyErr_Occurred()) {
            return -1;
        }
        if (done == 1) {
            return 0;
        }
    }
    return assign_elements<Ops>(h, start, step, count,
                                [value](Py_ssize_t k) { return PySequence_GetItem(value, k); });
}

template <class Ops>
int remove_slice(PyObject* self, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    Py_ssize_t first = start;
    Py_ssize_t back = step;
    if (step > 0) {
        first = start + step * (count - 1);
        back = -step;
    }
    if constexpr (Ops::removal == 2) {
        if (back == -1) {
            first = first - count + 1;
        }
    }
    if (first < 0) {
        first = 0;
    }
    Ops::remove_items(handle_of(self), static_cast<int32_t>(first), static_cast<int32_t>(count),
                      clr_step(back, count, -1));
    return PyErr_Occurred() ? -1 : 0;
}

template <class Ops>
int assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (PyIndex_Check(key)) {
        Py_ssize_t i = 0;
        if (!index_key<Ops>(self, key, &i)) {
            return -1;
        }
        if constexpr (Ops::removal == 0) {
            if (value == nullptr) {
                return refuse_removal();
            }
        }
        return assign_at<Ops>(self, i, value);
    }
    if (!PySlice_Check(key)) {
        bad_key(key);
        return -1;
    }
    Py_ssize_t length = length_of<Ops>(self);
    if (length < 0) {
        return -1;
    }
    Py_ssize_t start = 0, step = 0, count = 0;
    if (!slice_of(key, length, &start, &step, &count)) {
        return -1;
    }
    if (value != nullptr) {
        return assign_slice<Ops>(self, start, step, count, value);
    }
    if constexpr (Ops::removal == 0) {
        return refuse_removal();
    } else {
        return remove_slice<Ops>(self, start, step, count);
    }
}

// `x in self`, contains(x), count(x).
template <class Ops>
int contains_slot(PyObject* self, PyObject* value) {
    VariantArg record;
    if (!to_record(value, &record)) {
        return -1;
    }
    int32_t rc = Ops::contains(handle_of(self), &record);
    if (PyErr_Occurred()) {
        return -1;
    }
    return rc != 0 ? 1 : 0;
}

template <class Ops>
PyObject* contains_method(PyObject* self, PyObject* value) {
    int rc = contains_slot<Ops>(self, value);
    if (rc < 0) {
        return nullptr;
    }
    return PyBool_FromLong(rc);
}

template <class Ops>
PyObject* count_method(PyObject* self, PyObject* value) {
    VariantArg record;
    if (!to_record(value, &record)) {
        return nullptr;
    }
    int32_t n = Ops::count_of(handle_of(self), &record);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLong(n);
}

template <class Ops>
PyObject* index_method(PyObject* self, PyObject* args) {
    VariantArg record{0, 0, nullptr};
    Py_ssize_t start = 0, stop = 0;
    if (!PyArg_ParseTuple(args, "O&|nn:index", &fn_conv_py_variant_to_clr_variant, &record, &start,
                          &stop)) {
        return nullptr;
    }
    if (!fn_interop_check_index(start) || !fn_interop_check_index(stop)) {
        return nullptr;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    int32_t index = Ops::index_by(handle_of(self), given >= 2 ? 1 : 0, static_cast<int32_t>(start),
                                  given >= 3 ? 1 : 0, static_cast<int32_t>(stop), &record);
    return found_index(index);
}

template <class Ops>
PyObject* sort_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"key", "reverse", nullptr};
    PyObject* key = Py_None;
    int reverse = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Op:sort", const_cast<char**>(keywords), &key,
                                     &reverse)) {
        return nullptr;
    }
    if (key != Py_None) {
        PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
        return nullptr;
    }
    Ops::sort(handle_of(self), reverse ? 1 : 0);
    return none_unless_error();
}

template <class Ops>
PyObject* reverse_method(PyObject* self, PyObject*) {
    Ops::reverse(handle_of(self));
    return none_unless_error();
}

template <class Ops>
PyObject* clear_method(PyObject* self, PyObject*) {
    Ops::clear(handle_of(self));
    return none_unless_error();
}

template <class Ops>
PyObject* append_method(PyObject* self, PyObject* value) {
    VariantArg record;
    if (!to_record(value, &record)) {
        return nullptr;
    }
    Ops::add(handle_of(self), &record);
    return none_unless_error();
}

template <class Ops>
PyObject* insert_method(PyObject* self, PyObject* args) {
    Py_ssize_t index = 0;
    VariantArg record{0, 0, nullptr};
    if (!PyArg_ParseTuple(args, "nO&:insert", &index, &fn_conv_py_variant_to_clr_variant, &record)) {
        return nullptr;
    }
    if (!fn_interop_check_index(index)) {
        return nullptr;
    }
    Ops::insert(handle_of(self), static_cast<int32_t>(index), &record);
    return none_unless_error();
}

template <class Ops>
PyObject* remove_method(PyObject* self, PyObject* value) {
    VariantArg record;
    if (!to_record(value, &record)) {
        return nullptr;
    }
    int32_t removed = Ops::remove(handle_of(self), &record);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (removed == 0) {
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }
    Py_RETURN_NONE;
}

template <class Ops>
PyObject* pop_method(PyObject* self, PyObject* args) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1)) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    if (given == 1 && !fn_conv_py_optional_to_ssize_t(args, &index)) {
        return nullptr;
    }
    if (!fn_interop_check_index(index)) {
        return nullptr;
    }
    rzv_pyobj out = nullptr;
    int32_t status = Ops::pop(handle_of(self), static_cast<int32_t>(given),
                              static_cast<int32_t>(index), &out);
    if (status == 0) {
        return take_element(out);
    }
    Py_XDECREF(static_cast<PyObject*>(out));
    if (status == 1) {
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
        return nullptr;
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    }
    ensure_error(status);
    return nullptr;
}

// Appends one converted value; false with an exception set.
template <class Ops>
bool add_one(rzv_handle h, PyObject* item) {
    VariantArg record;
    if (!to_record(item, &record)) {
        return false;
    }
    Ops::add(h, &record);
    return !PyErr_Occurred();
}

// extend(x); `WithCapacity` asks "EnsureCapacity" before adding a sized
// batch (the array list).
template <class Ops, bool WithCapacity>
PyObject* extend_method(PyObject* self, PyObject* other) {
    rzv_handle h = handle_of(self);
    VariantArg record;
    if (clr_wrapper_record(other, &record)) {
        int32_t done = Ops::inplace_concat(h, &record);
        if (PyErr_Occurred()) {
            return nullptr;
        }
        if (done == 1) {
            Py_RETURN_NONE;
        }
    }
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        if (!clr_batch_fits(Py_SIZE(other))) {
            return nullptr;
        }
        if constexpr (WithCapacity) {
            Ops::ensure_capacity(h, fn_interop_capacity_count(Py_SIZE(other)));
            if (PyErr_Occurred()) {
                return nullptr;
            }
        }
        // A list may change while its elements are converted: index afresh.
        for (Py_ssize_t k = 0; k < Py_SIZE(other); ++k) {
            PyObject* item = Py_NewRef(PySequence_Fast_ITEMS(other)[k]);
            bool ok = add_one<Ops>(h, item);
            Py_DECREF(item);
            if (!ok) {
                return nullptr;
            }
        }
        Py_RETURN_NONE;
    }
    if (is_sized_sequence(other)) {
        const Py_ssize_t size = PySequence_Size(other);
        if (size < 0 || !clr_batch_fits(size)) {
            return nullptr;
        }
        if constexpr (WithCapacity) {
            Ops::ensure_capacity(h, fn_interop_capacity_count(size));
            if (PyErr_Occurred()) {
                return nullptr;
            }
        }
        for (Py_ssize_t k = 0; k < size; ++k) {
            PyObject* item = PySequence_GetItem(other, k);
            if (item == nullptr) {
                return nullptr;
            }
            bool ok = add_one<Ops>(h, item);
            Py_DECREF(item);
            if (!ok) {
                return nullptr;
            }
        }
        Py_RETURN_NONE;
    }
    if (!PyShlObject_HasIter(other)) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(other);
    if (it == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "argument must be iterable");
        }
        return nullptr;
    }
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        bool ok = add_one<Ops>(h, item);
        Py_DECREF(item);
        if (!ok) {
            break;
        }
    }
    Py_DECREF(it);
    return none_unless_error();
}

template <class Ops, bool WithCapacity>
PyObject* inplace_concat(PyObject* self, PyObject* other) {
    PyObject* r = extend_method<Ops, WithCapacity>(self, other);
    if (r == nullptr) {
        return nullptr;
    }
    Py_DECREF(r);
    return Py_NewRef(self);
}

template <class Ops>
PyObject* inplace_repeat(PyObject* self, Py_ssize_t count) {
    if (count < INT32_MIN || count > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the value of 'count' (%zi) is out of the INT32 range", count);
        return nullptr;
    }
    // The CLR side would grow the list as far as asked: a count above 1
    // needs the length to tell whether the result fits.
    if (count > 1) {
        const Py_ssize_t length = length_of<Ops>(self);
        if (length < 0 || size_product(length, count, clr_size_max) < 0) {
            return nullptr;
        }
    }
    Ops::inplace_repeat(handle_of(self), static_cast<int32_t>(count));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return Py_NewRef(self);
}

// ---- host forwarding ----------------------------------------------------------------

// The operations of a list-like kind, forwarded to the same-named members of
// its host binding class; a kind instantiates only those it uses.  Removal
// is the kind's code for the removal of items by slice.
template <class Host, int Removal>
struct HostOps {
    static constexpr int removal = Removal;
    static const Host& host() { return Host::get_instance(); }
    static int32_t length(rzv_handle h) { return host().sq_length(h); }
    static int32_t get_item(rzv_handle h, int32_t i, rzv_pyobj* out) { return host().sq_item(h, i, out); }
    static rzv_pyobj get_item_nocheck(rzv_handle h, int32_t i) { return host().sq_item_nocheck(h, i); }
    static int32_t set_item(rzv_handle h, int32_t i, const VariantArg* r) {
        return host().sq_ssitem(h, i, r);
    }
    static int32_t set_item_nocheck(rzv_handle h, int32_t i, const VariantArg* r) {
        return host().sq_ssitem_nocheck(h, i, r);
    }
    static int32_t set_items(rzv_handle h, const VariantArg* r, int32_t start, int32_t count,
                             int32_t step) {
        return host().mp_subscript(h, r, start, count, step);
    }
    static int32_t remove_at(rzv_handle h, int32_t i) { return host().remove_at(h, i); }
    static int32_t remove_items(rzv_handle h, int32_t start, int32_t count, int32_t step) {
        return host().mp_remove(h, start, count, step);
    }
    static int32_t contains(rzv_handle h, const VariantArg* r) { return host().sq_contains(h, r); }
    static int32_t count_of(rzv_handle h, const VariantArg* r) { return host().count_of(h, r); }
    static int32_t index_by(rzv_handle h, int32_t hs, int32_t s, int32_t he, int32_t e,
                            const VariantArg* r) {
        return host().index_by(h, hs, s, he, e, r);
    }
    static int32_t sort(rzv_handle h, int32_t reverse) { return host().sort(h, reverse); }
    static int32_t reverse(rzv_handle h) { return host().reverse(h); }
    static int32_t clear(rzv_handle h) { return host().clear(h); }
    static int32_t add(rzv_handle h, const VariantArg* r) { return host().add(h, r); }
    static int32_t insert(rzv_handle h, int32_t i, const VariantArg* r) { return host().insert(h, i, r); }
    static int32_t remove(rzv_handle h, const VariantArg* r) { return host().remove(h, r); }
    static int32_t pop(rzv_handle h, int32_t has, int32_t i, rzv_pyobj* out) {
        return host().pop(h, has, i, out);
    }
    static int32_t inplace_concat(rzv_handle h, const VariantArg* r) {
        return host().sq_inplace_concat(h, r);
    }
    static int32_t inplace_repeat(rzv_handle h, int32_t n) { return host().sq_inplace_repeat(h, n); }
    static int32_t ensure_capacity(rzv_handle h, int32_t n) { return host().ensure_capacity(h, n); }
};

}  // namespace rzv_ip

// The exported sequence functions of an indexable kind `wrpPye_bltp_<kind>_*`
// over the kind's Ops; its index method is named `index_name`.
#define RZV_IP_SEQUENCE_FUNCTIONS(kind, index_name)                                                \
    PyObject* wrpPye_bltp_##kind##_sq_concat(PyObject* self, PyObject* other) {                    \
        return rzv_ip::concat<&rzv_ip::fill_by_index<Ops>>(self, rzv_ip::length_of<Ops>(self), other); \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_sq_repeat(PyObject* self, Py_ssize_t count) {                   \
        return rzv_ip::repeat<&rzv_ip::fill_by_index<Ops>>(self, rzv_ip::length_of<Ops>(self), count); \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_sq_item(PyObject* self, Py_ssize_t index) {                     \
        return rzv_ip::item_at<Ops>(self, index);                                                  \
    }                                                                                              \
    int wrpPye_bltp_##kind##_sq_ssitem(PyObject* self, Py_ssize_t index, PyObject* value) {        \
        return rzv_ip::assign_at<Ops>(self, index, value);                                         \
    }                                                                                              \
    int wrpPye_bltp_##kind##_sq_contains(PyObject* self, PyObject* value) {                        \
        return rzv_ip::contains_slot<Ops>(self, value);                                            \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_mp_subscript(PyObject* self, PyObject* key) {                   \
        return rzv_ip::subscript<Ops>(self, key);                                                  \
    }                                                                                              \
    int wrpPye_bltp_##kind##_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {       \
        return rzv_ip::assign_subscript<Ops>(self, key, value);                                    \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_##index_name(PyObject* self, PyObject* args) {                  \
        return rzv_ip::index_method<Ops>(self, args);                                              \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_count(PyObject* self, PyObject* value) {                        \
        return rzv_ip::count_method<Ops>(self, value);                                             \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_sort(PyObject* self, PyObject* args, PyObject* kwargs) {        \
        return rzv_ip::sort_method<Ops>(self, args, kwargs);                                       \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_reverse(PyObject* self, PyObject* ignored) {                    \
        return rzv_ip::reverse_method<Ops>(self, ignored);                                         \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_copy(PyObject* self, PyObject*) {                               \
        return wrpPye_bltp_##kind##_sq_repeat(self, 1);                                            \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_contains(PyObject* self, PyObject* value) {                     \
        return rzv_ip::contains_method<Ops>(self, value);                                          \
    }

// The exported functions that a list kind adds; `Bulk` tells whether its
// extend and += hand a whole source to the CLR first.
#define RZV_IP_LIST_FUNCTIONS(kind, Bulk)                                                          \
    PyObject* wrpPye_bltp_##kind##_sq_inplace_concat(PyObject* self, PyObject* other) {            \
        return rzv_ip::inplace_concat<Ops, Bulk>(self, other);                                     \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_sq_inplace_repeat(PyObject* self, Py_ssize_t count) {           \
        return rzv_ip::inplace_repeat<Ops>(self, count);                                           \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_append(PyObject* self, PyObject* value) {                       \
        return rzv_ip::append_method<Ops>(self, value);                                            \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_insert(PyObject* self, PyObject* args) {                        \
        return rzv_ip::insert_method<Ops>(self, args);                                             \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_extend(PyObject* self, PyObject* other) {                       \
        return rzv_ip::extend_method<Ops, Bulk>(self, other);                                      \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_remove(PyObject* self, PyObject* value) {                       \
        return rzv_ip::remove_method<Ops>(self, value);                                            \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_pop(PyObject* self, PyObject* args) {                           \
        return rzv_ip::pop_method<Ops>(self, args);                                                \
    }                                                                                              \
    PyObject* wrpPye_bltp_##kind##_clear(PyObject* self, PyObject* ignored) {                      \
        return rzv_ip::clear_method<Ops>(self, ignored);                                           \
    }


#endif  // RUZUVUD_BRIDGE_INTEROP_DETAIL_H
