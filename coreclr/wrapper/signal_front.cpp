// The signal front: the runtime's signal handlers and the program's, in
// one process.
//
// The runtime's start puts handlers of its own on signals, from each of
// its copies of the platform layer (the runtime's and the JIT's).  It
// keeps those it needs for its own work: the faults and traps that it
// handles itself when they happen in managed code (a null reference or a
// division by zero becomes a managed exception, a breakpoint goes to its
// debugger) and passes on to the handler they had before elsewhere, and
// SIGRTMIN, with which it interrupts a thread to suspend it for a
// collection.  Every other signal gets back the host's disposition after
// the start (HostSignals), and a handler of this library's stands in front
// of the runtime's on the kept ones (put_fronts): it tells the kernel's
// delivery of a sent signal or of a fault outside the runtime's code from
// the runtime's own, and gives the first to the program's disposition as
// the kernel would, on the stack the kernel would give it.
#include "signal_front.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ruzuvud/thread_signals.h"

namespace coreclr_wrap {

namespace {

using ruzuvud::runtime_keeps;

bool changed(const struct sigaction& a, const struct sigaction& b) {
    if (a.sa_flags != b.sa_flags ||
        reinterpret_cast<void*>(a.sa_handler) != reinterpret_cast<void*>(b.sa_handler)) {
        return true;
    }
    for (int s = 1; s < NSIG; ++s) {
        if (::sigismember(&a.sa_mask, s) != ::sigismember(&b.sa_mask, s)) {
            return true;
        }
    }
    return false;
}

}  // namespace

HostSignals::HostSignals() {
    for (int s = 1; s < NSIG; ++s) {
        m_known[s] = ::sigaction(s, nullptr, &m_actions[s]) == 0;
    }
}

const struct sigaction* HostSignals::action(int signal_number) const {
    return m_known[signal_number] ? &m_actions[signal_number] : nullptr;
}

// Every other signal whose disposition the runtime's start changed gets
// back the host's.  The runtime takes SIGTERM for a request to end the
// process, which it writes to a pipe for a thread of its own that then
// exits with 0 (skipping the host's own end): a child of fork() shares that
// pipe and so ended its parent.  It takes SIGINT and SIGQUIT for the
// process's end and sends them again, to the process it started in (a
// SIGQUIT to a fork child ended the parent), and ignores SIGPIPE again with
// flags of its own.
void HostSignals::give_back() const {
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (m_known[s] && !runtime_keeps(s) && ::sigaction(s, nullptr, &now) == 0 &&
            changed(m_actions[s], now)) {
            ::sigaction(s, &m_actions[s], nullptr);
        }
    }
}

namespace {

// A kept signal that the process was sent (kill, sigqueue, tgkill: a code
// of zero or below) is no fault of the runtime's: its handler would take a
// SIGSEGV, SIGFPE, SIGILL or SIGTRAP for a fault outside managed code,
// give it to the disposition it saw at its start and remove itself, and so
// swallow it (it would not come again), and it takes every SIGRTMIN for its
// own.  A handler of this library's stands in front of the runtime's for
// the six: a sent signal (for SIGRTMIN, anything but the signal a thread of
// this process sends another, which is the runtime's; one that the program
// sends to a thread of its own comes the same way and cannot be told from
// it) goes to the
// disposition the program had before the start, exactly as the kernel
// would give it; a fault goes to the runtime's handler, which keeps its
// own (a null reference in managed code becomes its CLR exception) and
// gives the rest to the program's disposition.
struct KeptSignal {
    struct sigaction host {};      // the program's disposition before the start
    struct sigaction runtime {};   // the runtime's handler
};

KeptSignal g_kept[NSIG];

bool was_sent(int signal_number, const siginfo_t* info) {
    if (signal_number == SIGRTMIN) {
        return !(info->si_code == SI_TKILL && info->si_pid == ::getpid());
    }
    return info->si_code <= 0;
}

// The interrupted code's instruction and stack pointers, read from the
// context the kernel saved; zero where not known.
struct Interrupted {
    std::uintptr_t ip = 0;
    std::uintptr_t sp = 0;
};

Interrupted interrupted(const void* context) {
    Interrupted at;
#if defined(__x86_64__)
    const auto& registers = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    at.ip = static_cast<std::uintptr_t>(registers[REG_RIP]);
    at.sp = static_cast<std::uintptr_t>(registers[REG_RSP]);
#elif defined(__aarch64__)
    const auto& registers = static_cast<const ucontext_t*>(context)->uc_mcontext;
    at.ip = static_cast<std::uintptr_t>(registers.pc);
    at.sp = static_cast<std::uintptr_t>(registers.sp);
#else
    (void)context;
#endif
    return at;
}

struct HandlerCall {
    const struct sigaction* action;
    int signal_number;
    siginfo_t* info;
    void* context;
};

void call_handler(const HandlerCall& call) {
    if ((call.action->sa_flags & SA_SIGINFO) != 0) {
        call.action->sa_sigaction(call.signal_number, call.info, call.context);
    } else {
        call.action->sa_handler(call.signal_number);
    }
}

void call_handler_at(const void* call) {
    call_handler(*static_cast<const HandlerCall*>(call));
}

}  // namespace

