// The runtime of generated wrapper code (ruzuvud/bridge/generated.h): the
// generated objects: host binding classes, instances and their shared slots,
// parameters, element access, waits and results.  Argument reading and overload
// groups, the cast helpers and converters, the enumerations and module
// construction have files of their own (generated_calls.cpp,
// generated_casts.cpp, generated_enums.cpp, generated_modules.cpp).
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
#include "ruzuvud/bridge/slice.h"
#include "ruzuvud/host/missing_method.h"
#include "ruzuvud/thread_signals.h"
#include "generated_internal.h"

using namespace rzv_gen_internal;

namespace {
PyObject* fallback_repr(PyObject* self) {
    return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
}

PyObject* identity_compare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool same = self == other;
    return Py_NewRef((same == (op == Py_EQ)) ? Py_True : Py_False);
}
}  // namespace

// ---- host binding classes ----------------------------------------------------

bool rzv_gen_set_method_ptr(HostEnvironment& environment, const char* assembly,
                            const char* clr_class, const char* name, void** slot, bool& failed,
                            std::string& message) {
    const int code = environment.try_create_delegate(assembly, clr_class, name, slot);
    if (code == 0) {
        return true;
    }
    message = missing_method_error_message(assembly, clr_class, name, code);
    failed = true;
    return false;
}

// ---- instances ---------------------------------------------------------------

bool rzv_gen_has_handle(PyObject* self) {
    if (fn_clr_handle_of(self) != nullptr) {
        return true;
    }
    no_clr_object(self);
    return false;
}

PyObject* rzv_gen_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (type->tp_alloc != PyType_GenericAlloc || PyType_IS_GC(type) || type->tp_itemsize != 0 ||
        type->tp_free != PyObject_Free) {
        return PyType_GenericNew(type, args, kwargs);
    }
    // what the generic allocation does for such a type, without its general
    // steps
    return fn_clr_wrapper_alloc(type);
}

int rzv_gen_store_new_handle(PyObject* self, void* handle, bool value_type) {
    if (PyErr_Occurred()) {
        release_handle(handle, value_type);
        return -1;
    }
    PyClrObject* o = reinterpret_cast<PyClrObject*>(self);
    void* earlier = o->handle;
    o->handle = handle;
    release_handle(earlier, value_type);
    return 0;
}

int rzv_gen_refuse_delete() {
    PyErr_SetString(PyExc_TypeError, "can't delete a property of a CLR object");
    return -1;
}

PyObject* rzv_gen_object_repr(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrObject_str(self) : fallback_repr(self);
}

PyObject* rzv_gen_struct_repr(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrStruct_str(self) : fallback_repr(self);
}

Py_hash_t rzv_gen_object_hash(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrObject_hash(self) : _Py_HashPointer(self);
}

Py_hash_t rzv_gen_struct_hash(PyObject* self) {
    return fn_clr_handle_of(self) != nullptr ? wrapClrStruct_hash(self) : _Py_HashPointer(self);
}

PyObject* rzv_gen_object_richcompare(PyObject* self, PyObject* other, int op) {
    if (fn_clr_handle_of(self) == nullptr || is_empty_wrapper(other)) {
        return identity_compare(self, other, op);
    }
    return wrapClrObject_tp_richcompare(self, other, op);
}

PyObject* rzv_gen_struct_richcompare(PyObject* self, PyObject* other, int op) {
    if (fn_clr_handle_of(self) == nullptr || is_empty_wrapper(other)) {
        return identity_compare(self, other, op);
    }
    return wrapClrStruct_tp_richcompare(self, other, op);
}

PyObject* rzv_gen_object_get_type(PyObject* self, PyObject* ignored) {
    return rzv_gen_has_handle(self) ? wrapClrObject_get_type(self, ignored) : nullptr;
}

PyObject* rzv_gen_struct_get_type(PyObject* self, PyObject* ignored) {
    return rzv_gen_has_handle(self) ? wrapClrStruct_get_type(self, ignored) : nullptr;
}

PyObject* rzv_gen_disposable_exit(PyObject* self, PyObject* args) {
    return rzv_gen_has_handle(self) ? wrpPye_bltp_idisposable_exit(self, args) : nullptr;
}

void rzv_gen_init_type(PyTypeObject* type, const char* name, RzvGenTypeKind family) {
    rzv::init_type_object(type, name, sizeof(PyClrObject));
    if (family == RZV_GEN_STRUCT_FAMILY) {
        type->tp_dealloc = wrapClrStruct_tp_dealloc;
        type->tp_repr = rzv_gen_struct_repr;
        type->tp_hash = rzv_gen_struct_hash;
        type->tp_richcompare = rzv_gen_struct_richcompare;
    } else {
        type->tp_dealloc = wrapClrObject_tp_dealloc;
        type->tp_repr = rzv_gen_object_repr;
        type->tp_hash = rzv_gen_object_hash;
        type->tp_richcompare = rzv_gen_object_richcompare;
    }
    type->tp_alloc = PyType_GenericAlloc;
}

