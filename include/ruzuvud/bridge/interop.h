// The untyped interop wrappers of quarel.ruzuvud._wrpgen._interop: what the
// ten kinds (disposable, enumerator, enumerable, collection, list, array,
// array list, collection base, read-only collection base, stream) share,
// and what generated code uses of them.
//
// Anatomy of one kind <K> (the stream kind follows it too):
//
//   - an interop binding class PyHost_ph_<K>: one function pointer per entry
//     point of the CLR interop class (ruzuvud/interop_abi.h) in slot order,
//     then a PyHostPhBinding (assembly name, not-valid flag, message); the
//     list, array and array list kinds take their element entry points from
//     the bases they share with the typed kinds (sequence_ops.h).  Its
//     constructor binds the entry points in binding order with
//     PyHostPhBinding::bind, which stops at the first failure.  Members:
//     static get_instance() (function-local static), is_not_valid(),
//     error_msg() and one const forwarder per entry point;
//   - a validity record (PyHostState), the function-local static of
//     wrpPye_uafn_<k>_get_aggregate_host_state(), made once by
//     fn_make_interop_host_state from the binding and the validity queries
//     of the kinds it refers to;
//   - a validity query wrpPye_bltp_<k>_is_not_valid(std::string&);
//   - a traits struct for the templates below:
//         struct K {
//             using Host = PyHost_ph_<K>;
//             static PyTypeObject* type();               // the wrapper type
//             static const PyHostState& host_state();    // the validity record
//         };
//   - the wrapper type, a static PyTypeObject started with
//     fn_init_interop_type (common slots, tp_new) whose method table ends
//     with RZV_INTEROP_GET_TYPE_METHOD and RZV_INTEROP_CAST_METHODS(k);
//   - tp_new wrpPye_tpsb_<k>_tp_new and the six cast helpers
//     wrpPye_bltp_<k>_type_of / _cast_to / _cast_from / _reinterpret_obj /
//     _cast_as and wrpPygn_bltp_<k>_is_assignable, each a one-line call of
//     the rzv_interop_* templates (RZV_INTEROP_DEFINE_KIND writes all seven);
//   - a converter wrpPye_conv_py_to_clr_<k>(PyObject*, VariantArg*), built on
//     rzv_interop_conv_interface or rzv_interop_conv_array.
//
// Type objects are defined with a dynamic initialiser, for example
//     PyTypeObject wrpPye_tyds_IterWrapper = [] {
//         PyTypeObject t;
//         fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._IterWrapper",
//                              sizeof(PyClrObject), &wrpPye_tpsb_iter_tp_new);
//         t.tp_iter = ...;
//         return t;
//     }();
// and readied by the construction of the _interop module.
#ifndef RUZUVUD_BRIDGE_INTEROP_H
#define RUZUVUD_BRIDGE_INTEROP_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/bridge/delegate.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/bridge/object.h"
#include "ruzuvud/bridge/records.h"
#include "ruzuvud/clr_abi.h"
#include "ruzuvud/interop_abi.h"

// ---- binding ---------------------------------------------------------------

// One entry point to bind: its CLR method name and the address of its slot.
struct RzvEntryPoint {
    const char* name;
    void** slot;
};

template <typename Fn>
inline RzvEntryPoint rzv_entry(const char* name, rzv::Delegate<Fn>* slot) {
    return RzvEntryPoint{name, slot->slot()};
}

// The trailing fields of every interop binding class.
struct PyHostPhBinding {
    const char* assembly_name = nullptr;  // the exchange host's; not owned
    bool not_valid = false;
    std::string error_msg;

    // Takes the assembly name from the exchange host and binds the entry
    // points of `clr_class` in the given (binding) order through the started
    // CLR host; stops at the first failure, setting not_valid and the
    // missing-method message.  Never retried.
    void bind(const char* clr_class, std::initializer_list<RzvEntryPoint> entries);
    // Binds one entry point; true when bound.
    bool set_method_ptr(const char* clr_class, const char* method, void** slot);
};

// ---- validity ----------------------------------------------------------------

