// _ArrListWrapper: a CLR ArrayList as a Python list.
#include "interop_detail.h"

PyHost_ph_ArrList::PyHost_ph_ArrList() {
    m_binding.bind(RZV_SIAPI_ARRAYLIST_CLASS,
                   {
                       rzv_entry("SqLength", &m_sq_length),
                       rzv_entry("Add", &m_add),
                       rzv_entry("Remove", &m_remove),
                       rzv_entry("Clear", &m_clear),
                       rzv_entry("SqContains", &m_sq_contains),
                       rzv_entry("SqGetItem", &m_sq_item),
                       rzv_entry("SqGetItemNoCheck", &m_sq_item_nocheck),
                       rzv_entry("SqSetItem", &m_sq_ssitem),
                       rzv_entry("SqSetItemNoChek", &m_sq_ssitem_nocheck),
                       rzv_entry("Insert", &m_insert),
                       rzv_entry("RemoveAt", &m_remove_at),
                       rzv_entry("Pop", &m_pop),
                       rzv_entry("SqInplaceConcat", &m_sq_inplace_concat),
                       rzv_entry("SqInplaceRepeat", &m_sq_inplace_repeat),
                       rzv_entry("MpSetItems", &m_mp_subscript),
                       rzv_entry("MpRemoveItems", &m_mp_remove),
                       rzv_entry("Reverse", &m_reverse),
                       rzv_entry("Sort", &m_sort),
                       rzv_entry("IndexBy", &m_index_by),
                       rzv_entry("CountOf", &m_count_of),
                       rzv_entry("EnsureCapacity", &m_ensure_capacity),
                       rzv_entry("CreateInstanceFromPyList", &m_create_instance_from_py_list),
                       rzv_entry("CreateInstanceFromPySequence", &m_create_instance_from_py_sequence),
                       rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                       rzv_entry("btp_CastTo", &m_btp_CastTo),
                       rzv_entry("btp_ReInterpretObj", &m_btp_ReInterpretObj),
                       rzv_entry("btp_CastAs", &m_btp_CastAs),
                   });
}

const PyHost_ph_ArrList& PyHost_ph_ArrList::get_instance() {
    static const PyHost_ph_ArrList instance;
    return instance;
}

const PyHostState& wrpPye_uafn_arrlist_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(
        PyHost_ph_ArrList::get_instance(), {&wrpPye_bltp_iterable_is_not_valid});
    return host_state;
}

bool wrpPye_bltp_arrlist_is_not_valid(std::string& message) {
    return fn_query_host_state(wrpPye_uafn_arrlist_get_aggregate_host_state(), message);
}

namespace {

struct Kind {
    using Host = PyHost_ph_ArrList;
    static PyTypeObject* type() { return &wrpPye_tyds_ArrListWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_arrlist_get_aggregate_host_state(); }
};

using Ops = rzv_ip::UntypedOps<PyHost_ph_ArrList, 2, true>;

}  // namespace

RZV_INTEROP_DEFINE_KIND(arrlist, Kind, rzv_interop_reinterpret)

int wrpPye_conv_py_to_clr_arrlist(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_array<Kind>(obj, out, "can't build ArrayList value from '%s'");
}

PyObject* wrpPye_bltp_arrlist_length(PyObject* self, void* closure) {
    return rzv_ip::length_property<Ops>(self, closure);
}
Py_ssize_t wrpPye_bltp_arrlist_sq_length(PyObject* self) {
    return rzv_ip::length_of<Ops>(self);
}
RZV_IP_SEQUENCE_FUNCTIONS(arrlist, index)
RZV_IP_LIST_FUNCTIONS(arrlist)

namespace {

PyMethodDef methods[] = {
    {"extend", &wrpPye_bltp_arrlist_extend, METH_O, nullptr},
    {"append", &wrpPye_bltp_arrlist_append, METH_O, nullptr},
    {"insert", &wrpPye_bltp_arrlist_insert, METH_VARARGS, nullptr},
    {"remove", &wrpPye_bltp_arrlist_remove, METH_O, nullptr},
    {"pop", &wrpPye_bltp_arrlist_pop, METH_VARARGS, nullptr},
    {"clear", &wrpPye_bltp_arrlist_clear, METH_NOARGS, nullptr},
    {"index", &wrpPye_bltp_arrlist_index, METH_VARARGS, nullptr},
    {"count", &wrpPye_bltp_arrlist_count, METH_O, nullptr},
    {"sort", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&wrpPye_bltp_arrlist_sort)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &wrpPye_bltp_arrlist_reverse, METH_NOARGS, nullptr},
    {"copy", &wrpPye_bltp_arrlist_copy, METH_NOARGS, nullptr},
    {"contains", &wrpPye_bltp_arrlist_contains, METH_O, nullptr},
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(arrlist),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {const_cast<char*>("length"), &wrpPye_bltp_arrlist_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods sequence = [] {
    PySequenceMethods s{};
    s.sq_length = &wrpPye_bltp_arrlist_sq_length;
    s.sq_concat = &wrpPye_bltp_arrlist_sq_concat;
    s.sq_repeat = &wrpPye_bltp_arrlist_sq_repeat;
    s.sq_item = &wrpPye_bltp_arrlist_sq_item;
    s.sq_ass_item = &wrpPye_bltp_arrlist_sq_ssitem;
    s.sq_contains = &wrpPye_bltp_arrlist_sq_contains;
    s.sq_inplace_concat = &wrpPye_bltp_arrlist_sq_inplace_concat;
    s.sq_inplace_repeat = &wrpPye_bltp_arrlist_sq_inplace_repeat;
    return s;
}();

PyMappingMethods mapping = [] {
    PyMappingMethods m{};
    m.mp_length = &wrpPye_bltp_arrlist_sq_length;
    m.mp_subscript = &wrpPye_bltp_arrlist_mp_subscript;
    m.mp_ass_subscript = &wrpPye_bltp_arrlist_mp_ssubscript;
    return m;
}();

}  // namespace

PyTypeObject wrpPye_tyds_ArrListWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._ArrListWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_arrlist_tp_new);
    t.tp_as_sequence = &sequence;
    t.tp_as_mapping = &mapping;
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = methods;
    t.tp_getset = getset;
    return t;
}();
