// What the files of the generic CLR side of the generated wrapper classes
// (classes/*.cpp, standin/generated.h) share: the process-wide state
// (scripts, overrides, static properties, described types and the
// generated call log), the property store of an object, and the helpers for
// values, types and scripts that more than one of them uses.
#ifndef STANDIN_GENERATED_INTERNAL_H
#define STANDIN_GENERATED_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/generated.h"

namespace standin::gen {

// ---- process-wide state (values.cpp) -----------------------------------------

struct Script {
    Value result;
    std::vector<Value> outs;
    int count;  // 0: until cleared
    std::string exception_type;
    std::string exception_message;
    bool has_status;
    int32_t status;
};

struct TypeRecord {
    const TypeDesc* desc;
    std::vector<std::string> interfaces;
};

// (class, entry) and (type, member) keys, looked up by views so that a call
// builds no strings to find them.
using Key = std::pair<std::string, std::string>;
using KeyView = std::pair<std::string_view, std::string_view>;

struct KeyLess {
    using is_transparent = void;
    static KeyView view(const Key& k) { return KeyView(k.first, k.second); }
    static const KeyView& view(const KeyView& k) { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return view(a) < view(b);
    }
};

// An entry point's hand-written behaviour and its short way, if it has one
// (set_override).
struct OverrideRecord {
    Override fn;
    ShortWay short_way;
};

struct State {
    std::mutex mutex;
    std::map<std::string, TypeRecord, std::less<>> types;
    std::map<Key, Script, KeyLess> scripts;
    std::map<Key, OverrideRecord, KeyLess> overrides;
    std::set<Key, KeyLess> script_entries;  // declare_script_entry
    std::map<Key, Value, KeyLess> statics;
    std::deque<CallRecord> log;
};

State& state();

extern std::atomic<int> g_script_count;
// Bumped (under the state's mutex) whenever an entry gains or loses its
// script; an entry point's "no script" answer holds for one generation.
extern std::atomic<int64_t> g_script_generation;
extern std::atomic<int> g_override_generation;
extern std::atomic<bool> g_overrides_enabled;
constexpr std::size_t k_log_limit = 100000;

// Are calls logged?  One switch for this log and the runtime's own
// (standin::set_call_logging).
inline bool logging_on() {
    return (standin::detail::g_call_work.load(std::memory_order_relaxed) &
            standin::detail::k_log_calls) != 0;
}

// Appends a call to the generated call log, which keeps the latest
// k_log_limit.
void log_call(CallRecord&& record);

// ---- the property store of an object (values.cpp) ----------------------------

// The stored properties of an object by name, in the order of their names:
// a sorted vector, since an object stores a handful (a Color four, a road
// image ten), which it then holds in one block and finds without a tree.
// Its iterators and references last until the next put.
class PropertyMap {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    bool empty() const { return m_entries.empty(); }
    void reserve(std::size_t count) { m_entries.reserve(count); }

    const_iterator find(std::string_view name) const {
        const auto it = lower_bound(name);
        return it != m_entries.end() && it->first == name ? it : m_entries.end();
    }
    // The value of `name`, or null.
    const Value* get(std::string_view name) const {
        const auto it = find(name);
        return it != m_entries.end() ? &it->second : nullptr;
    }
    // Stores `v` as `name`, and `v` takes what the name held before (for a
    // new name it is left moved from, holding nothing), for the caller to
    // let go once the map is whole again: its release may run Python code,
    // which may store more.
    void put(std::string_view name, Value& v) {
        if (m_entries.empty() || before(m_entries.back().first, name)) {
            m_entries.emplace_back(std::string(name), std::move(v));
            return;
        }
        auto it = lower_bound(name);
        if (it != m_entries.end() && it->first == name) {
            std::swap(it->second, v);
            return;
        }
        m_entries.emplace(it, std::string(name), std::move(v));
    }

private:
    // The order of names (std::string's): most differ in their first
    // character, which decides without a comparison of the rest.
    static bool before(std::string_view a, std::string_view b) {
        if (!a.empty() && !b.empty() && a[0] != b[0]) {
            return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
        }
        return a < b;
    }
    std::vector<Entry>::iterator lower_bound(std::string_view name) {
        return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                [](const Entry& e, std::string_view n) { return before(e.first, n); });
    }
    const_iterator lower_bound(std::string_view name) const {
        return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                [](const Entry& e, std::string_view n) { return before(e.first, n); });
    }

    std::vector<Entry> m_entries;
};

