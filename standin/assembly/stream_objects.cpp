// The stand-in's CLR streams: System.IO.MemoryStream, System.IO.FileStream,
// a counting sink, and the stream over a Python file object that the CLR
// side drives through the raw I/O callbacks the module handed over.
#include "stream_objects.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ruzuvud/stream_abi.h"
#include "standin/managed.h"

namespace standin::assembly::streams {

// ---- types ------------------------------------------------------------------------

namespace {

struct StreamTypes {
    const TypeInfo& stream = define_type("System.IO.Stream");
    const TypeInfo& memory = define_type("System.IO.MemoryStream", false, "System.IO.Stream");
    const TypeInfo& file = define_type("System.IO.FileStream", false, "System.IO.Stream");
    const TypeInfo& sink = define_type("Quarel.Standin.SinkStream", false, "System.IO.Stream");
    const TypeInfo& python =
        define_type("Quarel.Standin.PythonFileStream", false, "System.IO.Stream");
};

const StreamTypes& types() {
    static const StreamTypes t;
    return t;
}

rzv_handle new_stream_object(const TypeInfo& type, std::shared_ptr<ClrStream> stream) {
    ObjectRef obj = new_object(type);
    obj->state = std::move(stream);
    return new_handle(std::move(obj));
}

[[noreturn]] void io_error(const std::string& what) {
    throw ClrException("System.IO.IOException", what);
}

[[noreturn]] void argument_out_of_range(const char* name, const char* what) {
    throw ClrException("System.ArgumentOutOfRangeException", std::string(what) + " (Parameter '" +
                                                                 name + "')");
}

int64_t seek_target(int64_t offset, int32_t origin, int64_t position, int64_t length) {
    int64_t base;
    switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = position;
            break;
        case 2:
            base = length;
            break;
        default:
            argument_out_of_range("origin", "Invalid seek origin.");
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        io_error("An attempt was made to move the position before the beginning of the stream.");
    }
    return base + offset;
}

}  // namespace

const TypeInfo& stream_type() {
    return types().stream;
}

void not_supported(const char* what) {
    throw ClrException("System.NotSupportedException", what);
}

void closed_stream() {
    throw ClrException("System.ObjectDisposedException", "Cannot access a closed Stream.");
}

int32_t ClrStream::read_byte() {
    uint8_t b = 0;
    return read(&b, 1) == 0 ? -1 : b;
}

void ClrStream::write_byte(uint8_t value) {
    write(&value, 1);
}

void ClrStream::info(Info&) const {}

bool is_stream(const Object& obj) {
    return derives_from(*obj.type, types().stream);
}

std::shared_ptr<ClrStream> stream_of(rzv_handle handle, ObjectRef* out) {
    ObjectRef obj = object_of(handle);
    if (!is_stream(*obj) || !obj->state) {
        throw ClrException("System.InvalidCastException", "Unable to cast object of type '" +
                                                              obj->type->name +
                                                              "' to type 'System.IO.Stream'.");
    }
    auto stream = std::static_pointer_cast<ClrStream>(obj->state);
    if (obj->disposed) {
        stream->closed = true;
    }
    if (out != nullptr) {
        *out = std::move(obj);
    }
    return stream;
}

// ---- System.IO.MemoryStream ------------------------------------------------------

