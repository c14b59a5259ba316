// Thrown when the wrapper library cannot create the AppDomain.
#ifndef RUZUVUD_HOST_CORE_CLR_INIT_EXCEPTION_H
#define RUZUVUD_HOST_CORE_CLR_INIT_EXCEPTION_H

#include <exception>
#include <string>

class CoreClrInitException : public std::exception {
public:
    // The message names the failure code (32-bit lower-case hexadecimal),
    // the AppDomain, the executable and every property with its value.
    // Null texts show as empty ones.
    CoreClrInitException(int code, const char* exe_path, const char* app_domain_name,
                         int property_count, const char* const* property_keys,
                         const char* const* property_values);
    ~CoreClrInitException() override;

    const char* what() const noexcept override;

private:
    std::string m_message;
};

#endif  // RUZUVUD_HOST_CORE_CLR_INIT_EXCEPTION_H
