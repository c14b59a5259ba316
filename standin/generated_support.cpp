// The generic CLR side of the generated wrapper classes
// (standin/generated.h): calls, the property store, scripted results, the
// generated call log, the casts of the described class tree and the
// enumeration entries.
#include "standin/generated.h"
#include "standin/value_callbacks.h"
#include "standin/masking.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ruzuvud/stream_abi.h"

namespace standin::gen {

// ---- values ----------------------------------------------------------------------

Value Value::of_bool(bool v) {
    Value r;
    r.kind = BOOL;
    r.b = v;
    r.i = v ? 1 : 0;
    return r;
}

Value Value::of_int(int64_t v) {
    Value r;
    r.kind = INT;
    r.i = v;
    return r;
}

Value Value::of_uint(uint64_t v) {
    Value r;
    r.kind = UINT;
    r.u = v;
    return r;
}

Value Value::of_float(double v) {
    Value r;
    r.kind = FLOAT;
    r.d = v;
    return r;
}

Value Value::of_string(std::u16string v) {
    Value r;
    r.kind = STRING;
    r.s = std::move(v);
    return r;
}

Value Value::of_object(ObjectRef v) {
    Value r;
    if (v) {
        r.kind = OBJECT;
        r.obj = std::move(v);
    }
    return r;
}

Value Value::of_record(const char16_t* type, const void* data, std::size_t size) {
    Value r;
    r.kind = RECORD;
    r.s = type;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    r.bytes.assign(p, p + size);
    if (r.s == u"TimeSpan" && size == sizeof(int64_t)) {
        std::memcpy(&r.i, data, sizeof(int64_t));
    }
    return r;
}

std::string record_text(const Value& v) {
    if (v.kind != Value::RECORD) {
        return std::string();
    }
    static const char digits[] = "0123456789abcdef";
    if (v.s == u"Guid" && v.bytes.size() == 16) {
        // Data1, Data2 and Data3 are little-endian, the last eight bytes in order.
        static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        std::string out;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                out.push_back('-');
            }
            const uint8_t b = v.bytes[static_cast<std::size_t>(order[i])];
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
        return out;
    }
    if (v.s == u"Decimal" && v.bytes.size() == 16) {
        uint32_t w[4];
        std::memcpy(w, v.bytes.data(), sizeof(w));
        unsigned __int128 mantissa = (static_cast<unsigned __int128>(w[2]) << 64) |
                                     (static_cast<unsigned __int128>(w[1]) << 32) | w[0];
        const int scale = static_cast<int>((w[3] >> 16) & 0xFF);
        std::string text;
        do {
            text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
            mantissa /= 10;
        } while (mantissa != 0);
        while (static_cast<int>(text.size()) <= scale) {
            text.insert(text.begin(), '0');
        }
        if (scale > 0) {
            text.insert(text.size() - static_cast<std::size_t>(scale), 1, '.');
        }
        if ((w[3] & 0x80000000u) != 0) {
            text.insert(text.begin(), '-');
        }
        return text;
    }
    return std::string();
}

