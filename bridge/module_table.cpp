// The module-table entries of the package tree (see module_table.h).
#include "ruzuvud/module_table.h"

#include "ruzuvud/seams.h"

RzvModuleTableEntries::~RzvModuleTableEntries() {
    if (!m_entries.empty()) {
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
        pending.restore();
    }
    keep();
}

void RzvModuleTableEntries::keep() {
    for (auto& entry : m_entries) {
        Py_DECREF(entry.first);
        Py_DECREF(entry.second);
    }
    m_entries.clear();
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
        PyObject* child_name = PyModule_GetNameObject(value);
        if (child_name == nullptr) {
            PyErr_Clear();  // a module without a name is no module of the tree
            continue;
        }
        PyObject* expected = PyUnicode_FromFormat("%U.%U", name, key);
        if (expected == nullptr) {
            Py_DECREF(child_name);
            ok = false;
            break;
        }
        const int same = PyUnicode_Compare(child_name, expected);
        Py_DECREF(expected);
        if (same == -1 && PyErr_Occurred()) {
            ok = false;
        } else if (same == 0) {
            ok = enter_module(value, child_name);
        }
        Py_DECREF(child_name);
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
    if (rzv_named_seam("modules.add", text) ||
        PyDict_SetItem(PyImport_GetModuleDict(), name, module) < 0) {
        return false;
    }
    m_entries.emplace_back(Py_NewRef(name), Py_NewRef(module));
    return enter_below(module);
}