// Validity query of a kind (or of a generated type): true when it cannot be
// used, `message` then replaced by the failure message; false leaves
// `message` alone.  Raises nothing.
typedef bool (*wrpPye_validity_query)(std::string& message);

// A validity record: own binding first, then the referenced kinds' queries
// in the given order (the first failing one marks the record invalid and
// referenced-invalid with that kind's message).
PyHostState fn_make_interop_host_state(bool own_not_valid, const std::string& own_message,
                                       std::initializer_list<wrpPye_validity_query> referenced);
template <class Host>
PyHostState fn_make_interop_host_state(const Host& host,
                                       std::initializer_list<wrpPye_validity_query> referenced) {
    return fn_make_interop_host_state(host.is_not_valid(), host.error_msg(), referenced);
}

// The validity check: true when usable.  Otherwise raises TypeError with the
// record's message (chained with TypeError "one or more refereced type is
// not initialized" for a referenced-type failure) and gives false.
bool fn_check_host_state(const PyHostState& state);

// The exported validity queries: true, with the failure's message copied,
// when the kind (or wrapped type) cannot be used.  The cached form reads a
// validity record; the direct form a binding's own outcome.
bool fn_query_host_state(const PyHostState& state, std::string& message);
bool fn_query_binding(bool not_valid, const std::string& error, std::string& message);

// Direct form: the kind's own binding only.
bool wrpPye_bltp_idisposable_is_not_valid(std::string& message);
bool wrpPye_bltp_iter_is_not_valid(std::string& message);
bool wrpPye_bltp_iterable_is_not_valid(std::string& message);
bool wrpPye_bltp_icollection_is_not_valid(std::string& message);
bool wrpPye_bltp_ilist_is_not_valid(std::string& message);
// Cached form: the validity record, referenced kinds included.
bool wrpPye_bltp_array_is_not_valid(std::string& message);
bool wrpPye_bltp_arrlist_is_not_valid(std::string& message);
bool wrpPye_bltp_colbase_is_not_valid(std::string& message);
bool wrpPye_bltp_rocolbase_is_not_valid(std::string& message);
bool wrpPye_bltp_stream_is_not_valid(std::string& message);

const PyHostState& wrpPye_uafn_idisposable_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_iter_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_iterable_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_icollection_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_ilist_get_aggregate_host_state();
const PyHostState& wrpPye_aufn_array_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_arrlist_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_colbase_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_rocolbase_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_stream_get_aggregate_host_state();

// ---- interop binding classes -----------------------------------------------
// (PyHost_ph_Stream is declared with the stream wrapper; PyHost_ph_IList,
// PyHost_ph_Array and PyHost_ph_ArrList with the sequence operations, whose
// element entry points they share with the typed kinds' binding classes:
// ruzuvud/bridge/sequence_ops.h.)

#define RZV_PH_COMMON_MEMBERS(Class)                                               \
public:                                                                            \
    static const Class& get_instance();                                            \
    bool is_not_valid() const { return m_binding.not_valid; }                      \
    const std::string& error_msg() const { return m_binding.error_msg; }           \
    int32_t btp_TypeOf(rzv_handle* out) const { return m_btp_TypeOf(out); }        \
    int32_t btp_CastTo(const VariantArg* r, rzv_handle* out) const {               \
        return m_btp_CastTo(r, out);                                               \
    }                                                                              \
    int32_t btp_CastAs(const VariantArg* r, rzv_handle* out) const {               \
        return m_btp_CastAs(r, out);                                               \
    }                                                                              \
    Class(const Class&) = delete;                                                  \
    Class& operator=(const Class&) = delete;                                       \
                                                                                   \
private:                                                                           \
    Class();

// The entry points behind btp_IsAssignable (on a record) and the accessors
// above, with the binding, for the kinds that are not reinterpreted.
#define RZV_PH_RECORD_FIELDS                                                       \
    rzv::Delegate<rzv_ip_is_assignable_rec_fn> m_btp_IsAssignable;                 \
    rzv::Delegate<rzv_ip_type_of_fn> m_btp_TypeOf;                                 \
    rzv::Delegate<rzv_ip_cast_fn> m_btp_CastTo;                                    \
    rzv::Delegate<rzv_ip_cast_fn> m_btp_CastAs;                                    \
    PyHostPhBinding m_binding;

