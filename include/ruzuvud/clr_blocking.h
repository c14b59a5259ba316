// What the CLR side's native code may call of the module's around a call
// of its own that blocks (a wait on a task, an open that waits for the
// other end of a pipe).  The module exports these functions by these
// names; the CLR side finds them in the module that handed it the static
// callback tables, and goes without them where it finds none.
//
// - ruzuvud_clr_wait_begins() / ruzuvud_clr_wait_ends(): a thread that
//   may be inside a wait of the module's (one made with the interpreter
//   lock released) blocks in native code meanwhile, running none of the
//   CLR's: a fork need not wait for it (ruzuvud/bridge/fork_hold.h).
// - ruzuvud_clr_runs_handlers(): a thread that holds the interpreter lock,
//   about to make a system call that may block, runs the handlers of the
//   signals that came meanwhile (while it encoded, say), as the interpreter
//   runs them between its steps: -1 where one raised, its exception pending
//   and kept as takes_back keeps it; 0 otherwise, and nothing on a thread
//   that does not hold the lock.
// - ruzuvud_clr_lets_go() / ruzuvud_clr_takes_back(state, interrupted): a
//   thread that holds the interpreter lock lets go of it for a system call
//   that may block, as the interpreter's own open() does, and takes it back
//   after.  `interrupted`: the call was cut short by a signal (EINTR); the
//   handlers of the signals that came run then, and a handler that raised
//   makes it answer -1, its exception pending and kept as a failed
//   callback's (the CLR side reports it as after a failed callback: the
//   CLR call ends with that exception itself, whatever its type).  0
//   otherwise; nothing on a thread that did not hold the lock (state null).
#ifndef RUZUVUD_CLR_BLOCKING_H
#define RUZUVUD_CLR_BLOCKING_H

#define RUZUVUD_CLR_WAIT_BEGINS "ruzuvud_clr_wait_begins"
#define RUZUVUD_CLR_WAIT_ENDS "ruzuvud_clr_wait_ends"
#define RUZUVUD_CLR_LETS_GO "ruzuvud_clr_lets_go"
#define RUZUVUD_CLR_TAKES_BACK "ruzuvud_clr_takes_back"
#define RUZUVUD_CLR_RUNS_HANDLERS "ruzuvud_clr_runs_handlers"

extern "C" {
typedef void (*ruzuvud_clr_wait_mark_fn)(void);
typedef void* (*ruzuvud_clr_lets_go_fn)(void);
typedef int (*ruzuvud_clr_takes_back_fn)(void* state, int interrupted);
typedef int (*ruzuvud_clr_runs_handlers_fn)(void);
}

#endif  // RUZUVUD_CLR_BLOCKING_H
