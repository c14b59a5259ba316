// The generic CLR side of the generated wrapper classes (part of the
// stand-in runtime, libcoreclr.so).
//
// codegen/ emits, for every described type, a CLR wrapper class of the
// stand-in assembly whose entry points are instances of the templates below,
// each with a static description (EntryDesc) of what it is.  What they do:
//   - constructors make a stand-in object of the type; the values of
//     constructor parameters whose names match a property (the CLR names
//     ignoring case, or the Python names) are stored as that property;
//   - property getters return the stored value, or the declared type's
//     default (a fresh boxed default for structs, null for classes,
//     interfaces and strings, zero for numbers); setters store;
//   - methods record their call (generated call log) and return the declared
//     result type's default, or a result a test scripted;
//   - btp_IsAssignable, the casts and btp_TypeOf follow the described class
//     tree and interfaces, or give a scripted answer; enumerations answer
//     btp_AsUniEnum and btp_GetType;
//   - struct values (boxed copies) are equal, hash alike and print alike
//     when their stored properties are the same;
//   - a null instance handle, or a value-type record without a value, is
//     answered with a CLR exception as the CLR would throw one.
// A hand-written override (set_override) replaces the generic behaviour of
// one entry point, and an object's own behaviour (set_fallback) that of
// every entry point called on it (the stand-in's image road uses both).
#ifndef STANDIN_GENERATED_H
#define STANDIN_GENERATED_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "standin/clr.h"
#include "standin/typed_arrays.h"