namespace {

class MemoryStream : public ClrStream {
public:
    MemoryStream(const void* data, int64_t length, int32_t flags, int32_t chunk)
        : m_flags(flags), m_chunk(chunk) {
        if (length > 0) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            m_data.assign(p, p + length);
        }
    }
    bool can_read() const override { return !closed && (m_flags & k_readable); }
    bool can_seek() const override { return !closed && (m_flags & k_seekable); }
    bool can_write() const override { return !closed && (m_flags & k_writable); }
    int64_t length() override {
        check_seek();
        return static_cast<int64_t>(m_data.size());
    }
    int64_t position() override {
        check_open();
        return m_position;
    }
    void close() override { closed = true; }
    void flush() override { check_open(); }
    int32_t read(uint8_t* dest, int32_t count) override {
        check_open();
        if (!(m_flags & k_readable)) {
            not_supported("Stream does not support reading.");
        }
        if (count < 0) {
            argument_out_of_range("count", "Non-negative number required.");
        }
        const int64_t size = static_cast<int64_t>(m_data.size());
        int64_t n = m_position >= size ? 0 : size - m_position;
        if (n > count) {
            n = count;
        }
        if (m_chunk > 0 && n > m_chunk) {
            n = m_chunk;
        }
        if (n > 0) {
            std::memcpy(dest, m_data.data() + m_position, static_cast<size_t>(n));
            m_position += n;
        }
        return static_cast<int32_t>(n);
    }
    int64_t seek(int64_t offset, int32_t origin) override {
        check_seek();
        m_position = seek_target(offset, origin, m_position, static_cast<int64_t>(m_data.size()));
        return m_position;
    }
    int64_t set_length(bool use_position, int64_t value) override {
        check_seek();
        if (!(m_flags & k_writable)) {
            not_supported("Stream does not support writing.");
        }
        const int64_t length = use_position ? m_position : value;
        if (length < 0) {
            argument_out_of_range("value", "Non-negative number required.");
        }
        m_data.resize(static_cast<size_t>(length));
        if (m_position > length) {
            m_position = length;
        }
        return length;
    }
    void write(const uint8_t* src, int32_t count) override {
        check_open();
        if (!(m_flags & k_writable)) {
            not_supported("Stream does not support writing.");
        }
        if (count < 0) {
            argument_out_of_range("count", "Non-negative number required.");
        }
        const size_t end = static_cast<size_t>(m_position) + static_cast<size_t>(count);
        if (end > m_data.size()) {
            m_data.resize(end);
        }
        if (count > 0) {
            std::memcpy(m_data.data() + m_position, src, static_cast<size_t>(count));
        }
        m_position = static_cast<int64_t>(end);
    }
    void info(Info& out) const override {
        out.is_memory = true;
        out.contents = m_data;
        out.position = m_position;
    }

private:
    void check_open() const {
        if (closed) {
            closed_stream();
        }
    }
    void check_seek() const {
        check_open();
        if (!(m_flags & k_seekable)) {
            not_supported("Stream does not support seeking.");
        }
    }

    std::vector<uint8_t> m_data;
    int64_t m_position = 0;
    int32_t m_flags;
    int32_t m_chunk;
};

// ---- System.IO.FileStream ----------------------------------------------------------

