// The typed lists `_ListWrapper_<ID>` and typed ILists `_IListWrapper_<ID>`
// of quarel.ruzuvud._wrpgen._generic: live views of a CLR List<T> or
// IList<T> that hold only the handle and convert elements one by one.
//
// They are written over the element traits of the typed arrays
// (typed_arrays.h) and share the typed arrays' reading and storing
// operations (through `OwnHost`, see rzv_gn::host); what a list adds
// (removal, insertion, growth) is here.  The traits add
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

#include "typed_iterators.h"

namespace rzv_gn {

// ---- the host binding classes --------------------------------------------------------

template <class E>
using NoCheckFn = std::conditional_t<is_ifc<E>, void (*)(void*, int32_t, typename E::Out*),
                                     typename E::Out (*)(void*, int32_t)>;

// The element entry points that a list and an IList both bind, forwarded
// alike (no checks, results unchanged).
template <class E>
struct ListEntries {
    using Pass = typename E::Pass;
    using Out = typename E::Out;

    // The forwarders call through the pointers without a null test, so the binding must have been
    // found valid before the first call. The element goes out through `out`, and the return value
    // is a status.
    int32_t sq_item(void* a, int32_t i, Out* out) const { return m_sq_item(a, i, out); }
    // The extra parameter X makes the condition depend on the call, so the unsuitable overload
    // drops out instead of failing when the class is instantiated. Exactly one of the two forms
    // exists for a given E, matching the signature that NoCheckFn picks.
    template <class X = E, std::enable_if_t<!is_ifc<X>, int> = 0>
    Out sq_item_nocheck(void* a, int32_t i) const {
        return m_sq_item_nocheck(a, i);
    }
    // The form for element types where is_ifc holds: the element is written through `out` and
    // nothing is returned, so a caller has no status to look at.
    template <class X = E, std::enable_if_t<is_ifc<X>, int> = 0>
    void sq_item_nocheck(void* a, int32_t i, Out* out) const {
        m_sq_item_nocheck(a, i, out);
    }
    int32_t sq_ssitem(void* a, int32_t i, Pass v) const { return m_sq_ssitem(a, i, v); }
    int32_t sq_ssitem_nocheck(void* a, int32_t i, Pass v) const {
        return m_sq_ssitem_nocheck(a, i, v);
    }
    // The index is passed on unchanged, negative values included; the caller has to narrow it to
    // 32 bits first.
    int32_t insert(void* a, int32_t i, Pass v) const { return m_insert(a, i, v); }
    int32_t remove_at(void* a, int32_t i) const { return m_remove_at(a, i); }
    // `given` is the number of arguments that pop received, 0 or 1. It lets the CLR side tell
    // pop() from pop(0), since `i` is 0 in both.
    int32_t pop(void* a, int32_t given, int32_t i, Out* out) const {
        return m_pop(a, given, i, out);
    }
    // The result is a tri-state for extend_method: with no exception pending, 1 means the source
    // was taken whole, and another value sends the caller on to adding item by item.
    int32_t sq_inplace_concat(void* a, const VariantArg* source) const {
        return m_sq_inplace_concat(a, source);
    }
    int32_t sq_inplace_repeat(void* a, int32_t count) const {
        return m_sq_inplace_repeat(a, count);
    }
    // Despite its name this stores: the pointer is bound to "MpSetItems". The source is untyped
    // here and cast back, so what is passed must really be a VariantArg.
    int32_t mp_subscript(void* a, const void* source, int32_t start, int32_t count,
                         int32_t step) const {
        return m_mp_subscript(a, static_cast<const VariantArg*>(source), start, count, step);
    }
    // Removes `count` elements beginning at `start` and moving by `step`; remove_slice works out
    // which end to begin from.
    int32_t mp_remove(void* a, int32_t start, int32_t count, int32_t step) const {
        return m_mp_remove(a, start, count, step);
    }
    int32_t reverse(void* a) const { return m_reverse(a); }
    int32_t sort(void* a, int32_t reverse_flag) const { return m_sort(a, reverse_flag); }
    // The two flags say whether a bound was given, so a start or stop of 0 stays distinct from an
    // absent one.
    int32_t index_by(void* a, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,
                     Pass v) const {
        return m_index_by(a, has_start, start, has_stop, stop, v);
    }
    int32_t count_of(void* a, Pass v) const { return m_count_of(a, v); }
    // The cast entry points work on the type as a whole and so take no list handle.
    int32_t btp_TypeOf(void** type_out) const { return m_btp_TypeOf(type_out); }
    int32_t btp_CastTo(const VariantArg* source, void** out) const {
        return m_btp_CastTo(source, out);
    }

