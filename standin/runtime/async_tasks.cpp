// The stand-in's asynchronous masking tasks (standin/tasks.h): task objects
// with a thread of their own, behind the entry points of the task interface.
#include "standin/tasks.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "fork_order.h"
#include "ruzuvud/kept_stack.h"
#include "ruzuvud/stream_abi.h"
#include "ruzuvud/thread_signals.h"
#include "standin/generated.h"
#include "state.h"

namespace standin::tasks {

namespace {

using gen::Call;
using gen::Value;

constexpr const char k_task_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_AsyncTask.WrpCs_IAsyncTa_8BE3D947";
constexpr const char k_masking_task_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Masking.WrpCs_IMasking_C840A29F";
constexpr const char k_masking_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Masking.WrpCs_ImageMas_2DD2EE30";
constexpr const char k_session_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_Masking.WrpCs_IMasking_FDB9C801";
constexpr const char k_task_type[] = "Quarel.Ruzuvud.Masking.IMaskingAsyncTask";
constexpr const char k_session_type[] = "Quarel.Ruzuvud.Masking.IMaskingSession";
constexpr const char k_session_stream[] = "(session stream)";

struct Task;

// Scripts, the log and the live tasks.  Never destroyed: task threads may
// still update it while the process exits.
struct Registry {
    std::mutex mutex;
    TaskScript script;
    int remaining = 0;  // tasks the script still applies to (0: all)
    // the last rt::k_log_limit tasks made, as the call logs keep theirs;
    // `dropped` the older ones let go of
    std::deque<TaskRecord> log;
    std::size_t dropped = 0;
    std::map<Task*, std::weak_ptr<Task>> live;
};

void renew_locks(Task* task);

Registry& registry() {
    static Registry* const r = new Registry();
    return *r;
}

void update_log(std::size_t index, void (*update)(TaskRecord&, void*), void* context) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (index >= r.dropped) {
        update(r.log.at(index - r.dropped), context);
    }
}

// One task: what it was scripted to do, its state, and its thread.  The
// task object and the task's thread share it: releasing the object asks the
// thread to stop and waits for nothing (the thread may need the interpreter
// lock that the releasing thread holds, to read its session's file), and
// whichever of the two lets go of it last frees it.
struct Task : std::enable_shared_from_this<Task> {
    TaskScript script;
    Value stream;             // the session's Python file, or nothing
    std::size_t log_index = 0;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool ended = false;
    bool cancel_requested = false;
    bool abort_requested = false;
    bool released = false;
    bool faulted = false;
    std::thread thread;
    bool clr_thread = false;       // runs on a CLR thread
    bool clr_thread_done = false;  // which no longer touches the task
    bool left = false;             // the runtime's own thread has left run()
    bool calling_back = false;     // its thread is in a Python callback
    // the process whose thread runs the task (0: none was started)
    std::atomic<pid_t> thread_pid{0};
    // the signal mask of the program's thread that started the task, which
    // the task's thread has while it runs Python code
    sigset_t program_mask{};

    ~Task() {
        if (thread.joinable()) {
            thread.detach();  // this is that thread, freeing its task as it ends
        }
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.erase(this);
    }

    // The task object's last handle has gone: the task stops and its thread
    // frees it when it ends.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            if (thread.joinable()) {
                thread.detach();
            }
        }
        changed.notify_all();
    }

    void set_calling_back(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calling_back = value;
        }
        changed.notify_all();  // the process's exit waits no longer for it
    }

    void run(std::thread::id starter);
    Bytes read_stream(std::string* error);
};

// In a fork child, which has only the thread that forked: the task's
// lock and its waiters' condition as new, free, and no thread of its own.
// The parent's thread is let go of untouched: the child's C library gives
// its descriptor to the next thread the child starts, which a detach or
// join would then meet.
void renew_locks(Task* task) {
    new (&task->mutex) std::mutex();
    new (&task->changed) std::condition_variable();
    new (&task->thread) std::thread();
}

