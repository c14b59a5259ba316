#include "ruzuvud/host/host_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruzuvud/host/core_clr_init_exception.h"
#include "ruzuvud/host/host_trace.h"
#include "ruzuvud/host/install_layout.h"
#include "ruzuvud/host/pal.h"

namespace {

const char k_wrap_name[] = "libquarel.embed.coreclrwrap.so";
const char k_wrap_debug_name[] = "libquarel.embed.coreclrwrap.debug.so";
const char k_coreclr_name[] = "libcoreclr.so";
const char k_netcore_dir_variable[] = "NETCORE_WRAPPER_NETCORE_DIR";
const char k_assembly_dir_variable[] = "NETCORE_WRAPPER_ASSEMBLY_DIR";

// The value of <prefix>_<family key>; false when it is unset or empty, or
// when there is no family key to name the variable with.
bool get_family_variable(const char* prefix, const char* family_key, std::string& value) {
    if (family_key == nullptr) {
        value.clear();
        return false;
    }
    std::string name(prefix);
    name += '_';
    name += family_key;
    return pal::getenv(name.c_str(), value);
}

// The folder named by a family variable, taken as the process takes a path:
// a relative one is relative to the current folder at the start (the runtime
// wants its folders absolute, and the current folder may change later).
void make_absolute(std::string& folder) {
    if (folder.empty() || folder[0] == '/') {
        return;
    }
    const std::string current = pal::get_current_folder();
    if (!current.empty()) {
        folder = pal::build_path(current, folder);
    }
}

// What the runtime loads as it starts is checked before it starts: it maps
// its files straight from the file system and ends the process on one that
// is missing or cut short.  A file that fails ends the start with its name.
[[noreturn]] void refuse_runtime_file(const char* fault, const std::string& path) {
    trace::info("Damaged runtime file (%s): '%s'", fault, path.c_str());
    throw std::runtime_error(std::string("Runtime file not loadable (") + fault + "): '" + path +
                             "'");
}

}  // namespace

// The runtime library itself is the wrapper library's to load: when it is
// named bare for the loader's search, or missing while the wrapper library
// names no list, the wrapper library reports that it could not load it; a
// damaged one is refused here.  The files beside it that the wrapper
// library names in its list "coreclr_wrap_runtime_files" (a function that
// answers a null-ended array of file names; a wrapper library without it
// names none) must be there and whole, and so must the runtime library at
// its path, which such a wrapper library loads.  With that list, the assemblies the runtime may load must be whole
// too, since it maps them as it maps its core library: every ".dll" of the
// runtime folder (the framework) and of each application folder, the
// runtime's tracing provider where it is there, and the native libraries
// in an application folder's "native" folder, which its assemblies load.
void HostEnvironment::check_runtime_files(const std::string& coreclr_path,
                                          const std::vector<std::string>& app_folders) const {
    using runtime_files_fn = const char* const* (*)();
    const auto list = reinterpret_cast<runtime_files_fn>(
        pal::get_symbol(m_library.get_handle(), "coreclr_wrap_runtime_files"));
    const char* const* names = list != nullptr ? list() : nullptr;
    if (names == nullptr || m_runtime_folder.empty()) {
        // no list, or a runtime found by the loader's search alone
        if (const char* fault = pal::library_file_fault(coreclr_path)) {
            refuse_runtime_file(fault, coreclr_path);
        }
        return;
    }
    std::set<std::string> checked;  // a listed file is not read again
    const auto check = [&checked](const std::string& path) {
        if (!checked.insert(path).second) {
            return;
        }
        const std::string fault = pal::runtime_file_fault(path);
        if (!fault.empty()) {
            refuse_runtime_file(fault.c_str(), path);
        }
    };
    check(coreclr_path);
    for (std::size_t i = 0; names[i] != nullptr; ++i) {
        check(pal::build_path(m_runtime_folder, names[i]));
    }
    // A folder that cannot be listed for want of a descriptor is named: its
    // files would go unchecked, and the runtime's own start (its search for
    // ICU among them) fails the same way.
    const auto listed = [](const std::string& folder, const char* suffix) {
        int error = 0;
        std::vector<std::string> found = pal::folder_names_ending(folder, suffix, &error);
        if (pal::is_out_of_descriptors(error)) {
            trace::info("No descriptor left to list: '%s'", folder.c_str());
            throw std::runtime_error(std::string("Runtime folder not readable: no file descriptor "
                                                 "left (") + std::strerror(error) + "): '" +
                                     folder + "'");
        }
        return found;
    };
    // the runtime maps its tracing provider as it starts only when it is
    // there; the folder's other native libraries (its debugger's) it never
    // loads itself
    const std::string provider = pal::build_path(m_runtime_folder, "libcoreclrtraceptprovider.so");
    if (pal::is_file_exists(provider)) {
        check(provider);
    }
    for (const std::string& folder : app_folders) {
        for (const std::string& name : listed(folder, ".dll")) {
            check(pal::build_path(folder, name));
        }
        // an installation's runtime folder is its application folder too,
        // with native/ beside the wrapper assembly
        const std::string native = pal::build_path(folder, "native");
        for (const std::string& name : listed(native, ".so")) {
            check(pal::build_path(native, name));
        }
    }
}

