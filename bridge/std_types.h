// Standard-library classes that the converters need, imported on first use
// and kept for the life of the process.
#ifndef RUZUVUD_BRIDGE_STD_TYPES_H
#define RUZUVUD_BRIDGE_STD_TYPES_H

#include "ruzuvud/pycompat.h"

// Each gives a borrowed reference, or null with the import error set (the
// next call tries again).
PyObject* rzv_std_decimal_type();        // decimal.Decimal
PyObject* rzv_std_decimal_tuple_type();  // decimal.DecimalTuple
PyObject* rzv_std_uuid_type();           // uuid.UUID
PyObject* rzv_std_timezone_type();       // datetime.timezone
PyObject* rzv_std_timezone_utc();        // datetime.timezone.utc

// Instance test against one of the classes above: 1, 0, or -1 with the
// import or test error set.
int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)());

// The variant kind of a datetime.timedelta, datetime, date or time (or
// subclass instance): VK_TIMEDELTA, VK_DATETIME, VK_DATE, VK_TIME; 0 for
// anything else; -1 when the datetime C interface cannot be imported.
int rzv_std_datetime_kind(PyObject* obj);

#endif  // RUZUVUD_BRIDGE_STD_TYPES_H
