// Error translation between the CLR side and Python.
#ifndef RUZUVUD_BRIDGE_ERRORS_H
#define RUZUVUD_BRIDGE_ERRORS_H

#include <atomic>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"

// Exception callback of the CLR side: raises RuntimeError
// "Proxy error(first): second" and releases both (null allowed).  When the
// proxy error carries the text that this thread's last failed raw I/O
// callback gave the CLR side, that callback's exception is raised instead
// if it is no Exception (KeyboardInterrupt, SystemExit...) or a signal
// handler raised it (fn_note_handler_failure), and is the RuntimeError's
// cause otherwise.
void on_clr_exception(PyObject* first, PyObject* second);

// How many exceptions on_clr_exception has raised in this process.  A caller
// that reads a status of success compares it with the count it saw before
// the CLR call: only when it changed can the call have left an exception
// pending, which then wins over the status (PyErr_Occurred costs a
// thread-local lookup on 3.12, too much for every step of an iteration).
extern std::atomic<unsigned> rzv_clr_exceptions_raised;

// Keeps the pending exception (it stays pending) as the failure of a raw
// I/O callback on this thread, for on_clr_exception to find once the CLR
// side has collected it.
void fn_note_callback_failure();

// The same for the exception that a signal's handler raised in a call of
// the CLR side's: the CLR call ends with that exception itself.
void fn_note_handler_failure();

// Catch-and-clear callback: turns the pending Python exception into text for
// the CLR side.  0 with *out_text (new reference) and *out_view filled, or -1.
// No exception is pending on return.
int fn_catch_and_clear_py_error(PyObject** out_text, PyStringArg* out_view);

// Raises a new exception of `type` with a formatted message, chained onto the
// pending exception (its cause and context, keeping its traceback); raised
// plainly when nothing is pending.
void PyShlErr_ChainFormat(PyObject* type, const char* format, ...);

// Reports the pending exception through the unraisable hook with the object
// "FormatCallbackException"; clears it.
void fn_write_unraisable_format_callback();

#endif  // RUZUVUD_BRIDGE_ERRORS_H
