// _IColWrapper: a CLR ICollection as a sized, iterable Python container.
// Its functions also serve the read-only collection base and generated
// types that implement ICollection.
#include "interop_detail.h"

PyHost_ph_ICol::PyHost_ph_ICol() {
    m_binding.bind(RZV_SIAPI_COLLECTION_CLASS,
                   {
                       rzv_entry("SqLength", &m_sq_length),
                       rzv_entry("SqContains", &m_sq_contains),
                       rzv_entry("CountOf", &m_count_of),
                       rzv_entry("CreateInstanceFromPyList", &m_create_instance_from_py_list),
                       rzv_entry("CreateInstanceFromPyIterable", &m_create_instance_from_py_iterable),
                       rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                       rzv_entry("btp_CastTo", &m_btp_CastTo),
                       rzv_entry("btp_CastAs", &m_btp_CastAs),
                   });
}

const PyHost_ph_ICol& PyHost_ph_ICol::get_instance() {
    static const PyHost_ph_ICol instance;
    return instance;
}

const PyHostState& wrpPye_uafn_icollection_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(
        PyHost_ph_ICol::get_instance(), {&wrpPye_bltp_iterable_is_not_valid});
    return host_state;
}

bool wrpPye_bltp_icollection_is_not_valid(std::string& message) {
    const PyHost_ph_ICol& host = PyHost_ph_ICol::get_instance();
    return fn_query_binding(host.is_not_valid(), host.error_msg(), message);
}

namespace {

struct Kind {
    using Host = PyHost_ph_ICol;
    static PyTypeObject* type() { return &wrpPye_tyds_IColWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_icollection_get_aggregate_host_state(); }
};

using Ops = rzv_ip::UntypedOps<PyHost_ph_ICol>;

// An object with a length that is also iterable.
int collection_fallback(PyObject* obj, VariantArg* out) {
    if (PyShlObject_HasLength(obj) && PyShlObject_HasIter(obj)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    return 0;
}

}  // namespace

RZV_INTEROP_DEFINE_KIND(icollection, Kind, rzv_interop_reinterpret_refused)

int wrpPye_conv_py_to_clr_icollection(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_interface<Kind>(obj, out, &collection_fallback,
                                            "can't build List value from '%s'");
}

Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self) {
    return rzv_ip::length_of<Ops>(self);
}

PyObject* wrpPye_bltp_icol_length(PyObject* self, void* closure) {
    return rzv_ip::length_property<Ops>(self, closure);
}

int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value) {
    return rzv_ip::contains_slot<Ops>(self, value);
}

PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value) {
    return rzv_ip::contains_method<Ops>(self, value);
}

PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value) {
    return rzv_ip::count_method<Ops>(self, value);
}

PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other) {
    return rzv_ip::concat<&rzv_ip::fill_by_walk>(self, rzv_ip::length_of<Ops>(self), other);
}

PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t count) {
    return rzv_ip::repeat<&rzv_ip::fill_by_walk>(self, rzv_ip::length_of<Ops>(self), count);
}

PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject*) {
    return wrpPye_bltp_icol_sq_repeat(self, 1);
}

namespace {

PyMethodDef methods[] = {
    {"count", &wrpPye_bltp_icol_count, METH_O, nullptr},
    {"copy", &wrpPye_bltp_icol_copy, METH_NOARGS, nullptr},
    {"contains", &wrpPye_bltp_icol_contains, METH_O, nullptr},
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(icollection),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyGetSetDef wrpPye_icol_getset[] = {
    {const_cast<char*>("length"), &wrpPye_bltp_icol_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods wrpPye_icol_sequence = [] {
    PySequenceMethods s{};
    s.sq_length = &wrpPye_bltp_icol_sq_length;
    s.sq_concat = &wrpPye_bltp_icol_sq_concat;
    s.sq_repeat = &wrpPye_bltp_icol_sq_repeat;
    s.sq_contains = &wrpPye_bltp_icol_sq_contains;
    return s;
}();

PyTypeObject wrpPye_tyds_IColWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._IColWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_icollection_tp_new);
    t.tp_as_sequence = &wrpPye_icol_sequence;
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = methods;
    t.tp_getset = wrpPye_icol_getset;
    return t;
}();
