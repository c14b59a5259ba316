// Module init functions of the package tree built by start-up.
#ifndef RUZUVUD_MODULES_H
#define RUZUVUD_MODULES_H

#include "ruzuvud/pycompat.h"

// Root module: sibling and capsule imports (0, or -1 with ImportError set).
int wrpPyl_ciap_EA2A999D_ruzuvud();
// Root module construction: new reference, or null with ImportError set.
PyObject* wrpPy_mlit_EA2A999D_ruzuvud();
extern PyModuleDef wrpPy_mlds_EA2A999D_ruzuvud;

// quarel.ruzuvud._wrpgen._interop and quarel.ruzuvud._wrpgen._generic.
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers();
PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers();

// Builds quarel.ruzuvud._wrpgen into the root; a success flag (borrowed).
PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* root);

// Converter pointers taken from the sibling modules' capsules.
typedef PyObject* (*rzv_clr_to_py_fn)(void* handle);
typedef bool (*rzv_py_to_clr_handle_fn)(PyObject* obj, void** handle);
typedef int (*rzv_py_to_clr_int32_fn)(PyObject* obj, int32_t* target);
typedef PyObject* (*rzv_cast_result_new_fn)(int32_t status, PyObject* obj);

extern rzv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_359C4ED8_Object;
extern rzv_py_to_clr_handle_fn wrpPyl_trancaps_py_to_clr_359C4ED8_Object;
extern rzv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_738AFABA_Enum;
extern rzv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_C08ECFAB_Type;
extern rzv_py_to_clr_handle_fn wrpPyl_trancaps_py_to_clr_C08ECFAB_Type;
extern rzv_py_to_clr_int32_fn wrpPyl_convcaps_py_to_clr_54938D61_FileMode;
extern rzv_cast_result_new_fn PyShCastOpResult_New;

// Imports the capsule and returns its pointer array, or null with the
// capsule-import ImportError set (chained onto the interpreter's error).
void* const* fn_import_capsule_table(const char* capsule_name);

// get_pyinstaller_hook_dirs
PyObject* wrpPy_bltp_FFFFFFFF_get_pyinstaller_hook_dirs(PyObject* module, PyObject* ignored);
PyObject* fn_get_pyinstaller_hook_dirs(PyModuleDef* definition, const char* const* names,
                                       int count, const char* hook_folder);

#endif  // RUZUVUD_MODULES_H
