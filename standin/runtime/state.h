// Process-wide state of the stand-in runtime.
//
// The state is created on first use and never destroyed: the extension
// module's CLR host shuts the runtime down from a static destructor at
// process exit, and objects may still hold Python references then, which
// must not be released after the interpreter has finished.
//
// One mutex guards everything but the handle table (objects.cpp), which has
// its own.  It is never held while code outside the runtime runs (method bodies, Python
// callbacks, destructors of objects that may hold Python references, dlopen
// of an assembly that registers classes).
#ifndef STANDIN_RUNTIME_STATE_H
#define STANDIN_RUNTIME_STATE_H

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/clr.h"

namespace standin {
namespace detail {

struct SiteInfo {
    std::string type_name;
    std::string method;
};

}  // namespace detail

namespace rt {

constexpr std::size_t k_log_limit = 100000;

struct ClassRecord {
    std::map<std::string, void*, std::less<>> methods;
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

    std::atomic<uint64_t> next_serial{1};
};

State& state();

// With the mutex held.
const TypeInfo& type_named_locked(State& s, std::string_view name);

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
