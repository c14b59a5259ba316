#include "ruzuvud/host/install_layout.h"

#include <dlfcn.h>
#include <sys/stat.h>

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

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string last_part(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::string module_prefix() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&module_prefix), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] != '/') {
        return std::string();
    }
    return prefix_of(info.dli_fname);
}

std::vector<std::string> missing_runtime_files(const std::string& prefix) {
    std::vector<std::string> missing;
    const std::string bin = pal::build_path(prefix, "bin");
    for (const char* name : k_runtime_files) {
        if (!is_regular_file(pal::build_path(bin, name))) {
            missing.emplace_back(name);
        }
    }
    return missing;
}

}  // namespace install_layout
