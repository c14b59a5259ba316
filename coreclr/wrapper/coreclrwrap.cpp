// The CoreCLR wrapper library over the real runtime:
// libquarel.embed.coreclrwrap.so, and its debug twin
// libquarel.embed.coreclrwrap.debug.so (the same source).  It lies beside
// the runtime's libcoreclr.so in the runtime folder netcore<major>.<minor>.
//
// It exports the five entry points of the wrapper library contract and
// does not link the runtime: coreclr_wrap_load dlopens it and resolves the
// hosting calls coreclr_initialize, coreclr_create_delegate and
// coreclr_shutdown_2, which every runtime from 2.0 on keeps.  Beside them
// it exports coreclr_wrap_runtime_files, which names the runtime's own
// files that the host checks before the start.
//
// The runtime's host handle and AppDomain id live in the copy of this
// library that loaded the runtime.  A copy that did not (a family sibling
// hosted first through the other twin, or through a copy in a folder of its
// own) finds that copy among the loaded objects and forwards to it; a copy
// in a process without a runtime answers that none is there.
//
// Globalization: the runtime looks only for the ICU versions it knows and,
// finding none, ends the process.  Before it starts, this library makes
// sure that it will find one: a CLR_ICU_VERSION_OVERRIDE that the caller
// set must name an ICU that loads; without it, the newest ICU installed
// (libicuuc.so.<major>.<minor> with its libicui18n twin) is named in it.
// When there is none, coreclr_wrap_initialize refuses with the runtime's
// "file not found" code and says why on stderr, instead of the runtime's
// abort.  (The runtime's invariant mode, which needs no ICU, is a start-up
// property, "System.Globalization.Invariant", that the host does not pass;
// the 2.0 runtime does not read DOTNET_SYSTEM_GLOBALIZATION_INVARIANT.)
//
// Signals: a program that hosts the runtime takes every signal as it would
// without it (see "signals" below).  The runtime's threads block every
// signal but those it keeps for itself, so that a signal the program
// blocks stays pending for it; the runtime's start gives back the other
// dispositions it changed; and a kept signal that was sent to the process
// rather than raised by a fault goes to the program's disposition.
//
// Entries in place of methods: once coreclr_wrap_create_delegate has bound
// a method, it asks the wrapper assembly for a native entry that does the
// method's work without crossing into the runtime (the assembly's
// Quarel.WrpGen.Interop.Direct.Entry(class, method), bound once an
// assembly; an assembly without it names none), and gives the caller that
// entry in place of the method when the assembly names one.
#include <dlfcn.h>
#include <dirent.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ruzuvud/thread_signals.h"

#define WRAP_API extern "C" __attribute__((visibility("default")))

