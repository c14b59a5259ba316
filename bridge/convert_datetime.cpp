// DateTime, DateTimeOffset and TimeSpan to and from datetime.datetime,
// datetime.date, datetime.time and datetime.timedelta.
#include "ruzuvud/bridge/convert.h"

#include <datetime.h>

#include "ruzuvud/bridge/value_builders.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"
#include "std_types.h"

namespace {

// The interpreter's datetime C interface, imported at the start of every
// conversion as "from datetime import datetime_CAPI" would import its
// capsule.
bool datetime_api() {
    PyObject* capsule = PyShImport_ImportTypeObject(PyWrpIdModule_DateTime, PyWrpIdDateTime_Capi);
    if (capsule == nullptr) {
        return false;
    }
    void* api = PyCapsule_GetPointer(capsule, PyDateTime_CAPSULE_NAME);
    Py_DECREF(capsule);
    if (api != nullptr) {
        PyDateTimeAPI = static_cast<PyDateTime_CAPI*>(api);  // the C module's own table
    }
    return api != nullptr;
}

const char k_datetime_range[] = "value too large or too small for .Net DateTime";

// The UTC offset of an aware datetime or time: 1 with the offset in ticks,
// 0 for none, -1 with an exception set.
int get_utc_offset(PyObject* obj, int64_t* offset) {
    if (!reinterpret_cast<_PyDateTime_BaseTZInfo*>(obj)->hastzinfo) {
        return 0;
    }
    PyObject* delta = PyObject_CallMethodObjArgs(obj, PyWrpIdDateTime_UtcOffset, nullptr);
    if (delta == nullptr) {
        return -1;
    }
    if (delta == Py_None) {
        Py_DECREF(delta);
        return 0;
    }
    if (!PyDelta_Check(delta)) {
        Py_DECREF(delta);
        PyErr_SetString(PyExc_TypeError, "instance utcoffset() return wrong value");
        return -1;
    }
    TimeSpanArgBuilder span;
    span.days = PyDateTime_DELTA_GET_DAYS(delta);
    span.seconds = PyDateTime_DELTA_GET_SECONDS(delta);
    span.microseconds = PyDateTime_DELTA_GET_MICROSECONDS(delta);
    Py_DECREF(delta);
    if (!span.to_ticks(offset)) {
        PyErr_SetString(PyExc_OverflowError, "value too large or too small utc offset");
        return -1;
    }
    return 1;
}

void fields_of_datetime(PyObject* obj, DateTimeArgBuilder& b) {
    b.year = PyDateTime_GET_YEAR(obj);
    b.month = PyDateTime_GET_MONTH(obj);
    b.day = PyDateTime_GET_DAY(obj);
    b.hour = PyDateTime_DATE_GET_HOUR(obj);
    b.minute = PyDateTime_DATE_GET_MINUTE(obj);
    b.second = PyDateTime_DATE_GET_SECOND(obj);
    b.microsecond = PyDateTime_DATE_GET_MICROSECOND(obj);
}

void fields_of_date(PyObject* obj, DateTimeArgBuilder& b) {
    b.year = PyDateTime_GET_YEAR(obj);
    b.month = PyDateTime_GET_MONTH(obj);
    b.day = PyDateTime_GET_DAY(obj);
}

void fields_of_time(PyObject* obj, DateTimeArgBuilder& b) {
    b.hour = PyDateTime_TIME_GET_HOUR(obj);
    b.minute = PyDateTime_TIME_GET_MINUTE(obj);
    b.second = PyDateTime_TIME_GET_SECOND(obj);
    b.microsecond = PyDateTime_TIME_GET_MICROSECOND(obj);
}

int overflow(const char* message) {
    PyErr_SetString(PyExc_OverflowError, message);
    return 0;
}

int refuse_datetime(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "can't build DateTime from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

int refuse_timespan(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "can't build TimeSpan from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

// A naive datetime of the fields, through the C interface's constructor.
PyObject* new_naive_datetime(const DateTimeArgBuilder& b) {
    return PyDateTimeAPI->DateTime_FromDateAndTime(b.year, b.month, b.day, b.hour, b.minute,
                                                   b.second, b.microsecond, Py_None,
                                                   PyDateTimeAPI->DateTimeType);
}

// An aware datetime of the fields: the class datetime.datetime, imported
// for it, called with the fields and the tzinfo.
PyObject* new_aware_datetime(const DateTimeArgBuilder& b, PyObject* tzinfo) {
    PyObject* cls = rzv_std_datetime_type();
    if (cls == nullptr) {
        return nullptr;
    }
    PyObject* result = PyObject_CallFunction(cls, "iiiiiiiO", b.year, b.month, b.day, b.hour,
                                             b.minute, b.second, b.microsecond, tzinfo);
    Py_DECREF(cls);
    return result;
}

// A timedelta of the ticks, through the interface the conversion imported.
PyObject* new_timedelta(int64_t ticks) {
    TimeSpanArgBuilder span;
    span.from_ticks(ticks);
    return PyDateTimeAPI->Delta_FromDelta(span.days, span.seconds, span.microseconds, 1,
                                          PyDateTimeAPI->DeltaType);
}

// datetime.timezone of the offset, named when `name` is not null.
PyObject* new_timezone(int64_t offset_ticks, PyObject* name) {
    PyObject* cls = rzv_std_timezone_type();
    if (cls == nullptr) {
        return nullptr;
    }
    PyObject* delta = new_timedelta(offset_ticks);
    PyObject* tz = delta != nullptr ? PyObject_CallFunctionObjArgs(cls, delta, name, nullptr)
                                    : nullptr;
    Py_XDECREF(delta);
    Py_DECREF(cls);
    return tz;
}

// A datetime of the fields with a fixed-offset timezone.
PyObject* new_offset_datetime(const DateTimeArgBuilder& b, int64_t offset_ticks) {
    PyObject* tz = new_timezone(offset_ticks, nullptr);
    if (tz == nullptr) {
        return nullptr;
    }
    PyObject* result = new_aware_datetime(b, tz);
    Py_DECREF(tz);
    return result;
}

}  // namespace

int rzv_std_datetime_kind(PyObject* obj) {
    if (!datetime_api()) {
        return -1;
    }
    if (PyDelta_Check(obj)) {
        return VK_TIMEDELTA;
    }
    if (PyDateTime_Check(obj)) {
        return VK_DATETIME;
    }
    if (PyDate_Check(obj)) {
        return VK_DATE;
    }
    if (PyTime_Check(obj)) {
        return VK_TIME;
    }
    return 0;
}

int fn_conv_py_datetime_to_clr_datetime(PyObject* obj, int64_t* ticks) {
    if (!datetime_api()) {
        return 0;
    }
    DateTimeArgBuilder b;
    int64_t offset = 0;
    if (PyDateTime_Check(obj)) {
        fields_of_datetime(obj, b);
        const int has = get_utc_offset(obj, &offset);
        if (has < 0) {
            return 0;
        }
        if (has > 0) {
            b.kind = 1;
            return b.to_utc_ticks(offset, ticks) ? 1 : overflow(k_datetime_range);
        }
        return b.to_ticks(ticks) ? 1 : overflow(k_datetime_range);
    }
    if (PyDate_Check(obj)) {
        fields_of_date(obj, b);
        return b.to_ticks(ticks) ? 1 : overflow(k_datetime_range);
    }
    if (PyTime_Check(obj)) {
        fields_of_time(obj, b);
        const int has = get_utc_offset(obj, &offset);
        if (has < 0) {
            return 0;
        }
        if (has > 0) {
            b.kind = 1;
            b.to_time_ticks(offset, ticks);
            return 1;
        }
        return b.to_ticks(ticks) ? 1 : overflow(k_datetime_range);
    }
    return refuse_datetime(obj);
}

int fn_conv_py_datetimedelta_to_clr_timespan(PyObject* obj, int64_t* ticks) {
    if (!datetime_api()) {
        return 0;
    }
    if (!PyDelta_Check(obj)) {
        return refuse_timespan(obj);
    }
    return fn_conv_py_datetimedelta_to_clr_timespan_value(obj, ticks);
}

int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* obj, int64_t* ticks) {
    TimeSpanArgBuilder span;
    span.days = PyDateTime_DELTA_GET_DAYS(obj);
    span.seconds = PyDateTime_DELTA_GET_SECONDS(obj);
    span.microseconds = PyDateTime_DELTA_GET_MICROSECONDS(obj);
    return span.to_ticks(ticks) ? 1 : overflow("value too large or too small for .Net TimeSpan");
}

PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t words[2]) {
    if (!datetime_api()) {
        return nullptr;
    }
    DateTimeArgBuilder b;
    b.from_ticks(words[0]);
    if (b.kind == 0) {
        return new_naive_datetime(b);
    }
    if (b.kind == 1) {
        PyObject* utc = rzv_std_timezone_utc();
        PyObject* result = utc != nullptr ? new_aware_datetime(b, utc) : nullptr;
        Py_XDECREF(utc);
        return result;
    }
    return new_offset_datetime(b, words[1]);
}

PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t words[2]) {
    if (!datetime_api()) {
        return nullptr;
    }
    DateTimeArgBuilder b;
    b.from_ticks(words[0]);
    return new_offset_datetime(b, words[1]);
}

PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks) {
    return datetime_api() ? new_timedelta(ticks) : nullptr;
}

// ---- read callbacks -----------------------------------------------------------

int32_t fn_read_py_vers_datetime(PyObject* obj, int64_t out[2]) {
    if (!datetime_api()) {
        return 0;
    }
    if (!PyDateTime_Check(obj)) {
        return refuse_datetime(obj);
    }
    DateTimeArgBuilder b;
    fields_of_datetime(obj, b);
    int64_t offset = 0;
    const int has = get_utc_offset(obj, &offset);
    if (has < 0) {
        return 0;
    }
    if (has > 0) {
        out[1] = offset;
        return b.to_ticks(&out[0]) ? 2
                                   : overflow("value too large or too small for .Net DateTimeOffSet");
    }
    return b.to_ticks(&out[0]) ? 1 : overflow(k_datetime_range);
}

int32_t fn_read_py_vers_date(PyObject* obj, int64_t out[1]) {
    if (!datetime_api()) {
        return 0;
    }
    if (!PyDate_Check(obj)) {
        return refuse_datetime(obj);
    }
    DateTimeArgBuilder b;
    fields_of_date(obj, b);
    return b.to_ticks(&out[0]) ? 1 : overflow(k_datetime_range);
}

