// The fork hold (ruzuvud/bridge/fork_hold.h).
//
// The count of threads inside and the closed way in are atomics, so that a
// call passing the hold costs two atomic updates and a load: a thread comes
// in by counting itself and then looking at the way; the fork's preparation
// closes the way and then looks at the count.  Either the thread sees the
// way closed (it takes itself out again and waits) or the preparation sees
// it counted (and waits for it to leave).  The mutex and condition are for
// the waits only.
//
// A noted thread's end: its thread-local destructor (the C library runs
// those before any key's destructor) comes in, and the destructor of
// `g_end_key` goes out.  That one sets its key again in its first round, so
// that the C library runs it once more after every key's destructor of the
// first round, the runtime's own among them, wherever the keys sit.
#include "ruzuvud/bridge/fork_hold.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ruzuvud/bridge/delegate.h"
#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/pycompat.h"

namespace rzv {

namespace {

// How long a fork waits for the threads inside to leave.
constexpr std::chrono::seconds k_bound(3);

struct Hold {
    std::atomic<int> inside{0};
    std::atomic<int> exposed{0};  // the threads exposed (ForkHold::Exposed)
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable changed;
    int left_inside = 0;  // at the last fork, after the bound
    bool installed = false;
};

Hold& hold() {
    static Hold* made = new Hold();
    return *made;
}

// (read at every callback: the module's own, not looked up through the
// loader)
[[gnu::tls_model("initial-exec")]] thread_local int t_depth = 0;
[[gnu::tls_model("initial-exec")]] thread_local int t_exposed = 0;
// whether this thread prepares a fork
[[gnu::tls_model("initial-exec")]] thread_local bool t_forking = false;

// The forks being prepared one at a time: a fork whose preparation lets go
// of the interpreter lock lets another thread's os.fork() begin.
std::mutex g_forking;

// The CLR side's blocking wait (ruzuvud_clr_wait_begins to _ends): out of
// the hold as a callback is, one wait at a time.
alignas(ForkHold::Outside) [[gnu::tls_model("initial-exec")]] thread_local unsigned char
    t_wait_room[sizeof(ForkHold::Outside)];
[[gnu::tls_model("initial-exec")]] thread_local ForkHold::Outside* t_wait = nullptr;

// The refusal of a child forked while a thread was inside.
std::string* g_refusal = nullptr;

// The threads that the runtime started at its start (its finalizer among
// them); none in a fork child, which has only the thread that forked.
std::vector<long> g_runtime_threads;

// Whether this process is a fork child: its runtime has no finalizer thread
// (nor any other thread the runtime started), so nothing lets go of the
// records of its ended threads, and nothing holds the runtime's lock for
// that at its own forks.
bool g_forked = false;

std::vector<long> threads_now() {
    std::vector<long> found;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                found.push_back(std::strtol(entry->d_name, nullptr, 10));
            }
        }
        ::closedir(dir);
    }
    return found;
}

// The ends of noted threads: the key whose destructor lets a thread's end
// out of the hold, and the ends since the runtime's finalizer last let go
// of their records (counted before they go out).
pthread_key_t g_end_key;
std::atomic<int> g_ended{0};
char g_first_round;
char g_later_round;

// Whether this thread's key is set, so that end_goes_out comes at its end.
[[gnu::tls_model("initial-exec")]] thread_local bool t_end_keyed = false;

void end_goes_out(void* round) {
    if (round == &g_first_round) {
        ::pthread_setspecific(g_end_key, &g_later_round);
        return;
    }
    g_ended.fetch_add(1);
    ForkHold::leave();
}

struct EndComesIn {
    ~EndComesIn() {
        // the main thread's come at the process's exit, and no key's
        // destructor follows them (nor where the key could not be set);
        // one that ends alone, by pthread_exit, leaves by its key's without
        // having come in, which its depth of holds makes nothing of
        if (t_end_keyed && ::syscall(SYS_gettid) != ::getpid()) {
            ForkHold::enter();
        }
    }
};

