// The stand-in CLR: the C++ programming interface of the stand-in runtime
// (libcoreclr.so, CMake target `standin_clr`).
//
// The stand-in plays the CLR side of the extension module for real, so that
// every path of the module runs in tests without .NET.  It holds
//   - the AppDomain and its properties ("APP_PATHS" is where assemblies are
//     looked for);
//   - a registry of CLR classes and their static methods, filled by the
//     assemblies when they are loaded (an assembly "<name>.dll" is an ELF
//     shared library that registers its classes from static initialisers);
//   - the object table: CLR handles -> objects with a runtime type and a
//     payload;
//   - everything the module hands over at start-up (builders, callback
//     tables), through which alone the CLR side touches Python;
//   - a call log, a delegate-lookup log and fault injection, for tests.
//
// Writing a stand-in CLR class:
//
//   int32_t get_count(rzv_handle self) {             // a static CLR method
//       auto obj = standin::object_of(self);         // throws for bad handles
//       ...
//       throw standin::ClrException("System.InvalidOperationException", "...");
//   }
//   static const standin::ClassRegistration k_reg{
//       "WrpInterop.Quarel.Ruzuvud", "Quarel.WrpGen.Interop.SiApiStream",
//       {standin::method<&get_count>("GetCount"),
//        standin::method<&read_into, -1>("Read")}};  // -1 returned after a throw
//
// Every registered method is entered through a thunk (`Thunk<F>`) that logs
// the call, applies injected faults, and turns any C++ exception into a CLR
// exception reported through the exception callback (two Python str objects
// made by the str builder: the exception's full type name and its message),
// then returns the method's error value (zero/default unless given).  No C++
// exception ever crosses a delegate.  An unwinding that is no C++ exception
// (the interpreter ending the thread in a callback while the program
// finalizes) is no failure of the method: it passes the thunk on its way out
// of the thread, as it must (detail::unknown_failure).  Give each entry point
// its own function: a function registered under two names logs under the
// first.
#ifndef STANDIN_CLR_H
#define STANDIN_CLR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ruzuvud/clr_abi.h"
#include "ruzuvud/clr_blocking.h"
#include "standin/runtime_entry.h"

#define STANDIN_API __attribute__((visibility("default")))

