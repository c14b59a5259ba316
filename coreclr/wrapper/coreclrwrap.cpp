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
// without it (signal_front.cpp).  The runtime's threads block every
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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ruzuvud/thread_signals.h"
#include "signal_front.h"
#include "start_stacks.h"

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

// Whether the library loads; a load refused for want of a descriptor sets
// `no_descriptor` to EMFILE (the loader says so only in its text).
bool loads(const std::string& name, int& no_descriptor) {
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        if (reason != nullptr && std::strstr(reason, std::strerror(EMFILE)) != nullptr) {
            no_descriptor = EMFILE;
        }
        return false;
    }
    ::dlclose(handle);
    return true;
}

// Whether both ICU libraries of version `version` ("72.1", "72") load.
bool icu_loads(const std::string& version, int& no_descriptor) {
    return loads("libicuuc.so." + version, no_descriptor) &&
           loads("libicui18n.so." + version, no_descriptor);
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
// `no_descriptor` is the error (EMFILE, ENFILE) of a folder that could not
// be listed for want of a descriptor, or 0.
std::string installed_icu(int& no_descriptor) {
    // each folder's versions are tried once it is closed again, so that
    // the one descriptor a listing takes serves the loads too
    std::string best;
    no_descriptor = 0;
    for (const std::string& folder : library_folders()) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            if (errno == EMFILE || errno == ENFILE) {
                no_descriptor = errno;
            }
            continue;
        }
        std::vector<std::string> versions;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string version = icu_version_of(entry->d_name);
            if (!version.empty()) {
                versions.push_back(version);
            }
        }
        ::closedir(dir);
        for (const std::string& version : versions) {
            if ((best.empty() || newer(version, best)) && icu_loads(version, no_descriptor)) {
                best = version;
            }
        }
    }
    return best;
}

// Makes sure the runtime finds an ICU; false, said on stderr, when none.
bool prepare_icu() {
    const char* given = std::getenv(k_icu_variable);
    int no_descriptor = 0;
    if (given != nullptr && *given != '\0') {
        if (icu_loads(given, no_descriptor)) {
            return true;
        }
        if (no_descriptor != 0) {
            std::fprintf(stderr,
                         "%s: no file descriptor left to load the ICU library that %s=%s "
                         "names (%s); the runtime is not started\n",
                         k_wrap_prefix, k_icu_variable, given, std::strerror(no_descriptor));
            return false;
        }
        std::fprintf(stderr,
                     "%s: %s=%s names no ICU that loads (libicuuc.so.%s, libicui18n.so.%s); "
                     "the runtime is not started\n",
                     k_wrap_prefix, k_icu_variable, given, given, given);
        return false;
    }
    const std::string found = installed_icu(no_descriptor);
    if (found.empty() && no_descriptor != 0) {
        // the folders could not be looked at: that, not a missing ICU, is why
        std::fprintf(stderr,
                     "%s: no file descriptor left to look for the ICU library (%s); the "
                     "runtime is not started\n",
                     k_wrap_prefix, std::strerror(no_descriptor));
        return false;
    }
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

// The files the runtime loads from its own folder, beside libcoreclr.so,
// as a start and the first calls open them (strace of a start shows them):
// its JIT and its core library as it starts, the native libraries of its
// framework (globalization, and the system calls of its file and thread
// classes) at their first use, and the framework's assemblies that the
// wrapper assembly's code reaches, mscorlib.dll (which the assembly, built
// by mcs, references) and those it forwards to.  A cut or foreign one ends
// the process (an abort, or SIGBUS on the mapped file), and a missing one
// fails the start with a code that names no file, so the host checks each
// before the start and names the one that fails; it checks every ".dll"
// that the folder holds as well, without a list, and the runtime's tracing
// provider, libcoreclrtraceptprovider.so, which it loads when it is there
// and goes on without.
// (A function, not an exported array: two copies of this library may be
// loaded under two names, and one exported global in both is a clash that
// the sanitizers report.)
WRAP_API const char* const* coreclr_wrap_runtime_files() {
    static const char* const files[] = {
        "libclrjit.so",
        "System.Private.CoreLib.dll",
        "System.Globalization.Native.so",
        "System.Native.so",
        "mscorlib.dll",
        "System.Runtime.dll",
        "System.Runtime.Extensions.dll",
        "System.Collections.dll",
        "System.Collections.Concurrent.dll",
        "System.IO.FileSystem.dll",
        "System.Threading.dll",
        "System.Threading.Thread.dll",
        "System.Runtime.InteropServices.dll",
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
    coreclr_wrap::HostSignals host_signals;  // the host's dispositions, given back after the start
    void* host = nullptr;
    unsigned int domain = 0;
    int code = 0;
    {
        // the runtime's own threads, made by its start, inherit the mask,
        // and run on kept stacks (start_stacks.h); a signal that came
        // during the start (Ctrl-C) waits under it for the host's
        // disposition, given back before the mask ends, and is delivered to
        // that, not to the runtime's handler
        const ruzuvud::ThreadStartMask mask;
        const coreclr_wrap::KeptStartStacks stacks(g_runtime.library);
        code = g_runtime.initialize(exe_path, app_domain_name, static_cast<int>(keys.size()),
                                    keys.data(), values.data(), &host, &domain);
        host_signals.give_back();
    }
    if (code < 0) {
        return code;
    }
    coreclr_wrap::put_fronts(host_signals, reinterpret_cast<const void*>(g_runtime.initialize));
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
