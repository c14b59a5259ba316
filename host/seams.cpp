/*
 * Helpers of the test build, reading the environment afresh on each call: one raises MemoryError
 * for a point named in a comma-separated list, the other tests whether a variable exists, even
 * empty.
 */
#include "ruzuvud/seams.h"

#ifdef RZV_TEST_SEAMS
#include <cstdlib>
#include <cstring>

bool rzv_seam_fails(const char* point) {
    const char* list = std::getenv("RZV_TEST_FAIL");
    if (list == nullptr) {
        return false;
    }
    const size_t len = std::strlen(point);
    for (const char* p = list; *p != '\0';) {
        const char* end = std::strchr(p, ',');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // Whole names only: point "a" does not match the entry "ab".
        if (n == len && std::strncmp(p, point, n) == 0) {
            PyErr_Format(PyExc_MemoryError, "injected failure: %s", point);
            return true;
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return false;
}

bool rzv_test_switch(const char* name) {
    return std::getenv(name) != nullptr;
}
#endif
