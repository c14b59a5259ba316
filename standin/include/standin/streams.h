// Stand-in CLR streams: the private contract between the stand-in wrapper
// assembly (which implements the streams, the interop class
// "Quarel.WrpGen.Interop.SiApiStream" and the test class below) and the
// test-control module (which reaches them through delegates).
//
// Test class "Quarel.Standin.StreamControl" of the wrapper assembly, static
// methods (signatures below):
//   "NewMemoryStream"    a System.IO.MemoryStream with the bytes, flags and
//                        read chunk limit (0: none) -> new handle
//   "NewFileStream"      a System.IO.FileStream over a file opened with an
//                        fopen-like mode ("r", "r+", "w", "w+") -> new handle
//   "NewSinkStream"      a write-only, unseekable stream that keeps only the
//                        count and the byte sum of what it was given
//   "HoldPyStream"       a CLR stream over the Python file object of a kind-2
//                        record that keeps it referenced (object table) until
//                        the CLR object is released -> new handle
//   "RunOps"             runs operations on the stream of a handle
//   "RunPyOps"           the same on a Python file object passed as a kind-2
//                        record, borrowed for the call (as a Stream parameter)
//   "Info"               what a stand-in stream holds
//   "TransferLog"        the "Read"/"Write" calls of SiApiStream seen while
//                        logging was on; "SetTransferLogging" turns it on
//                        (clearing the log) or off
#ifndef STANDIN_STREAMS_H
#define STANDIN_STREAMS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ruzuvud/clr_abi.h"

namespace standin::streams {

constexpr const char k_control_class[] = "Quarel.Standin.StreamControl";

enum StreamFlags : int32_t {
    k_readable = 1,
    k_writable = 2,
    k_seekable = 4,
};

// One operation on a stream.  `data` (for "write") is a Python bytes-like
// object, borrowed, that the CLR side reads through the buffer callbacks.
//   read n | read_to_end | readbyte | write data | writebyte v | seek off whence
//   | tell | position | length | truncate n | flush | close | readable
//   | writable | seekable
struct Op {
    std::string name;
    int64_t a = 0;
    int64_t b = 0;
    rzv_pyobj data = nullptr;
};

struct OpResult {
    enum Kind { k_none, k_int, k_bool, k_bytes, k_error } kind = k_none;
    int64_t value = 0;
    std::vector<uint8_t> bytes;
    std::string error;  // the CLR exception's type name and message
};

struct Info {
    std::string type_name;
    bool closed = false;
    bool is_memory = false;
    std::vector<uint8_t> contents;  // memory streams
    int64_t position = 0;           // memory streams
    bool is_sink = false;
    uint64_t count = 0;             // sink streams
    uint64_t sum = 0;               // sink streams: sum of the bytes, modulo 2^64
    std::string clr_class;          // streams of the C# side: the CLR class of the stream
};

struct Transfer {
    char op;            // 'R' (Read) or 'W' (Write)
    int32_t requested;  // the count passed
    int32_t returned;   // Read: the count stored; Write: the count passed
};

typedef rzv_handle (*NewMemoryStreamFn)(const void* data, int64_t length, int32_t flags,
                                        int32_t chunk);
typedef rzv_handle (*NewFileStreamFn)(const char* path, const char* mode);
typedef rzv_handle (*NewSinkStreamFn)();
typedef rzv_handle (*HoldPyStreamFn)(const VariantArg* file);
typedef void (*RunOpsFn)(rzv_handle stream, const std::vector<Op>* ops,
                         std::vector<OpResult>* results);
typedef void (*RunPyOpsFn)(const VariantArg* file, const std::vector<Op>* ops,
                           std::vector<OpResult>* results);
typedef void (*InfoFn)(rzv_handle stream, Info* out);
// Stream.CopyTo(target, chunk): source and target are a stream handle (kind
// 0) or a Python file object (kind 2, borrowed); the bytes copied.
typedef int64_t (*CopyFn)(const VariantArg* source, const VariantArg* target, int32_t chunk);
typedef void (*TransferLogFn)(std::vector<Transfer>* out);
typedef void (*SetTransferLoggingFn)(int32_t on);

}  // namespace standin::streams

#endif  // STANDIN_STREAMS_H