// Whether the process's thread `tid` is sleeping, as /proc's state of it
// says: for a process whose call file is not its own to read (one that is
// not dumpable, as after a change of its user).
bool sleeping(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return errno == ENOENT || errno == ESRCH;
    }
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* const end = read ? std::strrchr(line, ')') : nullptr;
    return end != nullptr && end[1] == ' ' && (end[2] == 'S' || end[2] == 'D');
}

// Whether the process's thread `tid` is blocked in a system call (not on a
// processor, nor off one outside a call, nor waking a futex's waiters:
// /proc's view of the thread), or has ended.
bool blocked_or_gone(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return errno == ENOENT || errno == ESRCH || sleeping(tid);
    }
    long call = -1;
    unsigned long arg0 = 0, arg1 = 0;
    const int read = std::fscanf(f, "%ld %lx %lx", &call, &arg0, &arg1);
    std::fclose(f);
    if (read < 1 || call < 0) {
        return false;  // "running", or "-1": in no call
    }
    constexpr long k_futex = SYS_futex;
    // a futex call that waits (FUTEX_WAIT, FUTEX_WAIT_BITSET), not one that wakes
    return call != k_futex || (read == 3 && ((arg1 & 0x7f) == 0 || (arg1 & 0x7f) == 9));
}

// The runtime's finalizer thread lets go of the records of the threads that
// ended, under the lock of the runtime's thread store: a wait for it to
// finalize (twice: a pass already under way when the first began may end
// it without having seen the last ends).  Nothing where the runtime has no
// such method (the stand-in), in a fork child, whose runtime has no
// finalizer to wait for, or in a refused child.  Within the fork's bound,
// `deadline`.
void let_go_of_ended_records(std::chrono::steady_clock::time_point deadline) {
    static Delegate<void (*)()> wait;
    static const bool found =
        HostEnvironment::instance().try_create_delegate("System.Private.CoreLib", "System.GC",
                                                        "WaitForPendingFinalizers",
                                                        wait.slot()) == 0 &&
        static_cast<bool>(wait);
    if (!found || g_forked || g_refusal != nullptr) {
        return;
    }
    wait();
    wait();
    // The finalizer signals the wait's end before it is out of the
    // runtime's code (a child would find it there, and abort at its first
    // collection): the fork waits until each thread the runtime started at
    // its start is seen blocked in a system call, within the bound.
    for (const long tid : g_runtime_threads) {
        while (!blocked_or_gone(tid) && std::chrono::steady_clock::now() < deadline) {
            ::sched_yield();
        }
    }
}

// What a refused child's delegates become: a call reports the refusal and
// answers zero (as a CLR call whose exception is reported answers), a
// release does nothing.  Neither reads its arguments, whatever they are.
uintptr_t refused_entry() {
    if (PyGILState_Check()) {
        raise_fork_refusal();
    }
    return 0;
}

uintptr_t let_go_entry() {
    return 0;
}

// The threads exposed but the calling one.
int exposed_elsewhere() {
    return hold().exposed.load() - (t_exposed > 0 ? 1 : 0);
}

// `may_let_go`: the preparation may let go of the interpreter lock, which
// it holds (the interpreter's hook; not inside the C library's fork).
void before_fork(bool may_let_go) {
    if (may_let_go && !g_forking.try_lock()) {
        Py_BEGIN_ALLOW_THREADS
        g_forking.lock();
        Py_END_ALLOW_THREADS
    }
    Hold& h = hold();
    h.closed.store(true);
    t_forking = true;
    const auto deadline = std::chrono::steady_clock::now() + k_bound;
    // the exposed threads come out once they have the interpreter lock:
    // until none is, within the bound (none enters while this thread has
    // it again, and so none is exposed where none is counted)
    while (may_let_go && exposed_elsewhere() > 0 && std::chrono::steady_clock::now() < deadline) {
        ForkHold::hold_calls(true);
        Py_BEGIN_ALLOW_THREADS
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            h.changed.wait_until(lock, deadline, [] { return exposed_elsewhere() == 0; });
        }
        Py_END_ALLOW_THREADS
    }
    std::unique_lock<std::mutex> lock(h.mutex);
    while (h.inside.load() != 0) {
        if (h.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    h.left_inside = h.inside.load() + exposed_elsewhere();
    if (h.left_inside == 0 && g_ended.exchange(0) != 0) {
        // no thread ends now: the records of those that did are let go of
        // before the fork
        lock.unlock();
        let_go_of_ended_records(deadline);
    }
}

void after_fork_in_parent(bool may_let_go) {
    Hold& h = hold();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.closed.store(false);
        ForkHold::hold_calls(false);
    }
    t_forking = false;
    h.changed.notify_all();
    if (may_let_go) {
        g_forking.unlock();
    }
}

