// The generic CLR side of the generated wrapper classes (standin/generated.h):
// the registration of the described types, and the test control (the
// generated call log, scripts, overrides, fallbacks, stored properties).
#include "internal.h"

#include <stdexcept>

namespace standin::gen {

// ---- registration ----------------------------------------------------------------------

void define(const TypeDesc& t) {
    if (t.kind == K_ENUM) {
        define_type(t.clr_name, true, "System.Enum");
    } else if (t.kind == K_STRUCT) {
        define_type(t.clr_name, true, t.base, struct_hooks());
    } else {
        define_type(t.clr_name, false, t.base);
    }
    TypeRecord record{&t, {}};
    for (const char* const* i = t.interfaces; i != nullptr && *i != nullptr; ++i) {
        record.interfaces.emplace_back(*i);
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.types[t.clr_name] = std::move(record);
}

bool described_implements(const TypeInfo& type, const char* clr_interface) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const TypeInfo* t = &type; t != nullptr; t = t->base) {
        if (implements_locked(s, t->name, clr_interface, 0)) {
            return true;
        }
    }
    return false;
}

// ---- test control ------------------------------------------------------------------------

std::vector<CallRecord> call_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::vector<CallRecord>(s.log.begin(), s.log.end());
}

void log_call(CallRecord&& record) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.log.size() >= k_log_limit) {
        s.log.pop_front();
    }
    s.log.push_back(std::move(record));
}

void clear_call_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

bool set_logging(bool enabled) {
    return set_call_logging(enabled);
}

bool logging() {
    return logging_on();
}

void script_result(const std::string& clr_class, const std::string& entry, Value result,
                   std::vector<Value> outs, int count, const std::string& exception_type,
                   const std::string& exception_message, bool has_status, int32_t status) {
    Script script{std::move(result), std::move(outs), count, exception_type,
                  exception_message, has_status, status};
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto key = std::make_pair(clr_class, entry);
        auto it = s.scripts.find(key);
        if (it == s.scripts.end()) {
            g_script_count.fetch_add(1, std::memory_order_release);
            g_script_generation.fetch_add(1, std::memory_order_release);
            s.scripts.emplace(key, std::move(script));
            return;
        }
        std::swap(it->second, script);
    }
    // an earlier script of the entry (and a Python object it held) goes here
}

void clear_scripts() {
    std::map<Key, Script, KeyLess> old;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        old.swap(s.scripts);
        g_script_count.store(0, std::memory_order_release);
        g_script_generation.fetch_add(1, std::memory_order_release);
    }
    // scripted Python objects are released here, outside the lock
}

void declare_script_entry(const char* clr_class, const char* entry) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script_entries.emplace(clr_class, entry);
}

bool script_entry_declared(std::string_view clr_class, std::string_view entry) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.script_entries.find(KeyView(clr_class, entry)) != s.script_entries.end();
}

void set_override(const char* clr_class, const char* entry, Override fn, ShortWay short_way) {
    if (fn == nullptr && short_way != nullptr) {
        throw std::invalid_argument(std::string("a short way without its override, for ") + clr_class + "." +
                                    entry);
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[std::make_pair(std::string(clr_class), std::string(entry))] = OverrideRecord{fn, short_way};
    g_override_generation.fetch_add(1, std::memory_order_acq_rel);
}

void enable_overrides(bool enabled) {
    g_overrides_enabled.store(enabled, std::memory_order_relaxed);
    g_override_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<std::pair<std::string, Value>> properties_of(const Object& obj) {
    std::vector<std::pair<std::string, Value>> out;
    each_stored(obj, [&out](std::string_view name, const Value& v) { out.emplace_back(name, logged(v)); });
    return out;
}

void store_property(const ObjectRef& obj, const std::string& name, Value v) {
    Value value = stored(v);
    ensure_store(*obj).values.put(name, value);  // what it held goes last
}

void set_fallback(const ObjectRef& obj, Override fn, ShortWays short_ways, std::shared_ptr<void> state) {
    PropertyStore& store = ensure_store(*obj);
    store.fallback = fn;
    store.short_ways = short_ways;
    store.self = obj;
    std::swap(store.own_state, state);  // an earlier state goes last
}

const std::shared_ptr<void>* own_state(const Object& obj) {
    const PropertyStore* store = store_of(obj);
    return store != nullptr && store->own_state ? &store->own_state : nullptr;
}

const Value* property_of(const Object& obj, std::string_view name) {
    return stored_of(obj, name);
}

bool stored_property(const Object& obj, const std::string& name, Value* out) {
    const Value* v = stored_of(obj, name);
    if (v == nullptr) {
        return false;
    }
    *out = copy_value(*v);
    return true;
}

}  // namespace standin::gen
