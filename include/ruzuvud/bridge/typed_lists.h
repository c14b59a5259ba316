// The typed lists `_ListWrapper_<ID>` and typed ILists `_IListWrapper_<ID>`
// of quarel.ruzuvud._wrpgen._generic: live views of a CLR List<T> or
// IList<T> that hold only the handle and convert elements one by one.
//
// They are written over the element traits of the typed arrays
// (typed_arrays.h); their operations are the shared sequence operations
// (sequence_ops.h) over the list's binding class, with the typed kinds'
// rules; what is here is the binding classes, the validity records, the
// converter and the type objects.  The traits add
//
//     struct D {
//         ...                                              // typed_iterators.h
//         static constexpr const char* list_class;        // "...SiApiList_<ID>"
//         static PyTypeObject* list_type();                // _ListWrapper_<ID>
//         static constexpr const char* collection_class;  // "...SiApiCntCollection_<ID>"
//         static constexpr const char* ilist_class;        // "...SiApiCntList_<ID>"
//         static PyTypeObject* ilist_type();               // _IListWrapper_<ID>
//     };
//
// (the first two for a list, the other three for an IList).
#ifndef RUZUVUD_BRIDGE_TYPED_LISTS_H
#define RUZUVUD_BRIDGE_TYPED_LISTS_H

#include "ruzuvud/bridge/typed_iterators.h"

