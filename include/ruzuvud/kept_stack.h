// Threads on kept stacks: the threads that the module and the stand-in
// start for themselves and keep (the waiters of the blocking calls, the
// threads that run the asynchronous tasks), each on a stack mapped for it
// alone and never unmapped.
//
// Such a thread may be in the runtime's code at the moment of a fork (a task
// that runs, a wait blocked in the CLR side's native code, a kept thread
// parked under the frames of the CLR's call that started it).  The child
// has none of its parent's threads, but the real runtime still lists them,
// and its collections walk their frames on their stacks.  The C library
// hands the stacks it made for its threads to the child's new threads (it
// takes them back into its cache at a fork, and may unmap them), which
// would overwrite those frames; a stack the thread was given is left where
// it is, untouched, in the child as in the parent.
#ifndef RUZUVUD_KEPT_STACK_H
#define RUZUVUD_KEPT_STACK_H

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ruzuvud {

// The room of a kept thread's stack: the C library's usual default, taken
// from the system only as it is used.
constexpr std::size_t k_kept_stack_size = std::size_t(8) << 20;

// Makes a thread that runs fn(arg) on a stack of its own of `size` bytes,
// with a guard page below it, as pthread_create makes one (`detach_state`
// its PTHREAD_CREATE_JOINABLE or _DETACHED): 0, or the error number of
// what failed (nothing is started then, nor kept).  The stack is never
// unmapped: the thread is one that is kept for the process's life, or whose
// stack a fork child's runtime may still read.  The new thread takes the
// caller's signal mask (ruzuvud/thread_signals.h).
inline int create_on_kept_stack(pthread_t* thread, int detach_state, std::size_t size,
                                void* (*fn)(void*), void* arg) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t guard = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    size = (size + guard - 1) / guard * guard;
    void* const base = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
        return errno;
    }
    int rc = ::mprotect(base, guard, PROT_NONE) == 0 ? 0 : errno;
    pthread_attr_t attributes;
    if (rc == 0) {
        rc = ::pthread_attr_init(&attributes);
    }
    if (rc == 0) {
        rc = ::pthread_attr_setdetachstate(&attributes, detach_state);
        if (rc == 0) {
            rc = ::pthread_attr_setstack(&attributes, static_cast<char*>(base) + guard, size);
        }
        if (rc == 0) {
            rc = ::pthread_create(thread, &attributes, fn, arg);
        }
        ::pthread_attr_destroy(&attributes);
    }
    if (rc != 0) {
        ::munmap(base, guard + size);
    }
    return rc;
}

// A detached thread on a kept stack (create_on_kept_stack).
inline int start_on_kept_stack(void* (*fn)(void*), void* arg,
                               std::size_t size = k_kept_stack_size) {
    pthread_t thread;
    return create_on_kept_stack(&thread, PTHREAD_CREATE_DETACHED, size, fn, arg);
}

}  // namespace ruzuvud

#endif
