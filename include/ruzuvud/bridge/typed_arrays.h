// The runtime of the typed arrays `_ArrayWrapper_<ID>` of
// quarel.ruzuvud._wrpgen._generic, their argument converters and the typed
// element readers that the CLR calls for Python lists and sequences.
//
// codegen/ emits, per element identifier, a traits struct D and one
// RZV_GN_DEFINE_ARRAY / RZV_GN_DEFINE_PARAM_ARRAY line; everything else is
// here and in the shared sequence operations (sequence_ops.h), written once:
//
//     struct D {
//         using Elem = rzv_gn::RecordElem;          // how one element crosses
//         static constexpr const char* clr_class;   // "Quarel.WrpGen.Generic.SiApiArray_<ID>"
//         static constexpr bool full;               // binds all 16 entry points, has a type
//         static PyTypeObject* type();              // full only
//         static int to_clr(PyObject*, Elem::Target*);  // the element's converter
//         static PyObject* to_py(...);              // full only: the element's result converter
//     };
//
// Element kinds (Elem): what a converter fills (Target), what an entry point
// takes (Pass) and what "SqGetItem" hands back (Out).
#ifndef RUZUVUD_BRIDGE_TYPED_ARRAYS_H
#define RUZUVUD_BRIDGE_TYPED_ARRAYS_H

#include <type_traits>

#include "ruzuvud/bridge/sequence_ops.h"
#include "ruzuvud/bridge/callback_lock.h"
#include "ruzuvud/bridge/generated.h"

namespace rzv_gn {

// An element that an entry point takes as the converter filled it.
template <typename T, typename O = T>
struct PassedByValue {
    using Target = T;
    using Pass = T;
    using Out = O;
    static Pass pass(Target& t) { return t; }
};

// An element that an entry point takes by the address of what the converter
// filled.
template <typename T, typename O>
struct PassedByAddress {
    using Target = T;
    using Pass = const T*;
    using Out = O;
    static Pass pass(Target& t) { return &t; }
};

// Each kind is a type of its own (the element conversions tell them apart).

// Class elements: the handle the wrapper owns (borrowed), a handle back.
struct HandleElem : PassedByValue<void*> {};

// Struct elements and nested arrays: a record in, a handle back.
struct RecordElem : PassedByAddress<VariantArg, void*> {};

// Interface elements: a record in, a handle and its runtime type id back.
struct IfcElem : PassedByAddress<VariantArg, PyObjectOutArg> {};

// Numbers: the value in its CLR width both ways.
template <typename T>
struct ValueElem : PassedByValue<T> {};

// Strings: a view of the str in, a str made by the CLR side back.
struct StringElem : PassedByAddress<PyStringArg, void*> {};

// Object elements (parameter-only arrays): the variant record.
struct VariantElem : PassedByAddress<VariantArg, void*> {};

// Enumeration elements: the value in the underlying width both ways; the
// enumeration's converters make and read the members.
template <typename T>
struct EnumElem : PassedByValue<T> {};

// Byte-array elements: a view of a bytes-like object in (the builder holds
// the buffer view until the call is done), an object made by the CLR side
// back.
struct BytesElem {
    using Target = PyBytesArgBuilder;
    using Pass = const PyBytesArg*;
    using Out = void*;
    static Pass pass(Target& t) { return t.get_info(); }
};

template <class E>
constexpr bool is_ifc = std::is_same_v<E, IfcElem>;

template <class E>
struct is_enum_elem : std::false_type {};
template <typename T>
struct is_enum_elem<EnumElem<T>> : std::true_type {};

// ---- the host binding class -----------------------------------------------------

// "SqGetItemNoCheck" hands an interface element back through a pointer,
// any other as its result.
template <class E>
using NoCheckFn = std::conditional_t<is_ifc<E>, void (*)(void*, int32_t, typename E::Out*),
                                     typename E::Out (*)(void*, int32_t)>;

// The element entry points of a typed kind (sequence_ops.h), in the
// element kind's "SqGetItemNoCheck" shape.
template <class E>
using ElementEntries = rzv_ip::ElementEntries<E, NoCheckFn<E>>;

// "btp_TypeOf" and "btp_CastTo", which a full typed array, a list and an
// IList all bind, forwarded alike.
struct TypeEntries {
    int32_t btp_TypeOf(void** type_out) const { return m_btp_TypeOf(type_out); }
    int32_t btp_CastTo(const VariantArg* source, void** out) const {
        return m_btp_CastTo(source, out);
    }