namespace standin {

// ---- CLR exceptions ------------------------------------------------------

// A CLR exception: its full type name ("System.InvalidOperationException")
// and its message, both UTF-8.
class STANDIN_API ClrException : public std::exception {
public:
    ClrException(std::string type_name, std::string message);
    const char* what() const noexcept override;
    const std::string& type_name() const noexcept { return m_type_name; }
    const std::string& message() const noexcept { return m_message; }

private:
    std::string m_type_name;
    std::string m_message;
};

// ---- text ----------------------------------------------------------------

// UTF-8 <-> UTF-16; ill-formed input (a lone surrogate among it) becomes
// U+FFFD.
STANDIN_API std::u16string utf16(std::string_view utf8);
STANDIN_API std::string utf8(std::u16string_view utf16);

// Whether a code point is a surrogate (U+D800 to U+DFFF).
STANDIN_API bool is_surrogate(uint32_t cp);

// The UTF-8 sequence at `at` of `bytes`: its length, with its code point in
// `*cp`, or 0 for a byte that starts none (an overlong form, an encoded
// surrogate, a code point past U+10FFFF, a cut sequence).
STANDIN_API std::size_t utf8_at(std::string_view bytes, std::size_t at, uint32_t* cp);

// The code point of the UTF-16 unit at `*i`, with the next unit for a
// surrogate pair (`*i` then moves onto it); a lone surrogate is itself.
STANDIN_API uint32_t utf16_at(std::u16string_view text, std::size_t* i);

// Appends a code point as UTF-16: a surrogate pair from U+10000 on.
STANDIN_API void append_utf16(std::u16string& out, uint32_t cp);
// Appends a code point as UTF-8 (one to four bytes, as it stands: a
// surrogate is written as its three bytes).
STANDIN_API void append_utf8(std::string& out, uint32_t cp);

// Unit `i` of a str view handed over by the module (kind: bytes a unit).
inline uint32_t code_point_at(const PyStringArg& view, std::size_t i) {
    return view.kind == 1   ? static_cast<const uint8_t*>(view.data)[i]
           : view.kind == 2 ? static_cast<const uint16_t*>(view.data)[i]
                            : static_cast<const uint32_t*>(view.data)[i];
}

// The text of a str view as UTF-16 (nothing for a negative length).  A
// surrogate code point of the str is its unit, so a high one followed by a
// low one reads as the character of that pair: `*lone_pairs`, when given,
// takes the index in the text of each such pair.
STANDIN_API std::u16string utf16_of(const PyStringArg& view, std::vector<std::size_t>* lone_pairs = nullptr);

// ---- what the module hands over ----------------------------------------

struct Callbacks {
    rzv_exception_cb exception = nullptr;
    rzv_catch_and_clear_cb catch_and_clear = nullptr;
    rzv_u16_builder_cb u16_builder = nullptr;
    rzv_str_builder_cb str_builder = nullptr;
    rzv_str_builder_cb unraisable_str_builder = nullptr;
    rzv_bytes_builder_cb bytes_builder = nullptr;
    // The object table.
    rzv_get_none_fn get_none = nullptr;
    rzv_xref_fn xinc_ref = nullptr;
    rzv_xref_fn xdec_ref = nullptr;
    bool obj_api_set = false;
    // The nine static tables and the typed element-reader tables.
    rzv_callback_table static_tables[RZV_STATIC_TABLE_COUNT] = {};
    bool static_tables_set = false;
    rzv_callback_table generic_tables[RZV_GENERIC_TABLE_COUNT] = {};
    bool generic_tables_set = false;
};

// The process-wide store.  Written by the ExchangeHost service class (and by
// tests that install fakes), read by every stand-in class.
STANDIN_API Callbacks& callbacks();

// Python values, built only through the handed-over builders.  Each throws
// ClrException when the builder was never handed over; a builder that fails
// returns null with its Python exception pending.
STANDIN_API rzv_pyobj make_py_str(std::u16string_view text);
STANDIN_API rzv_pyobj make_py_str(std::string_view utf8_text);
STANDIN_API void* make_u16(std::u16string_view text);  // the UTF-16 string object
STANDIN_API rzv_pyobj make_py_bytes(const void* data, int length);
// A str or unraisable-str builder of the module called on a text, as
// make_py_str calls the str builder (in managed mode through the C# side's
// text hook), with the units and count as they are.
STANDIN_API rzv_pyobj build_text(rzv_str_builder_cb builder, const char16_t* units, int count);
STANDIN_API rzv_pyobj py_none();
STANDIN_API void py_incref(rzv_pyobj obj);  // null ignored
STANDIN_API void py_decref(rzv_pyobj obj);  // null ignored

// Entry `index` of static table `table` (enum StaticTableIndex) as a function
// of type Fn; throws ClrException when the tables or the entry are missing.
STANDIN_API void* static_entry(int table, int index);
template <typename Fn>
Fn static_callback(int table, int index) {
    return reinterpret_cast<Fn>(static_entry(table, index));
}

// The module's functions around a call that blocks (ruzuvud/clr_blocking.h),
// found once, in the module that handed over the static callback tables: the
// marks of a wait, the letting go of the interpreter lock (each pair whole
// or both null), and the running of the signals' handlers before a call
// that may wait (null where no module, or tables not handed over yet at the
// first look).  Never throws.
struct ModuleBlocking {
    ruzuvud_clr_wait_mark_fn wait_begins = nullptr;
    ruzuvud_clr_wait_mark_fn wait_ends = nullptr;
    ruzuvud_clr_lets_go_fn lets_go = nullptr;
    ruzuvud_clr_takes_back_fn takes_back = nullptr;
    ruzuvud_clr_runs_handlers_fn runs_handlers = nullptr;
};
STANDIN_API const ModuleBlocking& module_blocking();

// The pending Python error, turned into text and cleared through the
// catch-and-clear callback; nothing when no error was pending.
STANDIN_API std::optional<std::u16string> catch_python_error();
// Throws the pending Python error as the CLR exception "System.Exception"
// with the error's text (as a CLR method does after a failed callback).
[[noreturn]] STANDIN_API void rethrow_python_error();

// Counts of the ExchangeHost service calls (Set*, InitServices, ...), by
// CLR method name.
STANDIN_API void count_service_call(const char* method);
STANDIN_API std::map<std::string, int> service_calls();

// ---- types ---------------------------------------------------------------

struct Object;

// Optional behaviour of a runtime type; null members take the defaults.
struct TypeHooks {
    // ToString; nothing means the CLR method returned null.
    std::optional<std::u16string> (*to_string)(const Object& self) = nullptr;
    int32_t (*hash)(const Object& self) = nullptr;
    bool (*equals)(const Object& self, const Object& other) = nullptr;
};

struct TypeInfo {
    std::string name;         // full CLR type name
    std::u16string name16;
    int64_t id;               // stable per name (64-bit FNV-1a of the name)
    bool value_type;
    const TypeInfo* base;     // null for System.Object
    TypeHooks hooks;
};

// Defines (or redefines the traits of) a runtime type.  `base` null means
// "System.Object" (or "System.ValueType" for value types).
STANDIN_API const TypeInfo& define_type(std::string_view name, bool value_type = false,
                                        const char* base = nullptr, TypeHooks hooks = {});
// The type of that name; an unknown name is defined as a reference type.
STANDIN_API const TypeInfo& type_named(std::string_view name);
STANDIN_API int64_t type_id_of(std::string_view name);
// True when `type` is `of` or derives from it.
STANDIN_API bool derives_from(const TypeInfo& type, const TypeInfo& of);

// ---- objects and handles -----------------------------------------------

// One reference to a Python object, kept through the object table's
// xinc_ref/xdec_ref (copying adds a reference, destruction drops one).
class STANDIN_API PyRef {
public:
    explicit PyRef(rzv_pyobj obj);  // adds a reference
    PyRef(const PyRef& other);
    PyRef& operator=(const PyRef& other);
    ~PyRef();
    rzv_pyobj get() const { return m_obj; }
    bool operator==(const PyRef& other) const { return m_obj == other.m_obj; }

private:
    rzv_pyobj m_obj;
};

using ObjectRef = std::shared_ptr<Object>;
using Bytes = std::vector<uint8_t>;     // byte buffers and raw struct values
using ObjectList = std::vector<ObjectRef>;
// The value an object carries.  A `const TypeInfo*` is the type that a
// System.RuntimeType object describes.
using Payload = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::u16string,
                             Bytes, ObjectList, PyRef, const TypeInfo*>;

struct Object {
    const TypeInfo* type;
    Payload value;
    bool disposed = false;
    uint64_t serial = 0;          // identity, for identity hash codes
    std::shared_ptr<void> state;  // free slot for a stand-in class's own state
};

// A new object of the type, with the value or none; its storage comes from
// a few blocks each thread keeps of the objects it freed last.
STANDIN_API ObjectRef new_object(const TypeInfo& type);
STANDIN_API ObjectRef new_object(const TypeInfo& type, Payload value);
// A new handle to the object (the CLR side may hand out several handles to
// one object; each is released once).
STANDIN_API rzv_handle new_handle(ObjectRef obj);
STANDIN_API rzv_handle create_object(std::string_view type_name, Payload value = {});
// The object of a handle; throws ClrException for the null handle and for
// unknown or released handles.
STANDIN_API ObjectRef object_of(rzv_handle handle);
STANDIN_API ObjectRef find_object(rzv_handle handle) noexcept;  // null when unknown
// Runs `read` on the object of a handle with the handle held, which
// keeps the object without taking a reference to it: false (and `read` not
// run) for the null handle and unknown or released handles.  `read` must be
// short and call nothing of the runtime, no Python and no destructor of an
// object.
STANDIN_API bool peek_object(rzv_handle handle, void (*read)(const Object& obj, void* context),
                             void* context) noexcept;
// The same, with the table's reference to the object: `read` may copy it
// to keep the object past the call.
STANDIN_API bool peek_held(rzv_handle handle, void (*read)(const ObjectRef& obj, void* context),
                           void* context) noexcept;
// Releases a handle: true, or false for the null handle, an unknown or an
// already released handle, which counts as a double free.
STANDIN_API bool release_handle(rzv_handle handle) noexcept;
// The same, throwing ClrException where release_handle returns false.
STANDIN_API void free_handle(rzv_handle handle);
// A new handle of the System.RuntimeType object describing `type` (one
// object per type, as the CLR has it).
STANDIN_API rzv_handle type_handle(const TypeInfo& type);
// The type a System.RuntimeType object describes, or null.
STANDIN_API const TypeInfo* described_type(const Object& obj);

struct HandleCounts {
    uint64_t created = 0;
    uint64_t released = 0;
    uint64_t double_frees = 0;
    uint64_t live = 0;
};
STANDIN_API HandleCounts handle_counts();

// System.Object behaviour with the type's hooks: ToString (default: the
// payload's text, else the type's full name), GetHashCode (reference types
// by identity, value types and strings by value) and Equals (reference types
// by identity, value types and strings by value; other may be null).
STANDIN_API std::optional<std::u16string> clr_to_string(const Object& obj);
STANDIN_API int32_t clr_hash(const Object& obj);
STANDIN_API bool clr_equals(const Object& obj, const Object* other);

// ---- classes and delegates ---------------------------------------------

namespace detail {
struct SiteInfo;  // the (type, method) a thunk was registered for
using SiteSlot = std::atomic<const SiteInfo*>;
STANDIN_API void begin_call(const SiteSlot& site, std::string&& args);
// begin_call without the log: only the injected faults, and only when any
// is armed.
STANDIN_API void begin_unlogged_call(const SiteSlot& site);
STANDIN_API bool call_logging_enabled() noexcept;
// What a thunk does on its way in besides the call, read once per call:
// k_log_calls while calls are logged, k_faults_armed while a throw fault
// is armed (zero: nothing).
constexpr unsigned k_log_calls = 1;
constexpr unsigned k_faults_armed = 2;
STANDIN_API extern std::atomic<unsigned> g_call_work;
// Raises the exception in Python; both texts are passed with their length,
// so a message that holds a NUL reaches Python whole.
STANDIN_API void report_exception(const SiteSlot& site, std::string_view type_name,
                                  std::string_view message) noexcept;
// A thunk's catch-all, in its handler: reports what the method threw that
// is no std::exception as "unknown failure".  An unwinding that is no C++
// exception at all goes on instead where native code called the thunk; where
// the C# side did (managed mode) it may not go on into the CLR's frames, and
// the thread waits there for the process to end.
STANDIN_API void unknown_failure(const SiteSlot& site);
STANDIN_API std::string format_pointer(const void* p);
STANDIN_API std::string format_variant(const VariantArg* v);
STANDIN_API std::string format_double(double d);
}  // namespace detail

// One static method of a class: its CLR name, its native entry (a thunk),
// the thunk's site slot, and the letters of its native signature (the
// result's, then one a parameter: standin/managed.h lists them).
struct Method {
    const char* name;
    void* entry;
    detail::SiteSlot* site;
    const char* signature = nullptr;
};

// Registers a class of an assembly; a class registered again gains or
// replaces methods.  Safe to call from static initialisers of an assembly.
STANDIN_API void register_class(const char* assembly, const char* type_name, const Method* methods,
                                std::size_t count);
inline void register_class(const char* assembly, const char* type_name,
                           std::initializer_list<Method> methods) {
    register_class(assembly, type_name, methods.begin(), methods.size());
}
struct ClassRegistration {
    ClassRegistration(const char* assembly, const char* type_name,
                      std::initializer_list<Method> methods) {
        register_class(assembly, type_name, methods);
    }
};

// The delegate lookup behind coreclr_wrap_create_delegate: 0 and the entry
// in *delegate, or a STANDIN_E_* code (and null in *delegate).
STANDIN_API int create_delegate(const char* assembly, const char* type_name,
                                const char* method_name, void** delegate);

namespace detail {
template <typename T>
std::string format_arg(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        return format_double(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, const VariantArg*> || std::is_same_v<T, VariantArg*>) {
        return format_variant(v);
    } else if constexpr (std::is_pointer_v<T>) {
        return format_pointer(reinterpret_cast<const void*>(v));
    } else {
        return "?";
    }
}

template <typename... A>
std::string format_args(const A&... a) {
    std::string out;
    if constexpr (sizeof...(A) > 0) {
        bool first = true;
        ((out += first ? "" : ", ", out += format_arg(a), first = false), ...);
    }
    return out;
}

template <typename R, auto... OnError>
R error_value() {
    if constexpr (sizeof...(OnError) == 0) {
        return R{};
    } else {
        return static_cast<R>((OnError, ...));
    }
}

template <typename R, typename... A>
struct ThunkBody {
    template <R (*F)(A...), auto... OnError>
    static R call(SiteSlot& site, A... args) {
        try {
            const unsigned work = g_call_work.load(std::memory_order_acquire);
            if ((work & k_log_calls) != 0) {
                begin_call(site, format_args(args...));
            } else if (work != 0) {
                begin_unlogged_call(site);
            }
            return F(args...);
        } catch (const ClrException& e) {
            report_exception(site, e.type_name(), e.message());
        } catch (const std::bad_alloc&) {
            report_exception(site, "System.OutOfMemoryException", "out of memory");
        } catch (const std::exception& e) {
            report_exception(site, "System.Exception", e.what());
        } catch (...) {
            unknown_failure(site);
        }
        if constexpr (!std::is_void_v<R>) {
            return error_value<R, OnError...>();
        }
    }
};
}  // namespace detail

// The thunk of a static method F; OnError (at most one) is what it returns
// after an exception.
template <auto F, auto... OnError>
struct Thunk;

template <typename R, typename... A, R (*F)(A...), auto... OnError>
struct Thunk<F, OnError...> {
    static_assert(sizeof...(OnError) <= 1, "one error value at most");
    static inline detail::SiteSlot site{nullptr};
    static R call(A... args) {
        return detail::ThunkBody<R, A...>::template call<F, OnError...>(site, args...);
    }
};

template <typename R, typename... A, R (*F)(A...) noexcept, auto... OnError>
struct Thunk<F, OnError...> {
    static_assert(sizeof...(OnError) <= 1, "one error value at most");
    static inline detail::SiteSlot site{nullptr};
    static R call(A... args) {
        return detail::ThunkBody<R, A...>::template call<F, OnError...>(site, args...);
    }
};

namespace detail {
template <typename T>
inline constexpr bool k_no_signature_letter = false;

// The letter of a parameter or result type in a method's signature: only
// scalars and pointers cross a delegate.
template <typename T>
constexpr char signature_letter() {
    if constexpr (std::is_void_v<T>) {
        return 'v';
    } else if constexpr (std::is_pointer_v<T>) {
        return 'p';
    } else if constexpr (std::is_enum_v<T>) {
        return signature_letter<std::underlying_type_t<T>>();
    } else if constexpr (std::is_same_v<T, bool>) {
        static_assert(sizeof(bool) == 1, "a bool crosses as one byte");
        return 'b';
    } else if constexpr (std::is_integral_v<T>) {
        constexpr bool is_signed = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1) {
            return is_signed ? 'c' : 'b';
        } else if constexpr (sizeof(T) == 2) {
            return is_signed ? 'h' : 'H';
        } else if constexpr (sizeof(T) == 4) {
            return is_signed ? 'i' : 'I';
        } else if constexpr (sizeof(T) == 8) {
            return is_signed ? 'l' : 'L';
        } else {
            static_assert(k_no_signature_letter<T>, "an integer of no delegate width");
            return '?';
        }
    } else if constexpr (std::is_same_v<T, float>) {
        return 'f';
    } else if constexpr (std::is_same_v<T, double>) {
        return 'd';
    } else {
        static_assert(k_no_signature_letter<T>,
                      "a registered method takes and returns scalars and pointers only");
        return '?';
    }
}

template <typename R, typename... A>
struct Signature {
    static constexpr char text[] = {signature_letter<R>(), signature_letter<A>()..., '\0'};
};

template <typename R, typename... A>
constexpr const char* signature_of(R (*)(A...)) {
    return Signature<R, A...>::text;
}
template <typename R, typename... A>
constexpr const char* signature_of(R (*)(A...) noexcept) {
    return Signature<R, A...>::text;
}
}  // namespace detail

