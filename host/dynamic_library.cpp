#include "ruzuvud/host/dynamic_library.h"

#include <dlfcn.h>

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

namespace {

// The loader's reason for the last failed load, without the path it starts
// with (the message names the path itself).
std::string loader_reason(const std::string& path) {
    const char* said = ::dlerror();
    std::string reason = said != nullptr ? said : "the loader gave no reason";
    const std::string lead = path + ": ";
    if (reason.compare(0, lead.size(), lead) == 0) {
        reason.erase(0, lead.size());
    }
    return reason;
}

}  // namespace

DynamicLibrary DynamicLibrary::load(const std::string& path, const std::string& /*file_name*/) {
    DynamicLibrary library;
    std::string reason;
    if (!load_into(path, library, reason)) {
        // named as the runtime's own files are: what is wrong with the
        // file, else what the loader said
        throw std::runtime_error("DynamicLibrary::load: Runtime file not loadable (" + reason +
                                 "): '" + path + "'");
    }
    return library;
}

bool DynamicLibrary::try_load(const std::string& path, const std::string& /*file_name*/,
                              DynamicLibrary& library) {
    std::string reason;
    return load_into(path, library, reason);
}

bool DynamicLibrary::load_into(const std::string& path, DynamicLibrary& library,
                               std::string& reason) {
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
        reason = fault;
    } else {
        handle = pal::load_library(path);
        if (handle == nullptr) {
            reason = loader_reason(path);
            // a file the loader could not read is named as the file is
            const std::string file_fault = pal::runtime_file_fault(path);
            if (!file_fault.empty()) {
                reason = file_fault;
            }
        }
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
