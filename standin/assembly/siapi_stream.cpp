// "Quarel.WrpGen.Interop.SiApiStream": the CLR interop class behind the
// module's `_StreamWrapper`, over the stand-in's streams.  While transfer
// logging is on (Quarel.Standin.StreamControl), each Read and Write call is
// logged with its count, so that tests see how transfers are split.
#include "stream_objects.h"

namespace standin::assembly::streams {
namespace {

int32_t can_read(rzv_handle h) {
    return stream_of(h)->can_read() ? 1 : 0;
}

int32_t can_seek(rzv_handle h) {
    return stream_of(h)->can_seek() ? 1 : 0;
}

int32_t can_write(rzv_handle h) {
    return stream_of(h)->can_write() ? 1 : 0;
}

int64_t length(rzv_handle h) {
    return stream_of(h)->length();
}

int64_t position(rzv_handle h) {
    return stream_of(h)->position();
}

void close(rzv_handle h) {
    stream_of(h)->close();
}

void flush(rzv_handle h) {
    stream_of(h)->flush();
}

int32_t read(rzv_handle h, void* dest, int32_t count) {
    auto stream = stream_of(h);
    if (count < 0) {
        throw ClrException("System.ArgumentOutOfRangeException",
                           "Non-negative number required. (Parameter 'count')");
    }
    if (dest == nullptr && count > 0) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null. (Parameter 'buffer')");
    }
    const int32_t n = stream->read(static_cast<uint8_t*>(dest), count);
    if (g_transfer_logging.load(std::memory_order_relaxed)) {
        log_transfer('R', count, n);
    }
    return n;
}

int64_t seek(rzv_handle h, int64_t offset, int32_t origin) {
    return stream_of(h)->seek(offset, origin);
}

int64_t set_length(rzv_handle h, int32_t use_position, int64_t value) {
    return stream_of(h)->set_length(use_position != 0, value);
}

void write(rzv_handle h, const void* src, int32_t count) {
    auto stream = stream_of(h);
    if (count < 0) {
        throw ClrException("System.ArgumentOutOfRangeException",
                           "Non-negative number required. (Parameter 'count')");
    }
    if (src == nullptr && count > 0) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null. (Parameter 'buffer')");
    }
    if (g_transfer_logging.load(std::memory_order_relaxed)) {
        log_transfer('W', count, count);
    }
    stream->write(static_cast<const uint8_t*>(src), count);
}

int32_t is_assignable(rzv_handle h) {
    if (h == nullptr) {
        return 0;
    }
    return is_stream(*object_of(h)) ? 1 : 0;
}

int32_t type_of(rzv_handle* out) {
    if (out == nullptr) {
        throw ClrException("System.ArgumentNullException", "the out pointer is null");
    }
    *out = type_handle(stream_type());
    return 1;
}

// The stream of a record as a new handle; null when the record is null or,
// unless `strict`, not a stream.
rzv_handle cast(const VariantArg* record, bool strict) {
    if (record == nullptr) {
        throw ClrException("System.ArgumentNullException", "the argument record is null");
    }
    if (record->value == nullptr) {
        return nullptr;
    }
    ObjectRef obj = object_of(record->value);
    if (record->kind != HK_REFOBJ || !is_stream(*obj)) {
        if (!strict) {
            return nullptr;
        }
        throw ClrException("System.InvalidCastException",
                           "Unable to cast object of type '" + obj->type->name +
                               "' to type 'System.IO.Stream'.");
    }
    return new_handle(std::move(obj));
}

int32_t cast_to(const VariantArg* record, rzv_handle* out) {
    *out = cast(record, true);
    return *out != nullptr ? 1 : 0;
}

int32_t cast_as(const VariantArg* record, rzv_handle* out) {
    *out = cast(record, false);
    return *out != nullptr ? 1 : 0;
}

int32_t reinterpret_obj(rzv_handle h, rzv_handle* out) {
    ObjectRef obj;
    stream_of(h, &obj);
    *out = new_handle(std::move(obj));
    return 1;
}

const ClassRegistration k_siapi_stream{
    k_name,
    "Quarel.WrpGen.Interop.SiApiStream",
    {
        method<&can_read>("CanRead"),
        method<&can_seek>("CanSeek"),
        method<&can_write>("CanWrite"),
        method<&length>("Length"),
        method<&position>("Position"),
        method<&close>("Close"),
        method<&flush>("Flush"),
        method<&read>("Read"),
        method<&seek>("Seek"),
        method<&set_length>("SetLength"),
        method<&write>("Write"),
        method<&is_assignable>("btp_IsAssignable"),
        method<&type_of>("btp_TypeOf"),
        method<&cast_to, -1>("btp_CastTo"),
        method<&reinterpret_obj>("btp_ReInterpretObj"),
        method<&cast_as, -1>("btp_CastAs"),
    }};

}  // namespace
}  // namespace standin::assembly::streams
