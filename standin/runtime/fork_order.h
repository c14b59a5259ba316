// The stand-in's locks that a fork holds, in one order (fork_order.cpp).
//
// A fork's child has only the thread that forked: a lock that another
// thread held at the fork would stay taken there for ever.  So every lock
// that a call may hold while another thread forks is taken before the fork,
// in the order of fork_order.cpp's table, and given back (or made anew)
// after it, in the parent and in the child.  Each guarded state gives its
// three steps here; a lock added to the stand-in goes into that table, at
// its place in the nesting of the locks (outermost first).
#ifndef STANDIN_RUNTIME_FORK_ORDER_H
#define STANDIN_RUNTIME_FORK_ORDER_H

namespace standin {
namespace fork_order {

// One guarded state's steps at a fork.
struct Actor {
    void (*before)();  // takes its lock
    void (*parent)();  // gives it back
    void (*child)();   // gives it back or makes it anew, and what it guards
};

}  // namespace fork_order

// Each makes its state (if it is not made yet) and gives its steps.
namespace tasks {
fork_order::Actor workers_at_fork();   // the CLR threads that run tasks
fork_order::Actor registry_at_fork();  // the scripts, the log and the live tasks
}  // namespace tasks
namespace gen {
fork_order::Actor values_at_fork();  // the generated classes' state (values.cpp)
}  // namespace gen
namespace rt {
fork_order::Actor state_at_fork();  // the runtime's state (state.h)
}  // namespace rt

}  // namespace standin

#endif
