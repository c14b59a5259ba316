// The sequence operations of the collection kinds, written once: the
// untyped list, array and array list (and the collection kinds for what
// they share), and the typed arrays, lists and ILists of the generic module
// (ruzuvud/bridge/typed_arrays.h, typed_lists.h), each kind instantiating
// them over its own traits (see "The traits of a kind" below).  Here too
// are the entry points that those kinds' binding classes share, and the
// binding classes of the untyped list, array and array list.
#ifndef RUZUVUD_BRIDGE_SEQUENCE_OPS_H
#define RUZUVUD_BRIDGE_SEQUENCE_OPS_H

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
#define RZV_IP_ARRAY_SEQUENCE_ENTRIES                         \
    rzv_entry("SqLength", &this->m_sq_length),                \
    rzv_entry("SqContains", &this->m_sq_contains),            \
    rzv_entry("SqGetItem", &this->m_sq_item),                 \
    rzv_entry("SqGetItemNoCheck", &this->m_sq_item_nocheck),  \
    rzv_entry("SqSetItem", &this->m_sq_ssitem),               \
    rzv_entry("SqSetItemNoChek", &this->m_sq_ssitem_nocheck), \
    rzv_entry("MpSetItems", &this->m_mp_subscript),           \
    rzv_entry("Reverse", &this->m_reverse),                   \
    rzv_entry("Sort", &this->m_sort),                         \
    rzv_entry("IndexBy", &this->m_index_by),                  \
    rzv_entry("CountOf", &this->m_count_of)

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

// ---- the traits of a kind --------------------------------------------------------
//
// The operations below take the traits of a kind, a struct `Ops` of
//
//   using Host;    the kind's binding class: get_instance() and one member
//                  per entry point it calls, named after it (sq_length,
//                  sq_item, sq_item_nocheck, sq_ssitem, sq_ssitem_nocheck,
//                  mp_subscript, mp_remove, remove_at, sq_contains,
//                  count_of, index_by, sort, reverse, clear, add, insert,
//                  remove, pop, sq_inplace_concat, sq_inplace_repeat,
//                  ensure_capacity); a kind instantiates only what it uses
//   using Elem;    how one element crosses (VariantElements below, or the
//                  typed elements of ruzuvud/bridge/typed_arrays.h):
//                      Target, Pass, Out   what the converter fills, what an
//                                          entry point takes, what it hands back
//                      int to_clr(PyObject*, Target*)   1, or 0 with an exception
//                      Pass pass(Target&)
//                      PyObject* to_py(Out&)            "SqGetItem", "Pop" (status 0)
//                      PyObject* nocheck_to_py(Out&)    "SqGetItemNoCheck"
//                      void drop(Out&)                  what a failed call handed back
//   using Names;   the parse formats of index, insert and sort (NamedFormats
//                  or PlainFormats below)
//   static constexpr bool refuses_empty;   a wrapper made by the type's
//                  __new__ (no CLR object) is refused with TypeError before
//                  any CLR call; otherwise its null handle is passed on
//   static constexpr bool length_first;    a[key] and a[key] = v ask the
//                  length whatever the key (otherwise for a negative index
//                  or a slice only)
//   static constexpr bool copies_declined_source;   a slice assignment whose
//                  CLR source "MpSetItems" declined reads the source whole
//                  before storing (otherwise element by element)
//   static constexpr int removal;          removal of items: 0 refused
//                  (arrays), 1 a slice from its highest index, 2 the same
//                  but a contiguous run from its lowest
//   static constexpr bool with_capacity;   extend asks "EnsureCapacity"
//                  before adding a sized batch

// The elements of the untyped kinds: the variant record in, the Python
// object that the CLR side made back.
struct VariantElements {
    using Target = VariantArg;
    using Pass = const VariantArg*;
    using Out = rzv_pyobj;
    static int to_clr(PyObject* value, VariantArg* record) {
        record->_align = 0;
        return fn_conv_py_variant_to_clr_variant(value, record);
    }
    static Pass pass(Target& record) { return &record; }
    static PyObject* to_py(Out& out) { return take_element(out); }
    static PyObject* nocheck_to_py(Out& out) { return take_nocheck(out); }
    static void drop(Out& out) { Py_XDECREF(static_cast<PyObject*>(out)); }
};

