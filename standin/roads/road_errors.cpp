// The refusals the stand-in's image road raises from every file of it
// (image_road.h): what it does not read or write, a null argument, one out
// of range, and a member of a disposed object, each with the CLR's text;
// and the exception of a signal's handler.
#include <optional>
#include <string>

#include "standin/clr.h"

#include "image_road.h"

namespace standin::road {

namespace {

// The CLR's text of an argument exception, naming the parameter when there is one.
std::string naming(const char* text, const char* parameter) {
    return parameter == nullptr ? std::string(text) : std::string(text) + " (Parameter '" + parameter + "')";
}

}  // namespace

[[noreturn]] void not_supported(const std::string& why) {
    throw ClrException("System.NotSupportedException",
                       "the stand-in reads and writes only uncompressed BMP and 8-bit PNG images: " + why);
}

[[noreturn]] void too_large(const std::string& what) {
    not_supported(what + " is larger than the " + std::to_string(k_max_file_bytes >> 20) +
                  " MiB the stand-in reads");
}

[[noreturn]] void null_argument(const char* parameter) {
    throw ClrException("System.ArgumentNullException", naming("Value cannot be null.", parameter));
}

[[noreturn]] void out_of_range(const char* parameter) {
    throw ClrException("System.ArgumentOutOfRangeException",
                       naming("Specified argument was out of the range of valid values.", parameter));
}

[[noreturn]] void object_disposed(const Object& obj) {
    throw ClrException("System.ObjectDisposedException",
                       "Cannot access a disposed object. Object name: '" + obj.type->name + "'.");
}

[[noreturn]] void handler_raised() {
    const std::optional<std::u16string> text = catch_python_error();
    throw HandlerRaised("System.Exception", text ? utf8(*text) : std::string("a signal's handler failed"));
}

}  // namespace standin::road
