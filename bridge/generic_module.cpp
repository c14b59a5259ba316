// quarel.ruzuvud._wrpgen._generic: the typed collection wrapper types.  The
// generated code (wrpgen/generic/) holds the type table and the init
// function; the construction itself is here.
#include <cstring>
#include <string>

#include "ruzuvud/init_errors.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"
#include "ruzuvud/bridge/typed_arrays.h"

namespace {

const char* last_name(const char* dotted) {
    const char* dot = std::strrchr(dotted, '.');
    return dot != nullptr ? dot + 1 : dotted;
}

bool set_interfaces(const RzvGnTypeEntry& entry, bool implicit) {
    auto* set = implicit ? &fn_set_implicit_ifcs_markattr : &fn_set_additional_ifcs_markattr;
    if (entry.kind == RZV_GN_ITERATOR) {
        return set(entry.type, 2, &wrpPye_tyds_IDisposableWrapper, &wrpPye_tyds_IterWrapper);
    }
    if (entry.kind == RZV_GN_ENUMERABLE) {
        return set(entry.type, 1, &wrpPye_tyds_IterableWrapper);
    }
    if (entry.typed != nullptr) {
        return set(entry.type, 4, &wrpPye_tyds_IListWrapper, &wrpPye_tyds_IColWrapper,
                   &wrpPye_tyds_IterableWrapper, entry.typed);
    }
    return set(entry.type, 3, &wrpPye_tyds_IListWrapper, &wrpPye_tyds_IColWrapper,
               &wrpPye_tyds_IterableWrapper);
}

bool mark(const RzvGnTypeEntry& entry) {
    PyTypeObject* type = entry.type;
    const char* name = type->tp_name;
    if (rzv_named_seam("gn.interfaces", name) || !set_interfaces(entry, false)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_ADDITIONAL_IFCS, name);
        return false;
    }
    if (rzv_named_seam("gn.implicit", name) || !set_interfaces(entry, true)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_IMPLICIT_IFCS, name);
        return false;
    }
    if (rzv_named_seam("gn.host", name) || !fn_set_obj_type_host_markattr(type)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_HOST_MARKER, name);
        return false;
    }
    if (rzv_named_seam("gn.castable", name) || !fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_CASTABLE_MARKER, name);
        return false;
    }
    return true;
}

}  // namespace

PyObject* rzv_gn_build_generic_module(PyModuleDef* definition, const RzvGnTypeEntry* types,
                                      int count) {
    PyObject* module = RZV_SEAM("generic.create") ? nullptr : PyModule_Create2(definition, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, definition->m_name);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        PyTypeObject* type = types[i].type;
        if (rzv_named_seam("gn.ready", type->tp_name) || PyType_Ready(type) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_READY_TYPE, type->tp_name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    for (int i = 0; i < count; ++i) {
        PyTypeObject* type = types[i].type;
        if (!mark(types[i])) {
            Py_DECREF(module);
            return nullptr;
        }
        const char* name = last_name(type->tp_name);
        Py_INCREF(type);
        if (rzv_named_seam("gn.add", name) ||
            PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
            Py_DECREF(type);
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, definition->m_name, name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
