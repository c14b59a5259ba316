// _IDisposableWrapper: a CLR IDisposable as a Python context manager.
#include "interop_detail.h"

#include "ruzuvud/exchange_host.h"

PyHost_ph_Disposable::PyHost_ph_Disposable() {
    m_binding.bind(RZV_SIAPI_DISPOSABLE_CLASS, {
                                                   rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                                                   rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                                                   rzv_entry("btp_CastTo", &m_btp_CastTo),
                                                   rzv_entry("btp_CastAs", &m_btp_CastAs),
                                               });
}

const PyHost_ph_Disposable& PyHost_ph_Disposable::get_instance() {
    static const PyHost_ph_Disposable instance;
    return instance;
}

const PyHostState& wrpPye_uafn_idisposable_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(PyHost_ph_Disposable::get_instance(), {});
    return host_state;
}

bool wrpPye_bltp_idisposable_is_not_valid(std::string& message) {
    const PyHost_ph_Disposable& host = PyHost_ph_Disposable::get_instance();
    return fn_query_binding(host.is_not_valid(), host.error_msg(), message);
}

namespace {

struct Kind {
    using Host = PyHost_ph_Disposable;
    static PyTypeObject* type() { return &wrpPye_tyds_IDisposableWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_idisposable_get_aggregate_host_state(); }
};

}  // namespace

RZV_INTEROP_DEFINE_KIND(idisposable, Kind, rzv_interop_reinterpret_refused)

int wrpPye_conv_py_to_clr_idisposable(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_interface<Kind>(obj, out, nullptr, "can't build IDisposable value from '%s'");
}

PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject*) {
    return Py_NewRef(self);
}

PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject*) {
    ObjectHost::get_instance().dispose(rzv_ip::handle_of(self));
    return rzv_ip::none_unless_error();
}

namespace {

PyMethodDef methods[] = {
    {"__enter__", &wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", &wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(idisposable),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_IDisposableWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_idisposable_tp_new);
    t.tp_methods = methods;
    return t;
}();
