/*
 * Orders versions numerically by major, then minor, so 6.0 precedes 10.0.
 */
#include "ruzuvud/host/netcore_version.h"

bool NetcoreVersion::operator<(const NetcoreVersion& other) const {
    if (major != other.major) {
        return major < other.major;
    }
    return minor < other.minor;
}