namespace {

// Result codes of the wrapper library itself, as HRESULTs of the runtime's
// hosting family: no runtime loaded (HOST_E_CLRNOTAVAILABLE), a call out of
// order (HOST_E_INVALIDOPERATION), no usable ICU (the runtime's "file not
// found").  Every other failure code is the runtime's own.
constexpr int k_e_not_loaded = static_cast<int>(0x80131023u);
constexpr int k_e_invalid_operation = static_cast<int>(0x80131022u);
constexpr int k_e_no_icu = static_cast<int>(0x80070002u);
constexpr int k_e_pointer = static_cast<int>(0x80004003u);

const char k_icu_variable[] = "CLR_ICU_VERSION_OVERRIDE";
const char k_wrap_prefix[] = "libquarel.embed.coreclrwrap";

using initialize_fn = int (*)(const char* exe_path, const char* app_domain_name,
                              int property_count, const char** keys, const char** values,
                              void** host_handle, unsigned int* domain_id);
using create_delegate_fn = int (*)(void* host_handle, unsigned int domain_id,
                                   const char* assembly, const char* type_name,
                                   const char* method_name, void** delegate);
using shutdown_2_fn = int (*)(void* host_handle, unsigned int domain_id, int* exit_code);

struct Runtime {
    void* library = nullptr;
    initialize_fn initialize = nullptr;
    create_delegate_fn create_delegate = nullptr;
    shutdown_2_fn shutdown = nullptr;
    void* host = nullptr;
    unsigned int domain = 0;
    bool started = false;     // coreclr_initialize succeeded
    bool shut_down = false;   // coreclr_shutdown_2 was called
};

std::mutex g_mutex;
Runtime g_runtime;
// The process that started the runtime.  A child of fork() has the
// runtime's memory but none of its threads.
std::atomic<pid_t> g_started_by{0};
// Set while this copy asks another one, so that two copies that both lack
// a runtime do not ask each other for ever, and so that a question asked
// back while this copy holds its lock is answered without it.
thread_local bool t_forwarding = false;

// ---- the copy that hosts -------------------------------------------------

struct Peer {
    using is_domain_initialized_fn = int (*)();
    using create_delegate_fn = int (*)(const char*, const char*, const char*, void**);
    using shutdown_fn = int (*)();
    void* handle = nullptr;
    is_domain_initialized_fn is_domain_initialized = nullptr;
    create_delegate_fn create_delegate = nullptr;
    shutdown_fn shutdown = nullptr;
};

struct PeerSearch {
    const void* own_base;
    std::vector<std::string> paths;
};

int collect_peer(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<PeerSearch*>(data);
    const char* path = info->dlpi_name;
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    if (std::strncmp(base, k_wrap_prefix, sizeof k_wrap_prefix - 1) != 0 ||
        reinterpret_cast<const void*>(info->dlpi_addr) == search->own_base) {
        return 0;
    }
    search->paths.emplace_back(path);
    return 0;
}

// Another loaded copy of this library whose AppDomain exists; false when
// none has one.  The caller holds t_forwarding.
bool find_hosting_peer(Peer& peer) {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&collect_peer), &self) == 0) {
        return false;
    }
    PeerSearch search{self.dli_fbase, {}};
    ::dl_iterate_phdr(collect_peer, &search);
    for (const std::string& path : search.paths) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) {
            continue;
        }
        Peer p;
        p.handle = handle;
        p.is_domain_initialized = reinterpret_cast<Peer::is_domain_initialized_fn>(
            ::dlsym(handle, "coreclr_wrap_is_domain_initialized"));
        p.create_delegate = reinterpret_cast<Peer::create_delegate_fn>(
            ::dlsym(handle, "coreclr_wrap_create_delegate"));
        p.shutdown = reinterpret_cast<Peer::shutdown_fn>(::dlsym(handle, "coreclr_wrap_shutdown"));
        if (p.is_domain_initialized != nullptr && p.create_delegate != nullptr &&
            p.shutdown != nullptr && p.is_domain_initialized() != 0) {
            peer = p;
            return true;  // its handle stays open: the copy is never unloaded
        }
        ::dlclose(handle);
    }
    return false;
}

// Runs `with_peer` on the copy that hosts, or answers `none`.
template <typename Fn>
int forward(Fn with_peer, int none) {
    if (t_forwarding) {
        return none;
    }
    t_forwarding = true;
    Peer peer;
    const int result = find_hosting_peer(peer) ? with_peer(peer) : none;
    t_forwarding = false;
    return result;
}

// ---- ICU -----------------------------------------------------------------

