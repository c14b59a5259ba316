// The wrapper library's signals around the runtime's start: the host's
// dispositions, read before the start and given back after it, and the
// front handler that stands before the runtime's on the signals it keeps
// (signal_front.cpp says how each signal is told apart).
#ifndef CORECLR_WRAP_SIGNAL_FRONT_H
#define CORECLR_WRAP_SIGNAL_FRONT_H

#include <signal.h>

namespace coreclr_wrap {

// Every signal's disposition when it is made (before the runtime's start).
class HostSignals {
public:
    HostSignals();

    // The disposition read for `signal_number`; null where none was read.
    const struct sigaction* action(int signal_number) const;

    // Gives back every disposition that the start changed, but those of
    // the signals the runtime keeps.
    void give_back() const;

private:
    struct sigaction m_actions[NSIG] {};
    bool m_known[NSIG] {};
};

// Puts the front handler before the runtime's handler of each kept signal
// that the runtime's start took (once a process: the runtime starts once);
// `host` holds the dispositions from before, and `runtime_code` is an
// address in the runtime library's code.
void put_fronts(const HostSignals& host, const void* runtime_code);

}  // namespace coreclr_wrap

#endif