    rzv::Delegate<int32_t (*)(void**)> m_btp_TypeOf;
    rzv::Delegate<int32_t (*)(const VariantArg*, void**)> m_btp_CastTo;
};

// "Quarel.WrpGen.Generic.SiApiArray_<ID>": 16 entry points in binding
// order (a parameter-only array: "btp_IsAssignable" alone).
template <class D>
class Host : public ElementEntries<typename D::Elem>, public TypeEntries {
public:
    using Pass = typename D::Elem::Pass;

    static const Host& get_instance() {
        static const Host instance;
        return instance;
    }

    bool is_not_valid() const { return m_binding.not_valid; }
    const std::string& error_msg() const { return m_binding.error_msg; }

    int32_t sq_length(void* a) const { return m_sq_length(a); }
    int32_t sq_contains(void* a, Pass v) const { return m_sq_contains(a, v); }
    int32_t btp_ReInterpretObj(void* obj, void** out) const {
        return m_btp_ReInterpretObj(obj, out);
    }
    // The casts of the interop templates hand over the record of the
    // argument; the entry point takes its handle.
    int32_t btp_CastAs(const VariantArg* source, void** out) const {
        return m_btp_CastAs(source->value, out);
    }
    int32_t btp_IsAssignable(void* obj) const { return m_btp_IsAssignable(obj); }

private:
    Host() {
        if constexpr (D::full) {
            m_binding.bind(D::clr_class,
                           {
                               RZV_IP_ARRAY_SEQUENCE_ENTRIES,
                               rzv_entry("btp_TypeOf", &this->m_btp_TypeOf),
                               rzv_entry("btp_CastTo", &this->m_btp_CastTo),
                               rzv_entry("btp_ReInterpretObj", &m_btp_ReInterpretObj),
                               rzv_entry("btp_CastAs", &m_btp_CastAs),
                               rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                           });
        } else {
            m_binding.bind(D::clr_class, {rzv_entry("btp_IsAssignable", &m_btp_IsAssignable)});
        }
    }

    rzv::Delegate<int32_t (*)(void*)> m_sq_length;
    rzv::Delegate<int32_t (*)(void*, Pass)> m_sq_contains;
    rzv::Delegate<int32_t (*)(void*, void**)> m_btp_ReInterpretObj;
    rzv::Delegate<int32_t (*)(void*, void**)> m_btp_CastAs;
    rzv::Delegate<int32_t (*)(void*)> m_btp_IsAssignable;
    PyHostPhBinding m_binding;
};

// ---- validity --------------------------------------------------------------------

// The typed enumerable of the element type (typed_iterators.h): its
// validity query and the iteration slot of the full arrays.
template <class D>
bool iterable_is_not_valid(std::string& message);
template <class D>
PyObject* iterable_iter(PyObject* self);

// Own binding, then (full arrays) the untyped array wrapper and the typed
// enumerable of the element type.
template <class D>
const PyHostState& host_state() {
    static const PyHostState state = [] {
        if constexpr (D::full) {
            return fn_make_interop_host_state(
                Host<D>::get_instance(),
                {&wrpPye_bltp_array_is_not_valid, &iterable_is_not_valid<D>});
        } else {
            return fn_make_interop_host_state(Host<D>::get_instance(), {});
        }
    }();
    return state;
}

template <class D>
bool is_not_valid(std::string& message) {
    return fn_query_host_state(host_state<D>(), message);
}

// The traits of the interop templates (tp_new and the cast helpers).
template <class D>
struct Kind {
    using Host = rzv_gn::Host<D>;
    static PyTypeObject* type() { return D::type(); }
    static const PyHostState& host_state() { return rzv_gn::host_state<D>(); }
};

// ---- argument conversion -------------------------------------------------------

inline int refuse_array(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "can't build Array value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

// None, a typed array of this element type, another CLR reference wrapper
// that the CLR side accepts, a list (kind 2) or a sized sequence (kind 3).
// The elements are not looked at: the CLR side reads them during the call.
template <class D>
int array_to_clr(PyObject* obj, VariantArg* out) {
    if (obj == Py_None) {
        out->kind = HK_REFOBJ;
        out->value = nullptr;
        return 1;
    }
    if constexpr (D::full) {
        PyTypeObject* type = D::type();
        if (Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type)) {
            out->kind = HK_REFOBJ;
            out->value = reinterpret_cast<PyClrObject*>(obj)->handle;
            return 1;
        }
    }
    void* handle = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &handle)) {
        out->value = handle;
        if (!fn_check_host_state(host_state<D>())) {
            return 0;
        }
        const int answer = fn_assignable_answer(Host<D>::get_instance().btp_IsAssignable(handle));
        if (answer > 0) {
            out->kind = HK_REFOBJ;
            return 1;
        }
        return answer < 0 ? 0 : refuse_array(obj);
    }
    if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_LIST_SUBCLASS)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    PySequenceMethods* seq = Py_TYPE(obj)->tp_as_sequence;
    if (PySequence_Check(obj) && seq != nullptr && seq->sq_length != nullptr) {
        out->kind = HK_PYSEQUENCE;
        out->value = obj;
        return 1;
    }
    return refuse_array(obj);
}

