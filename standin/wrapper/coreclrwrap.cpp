// The stand-in CoreCLR wrapper library: libquarel.embed.coreclrwrap.so, and
// its debug twin libquarel.embed.coreclrwrap.debug.so (built from this file
// with STANDIN_WRAP_DEBUG defined; the runtime records which one created the
// AppDomain).
//
// It exports exactly the five entry points of the wrapper library contract
// and does not link the runtime: coreclr_wrap_load dlopens it.  When
// coreclr_wrap_load was never called through this copy of the library (a
// family sibling hosted the CLR first, possibly through another copy), the
// other entry points find a runtime already in the process by its soname.
//
// Environment, read at call time:
//   QUAREL_STANDIN_WRAP_LOAD_RESULT=0   coreclr_wrap_load returns 0 and loads
//                                       nothing
//   QUAREL_STANDIN_WRAP_INIT_RESULT=<n> coreclr_wrap_initialize returns n
//                                       (negative allowed) and creates nothing
//   QUAREL_STANDIN_DELEGATE_LOG=<file>  every coreclr_wrap_create_delegate
//                                       call appends "assembly\ttype\tmethod\tcode\n"
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "standin/runtime_entry.h"

#define WRAP_API extern "C" __attribute__((visibility("default")))

namespace {

#ifdef STANDIN_WRAP_DEBUG
const char k_variant[] = "debug";
#else
const char k_variant[] = "release";
#endif

struct Runtime {
    void* handle = nullptr;
    standin_create_domain_fn create_domain = nullptr;
    standin_domain_exists_fn domain_exists = nullptr;
    standin_create_delegate_fn create_delegate = nullptr;
    standin_shutdown_fn shutdown = nullptr;
};

std::mutex g_mutex;
Runtime g_runtime;

// Resolves the runtime's entry points in a loaded library.
bool bind(void* handle, Runtime& rt) {
    Runtime r;
    r.handle = handle;
    r.create_domain =
        reinterpret_cast<standin_create_domain_fn>(::dlsym(handle, "standin_runtime_create_domain"));
    r.domain_exists =
        reinterpret_cast<standin_domain_exists_fn>(::dlsym(handle, "standin_runtime_domain_exists"));
    r.create_delegate = reinterpret_cast<standin_create_delegate_fn>(
        ::dlsym(handle, "standin_runtime_create_delegate"));
    r.shutdown = reinterpret_cast<standin_shutdown_fn>(::dlsym(handle, "standin_runtime_shutdown"));
    if (r.create_domain == nullptr || r.domain_exists == nullptr || r.create_delegate == nullptr ||
        r.shutdown == nullptr) {
        return false;
    }
    rt = r;
    return true;
}

// The runtime this library talks to: the one coreclr_wrap_load loaded, else
// one that is already in the process.  Null members when there is none.
Runtime runtime() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_runtime.handle == nullptr) {
        void* handle = ::dlopen(STANDIN_RUNTIME_SONAME, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr && !bind(handle, g_runtime)) {
            ::dlclose(handle);
        }
    }
    return g_runtime;
}

// The integer value of a variable; false when unset or not an integer.
bool env_int(const char* name, long& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        return false;
    }
    value = v;
    return true;
}

void append_delegate_log(const char* assembly, const char* type_name, const char* method,
                         int code) {
    const char* path = std::getenv("QUAREL_STANDIN_DELEGATE_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string line;
    line += assembly != nullptr ? assembly : "(null)";
    line += '\t';
    line += type_name != nullptr ? type_name : "(null)";
    line += '\t';
    line += method != nullptr ? method : "(null)";
    line += '\t';
    line += std::to_string(code);
    line += '\n';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // One write per line: lines of concurrent writers do not interleave.
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

}  // namespace

WRAP_API int coreclr_wrap_load(const char* libcoreclr_path) {
    long forced;
    if (env_int("QUAREL_STANDIN_WRAP_LOAD_RESULT", forced) && forced == 0) {
        return 0;
    }
    if (libcoreclr_path == nullptr) {
        return 0;
    }
    void* handle = ::dlopen(libcoreclr_path, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    Runtime rt;
    if (!bind(handle, rt)) {
        ::dlclose(handle);
        return 0;
    }
    g_runtime = rt;
    return 1;
}

WRAP_API int coreclr_wrap_initialize(const char* exe_path, const char* app_domain_name,
                                     int property_count, const char** property_keys,
                                     const char** property_values) {
    long forced;
    if (env_int("QUAREL_STANDIN_WRAP_INIT_RESULT", forced)) {
        return static_cast<int>(forced);
    }
    const Runtime rt = runtime();
    if (rt.handle == nullptr) {
        return STANDIN_E_NOT_LOADED;
    }
    return rt.create_domain(k_variant, exe_path, app_domain_name, property_count, property_keys,
                            property_values);
}

WRAP_API int coreclr_wrap_is_domain_initialized(void) {
    const Runtime rt = runtime();
    return rt.handle != nullptr ? rt.domain_exists() : 0;
}

WRAP_API int coreclr_wrap_create_delegate(const char* assembly, const char* type_name,
                                          const char* method_name, void** delegate) {
    const Runtime rt = runtime();
    int code;
    if (rt.handle == nullptr) {
        if (delegate != nullptr) {
            *delegate = nullptr;
        }
        code = STANDIN_E_NOT_LOADED;
    } else {
        code = rt.create_delegate(assembly, type_name, method_name, delegate);
    }
    append_delegate_log(assembly, type_name, method_name, code);
    return code;
}

WRAP_API int coreclr_wrap_shutdown(void) {
    const Runtime rt = runtime();
    return rt.handle != nullptr ? rt.shutdown() : STANDIN_E_NOT_LOADED;
}