    // All pointers are null until the constructor of the deriving host binds them by name. The
    // names are plain strings, so the compiler cannot compare these signatures with the CLR side:
    // a changed parameter must be changed on both sides.
    int32_t (*m_sq_item)(void*, int32_t, Out*) = nullptr;
    // The type varies with E, by return value or by out-pointer; the two sq_item_nocheck overloads
    // above follow the same condition.
    NoCheckFn<E> m_sq_item_nocheck = nullptr;
    int32_t (*m_sq_ssitem)(void*, int32_t, Pass) = nullptr;
    int32_t (*m_sq_ssitem_nocheck)(void*, int32_t, Pass) = nullptr;
    int32_t (*m_insert)(void*, int32_t, Pass) = nullptr;
    int32_t (*m_remove_at)(void*, int32_t) = nullptr;
    int32_t (*m_pop)(void*, int32_t, int32_t, Out*) = nullptr;
    int32_t (*m_sq_inplace_concat)(void*, const VariantArg*) = nullptr;
    int32_t (*m_sq_inplace_repeat)(void*, int32_t) = nullptr;
    int32_t (*m_mp_subscript)(void*, const VariantArg*, int32_t, int32_t, int32_t) = nullptr;
    int32_t (*m_mp_remove)(void*, int32_t, int32_t, int32_t) = nullptr;
    int32_t (*m_reverse)(void*) = nullptr;
    int32_t (*m_sort)(void*, int32_t) = nullptr;
    int32_t (*m_index_by)(void*, int32_t, int32_t, int32_t, int32_t, Pass) = nullptr;
    int32_t (*m_count_of)(void*, Pass) = nullptr;
    int32_t (*m_btp_TypeOf)(void**) = nullptr;
    int32_t (*m_btp_CastTo)(const VariantArg*, void**) = nullptr;
};

// The collection entry points (a list binds them itself, an IList through
// its ICollection binding).
template <class E>
struct CollectionEntries {
    using Pass = typename E::Pass;

    int32_t sq_length(void* a) const { return m_sq_length(a); }
    // Callers here drop the result of add and ask PyErr_Occurred instead, so a failure has to
    // arrive as a pending Python exception.
    int32_t add(void* a, Pass v) const { return m_add(a, v); }
    // Returns 0 when the value was not found. The same 0 can accompany a failure, so remove_method
    // looks for a pending exception before it reads the result.
    int32_t remove(void* a, Pass v) const { return m_remove(a, v); }
    int32_t clear(void* a) const { return m_clear(a); }
    int32_t sq_contains(void* a, Pass v) const { return m_sq_contains(a, v); }

    // Kept apart from ListEntries so that one set of pointers serves both ListHost, which binds
    // them from its own class, and ColHost, which binds them for the IList.
    int32_t (*m_sq_length)(void*) = nullptr;
    int32_t (*m_add)(void*, Pass) = nullptr;
    int32_t (*m_remove)(void*, Pass) = nullptr;
    int32_t (*m_clear)(void*) = nullptr;
    int32_t (*m_sq_contains)(void*, Pass) = nullptr;
};

// "Quarel.WrpGen.Generic.SiApiList_<ID>": 26 entry points in binding order.
template <class D>
class ListHost : public ListEntries<typename D::Elem>, public CollectionEntries<typename D::Elem> {
public:
    // The host is made on the first call and lives until the process ends. Binding therefore runs
    // once for each D, and its outcome, good or bad, is kept and not tried again.
    static const ListHost& get_instance() {
        static const ListHost instance;
        return instance;
    }