class PyHost_ph_Disposable {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_Disposable)
public:
    int32_t btp_IsAssignable(const VariantArg* r) const { return m_btp_IsAssignable(r); }

private:
    RZV_PH_RECORD_FIELDS
};

class PyHost_ph_Iter {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_Iter)
public:
    int32_t move_next(rzv_handle h, rzv_pyobj* out) const { return m_move_next(h, out); }
    int32_t btp_IsAssignable(const VariantArg* r) const { return m_btp_IsAssignable(r); }

private:
    rzv::Delegate<rzv_ip_move_next_fn> m_move_next;
    RZV_PH_RECORD_FIELDS
};

class PyHost_ph_Iterable {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_Iterable)
public:
    int32_t get_enumerator(rzv_handle h, PyObjectOutArg* out) const {
        return m_get_enumerator(h, out);
    }
    rzv_handle create_instance_from_py_iterable(rzv_pyobj o) const {
        return m_create_instance_from_py_iterable(o);
    }
    int32_t btp_IsAssignable(const VariantArg* r) const { return m_btp_IsAssignable(r); }

private:
    rzv::Delegate<rzv_ip_get_enumerator_fn> m_get_enumerator;
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_iterable;
    RZV_PH_RECORD_FIELDS
};

class PyHost_ph_ICol {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_ICol)
public:
    int32_t sq_length(rzv_handle h) const { return m_sq_length(h); }
    int32_t sq_contains(rzv_handle h, const VariantArg* r) const { return m_sq_contains(h, r); }
    int32_t count_of(rzv_handle h, const VariantArg* r) const { return m_count_of(h, r); }
    rzv_handle create_instance_from_py_list(rzv_pyobj o) const {
        return m_create_instance_from_py_list(o);
    }
    rzv_handle create_instance_from_py_iterable(rzv_pyobj o) const {
        return m_create_instance_from_py_iterable(o);
    }
    int32_t btp_IsAssignable(const VariantArg* r) const { return m_btp_IsAssignable(r); }

private:
    rzv::Delegate<rzv_ip_length_fn> m_sq_length;
    rzv::Delegate<rzv_ip_record_fn> m_sq_contains;
    rzv::Delegate<rzv_ip_record_fn> m_count_of;
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_list;
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_iterable;
    RZV_PH_RECORD_FIELDS
};

#define RZV_PH_REINTERPRET_MEMBER                                                  \
public:                                                                            \
    int32_t btp_ReInterpretObj(rzv_handle h, rzv_handle* out) const {              \
        return m_btp_ReInterpretObj(h, out);                                       \
    }                                                                              \
    int32_t btp_IsAssignable(rzv_handle h) const { return m_btp_IsAssignable(h); } \
    rzv_handle create_instance_from_py_list(rzv_pyobj o) const {                   \
        return m_create_instance_from_py_list(o);                                  \
    }                                                                              \
    rzv_handle create_instance_from_py_sequence(rzv_pyobj o) const {               \
        return m_create_instance_from_py_sequence(o);                              \
    }

// The entry points behind RZV_PH_REINTERPRET_MEMBER and the common
// accessors, with the binding; they close the private part of the class.
#define RZV_PH_REINTERPRET_FIELDS                                                  \
    rzv::Delegate<rzv_ip_is_assignable_handle_fn> m_btp_IsAssignable;              \
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_list;        \
    rzv::Delegate<rzv_ip_create_from_py_fn> m_create_instance_from_py_sequence;    \
    rzv::Delegate<rzv_ip_type_of_fn> m_btp_TypeOf;                                 \
    rzv::Delegate<rzv_ip_cast_fn> m_btp_CastTo;                                    \
    rzv::Delegate<rzv_ip_reinterpret_fn> m_btp_ReInterpretObj;                     \
    rzv::Delegate<rzv_ip_cast_fn> m_btp_CastAs;                                    \
    PyHostPhBinding m_binding;

