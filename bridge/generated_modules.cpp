// The runtime of generated wrapper code: the installation of static members
// and the construction of a generated module with its types and enumerations.
#include "ruzuvud/bridge/generated.h"

#include <utility>

#include "ruzuvud/seams.h"
#include "ruzuvud/types_map.h"

// ---- static members ----------------------------------------------------------------------

int rzv_gen_install_statics(PyTypeObject* type, const RzvGenStaticMember* members, int count) {
    for (int i = 0; i < count; ++i) {
        const RzvGenStaticMember& m = members[i];
        PyObject* descriptor =
            m.field != nullptr ? PyShDescr_NewStaticField(type, m.field)
                               : PyShDescr_NewMixedMethod(type, m.static_part, m.instance_part);
        if (descriptor == nullptr || rzv_named_seam("static", m.name) ||
            PyDict_SetItemString(type->tp_dict, m.name, descriptor) < 0) {
            Py_XDECREF(descriptor);
            PyShlErr_TypeInitializationInternalError(RZV_ERR_STATIC_MEMBER, type->tp_name, m.name);
            return -1;
        }
        Py_DECREF(descriptor);
    }
    PyType_Modified(type);
    return 0;
}

// ---- module construction ----------------------------------------------------------------

namespace {


typedef bool (*interface_setter)(PyTypeObject* type, int count, ...);

template <std::size_t... I>
bool call_setter(interface_setter setter, PyTypeObject* type, PyTypeObject* const* interfaces,
                 std::index_sequence<I...>) {
    return setter(type, static_cast<int>(sizeof...(I)), interfaces[I]...);
}

template <std::size_t... N>
bool set_interfaces(interface_setter setter, PyTypeObject* type, PyTypeObject* const* interfaces,
                    int count, std::index_sequence<N...>) {
    bool ok = false;
    bool done = ((count == static_cast<int>(N)
                      ? (ok = call_setter(setter, type, interfaces, std::make_index_sequence<N>()),
                         true)
                      : false) ||
                 ...);
    if (!done) {
        PyErr_SetString(PyExc_SystemError, "too many interface types in one set");
    }
    return ok;
}

bool set_interfaces(interface_setter setter, PyTypeObject* type, PyTypeObject* const* interfaces,
                    int count) {
    return set_interfaces(setter, type, interfaces, count,
                          std::make_index_sequence<rzv_gen_max_interfaces + 1>());
}

// "<module>.<name>" for the error reports.
std::string dotted(const char* module, const char* name) {
    return std::string(module) + "." + name;
}

PyObject* fail_module(PyObject* module) {
    Py_DECREF(module);
    return nullptr;
}

// The enumerations declared inside a type that has just been added: each
// stored in the type's own dictionary under its simple name.
bool add_nested_enums(const RzvGenTypeEntry& entry) {
    PyTypeObject* type = entry.type;
    for (int i = 0; i < entry.nested_count; ++i) {
        const RzvGenEnumEntry& nested = entry.nested[i];
        const std::string full = dotted(type->tp_name, nested.name);
        PyObject* created = rzv_named_seam("nested", full.c_str()) ? nullptr : nested.create();
        if (created == nullptr) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_CREATE_ENUM, full.c_str());
            return false;
        }
        if (rzv_named_seam("nested.add", full.c_str()) ||
            PyDict_SetItemString(type->tp_dict, nested.name, created) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, type->tp_name,
                                                     full.c_str());
            Py_DECREF(created);
            return false;
        }
        Py_DECREF(created);  // the dictionary keeps the type
    }
    if (entry.nested_count > 0) {
        PyType_Modified(type);
    }
    return true;
}