// The program's mask on the task's thread while Python code runs there,
// as on a thread the program started; the runtime's own code keeps the
// mask the thread started with.
class ProgramMask : public ruzuvud::ScopedSignalMask {
public:
    explicit ProgramMask(const sigset_t& mask) : ScopedSignalMask(SIG_SETMASK, mask) {}
};

// The module's marks of a wait that blocks (ruzuvud/clr_blocking.h): a
// thread blocked in this native code runs none of the CLR's, and a fork
// need not wait for it.  None without the module.
class BlockingWait {
public:
    BlockingWait() {
        if (module_blocking().wait_begins != nullptr) {
            module_blocking().wait_begins();
        }
    }
    ~BlockingWait() {
        if (module_blocking().wait_ends != nullptr) {
            module_blocking().wait_ends();
        }
    }
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;
};

// The CLR threads that run tasks, on the real runtime: each is started once
// and kept, waiting in this native code for its next task, so that no
// thread of the runtime's starts or ends while the program runs on (a
// child forked meanwhile could find the runtime's own locks held).  A new
// one is started only when none is idle, and its start is over (it waits
// here) before run_async returns: the starter holds the interpreter lock,
// so no fork is made meanwhile.  Each runs on a kept stack of its own
// (ruzuvud/kept_stack.h), under the frames of the C# side's call that made
// it a CLR thread: a fork child's runtime still walks them.
struct ClrWorker {
    const standin_managed_hooks* hooks = nullptr;
    std::shared_ptr<Task> task;  // the task handed over, until it is taken
    std::thread::id starter;
    bool ready = false;          // the thread has come here
    bool refused = false;        // the thread could not become a CLR thread
};

struct ClrWorkers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ClrWorker*> idle;
    std::vector<ClrWorker*> parents;  // a fork child's: its parent's, kept as they were
};

ClrWorkers& clr_workers() {
    static ClrWorkers* const w = new ClrWorkers();
    return *w;
}

void run_task_on_clr_thread(const std::shared_ptr<Task>& shared, std::thread::id starter) {
    Task& task = *shared;
    try {
        task.run(starter);
    } catch (...) {
        if (std::current_exception()) {
            std::terminate();  // as on a thread of the runtime's own
        }
        // No C++ exception is current: the unwinding is the interpreter's,
        // which ended the thread while it called back (the
        // program finalizes).  Its unwinding may not go on into the CLR's
        // frames, nor may it end here: the thread says it is done and waits
        // for the process to end, keeping its task.
        {
            std::lock_guard<std::mutex> lock(task.mutex);
            task.clr_thread_done = true;
            task.changed.notify_all();
        }
        for (;;) {
            ::pause();
        }
    }
    std::lock_guard<std::mutex> lock(task.mutex);
    task.clr_thread_done = true;
    // under the mutex: the task may go as soon as this thread lets go of it
    task.changed.notify_all();
}

// A kept CLR thread: runs each task handed to it, then waits for the next.
void run_clr_worker(void* context) {
    auto* const worker = static_cast<ClrWorker*>(context);
    ClrWorkers& w = clr_workers();
    std::unique_lock<std::mutex> lock(w.mutex);
    worker->ready = true;
    w.changed.notify_all();
    for (;;) {
        w.changed.wait(lock, [worker] { return worker->task != nullptr; });
        std::shared_ptr<Task> task = std::move(worker->task);
        worker->task = nullptr;
        const std::thread::id starter = worker->starter;
        lock.unlock();
        run_task_on_clr_thread(task, starter);
        task.reset();  // the worker's share, let go of before it is idle
        lock.lock();
        w.idle.push_back(worker);
    }
}

// A kept thread's start: it becomes a CLR thread through the C# side, which
// calls run_clr_worker, or says that it was refused and ends.
void* start_clr_worker(void* context) {
    auto* const worker = static_cast<ClrWorker*>(context);
    if (worker->hooks->run_clr_thread(&run_clr_worker, worker) != 0) {
        ClrWorkers& w = clr_workers();
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            worker->refused = true;  // the starter lets go of it
        }
        w.changed.notify_all();
    }
    return nullptr;
}

