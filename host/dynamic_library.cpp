#include "ruzuvud/host/dynamic_library.h"

#include <stdexcept>
#include <string>

#include "ruzuvud/host/host_trace.h"

DynamicLibrary::~DynamicLibrary() {
    free();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_can_free(other.m_can_free), m_handle(other.m_handle), m_first_load(other.m_first_load) {
    other.m_handle = nullptr;
    other.m_first_load = false;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    free();
    m_handle = other.m_handle;
    m_first_load = other.m_first_load;
    other.m_handle = nullptr;
    other.m_first_load = false;
    return *this;
}

DynamicLibrary DynamicLibrary::load(const std::string& path, const std::string& file_name) {
    DynamicLibrary library;
    if (!try_load(path, file_name, library)) {
        throw std::runtime_error("DynamicLibrary::load");
    }
    return library;
}

bool DynamicLibrary::try_load(const std::string& path, const std::string& /*file_name*/,
                              DynamicLibrary& library) {
    library.free();
    // A library that cannot be unloaded keeps its handle through free(); it
    // stays loaded either way, so this object simply lets go of it.
    library.m_handle = nullptr;
    library.m_first_load = false;

    trace::info("Try get module...");
    pal::dll_t handle = nullptr;
    if (pal::get_module(path, handle)) {
        library.m_handle = handle;
        trace::info("Using existed module...");
        return true;
    }
    trace::info("No existed module...");
    // A damaged file is not handed to the loader at all: mapping it can
    // fault inside dlopen.  It fails as a file the loader refuses does.
    const char* fault = pal::library_file_fault(path);
    if (fault != nullptr) {
        trace::info("Damaged library (%s): '%s'", fault, path.c_str());
    } else {
        handle = pal::load_library(path);
    }
    if (handle == nullptr) {
        trace::info("No module...");
        trace::verbose("No: '%s'", path.c_str());
        return false;
    }
    library.m_handle = handle;
    library.m_first_load = true;
    return true;
}

bool DynamicLibrary::free() {
    if (m_handle == nullptr) {
        return false;
    }
    if (m_can_free) {
        pal::free_library(m_handle);
        m_handle = nullptr;
        m_first_load = false;
    }
    return true;
}

pal::proc_t DynamicLibrary::get_symbol(const char* name) const {
    if (m_handle == nullptr) {
        throw std::logic_error("Library was not opened!");
    }
    pal::proc_t symbol = pal::get_symbol(m_handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("No such symbol: ") + (name != nullptr ? name : ""));
    }
    return symbol;
}
