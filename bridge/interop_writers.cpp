// The writers of the Python list table that hand a CLR collection to Python
// as an interop wrapper.
#include "ruzuvud/bridge/callbacks.h"
#include "ruzuvud/bridge/interop.h"

PyObject* fn_clbk_olist_write_clr_ilist(void* handle) {
    return fn_py_clr_type_generic_new(handle, &wrpPye_tyds_IListWrapper);
}

PyObject* fn_clbk_olist_write_clr_arrlist(void* handle) {
    return fn_py_clr_type_generic_new(handle, &wrpPye_tyds_ArrListWrapper);
}

PyObject* fn_clbk_olist_write_clr_array(void* handle) {
    return fn_py_clr_type_generic_new(handle, &wrpPye_tyds_ArrayWrapper);
}
