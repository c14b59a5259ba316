// The interpreter lock of the functions the CLR side calls.
//
// Every function handed to the CLR side (callback tables, builders, the
// exception callbacks, the typed element readers) is handed over as
// locked_entry<&f>() below, the one maker of an entry (rzv::CallbackEntry,
// ruzuvud/callback_entry.h: a raw function pointer does not compile where an
// entry is due).  It may be entered from a thread that does not hold the
// interpreter lock: a CLR thread of an asynchronous task, or the waiter
// thread that makes the CLR call of a wait_on_done() for the main thread.  Such a function
// takes the lock for its duration; on a thread that holds it already (every
// other call) it costs one check.  It holds each Python object it is given
// for the call.  On a waiter's thread, inside its call, the str builder and
// the exception callback take neither: they keep the call's outcome for the
// main thread (ruzuvud/bridge/waits.h).
//
// A thread without a Python thread state gets a temporary one for the call;
// that state, and an exception left pending in it, ends with the call.  A
// thread with a state of its own (a thread of the interpreter) keeps it,
// pending exception included.
// Callbacks from CLR threads attach to the main interpreter.
#ifndef RUZUVUD_BRIDGE_CALLBACK_LOCK_H
#define RUZUVUD_BRIDGE_CALLBACK_LOCK_H

#include <unistd.h>

#include <exception>

#include "ruzuvud/bridge/fork_hold.h"
#include "ruzuvud/bridge/waits.h"
#include "ruzuvud/callback_entry.h"
#include "ruzuvud/pycompat.h"

namespace rzv {

// An unwinding that is no C++ exception (none is current) is the
// interpreter ending the thread as it takes the lock again while the
// program finalizes.  It may not go on into the frames of the CLR side
// that called (neither runtime can be unwound so), nor may the holds or the
// lock be given back: the thread waits for the process's exit instead,
// keeping what it holds.  A C++ exception passes on.
[[gnu::cold]] inline void stop_if_ended_by_interpreter() {
    if (!std::current_exception()) {
        for (;;) {
            ::pause();
        }
    }
}

class CallbackLock {
public:
    CallbackLock() {
        waiter_gate_enter();
        m_held = PyGILState_Check() != 0;
        if (!m_held) {
            m_state = PyGILState_Ensure();
        } else {
            // a thread of the program's, called back from inside a CLR call
            // it made: the CLR's frames lie on its stack while the Python
            // code it runs lets others have the lock
            ForkHold::exposed_begins();
        }
    }
    ~CallbackLock() {
        if (!m_held) {
            PyGILState_Release(m_state);
        } else {
            ForkHold::exposed_ends();
        }
        waiter_gate_leave();
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;

private:
    // first in, last out: a thread inside a CLR call of the module's steps
    // out of the fork hold before it waits for the interpreter lock, which
    // a forking thread holds while it waits for the threads inside
    ForkHold::Outside m_out;
    bool m_held = false;
    PyGILState_STATE m_state = PyGILState_LOCKED;
};

// A reference of the callback's own to one of its arguments, for the call.
// Arguments of any other type are kept as they are.
template <typename T>
class ArgumentHold {
public:
    explicit ArgumentHold(T) {}
};

template <>
class ArgumentHold<PyObject*> {
public:
    explicit ArgumentHold(PyObject* obj) : m_obj(obj) { Py_XINCREF(m_obj); }
    ~ArgumentHold() { Py_XDECREF(m_obj); }
    ArgumentHold(const ArgumentHold&) = delete;
    ArgumentHold& operator=(const ArgumentHold&) = delete;

private:
    PyObject* m_obj;
};

// One hold per argument, in the order of the arguments.
template <typename... A>
struct ArgumentHolds;

template <>
struct ArgumentHolds<> {};

template <typename T, typename... A>
struct ArgumentHolds<T, A...> {
    ArgumentHolds(T first, A... rest) : m_first(first), m_rest(rest...) {}

    ArgumentHold<T> m_first;
    ArgumentHolds<A...> m_rest;
};

// `Locked<&f>::call` is `f` run under a CallbackLock, with f's signature,
// holding a reference of its own to every Python object it is given (every
// argument declared PyObject*: a callback declares its Python objects so,
// and its handles, records and out-pointers otherwise).  The
// CLR side hands over objects that only a list or another object holds (an
// element it read a moment ago), and the callback's imports, instance
// tests, conversions, buffer requests and comparisons run Python code that
// may take them out of their holder.  The holds are dropped before the lock.
template <auto F>
struct Locked;

template <typename R, typename... A, R (*F)(A...)>
struct Locked<F> {
    static R call(A... args) {
        if constexpr (WaiterForm<F>::exists) {
            // on a waiter's thread, inside its call: kept for the main
            // thread, which makes the Python objects
            if (t_waiters_call != nullptr) {
                return WaiterForm<F>::call(args...);
            }
        }
        try {
            CallbackLock lock;
            [[maybe_unused]] const ArgumentHolds<A...> holds(args...);
            try {
                return F(args...);
            } catch (...) {
                // the interpreter ended the thread in the callback
                stop_if_ended_by_interpreter();
                throw;
            }
        } catch (...) {
            // ... or as the lock was taken
            stop_if_ended_by_interpreter();
            throw;
        }
    }
};

// The table entry of `f` (every function handed to the CLR side): `f`
// locked and holding its object arguments, as the CLR side calls it.
template <auto F>
inline CallbackEntry locked_entry() {
    return CallbackEntry(reinterpret_cast<void*>(&Locked<F>::call));
}

}  // namespace rzv

#endif  // RUZUVUD_BRIDGE_CALLBACK_LOCK_H