class FileStream : public ClrStream {
public:
    FileStream(const char* path, const char* mode) {
        const std::string m = mode != nullptr ? mode : "r";
        int flags;
        if (m == "r") {
            flags = O_RDONLY;
            m_read = true;
        } else if (m == "r+") {
            flags = O_RDWR;
            m_read = m_write = true;
        } else if (m == "w") {
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            m_write = true;
        } else if (m == "w+") {
            flags = O_RDWR | O_CREAT | O_TRUNC;
            m_read = m_write = true;
        } else {
            throw ClrException("System.ArgumentException", "unknown file mode '" + m + "'");
        }
        m_fd = ::open(path, flags | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            throw ClrException(errno == ENOENT ? "System.IO.FileNotFoundException"
                                               : "System.IO.IOException",
                               std::string("Could not open '") + path + "': " +
                                   std::strerror(errno));
        }
    }
    ~FileStream() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool can_read() const override { return !closed && m_read; }
    bool can_seek() const override { return !closed; }
    bool can_write() const override { return !closed && m_write; }
    int64_t length() override {
        check_open();
        struct stat st;
        if (::fstat(m_fd, &st) != 0) {
            fail("fstat");
        }
        return static_cast<int64_t>(st.st_size);
    }
    int64_t position() override {
        check_open();
        const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
        if (pos < 0) {
            fail("lseek");
        }
        return static_cast<int64_t>(pos);
    }
    void close() override {
        if (!closed) {
            closed = true;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    void flush() override { check_open(); }
    int32_t read(uint8_t* dest, int32_t count) override {
        check_open();
        if (!m_read) {
            not_supported("Stream does not support reading.");
        }
        if (count < 0) {
            argument_out_of_range("count", "Non-negative number required.");
        }
        // Fills the request up to the end of the file (one read(2) stops
        // short of 2^31 - 1 bytes).
        int32_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(m_fd, dest + done, static_cast<size_t>(count - done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("read");
            }
            if (n == 0) {
                break;
            }
            done += static_cast<int32_t>(n);
        }
        return done;
    }
    int64_t seek(int64_t offset, int32_t origin) override {
        check_open();
        const int64_t target = seek_target(offset, origin, position(), length());
        if (::lseek(m_fd, static_cast<off_t>(target), SEEK_SET) < 0) {
            fail("lseek");
        }
        return target;
    }
    int64_t set_length(bool use_position, int64_t value) override {
        check_open();
        if (!m_write) {
            not_supported("Stream does not support writing.");
        }
        const int64_t length = use_position ? position() : value;
        if (length < 0) {
            argument_out_of_range("value", "Non-negative number required.");
        }
        if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
            fail("ftruncate");
        }
        return length;
    }
    void write(const uint8_t* src, int32_t count) override {
        check_open();
        if (!m_write) {
            not_supported("Stream does not support writing.");
        }
        if (count < 0) {
            argument_out_of_range("count", "Non-negative number required.");
        }
        size_t left = static_cast<size_t>(count);
        while (left > 0) {
            const ssize_t n = ::write(m_fd, src, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("write");
            }
            src += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    void check_open() const {
        if (closed) {
            closed_stream();
        }
    }
    [[noreturn]] void fail(const char* call) const {
        io_error(std::string(call) + " failed: " + std::strerror(errno));
    }

    int m_fd = -1;
    bool m_read = false;
    bool m_write = false;
};

// ---- the sink ------------------------------------------------------------------------

class SinkStream : public ClrStream {
public:
    bool can_read() const override { return false; }
    bool can_seek() const override { return false; }
    bool can_write() const override { return !closed; }
    int64_t length() override { not_supported("Stream does not support seeking."); }
    int64_t position() override {
        check_open();
        return static_cast<int64_t>(m_count);
    }
    void close() override { closed = true; }
    void flush() override { check_open(); }
    int32_t read(uint8_t*, int32_t) override { not_supported("Stream does not support reading."); }
    int64_t seek(int64_t, int32_t) override { not_supported("Stream does not support seeking."); }
    int64_t set_length(bool, int64_t) override {
        not_supported("Stream does not support seeking.");
    }
    void write(const uint8_t* src, int32_t count) override {
        check_open();
        if (count < 0) {
            argument_out_of_range("count", "Non-negative number required.");
        }
        uint64_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            sum += src[i];
        }
        m_sum += sum;
        m_count += static_cast<uint64_t>(count);
    }
    void info(Info& out) const override {
        out.is_sink = true;
        out.count = m_count;
        out.sum = m_sum;
    }

private:
    void check_open() const {
        if (closed) {
            closed_stream();
        }
    }

    uint64_t m_count = 0;
    uint64_t m_sum = 0;
};

// ---- a Python file object as a CLR stream --------------------------------------------

// The raw I/O callbacks, resolved once.
struct RawIo {
    rzv_rawio_write_fn write;
    rzv_rawio_write_byte_fn write_byte;
    rzv_rawio_read_fn read;
    rzv_rawio_read_byte_fn read_byte;
    rzv_rawio_seek_fn seek;
    rzv_rawio_truncate_fn truncate;
    rzv_rawio_status_fn flush;
    rzv_rawio_close_fn close;
    rzv_rawio_status_fn readable;
    rzv_rawio_status_fn writable;
    rzv_rawio_status_fn seekable;
    rzv_rawio_long_fn tell;
    rzv_rawio_long_fn length;

    RawIo()
        : write(entry<rzv_rawio_write_fn>(RZV_RAWIO_WRITE)),
          write_byte(entry<rzv_rawio_write_byte_fn>(RZV_RAWIO_WRITE_BYTE)),
          read(entry<rzv_rawio_read_fn>(RZV_RAWIO_READ)),
          read_byte(entry<rzv_rawio_read_byte_fn>(RZV_RAWIO_READ_BYTE)),
          seek(entry<rzv_rawio_seek_fn>(RZV_RAWIO_SEEK)),
          truncate(entry<rzv_rawio_truncate_fn>(RZV_RAWIO_TRUNCATE)),
          flush(entry<rzv_rawio_status_fn>(RZV_RAWIO_FLUSH)),
          close(entry<rzv_rawio_close_fn>(RZV_RAWIO_CLOSE)),
          readable(entry<rzv_rawio_status_fn>(RZV_RAWIO_READABLE)),
          writable(entry<rzv_rawio_status_fn>(RZV_RAWIO_WRITABLE)),
          seekable(entry<rzv_rawio_status_fn>(RZV_RAWIO_SEEKABLE)),
          tell(entry<rzv_rawio_long_fn>(RZV_RAWIO_TELL)),
          length(entry<rzv_rawio_long_fn>(RZV_RAWIO_LENGTH)) {}

    template <typename Fn>
    static Fn entry(int index) {
        return static_callback<Fn>(RZV_TBL_RAWIO, index);
    }
};

const RawIo& rawio() {
    // Resolved on first use (after the module handed the tables over); a
    // missing entry throws and is asked for again next time.
    static std::mutex mutex;
    static std::unique_ptr<RawIo> table;
    std::lock_guard<std::mutex> lock(mutex);
    if (!table) {
        table = std::make_unique<RawIo>();
    }
    return *table;
}

class PythonFileStream : public ClrStream {
public:
    PythonFileStream(rzv_pyobj file, bool hold)
        : m_file(file), m_ref(hold ? PyRef(file) : PyRef(nullptr)) {}

    bool can_read() const override { return answer(rawio().readable(m_file)); }
    bool can_seek() const override { return answer(rawio().seekable(m_file)); }
    bool can_write() const override { return answer(rawio().writable(m_file)); }
    int64_t length() override {
        const int64_t n = rawio().length(m_file);
        if (n == -2) {
            not_supported("Stream does not support seeking.");
        }
        if (n == -3) {
            closed_stream();
        }
        return checked(n);
    }
    int64_t position() override { return checked(rawio().tell(m_file)); }
    void close() override {
        closed = true;
        rawio().close(m_file);
    }
    void flush() override { checked(rawio().flush(m_file)); }
    int32_t read(uint8_t* dest, int32_t count) override {
        return static_cast<int32_t>(checked(rawio().read(m_file, dest, count)));
    }
    int32_t read_byte() override {
        const int32_t b = rawio().read_byte(m_file);
        if (b == -2) {
            rethrow_python_error();
        }
        return b;
    }
    int64_t seek(int64_t offset, int32_t origin) override {
        return checked(rawio().seek(m_file, offset, origin));
    }
    int64_t set_length(bool use_position, int64_t value) override {
        const int64_t length = use_position ? position() : value;
        checked(rawio().truncate(m_file, length));
        return length;
    }
    void write(const uint8_t* src, int32_t count) override {
        do {
            const int32_t n = static_cast<int32_t>(checked(rawio().write(m_file, src, count)));
            if (n == 0 && count > 0) {
                io_error("the Python file object accepted no bytes");
            }
            src += n;
            count -= n;
        } while (count > 0);
    }
    void write_byte(uint8_t value) override {
        if (checked(rawio().write_byte(m_file, value)) != 1) {
            io_error("the Python file object accepted no bytes");
        }
    }

private:
    // A negative status of a callback means a Python exception is pending.
    static int64_t checked(int64_t status) {
        if (status < 0) {
            rethrow_python_error();
        }
        return status;
    }
    static bool answer(int32_t status) { return checked(status) == 1; }

    rzv_pyobj m_file;
    PyRef m_ref;  // null when the file object is borrowed for the call
};


// ---- a Python file object as a stream of the C# side ----------------------------------

// On the real runtime (the C# side's streams attached) the stream over a
// Python file is a System.IO.Stream of the C# side, which drives the raw
// I/O callbacks itself; this object forwards every operation to it and
// frees its GC handle when the last reference to it goes, so that the
// Python file is released when the native stream would release it.
class ManagedPythonStream : public ClrStream {
public:
    ManagedPythonStream(const standin_managed_stream_hooks& hooks, void* stream)
        : m_hooks(hooks), m_stream(stream) {}
    ~ManagedPythonStream() override { m_hooks.free_stream(m_stream); }

    bool can_read() const override { return run(STANDIN_STREAM_CAN_READ) == 1; }
    bool can_seek() const override { return run(STANDIN_STREAM_CAN_SEEK) == 1; }
    bool can_write() const override { return run(STANDIN_STREAM_CAN_WRITE) == 1; }
    int64_t length() override { return run(STANDIN_STREAM_LENGTH); }
    int64_t position() override { return run(STANDIN_STREAM_POSITION); }
    void close() override {
        closed = true;
        run(STANDIN_STREAM_CLOSE);
    }
    void flush() override { run(STANDIN_STREAM_FLUSH); }
    int32_t read(uint8_t* dest, int32_t count) override {
        return static_cast<int32_t>(run(STANDIN_STREAM_READ, dest, count));
    }
    int32_t read_byte() override { return static_cast<int32_t>(run(STANDIN_STREAM_READ_BYTE)); }
    int64_t seek(int64_t offset, int32_t origin) override {
        return run(STANDIN_STREAM_SEEK, nullptr, offset, origin);
    }
    int64_t set_length(bool use_position, int64_t value) override {
        return run(STANDIN_STREAM_SET_LENGTH, nullptr, value, use_position ? 1 : 0);
    }
    void write(const uint8_t* src, int32_t count) override {
        run(STANDIN_STREAM_WRITE, const_cast<uint8_t*>(src), count);
    }
    void write_byte(uint8_t value) override { run(STANDIN_STREAM_WRITE_BYTE, nullptr, value); }
    void info(Info& out) const override {
        uint16_t units[256];
        const int32_t n = m_hooks.type_name(m_stream, units, 256);
        if (n > 0) {
            out.clr_class = utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units),
                                                     static_cast<std::size_t>(std::min(n, 256))));
        }
    }