namespace standin::gen {

// ---- descriptions (static data of the generated classes) --------------------

struct TypeDesc {
    const char* clr_name;            // "Quarel.Ruzuvud.Image"
    const char* clr_class;           // the wrapper class
    const char* base;                // the CLR base class, or null
    int kind;                        // TypeKind
    const char* const* interfaces;   // CLR interface names, null-terminated (may be null)
    const char* const* properties;   // instance property names, null-terminated (may be null)
    // The Python names of those properties, in the same order (null for a
    // type without constructor parameters).
    const char* const* py_properties = nullptr;
};

enum TypeKind { K_CLASS = 0, K_STRUCT = 1, K_INTERFACE = 2, K_STATIC = 3, K_ENUM = 4 };

// What a parameter is, as the CLR side receives it.
enum ParamKind {
    P_BOOL, P_INT, P_UINT, P_FLOAT,  // plain values
    P_STRING,                        // const PyStringArg*
    P_BYTES,                         // const PyBytesArg*
    P_RECORD,                        // const VariantArg*: handle record (0 ref, 1 value, 2 Python object, 3 sequence)
    P_OBJECT,                        // const VariantArg*: Object parameter (VariantKind)
    P_HANDLE,                        // void*: a class object or null
    P_BYREF,                         // the input value, then a pointer for the output
    P_DATETIME,                      // int64_t: ticks (bits 0-61) and kind (bits 62-63)
    P_TIMESPAN,                      // int64_t: ticks
    P_DECIMAL,                       // const uint32_t*: low, middle, high, flags
    P_GUID,                          // const uint8_t*: 16 bytes in the layout of bytes_le
    P_CHAR,                          // unsigned short: one UTF-16 code unit
    P_NULLABLE,                      // int32_t has-value flag, then the value (kind `inner`)
    P_ARRAY,                         // const VariantArg*: a typed array (0 handle, 2 list, 3 sequence)
    P_WBYTES,                        // const PyBytesArg*: a buffer the CLR writes into
    P_LIST,                          // const VariantArg*: a typed list (0 handle, 2 list, 3 sequence)
};

enum ResultKind {
    R_VOID, R_BOOL, R_INT, R_UINT, R_FLOAT,
    R_STRING, R_BYTES, R_OBJECT,     // ready Python objects
    R_CLASS, R_STRUCT,               // handles
    R_INTERFACE,                     // PyObjectOutArg* last
    R_STREAM,                        // PyCollectionArg* last
    R_DATETIME,                      // int64_t[2] last: ticks and kind, offset
    R_TIMESPAN,                      // int64_t ticks
    R_DECIMAL,                       // uint32_t[4] last
    R_GUID,                          // uint8_t[16] last
    R_CHAR,                          // unsigned short
    R_COLLECTION,                    // PyCollectionArg* last (interop collections)
    R_ARRAY,                         // a typed array handle (result_type: the element type)
};

// Added to a result kind: the value is nullable; the entry point gets the
// address of a 32-bit has-value flag last and sets it (for a record kind the
// flag comes before the record).
constexpr int R_NULLABLE = 0x100;

enum EntryKind { E_CTOR, E_CALL, E_STATIC_CALL, E_GET, E_SET, E_GETSA, E_SETSA };

struct ParamDesc {
    const char* name;       // the CLR parameter name
    int kind;               // ParamKind
    int inner;              // P_BYREF: the kind of the value (P_INT, ...)
    // P_ARRAY, P_LIST: the element type and its readers; a list or sequence
    // is read during the call, element by element, through the module's
    // typed readers (for P_LIST into a new CLR list of the element type).
    const typed::ArrayDesc* array = nullptr;
    // A constructor parameter: its Python name.
    const char* py_name = nullptr;
};

struct Call;
typedef void (*Override)(Call& call);
struct PlainNumber;
struct EntryDesc;
// The short way of a hand-written behaviour (set_override, set_fallback),
// for a method whose parameters are all numbers and
// whose result is a number, a struct or void: given the instance (null for
// a static method) and the arguments as the call decodes them, it answers
// as the behaviour's Override does, a number in *number, a struct it made
// in *made; or it gives false, having done nothing, and the call takes the
// generic way.  It may throw ClrException, as the Override does.  `own` is
// what the object's own behaviour keeps (set_fallback's state, as
// own_state holds it) for the call, which holds the object; null for an
// override.
typedef bool (*ShortWay)(const EntryDesc& e, const ObjectRef* self, const PlainNumber* args, int count,
                         PlainNumber* number, ObjectRef* made, void* own);
// The short ways of an object's own behaviour (set_fallback): for an entry
// point, the short way that answers it, or null where the generic way
// does.  The same for every object of that behaviour and for good, so
// asked once per entry point.
typedef ShortWay (*ShortWays)(const EntryDesc& e);

struct EntryDesc {
    const TypeDesc* type;
    const char* name;       // "call_001_Save"
    int kind;               // EntryKind
    const char* member;     // the CLR member (property name for getters and setters)
    int result;             // ResultKind
    const char* result_type;  // the CLR name of a struct/class/interface/stream result
    const ParamDesc* params;
    int param_count;
    // The result given when nothing is stored or scripted: an enumeration
    // result's default is 0 when 0 is a member, else its first member.
    int64_t result_default = 0;
    // The override of this entry point as last looked up, and for which
    // generation of the override table (-1: never).
    std::atomic<int> override_generation{-1};
    std::atomic<Override> override_fn{nullptr};
    std::atomic<ShortWay> short_way_fn{nullptr};
    // 2 * the script generation in which this entry point was last found
    // without a script (-1: not known).
    std::atomic<int64_t> script_state{-1};
    // The CLR type named by result_type, once looked up (null: not yet).
    mutable std::atomic<const TypeInfo*> result_info{nullptr};
    // The short way of an object's own behaviour for this entry point, as
    // the first behaviour asked gave it (null: none asked yet).
    std::atomic<const void*> own_way{nullptr};
};

// ---- values ---------------------------------------------------------------------

// A value as the CLR side sees it: decoded strings, resolved handles.
struct STANDIN_API Value {
    // RECORD: a date, time, decimal or GUID; `s` names the CLR type
    // ("DateTime", "TimeSpan", "Decimal", "Guid"), `bytes` holds the record
    // as it crossed (TimeSpan: also its ticks in `i`).
    enum Kind { NONE, BOOL, INT, UINT, FLOAT, STRING, BYTES, OBJECT, PYTHON, RECORD };
    Kind kind = NONE;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::u16string s;
    // STRING read from a Python str: the index in `s` of each surrogate pair
    // that was two lone surrogates there (utf16_of), not one character
    std::vector<std::size_t> lone_pairs;
    Bytes bytes;
    ObjectRef obj;          // OBJECT; PYTHON typed-array argument: the array read from it
    void* py = nullptr;     // PYTHON: the Python object (borrowed for the call)
    int32_t py_kind = 0;    // PYTHON: the record kind it came in
    std::shared_ptr<PyRef> keep;  // PYTHON: the reference of a stored value
    bool unwritten = false;  // an output or result record that the call leaves as it found it
    bool variant = false;    // PYTHON: an Object argument; py_kind is its variant kind

