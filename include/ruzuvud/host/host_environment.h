// The process-wide CLR host.
//
// The first start finds the runtime folder and the application folders,
// loads the CoreCLR wrapper library "libquarel.embed.coreclrwrap.so" (never
// unloaded) and resolves its entry points.  When this host is the first user
// of the wrapper library in the process it has the library load
// "libcoreclr.so" and creates the AppDomain "QuarelCLRHostDomain"; otherwise
// it adopts the AppDomain of the first user.  Afterwards the host creates
// delegates (native function pointers to static CLR methods) by assembly,
// type and method name.  At process exit the first user shuts the runtime
// down.
//
// A start that fails before the wrapper library is loaded runs again in full
// on the next instance(args...) call.  A start that fails after that is
// final: every later instance(args...) throws std::runtime_error with the
// first failure's text.  A host whose start did not complete hands out no
// delegates.
#ifndef RUZUVUD_HOST_HOST_ENVIRONMENT_H
#define RUZUVUD_HOST_HOST_ENVIRONMENT_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ruzuvud/clr_abi.h"
#include "ruzuvud/host/dynamic_library.h"

class HostEnvironment {
public:
    // Result of try_create_delegate while the start has not completed.
    static constexpr int not_started_code = -1;

    static constexpr const char* app_domain_name = "QuarelCLRHostDomain";
    static constexpr int app_domain_property_count = 5;

    // Starts the host on the first call (null folders: found by the
    // environment rules).  Throws std::runtime_error, std::logic_error or
    // CoreClrInitException when the start fails.
    static HostEnvironment& instance(bool debug, const char* family_key,
                                     const char* runtime_dir, const char* assembly_dir);
    // The host as it is, started or not.
    static HostEnvironment& instance();

    // Result of "coreclr_wrap_create_delegate"; 0 = success.  not_started_code
    // without calling anything while the start has not completed.
    int try_create_delegate(const char* assembly, const char* type_name,
                            const char* method_name, void** delegate);

    // Throws std::runtime_error naming the file "<assembly>.dll" that the
    // runtime this host started would load the assembly from (in the first
    // application folder that holds it), when it is missing from all of
    // them or damaged.  Looks once an assembly, and not at all in a host
    // that found the runtime started by another copy of the wrapper library.
    void check_assembly(const char* assembly);

    // In a fork child that cannot use the runtime: every delegate handed
    // out so far, and every one asked for from now on, becomes `refused`
    // (a function that reports the refusal and returns zero), but for the
    // releases of handles and arguments, which become `let_go` (one that
    // does nothing).  Calls nothing of the runtime.
    void refuse_calls(void* refused, void* let_go);

    bool is_started() const { return m_started.load(std::memory_order_acquire); }
    bool is_domain_ready() const { return m_domain_ready; }
    bool is_debug() const { return m_debug; }
    const std::string& exe_path() const { return m_exe_path; }
    const std::string& runtime_folder() const { return m_runtime_folder; }
    const std::string& app_paths() const { return m_app_paths; }
    bool is_first_load() const { return m_library.is_first_load(); }

    // Finds the folders, loads the wrapper library, resolves its entry
    // points and, as first user, loads the runtime.
    void initialize(bool debug, const char* family_key, const char* runtime_dir,
                    const char* assembly_dir);
    // 1 when it created the AppDomain, 0 when the domain was already ready.
    // Throws CoreClrInitException when the wrapper library refuses.
    int create_default_app_domain();
    // 0 when it shut the runtime down (first user, domain ready), else -1.
    int try_shutdown_default_app_domain();
    // "libquarel.embed.coreclrwrap.debug.so" with the debug flag,
    // "libquarel.embed.coreclrwrap.so" without.
    const char* get_libcoreclr_wrap_name() const;
    // Appends the runtime folder unless the list already holds that text.
    static void complete_app_folders(std::vector<std::string>& folders,
                                     const std::string& runtime_folder);

    ~HostEnvironment();
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

private:
    HostEnvironment() = default;
    static HostEnvironment& storage();

    // Runs the whole start; on success the host counts as started.
    void start(bool debug, const char* family_key, const char* runtime_dir,
               const char* assembly_dir);
    template <typename Fn>
    Fn resolve(const char* name) const;
    // Throws std::runtime_error naming the first file the runtime at
    // `coreclr_path`, or the assemblies in `app_folders`, would load and
    // could not.
    void check_runtime_files(const std::string& coreclr_path,
                             const std::vector<std::string>& app_folders) const;

    std::string m_exe_path;
    std::string m_runtime_folder;
    std::string m_app_paths;
    std::vector<std::string> m_app_folders;
    std::string m_checked_assembly;
    DynamicLibrary m_library;
    coreclr_wrap_initialize_fn m_coreclr_wrap_initialize = nullptr;
    coreclr_wrap_create_delegate_fn m_coreclr_wrap_create_delegate = nullptr;
    coreclr_wrap_shutdown_fn m_coreclr_wrap_shutdown = nullptr;
    coreclr_wrap_is_domain_initialized_fn m_coreclr_wrap_is_domain_initialized = nullptr;
    bool m_domain_ready = false;
    bool m_debug = false;

    // Every slot a delegate was written to, and whether it releases; the
    // entries of a refused child.
    struct BoundSlot {
        void** slot;
        bool release;
    };
    std::mutex m_slots_mutex;
    std::vector<BoundSlot> m_slots;
    void* m_refused = nullptr;
    void* m_let_go = nullptr;

    // Start bookkeeping: completed start, or the text of a final failure.
    std::atomic<bool> m_started{false};
    bool m_failed = false;
    std::string m_failure;
    std::mutex m_start_mutex;
};

#endif  // RUZUVUD_HOST_HOST_ENVIRONMENT_H
