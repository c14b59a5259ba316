// The stand-in runtime's registration at a fork (fork_order.h): its four
// locks taken in one order before the fork, given back or made anew after
// it.  It is one of four registrations of the process's, in three
// libraries: the module's fork hold and its waits (bridge/fork_hold.cpp,
// bridge/waits.cpp), this one, and the assembly's noted folders and the
// PNG placing thread's `forsaken` (standin/roads/); docs/internals.md's "At
// a fork" lists every actor in the order it runs.
#include "fork_order.h"

#include <pthread.h>

#include <cstddef>
#include <cstring>

namespace standin::fork_order {

namespace {

// The locks as the code nests them, outermost first.  No two of these are
// held at once today; the order is that in which a layer calls the one
// below it: the tasks (a task's code makes objects and reads the
// generated classes' state), the generated classes (which define their
// types in the runtime), the runtime itself.
constexpr std::size_t k_actors = 4;
Actor g_order[k_actors];

void before() {
    for (const Actor& actor : g_order) {
        actor.before();
    }
}

// After the fork, innermost first, as locks are given back.
void parent() {
    for (std::size_t i = k_actors; i-- > 0;) {
        g_order[i].parent();
    }
}

void child() {
    for (std::size_t i = k_actors; i-- > 0;) {
        g_order[i].child();
    }
}

// Registered, and each state made, when the library is loaded: before any
// thread can hold one of the locks.
const bool k_registered = [] {
    const Actor order[k_actors] = {
        tasks::workers_at_fork(),
        tasks::registry_at_fork(),
        gen::values_at_fork(),
        rt::state_at_fork(),
    };
    std::memcpy(g_order, order, sizeof order);
    ::pthread_atfork(&before, &parent, &child);
    return true;
}();

}  // namespace

}  // namespace standin::fork_order
