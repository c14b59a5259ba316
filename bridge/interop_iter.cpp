// _IterWrapper (a CLR IEnumerator as a Python iterator) and _IterableWrapper
// (a CLR IEnumerable as a Python iterable).
#include "interop_detail.h"

// ---- enumerator -----------------------------------------------------------------

PyHost_ph_Iter::PyHost_ph_Iter() {
    m_binding.bind(RZV_SIAPI_ENUMERATOR_CLASS, {
                                                   rzv_entry("MoveNext", &m_move_next),
                                                   rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                                                   rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                                                   rzv_entry("btp_CastTo", &m_btp_CastTo),
                                                   rzv_entry("btp_CastAs", &m_btp_CastAs),
                                               });
}

const PyHost_ph_Iter& PyHost_ph_Iter::get_instance() {
    static const PyHost_ph_Iter instance;
    return instance;
}

const PyHostState& wrpPye_uafn_iter_get_aggregate_host_state() {
    static const PyHostState host_state = fn_make_interop_host_state(PyHost_ph_Iter::get_instance(), {});
    return host_state;
}

bool wrpPye_bltp_iter_is_not_valid(std::string& message) {
    const PyHost_ph_Iter& host = PyHost_ph_Iter::get_instance();
    return fn_query_binding(host.is_not_valid(), host.error_msg(), message);
}

namespace {

struct IterKind {
    using Host = PyHost_ph_Iter;
    static PyTypeObject* type() { return &wrpPye_tyds_IterWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_iter_get_aggregate_host_state(); }
};

// The Python fallback: an iterator.
int iterator_fallback(PyObject* obj, VariantArg* out) {
    if (PyIter_Check(obj)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    return 0;
}

}  // namespace

RZV_INTEROP_DEFINE_KIND(iter, IterKind, rzv_interop_reinterpret_refused)

int wrpPye_conv_py_to_clr_iter(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_interface<IterKind>(obj, out, &iterator_fallback,
                                                "can't build IEnumerator value from '%s'");
}

PyObject* wrpPye_bltp_iter_iter(PyObject* self) {
    return Py_NewRef(self);
}

PyObject* wrpPye_bltp_iter_iternext(PyObject* self) {
    rzv_pyobj out = nullptr;
    int32_t status = PyHost_ph_Iter::get_instance().move_next(rzv_ip::handle_of(self), &out);
    if (status == 0) {
        return rzv_ip::take_element(out);
    }
    Py_XDECREF(static_cast<PyObject*>(out));
    if (status == 1) {
        if (!PyErr_Occurred()) {
            PyErr_SetNone(PyExc_StopIteration);
        }
        return nullptr;
    }
    rzv_ip::ensure_error(status);
    return nullptr;
}

namespace {

PyMethodDef iter_methods[] = {
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(iter),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_IterWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._IterWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_iter_tp_new);
    t.tp_iter = &wrpPye_bltp_iter_iter;
    t.tp_iternext = &wrpPye_bltp_iter_iternext;
    t.tp_methods = iter_methods;
    return t;
}();

// ---- enumerable ---------------------------------------------------------------------

PyHost_ph_Iterable::PyHost_ph_Iterable() {
    m_binding.bind(RZV_SIAPI_ENUMERABLE_CLASS,
                   {
                       rzv_entry("GetEnumerator", &m_get_enumerator),
                       rzv_entry("CreateInstanceFromPyIterable", &m_create_instance_from_py_iterable),
                       rzv_entry("btp_IsAssignable", &m_btp_IsAssignable),
                       rzv_entry("btp_TypeOf", &m_btp_TypeOf),
                       rzv_entry("btp_CastTo", &m_btp_CastTo),
                       rzv_entry("btp_CastAs", &m_btp_CastAs),
                   });
}

const PyHost_ph_Iterable& PyHost_ph_Iterable::get_instance() {
    static const PyHost_ph_Iterable instance;
    return instance;
}

const PyHostState& wrpPye_uafn_iterable_get_aggregate_host_state() {
    static const PyHostState host_state =
        fn_make_interop_host_state(PyHost_ph_Iterable::get_instance(), {});
    return host_state;
}

bool wrpPye_bltp_iterable_is_not_valid(std::string& message) {
    const PyHost_ph_Iterable& host = PyHost_ph_Iterable::get_instance();
    return fn_query_binding(host.is_not_valid(), host.error_msg(), message);
}

namespace {

struct IterableKind {
    using Host = PyHost_ph_Iterable;
    static PyTypeObject* type() { return &wrpPye_tyds_IterableWrapper; }
    static const PyHostState& host_state() { return wrpPye_uafn_iterable_get_aggregate_host_state(); }
};

int iterable_fallback(PyObject* obj, VariantArg* out) {
    if (PyShlObject_HasIter(obj)) {
        out->kind = HK_PYOBJECT;
        out->value = obj;
        return 1;
    }
    return 0;
}

}  // namespace

RZV_INTEROP_DEFINE_KIND(iterable, IterableKind, rzv_interop_reinterpret_refused)

int wrpPye_conv_py_to_clr_iterable(PyObject* obj, VariantArg* out) {
    return rzv_interop_conv_interface<IterableKind>(obj, out, &iterable_fallback,
                                                    "can't build IEnumerable value from '%s'");
}

PyObject* wrpPye_bltp_iterable_iter(PyObject* self) {
    PyObjectOutArg out{nullptr, 0};
    int32_t rc = PyHost_ph_Iterable::get_instance().get_enumerator(rzv_ip::handle_of(self), &out);
    if (rc < 0 || PyErr_Occurred()) {
        if (out.handle != nullptr) {
            ExchangeHost::get_instance().free_instance(out.handle);
        }
        rzv_ip::ensure_error(rc);
        return nullptr;
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(out, &wrpPye_tyds_IterWrapper);
}

namespace rzv_ip {

bool fill_by_walk(PyObject* self, PyObject* list, Py_ssize_t length, Py_ssize_t m) {
    PyObject* it = wrpPye_bltp_iterable_iter(self);
    if (it == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "the collection was modified during the operation");
        }
        return false;
    }
    if (!PyIter_Check(it)) {
        Py_DECREF(it);
        PyErr_SetString(PyExc_ValueError, "the collection was modified during the operation");
        return false;
    }
    Py_ssize_t i = 0;
    PyObject* item;
    bool ok = true;
    while ((item = PyIter_Next(it)) != nullptr) {
        if (i >= length) {
            Py_DECREF(item);
            PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
            ok = false;
            break;
        }
        if (m == 0) {
            Py_DECREF(item);
        } else {
            for (Py_ssize_t j = 1; j < m; ++j) {
                PyList_SET_ITEM(list, i + j * length, Py_NewRef(item));
            }
            PyList_SET_ITEM(list, i, item);
        }
        ++i;
    }
    Py_DECREF(it);
    if (!ok || PyErr_Occurred()) {
        return false;
    }
    if (i < length) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return false;
    }
    return true;
}

}  // namespace rzv_ip

namespace {

PyMethodDef iterable_methods[] = {
    RZV_INTEROP_GET_TYPE_METHOD,
    RZV_INTEROP_CAST_METHODS(iterable),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject wrpPye_tyds_IterableWrapper = [] {
    PyTypeObject t;
    fn_init_interop_type(&t, "quarel.ruzuvud._wrpgen._interop._IterableWrapper", sizeof(PyClrObject),
                         &wrpPye_tpsb_iterable_tp_new);
    t.tp_iter = &wrpPye_bltp_iterable_iter;
    t.tp_methods = iterable_methods;
    return t;
}();