// Hands the task to an idle CLR thread, or to one started now: false when
// none can be started.
bool start_on_clr_thread(const standin_managed_hooks* hooks, const std::shared_ptr<Task>& task,
                         std::thread::id starter) {
    ClrWorkers& w = clr_workers();
    std::unique_lock<std::mutex> lock(w.mutex);
    ClrWorker* worker = nullptr;
    if (!w.idle.empty()) {
        worker = w.idle.back();
        w.idle.pop_back();
    } else {
        worker = new ClrWorker();
        worker->hooks = hooks;
        lock.unlock();
        if (ruzuvud::start_on_kept_stack(&start_clr_worker, worker) != 0) {
            delete worker;
            return false;
        }
        lock.lock();
        w.changed.wait(lock, [worker] { return worker->ready || worker->refused; });
        if (worker->refused) {
            lock.unlock();
            delete worker;
            return false;
        }
    }
    worker->task = task;
    worker->starter = starter;
    lock.unlock();
    w.changed.notify_all();
    return true;
}

// What the task object's state lets go of when the object goes: its share
// of the task.
struct TaskDeleter {
    std::shared_ptr<Task> task;
    void operator()(void*) {
        const std::shared_ptr<Task> last = std::move(task);
        last->release();
    }
};

Task* task_of(const ObjectRef& obj) {
    if (obj && obj->state && std::get_deleter<TaskDeleter>(obj->state) != nullptr) {
        return static_cast<Task*>(obj->state.get());
    }
    return nullptr;
}

// Reads up to script.read bytes of the session's file through the raw I/O
// table (a Python file object, which takes the interpreter lock itself).
Bytes Task::read_stream(std::string* error) {
    Bytes data;
    if (script.read <= 0 || stream.kind != Value::PYTHON || stream.py == nullptr ||
        stream.py_kind != HK_PYOBJECT) {
        return data;
    }
    try {
        auto read = static_callback<rzv_rawio_read_fn>(RZV_TBL_RAWIO, RZV_RAWIO_READ);
        unsigned char buf[4096];
        while (static_cast<int64_t>(data.size()) < script.read) {
            const int64_t want = std::min<int64_t>(script.read - static_cast<int64_t>(data.size()),
                                                   static_cast<int64_t>(sizeof buf));
            set_calling_back(true);
            int32_t n;
            {
                const ProgramMask mask(program_mask);
                n = read(stream.py, buf, static_cast<int32_t>(want));
            }
            set_calling_back(false);
            if (n < 0) {
                std::optional<std::u16string> text;
                {
                    const ProgramMask mask(program_mask);
                    text = catch_python_error();
                }
                *error = text ? utf8(*text) : std::string("the stream could not be read");
                break;
            }
            if (n == 0) {
                break;
            }
            data.insert(data.end(), buf, buf + n);
        }
    } catch (const std::exception& e) {
        *error = e.what();
    }
    return data;
}

void Task::run(std::thread::id starter) {
    std::string read_error;
    Bytes data = read_stream(&read_error);
    // the file is let go of while the interpreter still runs (the task may
    // be the last to hold it, and go at the program's end)
    if (stream.kind == Value::PYTHON) {
        const ProgramMask mask(program_mask);
        stream = Value();
    }
    const bool own = std::this_thread::get_id() != starter;
    std::unique_lock<std::mutex> lock(mutex);
    auto stop = [this] { return cancel_requested || abort_requested || released; };
    if (read_error.empty()) {
        if (script.seconds) {
            changed.wait_for(lock, std::chrono::duration<double>(*script.seconds), stop);
        } else {
            changed.wait(lock, stop);
        }
    } else {
        script.fault_type = "System.IO.IOException";
        script.fault_message = read_error;
    }
    struct Outcome {
        std::string end;
        Bytes data;
        bool own;
    } outcome{released           ? "released"
              : abort_requested  ? "aborted"
              : cancel_requested ? "canceled"
              : !script.fault_type.empty() ? "faulted"
                                           : "done",
              std::move(data), own};
    faulted = outcome.end == "faulted";
    // the log tells the outcome before a waiter sees the task ended
    update_log(log_index, [](TaskRecord& record, void* context) {
        Outcome& o = *static_cast<Outcome*>(context);
        record.end = o.end;
        record.read = std::move(o.data);
        record.own_thread = o.own;
    }, &outcome);
    ended = true;
    lock.unlock();
    changed.notify_all();
}

