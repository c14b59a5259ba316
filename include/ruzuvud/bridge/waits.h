// The waits of generated wrapper code (bridge/waits.cpp), as the rest of
// the module meets them: the exit function registered at import, the
// waiter's gate around a callback, and the forms that the two callbacks
// reporting a CLR exception take on a waiter's thread.
//
// A waiter makes every thread's call without the interpreter: the CLR
// side reports the call's exception through the str builder (twice: its
// type's name and its message) and the exception callback, and on a
// waiter's thread, inside its call, these keep the texts in the call's
// record instead of making Python objects.  The str builder answers a token
// for its text, which the CLR side hands on to the exception callback
// alone; the waiting thread makes the Python exception of the texts kept.
#ifndef RUZUVUD_BRIDGE_WAITS_H
#define RUZUVUD_BRIDGE_WAITS_H

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/pycompat.h"

namespace rzv {

// Registers the exit function that closes the waiters' gate (at import,
// once).  False with the exception of the import of atexit or of its
// registration (a finder's, a signal handler's), which ends the import.
bool install_waits_exit();

// On the thread of a wait's waiter, the gate of its Python work around a
// callback: taken, or, once the program ends, the thread waits for the
// exit without touching the interpreter.  On any other thread they do
// nothing.
void waiter_gate_enter();
void waiter_gate_leave();

// The call that this thread makes as a waiter; null on any other thread
// and on a waiter between its calls.
struct WaitersCall;
extern __thread WaitersCall* t_waiters_call __attribute__((tls_model("initial-exec")));

// The waiter's forms of the str builder and of the exception callback.
PyObject* waiter_text(const char16_t* data, int count) noexcept;
void waiter_exception(PyObject* type_name, PyObject* message) noexcept;

// The form of the callback F on a waiter's thread inside its call, which
// runs there instead of F, without the interpreter lock (Locked,
// callback_lock.h): none but for the two above.
template <auto F>
struct WaiterForm {
    static constexpr bool exists = false;
};

template <>
struct WaiterForm<&fn_conv_clr_string_to_py_string> {
    static constexpr bool exists = true;
    static PyObject* call(const char16_t* data, int count) { return waiter_text(data, count); }
};

template <>
struct WaiterForm<&on_clr_exception> {
    static constexpr bool exists = true;
    static void call(PyObject* type_name, PyObject* message) {
        waiter_exception(type_name, message);
    }
};

}  // namespace rzv

#endif  // RUZUVUD_BRIDGE_WAITS_H
