// The callback tables through which the CLR side reads and builds Python
// values and walks Python lists, sequences, iterators and collections.  The
// CLR side calls entry k of a table by position: order and arity are part
// of the contract.
#include "ruzuvud/bridge/callback_lock.h"
#include "ruzuvud/bridge/callbacks.h"
#include "ruzuvud/bridge/convert.h"

using rzv::locked_entry;

// The size constant fixes the array length: one entry too many fails to compile, while one too few
// leaves the last slot value-initialized without a compile error, so a new reader needs the
// constant raised with it. Positions count from 0, which makes the string reader entry 0 and the
// guid reader entry 10.
const rzv::CallbackEntry m_py_read_callbacks[RZV_READ_TABLE_SIZE] = {
    locked_entry<&fn_read_py_string>(),
    locked_entry<&fn_read_py_bool>(),
    locked_entry<&fn_read_py_vers_long>(),
    locked_entry<&fn_read_py_double>(),
    locked_entry<&fn_read_py_decimal>(),
    locked_entry<&fn_read_py_decimal_tuple>(),
    locked_entry<&fn_read_py_vers_datetime>(),
    locked_entry<&fn_read_py_vers_date>(),
    locked_entry<&fn_read_py_vers_time>(),
    locked_entry<&fn_read_py_datetimedelta>(),
    locked_entry<&fn_read_py_guid>(),
};

// The order here is not that of the read table: bool is entry 1 in both, but double is entry 3
// there and entry 6 here. The integer writers come in signed and unsigned pairs, long at 2 and 3,
// longlong at 4 and 5.
const rzv::CallbackEntry m_py_write_callbacks[RZV_WRITE_TABLE_SIZE] = {
    locked_entry<&fn_write_py_tpo>(),
    locked_entry<&fn_write_py_bool>(),
    locked_entry<&fn_write_py_long>(),
    locked_entry<&fn_write_py_ulong>(),
    locked_entry<&fn_write_py_longlong>(),
    locked_entry<&fn_write_py_ulonglong>(),
    locked_entry<&fn_write_py_double>(),
    locked_entry<&fn_write_py_decimal>(),
    locked_entry<&fn_write_py_date_time>(),
    locked_entry<&fn_write_py_date_time_offset>(),
    locked_entry<&fn_write_py_datetimedelta>(),
    locked_entry<&fn_write_py_timezone>(),
    locked_entry<&fn_write_py_guid>(),
    locked_entry<&fn_write_py_char>(),
};

// A table of one entry, kept apart from the write table, whose entry 0 is the different function
// fn_write_py_tpo.
const rzv::CallbackEntry m_py_tpo_api_callbacks[RZV_TPO_TABLE_SIZE] = {
    locked_entry<&fn_try_write_py_tpo>(),
};

// One entry drives the whole iteration, so its result has to tell an item, the end and a failure
// apart.
const rzv::CallbackEntry m_py_iter_callbacks[RZV_ITER_TABLE_SIZE] = {
    locked_entry<&fn_clbk_iter_next>(),
};

// The length and longlength forms sit side by side, at 0 and 1, 4 and 5, 8 and 9;
// fn_clbk_ucol_object_length at 7 has no such partner.
const rzv::CallbackEntry m_py_ucol_callbacks[RZV_UCOL_TABLE_SIZE] = {
    locked_entry<&fn_clbk_ucol_list_length>(),
    locked_entry<&fn_clbk_ucol_list_longlength>(),
    locked_entry<&fn_clbk_ucol_remove_at>(),
    locked_entry<&fn_clbk_ucol_clear>(),
    locked_entry<&fn_clbk_ucol_sequence_length>(),
    locked_entry<&fn_clbk_ucol_sequence_longlength>(),
    locked_entry<&fn_clbk_ucol_get_enumerator>(),
    locked_entry<&fn_clbk_ucol_object_length>(),
    locked_entry<&fn_clbk_ucol_create_fast_list>(),
    locked_entry<&fn_clbk_ucol_create_fast_longlist>(),
    locked_entry<&fn_clbk_ucol_get_unicode_bytes>(),
};

// Entries 0 to 6 work on single items; the three writers into CLR collections close the table at 8
// to 10.
const rzv::CallbackEntry m_py_olist_callbacks[RZV_OLIST_TABLE_SIZE] = {
    locked_entry<&fn_clbk_olist_get_item>(),
    locked_entry<&fn_clbk_olist_set_item>(),
    locked_entry<&fn_clbk_olist_add>(),
    locked_entry<&fn_clbk_olist_insert>(),
    locked_entry<&fn_clbk_olist_remove>(),
    locked_entry<&fn_clbk_olist_contains>(),
    locked_entry<&fn_clbk_olist_index_of>(),
    locked_entry<&fn_clbk_olist_set_fast_item>(),
    locked_entry<&fn_clbk_olist_write_clr_ilist>(),
    locked_entry<&fn_clbk_olist_write_clr_arrlist>(),
    locked_entry<&fn_clbk_olist_write_clr_array>(),
};

// Positions are not shared with the olist table: contains is entry 1 here and entry 5 there.
const rzv::CallbackEntry m_py_oseq_callbacks[RZV_OSEQ_TABLE_SIZE] = {
    locked_entry<&fn_clbk_oseq_get_item>(),
    locked_entry<&fn_clbk_oseq_contains>(),
    locked_entry<&fn_clbk_oseq_index_of>(),
};