bool loads(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

// Whether both ICU libraries of version `version` ("72.1", "72") load.
bool icu_loads(const std::string& version) {
    return loads("libicuuc.so." + version) && loads("libicui18n.so." + version);
}

// "<major>.<minor>" of a file name libicuuc.so.<major>.<minor>, or empty.
std::string icu_version_of(const char* file) {
    static const char prefix[] = "libicuuc.so.";
    if (std::strncmp(file, prefix, sizeof prefix - 1) != 0) {
        return std::string();
    }
    const char* v = file + sizeof prefix - 1;
    const char* p = v;
    int dots = 0;
    while (*p != '\0') {
        if (*p == '.') {
            ++dots;
        } else if (*p < '0' || *p > '9') {
            return std::string();
        }
        ++p;
    }
    return dots == 1 && v[0] != '.' && p[-1] != '.' ? std::string(v) : std::string();
}

bool newer(const std::string& a, const std::string& b) {
    const long a_major = std::strtol(a.c_str(), nullptr, 10);
    const long b_major = std::strtol(b.c_str(), nullptr, 10);
    if (a_major != b_major) {
        return a_major > b_major;
    }
    return std::strtol(a.c_str() + a.find('.') + 1, nullptr, 10) >
           std::strtol(b.c_str() + b.find('.') + 1, nullptr, 10);
}

// The folders searched for ICU: LD_LIBRARY_PATH, then the system's.
std::vector<std::string> library_folders() {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
        std::string all(path);
        std::size_t start = 0;
        while (start <= all.size()) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos) {
                end = all.size();
            }
            if (end > start) {
                folders.push_back(all.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    for (const char* f : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                          "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"}) {
        folders.emplace_back(f);
    }
    return folders;
}

// The newest installed ICU that loads, as "<major>.<minor>"; empty if none.
std::string installed_icu() {
    std::string best;
    for (const std::string& folder : library_folders()) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string version = icu_version_of(entry->d_name);
            if (!version.empty() && (best.empty() || newer(version, best)) && icu_loads(version)) {
                best = version;
            }
        }
        ::closedir(dir);
    }
    return best;
}

// Makes sure the runtime finds an ICU; false, said on stderr, when none.
bool prepare_icu() {
    const char* given = std::getenv(k_icu_variable);
    if (given != nullptr && *given != '\0') {
        if (icu_loads(given)) {
            return true;
        }
        std::fprintf(stderr,
                     "%s: %s=%s names no ICU that loads (libicuuc.so.%s, libicui18n.so.%s); "
                     "the runtime is not started\n",
                     k_wrap_prefix, k_icu_variable, given, given, given);
        return false;
    }
    const std::string found = installed_icu();
    if (found.empty()) {
        std::fprintf(stderr,
                     "%s: no ICU library (libicuuc.so.<major>.<minor>) found; the runtime "
                     "needs one for globalization and is not started (install ICU, or name "
                     "one in %s)\n",
                     k_wrap_prefix, k_icu_variable);
        return false;
    }
    ::setenv(k_icu_variable, found.c_str(), 1);
    return true;
}

// ---- signals -------------------------------------------------------------

// The runtime's start puts handlers of its own on signals, from each of
// its copies of the platform layer (the runtime's and the JIT's).  It
// keeps those it needs for its own work: the faults and traps that it
// handles itself when they happen in managed code (a null reference or a
// division by zero becomes a managed exception, a breakpoint goes to its
// debugger) and passes on to the handler they had before elsewhere, and
// SIGRTMIN, with which it interrupts a thread to suspend it for a
// collection.
using ruzuvud::runtime_keeps;

// Every other signal whose disposition the runtime's start changed gets
// back the host's.  The runtime takes SIGTERM for a request to end the
// process, which it writes to a pipe for a thread of its own that then
// exits with 0 (skipping the host's own end): a child of fork() shares that
// pipe and so ended its parent.  It takes SIGINT and SIGQUIT for the
// process's end and sends them again, to the process it started in (a
// SIGQUIT to a fork child ended the parent), and ignores SIGPIPE again with
// flags of its own.
class HostSignals {
public:
    HostSignals() {
        for (int s = 1; s < NSIG; ++s) {
            m_known[s] = ::sigaction(s, nullptr, &m_actions[s]) == 0;
        }
    }

    const struct sigaction* action(int signal_number) const {
        return m_known[signal_number] ? &m_actions[signal_number] : nullptr;
    }

    void give_back() const {
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction now {};
            if (m_known[s] && !runtime_keeps(s) && ::sigaction(s, nullptr, &now) == 0 &&
                changed(m_actions[s], now)) {
                ::sigaction(s, &m_actions[s], nullptr);
            }
        }
    }

private:
    static bool changed(const struct sigaction& a, const struct sigaction& b) {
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

    struct sigaction m_actions[NSIG] {};
    bool m_known[NSIG] {};
};

// A kept signal that the process was sent (kill, sigqueue, tgkill: a code
// of zero or below) is no fault of the runtime's: its handler would take a
// SIGSEGV, SIGFPE, SIGILL or SIGTRAP for a fault outside managed code,
// give it to the disposition it saw at its start and remove itself, and so
// swallow it (it would not come again), and it takes every SIGRTMIN for its
// own.  A handler of this library's stands in front of the runtime's for
// the six: a sent signal (for SIGRTMIN, anything but the signal a thread of
// this process sends another, which is the runtime's) goes to the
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

