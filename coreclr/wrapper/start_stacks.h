// The stacks of the threads that the runtime starts at its start (its
// platform layer's worker, the finalizer, the debugger's two): kept stacks
// of their own (ruzuvud/kept_stack.h), in place of the C library's.
//
// The finalizer waits for its work under the frames of the runtime's
// managed-thread base, which a fork child's collection walks on its stack.
// The C library would hand that stack to one of the child's new threads,
// which overwrites the frames (the collection then aborts the process);
// a kept stack stays as it was.  The runtime makes its threads through its
// own import of pthread_create, so for the scope of its start that import
// is pointed at a maker of threads on kept stacks, and back again after.
#ifndef COREHOST_WRAP_START_STACKS_H
#define COREHOST_WRAP_START_STACKS_H

namespace coreclr_wrap {

class KeptStartStacks {
public:
    // `library`: the runtime's dlopen handle.  Nothing where its import
    // cannot be found (the runtime then starts its threads as before).
    explicit KeptStartStacks(void* library);
    ~KeptStartStacks();
    KeptStartStacks(const KeptStartStacks&) = delete;
    KeptStartStacks& operator=(const KeptStartStacks&) = delete;

private:
    void** m_slots[4] = {};
    void* m_saved[4] = {};
    int m_count = 0;
};

}  // namespace coreclr_wrap

#endif