// An array result: a new wrapper of exactly the typed array type (None for
// the null handle); the handle is released when no wrapper can be made.
template <class D>
PyObject* array_to_py(void* handle) {
    return rzv_gen_handle_to_py(handle, D::type());
}

// ---- element readers ------------------------------------------------------------

template <class D>
int convert_element(PyObject* item, void* target) {
    return D::to_clr(item, static_cast<typename D::Elem::Target*>(target));
}

// Element `index` of a Python list: 0 converted, -2 out of range, -1 failed
// (the exception stays pending), read as fn_read_list_item reads (the
// reader holds the item while it converts).
template <class D>
int32_t list_read(PyObject* list, int32_t index, typename D::Elem::Target* target) {
    return fn_read_list_item(list, index, &convert_element<D>, target);
}

// Element `index` of any sequence: as the list reader, but the item's new
// reference goes to *item_out on success (the CLR side releases it).
template <class D>
int32_t seq_read(PyObject* seq, int32_t index, void** item_out, typename D::Elem::Target* target) {
    PyObject* item = PySequence_GetItem(seq, static_cast<Py_ssize_t>(index));
    if (item == nullptr) {
        return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
    }
    if (D::to_clr(item, target) != 1) {
        Py_DECREF(item);
        return -1;
    }
    *item_out = item;
    return 0;
}

// The byte-array readers take the CLR side's buffer view and record: the
// view may be held after a failure too (the CLR side releases it).  A
// buffer request may run Python code (a __buffer__) that empties the list:
// the list reader holds the item meanwhile, and the view keeps what it
// exports.
inline int32_t bytes_list_read(PyObject* list, int32_t index, Py_buffer* view, PyBytesArg* target) {
    PyObject* item = PyList_GetItemRef(list, static_cast<Py_ssize_t>(index));
    if (item == nullptr) {
        return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
    }
    const int rc = fn_conv_py_bytes_to_clr_bytes_value(item, view, target);
    Py_DECREF(item);
    return rc == 1 ? 0 : -1;
}

inline int32_t bytes_seq_read(PyObject* seq, int32_t index, void** item_out, Py_buffer* view,
                              PyBytesArg* target) {
    PyObject* item = PySequence_GetItem(seq, static_cast<Py_ssize_t>(index));
    if (item == nullptr) {
        return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
    }
    if (fn_conv_py_bytes_to_clr_bytes_value(item, view, target) != 1) {
        Py_DECREF(item);
        return -1;
    }
    *item_out = item;
    return 0;
}