// ---- the entry points of the binding classes ----------------------------------------
//
// The members that the binding classes of the untyped list, array and
// array list (at the end of this file) and of the typed arrays, lists and
// ILists (typed_arrays.h, typed_lists.h) share: one forwarder per entry
// point, named as the operations call it (no checks, results unchanged),
// and its function pointer, over the element kind E (its Pass and Out).
// Each class binds them in its own binding order.

// "SqGetItemNoCheck" hands the element back as its result (NoCheck
// `Out (*)(void*, int32_t)`, the default) or through a pointer
// (`void (*)(void*, int32_t, Out*)`); the forwarder hands either back as
// its result.
template <typename Out>
Out call_nocheck(const rzv::Delegate<Out (*)(void*, int32_t)>& fn, void* a, int32_t i) {
    return fn(a, i);
}

template <typename Out>
Out call_nocheck(const rzv::Delegate<void (*)(void*, int32_t, Out*)>& fn, void* a, int32_t i) {
    Out out{};
    fn(a, i, &out);
    return out;
}

// The element entry points of every array, list and IList.
template <class E, class NoCheck = typename E::Out (*)(void*, int32_t)>
struct ElementEntries {
    using Pass = typename E::Pass;
    using Out = typename E::Out;

    int32_t sq_item(void* a, int32_t i, Out* out) const { return m_sq_item(a, i, out); }
    Out sq_item_nocheck(void* a, int32_t i) const { return call_nocheck(m_sq_item_nocheck, a, i); }
    int32_t sq_ssitem(void* a, int32_t i, Pass v) const { return m_sq_ssitem(a, i, v); }
    int32_t sq_ssitem_nocheck(void* a, int32_t i, Pass v) const {
        return m_sq_ssitem_nocheck(a, i, v);
    }
    int32_t mp_subscript(void* a, const VariantArg* source, int32_t start, int32_t count,
                         int32_t step) const {
        return m_mp_subscript(a, source, start, count, step);
    }
    int32_t reverse(void* a) const { return m_reverse(a); }
    int32_t sort(void* a, int32_t reverse_flag) const { return m_sort(a, reverse_flag); }
    int32_t index_by(void* a, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,
                     Pass v) const {
        return m_index_by(a, has_start, start, has_stop, stop, v);
    }
    int32_t count_of(void* a, Pass v) const { return m_count_of(a, v); }

    rzv::Delegate<int32_t (*)(void*, int32_t, Out*)> m_sq_item;
    rzv::Delegate<NoCheck> m_sq_item_nocheck;
    rzv::Delegate<int32_t (*)(void*, int32_t, Pass)> m_sq_ssitem;
    rzv::Delegate<int32_t (*)(void*, int32_t, Pass)> m_sq_ssitem_nocheck;
    rzv::Delegate<int32_t (*)(void*, const VariantArg*, int32_t, int32_t, int32_t)> m_mp_subscript;
    rzv::Delegate<int32_t (*)(void*)> m_reverse;
    rzv::Delegate<int32_t (*)(void*, int32_t)> m_sort;
    rzv::Delegate<int32_t (*)(void*, int32_t, int32_t, int32_t, int32_t, Pass)> m_index_by;
    rzv::Delegate<int32_t (*)(void*, Pass)> m_count_of;
};

// What a list and an IList add to an array's.
template <class E, class NoCheck = typename E::Out (*)(void*, int32_t)>
struct ListEntries : ElementEntries<E, NoCheck> {
    using Pass = typename E::Pass;
    using Out = typename E::Out;