    // The outcome of the one bind call; list_state folds it into the state that is checked before
    // the entry points are used.
    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    // This entry exists for the list alone. IListHost has no such member, which is why reserve
    // guards the call with if constexpr.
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
    // The overload for a bare handle, used by list_to_clr. A VariantArg pointer, const or not,
    // still picks the overload above, because adding const ranks better than converting to void*.
    int32_t btp_IsAssignable(void* obj) const { return m_btp_IsAssignable(obj); }

private:
    // Private, so get_instance is the way to obtain a host and no second binding of the same class
    // can be made.
    ListHost() {
        // Inherited pointers need `this->` because the bases depend on D and their members are not
        // found by plain name; the members declared in this class do not. Entries are looked up by
        // the strings as spelled, "SqSetItemNoChek" included, so a spelling may change only
        // together with the CLR side.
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

    // btp_CastAs and btp_IsAssignable take the bare handle here, whereas the pointers of the same
    // names in IListHost take the whole record. The forwarders above level this out, so the cast
    // helpers can treat both hosts alike.
    int32_t (*m_ensure_capacity)(void*, int32_t) = nullptr;
    int32_t (*m_btp_ReInterpretObj)(void*, void**) = nullptr;
    int32_t (*m_btp_CastAs)(void*, void**) = nullptr;
    int32_t (*m_btp_IsAssignable)(void*) = nullptr;
    // Holds the validity flag and the error text; as a member it is already constructed when the
    // constructor body calls bind.
    PyHostPhBinding m_binding;
};

// "Quarel.WrpGen.Generic.SiApiCntCollection_<ID>": 8 entry points.  Its own
// "SqInplaceConcat", "SqInplaceRepeat" and "CountOf" are bound (they count
// for validity) but the IList operations call the IList's.
template <class D>
class ColHost : public CollectionEntries<typename D::Elem> {
public:
    // Made on first use, either by the validity check of the IList or by the first forwarded
    // collection call.
    static const ColHost& get_instance() {
        static const ColHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

private:
    using Pass = typename D::Elem::Pass;

    // The three pointers declared in this class are filled although no method calls them, because
    // a missing entry must still make the binding invalid.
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

    // Private and without forwarders, so they cannot be mistaken for the pointers of the same
    // names in IListHost, which do the work.
    int32_t (*m_sq_inplace_concat)(void*, const VariantArg*) = nullptr;
    int32_t (*m_sq_inplace_repeat)(void*, int32_t) = nullptr;
    int32_t (*m_count_of)(void*, Pass) = nullptr;
    PyHostPhBinding m_binding;
};

// "Quarel.WrpGen.Generic.SiApiCntList_<ID>": 19 entry points; the length,
// "Add", "Remove", "Clear" and "SqContains" go to the ICollection binding.
template <class D>
class IListHost : public ListEntries<typename D::Elem> {
public:
    using Pass = typename D::Elem::Pass;