void after_fork_in_child() {
    Hold& h = hold();
    const int left = h.left_inside;
    // the only thread is this one: the waits of the others are gone
    new (&h.mutex) std::mutex();
    new (&h.changed) std::condition_variable();
    new (&g_forking) std::mutex();
    h.inside.store(0);
    h.exposed.store(t_exposed > 0 ? 1 : 0);
    h.closed.store(false);
    ForkHold::hold_calls(false);
    t_forking = false;
    t_depth = 0;
    t_wait = nullptr;
    g_ended.store(0);
    g_forked = true;
    g_runtime_threads.clear();
    if (left == 0 || g_refusal != nullptr) {
        return;
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "the runtime cannot be used in this child process: it was forked while %d "
                  "thread%s of the parent %s inside the runtime; use the 'spawn' or "
                  "'forkserver' start method of multiprocessing",
                  left, left == 1 ? "" : "s", left == 1 ? "was" : "were");
    g_refusal = new (std::nothrow) std::string(text);
    HostEnvironment::instance().refuse_calls(reinterpret_cast<void*>(&refused_entry),
                                             reinterpret_cast<void*>(&let_go_entry));
}

#if PY_VERSION_HEX >= 0x03070000
// The interpreter's hooks of os.fork(), which it runs with its lock held.
PyObject* hook_before(PyObject*, PyObject*) {
    before_fork(true);
    Py_RETURN_NONE;
}

PyObject* hook_parent(PyObject*, PyObject*) {
    after_fork_in_parent(true);
    Py_RETURN_NONE;
}

PyObject* hook_child(PyObject*, PyObject*) {
    after_fork_in_child();
    Py_RETURN_NONE;
}

PyMethodDef g_hooks[] = {
    {"_fork_hold_before", hook_before, METH_NOARGS, nullptr},
    {"_fork_hold_parent", hook_parent, METH_NOARGS, nullptr},
    {"_fork_hold_child", hook_child, METH_NOARGS, nullptr},
};
#endif

}  // namespace

[[gnu::tls_model("initial-exec")]] thread_local bool ForkHold::t_noted = false;

void ForkHold::note_new_caller() {
    t_noted = true;
    static const bool made = ::pthread_key_create(&g_end_key, end_goes_out) == 0;
    if (!made) {
        return;
    }
    static thread_local EndComesIn comes_in;
    (void)comes_in;
    t_end_keyed = ::pthread_setspecific(g_end_key, &g_first_round) == 0;
}

ForkHold::RuntimeStart::RuntimeStart() : m_before(new std::vector<long>(threads_now())) {}

ForkHold::RuntimeStart::~RuntimeStart() {
    auto* before = static_cast<std::vector<long>*>(m_before);
    for (const long tid : threads_now()) {
        if (std::find(before->begin(), before->end(), tid) == before->end()) {
            g_runtime_threads.push_back(tid);
        }
    }
    delete before;
}

void ForkHold::enter() {
    if (t_depth++ != 0) {
        return;
    }
    Hold& h = hold();
    for (;;) {
        h.inside.fetch_add(1);
        if (!h.closed.load()) {
            return;
        }
        // a fork is being made: out again until it is done
        if (h.inside.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(h.mutex);
            h.changed.notify_all();
        }
        std::unique_lock<std::mutex> lock(h.mutex);
        h.changed.wait(lock, [&h] { return !h.closed.load(); });
    }
}

void ForkHold::leave() {
    if (--t_depth != 0) {
        return;
    }
    Hold& h = hold();
    if (h.inside.fetch_sub(1) == 1 && h.closed.load()) {
        // the fork waits for the last one out
        std::lock_guard<std::mutex> lock(h.mutex);
        h.changed.notify_all();
    }
}

