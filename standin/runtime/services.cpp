// What the module hands over to the CLR side, and how the stand-in uses it:
// builders of Python values, the object table, the static tables, the
// reporting of CLR exceptions and the collection of Python errors.  The
// stand-in never links the interpreter; it reaches Python only through
// these function pointers.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <dlfcn.h>
#include <unistd.h>

#include "ruzuvud/stream_abi.h"
#include "state.h"

namespace standin {

using rt::State;
using rt::state;

ClrException::ClrException(std::string type_name, std::string message)
    : m_type_name(std::move(type_name)), m_message(std::move(message)) {}

const char* ClrException::what() const noexcept {
    return m_message.c_str();
}

// ---- text ----------------------------------------------------------------

void append_utf16(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

bool is_surrogate(uint32_t cp) {
    return cp >= 0xD800 && cp < 0xE000;
}

std::u16string utf16_of(const PyStringArg& view, std::vector<std::size_t>* lone_pairs) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(view.length > 0 ? view.length : 0));
    bool after_high = false;  // the last code point was a high surrogate
    for (int32_t i = 0; i < view.length; ++i) {
        const uint32_t cp = code_point_at(view, static_cast<std::size_t>(i));
        if (after_high && cp >= 0xDC00 && cp < 0xE000 && lone_pairs != nullptr) {
            lone_pairs->push_back(out.size() - 1);
        }
        after_high = cp >= 0xD800 && cp < 0xDC00;
        append_utf16(out, cp <= 0x10FFFF ? cp : 0xFFFD);
    }
    return out;
}

uint32_t utf16_at(std::u16string_view text, std::size_t* i) {
    const uint32_t unit = text[*i];
    if (unit >= 0xD800 && unit < 0xDC00 && *i + 1 < text.size() && text[*i + 1] >= 0xDC00 &&
        text[*i + 1] < 0xE000) {
        ++*i;
        return 0x10000 + ((unit - 0xD800) << 10) + (text[*i] - 0xDC00);
    }
    return unit;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t utf8_at(std::string_view bytes, std::size_t at, uint32_t* cp) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
        length = 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
    }
    if (length == 0 || at + length > bytes.size()) {
        return 0;
    }
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(bytes[at + k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || is_surrogate(value)) {
        return 0;
    }
    *cp = value;
    return length;
}

std::u16string utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        uint32_t cp = 0;
        const std::size_t length = utf8_at(in, i, &cp);
        append_utf16(out, length == 0 ? 0xFFFD : cp);
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::string utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const uint32_t cp = utf16_at(in, &i);
        append_utf8(out, is_surrogate(cp) ? 0xFFFD : cp);
    }
    return out;
}

// ---- the handed-over callbacks ---------------------------------------------

Callbacks& callbacks() {
    static Callbacks* c = new Callbacks();  // never destroyed, like the state
    return *c;
}

namespace {

[[noreturn]] void not_handed_over(const char* what) {
    throw ClrException("System.InvalidOperationException",
                       std::string(what) + " was not handed over to the CLR side");
}

}  // namespace

rzv_pyobj make_py_str(std::u16string_view text) {
    rzv_str_builder_cb build = callbacks().str_builder;
    if (build == nullptr) {
        not_handed_over("the str builder");
    }
    static const char16_t empty = 0;
    return build_text(build, text.empty() ? &empty : text.data(), static_cast<int>(text.size()));
}

rzv_pyobj build_text(rzv_str_builder_cb builder, const char16_t* units, int count) {
    if (const standin_managed_hooks* hooks = rt::managed_hooks()) {
        return hooks->build_text(reinterpret_cast<void*>(builder),
                                 reinterpret_cast<const uint16_t*>(units), count);
    }
    return builder(units, count);
}

rzv_pyobj make_py_str(std::string_view utf8_text) {
    return make_py_str(std::u16string_view(utf16(utf8_text)));
}

void* make_u16(std::u16string_view text) {
    rzv_u16_builder_cb build = callbacks().u16_builder;
    if (build == nullptr) {
        not_handed_over("the UTF-16 builder");
    }
    static const char16_t empty = 0;
    const char16_t* units = text.empty() ? &empty : text.data();
    if (const standin_managed_hooks* hooks = rt::managed_hooks()) {
        return hooks->build_text(reinterpret_cast<void*>(build),
                                 reinterpret_cast<const uint16_t*>(units),
                                 static_cast<int32_t>(text.size()));
    }
    return build(units, static_cast<int>(text.size()));
}

rzv_pyobj make_py_bytes(const void* data, int length) {
    rzv_bytes_builder_cb build = callbacks().bytes_builder;
    if (build == nullptr) {
        not_handed_over("the bytes builder");
    }
    static const unsigned char empty = 0;
    return build(length > 0 ? data : &empty, length);
}

rzv_pyobj py_none() {
    rzv_get_none_fn get = callbacks().get_none;
    if (get == nullptr) {
        not_handed_over("the Python object table");
    }
    return get();
}

void py_incref(rzv_pyobj obj) {
    if (obj != nullptr && callbacks().xinc_ref != nullptr) {
        callbacks().xinc_ref(obj);
    }
}

void py_decref(rzv_pyobj obj) {
    if (obj != nullptr && callbacks().xdec_ref != nullptr) {
        callbacks().xdec_ref(obj);
    }
}

