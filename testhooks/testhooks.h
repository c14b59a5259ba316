// The hooks of the test build, one entry per file of this folder; start-up
// reaches them through rzv_add_test_hooks (hooks.cpp) alone.  Each returns
// 0, or -1 with an exception set.
#ifndef RUZUVUD_TESTHOOKS_H
#define RUZUVUD_TESTHOOKS_H

#include "ruzuvud/pycompat.h"

// values.cpp: the module of value-converter hooks, added to _wrpgen as
// "_testhooks".
int wrpPye_add_testhooks_values(PyObject* wrpgen);

// modules.cpp: the module with an enumeration, added to _wrpgen as
// "_testenums".
int wrpPye_add_testhooks_modules(PyObject* wrpgen);
// The module "quarel.ruzuvud._wrpgen._nested", built on each call (a function
// of "_testhooks").
PyObject* wrpPye_testhooks_build_nested_module(PyObject*, PyObject*);

// objects.cpp: the module of object and interop hooks, added to the interop
// module as "_testhooks_objects".
int wrpPye_register_testhooks_objects(PyObject* interop);

// stream.cpp: the probes of the stream converter and the Stream result
// conversion, added to `_StreamWrapper`.
int wrpPye_add_testhooks_stream_probes();

#endif  // RUZUVUD_TESTHOOKS_H
