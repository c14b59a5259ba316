// The callback tables through which the CLR side reads and builds Python
// values and walks Python lists, sequences, iterators and collections.
#include "ruzuvud/bridge/callbacks.h"

void* const m_py_read_callbacks[RZV_READ_TABLE_SIZE] = {};
void* const m_py_write_callbacks[RZV_WRITE_TABLE_SIZE] = {};
void* const m_py_tpo_api_callbacks[RZV_TPO_TABLE_SIZE] = {};
void* const m_py_iter_callbacks[RZV_ITER_TABLE_SIZE] = {};
void* const m_py_ucol_callbacks[RZV_UCOL_TABLE_SIZE] = {};
void* const m_py_olist_callbacks[RZV_OLIST_TABLE_SIZE] = {};
void* const m_py_oseq_callbacks[RZV_OSEQ_TABLE_SIZE] = {};
