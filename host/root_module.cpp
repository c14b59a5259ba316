// The root module quarel.ruzuvud: its sibling and capsule imports.  Its
// construction (wrpPy_mlit_EA2A999D_ruzuvud) is generated from api/.
#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"

// These six pointers stay null until wrpPyl_ciap_EA2A999D_ruzuvud fills them, so no conversion may
// go through them before it has returned 0.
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
    // Nothing checks the index or the type: the slot must exist and hold a function of exactly the
    // signature F, since the cast hides a mismatch until the call.
    return reinterpret_cast<F>(table[index]);
}

}  // namespace

void* const* fn_import_capsule_table(const char* capsule_name) {
    // Imports by dotted path and compares the whole name with the one stored in the capsule, so
    // both must agree exactly. The result is the capsule's bare pointer, with no reference for the
    // caller to release.
    void* table = PyCapsule_Import(capsule_name, 0);
    if (table == nullptr) {
        PyShlErr_CapsuleImportError(capsule_name);
        return nullptr;
    }
    return static_cast<void* const*>(table);
}

// Gives 0, or -1 at the first step that fails. Pointers assigned before a failure keep their
// values, so a set pointer does not prove that the whole import succeeded.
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
    // Slot 1 converts to Python and slot 2 back to a CLR handle; the FileMode converter below
    // comes from slot 0 of its own table.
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
    // The function pointers copied above hold no reference to the module; this one only spans the
    // reading of its three tables.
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
    // quarel.baselib is imported by the first stream argument that is no
    // stream of io, and the loader would map its file then: a damaged one
    // fails the import instead, as the other siblings' files do
    return PyShImport_CheckLaterModule("quarel.baselib") ? 0 : -1;
}