// The stack pointer of the interrupted code; null where not known.
std::uintptr_t interrupted_stack(const void* context) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(
        static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.sp);
#else
    (void)context;
    return 0;
#endif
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
    const std::uintptr_t sp = interrupted_stack(call.context);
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
#if defined(__x86_64__)
    const void* ip = reinterpret_cast<const void*>(
        static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const void* ip = reinterpret_cast<const void*>(
        static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#else
    const void* ip = nullptr;
#endif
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

// Puts the front handler before the runtime's handler of each kept signal
// that the runtime's start took (once a process: the runtime starts once);
// `host` holds the dispositions from before.
void put_fronts(const HostSignals& host) {
    g_runtime_object = object_holding(reinterpret_cast<const void*>(g_runtime.initialize));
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

// ---- entries in place of methods ---------------------------------------

// A wrapper assembly may give the module a native entry in place of a
// method whose work needs nothing of the runtime (its release of a handle):
// once a method is bound, this library asks the assembly's
// Quarel.WrpGen.Interop.Direct.Entry(class, method), bound once an assembly,
// which answers the entry or null.  An assembly without it names none.
using direct_entry_fn = void* (*)(const char* type_name, const char* method_name);

struct DirectAsker {
    std::string assembly;
    direct_entry_fn ask;  // null: the assembly names no entry
};

std::vector<DirectAsker> g_direct_askers;  // guarded by g_mutex

void* direct_entry(create_delegate_fn create, void* host, unsigned int domain,
                   const char* assembly, const char* type_name, const char* method_name) {
    if (assembly == nullptr || type_name == nullptr || method_name == nullptr) {
        return nullptr;
    }
    direct_entry_fn ask = nullptr;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const DirectAsker& a : g_direct_askers) {
            if (a.assembly == assembly) {
                ask = a.ask;
                known = true;
                break;
            }
        }
    }
    if (!known) {
        void* bound = nullptr;
        if (create(host, domain, assembly, "Quarel.WrpGen.Interop.Direct", "Entry", &bound) < 0) {
            bound = nullptr;
        }
        ask = reinterpret_cast<direct_entry_fn>(bound);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_direct_askers.push_back(DirectAsker{assembly, ask});
    }
    return ask != nullptr ? ask(type_name, method_name) : nullptr;
}

}  // namespace

// The files the runtime loads from its own folder as it starts, beside
// libcoreclr.so: its JIT and its core library.  A missing or cut one ends
// the process inside coreclr_initialize (an abort, or SIGBUS on the mapped
// file), so the host checks each before the start and names the one that
// fails.
// (A function, not an exported array: two copies of this library may be
// loaded under two names, and one exported global in both is a clash that
// the sanitizers report.)
WRAP_API const char* const* coreclr_wrap_runtime_files() {
    static const char* const files[] = {
        "libclrjit.so",
        "System.Private.CoreLib.dll",
        nullptr,
    };
    return files;
}

WRAP_API int coreclr_wrap_load(const char* libcoreclr_path) {
    if (libcoreclr_path == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_runtime.library != nullptr) {
        return 1;
    }
    void* handle = ::dlopen(libcoreclr_path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return 0;
    }
    Runtime rt;
    rt.library = handle;
    rt.initialize = reinterpret_cast<initialize_fn>(::dlsym(handle, "coreclr_initialize"));
    rt.create_delegate =
        reinterpret_cast<create_delegate_fn>(::dlsym(handle, "coreclr_create_delegate"));
    rt.shutdown = reinterpret_cast<shutdown_2_fn>(::dlsym(handle, "coreclr_shutdown_2"));
    if (rt.initialize == nullptr || rt.create_delegate == nullptr || rt.shutdown == nullptr) {
        // not a runtime with the hosting calls; it may run no code of its
        // own at unload, so it is left in place rather than unloaded
        return 0;
    }
    g_runtime = rt;
    return 1;
}

