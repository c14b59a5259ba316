// The stand-in's asynchronous masking tasks (standin/runtime/async_tasks.cpp).
//
// decompose_async() of an image masking and decompose_async() /
// improve_decomposition_async() of a masking session give a task object.
// run_async() starts a thread of its own that reads, through the raw I/O
// table, the first bytes of the Python file its session was loaded from, then
// ends after the scripted time, on cancel() or abort(), or faults; its fault
// is what wait_on_done() throws and get_error() tells.  wait_on_done() blocks
// the calling thread until the task has ended (at once for a task never
// started) and holds no lock of the stand-in meanwhile.  Releasing the task
// object's last handle ends a running task as "released" and waits for
// nothing: its thread goes on until it sees the release (after the read it is
// in, which needs the interpreter lock) and frees the task as it ends.  At
// process exit the threads still running are stopped and joined, all within
// one wait of two seconds; those that do not end by then, and those in a
// Python callback (the interpreter has finished: they never come back), are
// left to the exit, and a fork child waits for none of its parent's and
// lets go of them without touching their threads.  In a fork child a task
// that was running in the parent has ended: as cancelled, aborted or
// released when that was asked for, else faulted, naming the parent.  While a task's thread
// runs Python code (its session file's reads, the file's release) it has
// the signal mask of the program's thread that started the task; otherwise
// the mask it started with, which blocks every signal the runtime does not
// keep.
#ifndef STANDIN_TASKS_H
#define STANDIN_TASKS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/clr.h"

namespace standin::tasks {

struct TaskScript {
    std::optional<double> seconds = 0.0;  // nothing: until cancelled or aborted
    std::string fault_type;               // empty: no fault
    std::string fault_message;
    int64_t read = 0;                     // bytes of the session's file to read
    // a wait on the task runs on in the CLR side's code until the task ends,
    // as a wait that computes would, never blocking
    bool spin_waits = false;
};

// The next `count` tasks made (0: every task until the next script) follow
// `script`; then tasks end at once again.
STANDIN_API void script_tasks(const TaskScript& script, int count);

struct TaskRecord {
    uint64_t serial = 0;       // the task object's serial
    std::string end;           // empty while running; "done", "canceled", "aborted",
                               // "faulted" or "released"
    Bytes read;                // the bytes its thread read
    bool own_thread = false;   // it ran on a thread other than its starter's
    bool started = false;
    int waiting = 0;           // waits on it now, spinning or blocked
};

// The tasks made so far, oldest first: the last 100,000 (as many as the
// call logs keep).
STANDIN_API std::vector<TaskRecord> task_log();

}  // namespace standin::tasks

#endif  // STANDIN_TASKS_H
