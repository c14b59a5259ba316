// The callback tables through which the CLR side reads and builds Python
// values and walks Python lists, sequences, iterators and collections.  The
// CLR side calls entry k of a table by position: order and arity are part
// of the contract.
#include "ruzuvud/bridge/callbacks.h"
#include "ruzuvud/bridge/convert.h"

namespace {

template <typename F>
constexpr void* entry(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

void* const m_py_read_callbacks[RZV_READ_TABLE_SIZE] = {
    entry(&fn_read_py_string),
    entry(&fn_read_py_bool),
    entry(&fn_read_py_vers_long),
    entry(&fn_read_py_double),
    entry(&fn_read_py_decimal),
    entry(&fn_read_py_decimal_tuple),
    entry(&fn_read_py_vers_datetime),
    entry(&fn_read_py_vers_date),
    entry(&fn_read_py_vers_time),
    entry(&fn_read_py_datetimedelta),
    entry(&fn_read_py_guid),
};

void* const m_py_write_callbacks[RZV_WRITE_TABLE_SIZE] = {
    entry(&fn_write_py_tpo),
    entry(&fn_write_py_bool),
    entry(&fn_write_py_long),
    entry(&fn_write_py_ulong),
    entry(&fn_write_py_longlong),
    entry(&fn_write_py_ulonglong),
    entry(&fn_write_py_double),
    entry(&fn_write_py_decimal),
    entry(&fn_write_py_date_time),
    entry(&fn_write_py_date_time_offset),
    entry(&fn_write_py_datetimedelta),
    entry(&fn_write_py_timezone),
    entry(&fn_write_py_guid),
    entry(&fn_write_py_char),
};

void* const m_py_tpo_api_callbacks[RZV_TPO_TABLE_SIZE] = {
    entry(&fn_try_write_py_tpo),
};

void* const m_py_iter_callbacks[RZV_ITER_TABLE_SIZE] = {
    entry(&fn_clbk_iter_next),
};

void* const m_py_ucol_callbacks[RZV_UCOL_TABLE_SIZE] = {
    entry(&fn_clbk_ucol_list_length),
    entry(&fn_clbk_ucol_list_longlength),
    entry(&fn_clbk_ucol_remove_at),
    entry(&fn_clbk_ucol_clear),
    entry(&fn_clbk_ucol_sequence_length),
    entry(&fn_clbk_ucol_sequence_longlength),
    entry(&fn_clbk_ucol_get_enumerator),
    entry(&fn_clbk_ucol_object_length),
    entry(&fn_clbk_ucol_create_fast_list),
    entry(&fn_clbk_ucol_create_fast_longlist),
    entry(&fn_clbk_ucol_get_unicode_bytes),
};

void* const m_py_olist_callbacks[RZV_OLIST_TABLE_SIZE] = {
    entry(&fn_clbk_olist_get_item),
    entry(&fn_clbk_olist_set_item),
    entry(&fn_clbk_olist_add),
    entry(&fn_clbk_olist_insert),
    entry(&fn_clbk_olist_remove),
    entry(&fn_clbk_olist_contains),
    entry(&fn_clbk_olist_index_of),
    entry(&fn_clbk_olist_set_fast_item),
    entry(&fn_clbk_olist_write_clr_ilist),
    entry(&fn_clbk_olist_write_clr_arrlist),
    entry(&fn_clbk_olist_write_clr_array),
};

void* const m_py_oseq_callbacks[RZV_OSEQ_TABLE_SIZE] = {
    entry(&fn_clbk_oseq_get_item),
    entry(&fn_clbk_oseq_contains),
    entry(&fn_clbk_oseq_index_of),
};