    static Value of_bool(bool v);
    static Value of_int(int64_t v);
    static Value of_uint(uint64_t v);
    static Value of_float(double v);
    static Value of_string(std::u16string v);
    static Value of_object(ObjectRef v);
    static Value of_record(const char16_t* type, const void* data, std::size_t size);
};

// The text of a record value as the CLR formats it: a Decimal as its digits
// with the point ("-1.50"), a Guid in its registry form
// ("00112233-4455-6677-8899-aabbccddeeff").  Empty for other values.
STANDIN_API std::string record_text(const Value& v);
// A number result as an entry point gives it back: bool, integer or
// floating point, whatever kind of value it was made from (a Value, or the
// PlainNumber of a short way).
template <typename R, typename V>
R number_as(const V& v) {
    if constexpr (std::is_same_v<R, bool>) {
        return v.kind == Value::BOOL ? v.b : (v.i != 0 || v.u != 0);
    } else if constexpr (std::is_integral_v<R>) {
        return static_cast<R>(v.kind == Value::UINT ? static_cast<int64_t>(v.u)
                              : v.kind == Value::FLOAT ? static_cast<int64_t>(v.d)
                                                       : v.i);
    } else {
        return static_cast<R>(v.kind == Value::FLOAT ? v.d
                              : v.kind == Value::UINT ? static_cast<double>(v.u)
                                                      : static_cast<double>(v.i));
    }
}

// The number fields of a Value, without its strings, buffers and references.
struct PlainNumber {
    Value::Kind kind;
    bool b;
    int64_t i;
    uint64_t u;
    double d;
};

// The short way of a getter without parameters that gives a number: true
// and the result in *out, or false when the call needs the generic way (the
// call log is on, or the entry point may have a script or an override).
// Throws ClrException for an unknown or null instance handle as the generic
// way does.
STANDIN_API bool short_way_get(EntryDesc& e, void* self, PlainNumber* out);

// The short way of a method (static, or of an instance: `self`) whose
// `arg_count` parameters are all plain numbers or strings (which the
// generic way decodes only for the log, a script or an override, and
// decoding a string cannot fail) and whose result is a
// number, a struct or void: true and the result (a number in *number, a
// struct's new handle in *handle), or false when the call needs the
// generic way (the call log is on, the entry point may have a script, the
// instance has a behaviour of its own or the entry point an override,
// and no ShortWay answers).  `args` holds the arguments as pushed
// (PlainArgs::raw), or is null when one is a string.  Throws ClrException
// for an unknown or null instance handle as the generic way does.
STANDIN_API bool short_way_call(EntryDesc& e, bool has_self, void* self, int arg_count,
                                const PlainNumber* args, PlainNumber* number, void** handle);

// Do an entry point's arguments fit short_way_call: numbers and strings only,
// after the instance handle or not?
template <typename... A>
constexpr bool plain_numbers() {
    return ((std::is_arithmetic_v<A> || std::is_same_v<A, const PyStringArg*>) && ...);
}
// A native argument as Call::push takes it in: the field of its type set,
// every other zero.
template <typename T>
PlainNumber raw_number(T v) {
    PlainNumber n{Value::NONE, false, 0, 0, 0.0};
    if constexpr (std::is_same_v<T, bool>) {
        n.b = v;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        n.i = v;
    } else if constexpr (std::is_integral_v<T>) {
        n.u = v;
    } else {
        n.d = v;
    }
    return n;
}
template <typename... A>
struct PlainArgs {
    static constexpr bool fit = plain_numbers<A...>();
    static constexpr bool numbers = (std::is_arithmetic_v<A> && ...);
    static constexpr bool has_self = false;
    static void* self(A...) { return nullptr; }
    // The arguments as pushed, into `out` (numbers only).
    static void raw(PlainNumber* out, A... a) {
        std::size_t k = 0;
        ((out[k++] = raw_number(a)), ...);
        (void)out;
        (void)k;
    }
};
template <typename... A>
struct PlainArgs<void*, A...> {
    static constexpr bool fit = plain_numbers<A...>();
    static constexpr bool numbers = (std::is_arithmetic_v<A> && ...);
    static constexpr bool has_self = true;
    static void* self(void* s, A...) { return s; }
    static void raw(PlainNumber* out, void*, A... a) { PlainArgs<A...>::raw(out, a...); }
};

// ---- the call of one entry point ---------------------------------------------------

// The decoded arguments of one call, in parameter order: held in the call
// itself up to k_inline values, on the heap for a longer parameter list.
class CallArgs {
public:
    CallArgs() = default;
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;
    ~CallArgs() {
        for (std::size_t i = 0; i < m_size; ++i) {
            m_data[i].~Value();
        }
        if (m_data != inline_data()) {
            ::operator delete(m_data);
        }
    }

