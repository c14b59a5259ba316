// Managed mode (standin/managed.h): the C interface through which the C#
// side of a real CLR drives the stand-in's CLR behaviour, and the state it
// attaches.  The rest of the runtime asks for the attached hooks where a
// managed-mode path departs from its own:
//
//   - handles, which are the GC handles of the table's slots
//     (rt::managed_hooks(), handles.cpp);
//   - texts, made System.Strings on their way to the module, and the
//     exceptions of native entries, kept for the C# method that called
//     them (rt::managed_hooks(), services.cpp);
//   - the threads of asynchronous tasks, which are CLR threads
//     (rt::managed_hooks(), async_tasks.cpp);
//   - the elements of typed-array arguments, which the C# side reads
//     (rt::managed_readers(), typed_args.cpp);
//   - streams over a Python file, which are CLR streams of the C# side
//     (standin_managed_streams(), assembly/stream_objects.cpp).
#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "state.h"

namespace standin {
namespace rt {

std::atomic<const standin_managed_hooks*> g_managed{nullptr};
std::atomic<const standin_managed_reader_hooks*> g_managed_readers{nullptr};

namespace {

// The number of threads holding a kept exception.  The C# side reads it
// after each native call through its address, so it is a plain int32 that
// the runtime changes with atomic operations.
volatile int32_t g_pending = 0;

// The exception a thunk threw on this thread, until the C# method that
// called the thunk takes it; what it took last stays for it to read.
struct KeptException {
    bool held = false;
    std::u16string type_name;
    std::u16string message;
    std::u16string taken_type_name;
    std::u16string taken_message;

    ~KeptException() {
        // a thread that ends with an exception nobody took no longer holds one
        if (held) {
            __atomic_fetch_sub(&g_pending, 1, __ATOMIC_SEQ_CST);
        }
    }
};

thread_local KeptException t_kept;

std::u16string_view units_of(const uint16_t* units, int32_t count) {
    if (units == nullptr || count <= 0) {
        return std::u16string_view();
    }
    return std::u16string_view(reinterpret_cast<const char16_t*>(units),
                               static_cast<std::size_t>(count));
}

}  // namespace

void keep_exception(std::string_view type_name, std::string_view message) {
    KeptException& kept = t_kept;
    kept.type_name = utf16(type_name);
    kept.message = utf16(message);
    if (!kept.held) {
        kept.held = true;
        __atomic_fetch_add(&g_pending, 1, __ATOMIC_SEQ_CST);
    }
}

}  // namespace rt

using rt::State;
using rt::state;

std::optional<int64_t> managed_elements_read() {
    const standin_managed_reader_hooks* hooks = rt::managed_readers();
    if (hooks == nullptr) {
        return std::nullopt;
    }
    return hooks->elements_read();
}

}  // namespace standin

using standin::rt::State;
using standin::rt::state;

extern "C" int32_t standin_managed_attach(const standin_managed_hooks* hooks) {
    if (hooks == nullptr || hooks->size != static_cast<int32_t>(sizeof(standin_managed_hooks)) ||
        hooks->new_gc_handles == nullptr || hooks->build_text == nullptr ||
        hooks->run_clr_thread == nullptr) {
        return -1;
    }
    // Once a process: the table is copied where it stays for good.
    static std::atomic<bool> attaching{false};
    static standin_managed_hooks attached;
    bool expected = false;
    if (!attaching.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return -1;
    }
    std::memcpy(&attached, hooks, sizeof attached);
    standin::rt::g_managed.store(&attached, std::memory_order_release);
    return 0;
}

extern "C" int32_t standin_managed_attach_readers(const standin_managed_reader_hooks* hooks) {
    if (hooks == nullptr ||
        hooks->size != static_cast<int32_t>(sizeof(standin_managed_reader_hooks)) ||
        hooks->read_elements == nullptr || hooks->elements_read == nullptr) {
        return -1;
    }
    static std::atomic<bool> attaching{false};
    static standin_managed_reader_hooks attached;
    bool expected = false;
    if (!attaching.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return -1;
    }
    std::memcpy(&attached, hooks, sizeof attached);
    standin::rt::g_managed_readers.store(&attached, std::memory_order_release);
    return 0;
}