// ---- parameters ------------------------------------------------------------------

int rzv_gen_conv_py_to_clr_writable_bytes(PyObject* obj, PyBytesArgBuilder* builder) {
    // The byte[] converter's refusals come first; of what it takes, only a
    // buffer the CLR may write into is kept.
    if (!fn_conv_py_bytes_to_clr_bytes(obj, builder)) {
        return 0;
    }
    if (obj != Py_None && builder->get_view()->readonly) {
        PyErr_Format(PyExc_TypeError, "argument must be read-write bytes-like object, not '%s'",
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    return 1;
}

// ---- element access ------------------------------------------------------------

namespace {

// One element by "btp_SqGetItem" (or the unchecked form): status 2 is
// IndexError, another failure the error the CLR side left pending or, when
// it left none, a SystemError of its own.
PyObject* item_at(void* handle, Py_ssize_t index, rzv_gen_item_fn get,
                  rzv_gen_item_convert_fn convert) {
    if (index < INT32_MIN || index > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "the index (%zi) is out of the INT32 range", index);
        return nullptr;
    }
    PyObjectOutArg out = {nullptr, 0};
    const int32_t status = get(handle, static_cast<int32_t>(index), &out);
    if (status == 0 && !PyErr_Occurred()) {
        return convert(out);
    }
    if (out.handle != nullptr) {
        ExchangeHost::get_instance().free_instance(out.handle);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
    } else {
        PyErr_Format(PyExc_SystemError, "reading the element at %zi failed (status %d)", index,
                     static_cast<int>(status));
    }
    return nullptr;
}

}  // namespace

PyObject* rzv_gen_items_sq_item(PyObject* self, Py_ssize_t index, const RzvGenItems& items) {
    if (!rzv_gen_has_handle(self)) {
        return nullptr;
    }
    return item_at(fn_clr_handle_of(self), index, items.get, items.convert);
}

PyObject* rzv_gen_items_mp_subscript(PyObject* self, PyObject* key, const RzvGenItems& items) {
    if (!rzv_gen_has_handle(self)) {
        return nullptr;
    }
    void* const handle = fn_clr_handle_of(self);
    const int32_t length = items.length(handle);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (index == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (index < 0) {
            index += length;
        }
        return item_at(handle, index, items.get, items.convert);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0;
        Py_ssize_t stop = 0;
        Py_ssize_t step = 0;
        if (rzv::slice_unpack(key, &start, &stop, &step) < 0) {
            return nullptr;
        }
        const Py_ssize_t count = rzv::slice_adjust(length, &start, &stop, step);
        PyObject* list = PyList_New(count > 0 ? count : 0);
        if (list == nullptr) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            // the unchecked read's status counts as the checked one's
            PyObject* element = item_at(handle, start + i * step, items.get_nocheck, items.convert);
            if (element == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, i, element);
        }
        return list;
    }
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                 Py_TYPE(key)->tp_name);
    return nullptr;
}

int rzv_gen_conv_py_to_clr_filemode(PyObject* obj, int32_t* value) {
    if (wrpPyl_convcaps_py_to_clr_54938D61_FileMode == nullptr) {
        PyErr_SetString(PyExc_SystemError, "the FileMode converter is not loaded");
        return 0;
    }
    return wrpPyl_convcaps_py_to_clr_54938D61_FileMode(obj, value);
}

// ---- waits ---------------------------------------------------------------------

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

// ---- results -------------------------------------------------------------------

PyObject* rzv_gen_void_result() {
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* rzv_gen_object_result(PyObject* result) {
    if (PyErr_Occurred()) {
        Py_XDECREF(result);
        return nullptr;
    }
    if (result == nullptr) {
        Py_RETURN_NONE;
    }
    return result;
}

PyObject* rzv_gen_handle_result(void* handle, PyObject* (*to_py)(void*)) {
    if (PyErr_Occurred()) {
        release_handle(handle, false);
        return nullptr;
    }
    return to_py(handle);
}

void rzv_gen_release_record(const PyObjectOutArg& record) {
    release_handle(record.handle, false);
}

void rzv_gen_release_record(const PyCollectionArg& record) {
    if (record.kind == HK_REFOBJ || record.kind == HK_VALUE) {
        release_handle(record.value, false);
    }
}

PyObject* rzv_gen_interface_result(const PyObjectOutArg& record,
                                   PyObject* (*to_py)(const PyObjectOutArg&)) {
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return to_py(record);
}

PyObject* rzv_gen_stream_result(const PyCollectionArg& record) {
    if (PyErr_Occurred()) {
        rzv_gen_release_record(record);
        return nullptr;
    }
    return wrpPye_conv_clr_to_py_stream(record);
}
