// Standard-library classes that the converters need, imported on every use
// through the type import (ruzuvud/type_import.h, in type_import.cpp beside
// it), so that a class put in a module's place, or an import hook, is seen
// at the next conversion.
#ifndef RUZUVUD_BRIDGE_STD_TYPES_H
#define RUZUVUD_BRIDGE_STD_TYPES_H

#include "ruzuvud/pycompat.h"

// Each gives a new reference, or null with the import error set.
PyObject* rzv_std_decimal_type();        // decimal.Decimal
PyObject* rzv_std_decimal_tuple_type();  // decimal.DecimalTuple
PyObject* rzv_std_datetime_type();       // datetime.datetime
PyObject* rzv_std_timezone_type();       // datetime.timezone
PyObject* rzv_std_timezone_utc();        // datetime.timezone.utc
PyObject* rzv_std_uuid_type();           // uuid.UUID

// The interpreter's instance test against one of the classes above,
// imported for it and held while it runs: 1, 0, or -1 with the import or
// test error set.
int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)());
inline int rzv_std_is_uuid(PyObject* obj) {
    return rzv_std_is_instance(obj, &rzv_std_uuid_type);
}

// The variant kind of a datetime.timedelta, datetime, date or time (or
// subclass instance): VK_TIMEDELTA, VK_DATETIME, VK_DATE, VK_TIME; 0 for
// anything else; -1 when the datetime C interface cannot be imported.
int rzv_std_datetime_kind(PyObject* obj);

#endif  // RUZUVUD_BRIDGE_STD_TYPES_H