namespace rzv_gn {

// ---- the host binding classes --------------------------------------------------------

// The entry points that a list and an IList add to an array's
// (sequence_ops.h), in the element kind's "SqGetItemNoCheck" shape.
template <class E>
using ListEntries = rzv_ip::ListEntries<E, NoCheckFn<E>>;

using rzv_ip::CollectionEntries;

// "Quarel.WrpGen.Generic.SiApiList_<ID>": 26 entry points in binding order.
template <class D>
class ListHost : public ListEntries<typename D::Elem>,
                 public CollectionEntries<typename D::Elem>,
                 public TypeEntries {
public:
    static const ListHost& get_instance() {
        static const ListHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    int32_t ensure_capacity(void* a, int32_t count) const { return m_ensure_capacity(a, count); }
    int32_t btp_ReInterpretObj(void* obj, void** out) const {
        return m_btp_ReInterpretObj(obj, out);
    }
    // The cast helpers hand over the record of the argument; the entry
    // points take its handle.
    int32_t btp_CastAs(const VariantArg* source, void** out) const {
        return m_btp_CastAs(source->value, out);
    }
    int32_t btp_IsAssignable(const VariantArg* source) const {
        return m_btp_IsAssignable(source->value);
    }
    int32_t btp_IsAssignable(void* obj) const { return m_btp_IsAssignable(obj); }

private:
    ListHost() {
        m_binding.bind(D::list_class,
                       {
                           rzv_entry("SqLength", &this->m_sq_length),
                           rzv_entry("Add", &this->m_add),
                           rzv_entry("Remove", &this->m_remove),
                           rzv_entry("Clear", &this->m_clear),
                           rzv_entry("SqContains", &this->m_sq_contains),
                           rzv_entry("SqGetItem", &this->m_sq_item),
                           rzv_entry("SqGetItemNoCheck", &this->m_sq_item_nocheck),
                           rzv_entry("SqSetItem", &this->m_sq_ssitem),
                           rzv_entry("SqSetItemNoChek", &this->m_sq_ssitem_nocheck),
                           rzv_entry("Insert", &this->m_insert),
                           rzv_entry("RemoveAt", &this->m_remove_at),
                           rzv_entry("Pop", &this->m_pop),
                           rzv_entry("SqInplaceConcat", &this->m_sq_inplace_concat),
                           rzv_entry("SqInplaceRepeat", &this->m_sq_inplace_repeat),
                           rzv_entry("MpSetItems", &this->m_mp_subscript),
                           rzv_entry("MpRemoveItems", &this->m_mp_remove),
                           rzv_entry("Reverse", &this->m_reverse),
                           rzv_entry("Sort", &this->m_sort),
                           rzv_entry("IndexBy", &this->m_index_by),
                           rzv_entry("CountOf", &this->m_count_of),
                           rzv_entry("EnsureCapacity", &m_ensure_capacity),
                           rzv_entry("btp_TypeOf", &this->m_btp_TypeOf),
                           rzv_entry("btp_CastTo", &this->m_btp_CastTo),
                           rzv_entry("btp_ReInterpretObj", &m_btp_ReInterpretObj),
                           rzv_entry("btp_CastAs", &m_btp_CastAs),
                           rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       });
    }

    rzv::Delegate<int32_t (*)(void*, int32_t)> m_ensure_capacity;
    rzv::Delegate<int32_t (*)(void*, void**)> m_btp_ReInterpretObj;
    rzv::Delegate<int32_t (*)(void*, void**)> m_btp_CastAs;
    rzv::Delegate<int32_t (*)(void*)> m_btp_IsAssignable;
    PyHostPhBinding m_binding;
};

// "Quarel.WrpGen.Generic.SiApiCntCollection_<ID>": 8 entry points.  Its own
// "SqInplaceConcat", "SqInplaceRepeat" and "CountOf" are bound (they count
// for validity) but the IList operations call the IList's.
template <class D>
class ColHost : public CollectionEntries<typename D::Elem> {
public:
    static const ColHost& get_instance() {
        static const ColHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

private:
    using Pass = typename D::Elem::Pass;

    ColHost() {
        m_binding.bind(D::collection_class,
                       {
                           rzv_entry("SqLength", &this->m_sq_length),
                           rzv_entry("Add", &this->m_add),
                           rzv_entry("Remove", &this->m_remove),
                           rzv_entry("Clear", &this->m_clear),
                           rzv_entry("SqInplaceConcat", &m_sq_inplace_concat),
                           rzv_entry("SqInplaceRepeat", &m_sq_inplace_repeat),
                           rzv_entry("SqContains", &this->m_sq_contains),
                           rzv_entry("CountOf", &m_count_of),
                       });
    }

    rzv::Delegate<int32_t (*)(void*, const VariantArg*)> m_sq_inplace_concat;
    rzv::Delegate<int32_t (*)(void*, int32_t)> m_sq_inplace_repeat;
    rzv::Delegate<int32_t (*)(void*, Pass)> m_count_of;
    PyHostPhBinding m_binding;
};

// "Quarel.WrpGen.Generic.SiApiCntList_<ID>": 19 entry points; the length,
// "Add", "Remove", "Clear" and "SqContains" go to the ICollection binding.
template <class D>
class IListHost : public ListEntries<typename D::Elem>, public TypeEntries {
public:
    using Pass = typename D::Elem::Pass;

    static const IListHost& get_instance() {
        static const IListHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    int32_t sq_length(void* a) const { return col().sq_length(a); }
    int32_t add(void* a, Pass v) const { return col().add(a, v); }
    int32_t remove(void* a, Pass v) const { return col().remove(a, v); }
    int32_t clear(void* a) const { return col().clear(a); }
    int32_t sq_contains(void* a, Pass v) const { return col().sq_contains(a, v); }
    int32_t btp_CastAs(const VariantArg* source, void** out) const {
        return m_btp_CastAs(source, out);
    }
    int32_t btp_IsAssignable(const VariantArg* source) const { return m_btp_IsAssignable(source); }

private:
    static const ColHost<D>& col() { return ColHost<D>::get_instance(); }

    IListHost() {
        m_binding.bind(D::ilist_class,
                       {
                           rzv_entry("SqGetItem", &this->m_sq_item),
                           rzv_entry("SqGetItemNoCheck", &this->m_sq_item_nocheck),
                           rzv_entry("SqSetItem", &this->m_sq_ssitem),
                           rzv_entry("SqSetItemNoChek", &this->m_sq_ssitem_nocheck),
                           rzv_entry("Insert", &this->m_insert),
                           rzv_entry("RemoveAt", &this->m_remove_at),
                           rzv_entry("Pop", &this->m_pop),
                           rzv_entry("SqInplaceConcat", &this->m_sq_inplace_concat),
                           rzv_entry("SqInplaceRepeat", &this->m_sq_inplace_repeat),
                           rzv_entry("MpSetItems", &this->m_mp_subscript),
                           rzv_entry("MpRemoveItems", &this->m_mp_remove),
                           rzv_entry("Reverse", &this->m_reverse),
                           rzv_entry("Sort", &this->m_sort),
                           rzv_entry("IndexBy", &this->m_index_by),
                           rzv_entry("CountOf", &this->m_count_of),
                           rzv_entry("btp_TypeOf", &this->m_btp_TypeOf),
                           rzv_entry("btp_CastTo", &this->m_btp_CastTo),
                           rzv_entry("btp_CastAs", &m_btp_CastAs),
                           rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       });
    }

    rzv::Delegate<int32_t (*)(const VariantArg*, void**)> m_btp_CastAs;
    rzv::Delegate<int32_t (*)(const VariantArg*)> m_btp_IsAssignable;
    PyHostPhBinding m_binding;
};

// ---- validity --------------------------------------------------------------------

// A list: its binding, then the typed enumerable of the element type.
template <class D>
const PyHostState& list_state() {
    static const PyHostState state =
        fn_make_interop_host_state(ListHost<D>::get_instance(), {&iterable_is_not_valid<D>});
    return state;
}

template <class D>
bool icol_is_not_valid(std::string& message) {
    const ColHost<D>& h = ColHost<D>::get_instance();
    return fn_query_binding(h.is_not_valid(), h.error_msg(), message);
}

template <class D>
bool ilist_is_not_valid(std::string& message) {
    const IListHost<D>& h = IListHost<D>::get_instance();
    return fn_query_binding(h.is_not_valid(), h.error_msg(), message);
}

// An IList: its binding, then the ICollection binding and the typed
// enumerable of the element type.
template <class D>
const PyHostState& ilist_state() {
    static const PyHostState state = fn_make_interop_host_state(
        IListHost<D>::get_instance(), {&icol_is_not_valid<D>, &iterable_is_not_valid<D>});
    return state;
}

// The traits of the interop templates (tp_new and the cast helpers).
template <class D>
struct ListKind {
    using Host = ListHost<D>;
    static PyTypeObject* type() { return D::list_type(); }
    static const PyHostState& host_state() { return list_state<D>(); }
};

template <class D>
struct IListKind {
    using Host = IListHost<D>;
    static PyTypeObject* type() { return D::ilist_type(); }
    static const PyHostState& host_state() { return ilist_state<D>(); }
};

// The traits of the shared sequence operations (typed_arrays.h): a list
// reserves room before a sized batch and removes a contiguous slice from
// its lowest index; an IList does neither (every slice from its highest).
template <class D>
using ListOps = TypedOps<D, ListHost<D>, 2, true>;

template <class D>
using IListOps = TypedOps<D, IListHost<D>, 1, false>;

// ---- conversions ---------------------------------------------------------------------

inline int refuse_list(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "can't build List value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

// The "O&" converter of List<T> arguments: None, a typed list of this
// element type, another CLR reference wrapper that the CLR side accepts, a
// list (kind 2) or a sized sequence (kind 3), whose elements the CLR side
// reads during the call.
template <class D>
int list_to_clr(PyObject* obj, VariantArg* out) {
    out->_align = 0;
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    PyTypeObject* type = D::list_type();
    if (Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type)) {
        out->kind = HK_REFOBJ;
        out->value = reinterpret_cast<PyClrObject*>(obj)->handle;
        return 1;
    }
    void* handle = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &handle)) {
        if (!fn_check_host_state(list_state<D>())) {
            return 0;
        }
        const int answer = fn_assignable_answer(ListHost<D>::get_instance().btp_IsAssignable(handle));
        if (answer <= 0) {
            return answer < 0 ? 0 : refuse_list(obj);
        }
        out->kind = HK_REFOBJ;
        out->value = handle;
        return 1;
    }
    if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_LIST_SUBCLASS)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    if (rzv_ip::is_sized_sequence(obj)) {
        out->kind = HK_PYSEQUENCE;
        out->value = obj;
        return 1;
    }
    return refuse_list(obj);
}

// ---- the type objects --------------------------------------------------------------

template <class D, class L = ListOps<D>, class K = ListKind<D>>
inline PyMethodDef list_methods[] = {
    {"_type_of", &rzv_interop_type_of<K>, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", &rzv_interop_cast_to<K>, METH_O | METH_STATIC, nullptr},
    {"_cast_from", &rzv_interop_cast_from, METH_O, nullptr},
    {"_reinterpret_obj", &rzv_interop_reinterpret<K>, METH_O | METH_STATIC, nullptr},
    {"_cast_as", &record_cast_as<K>, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", &record_is_assignable<K>, METH_O | METH_STATIC, nullptr},
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"extend", &rzv_ip::extend_method<L>, METH_O, nullptr},
    {"append", &rzv_ip::append_method<L>, METH_O, nullptr},
    {"insert", &rzv_ip::insert_method<L>, METH_VARARGS, nullptr},
    {"remove", &rzv_ip::remove_method<L>, METH_O, nullptr},
    {"pop", &rzv_ip::pop_method<L>, METH_VARARGS, nullptr},
    {"clear", &rzv_ip::clear_method<L>, METH_NOARGS, nullptr},
    {"index", &rzv_ip::index_method<L>, METH_VARARGS, nullptr},
    {"count", &rzv_ip::count_method<L>, METH_O, nullptr},
    {"sort", RZV_GEN_KWFN(&rzv_ip::sort_method<L>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &rzv_ip::reverse_method<L>, METH_NOARGS, nullptr},
    {"copy", &rzv_ip::copy_method<L>, METH_NOARGS, nullptr},
    {"contains", &rzv_ip::contains_method<L>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

template <class D, class L = IListOps<D>, class K = IListKind<D>>
inline PyMethodDef ilist_methods[] = {
    RZV_GN_CAST_METHODS(K),
    {"extend", &rzv_ip::extend_method<L>, METH_O, nullptr},
    {"insert", &rzv_ip::insert_method<L>, METH_VARARGS, nullptr},
    {"pop", &rzv_ip::pop_method<L>, METH_VARARGS, nullptr},
    {"index", &rzv_ip::index_method<L>, METH_VARARGS, nullptr},
    {"count", &rzv_ip::count_method<L>, METH_O, nullptr},
    {"sort", RZV_GEN_KWFN(&rzv_ip::sort_method<L>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &rzv_ip::reverse_method<L>, METH_NOARGS, nullptr},
    {"copy", &rzv_ip::copy_method<L>, METH_NOARGS, nullptr},
    {"append", &rzv_ip::append_method<L>, METH_O, nullptr},
    {"remove", &rzv_ip::remove_method<L>, METH_O, nullptr},
    {"clear", &rzv_ip::clear_method<L>, METH_NOARGS, nullptr},
    {"contains", &rzv_ip::contains_method<L>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A typed list or IList type: no base; the slots and tables of its kind;
// iteration through the typed enumerator of the element type.
template <class D, class L>
PyTypeObject make_list_type(const char* name, newfunc tp_new, PyMethodDef* methods) {
    PyTypeObject t;
    fn_init_interop_type(&t, name, sizeof(PyClrObject), tp_new);
    t.tp_as_sequence = &sequence<L>;
    t.tp_as_mapping = &mapping<L>;
    t.tp_iter = &iterable_iter<D>;
    t.tp_methods = methods;
    t.tp_getset = getset<L>;
    return t;
}

}  // namespace rzv_gn

// What an element identifier with a typed list exports; a list that
// parameters take adds its converter.
#define RZV_GN_DEFINE_LIST(ID, D)                                                             \
    PyTypeObject wrpPygn_tyds_##ID##_ListWrapper =                                           \
        rzv_gn::make_list_type<D, rzv_gn::ListOps<D>>(                                       \
            "quarel.ruzuvud._wrpgen._generic._ListWrapper_" #ID,                              \
            &rzv_interop_tp_new<rzv_gn::ListKind<D>>, rzv_gn::list_methods<D>);               \
    PyTypeObject* D::list_type() {                                                           \
        return &wrpPygn_tyds_##ID##_ListWrapper;                                             \
    }                                                                                        \
    const PyHostState& wrpPygn_uafn_##ID##_list_get_aggregate_host_state() {                 \
        return rzv_gn::list_state<D>();                                                      \
    }                                                                                        \
    bool wrpPygn_bltp_##ID##_list_is_not_valid(std::string& message) {                       \
        return fn_query_host_state(rzv_gn::list_state<D>(), message);                        \
    }                                                                                        \
    PyObject* wrpPygn_conv_clr_to_py_list_##ID(void* handle) {                               \
        return rzv_gen_handle_to_py(handle, &wrpPygn_tyds_##ID##_ListWrapper);               \
    }

#define RZV_GN_DEFINE_LIST_CONVERTER(ID, D)                                  \
    int wrpPygn_conv_py_to_clr_list_##ID(PyObject* obj, VariantArg* out) { \
        return rzv_gn::list_to_clr<D>(obj, out);                           \
    }

// What an element identifier with a typed IList exports (results only: an
// IList result in its record).
#define RZV_GN_DEFINE_ILIST(ID, D)                                                            \
    PyTypeObject wrpPygn_tyds_##ID##_IListWrapper =                                          \
        rzv_gn::make_list_type<D, rzv_gn::IListOps<D>>(                                      \
            "quarel.ruzuvud._wrpgen._generic._IListWrapper_" #ID,                             \
            &rzv_interop_tp_new<rzv_gn::IListKind<D>>, rzv_gn::ilist_methods<D>);             \
    PyTypeObject* D::ilist_type() {                                                          \
        return &wrpPygn_tyds_##ID##_IListWrapper;                                            \
    }                                                                                        \
    const PyHostState& wrpPygn_uafn_##ID##_ilist_get_aggregate_host_state() {                \
        return rzv_gn::ilist_state<D>();                                                     \
    }                                                                                        \
    bool wrpPygn_bltp_##ID##_ilist_is_not_valid(std::string& message) {                      \
        return rzv_gn::ilist_is_not_valid<D>(message);                                       \
    }                                                                                        \
    bool wrpPygn_bltp_##ID##_icol_is_not_valid(std::string& message) {                       \
        return rzv_gn::icol_is_not_valid<D>(message);                                        \
    }                                                                                        \
    PyObject* wrpPygn_conv_clr_to_py_ilist_##ID(const PyCollectionArg& record) {             \
        return rzv_gn::iterable_result(record, &wrpPygn_tyds_##ID##_IListWrapper);           \
    }

#endif  // RUZUVUD_BRIDGE_TYPED_LISTS_H
