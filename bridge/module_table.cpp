// The module-table entries of the package tree (see module_table.h).
#include "ruzuvud/module_table.h"

#include <dlfcn.h>

#include <cstring>

#include "ruzuvud/modules.h"
#include "ruzuvud/seams.h"

namespace {

// A module of the tree: a module made from its own definition, whose name
// is that of the definition and lies below the root's.  `name` is an exact
// str; it is compared as it stands, never encoded, so that a name that has
// no UTF-8 form (a lone surrogate) is simply not one of the tree's.
bool is_tree_module(PyObject* module, PyObject* name) {
    if (!PyModule_Check(module)) {
        return false;
    }
    PyModuleDef* definition = PyModule_GetDef(module);
    if (definition == nullptr || PyUnicode_CompareWithASCIIString(name, definition->m_name) != 0) {
        return false;
    }
    const char* root = wrpPy_mlds_EA2A999D_ruzuvud.m_name;
    const std::size_t length = std::strlen(root);
    return std::strncmp(definition->m_name, root, length) == 0 && definition->m_name[length] == '.';
}

// find_spec(name, path=None, target=None): the module spec of the module of the
// tree that sys.modules holds under `name`, None for every other name.  It
// answers only for a module already entered, so that importing a name that
// start-up did not enter still finds nothing.  It sits at the end of
// sys.meta_path and is asked about every name no other finder knows, so a
// name that cannot be one of the tree's (no str, or one without a UTF-8
// form) is answered None too: the import then fails as it would without it.
PyObject* modulefinder_find_spec(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "path", "target", nullptr};
    PyObject* name = nullptr;
    PyObject* path = nullptr;
    PyObject* target = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:find_spec", const_cast<char**>(keywords),
                                     &name, &path, &target)) {
        return nullptr;
    }
    if (!PyUnicode_Check(name)) {
        Py_RETURN_NONE;
    }
    // An exact copy of a str subclass, so that the look-up runs none of its
    // Python code (a __hash__ or __eq__ of its own).
    PyObject* key = PyUnicode_CheckExact(name) ? Py_NewRef(name) : PyUnicode_FromObject(name);
    if (key == nullptr) {
        return nullptr;
    }
    PyObject* module = nullptr;
    PyObject* result = nullptr;
    if (PyDict_GetItemRef(PyImport_GetModuleDict(), key, &module) >= 0) {
        result = module != nullptr && is_tree_module(module, key)
                     ? PyObject_GetAttrString(module, "__spec__")
                     : Py_NewRef(Py_None);
    }
    Py_XDECREF(module);
    Py_DECREF(key);
    return result;
}

PyMethodDef modulefinder_methods[] = {
    {"find_spec",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&modulefinder_find_spec)),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject make_finder_type() {
    PyTypeObject t;
    rzv::init_type_object(&t, "quarel.ruzuvud._wrpgen._ModuleFinder", sizeof(PyObject));
    t.tp_methods = modulefinder_methods;
    return t;
}

// The finder itself is the type, as importlib's own finders are.
PyTypeObject modulefinder_type = make_finder_type();

PyObject* finder() {
    return reinterpret_cast<PyObject*>(&modulefinder_type);
}

// The position of the finder on sys.meta_path; -1 when it is not there, -2
// with an exception pending.
Py_ssize_t finder_position(PyObject* meta_path) {
    if (meta_path == nullptr || !PyList_Check(meta_path)) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.meta_path");
        return -2;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meta_path); ++i) {
        if (PyList_GET_ITEM(meta_path, i) == finder()) {
            return i;
        }
    }
    return -1;
}

}  // namespace

RzvModuleTableEntries::~RzvModuleTableEntries() {
    if (!m_entries.empty() || m_finder_added) {
        rzv::FetchedError pending;
        pending.fetch();
        PyObject* modules = PyImport_GetModuleDict();
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            // Only an entry that still holds our module is ours to take out.
            PyObject* current = PyDict_GetItem(modules, it->first);
            if (current == it->second && PyDict_DelItem(modules, it->first) < 0) {
                PyErr_Clear();
            }
        }
        if (m_finder_added) {
            PyObject* meta_path = PySys_GetObject("meta_path");  // borrowed
            const Py_ssize_t at = finder_position(meta_path);
            if (at == -2 || (at >= 0 && PySequence_DelItem(meta_path, at) < 0)) {
                PyErr_Clear();
            }
        }
        pending.restore();
    }
    keep();
    Py_CLEAR(m_spec_type);
    Py_CLEAR(m_loader);
    Py_CLEAR(m_origin);
}

void RzvModuleTableEntries::keep() {
    for (auto& entry : m_entries) {
        Py_DECREF(entry.first);
        Py_DECREF(entry.second);
    }
    m_entries.clear();
    m_finder_added = false;
}

void RzvModuleTableEntries::skip(const char* full_name) {
    m_skipped.emplace_back(full_name);
}