void* static_entry(int table, int index) {
    static const int sizes[RZV_STATIC_TABLE_COUNT] = {
        RZV_READ_TABLE_SIZE, RZV_WRITE_TABLE_SIZE, RZV_BUFFER_TABLE_SIZE,
        RZV_TPO_TABLE_SIZE,  RZV_ITER_TABLE_SIZE,  RZV_UCOL_TABLE_SIZE,
        RZV_OLIST_TABLE_SIZE, RZV_OSEQ_TABLE_SIZE, RZV_RAWIO_TABLE_SIZE};
    const Callbacks& cb = callbacks();
    if (!cb.static_tables_set) {
        not_handed_over("the static callback tables");
    }
    if (table < 0 || table >= RZV_STATIC_TABLE_COUNT || index < 0 || index >= sizes[table] ||
        cb.static_tables[table] == nullptr || cb.static_tables[table][index] == nullptr) {
        throw ClrException("System.InvalidOperationException",
                           "static callback " + std::to_string(table) + "/" +
                               std::to_string(index) + " is missing");
    }
    return cb.static_tables[table][index];
}

namespace {

// The module that handed over the static callback tables: its file, loaded
// already, found and not loaded again; null where there is none.
void* handing_module() {
    void* entry = nullptr;
    try {
        entry = static_entry(RZV_TBL_RAWIO, RZV_RAWIO_READ);
    } catch (const std::exception&) {
        return nullptr;
    }
    Dl_info info{};
    if (entry == nullptr || ::dladdr(entry, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

const ModuleBlocking& module_blocking() {
    static const ModuleBlocking found = [] {
        ModuleBlocking f;
        void* const module = handing_module();
        if (module == nullptr) {
            return f;
        }
        f.wait_begins =
            reinterpret_cast<ruzuvud_clr_wait_mark_fn>(::dlsym(module, RUZUVUD_CLR_WAIT_BEGINS));
        f.wait_ends =
            reinterpret_cast<ruzuvud_clr_wait_mark_fn>(::dlsym(module, RUZUVUD_CLR_WAIT_ENDS));
        if (f.wait_begins == nullptr || f.wait_ends == nullptr) {
            f.wait_begins = f.wait_ends = nullptr;
        }
        f.lets_go = reinterpret_cast<ruzuvud_clr_lets_go_fn>(::dlsym(module, RUZUVUD_CLR_LETS_GO));
        f.takes_back =
            reinterpret_cast<ruzuvud_clr_takes_back_fn>(::dlsym(module, RUZUVUD_CLR_TAKES_BACK));
        if (f.lets_go == nullptr || f.takes_back == nullptr) {
            f.lets_go = nullptr;
            f.takes_back = nullptr;
        }
        f.runs_handlers = reinterpret_cast<ruzuvud_clr_runs_handlers_fn>(
            ::dlsym(module, RUZUVUD_CLR_RUNS_HANDLERS));
        return f;
    }();
    return found;
}

std::optional<std::u16string> catch_python_error() {
    rzv_catch_and_clear_cb catch_and_clear = callbacks().catch_and_clear;
    if (catch_and_clear == nullptr) {
        not_handed_over("the catch-and-clear callback");
    }
    rzv_pyobj text = nullptr;
    PyStringArg view{-1, 1, nullptr};
    if (catch_and_clear(&text, &view) != 0) {
        return std::nullopt;
    }
    std::u16string out = view.data != nullptr ? utf16_of(view) : std::u16string();
    py_decref(text);
    return out;
}

void rethrow_python_error() {
    std::optional<std::u16string> text = catch_python_error();
    throw ClrException("System.Exception",
                       text ? utf8(*text) : std::string("a Python callback failed"));
}

// ---- exceptions and argument texts ---------------------------------------

namespace {

// Native callers of registered entries on this thread (NativeCalls).
thread_local int t_native_calls = 0;

}  // namespace

NativeCalls::NativeCalls() noexcept {
    ++t_native_calls;
}

NativeCalls::~NativeCalls() {
    --t_native_calls;
}

namespace detail {

void report_exception(const SiteSlot& site, std::string_view type_name, std::string_view message) noexcept {
    try {
        const SiteInfo* info = site.load(std::memory_order_acquire);
        const Callbacks& cb = callbacks();
        const bool can_report = cb.exception != nullptr && cb.str_builder != nullptr;
        if (call_logging_enabled()) {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            rt::push_limited(s.exceptions,
                             ExceptionRecord{info ? info->type_name : "?", info ? info->method : "?",
                                             std::string(type_name), std::string(message), can_report});
        }
        if (rt::managed_hooks() != nullptr && t_native_calls == 0) {
            // the C# method that called the thunk takes it and reports it
            rt::keep_exception(type_name, message);
            return;
        }
        if (can_report) {
            // The callback consumes both; it raises the Python exception.
            rzv_pyobj first = make_py_str(type_name);
            rzv_pyobj second = make_py_str(message);
            cb.exception(first, second);
        }
    } catch (...) {
        // Nothing may leave a thunk; an exception that cannot even be
        // recorded is lost.
    }
}

void unknown_failure(const SiteSlot& site) {
    if (!std::current_exception()) {
        // the interpreter's unwinding of a thread it ends
        if (rt::managed_hooks() != nullptr && t_native_calls == 0) {
            for (;;) {
                ::pause();
            }
        }
        throw;
    }
    report_exception(site, "System.Exception", "unknown failure");
}

std::string format_pointer(const void* p) {
    if (p == nullptr) {
        return "null";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

std::string format_variant(const VariantArg* v) {
    if (v == nullptr) {
        return "null";
    }
    return "{" + std::to_string(v->kind) + "," + format_pointer(v->value) + "}";
}

std::string format_double(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "Infinity" : "-Infinity";
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

}  // namespace detail
}  // namespace standin