    // A new default value at the end (its member initializers only: no
    // zeroing of the whole value first).
    Value& emplace_back() {
        if (m_size == m_capacity) {
            grow();
        }
        return *new (m_data + m_size++) Value;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Value& operator[](std::size_t i) const { return m_data[i]; }
    const Value& at(std::size_t i) const {
        if (i >= m_size) {
            throw std::out_of_range("no argument " + std::to_string(i));
        }
        return m_data[i];
    }
    const Value* begin() const { return m_data; }
    const Value* end() const { return m_data + m_size; }

private:
    static constexpr std::size_t k_inline = 8;
    Value* inline_data() { return reinterpret_cast<Value*>(m_inline); }
    void grow() {
        const std::size_t capacity = 2 * m_capacity;
        Value* data = static_cast<Value*>(::operator new(capacity * sizeof(Value)));
        for (std::size_t i = 0; i < m_size; ++i) {
            new (data + i) Value(std::move(m_data[i]));
            m_data[i].~Value();
        }
        if (m_data != inline_data()) {
            ::operator delete(m_data);
        }
        m_data = data;
        m_capacity = capacity;
    }

    alignas(Value) unsigned char m_inline[k_inline * sizeof(Value)];
    Value* m_data = inline_data();
    std::size_t m_size = 0;
    std::size_t m_capacity = k_inline;
};

struct STANDIN_API Call {
public:
    explicit Call(EntryDesc& entry) : m_entry(entry) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    template <typename T>
    void push(T v) {
        Raw r{};
        if constexpr (std::is_same_v<T, bool>) {
            r.tag = Raw::B;
            r.b = v;
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            r.tag = Raw::I;
            r.i = v;
        } else if constexpr (std::is_integral_v<T>) {
            r.tag = Raw::U;
            r.u = v;
        } else if constexpr (std::is_floating_point_v<T>) {
            r.tag = Raw::F;
            r.d = v;
        } else {
            static_assert(std::is_pointer_v<T>, "entry point arguments are values or pointers");
            r.tag = Raw::P;
            r.p = const_cast<void*>(reinterpret_cast<const void*>(v));
            r.out = out_tag<T>();
        }
        if (m_raw_count < k_max_raw) {
            m_raw[m_raw_count++] = r;
        }
    }

    // Decodes the arguments, then runs the override, the scripted result or
    // the generic behaviour.  Throws ClrException as a CLR method would.
    void run();

    template <typename R>
    R result() const {
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (std::is_arithmetic_v<R>) {
            return number_as<R>(m_result_value);
        } else {
            return reinterpret_cast<R>(m_result_pointer);
        }
    }

    // For overrides: the entry, the instance, the decoded arguments (by-ref
    // parameters: their input value), and the result to give.
    const EntryDesc& entry() const { return m_entry; }
    const ObjectRef& self() const { return m_self; }
    const CallArgs& args() const { return m_args; }
    void set_result(Value v) { m_result_value = std::move(v); m_has_result = true; }
    // The result, an object the call has just made and holds alone: a
    // struct or class result hands it out itself, where set_result hands
    // out a copy of a value (one that another holds is copied all the same).
    void set_made_result(ObjectRef made) {
        set_result(Value::of_object(std::move(made)));
        m_result_made = true;
    }
    // The output value of the n-th by-ref parameter (counting by-ref ones).
    void set_out(int n, Value v);

    enum OutTag { O_NONE, O_BOOL, O_I8, O_U8, O_I16, O_U16, O_I32, O_U32, O_I64, O_U64, O_F32, O_F64,
                  O_HANDLE };

private:
    // One native argument as pushed (left uninitialised until then).
    struct Raw {
        enum Tag { B, I, U, F, P } tag;
        bool b;
        int64_t i;
        uint64_t u;
        double d;
        void* p;
        int out;
    };
    template <typename T>
    static int out_tag() {
        using P = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<P, bool>) return O_BOOL;
        else if constexpr (std::is_same_v<P, signed char>) return O_I8;
        else if constexpr (std::is_same_v<P, unsigned char>) return O_U8;
        else if constexpr (std::is_same_v<P, short>) return O_I16;
        else if constexpr (std::is_same_v<P, unsigned short>) return O_U16;
        else if constexpr (std::is_same_v<P, int>) return O_I32;
        else if constexpr (std::is_same_v<P, unsigned int>) return O_U32;
        else if constexpr (std::is_same_v<P, long> || std::is_same_v<P, long long>) return O_I64;
        else if constexpr (std::is_same_v<P, unsigned long> || std::is_same_v<P, unsigned long long>) return O_U64;
        else if constexpr (std::is_same_v<P, float>) return O_F32;
        else if constexpr (std::is_same_v<P, double>) return O_F64;
        else if constexpr (std::is_same_v<P, void*>) return O_HANDLE;
        else return O_NONE;
    }
    void decode();
    Value array_argument(const VariantArg* rec, const typed::ArrayDesc* desc);
    void finish();
    ObjectRef handed_out(const ObjectRef& obj) const;
    static bool nullable_value_is_empty(int kind, const Raw& raw);
    void write_out(const Raw& out, const Raw* pin, const Value& v);
    void write_views();

