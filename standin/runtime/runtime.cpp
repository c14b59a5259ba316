// The stand-in runtime: the AppDomain, the assemblies with their classes,
// delegate lookup, the logs and fault injection, and the C entry points
// that the stand-in wrapper library resolves (standin/runtime_entry.h).
//
// Assemblies: a delegate request for an assembly that has not registered any
// class yet loads "<assembly>.dll" from the first folder of the AppDomain's
// "APP_PATHS" (":"-separated) that has it.  The file is an ELF shared
// library whose static initialisers register its classes; it is never
// unloaded.  Classes registered in memory (by tests) make their assembly
// known without a file.
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "fork_order.h"
#include "standin/managed.h"
#include "state.h"

namespace standin {
namespace rt {

State& state() {
    static State* const s = new State();  // never destroyed, see state.h
    return *s;
}

// Held across a fork, so that a child never finds it taken by a thread it
// does not have (one in a call made without the interpreter lock: a wait of
// a thread other than the main one).
fork_order::Actor state_at_fork() {
    state();
    return {[] { state().mutex.lock(); }, [] { state().mutex.unlock(); },
            [] { state().mutex.unlock(); }};
}

}  // namespace rt

using rt::State;
using rt::state;

namespace {

const char* or_null(const char* s) {
    return s != nullptr ? s : "(null)";
}

// The value of an AppDomain property, or null.
const std::string* property(const State& s, std::string_view key) {
    for (const auto& kv : s.domain.properties) {
        if (kv.first == key) {
            return &kv.second;
        }
    }
    return nullptr;
}

void log_lookup(State& s, const char* assembly, const char* type_name, const char* method,
                int code) {
    rt::push_limited(s.lookups, LookupRecord{or_null(assembly), or_null(type_name),
                                             or_null(method), code});
}

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Loads the assembly's file; the mutex is not held.  0 or a code.
int load_assembly(const std::string& assembly, const std::string& app_paths) {
    std::string found;
    std::size_t start = 0;
    while (start <= app_paths.size()) {
        std::size_t end = app_paths.find(':', start);
        if (end == std::string::npos) {
            end = app_paths.size();
        }
        std::string folder = app_paths.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) {
            continue;
        }
        if (folder.back() != '/') {
            folder += '/';
        }
        std::string candidate = folder + assembly + ".dll";
        if (is_file(candidate)) {
            found = std::move(candidate);
            break;
        }
    }
    if (found.empty()) {
        return STANDIN_E_ASSEMBLY_NOT_FOUND;
    }
    return rt::load_assembly_file(assembly, found);
}

}  // namespace

int rt::load_assembly_file(const std::string& assembly, const std::string& path) {
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (lib == nullptr) {
        const char* err = ::dlerror();
        s.last_assembly_error = err != nullptr ? err : path;
        return STANDIN_E_ASSEMBLY_LOAD;
    }
    // Registrations made by the file's initialisers created the record; an
    // assembly that registers nothing is still loaded, only empty.
    s.assemblies[assembly].path = path;
    return 0;
}

// ---- classes -------------------------------------------------------------