    // Constructing this host binds the IList class alone; the ICollection binding has its own
    // instance and its own validity.
    static const IListHost& get_instance() {
        static const IListHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    // These five give IListHost the same interface as ListHost, so the operations below can be
    // written once over host<L>() and need not know that a second binding is involved.
    int32_t sq_length(void* a) const { return col().sq_length(a); }
    int32_t add(void* a, Pass v) const { return col().add(a, v); }
    int32_t remove(void* a, Pass v) const { return col().remove(a, v); }
    int32_t clear(void* a) const { return col().clear(a); }
    int32_t sq_contains(void* a, Pass v) const { return col().sq_contains(a, v); }
    // The record goes over whole, kind and value together; ListHost hands on just the value.
    int32_t btp_CastAs(const VariantArg* source, void** out) const {
        return m_btp_CastAs(source, out);
    }
    int32_t btp_IsAssignable(const VariantArg* source) const { return m_btp_IsAssignable(source); }

private:
    // Fetched at each call rather than stored, so constructing an IListHost does not depend on the
    // ICollection host.
    static const ColHost<D>& col() { return ColHost<D>::get_instance(); }

    IListHost() {
        // No length, add, remove, clear or contains entry is listed: those come from ColHost, and
        // a check of this binding alone says nothing about them.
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

    // The signatures differ from those in ListHost, so the two declarations cannot be moved into
    // ListEntries.
    int32_t (*m_btp_CastAs)(const VariantArg*, void**) = nullptr;
    int32_t (*m_btp_IsAssignable)(const VariantArg*) = nullptr;
    PyHostPhBinding m_binding;
};

// ---- validity --------------------------------------------------------------------

// A list: its binding, then the typed enumerable of the element type.
template <class D>
const PyHostState& list_state() {
    // Computed on the first call and kept. The typed enumerable is a dependency because
    // make_list_type sets tp_iter to iterable_iter<D>, so a list whose enumerable failed to bind
    // counts as invalid too.
    static const PyHostState state =
        fn_make_interop_host_state(ListHost<D>::get_instance(), {&iterable_is_not_valid<D>});
    return state;
}

// Puts the answer of the ICollection binding into the form of a dependency check, a bool with a
// message, so that ilist_state can take its address.
template <class D>
bool icol_is_not_valid(std::string& message) {
    const ColHost<D>& h = ColHost<D>::get_instance();
    return fn_query_binding(h.is_not_valid(), h.error_msg(), message);
}

// Answers for the IList binding alone; ilist_state is the one that adds the dependencies.
template <class D>
bool ilist_is_not_valid(std::string& message) {
    const IListHost<D>& h = IListHost<D>::get_instance();
    return fn_query_binding(h.is_not_valid(), h.error_msg(), message);
}

// An IList: its binding, then the ICollection binding and the typed
// enumerable of the element type.
template <class D>
const PyHostState& ilist_state() {
    // The ICollection check belongs here because IListHost forwards length, add, remove, clear and
    // contains to ColHost without testing its pointers.
    static const PyHostState state = fn_make_interop_host_state(
        IListHost<D>::get_instance(), {&icol_is_not_valid<D>, &iterable_is_not_valid<D>});
    return state;
}

// The traits of the interop templates (tp_new and the cast helpers).
template <class D>
struct ListKind {
    using Host = ListHost<D>;
    // D::list_type is defined by RZV_GN_DEFINE_LIST; traits used here without that macro compile
    // but fail to link.
    static PyTypeObject* type() { return D::list_type(); }
    static const PyHostState& host_state() { return list_state<D>(); }
};

// The IList counterpart of ListKind, with the same member names, so the cast templates take either
// one as their parameter.
template <class D>
struct IListKind {
    using Host = IListHost<D>;
    static PyTypeObject* type() { return D::ilist_type(); }
    static const PyHostState& host_state() { return ilist_state<D>(); }
};

// The traits of the shared sequence operations: the element traits with the
// binding they call, whether "extend" reserves room first, and whether a
// contiguous slice is removed from its lowest index (the list) or, as
// every other slice, from its highest (the IList).
template <class D>
struct ListOps : D {
    using OwnHost = ListHost<D>;
    // Read by reserve at compile time; true requires OwnHost to have ensure_capacity.
    static constexpr bool with_capacity = true;
    static constexpr bool lowest_run = true;
};

// Deriving from D keeps the element conversions and adds the choice of host, so the same operation
// instantiated over ListOps or IListOps differs in the binding it calls and in these two flags.
template <class D>
struct IListOps : D {
    using OwnHost = IListHost<D>;
    static constexpr bool with_capacity = false;
    static constexpr bool lowest_run = false;
};

// ---- the operations that change the length ------------------------------------------

// One element converted for a call: false with the converter's exception.
template <class L>
struct Element {
    // pass() reads from this member, so the Element must stay alive until the CLR call that uses
    // its result has returned. Callers keep it as a local variable for that reason.
    typename L::Elem::Target target{};
    // Exactly 1 counts as success, as with an "O&" converter; pass() may be called only after
    // that.
    bool from(PyObject* value) { return L::to_clr(value, &target) == 1; }
    typename L::Elem::Pass pass() { return L::Elem::pass(target); }
};

// self[i] = value, or del self[i] (value null).
template <class L>
int ass_item(PyObject* self, Py_ssize_t index, PyObject* value) {
    // A null handle ends the call with -1 and no exception raised here, so clr_array is relied on
    // to have set one; the same holds for the index check.
    void* h = clr_array(self);
    if (h == nullptr || !fn_interop_check_index(index)) {
        return -1;
    }
    // Python uses one slot for both operations and passes a null value for del.
    if (value != nullptr) {
        return store_at<L>(h, static_cast<int32_t>(index), value, true);
    }
    const int32_t status = host<L>().remove_at(h, static_cast<int32_t>(index));
    // Status 0 does not rule out an exception raised by Python code during the call, so the error
    // indicator is asked as well.
    if (status == 0) {
        return PyErr_Occurred() ? -1 : 0;
    }
    // A status other than 0 is turned into the Python exception that the -1 below announces.
    rzv_ip::index_failed(status);
    return -1;
}

// del self[slice]: one "MpRemoveItems" with a negative step from the
// highest selected index (a list: from the lowest of a contiguous run).
template <class L>
int remove_slice(void* h, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
    Py_ssize_t first = start;
    Py_ssize_t back = step;
    // A forward slice is turned round so that it starts at its highest index: start 1, step 2,
    // count 3 selects 1, 3, 5 and becomes first 5, back -2. Going downward, a removal does not
    // shift the elements still to be removed. A slice with a negative step already runs this way.
    if (step > 0) {
        first = start + step * (count - 1);
        back = -step;
    }
    // Where lowest_run is set, a contiguous run is named by its lowest index instead: start 2,
    // step 1, count 3 gives first 4 above and 4 - 3 + 1 = 2 here. The step stays -1, so the CLR
    // side must read `first` as the bottom of the run in this case.
    if (L::lowest_run && back == -1) {
        first = first - count + 1;
    }
    // An empty slice can end up below zero: start 0, step 1, count 0 gives first -1. It is raised
    // to 0 and the call still goes out with count 0.
    if (first < 0) {
        first = 0;
    }
    // The returned value is dropped; a failure is recognised by the pending exception.
    host<L>().mp_remove(h, static_cast<int32_t>(first), static_cast<int32_t>(count),
                        rzv_ip::clr_step(back, count, -1));
    return PyErr_Occurred() ? -1 : 0;
}

// self[key] = value and del self[key]: the length first, whatever the key.
template <class L>
int ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    // The length is needed by both branches, to resolve negative indices and to clip slices.
    // Reading it first also means that a failure here is reported before a bad key.
    const Py_ssize_t n = length_of<L>(self);
    if (n < 0) {
        return -1;
    }
    // position_of turns the key into an index within n; ass_item then takes the handle and checks
    // the 32-bit range itself.
    if (PyIndex_Check(key)) {
        Py_ssize_t i = 0;
        if (!position_of(key, n, &i)) {
            return -1;
        }
        return ass_item<L>(self, i, value);
    }
    if (!PySlice_Check(key)) {
        rzv_ip::bad_key(key);
        return -1;
    }
    Py_ssize_t start = 0, step = 0, count = 0;
    // From here the slice is a start, a step and a count of selected elements: for n = 5 the key
    // [::-2] gives 4, -2 and 3.
    if (!rzv_ip::slice_of(key, n, &start, &step, &count)) {
        return -1;
    }
    // A null value means del. The handle is taken directly, as the length has already been read
    // through self.
    if (value == nullptr) {
        return remove_slice<L>(rzv_ip::handle_of(self), start, step, count);
    }
    return assign_slice<L>(self, start, step, count, value);
}

template <class L>
PyObject* append_method(PyObject* self, PyObject* value) {
    // The value is converted before the handle is fetched, so an unsuitable value raises without
    // touching the CLR list.
    Element<L> e;
    if (!e.from(value)) {
        return nullptr;
    }
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    // The result of add is not looked at; an exception left pending turns the None into a null
    // return.
    host<L>().add(h, e.pass());
    return rzv_ip::none_unless_error();
}

// insert(index, value), parsed "nO&" (no function name); the index goes to
// the CLR side as it is.
template <class L>
PyObject* insert_method(PyObject* self, PyObject* args) {
    Py_ssize_t index = 0;
    typename L::Elem::Target target{};
    // The element is converted during parsing, into `target`, which has to outlive the insert call
    // below. An index too large for Py_ssize_t fails here with OverflowError.
    if (!PyArg_ParseTuple(args, "nO&", &index, &parse_element<L>, &target)) {
        return nullptr;
    }
    void* h = clr_array(self);
    // The index was parsed as Py_ssize_t and is cast to 32 bits below; without this check a large
    // value would wrap to a different position.
    if (h == nullptr || !fn_interop_check_index(index)) {
        return nullptr;
    }
    host<L>().insert(h, static_cast<int32_t>(index), L::Elem::pass(target));
    return rzv_ip::none_unless_error();
}

template <class L>
PyObject* remove_method(PyObject* self, PyObject* value) {
    Element<L> e;
    if (!e.from(value)) {
        return nullptr;
    }
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    // The result is a found flag, 0 for not found.
    const int32_t removed = host<L>().remove(h, e.pass());
    // Must come before the flag is read: a comparison that raised would otherwise be reported as a
    // missing value.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // Same exception type and wording as Python's own list.
    if (removed == 0) {
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// pop([index]): the number of arguments tells the CLR side whether an
// index was given (None counts, as index 0).
template <class L>
PyObject* pop_method(PyObject* self, PyObject* args) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    // Accepts no argument or one; the count is then handed on as `given`.
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1)) {
        return nullptr;
    }
    // Stays 0 when no argument came. The CLR side must look at `given` before it uses the index,
    // or pop() would take the first element.
    Py_ssize_t index = 0;
    if (given == 1 && !fn_conv_py_optional_to_ssize_t(args, &index)) {
        return nullptr;
    }
    void* h = clr_array(self);
    if (h == nullptr || !fn_interop_check_index(index)) {
        return nullptr;
    }
    // Value-initialized, so it holds a defined value even if the call fails before writing to it.
    typename L::Elem::Out out{};
    const int32_t status = host<L>().pop(h, static_cast<int32_t>(given),
                                         static_cast<int32_t>(index), &out);
    // The element has left the list by now; if its conversion to Python fails, the element is not
    // put back.
    if (status == 0) {
        return element_to_py<L>(out);
    }
    // The CLR side reports the two index failures as statuses and leaves the exception to this
    // code. Other statuses may come with an exception already set, which ensure_error takes care
    // of.
    if (status == 1) {
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
    } else if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
    } else {
        rzv_ip::ensure_error(status);
    }
    return nullptr;
}

template <class L>
PyObject* clear_method(PyObject* self, PyObject*) {
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    // clear reports nothing that is used here; failure shows as a pending exception, as in
    // append_method.
    host<L>().clear(h);
    return rzv_ip::none_unless_error();
}

// Adds one item; false with an exception set.
template <class L>
bool add_one(void* h, PyObject* item) {
    // The step shared by the three loops of extend_method. The handle is the caller's and is not
    // checked again, and a failed conversion leaves the list as it was.
    Element<L> e;
    if (!e.from(item)) {
        return false;
    }
    host<L>().add(h, e.pass());
    return !PyErr_Occurred();
}

// Reserves room for a batch of `n` (a list only): MemoryError for more
// than a CLR list holds, the count handed over clamped to 32 bits.
template <class L>
bool reserve(void* h, Py_ssize_t n) {
    // The limit holds for both kinds of list, and it judges the batch by its own size, without the
    // elements already present.
    if (!rzv_ip::clr_batch_fits(n)) {
        return false;
    }
    // Has to be if constexpr: an ordinary if would still compile the call for IListHost, which has
    // no ensure_capacity.
    if constexpr (L::with_capacity) {
        host<L>().ensure_capacity(h, fn_interop_capacity_count(n));
        return !PyErr_Occurred();
    }
    return true;
}

// extend(x): a CLR source is offered whole first; then a list or tuple, a
// sized sequence or any iterable, item by item.  Items added before a
// failure stay.
template <class L>
PyObject* extend_method(PyObject* self, PyObject* other) {
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    VariantArg record;
    // False for an object that is not a CLR wrapper, which goes straight to the Python paths
    // below.
    if (rzv_ip::clr_wrapper_record(other, &record)) {
        const int32_t done = host<L>().sq_inplace_concat(h, &record);
        // The exception is checked before the answer; a failed bulk copy must not be followed by a
        // second attempt item by item.
        if (PyErr_Occurred()) {
            return nullptr;
        }
        // Any other answer means that the CLR side did not take the source, so the wrapper is read
        // like an ordinary Python object below.
        if (done == 1) {
            Py_RETURN_NONE;
        }
    }
    // Exact types only, since their storage is read directly; a subclass may override item access
    // and takes one of the generic paths below.
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) {
        // The size serves as a reservation here, not as the loop bound, which is read again on
        // each pass.
        if (!reserve<L>(h, Py_SIZE(other))) {
            return nullptr;
        }
        // A list may change while its items are converted: index afresh.
        for (Py_ssize_t k = 0; k < Py_SIZE(other); ++k) {
            // The extra reference keeps the item alive while its conversion runs, as Python code
            // called from there may drop it from the list.
            PyObject* item = Py_NewRef(PySequence_Fast_ITEMS(other)[k]);
            const bool ok = add_one<L>(h, item);
            Py_DECREF(item);
            if (!ok) {
                return nullptr;
            }
        }
        Py_RETURN_NONE;
    }
    if (rzv_ip::is_sized_sequence(other)) {
        // The size is read once. A sequence that shrinks during the loop fails in
        // PySequence_GetItem, and items that it gains are not added.
        const Py_ssize_t size = PySequence_Size(other);
        if (size < 0 || !reserve<L>(h, size)) {
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < size; ++k) {
            // Gives a new reference, so each way out of the loop body after this point has to
            // release the item first.
            PyObject* item = PySequence_GetItem(other, k);
            if (item == nullptr) {
                return nullptr;
            }
            const bool ok = add_one<L>(h, item);
            Py_DECREF(item);
            if (!ok) {
                return nullptr;
            }
        }
        Py_RETURN_NONE;
    }
    // Tested before PyObject_GetIter so that a plain non-iterable gives ValueError, not the
    // TypeError that Python would raise.
    if (!PyShlObject_HasIter(other)) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(other);
    if (it == nullptr) {
        // A null iterator without an exception would surface as a SystemError in the interpreter,
        // so one is set.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "argument must be iterable");
        }
        return nullptr;
    }
    PyObject* item;
    // Nothing is reserved on this path, because an iterator does not tell its length. A null item
    // means either the end or an error; the return below tells them apart by the pending
    // exception.
    while ((item = PyIter_Next(it)) != nullptr) {
        const bool ok = add_one<L>(h, item);
        Py_DECREF(item);
        if (!ok) {
            // Leaves the loop instead of returning, so that the iterator is released below; the
            // exception stays set.
            break;
        }
    }
    Py_DECREF(it);
    return rzv_ip::none_unless_error();
}

