// The waits of generated wrapper code (rzv_gen_unlocked_call, for a
// wait_on_done() and the like): a CLR call that may block, made with the
// interpreter lock released so that other threads run meanwhile and, on
// the main thread, so that Ctrl-C and the program's signal handlers end it.
//
// The main thread's call goes to a waiter, a thread of the module's own,
// started once and kept, while the main thread waits for its end running
// the handlers of the signals that cut the wait short; any other thread, and
// the main thread once the program ends, makes the call itself.  The
// waiter's gate keeps it off the interpreter once the program ends; a fork
// child lets go of its parent's waiters untouched, and no fork is made while
// a call runs the CLR side's code (the fork hold, fork_hold.h).
//
// Two internals of the interpreter are read here: _Py_IsFinalizing (the
// _Py_Finalizing thread before 3.7), whether it has begun to finalize, and
// _PyOS_IsMainThread, whether this is the thread that runs the signal
// handlers.
#include "ruzuvud/bridge/generated.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "pythread.h"

#include "ruzuvud/bridge/callback_lock.h"
#include "ruzuvud/bridge/fork_hold.h"
#include "ruzuvud/thread_signals.h"
#include "generated_internal.h"

namespace {

// A wait's call on a thread that no raising handler can reach (any thread
// but the main one, or the main one once the program ends) is made there,
// with the interpreter lock released.  The main thread hands its call to a
// waiter: a thread of the module's own, started once and kept, so that no
// wait makes a new thread enter the runtime (a fork child made meanwhile
// then finds the runtime as beside any other call).  A waiter holds a
// thread state of its own for good; it takes the interpreter lock only
// for an outcome to hand over or to let go of, and only through the gate.
//
// The gate: the program's end closes it (an exit function of the module's,
// run while the interpreter still runs, before it finalizes), waiting for a
// waiter that is inside; a waiter that finds it closed leaves its outcome
// and the task it holds to the process's exit, waiting for that exit
// without touching the interpreter again.  Every callback on a waiter's
// thread passes the gate too (rzv::waiter_gate_enter).

enum CallState : int { k_running, k_ended, k_abandoned };

// One wait's call, handed to a waiter.  Its state moves once, from
// running: to ended by the waiter, or to abandoned by the caller that a
// raising handler ended.  The caller owns an ended call; the waiter owns
// an abandoned one, which it lets go of when the call ends.
struct UnlockedCall {
    void (*call)(void*) = nullptr;
    void* handle = nullptr;
    PyThread_type_lock done = nullptr;  // taken until the call has ended
    std::atomic<int> state{k_running};
    bool reported = false;              // a callback ran on the waiter during the call
    rzv::FetchedError outcome;          // the CLR exception, or nothing
    // under the interpreter lock, once abandoned:
    PyObject* self = nullptr;           // held until the call ends
    int joiners = 0;                    // later waits of the task waiting for its end
    bool finished = false;
};

struct Waiter {
    sem_t go;                           // posted with each call handed over
    UnlockedCall* job = nullptr;
    std::atomic<bool> busy{false};
    PyThreadState* state = nullptr;     // its own, for good
};

// Under the interpreter lock (the main thread's, and the waiters' while
// the gate is open): the waiters started, and the calls abandoned whose
// CLR call still runs, one per task.  A fork child has none of them.
struct Waits {
    std::mutex gate;
    bool closed = false;                // under `gate`
    std::vector<Waiter*> waiters;
    std::vector<UnlockedCall*> abandoned;
    bool exit_hook = false;
    // a fork child's: what its parent's waiters hold, kept as it was
    std::vector<Waiter*> parents_waiters;
    std::vector<UnlockedCall*> parents_calls;
};

Waits& waits() {
    static Waits* w = [] {
        auto* made = new Waits();
        pthread_atfork(nullptr, nullptr, [] {
            // the child's only thread is the one that forked: the waiters
            // and their calls stay behind with what they hold
            Waits& w = waits();
            new (&w.gate) std::mutex();
            w.parents_waiters.insert(w.parents_waiters.end(), w.waiters.begin(),
                                     w.waiters.end());
            w.parents_calls.insert(w.parents_calls.end(), w.abandoned.begin(),
                                   w.abandoned.end());
            w.waiters.clear();
            w.abandoned.clear();
        });
        return made;
    }();
    return *w;
}

// The call a waiter runs now, on its thread; and the depth of the gate's
// hold by its callbacks.
[[gnu::tls_model("initial-exec")]] thread_local UnlockedCall* t_waiter_call = nullptr;
thread_local int t_gate_depth = 0;

[[noreturn]] void wait_for_exit() {
    for (;;) {
        ::pause();
    }
}

// Takes the gate for the calling waiter; waits for the exit instead when
// the program ends.
void enter_gate() {
    Waits& w = waits();
    w.gate.lock();
    if (w.closed) {
        w.gate.unlock();
        wait_for_exit();
    }
}

// Internals of the interpreter read here: _Py_IsFinalizing (3.7 on; the
// _Py_Finalizing thread before), whether it has begun to finalize (a
// __del__ run at the program's end), and _PyOS_IsMainThread, whether this
// is the thread that runs the signal handlers.  3.13 names the first
// Py_IsFinalizing.
bool program_ends() {
#if PY_VERSION_HEX >= 0x03070000
    const bool finalizing = _Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_Finalizing != nullptr;
#endif
    return waits().closed || finalizing;
}

// Under the interpreter lock.
void free_unlocked_call(UnlockedCall* record) {
    PyThread_free_lock(record->done);
    Py_XDECREF(record->self);
    delete record;
}

// The end of a call on its waiter, under the interpreter lock: an ended
// call is the caller's, with its outcome; an abandoned one is let go of.
void hand_over(Waiter* waiter, UnlockedCall* record) {
    record->outcome.fetch();
    int expected = k_running;
    if (record->state.compare_exchange_strong(expected, k_ended)) {
        waiter->busy.store(false, std::memory_order_release);
        PyThread_release_lock(record->done);
        return;
    }
    Waits& w = waits();
    w.abandoned.erase(std::find(w.abandoned.begin(), w.abandoned.end(), record));
    record->finished = true;
    record->outcome.clear();
    PyThread_release_lock(record->done);  // a later wait of the task goes on
    if (record->joiners == 0) {
        free_unlocked_call(record);
    }
    waiter->busy.store(false, std::memory_order_release);
}

void* run_waiter(void* context) {
    auto* const waiter = static_cast<Waiter*>(context);
    enter_gate();
    PyGILState_Ensure();
    waiter->state = PyEval_SaveThread();
    waits().gate.unlock();
    for (;;) {
        while (sem_wait(&waiter->go) != 0) {
        }
        UnlockedCall* const record = waiter->job;
        t_waiter_call = record;
        {
            const rzv::ForkHold::Inside inside;
            record->call(record->handle);
        }
        t_waiter_call = nullptr;
        int expected = k_running;
        if (!record->reported && record->state.compare_exchange_strong(expected, k_ended)) {
            // no outcome but the end: the caller's, without the lock
            waiter->busy.store(false, std::memory_order_release);
            PyThread_release_lock(record->done);
            continue;
        }
        enter_gate();
        PyEval_RestoreThread(waiter->state);
        hand_over(waiter, record);
        waiter->state = PyEval_SaveThread();
        waits().gate.unlock();
    }
}

// At the program's end, before the interpreter finalizes.
PyObject* close_gate(PyObject*, PyObject*) {
    Waits& w = waits();
    Py_BEGIN_ALLOW_THREADS
    std::lock_guard<std::mutex> lock(w.gate);
    w.closed = true;
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef g_close_gate = {"_close_waits", close_gate, METH_NOARGS, nullptr};

// The gate's exit function, registered as the module is imported, so that
// it runs after the exit functions the program registers later (a wait in
// one of them is the main thread's, as any other); without it the gate
// closes only once the interpreter finalizes.
void register_exit_hook() {
    Waits& w = waits();
    if (w.exit_hook) {
        return;
    }
    rzv::FetchedError pending;
    pending.fetch();
    PyObject* function = PyCFunction_New(&g_close_gate, nullptr);
    PyObject* atexit = function != nullptr ? PyImport_ImportModule("atexit") : nullptr;
    PyObject* done = atexit != nullptr
                         ? PyObject_CallMethod(atexit, "register", "O", function)
                         : nullptr;
    w.exit_hook = done != nullptr;
    Py_XDECREF(done);
    Py_XDECREF(atexit);
    Py_XDECREF(function);
    PyErr_Clear();
    pending.restore();
}

// An idle waiter, started when none is; null when no thread can be
// started.  Under the interpreter lock, on the main thread.
Waiter* idle_waiter() {
    Waits& w = waits();
    for (Waiter* waiter : w.waiters) {
        if (!waiter->busy.load(std::memory_order_acquire)) {
            waiter->busy.store(true, std::memory_order_relaxed);
            return waiter;
        }
    }
    auto* waiter = new (std::nothrow) Waiter();
    if (waiter == nullptr || sem_init(&waiter->go, 0, 0) != 0) {
        delete waiter;
        return nullptr;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        sem_destroy(&waiter->go);
        delete waiter;
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    int rc;
    {
        // It blocks every signal but those the runtime takes for itself
        // (the faults of managed code, the activation of its threads), so
        // that a signal meant for the program reaches one of the
        // program's threads.
        const ruzuvud::ThreadStartMask mask;
        pthread_t thread;
        rc = pthread_create(&thread, &attributes, run_waiter, waiter);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        sem_destroy(&waiter->go);
        delete waiter;
        return nullptr;
    }
    waiter->busy.store(true, std::memory_order_relaxed);
    w.waiters.push_back(waiter);
    return waiter;
}

// Waits for `lock` with the interpreter lock released, running the
// handlers of the signals that cut the wait short: false when one raised.
bool acquire_or_raise(PyThread_type_lock lock) {
    for (;;) {
        PyLockStatus status;
        Py_BEGIN_ALLOW_THREADS
        status = PyThread_acquire_lock_timed(lock, -1, 1);
        Py_END_ALLOW_THREADS
        if (status == PY_LOCK_ACQUIRED) {
            return true;
        }
        if (PyErr_CheckSignals() != 0) {
            return false;
        }
    }
}

// Waits for the end of the abandoned call `record` of the same task: false
// when a handler raised.
bool join(UnlockedCall* record) {
    ++record->joiners;
    const bool ended = acquire_or_raise(record->done);
    if (ended) {
        PyThread_release_lock(record->done);
    }
    if (--record->joiners == 0 && record->finished) {
        free_unlocked_call(record);
    }
    return ended;
}

UnlockedCall* abandoned_call_of(PyObject* self) {
    for (UnlockedCall* record : waits().abandoned) {
        if (record->self == self) {
            return record;
        }
    }
    return nullptr;
}

}  // namespace

namespace rzv {

void install_waits_exit() {
    register_exit_hook();
}

void waiter_gate_enter() {
    if (t_waiter_call == nullptr) {
        return;
    }
    t_waiter_call->reported = true;
    if (t_gate_depth++ == 0) {
        enter_gate();
    }
}

void waiter_gate_leave() {
    if (t_waiter_call != nullptr && --t_gate_depth == 0) {
        waits().gate.unlock();
    }
}

}  // namespace rzv

PyObject* rzv_gen_unlocked_call(PyObject* self, void (*call)(void* handle)) {
    void* const handle = fn_clr_handle_of(self);
    if (rzv::fork_refusal() != nullptr) {
        rzv::raise_fork_refusal();
        return nullptr;
    }
    if (!_PyOS_IsMainThread() || program_ends()) {
        Py_INCREF(self);
        Py_BEGIN_ALLOW_THREADS
        {
            const rzv::ForkHold::Inside inside;
            call(handle);
        }
        Py_END_ALLOW_THREADS
        Py_DECREF(self);
        return rzv_gen_void_result();
    }
    // an earlier wait of the task whose call goes on: its end first
    while (UnlockedCall* earlier = abandoned_call_of(self)) {
        if (!join(earlier)) {
            return nullptr;
        }
    }
    auto* const record = new (std::nothrow) UnlockedCall();
    if (record == nullptr) {
        return PyErr_NoMemory();
    }
    record->call = call;
    record->handle = handle;
    record->done = PyThread_allocate_lock();
    if (record->done == nullptr) {
        delete record;
        return PyErr_NoMemory();
    }
    PyThread_acquire_lock(record->done, WAIT_LOCK);
    Waiter* const waiter = idle_waiter();
    if (waiter == nullptr) {
        free_unlocked_call(record);
        PyErr_SetString(PyExc_RuntimeError, "can't start new thread");
        return nullptr;
    }
    waiter->job = record;
    sem_post(&waiter->go);
    if (!acquire_or_raise(record->done)) {
        int expected = k_running;
        if (record->state.compare_exchange_strong(expected, k_abandoned)) {
            // the waiter lets go of it when the call ends
            record->self = Py_NewRef(self);
            waits().abandoned.push_back(record);
            return nullptr;
        }
        // the call ended meanwhile: its outcome gives way
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(record->done, WAIT_LOCK);
        Py_END_ALLOW_THREADS
        free_unlocked_call(record);
        return nullptr;
    }
    if (!record->outcome.empty()) {
        // raised anew on this thread, chained as a raise here would be
        PyErr_SetObject(record->outcome.type, record->outcome.value);
    }
    free_unlocked_call(record);
    return rzv_gen_void_result();
}
