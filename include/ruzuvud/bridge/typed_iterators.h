// The typed iterators `_IterWrapper_<ID>` and typed iterables
// `_IterableWrapper_<ID>` of quarel.ruzuvud._wrpgen._generic, and the
// iteration slot that every wrapper type of a typed CLR enumerable installs.
//
// They are written over the element traits of the typed arrays
// (typed_arrays.h): an element that "MoveNext" hands back crosses as the
// element kind's Out and is converted as "SqGetItem"'s is.  The traits add
//
//     struct D {
//         ...                                            // typed_arrays.h
//         static constexpr const char* enumerator_class;  // "...SiApiEnumerator_<ID>"
//         static constexpr const char* enumerable_class;  // "...SiApiEnumerable_<ID>"
//         static constexpr bool own_iterable;             // has _IterableWrapper_<ID>
//         static PyTypeObject* iter_type();               // _IterWrapper_<ID>
//         static PyTypeObject* iterable_type();           // own_iterable only
//     };
#ifndef RUZUVUD_BRIDGE_TYPED_ITERATORS_H
#define RUZUVUD_BRIDGE_TYPED_ITERATORS_H

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/typed_arrays.h"

namespace rzv_gn {

// ---- the host binding classes --------------------------------------------------------

// "Quarel.WrpGen.Generic.SiApiEnumerator_<ID>": "MoveNext" and the four
// entry points of the cast helpers, in binding order.
template <class D>
class IterHost {
public:
    using Out = typename D::Elem::Out;

