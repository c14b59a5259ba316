// The callback tables through which the CLR side drives Python file objects
// as streams and reads Python buffers.
#include "ruzuvud/bridge/callbacks.h"

void* const m_py_buffer_callbacks[RZV_BUFFER_TABLE_SIZE] = {};
void* const m_py_rawio_callbacks[RZV_RAWIO_TABLE_SIZE] = {};
