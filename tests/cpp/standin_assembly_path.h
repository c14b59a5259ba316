// The path of the stand-in's wrapper assembly in the build folder, found
// from the stand-in runtime library that this process linked
// (<build>/runtime/netcore8.0/libstandin-clr.so): shared by the tests of
// managed mode.
#ifndef RZV_TESTS_CPP_STANDIN_ASSEMBLY_PATH_H
#define RZV_TESTS_CPP_STANDIN_ASSEMBLY_PATH_H

#include <dlfcn.h>

#include <string>

#include "standin/managed.h"

namespace rzv_test {

// Empty when the library's file cannot be found.
inline std::string standin_wrapper_assembly_path(const char* assembly) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&standin_managed_attach), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    for (int i = 0; i < 3; ++i) {
        path = path.substr(0, path.rfind('/'));  // netcore8.0, runtime, the build folder
    }
    return path + "/assemblies/quarel/" + assembly + ".dll";
}

}  // namespace rzv_test

#endif  // RZV_TESTS_CPP_STANDIN_ASSEMBLY_PATH_H