// The runtime looks for an assembly's file "<assembly>.dll" in the
// application folders in their order.  The real runtime's wrapper library
// names its runtime files, and its assemblies (PE files) are looked at with
// the framework's at the start; a wrapper library without that list hosts
// the stand-in runtime, which loads an assembly's file (an ELF shared
// library) with the dynamic loader, faulting on one cut short.
void HostEnvironment::check_assembly(const char* assembly) {
    if (!m_library.is_first_load() || m_app_folders.empty() || m_checked_assembly == assembly) {
        return;
    }
    const bool native = pal::get_symbol(m_library.get_handle(), "coreclr_wrap_runtime_files") ==
                        nullptr;
    const std::string name = std::string(assembly) + ".dll";
    std::string found;
    for (const std::string& folder : m_app_folders) {
        const std::string candidate = pal::build_path(folder, name);
        if (::access(candidate.c_str(), F_OK) == 0) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        refuse_runtime_file("missing", pal::build_path(m_app_folders.front(), name));
    }
    const std::string fault = native ? pal::elf_file_fault(found) : pal::runtime_file_fault(found);
    if (!fault.empty()) {
        refuse_runtime_file(fault.c_str(), found);
    }
    m_checked_assembly = assembly;
}

HostEnvironment& HostEnvironment::storage() {
    static HostEnvironment host;
    return host;
}

HostEnvironment& HostEnvironment::instance() {
    return storage();
}

HostEnvironment& HostEnvironment::instance(bool debug, const char* family_key,
                                           const char* runtime_dir, const char* assembly_dir) {
    HostEnvironment& host = storage();
    if (host.is_started()) {
        return host;
    }
    std::lock_guard<std::mutex> lock(host.m_start_mutex);
    if (host.is_started()) {
        return host;
    }
    if (host.m_failed) {
        throw std::runtime_error(host.m_failure);
    }
    try {
        host.start(debug, family_key, runtime_dir, assembly_dir);
    } catch (const std::exception& e) {
        // Once the wrapper library is in the process the start cannot be
        // undone (the library is never unloaded and may have loaded the
        // runtime): the failure stays.  Before that, the next call starts
        // again from the beginning.
        if (host.m_library.get_handle() != nullptr) {
            host.m_failed = true;
            host.m_failure = e.what();
        }
        throw;
    }
    return host;
}

void HostEnvironment::start(bool debug, const char* family_key, const char* runtime_dir,
                            const char* assembly_dir) {
    trace::initialize();
    initialize(debug, family_key, runtime_dir, assembly_dir);
    if (m_library.is_first_load()) {
        create_default_app_domain();
    } else {
        m_domain_ready = m_coreclr_wrap_is_domain_initialized() != 0;
    }
    m_started.store(true, std::memory_order_release);
}

template <typename Fn>
Fn HostEnvironment::resolve(const char* name) const {
    return reinterpret_cast<Fn>(m_library.get_symbol(name));
}

