// The root module quarel.ruzuvud: its sibling and capsule imports and its
// construction.
#include "ruzuvud/bridge/descriptors.h"
#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"

rzv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_359C4ED8_Object = nullptr;
rzv_py_to_clr_handle_fn wrpPyl_trancaps_py_to_clr_359C4ED8_Object = nullptr;
rzv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_738AFABA_Enum = nullptr;
rzv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_C08ECFAB_Type = nullptr;
rzv_py_to_clr_handle_fn wrpPyl_trancaps_py_to_clr_C08ECFAB_Type = nullptr;
rzv_py_to_clr_int32_fn wrpPyl_convcaps_py_to_clr_54938D61_FileMode = nullptr;

namespace {

const RzvVersionNumbers referenced_sibling_version = {24, 5, 1, 0};

template <typename F>
F entry(void* const* table, int index) {
    return reinterpret_cast<F>(table[index]);
}

PyMethodDef wrpPy_mlmd_EA2A999D_ruzuvud[] = {
    {"get_pyinstaller_hook_dirs", wrpPy_bltp_FFFFFFFF_get_pyinstaller_hook_dirs, METH_NOARGS,
     "Function required by PyInstaller. Returns paths to module\nPyInstaller hooks. Not "
     "intended to be called explicitly.\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyModuleDef wrpPy_mlds_EA2A999D_ruzuvud = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud", nullptr, -1, wrpPy_mlmd_EA2A999D_ruzuvud,
    nullptr, nullptr, nullptr, nullptr,
};

void* const* fn_import_capsule_table(const char* capsule_name) {
    void* table = PyCapsule_Import(capsule_name, 0);
    if (table == nullptr) {
        PyShlErr_CapsuleImportError(capsule_name);
        return nullptr;
    }
    return static_cast<void* const*>(table);
}

int wrpPyl_ciap_EA2A999D_ruzuvud() {
    PyObject* mirrorlib =
        PyShImport_ImportRefModule("quarel.ruzuvud", "quarel.mirrorlib", referenced_sibling_version);
    if (mirrorlib == nullptr) {
        return -1;
    }
    void* const* table = fn_import_capsule_table("quarel.mirrorlib._C_APIT_Object");
    if (table == nullptr) {
        Py_DECREF(mirrorlib);
        return -1;
    }
    wrpPyl_convcaps_clr_to_py_359C4ED8_Object = entry<rzv_clr_to_py_fn>(table, 1);
    wrpPyl_trancaps_py_to_clr_359C4ED8_Object = entry<rzv_py_to_clr_handle_fn>(table, 2);
    table = fn_import_capsule_table("quarel.mirrorlib._C_APIT_Enum");
    if (table == nullptr) {
        Py_DECREF(mirrorlib);
        return -1;
    }
    wrpPyl_convcaps_clr_to_py_738AFABA_Enum = entry<rzv_clr_to_py_fn>(table, 1);
    table = fn_import_capsule_table("quarel.mirrorlib._C_APIT_Type");
    if (table == nullptr) {
        Py_DECREF(mirrorlib);
        return -1;
    }
    wrpPyl_convcaps_clr_to_py_C08ECFAB_Type = entry<rzv_clr_to_py_fn>(table, 1);
    wrpPyl_trancaps_py_to_clr_C08ECFAB_Type = entry<rzv_py_to_clr_handle_fn>(table, 2);
    Py_DECREF(mirrorlib);

    PyObject* streamlib =
        PyShImport_ImportRefModule("quarel.ruzuvud", "quarel.streamlib", referenced_sibling_version);
    if (streamlib == nullptr) {
        return -1;
    }
    table = fn_import_capsule_table("quarel.streamlib._C_APIT_FileMode");
    if (table == nullptr) {
        Py_DECREF(streamlib);
        return -1;
    }
    wrpPyl_convcaps_py_to_clr_54938D61_FileMode = entry<rzv_py_to_clr_int32_fn>(table, 0);
    Py_DECREF(streamlib);
    return 0;
}

PyObject* wrpPy_mlit_EA2A999D_ruzuvud() {
    PyObject* module =
        RZV_SEAM("root.create") ? nullptr : PyModule_Create2(&wrpPy_mlds_EA2A999D_ruzuvud, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE,
                                                   wrpPy_mlds_EA2A999D_ruzuvud.m_name);
        return nullptr;
    }
    // The descriptor types come first: the static-member installers of the
    // child modules' types create descriptors of these two.
    if (PyShModule_AddType(module, &PyShFieldDescr_Type, "_FieldDescrType") < 0 ||
        PyShModule_AddType(module, &PyShMixMethodDescr_Type, "_MixMethodDescrType") < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    const char* name = PyModule_GetName(module);
    PyObject* package = PyUnicode_FromString(name);
    if (package == nullptr || RZV_SEAM("root.package") ||
        PyModule_AddObject(module, "__package__", package) < 0) {
        Py_XDECREF(package);
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_PACKAGE_ATTRS, name);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* path = PyList_New(0);
    if (path == nullptr || PyModule_AddObject(module, "__path__", path) < 0) {
        Py_XDECREF(path);
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_PACKAGE_ATTRS, name);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
