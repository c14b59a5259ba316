#include "ruzuvud/interned_ids.h"

#define RZV_DEFINE_ID(name, text) PyObject* name = nullptr;
RZV_INTERNED_IDS(RZV_DEFINE_ID)
#undef RZV_DEFINE_ID

bool fn_intern_identifiers() {
    bool ok = true;
    // Every global is written, even after a failure, so that none keeps a
    // value from an earlier call next to a fresh one.
#define RZV_INTERN_ID(name, text)                      \
    name = PyUnicode_InternFromString(text);           \
    if (name == nullptr) ok = false;
    RZV_INTERNED_IDS(RZV_INTERN_ID)
#undef RZV_INTERN_ID
    return ok;
}