    int32_t insert(void* a, int32_t i, Pass v) const { return m_insert(a, i, v); }
    int32_t remove_at(void* a, int32_t i) const { return m_remove_at(a, i); }
    int32_t pop(void* a, int32_t given, int32_t i, Out* out) const {
        return m_pop(a, given, i, out);
    }
    int32_t sq_inplace_concat(void* a, const VariantArg* source) const {
        return m_sq_inplace_concat(a, source);
    }
    int32_t sq_inplace_repeat(void* a, int32_t count) const {
        return m_sq_inplace_repeat(a, count);
    }
    int32_t mp_remove(void* a, int32_t start, int32_t count, int32_t step) const {
        return m_mp_remove(a, start, count, step);
    }

    rzv::Delegate<int32_t (*)(void*, int32_t, Pass)> m_insert;
    rzv::Delegate<int32_t (*)(void*, int32_t)> m_remove_at;
    rzv::Delegate<int32_t (*)(void*, int32_t, int32_t, Out*)> m_pop;
    rzv::Delegate<int32_t (*)(void*, const VariantArg*)> m_sq_inplace_concat;
    rzv::Delegate<int32_t (*)(void*, int32_t)> m_sq_inplace_repeat;
    rzv::Delegate<int32_t (*)(void*, int32_t, int32_t, int32_t)> m_mp_remove;
};

// The collection entry points, which an array list and a typed list bind
// themselves (a typed IList through its ICollection binding).
template <class E>
struct CollectionEntries {
    using Pass = typename E::Pass;

    int32_t sq_length(void* a) const { return m_sq_length(a); }
    int32_t add(void* a, Pass v) const { return m_add(a, v); }
    int32_t remove(void* a, Pass v) const { return m_remove(a, v); }
    int32_t clear(void* a) const { return m_clear(a); }
    int32_t sq_contains(void* a, Pass v) const { return m_sq_contains(a, v); }

    rzv::Delegate<int32_t (*)(void*)> m_sq_length;
    rzv::Delegate<int32_t (*)(void*, Pass)> m_add;
    rzv::Delegate<int32_t (*)(void*, Pass)> m_remove;
    rzv::Delegate<int32_t (*)(void*)> m_clear;
    rzv::Delegate<int32_t (*)(void*, Pass)> m_sq_contains;
};

// The parse formats with the function's name (the untyped kinds), and
// without (the typed kinds).
struct NamedFormats {
    static constexpr const char* index = "O&|nn:index";
    static constexpr const char* insert = "nO&:insert";
    static constexpr const char* sort = "|Op:sort";
};

struct PlainFormats {
    static constexpr const char* index = "O&|nn";
    static constexpr const char* insert = "nO&";
    static constexpr const char* sort = "|Op";
};

template <class Ops>
const typename Ops::Host& host() {
    return Ops::Host::get_instance();
}

// TypeError for a wrapper that holds no CLR object (made by calling its
// type's __new__ directly).
inline void refuse_empty(PyObject* self) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object holds no CLR object", Py_TYPE(self)->tp_name);
}

// The handle of a wrapper about to be handed to the CLR side: its own, or
// false with TypeError when the kind refuses a wrapper without one.
template <class Ops>
bool handle_for_call(PyObject* self, rzv_handle* h) {
    *h = handle_of(self);
    if constexpr (Ops::refuses_empty) {
        if (*h == nullptr) {
            refuse_empty(self);
            return false;
        }
    }
    return true;
}

// `value` converted for a call on the wrapper's handle, then the handle:
// false with the converter's exception, or as handle_for_call.
template <class Ops>
bool element_for_call(PyObject* self, PyObject* value, typename Ops::Elem::Target* target,
                      rzv_handle* h) {
    return Ops::Elem::to_clr(value, target) == 1 && handle_for_call<Ops>(self, h);
}

// A call of `call(host, handle)` whose answer is None (sort, reverse,
// clear): None, or null with the exception.
template <class Ops, class Call>
PyObject* none_after(PyObject* self, Call call) {
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h)) {
        return nullptr;
    }
    call(host<Ops>(), h);
    return none_unless_error();
}

