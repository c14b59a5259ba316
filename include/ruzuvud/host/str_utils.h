// Small text helpers of the runtime-folder name parser.
#ifndef RUZUVUD_HOST_STR_UTILS_H
#define RUZUVUD_HOST_STR_UTILS_H

#include <cstddef>
#include <string>

namespace pal {

// At most `count` characters from `position` (count npos: to the end).  A
// position past the end gives the empty text instead of throwing.
std::string cxxaw_substr(const std::string& text, std::size_t position,
                         std::size_t count = std::string::npos);

// True for a non-empty text made only of the ASCII digits "0" to "9".
bool cxxaw_isdigitstr(const std::string& text);

}  // namespace pal

#endif  // RUZUVUD_HOST_STR_UTILS_H
