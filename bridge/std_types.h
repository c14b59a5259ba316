// Standard-library classes that the converters need.  The types of the C
// modules decimal and datetime are imported on first use and kept for the
// life of the process, as C extensions keep such types: a class put in
// their place in those modules afterwards is not seen.  uuid.UUID, a class
// written in Python, is imported on every use, from the calling
// interpreter's uuid module.
#ifndef RUZUVUD_BRIDGE_STD_TYPES_H
#define RUZUVUD_BRIDGE_STD_TYPES_H

#include "ruzuvud/pycompat.h"

// Each gives a borrowed reference, kept for the life of the process, or null
// with the import error set (the next call tries again).
PyObject* rzv_std_decimal_type();        // decimal.Decimal
PyObject* rzv_std_decimal_tuple_type();  // decimal.DecimalTuple
PyObject* rzv_std_timezone_type();       // datetime.timezone
PyObject* rzv_std_timezone_utc();        // datetime.timezone.utc

// uuid.UUID as the calling interpreter's uuid module holds it now: a new
// reference, or null with the import error set.
PyObject* rzv_std_uuid_type();

// Instance test against one of the process-wide classes above: 1, 0, or -1
// with the import or test error set.
int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)());
// The interpreter's instance test against uuid.UUID, imported for it.
int rzv_std_is_uuid(PyObject* obj);

// The variant kind of a datetime.timedelta, datetime, date or time (or
// subclass instance): VK_TIMEDELTA, VK_DATETIME, VK_DATE, VK_TIME; 0 for
// anything else; -1 when the datetime C interface cannot be imported.
int rzv_std_datetime_kind(PyObject* obj);

#endif  // RUZUVUD_BRIDGE_STD_TYPES_H
