/*
 * Substring and digit tests on byte strings that answer odd input with a plain value.
 */
#include "ruzuvud/host/str_utils.h"

namespace pal {

std::string cxxaw_substr(const std::string& text, std::size_t position, std::size_t count) {
    // substr would throw here; a position equal to the size passes and gives an empty string.
    if (position > text.size()) {
        return std::string();
    }
    return text.substr(position, count);
}

bool cxxaw_isdigitstr(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace pal
