// The Python file objects of the stand-in's image road (image_road.h):
// every read and write of one goes through the stream object over it
// (assembly/stream_objects.h), the one the stream-control classes use too,
// which drives the module's raw I/O callbacks on the stand-in and is the
// C# side's System.IO.Stream over the file on the real runtime.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "standin/clr.h"

#include "../assembly/stream_objects.h"
#include "image_road.h"

namespace standin::road {

using gen::Value;

namespace {

using ClrStream = standin::assembly::streams::ClrStream;

// The stream over `file`, borrowed for the call.
std::shared_ptr<ClrStream> stream_of(void* file) {
    return standin::assembly::streams::new_py_stream(static_cast<rzv_pyobj>(file), false);
}

// What a stream that can seek holds from where it now stands, beyond the
// `held` bytes already read; -1 for one that cannot seek or is closed.
int64_t bytes_left(ClrStream& stream, std::size_t held) {
    int64_t length;
    try {
        length = stream.length();
    } catch (const ClrException& e) {
        if (e.type_name() == "System.NotSupportedException" ||
            e.type_name() == "System.ObjectDisposedException") {
            return -1;
        }
        throw;
    }
    const int64_t at = stream.position();
    return std::max<int64_t>(length - at, 0) + static_cast<int64_t>(held);
}

// The bytes `wanted` asks for; a stream that holds more than the road
// reads is refused, or `*too_large_out` set when given.
Bytes read_wanted_of(ClrStream& stream, const Wanted& wanted, bool* too_large_out = nullptr) {
    bool over = false;
    Bytes data = read_wanted(
        wanted,
        [&](uint8_t* to, std::size_t count) {
            return static_cast<std::size_t>(
                stream.read(to, static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX))));
        },
        [&](std::size_t held) { return bytes_left(stream, held); }, &over);
    if (too_large_out != nullptr) {
        *too_large_out = over;
    } else if (over) {
        too_large("the stream");
    }
    return data;
}

}  // namespace

Bytes read_python(void* file, std::size_t limit) {
    auto stream = stream_of(file);
    Bytes data;
    unsigned char buf[65536];
    for (;;) {
        const int32_t n = stream->read(buf, static_cast<int32_t>(sizeof buf));
        if (n == 0) {
            return data;
        }
        if (data.size() + static_cast<std::size_t>(n) > limit) {
            too_large("the stream");
        }
        data.insert(data.end(), buf, buf + n);
    }
}

Bytes read_python(void* file, const Wanted& wanted, bool* too_large_out) {
    return read_wanted_of(*stream_of(file), wanted, too_large_out);
}

void write_python(void* file, const Bytes& data) {
    auto stream = stream_of(file);
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t n = std::min<std::size_t>(data.size() - done, 1 << 20);
        try {
            stream->write(data.data() + done, static_cast<int32_t>(n));
        } catch (const ClrException& e) {
            // the road's own words for a file that takes nothing
            if (e.type_name() == "System.IO.IOException" &&
                e.message() == "the Python file object accepted no bytes") {
                throw ClrException("System.IO.IOException", "the file object accepted no bytes");
            }
            throw;
        }
        done += n;
    }
}

Bytes read_source(const Value& source, const Wanted& wanted) {
    if (source.kind == Value::STRING) {
        return read_path(source, wanted);
    }
    if (source.kind == Value::PYTHON && source.py_kind == HK_PYOBJECT) {
        return read_python(source.py, wanted);
    }
    if (source.kind == Value::NONE) {
        null_argument();
    }
    not_supported("the source is neither a path nor a Python file object");
}

Bytes peek_source(const Value& source, const Wanted& wanted, bool* too_large_out) {
    if (source.kind != Value::PYTHON || source.py_kind != HK_PYOBJECT) {
        return read_source(source, wanted);
    }
    // a stream that cannot seek (a pipe, a socket) is read as a load reads
    // it, and left just after the bytes read
    auto stream = stream_of(source.py);
    if (!stream->can_seek()) {
        return read_wanted_of(*stream, wanted, too_large_out);
    }
    const int64_t at = stream->position();
    Bytes data = read_wanted_of(*stream, wanted, too_large_out);
    stream->seek(at, 0);
    return data;
}

}  // namespace standin::road
