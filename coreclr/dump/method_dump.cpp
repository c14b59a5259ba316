// The method list of the built stand-in, from which the build writes the C#
// forwarders of the real runtime's wrapper assembly:
//
//   method_dump ASSEMBLY PATH OUTPUT
//
// loads the stand-in's ELF assembly at PATH under the name ASSEMBLY and
// writes to OUTPUT every registered method, one line each:
// "<assembly> TAB <class> TAB <method> TAB <signature letters>".  Exit code 1
// with a message when the assembly does not load or lists nothing.
#include <cstdio>
#include <string>

#include "standin/managed.h"

namespace {

void each(const char* assembly, const char* type_name, const char* method, const char* signature,
          void* context) {
    auto* out = static_cast<std::string*>(context);
    *out += assembly;
    *out += '\t';
    *out += type_name;
    *out += '\t';
    *out += method;
    *out += '\t';
    *out += signature;
    *out += '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: method_dump ASSEMBLY PATH OUTPUT\n");
        return 2;
    }
    int32_t code = standin_managed_load_assembly(argv[1], argv[2]);
    if (code != 0) {
        std::fprintf(stderr, "method_dump: the assembly %s at %s does not load (%d)\n", argv[1],
                     argv[2], static_cast<int>(code));
        return 1;
    }
    std::string lines;
    standin_managed_list_methods(each, &lines);
    if (lines.empty()) {
        std::fprintf(stderr, "method_dump: no method is registered\n");
        return 1;
    }
    // written whole under a temporary name: a failed run leaves no list behind
    std::string temporary = std::string(argv[3]) + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), argv[3]) != 0) {
        std::perror(argv[3]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
