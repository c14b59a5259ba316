// The signal mask of the threads the runtime side and the module start for
// themselves (the threads of the asynchronous tasks, the module's waiters
// of a blocking call): every signal but the faults and
// traps, which cannot wait and which the real runtime handles itself in
// managed code, and SIGRTMIN, with which the real runtime suspends a thread
// for a collection.  A signal that the program blocks in its own threads
// is then taken by none of these and stays pending for the program, as it
// would without the module (a server that blocks SIGTERM and takes it with
// sigwait).
//
// A thread inherits the mask of the thread that starts it: a starter holds
// a ThreadStartMask while it starts the thread, and gets its own mask back
// at the end of the scope.
#ifndef RUZUVUD_THREAD_SIGNALS_H
#define RUZUVUD_THREAD_SIGNALS_H

#include <pthread.h>
#include <signal.h>

namespace ruzuvud {

// The signals the real runtime takes for itself: the faults and traps,
// and SIGRTMIN.
inline bool runtime_keeps(int signal_number) {
    switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
        return true;
    default:
        return signal_number == SIGRTMIN;
    }
}

// A thread's signal mask changed for a scope (pthread_sigmask's `how` with
// `set`), and given back as it was at the scope's end.
class ScopedSignalMask {
public:
    ScopedSignalMask(int how, const sigset_t& set) {
        m_restore = ::pthread_sigmask(how, &set, &m_saved) == 0;
    }
    ~ScopedSignalMask() {
        if (m_restore) {
            ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
        }
    }
    ScopedSignalMask(const ScopedSignalMask&) = delete;
    ScopedSignalMask& operator=(const ScopedSignalMask&) = delete;

private:
    sigset_t m_saved {};
    bool m_restore = false;
};

// Every signal but those the runtime keeps.
inline sigset_t all_but_runtime_signals() {
    sigset_t blocked;
    ::sigfillset(&blocked);
    for (int s = 1; s < NSIG; ++s) {
        if (runtime_keeps(s)) {
            ::sigdelset(&blocked, s);
        }
    }
    return blocked;
}

class ThreadStartMask : public ScopedSignalMask {
public:
    ThreadStartMask() : ScopedSignalMask(SIG_BLOCK, all_but_runtime_signals()) {}
};

}  // namespace ruzuvud

#endif
