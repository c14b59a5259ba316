// Platform layer of the CLR host: environment, files and folders, the
// dynamic loader, raw console output, and the two folder scans that decide
// where the runtime and the application assemblies are.
//
// Paths are std::string in the file system's byte encoding.  Nothing here
// throws on bad input or caches anything: absent variables, unreadable
// folders and non-matching names give false, empty texts or unchanged lists.
#ifndef RUZUVUD_HOST_PAL_H
#define RUZUVUD_HOST_PAL_H

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace pal {

using dll_t = void*;
using proc_t = void*;

// ---- environment --------------------------------------------------------

// Unset: clears `value`, false.  Set: `value` holds it; true only when the
// value is not empty (an empty variable counts as absent).
bool getenv(const char* name, std::string& value);

// Leading decimal digits as strtol(base 10) reads them, taken as a signed
// 32-bit value; no digits give 0.
int32_t to_int(const std::string& text);

// ---- files and paths ----------------------------------------------------

// True when the path can be opened for reading (a folder can).
bool is_file_exists(const std::string& path);

// An empty path becomes `part`; otherwise path + "/" + part (a trailing "/"
// of the path is not looked at).  A null C string part changes nothing.
void path_append(std::string& path, const std::string& part);
void path_append(std::string& path, const char* part);

// A copy of `base` with `part` added by path_append.
template <typename Part>
std::string build_path(const std::string& base, const Part& part) {
    std::string path(base);
    path_append(path, part);
    return path;
}

// The text before the last "/" (without it); empty when there is no "/" or
// when the path lies directly below the root folder.
std::string path_get_directory(const std::string& path);

// Target of "/proc/self/exe" (at most 4095 bytes); empty when unreadable.
std::string get_entry_point_exe();

// The current folder (getcwd); empty when it cannot be read.
std::string get_current_folder();

// The elements in order with `separator` between them.  With `unique` an
// element equal to one already written is skipped (first occurrence wins).
std::string join(const std::vector<std::string>& list, char separator, bool unique);

// ---- dynamic loader -----------------------------------------------------

// Loads with global symbols and immediate binding; null on failure.
dll_t load_library(const std::string& path);
// Looks the library up among those already loaded, without loading it.
// True with the handle when it is loaded, false with null otherwise.  A
// handle obtained here counts as one more reference (free it as usual).
bool get_module(const std::string& path, dll_t& handle);
void free_library(dll_t handle);
proc_t get_symbol(dll_t handle, const char* name);

// Why the library file at `path` must not be handed to the loader: it is
// not an ELF file of this process's class, byte order and machine, or its
// program or section header table or one of its loadable segments reaches
// past the end of the file (the loader would fault reading the missing part).  Null
// when the file looks whole, and also when it cannot be opened or is no
// regular file, and for a bare file name (the loader's search path decides
// which file that is): the loader then reports on its own.
const char* library_file_fault(const std::string& path);

// Why the runtime could not load its file at `path`: "missing", "not
// readable: <reason>" ("not readable: no file descriptor left (<reason>)"
// when the process has none left to open it with), "not a file", or, for a PE file (a name ending in
// ".dll") or else an ELF file, a header or an extent it gives that lies
// outside the file, as library_file_fault finds for ELF.  The empty text
// when the file looks whole.
std::string runtime_file_fault(const std::string& path);

// runtime_file_fault's look at an ELF file whatever its name: the stand-in
// runtime's assemblies are shared libraries named "<assembly>.dll".
std::string elf_file_fault(const std::string& path);

// The fault, as runtime_file_fault gives it, of the ELF file at `path` or
// of a library it links that its own search path (DT_RPATH, DT_RUNPATH,
// with $ORIGIN) or LD_LIBRARY_PATH finds, and so on for the libraries
// those link, with `damaged` set to the file that has it; the empty text
// when all of them look whole.  A library already loaded in the process,
// or found only in the system's folders, is not looked at.
std::string linked_file_fault(const std::string& path, std::string& damaged);

// The names in `folder` that end in `suffix`, sorted; none when the folder
// cannot be read, with the reason (errno) in `error` when it is given (0
// when the folder was read).
std::vector<std::string> folder_names_ending(const std::string& folder, const char* suffix,
                                             int* error = nullptr);

// True for the errors of a process, or a system, that has no file
// descriptor left to open another file with (EMFILE, ENFILE).
bool is_out_of_descriptors(int error);

// ---- console ------------------------------------------------------------

// Formats like vfprintf to standard output / standard error, then writes
// "\r\n" and flushes the stream.
void out_vprintf(const char* format, va_list args);
void err_vprintf(const char* format, va_list args);

// ---- folder scans -------------------------------------------------------

// Application folders below `root`: every sub-folder (with `debug`, its
// "debug" entry, and only when it has one) in the reverse of the listing
// order, each inserted at the front of `folders`; the sub-folder named
// "canvaslib" goes to the end instead.  An unreadable root leaves `folders`
// unchanged.
void get_app_folders(const std::string& root, bool debug, std::vector<std::string>& folders);

// The runtime folder below `root`: the sub-folder with the highest
// "netcore<major>.<minor>" version that holds `file_name`.  True with the
// folder's path in `path`; false when the root is unreadable or no such
// folder holds the file.
bool get_major_netcore_path(const std::string& root, const std::string& file_name,
                            std::string& path);

}  // namespace pal

#endif  // RUZUVUD_HOST_PAL_H
