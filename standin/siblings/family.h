// What the four stand-in sibling modules (quarel.mirrorlib, quarel.streamlib,
// quarel.collectlib, quarel.baselib) share: their version objects, the
// environment switches of the tests and the helpers that add attributes and
// capsules.  Compiled into each sibling separately.
//
// Environment, read at module init (<NAME> is MIRRORLIB, STREAMLIB,
// COLLECTLIB or BASELIB):
//   QUAREL_STANDIN_<NAME>_VERSION=a.b.c.d    "VERSION" (default 24.5.1.0)
//   QUAREL_STANDIN_<NAME>_THRESHOLD=a.b.c.d  "_BACKWARD_COMPATIBILITY_THRESHOLD"
//                                            (default 22.6.0.0)
//   QUAREL_STANDIN_<NAME>_OMIT=n1,n2,...     attributes or capsules (by their
//                                            attribute name, e.g. _C_APIF) left out
//   QUAREL_STANDIN_<NAME>_FAIL=1             the init raises ImportError
//                                            "stand-in failure"
#ifndef STANDIN_SIBLINGS_FAMILY_H
#define STANDIN_SIBLINGS_FAMILY_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

// The init function of an extension module, exported whatever the
// interpreter's own macro says (3.6 does not mark it visible).
#define STANDIN_PYINIT(name) extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name(void)

namespace family {

// The layout of the family's version objects: the object header, four
// 32-bit numbers, then the owned text.
struct VersionObject {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* view;
};

// Every wrapper of a CLR object in this family: the header and the handle.
struct ClrWrapper {
    PyObject_HEAD
    void* handle;
};

struct Options {
    explicit Options(const char* upper_name);
    bool omitted(const char* attribute) const;

    std::string upper;
    std::vector<std::string> omit;
    bool fail = false;
};

// Clears a static type object and gives it the static types' header.
void init_type(PyTypeObject* t, const char* name, Py_ssize_t basicsize);

// Raises ImportError "stand-in failure" when QUAREL_STANDIN_<NAME>_FAIL=1;
// true when the init must stop.
bool check_fail(const Options& opt);

// Adds obj (a new reference, consumed in every case) unless omitted.
// 0, or -1 with an exception set.
int add_object(PyObject* module, const Options& opt, const char* name, PyObject* obj);

// Adds a capsule of the pointer array under the last component of its name.
int add_capsule(PyObject* module, const Options& opt, const char* capsule_name, void** api);

// Readies "<module>._ModuleVersionType" and adds it, "VERSION" and
// "_BACKWARD_COMPATIBILITY_THRESHOLD".
int add_versions(PyObject* module, const char* module_name, const Options& opt);

inline PyObject* new_ref(PyObject* o) {
    Py_INCREF(o);
    return o;
}

}  // namespace family

#endif  // STANDIN_SIBLINGS_FAMILY_H
