// Private to the interop wrapper sources: what the untyped list, array and
// array-list kinds (and the collection kinds for what they share) add to
// the sequence operations of ruzuvud/bridge/sequence_ops.h, which they
// instantiate over their own CLR interop classes.
#ifndef RUZUVUD_BRIDGE_INTEROP_DETAIL_H
#define RUZUVUD_BRIDGE_INTEROP_DETAIL_H

#include "ruzuvud/bridge/sequence_ops.h"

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

// The traits of an untyped kind over its binding class `Host` (see
// ruzuvud/bridge/sequence_ops.h): the variant record for an element, parse
// formats that name their function, a wrapper without a CLR object passed
// on as its null handle, the length asked only when a key needs it.
template <class H, int Removal = 0, bool WithCapacity = false>
struct UntypedOps {
    using Host = H;
    using Elem = VariantElements;
    using Names = NamedFormats;
    static constexpr bool refuses_empty = false;
    static constexpr bool length_first = false;
    static constexpr bool copies_declined_source = false;
    static constexpr int removal = Removal;
    static constexpr bool with_capacity = WithCapacity;
};

// Fills a result list of the shared repetition and concatenation from a
// walk of the collection's enumerator, which must yield exactly `length`
// elements.
bool fill_by_walk(PyObject* self, PyObject* list, Py_ssize_t length, Py_ssize_t m);

}  // namespace rzv_ip

// The exported sequence functions of an indexable kind `wrpPye_bltp_<kind>_*`
// over the kind's Ops; its index method is named `index_name`.
#define RZV_IP_SEQUENCE_FUNCTIONS(kind, index_name)                                         \
    PyObject* wrpPye_bltp_##kind##_sq_concat(PyObject* self, PyObject* other) {             \
        return rzv_ip::concat_method<Ops>(self, other);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_sq_repeat(PyObject* self, Py_ssize_t count) {            \
        return rzv_ip::repeat_method<Ops>(self, count);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_sq_item(PyObject* self, Py_ssize_t index) {              \
        return rzv_ip::item_at<Ops>(self, index);                                           \
    }                                                                                       \
    int wrpPye_bltp_##kind##_sq_ssitem(PyObject* self, Py_ssize_t index, PyObject* value) { \
        return rzv_ip::assign_at<Ops>(self, index, value);                                  \
    }                                                                                       \
    int wrpPye_bltp_##kind##_sq_contains(PyObject* self, PyObject* value) {                 \
        return rzv_ip::contains_slot<Ops>(self, value);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_mp_subscript(PyObject* self, PyObject* key) {            \
        return rzv_ip::subscript<Ops>(self, key);                                           \
    }                                                                                       \
    int wrpPye_bltp_##kind##_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) { \
        return rzv_ip::assign_subscript<Ops>(self, key, value);                             \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_##index_name(PyObject* self, PyObject* args) {           \
        return rzv_ip::index_method<Ops>(self, args);                                       \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_count(PyObject* self, PyObject* value) {                 \
        return rzv_ip::count_method<Ops>(self, value);                                      \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_sort(PyObject* self, PyObject* args, PyObject* kwargs) { \
        return rzv_ip::sort_method<Ops>(self, args, kwargs);                                \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_reverse(PyObject* self, PyObject* ignored) {             \
        return rzv_ip::reverse_method<Ops>(self, ignored);                                  \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_copy(PyObject* self, PyObject* ignored) {                \
        return rzv_ip::copy_method<Ops>(self, ignored);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_contains(PyObject* self, PyObject* value) {              \
        return rzv_ip::contains_method<Ops>(self, value);                                   \
    }

// The exported functions that a list kind adds.
#define RZV_IP_LIST_FUNCTIONS(kind)                                                         \
    PyObject* wrpPye_bltp_##kind##_sq_inplace_concat(PyObject* self, PyObject* other) {     \
        return rzv_ip::inplace_concat<Ops>(self, other);                                    \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_sq_inplace_repeat(PyObject* self, Py_ssize_t count) {    \
        return rzv_ip::inplace_repeat<Ops>(self, count);                                    \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_append(PyObject* self, PyObject* value) {                \
        return rzv_ip::append_method<Ops>(self, value);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_insert(PyObject* self, PyObject* args) {                 \
        return rzv_ip::insert_method<Ops>(self, args);                                      \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_extend(PyObject* self, PyObject* other) {                \
        return rzv_ip::extend_method<Ops>(self, other);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_remove(PyObject* self, PyObject* value) {                \
        return rzv_ip::remove_method<Ops>(self, value);                                     \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_pop(PyObject* self, PyObject* args) {                    \
        return rzv_ip::pop_method<Ops>(self, args);                                         \
    }                                                                                       \
    PyObject* wrpPye_bltp_##kind##_clear(PyObject* self, PyObject* ignored) {               \
        return rzv_ip::clear_method<Ops>(self, ignored);                                    \
    }

#endif  // RUZUVUD_BRIDGE_INTEROP_DETAIL_H