// The next element of a Python iterator: 0 taken and converted (the new
// reference to *item_out), 1 exhausted, 2 failed with the exception pending.
template <class D>
int32_t iter_read(PyObject* iter, void** item_out, typename D::Elem::Target* target) {
    PyObject* item = PyIter_Next(iter);
    if (PyErr_Occurred()) {
        Py_XDECREF(item);
        return 2;
    }
    if (item == nullptr) {
        return 1;
    }
    if (D::to_clr(item, target) != 1) {
        Py_DECREF(item);
        return 2;
    }
    *item_out = item;
    return 0;
}

// ---- the sequence operations of the typed array types -------------------------------

// The CLR object of a wrapper, or null with TypeError for one that holds
// none (made by calling the type's __new__ directly): no entry point is
// given a null handle.
inline void* clr_array(PyObject* self) {
    void* h = rzv_ip::handle_of(self);
    if (h == nullptr) {
        rzv_ip::refuse_empty(self);
    }
    return h;
}

// An element as the CLR handed it back: a new reference, or null.  A
// number or enumeration value is not taken while an exception is pending
// unless `Checked` is false (the caller acts on the status alone).
template <class D, bool Checked = true>
PyObject* element_to_py(typename D::Elem::Out& out) {
    using E = typename D::Elem;
    if constexpr (std::is_same_v<E, HandleElem> || std::is_same_v<E, RecordElem>) {
        return rzv_gen_handle_result(out, &D::to_py);
    } else if constexpr (is_ifc<E>) {
        return rzv_gen_interface_result(out, &D::to_py);
    } else if constexpr (std::is_same_v<E, StringElem> || std::is_same_v<E, BytesElem>) {
        // The CLR side makes the object (None for a null element): no
        // object without an exception is a failure too.
        return rzv_ip::take_element(out);
    } else if constexpr (is_enum_elem<E>::value) {
        if (Checked && PyErr_Occurred()) {
            return nullptr;
        }
        return D::to_py(out);
    } else {
        using T = typename E::Out;
        if (Checked && PyErr_Occurred()) {
            return nullptr;
        }
        if constexpr (std::is_floating_point_v<T>) {
            return PyFloat_FromDouble(static_cast<double>(out));
        } else if constexpr (std::is_signed_v<T>) {
            return PyLong_FromLongLong(static_cast<long long>(out));
        } else {
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(out));
        }
    }
}

// The element policy of the shared sequence operations
// (ruzuvud/bridge/sequence_ops.h) for the element traits D: its converters
// both ways; what a failed call handed back is not the module's.
template <class D>
struct Elements {
    using E = typename D::Elem;
    using Target = typename E::Target;
    using Pass = typename E::Pass;
    using Out = typename E::Out;
    static int to_clr(PyObject* value, Target* target) { return D::to_clr(value, target); }
    static Pass pass(Target& target) { return E::pass(target); }
    static PyObject* to_py(Out& out) { return element_to_py<D>(out); }
    static PyObject* nocheck_to_py(Out& out) { return element_to_py<D>(out); }
    static void drop(Out&) {}
};

// The traits of a typed kind over its binding class H: the element type's
// converters, parse formats without a function name, a wrapper without a
// CLR object refused before any CLR call, the length asked first whatever
// the key, a declined CLR source read whole before the first store.
// Removal and WithCapacity as the untyped kinds' (typed_lists.h).
template <class D, class H, int Removal = 0, bool WithCapacity = false>
struct TypedOps {
    using Host = H;
    using Elem = Elements<D>;
    using Names = rzv_ip::PlainFormats;
    static constexpr bool refuses_empty = true;
    static constexpr bool length_first = true;
    static constexpr bool copies_declined_source = true;
    static constexpr int removal = Removal;
    static constexpr bool with_capacity = WithCapacity;
};

// A typed array: fixed length, no removal.
template <class D>
using ArrayOps = TypedOps<D, Host<D>>;

