/*
 * Fetches standard-library classes by interned module and type names, and tests objects against
 * them, dropping each class reference after use.
 */
#include "std_types.h"

#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"

PyObject* rzv_std_decimal_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Decimal, PyWrpIdTypeName_Decimal);
}

PyObject* rzv_std_decimal_tuple_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Decimal, PyWrpIdTypeName_DecimalTuple);
}

PyObject* rzv_std_uuid_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_Uuid, PyWrpIdTypeName_Uuid);
}

PyObject* rzv_std_timezone_type() {
    return PyShImport_ImportTypeObject(PyWrpIdModule_DateTime, PyWrpIdTypeName_TimeZone);
}

PyObject* rzv_std_timezone_utc() {
    PyObject* tz = rzv_std_timezone_type();
    if (tz == nullptr) {
        return nullptr;
    }
    PyObject* utc = PyObject_GetAttr(tz, PyWrpIdDateTime_Utc);
    // The attribute comes back as its own reference, so the class can be released first; a failed
    // look-up passes on as null with its error set.
    Py_DECREF(tz);
    return utc;
}

// Since -1 also counts as true in a condition, callers must tell it apart from 1.
int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)()) {
    PyObject* type = cls();
    if (type == nullptr) {
        return -1;
    }
    const int rc = PyObject_IsInstance(obj, type);
    Py_DECREF(type);
    return rc;
}