namespace {

// ---- process-wide state -------------------------------------------------------------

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

struct State {
    std::mutex mutex;
    std::map<std::string, TypeRecord, std::less<>> types;
    std::map<Key, Script, KeyLess> scripts;
    std::map<Key, Override, KeyLess> overrides;
    std::map<Key, Value, KeyLess> statics;
    std::deque<CallRecord> log;
};

State& state() {
    static State* s = new State();  // never destroyed, like the runtime's state
    return *s;
}

std::atomic<bool> g_logging{true};
std::atomic<int> g_script_count{0};
// Bumped (under the state's mutex) whenever an entry gains or loses its
// script; an entry point's "no script" answer holds for one generation.
std::atomic<int64_t> g_script_generation{0};
std::atomic<int> g_override_generation{0};
std::atomic<bool> g_overrides_enabled{true};
constexpr std::size_t k_log_limit = 100000;

// ---- the property store of an object ---------------------------------------------------

struct PropertyStore {
    std::map<std::string, Value, std::less<>> values;
    // the object's own behaviour for entry points without an override
    Override fallback = nullptr;
};

struct StoreDeleter {
    void operator()(void* p) const { delete static_cast<PropertyStore*>(p); }
};

PropertyStore* store_of(const Object& obj) {
    if (obj.state && std::get_deleter<StoreDeleter>(obj.state) != nullptr) {
        return static_cast<PropertyStore*>(obj.state.get());
    }
    return nullptr;
}

PropertyStore& ensure_store(Object& obj) {
    PropertyStore* store = store_of(obj);
    if (store != nullptr) {
        return *store;
    }
    if (obj.state) {
        throw ClrException("System.InvalidOperationException",
                           "the stand-in object of type '" + obj.type->name +
                               "' keeps state of its own; its properties cannot be stored");
    }
    obj.state = std::shared_ptr<void>(new PropertyStore(), StoreDeleter());
    return *static_cast<PropertyStore*>(obj.state.get());
}

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

Value copy_value(const Value& v);

// A copy of a boxed value (value types are copied when passed and stored).
ObjectRef copy_object(const ObjectRef& obj) {
    if (!obj || !obj->type->value_type) {
        return obj;
    }
    ObjectRef copy = new_object(*obj->type, obj->value);
    if (const PropertyStore* store = store_of(*obj)) {
        PropertyStore& target = ensure_store(*copy);
        for (const auto& kv : store->values) {
            target.values[kv.first] = copy_value(kv.second);
        }
    } else {
        copy->state = obj->state;
    }
    return copy;
}

Value copy_value(const Value& v) {
    Value out = v;
    if (v.kind == Value::OBJECT) {
        out.obj = copy_object(v.obj);
    }
    return out;
}

namespace {

Value bytes_value(rzv_pyobj obj) {
    const int32_t size = static_callback<BufferSizeFn>(RZV_TBL_BUFFER, 0)();
    std::vector<unsigned char> record(static_cast<std::size_t>(size > 0 ? size : 0));
    static_callback<BufferCreateFn>(RZV_TBL_BUFFER, 1)(record.data());
    PyBytesArg view{0, -1, nullptr};
    const int32_t status = static_callback<BufferReadFn>(RZV_TBL_BUFFER, 2)(obj, record.data(), &view);
    Value out;
    out.kind = Value::BYTES;
    if (status == 1 && view.length > 0) {
        const uint8_t* p = static_cast<const uint8_t*>(view.data);
        out.bytes.assign(p, p + view.length);
    }
    if (view.acquired) {
        static_callback<BufferReleaseFn>(RZV_TBL_BUFFER, 3)(record.data());
    }
    if (status != 1) {
        rethrow_python_error();
    }
    return out;
}

// An Object argument as the CLR keeps it: strings, byte arrays, booleans
// and numbers become CLR values read through the value callbacks (so that
// reading them back builds new Python objects); wrappers arrive as their CLR
// objects already.  Other kinds stay the Python object.
Value clr_value_of_variant(const Value& v) {
    switch (v.py_kind) {
    case VK_STR: {
        PyStringArg view{-1, 0, nullptr};
        if (static_callback<ReadStringFn>(RZV_TBL_READ, 0)(v.py, &view) != 1) {
            rethrow_python_error();
        }
        return Value::of_string(utf16_of(view));
    }
    case VK_BYTES:
        return bytes_value(v.py);
    case VK_BOOL:
        return Value::of_bool(static_callback<ReadBoolFn>(RZV_TBL_READ, 1)(v.py) != 0);
    case VK_INT: {
        int64_t n = 0;
        switch (static_callback<ReadLongFn>(RZV_TBL_READ, 2)(v.py, &n)) {
        case 1:
        case 2:
            return Value::of_int(n);
        case 3:
            return Value::of_uint(static_cast<uint64_t>(n));
        default:
            rethrow_python_error();
        }
    }
    case VK_FLOAT: {
        double d = 0;
        if (static_callback<ReadDoubleFn>(RZV_TBL_READ, 3)(v.py, &d) != 1) {
            rethrow_python_error();
        }
        return Value::of_float(d);
    }
    default:
        return v;
    }
}

// An Object result: a new Python object built through the value callbacks,
// or the wrapper of the CLR object's runtime type; null with the Python
// error of a failed build (an unregistered runtime type among them).
rzv_pyobj object_result(const Value& v) {
    switch (v.kind) {
    case Value::STRING:
        return make_py_str(std::u16string_view(v.s));
    case Value::BYTES:
        return make_py_bytes(v.bytes.data(), static_cast<int>(v.bytes.size()));
    case Value::BOOL:
        return static_callback<WriteBoolFn>(RZV_TBL_WRITE, 1)(v.b ? 1 : 0);
    case Value::INT:
        if (v.i >= INT32_MIN && v.i <= INT32_MAX) {
            return static_callback<WriteInt32Fn>(RZV_TBL_WRITE, 2)(static_cast<int32_t>(v.i));
        }
        return static_callback<WriteInt64Fn>(RZV_TBL_WRITE, 4)(v.i);
    case Value::UINT:
        return static_callback<WriteUInt64Fn>(RZV_TBL_WRITE, 5)(v.u);
    case Value::FLOAT:
        return static_callback<WriteDoubleFn>(RZV_TBL_WRITE, 6)(v.d);
    case Value::OBJECT: {
        ObjectRef obj = v.obj->type->value_type ? copy_object(v.obj) : v.obj;
        return static_callback<WriteTpoFn>(RZV_TBL_WRITE, 0)(new_handle(obj), obj->type->id);
    }
    case Value::PYTHON:
        if (v.py != nullptr) {
            py_incref(v.py);
        }
        return v.py;
    default:
        return nullptr;
    }
}

}  // namespace

// A value as a property keeps it: value types are copied, Python objects
// referenced, Object arguments turned into CLR values where the CLR has one.
Value stored(const Value& v) {
    Value out = copy_value(v.kind == Value::PYTHON && v.variant && v.py != nullptr
                               ? clr_value_of_variant(v)
                               : v);
    if (out.kind == Value::PYTHON && out.py != nullptr && !out.keep) {
        out.keep = std::make_shared<PyRef>(out.py);
    }
    return out;
}

// A value for the log: objects as (type name, serial), without keeping them.
Value logged(const Value& v) {
    Value out = v;
    out.keep.reset();
    if (v.kind == Value::PYTHON) {
        out.obj.reset();
    }
    if (v.kind == Value::OBJECT && v.obj) {
        out.s = utf16(v.obj->type->name);
        out.u = v.obj->serial;
        out.obj.reset();
    }
    return out;
}

// ---- types -------------------------------------------------------------------------

const TypeInfo& type_of(const TypeDesc& t) {
    return type_named(t.clr_name);
}

// The CLR type of an entry point's result, looked up by name once.
const TypeInfo& result_type_of(const EntryDesc& e) {
    const TypeInfo* t = e.result_info.load(std::memory_order_acquire);
    if (t == nullptr) {
        t = &type_named(e.result_type);
        e.result_info.store(t, std::memory_order_release);
    }
    return *t;
}

bool implements_locked(State& s, const std::string& type, const std::string& target, int depth) {
    if (depth > 32) {
        return false;
    }
    auto it = s.types.find(type);
    if (it == s.types.end()) {
        return false;
    }
    for (const std::string& i : it->second.interfaces) {
        if (i == target || implements_locked(s, i, target, depth + 1)) {
            return true;
        }
    }
    return false;
}

// Is an object of `type` assignable to the described type `target`?
bool assignable(const TypeInfo& type, const TypeDesc& target) {
    const TypeInfo& to = type_of(target);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const TypeInfo* t = &type; t != nullptr; t = t->base) {
        if (t == &to || implements_locked(s, t->name, target.clr_name, 0)) {
            return true;
        }
    }
    return false;
}

