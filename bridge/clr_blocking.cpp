// The interpreter lock let go of for a system call of the CLR side's that
// may block (ruzuvud/clr_blocking.h): an open of a pipe that waits for its
// other end, say, made in a call that holds the lock.  Other threads run
// meanwhile, one of them the other end perhaps, and a signal that came
// before the call, or cuts it short, has its handler run, as around the
// interpreter's own open().
#include "ruzuvud/clr_blocking.h"

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/fork_hold.h"
#include "ruzuvud/pycompat.h"

extern "C" __attribute__((visibility("default"))) void* ruzuvud_clr_lets_go(void) {
    if (!Py_IsInitialized() || PyGILState_Check() == 0) {
        return nullptr;
    }
    // inside a CLR call, with the lock no longer its own (fork_hold.h)
    rzv::ForkHold::exposed_begins();
    return PyEval_SaveThread();
}

extern "C" __attribute__((visibility("default"))) int ruzuvud_clr_takes_back(void* state,
                                                                            int interrupted) {
    if (state == nullptr) {
        return 0;
    }
    PyEval_RestoreThread(static_cast<PyThreadState*>(state));
    rzv::ForkHold::exposed_ends();
    if (interrupted != 0 && PyErr_CheckSignals() != 0) {
        // the CLR side ends its call as after a failed callback, and the
        // call comes out with this exception itself
        fn_note_handler_failure();
        return -1;
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) int ruzuvud_clr_runs_handlers(void) {
    if (!Py_IsInitialized() || PyGILState_Check() == 0) {
        return 0;
    }
    if (PyErr_CheckSignals() != 0) {
        fn_note_handler_failure();
        return -1;
    }
    return 0;
}
