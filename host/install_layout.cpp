#include "ruzuvud/host/install_layout.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iterator>

#include "ruzuvud/host/pal.h"

namespace install_layout {

namespace {

// Laid into bin/ by every installation, the stand-in's or the real
// runtime's: the runtime, the wrapper library, its debug twin and the
// wrapper assembly.
const char* const k_runtime_files[] = {
    "libcoreclr.so",
    "libquarel.embed.coreclrwrap.so",
    "libquarel.embed.coreclrwrap.debug.so",
    "WrpInterop.Quarel.Ruzuvud.dll",
};

// Laid into bin/native/ by an installation of the real runtime: the
// stand-in runtime that quarel.mirrorlib links (without it, the loader
// takes the real runtime in bin/ and refuses the sibling for the symbols
// it lacks) and the stand-in's CLR side that the C# side loads.
const char* const k_real_runtime_files[] = {
    "native/libcoreclr.so",
    "native/WrpInterop.Quarel.Ruzuvud.so",
};

// The real runtime's wrapper library names the runtime's own files; the
// stand-in's names none.
const char* const k_wrap_names[] = {
    "libquarel.embed.coreclrwrap.so",
    "libquarel.embed.coreclrwrap.debug.so",
};

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string last_part(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The real runtime's wrapper assembly is a PE file ("MZ"), the stand-in's
// an ELF one.
bool holds_portable_assembly(const std::string& bin) {
    const std::string path = pal::build_path(bin, "WrpInterop.Quarel.Ruzuvud.dll");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char magic[2] = {0, 0};
    const bool portable = ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == 'M' &&
                          magic[1] == 'Z';
    ::close(fd);
    return portable;
}

// The runtime files that the wrapper library of `bin`, loaded already,
// names; none when neither twin is loaded or names any.
std::vector<std::string> wrap_runtime_files(const std::string& bin) {
    using runtime_files_fn = const char* const* (*)();
    std::vector<std::string> names;
    for (const char* wrap : k_wrap_names) {
        void* handle = ::dlopen(pal::build_path(bin, wrap).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) {
            continue;
        }
        const auto list =
            reinterpret_cast<runtime_files_fn>(::dlsym(handle, "coreclr_wrap_runtime_files"));
        const char* const* listed = list != nullptr ? list() : nullptr;
        for (std::size_t i = 0; listed != nullptr && listed[i] != nullptr; ++i) {
            names.emplace_back(listed[i]);
        }
        ::dlclose(handle);
        if (!names.empty()) {
            break;
        }
    }
    return names;
}

// The absolute path of the library this code is linked into; empty when
// the loader gives none.
std::string module_library() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&module_library), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] != '/') {
        return std::string();
    }
    return info.dli_fname;
}

}  // namespace

std::string prefix_of(const std::string& library_path) {
    // <prefix>/lib/python<X.Y>/site-packages/quarel/<library>
    const std::string quarel = pal::path_get_directory(library_path);
    const std::string site = pal::path_get_directory(quarel);
    const std::string version = pal::path_get_directory(site);
    const std::string lib = pal::path_get_directory(version);
    if (quarel.empty() || last_part(quarel) != "quarel" || last_part(site) != "site-packages" ||
        last_part(version).compare(0, 6, "python") != 0 || last_part(lib) != "lib") {
        return std::string();
    }
    return pal::path_get_directory(lib);
}

std::string target_of(const std::string& library_path) {
    // <target>/quarel/<library>, beside pip's record of the installation
    const std::string quarel = pal::path_get_directory(library_path);
    const std::string target = pal::path_get_directory(quarel);
    if (target.empty() || last_part(quarel) != "quarel") {
        return std::string();
    }
    for (const std::string& name : pal::folder_names_ending(target, ".dist-info", nullptr)) {
        if (name.compare(0, 8, "ruzuvud-") == 0) {
            return target;
        }
    }
    return std::string();
}

std::string module_target() {
    const std::string library = module_library();
    return library.empty() ? std::string() : target_of(library);
}

std::string module_prefix() {
    const std::string library = module_library();
    return library.empty() ? std::string() : prefix_of(library);
}

std::string installed_bin(const char* wrap_name) {
    const std::string library = module_library();
    if (library.empty()) {
        return std::string();
    }
    // the prefix's bin/, else (pip install --target) the bin/ beside quarel/,
    // in the order in which quarel.mirrorlib's search path takes them
    const std::string prefix = prefix_of(library);
    const std::string quarel = pal::path_get_directory(library);
    const std::string beside = pal::path_get_directory(quarel);
    for (const std::string& home : {prefix, last_part(quarel) == "quarel" ? beside : ""}) {
        char resolved[PATH_MAX];
        if (home.empty() || ::realpath(pal::build_path(home, "bin").c_str(), resolved) == nullptr) {
            continue;
        }
        const std::string bin(resolved);
        if (is_regular_file(pal::build_path(bin, wrap_name))) {
            return bin;
        }
    }
    return std::string();
}

bool is_user_base(const std::string& prefix) {
    // as the interpreter's site module takes it
    std::string base;
    if (!pal::getenv("PYTHONUSERBASE", base)) {
        std::string home;
        const char* set = std::getenv("HOME");
        if (set != nullptr) {
            home = set;
        } else {
            struct passwd entry;
            struct passwd* found = nullptr;
            char text[4096];
            if (::getpwuid_r(::getuid(), &entry, text, sizeof text, &found) != 0 ||
                found == nullptr || found->pw_dir == nullptr) {
                return false;
            }
            home = found->pw_dir;
        }
        base = home.empty() ? std::string("/.local") : pal::build_path(home, ".local");
    }
    char resolved_base[PATH_MAX];
    char resolved_prefix[PATH_MAX];
    return ::realpath(base.c_str(), resolved_base) != nullptr &&
           ::realpath(prefix.c_str(), resolved_prefix) != nullptr &&
           std::string(resolved_base) == resolved_prefix;
}

std::vector<std::string> missing_runtime_files(const std::string& prefix) {
    std::vector<std::string> missing;
    const std::string bin = pal::build_path(prefix, "bin");
    std::vector<std::string> names(std::begin(k_runtime_files), std::end(k_runtime_files));
    if (holds_portable_assembly(bin)) {
        names.insert(names.end(), std::begin(k_real_runtime_files), std::end(k_real_runtime_files));
        for (const std::string& name : wrap_runtime_files(bin)) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        if (!is_regular_file(pal::build_path(bin, name))) {
            missing.push_back(name);
        }
    }
    return missing;
}

}  // namespace install_layout