bool RzvModuleTableEntries::enter_below(PyObject* module) {
    PyObject* name = PyModule_GetNameObject(module);
    if (name == nullptr) {
        return false;
    }
    PyObject* dict = PyModule_GetDict(module);  // borrowed, never null for a module
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool ok = true;
    while (ok && PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key) || !PyModule_Check(value)) {
            continue;
        }
        // Reading the child's name (a look-up in its dictionary) and
        // entering it run Python code (a key's __eq__, importlib's
        // ModuleSpec class, a collection's finalizers) that may take the
        // child and its key out of the dictionary, which alone holds them.
        PyObject* child = Py_NewRef(value);
        PyObject* child_key = Py_NewRef(key);
        PyObject* child_name = PyModule_GetNameObject(child);
        if (child_name == nullptr) {
            PyErr_Clear();  // a module without a name is no module of the tree
            Py_DECREF(child_key);
            Py_DECREF(child);
            continue;
        }
        PyObject* expected = PyUnicode_FromFormat("%U.%U", name, child_key);
        Py_DECREF(child_key);
        if (expected == nullptr) {
            Py_DECREF(child_name);
            Py_DECREF(child);
            ok = false;
            break;
        }
        const int same = PyUnicode_Compare(child_name, expected);
        Py_DECREF(expected);
        if (same == -1 && PyErr_Occurred()) {
            ok = false;
        } else if (same == 0) {
            ok = enter_module(child, child_name);
        }
        Py_DECREF(child_name);
        Py_DECREF(child);
    }
    Py_DECREF(name);
    return ok;
}

bool RzvModuleTableEntries::enter(PyObject* parent, const char* attribute) {
    PyObject* module = PyObject_GetAttrString(parent, attribute);
    if (module == nullptr) {
        return false;
    }
    PyObject* name = PyModule_GetNameObject(module);
    const bool ok = name != nullptr && enter_module(module, name);
    Py_XDECREF(name);
    Py_DECREF(module);
    return ok;
}

bool RzvModuleTableEntries::enter_module(PyObject* module, PyObject* name) {
    const char* text = PyUnicode_AsUTF8(name);
    if (text == nullptr) {
        return false;
    }
    for (const std::string& skipped : m_skipped) {
        if (skipped == text) {
            return true;
        }
    }
    try {
        m_entries.reserve(m_entries.size() + 1);
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    if (!give_spec(module, name, text)) {
        return false;
    }
    if (rzv_named_seam("modules.add", text) ||
        PyDict_SetItem(PyImport_GetModuleDict(), name, module) < 0) {
        return false;
    }
    m_entries.emplace_back(Py_NewRef(name), Py_NewRef(module));
    return enter_below(module);
}

// The ModuleSpec class, the root's loader (an extension-file loader for the file
// this code was loaded from, as the import system makes for the root) and the
// finder on sys.meta_path.
bool RzvModuleTableEntries::prepare_specs() {
    if (m_loader != nullptr) {
        return true;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&modulefinder_find_spec), &info) == 0 ||
        info.dli_fname == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the module's file is unknown");
        return false;
    }
    PyObject* machinery = PyImport_ImportModule("importlib.machinery");
    if (machinery == nullptr) {
        return false;
    }
    PyObject* spec_type = PyObject_GetAttrString(machinery, "ModuleSpec");
    PyObject* loader_type = PyObject_GetAttrString(machinery, "ExtensionFileLoader");
    PyObject* origin = PyUnicode_DecodeFSDefault(info.dli_fname);
    PyObject* loader = nullptr;
    if (spec_type != nullptr && loader_type != nullptr && origin != nullptr) {
        loader = PyObject_CallFunction(loader_type, "sO", wrpPy_mlds_EA2A999D_ruzuvud.m_name,
                                       origin);
    }
    Py_XDECREF(loader_type);
    Py_DECREF(machinery);
    if (loader == nullptr || PyType_Ready(&modulefinder_type) < 0) {
        Py_XDECREF(loader);
        Py_XDECREF(origin);
        Py_XDECREF(spec_type);
        return false;
    }
    m_spec_type = spec_type;
    m_loader = loader;
    m_origin = origin;
    PyObject* meta_path = PySys_GetObject("meta_path");  // borrowed
    const Py_ssize_t at = finder_position(meta_path);
    if (at == -2 || (at == -1 && PyList_Append(meta_path, finder()) < 0)) {
        return false;
    }
    m_finder_added = at == -1;
    return true;
}

bool RzvModuleTableEntries::give_spec(PyObject* module, PyObject* name, const char* text) {
    if (rzv_named_seam("modules.spec", text) || !prepare_specs()) {
        return false;
    }
    PyObject* kwargs = Py_BuildValue("{sO}", "origin", m_origin);
    PyObject* spec = nullptr;
    if (kwargs != nullptr) {
        PyObject* args = PyTuple_Pack(2, name, m_loader);
        spec = args != nullptr ? PyObject_Call(m_spec_type, args, kwargs) : nullptr;
        Py_XDECREF(args);
        Py_DECREF(kwargs);
    }
    if (spec == nullptr) {
        return false;
    }
    // A package's search locations are its "__path__" itself, so that the
    // import system, which sets "__path__" from them on a reload, keeps it.
    // It is held: setting attributes of the ModuleSpec object runs Python
    // code (its class is whatever importlib.machinery names) that may take
    // "__path__" out of the module.
    PyObject* path = nullptr;
    const bool ok = PyDict_GetItemStringRef(PyModule_GetDict(module), "__path__", &path) >= 0 &&
                    PyObject_SetAttrString(spec, "submodule_search_locations",
                                           path != nullptr ? path : Py_None) == 0 &&
                    PyObject_SetAttrString(module, "__spec__", spec) == 0 &&
                    PyObject_SetAttrString(module, "__loader__", m_loader) == 0;
    Py_XDECREF(path);
    Py_DECREF(spec);
    return ok;
}