template <class L>
PyObject* inplace_concat(PyObject* self, PyObject* other) {
    // extend_method returns None, but the in-place operator must return the object that the name
    // is bound to again. The None is released and self is returned as a new reference. If this
    // fails, items already added remain in the list.
    PyObject* r = extend_method<L>(self, other);
    if (r == nullptr) {
        return nullptr;
    }
    Py_DECREF(r);
    return Py_NewRef(self);
}

// self *= count: the count goes to the CLR side as it is (0 and less
// clear); a result beyond what a CLR list holds is refused first.
template <class L>
PyObject* inplace_repeat(PyObject* self, Py_ssize_t count) {
    // Checked before the handle is fetched, since the cast below would otherwise turn a count such
    // as 4294967297 into 1.
    if (count < INT32_MIN || count > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the value of 'count' (%zi) is out of the INT32 range",
                     count);
        return nullptr;
    }
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    // Counts of 1 and below cannot make the list longer, so the length is not read for them. For
    // length 3 and count 4 the product 12 is compared with the CLR limit.
    if (count > 1) {
        const Py_ssize_t length = length_of<L>(self);
        if (length < 0 || rzv_ip::size_product(length, count, rzv_ip::clr_size_max) < 0) {
            return nullptr;
        }
    }
    host<L>().sq_inplace_repeat(h, static_cast<int32_t>(count));
    // The status of the call is not used; the pending exception decides between failure and
    // returning self.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return Py_NewRef(self);
}