// Calls fn(arg) with the stack pointer at `top` (16-byte aligned), and
// comes back to the caller's stack.
extern "C" __attribute__((visibility("hidden"))) void coreclr_wrap_call_on_stack(
    std::uintptr_t top, void (*fn)(const void*), const void* arg);
#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
    .hidden coreclr_wrap_call_on_stack
    .type coreclr_wrap_call_on_stack, @function
coreclr_wrap_call_on_stack:
    pushq %rbp
    movq %rsp, %rbp
    movq %rdi, %rsp
    movq %rdx, %rdi
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    ret
    .size coreclr_wrap_call_on_stack, .-coreclr_wrap_call_on_stack
)");
#elif defined(__aarch64__)
asm(R"(
    .text
    .p2align 4
    .hidden coreclr_wrap_call_on_stack
    .type coreclr_wrap_call_on_stack, %function
coreclr_wrap_call_on_stack:
    stp x29, x30, [sp, #-16]!
    mov x29, sp
    mov sp, x0
    mov x0, x2
    blr x1
    mov sp, x29
    ldp x29, x30, [sp], #16
    ret
    .size coreclr_wrap_call_on_stack, .-coreclr_wrap_call_on_stack
)");
#endif

namespace {

// Calls the handler on the stack the kernel would have given it.  The
// front runs on the thread's alternate signal stack, where the runtime has
// one (its handlers ask for it); a handler without SA_ONSTACK runs on the
// interrupted code's stack, below its red zone, as the kernel would run it
// (a sanitizer's report, for one, needs more room than an alternate stack
// has).
void call_handler_on_its_stack(const HandlerCall& call) {
    stack_t alternate {};
    const std::uintptr_t sp = interrupted(call.context).sp;
    if ((call.action->sa_flags & SA_ONSTACK) != 0 || sp == 0 ||
        ::sigaltstack(nullptr, &alternate) != 0 || (alternate.ss_flags & SS_ONSTACK) == 0) {
        call_handler(call);
        return;
    }
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr std::uintptr_t k_red_zone = 128;
    coreclr_wrap_call_on_stack((sp - k_red_zone) & ~static_cast<std::uintptr_t>(15),
                               &call_handler_at, &call);
#else
    call_handler(call);
#endif
}

// The kernel's delivery of `signal_number` to the disposition `action`.
void deliver(int signal_number, const struct sigaction& action, siginfo_t* info, void* context) {
    const bool with_info = (action.sa_flags & SA_SIGINFO) != 0;
    const void* handler = with_info ? reinterpret_cast<void*>(action.sa_sigaction)
                                    : reinterpret_cast<void*>(action.sa_handler);
    if (handler == reinterpret_cast<void*>(SIG_IGN)) {
        return;
    }
    if (handler == reinterpret_cast<void*>(SIG_DFL)) {
        // The default action of each of the six ends the process: it is
        // taken again under the default disposition, at once.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigemptyset(&dfl.sa_mask);
        struct sigaction ours {};
        ::sigaction(signal_number, &dfl, &ours);
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, signal_number);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal_number);
        // (a debugger that let it go on): ours is back in front
        ::sigaction(signal_number, &ours, nullptr);
        return;
    }
    // The handler runs with the mask the kernel would give it: the
    // interrupted code's, its own and (without SA_NODEFER) the signal.
    sigset_t mask = static_cast<ucontext_t*>(context)->uc_sigmask;
    for (int s = 1; s < NSIG; ++s) {
        if (::sigismember(&action.sa_mask, s) == 1) {
            ::sigaddset(&mask, s);
        }
    }
    if ((action.sa_flags & SA_NODEFER) == 0) {
        ::sigaddset(&mask, signal_number);
    } else {
        ::sigdelset(&mask, signal_number);
    }
    sigset_t saved;
    ::pthread_sigmask(SIG_SETMASK, &mask, &saved);
    call_handler_on_its_stack(HandlerCall{&action, signal_number, info, context});
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// The runtime library's loaded object: a fault in its own code may be one
// it handles (its helpers that managed code calls).
const void* g_runtime_object = nullptr;

// The loaded ELF object that holds `address`, or null: found without the
// loader's lock where the C library can (glibc 2.35 on), as a signal
// handler may.
const void* object_holding(const void* address) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
    struct dl_find_object found;
    return ::_dl_find_object(const_cast<void*>(address), &found) == 0 ? found.dlfo_link_map
                                                                       : nullptr;
#else
    Dl_info in{};
    return ::dladdr(address, &in) != 0 ? in.dli_fbase : nullptr;
#endif
}

