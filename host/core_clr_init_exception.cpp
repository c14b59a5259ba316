/*
 * Formats a failed coreclr_initialize call into one message during construction, copying the
 * caller's strings, so that what() only returns the finished text.
 */
#include "ruzuvud/host/core_clr_init_exception.h"

#include <cstdint>
#include <cstdio>

namespace {

// Appending a null pointer to a std::string is undefined, so null becomes empty text.
const char* or_empty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

CoreClrInitException::CoreClrInitException(int code, const char* exe_path,
                                           const char* app_domain_name, int property_count,
                                           const char* const* property_keys,
                                           const char* const* property_values) {
    char hex[16];
    // Printed as the 32-bit pattern: -1 gives ffffffff, at most eight digits, which fits the
    // buffer.
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned int>(static_cast<uint32_t>(code)));
    m_message = "coreclr_initialize failed (0x";
    m_message += hex;
    m_message += ")";
    m_message += " [<APP_DOMAIN_NAME>='";
    m_message += or_empty(app_domain_name);
    m_message += "',<HOST_EXE_PATH>='";
    m_message += or_empty(exe_path);
    m_message += "'";
    // Each non-null array must hold property_count entries; a count of zero adds no pairs.
    for (int i = 0; i < property_count; ++i) {
        m_message += ",<";
        m_message += or_empty(property_keys != nullptr ? property_keys[i] : nullptr);
        m_message += ">='";
        m_message += or_empty(property_values != nullptr ? property_values[i] : nullptr);
        m_message += "'";
    }
    m_message += "]";
}

CoreClrInitException::~CoreClrInitException() = default;

const char* CoreClrInitException::what() const noexcept {
    // The pointer is good only while this exception object lives.
    return m_message.c_str();
}
