// quarel.ruzuvud._wrpgen._interop: the untyped interop wrapper types.
#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"

namespace {

PyModuleDef interop_module_def = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._interop", nullptr, -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() {
    PyObject* module = RZV_SEAM("interop.create") ? nullptr : PyModule_Create2(&interop_module_def, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, interop_module_def.m_name);
        return nullptr;
    }
    return module;
}
