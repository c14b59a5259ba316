// "Quarel.Standin.StreamControl": the test class through which the
// test-control module makes stand-in streams and has the CLR side use them,
// Python file objects among them (see standin/streams.h).
#include <memory>

#include "ruzuvud/stream_abi.h"
#include "stream_objects.h"

namespace standin::assembly::streams {
namespace {

// Writes the bytes of a Python bytes-like object, read in place through the
// buffer callbacks as the CLR side reads byte-array arguments.
void write_python_bytes(ClrStream& stream, rzv_pyobj data) {
    const auto size_of = static_callback<rzv_buffer_sizeof_fn>(RZV_TBL_BUFFER, RZV_BUFFER_SIZEOF);
    const auto create = static_callback<rzv_buffer_create_fn>(RZV_TBL_BUFFER, RZV_BUFFER_CREATE);
    const auto read = static_callback<rzv_buffer_read_fn>(RZV_TBL_BUFFER, RZV_BUFFER_READ);
    const auto release = static_callback<rzv_buffer_release_fn>(RZV_TBL_BUFFER, RZV_BUFFER_RELEASE);
    const int32_t size = size_of();
    auto record = std::make_unique<uint64_t[]>(static_cast<size_t>(size + 7) / 8);
    create(record.get());
    PyBytesArg info{0, -1, nullptr};
    if (read(data, record.get(), &info) != 1) {
        if (info.acquired) {
            release(record.get());
        }
        rethrow_python_error();
    }
    try {
        stream.write(static_cast<const uint8_t*>(info.data), info.length);
    } catch (...) {
        release(record.get());
        throw;
    }
    release(record.get());
}

OpResult run_op(ClrStream& stream, const Op& op) {
    OpResult r;
    const std::string& n = op.name;
    auto set_int = [&r](int64_t v) {
        r.kind = OpResult::k_int;
        r.value = v;
    };
    auto set_bool = [&r](bool v) {
        r.kind = OpResult::k_bool;
        r.value = v ? 1 : 0;
    };
    if (n == "read") {
        if (op.a < 0 || op.a > INT32_MAX) {
            throw ClrException("System.ArgumentOutOfRangeException", "bad count");
        }
        r.bytes.resize(static_cast<size_t>(op.a));
        const int32_t got = stream.read(r.bytes.data(), static_cast<int32_t>(op.a));
        r.bytes.resize(static_cast<size_t>(got));
        r.kind = OpResult::k_bytes;
    } else if (n == "read_to_end") {
        uint8_t block[4096];
        int32_t got;
        while ((got = stream.read(block, sizeof block)) > 0) {
            r.bytes.insert(r.bytes.end(), block, block + got);
        }
        r.kind = OpResult::k_bytes;
    } else if (n == "readbyte") {
        set_int(stream.read_byte());
    } else if (n == "write") {
        write_python_bytes(stream, op.data);
    } else if (n == "writebyte") {
        stream.write_byte(static_cast<uint8_t>(op.a));
    } else if (n == "seek") {
        set_int(stream.seek(op.a, static_cast<int32_t>(op.b)));
    } else if (n == "tell" || n == "position") {
        set_int(stream.position());
    } else if (n == "length") {
        set_int(stream.length());
    } else if (n == "truncate") {
        set_int(stream.set_length(false, op.a));
    } else if (n == "flush") {
        stream.flush();
    } else if (n == "close") {
        stream.close();
    } else if (n == "readable") {
        set_bool(stream.can_read());
    } else if (n == "writable") {
        set_bool(stream.can_write());
    } else if (n == "seekable") {
        set_bool(stream.can_seek());
    } else {
        throw ClrException("System.ArgumentException", "unknown stream operation '" + n + "'");
    }
    return r;
}

// Runs every operation; a CLR exception becomes that operation's result.
void run_all(ClrStream& stream, const std::vector<Op>& ops, std::vector<OpResult>& results) {
    results.clear();
    for (const Op& op : ops) {
        try {
            results.push_back(run_op(stream, op));
        } catch (const ClrException& e) {
            OpResult r;
            r.kind = OpResult::k_error;
            r.error = e.type_name() + ": " + e.message();
            results.push_back(std::move(r));
        }
    }
}

rzv_pyobj python_file_of(const VariantArg* file) {
    if (file == nullptr || file->kind != HK_PYOBJECT || file->value == nullptr) {
        throw ClrException("System.ArgumentException", "a Python file object record (kind 2) is expected");
    }
    return file->value;
}

rzv_handle new_memory(const void* data, int64_t length, int32_t flags, int32_t chunk) {
    return new_memory_stream(data, length, flags, chunk);
}

rzv_handle new_file(const char* path, const char* mode) {
    return new_file_stream(path, mode);
}

rzv_handle new_sink() {
    return new_sink_stream();
}

rzv_handle hold_py_stream(const VariantArg* file) {
    return new_py_stream_object(python_file_of(file));
}

void run_ops(rzv_handle h, const std::vector<Op>* ops, std::vector<OpResult>* results) {
    run_all(*stream_of(h), *ops, *results);
}

void run_py_ops(const VariantArg* file, const std::vector<Op>* ops,
                std::vector<OpResult>* results) {
    auto stream = new_py_stream(python_file_of(file), false);
    run_all(*stream, *ops, *results);
}

// The stream of a Stream argument: a handle's, or one over a Python file.
std::shared_ptr<ClrStream> stream_arg(const VariantArg* arg) {
    if (arg != nullptr && arg->kind == HK_REFOBJ) {
        return stream_of(static_cast<rzv_handle>(arg->value));
    }
    return new_py_stream(python_file_of(arg), false);
}

// As Stream.CopyTo: one buffer of `chunk` bytes, read into and written out
// again until the source is at its end.
int64_t copy_stream(const VariantArg* source, const VariantArg* target, int32_t chunk) {
    if (chunk <= 0) {
        throw ClrException("System.ArgumentOutOfRangeException",
                           "Positive number required. (Parameter 'bufferSize')");
    }
    auto from = stream_arg(source);
    auto to = stream_arg(target);
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    int64_t total = 0;
    int32_t n;
    while ((n = from->read(buffer.data(), chunk)) > 0) {
        to->write(buffer.data(), n);
        total += n;
    }
    return total;
}

void info(rzv_handle h, Info* out) {
    ObjectRef obj;
    auto stream = stream_of(h, &obj);
    *out = Info();
    out->type_name = obj->type->name;
    out->closed = stream->closed;
    stream->info(*out);
}

void transfer_log(std::vector<Transfer>* out) {
    take_transfer_log(*out);
}

void transfer_logging(int32_t on) {
    set_transfer_logging(on != 0);
}

const ClassRegistration k_stream_control{
    k_name,
    k_control_class,
    {
        method<&new_memory>("NewMemoryStream"),
        method<&new_file>("NewFileStream"),
        method<&new_sink>("NewSinkStream"),
        method<&hold_py_stream>("HoldPyStream"),
        method<&run_ops>("RunOps"),
        method<&run_py_ops>("RunPyOps"),
        method<&info>("Info"),
        method<&copy_stream, -1>("Copy"),
        method<&transfer_log>("TransferLog"),
        method<&transfer_logging>("SetTransferLogging"),
    }};

}  // namespace
}  // namespace standin::assembly::streams
