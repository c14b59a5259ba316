// The callback tables through which the CLR side drives Python file objects
// as streams and reads Python buffers.  Order and arity are part of the
// contract with the CLR side (ruzuvud/stream_abi.h).
#include "ruzuvud/bridge/callbacks.h"
#include "ruzuvud/bridge/streams.h"

void* const m_py_buffer_callbacks[RZV_BUFFER_TABLE_SIZE] = {
    reinterpret_cast<void*>(&fn_get_sizeof_py_byffer),
    reinterpret_cast<void*>(&fn_create_py_byffer),
    reinterpret_cast<void*>(&fn_read_py_buffer_view),
    reinterpret_cast<void*>(&fn_release_py_buffer),
};

void* const m_py_rawio_callbacks[RZV_RAWIO_TABLE_SIZE] = {
    reinterpret_cast<void*>(&fn_clbk_rawio_write),
    reinterpret_cast<void*>(&fn_clbk_rawio_write_byte),
    reinterpret_cast<void*>(&fn_clbk_rawio_read),
    reinterpret_cast<void*>(&fn_clbk_rawio_readbyte),
    reinterpret_cast<void*>(&fn_clbk_rawio_seek),
    reinterpret_cast<void*>(&fn_clbk_rawio_truncate),
    reinterpret_cast<void*>(&fn_clbk_rawio_flush),
    reinterpret_cast<void*>(&fn_clbk_rawio_close),
    reinterpret_cast<void*>(&fn_clbk_rawio_readable),
    reinterpret_cast<void*>(&fn_clbk_rawio_writable),
    reinterpret_cast<void*>(&fn_clbk_rawio_seekable),
    reinterpret_cast<void*>(&fn_clbk_rawio_tell),
    reinterpret_cast<void*>(&fn_clbk_rawio_length),
};
