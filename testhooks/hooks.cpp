// The one entry through which start-up adds the test build's hooks
// (RZV_ADD_TEST_HOOKS in ruzuvud/seams.h): each point adds its own.
#include "ruzuvud/seams.h"
#include "testhooks.h"

int rzv_add_test_hooks(RzvTestHookPoint point, PyObject* module) {
    switch (point) {
    case RZV_HOOKS_INTEROP:
        if (wrpPye_add_testhooks_stream_probes() < 0) {
            return -1;
        }
        return wrpPye_register_testhooks_objects(module);
    case RZV_HOOKS_WRPGEN: {
        PyObject* wrpgen = PyObject_GetAttrString(module, "_wrpgen");
        const bool ok = wrpgen != nullptr && wrpPye_add_testhooks_values(wrpgen) == 0 &&
                        wrpPye_add_testhooks_modules(wrpgen) == 0;
        Py_XDECREF(wrpgen);
        return ok ? 0 : -1;
    }
    }
    return 0;
}
