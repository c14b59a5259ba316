// _IListWrapper: a CLR IList as a mutable Python sequence with the method
// set of a Python list.  Its functions also serve the collection base and
// generated types that implement IList.
#include "interop_detail.h"

PyHost_ph_IList::PyHost_ph_IList() {
    m_binding.bind(RZV_SIAPI_LIST_CLASS,
                   {
                       rzv_entry("SqGetItem", &m_sq_getitem),
                       rzv_entry("SqGetItemNoCheck", &m_sq_getitem_nocheck),
                       rzv_entry("SqSetItem", &m_sq_setitem),
                       rzv_entry("SqSetItemNoCheck", &m_sq_setitem_nocheck),
                       rzv_entry("Add", &m_add),
                       rzv_entry("Insert", &m_insert),
                       rzv_entry("Remove", &m_remove),
                       rzv_entry("RemoveAt", &m_remove_at),
                       rzv_entry("Pop", &m_pop),
                       rzv_entry("Clear", &m_clear),
                       rzv_entry("SqInplaceConcat", &m_sq_inplaceconcat),
                       rzv_entry("SqInplaceRepeat", &m_sq_inplacerepeat),
                       rzv_entry("MpSetItems", &m_mp_set_items),
                       rzv_entry("MpRemoveItems", &m_mp_remove_items),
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

struct Ops {
    static constexpr int removal = 1;
    static const PyHost_ph_IList& host() { return PyHost_ph_IList::get_instance(); }
    // The length of a list is the collection kind's.
    static int32_t length(rzv_handle h) { return PyHost_ph_ICol::get_instance().sq_length(h); }
    static int32_t get_item(rzv_handle h, int32_t i, rzv_pyobj* out) {
        return host().sq_getitem(h, i, out);
    }
    static rzv_pyobj get_item_nocheck(rzv_handle h, int32_t i) { return host().sq_getitem_nocheck(h, i); }
    static int32_t set_item(rzv_handle h, int32_t i, const VariantArg* r) {
        return host().sq_setitem(h, i, r);
    }
    static int32_t set_item_nocheck(rzv_handle h, int32_t i, const VariantArg* r) {
        return host().sq_setitem_nocheck(h, i, r);
    }
    static int32_t set_items(rzv_handle h, const VariantArg* r, int32_t start, int32_t count,
                             int32_t step) {
        return host().mp_set_items(h, r, start, count, step);
    }
    static int32_t remove_at(rzv_handle h, int32_t i) { return host().remove_at(h, i); }
    static int32_t remove_items(rzv_handle h, int32_t start, int32_t count, int32_t step) {
        return host().mp_remove_items(h, start, count, step);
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
        return host().sq_inplaceconcat(h, r);
    }
    static int32_t inplace_repeat(rzv_handle h, int32_t n) { return host().sq_inplacerepeat(h, n); }
};

int list_fallback(PyObject* obj, VariantArg* out) {
    return fn_interop_conv_sequence_fallback(obj, out);
}

}  // namespace

RZV_INTEROP_DEFINE_KIND(ilist, Kind, rzv_interop_reinterpret_refused)

int wrpPye_conv_py_to_clr_ilist(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_interface<Kind>(obj, out, &list_fallback, "can't build List value from '%s'");
}

PyObject* wrpPye_bltp_ilist_sq_item(PyObject* self, Py_ssize_t index) {
    return rzv_ip::item_at<Ops>(self, index);
}
PyObject* wrpPye_bltp_ilist_mp_subscript(PyObject* self, PyObject* key) {
    return rzv_ip::subscript<Ops>(self, key);
}
int wrpPye_bltp_ilist_sq_ssitem(PyObject* self, Py_ssize_t index, PyObject* value) {
    return rzv_ip::assign_at<Ops>(self, index, value);
}
int wrpPye_bltp_ilist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value) {
    return rzv_ip::assign_subscript<Ops>(self, key, value);
}
int wrpPye_bltp_ilist_sq_contains(PyObject* self, PyObject* value) {
    return rzv_ip::contains_slot<Ops>(self, value);
}
PyObject* wrpPye_bltp_ilist_contains(PyObject* self, PyObject* value) {
    return rzv_ip::contains_method<Ops>(self, value);
}
PyObject* wrpPye_bltp_ilist_count(PyObject* self, PyObject* value) {
    return rzv_ip::count_method<Ops>(self, value);
}
PyObject* wrpPye_bltp_ilist_sq_concat(PyObject* self, PyObject* other) {
    return rzv_ip::concat<&rzv_ip::fill_by_index<Ops>>(self, rzv_ip::length_of<Ops>(self), other);
}
PyObject* wrpPye_bltp_ilist_sq_repeat(PyObject* self, Py_ssize_t count) {
    return rzv_ip::repeat<&rzv_ip::fill_by_index<Ops>>(self, rzv_ip::length_of<Ops>(self), count);
}
PyObject* wrpPye_bltp_ilist_copy(PyObject* self, PyObject*) {
    return wrpPye_bltp_ilist_sq_repeat(self, 1);
}
PyObject* wrpPye_bltp_ilist_sq_inplace_concat(PyObject* self, PyObject* other) {
    return rzv_ip::inplace_concat<Ops, false>(self, other);
}
PyObject* wrpPye_bltp_ilist_sq_inplace_repeat(PyObject* self, Py_ssize_t count) {
    return rzv_ip::inplace_repeat<Ops>(self, count);
}
PyObject* wrpPye_bltp_ilist_append(PyObject* self, PyObject* value) {
    return rzv_ip::append_method<Ops>(self, value);
}
PyObject* wrpPye_bltp_ilist_insert(PyObject* self, PyObject* args) {
    return rzv_ip::insert_method<Ops>(self, args);
}
PyObject* wrpPye_bltp_ilist_extend(PyObject* self, PyObject* other) {
    return rzv_ip::extend_method<Ops, false>(self, other);
}
PyObject* wrpPye_bltp_ilist_remove(PyObject* self, PyObject* value) {
    return rzv_ip::remove_method<Ops>(self, value);
}
PyObject* wrpPye_bltp_ilist_pop(PyObject* self, PyObject* args) {
    return rzv_ip::pop_method<Ops>(self, args);
}
PyObject* wrpPye_bltp_ilist_clear(PyObject* self, PyObject* ignored) {
    return rzv_ip::clear_method<Ops>(self, ignored);
}
PyObject* wrpPye_bltp_ilist_index_by(PyObject* self, PyObject* args) {
    return rzv_ip::index_method<Ops>(self, args);
}
PyObject* wrpPye_bltp_ilist_sort(PyObject* self, PyObject* args, PyObject* kwargs) {
    return rzv_ip::sort_method<Ops>(self, args, kwargs);
}
PyObject* wrpPye_bltp_ilist_reverse(PyObject* self, PyObject* ignored) {
    return rzv_ip::reverse_method<Ops>(self, ignored);
}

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
