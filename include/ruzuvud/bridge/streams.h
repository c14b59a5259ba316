// Streams across the boundary, both ways:
//   - `_StreamWrapper`: a CLR Stream used from Python as a binary file object,
//     through "Quarel.WrpGen.Interop.SiApiStream";
//   - the stream converter through which every Stream parameter passes (CLR
//     streams, and Python binary file objects that the CLR side then drives);
//   - the raw I/O callbacks with which the CLR side drives such a Python file
//     object, the buffer callbacks, and `_ShlBufferView`, the object through
//     which CLR memory is shown to a file object's readinto and write.
#ifndef RUZUVUD_BRIDGE_STREAMS_H
#define RUZUVUD_BRIDGE_STREAMS_H

#include <cstdint>
#include <string>

#include "ruzuvud/pycompat.h"
#include "ruzuvud/clr_abi.h"
#include "ruzuvud/bridge/interop.h"
#include "ruzuvud/bridge/records.h"
#include "ruzuvud/stream_abi.h"

// ---- the buffer view ------------------------------------------------------

// Memory of its own, exported through the buffer protocol for the length of
// one callback.  The CLR side's block is never exported: a read-only view
// holds a copy of it, and what a file object stores in a writable view is
// copied into the block by the callback once the method has returned.  An
// export that outlives the callback therefore keeps the view's own memory
// alive, never the CLR side's.
struct PyShlBufferView {
    PyObject_HEAD
    void* data;        // the exported memory; null once the callback is over
    int64_t length;    // bytes
    int32_t readonly;  // nonzero: the memory may only be read
    void* storage;        // owned (raw allocator), freed with the view; null for no bytes
    Py_ssize_t capacity;  // bytes of `storage`, at least `length`
};

extern PyTypeObject wrpPye_tyds_ShlBufferView;

// New `_ShlBufferView` of `length` bytes of its own (a new reference), or
// null with the allocation error pending: a read-only view holds a copy of
// the block at `data`; a writable one starts zeroed and leaves `data` alone.
PyObject* fn_create_shlbuffer_view(const void* data, Py_ssize_t length, int readonly);
// Copies the first `count` bytes (at most the view's length) of the view's
// memory to `dest`.
void fn_copy_from_shlbuffer_view(PyObject* view, void* dest, Py_ssize_t count);
// Ends the callback of the view and drops the caller's reference: a buffer
// request made on the view afterwards raises BufferError.  Buffers exported
// before keep the view's own memory alive; they reach nothing else.
void fn_invalidate_shlbuffer_view(PyObject* view);
// The buffer slot of `_ShlBufferView`.
int wrpPye_blpt_shl_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags);

// ---- the buffer table -------------------------------------------------------

// Size of the interpreter's buffer-view record (80).
int32_t fn_get_sizeof_py_byffer();
// Fills such a record with zero bytes; 0.
int32_t fn_create_py_byffer(void* record);
// Acquires a contiguous view of the object for the CLR side: 1, or 0 with
// BufferError set.
int32_t fn_read_py_buffer_view(PyObject* obj, Py_buffer* view, PyBytesArg* info);
// Releases a view acquired by fn_read_py_buffer_view.
void fn_release_py_buffer(Py_buffer* view);

// ---- the raw I/O callbacks (f: the Python file object, borrowed) -------------

extern "C" {
int32_t fn_clbk_rawio_write(PyObject* f, const void* data, int32_t count);
int32_t fn_clbk_rawio_write_byte(PyObject* f, int32_t value);
int32_t fn_clbk_rawio_read(PyObject* f, void* data, int32_t count);
int32_t fn_clbk_rawio_readbyte(PyObject* f);
int64_t fn_clbk_rawio_seek(PyObject* f, int64_t offset, int32_t whence);
int32_t fn_clbk_rawio_truncate(PyObject* f, int64_t size);
int32_t fn_clbk_rawio_flush(PyObject* f);
void fn_clbk_rawio_close(PyObject* f);
int32_t fn_clbk_rawio_readable(PyObject* f);
int32_t fn_clbk_rawio_writable(PyObject* f);
int32_t fn_clbk_rawio_seekable(PyObject* f);
int64_t fn_clbk_rawio_tell(PyObject* f);
int64_t fn_clbk_rawio_length(PyObject* f);
}

// ---- the stream wrapper -------------------------------------------------------

