// Standard-library classes that the converters need, imported on first use.
// Classes written in Python (uuid.UUID, the io base classes) are kept per
// interpreter, in a dictionary that only C code reaches (the interpreter's
// own from 3.8, one of ours per interpreter on 3.7; before 3.7 one in the
// sys module): a class of one interpreter is no class of another.  The C types of decimal and datetime
// are the same in every interpreter and are kept for the life of the
// process.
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

// A class kept per interpreter: `module`.`name` as the calling interpreter
// has it, stored in that interpreter's dictionary under `key` (a text unique
// to the class).  Borrowed, or null with the import error set.
struct RzvInterpreterClass {
    const char* key;
    const char* module;
    PyObject** name;  // the interned attribute name
    PyObject* key_str;  // made on first use
};
PyObject* rzv_interpreter_class(RzvInterpreterClass& cls);
// The same class when the calling interpreter keeps it already, else null;
// imports nothing and leaves no exception.
PyObject* rzv_interpreter_class_kept(const RzvInterpreterClass& cls);

// Adds `hook` to what runs as an interpreter that kept a class ends (from
// 3.7, through atexit), in that interpreter: it releases what is held for
// the calling interpreter outside the interpreter's own objects.
void rzv_at_interpreter_end(void (*hook)());

// Forgets the dictionaries of an earlier runtime (unreleased); the module's
// start-up calls it.
void rzv_interpreter_classes_forget();

// Instance test against one of the classes above: 1, 0, or -1 with the
// import or test error set.
int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)());

// The variant kind of a datetime.timedelta, datetime, date or time (or
// subclass instance): VK_TIMEDELTA, VK_DATETIME, VK_DATE, VK_TIME; 0 for
// anything else; -1 when the datetime C interface cannot be imported.
int rzv_std_datetime_kind(PyObject* obj);

#endif  // RUZUVUD_BRIDGE_STD_TYPES_H