template <auto F, auto... OnError>
Method method(const char* name) {
    using T = Thunk<F, OnError...>;
    return Method{name, reinterpret_cast<void*>(&T::call), &T::site, detail::signature_of(F)};
}

// A native caller of registered entries (a test control, which calls them
// as delegates, not through the C# side) holds one on its thread while it
// calls them: in managed mode an exception that an entry throws is then
// reported to Python at once, as on the stand-in, instead of being kept for
// a C# method to take (standin/managed.h).  Nothing changes on the stand-in.
class STANDIN_API NativeCalls {
public:
    NativeCalls() noexcept;
    ~NativeCalls();
    NativeCalls(const NativeCalls&) = delete;
    NativeCalls& operator=(const NativeCalls&) = delete;
};

// ---- logs and fault injection (for tests) ---------------------------------

struct CallRecord {
    std::string type_name;
    std::string method;
    std::string args;  // the arguments, formatted: numbers, 0x... pointers, {kind,value}
};
struct LookupRecord {
    std::string assembly;
    std::string type_name;
    std::string method;
    int code;
};
struct ExceptionRecord {
    std::string type_name;       // of the class whose method threw
    std::string method;
    std::string exception_type;  // full CLR type name of the exception
    std::string message;
    bool reported;               // false: no exception callback or str builder yet
};