class PyHost_ph_ColBase {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_ColBase)
    RZV_PH_REINTERPRET_MEMBER
private:
    RZV_PH_REINTERPRET_FIELDS
};

class PyHost_ph_RoColBase {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_RoColBase)
    RZV_PH_REINTERPRET_MEMBER
private:
    RZV_PH_REINTERPRET_FIELDS
};

// ---- type objects --------------------------------------------------------------

extern PyTypeObject wrpPye_tyds_IDisposableWrapper;
extern PyTypeObject wrpPye_tyds_IterWrapper;
extern PyTypeObject wrpPye_tyds_IterableWrapper;
extern PyTypeObject wrpPye_tyds_IColWrapper;
extern PyTypeObject wrpPye_tyds_IListWrapper;
extern PyTypeObject wrpPye_tyds_ArrayWrapper;
extern PyTypeObject wrpPye_tyds_ArrListWrapper;
extern PyTypeObject wrpPye_tyds_ColBaseWrapper;
extern PyTypeObject wrpPye_tyds_RoColBaseWrapper;
extern PyTypeObject wrpPye_tyds_StreamWrapper;
extern PyTypeObject wrpPye_tyds_ShlBufferView;

// Starts an interop wrapper type: all slots zero, default flags, and the
// common slots (wrapClrObject_tp_dealloc, _hash, _tp_richcompare,
// _tp_init_fault, generic allocation, the kind's tp_new).
void fn_init_interop_type(PyTypeObject* type, const char* name, Py_ssize_t basicsize,
                          newfunc tp_new);

// Allocates an instance of an interop wrapper type (arguments ignored) with
// a null handle; null with the allocation error.
PyObject* fn_interop_alloc(PyTypeObject* type);

// ---- tp_new and the seven common methods ------------------------------------

// Pieces of the templates below (interop_common.cpp).
PyObject* fn_interop_type_of_result(int32_t rc, rzv_handle type);
// _cast_to/_cast_as: the record of x: 1 for None or a CLR wrapper, 0 when x
// is neither (the cast result is then (0, None)), -1 with TypeError for a
// wrapper that holds no CLR object (made by T.__new__(T)).
int fn_interop_cast_record(PyObject* x, VariantArg* record);
PyObject* fn_interop_cast_none();
PyObject* fn_interop_cast_result(int32_t status, rzv_handle handle, PyTypeObject* type);
// _is_assignable: the record of a CLR wrapper (1); 0 when x is none (None
// neither); -1 with TypeError for a wrapper that holds no CLR object.
int fn_interop_assignable_record(PyObject* x, VariantArg* record);
PyObject* fn_interop_reinterpret_refused(PyObject* x, PyTypeObject* type);
// _reinterpret_obj: the handle of a .Net Object argument, else TypeError.
bool fn_interop_reinterpret_handle(PyObject* x, rzv_handle* handle);
PyObject* fn_interop_reinterpret_result(int32_t rc, rzv_handle handle, PyTypeObject* type);

template <class K>
PyObject* rzv_interop_tp_new(PyTypeObject* type, PyObject*, PyObject*) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    return fn_interop_alloc(type);
}

template <class K>
PyObject* rzv_interop_type_of(PyObject*, PyObject*) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    rzv_handle type = nullptr;
    int32_t rc = K::Host::get_instance().btp_TypeOf(&type);
    return fn_interop_type_of_result(rc, type);
}

template <class K>
PyObject* rzv_interop_cast_to(PyObject*, PyObject* x) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    VariantArg record;
    const int arg = fn_interop_cast_record(x, &record);
    if (arg <= 0) {
        return arg < 0 ? nullptr : fn_interop_cast_none();
    }
    rzv_handle out = nullptr;
    int32_t status = K::Host::get_instance().btp_CastTo(&record, &out);
    return fn_interop_cast_result(status, out, K::type());
}

