#include "ruzuvud/types_map.h"

#include <memory>
#include <new>

#include "ruzuvud/bridge/builders.h"
#include "ruzuvud/exchange_host.h"
#include "ruzuvud/seams.h"

PyWrpTypesMap& PyWrpTypesMap::get_instance() {
    static PyWrpTypesMap instance;
    return instance;
}

PyWrpTypesMap::PyWrpTypesMap() : m_names(10), m_ids(10), m_weak_ids(10) {
    m_names.max_load_factor(1.0f);
    m_ids.max_load_factor(1.0f);
    m_weak_ids.max_load_factor(1.0f);
}

void PyWrpTypesMap::add(const std::u16string& name, PyTypeObject* type) {
    m_names[name] = type;
}

bool PyWrpTypesMap::try_add(const char16_t* name, PyTypeObject* type) noexcept {
    try {
        std::u16string key(name);
        // the point's name is built in the test build only
        if (RZV_SEAM(("registry.add:" + std::string(key.begin(), key.end())).c_str())) {
            throw std::bad_alloc();
        }
        add(key, type);
        return true;
    } catch (const std::exception&) {
        if (!PyErr_Occurred()) {
            PyErr_NoMemory();
        }
        return false;
    }
}

bool PyWrpTypesMap::find(const std::u16string& name, PyTypeObject** type) const {
    auto it = m_names.find(name);
    if (it == m_names.end()) {
        return false;
    }
    *type = it->second;
    return true;
}

void PyWrpTypesMap::add(int64_t id, PyTypeObject* type) {
    std::lock_guard<std::mutex> lock(m_ids_mutex);
    m_ids[id] = type;
}

bool PyWrpTypesMap::find(int64_t id, PyTypeObject** type) const {
    std::lock_guard<std::mutex> lock(m_ids_mutex);
    auto it = m_ids.find(id);
    if (it == m_ids.end()) {
        return false;
    }
    *type = it->second;
    return true;
}

void PyWrpTypesMap::add_weak(int64_t id, PyTypeObject* type) {
    std::lock_guard<std::mutex> lock(m_weak_mutex);
    m_weak_ids[id] = type;
}

bool PyWrpTypesMap::find_weak(int64_t id, PyTypeObject** type) const {
    std::lock_guard<std::mutex> lock(m_weak_mutex);
    auto it = m_weak_ids.find(id);
    if (it == m_weak_ids.end()) {
        return false;
    }
    *type = it->second;
    return true;
}

// Asks the CLR side for the runtime type name of the object and looks it up
// in the name table; the name object is destroyed after use.
// 1 registered, 0 not registered, -1 no name came back (the CLR side failed).
int PyWrpTypesMap::lookup_runtime_name(rzv_handle handle, PyTypeObject** type) const {
    std::unique_ptr<RzvU16String> name(
        static_cast<RzvU16String*>(ExchangeHost::get_instance().get_type_name(handle)));
    if (!name) {
        return -1;
    }
    return find(*name, type) ? 1 : 0;
}

PyTypeObject* PyWrpTypesMap::get_py_type_object_by_obj(rzv_handle handle, int64_t id) {
    PyTypeObject* type = nullptr;
    if (find(id, &type)) {
        return type;
    }
    if (lookup_runtime_name(handle, &type) != 1) {
        return nullptr;
    }
    try {
        add(id, type);
    } catch (const std::bad_alloc&) {
        // Not cached; the next object of this id asks again.
    }
    return type;
}

PyTypeObject* PyWrpTypesMap::get_py_type_object_weak(rzv_handle handle, int64_t id,
                                                     PyTypeObject* declared) {
    PyTypeObject* type = nullptr;
    if (find_weak(id, &type)) {
        return type != nullptr ? type : declared;
    }
    const int found = lookup_runtime_name(handle, &type);
    if (found < 0) {
        return declared;  // a failed query is not recorded
    }
    if (found == 0) {
        type = nullptr;
    }
    try {
        add_weak(id, type);
    } catch (const std::bad_alloc&) {
    }
    return type != nullptr ? type : declared;
}