// An element read with "SqGetItemNoCheck": a new reference, or null.
template <class Ops>
PyObject* read_nocheck(rzv_handle h, int32_t i) {
    typename Ops::Elem::Out out = host<Ops>().sq_item_nocheck(h, i);
    return Ops::Elem::nocheck_to_py(out);
}

// The element converter in the parser's "O&" shape.
template <class Ops>
int parse_element(PyObject* obj, void* target) {
    return Ops::Elem::to_clr(obj, static_cast<typename Ops::Elem::Target*>(target));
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
    return fill_slots(list, length, m,
                      [h](Py_ssize_t i) { return read_nocheck<Ops>(h, static_cast<int32_t>(i)); });
}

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

template <class Ops>
Py_ssize_t length_of(PyObject* self) {
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h)) {
        return -1;
    }
    int32_t n = host<Ops>().sq_length(h);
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
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h) || !fn_interop_check_index(index)) {
        return nullptr;
    }
    typename Ops::Elem::Out out{};
    int32_t status = host<Ops>().sq_item(h, static_cast<int32_t>(index), &out);
    if (status == 0) {
        return Ops::Elem::to_py(out);
    }
    Ops::Elem::drop(out);
    index_failed(status);
    return nullptr;
}

// A subscript index key: the signed size, plus the length when negative.
// `length` is the length when it has been asked already, else -1 (it is
// asked only for a negative key).  False with an exception set.
template <class Ops>
bool index_key(PyObject* self, PyObject* key, Py_ssize_t length, Py_ssize_t* index) {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) {
        return false;
    }
    if (i < 0) {
        if (length < 0) {
            length = length_of<Ops>(self);
            if (length < 0) {
                return false;
            }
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

// The length that a subscript asks before it looks at its key (-1 when the
// kind asks it later), or false with an exception set.
template <class Ops>
bool length_before_key(PyObject* self, Py_ssize_t* length) {
    *length = -1;
    if constexpr (Ops::length_first) {
        *length = length_of<Ops>(self);
        return *length >= 0;
    }
    return true;
}

// ... and the length a slice needs.
template <class Ops>
bool length_for_slice(PyObject* self, Py_ssize_t* length) {
    if (*length < 0) {
        *length = length_of<Ops>(self);
    }
    return *length >= 0;
}

template <class Ops>
PyObject* subscript(PyObject* self, PyObject* key) {
    Py_ssize_t length = -1;
    if (!length_before_key<Ops>(self, &length)) {
        return nullptr;
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t i = 0;
        if (!index_key<Ops>(self, key, length, &i)) {
            return nullptr;
        }
        return item_at<Ops>(self, i);
    }
    if (!PySlice_Check(key)) {
        return bad_key(key);
    }
    if (!length_for_slice<Ops>(self, &length)) {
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
        PyObject* item = read_nocheck<Ops>(h, static_cast<int32_t>(i));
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
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h) || !fn_interop_check_index(index)) {
        return -1;
    }
    int32_t status;
    if (value == nullptr) {
        if constexpr (Ops::removal != 0) {
            status = host<Ops>().remove_at(h, static_cast<int32_t>(index));
        } else {
            return refuse_removal();
        }
    } else {
        typename Ops::Elem::Target target{};
        if (Ops::Elem::to_clr(value, &target) != 1) {
            return -1;
        }
        status = host<Ops>().sq_ssitem(h, static_cast<int32_t>(index), Ops::Elem::pass(target));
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
        typename Ops::Elem::Target target{};
        bool ok = Ops::Elem::to_clr(item, &target) == 1;
        if (ok) {
            host<Ops>().sq_ssitem_nocheck(h, static_cast<int32_t>(i), Ops::Elem::pass(target));
            ok = !PyErr_Occurred();
        }
        Py_DECREF(item);
        if (!ok) {
            return -1;
        }
    }
    return 0;
}

template <class Ops>
int assign_items_of(rzv_handle h, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count,
                    PyObject* items) {
    return assign_elements<Ops>(h, start, step, count,
                                [items](Py_ssize_t k) { return PySequence_GetItem(items, k); });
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
    if (!clr_wrapper_record(value, &record)) {
        return assign_items_of<Ops>(h, start, step, count, value);
    }
    int32_t done = host<Ops>().mp_subscript(h, &record, static_cast<int32_t>(start),
                                            static_cast<int32_t>(count), clr_step(step, count, 1));
    if (PyErr_Occurred()) {
        return -1;
    }
    if (done == 1) {
        return 0;
    }
    if constexpr (Ops::copies_declined_source) {
        // The source may be this very sequence (a[::-1] = a): it is read
        // whole before the first element is stored.
        PyObject* items = PySequence_List(value);
        if (items == nullptr) {
            return -1;
        }
        const int rc = assign_items_of<Ops>(h, start, step, count, items);
        Py_DECREF(items);
        return rc;
    } else {
        return assign_items_of<Ops>(h, start, step, count, value);
    }
}

// del self[slice]: one "MpRemoveItems" with a negative step from the
// highest selected index (removal 2: from the lowest of a contiguous run).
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
    host<Ops>().mp_remove(handle_of(self), static_cast<int32_t>(first), static_cast<int32_t>(count),
                          clr_step(back, count, -1));
    return PyErr_Occurred() ? -1 : 0;
}

