// _IListWrapper: a CLR IList as a mutable Python sequence with the method
// set of a Python list.  Its functions also serve the collection base and
// generated types that implement IList.
#include "interop_detail.h"

PyHost_ph_IList::PyHost_ph_IList() {
    m_binding.bind(RZV_SIAPI_LIST_CLASS,
                   {
                       rzv_entry("SqGetItem", &m_sq_item),
                       rzv_entry("SqGetItemNoCheck", &m_sq_item_nocheck),
                       rzv_entry("SqSetItem", &m_sq_ssitem),
                       rzv_entry("SqSetItemNoCheck", &m_sq_ssitem_nocheck),
                       rzv_entry("Add", &m_add),
                       rzv_entry("Insert", &m_insert),
                       rzv_entry("Remove", &m_remove),
                       rzv_entry("RemoveAt", &m_remove_at),
                       rzv_entry("Pop", &m_pop),
                       rzv_entry("Clear", &m_clear),
                       rzv_entry("SqInplaceConcat", &m_sq_inplace_concat),
                       rzv_entry("SqInplaceRepeat", &m_sq_inplace_repeat),
                       rzv_entry("MpSetItems", &m_mp_subscript),
                       rzv_entry("MpRemoveItems", &m_mp_remove),
                       rzv_entry("Reverse", &m_reverse),
                       rzv_entry("Sort", &m_sort),
                       rzv_entry("IndexBy", &m_index_by),
                       rzv_entry("SqContains", &m_sq_contains),
                       rzv_entry("CountOf", &m_count_of),
                       rzv_entry("CreateInstanceFromPyList", &m_create_instance_from_py_list),
                       rzv_entry("CreateInstanceFromPySequence", &m_create_instance_from_py_sequence),
                       rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                       rzv_entry("btp_CastTo", &m_btp_CastTo),
                       rzv_entry("btp_CastAs", &m_btp_CastAs),
                   });
}

const PyHost_ph_IList& PyHost_ph_IList::get_instance() {
    static const PyHost_ph_IList instance;
    return instance;
}

const PyHostState& wrpPye_uafn_ilist_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(
        PyHost_ph_IList::get_instance(),
        {&wrpPye_bltp_icollection_is_not_valid, &wrpPye_bltp_iterable_is_not_valid});
    return host_state;
}

bool wrpPye_bltp_ilist_is_not_valid(std::string& message) {
    const PyHost_ph_IList& host = PyHost_ph_IList::get_instance();
    return fn_query_binding(host.is_not_valid(), host.error_msg(), message);
}

namespace {

struct Kind {
    using Host = PyHost_ph_IList;
    static PyTypeObject* type() { return &wrpPye_tyds_IListWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_ilist_get_aggregate_host_state(); }
};

using Ops = rzv_ip::UntypedOps<PyHost_ph_IList, 1>;

int list_fallback(PyObject* obj, VariantArg* out) {
    return fn_interop_conv_sequence_fallback(obj, out);
}

}  // namespace

RZV_INTEROP_DEFINE_KIND(ilist, Kind, rzv_interop_reinterpret_refused)

int wrpPye_conv_py_to_clr_ilist(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_interface<Kind>(obj, out, &list_fallback, "can't build List value from '%s'");
}

RZV_IP_SEQUENCE_FUNCTIONS(ilist, index_by)
RZV_IP_LIST_FUNCTIONS(ilist)

namespace {

PyMethodDef methods[] = {
    RZV_IP_ILIST_METHODS,
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(ilist),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PySequenceMethods wrpPye_ilist_sequence = [] {
    PySequenceMethods s{};
    s.sq_length = &wrpPye_bltp_icol_sq_length;
    s.sq_concat = &wrpPye_bltp_ilist_sq_concat;
    s.sq_repeat = &wrpPye_bltp_ilist_sq_repeat;
    s.sq_item = &wrpPye_bltp_ilist_sq_item;
    s.sq_ass_item = &wrpPye_bltp_ilist_sq_ssitem;
    s.sq_contains = &wrpPye_bltp_ilist_sq_contains;
    s.sq_inplace_concat = &wrpPye_bltp_ilist_sq_inplace_concat;
    s.sq_inplace_repeat = &wrpPye_bltp_ilist_sq_inplace_repeat;
    return s;
}();

PyMappingMethods wrpPye_ilist_mapping = [] {
    PyMappingMethods m{};
    m.mp_length = &wrpPye_bltp_icol_sq_length;
    m.mp_subscript = &wrpPye_bltp_ilist_mp_subscript;
    m.mp_ass_subscript = &wrpPye_bltp_ilist_mp_ssubscript;
    return m;
}();

PyTypeObject wrpPye_tyds_IListWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._IListWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_ilist_tp_new);
    t.tp_as_sequence = &wrpPye_ilist_sequence;
    t.tp_as_mapping = &wrpPye_ilist_mapping;
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = methods;
    t.tp_getset = wrpPye_icol_getset;
    return t;
}();
