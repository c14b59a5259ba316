// Functions that other source files of quarel_standin add to the module:
//
//   PyMethodDef g_defs[] = {..., {nullptr, nullptr, 0, nullptr}};
//   const standin_control::Functions k_functions{g_defs};
//
// The module's init adds every registered table (add_functions).
#ifndef STANDIN_CONTROL_EXT_H
#define STANDIN_CONTROL_EXT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace standin_control {

struct Functions {
    explicit Functions(PyMethodDef* defs);
};

// 0, or -1 with an exception set.
int add_functions(PyObject* module);

}  // namespace standin_control

#endif  // STANDIN_CONTROL_EXT_H