// A new task object, following the current script; `stream` is the file of
// its session (nothing for a task of an image masking).
void new_task(Call& call, const Value& stream) {
    ObjectRef obj = new_object(type_named(k_task_type));
    auto task = std::make_shared<Task>();
    task->stream = stream;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        task->script = r.script;
        if (r.remaining > 0 && --r.remaining == 0) {
            r.script = TaskScript();
        }
        if (r.log.size() >= rt::k_log_limit) {
            r.log.pop_front();
            ++r.dropped;
        }
        task->log_index = r.dropped + r.log.size();
        TaskRecord record;
        record.serial = obj->serial;
        r.log.push_back(std::move(record));
        r.live.emplace(task.get(), task);
    }
    Task* const state = task.get();
    obj->state = std::shared_ptr<void>(state, TaskDeleter{std::move(task)});
    call.set_result(Value::of_object(obj));
}

void masking_decompose_async(Call& call) {
    new_task(call, Value());
}

void session_task(Call& call) {
    Value stream;
    if (call.self()) {
        gen::stored_property(*call.self(), k_session_stream, &stream);
    }
    new_task(call, stream);
}

// load_session(stream) and load_session_from_stream(stream): a session that
// keeps the stream it was loaded from.
void load_session(Call& call) {
    ObjectRef session = new_object(type_named(k_session_type));
    const Value& stream = call.args().at(0);
    if (stream.kind == Value::NONE) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null. (Parameter 'stream')");
    }
    gen::store_property(session, k_session_stream, stream);
    call.set_result(Value::of_object(session));
}

void run_async(Call& call) {
    Task* task = task_of(call.self());
    if (task == nullptr) {
        return;  // an object of the type made otherwise runs nothing
    }
    std::lock_guard<std::mutex> lock(task->mutex);
    if (task->started) {
        return;
    }
    task->started = true;
    task->thread_pid = ::getpid();
    ::pthread_sigmask(SIG_BLOCK, nullptr, &task->program_mask);
    update_log(task->log_index, [](TaskRecord& record, void*) { record.started = true; }, nullptr);
    const standin_managed_hooks* hooks = rt::managed_hooks();
    const ruzuvud::ThreadStartMask mask;  // the task's thread takes no signal of the program's
    if (hooks == nullptr) {
        // The thread's share of the task, let go of when it ends; a thread
        // that the interpreter ends in a callback (the program finalizes)
        // leaves it to the process's exit, as everything else it holds.
        auto share = std::make_unique<std::shared_ptr<Task>>(task->shared_from_this());
        task->thread = std::thread([share = share.get(), starter = std::this_thread::get_id()] {
            Task* const task = share->get();
            {
                // tells the process's exit that the thread has left run(),
                // also when the interpreter ends the thread in a callback
                struct Leaving {
                    Task* task;
                    ~Leaving() {
                        std::lock_guard<std::mutex> lock(task->mutex);
                        task->left = true;
                        task->changed.notify_all();
                    }
                } leaving{task};
                task->run(starter);
            }
            delete share;
        });
        share.release();
        return;
    }
    task->clr_thread = true;
    if (!start_on_clr_thread(hooks, task->shared_from_this(), std::this_thread::get_id())) {
        task->clr_thread = false;
        task->started = false;
        task->thread_pid = 0;
        update_log(task->log_index, [](TaskRecord& record, void*) { record.started = false; },
                   nullptr);
        // as when the runtime cannot start a thread of its own
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void cancel(Call& call) {
    if (Task* task = task_of(call.self())) {
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            task->cancel_requested = true;
        }
        task->changed.notify_all();
    }
}

void abort_task(Call& call) {
    if (Task* task = task_of(call.self())) {
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            task->abort_requested = true;
        }
        task->changed.notify_all();
    }
}