void register_class(const char* assembly, const char* type_name, const Method* methods,
                    std::size_t count) {
    if (assembly == nullptr || type_name == nullptr) {
        return;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    rt::ClassRecord& cls = s.assemblies[assembly].classes[type_name];
    for (std::size_t i = 0; i < count; ++i) {
        const Method& m = methods[i];
        if (m.name == nullptr || m.entry == nullptr) {
            continue;
        }
        cls.methods[m.name] = rt::MethodRecord{m.entry, m.signature};
        if (m.site != nullptr && m.site->load(std::memory_order_acquire) == nullptr) {
            s.sites.push_back(detail::SiteInfo{type_name, m.name});
            m.site->store(&s.sites.back(), std::memory_order_release);
        }
    }
}

int create_delegate(const char* assembly, const char* type_name, const char* method_name,
                    void** delegate) {
    if (delegate != nullptr) {
        *delegate = nullptr;
    }
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (assembly == nullptr || type_name == nullptr || method_name == nullptr ||
        delegate == nullptr) {
        log_lookup(s, assembly, type_name, method_name, STANDIN_E_BAD_ARGUMENT);
        return STANDIN_E_BAD_ARGUMENT;
    }
    // Under a real CLR the C# side has loaded the assembly, and there is no
    // stand-in AppDomain: the test controls still find their entries.
    if (!s.domain.exists && standin_managed_attached() == 0) {
        log_lookup(s, assembly, type_name, method_name, STANDIN_E_NO_DOMAIN);
        return STANDIN_E_NO_DOMAIN;
    }
    auto fault = s.missing.find(rt::MethodKey(type_name, method_name));
    if (fault != s.missing.end()) {
        const int code = fault->second;
        log_lookup(s, assembly, type_name, method_name, code);
        return code;
    }
    auto asm_it = s.assemblies.find(std::string_view(assembly));
    if (asm_it == s.assemblies.end()) {
        const std::string* app_paths = property(s, "APP_PATHS");
        const std::string paths = app_paths != nullptr ? *app_paths : std::string();
        lock.unlock();
        const int code = load_assembly(assembly, paths);
        lock.lock();
        if (code != 0) {
            log_lookup(s, assembly, type_name, method_name, code);
            return code;
        }
        asm_it = s.assemblies.find(std::string_view(assembly));
    }
    auto cls = asm_it->second.classes.find(std::string_view(type_name));
    if (cls == asm_it->second.classes.end()) {
        log_lookup(s, assembly, type_name, method_name, STANDIN_E_TYPE_NOT_FOUND);
        return STANDIN_E_TYPE_NOT_FOUND;
    }
    auto m = cls->second.methods.find(std::string_view(method_name));
    if (m == cls->second.methods.end()) {
        log_lookup(s, assembly, type_name, method_name, STANDIN_E_METHOD_NOT_FOUND);
        return STANDIN_E_METHOD_NOT_FOUND;
    }
    *delegate = m->second.entry;
    log_lookup(s, assembly, type_name, method_name, 0);
    return 0;
}

std::vector<AssemblyRecord> assemblies() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<AssemblyRecord> out;
    for (const auto& a : s.assemblies) {
        AssemblyRecord rec{a.first, a.second.path, {}};
        for (const auto& c : a.second.classes) {
            rec.classes.push_back(c.first);
        }
        out.push_back(std::move(rec));
    }
    return out;
}

std::string last_assembly_error() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last_assembly_error;
}

// ---- calls, logs and faults ----------------------------------------------

namespace detail {

namespace {

// Calls are logged from the start only when QUAREL_STANDIN_CALL_LOG is set
// to something other than "", "0", "no", "false" or "off" (in any case): a
// log keeps up to k_log_limit records of every call, far more than a
// program reading an image pixel by pixel can afford.
unsigned initial_call_work() {
    const char* v = std::getenv("QUAREL_STANDIN_CALL_LOG");
    if (v == nullptr || *v == '\0') {
        return 0;
    }
    for (const char* off : {"0", "no", "false", "off"}) {
        if (strcasecmp(v, off) == 0) {
            return 0;
        }
    }
    return k_log_calls;
}

}  // namespace

// Throw faults armed are checked without the mutex by unlogged calls.
std::atomic<unsigned> g_call_work{initial_call_work()};

}  // namespace detail

bool set_call_logging(bool enabled) {
    const unsigned before =
        enabled ? detail::g_call_work.fetch_or(detail::k_log_calls, std::memory_order_relaxed)
                : detail::g_call_work.fetch_and(~detail::k_log_calls, std::memory_order_relaxed);
    return (before & detail::k_log_calls) != 0;
}

namespace detail {

bool call_logging_enabled() noexcept {
    return (g_call_work.load(std::memory_order_relaxed) & k_log_calls) != 0;
}

void begin_unlogged_call(const SiteSlot& site) {
    if ((g_call_work.load(std::memory_order_acquire) & k_faults_armed) == 0) {
        return;
    }
    const SiteInfo* info = site.load(std::memory_order_acquire);
    if (info == nullptr) {
        return;
    }
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto fault = s.throws.find(rt::MethodKey(info->type_name, info->method));
    if (fault == s.throws.end()) {
        return;
    }
    ClrException e(fault->second.exception_type, fault->second.message);
    if (--fault->second.count <= 0) {
        s.throws.erase(fault);
    }
    lock.unlock();
    throw e;
}

void begin_call(const SiteSlot& site, std::string&& args) {
    const SiteInfo* info = site.load(std::memory_order_acquire);
    static const SiteInfo unnamed{"?", "?"};
    if (info == nullptr) {
        info = &unnamed;
    }
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    rt::push_limited(s.calls, CallRecord{info->type_name, info->method, std::move(args)});
    if (s.throws.empty()) {
        return;
    }
    auto fault = s.throws.find(rt::MethodKey(info->type_name, info->method));
    if (fault == s.throws.end()) {
        return;
    }
    ClrException e(fault->second.exception_type, fault->second.message);
    if (--fault->second.count <= 0) {
        s.throws.erase(fault);
    }
    lock.unlock();
    throw e;
}

}  // namespace detail