template <class K>
PyObject* rzv_interop_cast_as(PyObject*, PyObject* x) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    VariantArg record;
    const int arg = fn_interop_cast_record(x, &record);
    if (arg <= 0) {
        return arg < 0 ? nullptr : fn_interop_cast_none();
    }
    rzv_handle out = nullptr;
    int32_t status = K::Host::get_instance().btp_CastAs(&record, &out);
    return fn_interop_cast_result(status, out, K::type());
}

// _cast_from(x): the cast result (0, None) whatever x is.
PyObject* rzv_interop_cast_from(PyObject* self, PyObject* x);

template <class K>
PyObject* rzv_interop_is_assignable(PyObject*, PyObject* x) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    VariantArg record;
    const int arg = fn_interop_assignable_record(x, &record);
    if (arg <= 0) {
        if (arg < 0) {
            return nullptr;
        }
        Py_RETURN_FALSE;
    }
    const auto& host = K::Host::get_instance();
    int32_t rc;
    if constexpr (std::is_invocable_v<decltype(&K::Host::btp_IsAssignable), decltype(host),
                                      const VariantArg*>) {
        rc = host.btp_IsAssignable(&record);
    } else {
        rc = host.btp_IsAssignable(static_cast<rzv_handle>(record.value));
    }
    if (PyErr_Occurred()) {
        return nullptr;  // the CLR side failed, whatever it answered
    }
    if (rc != 0) {
        Py_RETURN_TRUE;
    }
    Py_RETURN_FALSE;
}

// _reinterpret_obj of the disposable, enumerator, enumerable, collection and
// list kinds: always TypeError "cannot convert from  '%.100s' to '%.100s'".
template <class K>
PyObject* rzv_interop_reinterpret_refused(PyObject*, PyObject* x) {
    return fn_interop_reinterpret_refused(x, K::type());
}

// _reinterpret_obj of the array, array list, collection base, read-only
// collection base and stream kinds: the wrapper itself (not a cast result).
template <class K>
PyObject* rzv_interop_reinterpret(PyObject*, PyObject* x) {
    if (!fn_check_host_state(K::host_state())) {
        return nullptr;
    }
    rzv_handle handle = nullptr;
    if (!fn_interop_reinterpret_handle(x, &handle)) {
        return nullptr;
    }
    rzv_handle out = nullptr;
    int32_t rc = K::Host::get_instance().btp_ReInterpretObj(handle, &out);
    return fn_interop_reinterpret_result(rc, out, K::type());
}

