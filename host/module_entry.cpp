// PyInit_ruzuvud: the start-up sequence of the whole system.
#include <string>
#include <vector>

#include "ruzuvud/bridge/errors.h"
#include "ruzuvud/bridge/fork_hold.h"
#include "ruzuvud/bridge/waits.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/host/install_layout.h"
#include "ruzuvud/init_errors.h"
#include "ruzuvud/interned_ids.h"
#include "ruzuvud/module_table.h"
#include "ruzuvud/module_version.h"
#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"

rzv_cast_result_new_fn PyShCastOpResult_New = nullptr;

namespace {

const char root_name[] = "quarel.ruzuvud";
const RzvVersionNumbers referenced_sibling_version = {24, 5, 1, 0};

PyModuleDef wrpgen_module_def = {
    PyModuleDef_HEAD_INIT, "quarel.ruzuvud._wrpgen", nullptr, -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

int import_collectlib() {
    PyObject* collectlib =
        PyShImport_ImportRefModule(root_name, "quarel.collectlib", referenced_sibling_version);
    if (collectlib == nullptr) {
        return -1;
    }
    void* const* table = fn_import_capsule_table("quarel.collectlib._C_APIF");
    if (table == nullptr) {
        Py_DECREF(collectlib);
        return -1;
    }
    PyShCastOpResult_New = reinterpret_cast<rzv_cast_result_new_fn>(table[0]);
    Py_DECREF(collectlib);
    return 0;
}

bool add_version_attr(PyObject* root, const char* name, int32_t major, int32_t minor,
                      int32_t patch, int32_t sub, const char* text) {
    PyObject* version = PyShVersionAttr_Create(major, minor, patch, sub, text);
    if (version == nullptr) {
        return false;
    }
    if (RZV_SEAM(name) || PyModule_AddObject(root, name, version) < 0) {
        Py_DECREF(version);
        return false;
    }
    return true;
}

// A 3.12 interpreter configured to refuse single-phase extension modules
// (check_multi_interp_extensions, which an isolated sub-interpreter has)
// refuses this one only once its initialisation has run, and its siblings'
// imports fail before that.  Refused here, before anything else is done in
// that interpreter, the import fails with the interpreter's own ImportError,
// the one it raises when the main interpreter has imported the module first.
bool refused_by_interpreter() {
    if (rzv::refuses_single_phase_modules()) {
        PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters",
                     root_name);
        return true;
    }
    return false;
}

// An installed module's siblings and host load the runtime from the
// prefix's bin/, which every interpreter of the prefix shares: uninstalling
// the module for one of them removes it for the others too.  When files of
// it are missing there, a failed start-up says so in its chain, naming them
// and how to install again: in the user's own prefix (pip's user scheme,
// where cmake --install is refused for the prefix's lack of an
// interpreter) by pip with --user, and in a folder of pip install --target,
// whose bin/ is the one beside quarel/, by pip with --upgrade (without it,
// pip keeps the folders that are there).
void note_missing_runtime_files() {
    if (PyShErr_PendingEndsAsItself()) {
        return;
    }
    const std::string prefix = install_layout::module_prefix();
    const std::string target = prefix.empty() ? install_layout::module_target() : std::string();
    if (prefix.empty() && target.empty()) {
        return;
    }
    const std::string& home = prefix.empty() ? target : prefix;
    const std::vector<std::string> missing = install_layout::missing_runtime_files(home);
    if (missing.empty()) {
        return;
    }
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) {
            names += i + 1 == missing.size() ? " and " : ", ";
        }
        names += missing[i];
    }
    const char* const verb = missing.size() == 1 ? "is" : "are";
    if (!target.empty()) {
        PyShlErr_ChainFormat(
            PyExc_ImportError,
            "the runtime files are missing from the folder '%s' that pip install --target "
            "installed the module in: %s %s not in '%s/bin': install the module again, by pip "
            "install --target '%s' --upgrade (without --upgrade, pip keeps the folders that are "
            "there already)",
            target.c_str(), names.c_str(), verb, target.c_str(), target.c_str());
    } else if (install_layout::is_user_base(prefix)) {
        PyShlErr_ChainFormat(
            PyExc_ImportError,
            "the runtime files are missing from the prefix '%s' the module is installed in: %s %s "
            "not in '%s/bin' (the user installs of every interpreter share its bin/, and "
            "uninstalling the module for one of them removes it for the others): install the "
            "module again, by pip install --user --force-reinstall (without --force-reinstall, "
            "pip answers that the same wheel is installed already)",
            prefix.c_str(), names.c_str(), verb, prefix.c_str());
    } else {
        PyShlErr_ChainFormat(
            PyExc_ImportError,
            "the runtime files are missing from the prefix '%s' the module is installed in: %s %s "
            "not in '%s/bin' (the interpreters of a prefix share its bin/, and uninstalling the "
            "module for one of them removes it for the others): install the module again, by "
            "cmake --install or by pip install --force-reinstall (without --force-reinstall, pip "
            "answers that the same wheel is installed already)",
            prefix.c_str(), names.c_str(), verb, prefix.c_str());
    }
}