// The argument of _cast_as and _is_assignable: a wrapper of a CLR reference
// type (1, its handle); None, value-type wrappers and other objects are no
// such argument (0, no exception); a wrapper that holds no CLR object is
// refused (-1, TypeError).
inline int reference_arg(PyObject* x, void** handle) {
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(x, handle)) {
        return 0;
    }
    if (*handle == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object holds no CLR object", Py_TYPE(x)->tp_name);
        return -1;
    }
    return 1;
}

template <class D>
PyObject* cast_as(PyObject*, PyObject* x) {
    if (!fn_check_host_state(host_state<D>())) {
        return nullptr;
    }
    VariantArg record{};
    record.kind = HK_REFOBJ;
    const int arg = reference_arg(x, &record.value);
    if (arg <= 0) {
        return arg < 0 ? nullptr : fn_interop_cast_none();
    }
    void* out = nullptr;
    const int32_t status = Host<D>::get_instance().btp_CastAs(&record, &out);
    return fn_interop_cast_result(status, out, D::type());
}

template <class D>
PyObject* is_assignable(PyObject*, PyObject* x) {
    if (!fn_check_host_state(host_state<D>())) {
        return nullptr;
    }
    void* handle = nullptr;
    const int arg = reference_arg(x, &handle);
    if (arg <= 0) {
        if (arg < 0) {
            return nullptr;
        }
        Py_RETURN_FALSE;
    }
    const int32_t rc = Host<D>::get_instance().btp_IsAssignable(handle);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return PyBool_FromLong(rc != 0 ? 1 : 0);
}

template <class D>
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return rzv_interop_tp_new<Kind<D>>(type, args, kwargs);
}