// Whether a fault happened in code of a loaded ELF object other than the
// runtime's (the interpreter, an extension module, a C library): never in
// managed code, which the runtime compiles to memory of its own or maps
// from its PE images.  The runtime's handler would give it to the
// program's disposition, but in a thread it does not know it takes it for
// a stack overflow of its own and aborts.  (With a C library before 2.35
// the look-up is dladdr's, which takes the loader's lock, recursively: a
// fault is the end of the process or of that code.)
bool fault_outside_runtime(int signal_number, const void* context) {
    if (signal_number == SIGRTMIN) {
        return false;
    }
    const void* ip = reinterpret_cast<const void*>(interrupted(context).ip);
    if (ip == nullptr) {
        return false;
    }
    const void* object = object_holding(ip);
    return object != nullptr && object != g_runtime_object;
}

// Not instrumented by the address sanitizer: the runtime's handler may
// leave by a frame of its own, and an instrumented frame that is left so
// keeps its stack's guard zones marked, which the next handler on that
// signal stack (the runtime's, copying its context) then trips over.
__attribute__((no_sanitize("address")))
void kept_signal_front(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    KeptSignal& kept = g_kept[signal_number];
    const bool sent = was_sent(signal_number, info);
    if (sent || fault_outside_runtime(signal_number, context)) {
        struct sigaction host = kept.host;
        if ((host.sa_flags & SA_RESETHAND) != 0) {
            // a handler for once: the kernel gives the next signal the default
            kept.host.sa_handler = SIG_DFL;
            kept.host.sa_flags &= ~(SA_SIGINFO | SA_RESETHAND);
        }
        if (!sent && host.sa_handler == SIG_IGN) {
            // as the kernel takes a fault that is ignored (the handler's
            // field is one, with SA_SIGINFO or without)
            host.sa_handler = SIG_DFL;
            host.sa_flags &= ~SA_SIGINFO;
        }
        deliver(signal_number, host, info, context);
        errno = saved_errno;
        return;
    }
    errno = saved_errno;
    // The front has the runtime's flags and mask, so that the runtime's
    // handler runs as the kernel would run it; it may leave by a frame of
    // its own, not through this one.
    kept.runtime.sa_sigaction(signal_number, info, context);
}

}  // namespace

void put_fronts(const HostSignals& host, const void* runtime_code) {
    g_runtime_object = object_holding(runtime_code);
    for (int s = 1; s < NSIG; ++s) {
        KeptSignal& kept = g_kept[s];
        const struct sigaction* before = host.action(s);
        struct sigaction now {};
        if (!runtime_keeps(s) || before == nullptr || ::sigaction(s, nullptr, &now) != 0 ||
            (now.sa_flags & SA_SIGINFO) == 0 ||
            reinterpret_cast<void*>(now.sa_sigaction) == reinterpret_cast<void*>(before->sa_sigaction)) {
            continue;  // not kept, or left without a handler of the runtime's
        }
        kept.host = *before;
        kept.runtime = now;
        struct sigaction front = now;
        front.sa_sigaction = &kept_signal_front;
        ::sigaction(s, &front, nullptr);
    }
}

}  // namespace coreclr_wrap
