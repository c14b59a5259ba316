/*
 * Builds the text reported when a managed method could not be bound, appending the class,
 * assembly, method and code in turn. A null name ends the text at that point, so the result may
 * stop mid-sentence.
 */
#include "ruzuvud/host/missing_method.h"

#include <string>

std::string missing_method_error_message(const char* assembly, const char* clr_type,
                                         const char* method, int code) {
    std::string message = "While initializing the host for the '";
    if (clr_type == nullptr) {
        return message;
    }
    message += clr_type;
    message += " (Assembly=";
    if (assembly == nullptr) {
        return message;
    }
    message += assembly;
    message += ")' type, an error occurred - Method '";
    if (method == nullptr) {
        return message;
    }
    message += method;
    message += "' not found (error=";
    message += std::to_string(code);
    message += ")";
    return message;
}