    static constexpr int k_max_raw = 40;
    EntryDesc& m_entry;
    Raw m_raw[k_max_raw];
    int m_raw_count = 0;
    ObjectRef m_self;
    CallArgs m_args;
    std::vector<int> m_out_raw;          // raw index of each by-ref output pointer
    std::vector<int> m_pin_raw;          // a by-ref struct's holder slot after it (else -1)
    std::vector<Value> m_outs;           // output values set
    // writable byte[] views: raw index, and the parameter index of the Int32
    // start index that follows the view (-1 when none does)
    std::vector<std::pair<int, int>> m_views;
    void* m_record = nullptr;            // the output record of the result
    void* m_flag = nullptr;              // a nullable record's has-value flag (before the record)
    Value m_result_value;
    bool m_has_result = false;
    bool m_aborted = false;              // a typed element reader failed
    bool m_result_made = false;          // set_made_result
    std::vector<std::vector<Value>> m_reads;
    void* m_result_pointer = nullptr;    // handle or Python object result
};

// The generic way of an entry point: the call built, decoded and run (kept
// out of line, so that the short ways need no frame for a Call).
template <EntryDesc& E, typename R, typename... A>
__attribute__((noinline)) R generic_entry(A... args) {
    Call call(E);
    (call.push(args), ...);
    call.run();
    return call.template result<R>();
}

template <EntryDesc& E, typename R, typename... A>
R entry(A... args) {
    if constexpr (std::is_arithmetic_v<R> && sizeof...(A) == 1 &&
                  (std::is_same_v<A, void*> && ...)) {
        if (E.kind == E_GET && E.param_count == 0) {
            PlainNumber n;
            if (short_way_get(E, args..., &n)) {
                return number_as<R>(n);
            }
        }
    }
    using Plain = PlainArgs<A...>;
    if constexpr (Plain::fit && (std::is_arithmetic_v<R> || std::is_void_v<R> ||
                                 std::is_same_v<R, void*>)) {
        PlainNumber n;
        void* handle = nullptr;
        constexpr int count = static_cast<int>(sizeof...(A)) - (Plain::has_self ? 1 : 0);
        // written whole by Plain::raw; read only when every argument is a number
        PlainNumber raw[count > 0 ? count : 1];
        if constexpr (count == 0) {
            raw[0] = PlainNumber{Value::NONE, false, 0, 0, 0.0};
        } else if constexpr (Plain::numbers) {
            Plain::raw(raw, args...);
        }
        if (short_way_call(E, Plain::has_self, Plain::self(args...), count, Plain::numbers ? raw : nullptr, &n,
                       &handle)) {
            if constexpr (std::is_arithmetic_v<R>) {
                return number_as<R>(n);
            } else if constexpr (!std::is_void_v<R>) {
                return handle;
            } else {
                return;
            }
        }
    }
    return generic_entry<E, R, A...>(args...);
}

// ---- enumerations --------------------------------------------------------------------

template <const TypeDesc& T, typename V>
struct EnumEntries {
    static int32_t type_of(void** out);
    static int32_t cast_to(const VariantArg* source, V* out);
    static int32_t reinterpret_obj(void* handle, V* out);
    static int32_t as_uni_enum(V value, void** out);
    static int32_t cast_as(void* handle, V* out);
    static int32_t is_assignable(void* handle);
    static int32_t get_type(V value, void** out);
};

// Helpers shared by the enumeration entries (values as 64-bit bits).
STANDIN_API int32_t enum_type_of(const TypeDesc& t, void** out);
STANDIN_API int32_t enum_value_of(const TypeDesc& t, const ObjectRef& obj, uint64_t* bits);
STANDIN_API ObjectRef enum_source(const VariantArg* source);
STANDIN_API int32_t enum_box(const TypeDesc& t, uint64_t bits, bool is_signed, void** out);
STANDIN_API int32_t enum_is_assignable(const TypeDesc& t, void* handle);
// A scripted answer of an enumeration entry point (script_result with the
// class and entry): the script's status, else the status from the result;
// the out value from the first
// out (an integer: `bits`; an object: a new handle at `handle`), the CLR
// exception reported when one is given.  False when nothing is scripted.
STANDIN_API bool enum_script(const TypeDesc& t, const char* entry, int32_t* status,
                             uint64_t* bits, void** handle);

// The call log of the enumeration entries (calls(), as for the classes'
// entry points): the value received (the number; the object of a handle or
// of a source record; none for btp_TypeOf) and the result, the value the
// entry wrote when it reports success (the number; the object of the out
// handle), the status of btp_IsAssignable, else none.  Recorded when the
// entry is left, by an exception too; nothing while logging is off.
STANDIN_API void enum_log(const TypeDesc& t, const char* entry, const Value* arg,
                          const Value& result);
STANDIN_API Value enum_logged_handle(void* handle);
STANDIN_API Value enum_logged_record(const VariantArg* source);

template <typename V>
Value enum_logged_number(V value) {
    if constexpr (std::is_signed_v<V>) {
        return Value::of_int(static_cast<int64_t>(value));
    } else {
        return Value::of_uint(static_cast<uint64_t>(value));
    }
}

// One logged call of an enumeration entry point.
struct EnumCall {
    EnumCall(const TypeDesc& t, const char* entry, Value arg = Value(), bool has_arg = false)
        : type(t), name(entry), received(std::move(arg)), has_received(has_arg) {}
    EnumCall(const EnumCall&) = delete;
    EnumCall& operator=(const EnumCall&) = delete;
    ~EnumCall() { enum_log(type, name, has_received ? &received : nullptr, result); }
    template <typename V>
    int32_t number(int32_t rc, V value) {
        if (rc != 0) result = enum_logged_number(value);
        return rc;
    }
    int32_t handle(int32_t rc, void** out) {
        if (rc != 0 && out != nullptr) result = enum_logged_handle(*out);
        return rc;
    }

