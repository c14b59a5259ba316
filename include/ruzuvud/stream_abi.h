/*
 * The native contract of streams across the boundary:
 *   - the static methods of the CLR interop class
 *     "Quarel.WrpGen.Interop.SiApiStream" (besides the common entry points
 *     of ruzuvud/interop_abi.h), as the module binds them and the CLR side
 *     implements them;
 *   - the raw I/O callback table (13 entries) through which the CLR side
 *     drives a Python file object passed for a Stream parameter (VariantArg
 *     kind 2), and the buffer callback table (4 entries).
 *
 * Raw I/O callbacks take the Python file object as a borrowed pointer; a
 * failure result leaves a Python exception pending for the CLR side to
 * collect with the catch-and-clear callback.
 */
#ifndef RUZUVUD_STREAM_ABI_H
#define RUZUVUD_STREAM_ABI_H

#include "ruzuvud/clr_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest count of one "Read" or "Write" call. */
#define RZV_STREAM_MAX_CHUNK 2147483647

/* ---- "Quarel.WrpGen.Interop.SiApiStream" --------------------------------- */

/* "CanRead", "CanSeek", "CanWrite": the low byte is the answer. */
typedef int32_t (*rzv_st_can_fn)(rzv_handle handle);
/* "Length", "Position". */
typedef int64_t (*rzv_st_long_fn)(rzv_handle handle);
/* "Close", "Flush". */
typedef void (*rzv_st_void_fn)(rzv_handle handle);
/* "Read": bytes stored at dest (at most count); 0 at the end. */
typedef int32_t (*rzv_st_read_fn)(rzv_handle handle, void* dest, int32_t count);
/* "Seek": origin 0 beginning, 1 current, 2 end; the new position. */
typedef int64_t (*rzv_st_seek_fn)(rzv_handle handle, int64_t offset, int32_t origin);
/* "SetLength": use_position 1 truncates at the current position, 0 at
 * value; the resulting length. */
typedef int64_t (*rzv_st_set_length_fn)(rzv_handle handle, int32_t use_position, int64_t value);
/* "Write": all count bytes of src. */
typedef void (*rzv_st_write_fn)(rzv_handle handle, const void* src, int32_t count);

/* ---- raw I/O callback table, in this order -------------------------------- */

enum RawIoIndex {
    RZV_RAWIO_WRITE = 0,      /* f, data, count -> count written (None: 0); -1 */
    RZV_RAWIO_WRITE_BYTE = 1, /* f, value (low 8 bits) -> as write */
    RZV_RAWIO_READ = 2,       /* f, dest, count -> count read, 0 at the end; -1 */
    RZV_RAWIO_READ_BYTE = 3,  /* f -> 0..255; -1 at the end; -2 failure */
    RZV_RAWIO_SEEK = 4,       /* f, offset, whence -> new position; -1 */
    RZV_RAWIO_TRUNCATE = 5,   /* f, size -> 0; -1 */
    RZV_RAWIO_FLUSH = 6,      /* f -> 0; -1 */
    RZV_RAWIO_CLOSE = 7,      /* f -> nothing; never leaves an exception */
    RZV_RAWIO_READABLE = 8,   /* f -> 1 or 0 (0 when closed); -1 */
    RZV_RAWIO_WRITABLE = 9,
    RZV_RAWIO_SEEKABLE = 10,
    RZV_RAWIO_TELL = 11,      /* f -> position; -1 */
    RZV_RAWIO_LENGTH = 12     /* f -> length; -1 failure; -2 not seekable; -3 closed */
};

typedef int32_t (*rzv_rawio_write_fn)(rzv_pyobj f, const void* data, int32_t count);
typedef int32_t (*rzv_rawio_write_byte_fn)(rzv_pyobj f, int32_t value);
typedef int32_t (*rzv_rawio_read_fn)(rzv_pyobj f, void* dest, int32_t count);
typedef int32_t (*rzv_rawio_read_byte_fn)(rzv_pyobj f);
typedef int64_t (*rzv_rawio_seek_fn)(rzv_pyobj f, int64_t offset, int32_t whence);
typedef int32_t (*rzv_rawio_truncate_fn)(rzv_pyobj f, int64_t size);
typedef int32_t (*rzv_rawio_status_fn)(rzv_pyobj f);   /* flush, readable, writable, seekable */
typedef void (*rzv_rawio_close_fn)(rzv_pyobj f);
typedef int64_t (*rzv_rawio_long_fn)(rzv_pyobj f);     /* tell, length */

/* ---- buffer callback table, in this order ---------------------------------- */

enum BufferIndex {
    RZV_BUFFER_SIZEOF = 0,   /* () -> size of the buffer-view record (80) */
    RZV_BUFFER_CREATE = 1,   /* record -> 0, the record zeroed */
    RZV_BUFFER_READ = 2,     /* obj, record, PyBytesArg* -> 1, or 0 with BufferError */
    RZV_BUFFER_RELEASE = 3   /* record -> nothing */
};

typedef int32_t (*rzv_buffer_sizeof_fn)(void);
typedef int32_t (*rzv_buffer_create_fn)(void* record);
typedef int32_t (*rzv_buffer_read_fn)(rzv_pyobj obj, void* record, PyBytesArg* info);
typedef void (*rzv_buffer_release_fn)(void* record);

#ifdef __cplusplus
}
#endif

#endif /* RUZUVUD_STREAM_ABI_H */