template <class Ops>
int assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    Py_ssize_t length = -1;
    if (!length_before_key<Ops>(self, &length)) {
        return -1;
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t i = 0;
        if (!index_key<Ops>(self, key, length, &i)) {
            return -1;
        }
        return assign_at<Ops>(self, i, value);
    }
    if (!PySlice_Check(key)) {
        bad_key(key);
        return -1;
    }
    if (!length_for_slice<Ops>(self, &length)) {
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
    typename Ops::Elem::Target target{};
    rzv_handle h = nullptr;
    if (!element_for_call<Ops>(self, value, &target, &h)) {
        return -1;
    }
    int32_t rc = host<Ops>().sq_contains(h, Ops::Elem::pass(target));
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
    typename Ops::Elem::Target target{};
    rzv_handle h = nullptr;
    if (!element_for_call<Ops>(self, value, &target, &h)) {
        return nullptr;
    }
    int32_t n = host<Ops>().count_of(h, Ops::Elem::pass(target));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyLong_FromLong(n);
}

// index(value[, start[, stop]]): the value converted by the parser, the
// bounds tested against the CLR range.
template <class Ops>
PyObject* index_method(PyObject* self, PyObject* args) {
    typename Ops::Elem::Target target{};
    Py_ssize_t start = 0, stop = 0;
    if (!PyArg_ParseTuple(args, Ops::Names::index, &parse_element<Ops>, &target, &start, &stop)) {
        return nullptr;
    }
    if (!fn_interop_check_index(start) || !fn_interop_check_index(stop)) {
        return nullptr;
    }
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h)) {
        return nullptr;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    int32_t index = host<Ops>().index_by(h, given >= 2 ? 1 : 0, static_cast<int32_t>(start),
                                         given >= 3 ? 1 : 0, static_cast<int32_t>(stop),
                                         Ops::Elem::pass(target));
    return found_index(index);
}

template <class Ops>
PyObject* sort_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"key", "reverse", nullptr};
    PyObject* key = Py_None;
    int reverse = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, Ops::Names::sort, const_cast<char**>(keywords),
                                     &key, &reverse)) {
        return nullptr;
    }
    if (key != Py_None) {
        PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
        return nullptr;
    }
    const int32_t flag = reverse ? 1 : 0;
    return none_after<Ops>(self, [flag](const auto& host, rzv_handle h) { host.sort(h, flag); });
}

template <class Ops>
PyObject* reverse_method(PyObject* self, PyObject*) {
    return none_after<Ops>(self, [](const auto& host, rzv_handle h) { host.reverse(h); });
}

