/*
 * Turns a folder name such as netcore6.0 into a version. try_parse strips the prefix, split cuts
 * the rest at its dot, and try_parse_int converts each half. The caller's version is written only
 * once both halves have parsed.
 */
#include <cstdint>
#include <limits>
#include <string>

#include "ruzuvud/host/netcore_version.h"
#include "ruzuvud/host/str_utils.h"

namespace {

const char k_prefix[] = "netcore";
const std::size_t k_prefix_length = sizeof(k_prefix) - 1;

}  // namespace

bool split(const std::string& text, std::string& first, std::string& second) {
    const std::size_t dot = text.find('.');
    // Exactly one dot is accepted, so both 6 and 6.0.1 are refused.
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) {
        return false;
    }
    first = pal::cxxaw_substr(text, 0, dot);
    second = pal::cxxaw_substr(text, dot + 1);
    return true;
}

bool try_parse_int(const std::string& text, int32_t& value) {
    if (!pal::cxxaw_isdigitstr(text)) {
        return false;
    }
    // Leading zeros are allowed, so the length says nothing; stop as soon as
    // the value no longer fits.
    int64_t result = 0;
    for (char c : text) {
        // The previous round left at most 2147483647, so ten times that plus a digit fits easily
        // in 64 bits.
        result = result * 10 + (c - '0');
        if (result > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    value = static_cast<int32_t>(result);
    return true;
}

bool try_parse(const std::string& name, NetcoreVersion& version) {
    if (name.compare(0, k_prefix_length, k_prefix) != 0) {
        return false;
    }
    std::string major_text;
    std::string minor_text;
    if (!split(pal::cxxaw_substr(name, k_prefix_length), major_text, minor_text)) {
        return false;
    }
    NetcoreVersion parsed;
    if (!try_parse_int(major_text, parsed.major) || !try_parse_int(minor_text, parsed.minor)) {
        return false;
    }
    version = parsed;
    return true;
}