private:
    int64_t run(int32_t op, void* buffer = nullptr, int64_t a = 0, int64_t b = 0) const {
        int64_t result = 0;
        const int32_t outcome = m_hooks.call(m_stream, op, buffer, a, b, &result);
        if (outcome == STANDIN_STREAM_DONE) {
            return result;
        }
        if (outcome == STANDIN_STREAM_PYTHON_FAILED) {
            rethrow_python_error();
        }
        const uint16_t* type = nullptr;
        const uint16_t* message = nullptr;
        int32_t type_length = 0;
        int32_t message_length = 0;
        if (standin_managed_take_stream_failure(&type, &type_length, &message, &message_length) == 0) {
            throw ClrException("System.Exception", "the C# stream failed");
        }
        throw ClrException(
            utf8(std::u16string_view(reinterpret_cast<const char16_t*>(type),
                                     static_cast<std::size_t>(type_length))),
            utf8(std::u16string_view(reinterpret_cast<const char16_t*>(message),
                                     static_cast<std::size_t>(message_length))));
    }

    const standin_managed_stream_hooks& m_hooks;
    void* m_stream;
};

}  // namespace

rzv_handle new_memory_stream(const void* data, int64_t length, int32_t flags, int32_t chunk) {
    return new_stream_object(types().memory,
                             std::make_shared<MemoryStream>(data, length, flags, chunk));
}