// The method table entries: "get_type" first, then the six cast helpers of
// kind `k` (functions wrpPye_bltp_<k>_type_of, ... and
// wrpPygn_bltp_<k>_is_assignable).
#define RZV_INTEROP_GET_TYPE_METHOD \
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr}
#define RZV_INTEROP_CAST_METHODS(k)                                                               \
    {"_type_of", &wrpPye_bltp_##k##_type_of, METH_NOARGS | METH_STATIC, nullptr},                 \
        {"_cast_to", &wrpPye_bltp_##k##_cast_to, METH_O | METH_STATIC, nullptr},                  \
        {"_cast_from", &wrpPye_bltp_##k##_cast_from, METH_O, nullptr},                            \
        {"_is_assignable", &wrpPygn_bltp_##k##_is_assignable, METH_O | METH_STATIC, nullptr},     \
        {"_reinterpret_obj", &wrpPye_bltp_##k##_reinterpret_obj, METH_O | METH_STATIC, nullptr},  \
        {"_cast_as", &wrpPye_bltp_##k##_cast_as, METH_O | METH_STATIC, nullptr}

// Declares the six cast helpers and tp_new of kind `k`.
#define RZV_INTEROP_DECLARE_KIND(k)                                                \
    PyObject* wrpPye_tpsb_##k##_tp_new(PyTypeObject* type, PyObject* args,         \
                                       PyObject* kwargs);                          \
    PyObject* wrpPye_bltp_##k##_type_of(PyObject* cls, PyObject* ignored);         \
    PyObject* wrpPye_bltp_##k##_cast_to(PyObject* cls, PyObject* x);               \
    PyObject* wrpPye_bltp_##k##_cast_from(PyObject* self, PyObject* x);            \
    PyObject* wrpPygn_bltp_##k##_is_assignable(PyObject* cls, PyObject* x);        \
    PyObject* wrpPye_bltp_##k##_reinterpret_obj(PyObject* cls, PyObject* x);       \
    PyObject* wrpPye_bltp_##k##_cast_as(PyObject* cls, PyObject* x);

// Defines tp_new and the six cast helpers of kind `k` over the traits `K`;
// REINTERPRET is rzv_interop_reinterpret or rzv_interop_reinterpret_refused.
#define RZV_INTEROP_DEFINE_KIND(k, K, REINTERPRET)                                       \
    PyObject* wrpPye_tpsb_##k##_tp_new(PyTypeObject* type, PyObject* args,               \
                                       PyObject* kwargs) {                               \
        return rzv_interop_tp_new<K>(type, args, kwargs);                                \
    }                                                                                    \
    PyObject* wrpPye_bltp_##k##_type_of(PyObject* cls, PyObject* ignored) {              \
        return rzv_interop_type_of<K>(cls, ignored);                                     \
    }                                                                                    \
    PyObject* wrpPye_bltp_##k##_cast_to(PyObject* cls, PyObject* x) {                    \
        return rzv_interop_cast_to<K>(cls, x);                                           \
    }                                                                                    \
    PyObject* wrpPye_bltp_##k##_cast_from(PyObject* self, PyObject* x) {                 \
        return rzv_interop_cast_from(self, x);                                           \
    }                                                                                    \
    PyObject* wrpPygn_bltp_##k##_is_assignable(PyObject* cls, PyObject* x) {             \
        return rzv_interop_is_assignable<K>(cls, x);                                     \
    }                                                                                    \
    PyObject* wrpPye_bltp_##k##_reinterpret_obj(PyObject* cls, PyObject* x) {            \
        return REINTERPRET<K>(cls, x);                                                   \
    }                                                                                    \
    PyObject* wrpPye_bltp_##k##_cast_as(PyObject* cls, PyObject* x) {                    \
        return rzv_interop_cast_as<K>(cls, x);                                           \
    }

RZV_INTEROP_DECLARE_KIND(idisposable)
RZV_INTEROP_DECLARE_KIND(iter)
RZV_INTEROP_DECLARE_KIND(iterable)
RZV_INTEROP_DECLARE_KIND(icollection)
RZV_INTEROP_DECLARE_KIND(ilist)
RZV_INTEROP_DECLARE_KIND(array)
RZV_INTEROP_DECLARE_KIND(arrlist)
RZV_INTEROP_DECLARE_KIND(colbase)
RZV_INTEROP_DECLARE_KIND(rocolbase)
RZV_INTEROP_DECLARE_KIND(stream)

// ---- converters ------------------------------------------------------------------
// Python object -> VariantArg (kind 0 CLR handle or null, 1 struct handle,
// 2 the Python object itself, 3 another Python sequence); 1, or 0 with an
// exception set.  Usable as "O&" converters.