// ---- conversions ---------------------------------------------------------------------

inline int refuse_list(PyObject* obj) {
    // Names the type of the refused object and returns 0, which is how an "O&" converter reports
    // failure, so callers can return the result directly.
    PyErr_Format(PyExc_TypeError, "can't build List value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

// The "O&" converter of List<T> arguments: None, a typed list of this
// element type, another CLR reference wrapper that the CLR side accepts, a
// list (kind 2) or a sized sequence (kind 3), whose elements the CLR side
// reads during the call.
template <class D>
int list_to_clr(PyObject* obj, VariantArg* out) {
    // Set once at the top, so each successful branch has just kind and value to fill in.
    out->_align = 0;
    // None becomes a null reference, not an empty list.
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    PyTypeObject* type = D::list_type();
    // The exact type is compared first as the quick case; Python subclasses of the wrapper pass
    // through the second test. No CLR call is needed, since the type already settles the element
    // type.
    if (Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type)) {
        out->kind = HK_REFOBJ;
        // The handle is borrowed from the wrapper, so `obj` must stay alive for as long as `out`
        // is used. The branches below borrow in the same way.
        out->value = reinterpret_cast<PyClrObject*>(obj)->handle;
        return 1;
    }
    void* handle = nullptr;
    // A wrapper of another type: whether it is a matching list is something only the CLR side can
    // answer.
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &handle)) {
        // Checked in this branch alone, because this is the one that calls through the binding; an
        // unbound host would mean a call through a null pointer.
        if (!fn_check_host_state(list_state<D>())) {
            return 0;
        }
        const int answer = fn_assignable_answer(ListHost<D>::get_instance().btp_IsAssignable(handle));
        // Above 0 is accepted, 0 is refused with TypeError, and below 0 an exception is already
        // set and must not be replaced by the TypeError.
        if (answer <= 0) {
            return answer < 0 ? 0 : refuse_list(obj);
        }
        out->kind = HK_REFOBJ;
        out->value = handle;
        return 1;
    }
    // Tested before the general sequence check so that a list, subclasses included, gets its own
    // kind. The object itself is passed, not its elements, so an element of the wrong type is not
    // noticed here.
    if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_LIST_SUBCLASS)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    // Covers sequences that are not lists; an iterable without a length is refused below, although
    // extend would accept it.
    if (rzv_ip::is_sized_sequence(obj)) {
        out->kind = HK_PYSEQUENCE;
        out->value = obj;
        return 1;
    }
    return refuse_list(obj);
}

