// The stand-in's CLR streams (System.IO.Stream and what derives from it).
//
// A stream object is a standin::Object whose runtime type derives from
// "System.IO.Stream" and whose `state` is a ClrStream.  Operations on a
// closed (or disposed) stream throw ObjectDisposedException; its Can*
// answers are false, as in the CLR.
#ifndef STANDIN_ASSEMBLY_STREAM_OBJECTS_H
#define STANDIN_ASSEMBLY_STREAM_OBJECTS_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "assembly.h"
#include "standin/streams.h"

namespace standin::assembly::streams {

using namespace standin::streams;

class ClrStream {
public:
    virtual ~ClrStream() = default;
    virtual bool can_read() const = 0;
    virtual bool can_seek() const = 0;
    virtual bool can_write() const = 0;
    virtual int64_t length() = 0;
    virtual int64_t position() = 0;
    virtual void close() = 0;
    virtual void flush() = 0;
    // At most count bytes into dest; 0 at the end.
    virtual int32_t read(uint8_t* dest, int32_t count) = 0;
    // The byte read, or -1 at the end.
    virtual int32_t read_byte();
    virtual int64_t seek(int64_t offset, int32_t origin) = 0;
    // The resulting length.
    virtual int64_t set_length(bool use_position, int64_t value) = 0;
    // All count bytes.
    virtual void write(const uint8_t* src, int32_t count) = 0;
    virtual void write_byte(uint8_t value);
    virtual void info(Info& out) const;

    bool closed = false;
};

[[noreturn]] void not_supported(const char* what);
[[noreturn]] void closed_stream();

// The stream of a handle; throws ClrException for other objects.  A
// disposed object counts as closed.
std::shared_ptr<ClrStream> stream_of(rzv_handle handle, ObjectRef* obj = nullptr);
// True when the object of the (non-null) handle is a stream.
bool is_stream(const Object& obj);
const TypeInfo& stream_type();

rzv_handle new_memory_stream(const void* data, int64_t length, int32_t flags, int32_t chunk);
rzv_handle new_file_stream(const char* path, const char* mode);
rzv_handle new_sink_stream();
// A stream over a Python file object driven through the raw I/O callbacks;
// `hold` keeps a reference to it (else it is borrowed for the call).
std::shared_ptr<ClrStream> new_py_stream(rzv_pyobj file, bool hold);
rzv_handle new_py_stream_object(rzv_pyobj file);

// The transfer log of SiApiStream's Read and Write.
extern std::atomic<bool> g_transfer_logging;
void log_transfer(char op, int32_t requested, int32_t returned);
void take_transfer_log(std::vector<Transfer>& out);
void set_transfer_logging(bool on);

}  // namespace standin::assembly::streams

#endif  // STANDIN_ASSEMBLY_STREAM_OBJECTS_H
