// Process-wide state of the stand-in runtime.
//
// The state is created on first use and never destroyed: the extension
// module's CLR host shuts the runtime down from a static destructor at
// process exit, and objects may still hold Python references then, which
// must not be released after the interpreter has finished.
//
// One mutex guards everything but the handle table (handles.cpp), which has
// its own.  It is never held while code outside the runtime runs (method bodies, Python
// callbacks, destructors of objects that may hold Python references, dlopen
// of an assembly that registers classes).
#ifndef STANDIN_RUNTIME_STATE_H
#define STANDIN_RUNTIME_STATE_H

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/clr.h"
#include "standin/managed.h"

namespace standin {
namespace detail {

struct SiteInfo {
    std::string type_name;
    std::string method;
};

}  // namespace detail

namespace rt {

constexpr std::size_t k_log_limit = 100000;

struct MethodRecord {
    void* entry;
    const char* signature;  // null: registered without one
};

struct ClassRecord {
    std::map<std::string, MethodRecord, std::less<>> methods;
};

struct AssemblyState {
    std::string path;  // empty: registered in memory
    std::map<std::string, ClassRecord, std::less<>> classes;
};

struct ThrowFault {
    std::string exception_type;
    std::string message;
    int count;
};

using MethodKey = std::pair<std::string, std::string>;

struct State {
    std::mutex mutex;

    DomainInfo domain;

    std::map<std::string, AssemblyState, std::less<>> assemblies;
    std::string last_assembly_error;
    std::deque<detail::SiteInfo> sites;  // stable addresses

    std::deque<CallRecord> calls;
    std::deque<LookupRecord> lookups;
    std::deque<ExceptionRecord> exceptions;

    std::map<MethodKey, int> missing;
    std::map<MethodKey, ThrowFault> throws;

    std::map<std::string, int> service_calls;

    std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>> types;
    std::map<const TypeInfo*, ObjectRef> type_objects;
};

State& state();

// True while the process runs one thread: glibc's flag turns false before
// a second thread starts and never turns back.  The handle table then needs
// neither its lock nor the held bit of its slots, nor the serial numbers of
// objects an atomic count, as the C++ library's shared pointers then need
// no atomic counts.
inline bool one_thread() noexcept {
#if __has_include(<sys/single_threaded.h>)
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

// With the mutex held.
const TypeInfo& type_named_locked(State& s, std::string_view name);

// The hooks of the C# side (standin/managed.h), or null while none are
// attached: the stand-in's own paths cost one relaxed load of this.
extern std::atomic<const standin_managed_hooks*> g_managed;
inline const standin_managed_hooks* managed_hooks() noexcept {
    const standin_managed_hooks* hooks = g_managed.load(std::memory_order_relaxed);
    if (hooks != nullptr) {
        std::atomic_thread_fence(std::memory_order_acquire);  // the table attach wrote
    }
    return hooks;
}

// The C# side's reading of typed arguments, or null while it is not
// attached.
extern std::atomic<const standin_managed_reader_hooks*> g_managed_readers;
inline const standin_managed_reader_hooks* managed_readers() noexcept {
    const standin_managed_reader_hooks* hooks = g_managed_readers.load(std::memory_order_relaxed);
    if (hooks != nullptr) {
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return hooks;
}

// Keeps an exception a thunk threw for the calling thread, in managed mode
// (a second one before it is taken replaces the first).
void keep_exception(std::string_view type_name, std::string_view message);

// Loads the assembly file at `path` under the name `assembly`; the mutex
// is not held.  0 or a STANDIN_E_* code.
int load_assembly_file(const std::string& assembly, const std::string& path);

template <typename T>
void push_limited(std::deque<T>& log, T&& record) {
    if (log.size() >= k_log_limit) {
        log.pop_front();
    }
    log.push_back(std::move(record));
}

}  // namespace rt
}  // namespace standin

#endif  // STANDIN_RUNTIME_STATE_H
