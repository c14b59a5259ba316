// quarel.ruzuvud._wrpgen._generic: the typed collection wrapper types.
#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"

namespace {

PyModuleDef generic_module_def = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._generic", nullptr, -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() {
    PyObject* module = RZV_SEAM("generic.create") ? nullptr : PyModule_Create2(&generic_module_def, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, generic_module_def.m_name);
        return nullptr;
    }
    return module;
}