// ---- the type objects --------------------------------------------------------------

template <class L>
inline PySequenceMethods list_sequence = [] {
    // One table for each L. Slots not named here stay null, and make_list_type stores the address
    // of the table, so it must keep existing as long as the type does.
    PySequenceMethods s{};
    s.sq_length = &length_of<L>;
    s.sq_concat = &sq_concat<L>;
    s.sq_repeat = &sq_repeat<L>;
    s.sq_item = &sq_item<L>;
    // Reached by C callers of the sequence protocol, which add the length to a negative index
    // themselves; Python's own subscript syntax goes to the mapping slots first.
    s.sq_ass_item = &ass_item<L>;
    s.sq_contains = &sq_contains<L>;
    // Without the two in-place slots, += and *= would fall back to sq_concat and sq_repeat and
    // bind the name to a new object instead of changing the CLR list.
    s.sq_inplace_concat = &inplace_concat<L>;
    s.sq_inplace_repeat = &inplace_repeat<L>;
    return s;
}();

template <class L>
inline PyMappingMethods list_mapping = [] {
    // Needed beside the sequence table because slices arrive as key objects, which the index-based
    // sequence slots cannot take.
    PyMappingMethods m{};
    m.mp_length = &length_of<L>;
    m.mp_subscript = &mp_subscript<L>;
    // Serves both assignment and del, for indices and slices alike.
    m.mp_ass_subscript = &ass_subscript<L>;
    return m;
}();