PyObject* fail(int code, PyObject* root) {
    PyShlErr_ModulePyInitError(root_name, code);
    Py_XDECREF(root);
    return nullptr;
}

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* root) {
    PyObject* wrpgen = RZV_SEAM("wrpgen.create") ? nullptr : PyModule_Create2(&wrpgen_module_def, 1013);
    if (wrpgen == nullptr) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_CREATE_MODULE, wrpgen_module_def.m_name);
        return nullptr;
    }
    if (RZV_SEAM("wrpgen.add") || PyModule_AddObject(root, "_wrpgen", wrpgen) < 0) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_ADD_CHILD_MODULE, PyModule_GetName(root),
                                                   wrpgen_module_def.m_name);
        Py_DECREF(wrpgen);
        return nullptr;
    }
    // From here on the root owns _wrpgen.
    PyObject* interop = wrpPye_mlit_FFFFFFFF_interop_wrappers();
    if (interop == nullptr) {
        return nullptr;
    }
    if (RZV_SEAM("interop.add") || PyModule_AddObject(wrpgen, "_interop", interop) < 0) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_ADD_CHILD_MODULE, wrpgen_module_def.m_name,
                                                   PyModule_GetName(interop));
        Py_DECREF(interop);
        return nullptr;
    }
    PyObject* generic = wrpPygn_mlit_FFFFFFFF_generic_wrappers();
    if (generic == nullptr) {
        return nullptr;
    }
    if (RZV_SEAM("generic.add") || PyModule_AddObject(wrpgen, "_generic", generic) < 0) {
        PyShlErr_ModuleInitializationInternalError(RZV_ERR_ADD_CHILD_MODULE, wrpgen_module_def.m_name,
                                                   PyModule_GetName(generic));
        Py_DECREF(generic);
        return nullptr;
    }
    return wrpgen;
}

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_ruzuvud() {
    if (refused_by_interpreter()) {
        return nullptr;
    }
    if (RZV_SEAM("intern") || !fn_intern_identifiers()) {
        return nullptr;  // MemoryError pending; there is nothing else to undo
    }
    PyShImport_Start();
    if (wrpPyl_ciap_EA2A999D_ruzuvud() < 0) {
        note_missing_runtime_files();
        return fail(RZV_ERR_ROOT_CAPSULES, nullptr);
    }
    if (import_collectlib() < 0) {
        return fail(RZV_ERR_COLLECTLIB, nullptr);
    }
    int host_started;
    {
        const rzv::ForkHold::RuntimeStart runtime_start;
        host_started = initialize_clr_host("WrpInterop.Quarel.Ruzuvud", false, "quarel");
    }
    if (host_started < 0) {
        note_missing_runtime_files();
        return fail(RZV_ERR_CLR_HOST, nullptr);
    }
    // no fork is made while a thread of the module's runs the CLR side's
    // code; the waits' gate closes after the program's exit functions
    if (!rzv::ForkHold::install()) {
        return fail(RZV_ERR_CLR_HOST, nullptr);
    }
    if (!rzv::install_waits_exit()) {
        return fail(RZV_ERR_CLR_HOST, nullptr);
    }
    PyObject* root = wrpPy_mlit_EA2A999D_ruzuvud();
    if (root == nullptr) {
        return fail(RZV_ERR_ROOT_MODULE, nullptr);
    }
    // Every module that start-up builds is entered in the interpreter's
    // module table after the step that built it, except the generic module,
    // which is reached through its parent only.
    RzvModuleTableEntries entries;
    entries.skip("quarel.ruzuvud._wrpgen._generic");
    if (!entries.enter_below(root)) {
        return fail(RZV_ERR_ROOT_MODULE, root);
    }
    if (wrpPye_mlit_FFFFFFFF_common_wrappers(root) == nullptr) {
        return fail(RZV_ERR_WRPGEN, root);
    }
    if (RZV_ADD_TEST_HOOKS(RZV_HOOKS_WRPGEN, root) < 0) {
        return fail(RZV_ERR_WRPGEN, root);
    }
    if (!entries.enter(root, "_wrpgen")) {
        return fail(RZV_ERR_WRPGEN, root);
    }
    if (RZV_SEAM("versiontype.add") ||
        PyShModule_AddType(root, &wrpPye_tyds_FFFFFFFF_ModuleVersion, "_ModuleVersionType") < 0) {
        return fail(RZV_ERR_ADD_VERSION_TYPE, root);
    }
    if (!add_version_attr(root, "VERSION", 24, 11, 0, 0, "24.11.0.0")) {
        return fail(RZV_ERR_ADD_VERSION, root);
    }
    if (!add_version_attr(root, "_BACKWARD_COMPATIBILITY_THRESHOLD", 22, 6, 0, 0, "22.6.0.0")) {
        return fail(RZV_ERR_ADD_THRESHOLD, root);
    }
    entries.keep();
    return root;
}
