// Owning handle of one shared library loaded by the dynamic loader.
#ifndef RUZUVUD_HOST_DYNAMIC_LIBRARY_H
#define RUZUVUD_HOST_DYNAMIC_LIBRARY_H

#include <string>

#include "ruzuvud/host/pal.h"

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();

    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Takes the source's handle, first-load state and can_free; the source
    // is left without a handle.
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    // Frees what this object held, then takes the source's handle and
    // first-load state and leaves the source without a handle.  This object
    // keeps its own can_free.
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // The library at `path`, or std::runtime_error "DynamicLibrary::load:
    // Runtime file not loadable (<reason>): '<path>'", the reason being what
    // is wrong with the file ("missing", "not a file", a header or extent
    // outside it, as pal::runtime_file_fault says) or else the loader's.
    static DynamicLibrary load(const std::string& path, const std::string& file_name);

    // Frees `library`, then takes the copy already loaded in the process
    // (first load false) or loads it (first load true).  False when neither
    // works.  `file_name` plays no part.
    static bool try_load(const std::string& path, const std::string& file_name,
                         DynamicLibrary& library);

    // True when a handle was held.  Unloads it and clears the handle only
    // when can_free is set.
    bool free();

    void set_can_free(bool can_free) { m_can_free = can_free; }
    bool can_free() const { return m_can_free; }
    bool is_first_load() const { return m_first_load; }
    pal::dll_t get_handle() const { return m_handle; }

    // Address of an exported symbol: std::logic_error "Library was not
    // opened!" without a handle, std::runtime_error "No such symbol: " +
    // name when the library does not export it.
    pal::proc_t get_symbol(const char* name) const;

private:
    // try_load, with why it failed in `reason`.
    static bool load_into(const std::string& path, DynamicLibrary& library, std::string& reason);

    bool m_can_free = true;
    pal::dll_t m_handle = nullptr;
    bool m_first_load = false;
};

#endif  // RUZUVUD_HOST_DYNAMIC_LIBRARY_H