template <class Ops>
PyObject* clear_method(PyObject* self, PyObject*) {
    return none_after<Ops>(self, [](const auto& host, rzv_handle h) { host.clear(h); });
}

template <class Ops>
PyObject* append_method(PyObject* self, PyObject* value) {
    typename Ops::Elem::Target target{};
    rzv_handle h = nullptr;
    if (!element_for_call<Ops>(self, value, &target, &h)) {
        return nullptr;
    }
    host<Ops>().add(h, Ops::Elem::pass(target));
    return none_unless_error();
}

// insert(index, value): the index goes to the CLR side as it is.
template <class Ops>
PyObject* insert_method(PyObject* self, PyObject* args) {
    Py_ssize_t index = 0;
    typename Ops::Elem::Target target{};
    if (!PyArg_ParseTuple(args, Ops::Names::insert, &index, &parse_element<Ops>, &target)) {
        return nullptr;
    }
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h) || !fn_interop_check_index(index)) {
        return nullptr;
    }
    host<Ops>().insert(h, static_cast<int32_t>(index), Ops::Elem::pass(target));
    return none_unless_error();
}

template <class Ops>
PyObject* remove_method(PyObject* self, PyObject* value) {
    typename Ops::Elem::Target target{};
    rzv_handle h = nullptr;
    if (!element_for_call<Ops>(self, value, &target, &h)) {
        return nullptr;
    }
    int32_t removed = host<Ops>().remove(h, Ops::Elem::pass(target));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (removed == 0) {
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// pop([index]): the number of arguments tells the CLR side whether an
// index was given (None counts, as index 0).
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
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h) || !fn_interop_check_index(index)) {
        return nullptr;
    }
    typename Ops::Elem::Out out{};
    int32_t status = host<Ops>().pop(h, static_cast<int32_t>(given), static_cast<int32_t>(index), &out);
    if (status == 0) {
        return Ops::Elem::to_py(out);
    }
    Ops::Elem::drop(out);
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
    typename Ops::Elem::Target target{};
    if (Ops::Elem::to_clr(item, &target) != 1) {
        return false;
    }
    host<Ops>().add(h, Ops::Elem::pass(target));
    return !PyErr_Occurred();
}

// Room for a batch of `n` about to be added: MemoryError for more than a
// CLR collection holds; with_capacity asks "EnsureCapacity" for it (the
// count clamped to 32 bits).
template <class Ops>
bool reserve(rzv_handle h, Py_ssize_t n) {
    if (!clr_batch_fits(n)) {
        return false;
    }
    if constexpr (Ops::with_capacity) {
        host<Ops>().ensure_capacity(h, fn_interop_capacity_count(n));
        return !PyErr_Occurred();
    }
    return true;
}

