// Standard-library classes that the converters need, imported on first use.
// Classes written in Python (uuid.UUID, the io base classes) are kept per
// interpreter, in a dictionary that only C code reaches (the interpreter's
// own from 3.8, one of ours per interpreter on 3.7; before 3.7 one in the
// sys module): a class of one interpreter is no class of another.  The C
// types of decimal and datetime are the same in every interpreter and are
// kept for the life of the process.
//
// From 3.7 each interpreter that keeps a class has a life record, released
// by the interpreter itself once the last of its exit functions has run:
// from 3.8 the record lives in the interpreter's own dictionary, which the
// interpreter clears as it is cleared; on 3.7 it is held by an exit function
// of the atexit module's, which that module drops after running the last of
// them (also on atexit._run_exitfuncs() and atexit._clear()).  Its release
// runs the hooks of rzv_at_interpreter_end and marks the interpreter ended:
// nothing is kept for an ended interpreter again; its classes are imported
// anew on each use.
#ifndef RUZUVUD_BRIDGE_STD_TYPES_H
#define RUZUVUD_BRIDGE_STD_TYPES_H

#include <cstdint>

#include "ruzuvud/bridge/interpreters.h"
#include "ruzuvud/pycompat.h"

// Each gives a borrowed reference, kept for the life of the process, or null
// with the import error set (the next call tries again).
PyObject* rzv_std_decimal_type();        // decimal.Decimal
PyObject* rzv_std_decimal_tuple_type();  // decimal.DecimalTuple
PyObject* rzv_std_timezone_type();       // datetime.timezone
PyObject* rzv_std_timezone_utc();        // datetime.timezone.utc

// uuid.UUID as the calling interpreter has it: a new reference, or null
// with the import error set.
PyObject* rzv_std_uuid_type();

// A class kept per interpreter: `module`.`name` as the calling interpreter
// has it, stored in that interpreter's dictionary under `key` (a text unique
// to the class).  A new reference (the caller holds it for as long as it
// uses the class: the interpreter's end, which Python code can bring about
// on 3.7, releases the kept ones), or null with the import error set.
struct RzvInterpreterClass {
    const char* key;
    const char* module;
    PyObject** name;  // the interned attribute name
    PyObject* key_str;  // made on first use
};
PyObject* rzv_interpreter_class(RzvInterpreterClass& cls);

// The calling interpreter, as a number that no later interpreter of the
// same runtime reuses.
int64_t rzv_interpreter_id();

// A new reference to the calling interpreter's life record while it has a
// live one (from 3.7), else null; leaves no exception and runs no code.  A
// holder keeps the record, and so everything released with it, alive.
PyObject* rzv_interpreter_life();

// Adds `hook` to what runs as an interpreter's life record is released, in
// that interpreter, given its number: it releases what is held for it
// outside the interpreter's own objects.  Hooks run after the record is
// gone, so that nothing they release can make another.
void rzv_at_interpreter_end(void (*hook)(int64_t interpreter));

// Instance test against one of the process-wide classes above: 1, 0, or -1
// with the import or test error set.
int rzv_std_is_instance(PyObject* obj, PyObject* (*cls)());
// The same against uuid.UUID of the calling interpreter.
int rzv_std_is_uuid(PyObject* obj);

// The variant kind of a datetime.timedelta, datetime, date or time (or
// subclass instance): VK_TIMEDELTA, VK_DATETIME, VK_DATE, VK_TIME; 0 for
// anything else; -1 when the datetime C interface cannot be imported.
int rzv_std_datetime_kind(PyObject* obj);

#endif  // RUZUVUD_BRIDGE_STD_TYPES_H