void ForkHold::hold_calls(bool held) {
    s_calls_wait.store(held);
}

void ForkHold::wait_for_fork() {
    // not the forking thread, nor one inside or exposed, which the fork
    // waits for, nor one without the interpreter lock
    if (t_forking || t_depth != 0 || t_exposed != 0 || !PyGILState_Check()) {
        return;
    }
    Hold& h = hold();
    Py_BEGIN_ALLOW_THREADS
    {
        std::unique_lock<std::mutex> lock(h.mutex);
        h.changed.wait(lock, [] { return !s_calls_wait.load(); });
    }
    Py_END_ALLOW_THREADS
}

void ForkHold::exposed_begins() {
    if (t_exposed++ == 0) {
        hold().exposed.fetch_add(1);
    }
}

void ForkHold::exposed_ends() {
    if (--t_exposed != 0) {
        return;
    }
    Hold& h = hold();
    h.exposed.fetch_sub(1);
    if (h.closed.load()) {
        // a fork waits for the exposed threads
        std::lock_guard<std::mutex> lock(h.mutex);
        h.changed.notify_all();
    }
}

ForkHold::Outside::Outside() : m_depth(t_depth) {
    if (m_depth != 0) {
        t_depth = 1;
        leave();
    }
}

ForkHold::Outside::~Outside() {
    if (m_depth != 0) {
        enter();
        t_depth = m_depth;
    }
}

bool ForkHold::install() {
    Hold& h = hold();
    if (h.installed) {
        return true;
    }
#if PY_VERSION_HEX >= 0x03070000
    PyObject* os = PyImport_ImportModule("os");
    if (os == nullptr) {
        return false;
    }
    PyObject* before = PyCFunction_New(&g_hooks[0], nullptr);
    PyObject* parent = before != nullptr ? PyCFunction_New(&g_hooks[1], nullptr) : nullptr;
    PyObject* child = parent != nullptr ? PyCFunction_New(&g_hooks[2], nullptr) : nullptr;
    PyObject* done = nullptr;
    if (child != nullptr) {
        PyObject* args = PyTuple_New(0);
        PyObject* kwargs = args != nullptr ? Py_BuildValue("{sOsOsO}", "before", before,
                                                           "after_in_parent", parent,
                                                           "after_in_child", child)
                                           : nullptr;
        PyObject* reg = kwargs != nullptr ? PyObject_GetAttrString(os, "register_at_fork")
                                          : nullptr;
        done = reg != nullptr ? PyObject_Call(reg, args, kwargs) : nullptr;
        Py_XDECREF(reg);
        Py_XDECREF(kwargs);
        Py_XDECREF(args);
    }
    Py_XDECREF(child);
    Py_XDECREF(parent);
    Py_XDECREF(before);
    Py_DECREF(os);
    if (done == nullptr) {
        return false;
    }
    Py_DECREF(done);
#else
    // no hooks of the interpreter's: the C library's, which run inside every
    // fork() (with the interpreter lock held, as os.fork holds it)
    // that do not let go of the interpreter lock: a thread that forked
    // meanwhile would wait for the C library's lock of forks holding it
    if (pthread_atfork([] { before_fork(false); }, [] { after_fork_in_parent(false); },
                       after_fork_in_child) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "the fork hooks cannot be installed");
        return false;
    }
#endif
    h.installed = true;
    return true;
}

const char* fork_refusal() {
    return g_refusal != nullptr ? g_refusal->c_str() : nullptr;
}

void raise_fork_refusal() {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError,
                        g_refusal != nullptr ? g_refusal->c_str()
                                             : "the runtime cannot be used in this child process");
    }
}

}  // namespace rzv

extern "C" __attribute__((visibility("default"))) void ruzuvud_clr_wait_begins(void) {
    if (rzv::t_wait == nullptr) {
        rzv::t_wait = new (rzv::t_wait_room) rzv::ForkHold::Outside();
    }
}

extern "C" __attribute__((visibility("default"))) void ruzuvud_clr_wait_ends(void) {
    if (rzv::t_wait != nullptr) {
        rzv::ForkHold::Outside* const wait = rzv::t_wait;
        rzv::t_wait = nullptr;
        wait->~Outside();
    }
}
