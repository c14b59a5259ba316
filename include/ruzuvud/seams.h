// Failure seams for tests.
//
// In the test build of the module (RZV_TEST_SEAMS defined) a named point
// fails when the environment variable RZV_TEST_FAIL lists it (comma
// separated): the point raises MemoryError "injected failure: <point>" and
// reports failure, so that every error path of start-up and module
// construction can be reached.  In the shipped module every point is a
// constant false and compiles away.
#ifndef RUZUVUD_SEAMS_H
#define RUZUVUD_SEAMS_H

#include "ruzuvud/pycompat.h"

#ifdef RZV_TEST_SEAMS
#include <string>

bool rzv_seam_fails(const char* point);
#define RZV_SEAM(point) rzv_seam_fails(point)

// The point "<step>:<name>" of a step taken once per named item.
inline bool rzv_named_seam(const char* step, const char* name) {
    return rzv_seam_fails((std::string(step) + ":" + name).c_str());
}

// The point "<step>:<owner>.<name>" of a step taken once per member of an owner.
inline bool rzv_named_seam(const char* step, const char* owner, const char* name) {
    return rzv_seam_fails((std::string(step) + ":" + owner + "." + name).c_str());
}
#else
#define RZV_SEAM(point) false

constexpr bool rzv_named_seam(const char*, const char*) {
    return false;
}

constexpr bool rzv_named_seam(const char*, const char*, const char*) {
    return false;
}
#endif

#endif  // RUZUVUD_SEAMS_H
