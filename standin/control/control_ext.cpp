#include "control_ext.h"

#include <vector>

namespace standin_control {
namespace {

std::vector<PyMethodDef*>& tables() {
    static std::vector<PyMethodDef*> t;
    return t;
}

}  // namespace

Functions::Functions(PyMethodDef* defs) {
    tables().push_back(defs);
}

int add_functions(PyObject* module) {
    for (PyMethodDef* defs : tables()) {
        if (PyModule_AddFunctions(module, defs) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace standin_control
