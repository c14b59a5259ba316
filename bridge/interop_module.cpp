// quarel.ruzuvud._wrpgen._interop: the untyped interop wrapper types.
#include "ruzuvud/bridge/interop.h"
#include "ruzuvud/bridge/markers.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"

namespace {

PyModuleDef interop_module_def = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._interop", nullptr, -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

struct InteropType {
    PyTypeObject* type;
    const char* name;
    bool clr_wrapper;  // carries the host and castable markers
    int interface_count;
    PyTypeObject* interfaces[3];
};

bool set_interfaces(const InteropType& t) {
    PyTypeObject* const* i = t.interfaces;
    switch (t.interface_count) {
        case 1:
            return fn_set_additional_ifcs_markattr(t.type, 1, i[0]);
        case 2:
            return fn_set_additional_ifcs_markattr(t.type, 2, i[0], i[1]);
        default:
            return fn_set_additional_ifcs_markattr(t.type, 3, i[0], i[1], i[2]);
    }
}

bool set_implicit(const InteropType& t) {
    PyTypeObject* const* i = t.interfaces;
    switch (t.interface_count) {
        case 1:
            return fn_set_implicit_ifcs_markattr(t.type, 1, i[0]);
        case 2:
            return fn_set_implicit_ifcs_markattr(t.type, 2, i[0], i[1]);
        default:
            return fn_set_implicit_ifcs_markattr(t.type, 3, i[0], i[1], i[2]);
    }
}

// Readies, marks and adds one type; false with ImportError set.
bool add_type(PyObject* module, const InteropType& t) {
    const char* type_name = t.type->tp_name;
    if (rzv_named_seam("interop.ready", t.name) || PyType_Ready(t.type) < 0) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_READY_TYPE, type_name);
        return false;
    }
    if (t.interface_count > 0) {
        if (rzv_named_seam("interop.additional", t.name) || !set_interfaces(t)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADDITIONAL_IFCS, type_name);
            return false;
        }
        if (rzv_named_seam("interop.implicit", t.name) || !set_implicit(t)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_IMPLICIT_IFCS, type_name);
            return false;
        }
    }
    if (t.clr_wrapper) {
        if (rzv_named_seam("interop.host", t.name) || !fn_set_obj_type_host_markattr(t.type)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_HOST_MARKER, type_name);
            return false;
        }
        if (rzv_named_seam("interop.castable", t.name) ||
            !fn_set_castable_type_markattr(t.type, Py_None)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_CASTABLE_MARKER, type_name);
            return false;
        }
    }
    PyObject* ref = Py_NewRef(reinterpret_cast<PyObject*>(t.type));
    if (rzv_named_seam("interop.add", t.name) || PyModule_AddObject(module, t.name, ref) < 0) {
        Py_DECREF(ref);
        PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, PyModule_GetName(module), type_name);
        return false;
    }
    return true;
}

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() {
    PyObject* module = RZV_SEAM("interop.create") ? nullptr : PyModule_Create2(&interop_module_def, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, interop_module_def.m_name);
        return nullptr;
    }
    PyTypeObject* const iterable = &wrpPye_tyds_IterableWrapper;
    PyTypeObject* const icol = &wrpPye_tyds_IColWrapper;
    PyTypeObject* const ilist = &wrpPye_tyds_IListWrapper;
    const InteropType types[] = {
        {&wrpPye_tyds_IDisposableWrapper, "_IDisposableWrapper", true, 0, {}},
        {&wrpPye_tyds_IterWrapper, "_IterWrapper", true, 0, {}},
        {&wrpPye_tyds_IterableWrapper, "_IterableWrapper", true, 0, {}},
        {&wrpPye_tyds_IColWrapper, "_IColWrapper", true, 1, {iterable}},
        {&wrpPye_tyds_IListWrapper, "_IListWrapper", true, 2, {iterable, icol}},
        {&wrpPye_tyds_RoColBaseWrapper, "_RoColBaseWrapper", true, 2, {iterable, icol}},
        {&wrpPye_tyds_ColBaseWrapper, "_ColBaseWrapper", true, 3, {iterable, icol, ilist}},
        {&wrpPye_tyds_ArrayWrapper, "_ArrayWrapper", true, 3, {iterable, icol, ilist}},
        {&wrpPye_tyds_ArrListWrapper, "_ArrListWrapper", true, 3, {iterable, icol, ilist}},
        {&wrpPye_tyds_ShlBufferView, "_ShlBufferView", false, 0, {}},
        {&wrpPye_tyds_StreamWrapper, "_StreamWrapper", true, 1, {&wrpPye_tyds_IDisposableWrapper}},
    };
    for (const InteropType& t : types) {
        if (!add_type(module, t)) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    if (RZV_ADD_TEST_HOOKS(RZV_HOOKS_INTEROP, module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