int32_t fn_read_py_vers_time(PyObject* obj, int64_t out[2]) {
    if (!datetime_api()) {
        return 0;
    }
    if (!PyTime_Check(obj)) {
        return refuse_datetime(obj);
    }
    DateTimeArgBuilder b;
    fields_of_time(obj, b);
    int64_t offset = 0;
    const int has = get_utc_offset(obj, &offset);
    if (has < 0) {
        return 0;
    }
    if (!b.to_ticks(&out[0])) {
        return overflow(k_datetime_range);
    }
    if (has > 0) {
        out[1] = offset;
        return 2;
    }
    return 1;
}

int32_t fn_read_py_datetimedelta(PyObject* obj, int64_t* out) {
    return fn_conv_py_datetimedelta_to_clr_timespan(obj, out);
}

// ---- write callbacks ------------------------------------------------------------

PyObject* fn_write_py_date_time(const int64_t words[2]) {
    return fn_conv_clr_datetime_to_py_datetime(words);
}

PyObject* fn_write_py_date_time_offset(const int64_t words[2]) {
    return fn_conv_clr_datetimeoffset_to_py_datetime(words);
}

PyObject* fn_write_py_datetimedelta(int64_t ticks) {
    return fn_conv_clr_timespan_to_py_datetimedelta(ticks);
}

PyObject* fn_write_py_timezone(const char16_t* name, int32_t length, int64_t offset_ticks) {
    if (!datetime_api()) {
        return nullptr;
    }
    if (length < 0) {
        return new_timezone(offset_ticks, nullptr);
    }
    PyObject* text = fn_conv_clr_string_to_py_string(name, length);
    if (text == nullptr) {
        return nullptr;
    }
    PyObject* tz = new_timezone(offset_ticks, text);
    Py_DECREF(text);
    return tz;
}
