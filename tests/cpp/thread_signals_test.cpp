// Scoped signal masks: the mask a scope sets is the thread's inside it, a
// thread started there inherits it, and the mask the thread had comes back
// at the scope's end.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "ruzuvud/thread_signals.h"

namespace {

// The signals blocked in the calling thread.
std::vector<int> blocked_now() {
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    std::vector<int> out;
    for (int s = 1; s < NSIG; ++s) {
        if (::sigismember(&now, s) == 1) {
            out.push_back(s);
        }
    }
    return out;
}

sigset_t set_of(std::initializer_list<int> signals) {
    sigset_t set;
    ::sigemptyset(&set);
    for (int s : signals) {
        ::sigaddset(&set, s);
    }
    return set;
}

// Gives the thread the mask of `signals` for the test, and its own back.
class MaskOf {
public:
    explicit MaskOf(std::initializer_list<int> signals) {
        const sigset_t set = set_of(signals);
        ::pthread_sigmask(SIG_SETMASK, &set, &m_saved);
    }
    ~MaskOf() { ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }

private:
    sigset_t m_saved;
};

TEST(ScopedSignalMask, SetsTheMaskForTheScopeAndGivesBackTheOneBefore) {
    // from a thread that blocks SIGUSR2
    const struct {
        const char* what;
        int how;
        sigset_t set;
        std::vector<int> inside;
    } cases[] = {
        {"block", SIG_BLOCK, set_of({SIGUSR1, SIGTERM}), {SIGUSR1, SIGUSR2, SIGTERM}},
        {"set", SIG_SETMASK, set_of({SIGUSR1, SIGTERM}), {SIGUSR1, SIGTERM}},
        {"unblock", SIG_UNBLOCK, set_of({SIGUSR2}), {}},
    };
    for (const auto& c : cases) {
        const MaskOf start{SIGUSR2};
        {
            const ruzuvud::ScopedSignalMask mask(c.how, c.set);
            EXPECT_EQ(blocked_now(), c.inside) << c.what;
        }
        EXPECT_EQ(blocked_now(), std::vector<int>{SIGUSR2}) << c.what;
    }
}

TEST(ThreadStartMask, AThreadStartedInTheScopeBlocksAllButTheRuntimesOwn) {
    const MaskOf start{SIGUSR2};
    std::vector<int> started;
    {
        const ruzuvud::ThreadStartMask mask;
        std::thread([&] { started = blocked_now(); }).join();
    }
    // the system blocks neither SIGKILL nor SIGSTOP, nor the C library's own
    // signals below SIGRTMIN
    const auto blockable = [](int s) { return s != SIGKILL && s != SIGSTOP && (s < 32 || s >= SIGRTMIN); };
    // the faults and traps, and the runtime's suspending signal, stay open
    const std::vector<int> open = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGRTMIN};
    std::vector<int> expected, seen;
    for (int s = 1; s < NSIG; ++s) {
        if (blockable(s) && std::find(open.begin(), open.end(), s) == open.end()) {
            expected.push_back(s);
        }
    }
    for (int s : started) {
        if (blockable(s)) {
            seen.push_back(s);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(blocked_now(), std::vector<int>{SIGUSR2});
}

}  // namespace
