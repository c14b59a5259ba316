// The test build's hook for module construction: a small module built by the
// construction routine of generated code, whose one type declares an
// enumeration inside it (no described module has such a type yet).
//
//   build_nested_module()   the module "quarel.ruzuvud._wrpgen._nested" with
//                           the enumeration Mode and the class Owner, which
//                           holds the enumeration Owner.Kind; null with the
//                           construction's ImportError
//
// and a module that start-up builds in the test build, so that the module
// table entries of the whole tree can be seen on a module that holds an
// enumeration (no described child module has one yet):
//
//   quarel.ruzuvud._wrpgen._testenums   the enumeration Level (LOW, HIGH),
//                                       added to _wrpgen as "_testenums"

#include "ruzuvud/bridge/generated.h"
#include "testhooks.h"

namespace {

PyTypeObject g_owner_type;
PyObject* g_kind_type = nullptr;
PyObject* g_mode_type = nullptr;
PyObject* g_level_type = nullptr;

PyMethodDef g_no_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

const RzvGenEnumMember g_kind_members[] = {{"FIRST", 0}, {"SECOND", 1}};
const RzvGenEnumMember g_mode_members[] = {{"ON", 1}, {"OFF", 2}};
const RzvGenEnumMember g_level_members[] = {{"LOW", 1}, {"HIGH", 2}};

PyObject* create_kind() {
    static const RzvGenEnumInfo info = {
        "Kind", "quarel.ruzuvud._wrpgen._nested.Owner.Kind", "quarel.ruzuvud._wrpgen._nested",
        "Owner.Kind", false, RZV_GEN_I32, g_kind_members, 2, g_no_methods, &g_kind_type};
    return rzv_gen_enum_create(info);
}

PyObject* create_mode() {
    static const RzvGenEnumInfo info = {
        "Mode", "quarel.ruzuvud._wrpgen._nested.Mode", "quarel.ruzuvud._wrpgen._nested", "Mode",
        false, RZV_GEN_I32, g_mode_members, 2, g_no_methods, &g_mode_type};
    return rzv_gen_enum_create(info);
}

PyObject* create_level() {
    static const RzvGenEnumInfo info = {
        "Level", "quarel.ruzuvud._wrpgen._testenums.Level", "quarel.ruzuvud._wrpgen._testenums",
        "Level", false, RZV_GEN_I32, g_level_members, 2, g_no_methods, &g_level_type};
    return rzv_gen_enum_create(info);
}

const RzvGenEnumEntry g_nested[] = {{create_kind, "Kind"}};
const RzvGenEnumEntry g_enums[] = {{create_mode, "Mode"}};
const RzvGenTypeEntry g_types[] = {
    {&g_owner_type, "Owner", u"Quarel.Ruzuvud.WrpGen.Nested.Owner", false, nullptr, 0, nullptr,
     g_nested, 1},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._nested", nullptr, -1, g_no_methods,
    nullptr, nullptr, nullptr, nullptr,
};

const RzvGenEnumEntry g_levels[] = {{create_level, "Level"}};

PyModuleDef g_enums_definition = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen._testenums", nullptr, -1, g_no_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyObject* wrpPye_testhooks_build_nested_module(PyObject*, PyObject*) {
    static bool type_made = false;
    if (!type_made) {
        rzv_gen_init_type(&g_owner_type, "quarel.ruzuvud._wrpgen._nested.Owner",
                          RZV_GEN_CLASS_FAMILY);
        g_owner_type.tp_new = rzv_gen_tp_new;
        type_made = true;
    }
    static const RzvGenModuleInfo info = {
        &g_definition, false, false, "quarel.ruzuvud._wrpgen",
        nullptr, 0, nullptr, 0,
        g_types, 1, g_enums, 1,
    };
    return rzv_gen_build_module(info);
}

int wrpPye_add_testhooks_modules(PyObject* wrpgen) {
    static const RzvGenModuleInfo info = {
        &g_enums_definition, false, false, "quarel.ruzuvud._wrpgen",
        nullptr, 0, nullptr, 0,
        nullptr, 0, g_levels, 1,
    };
    PyObject* module = rzv_gen_build_module(info);
    if (module == nullptr) {
        return -1;
    }
    if (PyModule_AddObject(wrpgen, "_testenums", module) < 0) {
        Py_DECREF(module);
        return -1;
    }
    return 0;
}
