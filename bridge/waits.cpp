// The waits of generated wrapper code (rzv_gen_unlocked_call, for a
// wait_on_done() and the like): a CLR call that may block, made with the
// interpreter lock released so that other threads run meanwhile and, on
// the main thread, so that Ctrl-C and the program's signal handlers end it.
//
// The call goes to a waiter, a thread of the module's own, started once and
// kept on a stack of its own (ruzuvud/kept_stack.h: a fork child's runtime
// may walk the frames of the call it was making there), while the calling
// thread waits for its end.  The main thread's wait runs the handlers of
// the signals that cut it short, at every moment of the program, its exit
// functions and its finalizing included; any other thread's waits for the
// call's end alone.  Each side of the hand-over looks for the other a
// moment before it sleeps (the spin, below), so that a wait on a task that
// has ended sleeps through no other processor's waking.  The waiter makes
// the call without the interpreter: it keeps the call's outcome as native
// texts (ruzuvud/bridge/waits.h) and signals its end, and the waiting
// thread makes Python's answer of it.  Only a call whose wait a handler cut short needs
// the interpreter lock on the waiter, to let go of the task it holds once
// it ends, and the waiter's gate keeps it off the interpreter once the
// program ends.  A fork child lets go of its parent's waiters untouched,
// and no fork is made while a call runs the CLR side's code (the fork hold,
// fork_hold.h).
//
// Two internals of the interpreter are read here: _PyOS_IsMainThread,
// whether this is the thread that runs the signal handlers, and
// _Py_IsFinalizing (the _Py_Finalizing thread before 3.7), whether it has
// begun to finalize, for the waiter's gate.
#include "ruzuvud/bridge/generated.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "pythread.h"

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/fork_hold.h"
#include "ruzuvud/bridge/waits.h"
#include "ruzuvud/kept_stack.h"
#include "ruzuvud/thread_signals.h"
#include "generated_internal.h"

namespace {

// Every thread hands its wait's call to a waiter: a thread of the module's
// own, started once and kept, so that no wait makes a new thread enter the
// runtime (a fork child made meanwhile then finds the runtime as beside
// any other call), and no frame of the CLR's lies on a stack that a fork
// child's C library hands to a new thread.  A waiter has no thread state: it makes the call and
// keeps its outcome without the interpreter, and takes the interpreter lock
// only to let go of the calls abandoned, and only through the gate.
//
// The gate: the program's end closes it (an exit function of the module's,
// run while the interpreter still runs, before it finalizes), waiting for a
// waiter that is inside; a waiter that finds it closed leaves the tasks of
// the abandoned calls to the process's exit.  Every other callback on a
// waiter's thread passes the gate too (rzv::waiter_gate_enter); the wait's
// call makes none but the two that report its exception.

enum CallState : int { k_running, k_ended, k_abandoned };

}  // namespace

// One wait's call, handed to a waiter.  Its state moves once, from
// running: to ended by the waiter, or to abandoned by the caller that a
// raising handler ended.  The caller owns an ended call; an abandoned one
// is listed, and let go of under the interpreter lock once its call has
// ended (its `done` free) and no later wait of the task waits for it.
struct rzv::WaitersCall {
    void (*call)(void*) = nullptr;
    void* handle = nullptr;
    PyThread_type_lock done = nullptr;  // taken until the call has ended
    std::atomic<int> state{k_running};
    // on the waiter, during the call: the texts the str builder kept (its
    // tokens), and the exception reported, by its texts (null: none given)
    std::vector<std::unique_ptr<std::u16string>> texts;
    bool failed = false;
    std::unique_ptr<std::u16string> type_name;
    std::unique_ptr<std::u16string> message;
    // under the interpreter lock, once abandoned:
    PyObject* self = nullptr;           // held until the call ends
    int joiners = 0;                    // later waits of the task waiting for its end
};

__thread rzv::WaitersCall* rzv::t_waiters_call = nullptr;

namespace {

using UnlockedCall = rzv::WaitersCall;

struct Waiter {
    sem_t go;                           // posted with each call handed over
    UnlockedCall* job = nullptr;
    std::atomic<bool> busy{false};
    // the processors the waiter and the thread that handed over its last
    // call were last seen on (-1: not yet seen), for the hand-over's spin
    std::atomic<int> cpu{-1};
    std::atomic<int> caller_cpu{-1};
};

// The hand-over's spin.  A thread woken on another processor than its
// waker's waits there before it runs: on a virtual machine tens of
// microseconds, against a few for a switch between two threads of one
// processor.  Where the scheduler has put the caller and its waiter on two
// processors, then, each wait waited through two such wakings (the
// waiter's for the call, the caller's for its end).  So each side looks a
// while for the other before it sleeps: the waiter, after a call, for the
// next; the caller for the call's end.  Neither spins while the other was
// last seen on its own processor, where the spin would keep the other from
// running, and neither for longer than k_spin_ns.
constexpr long k_spin_ns = 50000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

long monotonic_ns() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000L + now.tv_nsec;
}