// Blocks until the task has ended; a faulted task throws its fault.
void wait_on_done(Call& call) {
    Task* task = task_of(call.self());
    if (task == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(task->mutex);
    const auto over = [task] { return task->ended || !task->started; };
    if (!over() && task->script.spin_waits) {
        // as a wait that computes in the CLR's code: never out of it
        update_log(task->log_index, [](TaskRecord& record, void*) { ++record.waiting; }, nullptr);
        while (!over()) {
            lock.unlock();
            ::sched_yield();
            lock.lock();
        }
        update_log(task->log_index, [](TaskRecord& record, void*) { --record.waiting; }, nullptr);
    } else if (!over()) {
        lock.unlock();
        {
            const BlockingWait blocking;
            std::unique_lock<std::mutex> relock(task->mutex);
            // counted once the thread is out of the CLR's code
            update_log(task->log_index, [](TaskRecord& record, void*) { ++record.waiting; },
                       nullptr);
            task->changed.wait(relock, over);
            update_log(task->log_index, [](TaskRecord& record, void*) { --record.waiting; },
                       nullptr);
        }
        lock.lock();
    }
    if (task->faulted) {
        const ClrException fault(task->script.fault_type, task->script.fault_message);
        lock.unlock();
        throw fault;
    }
}

template <bool Task::*Flag>
void flag_getter(Call& call) {
    Task* task = task_of(call.self());
    bool value = false;
    if (task != nullptr) {
        std::lock_guard<std::mutex> lock(task->mutex);
        value = task->*Flag;
    }
    call.set_result(Value::of_bool(value));
}

void is_busy(Call& call) {
    Task* task = task_of(call.self());
    bool value = false;
    if (task != nullptr) {
        std::lock_guard<std::mutex> lock(task->mutex);
        value = task->started && !task->ended;
    }
    call.set_result(Value::of_bool(value));
}

void get_error(Call& call) {
    Task* task = task_of(call.self());
    if (task == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(task->mutex);
    if (task->faulted) {
        call.set_result(Value::of_string(utf16(task->script.fault_message)));
    }
}

// At process exit the threads of tasks never released are stopped and
// joined before the runtime goes, all within one short wait.
struct Install {
    Install() {
        gen::set_override(k_masking_class, "call_000_DecomposeAsync", masking_decompose_async);
        gen::set_override(k_masking_class, "call_000_LoadSession", load_session);
        gen::set_override(k_masking_class, "call_000_LoadSessionFromStream", load_session);
        gen::set_override(k_session_class, "call_000_DecomposeAsync", session_task);
        gen::set_override(k_session_class, "call_000_ImproveDecompositionAsync", session_task);
        gen::set_override(k_task_class, "call_000_RunAsync", run_async);
        gen::set_override(k_task_class, "call_000_Cancel", cancel);
        gen::set_override(k_task_class, "call_000_Abort", abort_task);
        gen::set_override(k_task_class, "call_000_WaitOnDone", wait_on_done);
        gen::set_override(k_task_class, "get_IsBusy", is_busy);
        gen::set_override(k_task_class, "get_IsCanceled", flag_getter<&Task::cancel_requested>);
        gen::set_override(k_task_class, "get_IsFaulted", flag_getter<&Task::faulted>);
        gen::set_override(k_masking_task_class, "call_000_GetError", get_error);
    }
    ~Install() {
        // The tasks still running are kept for good: their threads may
        // still touch them while the process exits.  The list stays
        // reachable from here, so that no leak check takes it for lost.
        // A fork child has none of its parent's threads to wait for.
        static std::vector<std::shared_ptr<Task>>* live = nullptr;
        live = new std::vector<std::shared_ptr<Task>>();
        const pid_t self = ::getpid();
        // the others let go of after the registry's lock, which the last
        // share's ~Task takes
        std::vector<std::shared_ptr<Task>> others;
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            for (const auto& entry : r.live) {
                std::shared_ptr<Task> task = entry.second.lock();
                if (task && task->thread_pid == self) {
                    live->push_back(std::move(task));
                } else if (task) {
                    others.push_back(std::move(task));
                }
            }
        }
        others.clear();
        for (const std::shared_ptr<Task>& task : *live) {
            std::lock_guard<std::mutex> lock(task->mutex);
            task->released = true;
            task->changed.notify_all();
        }
        // A task's thread that is in Python code when the program ends
        // never comes back: the interpreter has finished (an interpreter
        // before 3.9 lets the thread wait for its lock for ever, a later one
        // ends it, and it then waits for the exit).  Such a thread, and one
        // that does not end within the wait, is left to the process's exit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (const std::shared_ptr<Task>& task : *live) {
            std::unique_lock<std::mutex> lock(task->mutex);
            task->changed.wait_until(lock, deadline, [&task] {
                return task->calling_back || !task->started || task->ended || task->left ||
                       task->clr_thread_done;
            });
            const bool gone = !task->calling_back &&
                              (!task->started || task->ended || task->left ||
                               task->clr_thread_done);
            if (gone && task->thread.joinable()) {
                std::thread thread = std::move(task->thread);
                lock.unlock();
                thread.join();
            } else if (task->thread.joinable()) {
                task->thread.detach();
            }
        }
    }
} const k_install;

}  // namespace

