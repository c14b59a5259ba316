// The fork hold (ruzuvud/bridge/fork_hold.h).
//
// The count of threads inside and the closed way in are atomics, so that a
// call passing the hold costs two atomic updates and a load: a thread comes
// in by counting itself and then looking at the way; the fork's preparation
// closes the way and then looks at the count.  Either the thread sees the
// way closed (it takes itself out again and waits) or the preparation sees
// it counted (and waits for it to leave).  The mutex and condition are for
// the waits only.
#include "ruzuvud/bridge/fork_hold.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "ruzuvud/host/host_environment.h"
#include "ruzuvud/pycompat.h"

namespace rzv {

namespace {

// How long a fork waits for the threads inside to leave.
constexpr std::chrono::seconds k_bound(3);

struct Hold {
    std::atomic<int> inside{0};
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
// the depth of a thread inside that the CLR side's blocking wait stepped out
[[gnu::tls_model("initial-exec")]] thread_local int t_stepped_out = 0;

// The refusal of a child forked while a thread was inside.
std::string* g_refusal = nullptr;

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

void before_fork() {
    Hold& h = hold();
    h.closed.store(true);
    std::unique_lock<std::mutex> lock(h.mutex);
    const auto deadline = std::chrono::steady_clock::now() + k_bound;
    while (h.inside.load() != 0) {
        if (h.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    h.left_inside = h.inside.load();
}

void after_fork_in_parent() {
    Hold& h = hold();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.closed.store(false);
    }
    h.changed.notify_all();
}

void after_fork_in_child() {
    Hold& h = hold();
    const int left = h.left_inside;
    // the only thread is this one: the waits of the others are gone
    new (&h.mutex) std::mutex();
    new (&h.changed) std::condition_variable();
    h.inside.store(0);
    h.closed.store(false);
    t_depth = 0;
    t_stepped_out = 0;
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
    before_fork();
    Py_RETURN_NONE;
}

PyObject* hook_parent(PyObject*, PyObject*) {
    after_fork_in_parent();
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
    if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) {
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
    if (rzv::t_depth != 0 && rzv::t_stepped_out == 0) {
        rzv::t_stepped_out = rzv::t_depth;
        rzv::t_depth = 1;
        rzv::ForkHold::leave();
    }
}

extern "C" __attribute__((visibility("default"))) void ruzuvud_clr_wait_ends(void) {
    if (rzv::t_stepped_out != 0) {
        rzv::ForkHold::enter();
        rzv::t_depth = rzv::t_stepped_out;
        rzv::t_stepped_out = 0;
    }
}