ObjectRef object_of_record(const VariantArg* record) {
    if (record == nullptr) {
        throw ClrException("System.ArgumentNullException", "the argument record is null");
    }
    if (record->kind != HK_REFOBJ && record->kind != HK_VALUE) {
        return ObjectRef();
    }
    if (record->value == nullptr && record->kind == HK_VALUE) {
        // unboxing a null value
        throw ClrException("System.NullReferenceException",
                           "Object reference not set to an instance of an object.");
    }
    return record->value != nullptr ? object_of(record->value) : ObjectRef();
}

std::u16string decode_string(const PyStringArg& s) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(s.length));
    for (int32_t i = 0; i < s.length; ++i) {
        const uint32_t cp = code_point_at(s, static_cast<std::size_t>(i));
        if (cp <= 0x10FFFF) {
            append_utf16(out, cp);
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Is the value of a nullable argument without a value the zeroed default
// that the caller initialised?
bool nullable_value_is_empty_raw(int kind, bool b, int64_t i, uint64_t u, double d, const void* p) {
    switch (kind) {
    case P_RECORD: {
        const VariantArg* rec = static_cast<const VariantArg*>(p);
        return rec != nullptr && rec->kind == 0 && rec->value == nullptr;
    }
    case P_DECIMAL:
    case P_GUID: {
        const std::size_t size = kind == P_GUID ? 16 : 4 * sizeof(uint32_t);
        const uint8_t* bytes = static_cast<const uint8_t*>(p);
        if (bytes == nullptr) {
            return false;
        }
        for (std::size_t k = 0; k < size; ++k) {
            if (bytes[k] != 0) {
                return false;
            }
        }
        return true;
    }
    default:
        return !b && i == 0 && u == 0 && d == 0;
    }
}

// An element of a typed array as a value: numbers and strings unboxed.
Value element_value(const ObjectRef& item) {
    if (!item) {
        return Value();
    }
    if (const auto* i = std::get_if<int64_t>(&item->value)) {
        return Value::of_int(*i);
    }
    if (const auto* u = std::get_if<uint64_t>(&item->value)) {
        return Value::of_uint(*u);
    }
    if (const auto* d = std::get_if<double>(&item->value)) {
        return Value::of_float(*d);
    }
    if (const auto* s = std::get_if<std::u16string>(&item->value)) {
        return Value::of_string(*s);
    }
    if (const auto* b = std::get_if<bool>(&item->value)) {
        return Value::of_bool(*b);
    }
    if (const auto* bytes = std::get_if<Bytes>(&item->value)) {
        Value v;
        v.kind = Value::BYTES;
        v.bytes = *bytes;
        return v;
    }
    return Value::of_object(item);
}

}  // namespace

// ---- calls ---------------------------------------------------------------------------

bool Call::nullable_value_is_empty(int kind, const Raw& raw) {
    return nullable_value_is_empty_raw(kind, raw.b, raw.i, raw.u, raw.d, raw.p);
}

namespace {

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
        case P_FLOAT:
            v.kind = Value::FLOAT;
            v.d = raw.d;
            break;
        case P_STRING: {
            const PyStringArg* s = static_cast<const PyStringArg*>(raw.p);
            if (s != nullptr && s->length >= 0) {
                v = Value::of_string(decode_string(*s));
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
            } else {
                v = Value::of_object(object_of_record(rec));
            }
            break;
        }
        case P_OBJECT: {
            const VariantArg* rec = static_cast<const VariantArg*>(raw.p);
            if (rec == nullptr || rec->kind == VK_NONE) {
                break;
            }
            if (rec->kind == VK_CLR_OBJECT || rec->kind == VK_CLR_VALUE) {
                v = Value::of_object(rec->value != nullptr ? object_of(rec->value) : ObjectRef());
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

namespace {

// The stored value of the entry's property into `out`; `out` is left as it
// is (the default) when nothing is stored.  True when a value (null
// included) was stored.
bool stored_value(const ObjectRef& self, const EntryDesc& e, Value& out) {
    if (self) {
        if (const PropertyStore* store = store_of(*self)) {
            auto it = store->values.find(std::string_view(e.member));
            if (it != store->values.end()) {
                out = copy_value(it->second);
                return true;
            }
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

// The script of (class, entry), taken once: true and its answer, or false.
// `none_seen` (may be null) receives, when there is no script, the script
// generation for which that answer holds.
bool take_script_of(std::string_view clr_class, std::string_view entry, Value* result,
                    std::vector<Value>* outs, std::pair<std::string, std::string>* exception,
                    bool* has_status = nullptr, int32_t* status = nullptr,
                    int64_t* none_seen = nullptr) {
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

// The override of an entry point, looked up once per generation of the
// override table (each change of it starts a new one).
Override find_override(EntryDesc& e) {
    const int generation = g_override_generation.load(std::memory_order_acquire);
    if (e.override_generation.load(std::memory_order_acquire) == generation) {
        return e.override_fn.load(std::memory_order_relaxed);
    }
    Override fn = nullptr;
    if (g_overrides_enabled.load(std::memory_order_relaxed)) {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.overrides.find(KeyView(e.type->clr_class, e.name));
        fn = it != s.overrides.end() ? it->second : nullptr;
    }
    e.override_fn.store(fn, std::memory_order_relaxed);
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
                ensure_store(*obj).values[props[k]] = stored(args[static_cast<std::size_t>(i)]);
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
    if (!m_aborted && may_be_scripted(e)) {
        answer = std::make_unique<ScriptedAnswer>();
        if (!take_script(e, &answer->result, &answer->outs, &answer->exception)) {
            answer.reset();
        }
    }
    if (m_aborted) {
        // a typed element reader failed: the call ends with its exception
    } else if (answer) {
        m_result_value = std::move(answer->result);
        m_has_result = true;
        for (std::size_t i = 0; i < answer->outs.size(); ++i) {
            set_out(static_cast<int>(i), std::move(answer->outs[i]));
        }
    } else if (Override fn = find_override(e)) {
        fn(*this);
    } else if (Override own = m_self ? fallback_of(*m_self) : nullptr) {
        own(*this);
    } else {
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
            auto& values = ensure_store(*m_self).values;
            auto it = values.find(std::string_view(e.member));
            if (it != values.end()) {
                it->second = stored(m_args.at(0));
            } else {
                values.emplace(e.member, stored(m_args.at(0)));
            }
            break;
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
        if (m_result_value.kind == Value::NONE && e.result_default != 0 &&
            (e.result == R_INT || e.result == R_UINT)) {
            m_result_value = Value::of_int(e.result_default);
        }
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
        detail::report_exception(no_site, answer->exception.first.c_str(),
                                 answer->exception.second.c_str());
    }
    if (g_logging.load(std::memory_order_relaxed)) {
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
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.log.size() >= k_log_limit) {
            s.log.pop_front();
        }
        s.log.push_back(std::move(record));
    }
}

bool plain_get(EntryDesc& e, void* self, PlainNumber* out) {
    if (e.kind != E_GET || e.param_count != 0 ||
        (e.result != R_BOOL && e.result != R_INT && e.result != R_UINT && e.result != R_FLOAT) ||
        g_logging.load(std::memory_order_relaxed) || may_be_scripted(e) ||
        find_override(e) != nullptr) {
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
        if (const PropertyStore* store = store_of(obj)) {
            r.own = store->fallback != nullptr;
            auto it = store->values.find(std::string_view(r.entry->member));
            if (it != store->values.end()) {
                const Value& v = it->second;
                r.n = PlainNumber{v.kind, v.b, v.i, v.u, v.d};
            }
        }
    };
    if (!peek_object(self, stored_number, &read)) {
        object_of(self);  // throws the CLR exception for the handle
        return false;
    }
    if (read.own) {
        return false;
    }
    PlainNumber& n = read.n;
    if (n.kind == Value::NONE && e.result_default != 0 &&
        (e.result == R_INT || e.result == R_UINT)) {
        n.kind = Value::INT;
        n.i = e.result_default;
    }
    *out = n;
    return true;
}

bool plain_call(EntryDesc& e, bool has_self, void* self, int arg_count, PlainNumber* number,
                void** handle) {
    const bool number_result = e.result == R_BOOL || e.result == R_INT || e.result == R_UINT ||
                               e.result == R_FLOAT || e.result == R_CHAR;
    if (e.kind != (has_self ? E_CALL : E_STATIC_CALL) || e.param_count != arg_count ||
        (!number_result && e.result != R_VOID && e.result != R_STRUCT) ||
        g_logging.load(std::memory_order_relaxed) || may_be_scripted(e) ||
        find_override(e) != nullptr) {
        return false;
    }
    for (int i = 0; i < e.param_count; ++i) {
        const int kind = e.params[i].kind;
        if (kind != P_BOOL && kind != P_INT && kind != P_UINT && kind != P_FLOAT) {
            return false;
        }
    }
    if (has_self) {
        // the instance must be known, and have no behaviour of its own
        bool own = false;
        const auto own_behaviour = [](const Object& obj, void* context) {
            const PropertyStore* store = store_of(obj);
            *static_cast<bool*>(context) = store != nullptr && store->fallback != nullptr;
        };
        if (!peek_object(self, own_behaviour, &own)) {
            object_of(self);  // throws the CLR exception for the handle
            return false;
        }
        if (own) {
            return false;
        }
    }
    // what the generic way gives when nothing is stored, scripted or
    // overridden: the result type's default
    *number = PlainNumber{Value::NONE, false, 0, 0, 0.0};
    if (e.result_default != 0 && (e.result == R_INT || e.result == R_UINT)) {
        number->kind = Value::INT;
        number->i = e.result_default;
    }
    if (e.result == R_STRUCT) {
        *handle = new_handle(new_object(result_type_of(e)));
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
            m_result_pointer = new_handle(e.kind == E_CTOR ? v.obj : copy_object(v.obj));
        }
        break;
    case R_STRUCT:
        m_result_pointer = new_handle(v.kind == Value::OBJECT
                                          ? copy_object(v.obj)
                                          : new_object(result_type_of(e)));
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

// ---- casts -----------------------------------------------------------------------------

bool scripted_cast(const TypeDesc& t, const char* entry, void** out, int32_t* status) {
    return scripted_cast(t.clr_class, entry, out, status);
}

bool take_entry_script(const char* clr_class, const char* entry, EntryScript* out) {
    std::pair<std::string, std::string> exception;
    if (!take_script_of(clr_class, entry, &out->result, &out->outs, &exception, &out->has_status,
                        &out->status)) {
        return false;
    }
    out->exception_type = std::move(exception.first);
    out->exception_message = std::move(exception.second);
    return true;
}

void report_script_exception(const EntryScript& script) {
    if (!script.exception_type.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, script.exception_type.c_str(),
                                 script.exception_message.c_str());
    }
}

ObjectRef boxed_copy(const ObjectRef& obj) {
    return copy_object(obj);
}

bool scripted_cast(const char* clr_class, const char* entry, void** out, int32_t* status) {
    Value result;
    std::vector<Value> outs;
    std::pair<std::string, std::string> exception;
    bool has_status = false;
    int32_t scripted_status = 0;
    if (!take_script_of(clr_class, entry, &result, &outs, &exception, &has_status,
                        &scripted_status)) {
        return false;
    }
    if (has_status) {
        *status = scripted_status;
    } else if (result.kind == Value::OBJECT) {
        *status = 1;
    } else {
        *status = static_cast<int32_t>(result.kind == Value::BOOL ? (result.b ? 1 : 0)
                                       : result.kind == Value::UINT ? static_cast<int64_t>(result.u)
                                                                    : result.i);
    }
    if (out != nullptr && result.kind == Value::OBJECT) {
        *out = new_handle(copy_object(result.obj));
    }
    if (!exception.first.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, exception.first.c_str(), exception.second.c_str());
    }
    return true;
}

namespace {
std::atomic<int32_t> g_scripted_layers{0};
}  // namespace

void set_scripted_layers(int32_t count) {
    g_scripted_layers = count;
}

int32_t scripted_layers() {
    return g_scripted_layers.load();
}

int32_t item_entry(const TypeDesc& t, const char* entry, int32_t index, PyObjectOutArg* out) {
    void* handle = nullptr;
    int32_t status = 0;
    if (scripted_cast(t, entry, &handle, &status)) {
        out->handle = handle;
        out->type_id = handle != nullptr ? object_of(handle)->type->id : 0;
        return status;
    }
    if (index < 0 || index >= g_scripted_layers.load()) {
        return 2;
    }
    const TypeInfo& layer = type_named("Quarel.Ruzuvud.Masking.Result.IMaskingLayer");
    ObjectRef obj = new_object(layer);
    store_property(obj, "ObjectNumber", Value::of_int(index + 1));
    out->handle = new_handle(obj);
    out->type_id = layer.id;
    return 0;
}

int32_t cast_type_of(const TypeDesc& t, void** out) {
    *out = type_handle(type_of(t));
    return 1;
}

namespace {

int32_t cast_object(const TypeDesc& t, const ObjectRef& obj, void** out) {
    if (!obj) {
        *out = nullptr;
        return 1;
    }
    if (!assignable(*obj->type, t)) {
        return 0;
    }
    *out = new_handle(copy_object(obj));
    return 1;
}

}  // namespace

int32_t cast_to(const TypeDesc& t, const VariantArg* source, void** out) {
    return cast_object(t, object_of_record(source), out);
}

int32_t cast_from(const TypeDesc& t, void* self, void* type, void** out) {
    (void)t;
    ObjectRef obj = object_of(self);
    const TypeInfo* described = described_type(*object_of(type));
    if (described == nullptr) {
        throw ClrException("System.ArgumentException", "the argument is not a System.Type");
    }
    if (!derives_from(*obj->type, *described)) {
        return 0;
    }
    *out = new_handle(copy_object(obj));
    return 1;
}

int32_t cast_reinterpret(const TypeDesc& t, void* handle, void** out) {
    ObjectRef obj = handle != nullptr ? object_of(handle) : ObjectRef();
    if (cast_object(t, obj, out) == 0) {
        throw ClrException("System.InvalidCastException",
                           "'" + obj->type->name + "' cannot be reinterpreted as '" + t.clr_name + "'");
    }
    return 1;
}

int32_t cast_as_handle(const TypeDesc& t, void* handle, void** out) {
    return cast_object(t, handle != nullptr ? object_of(handle) : ObjectRef(), out);
}

int32_t assignable_handle(const TypeDesc& t, void* handle) {
    return handle != nullptr && assignable(*object_of(handle)->type, t) ? 1 : 0;
}

int32_t assignable_record(const TypeDesc& t, const VariantArg* source) {
    ObjectRef obj = object_of_record(source);
    return obj && assignable(*obj->type, t) ? 1 : 0;
}

// ---- enumerations ----------------------------------------------------------------------

int32_t enum_type_of(const TypeDesc& t, void** out) {
    *out = type_handle(type_of(t));
    return 1;
}

int32_t enum_value_of(const TypeDesc& t, const ObjectRef& obj, uint64_t* bits) {
    (void)t;
    if (!obj) {
        return 0;
    }
    if (const int64_t* v = std::get_if<int64_t>(&obj->value)) {
        *bits = static_cast<uint64_t>(*v);
        return 1;
    }
    if (const uint64_t* v = std::get_if<uint64_t>(&obj->value)) {
        *bits = *v;
        return 1;
    }
    return 0;
}

ObjectRef enum_source(const VariantArg* source) {
    return object_of_record(source);
}

void enum_log(const TypeDesc& t, const char* entry, const Value* arg, const Value& result) {
    if (!g_logging.load(std::memory_order_relaxed)) {
        return;
    }
    try {
        CallRecord record;
        record.clr_class = t.clr_class;
        record.entry = entry;
        if (arg != nullptr) {
            record.args.push_back(logged(*arg));
        }
        record.result = logged(result);
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.log.size() >= k_log_limit) {
            s.log.pop_front();
        }
        s.log.push_back(std::move(record));
    } catch (...) {
        // the log is for the tests: a call never fails for its record
    }
}

Value enum_logged_handle(void* handle) {
    if (handle == nullptr) {
        return Value();
    }
    try {
        return Value::of_object(object_of(handle));
    } catch (...) {
        return Value();  // not a handle of a live object: the entry reports it
    }
}

Value enum_logged_record(const VariantArg* source) {
    Value v;
    if (source == nullptr) {
        return v;
    }
    if (source->kind == HK_PYOBJECT || source->kind == HK_PYSEQUENCE) {
        v.kind = Value::PYTHON;
        v.py = source->value;
        v.py_kind = source->kind;
    } else if ((source->kind == HK_REFOBJ || source->kind == HK_VALUE) && source->value != nullptr) {
        v = enum_logged_handle(source->value);
    }
    return v;
}

int32_t enum_box(const TypeDesc& t, uint64_t bits, bool is_signed, void** out) {
    Payload value;
    if (is_signed) {
        value = static_cast<int64_t>(bits);
    } else {
        value = bits;
    }
    *out = new_handle(new_object(type_of(t), value));
    return 1;
}

bool enum_script(const TypeDesc& t, const char* entry, int32_t* status, uint64_t* bits,
                 void** handle) {
    if (g_script_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    Script script{};
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.scripts.find(std::make_pair(std::string(t.clr_class), std::string(entry)));
        if (it == s.scripts.end()) {
            return false;
        }
        script.result = copy_value(it->second.result);
        script.outs = it->second.outs;
        script.exception_type = it->second.exception_type;
        script.exception_message = it->second.exception_message;
        script.has_status = it->second.has_status;
        script.status = it->second.status;
        if (it->second.count > 0 && --it->second.count == 0) {
            s.scripts.erase(it);
            g_script_count.fetch_sub(1, std::memory_order_release);
        }
    }
    const Value& r = script.result;
    *status = script.has_status
                  ? script.status
                  : static_cast<int32_t>(r.kind == Value::UINT ? static_cast<int64_t>(r.u)
                                         : r.kind == Value::BOOL ? (r.b ? 1 : 0) : r.i);
    if (!script.outs.empty()) {
        const Value& out = script.outs.front();
        if (bits != nullptr && out.kind == Value::INT) {
            *bits = static_cast<uint64_t>(out.i);
        } else if (bits != nullptr && out.kind == Value::UINT) {
            *bits = out.u;
        } else if (handle != nullptr && out.kind == Value::OBJECT && out.obj) {
            *handle = new_handle(out.obj);
        }
    }
    if (!script.exception_type.empty()) {
        static const detail::SiteSlot no_site{nullptr};
        detail::report_exception(no_site, script.exception_type.c_str(),
                                 script.exception_message.c_str());
    }
    return true;
}

int32_t enum_is_assignable(const TypeDesc& t, void* handle) {
    return handle != nullptr && object_of(handle)->type == &type_of(t) ? 1 : 0;
}

// ---- struct values ----------------------------------------------------------------------

namespace {

// A stored value as a number, for the values that are numbers (a missing
// value counts as the default 0).
bool as_number(const Value& v, long double* out) {
    switch (v.kind) {
    case Value::NONE: *out = 0; return true;
    case Value::BOOL: *out = v.b ? 1 : 0; return true;
    case Value::INT: *out = static_cast<long double>(v.i); return true;
    case Value::UINT: *out = static_cast<long double>(v.u); return true;
    case Value::FLOAT: *out = static_cast<long double>(v.d); return true;
    default: return false;
    }
}

bool same_value(const Value& a, const Value& b) {
    long double x = 0;
    long double y = 0;
    if (as_number(a, &x) && as_number(b, &y)) {
        return x == y;
    }
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case Value::STRING: return a.s == b.s;
    case Value::BYTES: return a.bytes == b.bytes;
    case Value::OBJECT: return clr_equals(*a.obj, b.obj.get());
    case Value::PYTHON: return a.py == b.py;
    case Value::RECORD: return a.s == b.s && a.bytes == b.bytes;
    default: return false;
    }
}

const Value& stored_or_none(const PropertyStore* store, const std::string& name) {
    static const Value none;
    if (store != nullptr) {
        auto it = store->values.find(name);
        if (it != store->values.end()) {
            return it->second;
        }
    }
    return none;
}

// Equal structs: the same type, the same payload and the same stored
// properties.
bool struct_equals(const Object& self, const Object& other) {
    if (other.type != self.type || !(other.value == self.value)) {
        return false;
    }
    const PropertyStore* a = store_of(self);
    const PropertyStore* b = store_of(other);
    for (const PropertyStore* side : {a, b}) {
        if (side == nullptr) {
            continue;
        }
        for (const auto& kv : side->values) {
            if (!same_value(stored_or_none(a, kv.first), stored_or_none(b, kv.first))) {
                return false;
            }
        }
    }
    return true;
}

uint32_t mix(uint32_t h, const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

// Consistent with struct_equals: values that count as the default are left
// out, numbers hash by their value whatever their kind.
int32_t struct_hash(const Object& self) {
    uint32_t h = mix(2166136261u, self.type->name.data(), self.type->name.size());
    if (const PropertyStore* store = store_of(self)) {
        for (const auto& kv : store->values) {
            const Value& v = kv.second;
            long double n = 0;
            uint32_t item = 0;
            if (as_number(v, &n)) {
                if (n == 0) {
                    continue;
                }
                const double d = static_cast<double>(n);
                item = mix(2166136261u, &d, sizeof d);
            } else if (v.kind == Value::STRING) {
                item = mix(2166136261u, v.s.data(), v.s.size() * sizeof(char16_t));
            } else if (v.kind == Value::BYTES || v.kind == Value::RECORD) {
                item = mix(2166136261u, v.bytes.data(), v.bytes.size());
            } else if (v.kind == Value::OBJECT) {
                const int32_t inner = clr_hash(*v.obj);
                item = mix(2166136261u, &inner, sizeof inner);
            } else {
                item = mix(2166136261u, &v.py, sizeof v.py);
            }
            h = mix(h, kv.first.data(), kv.first.size());
            h = mix(h, &item, sizeof item);
        }
    }
    return static_cast<int32_t>(h);
}

std::string shown(const Value& v) {
    switch (v.kind) {
    case Value::NONE: return "null";
    case Value::BOOL: return v.b ? "True" : "False";
    case Value::INT: return std::to_string(v.i);
    case Value::UINT: return std::to_string(v.u);
    case Value::FLOAT: return detail::format_double(v.d);
    case Value::STRING: return utf8(v.s);
    case Value::BYTES: return "System.Byte[]";
    case Value::OBJECT: {
        std::optional<std::u16string> text = clr_to_string(*v.obj);
        return text ? utf8(*text) : std::string();
    }
    case Value::PYTHON: return "<Python object>";
    case Value::RECORD: return record_text(v);
    }
    return std::string();
}

// The type name, then the stored properties: "Quarel.Ruzuvud.Point {X=3, Y=4}".
std::optional<std::u16string> struct_to_string(const Object& self) {
    std::string text = self.type->name;
    const PropertyStore* store = store_of(self);
    if (store != nullptr && !store->values.empty()) {
        text += " {";
        bool first = true;
        for (const auto& kv : store->values) {
            text += (first ? "" : ", ") + kv.first + "=" + shown(kv.second);
            first = false;
        }
        text += "}";
    }
    return utf16(text);
}

TypeHooks struct_hooks() {
    TypeHooks hooks;
    hooks.to_string = &struct_to_string;
    hooks.hash = &struct_hash;
    hooks.equals = &struct_equals;
    return hooks;
}

}  // namespace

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

void clear_call_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

void set_logging(bool enabled) {
    g_logging.store(enabled, std::memory_order_relaxed);
    set_call_logging(enabled);
}

bool logging() {
    return g_logging.load(std::memory_order_relaxed);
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

void set_override(const char* clr_class, const char* entry, Override fn) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[std::make_pair(std::string(clr_class), std::string(entry))] = fn;
    g_override_generation.fetch_add(1, std::memory_order_acq_rel);
}

void enable_overrides(bool enabled) {
    g_overrides_enabled.store(enabled, std::memory_order_relaxed);
    g_override_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<std::pair<std::string, Value>> properties_of(const Object& obj) {
    std::vector<std::pair<std::string, Value>> out;
    if (const PropertyStore* store = store_of(obj)) {
        for (const auto& kv : store->values) {
            out.emplace_back(kv.first, logged(kv.second));
        }
    }
    return out;
}

void store_property(const ObjectRef& obj, const std::string& name, Value v) {
    ensure_store(*obj).values[name] = stored(v);
}

void set_fallback(const ObjectRef& obj, Override fn) {
    ensure_store(*obj).fallback = fn;
}

bool stored_property(const Object& obj, const std::string& name, Value* out) {
    const PropertyStore* store = store_of(obj);
    if (store == nullptr) {
        return false;
    }
    auto it = store->values.find(name);
    if (it == store->values.end()) {
        return false;
    }
    *out = copy_value(it->second);
    return true;
}

}  // namespace standin::gen

namespace standin::typed {

bool any_script() {
    return gen::g_script_count.load(std::memory_order_acquire) != 0;
}

}  // namespace standin::typed