// Whether `ready()` came true within the spin, looking while the other
// thread is not seen on this thread's processor (`other_cpu`).
template <typename Ready>
bool spin_for(Ready ready, const std::atomic<int>& other_cpu) {
    long start = 0;
    for (unsigned round = 0;; ++round) {
        if (ready()) {
            return true;
        }
        if (round % 64 == 0) {
            if (other_cpu.load(std::memory_order_relaxed) == ::sched_getcpu()) {
                return false;
            }
            const long now = monotonic_ns();
            if (round == 0) {
                start = now;
            } else if (now - start >= k_spin_ns) {
                return false;
            }
        }
        relax();
    }
}

// Under the interpreter lock: the waiters started, and the calls
// abandoned, one per task.  A fork child has none of them.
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

// The depth of the gate's hold by a waiter's callbacks.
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

// Whether the interpreter has begun to finalize: _Py_IsFinalizing (3.7
// on; the _Py_Finalizing thread before), which 3.13 names
// Py_IsFinalizing.  Read without the interpreter lock.
bool finalizing() {
#if PY_VERSION_HEX >= 0x03070000
    return _Py_IsFinalizing() != 0;
#else
    return _Py_Finalizing != nullptr;
#endif
}

// Under the interpreter lock.
void free_unlocked_call(UnlockedCall* record) {
    PyThread_free_lock(record->done);
    Py_XDECREF(record->self);
    delete record;
}

// Under the interpreter lock: lets go of the abandoned calls that have
// ended (their `done` is free) and that no later wait of their task waits
// for.  Taken off the list first: a task let go of may run Python code.
void let_go_of_ended() {
    std::vector<UnlockedCall*>& abandoned = waits().abandoned;
    if (abandoned.empty()) {
        return;
    }
    std::vector<UnlockedCall*> ended;
    for (auto it = abandoned.begin(); it != abandoned.end();) {
        UnlockedCall* const record = *it;
        if (record->joiners == 0 &&
            PyThread_acquire_lock(record->done, NOWAIT_LOCK) == PY_LOCK_ACQUIRED) {
            ended.push_back(record);
            it = abandoned.erase(it);
        } else {
            ++it;
        }
    }
    for (UnlockedCall* record : ended) {
        free_unlocked_call(record);
    }
}

// The end of an abandoned call on its waiter: its task is let go of under
// the gate and the interpreter lock, or, once the program ends, left to the
// exit (and to the main thread's next wait).
void let_go_while_the_program_runs() {
    Waits& w = waits();
    std::lock_guard<std::mutex> lock(w.gate);
    if (w.closed || finalizing()) {
        return;
    }
    const PyGILState_STATE state = PyGILState_Ensure();
    let_go_of_ended();
    PyGILState_Release(state);
}

void* run_waiter(void* context) {
    auto* const waiter = static_cast<Waiter*>(context);
    for (;;) {
        if (!spin_for([waiter] { return sem_trywait(&waiter->go) == 0; }, waiter->caller_cpu)) {
            while (sem_wait(&waiter->go) != 0) {
            }
        }
        UnlockedCall* const record = waiter->job;
        rzv::t_waiters_call = record;
        {
            const rzv::ForkHold::Inside inside;
            record->call(record->handle);
        }
        rzv::t_waiters_call = nullptr;
        int expected = k_running;
        const bool taken = record->state.compare_exchange_strong(expected, k_ended);
        waiter->cpu.store(::sched_getcpu(), std::memory_order_relaxed);
        waiter->busy.store(false, std::memory_order_release);
        // the caller's, with its outcome; or, abandoned, a later wait of
        // the task goes on
        PyThread_release_lock(record->done);
        if (!taken) {
            let_go_while_the_program_runs();
        }
    }
}

