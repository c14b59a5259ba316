// _ColBaseWrapper (a CLR CollectionBase as a Python list) and
// _RoColBaseWrapper (a CLR ReadOnlyCollectionBase as a sized, iterable
// container).  Their collection operations are the IList and ICollection
// functions, which reach the object through the list and collection kinds'
// CLR interop classes with the collection base's own handle.
#include "interop_detail.h"

// Both collection-base interop classes bind the same entry points, in this
// order.
#define RZV_COLBASE_BINDINGS                                                        \
    {                                                                               \
        rzv_entry("CreateInstanceFromPyList", &m_create_instance_from_py_list),     \
            rzv_entry("CreateInstanceFromPySequence", &m_create_instance_from_py_sequence), \
            rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),                     \
            rzv_entry("btp_TypeOf", &m_btp_TypeOf), rzv_entry("btp_CastTo", &m_btp_CastTo), \
            rzv_entry("btp_ReInterpretObj", &m_btp_ReInterpretObj),                 \
            rzv_entry("btp_CastAs", &m_btp_CastAs),                                 \
    }

PyHost_ph_ColBase::PyHost_ph_ColBase() {
    m_binding.bind(RZV_SIAPI_COLBASE_CLASS, RZV_COLBASE_BINDINGS);
}

const PyHost_ph_ColBase& PyHost_ph_ColBase::get_instance() {
    static const PyHost_ph_ColBase instance;
    return instance;
}

PyHost_ph_RoColBase::PyHost_ph_RoColBase() {
    m_binding.bind(RZV_SIAPI_ROCOLBASE_CLASS, RZV_COLBASE_BINDINGS);
}

const PyHost_ph_RoColBase& PyHost_ph_RoColBase::get_instance() {
    static const PyHost_ph_RoColBase instance;
    return instance;
}

const PyHostState& wrpPye_uafn_colbase_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(
        PyHost_ph_ColBase::get_instance(),
        {&wrpPye_bltp_ilist_is_not_valid, &wrpPye_bltp_icollection_is_not_valid,
         &wrpPye_bltp_iterable_is_not_valid});
    return host_state;
}

const PyHostState& wrpPye_uafn_rocolbase_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(
        PyHost_ph_RoColBase::get_instance(),
        {&wrpPye_bltp_icollection_is_not_valid, &wrpPye_bltp_iterable_is_not_valid});
    return host_state;
}

bool wrpPye_bltp_colbase_is_not_valid(std::string& message) {
    return fn_query_host_state(wrpPye_uafn_colbase_get_aggregate_host_state(), message);
}

bool wrpPye_bltp_rocolbase_is_not_valid(std::string& message) {
    return fn_query_host_state(wrpPye_uafn_rocolbase_get_aggregate_host_state(), message);
}

namespace {

struct ColBaseKind {
    using Host = PyHost_ph_ColBase;
    static PyTypeObject* type() { return &wrpPye_tyds_ColBaseWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_colbase_get_aggregate_host_state(); }
};

struct RoColBaseKind {
    using Host = PyHost_ph_RoColBase;
    static PyTypeObject* type() { return &wrpPye_tyds_RoColBaseWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_rocolbase_get_aggregate_host_state(); }
};

}  // namespace

RZV_INTEROP_DEFINE_KIND(colbase, ColBaseKind, rzv_interop_reinterpret)
RZV_INTEROP_DEFINE_KIND(rocolbase, RoColBaseKind, rzv_interop_reinterpret)

int wrpPye_conv_py_to_clr_colbase(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_array<ColBaseKind>(obj, out, "can't build CollectionBase value from '%s'");
}

int wrpPye_conv_py_to_clr_rocolbase(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_array<RoColBaseKind>(obj, out,
                                                 "can't build ReadOnlyCollectionBase value from '%s'");
}

namespace {

PyMethodDef colbase_methods[] = {
    RZV_IP_ILIST_METHODS,
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(colbase),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef rocolbase_methods[] = {
    {"count", &wrpPye_bltp_icol_count, METH_O, nullptr},
    {"copy", &wrpPye_bltp_icol_copy, METH_NOARGS, nullptr},
    {"contains", &wrpPye_bltp_icol_contains, METH_O, nullptr},
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(rocolbase),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_ColBaseWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._ColBaseWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_colbase_tp_new);
    t.tp_as_sequence = &wrpPye_ilist_sequence;
    t.tp_as_mapping = &wrpPye_ilist_mapping;
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = colbase_methods;
    t.tp_getset = wrpPye_icol_getset;
    return t;
}();

PyTypeObject wrpPye_tyds_RoColBaseWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._RoColBaseWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_rocolbase_tp_new);
    t.tp_as_sequence = &wrpPye_icol_sequence;
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = rocolbase_methods;
    t.tp_getset = wrpPye_icol_getset;
    return t;
}();