struct PropertyStore {
    PropertyMap values;
    // the object's own behaviour for entry points without an override
    Override fallback = nullptr;
    ShortWays short_ways = nullptr;  // its short ways
    std::shared_ptr<void> own_state;         // what it keeps of its own
    // the object itself, for that short way to hold without a second
    // look-up of its handle
    std::weak_ptr<Object> self;
};

struct StoreDeleter {
    void operator()(void* p) const { delete static_cast<PropertyStore*>(p); }
};

// The store of an object's properties, or null (none yet, packed ones,
// another state).  ensure_store makes one, of the packed properties where
// the object keeps some.
PropertyStore* store_of(const Object& obj);
PropertyStore& ensure_store(Object& obj);

// ---- properties kept in the object itself (values.cpp) -----------------------

// The description of the four byte properties an object keeps in itself
// (pack_bytes), with their values in `values`, or null.
const PackedBytes* packed_of(const Object& obj, uint8_t values[4]);

// A packed byte as a stored value: Value::UINT, one of each, for good.
const Value& byte_value(uint8_t b);

// The stored value of an object's property `name`, in its store or packed,
// or null; it lasts as property_of's does.
const Value* stored_of(const Object& obj, std::string_view name);

// Calls f(name, value) for each stored property of an object, in the order
// of their names, in its store or packed.
template <typename F>
void each_stored(const Object& obj, F&& f) {
    if (const PropertyStore* store = store_of(obj)) {
        for (const auto& kv : store->values) {
            f(std::string_view(kv.first), kv.second);
        }
        return;
    }
    uint8_t values[4];
    if (const PackedBytes* layout = packed_of(obj, values)) {
        for (int k = 0; k < 4; ++k) {
            f(std::string_view(layout->names[k]), byte_value(values[k]));
        }
    }
}
std::string lower(const std::string& s);

// A copy of a boxed value (value types are copied when passed and stored).
ObjectRef copy_object(const ObjectRef& obj);

Value copy_value(const Value& v);

// An Object result: a new Python object built through the value callbacks,
// or the wrapper of the CLR object's runtime type; null with the Python
// error of a failed build (an unregistered runtime type among them).
rzv_pyobj object_result(const Value& v);

// A value as a property keeps it: value types are copied, Python objects
// referenced, Object arguments turned into CLR values where the CLR has one.
Value stored(const Value& v);

// A value for the log: objects as (type name, serial), without keeping them.
Value logged(const Value& v);

// ---- types (values.cpp) ------------------------------------------------------

const TypeInfo& type_of(const TypeDesc& t);
// The CLR type of an entry point's result, looked up by name once.
const TypeInfo& result_type_of(const EntryDesc& e);

bool implements_locked(State& s, const std::string& type, const std::string& target, int depth);

// Is an object of `type` assignable to the described type `target`?
bool assignable(const TypeInfo& type, const TypeDesc& target);

ObjectRef object_of_record(const VariantArg* record);

// Is the value of a nullable argument without a value the zeroed default
// that the caller initialised?
bool nullable_value_is_empty_raw(int kind, bool b, int64_t i, uint64_t u, double d, const void* p);

// An element of a typed array as a value: numbers and strings unboxed.
Value element_value(const ObjectRef& item);

// ---- scripts (calls.cpp) -----------------------------------------------------

// The script of (class, entry), taken once: true and its answer, or false.
// `none_seen` (may be null) receives, when there is no script, the script
// generation for which that answer holds.
bool take_script_of(std::string_view clr_class, std::string_view entry, Value* result,
                    std::vector<Value>* outs, std::pair<std::string, std::string>* exception,
                    bool* has_status = nullptr, int32_t* status = nullptr,
                    int64_t* none_seen = nullptr);

// ---- struct values (structs.cpp) ---------------------------------------------

// ToString, GetHashCode and Equals of the described structs.
TypeHooks struct_hooks();

}  // namespace standin::gen

#endif  // STANDIN_GENERATED_INTERNAL_H
