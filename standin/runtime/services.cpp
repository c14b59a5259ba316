// What the module hands over to the CLR side, and how the stand-in uses it:
// builders of Python values, the object table, the static tables, the
// reporting of CLR exceptions and the collection of Python errors.  The
// stand-in never links the interpreter; it reaches Python only through
// these function pointers.
#include <charconv>
#include <cmath>
#include <cstdio>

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

std::u16string utf16_of(const PyStringArg& view) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(view.length > 0 ? view.length : 0));
    for (int32_t i = 0; i < view.length; ++i) {
        append_utf16(out, code_point_at(view, static_cast<std::size_t>(i)));
    }
    return out;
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

std::u16string utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = i + static_cast<std::size_t>(extra) < in.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        const uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        append_utf16(out, cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string file_name_of(std::u16string_view path) {
    if (path.find(u'\0') != std::u16string_view::npos) {
        throw ClrException("System.ArgumentException", "Null character in path. (Parameter 'path')");
    }
    return utf8(path);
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
    return build(text.empty() ? &empty : text.data(), static_cast<int>(text.size()));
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
    return build(text.empty() ? &empty : text.data(), static_cast<int>(text.size()));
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
    std::u16string out;
    if (view.length > 0 && view.data != nullptr) {
        const auto n = static_cast<std::size_t>(view.length);
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t cp = code_point_at(view, i);
            append_utf16(out, cp <= 0x10FFFF ? cp : 0xFFFD);
        }
    }
    py_decref(text);
    return out;
}

void rethrow_python_error() {
    std::optional<std::u16string> text = catch_python_error();
    throw ClrException("System.Exception",
                       text ? utf8(*text) : std::string("a Python callback failed"));
}

// ---- exceptions and argument texts ---------------------------------------

namespace detail {

void report_exception(const SiteSlot& site, const char* type_name, const char* message) noexcept {
    try {
        const SiteInfo* info = site.load(std::memory_order_acquire);
        const Callbacks& cb = callbacks();
        const bool can_report = cb.exception != nullptr && cb.str_builder != nullptr;
        if (call_logging_enabled()) {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            rt::push_limited(s.exceptions,
                             ExceptionRecord{info ? info->type_name : "?", info ? info->method : "?",
                                             type_name, message, can_report});
        }
        if (can_report) {
            // The callback consumes both; it raises the Python exception.
            rzv_pyobj first = make_py_str(std::string_view(type_name));
            rzv_pyobj second = make_py_str(std::string_view(message));
            cb.exception(first, second);
        }
    } catch (...) {
        // Nothing may leave a thunk; an exception that cannot even be
        // recorded is lost.
    }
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