// Registers one type that has just been readied and adds it to its module:
// the CLR name, the interface sets, the markers, the module attribute, its
// nested enumerations and its static members.
bool add_type(PyObject* module, const char* module_name, const RzvGenTypeEntry& entry) {
    PyTypeObject* type = entry.type;
    // A registry that cannot grow leaves MemoryError pending; nothing of the
    // C++ side escapes into the interpreter.
    if (!PyWrpTypesMap::get_instance().try_add(entry.clr_name, type)) {
        return false;
    }
    if (entry.interface_count > 0) {
        if (rzv_named_seam("interfaces", entry.name) ||
            !set_interfaces(fn_set_additional_ifcs_markattr, type, entry.interfaces,
                            entry.interface_count)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADDITIONAL_IFCS, type->tp_name);
            return false;
        }
        if (rzv_named_seam("implicit", entry.name) ||
            !set_interfaces(fn_set_implicit_ifcs_markattr, type, entry.interfaces,
                            entry.interface_count)) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_IMPLICIT_IFCS, type->tp_name);
            return false;
        }
    }
    const bool marked = entry.value_type ? fn_set_stc_type_host_markattr(type)
                                         : fn_set_obj_type_host_markattr(type);
    if (rzv_named_seam("host", entry.name) || !marked) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_HOST_MARKER, type->tp_name);
        return false;
    }
    if (rzv_named_seam("castable", entry.name) || !fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(RZV_ERR_CASTABLE_MARKER, type->tp_name);
        return false;
    }
    Py_INCREF(type);
    if (rzv_named_seam("add", entry.name) ||
        PyModule_AddObject(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, module_name, type->tp_name);
        return false;
    }
    if (!add_nested_enums(entry)) {
        return false;
    }
    return entry.install_statics == nullptr || entry.install_statics() == 0;
}

}  // namespace

PyObject* rzv_gen_build_module(const RzvGenModuleInfo& info) {
    PyObject* module = ((info.root && RZV_SEAM("root.create")) ||
                        rzv_named_seam("create", info.definition->m_name))
                           ? nullptr
                           : PyModule_Create2(info.definition, 1013);
    if (module == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, info.definition->m_name);
        return nullptr;
    }
    const char* name = PyModule_GetName(module);
    if (name == nullptr) {
        return fail_module(module);
    }
    if (info.root && (PyShModule_AddType(module, &PyShFieldDescr_Type, "_FieldDescrType") < 0 ||
                      PyShModule_AddType(module, &PyShMixMethodDescr_Type, "_MixMethodDescrType") < 0)) {
        return fail_module(module);
    }
    for (int i = 0; i < info.child_count; ++i) {
        PyObject* child = info.children[i].init();
        if (child == nullptr) {
            return fail_module(module);
        }
        if (rzv_named_seam("child", info.children[i].name) ||
            PyModule_AddObject(module, info.children[i].name, child) < 0) {
            const char* child_name = PyModule_GetName(child);
            PyShlErr_ModuleInitializationInternalError(RZV_ERR_ADD_CHILD_MODULE, name,
                                                       child_name != nullptr ? child_name : "?");
            Py_DECREF(child);
            return fail_module(module);
        }
    }
    for (int i = 0; i < info.foreign_count + info.type_count; ++i) {
        PyTypeObject* type = i < info.foreign_count ? info.foreign[i]
                                                    : info.types[i - info.foreign_count].type;
        if (rzv_named_seam("ready", type->tp_name) || PyType_Ready(type) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_READY_TYPE, type->tp_name);
            return fail_module(module);
        }
    }
    for (int i = 0; i < info.enum_count; ++i) {
        const std::string full = dotted(name, info.enums[i].name);
        PyObject* created =
            rzv_named_seam("enum", info.enums[i].name) ? nullptr : info.enums[i].create();
        if (created == nullptr) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_CREATE_ENUM, full.c_str());
            return fail_module(module);
        }
        if (rzv_named_seam("enum.add", info.enums[i].name) ||
            PyModule_AddObject(module, info.enums[i].name, created) < 0) {
            PyShlErr_TypeInitializationInternalError(RZV_ERR_ADD_TYPE, name, full.c_str());
            Py_DECREF(created);
            return fail_module(module);
        }
    }
    for (int i = 0; i < info.type_count; ++i) {
        if (!add_type(module, name, info.types[i])) {
            return fail_module(module);
        }
    }
    // the test seam "package:<module>" stands for a str that cannot be made
    PyObject* package =
        rzv_named_seam("package", name) ? nullptr : PyUnicode_FromString(info.package_name);
    if (package == nullptr || (info.root && RZV_SEAM("root.package")) ||
        PyModule_AddObject(module, "__package__", package) < 0) {
        Py_XDECREF(package);
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_PACKAGE_ATTRS, name);
        return fail_module(module);
    }
    if (info.package) {
        PyObject* path = rzv_named_seam("path", name) ? nullptr : PyList_New(0);
        if (path == nullptr || PyModule_AddObject(module, "__path__", path) < 0) {
            Py_XDECREF(path);
            PyShlErr_ModuleInitializationInternalError(RZV_ERR_PACKAGE_ATTRS, name);
            return fail_module(module);
        }
    }
    return module;
}
