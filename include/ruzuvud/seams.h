// Failure seams, switches and hooks for tests.
//
// In the test build of the module (RZV_TEST_SEAMS defined) a named point
// fails when the environment variable RZV_TEST_FAIL lists it (comma
// separated): the point raises MemoryError "injected failure: <point>" and
// reports failure, so that every error path of start-up and module
// construction can be reached.  The test build also has its test hooks
// (the testhooks/ folder), which start-up adds at the points below, and
// switches that take a road no interpreter of the test build would take.
// In the shipped module every point and switch is a constant false, adding
// the hooks a constant 0, and all of it compiles away.
#ifndef RUZUVUD_SEAMS_H
#define RUZUVUD_SEAMS_H

#include "ruzuvud/pycompat.h"

// Where start-up adds the test hooks: the argument is the module named.
enum RzvTestHookPoint {
    RZV_HOOKS_INTEROP,  // quarel.ruzuvud._wrpgen._interop, once its types are in
    RZV_HOOKS_WRPGEN,   // the root, once it holds quarel.ruzuvud._wrpgen
};

#ifdef RZV_TEST_SEAMS
#include <string>

bool rzv_seam_fails(const char* point);
#define RZV_SEAM(point) rzv_seam_fails(point)

// Adds the test hooks of `point` to `module`: 0, or -1 with an exception set.
int rzv_add_test_hooks(RzvTestHookPoint point, PyObject* module);
#define RZV_ADD_TEST_HOOKS(point, module) rzv_add_test_hooks(point, module)

// A switch: whether the environment variable `name` is set.
bool rzv_test_switch(const char* name);
#define RZV_TEST_SWITCH(name) rzv_test_switch(name)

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
#define RZV_ADD_TEST_HOOKS(point, module) 0
#define RZV_TEST_SWITCH(name) false

constexpr bool rzv_named_seam(const char*, const char*) {
    return false;
}

constexpr bool rzv_named_seam(const char*, const char*, const char*) {
    return false;
}
#endif

#endif  // RUZUVUD_SEAMS_H
