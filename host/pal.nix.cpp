// Linux implementation of the platform layer.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ruzuvud/host/netcore_version.h"
#include "ruzuvud/host/pal.h"

namespace {

const char k_debug_folder[] = "debug";
const char k_canvaslib_folder[] = "canvaslib";

// left + "/" + right, without doubling a "/" that ends `left`.
std::string join_folder(const std::string& left, const std::string& right) {
    std::string path(left);
    // An empty left part also gets the slash, so joining "" and "a" gives "/a".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += right;
    return path;
}

bool is_dot_entry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Names of the entries that the listing reports as directories, in listing
// order; false when the folder cannot be opened.
bool list_sub_folders(const std::string& root, std::vector<std::string>& names) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // A symbolic link is listed as DT_LNK, so a link to a folder is skipped.
        if (entry->d_type != DT_DIR || is_dot_entry(entry->d_name)) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

namespace pal {

// Returns true only for a non-empty value: a variable set to the empty string counts as absent,
// and so does a null name.
bool getenv(const char* name, std::string& value) {
    const char* found = name != nullptr ? std::getenv(name) : nullptr;
    if (found == nullptr) {
        value.clear();
        return false;
    }
    value = found;
    return !value.empty();
}

int32_t to_int(const std::string& text) {
    // Parsing stops at the first character that is not part of a number: "12ab" gives 12, and text
    // without leading digits gives 0.
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool is_file_exists(const std::string& path) {
    // Tests whether the path can be opened for reading, not just whether it exists. A directory
    // passes too, which get_app_folders relies on for its debug folders.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::string get_entry_point_exe() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return std::string();
    }
    // readlink writes no terminating null, so the string is built from the returned length.
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string get_current_folder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only a buffer that is too small is worth another try. The size doubles from 4096; at 1
        // MiB it is not yet above the limit, so 2 MiB is the last size tried before giving up with
        // an empty string.
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

dll_t load_library(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call, and
    // RTLD_GLOBAL offers the symbols to libraries loaded later.
    return ::dlopen(path.c_str(), RTLD_GLOBAL | RTLD_NOW);
}

bool get_module(const std::string& path, dll_t& handle) {
    // RTLD_NOLOAD loads nothing: the handle is non-null only if the library is already in the
    // process. Success still adds a reference, which free_library gives back.
    handle = ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NOW);
    return handle != nullptr;
}

void free_library(dll_t handle) {
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}

proc_t get_symbol(dll_t handle, const char* name) {
    // On Linux a null handle equals RTLD_DEFAULT, so without this test dlsym would search the
    // whole process instead of failing.
    if (handle == nullptr || name == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle, name);
}

void out_vprintf(const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
}

void err_vprintf(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
    std::fputs("\r\n", stderr);
    std::fflush(stderr);
}

void get_app_folders(const std::string& root, bool debug, std::vector<std::string>& folders) {
    std::vector<std::string> names;
    if (!list_sub_folders(root, names)) {
        return;
    }
    for (const std::string& name : names) {
        std::string path = join_folder(root, name);
        if (debug) {
            path_append(path, k_debug_folder);
            // With debug set, a folder lacking a readable debug subfolder is left out altogether.
            if (!is_file_exists(path)) {
                continue;
            }
        }
        // The comparison uses the bare name, because path may already end in the debug folder.
        // Canvaslib goes to the back and the others to the front, in reverse listing order: a,
        // canvaslib, b becomes b, a, canvaslib.
        if (name == k_canvaslib_folder) {
            folders.push_back(path);
        } else {
            folders.insert(folders.begin(), path);
        }
    }
}

bool get_major_netcore_path(const std::string& root, const std::string& file_name,
                            std::string& path) {
    std::vector<std::string> names;
    if (!list_sub_folders(root, names)) {
        return false;
    }
    std::vector<NetcoreFolder> candidates;
    for (const std::string& name : names) {
        NetcoreFolder folder;
        // Folders whose names do not parse as a version are ignored.
        if (try_parse(name, folder.version)) {
            folder.name = name;
            candidates.push_back(folder);
        }
    }
    // Ascending version; folders of equal version (netcore6.0, netcore06.00)
    // in name order, so that the choice between them does not depend on the
    // listing.
    std::sort(candidates.begin(), candidates.end(),
              [](const NetcoreFolder& a, const NetcoreFolder& b) {
                  if (a.version < b.version) return true;
                  if (b.version < a.version) return false;
                  return a.name < b.name;
              });
    // Walks from the newest version down and takes the first folder that really holds the file: if
    // netcore8.0 lacks it, netcore6.0 is tried next. Between netcore06.00 and netcore6.0, the
    // latter sorts last and so is tried first. When none has it, path is left unchanged.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const std::string candidate = join_folder(root, it->name);
        if (is_file_exists(join_folder(candidate, file_name))) {
            path = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace pal
