// Registry from CLR full type names to Python wrapper types, with caches by
// the 64-bit CLR type id.
#ifndef RUZUVUD_TYPES_MAP_H
#define RUZUVUD_TYPES_MAP_H

#include <mutex>
#include <string>
#include <unordered_map>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"

class PyWrpTypesMap {
public:
    static PyWrpTypesMap& get_instance();

    // Name table, filled by module construction.  No lock.  May throw
    // std::bad_alloc.
    void add(const std::u16string& name, PyTypeObject* type);
    // The same for module construction: never throws; false with MemoryError
    // raised when the key or the map node cannot be allocated.
    bool try_add(const char16_t* name, PyTypeObject* type) noexcept;
    bool find(const std::u16string& name, PyTypeObject** type) const;

    // Id table (types found), under the first mutex.
    void add(int64_t id, PyTypeObject* type);
    bool find(int64_t id, PyTypeObject** type) const;

    // Weak id table (found types and null records), under the second mutex.
    void add_weak(int64_t id, PyTypeObject* type);
    bool find_weak(int64_t id, PyTypeObject** type) const;

    // The wrapper type registered for the runtime type of a CLR object, or
    // null (nothing recorded, so the next object of that id asks again).
    PyTypeObject* get_py_type_object_by_obj(rzv_handle handle, int64_t id);
    // Weak lookup: the registered type, or `declared` when the runtime type is
    // not registered (that outcome is recorded for the id).
    PyTypeObject* get_py_type_object_weak(rzv_handle handle, int64_t id, PyTypeObject* declared);

private:
    PyWrpTypesMap();
    int lookup_runtime_name(rzv_handle handle, PyTypeObject** type) const;

    std::unordered_map<std::u16string, PyTypeObject*> m_names;
    std::unordered_map<int64_t, PyTypeObject*> m_ids;
    std::unordered_map<int64_t, PyTypeObject*> m_weak_ids;
    mutable std::mutex m_ids_mutex;
    mutable std::mutex m_weak_mutex;
};

#endif  // RUZUVUD_TYPES_MAP_H