    const TypeDesc& type;
    const char* name;
    Value received;
    bool has_received;
    Value result;
};

template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::type_of(void** out) {
    EnumCall log(T, "btp_TypeOf");
    int32_t rc = 0;
    if (enum_script(T, "btp_TypeOf", &rc, nullptr, out)) return log.handle(rc, out);
    return log.handle(enum_type_of(T, out), out);
}
template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::cast_to(const VariantArg* source, V* out) {
    EnumCall log(T, "btp_CastTo", enum_logged_record(source), true);
    uint64_t bits = 0;
    int32_t rc = 0;
    if (!enum_script(T, "btp_CastTo", &rc, &bits, nullptr)) {
        rc = enum_value_of(T, enum_source(source), &bits);
    }
    if (rc != 0) *out = static_cast<V>(bits);
    return log.number(rc, static_cast<V>(bits));
}
template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::reinterpret_obj(void* handle, V* out) {
    EnumCall log(T, "btp_ReInterpretObj", enum_logged_handle(handle), true);
    uint64_t bits = 0;
    int32_t rc = 0;
    if (enum_script(T, "btp_ReInterpretObj", &rc, &bits, nullptr)) {
        *out = static_cast<V>(bits);
        return log.number(rc, static_cast<V>(bits));
    }
    rc = enum_value_of(T, object_of(handle), &bits);
    if (rc == 0) throw ClrException("System.InvalidCastException", "the object holds no enumeration value");
    *out = static_cast<V>(bits);
    return log.number(rc, static_cast<V>(bits));
}
template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::as_uni_enum(V value, void** out) {
    EnumCall log(T, "btp_AsUniEnum", enum_logged_number(value), true);
    int32_t rc = 0;
    if (enum_script(T, "btp_AsUniEnum", &rc, nullptr, out)) return log.handle(rc, out);
    return log.handle(enum_box(T, static_cast<uint64_t>(value), std::is_signed_v<V>, out), out);
}
template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::cast_as(void* handle, V* out) {
    EnumCall log(T, "btp_CastAs", enum_logged_handle(handle), true);
    uint64_t bits = 0;
    int32_t rc = 0;
    if (!enum_script(T, "btp_CastAs", &rc, &bits, nullptr)) {
        rc = enum_value_of(T, object_of(handle), &bits);
    }
    if (rc != 0) *out = static_cast<V>(bits);
    return log.number(rc, static_cast<V>(bits));
}
template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::is_assignable(void* handle) {
    EnumCall log(T, "btp_IsAssignable", enum_logged_handle(handle), true);
    int32_t rc = 0;
    if (!enum_script(T, "btp_IsAssignable", &rc, nullptr, nullptr)) {
        rc = enum_is_assignable(T, handle);
    }
    log.result = Value::of_int(rc);
    return rc;
}
template <const TypeDesc& T, typename V>
int32_t EnumEntries<T, V>::get_type(V value, void** out) {
    EnumCall log(T, "btp_GetType", enum_logged_number(value), true);
    int32_t rc = 0;
    if (enum_script(T, "btp_GetType", &rc, nullptr, out)) return log.handle(rc, out);
    return log.handle(enum_type_of(T, out), out);
}

// ---- cast entry points of classes, structs and interfaces -----------------------------

STANDIN_API int32_t cast_type_of(const TypeDesc& t, void** out);
STANDIN_API int32_t cast_to(const TypeDesc& t, const VariantArg* source, void** out);
STANDIN_API int32_t cast_from(const TypeDesc& t, void* self, void* type, void** out);
STANDIN_API int32_t cast_reinterpret(const TypeDesc& t, void* handle, void** out);
STANDIN_API int32_t cast_as_handle(const TypeDesc& t, void* handle, void** out);
STANDIN_API int32_t assignable_handle(const TypeDesc& t, void* handle);
STANDIN_API int32_t assignable_record(const TypeDesc& t, const VariantArg* source);

// A scripted answer of the cast entry point `entry` of the type (see
// script_result): true with the status (the script's status, else 1 for a
// scripted object, else the scripted number or bool) and, when `out` is not
// null and an object was scripted, a new handle of a copy of it in *out.
STANDIN_API bool scripted_cast(const TypeDesc& t, const char* entry, void** out, int32_t* status);
// The same for the cast entry point of a CLR class named by itself.
STANDIN_API bool scripted_cast(const char* clr_class, const char* entry, void** out, int32_t* status);

template <const TypeDesc& T>
struct CastEntries {
    static int32_t type_of(void** out) {
        int32_t status = 0;
        return scripted_cast(T, "btp_TypeOf", out, &status) ? status : cast_type_of(T, out);
    }
    static int32_t cast_to_record(const VariantArg* s, void** out) {
        int32_t status = 0;
        return scripted_cast(T, "btp_CastTo", out, &status) ? status : cast_to(T, s, out);
    }
    static int32_t cast_from_type(void* self, void* type, void** out) {
        int32_t status = 0;
        return scripted_cast(T, "btp_CastFrom", out, &status) ? status
                                                             : cast_from(T, self, type, out);
    }
    static int32_t reinterpret(void* h, void** out) {
        int32_t status = 0;
        return scripted_cast(T, "btp_ReInterpretObj", out, &status) ? status
                                                                   : cast_reinterpret(T, h, out);
    }
    static int32_t cast_as_h(void* h, void** out) {
        int32_t status = 0;
        return scripted_cast(T, "btp_CastAs", out, &status) ? status : cast_as_handle(T, h, out);
    }
    static int32_t cast_as_record(const VariantArg* s, void** out) {
        int32_t status = 0;
        return scripted_cast(T, "btp_CastAs", out, &status) ? status : cast_to(T, s, out);
    }
    static int32_t is_assignable_h(void* h) {
        int32_t status = 0;
        return scripted_cast(T, "btp_IsAssignable", nullptr, &status) ? (status != 0 ? 1 : 0)
                                                                      : assignable_handle(T, h);
    }
    static int32_t is_assignable_record(const VariantArg* s) {
        int32_t status = 0;
        return scripted_cast(T, "btp_IsAssignable", nullptr, &status) ? (status != 0 ? 1 : 0)
                                                                      : assignable_record(T, s);
    }
};

// Element access of a type with its own "btp_SqGetItem" entry points: a
// scripted status (and element) first; else, for indices below the layer
// count that script_layers set, a new layer object numbered index + 1
// (status 0), and 2 for any other index.
STANDIN_API int32_t item_entry(const TypeDesc& t, const char* entry, int32_t index,
                               PyObjectOutArg* out);

template <const TypeDesc& T>
struct ItemEntries {
    static int32_t get_item(void*, int32_t index, PyObjectOutArg* out) {
        return item_entry(T, "btp_SqGetItem", index, out);
    }
    static int32_t get_item_nocheck(void*, int32_t index, PyObjectOutArg* out) {
        return item_entry(T, "btp_SqGetItemNoCheck", index, out);
    }
};

// The number of layers the element entry points give (script_layers).
STANDIN_API void set_scripted_layers(int32_t count);

// ---- registration ----------------------------------------------------------------------

// Defines the CLR type (base, value type) and records its interfaces; run by
// the generated registration before the class is registered.
STANDIN_API void define(const TypeDesc& t);

// Does a described type (or one of its bases) list `clr_interface`
// ("System.Collections.IList", ...) among its interfaces?
STANDIN_API bool described_implements(const TypeInfo& type, const char* clr_interface);

// ---- test control --------------------------------------------------------------------

struct CallRecord {
    std::string clr_class;
    std::string entry;
    std::vector<Value> args;   // the instance first for instance members
    Value result;              // handles resolved; none for void
    // The elements read from each Python list or sequence passed for a typed
    // array, in parameter order (as logged values).
    std::vector<std::vector<Value>> reads;
};

// The generated call log (latest 100000 calls) and its switch, which is the
// runtime's (standin::set_call_logging: off by default): off, no call is
// recorded (nor formatted by the runtime's thunks).  set_logging answers
// whether logging was on.
STANDIN_API std::vector<CallRecord> call_log();
STANDIN_API void clear_call_log();
STANDIN_API bool set_logging(bool enabled);
STANDIN_API bool logging();

// The next calls of (class, entry) give `result` (and by-ref `outs`),
// `count` times (0: until cleared).  With an exception type, the call also
// reports that CLR exception through the exception callback and returns the
// result all the same (a CLR side that hands a value back beside a pending
// exception).  For the cast entry points, `status` (when `has_status`) is
// the status they return beside the result.
STANDIN_API void script_result(const std::string& clr_class, const std::string& entry, Value result,
                               std::vector<Value> outs, int count,
                               const std::string& exception_type = std::string(),
                               const std::string& exception_message = std::string(),
                               bool has_status = false, int32_t status = 0);
STANDIN_API void clear_scripts();

// The script of (class, entry), taken once (a count runs down by one), for
// the hand-written classes that answer scripts themselves: true and its
// parts, or false.
struct EntryScript {
    Value result;
    std::vector<Value> outs;
    std::string exception_type;  // empty: none
    std::string exception_message;
    bool has_status = false;
    int32_t status = 0;
};
STANDIN_API bool take_entry_script(const char* clr_class, const char* entry, EntryScript* out);
// Reports the script's CLR exception, if it has one, through the exception
// callback.
STANDIN_API void report_script_exception(const EntryScript& script);
// A copy of a boxed value (an object of a value type); any other object is
// itself.
STANDIN_API ObjectRef boxed_copy(const ObjectRef& obj);

// An entry that a hand-written class answers scripts for (take_entry_script)
// though no method of that name is registered: quarel_standin_gen.script
// takes its name as it takes a registered method's.
STANDIN_API void declare_script_entry(const char* clr_class, const char* entry);
STANDIN_API bool script_entry_declared(std::string_view clr_class, std::string_view entry);

// A hand-written behaviour for one entry point, and its short way if it
// has one.  A short way without its behaviour is refused
// (std::invalid_argument).
STANDIN_API void set_override(const char* clr_class, const char* entry, Override fn,
                              ShortWay short_way = nullptr);
// Off: every entry point behaves generically (overrides are kept).
STANDIN_API void enable_overrides(bool enabled);
// The object's own behaviour for every entry point called on it that has
// no override (after its scripts, while overrides are on); its getters skip
// the short way.  `short_ways` gives that behaviour's short ways, if it has any,
// and `state` is what it keeps of its own beside the stored properties
// (own_state).
STANDIN_API void set_fallback(const ObjectRef& obj, Override fn, ShortWays short_ways = nullptr,
                              std::shared_ptr<void> state = {});
// The state an object's own behaviour keeps (set_fallback), or null when it
// keeps none.
STANDIN_API const std::shared_ptr<void>* own_state(const Object& obj);

// The stored properties of an object (for tests).
STANDIN_API std::vector<std::pair<std::string, Value>> properties_of(const Object& obj);
// Stores a property of an object.
STANDIN_API void store_property(const ObjectRef& obj, const std::string& name, Value v);
STANDIN_API bool stored_property(const Object& obj, const std::string& name, Value* out);
// The stored value of a property as the object holds it, or null when it
// holds none: nothing is copied, and the value lasts while the object does
// and stores nothing more (a packed one, pack_bytes, for good).
STANDIN_API const Value* property_of(const Object& obj, std::string_view name);
// Four byte-sized properties (unsigned numbers 0 to 255), named in the order
// of their names, that an object may keep in itself instead of in a store
// of properties (pack_bytes): a static description, for the life of the
// process.
struct PackedBytes {
    const char* names[4];
    // its number among the descriptions in use (-1: none yet)
    mutable std::atomic<int> id{-1};
};
// Gives an object that keeps no state yet the four properties `values` (in
// the order of `layout.names`), kept in the object itself: its properties
// read as if stored (Value::UINT), nothing allocated, and a store is made
// of them only when one of its properties is stored.
STANDIN_API void pack_bytes(Object& obj, const PackedBytes& layout, const uint8_t values[4]);
// A new object of the type (new_object) with those four properties packed.
STANDIN_API ObjectRef new_packed_object(const TypeInfo& type, const PackedBytes& layout, const uint8_t values[4]);
// The four properties an object keeps in itself by `layout` into `out`:
// false (and `out` untouched) for an object that keeps none, or other ones.
STANDIN_API bool packed_bytes(const Object& obj, const PackedBytes& layout, uint8_t out[4]);

}  // namespace standin::gen

#endif  // STANDIN_GENERATED_H