int wrpPye_conv_py_to_clr_idisposable(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_iter(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_iterable(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_icollection(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_ilist(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_array(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_arrlist(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_colbase(PyObject* obj, VariantArg* out);
int wrpPye_conv_py_to_clr_rocolbase(PyObject* obj, VariantArg* out);
// The stream converter is declared with the stream kind (bridge/streams.h).

// Pieces of the converter shapes.  Each "step" answers 1 accepted (out
// filled), 0 refused (nothing raised), -1 failed (exception set).
// Interface shape, steps 1-3: None, exactly `type`, a wrapper of this module
// whose type lists `type` in "_additional_interfaces".
int fn_interop_conv_interface_direct(PyObject* obj, VariantArg* out, PyTypeObject* type);
// Array shape, steps 1-2: None, an instance of `type` or of a subtype.
int fn_interop_conv_array_direct(PyObject* obj, VariantArg* out, PyTypeObject* type);
// Array shape, steps 4-5: a list (kind 2) or another sequence with a
// sequence length slot (kind 3).
int fn_interop_conv_sequence_fallback(PyObject* obj, VariantArg* out);
// The refusal: TypeError `message` with the argument's type name; 0.
int fn_interop_conv_refuse(PyObject* obj, const char* message);

// What a converter makes of the answer of "btp_IsAssignable": 1 accepted;
// 0 refused, whatever the query left pending being dropped for the
// converter's own refusal; -1 failed, a yes beside a pending exception
// being no yes.  (generated_objects.cpp, with the converters of wrapped
// types)
int fn_assignable_answer(int32_t answer);

// Interface shape.  `fallback` is the kind's Python fallback (null: none).
template <class K>
int rzv_interop_conv_interface(PyObject* obj, VariantArg* out,
                               int (*fallback)(PyObject*, VariantArg*), const char* message) {
    int rc = fn_interop_conv_interface_direct(obj, out, K::type());
    if (rc != 0) {
        return rc > 0 ? 1 : 0;
    }
    int kind = 0;
    if (fn_is_instance_has_host_markattr(obj, &kind)) {
        if (!fn_check_host_state(K::host_state())) {
            return 0;
        }
        VariantArg record{kind, 0, fn_clr_handle_of(obj)};
        const int answer = fn_assignable_answer(K::Host::get_instance().btp_IsAssignable(&record));
        if (answer > 0) {
            *out = record;
            return 1;
        }
        return answer < 0 ? 0 : fn_interop_conv_refuse(obj, message);
    }
    if (fallback != nullptr) {
        rc = fallback(obj, out);
        if (rc != 0) {
            return rc > 0 ? 1 : 0;
        }
    }
    return fn_interop_conv_refuse(obj, message);
}

// Array shape.
template <class K>
int rzv_interop_conv_array(PyObject* obj, VariantArg* out, const char* message) {
    int rc = fn_interop_conv_array_direct(obj, out, K::type());
    if (rc != 0) {
        return rc > 0 ? 1 : 0;
    }
    if (fn_is_refobj_has_host_markattr(obj)) {
        if (!fn_check_host_state(K::host_state())) {
            return 0;
        }
        rzv_handle handle = fn_clr_handle_of(obj);
        const int answer = fn_assignable_answer(K::Host::get_instance().btp_IsAssignable(handle));
        if (answer > 0) {
            out->kind = HK_REFOBJ;
            out->value = handle;
            return 1;
        }
        return answer < 0 ? 0 : fn_interop_conv_refuse(obj, message);
    }
    rc = fn_interop_conv_sequence_fallback(obj, out);
    if (rc != 0) {
        return rc > 0 ? 1 : 0;
    }
    return fn_interop_conv_refuse(obj, message);
}

// ---- kind-specific functions, exported for generated types --------------------

// Disposable: __enter__ (self) and __exit__ (any positional arguments;
// disposes the CLR object through the object host).
PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject* ignored);
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject* args);

// Enumerator and enumerable.
PyObject* wrpPye_bltp_iter_iter(PyObject* self);
PyObject* wrpPye_bltp_iter_iternext(PyObject* self);
PyObject* wrpPye_bltp_iterable_iter(PyObject* self);

// ICollection.
Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self);
PyObject* wrpPye_bltp_icol_length(PyObject* self, void* closure);
int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other);
PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t count);
PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject* ignored);

// IList.
PyObject* wrpPye_bltp_ilist_sq_item(PyObject* self, Py_ssize_t index);
PyObject* wrpPye_bltp_ilist_mp_subscript(PyObject* self, PyObject* key);
int wrpPye_bltp_ilist_sq_ssitem(PyObject* self, Py_ssize_t index, PyObject* value);
int wrpPye_bltp_ilist_mp_ssubscript(PyObject* self, PyObject* key, PyObject* value);
int wrpPye_bltp_ilist_sq_contains(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_ilist_contains(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_ilist_count(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_ilist_sq_concat(PyObject* self, PyObject* other);
PyObject* wrpPye_bltp_ilist_sq_repeat(PyObject* self, Py_ssize_t count);
PyObject* wrpPye_bltp_ilist_copy(PyObject* self, PyObject* ignored);
PyObject* wrpPye_bltp_ilist_sq_inplace_concat(PyObject* self, PyObject* other);
PyObject* wrpPye_bltp_ilist_sq_inplace_repeat(PyObject* self, Py_ssize_t count);
PyObject* wrpPye_bltp_ilist_append(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_ilist_insert(PyObject* self, PyObject* args);
PyObject* wrpPye_bltp_ilist_extend(PyObject* self, PyObject* other);
PyObject* wrpPye_bltp_ilist_remove(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_ilist_pop(PyObject* self, PyObject* args);
PyObject* wrpPye_bltp_ilist_clear(PyObject* self, PyObject* ignored);
PyObject* wrpPye_bltp_ilist_index_by(PyObject* self, PyObject* args);
PyObject* wrpPye_bltp_ilist_sort(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* wrpPye_bltp_ilist_reverse(PyObject* self, PyObject* ignored);

// Array and ArrayList: the same operations over their own interop classes.
#define RZV_INTEROP_DECLARE_SEQUENCE_OPS(k)                                          \
    PyObject* wrpPye_bltp_##k##_length(PyObject* self, void* closure);               \
    Py_ssize_t wrpPye_bltp_##k##_sq_length(PyObject* self);                          \
    PyObject* wrpPye_bltp_##k##_sq_concat(PyObject* self, PyObject* other);          \
    PyObject* wrpPye_bltp_##k##_sq_repeat(PyObject* self, Py_ssize_t count);         \
    PyObject* wrpPye_bltp_##k##_sq_item(PyObject* self, Py_ssize_t index);           \
    int wrpPye_bltp_##k##_sq_ssitem(PyObject* self, Py_ssize_t index, PyObject* v);  \
    int wrpPye_bltp_##k##_sq_contains(PyObject* self, PyObject* value);              \
    PyObject* wrpPye_bltp_##k##_mp_subscript(PyObject* self, PyObject* key);         \
    int wrpPye_bltp_##k##_mp_ssubscript(PyObject* self, PyObject* key, PyObject* v); \
    PyObject* wrpPye_bltp_##k##_index(PyObject* self, PyObject* args);               \
    PyObject* wrpPye_bltp_##k##_count(PyObject* self, PyObject* value);              \
    PyObject* wrpPye_bltp_##k##_sort(PyObject* self, PyObject* args, PyObject* kw);  \
    PyObject* wrpPye_bltp_##k##_reverse(PyObject* self, PyObject* ignored);          \
    PyObject* wrpPye_bltp_##k##_copy(PyObject* self, PyObject* ignored);             \
    PyObject* wrpPye_bltp_##k##_contains(PyObject* self, PyObject* value);

RZV_INTEROP_DECLARE_SEQUENCE_OPS(array)
RZV_INTEROP_DECLARE_SEQUENCE_OPS(arrlist)
PyObject* wrpPye_bltp_arrlist_sq_inplace_concat(PyObject* self, PyObject* other);
PyObject* wrpPye_bltp_arrlist_sq_inplace_repeat(PyObject* self, Py_ssize_t count);
PyObject* wrpPye_bltp_arrlist_append(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_arrlist_insert(PyObject* self, PyObject* args);
PyObject* wrpPye_bltp_arrlist_extend(PyObject* self, PyObject* other);
PyObject* wrpPye_bltp_arrlist_remove(PyObject* self, PyObject* value);
PyObject* wrpPye_bltp_arrlist_pop(PyObject* self, PyObject* args);
PyObject* wrpPye_bltp_arrlist_clear(PyObject* self, PyObject* ignored);

// The element count handed to "EnsureCapacity": a size cut to the signed
// 32-bit range (clamped at 2147483647).
static inline int32_t fn_interop_capacity_count(Py_ssize_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// The 32-bit index rule: true when `index` fits a signed 32-bit value, else
// OverflowError "the index (%zi) is out of the INT32 range".
bool fn_interop_check_index(Py_ssize_t index);

// ---- the module ---------------------------------------------------------------------

// Builds quarel.ruzuvud._wrpgen._interop (declared in ruzuvud/modules.h too).
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers();

#endif  // RUZUVUD_BRIDGE_INTEROP_H