// The call log keeps the latest 100000 calls, and the exception log the
// latest 100000 exceptions the methods threw.  With logging off (the
// default; QUAREL_STANDIN_CALL_LOG in the environment, set to a value other
// than empty, 0, no, false or off in any case, turns it on from the start)
// calls are neither formatted nor recorded, nor are their exceptions;
// faults still apply.  set_call_logging answers whether logging was on.
STANDIN_API bool set_call_logging(bool enabled);
STANDIN_API std::vector<CallRecord> call_log();
STANDIN_API void clear_call_log();
STANDIN_API std::vector<LookupRecord> delegate_lookups();
STANDIN_API void clear_delegate_lookups();
STANDIN_API std::vector<ExceptionRecord> exception_log();
STANDIN_API void clear_exception_log();

// Delegate lookups of (type, method) fail with `code`.
STANDIN_API void set_missing(const std::string& type_name, const std::string& method,
                             int code = STANDIN_E_METHOD_NOT_FOUND);
STANDIN_API void restore_method(const std::string& type_name, const std::string& method);
// The next `count` calls of (type, method) throw that CLR exception before
// the method body runs.
STANDIN_API void throw_next(const std::string& type_name, const std::string& method,
                            const std::string& exception_type, const std::string& message,
                            int count = 1);
