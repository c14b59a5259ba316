// Text of a CLR entry point that could not be bound as a delegate.
#ifndef RUZUVUD_HOST_MISSING_METHOD_H
#define RUZUVUD_HOST_MISSING_METHOD_H

#include <string>

// "While initializing the host for the '<clr_type> (Assembly=<assembly>)'
// type, an error occurred - Method '<method>' not found (error=<code>)".
// A null text ends the message just before its own place.
std::string missing_method_error_message(const char* assembly, const char* clr_type,
                                         const char* method, int code);

#endif  // RUZUVUD_HOST_MISSING_METHOD_H