constexpr const char* k_gc_concurrent = "System.GC.Concurrent";

WRAP_API int coreclr_wrap_initialize(const char* exe_path, const char* app_domain_name,
                                     int property_count, const char** property_keys,
                                     const char** property_values) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_runtime.library == nullptr) {
        return k_e_not_loaded;
    }
    if (g_runtime.started) {
        return k_e_invalid_operation;
    }
    if (!prepare_icu()) {
        return k_e_no_icu;
    }
    // The runtime collects without a background thread unless the caller
    // says otherwise: a child of fork() has none of the parent's threads,
    // and its first collection would wait forever for the background
    // collector that the parent started.
    std::vector<const char*> keys(property_keys, property_keys + std::max(property_count, 0));
    std::vector<const char*> values(property_values, property_values + std::max(property_count, 0));
    bool concurrency_named = false;
    for (const char* key : keys) {
        concurrency_named = concurrency_named || (key != nullptr && std::strcmp(key, k_gc_concurrent) == 0);
    }
    if (!concurrency_named) {
        keys.push_back(k_gc_concurrent);
        values.push_back("false");
    }
    HostSignals host_signals;  // the host's dispositions, given back after the start
    void* host = nullptr;
    unsigned int domain = 0;
    int code = 0;
    {
        // the runtime's own threads, made by its start, inherit the mask
        const ruzuvud::ThreadStartMask mask;
        code = g_runtime.initialize(exe_path, app_domain_name, static_cast<int>(keys.size()),
                                    keys.data(), values.data(), &host, &domain);
    }
    host_signals.give_back();
    if (code < 0) {
        return code;
    }
    put_fronts(host_signals);
    g_runtime.host = host;
    g_runtime.domain = domain;
    g_runtime.started = true;
    g_started_by = ::getpid();
    return 0;
}

WRAP_API int coreclr_wrap_is_domain_initialized(void) {
    if (t_forwarding) {
        return 0;  // asked back by the copy this one asks: it has no runtime
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_runtime.library != nullptr) {
            return g_runtime.started && !g_runtime.shut_down ? 1 : 0;
        }
    }
    return forward([](Peer& p) { return p.is_domain_initialized(); }, 0);
}

WRAP_API int coreclr_wrap_create_delegate(const char* assembly, const char* type_name,
                                          const char* method_name, void** delegate) {
    if (delegate == nullptr) {
        return k_e_pointer;
    }
    *delegate = nullptr;
    create_delegate_fn create = nullptr;
    void* host = nullptr;
    unsigned int domain = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_runtime.library != nullptr) {
            if (!g_runtime.started || g_runtime.shut_down) {
                return k_e_invalid_operation;
            }
            create = g_runtime.create_delegate;
            host = g_runtime.host;
            domain = g_runtime.domain;
        }
    }
    if (create == nullptr) {
        return forward(
            [&](Peer& p) { return p.create_delegate(assembly, type_name, method_name, delegate); },
            k_e_not_loaded);
    }
    // The runtime binds without this library's lock: binding runs the
    // class's static constructor, which may call back into native code.
    const int code = create(host, domain, assembly, type_name, method_name, delegate);
    if (code >= 0 && *delegate != nullptr) {
        void* direct = direct_entry(create, host, domain, assembly, type_name, method_name);
        if (direct != nullptr) {
            *delegate = direct;
        }
    }
    return code;
}

WRAP_API int coreclr_wrap_shutdown(void) {
    // In a child of fork(), ending the runtime would wait for its threads,
    // which the child does not have, for ever (and the lock may be held by
    // a thread the child does not have either): the child exits without.
    const pid_t started_by = g_started_by;
    if (started_by != 0 && started_by != ::getpid()) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_runtime.library == nullptr) {
        lock.unlock();
        // only the copy that started the runtime ends it
        return k_e_not_loaded;
    }
    if (!g_runtime.started || g_runtime.shut_down) {
        return k_e_invalid_operation;
    }
    g_runtime.shut_down = true;
    int exit_code = 0;
    const int code = g_runtime.shutdown(g_runtime.host, g_runtime.domain, &exit_code);
    return code < 0 ? code : exit_code;
}