    static const IterHost& get_instance() {
        static const IterHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    int32_t move_next(void* e, Out* out) const { return m_move_next(e, out); }
    int32_t btp_TypeOf(void** out) const { return m_btp_TypeOf(out); }
    int32_t btp_CastTo(const VariantArg* v, void** out) const { return m_btp_CastTo(v, out); }
    int32_t btp_CastAs(const VariantArg* v, void** out) const { return m_btp_CastAs(v, out); }
    int32_t btp_IsAssignable(const VariantArg* v) const { return m_btp_IsAssignable(v); }

private:
    IterHost() {
        m_binding.bind(D::enumerator_class, {
                                                rzv_entry("MoveNext", &m_move_next),
                                                rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                                                rzv_entry("btp_CastTo", &m_btp_CastTo),
                                                rzv_entry("btp_CastAs", &m_btp_CastAs),
                                                rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                                            });
    }

    rzv::Delegate<int32_t (*)(void*, Out*)> m_move_next;
    rzv::Delegate<int32_t (*)(void**)> m_btp_TypeOf;
    rzv::Delegate<int32_t (*)(const VariantArg*, void**)> m_btp_CastTo;
    rzv::Delegate<int32_t (*)(const VariantArg*, void**)> m_btp_CastAs;
    rzv::Delegate<int32_t (*)(const VariantArg*)> m_btp_IsAssignable;
    PyHostPhBinding m_binding;
};

// "Quarel.WrpGen.Generic.SiApiEnumerable_<ID>": "GetEnumerator", and for
// the element types with a typed iterable type the four entry points of
// its cast helpers.
template <class D>
class IterableHost {
public:
    static const IterableHost& get_instance() {
        static const IterableHost instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    int32_t get_enumerator(void* obj, PyObjectOutArg* out) const {
        return m_get_enumerator(obj, out);
    }
    int32_t btp_TypeOf(void** out) const { return m_btp_TypeOf(out); }
    int32_t btp_CastTo(const VariantArg* v, void** out) const { return m_btp_CastTo(v, out); }
    int32_t btp_CastAs(const VariantArg* v, void** out) const { return m_btp_CastAs(v, out); }
    int32_t btp_IsAssignable(const VariantArg* v) const { return m_btp_IsAssignable(v); }

private:
    IterableHost() {
        if constexpr (D::own_iterable) {
            m_binding.bind(D::enumerable_class,
                           {
                               rzv_entry("GetEnumerator", &m_get_enumerator),
                               rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                               rzv_entry("btp_CastTo", &m_btp_CastTo),
                               rzv_entry("btp_CastAs", &m_btp_CastAs),
                               rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                           });
        } else {
            m_binding.bind(D::enumerable_class, {rzv_entry("GetEnumerator", &m_get_enumerator)});
        }
    }

    rzv::Delegate<int32_t (*)(void*, PyObjectOutArg*)> m_get_enumerator;
    rzv::Delegate<int32_t (*)(void**)> m_btp_TypeOf;
    rzv::Delegate<int32_t (*)(const VariantArg*, void**)> m_btp_CastTo;
    rzv::Delegate<int32_t (*)(const VariantArg*, void**)> m_btp_CastAs;
    rzv::Delegate<int32_t (*)(const VariantArg*)> m_btp_IsAssignable;
    PyHostPhBinding m_binding;
};

// ---- validity --------------------------------------------------------------------

// The validity queries of the two bindings (their own outcome only).
template <class D>
bool iter_is_not_valid(std::string& message) {
    const IterHost<D>& h = IterHost<D>::get_instance();
    return fn_query_binding(h.is_not_valid(), h.error_msg(), message);
}

template <class D>
bool iterable_is_not_valid(std::string& message) {
    const IterableHost<D>& h = IterableHost<D>::get_instance();
    return fn_query_binding(h.is_not_valid(), h.error_msg(), message);
}

// The iterator's record: its binding, then the untyped IDisposable binding.
template <class D>
const PyHostState& iter_state() {
    static const PyHostState state = fn_make_interop_host_state(
        IterHost<D>::get_instance(), {&wrpPye_bltp_idisposable_is_not_valid});
    return state;
}

// The typed iterable's record: its binding alone.
template <class D>
const PyHostState& iterable_state() {
    static const PyHostState state = fn_make_interop_host_state(IterableHost<D>::get_instance(), {});
    return state;
}

template <class D>
struct IterKind {
    using Host = IterHost<D>;
    static PyTypeObject* type() { return D::iter_type(); }
    static const PyHostState& host_state() { return iter_state<D>(); }
};

template <class D>
struct IterableKind {
    using Host = IterableHost<D>;
    static PyTypeObject* type() { return D::iterable_type(); }
    static const PyHostState& host_state() { return iterable_state<D>(); }
};

// ---- iteration -------------------------------------------------------------------

// The iteration slot of every wrapper type of a typed CLR enumerable: an
// enumerator from "GetEnumerator", handed back as _IterWrapper_<ID> (or the
// type registered for its runtime type when that lists _IterWrapper_<ID>
// among its implicit interfaces); None for a null enumerator.
template <class D>
PyObject* iterable_iter(PyObject* self) {
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    PyObjectOutArg out{nullptr, 0};
    const int32_t rc = IterableHost<D>::get_instance().get_enumerator(h, &out);
    if (rc < 0 || PyErr_Occurred()) {
        if (out.handle != nullptr) {
            ExchangeHost::get_instance().free_instance(out.handle);
        }
        rzv_ip::ensure_error(rc);
        return nullptr;
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(out, D::iter_type());
}

// One step of the CLR enumerator: the element (status 0), StopIteration
// (status 1), or the CLR side's exception.  No validity check: the object
// passed it when it was made.
template <class D>
PyObject* iternext(PyObject* self) {
    void* h = clr_array(self);
    if (h == nullptr) {
        return nullptr;
    }
    typename D::Elem::Out out{};
    const unsigned raised = rzv_clr_exceptions_raised.load(std::memory_order_relaxed);
    const int32_t status = IterHost<D>::get_instance().move_next(h, &out);
    if (status == 0) {
        if (rzv_clr_exceptions_raised.load(std::memory_order_relaxed) != raised) {
            return element_to_py<D>(out);  // an exception came in: it may be pending
        }
        return element_to_py<D, false>(out);
    }
    if (status == 1) {
        if (!PyErr_Occurred()) {
            PyErr_SetNone(PyExc_StopIteration);
        }
        return nullptr;
    }
    rzv_ip::ensure_error(status);
    return nullptr;
}

// ---- the cast helpers --------------------------------------------------------------

// _cast_as: a wrapper of a CLR reference object only (None and other
// objects give the cast result (0, None) without a CLR call).
template <class K>
PyObject* record_cast_as(PyObject*, PyObject* x) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    VariantArg record{};
    record.kind = HK_REFOBJ;
    const int arg = reference_arg(x, &record.value);
    if (arg <= 0) {
        return arg < 0 ? nullptr : fn_interop_cast_none();
    }
    void* out = nullptr;
    const int32_t status = K::Host::get_instance().btp_CastAs(&record, &out);
    if (status == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    return fn_interop_cast_result(status, out, K::type());
}

// _is_assignable: False for anything but a wrapper of a CLR object; a
// failed CLR call is its exception, whatever it answered.
template <class K>
PyObject* record_is_assignable(PyObject*, PyObject* x) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    VariantArg record{};
    record.kind = HK_REFOBJ;
    const int arg = reference_arg(x, &record.value);
    if (arg <= 0) {
        if (arg < 0) {
            return nullptr;
        }
        Py_RETURN_FALSE;
    }
    const int32_t rc = K::Host::get_instance().btp_IsAssignable(&record);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyBool_FromLong(rc != 0 ? 1 : 0);
}

// ---- typed enumerable arguments ----------------------------------------------------

// The "O&" converter of a typed enumerable parameter: None; the typed
// enumerable itself, or a wrapper of this module whose type lists it among
// its additional interfaces (by handle, no CLR call); another CLR object
// that the CLR side finds assignable; any other iterable or sequence as
// the Python object itself (kind 2), whose elements the CLR side takes
// through the typed Python-iterator reader.
template <class D>
int iterable_to_clr(PyObject* obj, VariantArg* out) {
    out->_align = 0;
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    PyTypeObject* type = D::iterable_type();
    int kind = 0;
    if (Py_TYPE(obj) == type ||
        (fn_is_this_module_clr_instance(obj, &kind) && fn_contains_additional_ifc_markattr(obj, type))) {
        out->kind = Py_TYPE(obj) == type ? HK_REFOBJ : kind;
        out->value = fn_clr_handle_of(obj);
        return 1;
    }
    if (fn_conv_py_obj_to_clr_gen_not_null_handle(obj, out)) {
        if (!fn_check_host_state(iterable_state<D>())) {
            return 0;
        }
        const int answer = fn_assignable_answer(IterableHost<D>::get_instance().btp_IsAssignable(out));
        if (answer != 0) {
            return answer > 0 ? 1 : 0;
        }
    } else if (PyShlObject_HasIter(obj)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "can't build IEnumerable value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

#define RZV_GN_CAST_METHODS(K)                                                                  \
    {"_type_of", &rzv_interop_type_of<K>, METH_NOARGS | METH_STATIC, nullptr},                 \
        {"_cast_to", &rzv_interop_cast_to<K>, METH_O | METH_STATIC, nullptr},                  \
        {"_cast_from", &rzv_interop_cast_from, METH_O, nullptr},                               \
        {"_reinterpret_obj", &rzv_interop_reinterpret_refused<K>, METH_O | METH_STATIC, nullptr}, \
        {"_cast_as", &record_cast_as<K>, METH_O | METH_STATIC, nullptr},                       \
        {"_is_assignable", &record_is_assignable<K>, METH_O | METH_STATIC, nullptr},           \
        {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr}

template <class D>
inline PyMethodDef iter_methods[] = {
    RZV_GN_CAST_METHODS(IterKind<D>),
    {"__enter__", &wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", &wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

template <class D>
inline PyMethodDef iterable_methods[] = {
    RZV_GN_CAST_METHODS(IterableKind<D>),
    {nullptr, nullptr, 0, nullptr},
};

// ---- the type objects --------------------------------------------------------------

// _IterWrapper_<ID>: no base; its own iterator.
template <class D>
PyTypeObject make_iter_type(const char* name) {
    PyTypeObject t;
    fn_init_interop_type(&t, name, sizeof(PyClrObject), &rzv_interop_tp_new<IterKind<D>>);
    t.tp_iter = &PyObject_SelfIter;
    t.tp_iternext = &iternext<D>;
    t.tp_methods = iter_methods<D>;
    return t;
}

// _IterableWrapper_<ID>: no base; iterable, not an iterator.
template <class D>
PyTypeObject make_own_iterable_type(const char* name) {
    PyTypeObject t;
    fn_init_interop_type(&t, name, sizeof(PyClrObject), &rzv_interop_tp_new<IterableKind<D>>);
    t.tp_iter = &iterable_iter<D>;
    t.tp_methods = iterable_methods<D>;
    return t;
}

}  // namespace rzv_gn

// What every element identifier with a typed iterator exports.
#define RZV_GN_DEFINE_ITERATOR(ID, D)                                                        \
    PyTypeObject wrpPygn_tyds_##ID##_IterWrapper =                                          \
        rzv_gn::make_iter_type<D>("quarel.ruzuvud._wrpgen._generic._IterWrapper_" #ID);      \
    PyTypeObject* D::iter_type() {                                                          \
        return &wrpPygn_tyds_##ID##_IterWrapper;                                            \
    }                                                                                       \
    const PyHostState& wrpPygn_uafn_##ID##_iter_get_aggregate_host_state() {                \
        return rzv_gn::iter_state<D>();                                                     \
    }                                                                                       \
    bool wrpPygn_bltp_##ID##_iter_is_not_valid(std::string& message) {                      \
        return rzv_gn::iter_is_not_valid<D>(message);                                       \
    }                                                                                       \
    bool wrpPygn_bltp_##ID##_iterable_is_not_valid(std::string& message) {                  \
        return rzv_gn::iterable_is_not_valid<D>(message);                                   \
    }                                                                                       \
    PyObject* wrpPygn_bltp_##ID##_iterable_iter(PyObject* self) {                           \
        return rzv_gn::iterable_iter<D>(self);                                              \
    }

// A typed iterable type of its own, and its result converter (an
// enumerable result in its record, kind 2 the Python object itself).
#define RZV_GN_DEFINE_OWN_ITERABLE(ID, D)                                                         \
    PyTypeObject wrpPygn_tyds_##ID##_IterableWrapper =                                           \
        rzv_gn::make_own_iterable_type<D>("quarel.ruzuvud._wrpgen._generic._IterableWrapper_" #ID); \
    PyTypeObject* D::iterable_type() {                                                           \
        return &wrpPygn_tyds_##ID##_IterableWrapper;                                             \
    }                                                                                            \
    const PyHostState& wrpPygn_uafn_##ID##_iterable_get_aggregate_host_state() {                 \
        return rzv_gn::iterable_state<D>();                                                      \
    }                                                                                            \
    PyObject* wrpPygn_conv_clr_to_py_iterable_##ID(const PyCollectionArg& record) {              \
        return rzv_gn::iterable_result(record, &wrpPygn_tyds_##ID##_IterableWrapper);            \
    }

// The argument converter of the typed enumerable whose element type has
// the Python-iterator reader.
#define RZV_GN_DEFINE_ITERABLE_CONVERTER(ID, D)                                     \
    int wrpPygn_conv_py_to_clr_iterable_##ID(PyObject* obj, VariantArg* out) {     \
        return rzv_gn::iterable_to_clr<D>(obj, out);                               \
    }

#endif  // RUZUVUD_BRIDGE_TYPED_ITERATORS_H