extern "C" int32_t standin_managed_attached(void) {
    return standin::rt::managed_hooks() != nullptr ? 1 : 0;
}

extern "C" int32_t standin_managed_load_assembly(const char* assembly, const char* path) {
    if (assembly == nullptr || path == nullptr) {
        return STANDIN_E_BAD_ARGUMENT;
    }
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.assemblies.find(std::string_view(assembly));
        if (it != s.assemblies.end() && !it->second.path.empty()) {
            return 0;  // loaded from a file already
        }
    }
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return STANDIN_E_ASSEMBLY_NOT_FOUND;
    }
    return standin::rt::load_assembly_file(assembly, path);
}

extern "C" void* standin_managed_find_method(const char* assembly, const char* type_name,
                                             const char* method) {
    if (assembly == nullptr || type_name == nullptr || method == nullptr) {
        return nullptr;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto a = s.assemblies.find(std::string_view(assembly));
    if (a == s.assemblies.end()) {
        return nullptr;
    }
    auto c = a->second.classes.find(std::string_view(type_name));
    if (c == a->second.classes.end()) {
        return nullptr;
    }
    auto m = c->second.methods.find(std::string_view(method));
    return m != c->second.methods.end() ? m->second.entry : nullptr;
}

extern "C" volatile int32_t* standin_managed_pending_count(void) {
    return &standin::rt::g_pending;
}

extern "C" int32_t standin_managed_take_exception(const uint16_t** type_name,
                                                  int32_t* type_length, const uint16_t** message,
                                                  int32_t* message_length) {
    standin::rt::KeptException& kept = standin::rt::t_kept;
    if (!kept.held) {
        return 0;
    }
    kept.taken_type_name = std::move(kept.type_name);
    kept.taken_message = std::move(kept.message);
    kept.type_name.clear();
    kept.message.clear();
    kept.held = false;
    __atomic_fetch_sub(&standin::rt::g_pending, 1, __ATOMIC_SEQ_CST);
    if (type_name != nullptr) {
        *type_name = reinterpret_cast<const uint16_t*>(kept.taken_type_name.c_str());
    }
    if (type_length != nullptr) {
        *type_length = static_cast<int32_t>(kept.taken_type_name.size());
    }
    if (message != nullptr) {
        *message = reinterpret_cast<const uint16_t*>(kept.taken_message.c_str());
    }
    if (message_length != nullptr) {
        *message_length = static_cast<int32_t>(kept.taken_message.size());
    }
    return 1;
}

extern "C" int32_t standin_managed_report_exception(const uint16_t* type_name,
                                                    int32_t type_length, const uint16_t* message,
                                                    int32_t message_length) {
    try {
        const standin::Callbacks& cb = standin::callbacks();
        if (cb.exception == nullptr || cb.str_builder == nullptr) {
            return 0;
        }
        // The callback consumes both; it raises the Python exception.
        rzv_pyobj first = standin::make_py_str(standin::rt::units_of(type_name, type_length));
        rzv_pyobj second = standin::make_py_str(standin::rt::units_of(message, message_length));
        cb.exception(first, second);
        return 1;
    } catch (...) {
        return 0;
    }
}

namespace {

using release_fn = void (*)(rzv_handle handle);

std::atomic<release_fn> g_release_entry{nullptr};

// What the C# forwarder does with the entry's failure, but for making it a
// CLR exception on the way: the exception the entry kept for this thread
// is taken and reported to Python with its type name and message.
void release_directly(rzv_handle handle) {
    g_release_entry.load(std::memory_order_acquire)(handle);
    if (standin::rt::g_pending != 0) {
        const uint16_t* type_name = nullptr;
        const uint16_t* message = nullptr;
        int32_t type_length = 0;
        int32_t message_length = 0;
        if (standin_managed_take_exception(&type_name, &type_length, &message, &message_length) != 0) {
            standin_managed_report_exception(type_name, type_length, message, message_length);
        }
    }
}

}  // namespace

extern "C" void* standin_managed_direct_release(void* free_instance) {
    if (free_instance == nullptr) {
        return nullptr;
    }
    release_fn expected = nullptr;
    const release_fn entry = reinterpret_cast<release_fn>(free_instance);
    if (!g_release_entry.compare_exchange_strong(expected, entry, std::memory_order_acq_rel) &&
        expected != entry) {
        return nullptr;
    }
    return reinterpret_cast<void*>(&release_directly);
}

extern "C" void standin_managed_list_methods(
    void (*each)(const char* assembly, const char* type_name, const char* method,
                 const char* signature, void* context),
    void* context) {
    if (each == nullptr) {
        return;
    }
    struct Entry {
        std::string assembly;
        std::string type_name;
        std::string method;
        const char* signature;
    };
    std::vector<Entry> entries;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& a : s.assemblies) {
            for (const auto& c : a.second.classes) {
                for (const auto& m : c.second.methods) {
                    if (m.second.signature != nullptr) {
                        entries.push_back(Entry{a.first, c.first, m.first, m.second.signature});
                    }
                }
            }
        }
    }
    // the callback runs without the runtime's mutex held
    for (const Entry& e : entries) {
        each(e.assembly.c_str(), e.type_name.c_str(), e.method.c_str(), e.signature, context);
    }
}

