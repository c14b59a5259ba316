// The generic CLR side of the generated wrapper classes (standin/generated.h):
// the call of one entry point, from its native arguments to its result
// (scripts, overrides, the generic behaviour, the generated call log), and
// the short ways of getters and methods that take and give numbers, which
// answer without building the call.
#include "internal.h"
#include "standin/value_callbacks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "ruzuvud/stream_abi.h"

namespace standin::gen {

// ---- calls ---------------------------------------------------------------------------

// The most arguments a hand-written short way is given.
constexpr int k_short_way_args = 8;

bool Call::nullable_value_is_empty(int kind, const Raw& raw) {
    return nullable_value_is_empty_raw(kind, raw.b, raw.i, raw.u, raw.d, raw.p);
}

namespace {

// A number argument of a parameter kind (P_BOOL, P_INT, P_UINT, P_FLOAT) as
// the call decodes it, from the field of the native value (as pushed) that
// the kind reads, written field by field into `v` (a short way reads it
// back at once, field by field: a copy of it whole would wait for them).
inline __attribute__((always_inline)) void decode_number(int kind, const PlainNumber& raw, PlainNumber& v) {
    v.b = false;
    v.i = 0;
    v.u = 0;
    v.d = 0.0;
    switch (kind) {
    case P_BOOL:
        v.kind = Value::BOOL;
        v.b = raw.b;
        v.i = raw.b ? 1 : 0;
        break;
    case P_INT:
        v.kind = Value::INT;
        v.i = raw.i;
        break;
    case P_UINT:
        v.kind = Value::UINT;
        v.u = raw.u;
        break;
    default:  // P_FLOAT
        v.kind = Value::FLOAT;
        v.d = raw.d;
        break;
    }
}

[[noreturn]] void too_few_arguments(const EntryDesc& e) {
    throw ClrException("System.ArgumentException", std::string("too few arguments for ") + e.name);
}

}  // namespace

void Call::decode() {
    const EntryDesc& e = m_entry;
    int r = 0;
    auto next = [&]() -> const Raw& {
        if (r >= m_raw_count) {
            too_few_arguments(e);
        }
        return m_raw[r++];
    };
    if (e.kind == E_CALL || e.kind == E_GET || e.kind == E_SET) {
        m_self = object_of(next().p);
    }
    for (int i = 0; i < e.param_count; ++i) {
        const ParamDesc& p = e.params[i];
        const int kind = p.kind == P_BYREF || p.kind == P_NULLABLE ? p.inner : p.kind;
        const bool has_value = p.kind != P_NULLABLE || next().i != 0;
        const Raw& raw = next();
        Value& v = m_args.emplace_back();
        if (!has_value) {
            // a nullable without a value: the value must be the zeroed default
            if (!nullable_value_is_empty(kind, raw)) {
                throw ClrException("System.ArgumentException",
                                   std::string("a nullable argument without a value carries "
                                               "one, in ") + e.name);
            }
            continue;
        }
        switch (kind) {
        case P_DATETIME:
            v = Value::of_record(u"DateTime", &raw.i, sizeof(int64_t));
            break;
        case P_TIMESPAN:
            v = Value::of_record(u"TimeSpan", &raw.i, sizeof(int64_t));
            break;
        case P_DECIMAL:
            v = Value::of_record(u"Decimal", raw.p, 4 * sizeof(uint32_t));
            break;
        case P_GUID:
            v = Value::of_record(u"Guid", raw.p, 16);
            break;
        case P_CHAR:
            v = Value::of_string(std::u16string(1, static_cast<char16_t>(raw.u)));
            break;
        // plain values are written into the new value in place
        case P_BOOL:
        case P_INT:
        case P_UINT:
        case P_FLOAT: {
            PlainNumber n;
            decode_number(kind, PlainNumber{Value::NONE, raw.b, raw.i, raw.u, raw.d}, n);
            v.kind = n.kind;
            v.b = n.b;
            v.i = n.i;
            v.u = n.u;
            v.d = n.d;
            break;
        }
        case P_STRING: {
            const PyStringArg* s = static_cast<const PyStringArg*>(raw.p);
            if (s != nullptr && s->length >= 0) {
                std::vector<std::size_t> lone_pairs;
                v = Value::of_string(utf16_of(*s, &lone_pairs));
                v.lone_pairs = std::move(lone_pairs);
            }
            break;
        }
        case P_WBYTES:
            // logged as the bytes they hold when the call starts
            m_views.emplace_back(r - 1, i + 1 < e.param_count && e.params[i + 1].kind == P_INT
                                            ? i + 1 : -1);
            [[fallthrough]];
        case P_BYTES: {
            const PyBytesArg* b = static_cast<const PyBytesArg*>(raw.p);
            if (b != nullptr && b->length >= 0) {
                v.kind = Value::BYTES;
                const uint8_t* data = static_cast<const uint8_t*>(b->data);
                v.bytes.assign(data, data + b->length);
            }
            break;
        }
        case P_RECORD: {
            const VariantArg* rec = static_cast<const VariantArg*>(raw.p);
            if (rec != nullptr && (rec->kind == HK_PYOBJECT || rec->kind == HK_PYSEQUENCE)) {
                v.kind = Value::PYTHON;
                v.py = rec->value;
                v.py_kind = rec->kind;
            } else if ((v.obj = object_of_record(rec))) {
                v.kind = Value::OBJECT;  // in place, as Value::of_object makes it
            }
            break;
        }
        case P_OBJECT: {
            const VariantArg* rec = static_cast<const VariantArg*>(raw.p);
            if (rec == nullptr || rec->kind == VK_NONE) {
                break;
            }
            if (rec->kind == VK_CLR_OBJECT || rec->kind == VK_CLR_VALUE) {
                if (rec->value != nullptr && (v.obj = object_of(rec->value))) {
                    v.kind = Value::OBJECT;
                }
            } else {
                v.kind = Value::PYTHON;
                v.py = rec->value;
                v.py_kind = rec->kind;
                v.variant = true;
            }
            break;
        }
        case P_HANDLE:
            if (raw.p != nullptr) {
                v.kind = Value::OBJECT;
                v.obj = object_of(raw.p);
            }
            break;
        case P_ARRAY:
            v = array_argument(static_cast<const VariantArg*>(raw.p), p.array);
            break;
        case P_LIST:
            // a Python list or sequence is read as for an array, into a CLR list
            v = array_argument(static_cast<const VariantArg*>(raw.p), p.array);
            if (v.kind == Value::PYTHON && v.obj) {
                v.obj = typed::new_list(*p.array, std::get<ObjectList>(v.obj->value));
            }
            break;
        default:
            break;
        }
        if (p.kind == P_BYREF) {
            m_out_raw.push_back(r);
            next();
            // a struct by reference: the out handle, then the holder's slot
            m_pin_raw.push_back(kind == P_RECORD ? r : -1);
            if (kind == P_RECORD) {
                next();
            }
        }
    }
    if (e.result == R_INTERFACE || e.result == R_STREAM || e.result == R_COLLECTION ||
        e.result == R_DATETIME || e.result == R_DECIMAL || e.result == R_GUID ||
        (e.result & R_NULLABLE) != 0) {
        const int base = e.result & ~R_NULLABLE;
        if ((e.result & R_NULLABLE) != 0 &&
            (base == R_DATETIME || base == R_DECIMAL || base == R_GUID)) {
            m_flag = next().p;  // a nullable record: the flag, then the record
        }
        m_record = next().p;
    }
}

// A typed-array argument: a CLR array, or the Python list or sequence, whose
// elements are read now through the typed readers (the array read is kept
// beside the Python object).  A failed read ends the call: nothing more is
// read or done, the reader's exception stays pending.
Value Call::array_argument(const VariantArg* rec, const typed::ArrayDesc* desc) {
    if (rec == nullptr || (rec->kind != HK_PYOBJECT && rec->kind != HK_PYSEQUENCE)) {
        return Value::of_object(object_of_record(rec));
    }
    Value v;
    v.kind = Value::PYTHON;
    v.py = rec->value;
    v.py_kind = rec->kind;
    if (desc == nullptr || m_aborted) {
        return v;
    }
    ObjectList items;
    const bool ok = typed::read_array_arg(rec, *desc, &v.obj, &items);
    std::vector<Value> read;
    for (const ObjectRef& item : items) {
        read.push_back(logged(element_value(item)));
    }
    m_reads.push_back(std::move(read));
    if (!ok) {
        m_aborted = true;
    }
    return v;
}

void Call::set_out(int n, Value v) {
    if (n < 0) {
        return;
    }
    if (m_outs.size() <= static_cast<std::size_t>(n)) {
        m_outs.resize(static_cast<std::size_t>(n) + 1);
    }
    m_outs[static_cast<std::size_t>(n)] = std::move(v);
}

// The script of (class, entry), taken once: true and its answer, or false.
// `none_seen` (may be null) receives, when there is no script, the script
// generation for which that answer holds.
bool take_script_of(std::string_view clr_class, std::string_view entry, Value* result,
                    std::vector<Value>* outs, std::pair<std::string, std::string>* exception,
                    bool* has_status, int32_t* status, int64_t* none_seen) {
    if (g_script_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::optional<Script> finished;  // released after the lock
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.scripts.find(KeyView(clr_class, entry));
    if (it == s.scripts.end()) {
        if (none_seen != nullptr) {
            *none_seen = g_script_generation.load(std::memory_order_relaxed);
        }
        return false;
    }
    *result = copy_value(it->second.result);
    *outs = it->second.outs;
    *exception = std::make_pair(it->second.exception_type, it->second.exception_message);
    if (has_status != nullptr) {
        *has_status = it->second.has_status;
        *status = it->second.status;
    }
    if (it->second.count > 0 && --it->second.count == 0) {
        finished = std::move(it->second);
        s.scripts.erase(it);
        g_script_count.fetch_sub(1, std::memory_order_release);
        g_script_generation.fetch_add(1, std::memory_order_release);
    }
    return true;
}

namespace {

// The stored value of the entry's property into `out`; `out` is left as it
// is (the default) when nothing is stored.  True when a value (null
// included) was stored.
bool stored_value(const ObjectRef& self, const EntryDesc& e, Value& out) {
    if (self) {
        if (const Value* v = stored_of(*self, e.member)) {
            out = copy_value(*v);
            return true;
        }
    }
    return false;
}

// The same for a static property; `out` stays the default.
bool static_or_default(const EntryDesc& e, Value& out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.statics.find(KeyView(e.type->clr_name, e.member));
    if (it == s.statics.end()) {
        return false;
    }
    out = copy_value(it->second);
    return true;
}

// Might the entry point have a script?  False is certain; take_script
// tells for true.
bool may_be_scripted(const EntryDesc& e) {
    return g_script_count.load(std::memory_order_acquire) != 0 &&
           e.script_state.load(std::memory_order_acquire) !=
               2 * g_script_generation.load(std::memory_order_acquire);
}

// What a script gives a call.
struct ScriptedAnswer {
    Value result;
    std::vector<Value> outs;
    std::pair<std::string, std::string> exception;
};

// The entry point's script, if it has one.  An entry point remembers that it
// has none (as 2 * generation) until the scripts change, so the calls of
// unscripted entry points take no lock while others are scripted.
bool take_script(EntryDesc& e, Value* result, std::vector<Value>* outs,
                 std::pair<std::string, std::string>* exception) {
    if (g_script_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    const int64_t generation = g_script_generation.load(std::memory_order_acquire);
    if (e.script_state.load(std::memory_order_acquire) == 2 * generation) {
        return false;
    }
    int64_t none_seen = -1;
    if (take_script_of(e.type->clr_class, e.name, result, outs, exception, nullptr, nullptr,
                       &none_seen)) {
        return true;
    }
    if (none_seen >= 0) {
        e.script_state.store(2 * none_seen, std::memory_order_release);
    }
    return false;
}

Override look_up_override(EntryDesc& e, int generation);

// The override of an entry point, looked up once per generation of the
// override table (each change of it starts a new one).
inline Override find_override(EntryDesc& e) {
    const int generation = g_override_generation.load(std::memory_order_acquire);
    if (e.override_generation.load(std::memory_order_acquire) == generation) {
        return e.override_fn.load(std::memory_order_relaxed);
    }
    return look_up_override(e, generation);
}

__attribute__((noinline)) Override look_up_override(EntryDesc& e, int generation) {
    OverrideRecord found{nullptr, nullptr};
    if (g_overrides_enabled.load(std::memory_order_relaxed)) {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.overrides.find(KeyView(e.type->clr_class, e.name));
        if (it != s.overrides.end()) {
            found = it->second;
        }
    }
    const Override fn = found.fn;
    e.override_fn.store(fn, std::memory_order_relaxed);
    e.short_way_fn.store(found.short_way, std::memory_order_relaxed);
    e.override_generation.store(generation, std::memory_order_release);
    return fn;
}

// The behaviour of the object itself for entry points without an override
// (set_fallback), or null.
Override fallback_of(const Object& obj) {
    const PropertyStore* store = store_of(obj);
    return store != nullptr && g_overrides_enabled.load(std::memory_order_relaxed) ? store->fallback
                                                                                   : nullptr;
}

// ---- the generic answer ------------------------------------------------------------------
//
// Every way of a call (the whole call, Call::run, and the short ways that
// answer without building it) asks for its answer in one order, here: the
// entry point's script, its override, the instance's own behaviour
// (set_fallback), and last the generic behaviour, which gives what is
// stored or the result type's default.  An instance whose handle is no
// object's is answered by the CLR exception for that handle.

enum class Answerer { SCRIPT, OVERRIDE, OWN, UNKNOWN_HANDLE, GENERIC };

// The first that answers a call of `e`: `scripted()` tells whether a script
// does (the whole call takes it, a short way leaves a possible one to the
// whole call), `own()` what the instance is to the call, as each way reads
// it: Answerer::OWN where it has a behaviour of its own,
// Answerer::UNKNOWN_HANDLE where its handle is no object's, and
// Answerer::GENERIC otherwise.  `*fn` receives the entry point's override.
template <typename Scripted, typename Own>
inline __attribute__((always_inline)) Answerer first_answerer(EntryDesc& e, Scripted&& scripted, Own&& own,
                                                              Override* fn) {
    if (scripted()) {
        return Answerer::SCRIPT;
    }
    if ((*fn = find_override(e)) != nullptr) {
        return Answerer::OVERRIDE;
    }
    return own();
}

// The generic behaviour's result where nothing was stored: the result
// type's default, which for an enumeration without 0 is its first member.
template <typename V>
inline __attribute__((always_inline)) void give_default(const EntryDesc& e, V& v) {
    if (v.kind != Value::NONE || e.result_default == 0 || (e.result != R_INT && e.result != R_UINT)) {
        return;
    }
    if constexpr (std::is_same_v<V, Value>) {
        v = Value::of_int(e.result_default);
    } else {
        v.kind = Value::INT;
        v.i = e.result_default;
    }
}

// A struct result that nobody made: a new object of the result type, all
// its fields their defaults.
ObjectRef default_struct(const EntryDesc& e) {
    return new_object(result_type_of(e));
}

// An object that answers its members itself (the image road's images) does
// no work for a member of another object that is given it: such a call is
// refused rather than answered as if the work were done.
void refuse_own_objects(const EntryDesc& e, const CallArgs& args) {
    if (e.kind != E_CTOR && e.kind != E_CALL && e.kind != E_STATIC_CALL) {
        return;
    }
    for (const Value& v : args) {
        if (v.kind == Value::OBJECT && v.obj && fallback_of(*v.obj) != nullptr) {
            const std::string what = e.kind == E_CTOR ? std::string("the constructor of ") + e.type->clr_name
                                                      : std::string(e.type->clr_name) + "." + e.member;
            throw ClrException("System.NotSupportedException",
                               "the stand-in's image road does not implement " + what + " with its images (" +
                                   v.obj->type->name + ")");
        }
    }
}

// A new object of the entry's type, with the parameters that name a
// property stored as that property: by CLR name ignoring case ("pageCount"
// for PageCount), or by Python name ("fromAddress" for From, whose Python
// name is from_address).
Value construct(const EntryDesc& e, const CallArgs& args) {
    ObjectRef obj = new_object(type_of(*e.type));
    const char* const* props = e.type->properties;
    const char* const* py_props = e.type->py_properties;
    for (int i = 0; i < e.param_count && props != nullptr; ++i) {
        const ParamDesc& param = e.params[i];
        const std::string name = lower(param.name);
        for (int k = 0; props[k] != nullptr; ++k) {
            const bool by_python = param.py_name != nullptr && py_props != nullptr &&
                                   std::strcmp(py_props[k], param.py_name) == 0;
            if (by_python || lower(props[k]) == name) {
                Value value = stored(args[static_cast<std::size_t>(i)]);
                ensure_store(*obj).values.put(props[k], value);
            }
        }
    }
    return Value::of_object(obj);
}

}  // namespace

void Call::run() {
    decode();
    EntryDesc& e = m_entry;
    // the scripted answer, made only for an entry point that may have one
    std::unique_ptr<ScriptedAnswer> answer;
    Override fn = nullptr;
    Override own = nullptr;
    const auto scripted = [&] {
        if (!may_be_scripted(e)) {
            return false;
        }
        answer = std::make_unique<ScriptedAnswer>();
        if (!take_script(e, &answer->result, &answer->outs, &answer->exception)) {
            answer.reset();
        }
        return answer != nullptr;
    };
    const auto has_own = [&] {
        own = m_self ? fallback_of(*m_self) : nullptr;
        return own != nullptr ? Answerer::OWN : Answerer::GENERIC;  // decode() refused an unknown handle
    };
    const Answerer who = m_aborted ? Answerer::GENERIC : first_answerer(e, scripted, has_own, &fn);
    if (m_aborted) {
        // a typed element reader failed: the call ends with its exception
    } else if (who == Answerer::SCRIPT) {
        m_result_value = std::move(answer->result);
        m_has_result = true;
        for (std::size_t i = 0; i < answer->outs.size(); ++i) {
            set_out(static_cast<int>(i), std::move(answer->outs[i]));
        }
    } else if (who == Answerer::OVERRIDE) {
        fn(*this);
    } else if (who == Answerer::OWN) {
        own(*this);
    } else {
        refuse_own_objects(e, m_args);
        bool found = false;  // a getter found a stored value (null included)
        switch (e.kind) {
        case E_CTOR:
            m_result_value = construct(e, m_args);
            break;
        case E_GET:
            found = stored_value(m_self, e, m_result_value);
            break;
        case E_GETSA:
            found = static_or_default(e, m_result_value);
            break;
        case E_SET: {
            // the value is made first: making it may run Python code
            Value value = stored(m_args.at(0));
            ensure_store(*m_self).values.put(e.member, value);
            break;  // the earlier value goes here, the store whole again
        }
        case E_SETSA: {
            Value value = stored(m_args.at(0));
            {
                State& s = state();
                std::lock_guard<std::mutex> lock(s.mutex);
                auto it = s.statics.find(KeyView(e.type->clr_name, e.member));
                if (it == s.statics.end()) {
                    it = s.statics.emplace(Key(e.type->clr_name, e.member), Value()).first;
                }
                std::swap(it->second, value);
            }
            break;  // the earlier value goes here, outside the lock
        }
        default:
            break;
        }
        give_default(e, m_result_value);
        if (e.result == R_ARRAY && m_result_value.kind == Value::NONE && !found &&
            (e.kind == E_CALL || e.kind == E_STATIC_CALL || e.kind == E_GET ||
             e.kind == E_GETSA)) {
            // an array result nobody scripted or stored: an empty array
            const typed::ArrayDesc empty{e.result_type, 0, -1, nullptr, nullptr};
            m_result_value = Value::of_object(typed::new_array(empty, {}));
        }
        m_has_result = true;
    }
    if (!m_aborted) {
        write_views();
        finish();
    }
    if (answer && !answer->exception.first.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, answer->exception.first, answer->exception.second);
    }
    if (logging_on()) {
        CallRecord record;
        record.clr_class = e.type->clr_class;
        record.entry = e.name;
        if (m_self) {
            record.args.push_back(logged(Value::of_object(m_self)));
        }
        for (const Value& v : m_args) {
            record.args.push_back(logged(v));
        }
        record.result = logged(m_result_value);
        record.reads = std::move(m_reads);
        log_call(std::move(record));
    }
}

bool short_way_get(EntryDesc& e, void* self, PlainNumber* out) {
    if (e.kind != E_GET || e.param_count != 0 ||
        (e.result != R_BOOL && e.result != R_INT && e.result != R_UINT && e.result != R_FLOAT) ||
        logging_on()) {
        return false;
    }
    // what the generic way does for such a getter: the instance, its stored
    // value or the default, without building the call or taking a reference
    // to the object
    struct Read {
        const EntryDesc* entry;
        PlainNumber n;
        bool own;  // the object has a behaviour of its own
    } read{&e, PlainNumber{Value::NONE, false, 0, 0, 0.0}, false};
    const auto stored_number = [](const Object& obj, void* context) {
        Read& r = *static_cast<Read*>(context);
        if (!obj.state) {
            return;  // nothing stored
        }
        const PropertyStore* store = store_of(obj);
        r.own = store != nullptr && store->fallback != nullptr;
        const Value* v = store != nullptr ? store->values.get(r.entry->member) : stored_of(obj, r.entry->member);
        if (v != nullptr) {
            r.n = PlainNumber{v->kind, v->b, v->i, v->u, v->d};
        }
    };
    const auto scripted = [&e] { return may_be_scripted(e); };
    const auto has_own = [&] {
        return !peek_object(self, stored_number, &read) ? Answerer::UNKNOWN_HANDLE
               : read.own                               ? Answerer::OWN
                                                        : Answerer::GENERIC;
    };
    Override fn = nullptr;
    switch (first_answerer(e, scripted, has_own, &fn)) {
    case Answerer::UNKNOWN_HANDLE:
        object_of(self);  // throws the CLR exception for the handle
        return false;
    case Answerer::GENERIC:
        give_default(e, read.n);
        *out = read.n;
        return true;
    default:
        return false;  // the whole call answers
    }
}

namespace {

// The arguments as the generic way decodes them (Call::decode).
inline __attribute__((always_inline)) void decoded_numbers(const EntryDesc& e, const PlainNumber* raw,
                                                           PlainNumber* out) {
    for (int i = 0; i < e.param_count; ++i) {
        decode_number(e.params[i].kind, raw[i], out[i]);
    }
}

// A hand-written short way's answer, as the generic way hands out what its
// Override gives (Call::finish): a struct result is the object it made
// where nobody else holds it, else a copy, and default_struct without one.
inline __attribute__((always_inline)) bool short_way_answer(EntryDesc& e, ShortWay fn, const ObjectRef* self,
                                                        const PlainNumber* raw, PlainNumber* number, void** handle,
                                                        void* own = nullptr) {
    PlainNumber args[k_short_way_args];
    decoded_numbers(e, raw, args);
    *number = PlainNumber{Value::NONE, false, 0, 0, 0.0};
    ObjectRef made;
    if (!fn(e, self, args, e.param_count, number, &made, own)) {
        return false;
    }
    if (e.result == R_STRUCT) {
        *handle = new_handle(!made                    ? default_struct(e)
                             : made.use_count() == 1 ? std::move(made)
                                                     : copy_object(made));
    }
    return true;
}

// The short ways of an object's own behaviour for an entry point, asked of
// the behaviour once and kept with the entry point: for the first
// behaviour asked in the process (the image road's; another one is asked at
// each of its calls).  An entry point keeps its short way, or k_no_way.
std::atomic<ShortWays> g_kept_ways{nullptr};
char k_no_way_mark;
const void* const k_no_way = &k_no_way_mark;

ShortWay own_way(EntryDesc& e, ShortWays ways) {
    ShortWays kept_ways = g_kept_ways.load(std::memory_order_acquire);
    if (kept_ways == ways) {
        const void* kept = e.own_way.load(std::memory_order_acquire);
        if (kept != nullptr) {
            return kept == k_no_way ? nullptr : reinterpret_cast<ShortWay>(const_cast<void*>(kept));
        }
    } else if (kept_ways == nullptr && g_kept_ways.compare_exchange_strong(kept_ways, ways, std::memory_order_acq_rel)) {
        kept_ways = ways;
    }
    const ShortWay way = ways(e);
    if (kept_ways == ways) {
        // every thread that asks finds the same, so any of them may keep it
        e.own_way.store(way != nullptr ? reinterpret_cast<const void*>(way) : k_no_way, std::memory_order_release);
    }
    return way;
}

}  // namespace

bool short_way_call(EntryDesc& e, bool has_self, void* self, int arg_count, const PlainNumber* args,
                    PlainNumber* number, void** handle) {
    const bool number_result = e.result == R_BOOL || e.result == R_INT || e.result == R_UINT ||
                               e.result == R_FLOAT || e.result == R_CHAR;
    if (e.kind != (has_self ? E_CALL : E_STATIC_CALL) || e.param_count != arg_count ||
        (!number_result && e.result != R_VOID && e.result != R_STRUCT) || logging_on()) {
        return false;
    }
    for (int i = 0; i < e.param_count; ++i) {
        const int kind = e.params[i].kind;
        if (kind != P_BOOL && kind != P_INT && kind != P_UINT && kind != P_FLOAT &&
            kind != P_STRING) {
            return false;
        }
    }
    // a hand-written behaviour answers through its short way, if it has one,
    // for numbers (not a Char) and structs, and arguments that are numbers
    const bool numbers = args != nullptr && e.result != R_CHAR && arg_count <= k_short_way_args;
    // the instance must be known, and have no behaviour of its own but one
    // with a short way
    struct Own {
        bool wanted;  // its short way would answer
        bool own;
        ShortWays ways;
        ObjectRef held;  // the object its behaviour was given with, for its short way
        void* state;     // what its behaviour keeps, which lasts while it is held
    } own{false, false, nullptr, {}, nullptr};
    const auto own_behaviour = [](const ObjectRef& obj, void* context) {
        Own& o = *static_cast<Own*>(context);
        if (!obj->state) {
            return;  // no store, so no behaviour of its own
        }
        const PropertyStore* store = store_of(*obj);
        o.own = store != nullptr && store->fallback != nullptr;
        o.ways = o.own ? store->short_ways : nullptr;
        if (o.wanted && o.ways != nullptr) {
            // the table's slot holds the instance meanwhile; where it is
            // the object the behaviour was given with (as it is but for
            // a store shared with a copy) the slot's reference is copied,
            // which takes no atomic operation while one thread runs
            // (assigned straight, without a temporary: its release,
            // which reads both counts just after they were written,
            // waits for the write; bench/platform_ratios.py tells it)
            const bool itself = !store->self.owner_before(obj) && !obj.owner_before(store->self);
            if (itself) {
                o.held = obj;
            } else {
                o.held = store->self.lock();
            }
            o.state = store->own_state.get();
        }
    };
    const auto scripted = [&e] { return may_be_scripted(e); };
    const auto has_own = [&] {
        if (!has_self) {
            return Answerer::GENERIC;
        }
        own.wanted = numbers && g_overrides_enabled.load(std::memory_order_relaxed);
        return !peek_held(self, own_behaviour, &own) ? Answerer::UNKNOWN_HANDLE
               : own.own                             ? Answerer::OWN
                                                     : Answerer::GENERIC;
    };
    Override fn = nullptr;
    switch (first_answerer(e, scripted, has_own, &fn)) {
    case Answerer::SCRIPT:
        return false;
    case Answerer::OVERRIDE: {
        const ShortWay way = e.short_way_fn.load(std::memory_order_relaxed);
        if (!numbers || way == nullptr) {
            return false;
        }
        ObjectRef obj;
        if (has_self) {
            obj = object_of(self);  // throws the CLR exception for the handle
        }
        return short_way_answer(e, way, has_self ? &obj : nullptr, args, number, handle);
    }
    case Answerer::UNKNOWN_HANDLE:
        object_of(self);  // throws the CLR exception for the handle
        return false;
    case Answerer::OWN: {
        if (!own.wanted || own.ways == nullptr) {
            return false;
        }
        if (!own.held) {
            return false;  // an object whose behaviour it was not given with
        }
        const ShortWay way = own_way(e, own.ways);
        if (way == nullptr) {
            return false;  // no short way for this member
        }
        // given where the lambda wrote it: a move would read it whole
        // just after its two halves were written, and wait for them
        // (bench/platform_ratios.py tells it)
        return short_way_answer(e, way, &own.held, args, number, handle, own.state);
    }
    case Answerer::GENERIC:
        break;
    }
    *number = PlainNumber{Value::NONE, false, 0, 0, 0.0};
    give_default(e, *number);
    if (e.result == R_STRUCT) {
        *handle = new_handle(default_struct(e));
    }
    return true;
}

void Call::write_out(const Raw& out, const Raw* pin, const Value& v) {
    if (out.p == nullptr || v.unwritten) {
        return;
    }
    if (out.out == O_HANDLE) {
        // a new handle of (a copy of) the object, in the out slot and in the
        // caller's holder, which frees it when the call fails
        void* handle = v.kind == Value::OBJECT && v.obj ? new_handle(copy_object(v.obj)) : nullptr;
        *static_cast<void**>(out.p) = handle;
        if (pin != nullptr && pin->p != nullptr) {
            *static_cast<void**>(pin->p) = handle;
        }
        return;
    }
    const int64_t i = v.kind == Value::UINT ? static_cast<int64_t>(v.u)
                      : v.kind == Value::FLOAT ? static_cast<int64_t>(v.d)
                                               : v.i;
    const double d = v.kind == Value::FLOAT ? v.d : static_cast<double>(i);
    switch (out.out) {
    case O_BOOL: *static_cast<bool*>(out.p) = v.kind == Value::BOOL ? v.b : i != 0; break;
    case O_I8: *static_cast<signed char*>(out.p) = static_cast<signed char>(i); break;
    case O_U8: *static_cast<unsigned char*>(out.p) = static_cast<unsigned char>(i); break;
    case O_I16: *static_cast<short*>(out.p) = static_cast<short>(i); break;
    case O_U16: *static_cast<unsigned short*>(out.p) = static_cast<unsigned short>(i); break;
    case O_I32: *static_cast<int*>(out.p) = static_cast<int>(i); break;
    case O_U32: *static_cast<unsigned int*>(out.p) = static_cast<unsigned int>(i); break;
    case O_I64: *static_cast<long*>(out.p) = static_cast<long>(i); break;
    case O_U64: *static_cast<unsigned long*>(out.p) = static_cast<unsigned long>(i); break;
    case O_F32: *static_cast<float*>(out.p) = static_cast<float>(d); break;
    case O_F64: *static_cast<double*>(out.p) = d; break;
    default: break;
    }
}

// The scripted outputs after the by-reference ones are written into the
// writable byte[] views, at the start index that follows each view; bytes
// beyond the view's end are refused as the CLR's array copy refuses them.
void Call::write_views() {
    for (std::size_t k = 0; k < m_views.size(); ++k) {
        const std::size_t n = m_out_raw.size() + k;
        if (n >= m_outs.size() || m_outs[n].kind != Value::BYTES) {
            continue;
        }
        const std::vector<uint8_t>& bytes = m_outs[n].bytes;
        const PyBytesArg* view = static_cast<const PyBytesArg*>(m_raw[m_views[k].first].p);
        const int at = m_views[k].second;
        const int64_t start = at < 0 ? 0 : m_args[static_cast<std::size_t>(at)].i;
        if (view == nullptr || view->length < 0) {
            throw ClrException("System.ArgumentNullException",
                               "Value cannot be null. (Parameter 'array')");
        }
        if (start < 0) {
            throw ClrException("System.ArgumentOutOfRangeException",
                               "Number was less than the array's lower bound in the first "
                               "dimension. (Parameter 'destinationIndex')");
        }
        if (static_cast<int64_t>(bytes.size()) > view->length - start) {
            throw ClrException("System.ArgumentException",
                               "Destination array was not long enough.");
        }
        if (!bytes.empty()) {
            std::memcpy(static_cast<uint8_t*>(view->data) + start, bytes.data(), bytes.size());
        }
    }
}

// A class or struct result as its handle holds it: a copy of a value, but
// the object itself where the call made it for the result and holds it
// alone (set_made_result): nobody else sees that value, so a copy of it
// would only cost.
ObjectRef Call::handed_out(const ObjectRef& obj) const {
    return m_result_made && obj.use_count() == 1 ? obj : copy_object(obj);
}

void Call::finish() {
    const EntryDesc& e = m_entry;
    for (std::size_t n = 0; n < m_out_raw.size(); ++n) {
        const Value v = n < m_outs.size() ? m_outs[n] : Value();
        const int pin = n < m_pin_raw.size() ? m_pin_raw[n] : -1;
        write_out(m_raw[m_out_raw[n]], pin >= 0 ? &m_raw[pin] : nullptr, v);
    }
    const Value& v = m_result_value;
    const int kind = e.kind == E_CTOR ? R_CLASS : (e.result & ~R_NULLABLE);
    if (e.kind != E_CTOR && (e.result & R_NULLABLE) != 0) {
        const bool has_value = v.kind != Value::NONE;
        void* const flag = m_flag != nullptr ? m_flag : m_record;
        if (flag != nullptr) {
            *static_cast<int32_t*>(flag) = has_value ? 1 : 0;
        }
        if (!has_value) {
            if (m_flag != nullptr && m_record != nullptr) {
                std::memset(m_record, 0, 16);  // a record without a value is zeroed
            }
            return;  // the value returned is the zero default
        }
    }
    switch (kind) {
    case R_DATETIME:
    case R_DECIMAL:
    case R_GUID:
        if (v.unwritten) {
            break;  // scripted to leave the record as the caller made it
        }
        if (m_record != nullptr) {
            std::memset(m_record, 0, 16);  // the default value, unless one is given
        }
        if (m_record != nullptr && (v.kind == Value::RECORD || v.kind == Value::BYTES)) {
            std::memcpy(m_record, v.bytes.data(), std::min<std::size_t>(v.bytes.size(), 16));
        } else if (m_record != nullptr && (v.kind == Value::INT || v.kind == Value::UINT)) {
            // ticks and kind of a DateTime; a small whole Decimal
            const int64_t n = v.kind == Value::INT ? v.i : static_cast<int64_t>(v.u);
            if (kind == R_DATETIME) {
                static_cast<int64_t*>(m_record)[0] = n;
            } else if (kind == R_DECIMAL) {
                uint32_t* w = static_cast<uint32_t*>(m_record);
                const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
                w[0] = static_cast<uint32_t>(magnitude);
                w[1] = static_cast<uint32_t>(magnitude >> 32);
                w[3] = n < 0 ? 0x80000000u : 0;
            }
        }
        break;
    case R_TIMESPAN:
        break;  // result<R>() reads the ticks
    case R_CHAR:
        if (v.kind == Value::STRING && !v.s.empty()) {
            m_result_value.i = static_cast<int64_t>(v.s[0]);
        }
        break;
    case R_VOID:
        break;
    case R_BOOL:
    case R_INT:
    case R_UINT:
    case R_FLOAT:
        break;  // result<R>() reads m_result_value
    case R_OBJECT:
        m_result_pointer = object_result(v);
        break;
    case R_STRING:
    case R_BYTES:
        if (v.kind == Value::STRING) {
            m_result_pointer = make_py_str(std::u16string_view(v.s));
        } else if (v.kind == Value::BYTES) {
            m_result_pointer = make_py_bytes(v.bytes.data(), static_cast<int>(v.bytes.size()));
        } else if (v.kind == Value::PYTHON && v.py != nullptr) {
            py_incref(v.py);
            m_result_pointer = v.py;
        }
        break;
    case R_CLASS:
        if (v.kind == Value::OBJECT) {
            // a constructor hands out the object it made, any other result a
            // copy of a value
            m_result_pointer = new_handle(e.kind == E_CTOR ? v.obj : handed_out(v.obj));
        }
        break;
    case R_STRUCT:
        m_result_pointer = new_handle(v.kind == Value::OBJECT ? handed_out(v.obj) : default_struct(e));
        break;
    case R_ARRAY:
        // arrays are reference objects: the object itself, not a copy
        if ((v.kind == Value::OBJECT || v.kind == Value::PYTHON) && v.obj) {
            m_result_pointer = new_handle(v.obj);
        }
        break;
    case R_INTERFACE: {
        PyObjectOutArg* out = static_cast<PyObjectOutArg*>(m_record);
        if (out != nullptr && v.kind == Value::OBJECT) {
            out->handle = new_handle(copy_object(v.obj));
            out->type_id = v.obj->type->id;
        }
        break;
    }
    case R_STREAM:
    case R_COLLECTION: {
        PyCollectionArg* out = static_cast<PyCollectionArg*>(m_record);
        if (out == nullptr) {
            break;
        }
        if (v.kind == Value::OBJECT) {
            out->kind = v.obj->type->value_type ? HK_VALUE : HK_REFOBJ;
            out->value = new_handle(copy_object(v.obj));
            out->type_id = v.obj->type->id;
        } else if (v.kind == Value::PYTHON) {
            out->kind = HK_PYOBJECT;
            out->value = v.py;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace standin::gen

namespace standin::typed {

bool any_script() {
    return gen::g_script_count.load(std::memory_order_acquire) != 0;
}

}  // namespace standin::typed
