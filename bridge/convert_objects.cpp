// CLR objects as results: a handle wrapped in the declared Python type, or in
// the type registered for the object's runtime type.
#include "ruzuvud/bridge/convert.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/bridge/object.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/types_map.h"

namespace {

// Never null without an exception: a wrapping that fails silently gives None.
PyObject* result_or_none(PyObject* result) {
    if (result == nullptr && !PyErr_Occurred()) {
        return Py_NewRef(Py_None);
    }
    return result;
}

PyObject* wrap(void* handle, PyTypeObject* type) {
    return result_or_none(fn_py_clr_type_generic_new(handle, type));
}

PyTypeObject* runtime_type(void* handle, int64_t type_id, PyTypeObject* declared) {
    return PyWrpTypesMap::get_instance().get_py_type_object_weak(handle, type_id, declared);
}

// The weak lookup's type when it takes results shown as the interface, else
// null.
PyTypeObject* implicit_type(void* handle, int64_t type_id, PyTypeObject* interface_type) {
    PyTypeObject* type = runtime_type(handle, type_id, nullptr);
    if (type != nullptr && type != interface_type &&
        fn_contains_implicit_ifc_markattr(type, interface_type)) {
        return type;
    }
    return nullptr;
}

// The lookup asked the CLR for a type name; a CLR failure there leaves its
// exception pending and the handle is released.
bool lookup_failed(void* handle) {
    if (!PyErr_Occurred()) {
        return false;
    }
    ExchangeHost::get_instance().free_instance(handle);
    return true;
}

}  // namespace

PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* declared) {
    if (handle == nullptr) {
        return Py_NewRef(Py_None);
    }
    return wrap(handle, declared);
}

PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg& result, PyTypeObject* declared) {
    if (result.value == nullptr) {
        return Py_NewRef(Py_None);
    }
    PyTypeObject* type = declared;
    if (result.kind == HK_VALUE) {
        type = runtime_type(result.value, result.type_id, declared);
        if (lookup_failed(result.value)) {
            return nullptr;
        }
    }
    return wrap(result.value, type);
}

PyObject* fn_conv_clr_absobj_to_py_absobj(const PyCollectionArg& result, PyTypeObject* declared) {
    if (result.value == nullptr) {
        return Py_NewRef(Py_None);
    }
    if (result.kind == HK_PYOBJECT) {
        return Py_NewRef(static_cast<PyObject*>(result.value));
    }
    PyTypeObject* type = runtime_type(result.value, result.type_id, declared);
    if (lookup_failed(result.value)) {
        return nullptr;
    }
    return wrap(result.value, type);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg& result,
                                            PyTypeObject* interface_type) {
    if (result.handle == nullptr) {
        return Py_NewRef(Py_None);
    }
    PyTypeObject* type = implicit_type(result.handle, result.type_id, interface_type);
    if (lookup_failed(result.handle)) {
        return nullptr;
    }
    return wrap(result.handle, type != nullptr ? type : interface_type);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(const PyCollectionArg& result,
                                                PyTypeObject* interface_type) {
    if (result.value == nullptr) {
        return Py_NewRef(Py_None);
    }
    if (result.kind == HK_PYOBJECT) {
        return Py_NewRef(static_cast<PyObject*>(result.value));
    }
    PyTypeObject* type = implicit_type(result.value, result.type_id, interface_type);
    if (lookup_failed(result.value)) {
        return nullptr;
    }
    if (type != nullptr) {
        return wrap(result.value, type);
    }
    void* handle = result.value;
    if (result.kind == HK_VALUE) {
        const ExchangeHost& host = ExchangeHost::get_instance();
        void* boxed = host.box_stc_target(handle);
        // The handle received is ours: it is released once the boxed one
        // takes its place (or the boxing failed).
        host.free_struct(handle);
        if (boxed == nullptr) {
            if (PyErr_Occurred()) {
                return nullptr;
            }
            return Py_NewRef(Py_None);
        }
        handle = boxed;
    }
    return wrap(handle, interface_type);
}

PyObject* fn_conv_clr_pyobj_to_py_result(PyObject* result) {
    return result_or_none(result);
}

PyObject* fn_write_py_tpo(void* handle, int64_t type_id) {
    if (handle == nullptr) {
        return Py_NewRef(Py_None);
    }
    PyTypeObject* type = PyWrpTypesMap::get_instance().get_py_type_object_by_obj(handle, type_id);
    if (type == nullptr) {
        ExchangeHost::get_instance().free_instance(handle);
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, "unknown wrapper type");
        }
        return nullptr;
    }
    return wrap(handle, type);
}

int32_t fn_try_write_py_tpo(void* handle, int64_t type_id, PyObject** out) {
    if (handle == nullptr) {
        *out = Py_NewRef(Py_None);
        return 1;
    }
    PyTypeObject* type = PyWrpTypesMap::get_instance().get_py_type_object_by_obj(handle, type_id);
    if (type == nullptr) {
        ExchangeHost::get_instance().free_instance(handle);
        return PyErr_Occurred() ? -1 : 0;
    }
    PyObject* obj = wrap(handle, type);
    if (obj == nullptr) {
        return -1;
    }
    *out = obj;
    return 1;
}