// Whether a loaded assembly registers the method (type, method): 1 or 0;
// -1 while no assembly is loaded, when nothing can be told yet (a fault set
// before the module's start-up loads its assembly).
STANDIN_API int method_registered(std::string_view type_name, std::string_view method);
// Removes every missing-method and throw fault.
STANDIN_API void clear_faults();

struct DomainInfo {
    bool exists = false;
    std::string wrapper;  // "release" or "debug": the wrapper library that created it
    std::string exe_path;
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties;
    int created = 0;      // AppDomains created in this process
    int shutdowns = 0;
};
STANDIN_API DomainInfo domain_info();

struct AssemblyRecord {
    std::string name;
    std::string path;  // empty: registered in memory, not loaded from a file
    std::vector<std::string> classes;
};
STANDIN_API std::vector<AssemblyRecord> assemblies();
// dlerror() text of the last assembly file that failed to load.
STANDIN_API std::string last_assembly_error();

// The count of GC handles given out for objects in managed mode and not
// released yet (standin/managed.h), or nothing while no hooks are attached.
STANDIN_API std::optional<int64_t> live_gc_handles();
// The count of typed-argument elements the C# side has read, or nothing
// while its readers are not attached.
STANDIN_API std::optional<int64_t> managed_elements_read();

}  // namespace standin

#endif  // STANDIN_CLR_H