// ---- the C# side's streams ------------------------------------------------------

namespace {

std::atomic<const standin_managed_stream_hooks*> g_stream_hooks{nullptr};

// The CLR exception that ended a C# stream operation on this thread.
struct StreamFailure {
    bool held = false;
    std::u16string type_name;
    std::u16string message;
};

thread_local StreamFailure t_stream_failure;

}  // namespace

extern "C" int32_t standin_managed_attach_streams(const standin_managed_stream_hooks* hooks) {
    if (hooks == nullptr ||
        hooks->size != static_cast<int32_t>(sizeof(standin_managed_stream_hooks)) ||
        hooks->new_stream == nullptr || hooks->call == nullptr || hooks->free_stream == nullptr ||
        hooks->counts == nullptr || hooks->type_name == nullptr ||
        standin::rt::managed_hooks() == nullptr) {
        return -1;
    }
    static std::atomic<bool> attaching{false};
    static standin_managed_stream_hooks attached;
    bool expected = false;
    if (!attaching.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return -1;
    }
    std::memcpy(&attached, hooks, sizeof attached);
    g_stream_hooks.store(&attached, std::memory_order_release);
    return 0;
}

extern "C" const standin_managed_stream_hooks* standin_managed_streams(void) {
    return g_stream_hooks.load(std::memory_order_acquire);
}

extern "C" void* standin_managed_rawio(int32_t index) {
    try {
        return standin::static_entry(RZV_TBL_RAWIO, index);
    } catch (...) {
        return nullptr;
    }
}

extern "C" void standin_managed_py_ref(void* obj, int32_t delta) {
    try {
        if (delta > 0) {
            standin::py_incref(static_cast<rzv_pyobj>(obj));
        } else if (delta < 0) {
            standin::py_decref(static_cast<rzv_pyobj>(obj));
        }
    } catch (...) {
        // the object table was never handed over: nothing was counted
    }
}

extern "C" void standin_managed_stream_failure(const uint16_t* type_name, int32_t type_length,
                                               const uint16_t* message, int32_t message_length) {
    StreamFailure& f = t_stream_failure;
    f.type_name = std::u16string(standin::rt::units_of(type_name, type_length));
    f.message = std::u16string(standin::rt::units_of(message, message_length));
    f.held = true;
}

extern "C" int32_t standin_managed_take_stream_failure(const uint16_t** type_name,
                                                       int32_t* type_length,
                                                       const uint16_t** message,
                                                       int32_t* message_length) {
    StreamFailure& f = t_stream_failure;
    if (!f.held) {
        return 0;
    }
    f.held = false;
    *type_name = reinterpret_cast<const uint16_t*>(f.type_name.c_str());
    *type_length = static_cast<int32_t>(f.type_name.size());
    *message = reinterpret_cast<const uint16_t*>(f.message.c_str());
    *message_length = static_cast<int32_t>(f.message.size());
    return 1;
}