std::vector<CallRecord> call_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::vector<CallRecord>(s.calls.begin(), s.calls.end());
}

void clear_call_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
}

std::vector<LookupRecord> delegate_lookups() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::vector<LookupRecord>(s.lookups.begin(), s.lookups.end());
}

void clear_delegate_lookups() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lookups.clear();
}

std::vector<ExceptionRecord> exception_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::vector<ExceptionRecord>(s.exceptions.begin(), s.exceptions.end());
}

void clear_exception_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.exceptions.clear();
}

void set_missing(const std::string& type_name, const std::string& method, int code) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.missing[rt::MethodKey(type_name, method)] = code;
}

void restore_method(const std::string& type_name, const std::string& method) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.missing.erase(rt::MethodKey(type_name, method));
}

int method_registered(std::string_view type_name, std::string_view method) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.assemblies.empty()) {
        return -1;
    }
    for (const auto& a : s.assemblies) {
        auto cls = a.second.classes.find(type_name);
        if (cls != a.second.classes.end() &&
            cls->second.methods.find(method) != cls->second.methods.end()) {
            return 1;
        }
    }
    return 0;
}

void throw_next(const std::string& type_name, const std::string& method,
                const std::string& exception_type, const std::string& message, int count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const rt::MethodKey key(type_name, method);
    if (count <= 0) {
        s.throws.erase(key);
        return;
    }
    s.throws[key] = rt::ThrowFault{exception_type, message, count};
    detail::g_call_work.fetch_or(detail::k_faults_armed, std::memory_order_release);
}

void clear_faults() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.missing.clear();
    s.throws.clear();
    detail::g_call_work.fetch_and(~detail::k_faults_armed, std::memory_order_release);
}

void count_service_call(const char* method) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.service_calls[or_null(method)];
}

std::map<std::string, int> service_calls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.service_calls;
}

DomainInfo domain_info() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.domain;
}

}  // namespace standin

// ---- the entry points of the wrapper library -----------------------------

using standin::rt::State;
using standin::rt::state;

extern "C" STANDIN_API int standin_runtime_create_domain(const char* wrapper_variant,
                                                         const char* exe_path,
                                                         const char* domain_name, int count,
                                                         const char** keys,
                                                         const char** values) {
    if (exe_path == nullptr || domain_name == nullptr || count < 0 ||
        (count > 0 && (keys == nullptr || values == nullptr))) {
        return STANDIN_E_BAD_ARGUMENT;
    }
    for (int i = 0; i < count; ++i) {
        if (keys[i] == nullptr || values[i] == nullptr) {
            return STANDIN_E_BAD_ARGUMENT;
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.domain.exists) {
        return STANDIN_E_DOMAIN_EXISTS;
    }
    s.domain.exists = true;
    s.domain.wrapper = wrapper_variant != nullptr ? wrapper_variant : "";
    s.domain.exe_path = exe_path;
    s.domain.name = domain_name;
    s.domain.properties.clear();
    for (int i = 0; i < count; ++i) {
        s.domain.properties.emplace_back(keys[i], values[i]);
    }
    ++s.domain.created;
    return 0;
}

extern "C" STANDIN_API int standin_runtime_domain_exists(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.domain.exists ? 1 : 0;
}

extern "C" STANDIN_API int standin_runtime_create_delegate(const char* assembly,
                                                           const char* type_name,
                                                           const char* method_name,
                                                           void** delegate) {
    return standin::create_delegate(assembly, type_name, method_name, delegate);
}

extern "C" STANDIN_API int standin_runtime_shutdown(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.domain.exists) {
        return STANDIN_E_NO_DOMAIN;
    }
    // Delegates handed out stay callable (the assemblies stay loaded); only
    // new lookups fail.  The properties are kept for inspection.
    s.domain.exists = false;
    ++s.domain.shutdowns;
    return 0;
}
