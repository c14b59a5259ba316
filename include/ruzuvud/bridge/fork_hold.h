// The fork hold: no thread of the module's runs the CLR side's code at the
// moment of a fork.
//
// A child of fork() has the runtime's memory but only the thread that
// forked.  The real runtime's first collection in the child suspends every
// thread it believes runs managed code, and ends the process when such a
// thread is not there; a thread that held one of the runtime's own locks
// at the fork leaves the child waiting on it for ever.  The forking thread
// holds the interpreter lock, so the threads that can be inside the CLR at
// that moment are those that enter it without the lock: the calls of the
// waits (rzv_gen_unlocked_call, on the caller's thread or the waiter's),
// and the CLR side's own threads.
//
// Such a call holds a ForkHold::Inside for its duration.  The fork's
// preparation (an interpreter hook before each os.fork(), the parent's)
// closes the way in, waits, bounded, for the threads inside to leave, and
// opens it again once the fork is done in parent and child.  A thread inside
// that leaves the CLR side's code for a while without ending its call steps
// out for that while (ForkHold::Outside): a callback into Python (every
// callback entry does, as it may wait for the interpreter lock that the
// forking thread holds), and a blocking wait of the CLR side's native code,
// which says so through the two exported functions below.
//
// A thread's end is held too: a thread that called the CLR side lets the
// runtime go of its record as it ends (in the C library's ends of a thread:
// thread-local destructors, then those of the thread's keys, the runtime's
// own among them), and a child forked meanwhile could find the runtime's
// locks held.  Such a thread is noted at each call (note_caller, made by every
// call of a bound entry point: rzv::Delegate, ruzuvud/bridge/delegate.h); its
// end comes in through the way in before the runtime's key destructor and
// leaves after it, and a fork after such ends first has the runtime's
// finalizer let go of the records they left (the real runtime's records of
// ended threads are let go of by its finalizer thread, under the lock of the
// runtime's thread store).
//
// A thread of the program's may also have the CLR's frames on its stack
// while the forking thread holds the interpreter lock: one that called
// back into Python from a CLR call it made with the lock, or that let go of
// the lock inside such a call for a system call that may block.  The child
// has none of its parent's threads, but the real runtime still lists them
// and walks their frames at its collections; the C library hands those
// stacks to the child's new threads, which overwrite the frames.  (The
// threads that the module, the stand-in and the runtime start for
// themselves run on kept stacks, ruzuvud/kept_stack.h, which no new thread
// takes.)  Such a thread is exposed for that while (ForkHold::Exposed), and
// the fork waits, the interpreter lock let go of, within the same bound,
// until no thread but the forking one is exposed.  Meanwhile a thread of
// the program's that begins a CLR call waits until the fork is done (it
// would be exposed again at its next callback).
//
// A child forked while a thread was still inside or exposed (the bound
// passed) cannot
// use the runtime: every CLR call there raises a RuntimeError saying so
// (rzv::fork_refusal), and its handles are let go without calling the
// runtime.
#ifndef RUZUVUD_BRIDGE_FORK_HOLD_H
#define RUZUVUD_BRIDGE_FORK_HOLD_H

#include <atomic>

namespace rzv {

class ForkHold {
public:
    // The way in: waits while a fork is being made.  Nested holds count once.
    class Inside {
    public:
        Inside() { enter(); }
        ~Inside() { leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    };

    // A thread inside steps out for the scope (nothing on any other
    // thread), and comes back in through the way in.
    class Outside {
    public:
        Outside();
        ~Outside();
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        int m_depth = 0;
    };

    // A thread of the program's with the CLR's frames on its stack and the
    // interpreter lock not its own, for the scope (nested scopes count
    // once): a fork waits for its end.
    class Exposed {
    public:
        Exposed() { exposed_begins(); }
        ~Exposed() { exposed_ends(); }
        Exposed(const Exposed&) = delete;
        Exposed& operator=(const Exposed&) = delete;
    };

    static void exposed_begins();
    static void exposed_ends();

    // While a fork waits for the exposed threads: the program's threads'
    // new CLR calls wait for the fork (under the hold's mutex to end it).
    static void hold_calls(bool held);

    // Around the runtime's start: the threads it starts then are those a
    // fork after ends waits to see blocked.  The finalizer signals the end
    // of a wait for it before it is out of the runtime's code, so the fork
    // looks at each such thread in /proc (its call, /proc/self/task/N/
    // syscall, or, where the process may not read that, not being
    // dumpable, its state) until it is blocked in a system call.  The look
    // cannot tell which lock a thread waits on: a runtime thread blocked
    // inside the runtime's own code holding one of its locks would pass
    // it; the finalizer's wait for work, where it is seen, holds none.  The
    // start's threads are told from those before it by their numbers, so a
    // thread another library started during the start would be looked at
    // too.
    class RuntimeStart {
    public:
        RuntimeStart();
        ~RuntimeStart();
        RuntimeStart(const RuntimeStart&) = delete;
        RuntimeStart& operator=(const RuntimeStart&) = delete;

    private:
        void* m_before;
    };

    static void enter();
    static void leave();

    // On a thread about to call the CLR side: its end is held (once a
    // thread; a look at a thread-local flag after the first), and, while a
    // fork waits for the exposed threads, the call waits for the fork (a
    // look at a flag).
    static void note_caller() {
        if (!t_noted) {
            note_new_caller();
        }
        if (s_calls_wait.load(std::memory_order_relaxed)) {
            wait_for_fork();
        }
    }

    // Installs the fork hooks (once; under the interpreter lock, at import).
    // False, with an exception set, when they cannot be installed.
    static bool install();

private:
    static void note_new_caller();
    static void wait_for_fork();
    static inline std::atomic<bool> s_calls_wait{false};
    [[gnu::tls_model("initial-exec")]] static thread_local bool t_noted;
};

// In a child that cannot use the runtime: the reason (a RuntimeError's
// text); null everywhere else.
const char* fork_refusal();

// Sets the refusal's RuntimeError (under the interpreter lock), unless an
// exception is pending already.
void raise_fork_refusal();

}  // namespace rzv

// The CLR side's native code calls these (ruzuvud/clr_blocking.h) around a
// wait that blocks, on a thread that may be inside a call of the module's:
// the thread steps out of the hold for the wait (nothing on any other
// thread).
extern "C" {
void ruzuvud_clr_wait_begins(void);
void ruzuvud_clr_wait_ends(void);
}

#endif  // RUZUVUD_BRIDGE_FORK_HOLD_H
