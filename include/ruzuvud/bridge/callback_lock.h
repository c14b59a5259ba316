// The interpreter lock of the functions the CLR side calls.
//
// Every function handed to the CLR side (callback tables, builders, the
// exception callbacks, the typed element readers) may be entered from a
// thread that does not hold the interpreter lock: a CLR thread of an
// asynchronous task, or the Python thread waiting in wait_on_done() with the
// lock released.  Such a function takes the lock for its duration; on a
// thread that holds it already (every other call) it costs one check.
//
// A thread without a Python thread state gets a temporary one for the call;
// that state, and an exception left pending in it, ends with the call.  A
// thread of the interpreter keeps its own state, pending exception included.
// Callbacks from CLR threads attach to the main interpreter.
#ifndef RUZUVUD_BRIDGE_CALLBACK_LOCK_H
#define RUZUVUD_BRIDGE_CALLBACK_LOCK_H

#include "ruzuvud/pycompat.h"

namespace rzv {

class CallbackLock {
public:
    CallbackLock() : m_held(PyGILState_Check() != 0) {
        if (!m_held) {
            m_state = PyGILState_Ensure();
        }
    }
    ~CallbackLock() {
        if (!m_held) {
            PyGILState_Release(m_state);
        }
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;

private:
    bool m_held;
    PyGILState_STATE m_state = PyGILState_LOCKED;
};

// `Locked<&f>::call` is `f` run under a CallbackLock, with f's signature.
template <auto F>
struct Locked;

template <typename R, typename... A, R (*F)(A...)>
struct Locked<F> {
    static R call(A... args) {
        CallbackLock lock;
        return F(args...);
    }
};

// The table entry of `f`: the locked function as the CLR side calls it.
template <auto F>
inline void* locked_entry() {
    return reinterpret_cast<void*>(&Locked<F>::call);
}

// `Held<&f>::call` is a reader `f` of the object given first, run under a
// CallbackLock with a reference of its own to that object.  The CLR side may
// hand over an object only a list holds, and the reader's imports, instance
// tests and conversions run Python code that may take it out of the list.
template <auto F>
struct Held;

// A reference of the reader's own, dropped before the lock is.
class ReaderHold {
public:
    explicit ReaderHold(PyObject* obj) : m_obj(obj) { Py_XINCREF(m_obj); }
    ~ReaderHold() { Py_XDECREF(m_obj); }
    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;

private:
    PyObject* m_obj;
};

template <typename R, typename... A, R (*F)(PyObject*, A...)>
struct Held<F> {
    static R call(PyObject* obj, A... args) {
        CallbackLock lock;
        const ReaderHold hold(obj);
        return F(obj, args...);
    }
};

// The table entry of a reader `f`: held and locked, as the CLR side calls it.
template <auto F>
inline void* held_entry() {
    return reinterpret_cast<void*>(&Held<F>::call);
}

}  // namespace rzv

#endif  // RUZUVUD_BRIDGE_CALLBACK_LOCK_H