void script_tasks(const TaskScript& script, int count) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.script = script;
    r.remaining = count;
}

std::vector<TaskRecord> task_log() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::vector<TaskRecord>(r.log.begin(), r.log.end());
}

// ---- at a fork (fork_order.h) ---------------------------------------------

fork_order::Actor workers_at_fork() {
    clr_workers();
    return {[] { clr_workers().mutex.lock(); }, [] { clr_workers().mutex.unlock(); },
            [] {
                // none of the parent's threads is here
                ClrWorkers& w = clr_workers();
                new (&w.mutex) std::mutex();
                new (&w.changed) std::condition_variable();
                w.parents.insert(w.parents.end(), w.idle.begin(), w.idle.end());
                w.idle.clear();
            }};
}

// In a fork child, under the registry's lock: a task that was running has
// no thread here to end it, so it ends now, as its thread would have ended
// it on the cancel, abort or release asked for, and otherwise as failed,
// naming the parent; its waits end at once.  The parent's task runs on.
void end_in_child(Registry& r, Task* task) {
    if (!task->started || task->ended) {
        return;
    }
    const char* const end = task->released          ? "released"
                            : task->abort_requested  ? "aborted"
                            : task->cancel_requested ? "canceled"
                                                     : "faulted";
    if (!task->released && !task->abort_requested && !task->cancel_requested) {
        task->script.fault_type = "System.InvalidOperationException";
        task->script.fault_message =
            "The task was running in the parent process when this process was forked; "
            "it does not run in this process.";
        task->faulted = true;
    }
    task->ended = true;
    if (task->log_index >= r.dropped) {
        r.log.at(task->log_index - r.dropped).end = end;
    }
}

// The child also makes each task's lock anew, which one of the parent's
// threads may have held (as the interpreter makes its own locks anew in a
// child), and ends the tasks that were running.
fork_order::Actor registry_at_fork() {
    registry();
    return {[] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
            [] {
                Registry& r = registry();
                for (const auto& entry : r.live) {
                    renew_locks(entry.first);
                    end_in_child(r, entry.first);
                }
                r.mutex.unlock();
            }};
}

}  // namespace standin::tasks
