// The callback tables through which the CLR side drives Python file objects
// as streams and reads Python buffers.  Order and arity are part of the
// contract with the CLR side (ruzuvud/stream_abi.h).  Every entry takes the
// interpreter lock when its thread lacks it.
#include "ruzuvud/bridge/callback_lock.h"
#include "ruzuvud/bridge/callbacks.h"
#include "ruzuvud/bridge/streams.h"

const rzv::CallbackEntry m_py_buffer_callbacks[RZV_BUFFER_TABLE_SIZE] = {
    rzv::locked_entry<&fn_get_sizeof_py_byffer>(),
    rzv::locked_entry<&fn_create_py_byffer>(),
    rzv::locked_entry<&fn_read_py_buffer_view>(),
    rzv::locked_entry<&fn_release_py_buffer>(),
};

const rzv::CallbackEntry m_py_rawio_callbacks[RZV_RAWIO_TABLE_SIZE] = {
    rzv::locked_entry<&fn_clbk_rawio_write>(),
    rzv::locked_entry<&fn_clbk_rawio_write_byte>(),
    rzv::locked_entry<&fn_clbk_rawio_read>(),
    rzv::locked_entry<&fn_clbk_rawio_readbyte>(),
    rzv::locked_entry<&fn_clbk_rawio_seek>(),
    rzv::locked_entry<&fn_clbk_rawio_truncate>(),
    rzv::locked_entry<&fn_clbk_rawio_flush>(),
    rzv::locked_entry<&fn_clbk_rawio_close>(),
    rzv::locked_entry<&fn_clbk_rawio_readable>(),
    rzv::locked_entry<&fn_clbk_rawio_writable>(),
    rzv::locked_entry<&fn_clbk_rawio_seekable>(),
    rzv::locked_entry<&fn_clbk_rawio_tell>(),
    rzv::locked_entry<&fn_clbk_rawio_length>(),
};