// The exception kept in `record`, raised as the exception callback raises
// it on the thread that made the call.  Under the interpreter lock.
void raise_kept(UnlockedCall* record) {
    PyObject* texts[2] = {nullptr, nullptr};
    const std::u16string* kept[2] = {record->type_name.get(), record->message.get()};
    for (int i = 0; i < 2; ++i) {
        if (kept[i] != nullptr) {
            texts[i] = fn_conv_clr_string_to_py_string(kept[i]->data(),
                                                       static_cast<int>(kept[i]->size()));
            PyErr_Clear();
        }
    }
    on_clr_exception(texts[0], texts[1]);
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
// it runs after the exit functions the program registers later (the task
// of an abandoned wait whose call ends in one of them is let go of then, as
// at any other moment).  False with the exception of the import of atexit
// or of the registration, which ends the module's import: a later import
// registers it then.
bool register_exit_hook() {
    Waits& w = waits();
    if (w.exit_hook) {
        return true;
    }
    PyObject* function = PyCFunction_New(&g_close_gate, nullptr);
    PyObject* atexit = function != nullptr ? PyImport_ImportModule("atexit") : nullptr;
    PyObject* done = atexit != nullptr
                         ? PyObject_CallMethod(atexit, "register", "O", function)
                         : nullptr;
    w.exit_hook = done != nullptr;
    Py_XDECREF(done);
    Py_XDECREF(atexit);
    Py_XDECREF(function);
    return w.exit_hook;
}

// An idle waiter, started when none is; null when no thread can be
// started.  Under the interpreter lock.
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
    int rc;
    {
        // It blocks every signal but those the runtime takes for itself
        // (the faults of managed code, the activation of its threads), so
        // that a signal meant for the program reaches one of the
        // program's threads.  Its stack is its own: a fork child's runtime
        // may walk the frames of a call it was making (kept_stack.h).
        const ruzuvud::ThreadStartMask mask;
        rc = ruzuvud::start_on_kept_stack(run_waiter, waiter);
    }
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
    --record->joiners;
    let_go_of_ended();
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

bool install_waits_exit() {
    return register_exit_hook();
}

void waiter_gate_enter() {
    if (t_waiters_call != nullptr && t_gate_depth++ == 0) {
        enter_gate();
    }
}

void waiter_gate_leave() {
    if (t_waiters_call != nullptr && --t_gate_depth == 0) {
        waits().gate.unlock();
    }
}

PyObject* waiter_text(const char16_t* data, int count) noexcept {
    try {
        auto text = std::make_unique<std::u16string>(data, count > 0 ? count : 0);
        t_waiters_call->texts.push_back(std::move(text));
        return reinterpret_cast<PyObject*>(t_waiters_call->texts.back().get());
    } catch (...) {
        return nullptr;  // reported with the text unknown
    }
}

void waiter_exception(PyObject* type_name, PyObject* message) noexcept {
    WaitersCall* const record = t_waiters_call;
    // the text of a token, taken from those kept (null: none)
    auto take = [record](PyObject* token) -> std::unique_ptr<std::u16string> {
        for (auto& text : record->texts) {
            if (token != nullptr && reinterpret_cast<PyObject*>(text.get()) == token) {
                return std::move(text);
            }
        }
        return nullptr;
    };
    record->type_name = take(type_name);
    record->message = take(message);
    record->failed = true;
}

}  // namespace rzv

PyObject* rzv_gen_unlocked_call(PyObject* self, void (*call)(void* handle)) {
    void* const handle = fn_clr_handle_of(self);
    if (rzv::fork_refusal() != nullptr) {
        rzv::raise_fork_refusal();
        return nullptr;
    }
    const bool main_thread = _PyOS_IsMainThread() != 0;
    if (main_thread) {
        // the calls abandoned that ended once the gate closed; then an
        // earlier wait of the task whose call goes on: its end first
        let_go_of_ended();
        while (UnlockedCall* earlier = abandoned_call_of(self)) {
            if (!join(earlier)) {
                return nullptr;
            }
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
    waiter->caller_cpu.store(::sched_getcpu(), std::memory_order_relaxed);
    sem_post(&waiter->go);
    // a call that ends at once (its task has ended) is seen in the spin,
    // made with the interpreter lock held: a signal that comes meanwhile
    // has its handler run below, before the wait
    const bool ended_at_once = spin_for(
        [record] {
            return PyThread_acquire_lock(record->done, NOWAIT_LOCK) == PY_LOCK_ACQUIRED;
        },
        waiter->cpu);
    if (!main_thread) {
        // no handler runs on this thread: the wait is for the call's end
        if (!ended_at_once) {
            Py_INCREF(self);
            Py_BEGIN_ALLOW_THREADS
            PyThread_acquire_lock(record->done, WAIT_LOCK);
            Py_END_ALLOW_THREADS
            Py_DECREF(self);
        }
        if (record->failed) {
            raise_kept(record);
        }
        free_unlocked_call(record);
        return rzv_gen_void_result();
    }
    if (!ended_at_once && (PyErr_CheckSignals() != 0 || !acquire_or_raise(record->done))) {
        int expected = k_running;
        if (record->state.compare_exchange_strong(expected, k_abandoned)) {
            // let go of once the call ends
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
    if (record->failed) {
        // raised on this thread, chained as a raise here is
        raise_kept(record);
    }
    free_unlocked_call(record);
    return rzv_gen_void_result();
}