void HostEnvironment::initialize(bool debug, const char* family_key, const char* runtime_dir,
                                 const char* assembly_dir) {
    trace::info("Initializing .NET Core host...");

    m_exe_path = pal::get_entry_point_exe();
    m_debug = debug;
    const std::string wrap_name = get_libcoreclr_wrap_name();
    const std::string exe_folder = pal::path_get_directory(m_exe_path);
    // An installed module's platform lies in its prefix's bin/, wherever the
    // interpreter's executable is: a user's scheme (pip install --user)
    // puts it into ~/.local/bin, and a venv's interpreter may be a link to
    // another prefix's.  Elsewhere (a build tree) the executable's folder.
    const std::string installed = install_layout::installed_bin(k_wrap_name);
    const std::string default_folder = installed.empty() ? exe_folder : installed;

    // Runtime folder: the explicit one, else the newest versioned folder
    // below the family's root that holds the (release) wrapper library,
    // else the default folder.
    bool by_default = false;
    if (runtime_dir != nullptr) {
        m_runtime_folder = runtime_dir;
    } else {
        std::string root;
        std::string found;
        const bool named = get_family_variable(k_netcore_dir_variable, family_key, root);
        if (named) {
            make_absolute(root);
        }
        if (named && pal::get_major_netcore_path(root, k_wrap_name, found)) {
            m_runtime_folder = found;
        } else {
            m_runtime_folder = default_folder;
            by_default = !named;
        }
    }
    trace::info("NETCORE_DIR: '%s'", m_runtime_folder.c_str());

    // Application folders: the explicit one, else the sub-folders of the
    // family's assembly root, else the default folder; the runtime folder
    // always comes last.
    std::vector<std::string> folders;
    std::string assembly_root;
    if (assembly_dir != nullptr) {
        folders.emplace_back(assembly_dir);
    } else if (get_family_variable(k_assembly_dir_variable, family_key, assembly_root)) {
        make_absolute(assembly_root);
        pal::get_app_folders(assembly_root, m_debug, folders);
    } else {
        folders.push_back(default_folder);
    }
    complete_app_folders(folders, m_runtime_folder);
    m_app_folders = folders;
    m_app_paths = pal::join(folders, ':', false);
    trace::info("PRODUCT_ASSEMBLY_DIR: '%s'", m_app_paths.c_str());

    const std::string wrap_path = pal::build_path(m_runtime_folder, wrap_name);
    trace::verbose("Loading: '%s'", wrap_path.c_str());
    if (by_default && installed.empty() && !pal::is_file_exists(wrap_path)) {
        // Neither an installation's bin/ nor the executable's folder.
        throw std::runtime_error(
            "DynamicLibrary::load: no " + wrap_name + " in '" + exe_folder +
            "', the folder of the interpreter's executable '" + m_exe_path +
            "' (links resolved), nor in the bin/ of a prefix the module is installed in: "
            "install the module into the interpreter's prefix (a venv, or pip install --user), "
            "or name the runtime's folder in " +
            std::string(k_netcore_dir_variable) + "_" + (family_key ? family_key : "<family>"));
    }
    m_library = DynamicLibrary::load(wrap_path, wrap_name);
    // Never unloaded: the runtime it hosts cannot be unloaded either.
    m_library.set_can_free(false);
    trace::info("wrap dll loaded");

    m_coreclr_wrap_initialize = resolve<coreclr_wrap_initialize_fn>("coreclr_wrap_initialize");
    m_coreclr_wrap_create_delegate =
        resolve<coreclr_wrap_create_delegate_fn>("coreclr_wrap_create_delegate");
    m_coreclr_wrap_shutdown = resolve<coreclr_wrap_shutdown_fn>("coreclr_wrap_shutdown");
    m_coreclr_wrap_is_domain_initialized =
        resolve<coreclr_wrap_is_domain_initialized_fn>("coreclr_wrap_is_domain_initialized");

    if (m_library.is_first_load()) {
        const auto coreclr_wrap_load = resolve<coreclr_wrap_load_fn>("coreclr_wrap_load");
        const std::string coreclr_path = pal::build_path(m_runtime_folder, k_coreclr_name);
        trace::verbose("Loading2: '%s'", coreclr_path.c_str());
        check_runtime_files(coreclr_path, folders);
        if (coreclr_wrap_load(coreclr_path.c_str()) == 0) {
            throw std::runtime_error("init coreclr wap");
        }
    }

    trace::info(".NET Core host ready.");
}