template <class D>
inline PyMethodDef methods[] = {
    {"_type_of", &rzv_interop_type_of<Kind<D>>, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", &rzv_interop_cast_to<Kind<D>>, METH_O | METH_STATIC, nullptr},
    {"_cast_from", &rzv_interop_cast_from, METH_O, nullptr},
    {"_reinterpret_obj", &rzv_interop_reinterpret<Kind<D>>, METH_O | METH_STATIC, nullptr},
    {"_cast_as", &cast_as<D>, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", &is_assignable<D>, METH_O | METH_STATIC, nullptr},
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"index", &rzv_ip::index_method<ArrayOps<D>>, METH_VARARGS, nullptr},
    {"count", &rzv_ip::count_method<ArrayOps<D>>, METH_O, nullptr},
    {"sort", RZV_GEN_KWFN(&rzv_ip::sort_method<ArrayOps<D>>), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reverse", &rzv_ip::reverse_method<ArrayOps<D>>, METH_NOARGS, nullptr},
    {"copy", &rzv_ip::copy_method<ArrayOps<D>>, METH_NOARGS, nullptr},
    {"contains", &rzv_ip::contains_method<ArrayOps<D>>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The slot tables and `length` of a typed kind (an array, list or IList)
// over its traits; a kind that removes items has the in-place slots too.
// The type's own `length`: a base's would ask the untyped entry points.
template <class Ops>
inline PyGetSetDef getset[] = {
    {const_cast<char*>("length"), &rzv_ip::length_property<Ops>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class Ops>
inline PySequenceMethods sequence = [] {
    PySequenceMethods s{};
    s.sq_length = &rzv_ip::length_of<Ops>;
    s.sq_concat = &rzv_ip::concat_method<Ops>;
    s.sq_repeat = &rzv_ip::repeat_method<Ops>;
    s.sq_item = &rzv_ip::item_at<Ops>;
    s.sq_ass_item = &rzv_ip::assign_at<Ops>;
    s.sq_contains = &rzv_ip::contains_slot<Ops>;
    if constexpr (Ops::removal != 0) {
        s.sq_inplace_concat = &rzv_ip::inplace_concat<Ops>;
        s.sq_inplace_repeat = &rzv_ip::inplace_repeat<Ops>;
    }
    return s;
}();

template <class Ops>
inline PyMappingMethods mapping = [] {
    PyMappingMethods m{};
    m.mp_length = &rzv_ip::length_of<Ops>;
    m.mp_subscript = &rzv_ip::subscript<Ops>;
    m.mp_ass_subscript = &rzv_ip::assign_subscript<Ops>;
    return m;
}();

// The type object of a full typed array: a subtype of the untyped
// _ArrayWrapper whose element reads and stores go through the element
// type's converters; iteration goes through the CLR enumerator.
template <class D>
PyTypeObject make_type(const char* name) {
    PyTypeObject t;
    fn_init_interop_type(&t, name, sizeof(PyClrObject), &tp_new<D>);
    t.tp_base = &wrpPye_tyds_ArrayWrapper;
    t.tp_as_sequence = &sequence<ArrayOps<D>>;
    t.tp_as_mapping = &mapping<ArrayOps<D>>;
    t.tp_iter = &iterable_iter<D>;
    t.tp_methods = methods<D>;
    t.tp_getset = getset<ArrayOps<D>>;
    return t;
}

// An enumerable result in its record: kind 2 the Python object itself; a
// CLR object in the type registered for its runtime type when that lists
// the typed iterable among its implicit interfaces, else in the typed
// iterable.  With an exception pending the record's handle is released.
inline PyObject* iterable_result(const PyCollectionArg& record, PyTypeObject* type) {
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(record, type);
}

}  // namespace rzv_gn

// What one element identifier exports.  Readers have C linkage; the CLR
// side calls them through the typed reader table, from any thread, by the
// entry form of every callback (rzv::locked_entry: the interpreter lock
// taken when the thread lacks it, the container held for the call).
#define RZV_GN_DEFINE_READERS(ID, D)                                                            \
    extern "C" int32_t fn_clbk_pylist_##ID##_get_item(PyObject* list, int32_t index,         \
                                                        D::Elem::Target* target) {            \
        return rzv_gn::list_read<D>(list, index, target);                                     \
    }                                                                                          \
    extern "C" int32_t fn_clbk_pyseq_##ID##_get_item(PyObject* seq, int32_t index,           \
                                                       void** item_out, D::Elem::Target* target) { \
        return rzv_gn::seq_read<D>(seq, index, item_out, target);                             \
    }                                                                                          \
    extern const rzv::CallbackEntry m_pygn_pylist_##ID##_callbacks[1];                         \
    const rzv::CallbackEntry m_pygn_pylist_##ID##_callbacks[1] = {                             \
        rzv::locked_entry<&fn_clbk_pylist_##ID##_get_item>()};                                 \
    extern const rzv::CallbackEntry m_pygn_pyseq_##ID##_callbacks[1];                          \
    const rzv::CallbackEntry m_pygn_pyseq_##ID##_callbacks[1] = {                              \
        rzv::locked_entry<&fn_clbk_pyseq_##ID##_get_item>()};

// The readers of byte-array elements: a buffer view and a record each.
#define RZV_GN_DEFINE_BYTES_READERS(ID)                                                        \
    extern "C" int32_t fn_clbk_pylist_##ID##_get_item(PyObject* list, int32_t index,         \
                                                        Py_buffer* view, PyBytesArg* target) { \
        return rzv_gn::bytes_list_read(list, index, view, target);                            \
    }                                                                                          \
    extern "C" int32_t fn_clbk_pyseq_##ID##_get_item(PyObject* seq, int32_t index,           \
                                                       void** item_out, Py_buffer* view,      \
                                                       PyBytesArg* target) {                  \
        return rzv_gn::bytes_seq_read(seq, index, item_out, view, target);                    \
    }                                                                                          \
    extern const rzv::CallbackEntry m_pygn_pylist_##ID##_callbacks[1];                         \
    const rzv::CallbackEntry m_pygn_pylist_##ID##_callbacks[1] = {                             \
        rzv::locked_entry<&fn_clbk_pylist_##ID##_get_item>()};                                 \
    extern const rzv::CallbackEntry m_pygn_pyseq_##ID##_callbacks[1];                          \
    const rzv::CallbackEntry m_pygn_pyseq_##ID##_callbacks[1] = {                              \
        rzv::locked_entry<&fn_clbk_pyseq_##ID##_get_item>()};

// The Python-iterator element reader of an element type.
#define RZV_GN_DEFINE_ITER_READER(ID, D)                                                  \
    extern "C" int32_t fn_clbk_pyiter_##ID##_iter_next(PyObject* iter, void** item_out,  \
                                                       D::Elem::Target* target) {        \
        return rzv_gn::iter_read<D>(iter, item_out, target);                             \
    }                                                                                     \
    extern const rzv::CallbackEntry m_pygn_pyiter_##ID##_callbacks[1];                    \
    const rzv::CallbackEntry m_pygn_pyiter_##ID##_callbacks[1] = {                        \
        rzv::locked_entry<&fn_clbk_pyiter_##ID##_iter_next>()};

