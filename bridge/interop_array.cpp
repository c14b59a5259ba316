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

using Ops = rzv_ip::UntypedOps<PyHost_ph_Array>;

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
RZV_IP_SEQUENCE_FUNCTIONS(array, index)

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
