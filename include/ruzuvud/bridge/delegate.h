// A slot for one entry point of the CLR side (a delegate bound through the
// host), and the one way the module calls it.
//
// Every call notes the calling thread for the fork hold first
// (ForkHold::note_caller: a look at a thread-local flag after the thread's
// first call), so that the end of any thread that ever ran the CLR side's
// code is held, whichever binding it called through.  The binding tables
// take the address of a Delegate only (its slot()), never that of a plain
// function pointer.
#ifndef RUZUVUD_BRIDGE_DELEGATE_H
#define RUZUVUD_BRIDGE_DELEGATE_H

#include "ruzuvud/bridge/fork_hold.h"

namespace rzv {

template <class Fn>
class Delegate;

template <class R, class... A>
class Delegate<R (*)(A...)> {
public:
    using Fn = R (*)(A...);

    R operator()(A... a) const {
        ForkHold::note_caller();
        return m_fn(a...);
    }

    explicit operator bool() const { return m_fn != nullptr; }

    // Where the host writes the bound entry point.
    void** slot() { return reinterpret_cast<void**>(&m_fn); }

private:
    Fn m_fn = nullptr;
};

}  // namespace rzv

#endif  // RUZUVUD_BRIDGE_DELEGATE_H