// extend(x): a CLR source is offered whole first; then a list or tuple, a
// sized sequence or any iterable, item by item.  Items added before a
// failure stay.
template <class Ops>
PyObject* extend_method(PyObject* self, PyObject* other) {
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h)) {
        return nullptr;
    }
    VariantArg record;
    if (clr_wrapper_record(other, &record)) {
        int32_t done = host<Ops>().sq_inplace_concat(h, &record);
        if (PyErr_Occurred()) {
            return nullptr;
        }
        if (done == 1) {
            Py_RETURN_NONE;
        }
    }
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        if (!reserve<Ops>(h, Py_SIZE(other))) {
            return nullptr;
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
        if (size < 0 || !reserve<Ops>(h, size)) {
            return nullptr;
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

template <class Ops>
PyObject* inplace_concat(PyObject* self, PyObject* other) {
    PyObject* r = extend_method<Ops>(self, other);
    if (r == nullptr) {
        return nullptr;
    }
    Py_DECREF(r);
    return Py_NewRef(self);
}

// self *= count: the count goes to the CLR side as it is (0 and less
// clear); a result beyond what a CLR collection holds is refused first.
template <class Ops>
PyObject* inplace_repeat(PyObject* self, Py_ssize_t count) {
    if (count < INT32_MIN || count > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the value of 'count' (%zi) is out of the INT32 range", count);
        return nullptr;
    }
    rzv_handle h = nullptr;
    if (!handle_for_call<Ops>(self, &h)) {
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
    host<Ops>().sq_inplace_repeat(h, static_cast<int32_t>(count));
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return Py_NewRef(self);
}

// Concatenation, repetition and copy of an indexable kind: new Python lists
// of its elements, each read once with "SqGetItemNoCheck".
template <class Ops>
PyObject* concat_method(PyObject* self, PyObject* other) {
    return concat<&fill_by_index<Ops>>(self, length_of<Ops>(self), other);
}

template <class Ops>
PyObject* repeat_method(PyObject* self, Py_ssize_t count) {
    return repeat<&fill_by_index<Ops>>(self, length_of<Ops>(self), count);
}

template <class Ops>
PyObject* copy_method(PyObject* self, PyObject*) {
    return repeat_method<Ops>(self, 1);
}

}  // namespace rzv_ip

// ---- the binding classes of the untyped list, array and array list --------------
// (the other untyped kinds' are in ruzuvud/bridge/interop.h; the kinds'
// sources bind them)

class PyHost_ph_IList : public rzv_ip::ListEntries<rzv_ip::VariantElements> {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_IList)
public:
    // The length of a list is the collection kind's.
    int32_t sq_length(rzv_handle h) const { return PyHost_ph_ICol::get_instance().sq_length(h); }
    int32_t add(rzv_handle h, const VariantArg* r) const { return m_add(h, r); }
    int32_t remove(rzv_handle h, const VariantArg* r) const { return m_remove(h, r); }
    int32_t clear(rzv_handle h) const { return m_clear(h); }
    int32_t sq_contains(rzv_handle h, const VariantArg* r) const { return m_sq_contains(h, r); }
    rzv_handle create_instance_from_py_list(rzv_pyobj o) const {
        return m_create_instance_from_py_list(o);
    }
    rzv_handle create_instance_from_py_sequence(rzv_pyobj o) const {
        return m_create_instance_from_py_sequence(o);
    }
    int32_t btp_IsAssignable(const VariantArg* r) const { return m_btp_IsAssignable(r); }

private:
    rzv::Delegate<rzv_ip_record_fn> m_add;
    rzv::Delegate<rzv_ip_record_fn> m_remove;
    rzv::Delegate<rzv_ip_plain_fn> m_clear;
    rzv::Delegate<rzv_ip_record_fn> m_sq_contains;
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_list;
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_sequence;
    RZV_PH_RECORD_FIELDS
};

class PyHost_ph_Array : public rzv_ip::ElementEntries<rzv_ip::VariantElements> {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_Array)
    RZV_PH_REINTERPRET_MEMBER
public:
    int32_t sq_length(rzv_handle h) const { return m_sq_length(h); }
    int32_t sq_contains(rzv_handle h, const VariantArg* r) const { return m_sq_contains(h, r); }

private:
    rzv::Delegate<rzv_ip_length_fn> m_sq_length;
    rzv::Delegate<rzv_ip_record_fn> m_sq_contains;
    RZV_PH_REINTERPRET_FIELDS
};

class PyHost_ph_ArrList : public rzv_ip::ListEntries<rzv_ip::VariantElements>,
                          public rzv_ip::CollectionEntries<rzv_ip::VariantElements> {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_ArrList)
    RZV_PH_REINTERPRET_MEMBER
public:
    int32_t ensure_capacity(rzv_handle h, int32_t n) const { return m_ensure_capacity(h, n); }

private:
    rzv::Delegate<rzv_ip_int_fn> m_ensure_capacity;
    RZV_PH_REINTERPRET_FIELDS
};

#endif  // RUZUVUD_BRIDGE_SEQUENCE_OPS_H