// The setter is null, so assigning to `length` raises AttributeError. The null row ends the table.
template <class L>
inline PyGetSetDef list_getset[] = {
    {const_cast<char*>("length"), &length_property<L>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The METH_STATIC entries act on the type and get no list as self, while _cast_from needs an
// instance. L selects the host for the list operations and K the one for the cast helpers; both
// derive from the same D, and passing others would mix two bindings.
template <class D, class L = ListOps<D>, class K = ListKind<D>>
inline PyMethodDef list_methods[] = {
    {"_type_of", &rzv_interop_type_of<K>, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", &rzv_interop_cast_to<K>, METH_O | METH_STATIC, nullptr},
    {"_cast_from", &rzv_interop_cast_from, METH_O, nullptr},
    {"_reinterpret_obj", &rzv_interop_reinterpret<K>, METH_O | METH_STATIC, nullptr},
    {"_cast_as", &record_cast_as<K>, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", &record_is_assignable<K>, METH_O | METH_STATIC, nullptr},
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"extend", &extend_method<L>, METH_O, nullptr},
    {"append", &append_method<L>, METH_O, nullptr},
    {"insert", &insert_method<L>, METH_VARARGS, nullptr},
    {"remove", &remove_method<L>, METH_O, nullptr},
    {"pop", &pop_method<L>, METH_VARARGS, nullptr},
    {"clear", &clear_method<L>, METH_NOARGS, nullptr},
    {"index", &index_method<L>, METH_VARARGS, nullptr},
    {"count", &count_method<L>, METH_O, nullptr},
    {"sort", RZV_GEN_KWFN(&sort_method<L>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &reverse_method<L>, METH_NOARGS, nullptr},
    {"copy", &copy_method<L>, METH_NOARGS, nullptr},
    {"contains", &contains_method<L>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The same operation templates as for the list, instantiated over IListOps so that they call
// IListHost. The cast entries come from a macro, and the null row must stay last, because the
// interpreter reads up to it.
template <class D, class L = IListOps<D>, class K = IListKind<D>>
inline PyMethodDef ilist_methods[] = {
    RZV_GN_CAST_METHODS(K),
    {"extend", &extend_method<L>, METH_O, nullptr},
    {"insert", &insert_method<L>, METH_VARARGS, nullptr},
    {"pop", &pop_method<L>, METH_VARARGS, nullptr},
    {"index", &index_method<L>, METH_VARARGS, nullptr},
    {"count", &count_method<L>, METH_O, nullptr},
    {"sort", RZV_GEN_KWFN(&sort_method<L>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &reverse_method<L>, METH_NOARGS, nullptr},
    {"copy", &copy_method<L>, METH_NOARGS, nullptr},
    {"append", &append_method<L>, METH_O, nullptr},
    {"remove", &remove_method<L>, METH_O, nullptr},
    {"clear", &clear_method<L>, METH_NOARGS, nullptr},
    {"contains", &contains_method<L>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A typed list or IList type: no base; the slots and tables of its kind;
// iteration through the typed enumerator of the element type.
template <class D, class L>
PyTypeObject make_list_type(const char* name, newfunc tp_new, PyMethodDef* methods) {
    // Left uninitialized here: fn_init_interop_type has to run first, and the slots are set after
    // it so that it cannot overwrite them.
    PyTypeObject t;
    // The instance size is that of PyClrObject, so a typed list adds no fields of its own. The
    // cast to PyClrObject in list_to_clr depends on this layout.
    fn_init_interop_type(&t, name, sizeof(PyClrObject), tp_new);
    t.tp_as_sequence = &list_sequence<L>;
    t.tp_as_mapping = &list_mapping<L>;
    // Iteration depends on D alone and so is the same for a list and an IList; this is why both
    // states include the check of the typed enumerable.
    t.tp_iter = &iterable_iter<D>;
    t.tp_methods = methods;
    t.tp_getset = list_getset<L>;
    // Returned by value, so the result must be stored in an object of static lifetime before its
    // address is used, as the two macros below do.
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

// Used in addition to RZV_GN_DEFINE_LIST for the same ID and D, which supplies the D::list_type
// that the conversion calls. The result is 1 on success and 0 with an exception set, as "O&"
// expects.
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