int HostEnvironment::create_default_app_domain() {
    if (m_domain_ready) {
        return 0;
    }
    if (m_coreclr_wrap_initialize == nullptr) {
        throw std::logic_error("Library was not opened!");
    }
    trace::info("Creating default AppDomain...");
    trace::verbose("APP_PATH: '%s'", m_app_paths.c_str());
    trace::verbose("APP_NI_PATHS: '%s'", m_app_paths.c_str());
    trace::verbose("NATIVE_DLL_SEARCH_DIRECTORIES: '%s'", m_app_paths.c_str());
    trace::verbose("HOST_EXE_PATH: '%s'", m_exe_path.c_str());

    const char* keys[app_domain_property_count] = {
        "TRUSTED_PLATFORM_ASSEMBLIES",
        "APP_PATHS",
        "APP_NI_PATHS",
        "NATIVE_DLL_SEARCH_DIRECTORIES",
        "AppDomainCompatSwitch",
    };
    const char* values[app_domain_property_count] = {
        "",
        m_app_paths.c_str(),
        m_app_paths.c_str(),
        m_app_paths.c_str(),
        "UseLatestBehaviorWhenTFMNotSpecified",
    };
    const int result = m_coreclr_wrap_initialize(m_exe_path.c_str(), app_domain_name,
                                                 app_domain_property_count, keys, values);
    if (result != 0) {
        throw CoreClrInitException(result, m_exe_path.c_str(), app_domain_name,
                                   app_domain_property_count, keys, values);
    }
    m_domain_ready = true;
    trace::info("Default AppDomain ready.");
    return 1;
}

int HostEnvironment::try_shutdown_default_app_domain() {
    if (m_coreclr_wrap_shutdown == nullptr || !m_domain_ready) {
        return -1;
    }
    if (m_library.get_handle() != nullptr && m_library.is_first_load()) {
        trace::info("Shutdowning .NET Core host...");
        const int result = m_coreclr_wrap_shutdown();
        trace::info(".NET Core host is down: %d", result);
        m_domain_ready = false;
        return 0;
    }
    m_domain_ready = false;
    return -1;
}

int HostEnvironment::try_create_delegate(const char* assembly, const char* type_name,
                                         const char* method_name, void** delegate) {
    if (!is_started() || m_coreclr_wrap_create_delegate == nullptr) {
        return not_started_code;
    }
    // the releases, which a refused child makes without the runtime
    const bool release = std::strcmp(method_name, "FreeInstance") == 0 ||
                         std::strcmp(method_name, "FreeStruct") == 0 ||
                         std::strcmp(method_name, "FreePendingArgs") == 0;
    std::lock_guard<std::mutex> lock(m_slots_mutex);
    if (m_refused != nullptr) {
        *delegate = release ? m_let_go : m_refused;
        return 0;
    }
    const int code = m_coreclr_wrap_create_delegate(assembly, type_name, method_name, delegate);
    if (code == 0) {
        m_slots.push_back(BoundSlot{delegate, release});
    }
    return code;
}

void HostEnvironment::refuse_calls(void* refused, void* let_go) {
    // a fork child's only thread: the lock as new (a thread of the parent's
    // may have held it)
    new (&m_slots_mutex) std::mutex();
    m_refused = refused;
    m_let_go = let_go;
    for (const BoundSlot& bound : m_slots) {
        *bound.slot = bound.release ? let_go : refused;
    }
}

const char* HostEnvironment::get_libcoreclr_wrap_name() const {
    return m_debug ? k_wrap_debug_name : k_wrap_name;
}

void HostEnvironment::complete_app_folders(std::vector<std::string>& folders,
                                           const std::string& runtime_folder) {
    if (std::find(folders.begin(), folders.end(), runtime_folder) == folders.end()) {
        folders.push_back(runtime_folder);
    }
}

HostEnvironment::~HostEnvironment() {
    try_shutdown_default_app_domain();
}
