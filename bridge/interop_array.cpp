// _ArrayWrapper: a CLR System.Array of any element type as a fixed-length
// mutable Python sequence.
#include "interop_detail.h"

PyHost_ph_Array::PyHost_ph_Array() {
    m_binding.bind(RZV_SIAPI_ARRAY_CLASS,
                   {
                       RZV_IP_ARRAY_SEQUENCE_ENTRIES,
                       rzv_entry("CreateInstanceFromPyList", &m_create_instance_from_py_list),
                       rzv_entry("CreateInstanceFromPySequence", &m_create_instance_from_py_sequence),
                       rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                       rzv_entry("btp_CastTo", &m_btp_CastTo),
                       rzv_entry("btp_ReInterpretObj", &m_btp_ReInterpretObj),
                       rzv_entry("btp_CastAs", &m_btp_CastAs),
                   });
}

const PyHost_ph_Array& PyHost_ph_Array::get_instance() {
    static const PyHost_ph_Array instance;
    return instance;
}

const PyHostState& wrpPye_aufn_array_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(
        PyHost_ph_Array::get_instance(), {&wrpPye_bltp_iterable_is_not_valid});
    return host_state;
}

bool wrpPye_bltp_array_is_not_valid(std::string& message) {
    return fn_query_host_state(wrpPye_aufn_array_get_aggregate_host_state(), message);
}

namespace {

struct Kind {
    using Host = PyHost_ph_Array;
    static PyTypeObject* type() { return &wrpPye_tyds_ArrayWrapper; }
    static const PyHostState& host_state() { return wrpPye_aufn_array_get_aggregate_host_state(); }
};

struct Ops {
    static constexpr int removal = 0;
    static const PyHost_ph_Array& host() { return PyHost_ph_Array::get_instance(); }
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
    static int32_t contains(rzv_handle h, const VariantArg* r) { return host().sq_contains(h, r); }
    static int32_t count_of(rzv_handle h, const VariantArg* r) { return host().count_of(h, r); }
    static int32_t index_by(rzv_handle h, int32_t hs, int32_t s, int32_t he, int32_t e,
                            const VariantArg* r) {
        return host().index_by(h, hs, s, he, e, r);
    }
    static int32_t sort(rzv_handle h, int32_t reverse) { return host().sort(h, reverse); }
    static int32_t reverse(rzv_handle h) { return host().reverse(h); }
};

}  // namespace

RZV_INTEROP_DEFINE_KIND(array, Kind, rzv_interop_reinterpret)

int wrpPye_conv_py_to_clr_array(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_array<Kind>(obj, out, "can't build Array value from '%s'");
}

PyObject* wrpPye_bltp_array_length(PyObject* self, void* closure) {
    return rzv_ip::length_property<Ops>(self, closure);
}
Py_ssize_t wrpPye_bltp_array_sq_length(PyObject* self) {
    return rzv_ip::length_of<Ops>(self);
}
PyObject* wrpPye_bltp_array_sq_concat(PyObject* self, PyObject* other) {
    return rzv_ip::concat<&rzv_ip::fill_by_index<Ops>>(self, rzv_ip::length_of<Ops>(self), other);
}
PyObject* wrpPye_bltp_array_sq_repeat(PyObject* self, Py_ssize_t count) {
    return rzv_ip::repeat<&rzv_ip::fill_by_index<Ops>>(self, rzv_ip::length_of<Ops>(self), count);
}
PyObject* wrpPye_bltp_array_sq_item(PyObject* self, Py_ssize_t index) {
    return rzv_ip::item_at<Ops>(self, index);
}
int wrpPye_bltp_array_sq_ssitem(PyObject* self, Py_ssize_t index, PyObject* value) {
    return rzv_ip::assign_at<Ops>(self, index, value);
}
int wrpPye_bltp_array_sq_contains(PyObject* self, PyObject* value) {
    return rzv_ip::contains_slot<Ops>(self, value);
}
PyObject* wrpPye_bltp_array_mp_subscript(PyObject* self, PyObject* key) {
    return rzv_ip::subscript<Ops>(self, key);
}
int wrpPye_bltp_array_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {
    return rzv_ip::assign_subscript<Ops>(self, key, value);
}
PyObject* wrpPye_bltp_array_index(PyObject* self, PyObject* args) {
    return rzv_ip::index_method<Ops>(self, args);
}
PyObject* wrpPye_bltp_array_count(PyObject* self, PyObject* value) {
    return rzv_ip::count_method<Ops>(self, value);
}
PyObject* wrpPye_bltp_array_sort(PyObject* self, PyObject* args, PyObject* kwargs) {
    return rzv_ip::sort_method<Ops>(self, args, kwargs);
}
PyObject* wrpPye_bltp_array_reverse(PyObject* self, PyObject* ignored) {
    return rzv_ip::reverse_method<Ops>(self, ignored);
}
PyObject* wrpPye_bltp_array_copy(PyObject* self, PyObject*) {
    return wrpPye_bltp_array_sq_repeat(self, 1);
}
PyObject* wrpPye_bltp_array_contains(PyObject* self, PyObject* value) {
    return rzv_ip::contains_method<Ops>(self, value);
}

namespace {

PyMethodDef methods[] = {
    {"index", &wrpPye_bltp_array_index, METH_VARARGS, nullptr},
    {"count", &wrpPye_bltp_array_count, METH_O, nullptr},
    {"sort", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&wrpPye_bltp_array_sort)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &wrpPye_bltp_array_reverse, METH_NOARGS, nullptr},
    {"copy", &wrpPye_bltp_array_copy, METH_NOARGS, nullptr},
    {"contains", &wrpPye_bltp_array_contains, METH_O, nullptr},
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(array),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {const_cast<char*>("length"), &wrpPye_bltp_array_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods sequence = [] {
    PySequenceMethods s{};
    s.sq_length = &wrpPye_bltp_array_sq_length;
    s.sq_concat = &wrpPye_bltp_array_sq_concat;
    s.sq_repeat = &wrpPye_bltp_array_sq_repeat;
    s.sq_item = &wrpPye_bltp_array_sq_item;
    s.sq_ass_item = &wrpPye_bltp_array_sq_ssitem;
    s.sq_contains = &wrpPye_bltp_array_sq_contains;
    return s;
}();

PyMappingMethods mapping = [] {
    PyMappingMethods m{};
    m.mp_length = &wrpPye_bltp_array_sq_length;
    m.mp_subscript = &wrpPye_bltp_array_mp_subscript;
    m.mp_ass_subscript = &wrpPye_bltp_array_mp_ssubscript;
    return m;
}();

}  // namespace

PyTypeObject wrpPye_tyds_ArrayWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._ArrayWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_array_tp_new);
    t.tp_as_sequence = &sequence;
    t.tp_as_mapping = &mapping;
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = methods;
    t.tp_getset = getset;
    return t;
}();