#define RZV_GN_DEFINE_STATE(ID, D)                                                   \
    const PyHostState& wrpPygn_uafn_##ID##_array_get_aggregate_host_state() {       \
        return rzv_gn::host_state<D>();                                             \
    }                                                                               \
    bool wrpPygn_bltp_##ID##_array_is_not_valid(std::string& message) {             \
        return rzv_gn::is_not_valid<D>(message);                                    \
    }

#define RZV_GN_DEFINE_COMMON(ID, D)                                                  \
    RZV_GN_DEFINE_STATE(ID, D)                                                      \
    int wrpPygn_conv_py_to_clr_array_##ID(PyObject* obj, VariantArg* out) {         \
        return rzv_gn::array_to_clr<D>(obj, out);                                   \
    }

// The type object of a full typed array, its tp_new and its result converter.
#define RZV_GN_DEFINE_ARRAY_TYPE(ID, D)                                                     \
    PyTypeObject wrpPygn_tyds_##ID##_ArrayWrapper =                                         \
        rzv_gn::make_type<D>("quarel.ruzuvud._wrpgen._generic._ArrayWrapper_" #ID);          \
    PyObject* wrpPygn_tpsb_##ID##_array_tp_new(PyTypeObject* type, PyObject* args,          \
                                               PyObject* kwargs) {                          \
        return rzv_gn::tp_new<D>(type, args, kwargs);                                       \
    }                                                                                       \
    PyObject* wrpPygn_conv_clr_to_py_array_##ID(void* handle) {                              \
        return rzv_gn::array_to_py<D>(handle);                                              \
    }

// A typed array that only comes back from the CLR: no argument converter.
#define RZV_GN_DEFINE_RESULT_ARRAY(ID, D) \
    RZV_GN_DEFINE_ARRAY_TYPE(ID, D)       \
    RZV_GN_DEFINE_STATE(ID, D)

#define RZV_GN_DEFINE_ARRAY(ID, D)  \
    RZV_GN_DEFINE_ARRAY_TYPE(ID, D) \
    RZV_GN_DEFINE_COMMON(ID, D)

#define RZV_GN_DEFINE_PARAM_ARRAY(ID, D) RZV_GN_DEFINE_COMMON(ID, D)

// ---- the generic module ------------------------------------------------------------

// The kinds of the module's types, by their interface sets.
enum RzvGnKind {
    RZV_GN_ARRAY,       // _IListWrapper, _IColWrapper, _IterableWrapper (and a typed one)
    RZV_GN_ENUMERABLE,  // _IterableWrapper (typed enumerables and ILists)
    RZV_GN_ITERATOR,    // _IDisposableWrapper, _IterWrapper
};

struct RzvGnTypeEntry {
    PyTypeObject* type;
    RzvGnKind kind;
    PyTypeObject* typed;  // a typed array: the typed interface of its element type, or null
};

// Builds quarel.ruzuvud._wrpgen._generic from its definition and its types
// in order: ready all, then for each the interface marker sets (by its
// kind, two distinct sets), the host marker None, the castable marker
// None, and the type added under its last name component.
PyObject* rzv_gn_build_generic_module(PyModuleDef* definition, const RzvGnTypeEntry* types,
                                      int count);

#endif  // RUZUVUD_BRIDGE_TYPED_ARRAYS_H
