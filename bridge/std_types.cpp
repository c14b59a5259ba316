#include "std_types.h"

#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"

namespace {

// The slot keeps its class once the import succeeded.
PyObject* imported(PyObject*& slot, const char* module, PyObject* name) {
    if (slot == nullptr) {
        slot = PyShImport_ImportType(module, name);
    }
    return slot;
}

}  // namespace

PyObject* rzv_std_decimal_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "decimal", PyWrpIdTypeName_Decimal);
}

PyObject* rzv_std_decimal_tuple_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "decimal", PyWrpIdTypeName_DecimalTuple);
}

PyObject* rzv_std_uuid_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Uuid, PyWrpIdTypeName_Uuid);
}

PyObject* rzv_std_timezone_type() {
    static PyObject* slot = nullptr;
    return imported(slot, "datetime", PyWrpIdTypeName_TimeZone);
}

PyObject* rzv_std_timezone_utc() {
    static PyObject* slot = nullptr;
    if (slot == nullptr) {
        PyObject* tz = rzv_std_timezone_type();
        if (tz != nullptr) {
            slot = PyObject_GetAttr(tz, PyWrpIdDateTime_Utc);
        }
    }
    return slot;
}

int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)()) {
    PyObject* type = cls();
    if (type == nullptr) {
        return -1;
    }
    if (PyType_Check(type)) {
        return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type)) ? 1 : 0;
    }
    return PyObject_IsInstance(obj, type);
}

int rzv_std_is_uuid(PyObject* obj) {
    PyObject* type = rzv_std_uuid_type();
    if (type == nullptr) {
        return -1;
    }
    const int rc = PyObject_IsInstance(obj, type);
    Py_DECREF(type);
    return rc;
}