// Interop binding class of "Quarel.WrpGen.Interop.SiApiStream": the entry
// points in slot order (which is also their binding order), then the common
// ones.
class PyHost_ph_Stream {
    RZV_PH_COMMON_MEMBERS(PyHost_ph_Stream)
public:
    bool can_read(rzv_handle h) const { return (m_can_read(h) & 0xFF) != 0; }
    bool can_seek(rzv_handle h) const { return (m_can_seek(h) & 0xFF) != 0; }
    bool can_write(rzv_handle h) const { return (m_can_write(h) & 0xFF) != 0; }
    int64_t length(rzv_handle h) const { return m_length(h); }
    int64_t position(rzv_handle h) const { return m_position(h); }
    void close(rzv_handle h) const { m_close(h); }
    void flush(rzv_handle h) const { m_flush(h); }
    int32_t read(rzv_handle h, void* dest, int32_t count) const { return m_read(h, dest, count); }
    int64_t seek(rzv_handle h, int64_t offset, int32_t origin) const {
        return m_seek(h, offset, origin);
    }
    int64_t set_length(rzv_handle h, int32_t use_position, int64_t value) const {
        return m_set_length(h, use_position, value);
    }
    void write(rzv_handle h, const void* src, int32_t count) const { m_write(h, src, count); }
    int32_t btp_IsAssignable(rzv_handle h) const { return m_btp_IsAssignable(h); }
    int32_t btp_ReInterpretObj(rzv_handle h, rzv_handle* out) const {
        return m_btp_ReInterpretObj(h, out);
    }

private:
    rzv::Delegate<rzv_st_can_fn> m_can_read;
    rzv::Delegate<rzv_st_can_fn> m_can_seek;
    rzv::Delegate<rzv_st_can_fn> m_can_write;
    rzv::Delegate<rzv_st_long_fn> m_length;
    rzv::Delegate<rzv_st_long_fn> m_position;
    rzv::Delegate<rzv_st_void_fn> m_close;
    rzv::Delegate<rzv_st_void_fn> m_flush;
    rzv::Delegate<rzv_st_read_fn> m_read;
    rzv::Delegate<rzv_st_seek_fn> m_seek;
    rzv::Delegate<rzv_st_set_length_fn> m_set_length;
    rzv::Delegate<rzv_st_write_fn> m_write;
    rzv::Delegate<rzv_ip_is_assignable_handle_fn> m_btp_IsAssignable;
    rzv::Delegate<rzv_ip_type_of_fn> m_btp_TypeOf;
    rzv::Delegate<rzv_ip_cast_fn> m_btp_CastTo;
    rzv::Delegate<rzv_ip_reinterpret_fn> m_btp_ReInterpretObj;
    rzv::Delegate<rzv_ip_cast_fn> m_btp_CastAs;
    PyHostPhBinding m_binding;
};

// Instance of `_StreamWrapper`: the wrapper layout, then the closed flag.
struct PyShStreamObject {
    PyClrObject base;
    int32_t closed;  // 0 while open, 1 once close or __exit__ ran
};

extern PyTypeObject wrpPye_tyds_StreamWrapper;

// Clears the fields that `_StreamWrapper` adds to the wrapper layout.
void wrpPye_init_fields_stream(PyShStreamObject* self);

// Validity query of the stream kind: true, with `message` replaced by the
// binding error, when the kind cannot be used.  Raises nothing.
bool wrpPye_bltp_stream_is_not_valid(std::string& message);

// The stream converter ("O&"): None, a `_StreamWrapper`, another CLR stream,
// or a Python raw or buffered binary file object or "BytesAsStream" of
// quarel.baselib (kind 2, borrowed).  1, or 0 with an exception set.  The
// classes of the file objects are imported and tested on every call, one at
// a time, so that what Python code changes in them or in their modules is
// seen at the next call.
int wrpPye_conv_py_to_clr_stream(PyObject* obj, VariantArg* out);
// The converter's reading without its refusal: 1 when it takes `obj`, 0 when
// it refuses it as no stream (no exception is set), -1 with the error of a
// failing import, instance test or CLR query.
int wrpPye_stream_take(PyObject* obj, VariantArg* out);
// The converter's file-object tests alone: imports each class of the file
// objects in turn and tests `obj` against it, holding the class while it is
// tested; 1 at the first match, 0 when none matches, -1 with the import's or
// the test's error.
int wrpPye_stream_is_file_object(PyObject* obj);
// The text of the converter's refusal of an object of the type named
// `type_name` (its tp_name): a new str, or null with the allocation error
// set.
PyObject* wrpPye_stream_refusal_text(const char* type_name);

// A Stream result: None for a null result, the Python file object itself
// for kind 2 (a new reference), else a wrapper of the type registered for
// the runtime type, `_StreamWrapper` when none is.  Takes ownership of the
// CLR handle.  New reference, or null with an exception set.
PyObject* wrpPye_conv_clr_to_py_stream(const PyCollectionArg& result);

#endif  // RUZUVUD_BRIDGE_STREAMS_H
