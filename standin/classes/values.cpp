// The generic CLR side of the generated wrapper classes (standin/generated.h):
// values, the process-wide state, the property store of an object (stored
// and logged values, Object arguments as CLR values, Object results) and the
// described types.
#include "internal.h"
#include "../runtime/fork_order.h"
#include "standin/value_callbacks.h"


#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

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

// ---- process-wide state -------------------------------------------------------------

State& state() {
    static State* const s = new State();  // never destroyed, like the runtime's state
    return *s;
}

// Held across a fork, as the runtime's state is.
fork_order::Actor values_at_fork() {
    state();
    return {[] { state().mutex.lock(); }, [] { state().mutex.unlock(); },
            [] { state().mutex.unlock(); }};
}

std::atomic<int> g_script_count{0};
std::atomic<int64_t> g_script_generation{0};
std::atomic<int> g_override_generation{0};
std::atomic<bool> g_overrides_enabled{true};

// ---- the property store of an object ---------------------------------------------------

PropertyStore* store_of(const Object& obj) {
    if (obj.state && std::get_deleter<StoreDeleter>(obj.state) != nullptr) {
        return static_cast<PropertyStore*>(obj.state.get());
    }
    return nullptr;
}

// ---- properties kept in the object itself ------------------------------------------------
//
// An object that keeps its four byte properties in itself holds them in its
// state's pointer, a number no allocation gives (an odd one), beside no
// owner: nothing is allocated, copied or counted for them.  The word holds
// the values (bits 32 to 63, the first name's highest), the description's
// number (bits 8 to 15) and the mark (bits 0 to 7).

namespace {

constexpr uintptr_t k_packed_mark = 0x5B;
constexpr int k_max_layouts = 256;
std::atomic<const PackedBytes*>* const g_layouts = new std::atomic<const PackedBytes*>[k_max_layouts]();
std::mutex g_layouts_mutex;

int new_layout_id(const PackedBytes& layout);

inline int layout_id(const PackedBytes& layout) {
    const int id = layout.id.load(std::memory_order_acquire);
    return id >= 0 ? id : new_layout_id(layout);
}

// The number of a description, given it under the lock the first time.
__attribute__((noinline)) int new_layout_id(const PackedBytes& layout) {
    int id;
    std::lock_guard<std::mutex> lock(g_layouts_mutex);
    id = layout.id.load(std::memory_order_relaxed);
    if (id >= 0) {
        return id;
    }
    for (int k = 0; k + 1 < 4; ++k) {
        if (!(std::string_view(layout.names[k]) < std::string_view(layout.names[k + 1]))) {
            throw std::logic_error("packed properties are named in the order of their names");
        }
    }
    for (id = 0; id < k_max_layouts && g_layouts[id].load(std::memory_order_relaxed) != nullptr; ++id) {
    }
    if (id == k_max_layouts) {
        throw std::logic_error("too many descriptions of packed properties");
    }
    g_layouts[id].store(&layout, std::memory_order_release);
    layout.id.store(id, std::memory_order_release);
    return id;
}

// The values of the packed bytes, on the heap (away from the globals that
// every call reads), made at load and never destroyed.
const std::array<Value, 256>& make_byte_values() {
    auto* values = new std::array<Value, 256>();
    for (std::size_t b = 0; b < values->size(); ++b) {
        (*values)[b].kind = Value::UINT;
        (*values)[b].u = b;
    }
    return *values;
}

const std::array<Value, 256>& k_byte_values = make_byte_values();

}  // namespace

namespace {

// The state's pointer of an object that keeps the four properties in
// itself.
inline void* packed_word(const PackedBytes& layout, const uint8_t values[4]) {
    uintptr_t word = static_cast<uintptr_t>(layout_id(layout)) << 8 | k_packed_mark;
    for (int k = 0; k < 4; ++k) {
        word |= static_cast<uintptr_t>(values[k]) << (56 - 8 * k);
    }
    return reinterpret_cast<void*>(word);
}

}  // namespace

void pack_bytes(Object& obj, const PackedBytes& layout, const uint8_t values[4]) {
    if (obj.state) {
        throw ClrException("System.InvalidOperationException",
                           "the stand-in object of type '" + obj.type->name +
                               "' keeps state already; its properties cannot be packed");
    }
    // the aliasing form without an owner: a pointer that nothing frees
    obj.state = std::shared_ptr<void>(std::shared_ptr<void>(), packed_word(layout, values));
}

ObjectRef new_packed_object(const TypeInfo& type, const PackedBytes& layout, const uint8_t values[4]) {
    void* const word = packed_word(layout, values);  // the layout checked first
    ObjectRef obj = new_object(type);
    obj->state = std::shared_ptr<void>(std::shared_ptr<void>(), word);
    return obj;
}

const PackedBytes* packed_of(const Object& obj, uint8_t values[4]) {
    const uintptr_t word = reinterpret_cast<uintptr_t>(obj.state.get());
    if ((word & 0xFF) != k_packed_mark || obj.state.use_count() != 0) {
        return nullptr;
    }
    for (int k = 0; k < 4; ++k) {
        values[k] = static_cast<uint8_t>(word >> (56 - 8 * k));
    }
    return g_layouts[(word >> 8) & 0xFF].load(std::memory_order_acquire);
}

bool packed_bytes(const Object& obj, const PackedBytes& layout, uint8_t out[4]) {
    uint8_t values[4];
    if (packed_of(obj, values) != &layout) {
        return false;
    }
    std::memcpy(out, values, sizeof values);
    return true;
}

const Value& byte_value(uint8_t b) {
    return k_byte_values[b];
}

const Value* stored_of(const Object& obj, std::string_view name) {
    if (!obj.state) {
        return nullptr;
    }
    if (const PropertyStore* store = store_of(obj)) {
        return store->values.get(name);
    }
    uint8_t values[4];
    if (const PackedBytes* layout = packed_of(obj, values)) {
        for (int k = 0; k < 4; ++k) {
            if (name == layout->names[k]) {
                return &k_byte_values[values[k]];
            }
        }
    }
    return nullptr;
}

PropertyStore& ensure_store(Object& obj) {
    PropertyStore* store = store_of(obj);
    if (store != nullptr) {
        return *store;
    }
    uint8_t values[4];
    if (const PackedBytes* layout = packed_of(obj, values)) {
        auto made = std::unique_ptr<PropertyStore>(new PropertyStore());
        made->values.reserve(4);
        for (int k = 0; k < 4; ++k) {
            Value v = k_byte_values[values[k]];
            made->values.put(layout->names[k], v);
        }
        obj.state = std::shared_ptr<void>(made.release(), StoreDeleter());
        return *static_cast<PropertyStore*>(obj.state.get());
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

// A copy of a boxed value (value types are copied when passed and stored).
ObjectRef copy_object(const ObjectRef& obj) {
    if (!obj || !obj->type->value_type) {
        return obj;
    }
    ObjectRef copy = new_object(*obj->type, obj->value);
    if (const PropertyStore* store = store_of(*obj)) {
        PropertyStore& target = ensure_store(*copy);
        target.values.reserve(static_cast<std::size_t>(store->values.end() - store->values.begin()));
        for (const auto& kv : store->values) {
            Value value = copy_value(kv.second);
            target.values.put(kv.first, value);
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
    Value out;
    out.kind = Value::BYTES;
    if (!read_buffer(obj, &out.bytes)) {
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

}  // namespace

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

}  // namespace standin::gen