rzv_handle new_file_stream(const char* path, const char* mode) {
    if (path == nullptr) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null. (Parameter 'path')");
    }
    return new_stream_object(types().file, std::make_shared<FileStream>(path, mode));
}

rzv_handle new_sink_stream() {
    return new_stream_object(types().sink, std::make_shared<SinkStream>());
}

std::shared_ptr<ClrStream> new_py_stream(rzv_pyobj file, bool hold) {
    if (const standin_managed_stream_hooks* hooks = standin_managed_streams()) {
        void* stream = hooks->new_stream(file, hold ? 1 : 0);
        if (stream == nullptr) {
            throw ClrException("System.OutOfMemoryException",
                               "the CLR could not make a stream over the Python file");
        }
        return std::make_shared<ManagedPythonStream>(*hooks, stream);
    }
    return std::make_shared<PythonFileStream>(file, hold);
}

rzv_handle new_py_stream_object(rzv_pyobj file) {
    return new_stream_object(types().python, new_py_stream(file, true));
}

// ---- the transfer log --------------------------------------------------------------------

std::atomic<bool> g_transfer_logging{false};

namespace {

std::mutex g_log_mutex;
std::vector<Transfer> g_log;

}  // namespace

void log_transfer(char op, int32_t requested, int32_t returned) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(Transfer{op, requested, returned});
}

void take_transfer_log(std::vector<Transfer>& out) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    out = g_log;
}

void set_transfer_logging(bool on) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
    g_transfer_logging.store(on, std::memory_order_relaxed);
}

}  // namespace standin::assembly::streams
